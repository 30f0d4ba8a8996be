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

// The administrator's response limit reaches plugins in Grafana's configuration of each call
// ("GF_RESPONSE_LIMIT", bytes, "0" = none); gateway answers beyond it are refused.
test('gateway answers beyond the host response limit are refused', async (t) => {
  const env = await startEnv();
  try {
    const query = metricsQuery('A', { tableId: 'HOSTCPU', columns: [{ id: 'USERCPU' }, { id: 'ORIGINNODE' }] }, { from: 0, to: 1000 });
    const withLimit = (limit) => env.ctx({}, limit === undefined ? {} : { grafanaConfig: { GF_RESPONSE_LIMIT: limit } });
    for (const limit of [undefined, '0', 'lots', String(1 * MiB)]) {
      await t.test(`limit ${limit}: served`, async () => {
        const r = await env.plugin.queryData(withLimit(limit), [query]);
        assert.equal(r.responses.A.error, '');
        assert.equal(r.responses.A.frames[0].fields.length, 2);
      });
    }
    await t.test('limit 20: the query fails, the limit named', async () => {
      const r = await env.plugin.queryData(withLimit('20'), [query]);
      assert.equal(r.responses.A.error, `Post "${env.gateway.url}/api/v1/metrics": error: http: response body too large, response limit is set to: 20`);
      const health = await env.plugin.checkHealth(withLimit('20'));
      assert.match(health.message, /response body too large, response limit is set to: 20$/);
    });
  } finally {
    await env.close();
  }
});
