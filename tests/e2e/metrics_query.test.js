'use strict';
// Table queries ("metrics") through the real binary against the fake gateway: the exact JSON
// body the gateway receives, the frame decoded with apache-arrow next to what the gateway sent
// (read independently from the protobufjs-built answer), every way the POST can fail as that
// query's own error, and a cancel while the gateway is slow.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv, linesWithMessage, host, fake } = require('./lib/harness');
const { buildMetricsResponse, encodeMetricsResponse, encodeWithRawStrings, messageFromColumns } = require('../../tools/fake-gateway/metrics');
const { metricsQuery, cellsByName, assertFieldType, settle } = require('./lib/queries');

const FROM = Date.UTC(2024, 4, 1, 9, 0, 0);
const WIRE_ERROR = 'proto: cannot parse invalid wire-format data';
const TO = Date.UTC(2024, 4, 1, 10, 0, 0);
const RANGE_UTC = '"timeRange":{"from":"2024-05-01T09:00:00Z","to":"2024-05-01T10:00:00Z"}';
const EMPTY_BODY_HEAD =
  '{"queryType":"metrics","applicationCode":"","affinityId":"","tableId":"","columns":null,"agentsAndGroups":null,' +
  '"history":false,"filter":{"aggregated":null,"nonAggregated":null},"orderBy":null,"groupBy":null,"parmas":null,';

// Every member set; the raw text keeps 2.50, unsorted object keys and blanks in agentsAndGroups.
const FULL_QUERY_TEXT = `{"refId":"A","datasource":{"uid":"x"},"tesselParams":{
  "queryType":"metrics","applicationCode":"HO","affinityId":"%LWD.LINUX_OS","tableId":"HOSTCPU",
  "columns":[{"id":"ORIGINNODE"},{"id":"USERCPU","aggregationFunction":"MAX"},{"id":"CPUID","aggregationFunction":""},{"id":"SYSCPU","aggregationFunction":null}],
  "agentsAndGroups":[ { "type" : "agent", "name" : "host-a:LZ" } , "*ALL_HOSTS", [ 1 , 2 ] ],
  "history":true,
  "filter":{"aggregated":{"or":[{"clause":{"columnId":"USERCPU","operator":">","userDefinedValue":2.50}},
                                {"and":[{"clause":{"columnId":"STATE","operator":"=","userDefinedValue":{"b":1,"a":[true,null,"x",1e-7]}}}]}]},
            "nonAggregated":{"clause":{"columnId":"ORIGINNODE","operator":"LIKE","userDefinedValue":"host-%"}}},
  "orderBy":[{"columnId":"USERCPU","aggregationFunction":"MAX","type":"desc"},{"columnId":"ORIGINNODE","type":"asc"}],
  "groupBy":["ORIGINNODE"],
  "parmas":[{"name":"LIMIT","value":"10","length":2},{"name":"NOVAL"}]}}`;
const FULL_BODY =
  '{"queryType":"metrics","applicationCode":"HO","affinityId":"%LWD.LINUX_OS","tableId":"HOSTCPU",' +
  '"columns":[{"id":"ORIGINNODE","aggregationFunction":null},{"id":"USERCPU","aggregationFunction":"MAX"},' +
  '{"id":"CPUID","aggregationFunction":""},{"id":"SYSCPU","aggregationFunction":null}],' +
  '"agentsAndGroups":[{"type":"agent","name":"host-a:LZ"},"*ALL_HOSTS",[1,2]],"history":true,' +
  '"filter":{"aggregated":{"or":[{"or":null,"and":null,"clause":{"columnId":"USERCPU","operator":"\\u003e","userDefinedValue":2.5}},' +
  '{"or":null,"and":[{"or":null,"and":null,"clause":{"columnId":"STATE","operator":"=","userDefinedValue":{"a":[true,null,"x",1e-7],"b":1}}}],"clause":null}],' +
  '"and":null,"clause":null},"nonAggregated":{"or":null,"and":null,"clause":{"columnId":"ORIGINNODE","operator":"LIKE","userDefinedValue":"host-%"}}},' +
  '"orderBy":[{"columnId":"USERCPU","aggregationFunction":"MAX","type":"desc"},{"columnId":"ORIGINNODE","aggregationFunction":null,"type":"asc"}],' +
  '"groupBy":["ORIGINNODE"],"parmas":[{"name":"LIMIT","value":"10","length":2},{"name":"NOVAL","value":null,"length":null}],' +
  RANGE_UTC +
  '}';

