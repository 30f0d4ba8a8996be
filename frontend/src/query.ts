// The query JSON as the backend decodes it under "tesselParams", and the editor's pure logic on
// it. Nothing here touches React or Grafana's services, so it is shared by the data source class
// and the editors.
import {
  FilterClause,
  MetricsParams,
  MetricsQueryFilter,
  QueryType,
  TimeSeriesParams,
  VarnholtQuery,
} from './types';

export const QUERY_TYPES: Array<{ value: QueryType; label: string; description: string }> = [
  { value: 'metrics', label: 'Metrics', description: 'Rows of one table, optionally aggregated' },
  { value: 'time-series', label: 'Time series', description: 'Bucketed values per label, one series per agent' },
  { value: 'situations', label: 'Situations', description: 'The current situation events' },
];

// The gateway's words; the backend passes them through unchecked.
export const AGGREGATION_FUNCTIONS = ['AVG', 'MIN', 'MAX', 'SUM', 'COUNT'];
export const FILTER_OPERATORS = ['=', '!=', '>', '>=', '<', '<=', 'LIKE', 'NOT LIKE'];
export const ORDER_TYPES = ['asc', 'desc'];
export const NUMERIC_TYPES = new Set(['integer', 'float', 'int', 'long', 'double', 'number', 'decimal']);

export const DEFAULT_INTERVAL_MINUTES = 5;

export function queryTypeOf(q: Partial<VarnholtQuery>): QueryType {
  const t = q.queryType;
  return t === 'time-series' || t === 'situations' ? t : 'metrics';
}

export function metricsParams(q: Partial<VarnholtQuery>): MetricsParams {
  return { ...((q.tesselParams as MetricsParams | undefined) ?? {}), queryType: 'metrics' };
}

export function timeSeriesParams(q: Partial<VarnholtQuery>): TimeSeriesParams {
  return { ...((q.tesselParams as TimeSeriesParams | undefined) ?? {}), queryType: 'time-series' };
}

// Switching the type keeps what both forms share (table, affinity, agents) and drops the rest,
// since the two forms give the same keys different shapes (columns, filter).
export function withQueryType(q: VarnholtQuery, type: QueryType): VarnholtQuery {
  if (type === queryTypeOf(q) && q.queryType === type) {
    return q;
  }
  const old = (q.tesselParams ?? {}) as MetricsParams & TimeSeriesParams;
  const shared = {
    affinityId: old.affinityId,
    tableId: old.tableId,
    agentsAndGroups: old.agentsAndGroups,
  };
  switch (type) {
    case 'situations':
      return { ...q, queryType: type, tesselParams: undefined };
    case 'time-series':
      return {
        ...q,
        queryType: type,
        tesselParams: { queryType: type, ...shared, aggregationIntervalMinutes: DEFAULT_INTERVAL_MINUTES },
      };
    default:
      return { ...q, queryType: type, tesselParams: { queryType: type, applicationCode: old.applicationCode, ...shared } };
  }
}

// The filters this editor builds: clauses joined by AND (or a single clause). Anything else
// (OR, nesting) came from elsewhere and is kept as it is rather than rewritten.
export function simpleClauses(f: MetricsQueryFilter | null | undefined): FilterClause[] | null {
  if (f === null || f === undefined) {
    return [];
  }
  const onlyClause = (n: MetricsQueryFilter | null | undefined): n is MetricsQueryFilter & { clause: FilterClause } =>
    !!n && !!n.clause && (n.or === undefined || n.or === null) && (n.and === undefined || n.and === null);
  if (onlyClause(f)) {
    return [f.clause];
  }
  if ((f.or === undefined || f.or === null) && (f.clause === undefined || f.clause === null) && Array.isArray(f.and)) {
    return f.and.every(onlyClause) ? f.and.map((n) => (n as { clause: FilterClause }).clause) : null;
  }
  return null;
}

export function filterFromClauses(clauses: FilterClause[]): MetricsQueryFilter | null {
  return clauses.length === 0 ? null : { and: clauses.map((clause) => ({ clause })) };
}

// A clause value typed by its column: numbers for numeric columns when the text is a number,
// text otherwise (so template variables stay text until interpolated).
export function clauseValue(text: string, columnType: string | undefined): unknown {
  if (columnType && NUMERIC_TYPES.has(columnType.toLowerCase()) && /^-?\d+(\.\d+)?([eE][-+]?\d+)?$/.test(text.trim())) {
    return Number(text.trim());
  }
  return text;
}

export function clauseText(v: unknown): string {
  if (v === null || v === undefined) {
    return '';
  }
  return typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : JSON.stringify(v);
}

