'use strict';
// A host call cancelled while the gateway is slow: the call ends as CANCELLED, the plugin
// drops its gateway connection instead of waiting for the answer, and keeps serving.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv, host } = require('./lib/harness');

// How long after the cancel the gateway connection may stay open. The target is far lower
// (a fraction of this); the bound only has to tell "cancelled" from "waited for the answer".
const CLOSE_BOUND_MS = 1000;

const SLOW = [
  { name: 'before the answer headers', opts: { delayMs: Infinity }, logsNotReceived: true },
  { name: 'in the middle of the answer body', opts: { bodyDelayMs: Infinity } },
];

test('cancelling a health call while the gateway is slow', async (t) => {
  const env = await startEnv({ logLevel: 'debug' });
  try {
    const ctx = env.ctx();
    for (const c of SLOW) {
      await t.test(c.name, async (tt) => {
        env.gateway.reset();
        env.gateway.setMode('/health', 'slow', c.opts);
        const mark = env.plugin.logMark();
        const call = env.plugin.checkHealth(ctx, { cancelAfterMs: 300 }).then(
          (r) => assert.fail(`the call succeeded: ${JSON.stringify(r)}`),
          (e) => e,
        );
        const req = await env.gateway.waitForRequest((r) => r.apiPath === '/health');
        const err = await call;
        assert.equal(err.code, host.grpcStatus.CANCELLED);
        const closed = await Promise.race([
          req.closed,
          new Promise((r) => setTimeout(() => r(null), 5000)),
        ]);
        assert.ok(closed, 'the gateway connection stayed open');
        assert.equal(closed.early, true, 'the gateway answer was completed');
        const lag = closed.at - err.cancelledAt;
        tt.diagnostic(`gateway connection closed ${lag} ms after the cancel`);
        assert.ok(lag < CLOSE_BOUND_MS, `gateway connection closed ${lag} ms after the cancel`);
        if (c.logsNotReceived) {
          const line = await env.plugin.waitForLog(
            (l) => l.json && l.json['@message'] === 'failed GET response from Gateway',
            { from: mark },
          );
          assert.equal(line.json['HTTP code'], '<not received>');
        }
      });
    }

    await t.test('the plugin answers the next call normally', async () => {
      env.gateway.reset();
      const h = await env.plugin.checkHealth(ctx);
      assert.equal(h.status, 'OK');
    });
  } finally {
    await env.close();
  }
});
