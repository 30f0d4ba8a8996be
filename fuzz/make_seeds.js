'use strict';
// Writes the fuzzers' seed corpora (fuzz/corpus/<target>/) from the fake gateway's answers and
// a few hand-made inputs in each target's input format (see the header of each fuzz/*.cc).
// Run from anywhere: node fuzz/make_seeds.js. Existing seed files of the same name are
// replaced; the output is deterministic.

const fs = require('node:fs');
const path = require('node:path');
const data = require('../tools/fake-gateway/data');
const { encodeMetricsResponse, buildMetricsResponse, messageFromColumns } = require('../tools/fake-gateway/metrics');

const ROOT = path.join(__dirname, 'corpus');

function write(target, name, bytes) {
  const dir = path.join(ROOT, target);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, name), bytes);
}

const json = (v) => Buffer.from(JSON.stringify(v));
const joinNul = (parts) => Buffer.from(parts.join('\0'));
const withFlags = (flags, rest) => Buffer.concat([Buffer.from([flags]), rest]);

// --- fuzz_metrics_answer: kind byte + MetricsResponse --------------------------------------
const RANGE = { from: '2024-05-01T09:00:00Z', to: '2024-05-01T10:00:00Z' };
const tableParams = (history) => ({
  queryType: 'metrics',
  tableId: 'HOSTCPU',
  columns: [{ id: 'WRITETIME' }, { id: 'ORIGINNODE' }, { id: 'CPUID' }, { id: 'USERCPU' }, { id: 'USERCPU', aggregationFunction: 'MAX' }, { id: 'STATE' }],
  history,
  timeRange: RANGE,
});
const tsParams = (labels) => ({
  queryType: 'time-series',
  tableId: 'HOSTCPU',
  columns: ['USERCPU', 'SYSCPU'],
  aggregationFunctions: ['AVG'],
  aggregationIntervalMinutes: 15,
  labels,
  timeRange: RANGE,
});
const answer = (kind, msg) => withFlags(kind, encodeMetricsResponse(msg));
write('fuzz_metrics_answer', 'table', answer(0, buildMetricsResponse(tableParams(false))));
write('fuzz_metrics_answer', 'table_history', answer(1, buildMetricsResponse(tableParams(true))));
write('fuzz_metrics_answer', 'table_partial', answer(0, buildMetricsResponse(tableParams(false), { perSourceErrors: { 'qens-2': 'timeout' }, nullColumns: ['CPUID'] })));
write('fuzz_metrics_answer', 'ts_labels', answer(2, buildMetricsResponse(tsParams(['CPUID']), { buckets: 3 })));
write('fuzz_metrics_answer', 'ts_text_buckets', answer(2, buildMetricsResponse(tsParams(['CPUID']), { buckets: 2, timeBucket: 'string' })));
write('fuzz_metrics_answer', 'ts_agents', answer(3, buildMetricsResponse(tsParams(['ORIGINNODE', 'CPUID']), { buckets: 2, agents: 2 })));
write(
  'fuzz_metrics_answer',
  'short_columns',
  answer(
    1,
    messageFromColumns([
      { name: 'WRITETIME', kind: 'string', cells: ['2024-05-01T10:00:00Z', 'not a time', null] },
      { name: 'N', kind: 'int64', cells: [1, null] },
      { name: 'N', kind: 'float64', cells: [null, 2.5, 3] },
      { name: 'T', kind: 'timestamp', cells: [0, null, -62135596800000], offsets: [3600, 0, 0] },
    ]),
  ),
);
write('fuzz_metrics_answer', 'empty', answer(0, { status: 'success' }));

