'use strict';
// Time-series queries through the real binary: the fake gateway answers with several agents,
// label values and buckets in shuffled order with null values; the frames (decoded with
// apache-arrow) are compared with a plain reading of what the gateway sent: one wide frame per
// agent in first-seen order, or one frame, and each checked the way Grafana's time-series
// panel reads a wide series.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv, linesWithMessage } = require('./lib/harness');
const { buildMetricsResponse, encodeMetricsResponse, messageFromColumns } = require('../../tools/fake-gateway/metrics');
const { timeSeriesQuery, rowsOf, assertFieldType, assertWideSeries, withExactFieldMetadata, ms } = require('./lib/queries');

const FROM = Date.UTC(2024, 4, 1, 9, 30, 0);
const TO = Date.UTC(2024, 4, 1, 10, 0, 0);
const RANGE = '"timeRange":{"from":"2024-05-01T09:30:00Z","to":"2024-05-01T10:00:00Z"}';
const WIDE_META = { type: 'timeseries-wide', typeVersion: [0, 1] };
const CUSTOM = { __gateway_debug: null };
const NOT_WIDE_REASON = 'Frame must be in long format with at least: time field, numeric value field, and optionally label fields';

function cellTime(v) {
  return typeof v === 'string' ? Date.parse(v) : v;
}

