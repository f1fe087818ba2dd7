// kelodev view's web server under clients that misbehave: many event streams,
// slow or silent connections, streams nobody reads, a forged Host, %00 in
// paths. Through it all a plain GET of the page must still be answered.
// node view_server_test.cjs KELODEV
'use strict';
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { log, fail, freePort, startView, stopView } = require('./view_process.cjs');

const [kelodev] = process.argv.slice(2);
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
// Long enough for anything the server must do; only a server that hangs
// reaches it.
const HANG_MS = 15000;
const FIXTURE = '<!doctype html><title>view server fixture</title>\n';

// One raw request; resolves with the status, the head and what came of the
// body once the server closes, or once `enough` says the answer is complete.
function request(port, { target = '/', host = `127.0.0.1:${port}`, enough = null, method = 'GET', headers = '',
  body = '' } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let text = '';
    const timer = setTimeout(() => { socket.destroy(); reject(new Error(`no answer to GET ${target}`)); }, HANG_MS);
    const finish = () => {
      clearTimeout(timer);
      socket.destroy();
      const status = Number((/^HTTP\/1\.1 (\d{3})/.exec(text) ?? [])[1]);
      const split = text.indexOf('\r\n\r\n');
      resolve({ status, head: text.slice(0, split), body: split < 0 ? '' : text.slice(split + 4) });
    };
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => { text += chunk; if (enough?.(text)) finish(); });
    socket.on('end', finish);
    socket.on('error', finish);
    const hostLine = host === null ? '' : `Host: ${host}\r\n`;
    const length = method === 'POST' ? `Content-Length: ${Buffer.byteLength(body)}\r\n` : '';
    socket.write(`${method} ${target} HTTP/1.1\r\n${hostLine}${headers}${length}Connection: close\r\n\r\n${body}`);
  });
}

async function pageAnswers(port, when) {
  const answer = await request(port).catch((error) => fail(`${when}: ${error.message}`));
  if (answer.status !== 200 || answer.body !== FIXTURE) fail(`${when}: GET / gave ${answer.status}`);
}

function bodyComplete(text) {
  const split = text.indexOf('\r\n\r\n');
  const length = /\r\ncontent-length: *(\d+)/i.exec(text);
  return split >= 0 && length !== null && text.length - split - 4 >= Number(length[1]);
}

