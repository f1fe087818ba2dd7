// kelodev view in headless Chromium: the page loads, records arrive, a device
// moves on screen, the stream turns stale when the library stops publishing
// (no button is then shown held and the plots stand still), the camera
// frames the kit and can be orbited, zoomed and reset, and the page comes
// back by itself when the tool is started again.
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

// Where the scene's camera is and what it looks at: six numbers.
const cameraView = (page) => page.evaluate(() => {
  const { camera, controls } = window.kelodevView.scene;
  return [...camera.position.toArray(), ...controls.target.toArray()];
});
const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

// Every device shown lies inside the camera's view, and the floor grid below
// all of them.
async function expectFramed(page, what) {
  const seen = await page.evaluate(() => {
    const { camera, devices, grid } = window.kelodevView.scene;
    camera.updateMatrixWorld();
    const shown = Object.entries(devices).filter(([, d]) => d.object.visible);
    return {
      ndc: shown.map(([name, d]) => [name, d.object.position.clone().project(camera).toArray()]),
      lowest: Math.min(...shown.map(([, d]) => d.object.position.y)),
      floor: grid.position.y,
    };
  });
  for (const [name, [x, y, z]] of seen.ndc) {
    if (!(Math.abs(x) <= 1 && Math.abs(y) <= 1 && Math.abs(z) <= 1)) {
      fail(`${what}: the ${name} is outside the view (at ${[x, y, z].map((v) => v.toFixed(2))} of the screen)`);
    }
  }
  if (!(seen.floor < seen.lowest)) fail(`${what}: the floor (${seen.floor}) is not below the lowest device (${seen.lowest})`);
  log(`${what}: ${seen.ndc.length} devices in view, the floor ${(seen.lowest - seen.floor).toFixed(2)} m below the lowest`);
}

// Drag to orbit, wheel to zoom, then the reset button and the R key each
// bring back the view the page had framed.
async function cameraMovesAndResets(page) {
  const framed = await cameraView(page);
  const box = await page.locator('#scene canvas').boundingBox();
  const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
  const drag = async () => {
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 200, cy + 60, { steps: 8 });
    await page.mouse.up();
  };
  await drag();
  const orbited = await cameraView(page);
  if (distance(orbited, framed) < 0.05) fail('dragging did not orbit the camera');
  await page.mouse.wheel(0, -600);
  await page.waitForTimeout(200);
  const zoomed = await cameraView(page);
  const reach = (v) => distance(v, v.slice(3));
  if (!(reach(zoomed) < reach(orbited) * 0.95)) fail(`the wheel did not zoom (${reach(orbited)} m, then ${reach(zoomed)} m)`);
  for (const [how, reset] of [['button', () => page.click('#camera-reset')], ['R key', () => page.keyboard.press('r')]]) {
    await reset();
    const back = await cameraView(page);
    if (back.some((v, i) => Math.abs(v - framed[i]) > 1e-6)) fail(`the ${how} did not restore the view: ${back} ≠ ${framed}`);
    await drag();
  }
  log('the camera orbits, zooms, and the reset button and the R key frame the kit again');
}

// The page's requestAnimationFrame rate over two seconds, every trail on.
async function framesPerSecond(page) {
  if (!await page.locator('#trails').isChecked()) fail('the trails are not on');
  const fps = await page.evaluate(() => new Promise((resolve) => {
    let frames = 0;
    const begin = performance.now();
    const step = (now) => {
      frames += 1;
      if (now - begin < 2000) requestAnimationFrame(step);
      else resolve((frames * 1000) / (now - begin));
    };
    requestAnimationFrame(step);
  }));
  log(`${fps.toFixed(1)} frames per second with every trail on (headless Chromium, SwiftShader)`);
  const legend = await page.locator('#scene-legend').innerText();
  if (!/metres/.test(legend) || !/x red, y green \(up\), z blue/.test(legend)) fail(`the legend says ${legend}`);
  // Only a page that hardly draws at all fails: the figure is for the report.
  if (fps < 5) fail(`the view draws ${fps.toFixed(1)} frames per second`);
}

// Where the device is on screen (-1 … 1 both ways) and in the world.
const onScreen = (page, name) => page.evaluate((device) => {
  const { camera, devices } = window.kelodevView.scene;
  camera.updateMatrixWorld();
  const { position } = devices[device].object;
  return { ndc: position.clone().project(camera).toArray(), world: position.toArray() };
}, name);

