'use strict';
// How the process ends: Shutdown from the host, SIGTERM, SIGINT (ignored), stdin closing
// (ignored). Grafana kills a plugin that is still running 2 s after Shutdown.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv, startPlugin, exitWithin, sleep } = require('./lib/harness');
const host = require('../../tools/host/plugin');

test('Shutdown ends the process with status 0 promptly', async () => {
  const p = await startPlugin();
  try {
    const ex = await p.shutdown({ timeoutMs: 3000 });
    assert.equal(ex.killed, false, 'had to be killed');
    assert.equal(ex.code, 0);
    assert.equal(ex.signal, null);
    assert.ok(ex.at - ex.sentAt < 1000, `exited ${ex.at - ex.sentAt} ms after Shutdown`);
  } finally {
    await p.dispose();
  }
});

test('Shutdown is not held up by a call waiting on the gateway', async () => {
  const env = await startEnv();
  try {
    env.gateway.setMode('/health', 'hang');
    const pending = env.plugin.checkHealth(env.ctx()).then(
      (r) => ({ ok: r }),
      (e) => ({ err: e }),
    );
    await env.gateway.waitForRequest((r) => r.apiPath === '/health');
    const ex = await env.plugin.shutdown({ timeoutMs: 3000 });
    assert.equal(ex.killed, false, 'had to be killed');
    assert.ok(ex.at - ex.sentAt < 1000, `exited ${ex.at - ex.sentAt} ms after Shutdown`);
    const outcome = await pending;
    assert.ok(outcome.err || outcome.ok.status === 'ERROR', 'the pending call did not report success');
  } finally {
    await env.close();
  }
});

test('SIGTERM ends the process promptly', async () => {
  const p = await startPlugin();
  try {
    p.kill('SIGTERM');
    const ex = await exitWithin(p, 1000);
    assert.ok(ex.code === 0 || ex.signal === 'SIGTERM', `exit ${JSON.stringify(ex)}`);
  } finally {
    await p.dispose();
  }
});

test('SIGINT is ignored: the plugin keeps serving', async () => {
  const env = await startEnv();
  try {
    env.plugin.kill('SIGINT');
    await sleep(300);
    env.plugin.kill('SIGINT');
    await sleep(200);
    assert.equal(env.plugin.child.exitCode, null, 'exited on SIGINT');
    assert.equal(env.plugin.child.signalCode, null, 'killed by SIGINT');
    const h = await env.plugin.checkHealth(env.ctx());
    assert.equal(h.status, 'OK');
    const ex = await env.plugin.shutdown();
    assert.equal(ex.code, 0);
  } finally {
    await env.close();
  }
});

test('closing stdin is no reason to stop', async () => {
  const p = await startPlugin({ stdin: 'pipe' });
  try {
    p.child.stdin.end();
    await sleep(300);
    assert.equal(p.child.exitCode, null, 'exited when stdin closed');
    const ctx = host.pluginContext({ settings: host.dataSourceSettings({ url: 'http://127.0.0.1:9' }) });
    const r = await p.publishStream(ctx, 'still-there');
    assert.equal(r.status, 'PERMISSION_DENIED');
  } finally {
    await p.dispose();
  }
});