const BODY_CASES = [
  {
    name: 'no "tesselParams": empty parameters, query type "metrics"',
    json: { refId: 'A', datasource: { type: 'x' } },
    body: `${EMPTY_BODY_HEAD}${RANGE_UTC}}`,
    fields: [],
  },
  {
    name: '"tesselParams": null is taken like an empty object',
    json: '{"refId":"A","tesselParams":null}',
    body: `${EMPTY_BODY_HEAD}${RANGE_UTC}}`,
    fields: [],
  },
  {
    name: 'every member set: nested filters, values, raw agents, parameters',
    json: FULL_QUERY_TEXT,
    body: FULL_BODY,
    frameName: 'HOSTCPU',
    fields: ['ORIGINNODE', 'MAX(USERCPU)', '(CPUID)', 'SYSCPU'],
  },
  {
    name: '"columns" as an empty list stays [], not null',
    json: { tesselParams: { tableId: 'HOSTCPU', columns: [] } },
    body: EMPTY_BODY_HEAD.replace('"tableId":""', '"tableId":"HOSTCPU"').replace('"columns":null', '"columns":[]') + RANGE_UTC + '}',
    frameName: 'HOSTCPU',
    fields: [],
  },
  {
    name: 'member names match ignoring letter case; a query type from the editor stays',
    json: { tesselParams: { TABLEID: 'HOSTMEM', QueryType: 'metrics-custom', Columns: [{ ID: 'FREEMB' }] } },
    body:
      EMPTY_BODY_HEAD.replace('"queryType":"metrics"', '"queryType":"metrics-custom"')
        .replace('"tableId":""', '"tableId":"HOSTMEM"')
        .replace('"columns":null', '"columns":[{"id":"FREEMB","aggregationFunction":null}]') +
      RANGE_UTC +
      '}',
    frameName: 'HOSTMEM',
    fields: ['FREEMB'],
  },
  {
    name: 'escapes: <, >, & and the line separators as \\u escapes; quotes and backslashes',
    json: { tesselParams: { tableId: 'a<b>&c\u2028d\u2029e"f\\g', groupBy: ['é€😀'] } },
    body:
      EMPTY_BODY_HEAD.replace('"tableId":""', '"tableId":"a\\u003cb\\u003e\\u0026c\\u2028d\\u2029e\\"f\\\\g"').replace(
        '"groupBy":null',
        '"groupBy":["é€😀"]',
      ) +
      RANGE_UTC +
      '}',
    frameName: 'a<b>&c\u2028d\u2029e"f\\g',
    fields: [],
  },
];

const UTC_RANGES = [
  { from: FROM, to: TO, text: RANGE_UTC },
  { from: Date.UTC(2024, 4, 1, 10, 0, 0, 500), to: Date.UTC(2024, 4, 1, 10, 0, 0, 123), text: '"timeRange":{"from":"2024-05-01T10:00:00.5Z","to":"2024-05-01T10:00:00.123Z"}' },
  { from: Date.UTC(2024, 11, 31, 23, 59, 59, 50), to: Date.UTC(2025, 0, 1), text: '"timeRange":{"from":"2024-12-31T23:59:59.05Z","to":"2025-01-01T00:00:00Z"}' },
  { from: -1, to: 0, text: '"timeRange":{"from":"1969-12-31T23:59:59.999Z","to":"1970-01-01T00:00:00Z"}' },
];

// Winter and summer time of a zone east of UTC, offsets written, instants unchanged.
const BERLIN_RANGES = [
  {
    from: Date.UTC(2024, 0, 15, 12, 0, 0),
    to: Date.UTC(2024, 6, 1, 10, 0, 0, 250),
    text: '"timeRange":{"from":"2024-01-15T13:00:00+01:00","to":"2024-07-01T12:00:00.25+02:00"}',
  },
  { from: Date.UTC(2023, 11, 31, 23, 30), to: Date.UTC(2024, 2, 31, 1, 0), text: '"timeRange":{"from":"2024-01-01T00:30:00+01:00","to":"2024-03-31T03:00:00+02:00"}' },
];

