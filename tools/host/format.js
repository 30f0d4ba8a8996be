'use strict';
// Human-readable renderings of plugin answers for the host CLI and the demo.

const { timestampNsToIso } = require('./frames');

function cell(v, field) {
  if (v === null || v === undefined) return 'null';
  if (field && /^Timestamp/.test(field.type) && typeof v === 'bigint') return timestampNsToIso(v);
  if (typeof v === 'bigint') return v.toString();
  if (Buffer.isBuffer(v)) return v.toString('utf8');
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

function shortType(field) {
  const t = String(field.type).replace('Timestamp<NANOSECOND>', 'time(ns)');
  return `${t}${field.nullable ? '?' : ''}`;
}

// One frame as an aligned text table: a title line, the meta, then column name, type and labels.
function formatFrame(frame, { maxRows = 50 } = {}) {
  const out = [];
  out.push(`frame "${frame.name}"  refId=${frame.refId}  ${frame.rowCount} row(s), ${frame.fields.length} field(s)`);
  if (frame.meta) {
    const { notices, ...rest } = frame.meta;
    if (Object.keys(rest).length) out.push(`  meta: ${JSON.stringify(rest)}`);
    for (const n of notices || []) out.push(`  notice [${n.severity}] ${n.text}`);
  }
  if (!frame.fields.length) {
    out.push('  (no fields)');
    return out.join('\n');
  }
  const header = frame.fields.map((f) => f.name);
  const types = frame.fields.map(shortType);
  const labels = frame.fields.map((f) =>
    f.labels && Object.keys(f.labels).length
      ? `{${Object.entries(f.labels)
          .map(([k, v]) => `${k}=${v}`)
          .join(',')}}`
      : '',
  );
  const rows = [];
  const n = Math.min(frame.rowCount, maxRows);
  for (let r = 0; r < n; r++) rows.push(frame.fields.map((f) => cell(f.values[r], f)));
  const hasLabels = labels.some((l) => l);
  const lines = [header, types, ...(hasLabels ? [labels] : []), ...rows];
  const widths = header.map((_, c) => Math.max(...lines.map((l) => l[c].length)));
  const fmt = (l) => `  ${l.map((s, c) => s.padEnd(widths[c])).join(' | ')}`.trimEnd();
  out.push(fmt(header));
  out.push(fmt(types));
  if (hasLabels) out.push(fmt(labels));
  out.push(`  ${widths.map((w) => '-'.repeat(w)).join('-+-')}`);
  for (const r of rows) out.push(fmt(r));
  if (frame.rowCount > n) out.push(`  ... ${frame.rowCount - n} more row(s)`);
  return out.join('\n');
}

function formatQuery(result, opts) {
  const out = [];
  for (const [refId, r] of Object.entries(result.responses)) {
    out.push(`refId ${refId}: status ${r.status}${r.error ? `  error: ${r.error}` : ''}${r.errorSource ? ` (source ${r.errorSource})` : ''}`);
    for (const f of r.frames) out.push(formatFrame(f, opts));
  }
  return out.join('\n');
}

function formatHealth(h) {
  const lines = [`status:  ${h.status}`, `message: ${h.message}`];
  if (h.jsonDetails && h.jsonDetails.length) lines.push(`details: ${h.jsonDetails.toString('utf8')}`);
  return lines.join('\n');
}

function formatResource(r) {
  const out = [`HTTP ${r.status}`];
  for (const [k, v] of Object.entries(r.headers)) out.push(`${k}: ${v.join(', ')}`);
  out.push('');
  out.push(r.json !== undefined ? JSON.stringify(r.json, null, 2) : r.text);
  return out.join('\n');
}

function formatStream(r) {
  if (r.packets) {
    const out = r.packets.map((p, i) => `packet ${i}: ${p.data.toString('utf8')}`);
    out.push(r.error ? `error: ${r.error.details || r.error.message} (gRPC code ${r.error.code})` : 'end of stream');
    return out.join('\n');
  }
  return `status: ${r.status}${r.data && r.data.length ? `\ndata: ${r.data.toString('utf8')}` : ''}`;
}

module.exports = { formatFrame, formatQuery, formatHealth, formatResource, formatStream, cell };
