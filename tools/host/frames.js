'use strict';
// Decodes the data frames a plugin returns (Arrow IPC files, or frame JSON when the host asked
// for JSON) into plain objects:
//   {name, refId, meta, fields: [{name, type, typeId, nullable, labels, config, tstype, values}]}
// Values are exact: 64-bit integers as BigInt, timestamps as BigInt nanoseconds since the epoch
// (timestampNsToIso renders them), floats as numbers, texts, booleans, null for a missing cell.

const arrow = require('apache-arrow');

function parseJsonMeta(text, what) {
  if (text === undefined || text === null) return null;
  try {
    return JSON.parse(text);
  } catch (e) {
    throw new Error(`${what} metadata is not JSON (${e.message}): ${text}`);
  }
}

function mapToObject(m) {
  const o = {};
  if (m) for (const [k, v] of m) o[k] = v;
  return o;
}

const NS_PER_UNIT = { 0: 1000000000n, 1: 1000000n, 2: 1000n, 3: 1n }; // SECOND, MILLISECOND, MICROSECOND, NANOSECOND

function bitSet(bitmap, i) {
  return (bitmap[i >> 3] >> (i & 7)) & 1;
}

// Raw cells of a timestamp vector as BigInt nanoseconds (arrow's own accessor rounds to ms).
function timestampCells(vector, unit) {
  const out = [];
  const mul = NS_PER_UNIT[unit];
  for (const d of vector.data) {
    for (let i = 0; i < d.length; i++) {
      const j = d.offset + i;
      const valid = !d.nullBitmap || d.nullBitmap.length === 0 || d.nullCount === 0 || bitSet(d.nullBitmap, j);
      out.push(valid ? BigInt(d.values[j]) * mul : null);
    }
  }
  return out;
}

function decodeArrowFrame(buf) {
  const table = arrow.tableFromIPC(buf);
  // The Table merges the metadata of fields that share a name (every series of a wide frame
  // does), so field metadata is read from the file reader's schema, which keeps each field's own.
  const reader = arrow.RecordBatchReader.from(buf);
  reader.open();
  const schemaFields = reader.schema.fields;
  const md = table.schema.metadata;
  const frame = {
    name: md.get('name'),
    refId: md.get('refId'),
    meta: parseJsonMeta(md.get('meta'), 'frame "meta"'),
    schemaMetadata: mapToObject(md),
    rowCount: table.numRows,
    fields: [],
  };
  table.schema.fields.forEach((f, i) => {
    const vec = table.getChildAt(i);
    const fmd = schemaFields[i] ? schemaFields[i].metadata : f.metadata;
    let values;
    if (arrow.DataType.isTimestamp(f.type)) values = timestampCells(vec, f.type.unit);
    else values = vec ? [...vec].map((v) => (v instanceof Uint8Array ? Buffer.from(v) : v)) : [];
    frame.fields.push({
      name: f.name,
      type: String(f.type),
      typeId: f.type.typeId,
      arrowType: f.type,
      nullable: f.nullable,
      labels: parseJsonMeta(fmd.get('labels'), `field "${f.name}" labels`),
      config: parseJsonMeta(fmd.get('config'), `field "${f.name}" config`),
      tstype: fmd.get('tstype') === undefined ? null : fmd.get('tstype'),
      metadata: mapToObject(fmd),
      values,
    });
  });
  return frame;
}

// Frame JSON ({schema, data}) as sent when the host asked for JSON frames.
function decodeJsonFrame(buf) {
  const j = JSON.parse(Buffer.from(buf).toString('utf8'));
  const schema = j.schema || {};
  const cols = (j.data && j.data.values) || [];
  return {
    name: schema.name,
    refId: schema.refId,
    meta: schema.meta === undefined ? null : schema.meta,
    rowCount: cols.length ? cols[0].length : 0,
    fields: (schema.fields || []).map((f, i) => ({
      name: f.name,
      type: f.type,
      typeInfo: f.typeInfo || null,
      nullable: !!(f.typeInfo && f.typeInfo.nullable),
      labels: f.labels || null,
      config: f.config || null,
      values: cols[i] || [],
    })),
    json: j,
  };
}

function decodeFrame(buf, format) {
  return format === 'JSON' || format === 1 ? decodeJsonFrame(buf) : decodeArrowFrame(buf);
}

// "2024-05-01T10:00:00.123456789Z" from BigInt nanoseconds.
function timestampNsToIso(ns) {
  if (ns === null || ns === undefined) return null;
  const n = BigInt(ns);
  let ms = n / 1000000n;
  let rest = n % 1000000n;
  if (rest < 0n) {
    rest += 1000000n;
    ms -= 1n;
  }
  const iso = new Date(Number(ms)).toISOString(); // ...sss Z
  const frac = (iso.slice(20, 23) + rest.toString().padStart(6, '0')).replace(/0+$/, '');
  return `${iso.slice(0, 19)}${frac ? `.${frac}` : ''}Z`;
}

module.exports = { decodeFrame, decodeArrowFrame, decodeJsonFrame, timestampNsToIso };
