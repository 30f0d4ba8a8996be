'use strict';
// Builds the gateway's columnar answer to POST /metrics and encodes it with protobufjs from the
// project's schema, independently of the plugin's own protobuf code.
//
// The answer is shaped by the request (requested columns, labels, functions, time range) and by
// an optional shape (gateway setData('metricsShape', {...})):
//   perSourceErrors: {source: text}   carried in the answer next to the rows
//   omitColumns: [name]               columns left out of the answer
//   nullColumns: [name]               columns sent with every cell null
//   writetimeText: true               WRITETIME sent as RFC 3339 text also without history
// and, for time-series requests only:
//   agents: n (default 3)             agents when a label names the agent column (any case)
//   labelValues: n (default 2)        values per other label
//   buckets: n                        time buckets (default: from the time range, 2 to 6)
//   shuffle: false                    rows come in a seeded shuffled order unless false
//   seed: n                           the shuffle's seed
//   nulls: false                      the first value column has some null cells unless false
//   timeBucket: 'string'              time_bucket as RFC 3339 texts instead of a timestamp column
// messageFromColumns() builds an answer from explicit columns; encodeWithRawStrings() encodes
// one whose string fields hold arbitrary bytes (for example, invalid UTF-8).

const path = require('node:path');
const protobuf = require('protobufjs');
const { TABLES, AGENTS } = require('./data');

const SCHEMA = path.join(__dirname, '..', '..', 'proto', 'v1', 'metrics.proto');

let cachedType = null;
function metricsResponseType() {
  if (!cachedType) {
    const root = new protobuf.Root();
    root.loadSync(SCHEMA, { keepCase: true });
    cachedType = root.lookupType('tessel.v1.MetricsResponse');
  }
  return cachedType;
}

// Encodes a plain MetricsResponse object (snake_case field names as in the schema).
function encodeMetricsResponse(obj) {
  const T = metricsResponseType();
  const err = T.verify(obj);
  if (err) throw new Error(`invalid MetricsResponse: ${err}`);
  return Buffer.from(T.encode(T.fromObject(obj)).finish());
}

function decodeMetricsResponse(buf) {
  const T = metricsResponseType();
  return T.toObject(T.decode(buf), { longs: String, defaults: true });
}

// Only the time-series form of the parameters has these members (null when not given).
function isTimeSeries(params) {
  return (
    params.queryType === 'time-series' ||
    'labels' in params ||
    'aggregationFunctions' in params ||
    'aggregationIntervalMinutes' in params
  );
}

function parseTime(text, fallback) {
  const t = Date.parse(text);
  return Number.isFinite(t) ? t : fallback;
}

function stableHash(s) {
  let h = 7;
  for (const ch of String(s)) h = (h * 31 + ch.charCodeAt(0)) % 9973;
  return h;
}

function columnType(tableId, columnId) {
  const t = TABLES[tableId];
  const c = t && t.columns.find((x) => x.id === columnId);
  return c ? c.type : 'string';
}

function agentsFor(tableId) {
  const t = TABLES[tableId];
  const list = t ? AGENTS.filter((a) => a.affinity.id === t.affinity.id) : [];
  return (list.length ? list : AGENTS.slice(0, 2)).map((a) => a.name);
}

// Collects typed columns as {name, kind, cells} and converts them to the message form, turning
// null cells into null indices.
class ColumnSet {
  constructor() {
    this.cols = [];
  }
  add(name, kind, cells, offsets) {
    this.cols.push({ name, kind, cells, offsets });
  }
  toMessage(shape = {}) {
    const msg = { status: 'success', int64_columns: [], float64_columns: [], string_columns: [], timestamp_columns: [] };
    const omit = new Set(shape.omitColumns || []);
    const allNull = new Set(shape.nullColumns || []);
    for (const c0 of this.cols) {
      if (omit.has(c0.name)) continue;
      const c = allNull.has(c0.name) ? { ...c0, cells: c0.cells.map(() => null) } : c0;
      const values = [];
      const null_indices = [];
      const offsets = [];
      c.cells.forEach((v, i) => {
        if (v === null || v === undefined) null_indices.push(i);
        else {
          values.push(v);
          if (c.kind === 'timestamp') offsets.push(c.offsets ? c.offsets[i] : 0);
        }
      });
      if (c.kind === 'timestamp') {
        msg.timestamp_columns.push({ name: c.name, values, timezone_offsets_seconds: offsets, null_indices });
      } else {
        msg[`${c.kind}_columns`].push({ name: c.name, values, null_indices });
      }
    }
    if (shape.perSourceErrors) msg.per_source_errors = { ...shape.perSourceErrors };
    return msg;
  }
}

