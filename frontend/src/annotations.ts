// Situation events as dashboard annotations: the situations frame read row by row. Kept free of
// React and Grafana's services so that it runs under Node.
import { AnnotationFilter } from './types';

interface FieldLike {
  name: string;
  values: ArrayLike<unknown> | { toArray(): unknown[] };
}
interface FrameLike {
  name?: string;
  fields: FieldLike[];
}

export interface SituationAnnotation {
  time: number;
  title: string;
  text: string;
  tags: string[];
}

const valuesOf = (f: FieldLike | undefined): unknown[] =>
  !f ? [] : 'toArray' in f.values && typeof f.values.toArray === 'function' ? f.values.toArray() : Array.from(f.values as ArrayLike<unknown>);

// An event without a timestamp carries the zero time (year 1); it has no place on a time axis.
const EARLIEST = Date.UTC(1971, 0, 1);

function millis(v: unknown): number | null {
  const t = typeof v === 'number' ? v : typeof v === 'string' ? Date.parse(v) : v instanceof Date ? v.getTime() : NaN;
  return Number.isFinite(t) && t >= EARLIEST ? t : null;
}

const text = (v: unknown) => (v === null || v === undefined ? '' : String(v));

export function situationAnnotations(frames: FrameLike[], filter?: AnnotationFilter): SituationAnnotation[] {
  const nodes = new Set((filter?.nodes ?? []).map((n) => n.toLowerCase()));
  const statuses = new Set((filter?.statuses ?? []).map((s) => s.toLowerCase()));
  const out: SituationAnnotation[] = [];
  for (const frame of frames) {
    const col = (name: string) => valuesOf(frame.fields.find((f) => f.name.toLowerCase() === name.toLowerCase()));
    const times = col('LocalTimestamp');
    const [names, results, statusCol, types, origins, servers, counts, atoms] = [
      'Name',
      'Result',
      'Status',
      'Type',
      'Originnode',
      'Node',
      'Sitcount',
      'Atomize',
    ].map(col);
    for (let i = 0; i < times.length; i++) {
      const time = millis(times[i]);
      if (time === null) {
        continue;
      }
      const origin = text(origins[i]);
      const server = text(servers[i]);
      const status = text(statusCol[i]);
      if (nodes.size && !nodes.has(origin.toLowerCase()) && !nodes.has(server.toLowerCase())) {
        continue;
      }
      if (statuses.size && !statuses.has(status.toLowerCase())) {
        continue;
      }
      const details = [
        origin && `agent ${origin}`,
        server && `server ${server}`,
        text(atoms[i]) && `atomize ${text(atoms[i])}`,
        counts[i] !== undefined && counts[i] !== null && `count ${text(counts[i])}`,
      ].filter(Boolean);
      out.push({
        time,
        title: text(names[i]) || 'Situation',
        text: [text(results[i]), details.join(', ')].filter(Boolean).join('\n'),
        tags: [status, text(types[i]), origin].filter((t) => t !== ''),
      });
    }
  }
  return out;
}
