'use strict';
// Gateways that misbehave on purpose or by accident: answers of any size shown as errors,
// redirects that lead elsewhere. Each case failed on the plugin before its fix.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('./lib/harness');

const SITUATIONS = { refId: 'A', queryType: 'situations' };
const MAX_SHOWN = 64 * 1024;

test('a huge body that does not decode: the error and the log line show its first 64 KiB and its size', async (t) => {
  const env = await startEnv({ logLevel: 'debug' });
  try {
    // 2 MiB of an error page, with a three-byte character where the cut falls.
    const body = `<html>${'x'.repeat(MAX_SHOWN - 7)}€${'y'.repeat(2 << 20)}</html>`;
    const bytes = Buffer.byteLength(body);
    const shown = `<html>${'x'.repeat(MAX_SHOWN - 7)}... (${bytes} bytes)`;
    const mode = { status: 502, body, headers: { 'Content-Type': 'text/html' } };

    await t.test('a query: its error', async () => {
      env.gateway.setMode('/events', 'status', { ...mode, times: 1 });
      const mark = env.plugin.logMark();
      const r = await env.plugin.queryData(env.ctx(), [SITUATIONS]);
      assert.equal(r.responses.A.error, shown);
      const line = env.plugin.logsSince(mark).find((l) => l.json && l.json['@message'] === 'failed to parse gateway response');
      assert.ok(line, 'the failure is logged');
      assert.equal(line.json.body, shown);
      assert.ok(line.raw.length < 2 * MAX_SHOWN, `log line of ${line.raw.length} bytes`);
    });

    await t.test('the health check and a resource: the same text', async () => {
      env.gateway.setMode('/health', 'status', { ...mode, times: 1 });
      const h = await env.plugin.checkHealth(env.ctx());
      assert.equal(h.message, `Failed communication with gateway, error: ${shown}`);
      env.gateway.setMode('/applications', 'status', { ...mode, times: 1 });
      const r = await env.plugin.callResource(env.ctx(), { path: 'metadata/applications' });
      assert.equal(r.status, 500);
      assert.equal(r.json.error, shown);
    });

    await t.test('a body at the bound is shown whole', async () => {
      const whole = 'z'.repeat(MAX_SHOWN);
      env.gateway.setMode('/events', 'status', { status: 500, body: whole, times: 1 });
      const r = await env.plugin.queryData(env.ctx(), [SITUATIONS]);
      assert.equal(r.responses.A.error, whole);
    });
  } finally {
    await env.close();
  }
});
