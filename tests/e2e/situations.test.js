'use strict';
// Situation events as a "situations" data query: the real plugin against the fake gateway's
// /events, frames decoded with apache-arrow.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('./lib/harness');
const { timestampNsToIso } = require('../../tools/host/frames');
const data = require('../../tools/fake-gateway/data');

const FIELDS = ['Status', 'Atomize', 'Node', 'Result', 'Name', 'LocalTimestamp', 'Sitcount', 'Type', 'Originnode'];
const TEXT_FIELDS = FIELDS.filter((f) => f !== 'LocalTimestamp' && f !== 'Sitcount');
const SITUATIONS = { queryType: 'situations' };

function field(frame, name) {
  const f = frame.fields.find((x) => x.name === name);
  assert.ok(f, `no field ${name}`);
  return f;
}

// The cells of one frame as plain rows: times as ISO text, Sitcount as BigInt.
function rowsOf(frame) {
  return frame.fields[0].values.map((_, i) => {
    const row = {};
    for (const f of frame.fields) row[f.name] = f.name === 'LocalTimestamp' ? timestampNsToIso(f.values[i]) : f.values[i];
    return row;
  });
}

function event(over = {}) {
  return {
    id: 'ev-1',
    originnode: 'n:LZ',
    status: 'Open',
    atomize: '',
    node: 'qens-1',
    localTimestamp: '2024-05-01T10:00:00Z',
    result: '',
    sitcount: 1,
    type: 'Sampled',
    name: 'S',
    ...over,
  };
}

