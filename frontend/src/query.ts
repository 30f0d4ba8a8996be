// The query JSON as the backend decodes it under "tesselParams", and the editor's pure logic on
// it. Nothing here touches React or Grafana's services, so it is shared by the data source class
// and the editors, and tested under Node.
import {
  FilterClause,
  MetricsParams,
  MetricsQueryColumn,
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

export function isNumericType(columnType: string | undefined): boolean {
  return !!columnType && NUMERIC_TYPES.has(columnType.toLowerCase());
}

// Averages and sums of names or times mean nothing to the gateway's users; counting works on
// any column. An unknown type (a column the metadata does not list) is offered everything.
export function aggregationsFor(columnType: string | undefined): string[] {
  if (columnType === undefined || isNumericType(columnType)) {
    return AGGREGATION_FUNCTIONS;
  }
  return ['COUNT'];
}

const TS_ONLY_MEMBERS = ['labels', 'aggregationFunctions', 'aggregationIntervalMinutes', 'limit'];

// The type a query is run as. Queries saved before the editor wrote a top-level queryType are
// recognised by what their parameters hold, so an old time-series query is not read as a table
// query (whose column records would turn its column names into objects).
export function queryTypeOf(q: Partial<VarnholtQuery>): QueryType {
  const valid = (t: unknown): t is QueryType => t === 'metrics' || t === 'time-series' || t === 'situations';
  if (valid(q.queryType)) {
    return q.queryType;
  }
  const p = q.tesselParams as (Record<string, unknown> & { columns?: unknown }) | undefined;
  if (p && typeof p === 'object') {
    if (valid(p.queryType)) {
      return p.queryType;
    }
    if (TS_ONLY_MEMBERS.some((k) => p[k] !== undefined && p[k] !== null)) {
      return 'time-series';
    }
    if (Array.isArray(p.columns) && p.columns.some((c) => typeof c === 'string')) {
      return 'time-series';
    }
  }
  return 'metrics';
}

const asMetricsColumn = (c: unknown): MetricsQueryColumn =>
  typeof c === 'string' ? { id: c } : c && typeof c === 'object' ? (c as MetricsQueryColumn) : { id: '' };
const asColumnName = (c: unknown): string =>
  typeof c === 'string' ? c : c && typeof c === 'object' && typeof (c as MetricsQueryColumn).id === 'string' ? (c as MetricsQueryColumn).id : '';

export function metricsParams(q: Partial<VarnholtQuery>): MetricsParams {
  const p = { ...((q.tesselParams as MetricsParams | undefined) ?? {}), queryType: 'metrics' };
  if (Array.isArray(p.columns) && p.columns.some((c) => typeof c !== 'object' || c === null)) {
    p.columns = p.columns.map(asMetricsColumn);
  }
  return p;
}

export function timeSeriesParams(q: Partial<VarnholtQuery>): TimeSeriesParams {
  const p = { ...((q.tesselParams as TimeSeriesParams | undefined) ?? {}), queryType: 'time-series' };
  if (Array.isArray(p.columns) && p.columns.some((c) => typeof c !== 'string')) {
    p.columns = p.columns.map(asColumnName);
  }
  return p;
}

// Switching the type puts the current parameters aside under keptParams and brings back what
// the other type had, so a slip on the type buttons loses nothing. A type met for the first
// time starts from what both forms share (table, affinity, agents).
export function withQueryType(q: VarnholtQuery, type: QueryType): VarnholtQuery {
  const current = queryTypeOf(q);
  if (type === current && q.queryType === type) {
    return q;
  }
  const kept = { ...(q.keptParams ?? {}) };
  if (current === 'metrics' && q.tesselParams) {
    kept.metrics = metricsParams(q);
  } else if (current === 'time-series' && q.tesselParams) {
    kept['time-series'] = timeSeriesParams(q);
  }
  const old = (q.tesselParams ?? {}) as MetricsParams & TimeSeriesParams;
  const shared = dropUndefined({ affinityId: old.affinityId, tableId: old.tableId, agentsAndGroups: old.agentsAndGroups });
  let tesselParams: MetricsParams | TimeSeriesParams | undefined;
  if (type === 'time-series') {
    tesselParams = kept['time-series'] ?? { queryType: type, ...shared };
  } else if (type === 'metrics') {
    tesselParams = kept.metrics ?? dropUndefined({ queryType: type, applicationCode: old.applicationCode, ...shared });
  }
  if (type !== 'situations') {
    delete kept[type];
  }
  const out: VarnholtQuery = { ...q, queryType: type, tesselParams, keptParams: Object.keys(kept).length ? kept : undefined };
  return dropUndefined(out);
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

const NUMBER_RE = /^-?\d+(\.\d+)?([eE][-+]?\d+)?$/;
const VARIABLE_RE = /\$\w+|\$\{[^}]+\}|\[\[[^\]]+\]\]/;