// --- fuzz_metrics_wire: the same inputs, plus encodings only a hand-written answer has ----
for (const name of fs.readdirSync(path.join(ROOT, 'fuzz_metrics_answer'))) {
  write('fuzz_metrics_wire', name, fs.readFileSync(path.join(ROOT, 'fuzz_metrics_answer', name)));
}
// An int64 column (field 2): name "N", one unpacked value, a packed record of two, null index 1
// unpacked; an unknown group (field 12) around a varint; a second name that wins.
write(
  'fuzz_metrics_wire',
  'unpacked_and_groups',
  withFlags(0, Buffer.from([0x12, 0x14, 0x0a, 0x01, 0x4e, 0x10, 0x07, 0x12, 0x02, 0x01, 0x02, 0x18, 0x01, 0x63, 0x08, 0x05, 0x64, 0x0a, 0x01, 0x4d, 0x10, 0x09])),
);

// --- fuzz_gateway_json: one JSON answer -----------------------------------------------------
write('fuzz_gateway_json', 'applications', json(data.envelope(data.applications())));
write('fuzz_gateway_json', 'table', json(data.envelope(data.table('HOSTCPU'))));
write('fuzz_gateway_json', 'agents', json(data.envelope(data.agents())));
write('fuzz_gateway_json', 'events', json(data.envelope(data.events())));
write('fuzz_gateway_json', 'events_partial', json(data.envelopeFault('partial', data.envelope(data.events())).body));
write('fuzz_gateway_json', 'gateway_error', json(data.envelopeFault('gatewayError', data.envelope([])).body));
write('fuzz_gateway_json', 'actions', json(data.actions()));
write('fuzz_gateway_json', 'health', json(data.health()));
write('fuzz_gateway_json', 'error_body', json({ gatewayError: 'unauthorized', reason: 'token expired' }));
write('fuzz_gateway_json', 'values', Buffer.from('[1e400,-0,0.1,12345678901234567890,"\\ud800\\u00e9<&>",{"a":1,"a":2},[[]],{},null,true]'));

// --- fuzz_query_json: range byte (+16 bytes) + query JSON ---------------------------------
const metricsQuery = {
  refId: 'A',
  tesselParams: {
    queryType: 'metrics',
    applicationCode: 'HO',
    affinityId: '%LWD.LINUX_OS',
    tableId: 'HOSTCPU',
    columns: [{ id: 'ORIGINNODE' }, { id: 'USERCPU', aggregationFunction: 'MAX' }, { id: 'CPUID', aggregationFunction: '' }],
    agentsAndGroups: [{ type: 'agent', name: 'host-a:LZ' }, '*ALL_HOSTS', [1, 2]],
    history: true,
    filter: {
      aggregated: { or: [{ clause: { columnId: 'USERCPU', operator: '>', userDefinedValue: 2.5 } }, { and: [{ clause: { columnId: 'STATE', operator: '=', userDefinedValue: { b: 1, a: [true, null, 'x', 1e-7] } } }] }] },
      nonAggregated: { clause: { columnId: 'ORIGINNODE', operator: 'LIKE', userDefinedValue: 'host-%' } },
    },
    orderBy: [{ columnId: 'USERCPU', aggregationFunction: 'MAX', type: 'desc' }, { columnId: 'ORIGINNODE', type: 'asc' }],
    groupBy: ['ORIGINNODE'],
    parmas: [{ name: 'LIMIT', value: '10', length: 2 }, { name: 'NOVAL' }],
  },
};
const tsQuery = {
  refId: 'B',
  tesselParams: {
    queryType: 'time-series',
    affinityId: '%LWD.LINUX_OS',
    tableId: 'HOSTCPU',
    columns: ['USERCPU', 'SYSCPU'],
    aggregationFunctions: ['AVG', 'MAX'],
    aggregationIntervalMinutes: 15,
    agentsAndGroups: ['host-a:LZ'],
    filter: { clause: { columnId: 'CPUID', operator: '=', userDefinedValue: 0 } },
    labels: ['ORIGINNODE', 'CPUID'],
    orderBy: [{ columnId: 'USERCPU', type: 'desc' }],
    limit: 100,
  },
};
const range = Buffer.alloc(16);
range.writeBigInt64LE(-62135596800000n, 0);
range.writeBigInt64LE(253402300799999n, 8);
write('fuzz_query_json', 'metrics', withFlags(0, json(metricsQuery)));
write('fuzz_query_json', 'time_series', withFlags(0, json(tsQuery)));
write('fuzz_query_json', 'time_series_wide_range', withFlags(1, Buffer.concat([range, json(tsQuery)])));
write('fuzz_query_json', 'null_params', withFlags(0, Buffer.from('{"refId":"A","tesselParams":null}')));