// Agent and group entries are names; entries of another form are shown by their JSON text.
export function agentEntryLabel(v: unknown): string {
  return typeof v === 'string' ? v : JSON.stringify(v);
}

export type Interpolate = (text: string) => string;
// Expands one text into several (a multi-value variable naming several agents).
export type InterpolateMulti = (text: string) => string[];

function mapFilter(f: MetricsQueryFilter | null | undefined, r: Interpolate): MetricsQueryFilter | null | undefined {
  if (!f) {
    return f;
  }
  const out: MetricsQueryFilter = { ...f };
  if (Array.isArray(f.or)) {
    out.or = f.or.map((n) => mapFilter(n, r) as MetricsQueryFilter);
  }
  if (Array.isArray(f.and)) {
    out.and = f.and.map((n) => mapFilter(n, r) as MetricsQueryFilter);
  }
  if (f.clause) {
    const v = f.clause.userDefinedValue;
    out.clause = { ...f.clause, columnId: r(f.clause.columnId ?? ''), userDefinedValue: typeof v === 'string' ? r(v) : v };
  }
  return out;
}

const mapList = <T>(l: T[] | null | undefined, fn: (v: T) => T): T[] | null | undefined => (Array.isArray(l) ? l.map(fn) : l);

function expandAgents(l: unknown[] | null | undefined, multi: InterpolateMulti): unknown[] | null | undefined {
  return Array.isArray(l) ? l.flatMap((v) => (typeof v === 'string' ? multi(v) : [v])) : l;
}

const str = (r: Interpolate) => (v: string) => (typeof v === 'string' ? r(v) : v);

// Replaces template variables in every text member the query carries; numbers, switches and
// entries that are not text are left alone. Members the query does not have stay absent.
export function interpolateQuery(q: VarnholtQuery, r: Interpolate, multi: InterpolateMulti): VarnholtQuery {
  const type = queryTypeOf(q);
  if (type === 'situations' || !q.tesselParams) {
    return q;
  }
  const s = str(r);
  if (type === 'time-series') {
    const p = q.tesselParams as TimeSeriesParams;
    const out: TimeSeriesParams = { ...p };
    for (const k of ['affinityId', 'tableId'] as const) {
      if (typeof p[k] === 'string') {
        out[k] = r(p[k] as string);
      }
    }
    out.columns = mapList(p.columns, s);
    out.labels = mapList(p.labels, s);
    out.aggregationFunctions = mapList(p.aggregationFunctions, s);
    out.agentsAndGroups = expandAgents(p.agentsAndGroups, multi);
    out.filter = mapFilter(p.filter, r);
    out.orderBy = mapList(p.orderBy, (o) => ({ ...o, columnId: s(o.columnId) }));
    return { ...q, tesselParams: dropUndefined(out) };
  }
  const p = q.tesselParams as MetricsParams;
  const out: MetricsParams = { ...p };
  for (const k of ['applicationCode', 'affinityId', 'tableId'] as const) {
    if (typeof p[k] === 'string') {
      out[k] = r(p[k] as string);
    }
  }
  out.columns = mapList(p.columns, (c) => ({ ...c, id: s(c.id) }));
  out.agentsAndGroups = expandAgents(p.agentsAndGroups, multi);
  if (p.filter) {
    out.filter = { ...p.filter, aggregated: mapFilter(p.filter.aggregated, r), nonAggregated: mapFilter(p.filter.nonAggregated, r) };
  }
  out.orderBy = mapList(p.orderBy, (o) => ({ ...o, columnId: s(o.columnId) }));
  out.groupBy = mapList(p.groupBy, s);
  out.parmas = mapList(p.parmas, (m) => ({ ...m, name: s(m.name), value: typeof m.value === 'string' ? r(m.value) : m.value }));
  return { ...q, tesselParams: dropUndefined(out) };
}

function dropUndefined<T extends object>(o: T): T {
  const out = { ...o } as Record<string, unknown>;
  for (const k of Object.keys(out)) {
    if (out[k] === undefined) {
      delete out[k];
    }
  }
  return out as T;
}

// What a query needs before it is worth sending: a table for the two metric types.
export function isRunnable(q: VarnholtQuery): boolean {
  const type = queryTypeOf(q);
  if (type === 'situations') {
    return true;
  }
  const p = (q.tesselParams ?? {}) as MetricsParams & TimeSeriesParams;
  return !!p.tableId && Array.isArray(p.columns) && p.columns.length > 0;
}

// The gateway marks each listed table's history eligibility with a word; only a missing or
// plainly negative word hides the history switch.
export function historyEligible(word: string | undefined): boolean {
  const w = (word ?? '').trim().toLowerCase();
  return w !== '' && !['no', 'false', 'none', 'never', 'ineligible', 'not eligible'].includes(w);
}
