// The dev shell's page: plays the part of Grafana's front end for this one data source. It hands
// Grafana's shared packages to an AMD loader, loads the shipped dist/module.js through it and
// renders the plugin's settings and query editors with their results.
import * as emotionCss from '@emotion/css';
import * as emotionReact from '@emotion/react';
import * as grafanaData from '@grafana/data';
import {
  applyFieldOverrides,
  CoreApp,
  createTheme,
  DataFrame,
  DataQueryRequest,
  DataQueryResponse,
  DataSourceApi,
  DataSourceInstanceSettings,
  DataSourcePlugin,
  DataSourceSettings,
  dateTime,
  FieldColorModeId,
  FieldType,
  LoadingState,
  ScopedVars,
  TimeRange,
} from '@grafana/data';
import * as grafanaRuntime from '@grafana/runtime';
import { BackendSrv, BackendSrvRequest, FetchResponse, setBackendSrv, setTemplateSrv, TemplateSrv } from '@grafana/runtime';
import * as grafanaUi from '@grafana/ui';
import { Alert, Button, GlobalStyles, Stack, Tab, TabsBar, Table, ThemeContext, TimeSeries } from '@grafana/ui';
import * as lodash from 'lodash';
import * as moment from 'moment';
import * as React from 'react';
import * as jsxRuntime from 'react/jsx-runtime';
import * as ReactDOM from 'react-dom';
import { createRoot } from 'react-dom/client';
import * as rxjs from 'rxjs';
import { from, Observable } from 'rxjs';

const PLUGIN_ID = 'larchwood-varnholt-datasource';
const UID = 'varnholt-dev';
const QUERY_KEY = 'varnholt-devshell-query';

// ---- Grafana's services, as far as the plugin reaches them ---------------------------------

class FetchError extends Error {
  constructor(
    public status: number,
    public statusText: string,
    public data: unknown
  ) {
    super(`HTTP ${status} ${statusText}`);
  }
}

async function httpRequest<T>(o: BackendSrvRequest): Promise<FetchResponse<T>> {
  const qs = o.params ? `?${new URLSearchParams(o.params as Record<string, string>).toString()}` : '';
  const res = await fetch(`${o.url}${qs}`, {
    method: o.method ?? 'GET',
    headers: { 'Content-Type': 'application/json', ...(o.headers ?? {}) },
    body: o.data === undefined ? undefined : JSON.stringify(o.data),
  });
  const text = await res.text();
  let data: unknown = text;
  try {
    data = text ? JSON.parse(text) : undefined;
  } catch {
    // kept as text, as Grafana's own backend service does for non-JSON bodies
  }
  if (!res.ok) {
    throw new FetchError(res.status, res.statusText, data);
  }
  return {
    data: data as T,
    status: res.status,
    statusText: res.statusText,
    ok: res.ok,
    headers: res.headers,
    redirected: res.redirected,
    type: res.type,
    url: res.url,
    config: o,
  };
}

const backendSrv = {
  fetch: <T,>(o: BackendSrvRequest): Observable<FetchResponse<T>> => from(httpRequest<T>(o)),
  datasourceRequest: <T,>(o: BackendSrvRequest) => httpRequest<T>(o),
  get: async (url: string, params?: Record<string, string>) => (await httpRequest({ url, params })).data,
  post: async (url: string, data?: unknown) => (await httpRequest({ url, method: 'POST', data })).data,
  put: async (url: string, data?: unknown) => (await httpRequest({ url, method: 'PUT', data })).data,
  delete: async (url: string) => (await httpRequest({ url, method: 'DELETE' })).data,
  patch: async (url: string, data?: unknown) => (await httpRequest({ url, method: 'PATCH', data })).data,
  request: async (o: BackendSrvRequest) => (await httpRequest(o)).data,
  resolveCancelerIfExists: () => {},
} as unknown as BackendSrv;

