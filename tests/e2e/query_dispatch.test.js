'use strict';
// QueryData through the real binary: every query gets its own response under its refId, an
// unknown query type fails that query only, a request without a user fails the whole call, and
// a request asking for JSON frames gets frame JSON back.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv, linesWithMessage, host } = require('./lib/harness');
const { metricsQuery, settle, ms } = require('./lib/queries');

const TABLE = { tableId: 'HOSTCPU', columns: [{ id: 'ORIGINNODE' }, { id: 'USERCPU', aggregationFunction: 'MAX' }, { id: 'WRITETIME' }] };
const FROM = Date.UTC(2024, 4, 1, 9, 0, 0);
const TO = Date.UTC(2024, 4, 1, 10, 0, 0);

function table(refId, over = {}) {
  return metricsQuery(refId, TABLE, { from: FROM, to: TO, ...over });
}

function unknown(refId, queryType) {
  return { refId, queryType, json: { refId, tesselParams: TABLE } };
}

test('query dispatch by query type and refId', async (t) => {
  const env = await startEnv({ logLevel: 'debug' });
  const ctx = env.ctx();
  try {
    const CASES = [
      {
        name: 'a known and an unknown query type: both answered',
        queries: [table('A'), unknown('B', 'nonsense')],
        want: { A: 'frames', B: "unknown query type 'nonsense'" },
        gatewayCalls: 1,
      },
      {
        name: 'the query type compares letter case',
        queries: [unknown('A', 'Metrics'), unknown('B', 'METRICS'), table('C')],
        want: { A: "unknown query type 'Metrics'", B: "unknown query type 'METRICS'", C: 'frames' },
        gatewayCalls: 1,
      },
      {
        name: 'an empty query type is unknown',
        queries: [unknown('A', '')],
        want: { A: "unknown query type ''" },
        gatewayCalls: 0,
      },
      {
        name: 'the same refId twice: the later query wins (error after frames)',
        queries: [table('A'), unknown('A', 'nonsense')],
        want: { A: "unknown query type 'nonsense'" },
        gatewayCalls: 1,
      },
      {
        name: 'the same refId twice: the later query wins (frames after error)',
        queries: [unknown('A', 'nonsense'), table('A')],
        want: { A: 'frames' },
        gatewayCalls: 1,
      },
      {
        name: 'the queryType inside the query JSON plays no part in dispatch',
        queries: [{ refId: 'A', queryType: 'nonsense', json: { refId: 'A', queryType: 'metrics', tesselParams: TABLE } }],
        want: { A: "unknown query type 'nonsense'" },
        gatewayCalls: 0,
      },
    ];
    for (const c of CASES) {
      await t.test(c.name, async () => {
        env.gateway.reset();
        const r = await env.plugin.queryData(ctx, c.queries);
        assert.deepEqual(Object.keys(r.responses).sort(), Object.keys(c.want).sort());
        for (const [refId, want] of Object.entries(c.want)) {
          const got = r.responses[refId];
          if (want === 'frames') {
            assert.equal(got.error, '', `${refId}: ${got.error}`);
            assert.equal(got.status, 200);
            assert.equal(got.frames.length, 1);
            assert.equal(got.frames[0].name, 'HOSTCPU');
            assert.equal(got.frames[0].refId, refId);
            assert.deepEqual(got.frames[0].fields.map((f) => f.name), ['ORIGINNODE', 'MAX(USERCPU)', 'WRITETIME']);
          } else {
            assert.equal(got.error, want);
            // No status of its own: the plugin layer derives 500 from the plain error.
            assert.equal(got.status, 500);
            assert.equal(got.frames.length, 0);
          }
        }
        assert.equal(env.gateway.requestsTo('/metrics').length, c.gatewayCalls);
      });
    }

    await t.test('an empty list of queries gives an empty map after the Debug line', async () => {
      const mark = env.plugin.logMark();
      const r = await env.plugin.queryData(ctx, []);
      assert.deepEqual(r.responses, {});
      const line = await env.plugin.waitForLog((l) => l.json && l.json['@message'] === 'Start handling queries', { from: mark });
      assert.deepEqual(line.json.queries, []);
    });

    await t.test('a request without a user fails as a whole, no query runs', async () => {
      env.gateway.reset();
      const mark = env.plugin.logMark();
      const res = await settle(env.plugin.queryData(env.ctx({}, { user: null }), [table('A'), unknown('B', 'nonsense')]));
      assert.ok(res.error, `the call succeeded: ${JSON.stringify(res.value)}`);
      assert.equal(res.error.code, host.grpcStatus.UNKNOWN);
      assert.equal(res.error.details, 'both response and error are nil, but one must be provided');
      assert.equal(env.gateway.requestsTo('/metrics').length, 0);
      assert.equal(linesWithMessage(env.plugin, 'Start handling queries', mark).length, 0);
    });

    await t.test('concurrent calls on one instance answer as one call alone', async () => {
      env.gateway.reset();
      const series = { refId: 'S', queryType: 'time-series', json: { tesselParams: { tableId: 'HOSTCPU', labels: ['ORIGINNODE', 'ENTITY'], columns: ['CPU'] } }, from: FROM, to: TO };
      const queries = [table('A'), series, unknown('B', 'nonsense')];
      // Raw frame bytes, not decoded values: an answer must be byte for byte the same.
      const bytes = (r) => Object.fromEntries(Object.entries(r.responses).map(([k, d]) => [k, { ...d, frames: d.rawFrames.map((f) => f.toString('base64')), rawFrames: null }]));
      const alone = bytes(await env.plugin.queryData(ctx, queries));
      const together = await Promise.all(Array.from({ length: 8 }, () => env.plugin.queryData(ctx, queries)));
      for (const r of together) assert.deepEqual(bytes(r), alone);
      assert.equal(env.gateway.requestsTo('/metrics').length, 18);
    });

    await t.test('frames in frame JSON when the request asks for JSON', async () => {
      env.gateway.reset();
      const queries = [table('A'), unknown('B', 'nonsense')];
      const arrowAnswer = await env.plugin.queryData(ctx, queries);
      const jsonAnswer = await env.plugin.queryData(ctx, queries, { format: 'JSON' });
      const a = jsonAnswer.responses.A;
      assert.equal(a.status, 200);
      assert.equal(a.format, 'JSON');
      assert.equal(a.rawFrames.length, 1);
      const j = JSON.parse(a.rawFrames[0].toString('utf8'));
      assert.deepEqual(Object.keys(j).sort(), ['data', 'schema']);
      assert.equal(j.schema.name, 'HOSTCPU');
      assert.equal(j.schema.refId, 'A');
      assert.deepEqual(j.schema.meta.custom, { __gateway_debug: null });
      assert.deepEqual(
        j.schema.fields.map((f) => [f.name, f.type, f.typeInfo.frame, f.typeInfo.nullable]),
        [
          ['ORIGINNODE', 'string', 'string', true],
          ['MAX(USERCPU)', 'number', 'float64', true],
          ['WRITETIME', 'time', 'time.Time', true],
        ],
      );
      // The same values as the Arrow answer to the same request; times in epoch ms.
      const arrowFrame = arrowAnswer.responses.A.frames[0];
      assert.deepEqual(j.data.values[0], arrowFrame.fields[0].values);
      assert.deepEqual(j.data.values[1], arrowFrame.fields[1].values);
      assert.deepEqual(j.data.values[2], arrowFrame.fields[2].values.map(ms));
      assert.ok(j.data.values[1].includes(null), 'the null cell is kept');
      // The failing query answers the same way in both formats.
      assert.equal(jsonAnswer.responses.B.error, "unknown query type 'nonsense'");
      assert.equal(jsonAnswer.responses.B.status, 500);
      // An Arrow request gets Arrow frames.
      assert.equal(arrowAnswer.responses.A.format, 'ARROW');
      assert.equal(arrowAnswer.responses.A.rawFrames[0].subarray(0, 6).toString(), 'ARROW1');
    });
  } finally {
    await env.close();
  }
});