// The frames a panel should get for rows (name -> cell) the gateway sent: grouped by the text
// "originnode" in first-seen order when split. A group with text label columns is widened:
// distinct times ascending, one series per value column and label combination (ordered by
// name, then label values), the later row winning for a repeated time and combination. A group
// without them is already wide: its rows sorted by time (stably), columns in request order.
function expectedFrames(rows, { table, split, labels, values }) {
  const groups = new Map();
  for (const row of rows) {
    const agent = split ? (typeof row.originnode === 'string' ? row.originnode : '') : null;
    if (!groups.has(agent)) groups.set(agent, []);
    groups.get(agent).push(row);
  }
  const converted = labels.length > 0;
  return [...groups].map(([agent, group]) => {
    const name = split ? `${table} - ${agent}` : table;
    const agentLabel = split ? { originnode: agent } : {};
    const cell = (r, v) => (r[v] === undefined ? null : r[v]);
    if (!converted) {
      const sorted = group.map((r, i) => [cellTime(r.time_bucket), i]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
      const series = values.map((v) => ({
        name: v,
        labels: split ? agentLabel : null,
        values: sorted.map(([, i]) => cell(group[i], v)),
      }));
      return { name, agent, converted, times: sorted.map(([t]) => t), series };
    }
    const times = [...new Set(group.map((r) => cellTime(r.time_bucket)))].sort((a, b) => a - b);
    const series = [];
    for (const v of [...values].sort()) {
      const combos = new Map();
      for (const r of group) {
        const combo = labels.map((l) => r[l]);
        const key = JSON.stringify(combo);
        if (!combos.has(key)) combos.set(key, { combo, cells: new Map() });
        combos.get(key).cells.set(cellTime(r.time_bucket), cell(r, v));
      }
      const ordered = [...combos.values()].sort((a, b) => {
        for (let i = 0; i < labels.length; i++) if (a.combo[i] !== b.combo[i]) return a.combo[i] < b.combo[i] ? -1 : 1;
        return 0;
      });
      for (const { combo, cells } of ordered) {
        const lbl = { ...Object.fromEntries(labels.map((l, i) => [l, combo[i]])), ...agentLabel };
        series.push({ name: v, labels: lbl, values: times.map((t) => (cells.has(t) ? cells.get(t) : null)) });
      }
    }
    return { name, agent, converted, times, series };
  });
}

function assertFramesMatch(frames, want, notices) {
  assert.deepEqual(frames.map((f) => f.name), want.map((w) => w.name), 'frame names and order');
  frames.forEach((frame, k) => {
    const w = want[k];
    assert.equal(frame.refId, 'A');
    const [time, ...rest] = frame.fields;
    assert.equal(time.name, 'time_bucket');
    assertFieldType(time, 'time');
    assert.equal(time.labels, null, 'time fields carry no label');
    assert.deepEqual(time.values.map(ms), w.times, `${frame.name}: times`);
    assert.deepEqual(
      rest.map((f) => ({ name: f.name, labels: f.labels, values: f.values })),
      w.series,
      `${frame.name}: series`,
    );
    for (const f of rest) assertFieldType(f, 'float64');
    assertWideSeries(frame);
    // Meta: custom data and notices on the first frame only; the frame type where converted.
    const { notices: got = [], ...meta } = frame.meta || {};
    const typed = w.converted ? WIDE_META : { typeVersion: [0, 0] };
    if (k === 0) {
      assert.deepEqual(meta, { ...typed, custom: CUSTOM });
      assert.deepEqual(sortedNotices({ notices: got }), notices);
    } else {
      assert.deepEqual(frame.meta, w.converted ? WIDE_META : null, `${frame.name}: no custom data, no notices`);
    }
  });
}

function sortedNotices(meta) {
  return [...((meta && meta.notices) || [])].sort((a, b) => (a.text < b.text ? -1 : 1));
}

const TWO_ERRORS = { S1: 'timeout', 'qens-2': 'connection refused' };
const NOTICES = [
  { severity: 'warning', text: "Failed to get data from 'S1': timeout", inspect: 2 },
  { severity: 'warning', text: "Failed to get data from 'qens-2': connection refused", inspect: 2 },
];

const WIDE_CASES = [
  {
    name: 'labels ORIGINNODE and ENTITY, column CPU: one wide frame per agent',
    params: { tableId: 'HOSTCPU', labels: ['ORIGINNODE', 'ENTITY'], columns: ['CPU'] },
    shape: { perSourceErrors: TWO_ERRORS },
    split: true,
    labels: ['ENTITY'],
    values: ['CPU'],
    notices: NOTICES,
  },
  {
    name: 'the same with time_bucket as RFC 3339 texts (UTC and +02:00), two value columns',
    params: { tableId: 'HOSTCPU', labels: ['ORIGINNODE', 'ENTITY'], columns: ['MEM', 'CPU'] },
    shape: { timeBucket: 'string', seed: 11 },
    split: true,
    labels: ['ENTITY'],
    values: ['MEM', 'CPU'],
  },
  {
    name: 'the label originnode in lower case splits too',
    params: { tableId: 'HOSTCPU', labels: ['originnode', 'ENTITY'], columns: ['CPU'] },
    shape: { agents: 2, seed: 3 },
    split: true,
    labels: ['ENTITY'],
    values: ['CPU'],
  },
  {
    name: 'mixed-case OriginNode: a single frame, the agent a label like any other',
    params: { tableId: 'HOSTCPU', labels: ['OriginNode', 'ENTITY'], columns: ['CPU'] },
    shape: { perSourceErrors: { S1: 'timeout' } },
    split: false,
    labels: ['OriginNode', 'ENTITY'],
    values: ['CPU'],
    notices: [NOTICES[0]],
  },
  {
    name: 'functions with columns: every function over every column; no other label, so already wide',
    params: { tableId: 'HOSTCPU', labels: ['ORIGINNODE'], columns: ['CPU', 'MEM'], aggregationFunctions: ['MAX', 'AVG'], aggregationIntervalMinutes: 10 },
    shape: { agents: 2, timeBucket: 'string' },
    split: true,
    labels: [],
    values: ['MAX(CPU)', 'MAX(MEM)', 'AVG(CPU)', 'AVG(MEM)'],
  },
  {
    name: 'rows without "originnode": one frame named "<table> - ", the empty agent',
    params: { tableId: 'HOSTCPU', labels: ['ORIGINNODE', 'ENTITY'], columns: ['CPU'] },
    shape: { omitColumns: ['originnode'], perSourceErrors: { S1: 'timeout' } },
    split: true,
    labels: ['ENTITY'],
    values: ['CPU'],
    notices: [NOTICES[0]],
  },
];

test('time-series queries', async (t) => {
  const env = await startEnv({ logLevel: 'debug', env: { TZ: 'UTC' } });
  const gw = env.gateway;
  const p = env.plugin;
  const ctx = env.ctx();
  const run = async (params, { shape, data } = {}) => {
    gw.reset();
    if (shape) gw.setData('metricsShape', shape);
    if (data) gw.setData('metrics', data);
    const mark = p.logMark();
    const r = withExactFieldMetadata((await p.queryData(ctx, [timeSeriesQuery('A', params, { from: FROM, to: TO })])).responses.A);
    assert.equal(r.error, '', r.error);
    assert.equal(r.status, 200);
    const posts = gw.requestsTo('/metrics');
    assert.equal(posts.length, 1);
    const body = JSON.parse(posts[0].text);
    const sent = data ? null : buildMetricsResponse(body, shape);
    return { r, frames: r.frames, body, text: posts[0].text, sent, rows: sent && rowsOf(sent), mark };
  };

  try {
    await t.test('the JSON body the gateway receives', async (tt) => {
      const CASES = [
        {
          name: 'no parameters: query type "time-series", everything empty',
          json: { refId: 'A' },
          body:
            '{"queryType":"time-series","affinityId":"","tableId":"","columns":null,"aggregationFunctions":null,"aggregationIntervalMinutes":0,' +
            `"agentsAndGroups":null,"filter":null,"labels":null,"orderBy":null,"limit":0,${RANGE}}`,
        },
        {
          name: 'every member set',
          json:
            '{"tesselParams":{"queryType":"time-series","affinityId":"%LWD.LINUX_OS","tableId":"HOSTCPU","columns":["CPU","MEM"],' +
            '"aggregationFunctions":["AVG"],"aggregationIntervalMinutes":5,"agentsAndGroups":[ "*ALL" , {"a" : 1} ],' +
            '"filter":{"clause":{"columnId":"CPU","operator":">=","userDefinedValue":1.50}},"labels":["ORIGINNODE","ENTITY"],' +
            '"orderBy":[{"columnId":"CPU","type":"asc"}],"limit":9223372036854775807}}',
          body:
            '{"queryType":"time-series","affinityId":"%LWD.LINUX_OS","tableId":"HOSTCPU","columns":["CPU","MEM"],"aggregationFunctions":["AVG"],' +
            '"aggregationIntervalMinutes":5,"agentsAndGroups":["*ALL",{"a":1}],' +
            '"filter":{"or":null,"and":null,"clause":{"columnId":"CPU","operator":"\\u003e=","userDefinedValue":1.5}},"labels":["ORIGINNODE","ENTITY"],' +
            `"orderBy":[{"columnId":"CPU","aggregationFunction":null,"type":"asc"}],"limit":9223372036854775807,${RANGE}}`,
        },
      ];
      for (const c of CASES) {
        await tt.test(c.name, async () => {
          gw.reset();
          const r = await p.queryData(ctx, [{ refId: 'A', queryType: 'time-series', json: c.json, from: FROM, to: TO }]);
          assert.equal(r.responses.A.status, 200, r.responses.A.error);
          assert.equal(gw.requestsTo('/metrics')[0].text, c.body);
        });
      }
      await tt.test('undecodable parameters fail that query; the gateway is not asked', async () => {
        gw.reset();
        const BAD = ['[]', '"x"', '{"tesselParams":{"aggregationIntervalMinutes":2.5}}', '{"tesselParams":{"limit":9223372036854775808}}'];
        const queries = BAD.map((json, i) => ({ refId: `Q${i}`, queryType: 'time-series', json }));
        const r = await p.queryData(ctx, queries);
        for (const q of queries) {
          assert.match(r.responses[q.refId].error, /^could not parse TimeSeries query: .+/, q.json);
          assert.equal(r.responses[q.refId].status, 500);
        }
        assert.equal(gw.requestsTo('/metrics').length, 0);
      });
    });

    await t.test('wide frames as the panel reads them', async (tt) => {
      for (const c of WIDE_CASES) {
        await tt.test(c.name, async () => {
          const { frames, rows } = await run(c.params, { shape: c.shape });
          const want = expectedFrames(rows, { table: 'HOSTCPU', ...c });
          if (c.split && want.length > 2) {
            // The gateway's shuffle must make first-seen order differ from sorted order.
            const agents = want.map((w) => w.agent);
            assert.notDeepEqual(agents, [...agents].sort(), 'fixture: agents already sorted');
          }
          assert.ok(rows.some((r) => c.values.some((v) => r[v] === undefined)), 'fixture: null values');
          assertFramesMatch(frames, want, c.notices || []);
        });
      }
    });

    await t.test('the frame without text labels stays long, sorted by time, with a Warn line', async () => {
      const { frames, rows, mark } = await run({ tableId: 'HOSTCPU', columns: ['CPU', 'MEM'] }, { shape: { buckets: 6, seed: 5 } });
      assert.equal(frames.length, 1);
      const [frame] = frames;
      assert.equal(frame.name, 'HOSTCPU');
      assert.deepEqual(frame.meta, { typeVersion: [0, 0], custom: CUSTOM });
      assert.deepEqual(frame.fields.map((f) => f.name), ['time_bucket', 'CPU', 'MEM']);
      const order = rows.map((r, i) => [cellTime(r.time_bucket), i]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
      assert.notDeepEqual(order.map((o) => o[1]), rows.map((_, i) => i), 'fixture: rows already sorted');
      assert.deepEqual(frame.fields[0].values.map(ms), order.map((o) => o[0]));
      for (const name of ['CPU', 'MEM']) {
        const f = frame.fields.find((x) => x.name === name);
        assert.deepEqual(f.values, order.map(([, i]) => (rows[i][name] === undefined ? null : rows[i][name])), name);
        assert.equal(f.labels, null);
      }
      assertWideSeries(frame);
      const line = await p.waitForLog((l) => l.json && l.json['@message'] === 'Frame cannot be converted to wide format', { from: mark });
      assert.equal(line.json['@level'], 'warn');
      assert.equal(line.json.component, 'wide_format_converter');
      assert.equal(line.json.frameName, 'HOSTCPU');
      assert.equal(line.json.schemaType, 'wide');
      assert.equal(line.json.reason, NOT_WIDE_REASON);
      assert.equal(line.json.RequestID, undefined, 'the converter logs without the request id');
    });

    await t.test('functions without columns: time and labels only, not a time series', async () => {
      const { frames, rows, body, mark } = await run(
        { tableId: 'HOSTCPU', labels: ['ORIGINNODE', 'ENTITY'], aggregationFunctions: ['AVG'] },
        { shape: { agents: 2 } },
      );
      assert.deepEqual(body.aggregationFunctions, ['AVG']);
      assert.equal(body.columns, null);
      const agents = [...new Set(rows.map((r) => r.originnode))];
      assert.deepEqual(frames.map((f) => f.name), agents.map((a) => `HOSTCPU - ${a}`));
      for (const [k, frame] of frames.entries()) {
        assert.deepEqual(frame.fields.map((f) => f.name), ['time_bucket', 'ENTITY']);
        assertFieldType(frame.fields[1], 'utf8');
        assert.deepEqual(frame.fields[1].labels, { originnode: agents[k] });
        const times = frame.fields[0].values.map(ms);
        assert.deepEqual(times, [...times].sort((a, b) => a - b));
      }
      // stderr arrives on its own pipe: wait for the lines rather than racing the reply.
      let warns = [];
      for (let i = 0; i < 100 && warns.length < frames.length; i++) {
        warns = linesWithMessage(p, 'Frame cannot be converted to wide format', mark);
        if (warns.length < frames.length) await new Promise((r) => setTimeout(r, 20));
      }
      assert.equal(warns.length, frames.length);
      assert.ok(warns.every((l) => l.json.schemaType === 'not' && l.json.component === 'wide_format_converter'));
    });

    await t.test('no rows: the single empty frame, not split, not converted', async () => {
      const data = encodeMetricsResponse({ status: 'partial', per_source_errors: TWO_ERRORS });
      const { frames } = await run({ tableId: 'HOSTCPU', labels: ['ORIGINNODE'], columns: ['CPU'] }, { data });
      assert.equal(frames.length, 1);
      assert.equal(frames[0].name, 'HOSTCPU');
      assert.deepEqual(frames[0].fields, []);
      assert.deepEqual(frames[0].meta.custom, CUSTOM);
      assert.equal(frames[0].meta.type, undefined);
      assert.deepEqual(sortedNotices(frames[0].meta), NOTICES);
    });

    await t.test('a null time: conversion fails, the frame comes back sorted, null time first', async () => {
      const t0 = Date.UTC(2024, 4, 1, 9, 30);
      const data = messageFromColumns([
        { name: 'time_bucket', kind: 'timestamp', cells: [t0 + 60000, null, t0, t0 + 60000] },
        { name: 'ENTITY', kind: 'string', cells: ['a', 'b', 'a', 'b'] },
        { name: 'CPU', kind: 'float64', cells: [1, 2, 3, 4] },
      ]);
      const { frames, mark } = await run({ tableId: 'T', labels: ['ENTITY'], columns: ['CPU'] }, { data });
      assert.equal(frames.length, 1);
      const [time, entity, cpu] = frames[0].fields;
      assert.deepEqual(time.values.map(ms), [null, t0, t0 + 60000, t0 + 60000]);
      assert.deepEqual(entity.values, ['b', 'a', 'a', 'b']);
      assert.deepEqual(cpu.values, [2, 3, 1, 4]);
      const line = await p.waitForLog((l) => l.json && l.json['@message'] === 'Failed to convert frame to wide format, returning original', { from: mark });
      assert.equal(line.json['@level'], 'warn');
      assert.equal(line.json.component, 'wide_format_converter');
      assert.match(line.json.error, /null time values/);
    });

    await t.test('rows whose times and labels never meet stay one long frame', async () => {
      // 5,000 rows, each at its own time for its own entity: the wide form would be 5,000 x 5,000.
      const t0 = Date.UTC(2024, 4, 1, 9, 30);
      const n = 5000;
      const cells = (f) => Array.from({ length: n }, (_, i) => f(i));
      const data = messageFromColumns([
        { name: 'time_bucket', kind: 'timestamp', cells: cells((i) => t0 + i * 1000) },
        { name: 'ENTITY', kind: 'string', cells: cells((i) => `e${i}`) },
        { name: 'CPU', kind: 'float64', cells: cells((i) => i) },
      ]);
      const { frames, mark } = await run({ tableId: 'T', labels: ['ENTITY'], columns: ['CPU'] }, { data });
      assert.equal(frames.length, 1);
      assert.deepEqual(frames[0].fields.map((f) => f.name), ['time_bucket', 'ENTITY', 'CPU']);
      assert.equal(frames[0].fields[2].values.length, n);
      assert.equal(frames[0].fields[2].values[n - 1], n - 1);
      const line = await p.waitForLog((l) => l.json && l.json['@message'] === 'Failed to convert frame to wide format, returning original', { from: mark });
      assert.equal(line.json.error, 'can not convert to wide series, it would be too sparse: 24995000 of its 25000000 value cells would be empty');
    });

    await t.test('gateway failures end that query only', async () => {
      gw.reset();
      gw.setMode('/metrics', 'unauthorized', { body: { gatewayError: 'expired', reason: 'token' }, times: 1 });
      const params = { tableId: 'HOSTCPU', labels: ['ORIGINNODE'], columns: ['CPU'] };
      const r = await p.queryData(ctx, [timeSeriesQuery('A', params, { from: FROM, to: TO }), timeSeriesQuery('B', params, { from: FROM, to: TO })]);
      assert.equal(r.responses.A.error, 'expired: token');
      assert.equal(r.responses.A.status, 500);
      assert.equal(r.responses.B.status, 200);
      assert.equal(r.responses.B.frames.length, 3);
      gw.reset();
      gw.setData('metrics', (prm) => ({ ...buildMetricsResponse(prm), gateway_error: 'bucket too small' }));
      const r2 = await p.queryData(ctx, [timeSeriesQuery('A', params, { from: FROM, to: TO })]);
      assert.equal(r2.responses.A.error, 'gateway error: bucket too small');
      assert.equal(r2.responses.A.status, 500);
    });
  } finally {
    await env.close();
  }
});