// Dashboard variables of the shell: a single-value table and a multi-value agent list, so
// template variables can be tried in every text member.
const VARIABLES: Record<string, string | string[]> = {
  table: 'HOSTCPU',
  agent: ['host-a:LZ', 'host-b:LZ'],
  node: 'host-a:LZ',
};

function replaceVars(target?: string, scopedVars?: ScopedVars, format?: string | Function): string {
  if (!target) {
    return target ?? '';
  }
  return target.replace(/\$(\w+)|\$\{(\w+)(?::(\w+))?\}/g, (all, a: string | undefined, b: string | undefined) => {
    const name = (a ?? b)!;
    const scoped = scopedVars?.[name]?.value as string | string[] | undefined;
    const v = scoped ?? VARIABLES[name];
    if (v === undefined) {
      return all;
    }
    if (typeof format === 'function') {
      return format(v);
    }
    return Array.isArray(v) ? (v.length > 1 ? `{${v.join(',')}}` : (v[0] ?? '')) : v;
  });
}

const templateSrv = {
  getVariables: () => Object.keys(VARIABLES).map((name) => ({ name, type: 'custom', current: { value: VARIABLES[name] } })),
  replace: replaceVars,
  containsTemplate: (t?: string) => !!t && /\$\w+|\$\{\w+/.test(t),
  updateTimeRange: () => {},
  getAdhocFilters: () => [],
} as unknown as TemplateSrv;

// ---- the AMD loader Grafana would provide ------------------------------------------------------

const SHARED: Record<string, unknown> = {
  react: React,
  'react-dom': ReactDOM,
  'react/jsx-runtime': jsxRuntime,
  '@grafana/data': grafanaData,
  '@grafana/ui': grafanaUi,
  '@grafana/runtime': grafanaRuntime,
  '@emotion/css': emotionCss,
  '@emotion/react': emotionReact,
  rxjs,
  lodash,
  moment,
};

type PluginModule = { plugin: DataSourcePlugin<DataSourceApi> };

function loadPlugin(url: string): Promise<PluginModule> {
  return new Promise((resolve, reject) => {
    const w = window as unknown as { define?: unknown };
    const define = (deps: string[], factory: (...mods: unknown[]) => PluginModule) => {
      const missing = deps.filter((d) => !(d in SHARED));
      if (missing.length) {
        reject(new Error(`module.js asks for packages Grafana does not share: ${missing.join(', ')}`));
        return;
      }
      resolve(factory(...deps.map((d) => SHARED[d])));
    };
    (define as unknown as { amd: object }).amd = {};
    w.define = define;
    const s = document.createElement('script');
    s.src = url;
    s.onerror = () => reject(new Error(`cannot load ${url}`));
    document.head.appendChild(s);
  });
}

// ---- the page -------------------------------------------------------------------------------

interface Shell {
  plugin: DataSourcePlugin<DataSourceApi>;
  meta: grafanaData.DataSourcePluginMeta;
}

function instanceSettings(s: DataSourceSettings, meta: grafanaData.DataSourcePluginMeta): DataSourceInstanceSettings {
  return {
    id: s.id,
    uid: s.uid,
    type: s.type,
    name: s.name,
    meta,
    url: s.url,
    jsonData: s.jsonData,
    access: 'proxy',
    readOnly: false,
  } as DataSourceInstanceSettings;
}

function SettingsPage({ shell }: { shell: Shell }) {
  const [options, setOptions] = React.useState<DataSourceSettings | null>(null);
  const [result, setResult] = React.useState<{ status: 'success' | 'error'; message: string } | null>(null);
  const [testing, setTesting] = React.useState(false);
  React.useEffect(() => {
    backendSrv.get(`/api/datasources/uid/${UID}`).then(setOptions);
  }, []);
  const Editor = shell.plugin.components.ConfigEditor;
  if (!options || !Editor) {
    return <div>Loading settings…</div>;
  }
  const saveAndTest = async () => {
    setTesting(true);
    setResult(null);
    try {
      const saved = (await backendSrv.put(`/api/datasources/uid/${UID}`, options)) as { datasource: DataSourceSettings };
      setOptions(saved.datasource);
      const Ctor = shell.plugin.DataSourceClass as unknown as new (s: DataSourceInstanceSettings) => DataSourceApi;
      const ds = new Ctor(instanceSettings(saved.datasource, shell.meta));
      const r = await ds.testDatasource();
      setResult({ status: r.status === 'success' ? 'success' : 'error', message: r.message });
    } catch (e) {
      setResult({ status: 'error', message: (e as { message?: string }).message ?? String(e) });
    } finally {
      setTesting(false);
    }
  };
  return (
    <Stack direction="column" gap={2}>
      <Editor options={options} onOptionsChange={setOptions} />
      {result && (
        <div data-testid="health-result">
          <Alert severity={result.status} title={result.message} />
        </div>
      )}
      <div>
        <Button onClick={saveAndTest} disabled={testing}>
          {testing ? 'Testing…' : 'Save & test'}
        </Button>
      </div>
    </Stack>
  );
}

function readStoredQuery(): grafanaData.DataQuery {
  try {
    const q = JSON.parse(localStorage.getItem(QUERY_KEY) ?? 'null');
    if (q && typeof q === 'object') {
      return q;
    }
  } catch {
    // a broken stored query is replaced by a fresh one
  }
  return { refId: 'A' };
}

const FIELD_DEFAULTS = {
  color: { mode: FieldColorModeId.PaletteClassic },
  custom: { drawStyle: 'line', lineWidth: 1, fillOpacity: 10, showPoints: 'always', pointSize: 5, spanNulls: false },
};

function Results({ frames, range, chart }: { frames: DataFrame[]; range: TimeRange; chart: boolean }) {
  const theme = React.useContext(ThemeContext);
  const prepared = React.useMemo(
    () =>
      applyFieldOverrides({
        // Without Grafana's registry of standard options the defaults below would not reach the
        // fields, so they are set on each field directly, as a panel's defaults would.
        data: frames.map((f) => ({
          ...f,
          fields: f.fields.map((x) => ({ ...x, config: { ...FIELD_DEFAULTS, ...x.config } })),
        })),
        fieldConfig: { defaults: {}, overrides: [] },
        replaceVariables: (v: string) => v,
        theme,
        timeZone: 'utc',
      }),
    [frames, theme]
  );
  const graphable = chart ? prepared.filter(
    (f) => f.fields.some((x) => x.type === FieldType.time) && f.fields.some((x) => x.type === FieldType.number)
  ) : [];
  return (
    <Stack direction="column" gap={2}>
      {graphable.length > 0 && (
        <div data-testid="chart">
          <TimeSeries
            frames={graphable}
            timeRange={range}
            timeZone="utc"
            width={1100}
            height={300}
            legend={{ showLegend: true, displayMode: grafanaUi.LegendDisplayMode.List, placement: 'bottom', calcs: [] }}
          />
        </div>
      )}
      {prepared.map((f, i) => (
        <div key={i} data-testid="result-frame">
          <h4>
            {f.name || `Frame ${i + 1}`} ({f.length} rows)
          </h4>
          <Table data={f} width={1100} height={Math.min(400, 36 * (f.length + 1) + 10)} />
        </div>
      ))}
    </Stack>
  );
}

function QueryPage({ shell, ds }: { shell: Shell; ds: DataSourceApi }) {
  const [query, setQuery] = React.useState<grafanaData.DataQuery>(readStoredQuery);
  const [response, setResponse] = React.useState<DataQueryResponse | null>(null);
  const [running, setRunning] = React.useState(false);
  const latest = React.useRef(query);
  const range = React.useMemo<TimeRange>(() => {
    const to = dateTime();
    const fromT = dateTime(to.valueOf() - 3600 * 1000);
    return { from: fromT, to, raw: { from: 'now-1h', to: 'now' } };
  }, []);
  const Editor = shell.plugin.components.QueryEditor;
  const onChange = (q: grafanaData.DataQuery) => {
    latest.current = q;
    setQuery(q);
    localStorage.setItem(QUERY_KEY, JSON.stringify(q));
  };
  const run = () => {
    const q = latest.current;
    const request = {
      requestId: 'devshell',
      interval: '1m',
      intervalMs: 60000,
      maxDataPoints: 1000,
      range,
      rangeRaw: range.raw,
      scopedVars: {},
      targets: [q],
      timezone: 'utc',
      app: CoreApp.Explore,
      startTime: Date.now(),
    } as DataQueryRequest;
    setRunning(true);
    const obs = ds.query(request) as Observable<DataQueryResponse>;
    obs.subscribe({
      next: (r) => setResponse(r),
      error: (e: Error) => setResponse({ data: [], error: { message: e.message }, state: LoadingState.Error }),
      complete: () => setRunning(false),
    });
  };
  if (!Editor) {
    return <div>The plugin has no query editor</div>;
  }
  const errors = response?.errors ?? (response?.error ? [response.error] : []);
  return (
    <Stack direction="column" gap={2}>
      <Editor datasource={ds} query={query} onChange={onChange} onRunQuery={run} app={CoreApp.Explore} range={range} />
      <div>
        <Button icon="sync" onClick={run} disabled={running}>
          {running ? 'Running…' : 'Run query'}
        </Button>
      </div>
      <details>
        <summary>Query JSON</summary>
        <pre data-testid="query-json">{JSON.stringify(query, null, 2)}</pre>
      </details>
      {errors.map((e, i) => (
        <div key={i} data-testid="query-error">
          <Alert severity="error" title={e.message ?? 'Query failed'} />
        </div>
      ))}
      {response?.data?.length === 0 && errors.length === 0 && <div data-testid="no-data">No data</div>}
      {response && response.data.length > 0 && <Results frames={response.data as DataFrame[]} range={range} chart={(query as { queryType?: string }).queryType === 'time-series'} />}
    </Stack>
  );
}

function App({ shell, ds }: { shell: Shell; ds: DataSourceApi }) {
  const [tab, setTab] = React.useState(location.hash === '#settings' ? 'settings' : 'query');
  return (
    <div style={{ padding: 16, maxWidth: 1200 }}>
      <h2>{shell.meta.name} data source · dev shell</h2>
      <TabsBar>
        <Tab label="Settings" active={tab === 'settings'} onChangeTab={() => ((location.hash = 'settings'), setTab('settings'))} />
        <Tab label="Query" active={tab === 'query'} onChangeTab={() => ((location.hash = 'query'), setTab('query'))} />
      </TabsBar>
      <div style={{ paddingTop: 16 }}>{tab === 'settings' ? <SettingsPage shell={shell} /> : <QueryPage shell={shell} ds={ds} />}</div>
    </div>
  );
}

async function main() {
  setBackendSrv(backendSrv);
  setTemplateSrv(templateSrv);
  const root = createRoot(document.getElementById('root')!);
  const theme = createTheme({ colors: { mode: 'dark' } });
  try {
    const meta = (await backendSrv.get(`/public/plugins/${PLUGIN_ID}/plugin.json`)) as grafanaData.DataSourcePluginMeta;
    const mod = await loadPlugin(`/public/plugins/${PLUGIN_ID}/module.js`);
    const settings = (await backendSrv.get(`/api/datasources/uid/${UID}`)) as DataSourceSettings;
    const Ctor = mod.plugin.DataSourceClass as unknown as new (s: DataSourceInstanceSettings) => DataSourceApi;
    const ds = new Ctor(instanceSettings(settings, meta));
    root.render(
      <ThemeContext.Provider value={theme}>
        <GlobalStyles />
        <App shell={{ plugin: mod.plugin, meta }} ds={ds} />
      </ThemeContext.Provider>
    );
  } catch (e) {
    root.render(<pre data-testid="load-error">{String((e as Error).stack ?? e)}</pre>);
  }
}

main();