export function hasVariable(text: string | undefined | null): boolean {
  return typeof text === 'string' && VARIABLE_RE.test(text);
}

// A clause as the editor writes it for a value typed in: numbers for numeric columns when the
// text is a number; a text holding a variable on a numeric column is marked, so that the value
// it is replaced by goes out as a number too.
export function clauseWithValue(c: FilterClause, text: string, columnType: string | undefined): FilterClause {
  const out: FilterClause = { columnId: c.columnId, operator: c.operator, userDefinedValue: text };
  if (isNumericType(columnType)) {
    if (NUMBER_RE.test(text.trim())) {
      out.userDefinedValue = Number(text.trim());
    } else if (hasVariable(text)) {
      out.valueType = 'number';
    }
  }
  return out;
}

export function clauseValue(text: string, columnType: string | undefined): unknown {
  return clauseWithValue({ columnId: '', operator: '' }, text, columnType).userDefinedValue;
}

export function clauseText(v: unknown): string {
  if (v === null || v === undefined) {
    return '';
  }
  return typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : JSON.stringify(v);
}

// The editor writes agent and group names, but a query written elsewhere may hold typed records
// ({"type":"agent"|"group","name":...}), which go to the gateway as they are. Both are shown by
// their name so that the agents picker matches them to its options.
function typedAgentEntry(v: unknown): { name: string; group: boolean } | undefined {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) {
    return undefined;
  }
  const { name, type } = v as { name?: unknown; type?: unknown };
  if (typeof name !== 'string' || name === '') {
    return undefined;
  }
  return { name, group: typeof type === 'string' && type.toLowerCase() === 'group' };
}

// The agents picker's key for an entry: the name for names and typed records; entries of any
// other form keep their JSON text, so they stay visible and removable.
export function agentEntryName(v: unknown): string {
  return typeof v === 'string' ? v : (typedAgentEntry(v)?.name ?? JSON.stringify(v));
}