// --- fuzz_settings: flags + json \0 user \0 secure values -----------------------------------
// Secrets carry the marker "SeCrEt" that the target looks for in error texts and log lines.
write('fuzz_settings', 'defaults', withFlags(0, Buffer.from('{}')));
write('fuzz_settings', 'empty', withFlags(0, Buffer.alloc(0)));
write(
  'fuzz_settings',
  'timeouts_headers',
  withFlags(0, joinNul([json({ timeout: 5.7, dialTimeout: 'x', httpMaxConnsPerHost: 4, httpHeaderName1: 'X-Team', httpHeaderName2: 'Bad Name', oauthPassThru: true }), '', '', '', '', '', '', 'team-SeCrEt-value-1', 'bad\nSeCrEt'])),
);
write('fuzz_settings', 'basic_auth', withFlags(1, joinNul([json({ basicAuth: true, basicAuthUser: 'grafana' }), 'viewer', 'pw-SeCrEt-1', 'pw-SeCrEt-2'])));
write(
  'fuzz_settings',
  'tls',
  withFlags(0, joinNul([json({ tlsAuth: true, tlsAuthWithCACert: true, tlsSkipVerify: false, serverName: 'gw.local' }), '', '', '', '-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n', '-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n', 'SeCrEt key\n-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n'])),
);
write('fuzz_settings', 'not_object', withFlags(2, Buffer.from('[1,2]')));
// URL shapes (flags bits 2-4) with a URL password (part 10) and user (part 11).
const URL_SHAPES = ['url_plain', 'url_scheme_relative', 'url_upper_scheme', 'url_https_query', 'url_user_only', 'url_ipv6', 'url_other_scheme'];
URL_SHAPES.forEach((name, i) => {
  const secure = ['', '', '', '', '', '', ''];
  write('fuzz_settings', name, withFlags((i + 1) << 2, joinNul(['{}', '', ...secure, i % 2 ? 'p@ss/w:rd%' : 'pw', i === 3 ? 'us er@x' : 'urluser'])));
});

// --- fuzz_resource_paths: flags + path \0 url \0 identifier ----------------------------------
const route = (flags, p, url, id = '') => withFlags(flags, joinNul([p, url, id]));
write('fuzz_resource_paths', 'applications', route(0, 'metadata/applications', '/api/plugins/x/resources/metadata/applications'));
write('fuzz_resource_paths', 'table_escaped', route(1, 'metadata/tables/id/a%2F..%2Fb', 'x', '../secret'));
write('fuzz_resource_paths', 'table_dots', route(2, 'metadata/tables/id/..', 'x', '.'));
write('fuzz_resource_paths', 'agents_affinity', route(3, 'agents/affinityId/%25LWD.LINUX_OS', 'x', '%LWD.LINUX_OS'));
write('fuzz_resource_paths', 'agents_product', route(0, 'agents/productCode/H%20O', 'x', 'H O'));
write('fuzz_resource_paths', 'actions_query', route(1, 'actions/affinityId/%2525LWD.DB_CORE', 'a?contextVariable=node&contextVariable=x%3By&other=1', ''));
write('fuzz_resource_paths', 'no_user', route(4, 'actions', 'a?contextVariable=1', ''));
write('fuzz_resource_paths', 'post', route(8, 'agents', '', ''));
write('fuzz_resource_paths', 'bad_escape', route(0, 'metadata/tables/id/%zz', '', '%'));