// A table query: one column per requested column, shaped by the table definition.
function tableQuery(params, shape) {
  const rows = 4;
  const tableId = params.tableId || '';
  const to = parseTime(params.timeRange && params.timeRange.to, Date.UTC(2024, 4, 1, 10, 0, 0));
  const agents = agentsFor(tableId);
  const set = new ColumnSet();
  let firstFloat = true;
  (params.columns || []).forEach((col, ci) => {
    const id = col && col.id !== undefined ? String(col.id) : '';
    const fn = col && col.aggregationFunction !== undefined && col.aggregationFunction !== null ? col.aggregationFunction : null;
    const name = fn === null ? id : `${fn}(${id})`;
    const seed = stableHash(name);
    let kind = fn === null ? columnType(tableId, id) : fn.toUpperCase() === 'COUNT' ? 'integer' : 'float';
    if (fn === null && id.toUpperCase() === 'WRITETIME' && (params.history || shape.writetimeText)) {
      // History answers carry the sample time as RFC 3339 text.
      const cells = [];
      for (let r = 0; r < rows; r++) cells.push(new Date(to - (rows - r) * 60000).toISOString().replace('.000Z', 'Z'));
      set.add(name, 'string', cells);
      return;
    }
    const cells = [];
    for (let r = 0; r < rows; r++) {
      switch (kind) {
        case 'timestamp':
          cells.push(to - (rows - r) * 60000);
          break;
        case 'integer':
          cells.push(seed % 50 + r * 10 + ci);
          break;
        case 'float':
          cells.push(firstFloat && r === 2 ? null : Math.round(((seed % 100) + r * 12.5 + 0.25) * 100) / 100);
          break;
        default:
          cells.push(id.toUpperCase() === 'ORIGINNODE' ? agents[r % agents.length] : `${id.toLowerCase()}-${r}`);
      }
    }
    if (kind === 'float') firstFloat = false;
    if (kind === 'timestamp') set.add(name, 'timestamp', cells, cells.map((_, r) => (r % 2 ? 7200 : 0)));
    else set.add(name, kind === 'integer' ? 'int64' : kind === 'float' ? 'float64' : 'string', cells);
  });
  return set.toMessage(shape);
}

// A seeded permutation of 0..n-1 (Park-Miller), so that shuffled answers repeat run after run.
function permutation(n, seed) {
  const idx = [...Array(n).keys()];
  let x = (seed >>> 0) % 2147483647 || 1;
  for (let i = n - 1; i > 0; i--) {
    x = (x * 16807) % 2147483647;
    const j = x % (i + 1);
    [idx[i], idx[j]] = [idx[j], idx[i]];
  }
  return idx;
}

// RFC 3339 text of an instant, alternately in UTC and two hours east of it.
function rfc3339(ms, east) {
  if (!east) return new Date(ms).toISOString().replace('.000Z', 'Z');
  return new Date(ms + 7200000).toISOString().replace(/\.000Z$/, '+02:00').replace(/Z$/, '+02:00');
}

