'use strict';
// Builds the gateway's columnar answer to POST /metrics and encodes it with protobufjs from the
// project's schema, independently of the plugin's own protobuf code.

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

function isTimeSeries(params) {
  return (
    params.queryType === 'time-series' ||
    Array.isArray(params.aggregationFunctions) ||
    Array.isArray(params.labels) ||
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
  toMessage() {
    const msg = { status: 'success', int64_columns: [], float64_columns: [], string_columns: [], timestamp_columns: [] };
    for (const c of this.cols) {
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
    return msg;
  }
}

// A table query: one column per requested column, shaped by the table definition.
function tableQuery(params) {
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
    if (fn === null && id.toUpperCase() === 'WRITETIME' && params.history) {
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
  return set.toMessage();
}

// A time-series query: one row per bucket and label combination, the time in "time_bucket".
function timeSeriesQuery(params) {
  const tableId = params.tableId || '';
  const intervalMin = Number(params.aggregationIntervalMinutes) > 0 ? Number(params.aggregationIntervalMinutes) : 5;
  const step = intervalMin * 60000;
  const to = parseTime(params.timeRange && params.timeRange.to, Date.UTC(2024, 4, 1, 10, 0, 0));
  const from = parseTime(params.timeRange && params.timeRange.from, to - 6 * step);
  const buckets = Math.max(1, Math.min(6, Math.floor((to - from) / step)));
  const start = Math.floor(from / step) * step;
  const labels = (params.labels || []).map((l) => (l === 'ORIGINNODE' ? 'originnode' : String(l)));
  const agents = labels.includes('originnode') ? agentsFor(tableId).slice(0, 2) : [null];
  const fns = params.aggregationFunctions || [];
  const cols = params.columns || [];
  const valueNames = fns.length ? fns.flatMap((f) => cols.map((c) => `${f}(${c})`)) : cols.map(String);

  const combos = [];
  for (let b = 0; b < buckets; b++) for (let a = 0; a < agents.length; a++) combos.push({ b, a });
  const set = new ColumnSet();
  set.add('time_bucket', 'timestamp', combos.map(({ b }) => start + b * step));
  for (const l of labels) {
    set.add(l, 'string', combos.map(({ a }) => (l === 'originnode' ? agents[a] : `${l.toLowerCase()}-1`)));
  }
  valueNames.forEach((n, vi) => {
    const seed = stableHash(n);
    set.add(n, 'float64', combos.map(({ b, a }) => Math.round(((seed % 60) + b * 1.5 + a * 10 + vi) * 100) / 100));
  });
  return set.toMessage();
}

// The answer for one POST /metrics body (already parsed JSON).
function buildMetricsResponse(params) {
  if (!params || typeof params !== 'object' || Array.isArray(params)) return { status: 'error', gateway_error: 'bad request body' };
  return isTimeSeries(params) ? timeSeriesQuery(params) : tableQuery(params);
}

module.exports = { encodeMetricsResponse, decodeMetricsResponse, buildMetricsResponse, metricsResponseType };