function onlyBody(gw) {
  const reqs = gw.requestsTo('/metrics');
  assert.equal(reqs.length, 1, `gateway POSTs: ${reqs.length}`);
  const r = reqs[0];
  assert.equal(r.method, 'POST');
  assert.equal(r.headers['content-type'], 'application/json');
  assert.equal(r.headers.accept, 'application/x-protobuf');
  assert.equal(r.rawQuery, '');
  return r.text;
}

// The field of a frame against the gateway's column: type from the values, every cell.
function assertColumn(field, column, type) {
  assertFieldType(field, type);
  assert.equal(field.nullable, true, `${field.name} nullable`);
  const want = column.cells.map((v) => (v === null ? null : type === 'time' ? BigInt(v) * 1000000n : type === 'int64' ? BigInt(v) : v));
  assert.deepEqual(field.values, want, `${field.name} values`);
}

test('table queries', async (t) => {
  const env = await startEnv({ logLevel: 'debug', env: { TZ: 'UTC' } });
  const gw = env.gateway;
  const p = env.plugin;
  const ctx = env.ctx();
  try {
    await t.test('the JSON body the gateway receives', async (tt) => {
      for (const c of BODY_CASES) {
        await tt.test(c.name, async () => {
          gw.reset();
          const r = await p.queryData(ctx, [{ refId: 'A', queryType: 'metrics', json: c.json, from: FROM, to: TO }]);
          const a = r.responses.A;
          assert.equal(a.error, '');
          assert.equal(a.status, 200);
          assert.equal(onlyBody(gw), c.body);
          assert.equal(a.frames.length, 1);
          assert.equal(a.frames[0].name, c.frameName || '');
          assert.deepEqual(a.frames[0].fields.map((f) => f.name), c.fields);
        });
      }
      for (const range of UTC_RANGES) {
        await tt.test(`time range in UTC: ${range.text}`, async () => {
          gw.reset();
          await p.queryData(ctx, [metricsQuery('A', undefined, { from: range.from, to: range.to })]);
          assert.equal(onlyBody(gw), `${EMPTY_BODY_HEAD}${range.text}}`);
        });
      }
    });

    await t.test('the frame: columns in request order, types from the values', async (tt) => {
      const CASES = [
        {
          name: 'text, integer, aggregated float with a null, timestamp, duplicate column',
          params: {
            tableId: 'HOSTCPU',
            columns: [{ id: 'ORIGINNODE' }, { id: 'CPUID' }, { id: 'USERCPU', aggregationFunction: 'MAX' }, { id: 'WRITETIME' }, { id: 'CPUID' }, { id: 'USERCPU', aggregationFunction: 'COUNT' }],
          },
          types: { ORIGINNODE: 'utf8', CPUID: 'int64', 'MAX(USERCPU)': 'float64', WRITETIME: 'time', 'COUNT(USERCPU)': 'int64' },
          fields: ['ORIGINNODE', 'CPUID', 'MAX(USERCPU)', 'WRITETIME', 'CPUID', 'COUNT(USERCPU)'],
        },
        {
          name: 'columns without any value: nullable int8, all empty',
          params: { tableId: 'HOSTCPU', columns: [{ id: 'SYSCPU' }, { id: 'IDLECPU' }, { id: 'STATE' }] },
          shape: { nullColumns: ['SYSCPU'], omitColumns: ['IDLECPU'] },
          types: { SYSCPU: 'int8', IDLECPU: 'int8', STATE: 'utf8' },
          fields: ['SYSCPU', 'IDLECPU', 'STATE'],
        },
        {
          name: 'history: WRITETIME texts become times, in any letter case',
          params: { tableId: 'HOSTCPU', history: true, columns: [{ id: 'WRITETIME' }, { id: 'WriteTime' }, { id: 'USERCPU' }] },
          types: { WRITETIME: 'time', WriteTime: 'time', USERCPU: 'float64' },
          fields: ['WRITETIME', 'WriteTime', 'USERCPU'],
        },
        {
          name: 'no history: WRITETIME texts stay text',
          params: { tableId: 'HOSTCPU', history: false, columns: [{ id: 'WRITETIME' }, { id: 'USERCPU' }] },
          shape: { writetimeText: true },
          types: { WRITETIME: 'utf8', USERCPU: 'float64' },
          fields: ['WRITETIME', 'USERCPU'],
        },
      ];
      for (const c of CASES) {
        await tt.test(c.name, async () => {
          gw.reset();
          if (c.shape) gw.setData('metricsShape', c.shape);
          const mark = p.logMark();
          const r = await p.queryData(ctx, [metricsQuery('A', c.params, { from: FROM, to: TO })]);
          const a = r.responses.A;
          assert.equal(a.error, '');
          assert.equal(a.status, 200);
          assert.equal(a.frames.length, 1);
          const frame = a.frames[0];
          assert.equal(frame.name, c.params.tableId);
          assert.deepEqual(frame.meta, { typeVersion: [0, 0], custom: { __gateway_debug: null } });
          assert.deepEqual(frame.fields.map((f) => f.name), c.fields);
          // What the gateway sent for this very request, read column by column.
          const sent = cellsByName(buildMetricsResponse(JSON.parse(onlyBody(gw)), c.shape));
          assert.equal(frame.rowCount, sent.rowCount);
          for (const f of frame.fields) {
            const type = c.types[f.name];
            const col = sent.columns[f.name];
            if (type === 'int8') {
              assertFieldType(f, 'int8');
              assert.equal(f.nullable, true);
              assert.deepEqual(f.values, Array(sent.rowCount).fill(null));
            } else if (type === 'time' && col.kind === 'string') {
              assertColumn(f, { cells: col.cells.map((s) => Date.parse(s)) }, 'time');
            } else {
              assertColumn(f, col, type);
            }
          }
          const received = linesWithMessage(p, 'Metrics endpoint. Received metrics', mark);
          assert.equal(received.length, 1);
          assert.equal(received[0].json['metrics length'], sent.rowCount);
          assert.match(received[0].json.RequestID, /^[A-Za-z0-9]{15}$/);
        });
      }
    });

    await t.test('per-source errors become warning notices next to the rows', async () => {
      gw.reset();
      gw.setData('metricsShape', { perSourceErrors: { S1: 'timeout', 'qens-2': "refused: 'x' <y>" } });
      const r = await p.queryData(ctx, [metricsQuery('A', { tableId: 'HOSTCPU', columns: [{ id: 'ORIGINNODE' }] }, { from: FROM, to: TO })]);
      const frame = r.responses.A.frames[0];
      assert.equal(r.responses.A.status, 200);
      assert.equal(frame.rowCount, 4);
      assert.deepEqual(frame.meta.custom, { __gateway_debug: null });
      const notices = [...frame.meta.notices].sort((x, y) => (x.text < y.text ? -1 : 1));
      assert.deepEqual(notices, [
        { severity: 'warning', text: "Failed to get data from 'S1': timeout", inspect: 2 },
        { severity: 'warning', text: "Failed to get data from 'qens-2': refused: 'x' <y>", inspect: 2 },
      ]);
    });

    await t.test('an answer without rows: one frame named after the table, no fields', async (tt) => {
      const CASES = [
        { name: 'empty body, status 200', mode: ['status', { status: 200, body: '' }] },
        { name: 'empty body, status 204', mode: ['status', { status: 204, body: '' }] },
        { name: 'an answer with no columns and per-source errors', data: encodeMetricsResponse({ status: 'partial', per_source_errors: { S1: 'timeout' } }), notices: 1 },
      ];
      for (const c of CASES) {
        await tt.test(c.name, async () => {
          gw.reset();
          if (c.mode) gw.setMode('/metrics', ...c.mode);
          if (c.data) gw.setData('metrics', c.data);
          const r = await p.queryData(ctx, [metricsQuery('A', { tableId: 'HOSTMEM', columns: [{ id: 'FREEMB' }] }, { from: FROM, to: TO })]);
          const a = r.responses.A;
          assert.equal(a.error, '');
          assert.equal(a.status, 200);
          assert.equal(a.frames.length, 1);
          assert.equal(a.frames[0].name, 'HOSTMEM');
          assert.deepEqual(a.frames[0].fields, []);
          assert.deepEqual(a.frames[0].meta.custom, { __gateway_debug: null });
          assert.equal((a.frames[0].meta.notices || []).length, c.notices || 0);
        });
      }
    });

    await t.test('failures: that query fails with status 500, the next query still answers', async (tt) => {
      const html = '<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head><body><h1>Oops</h1></body></html>';
      const invalidUtf8 = Buffer.from([0x68, 0xc3, 0x28, 0x6f]);
      // A failing query of table FAIL first, then a normal one of HOSTMEM.
      const failOnly = (answer) => (params) => (params.tableId === 'FAIL' ? answer(params) : buildMetricsResponse(params));
      const UNPARSED = 'could not parse Metrics query: ';
      // error: the failing query's error text (a function of the gateway's URL where the
      // transport error names it); decodeError: the answer does not decode as protobuf.
      const CASES = [
        { name: 'query JSON is an array', json: '[{"tesselParams":{}}]', error: `${UNPARSED}json: cannot unmarshal array into Go value of type ClientQuery`, posts: 1 },
        { name: 'query JSON is a text', json: '"metrics"', error: `${UNPARSED}json: cannot unmarshal string into Go value of type ClientQuery`, posts: 1 },
        { name: 'query JSON is a number', json: '42', error: `${UNPARSED}json: cannot unmarshal number into Go value of type ClientQuery`, posts: 1 },
        { name: 'query JSON is a boolean', json: 'true', error: `${UNPARSED}json: cannot unmarshal bool into Go value of type ClientQuery`, posts: 1 },
        { name: 'query JSON is empty', json: '', error: `${UNPARSED}unexpected end of JSON input`, posts: 1 },
        {
          name: 'history given as text',
          json: '{"tesselParams":{"tableId":"FAIL","history":"true"}}',
          error: `${UNPARSED}json: cannot unmarshal string into Go struct field ClientMetricsParams.tesselParams.history of type bool`,
          posts: 1,
        },
        {
          name: 'gateway error next to rows',
          data: failOnly((params) => ({ ...buildMetricsResponse(params), gateway_error: 'table FAIL is locked' })),
          error: 'gateway error: table FAIL is locked',
        },
        {
          name: 'status 500 with a gateway error in a valid answer',
          mode: ['status', { status: 500, body: encodeMetricsResponse({ status: 'error', gateway_error: 'all servers down' }), times: 1 }],
          error: 'gateway error: all servers down',
        },
        // A failed POST whose body reports nothing must not pass for an empty result.
        { name: 'empty body, status 500', mode: ['status', { status: 500, body: '', times: 1 }], error: 'gateway answered HTTP 500 Internal Server Error' },
        {
          name: 'status 503 with a message holding only a status word',
          mode: ['status', { status: 503, body: encodeMetricsResponse({ status: 'error' }), times: 1 }],
          error: 'gateway answered HTTP 503 Service Unavailable',
        },
        { name: 'empty body, status 302 without a Location', mode: ['status', { status: 302, body: '', times: 1 }], error: 'gateway answered HTTP 302 Found' },
        { name: '401 with the gateway error and a reason', mode: ['unauthorized', { body: { gatewayError: 'expired', reason: 'token' }, times: 1 }], error: 'expired: token' },
        { name: '401 with the gateway error alone', mode: ['unauthorized', { body: { gatewayError: 'expired' }, times: 1 }], error: 'expired' },
        { name: '401 with only a reason', mode: ['unauthorized', { body: { reason: 'token' }, times: 1 }], error: 'Unauthorized' },
        { name: '401 with an empty body', mode: ['status', { status: 401, body: '', times: 1 }], error: 'Unauthorized' },
        { name: '401 with an HTML body', mode: ['status', { status: 401, body: html, times: 1 }], error: 'Unauthorized' },
        { name: '500 with an HTML page', mode: ['status', { status: 500, body: html, headers: { 'Content-Type': 'text/html' }, times: 1 }], decodeError: true },
        { name: '200 with a JSON body', mode: ['status', { status: 200, body: '{"rows":[{"a":1}]}', times: 1 }], decodeError: true },
        { name: 'a body that is not protobuf', mode: ['garbage', { status: 200, contentType: 'application/x-protobuf', times: 1 }], decodeError: true },
        {
          name: 'a string value that is not UTF-8',
          data: failOnly(() => encodeWithRawStrings({ string_columns: [{ name: Buffer.from('ORIGINNODE'), values: [Buffer.from('ok'), invalidUtf8] }] })),
          decodeError: true,
        },
        {
          // The same encoder with valid bytes: only the invalid UTF-8 makes the cases above fail.
          name: 'control: string bytes that are valid UTF-8 decode',
          data: failOnly(() => encodeWithRawStrings({ string_columns: [{ name: Buffer.from('X'), values: [Buffer.from('ok'), Buffer.from('é😀', 'utf8')] }] })),
          succeeds: ['ok', 'é😀'],
        },
        {
          name: 'a column name that is not UTF-8',
          data: failOnly(() => encodeWithRawStrings({ int64_columns: [{ name: invalidUtf8, values: [1, 2] }] })),
          decodeError: true,
        },
        {
          name: 'a gateway error that is not UTF-8',
          data: failOnly(() => encodeWithRawStrings({ gateway_error: Buffer.from([0xff, 0xfe]) })),
          decodeError: true,
        },
        // A POST is never sent twice: one request of the failing query, one of the other.
        {
          name: 'connection reset in the middle of the body',
          mode: ['reset', { afterHeaders: true, times: 1 }],
          error: (url) => `Post "${url}/api/v1/metrics": Recv failure: Connection reset by peer`,
        },
      ];
      for (const c of CASES) {
        await tt.test(c.name, async () => {
          gw.reset();
          if (c.mode) gw.setMode('/metrics', ...c.mode);
          if (c.data) gw.setData('metrics', c.data);
          const mark = p.logMark();
          const failing = c.json !== undefined ? { refId: 'A', queryType: 'metrics', json: c.json, from: FROM, to: TO } : metricsQuery('A', { tableId: 'FAIL', columns: [{ id: 'X' }] }, { from: FROM, to: TO });
          const r = await p.queryData(ctx, [failing, metricsQuery('B', { tableId: 'HOSTMEM', columns: [{ id: 'FREEMB' }, { id: 'USEDPCT' }] }, { from: FROM, to: TO })]);
          const a = r.responses.A;
          const b = r.responses.B;
          if (c.succeeds) {
            assert.equal(a.error, '');
            assert.deepEqual(a.frames[0].fields[0].values, c.succeeds);
            return;
          }
          assert.equal(a.status, 500);
          assert.deepEqual(a.frames, []);
          const error = c.decodeError ? WIRE_ERROR : c.error;
          assert.equal(a.error, typeof error === 'function' ? error(gw.url) : error);
          assert.equal(b.error, '', `B: ${b.error}`);
          assert.equal(b.status, 200);
          assert.equal(b.frames[0].name, 'HOSTMEM');
          assert.deepEqual(b.frames[0].fields.map((f) => f.name), ['FREEMB', 'USEDPCT']);
          assert.equal(b.frames[0].rowCount, 4);
          assert.equal(gw.requestsTo('/metrics').length, c.posts || 2, 'POSTs the gateway saw');
          await p.waitForLog((l) => l.json && l.json['@message'] === 'Start handling queries', { from: mark });
          const logs = p.logsSince(mark).filter((l) => l.json);
          const msgs = logs.map((l) => l.json['@message']);
          const failedLines = logs.filter((l) => l.json['@message'] === 'Metrics endpoint: Failed to get metrics from endpoint');
          if (c.json !== undefined) {
            // Undecodable parameters: a Warn line with the decoder's error, nothing sent.
            const warn = logs.find((l) => l.json['@message'] === 'Could not parse Metrics query');
            assert.ok(warn, `no Warn line: ${msgs}`);
            assert.equal(warn.json['@level'], 'warn');
            assert.equal(`could not parse Metrics query: ${warn.json.error}`, a.error);
          } else if (/^gateway error: /.test(a.error)) {
            // The gateway's own error inside a decoded answer is not logged.
            assert.equal(failedLines.length, 0);
          } else {
            // The POST failed: one Error line with the error the query carries.
            assert.equal(failedLines.length, 1, `Error lines: ${msgs}`);
            assert.equal(failedLines[0].json['@level'], 'error');
            assert.equal(failedLines[0].json.error, a.error);
          }
          const decodeLines = logs.filter((l) => l.json['@message'] === 'failed to decode protobuf POST response');
          if (c.decodeError) {
            assert.equal(decodeLines.length, 1, `decode lines: ${msgs}`);
            assert.equal(decodeLines[0].json['@level'], 'error');
            assert.equal(decodeLines[0].json.URL, `${gw.url}/api/v1/metrics`);
            assert.equal(decodeLines[0].json.error, a.error);
          } else {
            assert.equal(decodeLines.length, 0);
          }
        });
      }
    });

    await t.test('an unreachable gateway: each query of the call fails with its own transport error', async () => {
      const url = await fake.unusedUrl();
      const dead = env.freshCtx({ url });
      const r = await p.queryData(dead, [
        metricsQuery('A', { tableId: 'HOSTCPU', columns: [{ id: 'ORIGINNODE' }] }, { from: FROM, to: TO }),
        { refId: 'S', queryType: 'situations', json: {} },
      ]);
      const refused = `dial tcp ${new URL(url).host}: connect: connection refused`;
      assert.deepEqual(
        Object.entries(r.responses).map(([refId, x]) => [refId, x.status, x.error, x.frames.length]).sort(),
        [
          ['A', 500, `Post "${url}/api/v1/metrics": ${refused}`, 0],
          ['S', 500, `Get "${url}/api/v1/events": ${refused}`, 0],
        ],
      );
    });

    await t.test('cancelled by the host while the gateway is slow', async (tt) => {
      const SLOW = [
        { name: 'before the answer headers', opts: { delayMs: Infinity } },
        { name: 'in the middle of the answer body', opts: { bodyDelayMs: Infinity } },
      ];
      for (const c of SLOW) {
        await tt.test(c.name, async (t3) => {
          gw.reset();
          gw.setMode('/metrics', 'slow', c.opts);
          const call = settle(p.queryData(ctx, [metricsQuery('A', { tableId: 'HOSTCPU', columns: [{ id: 'ORIGINNODE' }] }, { from: FROM, to: TO })], { cancelAfterMs: 300 }));
          const req = await gw.waitForRequest((r) => r.apiPath === '/metrics');
          const res = await call;
          assert.ok(res.error, 'the call succeeded');
          assert.equal(res.error.code, host.grpcStatus.CANCELLED);
          const closed = await Promise.race([req.closed, new Promise((r) => setTimeout(() => r(null), 5000))]);
          assert.ok(closed, 'the gateway connection stayed open');
          assert.equal(closed.early, true, 'the gateway answer was completed');
          const lag = closed.at - res.error.cancelledAt;
          t3.diagnostic(`gateway connection closed ${lag} ms after the cancel`);
          assert.ok(lag < 1000, `gateway connection closed ${lag} ms after the cancel`);
        });
      }
      await tt.test('the next query answers normally', async () => {
        gw.reset();
        const r = await p.queryData(ctx, [metricsQuery('A', { tableId: 'HOSTCPU', columns: [{ id: 'ORIGINNODE' }] }, { from: FROM, to: TO })]);
        assert.equal(r.responses.A.status, 200);
        assert.equal(r.responses.A.frames[0].rowCount, 4);
      });
    });
  } finally {
    await env.close();
  }
});