// A time-series query: one row per bucket, agent and label value, the time in "time_bucket".
function timeSeriesQuery(params, shape) {
  const tableId = params.tableId || '';
  const intervalMin = Number(params.aggregationIntervalMinutes) > 0 ? Number(params.aggregationIntervalMinutes) : 5;
  const step = intervalMin * 60000;
  const to = parseTime(params.timeRange && params.timeRange.to, Date.UTC(2024, 4, 1, 10, 0, 0));
  const from = parseTime(params.timeRange && params.timeRange.from, to - 6 * step);
  const buckets = shape.buckets || Math.max(2, Math.min(6, Math.floor((to - from) / step)));
  const start = Math.floor(from / step) * step;
  // The gateway names the agent column "originnode" when asked in capitals, as asked otherwise.
  const labels = (params.labels || []).map((l) => (l === 'ORIGINNODE' ? 'originnode' : String(l)));
  const agentLabel = labels.find((l) => l.toLowerCase() === 'originnode');
  const agents = agentLabel ? agentsFor(tableId).slice(0, shape.agents || 3) : [null];
  while (agentLabel && agents.length < (shape.agents || 3)) agents.push(`extra-${agents.length}:LZ`);
  const others = labels.filter((l) => l !== agentLabel);
  const perLabel = others.length ? shape.labelValues || 2 : 1;
  const fns = params.aggregationFunctions || [];
  const cols = params.columns || [];
  const valueNames = fns.length ? fns.flatMap((f) => cols.map((c) => `${f}(${c})`)) : cols.map(String);

  let combos = [];
  for (let b = 0; b < buckets; b++) {
    for (let a = 0; a < agents.length; a++) for (let e = 0; e < perLabel; e++) combos.push({ b, a, e });
  }
  if (shape.shuffle !== false) combos = permutation(combos.length, shape.seed || 7).map((i) => combos[i]);
  const set = new ColumnSet();
  const times = combos.map(({ b }) => start + b * step);
  if (shape.timeBucket === 'string') set.add('time_bucket', 'string', times.map((t, i) => rfc3339(t, i % 2 === 1)));
  else set.add('time_bucket', 'timestamp', times, times.map((_, i) => (i % 2 ? 7200 : 0)));
  for (const l of labels) {
    set.add(l, 'string', combos.map(({ a, e }) => (l === agentLabel ? agents[a] : `${l.toLowerCase()}-${e + 1}`)));
  }
  valueNames.forEach((n, vi) => {
    const seed = stableHash(n);
    set.add(
      n,
      'float64',
      combos.map(({ b, a, e }) =>
        shape.nulls !== false && vi === 0 && (b + a + e) % 4 === 3 ? null : Math.round(((seed % 60) + b * 1.5 + a * 10 + e * 100 + vi) * 100) / 100,
      ),
    );
  });
  return set.toMessage(shape);
}

// An answer from explicit columns: [{name, kind: 'int64'|'float64'|'string'|'timestamp', cells,
// offsets}] with null cells (64-bit integers beyond 2^53 as decimal texts); extra members
// (per_source_errors, gateway_error) are merged in.
function messageFromColumns(columns, extra = {}) {
  const set = new ColumnSet();
  const long = (v) => (typeof v === 'string' ? protobuf.util.Long.fromString(v) : v);
  for (const c of columns) {
    const wide = c.kind === 'int64' || c.kind === 'timestamp';
    set.add(c.name, c.kind, wide ? c.cells.map(long) : c.cells, c.offsets);
  }
  return { ...set.toMessage(), ...extra };
}

// Encodes an answer with protobufjs from a copy of the schema in which every string field is a
// bytes field, so that names and values may hold any bytes (Buffers).
let rawType = null;
function encodeWithRawStrings(obj) {
  if (!rawType) {
    const root = new protobuf.Root();
    root.loadSync(SCHEMA, { keepCase: true });
    for (const n of ['Int64Column', 'StringColumn', 'Float64Column', 'TimestampColumn', 'MetricsResponse']) {
      const t = root.lookupType(`tessel.v1.${n}`);
      for (const f of Object.values(t.fields)) if (f.type === 'string' && !f.map) f.type = 'bytes';
    }
    rawType = root.lookupType('tessel.v1.MetricsResponse');
    rawType.root.resolveAll();
  }
  return Buffer.from(rawType.encode(rawType.fromObject(obj)).finish());
}

// The answer for one POST /metrics body (already parsed JSON).
function buildMetricsResponse(params, shape = {}) {
  if (!params || typeof params !== 'object' || Array.isArray(params)) return { status: 'error', gateway_error: 'bad request body' };
  return isTimeSeries(params) ? timeSeriesQuery(params, shape || {}) : tableQuery(params, shape || {});
}

module.exports = {
  encodeMetricsResponse,
  decodeMetricsResponse,
  buildMetricsResponse,
  messageFromColumns,
  encodeWithRawStrings,
  metricsResponseType,
};
