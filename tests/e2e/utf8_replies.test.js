'use strict';
// Grafana reads the plugin's replies with Go's protobuf decoder, which refuses a whole message
// when one `string` field is not UTF-8. A gateway whose error pages are Latin-1 must therefore
// not cost the health message, nor the answers of the other queries of a call: every reply is
// read here as raw bytes and every string field decoded strictly.

const test = require('node:test');
const assert = require('node:assert/strict');
const host = require('../../tools/host/plugin');
const { startEnv } = require('./lib/harness');
const { metricsQuery } = require('./lib/queries');
const { replyStrings, rawUnary, rawStream } = require('./lib/strict_proto');

// "Serveur surchargé, réessayez" as an HTML page in ISO-8859-1.
const PAGE = Buffer.from('<html><body>Serveur surcharg\xe9, r\xe9essayez</body></html>', 'latin1');
const REPAIRED = '<html><body>Serveur surcharg\ufffd, r\ufffdessayez</body></html>';
const latin1Page = (status) => ['status', { status, body: PAGE, headers: { 'Content-Type': 'text/html; charset=iso-8859-1' } }];

test('a gateway error page in Latin-1 reaches Grafana as valid UTF-8', async (t) => {
  const env = await startEnv();
  t.after(() => env.close());
  const { plugin, gateway } = env;
  const ctx = env.ctx();
  for (const p of ['/health', '/events', '/applications']) gateway.setMode(p, ...latin1Page(502));

  await t.test('health message', async () => {
    const bytes = await rawUnary(plugin.clients.diagnostics, 'CheckHealth', { pluginContext: ctx, headers: {} });
    const message = replyStrings('CheckHealthResponse', bytes).find((s) => s.where === 'CheckHealthResponse.message');
    assert.equal(message.text, `Failed communication with gateway, error: ${REPAIRED}`);
  });

  await t.test('one query fails with the page, the others of the call keep their answers', async () => {
    const queries = [
      { refId: 'S', queryType: 'situations', json: { refId: 'S' } },
      metricsQuery('M', { tableId: 'HOSTCPU', columns: [{ id: 'ORIGINNODE' }, { id: 'USERCPU' }] }),
      { refId: 'N\u00e9', queryType: 'no-such-type', json: {} },
    ];
    const bytes = await rawUnary(plugin.clients.data, 'QueryData', host.queryDataRequest(ctx, queries));
    const strings = replyStrings('QueryDataResponse', bytes);
    const text = (where) => strings.filter((s) => s.where === where).map((s) => s.text);
    assert.deepEqual(text('QueryDataResponse.responses[key]').sort(), ['M', 'N\u00e9', 'S']);
    assert.deepEqual(text('QueryDataResponse.responses["S"].error'), [REPAIRED]);
    assert.deepEqual(text('QueryDataResponse.responses["M"].error'), []);
    assert.deepEqual(text('QueryDataResponse.responses["N\u00e9"].error'), ["unknown query type 'no-such-type'"]);

    // The lenient client agrees on what the table query answered.
    const r = await plugin.queryData(ctx, queries);
    assert.equal(r.responses.M.status, 200);
    assert.equal(r.responses.M.frames[0].fields.length, 2);
    assert.equal(r.responses.S.status, 500);
  });

  await t.test('resource answer', async () => {
    // The failing route and, as a control, one the page does not reach: one message each.
    for (const path of ['metadata/applications', 'agents']) {
      const messages = await rawStream(plugin.clients.resource, 'CallResource', host.callResourceRequest(ctx, { path }));
      assert.equal(messages.length, 1, path);
      replyStrings('CallResourceResponse', messages[0]);
    }
    const r = await plugin.callResource(ctx, { path: 'metadata/applications' });
    assert.equal(r.status, 500);
    assert.equal(new TextDecoder('utf-8', { fatal: true }).decode(r.body), r.text, 'the body is UTF-8');
    assert.deepEqual(r.json, { __gateway_debug: null, error: REPAIRED });
  });
});