test('time range text in a plugin process east of UTC', async (t) => {
  const env = await startEnv({ env: { TZ: 'Europe/Berlin' } });
  try {
    for (const range of BERLIN_RANGES) {
      await t.test(range.text, async () => {
        env.gateway.reset();
        const r = await env.plugin.queryData(env.ctx(), [metricsQuery('A', undefined, { from: range.from, to: range.to })]);
        assert.equal(r.responses.A.status, 200);
        assert.equal(onlyBody(env.gateway), `${EMPTY_BODY_HEAD}${range.text}}`);
      });
    }
  } finally {
    await env.close();
  }
});

// Explicit columns, for the one check that needs exact offsets and negative values.
test('explicit answer: negative numbers, instants before 1970, offsets do not move instants', async () => {
  const env = await startEnv({ env: { TZ: 'UTC' } });
  try {
    env.gateway.setData(
      'metrics',
      messageFromColumns([
        { name: 'T', kind: 'timestamp', cells: [-1, null, 1714557600123, 0], offsets: [3600, 0, -18000, 19800] },
        { name: 'I', kind: 'int64', cells: ['-9223372036854775808', '9223372036854775807', null, '-1'] },
        { name: 'F', kind: 'float64', cells: [-0.5, 1e300, 5e-324, null] },
        { name: 'S', kind: 'string', cells: [null, '', 'ünï 😀', 'x'] },
      ]),
    );
    const r = await env.plugin.queryData(env.ctx(), [metricsQuery('A', { tableId: 'X', columns: ['S', 'F', 'I', 'T'].map((id) => ({ id })) }, { from: FROM, to: TO })]);
    const f = Object.fromEntries(r.responses.A.frames[0].fields.map((x) => [x.name, x]));
    assertFieldType(f.T, 'time');
    assert.deepEqual(f.T.values, [-1000000n, null, 1714557600123000000n, 0n]);
    assertFieldType(f.I, 'int64');
    assert.deepEqual(f.I.values, [-9223372036854775808n, 9223372036854775807n, null, -1n]);
    assertFieldType(f.F, 'float64');
    assert.deepEqual(f.F.values, [-0.5, 1e300, 5e-324, null]);
    assertFieldType(f.S, 'utf8');
    assert.deepEqual(f.S.values, [null, '', 'ünï 😀', 'x']);
  } finally {
    await env.close();
  }
});