// Following the head keeps it in the centre while it moves; "frame all"
// (after zooming far in) brings every device back into view.
async function followAndFrameAll(page) {
  await page.selectOption('#camera-follow', 'head');
  await page.waitForTimeout(300);
  const a = await onScreen(page, 'head');
  await page.waitForTimeout(600);
  const b = await onScreen(page, 'head');
  if (distance(a.world, b.world) < 0.005) fail('the head did not move while it was followed');
  for (const { ndc } of [a, b]) {
    if (Math.hypot(ndc[0], ndc[1]) > 0.02) fail(`the followed head is off the centre (${ndc.slice(0, 2)})`);
  }
  log(`the followed head stays in the centre while it moves ${(distance(a.world, b.world) * 100).toFixed(1)} cm`);
  const box = await page.locator('#scene canvas').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 6; i += 1) await page.mouse.wheel(0, -800);
  await page.waitForTimeout(200);
  await page.click('#camera-frame-all');
  if (await page.locator('#camera-follow').inputValue() !== '') fail('"frame all" left the head followed');
  await expectFramed(page, '"frame all" after zooming in');
}

const replayState = (page) => page.evaluate(() => ({ ...window.kelodevView.last.status.replay,
  count: window.kelodevView.last.status.records, events: window.kelodevView.events }));

// Records the library hands out over a second and a half.
async function recordsIn(page, ms = 1500) {
  const before = (await replayState(page)).count;
  await page.waitForTimeout(ms);
  return (await replayState(page)).count - before;
}

async function seekWith(page, position) {
  await page.evaluate((value) => {
    const scrubber = document.getElementById('replay-scrubber');
    scrubber.value = String(value);
    scrubber.dispatchEvent(new Event('input'));
    scrubber.dispatchEvent(new Event('change'));
  }, position);
  await page.waitForFunction((value) => {
    const p = window.kelodevView.last.status.replay.position;
    return p >= value && p < value + 1000;
  }, position, { timeout: 5000 });
}

// Pause stops the record count, play starts it again, the scrubber moves the
// replay, the speed changes the rate, and a bad control is refused.
async function replayControls(page) {
  await page.click('#replay-toggle');
  await page.waitForFunction(() => window.kelodevView.state === 'paused', null, { timeout: 3000 });
  const paused = await replayState(page);
  await page.waitForTimeout(1200);
  const still = await replayState(page);
  if (still.count !== paused.count) fail(`paused, the record count went on: ${paused.count} then ${still.count}`);
  if (still.events <= paused.events) fail('paused, the page got no events');
  log(`paused: the record count stays at ${still.count} for 1.2 s, at record ${still.position} of ${still.records}`);
  // Moved while paused: the devices are shown where the recording has them
  // there, and the replay stays paused at that record.
  const headBefore = (await onScreen(page, 'head')).world;
  const far = Math.floor(still.records * 0.8);
  await seekWith(page, far);
  // The library takes up to a second to open a file after the empty one.
  await page.waitForFunction((count) => window.kelodevView.last.status.records > count, still.count, { timeout: 3000 })
    .catch(() => fail('moved while paused, no record of the new place came'));
  await page.waitForTimeout(300);
  const moved = await replayState(page);
  const badge = await page.locator('#stream-state').getAttribute('data-state');
  if (!moved.paused || moved.position !== far || badge !== 'paused') fail(`moved while paused: ${badge} ${JSON.stringify(moved)}`);
  const headThere = (await onScreen(page, 'head')).world;
  if (distance(headBefore, headThere) < 0.01) fail('moved while paused, the head is still where it was');
  log(`the scrubber moved the paused replay to record ${far}: the head moved ${(distance(headBefore, headThere) * 100).toFixed(0)} cm, still paused`);
  await page.click('#replay-toggle');
  await page.waitForFunction((count) => window.kelodevView.last.status.records > count + 50, moved.count, { timeout: 5000 });
  const resumed = await replayState(page);
  if (!(resumed.position > far)) fail(`resumed at record ${resumed.position}, not after ${far}`);
  log(`resumed: records come again, from record ${far} on`);
  await seekWith(page, 100);
  log(`the scrubber moved the playing replay to record ${(await replayState(page)).position} (asked 100)`);
  const atSpeed1 = await recordsIn(page);
  await page.selectOption('#replay-speed', '2');
  await page.waitForFunction(() => window.kelodevView.last.status.replay.speed === 2, null, { timeout: 3000 });
  const atSpeed2 = await recordsIn(page);
  log(`records in 1.5 s: ${atSpeed1} at 1×, ${atSpeed2} at 2×`);
  if (!(atSpeed2 > atSpeed1 * 1.3)) fail(`speed 2 did not play faster (${atSpeed1} then ${atSpeed2} records)`);
  await page.selectOption('#replay-speed', '1');

  const refused = await page.evaluate(async () => Promise.all([
    { command: 'warp' }, { command: 'seek', position: 1e9 }, { command: 'speed', speed: 0 },
  ].map(async (body) => {
    const answer = await fetch('control', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body) });
    return [answer.status, await answer.text()];
  })));
  for (const [status, text] of refused) if (status !== 400 || !/^kelodev view: /.test(text)) fail(`a bad control got ${status} ${text}`);
  log(`bad controls from the page refused: ${refused.map(([, text]) => text.trim()).join(' | ')}`);
  await page.waitForFunction(() => window.kelodevView.state === 'live', null, { timeout: 3000 });
}

