'use strict';
// The gateway of the Go benchmark client. Prints its URL on the first line of stdout and serves
// until stdin closes or it gets SIGTERM/SIGINT; binds 127.0.0.1 on a free port.
//
//   node bench/goclient/gateway.js small|table|series
//   node bench/goclient/gateway.js dashboard [LARGE_ROWS]
//
// small, table and series: bench/e2e's body server, every POST /api/v1/metrics answered with
// that one prebuilt body.
//
// dashboard: every path one dashboard of the client's `dashboard` mode asks for, each answered
// by what the request asks (see DASHBOARD_TABLES): POST /api/v1/metrics by the request's tableId
// (a table answer holding only the requested columns, or a time-series answer), GET
// /api/v1/events with an envelope of situation events. GET /bench-info tells the client what
// it serves, so that its results record the sizes. Bodies are built once per distinct request
// shape and kept, so the gateway's own cost per call is a lookup and a write.

const http = require('node:http');
const bodies = require('../e2e/bodies');
const { startBodyServer } = require('../e2e/body_server');

const BODIES = {
  small: () => bodies.tableAnswer(100),
  table: () => bodies.tableAnswer(1_000_000),
  series: () => bodies.timeSeriesAnswer(50, 10, 400),
};

// The panels' tables. Table answers come from bodies.tableAnswer (8 columns T1 T2 I1 I2 F1 F2
// S1 S2), time series from bodies.timeSeriesAnswer(agents, entities, buckets): an hour at
// one-minute buckets, as a dashboard's last hour asks.
const DEFAULT_LARGE_ROWS = 500_000;
function dashboardTables(largeRows) {
  return {
    PROCESS: { kind: 'table', rows: 100 },
    DISK: { kind: 'table', rows: 50 },
    NETWORK: { kind: 'table', rows: 150 },
    FILESYS: { kind: 'table', rows: 100 },
    LARGE: { kind: 'table', rows: largeRows },
    CPU_SERIES: { kind: 'series', agents: 20, entities: 5, buckets: 60 },
    DISK_SERIES: { kind: 'series', agents: 50, entities: 10, buckets: 60 },
  };
}
const EVENT_COUNT = 300;

// Situation events as the gateway lists them: a few hundred open, acknowledged and closed
// events over many agents, some without a timestamp or an atomize value.
function situationEvents(n) {
  const statuses = ['Open', 'Acknowledged', 'Closed', 'Reopened'];
  const names = ['High_CPU', 'DB_Wait', 'Disk_Full', 'Web_Slow <5xx & 4xx>', 'Swap_High', 'Proc_Missing'];
  const suffixes = ['LZ', 'DB', 'WA', 'NT'];
  const events = [];
  for (let i = 0; i < n; i++) {
    const h = bodies.mix32(i);
    const when = new Date(Date.UTC(2024, 4, 1, 10, 0, 0) - (h % 86_400) * 1000);
    events.push({
      id: `ev-${100000 + i}`,
      originnode: `host-${h % 400}:${suffixes[i % suffixes.length]}`,
      status: statuses[h % statuses.length],
      atomize: i % 3 === 0 ? '' : `PROD-${i % 17}`,
      node: `qens-${(i % 4) + 1}`,
      localTimestamp: i % 50 === 49 ? null : when.toISOString(),
      result: i % 5 === 0 ? '' : `value ${(h % 1000) / 10} above threshold`,
      sitcount: (h % 40) + 1,
      type: i % 4 === 0 ? 'Pure' : 'Sampled',
      name: names[i % names.length],
    });
  }
  return events;
}

// The ids of a request's columns, however the client spelled them (objects with an id, texts).
function requestedColumns(params) {
  const cols = Array.isArray(params.columns) ? params.columns : [];
  return cols.map((c) => (c && typeof c === 'object' ? c.id : c)).filter((c) => typeof c === 'string');
}

function onlyColumns(answer, ids) {
  if (!ids.length) return answer;
  const keep = new Set(ids);
  const out = { ...answer };
  for (const key of ['int64_columns', 'float64_columns', 'string_columns', 'timestamp_columns']) {
    out[key] = answer[key].filter((c) => keep.has(c.name));
  }
  return out;
}