// An /events stream that reads (or not); `answer` resolves with the status
// and, for a stream, its first event.
function openStream(port, { read = true } = {}) {
  const socket = net.connect(port, '127.0.0.1');
  socket.setEncoding('latin1');
  let text = '';
  let closed = false;
  const answer = new Promise((resolve) => {
    const settle = () => {
      const status = Number((/^HTTP\/1\.1 (\d{3})/.exec(text) ?? [])[1]);
      if (status === 200 && /\r\n\r\n[\s\S]*data: \{/.test(text)) resolve({ status, text });
      else if (status && status !== 200 && bodyComplete(text)) resolve({ status, text });
      else if (closed) resolve({ status: status || 0, text });
    };
    socket.on('data', (chunk) => { if (text.length < 65536) text += chunk; settle(); });
    socket.on('close', () => { closed = true; settle(); });
    socket.on('error', () => {});
  });
  socket.write(`GET /events HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
  if (!read) socket.once('data', () => socket.pause());
  return { socket, answer };
}

async function forgedHostsAreRefused(port) {
  const cases = [
    [`127.0.0.1:${port}`, 200], [`localhost:${port}`, 200], [`LOCALHOST:${port}`, 200],
    [`evil.example:${port}`, 403], [`localhost.evil.example:${port}`, 403], [`127.0.0.1:${port + 1}`, 403],
    ['127.0.0.1', 403], [`[::1]:${port}`, 403], [`127.0.0.2:${port}`, 403], [null, 403],
  ];
  for (const [host, expected] of cases) {
    for (const target of ['/', '/events']) {
      // A stream never ends: its head is the answer.
      const answer = await request(port, { target, host, enough: (text) => /event-stream[\s\S]*\r\n\r\n/.test(text) });
      if (answer.status !== expected) fail(`Host ${host} for ${target}: ${answer.status}, expected ${expected}`);
      if (expected === 403 && !answer.body.includes(`127.0.0.1:${port}`)) fail(`the refusal says ${answer.body}`);
    }
  }
  log(`Host: ${cases.length} cases, the forged ones refused with 403`);
}

async function controlCharactersInPaths(port) {
  const targets = ['/%00', '/index.html%00.png', '/index.html%00', '/%00/../index.html', '/events%00',
    '/favicon.ico%00', '/%0d%0aSet-Cookie:%20x', '/index.html%7f'];
  for (const target of targets) {
    const answer = await request(port, { target });
    if (answer.status !== 400 || !answer.body.includes('control characters')) {
      fail(`GET ${target}: ${answer.status} ${answer.body}`);
    }
    if (answer.body.includes('view server fixture')) fail(`GET ${target} served the page`);
  }
  await pageAnswers(port, 'after the %00 paths');
  log(`%00 and control characters: ${targets.length} paths refused, the server still answers`);
}

// Every control request that is not one the replay can carry out is refused
// with its reason, and the server goes on.
async function badControlsAreRefused(port) {
  const json = 'Content-Type: application/json\r\n';
  const cases = [
    ['{"command": "warp"}', json, 400, 'unknown control "warp"'],
    ['{"command": 7}', json, 400, 'names its command'],
    ['{}', json, 400, 'names its command'],
    ['[1, 2]', json, 400, 'JSON object'],
    ['{"command": "pause"', json, 400, 'JSON object'],
    ['', json, 400, 'JSON object'],
    ['{"command": "pause", "speed": 2}', json, 400, 'takes no field "speed"'],
    ['{"command": "speed"}', json, 400, 'speed must be a number from 0.1 to 10, not missing'],
    ['{"command": "speed", "speed": 0}', json, 400, 'not 0'],
    ['{"command": "speed", "speed": -1}', json, 400, 'not -1'],
    ['{"command": "speed", "speed": 11}', json, 400, 'not 11'],
    ['{"command": "speed", "speed": 1e999}', json, 400, 'JSON object'],
    ['{"command": "speed", "speed": "2"}', json, 400, 'not "2"'],
    ['{"command": "seek", "position": -1}', json, 400, 'record number from 0 to 7199, not -1'],
    ['{"command": "seek", "position": 7200}', json, 400, 'not 7200'],
    ['{"command": "seek", "position": 12.5}', json, 400, 'not 12.5'],
    ['{"command": "seek", "position": 18446744073709551616}', json, 400, 'not 1.8446744073709552e+19'],
    ['{"command": "seek", "position": null}', json, 400, 'not null'],
    ['{"command": "pause"}', '', 415, 'application/json'],
    ['command=pause', 'Content-Type: application/x-www-form-urlencoded\r\n', 415, 'application/json'],
    ['{"command": "pause"}', 'Content-Type: text/plain\r\n', 415, 'application/json'],
    ['{"command": "pause"}', `${json}Origin: http://evil.example\r\n`, 403, `127.0.0.1:${port}`],
    ['{"command": "pause"}', `${json}Origin: null\r\n`, 403, 'controls are taken only'],
    [`{"command": "pause", "pad": "${'x'.repeat(5000)}"}`, json, 413, ''],
  ];
  for (const [body, headers, expected, says] of cases) {
    const answer = await request(port, { target: '/control', method: 'POST', headers, body });
    if (answer.status !== expected || !answer.body.includes(says)) {
      fail(`POST /control ${body.slice(0, 60)}: ${answer.status} ${answer.body}, expected ${expected} "${says}"`);
    }
  }
  // What the page sends is carried out, and the replay told of it.
  for (const [body, field, value] of [['{"command": "pause"}', 'paused', true],
    ['{"command": "seek", "position": 7199}', 'position', 7199], ['{"command": "speed", "speed": 0.5}', 'speed', 0.5],
    ['{"command": "resume"}', 'paused', false]]) {
    const answer = await request(port, { target: '/control', method: 'POST', headers: `${json}Origin: http://localhost:${port}\r\n`, body });
    if (answer.status !== 200 || JSON.parse(answer.body)[field] !== value) fail(`POST /control ${body}: ${answer.status} ${answer.body}`);
  }
  await pageAnswers(port, 'after the control requests');
  log(`controls: ${cases.length} bad requests refused with their reason, 4 good ones carried out`);
}

// A control the source cannot carry out is refused as such: any control of a
// live source, a speed for a recording without delays (as the library writes
// them: it plays as fast as it is read).
async function controlsTheSourceCannotTake(work, page) {
  const { execFileSync } = require('node:child_process');
  const timed = path.join(work, 'timed.raw');
  execFileSync(kelodev, ['simulate', '--out', timed, '--seconds', '2'], { stdio: 'ignore' });
  const bytes = fs.readFileSync(timed);
  for (let at = 1; at < bytes.length; at += 66) bytes[at] = 0;
  const untimed = path.join(work, 'untimed.raw');
  fs.writeFileSync(untimed, bytes);
  const json = 'Content-Type: application/json\r\n';
  for (const [args, body, expected, says] of [
    [['--usb'], '{"command": "pause"}', 409, 'the source (usb) is live: only a replay takes controls'],
    [['--replay', untimed], '{"command": "speed", "speed": 2}', 409, 'has no delays'],
    [['--replay', untimed], '{"command": "seek", "position": 10}', 200, '"position":'],
  ]) {
    const port = await freePort();
    const view = await startView(kelodev, [...args, '--page', page, '--port', String(port)]);
    try {
      const answer = await request(port, { target: '/control', method: 'POST', headers: json, body });
      if (answer.status !== expected || !answer.body.includes(says)) {
        fail(`view ${args[0]}: POST /control ${body}: ${answer.status} ${answer.body}`);
      }
    } finally {
      await stopView(view);
    }
  }
  log('controls: a live source refuses them, a recording without delays refuses a speed (409)');
}

// A part of an Air-head recording played after a move carries the headset
// samples of its records beside it, their record numbers counted from the
// part's first record; it goes with the part.
async function partsCarryTheirSamples(work, page) {
  const { execFileSync } = require('node:child_process');
  const air = path.join(work, 'air.raw');
  execFileSync(kelodev, ['simulate', '--air-head', '--out', air, '--seconds', '2'], { stdio: 'ignore' });
  const recorded = fs.readFileSync(`${air}.imu`);
  const records = fs.statSync(air).size / 66;
  // The recording's header, then its samples of records first … end - 1, renumbered.
  const samplesOf = (first, end) => {
    const kept = [recorded.subarray(0, 16)];
    for (let at = 16; at + 72 <= recorded.length; at += 72) {
      const record = Number(recorded.readBigUInt64LE(at));
      if (record < first || record >= end) continue;
      const sample = Buffer.from(recorded.subarray(at, at + 72));
      sample.writeBigUInt64LE(BigInt(record - first), 0);
      kept.push(sample);
    }
    return Buffer.concat(kept);
  };
  const parts = path.join(work, 'parts');
  fs.mkdirSync(parts);
  const port = await freePort();
  const view = await startView(kelodev, ['--replay', air, '--page', page, '--port', String(port)], { TMPDIR: parts });
  const headers = `Content-Type: application/json\r\nOrigin: http://localhost:${port}\r\n`;
  try {
    // command | the records of the part played then (none: an empty part)
    for (const [body, first, end] of [['{"command": "pause"}', null, null],
      ['{"command": "seek", "position": 300}', 300, 312], ['{"command": "resume"}', 300, records]]) {
      const answer = await request(port, { target: '/control', method: 'POST', headers, body });
      if (answer.status !== 200) fail(`POST /control ${body}: ${answer.status} ${answer.body}`);
      const beside = fs.readdirSync(parts).filter((name) => name.endsWith('.imu'));
      if (first === null) {
        if (beside.length) fail(`after ${body}, a part without records has samples: ${beside}`);
        continue;
      }
      if (beside.length !== 1) fail(`after ${body}: ${beside.length} sample files beside the parts`);
      const got = fs.readFileSync(path.join(parts, beside[0]));
      const want = samplesOf(first, end);
      if (want.length <= 16) fail(`records ${first} … ${end - 1} have no samples to check`);
      if (!got.equals(want)) fail(`after ${body}: the part's samples are not those of records ${first} … ${end - 1}`);
    }
  } finally {
    await stopView(view);
  }
  const left = fs.readdirSync(parts);
  if (left.length) fail(`the parts and their samples outlive the view: ${left}`);
  log('a moved replay of an Air-head recording plays its part with the samples of its records, renumbered');
}

async function fiftyEventStreams(port) {
  const streams = Array.from({ length: 50 }, () => openStream(port));
  const answers = await Promise.all(streams.map((s) => Promise.race([s.answer, sleep(HANG_MS).then(() => null)])));
  const open = answers.filter((a) => a?.status === 200).length;
  const refused = answers.filter((a) => a?.status === 503 && /event streams/.test(a.text)).length;
  await pageAnswers(port, `with ${open} event streams open`);
  const odd = answers.filter((a) => !(a?.status === 200 || (a?.status === 503 && /event streams/.test(a.text))));
  if (open === 0 || odd.length) fail(`50 event clients: ${open} streams, ${refused} told 503, others: ${JSON.stringify(odd.slice(0, 2))}`);
  for (const s of streams) s.socket.destroy();
  log(`50 event clients: ${open} streams with events, ${refused} told 503; GET / answered`);
  // A closed stream gives its place back once the server notices (at its
  // next write, within a second).
  if (await streamOpensWithin(port, 10000) !== 200) fail('after the 50 clients closed, no stream opens');
}

// Tries a new stream every half second; its last status.
async function streamOpensWithin(port, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    const probe = openStream(port);
    const { status } = await probe.answer;
    probe.socket.destroy();
    if (status === 200 || Date.now() > deadline) return status;
    await sleep(500);
  }
}

