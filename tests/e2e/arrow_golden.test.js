// Decodes the Arrow IPC files written by the frame_golden program with apache-arrow, an
// independent Arrow implementation, and compares them with the program's manifest: frame and
// field names, Arrow types, nullability, every value (times to the nanosecond), schema and
// field metadata. Each file is decoded twice: as a file (schema from the footer, batch found
// through the footer's block) and as the stream that follows the leading magic (schema from
// the head), so both schema copies are checked.
//
// Metadata is read from the reader's schema: apache-arrow's Table merges the metadata of
// fields that share a name (a wide frame has several), which would hide what the file holds.
//
// The program is not built here: FRAME_GOLDEN names it, or build/frame_golden is used.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const arrow = require('apache-arrow');

const ROOT = path.resolve(__dirname, '..', '..');
const PROGRAM = process.env.FRAME_GOLDEN || path.join(ROOT, 'build', 'frame_golden');

function writeGoldenFiles() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frame-golden-'));
  execFileSync(PROGRAM, [dir], { stdio: ['ignore', 'inherit', 'inherit'] });
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
  return { dir, manifest };
}

// Expected Arrow type of each frame field type.
const TYPES = {
  int8: { typeId: arrow.Type.Int, bitWidth: 8, isSigned: true },
  int16: { typeId: arrow.Type.Int, bitWidth: 16, isSigned: true },
  int32: { typeId: arrow.Type.Int, bitWidth: 32, isSigned: true },
  int64: { typeId: arrow.Type.Int, bitWidth: 64, isSigned: true },
  uint8: { typeId: arrow.Type.Int, bitWidth: 8, isSigned: false },
  uint16: { typeId: arrow.Type.Int, bitWidth: 16, isSigned: false },
  uint32: { typeId: arrow.Type.Int, bitWidth: 32, isSigned: false },
  uint64: { typeId: arrow.Type.Int, bitWidth: 64, isSigned: false },
  float32: { typeId: arrow.Type.Float, precision: arrow.Precision.SINGLE },
  float64: { typeId: arrow.Type.Float, precision: arrow.Precision.DOUBLE },
  string: { typeId: arrow.Type.Utf8 },
  bool: { typeId: arrow.Type.Bool },
  'time.Time': { typeId: arrow.Type.Timestamp, unit: arrow.TimeUnit.NANOSECOND, timezone: null },
};

const TSTYPE = { 'time.Time': 'time', string: 'string', bool: 'boolean' };

function checkType(arrowType, frameType, where) {
  const want = TYPES[frameType];
  assert.ok(want, `${where}: unknown frame type ${frameType}`);
  for (const [k, v] of Object.entries(want)) {
    assert.equal(arrowType[k], v, `${where}: type.${k}`);
  }
}

// The value at row i as the manifest writes it.
function cellOf(vector, frameType, i) {
  if (!vector.isValid(i)) return null;
  switch (frameType) {
    case 'int64':
    case 'uint64':
    case 'time.Time': {
      // Raw 64-bit values: apache-arrow's getter turns nanosecond timestamps into milliseconds.
      const data = vector.data[0];
      return String(data.values[data.offset + i]);
    }
    case 'float32':
    case 'float64': {
      const v = vector.get(i);
      if (Number.isNaN(v)) return 'NaN';
      if (v === Infinity) return 'Infinity';
      if (v === -Infinity) return '-Infinity';
      return v;
    }
    default:
      return vector.get(i);
  }
}

// Reads all of an IPC file or stream: the schema it declares and its record batches.
function decode(bytes) {
  const reader = arrow.RecordBatchReader.from(bytes);
  reader.open();
  const schema = reader.schema;
  const batches = [...reader];
  return { isFile: reader.isFile(), schema, batches };
}

function checkDecoded({ schema, batches }, entry, how) {
  const where = `${entry.file} (${how})`;
  assert.equal(batches.length, 1, `${where}: one record batch`);
  const batch = batches[0];
  const md = schema.metadata;
  assert.equal(md.get('name'), entry.name, `${where}: name`);
  assert.equal(md.get('refId'), entry.refId, `${where}: refId`);
  if (entry.meta === null) {
    assert.equal(md.has('meta'), false, `${where}: no meta key without meta`);
  } else {
    assert.deepEqual(JSON.parse(md.get('meta')), entry.meta, `${where}: meta`);
  }
  assert.equal(batch.numRows, entry.rows, `${where}: rows`);
  assert.equal(schema.fields.length, entry.fields.length, `${where}: field count`);

  entry.fields.forEach((want, k) => {
    const field = schema.fields[k];
    const fw = `${where} field ${k} (${want.name})`;
    assert.equal(field.name, want.name, `${fw}: name`);
    assert.equal(field.nullable, want.nullable, `${fw}: nullable`);
    checkType(field.type, want.type, fw);

    const fmd = field.metadata;
    assert.equal(fmd.get('tstype'), TSTYPE[want.type] || 'number', `${fw}: tstype`);
    if (want.labels === null) {
      assert.equal(fmd.has('labels'), false, `${fw}: no labels key`);
    } else {
      assert.deepEqual(JSON.parse(fmd.get('labels')), want.labels, `${fw}: labels`);
    }
    if (want.config === null) {
      assert.equal(fmd.has('config'), false, `${fw}: no config key`);
    } else {
      assert.deepEqual(JSON.parse(fmd.get('config')), want.config, `${fw}: config`);
    }

    const vector = batch.getChildAt(k);
    assert.equal(vector.length, want.values.length, `${fw}: length`);
    const got = [];
    for (let i = 0; i < vector.length; i++) got.push(cellOf(vector, want.type, i));
    const expected = want.values.map((v) =>
      want.type === 'float32' && typeof v === 'number' ? Math.fround(v) : v);
    assert.deepEqual(got, expected, `${fw}: values`);
  });
}

