'use strict';
// Turns the plugin's frames (decoded from Arrow IPC by tools/host) into the data-frame JSON that
// Grafana's /api/ds/query answers with: {schema: {name, refId, meta, fields}, data: {values}}.

// Arrow type text -> Grafana field type and the frame type of typeInfo.
function fieldTypes(f) {
  const t = f.type;
  if (t.startsWith('Timestamp')) {
    return { type: 'time', frame: 'time.Time' };
  }
  if (/^(Int|Uint|Float)/.test(t)) {
    return { type: 'number', frame: t.toLowerCase() };
  }
  if (t === 'Bool') {
    return { type: 'boolean', frame: 'bool' };
  }
  if (t === 'Utf8' || t === 'LargeUtf8') {
    return { type: 'string', frame: 'string' };
  }
  return { type: 'other', frame: 'json.RawMessage' };
}

function cell(v, type) {
  if (v === null || v === undefined) {
    return null;
  }
  // Timestamps arrive as BigInt nanoseconds; Grafana's JSON carries epoch milliseconds.
  if (type === 'time') {
    return Number(BigInt(v) / 1000000n);
  }
  if (typeof v === 'bigint') {
    return Number(v);
  }
  if (Buffer.isBuffer(v)) {
    return v.toString('utf8');
  }
  return v;
}

function toFrameJson(frame) {
  const fields = [];
  const values = [];
  for (const f of frame.fields) {
    const { type, frame: ftype } = fieldTypes(f);
    const field = { name: f.name, type, typeInfo: { frame: ftype, nullable: !!f.nullable } };
    if (f.labels) {
      field.labels = f.labels;
    }
    if (f.config) {
      field.config = f.config;
    }
    fields.push(field);
    values.push(f.values.map((v) => cell(v, type)));
  }
  const schema = { name: frame.name || '', fields };
  if (frame.refId) {
    schema.refId = frame.refId;
  }
  if (frame.meta) {
    schema.meta = frame.meta;
  }
  return { schema, data: { values } };
}

module.exports = { toFrameJson };
