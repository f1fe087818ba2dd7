// What both viewer tests need: a free port, and kelodev view started (its
// address printed) and stopped with SIGTERM.
'use strict';
const { spawn } = require('node:child_process');
const net = require('node:net');

const started = Date.now();
const log = (text) => console.log(`[${((Date.now() - started) / 1000).toFixed(1)} s] ${text}`);
const fail = (text) => { throw new Error(text); };

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
    server.on('error', reject);
  });
}

// Starts the tool (with env added to this process's) and waits for the line
// with its address.
function startView(kelodev, args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(kelodev, ['view', ...args], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    let out = '';
    const timer = setTimeout(() => reject(new Error(`kelodev view did not start: ${out}`)), 10000);
    const take = (chunk) => {
      out += chunk;
      if (/http:\/\/127\.0\.0\.1:\d+\//.test(out)) { clearTimeout(timer); resolve(child); }
    };
    child.stdout.on('data', take);
    child.stderr.on('data', (chunk) => { out += chunk; });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`kelodev view exited ${code}: ${out}`)); });
  });
}

function stopView(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) return resolve(child.exitCode);
    child.removeAllListeners('exit');
    child.on('exit', (code) => resolve(code));
    child.kill('SIGTERM');
  });
}

module.exports = { log, fail, freePort, startView, stopView };
