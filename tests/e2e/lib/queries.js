'use strict';
// Helpers for the data-query tests: query builders, an independent reading of the gateway's
// columnar answer (the expectation side), Arrow type checks and the check that a frame is a
// wide time series as Grafana's time-series panel reads it.

const assert = require('node:assert/strict');
const arrow = require('apache-arrow');

// One table-query data query; params go under "tesselParams" unless json is given as text.
function metricsQuery(refId, params, over = {}) {
  return { refId, queryType: 'metrics', json: params === undefined ? { refId } : { refId, tesselParams: params }, ...over };
}

function timeSeriesQuery(refId, params, over = {}) {
  return { refId, queryType: 'time-series', json: { refId, tesselParams: params }, ...over };
}

// The columns of a MetricsResponse object (as metrics.js builds it) as {name -> cells}, null
// for a missing cell; timestamps as epoch ms, everything else as sent.
function cellsByName(msg) {
  const out = {};
  const kinds = [
    ['timestamp_columns', 'timestamp'],
    ['int64_columns', 'int64'],
    ['float64_columns', 'float64'],
    ['string_columns', 'string'],
  ];
  let n = null;
  for (const [key] of kinds) {
    const first = (msg[key] || [])[0];
    if (n === null && first) n = first.values.length + first.null_indices.length;
  }
  for (const [key, kind] of kinds) {
    for (const c of msg[key] || []) {
      const cells = [];
      let v = 0;
      const nulls = new Set(c.null_indices);
      for (let r = 0; r < (n || 0); r++) cells.push(nulls.has(r) ? null : c.values[v++]);
      out[c.name] = { kind, cells };
    }
  }
  return { rowCount: n || 0, columns: out };
}

// Rows ({name -> cell}) of a MetricsResponse object, cells as cellsByName gives them.
function rowsOf(msg) {
  const { rowCount, columns } = cellsByName(msg);
  const rows = [];
  for (let r = 0; r < rowCount; r++) {
    const row = {};
    for (const [name, c] of Object.entries(columns)) if (c.cells[r] !== null) row[name] = c.cells[r];
    rows.push(row);
  }
  return rows;
}

const ARROW_TYPES = {
  int8: { typeId: arrow.Type.Int, bitWidth: 8, isSigned: true },
  int64: { typeId: arrow.Type.Int, bitWidth: 64, isSigned: true },
  float64: { typeId: arrow.Type.Float, precision: arrow.Precision.DOUBLE },
  utf8: { typeId: arrow.Type.Utf8 },
  time: { typeId: arrow.Type.Timestamp, unit: arrow.TimeUnit.NANOSECOND, timezone: null },
};

function assertFieldType(field, type, where = field.name) {
  const want = ARROW_TYPES[type];
  assert.ok(want, `unknown type ${type}`);
  for (const [k, v] of Object.entries(want)) assert.equal(field.arrowType[k], v, `${where}: ${type} wanted, got ${field.type}`);
}

function isTimeField(f) {
  return f.typeId === arrow.Type.Timestamp;
}

function isNumericField(f) {
  return f.typeId === arrow.Type.Int || f.typeId === arrow.Type.Float;
}

// Epoch ms of a frame time cell (BigInt ns).
function ms(ns) {
  return ns === null ? null : Number(BigInt(ns) / 1000000n);
}

// What Grafana's time-series panel needs of a wide frame: the first field is time, holding
// no null and strictly ascending times; every other field is numeric, as long as the time
// field, and no two of them share both name and labels. (The frame type in the meta is a hint
// the panel does not need.)
function assertWideSeries(frame, where = frame.name) {
  assert.ok(frame.fields.length >= 2, `${where}: a time field and at least one value field`);
  const [time, ...values] = frame.fields;
  assert.ok(isTimeField(time), `${where}: first field ${time.name} is not time (${time.type})`);
  assert.ok(time.values.every((v) => v !== null), `${where}: null time`);
  for (let i = 1; i < time.values.length; i++) {
    assert.ok(time.values[i - 1] < time.values[i], `${where}: times not strictly ascending at row ${i}`);
  }
  const seen = new Set();
  for (const f of values) {
    assert.ok(isNumericField(f), `${where}: field ${f.name} is ${f.type}, not numeric`);
    assert.equal(f.values.length, time.values.length, `${where}: field ${f.name} length`);
    const key = `${f.name} ${JSON.stringify(Object.entries(f.labels || {}).sort())}`;
    assert.ok(!seen.has(key), `${where}: two series named ${key}`);
    seen.add(key);
  }
}

// Field labels and metadata as each Arrow file declares them. apache-arrow's Table (which the
// host library decodes with) merges the metadata of fields that share a name, as the series of
// a wide frame do; the reader's schema keeps every field's own.
function withExactFieldMetadata(response) {
  response.frames.forEach((frame, i) => {
    if (response.format === 'JSON') return;
    const reader = arrow.RecordBatchReader.from(response.rawFrames[i]);
    reader.open();
    reader.schema.fields.forEach((f, k) => {
      const labels = f.metadata.get('labels');
      frame.fields[k].labels = labels === undefined ? null : JSON.parse(labels);
      frame.fields[k].metadata = Object.fromEntries(f.metadata);
    });
  });
  return response;
}

// A deferred result for calls expected to fail: {value} or {error}.
async function settle(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    return { error };
  }
}

module.exports = {
  metricsQuery,
  timeSeriesQuery,
  cellsByName,
  rowsOf,
  assertFieldType,
  assertWideSeries,
  isTimeField,
  isNumericField,
  withExactFieldMetadata,
  ms,
  settle,
};