test('golden frames decode with apache-arrow as the manifest says', () => {
  const { dir, manifest } = writeGoldenFiles();
  try {
    assert.ok(manifest.length >= 9, 'manifest lists the golden frames');
    for (const entry of manifest) {
      const bytes = new Uint8Array(fs.readFileSync(path.join(dir, entry.file)));
      const text = (a, b) => Buffer.from(bytes.subarray(a, b)).toString('latin1');
      assert.equal(text(0, 6), 'ARROW1', `${entry.file}: leading magic`);
      assert.equal(text(bytes.length - 6), 'ARROW1', `${entry.file}: trailing magic`);
      assert.equal(bytes.length % 2, 0, `${entry.file}: even length`);

      const asFile = decode(bytes);
      assert.ok(asFile.isFile, `${entry.file}: read as an IPC file`);
      checkDecoded(asFile, entry, 'file');
      const asStream = decode(bytes.subarray(8));
      assert.equal(asStream.isFile, false);
      checkDecoded(asStream, entry, 'stream');
      // The table API (what most consumers call) accepts the file too.
      assert.equal(arrow.tableFromIPC(bytes).numRows, entry.rows, `${entry.file}: tableFromIPC`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('notices carry a text severity and a numeric inspect code', () => {
  const { dir, manifest } = writeGoldenFiles();
  try {
    const entry = manifest.find((e) => e.file === 'labels_meta.arrow');
    const bytes = new Uint8Array(fs.readFileSync(path.join(dir, entry.file)));
    const meta = JSON.parse(arrow.tableFromIPC(bytes).schema.metadata.get('meta'));
    assert.equal(meta.notices.length, 2);
    assert.equal(meta.notices[0].severity, 'warning');
    assert.equal(meta.notices[0].text, "Failed to get data from 'S1': timeout");
    assert.equal(typeof meta.notices[0].inspect, 'number');
    assert.equal(meta.notices[0].inspect, 2);
    assert.equal('link' in meta.notices[0], false);
    assert.equal(meta.notices[1].severity, 'info');
    assert.equal(meta.notices[1].link, '/docs');
    assert.equal('inspect' in meta.notices[1], false);
    assert.deepEqual(meta.typeVersion, [0, 0]);
    assert.deepEqual(meta.custom, { gateway: { rows: 2 }, list: [true, null] });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('long-to-wide result and out-of-range times decode as expected', () => {
  const { dir } = writeGoldenFiles();
  try {
    const read = (f) => {
      const { schema, batches } = decode(new Uint8Array(fs.readFileSync(path.join(dir, f))));
      return { schema, batch: batches[0] };
    };
    const wide = read('wide.arrow');
    const meta = JSON.parse(wide.schema.metadata.get('meta'));
    assert.equal(meta.type, 'timeseries-wide');
    assert.deepEqual(meta.typeVersion, [0, 1]);
    assert.deepEqual(meta.custom, { k: 'v' });
    assert.deepEqual(wide.schema.fields.map((f) => f.name), ['time_bucket', 'AVG(CPU)', 'AVG(CPU)']);
    assert.deepEqual(wide.schema.fields.slice(1).map((f) => JSON.parse(f.metadata.get('labels'))),
      [{ ENTITY: 'a' }, { ENTITY: 'b' }]);
    const col = (k) => wide.batch.getChildAt(k);
    assert.equal(col(1).length, 2);
    assert.deepEqual([col(1).get(0), col(1).get(1)], [1, null]);
    assert.deepEqual([col(2).get(0), col(2).get(1)], [2, 4]);

    const times = read('times.arrow');
    const clipped = times.batch.getChildAt(1);
    assert.equal(clipped.isValid(0), false, '0001-01-01 becomes null, not a wrapped date');
    assert.equal(clipped.isValid(2), false, 'milliseconds past 2262 become null');
    assert.equal(clipped.data[0].values[1], 1714557600999999999n);
    assert.equal(clipped.data[0].values[3], -1000000n);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
