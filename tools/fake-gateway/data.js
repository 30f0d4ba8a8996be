'use strict';
// Deterministic gateway content: a handful of monitoring servers, applications with their
// tables, agents, actions and situation events. Every call returns fresh copies so that a test
// may change what it got without touching the defaults.

const AFFINITY_HOST = { id: '%LWD.LINUX_OS', displayText: 'Host OS', productCode: 'HO', symbol: 'hostos' };
const AFFINITY_DB = { id: '%LWD.DB_CORE', displayText: 'Database server', productCode: 'DB', symbol: 'dbserver' };
const AFFINITY_WEB = { id: '%LWD.WEB_SRV', displayText: 'Web application', productCode: 'WA', symbol: 'webapp' };
const AFFINITY_OTHER = { id: '%ZZZ.UNLISTED', displayText: 'Unlisted product', productCode: 'ZZ', symbol: 'unlisted' };
// Differs from a supported affinity in letter case only: not supported.
const AFFINITY_LOWER = { id: '%lwd.linux_os', displayText: 'Host OS (old agent)', productCode: 'HX', symbol: 'hostold' };

function column(id, type, extra = {}) {
  return {
    id,
    name: extra.name || id.charAt(0) + id.slice(1).toLowerCase().replace(/_/g, ' '),
    attributeName: id,
    vbxName: id.toLowerCase(),
    description: extra.description || `The ${id.toLowerCase()} value`,
    type,
    maxLength: type === 'string' ? 64 : 0,
    sortType: type === 'string' ? 'alpha' : 'numeric',
    version: 1,
    defaultSortDirection: 'asc',
    enums: extra.enums || null,
    extensions: extra.extensions || null,
    scaleFactor: 0,
    precision: type === 'float' ? 2 : 0,
    printf: '',
    unit: extra.unit || '',
    timeSeriesRole: extra.timeSeriesRole || '',
  };
}

// Table definitions. Column types steer what POST /metrics returns for that column.
const TABLES = {
  HOSTCPU: {
    affinity: AFFINITY_HOST,
    name: 'Host CPU',
    description: 'Processor usage per host',
    columns: [
      column('WRITETIME', 'timestamp', { timeSeriesRole: 'time' }),
      column('ORIGINNODE', 'string', { timeSeriesRole: 'label' }),
      column('CPUID', 'integer', { timeSeriesRole: 'label' }),
      column('USERCPU', 'float', { unit: 'percent', timeSeriesRole: 'metric' }),
      column('SYSCPU', 'float', { unit: 'percent', timeSeriesRole: 'metric' }),
      column('IDLECPU', 'float', { unit: 'percent', timeSeriesRole: 'metric' }),
      column('STATE', 'string', { enums: { '0': 'offline', '1': 'online', '2': 2 } }),
    ],
  },
  HOSTMEM: {
    affinity: AFFINITY_HOST,
    name: 'Host memory',
    description: 'Memory usage per host',
    columns: [
      column('WRITETIME', 'timestamp', { timeSeriesRole: 'time' }),
      column('ORIGINNODE', 'string', { timeSeriesRole: 'label' }),
      column('TOTALMB', 'integer', { unit: 'MiB', timeSeriesRole: 'metric' }),
      column('FREEMB', 'integer', { unit: 'MiB', timeSeriesRole: 'metric' }),
      column('USEDPCT', 'float', { unit: 'percent', timeSeriesRole: 'metric' }),
    ],
  },
  HOSTDISKOLD: {
    affinity: AFFINITY_LOWER,
    name: 'Host disks (old agent)',
    description: 'Disk usage reported by agents before 6.3',
    columns: [column('ORIGINNODE', 'string'), column('MOUNT', 'string'), column('USEDPCT', 'float', { unit: 'percent' })],
  },
  DBSESSIONS: {
    affinity: AFFINITY_DB,
    name: 'Database sessions',
    description: 'Open sessions per database <primary & standby>',
    columns: [
      column('WRITETIME', 'timestamp'),
      column('ORIGINNODE', 'string'),
      column('DBNAME', 'string'),
      column('SESSIONS', 'integer'),
      column('WAITMS', 'float', { unit: 'ms' }),
    ],
  },
  WEBREQ: {
    affinity: AFFINITY_WEB,
    name: 'Web requests',
    description: 'Request rates',
    columns: [
      column('WRITETIME', 'timestamp'),
      column('ORIGINNODE', 'string'),
      column('URI', 'string'),
      column('RATE', 'float', { unit: 'reqps' }),
    ],
  },
  LEGACY: {
    affinity: AFFINITY_OTHER,
    name: 'Legacy table',
    description: 'A table of a product the plugin does not support',
    columns: [column('ORIGINNODE', 'string'), column('VALUE', 'integer')],
  },
};

