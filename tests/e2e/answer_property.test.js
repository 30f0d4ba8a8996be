'use strict';
// Property check of the table query end to end: random gateway answers, written field by field
// with protobufjs's wire writer (packed, unpacked and split encodings, null indices out of
// order or out of range, columns that run short or long, unknown fields and groups, names
// written twice, fields of a known number with another wire type, texts that are not UTF-8,
// bytes that are no message at all), go through the real binary; the frame apache-arrow
// decodes must be exactly what an independent model of the query's rules predicts: the
// refusals and their texts, the row count, one field per requested name in requested order
// (missing names all-empty Int8, a name asked twice twice), the later column of a name winning
// cell by cell, each field typed by its first value, times in nanoseconds (empty where a frame
// cannot hold them), WRITETIME texts read as times on history queries, and one notice per
// source error.
//
// ANSWER_PROPERTY_SEED fixes the seed (default: a new one each run, printed on failure);
// ANSWER_PROPERTY_COUNT the number of answers (default 240).

const test = require('node:test');
const assert = require('node:assert/strict');
const protobuf = require('protobufjs');
const { startEnv } = require('./lib/harness');
const { metricsQuery } = require('./lib/queries');

const COUNT = Number(process.env.ANSWER_PROPERTY_COUNT || 240);
const SEED = Number(process.env.ANSWER_PROPERTY_SEED || Math.floor(Math.random() * 2 ** 31));
const PER_CALL = 24;
const FROM = Date.UTC(2024, 4, 1, 9, 0, 0);
const TO = Date.UTC(2024, 4, 1, 10, 0, 0);
const INVALID = 'proto: cannot parse invalid wire-format data';

// mulberry32: small, seeded, good enough to pick cases.
function rng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (n) => Math.floor(next() * n),
    chance: (p) => next() < p,
    pick: (list) => list[Math.floor(next() * list.length)],
  };
}

const KINDS = ['timestamp', 'int64', 'float64', 'string']; // the order columns are filled in
const NAMES = ['A', 'B', 'WRITETIME', 'WriteTime', '', 'ünï'];
const INT64S = [0n, -1n, 1n, 42n, 9007199254740993n, 9223372036854775807n, -9223372036854775808n];
const FLOATS = [0, -0, 1.5, -2.25, NaN, Infinity, -Infinity, 5e-324, 1e300];
// Milliseconds: in range, at the edges of what nanoseconds hold, and past them.
const MILLIS = [0n, -1n, 1714557600123n, 9223372036854n, -9223372036854n, 9223372036855n, -9223372036855n, 9223372036854775807n];
// History texts and the instant each stands for (null: not a time; undefined: a time no frame holds).
const TIME_TEXTS = {
  '2024-05-01T10:00:00Z': 1714557600000000000n,
  '2024-05-01T10:00:00.123456789+02:00': 1714550400123456789n,
  '1970-01-01T00:00:00Z': 0n,
  '0001-01-01T00:00:00Z': undefined,
  '2024-05-01 10:00:00': null,
  '2024-05-01t10:00:00z': null,
};
const TEXTS = ['', 'x', 'ünï 😀', 'a"b\\c', ...Object.keys(TIME_TEXTS)];
const NS_MIN = -(2n ** 63n);
const NS_MAX = 2n ** 63n - 1n;

// --- the answer, as data ----------------------------------------------------------------

function randomColumn(r, rows) {
  const kind = r.pick(KINDS);
  const name = r.pick(NAMES);
  // Which rows are empty, then how the column departs from a consistent one.
  let nulls = [];
  for (let i = 0; i < rows; i++) if (r.chance(0.25)) nulls.push(i);
  let count = rows - nulls.length;
  const shape = r.int(10);
  if (shape === 0) count = Math.max(0, count - 1 - r.int(3)); // runs short
  if (shape === 1) count += 1 + r.int(3); // surplus values
  if (shape === 2 && nulls.length >= 2) [nulls[0], nulls[1]] = [nulls[1], nulls[0]]; // out of order
  if (shape === 3) nulls.push(r.pick([-1, rows + 2, 2 ** 31 - 1]));
  if (shape === 4) nulls = nulls.concat(nulls.slice(0, 1)); // repeated index
  const values = [];
  for (let i = 0; i < count; i++) {
    if (kind === 'int64') values.push(r.pick(INT64S));
    else if (kind === 'float64') values.push(r.pick(FLOATS));
    else if (kind === 'timestamp') values.push(r.pick(MILLIS));
    else values.push(r.pick(TEXTS));
  }
  let offsets = [];
  if (kind === 'timestamp') {
    offsets = values.map(() => r.pick([0, 3600, -18000, 19800]));
    if (shape === 5) offsets = offsets.slice(0, Math.max(0, offsets.length - 1 - r.int(2)));
  }
  return { kind, name, values, nulls, offsets, nameTwice: r.chance(0.1) ? r.pick(NAMES) : null };
}

