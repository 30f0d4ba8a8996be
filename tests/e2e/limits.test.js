'use strict';
// The plugin's receive limit: Grafana's Go SDK accepts requests up to 16 MiB; a larger one is
// refused by the transport and the plugin goes on serving. The limit is a plugin setting.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('./lib/harness');
const { metricsQuery } = require('./lib/queries');

const MiB = 1024 * 1024;

function queryOfSize(refId, bytes) {
  const q = metricsQuery(refId, { tableId: 'HOSTCPU', columns: [{ id: 'USERCPU' }] }, { from: 0, to: 1000 });
  q.json.padding = 'x'.repeat(bytes);
  return q;
}

test('requests above the receive limit are refused, smaller ones served', async (t) => {
  for (const c of [
    { name: 'default limit', env: {}, ok: 10 * MiB, refused: 20 * MiB },
    { name: 'GF_PLUGIN_GRPC_MAX_RECEIVE_BYTES raises it', env: { GF_PLUGIN_GRPC_MAX_RECEIVE_BYTES: String(40 * MiB) }, ok: 20 * MiB, refused: 50 * MiB },
  ]) {
    await t.test(c.name, async () => {
      const env = await startEnv({ env: c.env });
      try {
        const ctx = env.ctx();
        const big = await env.plugin.queryData(ctx, [queryOfSize('A', c.refused)]).then(
          () => null,
          (e) => e,
        );
        assert.ok(big, 'an oversized request was accepted');
        assert.equal(big.code, 8, `code ${big.code}: ${big.details}`); // RESOURCE_EXHAUSTED
        const fine = await env.plugin.queryData(ctx, [queryOfSize('A', c.ok)]);
        assert.equal(fine.responses.A.status, 200);
      } finally {
        await env.close();
      }
    });
  }
});