// Large answers take their buffers from the plugin's pool, which hands the next query what the
// last one left there: text of a different length and nulls in other rows must still decode
// exactly, whichever query came before.
test('large text columns one after another: no text or offset of an earlier answer shows', async () => {
  const env = await startEnv();
  try {
    const ROWS = 300_000; // the text offsets alone exceed the pool's smallest buffer
    const answers = [
      (i) => `long text of row ${i} ${'x'.repeat(i % 23)}`,
      (i) => (i % 3 === 1 ? null : `r${i % 7}`),
      (i) => (i % 1000 === 0 ? null : i % 5 === 0 ? '' : `ünï ${i}`),
    ];
    for (const k of [0, 1, 2, 0, 1]) {
      const cells = Array.from({ length: ROWS }, (_, i) => answers[k](i));
      env.gateway.setData('metrics', messageFromColumns([{ name: 'S', kind: 'string', cells }]));
      const r = await env.plugin.queryData(env.ctx(), [metricsQuery('A', { tableId: 'X', columns: [{ id: 'S' }] }, { from: FROM, to: TO })]);
      assert.equal(r.responses.A.error, '');
      const values = r.responses.A.frames[0].fields[0].values;
      assert.equal(values.length, ROWS);
      for (let i = 0; i < ROWS; i++) {
        if (values[i] !== cells[i]) assert.equal(values[i], cells[i], `answer ${k}, row ${i}`);
      }
    }
  } finally {
    await env.close();
  }
});