// An entry as a person reads it: groups written as typed records say so, as the picker's do.
export function agentEntryLabel(v: unknown): string {
  const typed = typedAgentEntry(v);
  return typed?.group ? `${typed.name} (group)` : agentEntryName(v);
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
    const clause: FilterClause = { ...f.clause, columnId: r(f.clause.columnId ?? ''), userDefinedValue: typeof v === 'string' ? r(v) : v };
    if (clause.valueType === 'number' && typeof clause.userDefinedValue === 'string' && NUMBER_RE.test(clause.userDefinedValue.trim())) {
      clause.userDefinedValue = Number(clause.userDefinedValue.trim());
    }
    out.clause = clause;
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
    const p = { ...timeSeriesParams(q), queryType: (q.tesselParams as TimeSeriesParams).queryType };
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
  const p = { ...metricsParams(q), queryType: (q.tesselParams as MetricsParams).queryType };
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

export function dropUndefined<T extends object>(o: T): T {
  const out = { ...o } as Record<string, unknown>;
  for (const k of Object.keys(out)) {
    if (out[k] === undefined) {
      delete out[k];
    }
  }
  return out as T;
}

// ---- completeness ---------------------------------------------------------------------------

const blank = (v: unknown) => v === undefined || v === null || (typeof v === 'string' && v.trim() === '');
const clauseComplete = (c: FilterClause) => !blank(c.columnId) && !blank(c.operator) && !blank(c.userDefinedValue);

// A row the user is still filling in: it stays in the editor but is never sent.
function clausesComplete(f: MetricsQueryFilter | null | undefined): boolean {
  const clauses = simpleClauses(f);
  return clauses === null || clauses.every(clauseComplete);
}

// Entries that are not finished yet, named for the editor's hint; none means the query is
// complete and worth running.
export function incompleteParts(q: VarnholtQuery): string[] {
  const type = queryTypeOf(q);
  if (type === 'situations') {
    return [];
  }
  const out: string[] = [];
  if (type === 'time-series') {
    const p = timeSeriesParams(q);
    if (blank(p.tableId)) {
      out.push('a table');
    }
    if (!(p.columns ?? []).some((c) => !blank(c))) {
      out.push('a value column');
    }
    if (!clausesComplete(p.filter)) {
      out.push('the filter');
    }
    if ((p.orderBy ?? []).some((o) => blank(o.columnId))) {
      out.push('the ordering');
    }
    return out;
  }
  const p = metricsParams(q);
  if (blank(p.tableId)) {
    out.push('a table');
  }
  const cols = p.columns ?? [];
  if (cols.length === 0) {
    out.push('a column');
  } else if (cols.some((c) => blank(c.id))) {
    out.push('the columns');
  }
  if (!clausesComplete(p.filter?.nonAggregated)) {
    out.push('the filter');
  }
  if (!clausesComplete(p.filter?.aggregated)) {
    out.push('the having conditions');
  }
  if ((p.orderBy ?? []).some((o) => blank(o.columnId))) {
    out.push('the ordering');
  }
  if ((p.parmas ?? []).some((m) => blank(m.name))) {
    out.push('the parameters');
  }
  return out;
}

export function isComplete(q: VarnholtQuery): boolean {
  return incompleteParts(q).length === 0;
}

// What a query needs before it is worth sending at all: a table and a value column. Rows still
// being filled in do not stop a saved panel from running; they are left out of the request.
export function isRunnable(q: VarnholtQuery): boolean {
  const type = queryTypeOf(q);
  if (type === 'situations') {
    return true;
  }
  if (type === 'time-series') {
    const p = timeSeriesParams(q);
    return !blank(p.tableId) && (p.columns ?? []).some((c) => !blank(c));
  }
  const p = metricsParams(q);
  return !blank(p.tableId) && (p.columns ?? []).some((c) => !blank(c.id));
}

function completeFilter(f: MetricsQueryFilter | null | undefined): MetricsQueryFilter | null | undefined {
  const clauses = simpleClauses(f);
  if (clauses === null) {
    return f;
  }
  const kept = clauses.filter(clauseComplete);
  return kept.length === clauses.length ? f : filterFromClauses(kept);
}

function withoutHints(f: MetricsQueryFilter | null | undefined): MetricsQueryFilter | null | undefined {
  if (!f) {
    return f;
  }
  const out: MetricsQueryFilter = { ...f };
  if (Array.isArray(f.or)) {
    out.or = f.or.map((n) => withoutHints(n) as MetricsQueryFilter);
  }
  if (Array.isArray(f.and)) {
    out.and = f.and.map((n) => withoutHints(n) as MetricsQueryFilter);
  }
  if (f.clause && 'valueType' in f.clause) {
    const { valueType: _hint, ...clause } = f.clause;
    out.clause = clause;
  }
  return out;
}

// The request form of a query: the type at the top level (the backend dispatches on it), rows
// still being filled in left out, and the editor's own members (kept parameters of the other
// types, legend, value hints) removed. `intervalMs` settles an automatic interval.
export function requestForm(q: VarnholtQuery, intervalMs?: number): VarnholtQuery {
  const type = queryTypeOf(q);
  const { keptParams: _kept, legendFormat: _legend, ...rest } = q;
  const out: VarnholtQuery = { ...rest, queryType: type };
  if (type === 'situations') {
    delete out.tesselParams;
    return out;
  }
  if (type === 'time-series') {
    const p = timeSeriesParams(q);
    const t: TimeSeriesParams = { ...p };
    if (Array.isArray(p.columns)) {
      t.columns = p.columns.filter((c) => !blank(c));
    }
    t.filter = withoutHints(completeFilter(p.filter));
    if (Array.isArray(p.orderBy)) {
      t.orderBy = p.orderBy.filter((o) => !blank(o.columnId));
    }
    if (t.aggregationIntervalMinutes === undefined || t.aggregationIntervalMinutes === null) {
      t.aggregationIntervalMinutes = autoIntervalMinutes(intervalMs);
    }
    out.tesselParams = dropUndefined(t);
    return out;
  }
  const p = metricsParams(q);
  const m: MetricsParams = { ...p };
  if (Array.isArray(p.columns)) {
    m.columns = p.columns.filter((c) => !blank(c.id));
  }
  if (p.filter) {
    m.filter = {
      ...p.filter,
      aggregated: withoutHints(completeFilter(p.filter.aggregated)),
      nonAggregated: withoutHints(completeFilter(p.filter.nonAggregated)),
    };
  }
  if (Array.isArray(p.orderBy)) {
    m.orderBy = p.orderBy.filter((o) => !blank(o.columnId));
  }
  if (Array.isArray(p.parmas)) {
    m.parmas = p.parmas.filter((x) => !blank(x.name));
  }
  out.tesselParams = dropUndefined(m);
  return out;
}

// A key that is equal for two queries exactly when they send the same request: null members
// and objects left empty by them read the same as missing ones on the backend.
export function requestKey(q: VarnholtQuery): string {
  const strip = (v: unknown): unknown => {
    if (Array.isArray(v)) {
      return v.map(strip);
    }
    if (v && typeof v === 'object') {
      const out: Record<string, unknown> = {};
      for (const [k, x] of Object.entries(v)) {
        const y = strip(x);
        if (y !== null && y !== undefined) {
          out[k] = y;
        }
      }
      return Object.keys(out).length ? out : undefined;
    }
    return v;
  };
  return JSON.stringify(strip([requestForm(q), q.legendFormat ?? null]));
}

// The panel's interval in whole minutes, never below one: the gateway buckets by minutes.
export function autoIntervalMinutes(intervalMs: number | undefined): number {
  if (!intervalMs || !Number.isFinite(intervalMs) || intervalMs <= 0) {
    return 1;
  }
  return Math.max(1, Math.ceil(intervalMs / 60000 - 1e-9));
}

// The gateway marks each listed table's history eligibility with a word; only a missing or
// plainly negative word hides the history switch.
export function historyEligible(word: string | undefined): boolean {
  const w = (word ?? '').trim().toLowerCase();
  return w !== '' && !['no', 'false', 'none', 'never', 'ineligible', 'not eligible'].includes(w);
}

// ---- legends ----------------------------------------------------------------------------------

export interface LegendField {
  name: string;
  labels?: Record<string, string>;
}

// A legend template names labels as {{LABEL}} (any letter case) and the value as {{__value}}.
// Auto (no template) shows the label values, and the value's name only where it tells series
// apart, so "host-b:LZ" rather than the frame, field and label all naming the agent.
export function legendName(template: string | undefined, field: LegendField, valueNames: number): string {
  const labels = field.labels ?? {};
  if (template && template.trim() !== '') {
    const byLower = new Map(Object.entries(labels).map(([k, v]) => [k.toLowerCase(), v]));
    return template.replace(/\{\{\s*([^}\s]+)\s*\}\}/g, (_all, key: string) => {
      if (key === '__value') {
        return field.name;
      }
      return byLower.get(key.toLowerCase()) ?? '';
    });
  }
  const values = Object.keys(labels)
    .sort()
    .map((k) => labels[k])
    .filter((v) => v !== '');
  if (values.length === 0) {
    return field.name;
  }
  return valueNames > 1 ? `${field.name} ${values.join(' ')}` : values.join(' ');
}

