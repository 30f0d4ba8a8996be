'use strict';
// The dev shell's own command: it prints a loopback URL that serves the page, the shipped
// module and the data source's health, and stops on SIGTERM.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { test } = require('node:test');

test('scripts/devshell prints a 127.0.0.1 URL serving the page, module.js and health', async () => {
  const child = spawn(process.execPath, [path.join(__dirname, '..', 'devshell', 'server.js')], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env },
  });
  try {
    const line = await new Promise((resolve, reject) => {
      readline.createInterface({ input: child.stdout }).once('line', resolve);
      child.once('exit', (code) => reject(new Error(`dev shell exited with ${code}`)));
    });
    const url = /http:\/\/127\.0\.0\.1:\d+\//.exec(line)?.[0];
    assert.ok(url, line);
    const page = await fetch(url);
    assert.match(await page.text(), /<div id="root">/);
    const mod = await (await fetch(`${url}public/plugins/larchwood-varnholt-datasource/module.js`)).text();
    assert.match(mod, /^define\(\[[^\]]*"@grafana\/data"/);
    const health = await fetch(`${url}api/datasources/uid/varnholt-dev/health`);
    assert.equal(health.status, 200);
    assert.equal((await health.json()).status, 'OK');
    const outside = await fetch(`${url}public/plugins/larchwood-varnholt-datasource/..%2f..%2fpackage.json`);
    assert.equal(outside.status, 404);
  } finally {
    const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
    child.kill('SIGTERM');
    assert.deepEqual(await exited, { code: 0, signal: null });
  }
});
