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
// Grafana shares moment with every plugin at run time, so the shell must offer it too.
// eslint-disable-next-line no-restricted-imports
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
const ANNOTATION_KEY = 'varnholt-devshell-annotation';
const VARIABLE_KEY = 'varnholt-devshell-variable';
const INTERVAL_KEY = 'varnholt-devshell-interval';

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

// Dashboard variables of the shell, one of each kind the data source's variable editor lists
// (application, table, agents, group, column value) and a number, so template variables can be
// tried in every picker and text member.
const VARIABLES: Record<string, string | string[]> = {
  app: '%LWD.LINUX_OS',
  table: 'HOSTCPU',
  agent: ['host-a:LZ', 'host-b:LZ'],
  group: '*ALL_HOSTOS',
  node: 'host-a:LZ',
  threshold: '2',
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

function readStored<T>(key: string, fresh: () => T): T {
  try {
    const q = JSON.parse(localStorage.getItem(key) ?? 'null');
    if (q && typeof q === 'object') {
      return q;
    }
  } catch {
    // a broken stored value is replaced by a fresh one
  }
  return fresh();
}

// A new query starts from the data source's default, as Grafana starts one.
function readStoredQuery(ds: DataSourceApi): grafanaData.DataQuery {
  return readStored(QUERY_KEY, () => ({ refId: 'A', ...(ds.getDefaultQuery?.(CoreApp.Explore) ?? {}) }));
}

// The panel's interval Grafana would compute from its width and time range; the shell takes it
// from storage so that a test can pick one.
function panelIntervalMs(): number {
  return Number(localStorage.getItem(INTERVAL_KEY)) || 60000;
}

function Notices({ frames }: { frames: DataFrame[] }) {
  const notices = frames.flatMap((f) => f.meta?.notices ?? []);
  if (!notices.length) {
    return null;
  }
  // Grafana shows a frame's notices on the panel's header; the shell lists them above the result.
  return (
    <div data-testid="frame-notices">
      {notices.map((n, i) => (
        <Alert key={i} severity={n.severity === 'error' ? 'error' : n.severity === 'info' ? 'info' : 'warning'} title={n.text} bottomSpacing={1} />
      ))}
    </div>
  );
}

interface ShellAnnotation {
  time: number;
  title?: string;
  text?: string;
  tags?: string[];
}

// The annotation row a time-series panel draws under its chart: one marker per event at its
// time, the event's title, text and tags on hover and listed below.
function AnnotationRow({ events, range, width }: { events: ShellAnnotation[]; range: TimeRange; width: number }) {
  const from = range.from.valueOf();
  const span = range.to.valueOf() - from;
  return (
    <div data-testid="annotation-row">
      <div style={{ position: 'relative', height: 14, width, borderTop: '1px dashed #555' }}>
        {events
          .filter((e) => e.time >= from && e.time <= from + span)
          .map((e, i) => (
            <div
              key={i}
              title={`${e.title ?? ''}\n${e.text ?? ''}`}
              style={{ position: 'absolute', left: ((e.time - from) / span) * width - 5, top: 2, width: 0, height: 0, borderLeft: '5px solid transparent', borderRight: '5px solid transparent', borderBottom: '10px solid #f2495c' }}
            />
          ))}
      </div>
      <ul style={{ margin: 0, paddingLeft: 16, fontSize: 12 }}>
        {events.map((e, i) => (
          <li key={i} data-testid="annotation">
            {new Date(e.time).toISOString().slice(11, 19)} <b>{e.title}</b> {e.text?.replace(/\n/g, ' · ')} [{(e.tags ?? []).join(', ')}]
          </li>
        ))}
      </ul>
    </div>
  );
}

const FIELD_DEFAULTS = {
  color: { mode: FieldColorModeId.PaletteClassic },
  custom: { drawStyle: 'line', lineWidth: 1, fillOpacity: 10, showPoints: 'always', pointSize: 5, spanNulls: false },
};

function Results({ frames, range, chart, annotations }: { frames: DataFrame[]; range: TimeRange; chart: boolean; annotations?: ShellAnnotation[] }) {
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
          {annotations && <AnnotationRow events={annotations} range={range} width={1100} />}
        </div>
      )}
      <Notices frames={frames} />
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
  const [query, setQuery] = React.useState<grafanaData.DataQuery>(() => readStoredQuery(ds));
  const [annotations, setAnnotations] = React.useState<ShellAnnotation[] | undefined>(undefined);
  const [help, setHelp] = React.useState(false);
  const [response, setResponse] = React.useState<DataQueryResponse | null>(null);
  const [running, setRunning] = React.useState(false);
  const latest = React.useRef(query);
  const range = React.useMemo<TimeRange>(() => {
    const to = dateTime();
    const fromT = dateTime(to.valueOf() - 3600 * 1000);
    return { from: fromT, to, raw: { from: 'now-1h', to: 'now' } };
  }, []);
  const Editor = shell.plugin.components.QueryEditor;
  const Help = shell.plugin.components.QueryEditorHelp;
  const onChange = (q: grafanaData.DataQuery) => {
    latest.current = q;
    setQuery(q);
    localStorage.setItem(QUERY_KEY, JSON.stringify(q));
  };
  const request = (targets: grafanaData.DataQuery[]) => {
    const intervalMs = panelIntervalMs();
    const interval = `${Math.round(intervalMs / 1000)}s`;
    return {
      requestId: 'devshell',
      interval,
      intervalMs,
      maxDataPoints: 1000,
      range,
      rangeRaw: range.raw,
      // Grafana's query runner hands the panel's interval to the data source this way too.
      scopedVars: { __interval: { text: interval, value: interval }, __interval_ms: { text: String(intervalMs), value: intervalMs } },
      targets,
      timezone: 'utc',
      app: CoreApp.Dashboard,
      startTime: Date.now(),
    } as DataQueryRequest;
  };
  // The dashboard's annotation query (situation events) runs beside a time-series query, and
  // its events are drawn under the chart.
  const runAnnotations = () => {
    const support = ds.annotations;
    if (!support?.processEvents) {
      return;
    }
    const anno = readStoredAnnotation();
    const target = support.prepareQuery ? support.prepareQuery(anno) : anno.target;
    if (!target) {
      return;
    }
    (ds.query(request([target])) as Observable<DataQueryResponse>).subscribe({
      next: (r) => support.processEvents!(anno, r.data as DataFrame[]).subscribe((ev) => setAnnotations((ev ?? []) as ShellAnnotation[])),
      error: () => setAnnotations([]),
    });
  };
  const run = () => {
    const q = latest.current;
    setRunning(true);
    if ((q as { queryType?: string }).queryType === 'time-series') {
      runAnnotations();
    } else {
      setAnnotations(undefined);
    }
    const obs = ds.query(request([q])) as Observable<DataQueryResponse>;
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
      {Help && (
        <div>
          <Button size="sm" variant="secondary" icon="question-circle" onClick={() => setHelp(!help)}>
            {help ? 'Hide help' : 'Help'}
          </Button>
          {help && (
            <div data-testid="query-help" style={{ paddingTop: 8 }}>
              <Help datasource={ds} query={query} onClickExample={(q) => (onChange(q), setHelp(false))} />
            </div>
          )}
        </div>
      )}
      <div data-testid="display-text">{ds.getQueryDisplayText?.(query)}</div>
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
      {response && response.data.length > 0 && <Results frames={response.data as DataFrame[]} range={range} chart={(query as { queryType?: string }).queryType === 'time-series'} annotations={annotations} />}
    </Stack>
  );
}