async function main() {
  const work = process.cwd();
  // Short recordings, so that the replay ends and the stream turns stale.
  // The standard kit's ends with button 2 of the left controller held and a
  // finger on the right touchpad.
  execFileSync(kelodev, ['simulate', '--out', `${work}/kit.raw`, '--seconds', '4.6'], { stdio: 'ignore' });
  execFileSync(kelodev, ['simulate', '--air-head', '--out', `${work}/air.raw`, '--seconds', '3'], { stdio: 'ignore' });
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
    const failedRequests = [];
    page.on('response', (response) => { if (response.status() >= 400) failedRequests.push(`${response.status()} ${response.url()}`); });
    await page.goto(`http://127.0.0.1:${port}/`);
    await page.waitForFunction(() => window.kelodevView?.state === 'live' && window.kelodevView.events > 5,
      null, { timeout: 5000 });
    const first = await page.evaluate(() => window.kelodevView.last);
    if (!first.record?.head?.position || first.record.head.rotation.length !== 4) fail('the event lacks the record');
    if (!(first.status.recordsPerSecond >= 0)) fail('the event lacks the stream status');
    log(`records arrive: ${first.status.records} so far`);
    await page.waitForSelector('.button.on', { timeout: 5000 });
    log('held buttons are shown while records arrive');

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
    const held = await page.locator('.button.on, .pad.touched').count();
    if (held !== 0) fail(`${held} buttons or touchpads shown held on a stale stream`);
    const plots = page.locator('#plots');
    const plotsA = await plots.screenshot();
    await page.waitForTimeout(1000);
    const plotsB = await plots.screenshot();
    const plotChange = await changedPixels(browser, plotsA, plotsB);
    if (plotChange !== 0) fail(`the plots go on while the stream is stale (${plotChange} pixels changed in 1 s)`);
    log('stale: no button shown held, the plots stand still');
    await expectFramed(page, 'the standard kit');
    await cameraMovesAndResets(page);

    // The tool goes away and comes back on the same port: the page reconnects.
    await stopView(view);
    await page.waitForFunction(() => window.kelodevView.state === 'disconnected', null, { timeout: 6000 });
    log('disconnected shown');
    view = await startView(['--simulate', '--port', String(port)]);
    await page.waitForFunction(() => window.kelodevView.state === 'live', null, { timeout: 8000 });
    const source = await page.locator('#source').innerText();
    if (source !== 'simulated kit') fail(`source after the reconnect: ${source}`);
    log('reconnected to kelodev view --simulate, records live again');
    await framesPerSecond(page);
    await followAndFrameAll(page);
    const controlsAt = failedRequests.length;
    await replayControls(page);
    // The three bad controls, refused on purpose.
    if (failedRequests.length - controlsAt !== 3) fail(`requests that failed: ${failedRequests.join(', ')}`);
    failedRequests.splice(controlsAt);

    // An Air head, on a page that has seen nothing else.
    await stopView(view);
    view = await startView(['--replay', `${work}/air.raw`, '--port', String(port)]);
    await page.reload();
    await page.waitForFunction(() => window.kelodevView?.state === 'stale', null, { timeout: 10000 });
    await expectFramed(page, 'the Air head kit');
    if (failedRequests.length) fail(`requests that failed: ${failedRequests.join(', ')}`);
  } finally {
    await browser.close();
    const code = await stopView(view);
    if (code !== 0) fail(`kelodev view exited with ${code} after SIGTERM`);
  }
  log('passed');
}

main().catch((error) => { console.error(`FAIL: ${error.message}`); process.exit(1); });
