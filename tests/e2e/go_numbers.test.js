'use strict';
// Numbers leave the plugin as Go writes them: the shortest text that reads back to the same
// double (fixed from 1e-6 up to below 1e21, exponent form outside), never a large value's
// exact binary expansion. JavaScript's Number-to-text follows the same rule, so String(x) is
// the expectation.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('./lib/harness');
const { metricsQuery } = require('./lib/queries');
const { encodeMetricsResponse } = require('../../tools/fake-gateway/metrics');

// As the gateway writes them; several have more digits than their double keeps.
const TEXTS = ['13693480557887004672', '1152921504606846976', '1e16', '123456789012345678901', '9.999999999999999e20', '-2.5e19', '1e21', '0.000001', '1e-7', '0.1', '3'];
const GO = TEXTS.map((t) => String(Number(t)));

test('doubles are written in their shortest round-trip form', async (t) => {
  const env = await startEnv({ logLevel: 'debug' });
  t.after(() => env.close());
  const { plugin, gateway } = env;
  assert.equal(GO[0], '13693480557887005000');

  await t.test('debug members of a resource answer', async () => {
    const body = `{"status":"success","data":[],"__debug":{"v":[${TEXTS.join(',')}]}}`;
    gateway.setMode('/applications', 'status', { status: 200, body, headers: { 'Content-Type': 'application/json' } });
    const r = await plugin.callResource(env.ctx(), { path: 'metadata/applications' });
    assert.equal(r.text, `{"__gateway_debug":{"v":[${GO.join(',')}]},"applications":[]}\n`);
  });

  await t.test('frame JSON values', async () => {
    const values = TEXTS.map(Number);
    gateway.setData('metrics', encodeMetricsResponse({ status: 'success', float64_columns: [{ name: 'V', values, null_indices: [] }] }));
    const r = await plugin.queryData(env.ctx(), [metricsQuery('A', { tableId: 'T', columns: [{ id: 'V' }] })], { format: 'JSON' });
    const text = Buffer.from(r.responses.A.rawFrames[0]).toString('utf8');
    assert.ok(text.includes(`[${GO.join(',')}]`), text);
  });

  await t.test('numbers in log values', async () => {
    const mark = plugin.logMark();
    await plugin.queryData(env.ctx(), [{ refId: 'L', queryType: 'nonsense', json: `{"refId":"L","n":[${TEXTS.join(',')}]}` }]);
    const line = await plugin.waitForLog((l) => l.json && l.json['@message'] === 'Start handling queries', { from: mark });
    assert.ok(line.raw.includes(`"n":[${GO.join(',')}]`), line.raw);
  });
});
