// kelodev view in headless Chromium: the page loads, records arrive, a device
// moves on screen, the stream turns stale when the library stops publishing,
// and the page comes back by itself when the tool is started again.
// node view_test.cjs KELODEV CHROMIUM  (playwright-core through NODE_PATH)
'use strict';
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');
const { log, fail, freePort, startView: start, stopView } = require('./view_process.cjs');

const [kelodev, chromiumPath] = process.argv.slice(2);
const startView = (args) => start(kelodev, args);

// Pixels that differ between two screenshots of the same region, counted in
// a page of its own (the browser decodes the PNGs).
async function changedPixels(browser, a, b) {
  const page = await browser.newPage();
  const count = await page.evaluate(async ([pngA, pngB]) => {
    const load = async (data) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return context.getImageData(0, 0, image.width, image.height).data;
    };
    const [x, y] = [await load(pngA), await load(pngB)];
    let changed = 0;
    for (let i = 0; i < x.length; i += 4) {
      if (Math.abs(x[i] - y[i]) + Math.abs(x[i + 1] - y[i + 1]) + Math.abs(x[i + 2] - y[i + 2]) > 30) changed += 1;
    }
    return changed;
  }, [a.toString('base64'), b.toString('base64')]);
  await page.close();
  return count;
}

async function main() {
  const work = process.cwd();
  // A short recording, so that the replay ends and the stream turns stale.
  execFileSync(kelodev, ['simulate', '--out', `${work}/kit.raw`, '--seconds', '4'], { stdio: 'ignore' });
  const port = await freePort();
  let view = await startView(['--replay', `${work}/kit.raw`, '--port', String(port)]);
  log(`kelodev view --replay on port ${port}`);

  const browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ['--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-quic',
      '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    page.on('pageerror', (error) => log(`page error: ${error.message}`));
    await page.goto(`http://127.0.0.1:${port}/`);
    await page.waitForFunction(() => window.kelodevView?.state === 'live' && window.kelodevView.events > 5,
      null, { timeout: 5000 });
    const first = await page.evaluate(() => window.kelodevView.last);
    if (!first.record?.head?.position || first.record.head.rotation.length !== 4) fail('the event lacks the record');
    if (!(first.status.recordsPerSecond >= 0)) fail('the event lacks the stream status');
    log(`records arrive: ${first.status.records} so far`);

    const scene = page.locator('#scene canvas');
    if (await scene.count() !== 1) fail(`no 3D view: ${await page.locator('#scene').innerText()}`);
    const shotA = await scene.screenshot();
    await page.waitForTimeout(700);
    const shotB = await scene.screenshot();
    const changed = await changedPixels(browser, shotA, shotB);
    log(`${changed} pixels of the scene changed in 0.7 s`);
    if (changed < 50) fail(`nothing moved on screen (${changed} pixels changed)`);

    // The recording ends: the tool keeps streaming and says the records stopped.
    await page.waitForFunction(() => window.kelodevView.state === 'stale', null, { timeout: 10000 });
    const badge = await page.locator('#stream-state').innerText();
    if (!/stale/i.test(badge)) fail(`the badge says ${badge}`);
    log(`stale shown: ${await page.locator('#since').innerText()}`);

    // The tool goes away and comes back on the same port: the page reconnects.
    await stopView(view);
    await page.waitForFunction(() => window.kelodevView.state === 'disconnected', null, { timeout: 6000 });
    log('disconnected shown');
    view = await startView(['--simulate', '--port', String(port)]);
    await page.waitForFunction(() => window.kelodevView.state === 'live', null, { timeout: 8000 });
    const source = await page.locator('#source').innerText();
    if (source !== 'simulated kit') fail(`source after the reconnect: ${source}`);
    log('reconnected to kelodev view --simulate, records live again');
  } finally {
    await browser.close();
    const code = await stopView(view);
    if (code !== 0) fail(`kelodev view exited with ${code} after SIGTERM`);
  }
  log('passed');
}

main().catch((error) => { console.error(`FAIL: ${error.message}`); process.exit(1); });
