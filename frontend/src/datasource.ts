import { DataSourceInstanceSettings, ScopedVars } from '@grafana/data';
import { DataSourceWithBackend, getTemplateSrv } from '@grafana/runtime';

import { interpolateQuery, isRunnable } from './query';
import { AgentsAnswer, Application, TableMetadata, VarnholtOptions, VarnholtQuery } from './types';

// Separates the values of a multi-value variable while they pass through the template service.
const SEP = '\u0000';

export class DataSource extends DataSourceWithBackend<VarnholtQuery, VarnholtOptions> {
  constructor(instanceSettings: DataSourceInstanceSettings<VarnholtOptions>) {
    super(instanceSettings);
  }

  getDefaultQuery(): Partial<VarnholtQuery> {
    return { queryType: 'metrics' };
  }

  applyTemplateVariables(query: VarnholtQuery, scopedVars: ScopedVars): VarnholtQuery {
    const srv = getTemplateSrv();
    return interpolateQuery(
      query,
      (text) => srv.replace(text, scopedVars),
      (text) =>
        srv
          .replace(text, scopedVars, (v: string | string[]) => (Array.isArray(v) ? v.join(SEP) : v))
          .split(SEP)
          .filter((s) => s !== '')
    );
  }

  filterQuery(query: VarnholtQuery): boolean {
    return !query.hide && isRunnable(query);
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

export function resourceErrorText(e: unknown): string {
  const err = e as { data?: { error?: unknown; message?: unknown }; status?: number; statusText?: string; message?: unknown };
  if (err?.data && typeof err.data.error === 'string' && err.data.error) {
    return err.data.error;
  }
  if (err?.data && typeof err.data.message === 'string' && err.data.message) {
    return err.data.message;
  }
  if (typeof err?.message === 'string' && err.message) {
    return err.message;
  }
  if (err?.status) {
    return `HTTP ${err.status}${err.statusText ? ` ${err.statusText}` : ''}`;
  }
  return 'request failed';
}
