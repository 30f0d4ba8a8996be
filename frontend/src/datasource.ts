import { map, Observable, of } from 'rxjs';

import {
  AnnotationQuery,
  CoreApp,
  DataFrame,
  DataQueryRequest,
  DataQueryResponse,
  DataSourceInstanceSettings,
  FieldType,
  ScopedVars,
} from '@grafana/data';
import { DataSourceWithBackend, getTemplateSrv } from '@grafana/runtime';

import { situationAnnotations } from './annotations';
import { AnnotationEditor } from './components/AnnotationEditor';
import { htmlToText, interpolateQuery, isRunnable, legendName, queryDisplayText, queryTypeOf, requestForm } from './query';
import { AgentsAnswer, Application, TableMetadata, VarnholtOptions, VarnholtQuery } from './types';
import { VarnholtVariableSupport } from './variables';

// Separates the values of a multi-value variable while they pass through the template service.
const SEP = '\u0000';

export class DataSource extends DataSourceWithBackend<VarnholtQuery, VarnholtOptions> {
  constructor(instanceSettings: DataSourceInstanceSettings<VarnholtOptions>) {
    super(instanceSettings);
    this.variables = new VarnholtVariableSupport(this);
    this.annotations = {
      QueryEditor: AnnotationEditor,
      getDefaultQuery: () => ({ queryType: 'situations' }),
      prepareQuery: (anno: AnnotationQuery<VarnholtQuery>) => ({
        ...(anno.target ?? { refId: 'Anno' }),
        refId: anno.target?.refId || 'Anno',
        queryType: 'situations',
      }),
      processEvents: (anno: AnnotationQuery<VarnholtQuery>, frames: DataFrame[]) => {
        const f = anno.target?.annotationFilter;
        const nodes = f?.nodes?.flatMap((n) => this.expand(n, {}));
        return of(situationAnnotations(frames, f && { ...f, nodes }));
      },
    };
  }

  // Panels are charts, so a new panel starts as a time series; elsewhere (Explore, alerting)
  // a table query is the more useful start.
  getDefaultQuery(app: CoreApp): Partial<VarnholtQuery> {
    const type = app === CoreApp.Dashboard || app === CoreApp.PanelEditor ? 'time-series' : 'metrics';
    return { queryType: type, tesselParams: { queryType: type } };
  }

  query(request: DataQueryRequest<VarnholtQuery>): Observable<DataQueryResponse> {
    // The automatic bucket interval follows the panel's interval, which reaches
    // applyTemplateVariables only through the scoped variables.
    const scopedVars: ScopedVars = request.scopedVars?.__interval_ms
      ? request.scopedVars
      : { ...request.scopedVars, __interval_ms: { text: String(request.intervalMs), value: request.intervalMs } };
    const targets = new Map(request.targets.map((t) => [t.refId, t]));
    return super.query({ ...request, scopedVars }).pipe(map((r) => withLegends(r, targets)));
  }

  applyTemplateVariables(query: VarnholtQuery, scopedVars: ScopedVars): VarnholtQuery {
    const intervalMs = Number(scopedVars?.__interval_ms?.value);
    return requestForm(this.interpolate(query, scopedVars), Number.isFinite(intervalMs) ? intervalMs : undefined);
  }

  // Explore opens a panel's queries with the dashboard's variables already replaced; the
  // editor's own members stay, so the query is still editable there.
  interpolateVariablesInQueries(queries: VarnholtQuery[], scopedVars: ScopedVars): VarnholtQuery[] {
    return queries.map((q) => ({ ...this.interpolate(q, scopedVars), datasource: this.getRef() }));
  }

  getQueryDisplayText(query: VarnholtQuery): string {
    return queryDisplayText(query);
  }

  filterQuery(query: VarnholtQuery): boolean {
    return !query.hide && isRunnable(query);
  }

  private interpolate(query: VarnholtQuery, scopedVars: ScopedVars): VarnholtQuery {
    return interpolateQuery(
      query,
      (text) => getTemplateSrv().replace(text, scopedVars),
      (text) => this.expand(text, scopedVars)
    );
  }

  // One text as the values of the variables in it: several for a multi-value variable.
  private expand(text: string, scopedVars: ScopedVars): string[] {
    return getTemplateSrv()
      .replace(text, scopedVars, (v: string | string[]) => (Array.isArray(v) ? v.join(SEP) : v))
      .split(SEP)
      .filter((s) => s !== '');
  }

  // A text as the dashboard's variables currently make it, for metadata lookups.
  resolve(text: string): string {
    return getTemplateSrv().replace(text);
  }

  async applications(): Promise<Application[]> {
    const r = await this.resource<{ applications: Application[] | null }>('metadata/applications');
    return r.applications ?? [];
  }

  async table(id: string): Promise<TableMetadata> {
    const r = await this.resource<{ table: TableMetadata }>(`metadata/tables/id/${encodeURIComponent(id)}`);
    return r.table;
  }

  // By product code when the application names one, else by affinity.
  async agents(productCode: string, affinityId: string): Promise<AgentsAnswer> {
    const path = productCode
      ? `agents/productCode/${encodeURIComponent(productCode)}`
      : affinityId
        ? `agents/affinityId/${encodeURIComponent(affinityId)}`
        : 'agents';
    return this.resource<AgentsAnswer>(path);
  }

  // Resource failures come back as status 500 with {"error": text}; the editor shows that text.
  private async resource<T>(path: string): Promise<T> {
    try {
      return await this.getResource<T>(path, undefined, { showErrorAlert: false, showSuccessAlert: false });
    } catch (e) {
      throw new Error(resourceErrorText(e));
    }
  }
}

// Legends are named here rather than by the backend, so its frames stay as every other client
// gets them.
function withLegends(r: DataQueryResponse, targets: Map<string, VarnholtQuery>): DataQueryResponse {
  const frames = r.data as DataFrame[];
  if (!Array.isArray(frames) || !frames.length) {
    return r;
  }
  const names = new Map<string, Set<string>>();
  for (const f of frames) {
    const set = names.get(f.refId ?? '') ?? new Set<string>();
    f.fields.filter((x) => x.type === FieldType.number).forEach((x) => set.add(x.name));
    names.set(f.refId ?? '', set);
  }
  const data = frames.map((f) => {
    const t = targets.get(f.refId ?? '');
    if (!t || queryTypeOf(t) !== 'time-series') {
      return f;
    }
    const valueNames = names.get(f.refId ?? '')?.size ?? 1;
    return {
      ...f,
      fields: f.fields.map((x) =>
        x.type === FieldType.number
          ? { ...x, config: { ...x.config, displayNameFromDS: legendName(t.legendFormat, x, valueNames) } }
          : x
      ),
    };
  });
  return { ...r, data };
}

export function resourceErrorText(e: unknown): string {
  const err = e as { data?: unknown; status?: number; statusText?: string; message?: unknown };
  const data = err?.data as { error?: unknown; message?: unknown } | string | undefined;
  if (data && typeof data === 'object' && typeof data.error === 'string' && data.error) {
    return htmlToText(data.error);
  }
  if (data && typeof data === 'object' && typeof data.message === 'string' && data.message) {
    return htmlToText(data.message);
  }
  if (typeof data === 'string' && data.trim()) {
    return htmlToText(data);
  }
  if (typeof err?.message === 'string' && err.message) {
    return htmlToText(err.message);
  }
  if (err?.status) {
    return `HTTP ${err.status}${err.statusText ? ` ${err.statusText}` : ''}`;
  }
  return 'request failed';
}