// A 400 KB answer whose first column claims 100,000 rows next to 200 empty columns would cost
// the plugin some 180 MB of empty cells (a few MB more would take the whole process down); it
// is that query's error, and the other query of the same call is answered.
test('an answer made mostly of holes is refused without hurting its sibling query', async () => {
  const env = await startEnv();
  try {
    const holes = { int64_columns: [{ name: 'A', values: new Array(100000).fill(0) }] };
    for (let i = 0; i < 200; i++) holes.int64_columns.push({ name: `E${i}` });
    const body = encodeMetricsResponse(holes);
    env.gateway.setData('metrics', (params) => (params.tableId === 'HOLES' ? body : buildMetricsResponse(params)));
    const r = await env.plugin.queryData(env.ctx(), [
      metricsQuery('A', { tableId: 'HOLES', columns: [{ id: 'A' }] }, { from: FROM, to: TO }),
      metricsQuery('B', { tableId: 'HOSTCPU', columns: [{ id: 'USERCPU' }] }, { from: FROM, to: TO }),
    ]);
    assert.equal(r.responses.A.error, 'malformed metrics answer: 20000000 of its 20100000 cells (100000 rows) have neither a value nor a null index');
    assert.equal(r.responses.A.frames.length, 0);
    assert.equal(r.responses.B.error, '');
    assert.equal(r.responses.B.frames[0].fields[0].values.length, 4);
    const line = await env.plugin.waitForLog((l) => l.json && l.json['@message'] === 'Metrics endpoint: Failed to get metrics from endpoint');
    assert.equal(line.json['@level'], 'error');
    assert.equal(line.json.error, r.responses.A.error);
  } finally {
    await env.close();
  }
});
