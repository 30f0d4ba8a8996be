'use strict';
// One query's result is bounded before its frames are built: request columns multiply (a column
// named twice is a second full copy of its field), so a small query could otherwise ask for
// gigabytes. A refused query gets its own error naming size and limit, the other queries of the
// call answer, and the process stays small. The plugin settings query_max_cells,
// query_max_fields and query_max_bytes (GF_PLUGIN_QUERY_MAX_*) move the bound.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startEnv } = require('./lib/harness');
const { metricsQuery, timeSeriesQuery } = require('./lib/queries');
const { encodeMetricsResponse, messageFromColumns } = require('../../tools/fake-gateway/metrics');

// An answer of `rows` rows with one float column V.
function answerOfRows(rows) {
  return encodeMetricsResponse({ status: 'success', float64_columns: [{ name: 'V', values: Array.from({ length: rows }, (_, i) => i / 4), null_indices: [] }] });
}

const columnsQuery = (refId, name, times) => metricsQuery(refId, { tableId: 'T', columns: Array.from({ length: times }, () => ({ id: name })) }, { from: 0, to: 1000 });

function peakRssBytes(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) * 1024;
}

test('default bound: one column named 200,000 times over 5,000 rows is refused, the rest answers', async (t) => {
  const env = await startEnv();
  t.after(() => env.close());
  env.gateway.setData('metrics', answerOfRows(5000));
  const mark = env.plugin.logMark();
  const r = await env.plugin.queryData(env.ctx(), [columnsQuery('A', 'V', 200000), columnsQuery('B', 'V', 3)]);
  assert.equal(r.responses.A.status, 500);
  assert.deepEqual(r.responses.A.frames, []);
  assert.equal(
    r.responses.A.error,
    'query result too large: 200000 fields x 5000 rows = 1000000000 cells, over the limit of 50000000 cells (query_max_cells)',
  );
  assert.equal(r.responses.B.status, 200);
  assert.equal(r.responses.B.frames[0].fields.length, 3);
  assert.equal(r.responses.B.frames[0].rowCount, 5000);
  await env.plugin.waitForLog((l) => l.json && l.json['@message'] === 'Query result too large' && l.json.refId === 'A', { from: mark });
  // Building it would have taken gigabytes; refusing takes what the request and answer take.
  const pid = env.plugin.child.pid;
  assert.ok(peakRssBytes(pid) < 400 * 1024 * 1024, `peak RSS ${peakRssBytes(pid)} bytes`);
});

test('the settings move the bound on cells and on bytes', async (t) => {
  const CASES = [
    {
      name: 'query_max_cells 1000: 4 rows x 250 fields pass, x 251 do not',
      env: { GF_PLUGIN_QUERY_MAX_CELLS: '1000' },
      rows: 4,
      ok: 250,
      refused: 251,
      error: 'query result too large: 251 fields x 4 rows = 1004 cells, over the limit of 1000 cells (query_max_cells)',
    },
    { name: 'query_max_cells 2000 raises it', env: { GF_PLUGIN_QUERY_MAX_CELLS: '2000' }, rows: 4, ok: 500 },
    {
      name: 'default query_max_fields: 10,000 fields pass, 20,000 do not, however few the rows',
      env: {},
      rows: 10,
      ok: 10000,
      refused: 20000,
      error: 'query result too large: 20000 fields, over the limit of 10000 fields (query_max_fields)',
    },
    { name: 'query_max_fields 20000 raises it', env: { GF_PLUGIN_QUERY_MAX_FIELDS: '20000' }, rows: 10, ok: 20000 },
    {
      name: 'query_max_bytes 100000: two copies of 5,000 numbers pass, three do not',
      env: { GF_PLUGIN_QUERY_MAX_BYTES: '100000' },
      rows: 5000,
      ok: 2,
      refused: 3,
      error: /^query result too large: about 1\d{5} bytes, over the limit of 100000 bytes \(query_max_bytes\)$/,
    },
    { name: 'an invalid value keeps the default', env: { GF_PLUGIN_QUERY_MAX_CELLS: 'many' }, rows: 4, ok: 1000, warn: 'GF_PLUGIN_QUERY_MAX_CELLS' },
  ];
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const env = await startEnv({ env: c.env });
      try {
        env.gateway.setData('metrics', answerOfRows(c.rows));
        const queries = [columnsQuery('OK', 'V', c.ok)];
        if (c.refused) queries.push(columnsQuery('BIG', 'V', c.refused));
        const r = await env.plugin.queryData(env.ctx(), queries);
        assert.equal(r.responses.OK.error, '');
        assert.equal(r.responses.OK.frames[0].fields.length, c.ok);
        assert.equal(r.responses.OK.frames[0].rowCount, c.rows);
        if (c.refused) {
          assert.equal(r.responses.BIG.status, 500);
          if (typeof c.error === 'string') assert.equal(r.responses.BIG.error, c.error);
          else assert.match(r.responses.BIG.error, c.error);
        }
        if (c.warn) {
          await env.plugin.waitForLog((l) => l.json && l.json['@level'] === 'warn' && l.json['@message'] === `Ignoring invalid ${c.warn}`);
        }
      } finally {
        await env.close();
      }
    });
  }
});

// A time series is bounded as it is sent: its wide frame has a field per label combination and
// value, its per-agent frames a frame per agent, which the request's columns cannot show.
test('time series: the wide frame and the per-agent frames count against the bound', async (t) => {
  const env = await startEnv({ env: { GF_PLUGIN_QUERY_MAX_FIELDS: '100' } });
  t.after(() => env.close());
  const t0 = Date.UTC(2024, 4, 1, 9, 30);
  const n = 1000;
  const cells = (f) => Array.from({ length: n }, (_, i) => f(i));
  const oneBucket = (labelName) =>
    messageFromColumns([
      { name: 'time_bucket', kind: 'timestamp', cells: cells(() => t0) },
      { name: labelName, kind: 'string', cells: cells((i) => `x${i}`) },
      { name: 'CPU', kind: 'float64', cells: cells((i) => i) },
    ]);
  const series = (labels) => timeSeriesQuery('A', { tableId: 'T', labels, columns: ['CPU'] }, { from: t0, to: t0 + 60000 });
  const CASES = [
    {
      name: 'one bucket, a distinct label per row: a wide field per row',
      data: oneBucket('ENTITY'),
      labels: ['ENTITY'],
      error: 'query result too large: 1001 fields, over the limit of 100 fields (query_max_fields)',
    },
    {
      name: 'a distinct agent per row: a frame per row',
      data: oneBucket('originnode'),
      labels: ['ORIGINNODE'],
      error: 'query result too large: 2000 fields in 1000 frames, over the limit of 100 fields (query_max_fields)',
    },
  ];
  for (const c of CASES) {
    await t.test(c.name, async () => {
      env.gateway.setData('metrics', encodeMetricsResponse(c.data));
      const mark = env.plugin.logMark();
      const r = await env.plugin.queryData(env.ctx(), [series(c.labels), columnsQuery('B', 'CPU', 3)]);
      assert.equal(r.responses.A.error, c.error);
      assert.equal(r.responses.A.status, 500);
      assert.deepEqual(r.responses.A.frames, []);
      assert.equal(r.responses.B.status, 200, r.responses.B.error);
      const warned = env.plugin.logsSince(mark).filter((l) => l.json && l.json['@message'] === 'Query result too large');
      assert.deepEqual(warned.map((l) => l.json.error), [c.error]);
    });
  }
});
