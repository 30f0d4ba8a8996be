'use strict';
// The gateway answers the end-to-end benchmark serves, encoded with protobufjs from the
// project's schema. They are the same messages as bench/metrics_bodies.h builds in C++ (same
// values, same null pattern, fields in number order), so the micro benchmarks of each stage
// decode exactly these bytes. Keep the two in step.

const { metricsResponseType } = require('../../tools/fake-gateway/metrics');

const BASE_MILLIS = 1_700_000_000_000;

// MurmurHash3's 32-bit finaliser, as in metrics_bodies.h.
function mix32(h) {
  h >>>= 0;
  h ^= h >>> 16;
  h = Math.imul(h, 0x85ebca6b) >>> 0;
  h ^= h >>> 13;
  h = Math.imul(h, 0xc2b2ae35) >>> 0;
  h ^= h >>> 16;
  return h >>> 0;
}

const tableCellIsNull = (i, k) => mix32(i * 8 + k) % 10 === 0;

function column(name) {
  return { name, values: [], null_indices: [] };
}

// n rows x 8 columns: T1 T2 (timestamps), I1 I2 (int64), F1 F2 (float64), S1 S2 (text).
function tableAnswer(rows) {
  const t = [column('T1'), column('T2')];
  t.forEach((c) => (c.timezone_offsets_seconds = []));
  const n = [column('I1'), column('I2')];
  const f = [column('F1'), column('F2')];
  const s = [column('S1'), column('S2')];
  const half = Math.floor(rows / 2);
  const put = (col, i, k, value) => {
    if (tableCellIsNull(i, k)) col.null_indices.push(i);
    else col.values.push(value);
  };
  for (let i = 0; i < rows; i++) {
    for (let c = 0; c < 2; c++) {
      if (tableCellIsNull(i, c)) t[c].null_indices.push(i);
      else {
        t[c].values.push(BASE_MILLIS + i * 1000 + c * 500);
        t[c].timezone_offsets_seconds.push(c === 0 ? 0 : 3600);
      }
    }
    put(n[0], i, 2, i * 7);
    put(n[1], i, 3, i - half);
    put(f[0], i, 4, i * 0.5);
    put(f[1], i, 5, i * 0.125 - 3.75);
    put(s[0], i, 6, `agent-${i % 5000}`);
    put(s[1], i, 7, `entity-${i % 97}`);
  }
  return { status: 'success', int64_columns: n, float64_columns: f, string_columns: s, timestamp_columns: t };
}

// Rows in bucket order, then agent, then entity; about 5% of the values are null.
function timeSeriesAnswer(agents, entities, buckets) {
  const time = { name: 'time_bucket', values: [], timezone_offsets_seconds: [], null_indices: [] };
  const agent = column('originnode');
  const entity = column('ENTITY');
  const value = column('AVG(CPU)');
  let i = 0;
  for (let b = 0; b < buckets; b++) {
    for (let a = 0; a < agents; a++) {
      for (let e = 0; e < entities; e++, i++) {
        time.values.push(BASE_MILLIS + b * 60000);
        time.timezone_offsets_seconds.push(0);
        agent.values.push(`host-${a}:LZ`);
        entity.values.push(`entity-${e}`);
        if (mix32(i) % 20 === 0) value.null_indices.push(i);
        else value.values.push((i % 1000) * 0.25);
      }
    }
  }
  return { status: 'success', float64_columns: [value], string_columns: [agent, entity], timestamp_columns: [time] };
}

function encode(obj) {
  const T = metricsResponseType();
  return Buffer.from(T.encode(obj).finish());
}

const TABLE_COLUMNS = ['T1', 'T2', 'I1', 'I2', 'F1', 'F2', 'S1', 'S2'];

// The query JSON of a table query asking for every column of tableAnswer.
function tableQueryJson(refId = 'A') {
  return {
    refId,
    tesselParams: { tableId: 'BENCH', affinityId: '%LWD.LINUX_OS', columns: TABLE_COLUMNS.map((id) => ({ id })) },
  };
}

// The query JSON of a time-series query that timeSeriesAnswer answers (per-agent frames).
function timeSeriesQueryJson(refId = 'A') {
  return {
    refId,
    tesselParams: {
      tableId: 'BENCH',
      affinityId: '%LWD.LINUX_OS',
      columns: ['CPU'],
      aggregationFunctions: ['AVG'],
      labels: ['ORIGINNODE', 'ENTITY'],
      aggregationIntervalMinutes: 1,
    },
  };
}

module.exports = { mix32, tableAnswer, timeSeriesAnswer, encode, tableQueryJson, timeSeriesQueryJson, TABLE_COLUMNS };