function randomAnswer(r) {
  const rows = r.int(9);
  const columns = [];
  const n = r.int(6);
  for (let i = 0; i < n; i++) columns.push(randomColumn(r, r.chance(0.85) ? rows : r.int(9)));
  const sources = [];
  for (let i = r.int(4); i > 0; i--) sources.push([r.pick(['qens-a', 'qens-b', 'ünï']), r.pick(['timeout', 'refused', ''])]);
  return {
    columns,
    sources,
    gatewayError: r.chance(0.06) ? r.pick(['boom', 'ünï failure']) : '',
    status: r.pick(['', 'success', 'partial']),
    // Where the bytes stop being a valid message, if they do.
    fault: r.chance(0.08) ? r.pick(['text', 'name', 'source', 'truncated', 'tag0', 'endgroup', 'wiretype7', 'packedlen']) : null,
  };
}

// --- writing it with protobufjs's wire writer ---------------------------------------------

const Long = protobuf.util.Long;
const long = (v) => Long.fromString(BigInt.asIntN(64, v).toString());
const NOT_UTF8 = Buffer.from([0x61, 0xc3, 0x28]);

function tag(w, field, wireType) {
  w.uint32((field << 3) | wireType);
}

function text(w, field, s) {
  tag(w, field, 2);
  w.bytes(Buffer.isBuffer(s) ? s : Buffer.from(s, 'utf8'));
}

// Fields no column or answer has: skipped wherever they occur.
function unknownFields(w, r) {
  switch (r.int(6)) {
    case 0:
      tag(w, 9, 0);
      w.uint64(long(-5n));
      break;
    case 1:
      tag(w, 10, 5);
      w.fixed32(7);
      break;
    case 2:
      text(w, 11, 'ignored');
      break;
    case 3: // a group holding a varint and a nested group
      tag(w, 12, 3);
      tag(w, 1, 0);
      w.uint32(3);
      tag(w, 13, 3);
      tag(w, 13, 4);
      tag(w, 12, 4);
      break;
    case 4:
      tag(w, 14, 1);
      w.fixed64(long(1n));
      break;
    default:
      tag(w, 1, 0); // the name's number with another wire type
      w.uint32(1);
  }
}

// A repeated numeric field: packed, unpacked, or packed in two records around an unpacked one.
function numbers(w, r, field, list, write, unpackedWireType) {
  if (list.length === 0) {
    if (r.chance(0.2)) {
      tag(w, field, 2);
      w.uint32(0); // an empty packed record
    }
    return;
  }
  const mode = r.int(3);
  const packed = (part) => {
    tag(w, field, 2);
    w.fork();
    for (const v of part) write(v);
    w.ldelim();
  };
  if (mode === 0) return packed(list);
  if (mode === 1) {
    for (const v of list) {
      tag(w, field, unpackedWireType);
      write(v);
    }
    return;
  }
  const cut = r.int(list.length + 1);
  packed(list.slice(0, cut));
  if (cut < list.length) {
    tag(w, field, unpackedWireType);
    write(list[cut]);
  }
  if (cut + 1 < list.length) packed(list.slice(cut + 1));
}