const AGENTS = [
  { name: 'host-a:LZ', qens: 'qens-1', online: true, affinity: AFFINITY_HOST },
  { name: 'host-b:LZ', qens: 'qens-1', online: true, affinity: AFFINITY_HOST },
  { name: 'host-c:LZ', qens: 'qens-2', online: false, affinity: AFFINITY_HOST },
  { name: 'db-1:DB', qens: 'qens-2', online: true, affinity: AFFINITY_DB },
  { name: 'web-1:WA', qens: 'qens-1', online: true, affinity: AFFINITY_WEB },
];

function clone(v) {
  return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
}

function health() {
  return {
    kelStatuses: {
      1: { id: 1, status: 'success', url: 'https://qens-1.example.test:3661' },
      2: { id: 2, status: 'success', url: 'https://qens-2.example.test:3661' },
    },
    __debug: { took: '3ms', node: 'gateway-0' },
  };
}

function applications() {
  const byAffinity = new Map();
  for (const [id, t] of Object.entries(TABLES)) {
    const key = t.affinity.id;
    if (!byAffinity.has(key)) byAffinity.set(key, { affinity: t.affinity, tables: [] });
    byAffinity.get(key).tables.push({ id, name: t.name, historyCollectionEligibility: t.affinity === AFFINITY_OTHER || t.affinity === AFFINITY_LOWER ? 'no' : 'yes' });
  }
  let version = 600;
  return [...byAffinity.values()].map(({ affinity, tables }) => ({
    applicationCode: affinity.productCode,
    applicationName: affinity.displayText,
    productCode: affinity.productCode,
    id: affinity.id,
    version: version++,
    tables,
    affinityEntity: clone(affinity),
  }));
}

function table(id) {
  const t = TABLES[id];
  if (!t) return null;
  const columns = {};
  for (const c of t.columns) columns[c.id] = clone(c);
  return {
    productCode: t.affinity.productCode,
    applicationCode: t.affinity.productCode,
    applicationName: t.affinity.displayText,
    id,
    name: t.name,
    description: t.description,
    columns,
    affinityEntity: clone(t.affinity),
    versionOfIntroduction: 610,
    versionOfLastUpdate: 630,
  };
}

function agentRecord(a) {
  return {
    originnode: a.name,
    managingQens: a.qens,
    isOnline: a.online,
    version: 63001,
    versionString: '06.30.01',
    productCode: a.affinity.productCode,
    affinityEntity: clone(a.affinity),
  };
}

// The agents payload, optionally narrowed to one product code or affinity id.
function agents({ productCode, affinityId } = {}) {
  const pick = AGENTS.filter(
    (a) => (!productCode || a.affinity.productCode === productCode) && (!affinityId || a.affinity.id === affinityId),
  );
  const out = { agents: {}, groups: {}, unsupportedAgents: {} };
  for (const a of pick) out.agents[a.name] = agentRecord(a);
  const byAffinity = new Map();
  for (const a of pick) {
    if (!byAffinity.has(a.affinity.id)) byAffinity.set(a.affinity.id, []);
    byAffinity.get(a.affinity.id).push(a);
  }
  for (const [, list] of byAffinity) {
    const name = `*ALL_${list[0].affinity.symbol.toUpperCase()}`;
    out.groups[name] = { name, affinityEntity: clone(list[0].affinity), agents: list.map((a) => a.name) };
  }
  if (!productCode && !affinityId) {
    out.unsupportedAgents['old-1:XX'] = {
      originnode: 'old-1:XX',
      managingQens: 'qens-2',
      isOnline: false,
      version: 51000,
      versionString: '05.10.00',
      productCode: 'XX',
      affinityEntity: clone(AFFINITY_OTHER),
    };
  }
  return out;
}