test('situations query', async (t) => {
  const env = await startEnv({ logLevel: 'debug' });
  const p = env.plugin;
  const gw = env.gateway;
  const ctx = env.ctx();
  const query = async (queries = [SITUATIONS]) => {
    gw.requests.length = 0;
    return (await p.queryData(ctx, queries)).responses;
  };
  t.afterEach(() => gw.reset());
  try {
    await t.test('three events: one frame, nine typed fields in fixed order, no Id', async () => {
      const { A } = await query();
      assert.equal(A.status, 200);
      assert.equal(A.error, '');
      assert.equal(A.frames.length, 1);
      const f = A.frames[0];
      assert.equal(f.name, 'situations');
      assert.deepEqual(
        f.fields.map((x) => x.name),
        FIELDS,
      );
      for (const name of TEXT_FIELDS) assert.equal(field(f, name).type, 'Utf8', name);
      assert.equal(field(f, 'LocalTimestamp').type, 'Timestamp<NANOSECOND>');
      assert.equal(field(f, 'Sitcount').type, 'Int64');
      for (const x of f.fields) assert.equal(x.nullable, true, x.name);
      assert.deepEqual(rowsOf(f), [
        {
          Status: 'Open',
          Atomize: '',
          Node: 'qens-1',
          Result: 'CPU busy above 90',
          Name: 'High_CPU',
          LocalTimestamp: '2024-05-01T08:00:00Z', // sent as 10:00:00+02:00
          Sitcount: 3n,
          Type: 'Sampled',
          Originnode: 'host-a:LZ',
        },
        {
          Status: 'Acknowledged',
          Atomize: 'PROD',
          Node: 'qens-2',
          Result: 'Sessions waiting',
          Name: 'DB_Wait',
          LocalTimestamp: '2024-05-01T08:30:15.25Z',
          Sitcount: 1n,
          Type: 'Pure',
          Originnode: 'db-1:DB',
        },
        {
          Status: 'Closed',
          Atomize: '',
          Node: 'qens-1',
          Result: '',
          Name: 'Web_Slow <5xx & 4xx>',
          // No timestamp: the zero time 0001-01-01 is outside what a nanosecond Arrow
          // timestamp holds, so the cell is empty.
          LocalTimestamp: null,
          Sitcount: 7n,
          Type: 'Sampled',
          Originnode: 'web-1:WA',
        },
      ]);
      assert.deepEqual(f.meta.custom, { __gateway_debug: { cache: 'miss', took: '2ms' } });
      assert.equal(f.meta.notices, undefined);
      assert.deepEqual(
        gw.requests.map((r) => [r.method, r.url, r.text]),
        [['GET', '/api/v1/events', '']],
      );
    });

    await t.test('members spelled in any letter case fill the fields', async () => {
      gw.setData('events', [
        {
          ID: 'x',
          ORIGINNODE: 'o-1',
          STATUS: 'Open',
          ATOMIZE: 'A',
          NODE: 'n',
          LOCALTIMESTAMP: '2024-01-02T03:04:05Z',
          RESULT: 'r',
          SITCOUNT: 4,
          TYPE: 't',
          NAME: 'N',
        },
        { Id: 'y', OriginNode: 'o-2', localtimestamp: '2024-01-02T03:04:06.5Z', SitCount: 5, tYpE: 'u', Name: 'M', unknown: 'z' },
      ]);
      const { A } = await query();
      assert.equal(A.error, '');
      assert.deepEqual(rowsOf(A.frames[0]), [
        {
          Status: 'Open',
          Atomize: 'A',
          Node: 'n',
          Result: 'r',
          Name: 'N',
          LocalTimestamp: '2024-01-02T03:04:05Z',
          Sitcount: 4n,
          Type: 't',
          Originnode: 'o-1',
        },
        {
          Status: '',
          Atomize: '',
          Node: '',
          Result: '',
          Name: 'M',
          LocalTimestamp: '2024-01-02T03:04:06.5Z',
          Sitcount: 5n,
          Type: 'u',
          Originnode: 'o-2',
        },
      ]);
    });

    // localTimestamp as sent -> the instant in the frame (null: an empty cell).
    const TIMES = [
      { sent: '2024-05-01T10:00:00+02:00', want: '2024-05-01T08:00:00Z' },
      { sent: '2024-05-01T10:00:00-05:30', want: '2024-05-01T15:30:00Z' },
      { sent: '2024-02-29T23:59:59.123456789+00:00', want: '2024-02-29T23:59:59.123456789Z' },
      { sent: '1970-01-01T00:00:00Z', want: '1970-01-01T00:00:00Z' }, // the epoch is a time, not "none"
      { sent: '1969-12-31T23:59:59.5Z', want: '1969-12-31T23:59:59.5Z' },
      { sent: '2262-04-11T23:47:16Z', want: '2262-04-11T23:47:16Z' }, // near the nanosecond limit
      { sent: '2300-01-01T00:00:00Z', want: null }, // beyond it, like the zero time
      { sent: null, want: null },
      { sent: undefined, want: null },
      { sent: '0001-01-01T00:00:00Z', want: null },
    ];
    await t.test('LocalTimestamp: offsets give the right instant; no timestamp gives an empty cell', async () => {
      gw.setData(
        'events',
        TIMES.map((c, i) => {
          const e = event({ name: `e${i}`, sitcount: i });
          if (c.sent === undefined) delete e.localTimestamp;
          else e.localTimestamp = c.sent;
          return e;
        }),
      );
      const { A } = await query();
      assert.equal(A.error, '');
      const rows = rowsOf(A.frames[0]);
      assert.deepEqual(
        rows.map((r) => [r.Name, r.LocalTimestamp]),
        TIMES.map((c, i) => [`e${i}`, c.want]),
      );
      assert.deepEqual(
        rows.map((r) => r.Sitcount),
        TIMES.map((_, i) => BigInt(i)),
      );
    });

    await t.test('Sitcount holds the full signed 64-bit range of the reply', async () => {
      gw.setMode('/events', 'status', {
        status: 200,
        body: '{"status":"success","data":[{"sitcount":-9007199254740993},{"sitcount":9007199254740993},{"sitcount":0}]}',
        headers: { 'Content-Type': 'application/json' },
      });
      const { A } = await query();
      assert.equal(A.error, '');
      assert.deepEqual(field(A.frames[0], 'Sitcount').values, [-9007199254740993n, 9007199254740993n, 0n]);
    });

    await t.test('an empty list: the empty "situations" frame, debug still in the meta', async () => {
      gw.setData('events', []);
      const { A } = await query();
      assert.equal(A.status, 200);
      assert.equal(A.frames.length, 1);
      assert.equal(A.frames[0].name, 'situations');
      assert.deepEqual(A.frames[0].fields, []);
      assert.deepEqual(A.frames[0].meta.custom, { __gateway_debug: { cache: 'miss', took: '2ms' } });
    });

    await t.test('per-server errors become warning notices; __debug goes under custom "__gateway_debug"', async () => {
      gw.setMode('/events', 'envelope', { fault: 'partial', errors: { 'qens-2': 'timeout after 30s', 'qens-3': 'refused <tls> & closed' } });
      const { A } = await query();
      assert.equal(A.status, 200);
      const meta = A.frames[0].meta;
      assert.deepEqual(meta.custom, { __gateway_debug: { cache: 'miss', took: '2ms' } });
      const notices = [...meta.notices].sort((a, b) => a.text.localeCompare(b.text));
      assert.deepEqual(notices, [
        { severity: 'warning', text: "Failed to get data from 'qens-2': timeout after 30s", inspect: 2 },
        { severity: 'warning', text: "Failed to get data from 'qens-3': refused <tls> & closed", inspect: 2 },
      ]);
      assert.equal(A.frames[0].rowCount, data.events().length);

      gw.setMode('/events', 'envelope', { fault: 'noDebug' });
      const again = await query();
      assert.deepEqual(again.A.frames[0].meta.custom, { __gateway_debug: null });
    });

    const FAILURES = [
      { fault: 'gatewayError', opts: { text: 'qens <all> & down' }, error: "gateway error: 'qens <all> & down'" },
      { fault: 'statusError', error: 'gateway sent error with no message' },
      { fault: 'httpStatus', opts: { status: 500 }, error: 'gateway sent response with HTTP status code 500 but no error message provided' },
      { fault: 'httpStatus', opts: { status: 201 }, error: 'gateway sent response with HTTP status code 201 but no error message provided' },
      { fault: 'noData', error: 'aggregated response has no data field' },
      { fault: 'statusText', opts: { status: 'Success' }, error: 'unexpected gateway response' },
      { fault: 'notJson', opts: { text: 'upstream <down>' }, error: 'upstream <down>' },
      // An error of empty text would pass for no error ("no data", an alert's NoData).
      { fault: 'empty body', mode: { status: 200, body: '' }, error: 'empty answer from gateway (HTTP 200 OK)' },
      { fault: 'empty body', mode: { status: 502, body: '' }, error: 'empty answer from gateway (HTTP 502 Bad Gateway)' },
    ];
    await t.test('a gateway failure fails that query alone', async (t2) => {
      for (const c of FAILURES) {
        await t2.test(`${c.fault} ${JSON.stringify(c.opts || c.mode || {})}`, async () => {
          // Queries run one after another: only the first /events request fails.
          if (c.mode) gw.setMode('/events', 'status', { ...c.mode, times: 1 });
          else gw.setMode('/events', 'envelope', { fault: c.fault, times: 1, ...(c.opts || {}) });
          const r = await query([
            { refId: 'A', ...SITUATIONS },
            { refId: 'B', ...SITUATIONS },
            { refId: 'C', queryType: 'nonsense' },
          ]);
          assert.equal(r.A.error, c.error);
          assert.equal(r.A.status, 500);
          assert.deepEqual(r.A.frames, []);
          assert.equal(r.B.error, '');
          assert.equal(r.B.status, 200);
          assert.equal(r.B.frames[0].rowCount, data.events().length);
          assert.equal(r.C.error, "unknown query type 'nonsense'");
          assert.equal(gw.requests.length, 2);
        });
      }
    });

    // An event member that does not fit its field makes the whole reply undecodable; the reply
    // text is the error. (Fragments are raw JSON so that 3.0 and big numbers stay as written.)
    const BAD_MEMBERS = [
      '"localTimestamp":"2024-05-01 10:00:00"',
      '"localTimestamp":"2024-05-01t10:00:00z"',
      '"localTimestamp":"2024-05-01T10:00:00"',
      '"localTimestamp":"2024-13-01T10:00:00Z"',
      '"localTimestamp":"yesterday"',
      '"localTimestamp":""',
      '"localTimestamp":1714557600',
      '"sitcount":3.5',
      '"sitcount":3.0',
      '"sitcount":1e2',
      '"sitcount":"3"',
      '"sitcount":9223372036854775808',
      '"name":7',
    ];
    await t.test('a member that does not fit fails that query with the reply text', async (t2) => {
      for (const bad of BAD_MEMBERS) {
        await t2.test(bad, async () => {
          const body = `{"status":"success","data":[{"name":"good","localTimestamp":"2024-05-01T10:00:00Z"},{${bad}}]}`;
          gw.setMode('/events', 'status', { status: 200, body, headers: { 'Content-Type': 'application/json' } });
          const r = await query([{ refId: 'A', ...SITUATIONS }, { refId: 'B', queryType: 'nonsense' }]);
          assert.equal(r.A.status, 500);
          assert.equal(r.A.error, body);
          assert.deepEqual(r.A.frames, []);
          assert.equal(r.B.error, "unknown query type 'nonsense'");
        });
      }
    });

    await t.test('queries with different time ranges send the same request', async () => {
      const r = await query([
        { refId: 'A', ...SITUATIONS, from: '2024-01-01T00:00:00Z', to: '2024-01-02T00:00:00Z', json: { refId: 'A', x: 1 } },
        { refId: 'B', ...SITUATIONS, from: '2025-06-01T00:00:00Z', to: '2025-06-01T00:05:00Z', maxDataPoints: 5, intervalMS: 60000 },
      ]);
      assert.equal(r.A.status, 200);
      assert.equal(r.B.status, 200);
      const seen = gw.requests.map((q) => [q.method, q.url, q.text]);
      assert.equal(seen.length, 2);
      assert.deepEqual(seen[0], ['GET', '/api/v1/events', '']);
      assert.deepEqual(seen[1], seen[0]);
      assert.deepEqual(rowsOf(r.A.frames[0]), rowsOf(r.B.frames[0]));
    });
  } finally {
    await env.close();
  }
});