function writeColumn(w, r, c, fault) {
  if (c.nameTwice !== null) text(w, 1, c.nameTwice);
  text(w, 1, fault === 'name' ? NOT_UTF8 : c.name);
  if (r.chance(0.3)) unknownFields(w, r);
  // Null indices before or after the values: the order of fields does not matter.
  const nullsFirst = r.chance(0.5);
  const writeNulls = () => numbers(w, r, c.kind === 'timestamp' ? 4 : 3, c.nulls, (v) => w.int32(v), 0);
  if (nullsFirst) writeNulls();
  switch (c.kind) {
    case 'int64':
    case 'timestamp':
      numbers(w, r, 2, c.values, (v) => w.int64(long(v)), 0);
      break;
    case 'float64':
      numbers(w, r, 2, c.values, (v) => w.double(v), 1);
      break;
    default:
      c.values.forEach((v, i) => {
        text(w, 2, fault === 'text' && i === 0 ? NOT_UTF8 : v);
        if (r.chance(0.1)) unknownFields(w, r);
      });
  }
  if (c.kind === 'timestamp') numbers(w, r, 3, c.offsets, (v) => w.int32(v), 0);
  if (!nullsFirst) writeNulls();
}

function encodeAnswer(a, r) {
  const w = protobuf.Writer.create();
  if (a.status) text(w, 1, a.status);
  const field = { int64: 2, float64: 3, string: 4, timestamp: 5 };
  let faultPlaced = false;
  for (const c of a.columns) {
    if (r.chance(0.2)) unknownFields(w, r);
    const fits = a.fault === 'name' || (a.fault === 'text' && c.kind === 'string' && c.values.length > 0);
    const fault = !faultPlaced && fits ? a.fault : null;
    if (fault) faultPlaced = true;
    tag(w, field[c.kind], 2);
    w.fork();
    writeColumn(w, r, c, fault);
    w.ldelim();
  }
  for (const [source, error] of a.sources) {
    tag(w, 6, 2);
    w.fork();
    text(w, 1, a.fault === 'source' && !faultPlaced ? NOT_UTF8 : source);
    text(w, 2, error);
    w.ldelim();
    if (a.fault === 'source') faultPlaced = true;
  }
  if (a.gatewayError) text(w, 7, a.gatewayError);
  const tails = {
    truncated: [0x12, 0x05, 0x0a], // a column cut short
    tag0: [0x00],
    endgroup: [0x64], // the end of group 12, never started
    wiretype7: [0x4f, 0x00],
    packedlen: [0x1a, 0x05, 0x12, 0x03, 1, 2, 3], // packed doubles, 3 bytes
  };
  let bytes = Buffer.from(w.finish());
  if (tails[a.fault]) {
    bytes = Buffer.concat([bytes, Buffer.from(tails[a.fault])]);
    faultPlaced = true;
  }
  return { bytes, invalid: faultPlaced };
}

// --- the model -----------------------------------------------------------------------------

function cellsOf(c, rows) {
  const usable = c.kind === 'timestamp' ? Math.min(c.values.length, c.offsets.length) : c.values.length;
  const cells = [];
  let nc = 0;
  let vc = 0;
  for (let row = 0; row < rows; row++) {
    if (nc < c.nulls.length && c.nulls[nc] === row) {
      nc++;
      cells.push(undefined);
    } else if (vc < usable) {
      cells.push(c.values[vc++]);
    } else {
      cells.push(undefined);
    }
  }
  return cells;
}

function nanos(ms) {
  const ns = ms * 1000000n;
  return ns < NS_MIN || ns > NS_MAX ? null : ns;
}