async function startDashboardGateway(largeRows) {
  const tables = dashboardTables(largeRows);
  const cache = new Map();
  const fullAnswers = new Map();
  const metricsBody = (params) => {
    const table = tables[params.tableId];
    if (!table) return null;
    const asked = requestedColumns(params);
    // The columns the answer holds, in its own order: asking for all of them by name and
    // asking for none is one body.
    const cols = bodies.TABLE_COLUMNS.filter((c) => !asked.length || asked.includes(c));
    const key = `${params.tableId}|${table.kind === 'table' ? cols.join(',') : ''}`;
    let body = cache.get(key);
    if (!body) {
      if (table.kind === 'series') {
        body = bodies.encode(bodies.timeSeriesAnswer(table.agents, table.entities, table.buckets));
      } else {
        if (!fullAnswers.has(params.tableId)) fullAnswers.set(params.tableId, bodies.tableAnswer(table.rows));
        body = bodies.encode(onlyColumns(fullAnswers.get(params.tableId), cols));
      }
      cache.set(key, body);
    }
    return body;
  };
  const eventsBody = Buffer.from(
    JSON.stringify({
      __debug: { took: '4ms', cache: 'miss' },
      status: 'success',
      data: situationEvents(EVENT_COUNT),
      perKelRecErrors: {},
      gatewayError: '',
    }),
  );
  const info = Buffer.from(JSON.stringify({ tables, events: EVENT_COUNT }));
  const send = (res, status, type, body) => {
    res.writeHead(status, { 'Content-Type': type, 'Content-Length': body.length });
    res.end(body);
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const path = req.url.split('?')[0];
      if (req.method === 'POST' && path === '/api/v1/metrics') {
        let params;
        try {
          params = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch (e) {
          return send(res, 400, 'application/json', Buffer.from(JSON.stringify({ gatewayError: `bad request: ${e.message}` })));
        }
        const body = metricsBody(params || {});
        if (!body) {
          return send(res, 404, 'application/json', Buffer.from(JSON.stringify({ gatewayError: `table '${params && params.tableId}' not found` })));
        }
        return send(res, 200, 'application/x-protobuf', body);
      }
      if (req.method === 'GET' && path === '/api/v1/events') return send(res, 200, 'application/json', eventsBody);
      if (req.method === 'GET' && path === '/bench-info') return send(res, 200, 'application/json', info);
      return send(res, 404, 'application/json', Buffer.from('{}'));
    });
  });
  server.keepAliveTimeout = 60000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  // The large body takes a few seconds to build; build every body before the URL is out, so
  // that no panel's first call waits for it.
  for (const [tableId, t] of Object.entries(tables)) {
    if (t.kind === 'table') metricsBody({ tableId, columns: [] });
    else metricsBody({ tableId });
  }
  // The large table's rows as objects are hundreds of MB once encoded; kept, or collected
  // lazily, they slow the first calls. The dashboard asks for all its columns, built above.
  fullAnswers.delete('LARGE');
  if (global.gc) global.gc();
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

async function main() {
  const [mode, arg] = process.argv.slice(2);
  let server;
  if (mode === 'dashboard') {
    const largeRows = arg === undefined ? DEFAULT_LARGE_ROWS : Number(arg);
    if (!Number.isInteger(largeRows) || largeRows < 1) throw new Error(`bad LARGE_ROWS ${arg}`);
    server = await startDashboardGateway(largeRows);
  } else {
    const make = BODIES[mode];
    if (!make) {
      throw new Error(`usage: node bench/goclient/gateway.js ${Object.keys(BODIES).join('|')} | dashboard [LARGE_ROWS]`);
    }
    server = await startBodyServer(bodies.encode(make()));
  }
  process.stdout.write(`${server.url}\n`);
  const stop = () => server.close().then(() => process.exit(0));
  process.once('SIGTERM', stop);
  process.once('SIGINT', stop);
  process.stdin.on('end', stop);
  process.stdin.resume();
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exitCode = 1;
});
