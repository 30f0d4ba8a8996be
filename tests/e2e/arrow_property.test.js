// Property check across languages: random frames written by the plugin's Arrow writer (the
// frame_random program) must decode with apache-arrow, an independent implementation, to
// exactly the values, types, nullability, labels, config and meta the program's manifest
// lists. Each file is read through its footer (RecordBatchFileReader), the way Grafana reads
// a frame.
//
// FRAME_RANDOM names the program (default build/frame_random); FRAME_RANDOM_SEED fixes the
// seed (default: a new one each run, printed on failure so the run can be repeated);
// FRAME_RANDOM_COUNT the number of frames (default 1000).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const arrow = require('apache-arrow');

const ROOT = path.resolve(__dirname, '..', '..');
const PROGRAM = process.env.FRAME_RANDOM || path.join(ROOT, 'build', 'frame_random');
const COUNT = Number(process.env.FRAME_RANDOM_COUNT || 1000);
const SEED = process.env.FRAME_RANDOM_SEED || String(Math.floor(Math.random() * 2 ** 48));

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

// The cell at row i in the manifest's form.
function cellOf(vector, frameType, i) {
  if (!vector.isValid(i)) return null;
  const data = vector.data[0];
  switch (frameType) {
    case 'int64':
    case 'uint64':
    case 'time.Time':
      // The raw 64-bit value: the getter would turn nanosecond timestamps into milliseconds.
      return String(data.values[data.offset + i]);
    case 'float32':
    case 'float64': {
      // The bit pattern, read from the buffer: a JS number may not keep a NaN's payload.
      const v = data.values;
      const width = v.BYTES_PER_ELEMENT;
      const view = new DataView(v.buffer, v.byteOffset + (data.offset + i) * width, width);
      return width === 4
        ? view.getUint32(0, true).toString(16).padStart(8, '0')
        : view.getBigUint64(0, true).toString(16).padStart(16, '0');
    }
    case 'string': {
      // The bytes themselves: apache-arrow's getter drops a leading byte-order mark.
      const at = data.offset + i;
      const start = data.valueOffsets[at];
      const end = data.valueOffsets[at + 1];
      return Buffer.from(data.values.buffer, data.values.byteOffset + start, end - start).toString('utf8');
    }
    default:
      return vector.get(i);
  }
}

// Names and metadata as apache-arrow hands them out: its reader of the schema's flatbuffer
// strings drops one leading byte-order mark, which the file does hold.
function schemaText(s) {
  return s.replace(/^\uFEFF/, '');
}

function metadataJson(md, key) {
  return md.has(key) ? JSON.parse(md.get(key)) : null;
}

function checkFrame(bytes, entry) {
  const where = entry.file;
  const text = (a, b) => Buffer.from(bytes.subarray(a, b)).toString('latin1');
  assert.equal(text(0, 6), 'ARROW1', `${where}: leading magic`);
  assert.equal(text(bytes.length - 6), 'ARROW1', `${where}: trailing magic`);

  const reader = arrow.RecordBatchFileReader.from(bytes);
  reader.open();
  assert.ok(reader.isFile(), `${where}: read as an IPC file`);
  assert.equal(reader.numRecordBatches, 1, `${where}: one record batch`);
  const schema = reader.schema;
  const batch = reader.readRecordBatch(0);

  const md = schema.metadata;
  assert.equal(md.get('name'), schemaText(entry.name), `${where}: name`);
  assert.equal(md.get('refId'), schemaText(entry.refId), `${where}: refId`);
  assert.deepEqual(metadataJson(md, 'meta'), entry.meta, `${where}: meta`);
  assert.equal(batch.numRows, entry.rows, `${where}: rows`);
  assert.equal(schema.fields.length, entry.fields.length, `${where}: field count`);
  assert.equal(batch.numCols, entry.fields.length, `${where}: column count`);

  entry.fields.forEach((want, k) => {
    const field = schema.fields[k];
    const fw = `${where} field ${k} (${JSON.stringify(want.name)}, ${want.type})`;
    assert.equal(field.name, schemaText(want.name), `${fw}: name`);
    assert.equal(field.nullable, want.nullable, `${fw}: nullable`);
    for (const [key, v] of Object.entries(TYPES[want.type])) assert.equal(field.type[key], v, `${fw}: type.${key}`);
    const fmd = field.metadata;
    assert.equal(fmd.get('tstype'), TSTYPE[want.type] || 'number', `${fw}: tstype`);
    assert.deepEqual(metadataJson(fmd, 'labels'), want.labels, `${fw}: labels`);
    assert.deepEqual(metadataJson(fmd, 'config'), want.config, `${fw}: config`);

    const vector = batch.getChildAt(k);
    assert.equal(vector.length, want.values.length, `${fw}: length`);
    const nulls = want.values.filter((v) => v === null).length;
    assert.equal(vector.nullCount, nulls, `${fw}: null count`);
    for (let i = 0; i < vector.length; i++) {
      const got = cellOf(vector, want.type, i);
      if (got !== want.values[i]) assert.deepEqual(got, want.values[i], `${fw}: row ${i}`);
    }
  });
}

test(`${COUNT} random frames decode with apache-arrow as written (seed ${SEED})`, (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frame-random-'));
  try {
    execFileSync(PROGRAM, [SEED, String(COUNT), dir], { stdio: ['ignore', 'inherit', 'inherit'] });
    const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
    assert.equal(manifest.length, COUNT);
    const seen = { types: new Set(), rows: new Set(), empty: 0, allNull: 0, someNull: 0, meta: 0 };
    for (const entry of manifest) {
      const bytes = new Uint8Array(fs.readFileSync(path.join(dir, entry.file)));
      try {
        checkFrame(bytes, entry);
      } catch (e) {
        e.message = `seed ${SEED} (FRAME_RANDOM_SEED=${SEED} repeats the run): ${e.message}`;
        throw e;
      }
      if (entry.fields.length === 0) seen.empty++;
      if (entry.meta) seen.meta++;
      seen.rows.add(Math.min(entry.rows, 2));
      for (const f of entry.fields) {
        seen.types.add(`${f.type}/${f.nullable}`);
        const n = f.values.filter((v) => v === null).length;
        if (f.values.length > 0 && n === f.values.length) seen.allNull++;
        else if (n > 0) seen.someNull++;
      }
    }
    // The generator reaches every case it is meant to (checked only on a full-size run).
    if (COUNT >= 1000) {
      assert.equal(seen.types.size, 26, 'every type, nullable and not');
      assert.deepEqual([...seen.rows].sort(), [0, 1, 2], 'frames of 0, 1 and more rows');
      assert.ok(seen.empty > 0 && seen.allNull > 0 && seen.someNull > 0 && seen.meta > 0, JSON.stringify(seen));
    }
    t.diagnostic(`seed ${SEED}: ${manifest.length} frames`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