function actions({ affinityId } = {}) {
  const all = [
    {
      id: 'restart-agent',
      affinityId: AFFINITY_HOST.id,
      name: 'Restart agent',
      command: { pattern: ['restart', { var: 'node' }, 1], variables: ['node'] },
      version: 1,
    },
    {
      id: 'flush-cache',
      affinityId: AFFINITY_DB.id,
      name: 'Flush cache',
      command: { pattern: ['flush', { var: 'dbname' }], variables: ['dbname'] },
      version: 2,
    },
  ];
  return { error: '', data: affinityId ? all.filter((a) => a.affinityId === affinityId) : all };
}

function events() {
  return [
    {
      id: 'ev-1001',
      originnode: 'host-a:LZ',
      status: 'Open',
      atomize: '',
      node: 'qens-1',
      localTimestamp: '2024-05-01T10:00:00+02:00',
      result: 'CPU busy above 90',
      sitcount: 3,
      type: 'Sampled',
      name: 'High_CPU',
    },
    {
      id: 'ev-1002',
      originnode: 'db-1:DB',
      status: 'Acknowledged',
      atomize: 'PROD',
      node: 'qens-2',
      localTimestamp: '2024-05-01T08:30:15.250Z',
      result: 'Sessions waiting',
      sitcount: 1,
      type: 'Pure',
      name: 'DB_Wait',
    },
    {
      id: 'ev-1003',
      originnode: 'web-1:WA',
      status: 'Closed',
      atomize: '',
      node: 'qens-1',
      localTimestamp: null,
      result: '',
      sitcount: 7,
      type: 'Sampled',
      name: 'Web_Slow <5xx & 4xx>',
    },
  ];
}

// Wraps a payload in the aggregated envelope.
function envelope(data, { status = 'success', perKelRecErrors = {}, gatewayError = '', debug } = {}) {
  return {
    __debug: debug === undefined ? { took: '2ms', cache: 'miss' } : debug,
    status,
    data,
    perKelRecErrors,
    gatewayError,
  };
}

// The ways an aggregated answer can go wrong, each applied to the envelope the route would
// normally send: fault(envelope, opts) -> {status, body, contentType?}. Used by the gateway's
// 'envelope' mode (opts come from setMode).
const ENVELOPE_FAULTS = {
  // The request failed as a whole; status and data still look fine.
  gatewayError: (env, o) => ({ status: 200, body: { ...env, gatewayError: o.text || 'all QENS servers timed out' } }),
  // "error" without a text.
  statusError: (env) => ({ status: 200, body: { ...env, status: 'error', gatewayError: '' } }),
  // A good-looking envelope under another HTTP status (201, 204, 500, ...).
  httpStatus: (env, o) => ({ status: o.status || 500, body: env }),
  noData: (env) => {
    const body = { ...env };
    delete body.data;
    return { status: 200, body };
  },
  nullData: (env) => ({ status: 200, body: { ...env, data: null } }),
  // status replaced by o.status; left out when o.status is undefined.
  statusText: (env, o) => {
    const body = { ...env };
    if (o.status === undefined) delete body.status;
    else body.status = o.status;
    return { status: 200, body };
  },
  partial: (env, o) => ({
    status: 200,
    body: { ...env, status: 'partial', perKelRecErrors: o.errors || { 'qens-2': 'timeout after 30s' } },
  }),
  noDebug: (env) => {
    const body = { ...env };
    delete body.__debug;
    return { status: 200, body };
  },
  // What a proxy in front of the gateway sends when the gateway is down.
  notJson: (env, o) => ({
    status: o.status || 502,
    body: o.text || '<html><body>502 Bad Gateway & more</body></html>',
    contentType: 'text/html',
  }),
};

function envelopeFault(name, env, opts = {}) {
  const f = ENVELOPE_FAULTS[name];
  if (!f) throw new Error(`unknown envelope fault '${name}' (known: ${Object.keys(ENVELOPE_FAULTS).join(', ')})`);
  return f(clone(env), opts);
}

module.exports = {
  TABLES,
  AGENTS,
  ENVELOPE_FAULTS,
  health,
  applications,
  table,
  agents,
  actions,
  events,
  envelope,
  envelopeFault,
  clone,
};