async function slowAndSilentConnections(port) {
  const slow = Array.from({ length: 20 }, () => {
    const socket = net.connect(port, '127.0.0.1');
    const state = { socket, closed: false };
    socket.on('close', () => { state.closed = true; });
    socket.on('error', () => {});
    socket.write('GET / HTTP/1.1\r\nX-Slow: ');
    // One byte at a time, never the end of the headers.
    state.timer = setInterval(() => { if (!state.closed) socket.write('a'); }, 250);
    return state;
  });
  const silent = Array.from({ length: 20 }, () => net.connect(port, '127.0.0.1').on('error', () => {}));
  await sleep(500);
  await pageAnswers(port, 'with 20 slow-header and 20 silent connections open');
  log('GET / answered beside 20 slow-header and 20 silent connections');
  const deadline = Date.now() + 30000;
  while (slow.some((s) => !s.closed) && Date.now() < deadline) await sleep(200);
  for (const s of slow) clearInterval(s.timer);
  const left = slow.filter((s) => !s.closed).length;
  for (const s of [...slow.map((x) => x.socket), ...silent]) s.destroy();
  if (left > 0) fail(`${left} of 20 slow-header connections still open after 30 s`);
  log('every slow-header connection was dropped');
}

async function streamsNobodyReads(port) {
  const idle = Array.from({ length: 50 }, () => openStream(port, { read: false }));
  await sleep(500);
  await pageAnswers(port, 'with 50 event clients that do not read');
  // They hold every stream's place until the server drops them.
  const status = await streamOpensWithin(port, 60000);
  for (const s of idle) s.socket.destroy();
  if (status !== 200) fail(`event clients that never read still hold every stream after 60 s (${status})`);
  log('event clients that never read were dropped: a new stream opens');
}

async function main() {
  const work = process.cwd();
  const page = path.join(work, 'page');
  fs.mkdirSync(page, { recursive: true });
  fs.writeFileSync(path.join(page, 'index.html'), FIXTURE);
  const port = await freePort();
  const view = await startView(kelodev, ['--simulate', '--page', page, '--port', String(port)]);
  log(`kelodev view --simulate on port ${port}`);
  try {
    await pageAnswers(port, 'at the start');
    // Browsers ask for it unless the page names an icon.
    const icon = await request(port, { target: '/favicon.ico' });
    if (icon.status >= 400) fail(`GET /favicon.ico: ${icon.status}`);
    await forgedHostsAreRefused(port);
    await controlCharactersInPaths(port);
    await badControlsAreRefused(port);
    await fiftyEventStreams(port);
    await slowAndSilentConnections(port);
    await streamsNobodyReads(port);
    await pageAnswers(port, 'at the end');
    await controlsTheSourceCannotTake(work, page);
    await partsCarryTheirSamples(work, page);
  } finally {
    const code = await stopView(view);
    if (code !== 0) fail(`kelodev view exited with ${code} after SIGTERM`);
  }
  log('passed');
}

main().catch((error) => { console.error(`FAIL: ${error.message}`); process.exit(1); });