const TABS = ['settings', 'query', 'variable', 'annotations'];

function readStoredAnnotation(): grafanaData.AnnotationQuery {
  return readStored(ANNOTATION_KEY, () => ({
    name: 'Situations',
    enable: true,
    iconColor: 'red',
    target: { refId: 'Anno', queryType: 'situations' },
  })) as grafanaData.AnnotationQuery;
}

// The dashboard settings' annotation page: the data source's annotation editor on the stored
// annotation query.
function AnnotationsPage({ ds }: { ds: DataSourceApi }) {
  const [anno, setAnno] = React.useState(readStoredAnnotation);
  const Editor = ds.annotations?.QueryEditor;
  if (!Editor) {
    return <div>The plugin has no annotation editor</div>;
  }
  const onChange = (target: grafanaData.DataQuery) => {
    const next = { ...anno, target };
    setAnno(next);
    localStorage.setItem(ANNOTATION_KEY, JSON.stringify(next));
  };
  return (
    <Stack direction="column" gap={2}>
      <Editor datasource={ds} query={anno.target!} onChange={onChange} onRunQuery={() => {}} annotation={anno} onAnnotationChange={setAnno} />
      <details>
        <summary>Annotation JSON</summary>
        <pre data-testid="annotation-json">{JSON.stringify(anno, null, 2)}</pre>
      </details>
    </Stack>
  );
}