// ---- display -------------------------------------------------------------------------------

const columnLabel = (c: MetricsQueryColumn) => (c.aggregationFunction ? `${c.aggregationFunction}(${c.id})` : c.id);

// One line for Explore's query history.
export function queryDisplayText(q: VarnholtQuery): string {
  const type = queryTypeOf(q);
  if (type === 'situations') {
    return 'Situations';
  }
  const parts: string[] = [];
  const agents = (list: unknown[] | null | undefined) => {
    if (Array.isArray(list) && list.length) {
      parts.push(`agents ${list.map(agentEntryLabel).join(', ')}`);
    }
  };
  // What is shown is what is sent: rows still being filled in are left out (requestForm).
  const filter = (label: string, f: MetricsQueryFilter | null | undefined) => {
    const clauses = simpleClauses(completeFilter(f));
    if (clauses === null) {
      parts.push(`${label} (written elsewhere)`);
    } else if (clauses.length) {
      parts.push(`${label} ${clauses.map((c) => `${c.columnId} ${c.operator} ${clauseText(c.userDefinedValue)}`).join(' and ')}`);
    }
  };
  if (type === 'time-series') {
    const p = timeSeriesParams(q);
    const fns = p.aggregationFunctions ?? [];
    const cols = (p.columns ?? []).filter((c) => !blank(c));
    parts.push(`Time series: ${p.tableId || '(no table)'}`);
    if (cols.length) {
      parts.push(fns.length ? fns.flatMap((f) => cols.map((c) => `${f}(${c})`)).join(', ') : cols.join(', '));
    }
    if (p.labels?.length) {
      parts.push(`by ${p.labels.join(', ')}`);
    }
    const iv = p.aggregationIntervalMinutes;
    parts.push(iv === undefined || iv === null ? 'every auto interval' : `every ${iv} min`);
    agents(p.agentsAndGroups);
    filter('where', p.filter);
    return parts.join(' · ');
  }
  const p = metricsParams(q);
  parts.push(`Metrics: ${p.tableId || '(no table)'}`);
  const cols = (p.columns ?? []).filter((c) => !blank(c.id));
  if (cols.length) {
    parts.push(cols.map(columnLabel).join(', '));
  }
  agents(p.agentsAndGroups);
  filter('where', p.filter?.nonAggregated);
  filter('having', p.filter?.aggregated);
  if (p.groupBy?.length) {
    parts.push(`group by ${p.groupBy.join(', ')}`);
  }
  const orderBy = (p.orderBy ?? []).filter((o) => !blank(o.columnId));
  if (orderBy.length) {
    parts.push(`order by ${orderBy.map((o) => `${o.aggregationFunction ? `${o.aggregationFunction}(${o.columnId})` : o.columnId} ${o.type}`).join(', ')}`);
  }
  if (p.history) {
    parts.push('history');
  }
  return parts.join(' · ');
}

// ---- errors --------------------------------------------------------------------------------

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ', '#39': "'" };

// A proxy in front of the gateway answers with an HTML page; its text is what the user needs.
export function htmlToText(text: string): string {
  if (!/<\s*(html|body|head|title|h1|p|div|!doctype)\b/i.test(text)) {
    return text;
  }
  const title = /<title[^>]*>([\s\S]*?)<\/title>/i.exec(text)?.[1];
  const body = text
    .replace(/<(script|style|head)[^>]*>[\s\S]*?<\/\1\s*>/gi, ' ')
    .replace(/<[^>]*>/g, ' ')
    .replace(/&(#?\w+);/g, (all, e: string) => ENTITIES[e.toLowerCase()] ?? (/^#\d+$/.test(e) ? String.fromCharCode(Number(e.slice(1))) : all))
    .replace(/\s+/g, ' ')
    .trim();
  const t = (title ?? '').replace(/\s+/g, ' ').trim();
  const out = t && !body.startsWith(t) ? `${t}: ${body}` : body || t;
  return out || 'the gateway answered with an empty page';
}