// What one answer must give: {error} or {fields, notices}.
function expected(a, invalid, requested, history) {
  if (invalid) return { error: INVALID };
  if (a.gatewayError) return { error: `gateway error: ${a.gatewayError}` };
  const ordered = KINDS.flatMap((k) => a.columns.filter((c) => c.kind === k));
  const first = KINDS.map((k) => a.columns.find((c) => c.kind === k)).find((c) => c);
  const rows = first ? first.values.length + first.nulls.length : 0;
  let entries = 0;
  let holes = 0;
  for (const c of ordered) {
    const usable = c.kind === 'timestamp' ? Math.min(c.values.length, c.offsets.length) : c.values.length;
    const covered = Math.min(usable + c.nulls.length, rows);
    entries += covered;
    holes += rows - covered;
  }
  if (holes > entries) {
    return { error: `malformed metrics answer: ${holes} of its ${holes + entries} cells (${rows} rows) have neither a value nor a null index` };
  }
  const sources = new Map();
  for (const [s, e] of a.sources) sources.set(s, e);
  const notices = [...sources].map(([s, e]) => `Failed to get data from '${s}': ${e}`).sort();
  if (rows === 0) return { rows, fields: [], notices };

  const fields = requested.map((name) => {
    const candidates = name === '' ? [] : ordered.filter((c) => c.name === name);
    const cells = candidates.map((c) => cellsOf(c, rows));
    const asTime = history && name.toUpperCase() === 'WRITETIME';
    // Per row: the later column with a value wins; its cell as [type, value].
    const winners = [];
    for (let row = 0; row < rows; row++) {
      let w = null;
      for (let k = candidates.length - 1; k >= 0 && w === null; k--) {
        const v = cells[k][row];
        if (v === undefined) continue;
        const kind = candidates[k].kind;
        if (kind === 'timestamp') w = ['time', nanos(v)];
        else if (kind === 'int64') w = ['int64', v];
        else if (kind === 'float64') w = ['float64', v];
        else if (asTime && TIME_TEXTS[v] !== null && v in TIME_TEXTS) w = ['time', TIME_TEXTS[v] === undefined ? null : TIME_TEXTS[v], v];
        else w = ['utf8', v];
      }
      winners.push(w);
    }
    const firstWinner = winners.find((w) => w !== null);
    if (!firstWinner) return { name, type: 'int8', values: new Array(rows).fill(null) };
    const type = firstWinner[0];
    const values = winners.map((w) => {
      if (w === null) return null;
      if (w[0] === type) return w[1];
      if (type === 'utf8' && w.length === 3) return w[2]; // a time text in a text field stays text
      return null;
    });
    return { name, type, values };
  });
  return { rows, fields, notices };
}

// --- the run ------------------------------------------------------------------------------

function arrowTypeName(f) {
  const t = f.arrowType;
  if (t.typeId === 10) return 'time';
  if (t.typeId === 5) return 'utf8';
  if (t.typeId === 3) return 'float64';
  if (t.typeId === 2) return t.bitWidth === 8 ? 'int8' : `int${t.bitWidth}`;
  return String(t);
}

test(`random answers decode to what the model predicts (seed ${SEED})`, async () => {
  const r = rng(SEED);
  const env = await startEnv();
  try {
    const bodies = new Map();
    env.gateway.setData('metrics', (params) => bodies.get(params.tableId));
    for (let start = 0; start < COUNT; start += PER_CALL) {
      const cases = [];
      for (let i = start; i < Math.min(COUNT, start + PER_CALL); i++) {
        const a = randomAnswer(r);
        const { bytes, invalid } = encodeAnswer(a, r);
        const names = [...new Set(a.columns.map((c) => c.name).filter((n) => n !== ''))];
        const requested = names.filter(() => r.chance(0.8));
        if (r.chance(0.3)) requested.push('MISSING');
        if (requested.length > 0 && r.chance(0.3)) requested.push(requested[0]);
        for (let k = requested.length - 1; k > 0; k--) {
          const j = r.int(k + 1);
          [requested[k], requested[j]] = [requested[j], requested[k]];
        }
        const history = r.chance(0.5);
        const table = `T${i}`;
        bodies.set(table, bytes);
        cases.push({ i, a, bytes, table, requested, history, want: expected(a, invalid, requested, history) });
      }
      const got = await env.plugin.queryData(
        env.ctx(),
        cases.map((c) =>
          metricsQuery(`Q${c.i}`, { tableId: c.table, history: c.history, columns: c.requested.map((id) => ({ id })) }, { from: FROM, to: TO }),
        ),
      );
      for (const c of cases) {
        const where = `seed ${SEED}, answer ${c.i} (${c.bytes.toString('hex')}), columns ${JSON.stringify(c.requested)}, history ${c.history}`;
        const resp = got.responses[`Q${c.i}`];
        if (c.want.error) {
          assert.equal(resp.error, c.want.error, where);
          assert.equal(resp.frames.length, 0, where);
          continue;
        }
        assert.equal(resp.error, '', where);
        assert.equal(resp.frames.length, 1, where);
        const frame = resp.frames[0];
        assert.equal(frame.name, c.table, where);
        const notices = ((frame.meta && frame.meta.notices) || []).map((n) => n.text).sort();
        assert.deepEqual(notices, c.want.notices, where);
        if (c.want.rows === 0) {
          assert.equal(frame.fields.length, 0, where);
          continue;
        }
        assert.deepEqual(
          frame.fields.map((f) => ({ name: f.name, type: arrowTypeName(f), values: f.values })),
          c.want.fields,
          where,
        );
      }
    }
  } finally {
    await env.close();
  }
});