// The variable page of dashboard settings: the data source's variable editor, and the values
// the variable would take ("Preview of values").
function VariablePage({ ds }: { ds: DataSourceApi }) {
  const [query, setQuery] = React.useState<grafanaData.DataQuery>(() => readStored(VARIABLE_KEY, () => ({ refId: 'variable' })));
  const [values, setValues] = React.useState<string[] | null>(null);
  const [error, setError] = React.useState<string | null>(null);
  const support = ds.variables as grafanaData.CustomVariableSupport<DataSourceApi> | undefined;
  if (!support || !('editor' in support)) {
    return <div>The plugin has no variable editor</div>;
  }
  const Editor = support.editor;
  const onChange = (q: grafanaData.DataQuery) => {
    setQuery(q);
    localStorage.setItem(VARIABLE_KEY, JSON.stringify(q));
  };
  const preview = () => {
    // The last list goes while the new one loads, so nobody (a test included) reads it as new.
    setValues(null);
    setError(null);
    const to = dateTime();
    const range = { from: dateTime(to.valueOf() - 3600000), to, raw: { from: 'now-1h', to: 'now' } };
    (support.query({ targets: [query], range, scopedVars: {}, requestId: 'variable' } as unknown as DataQueryRequest) as Observable<DataQueryResponse>).subscribe({
      next: (r) => {
        const frame = (r.data as DataFrame[])[0];
        const text = frame?.fields.find((f) => f.name === 'text');
        const value = frame?.fields.find((f) => f.name === 'value');
        setValues((value?.values ?? []).map((v: unknown, i: number) => `${text?.values[i]} = ${v}`));
      },
      error: (e: Error) => setError(e.message),
    });
  };
  return (
    <Stack direction="column" gap={2}>
      <Editor datasource={ds} query={query} onChange={onChange} onRunQuery={() => {}} />
      <div>
        <Button onClick={preview}>Preview of values</Button>
      </div>
      {error && <Alert severity="error" title={error} />}
      {values && (
        <ul data-testid="variable-values">
          {values.map((v) => (
            <li key={v}>{v}</li>
          ))}
        </ul>
      )}
      <details>
        <summary>Variable query JSON</summary>
        <pre data-testid="variable-json">{JSON.stringify(query, null, 2)}</pre>
      </details>
    </Stack>
  );
}

function App({ shell, ds }: { shell: Shell; ds: DataSourceApi }) {
  const [tab, setTab] = React.useState(TABS.includes(location.hash.slice(1)) ? location.hash.slice(1) : 'query');
  const go = (t: string) => ((location.hash = t), setTab(t));
  return (
    <div style={{ padding: 16, maxWidth: 1200 }}>
      <h2>{shell.meta.name} data source · dev shell</h2>
      <TabsBar>
        <Tab label="Settings" active={tab === 'settings'} onChangeTab={() => go('settings')} />
        <Tab label="Query" active={tab === 'query'} onChangeTab={() => go('query')} />
        <Tab label="Variable" active={tab === 'variable'} onChangeTab={() => go('variable')} />
        <Tab label="Annotations" active={tab === 'annotations'} onChangeTab={() => go('annotations')} />
      </TabsBar>
      <div style={{ paddingTop: 16 }}>
        {tab === 'settings' && <SettingsPage shell={shell} />}
        {tab === 'query' && <QueryPage shell={shell} ds={ds} />}
        {tab === 'variable' && <VariablePage ds={ds} />}
        {tab === 'annotations' && <AnnotationsPage ds={ds} />}
      </div>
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
    // Tests reach the data source's methods that Grafana calls outside any editor (Explore).
    (window as unknown as { varnholtDataSource: DataSourceApi }).varnholtDataSource = ds;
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
