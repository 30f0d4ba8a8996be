'use strict';
// The editor's JSON logic where the browser cannot show a fault: how filters of every shape are
// recognised (a hand-written filter must never be rewritten into a smaller one), how clause
// values are typed, and what survives a change of query type.

const assert = require('node:assert/strict');
const path = require('node:path');
const { test } = require('node:test');
const esbuild = require('esbuild');

function load(file) {
  const out = esbuild.buildSync({
    entryPoints: [path.join(__dirname, '..', 'src', file)],
    bundle: true,
    write: false,
    format: 'cjs',
    platform: 'node',
  });
  const m = { exports: {} };
  new Function('module', 'exports', 'require', out.outputFiles[0].text)(m, m.exports, require);
  return m.exports;
}
const q = load('query.ts');
const { situationAnnotations } = load('annotations.ts');
const { urlProblem, secondsValue } = load('settings.ts');

const clause = (columnId, userDefinedValue = 1) => ({ columnId, operator: '=', userDefinedValue });

test('filters the editor can show as AND-ed clauses, and those it must keep as they are', () => {
  const cases = [
    ['absent', undefined, []],
    ['null', null, []],
    ['one clause', { clause: clause('A') }, [clause('A')]],
    ['one clause, null siblings', { or: null, and: null, clause: clause('A') }, [clause('A')]],
    ['AND of clauses', { and: [{ clause: clause('A') }, { clause: clause('B') }] }, [clause('A'), clause('B')]],
    ['OR of clauses', { or: [{ clause: clause('A') }] }, null],
    ['nested AND', { and: [{ and: [{ clause: clause('A') }] }] }, null],
    ['clause beside AND', { and: [{ clause: clause('A') }], clause: clause('B') }, null],
    ['AND entry with two members', { and: [{ clause: clause('A'), or: [] }] }, null],
  ];
  for (const [name, filter, want] of cases) {
    assert.deepEqual(q.simpleClauses(filter), want, name);
  }
  // What the editor writes it reads back as the same clauses.
  const written = q.filterFromClauses([clause('A'), clause('B', 'x')]);
  assert.deepEqual(q.simpleClauses(written), [clause('A'), clause('B', 'x')]);
  assert.equal(q.filterFromClauses([]), null);
});

test('clause values are numbers only for numeric columns and numeric text', () => {
  const cases = [
    ['2.5', 'float', 2.5],
    ['-3', 'integer', -3],
    ['1e3', 'float', 1000],
    ['2.5', 'string', '2.5'],
    ['$threshold', 'float', '$threshold'],
    ['', 'integer', ''],
    ['0x10', 'integer', '0x10'],
    ['7', undefined, '7'],
  ];
  for (const [text, type, want] of cases) {
    assert.equal(q.clauseValue(text, type), want, `${text} as ${type}`);
  }
  assert.equal(q.clauseText({ a: 1 }), '{"a":1}');
  assert.equal(q.clauseText(null), '');
});

test('switching the type puts the settings aside and switching back restores them', () => {
  const metrics = {
    refId: 'A',
    queryType: 'metrics',
    tesselParams: {
      queryType: 'metrics',
      applicationCode: 'HO',
      affinityId: '%X.Y',
      tableId: 'T',
      columns: [{ id: 'C', aggregationFunction: 'MAX' }],
      agentsAndGroups: ['a'],
      filter: { nonAggregated: { clause: clause('C') } },
    },
  };
  // A type met for the first time starts from what both forms share; the interval is automatic.
  const ts = q.withQueryType(metrics, 'time-series');
  assert.deepEqual(ts.tesselParams, { queryType: 'time-series', affinityId: '%X.Y', tableId: 'T', agentsAndGroups: ['a'] });
  assert.deepEqual(ts.keptParams, { metrics: metrics.tesselParams });
  const tsEdited = { ...ts, tesselParams: { ...ts.tesselParams, columns: ['U'], labels: ['ORIGINNODE'] } };
  const sit = q.withQueryType(tsEdited, 'situations');
  assert.equal(sit.tesselParams, undefined);
  assert.deepEqual(Object.keys(sit.keptParams).sort(), ['metrics', 'time-series']);
  // Back and forth over every type: each comes back exactly as it was left.
  const back = q.withQueryType(sit, 'metrics');
  assert.deepEqual(back.tesselParams, metrics.tesselParams);
  assert.equal(back.queryType, 'metrics');
  assert.deepEqual(q.withQueryType(back, 'time-series').tesselParams, tsEdited.tesselParams);
  assert.deepEqual(q.withQueryType(q.withQueryType(back, 'time-series'), 'metrics'), back);
  assert.equal(q.withQueryType(metrics, 'metrics'), metrics);
  // What is kept never reaches the backend.
  assert.equal('keptParams' in q.requestForm(back), false);
});

test('saved queries without a top-level type are recognised by their members', () => {
  const cases = [
    ['time-series members', { tesselParams: { tableId: 'T', columns: ['USERCPU'], aggregationFunctions: ['AVG'], labels: ['ORIGINNODE'] } }, 'time-series'],
    ['interval only', { tesselParams: { tableId: 'T', aggregationIntervalMinutes: 5 } }, 'time-series'],
    ['column names as texts', { tesselParams: { tableId: 'T', columns: ['USERCPU'] } }, 'time-series'],
    ['inner queryType', { tesselParams: { queryType: 'time-series', tableId: 'T' } }, 'time-series'],
    ['column records', { tesselParams: { tableId: 'T', columns: [{ id: 'C' }], groupBy: ['C'] } }, 'metrics'],
    ['nothing', {}, 'metrics'],
    ['unknown top-level type', { queryType: 'nonsense', tesselParams: { labels: ['L'] } }, 'time-series'],
  ];
  for (const [name, query, want] of cases) {
    assert.equal(q.queryTypeOf({ refId: 'A', ...query }), want, name);
  }

  // Sent with its type at the top level, and its column names stay texts.
  const legacy = { refId: 'A', tesselParams: { tableId: 'HOSTCPU', columns: ['USERCPU'], aggregationFunctions: ['AVG'], aggregationIntervalMinutes: 5 } };
  const sent = q.requestForm(legacy, 60000);
  assert.equal(sent.queryType, 'time-series');
  assert.deepEqual(sent.tesselParams.columns, ['USERCPU']);
  // Read as a table query, names become column records, never objects of characters.
  assert.deepEqual(q.metricsParams({ tesselParams: { columns: ['USERCPU', { id: 'X' }] } }).columns, [{ id: 'USERCPU' }, { id: 'X' }]);
  assert.deepEqual(q.timeSeriesParams({ tesselParams: { columns: [{ id: 'USERCPU' }, 'X'] } }).columns, ['USERCPU', 'X']);
});

test('completeness: rows being added stay in the query but are not sent, and hold back the run', () => {
  const base = { refId: 'A', queryType: 'metrics', tesselParams: { queryType: 'metrics', tableId: 'T', columns: [{ id: 'C' }] } };
  const withP = (patch) => ({ ...base, tesselParams: { ...base.tesselParams, ...patch } });
  const cases = [
    ['complete', base, []],
    ['no table', withP({ tableId: '' }), ['a table']],
    ['no column', withP({ columns: [] }), ['a column']],
    ['blank column', withP({ columns: [{ id: 'C' }, { id: '' }] }), ['the columns']],
    ['blank condition', withP({ filter: { nonAggregated: q.filterFromClauses([clause('C'), { columnId: '', operator: '=', userDefinedValue: '' }]) } }), ['the filter']],
    ['condition without value', withP({ filter: { aggregated: q.filterFromClauses([{ columnId: 'C', operator: '>', userDefinedValue: '' }]) } }), ['the having conditions']],
    ['a zero is a value', withP({ filter: { nonAggregated: q.filterFromClauses([clause('C', 0)]) } }), []],
    ['blank ordering', withP({ orderBy: [{ columnId: '', type: 'asc' }] }), ['the ordering']],
    ['blank parameter', withP({ parmas: [{ name: '', value: '' }] }), ['the parameters']],
    ['hand-written filter is not judged', withP({ filter: { nonAggregated: { or: [{ clause: { columnId: '' } }] } } }), []],
    ['situations', { refId: 'A', queryType: 'situations' }, []],
    ['time series without value column', { refId: 'A', queryType: 'time-series', tesselParams: { tableId: 'T', columns: [] } }, ['a value column']],
  ];
  for (const [name, query, want] of cases) {
    assert.deepEqual(q.incompleteParts(query), want, name);
  }

  // A saved query holding a blank row still runs, without the row.
  const half = withP({
    columns: [{ id: 'C' }, { id: '' }],
    filter: { nonAggregated: q.filterFromClauses([clause('C'), { columnId: '', operator: '=', userDefinedValue: '' }]), aggregated: null },
    orderBy: [{ columnId: '', type: 'asc' }],
    parmas: [{ name: 'N', value: '1' }, { name: '', value: '' }],
  });
  assert.equal(q.isRunnable(half), true);
  assert.deepEqual(q.requestForm(half).tesselParams, {
    queryType: 'metrics',
    tableId: 'T',
    columns: [{ id: 'C' }],
    filter: { nonAggregated: { and: [{ clause: clause('C') }] }, aggregated: null },
    orderBy: [],
    parmas: [{ name: 'N', value: '1' }],
  });
  assert.equal(q.isRunnable(withP({ columns: [{ id: '' }] })), false);
  // Rows added and removed again, leaving nulls behind, send the same request: no new run.
  assert.equal(q.requestKey(withP({ filter: { aggregated: null, nonAggregated: null }, parmas: null })), q.requestKey(base));
  assert.notEqual(q.requestKey(withP({ columns: [{ id: 'C' }, { id: 'D' }] })), q.requestKey(base));
});

test('the automatic interval follows the panel in whole minutes, at least one; explicit minutes stay', () => {
  const ts = (p) => ({ refId: 'A', queryType: 'time-series', tesselParams: { tableId: 'T', columns: ['C'], ...p } });
  const cases = [
    [undefined, 20000, 1],
    [undefined, 60000, 1],
    [undefined, 61000, 2],
    [undefined, 3600000, 60],
    [undefined, undefined, 1],
    [null, 300000, 5],
    [15, 60000, 15],
  ];
  for (const [minutes, intervalMs, want] of cases) {
    const sent = q.requestForm(ts(minutes === undefined ? {} : { aggregationIntervalMinutes: minutes }), intervalMs);
    assert.equal(sent.tesselParams.aggregationIntervalMinutes, want, `${minutes} at ${intervalMs} ms`);
  }
});

test('legends: auto names series by their labels, templates by labels and the value name', () => {
  const f = { name: 'AVG(USERCPU)', labels: { ORIGINNODE: 'host-b:LZ', CPUID: '0' } };
  const cases = [
    [undefined, f, 1, '0 host-b:LZ'],
    ['', f, 2, 'AVG(USERCPU) 0 host-b:LZ'],
    [undefined, { name: 'AVG(USERCPU)' }, 1, 'AVG(USERCPU)'],
    ['{{originnode}} cpu {{ CPUID }}', f, 1, 'host-b:LZ cpu 0'],
    ['{{__value}} on {{ORIGINNODE}}', f, 1, 'AVG(USERCPU) on host-b:LZ'],
    ['{{MISSING}}x', f, 1, 'x'],
  ];
  for (const [tpl, field, n, want] of cases) {
    assert.equal(q.legendName(tpl, field, n), want, String(tpl));
  }
});

test('one-line display texts for query history', () => {
  const cases = [
    [{ queryType: 'situations' }, 'Situations'],
    [
      {
        queryType: 'metrics',
        tesselParams: {
          tableId: 'HOSTCPU',
          columns: [{ id: 'ORIGINNODE' }, { id: 'USERCPU', aggregationFunction: 'MAX' }, { id: '' }],
          agentsAndGroups: ['$agent'],
          filter: { nonAggregated: { and: [{ clause: clause('CPUID', 0) }] } },
          groupBy: ['ORIGINNODE'],
          orderBy: [{ columnId: 'USERCPU', aggregationFunction: 'MAX', type: 'desc' }],
        },
      },
      'Metrics: HOSTCPU · ORIGINNODE, MAX(USERCPU) · agents $agent · where CPUID = 0 · group by ORIGINNODE · order by MAX(USERCPU) desc',
    ],
    [
      { tesselParams: { tableId: 'HOSTCPU', columns: ['USERCPU', 'SYSCPU'], aggregationFunctions: ['AVG'], labels: ['ORIGINNODE'] } },
      'Time series: HOSTCPU · AVG(USERCPU), AVG(SYSCPU) · by ORIGINNODE · every auto interval',
    ],
    [{ queryType: 'metrics' }, 'Metrics: (no table)'],
    // Rows still being filled in are not sent, so they are not shown either.
    [
      {
        queryType: 'metrics',
        tesselParams: {
          tableId: 'HOSTCPU',
          columns: [{ id: 'ORIGINNODE' }],
          filter: { nonAggregated: { and: [{ clause: { columnId: '', operator: '=', userDefinedValue: '' } }] } },
          orderBy: [{ columnId: '', type: 'asc' }],
        },
      },
      'Metrics: HOSTCPU · ORIGINNODE',
    ],
  ];
  for (const [query, want] of cases) {
    assert.equal(q.queryDisplayText({ refId: 'A', ...query }), want);
  }
  for (const [query] of cases) {
    assert.doesNotMatch(q.queryDisplayText({ refId: 'A', ...query }), /\n/);
  }
});

test('agent entries: names and typed records are keyed and shown by name, other forms by their JSON text', () => {
  const cases = [
    ['host-b:LZ', 'host-b:LZ', 'host-b:LZ'],
    ['*ALL_HOSTOS', '*ALL_HOSTOS', '*ALL_HOSTOS'],
    [{ type: 'agent', name: 'host-b:LZ' }, 'host-b:LZ', 'host-b:LZ'],
    [{ type: 'group', name: '*ALL_HOSTOS' }, '*ALL_HOSTOS', '*ALL_HOSTOS (group)'],
    [{ name: '$kept' }, '$kept', '$kept'],
    [{ type: 'agent' }, '{"type":"agent"}', '{"type":"agent"}'],
    [{ name: 7 }, '{"name":7}', '{"name":7}'],
    [['x'], '["x"]', '["x"]'],
    [null, 'null', 'null'],
  ];
  for (const [entry, key, label] of cases) {
    assert.equal(q.agentEntryName(entry), key, JSON.stringify(entry));
    assert.equal(q.agentEntryLabel(entry), label, JSON.stringify(entry));
  }
  // Display and interpolation leave the entry itself as it was written.
  const agentsAndGroups = ['*ALL_HOSTOS', { type: 'agent', name: 'host-b:LZ' }, { type: 'group', name: '*LINUX' }];
  const query = { refId: 'A', queryType: 'metrics', tesselParams: { tableId: 'HOSTCPU', agentsAndGroups } };
  assert.equal(q.queryDisplayText(query), 'Metrics: HOSTCPU · agents *ALL_HOSTOS, host-b:LZ, *LINUX (group)');
  assert.deepEqual(q.interpolateQuery(query, (t) => t, (t) => [t]).tesselParams.agentsAndGroups, agentsAndGroups);
});

test('aggregations offered by column type', () => {
  assert.deepEqual(q.aggregationsFor('float'), ['AVG', 'MIN', 'MAX', 'SUM', 'COUNT']);
  assert.deepEqual(q.aggregationsFor('INTEGER'), ['AVG', 'MIN', 'MAX', 'SUM', 'COUNT']);
  assert.deepEqual(q.aggregationsFor('timestamp'), ['COUNT']);
  assert.deepEqual(q.aggregationsFor('string'), ['COUNT']);
  assert.deepEqual(q.aggregationsFor(undefined), ['AVG', 'MIN', 'MAX', 'SUM', 'COUNT']);
});

test('error texts: an HTML page becomes its text, anything else stays as it came', () => {
  const cases = [
    ['<html><head><title>502 Bad Gateway</title><style>b{}</style></head><body><h1>502 Bad Gateway</h1><p>nginx &amp; co</p></body></html>', '502 Bad Gateway nginx & co'],
    ['<html>agents proxy down</html>', 'agents proxy down'],
    ['<!DOCTYPE html><html><head><title>Down</title></head><body>maintenance&#33;</body></html>', 'Down: maintenance!'],
    ['gateway error: a < b', 'gateway error: a < b'],
    ['value <5xx & 4xx>', 'value <5xx & 4xx>'],
    ['<html><body></body></html>', 'the gateway answered with an empty page'],
  ];
  for (const [input, want] of cases) {
    assert.equal(q.htmlToText(input), want, input);
  }
});

test('situation events as annotations: time, title, text and tags, filtered by node and status', () => {
  const col = (name, values) => ({ name, values });
  const frame = {
    name: 'situations',
    fields: [
      col('Status', ['Open', 'Acknowledged', 'Closed']),
      col('Atomize', ['', 'PROD', '']),
      col('Node', ['qens-1', 'qens-2', 'qens-1']),
      col('Result', ['CPU busy above 90', 'Sessions waiting', '']),
      col('Name', ['High_CPU', 'DB_Wait', 'Web_Slow']),
      col('LocalTimestamp', [Date.UTC(2024, 4, 1, 8), Date.UTC(2024, 4, 1, 8, 30), Date.UTC(1, 0, 1)]),
      col('Sitcount', [3, 1, 7]),
      col('Type', ['Sampled', 'Pure', 'Sampled']),
      col('Originnode', ['host-a:LZ', 'db-1:DB', 'web-1:WA']),
    ],
  };
  // The third event has no time (the zero time) and is left out.
  assert.deepEqual(situationAnnotations([frame]), [
    { time: Date.UTC(2024, 4, 1, 8), title: 'High_CPU', text: 'CPU busy above 90\nagent host-a:LZ, server qens-1, count 3', tags: ['Open', 'Sampled', 'host-a:LZ'] },
    {
      time: Date.UTC(2024, 4, 1, 8, 30),
      title: 'DB_Wait',
      text: 'Sessions waiting\nagent db-1:DB, server qens-2, atomize PROD, count 1',
      tags: ['Acknowledged', 'Pure', 'db-1:DB'],
    },
  ]);
  const titles = (filter) => situationAnnotations([frame], filter).map((a) => a.title);
  assert.deepEqual(titles({ nodes: ['HOST-A:LZ'] }), ['High_CPU']);
  assert.deepEqual(titles({ nodes: ['qens-2'] }), ['DB_Wait']);
  assert.deepEqual(titles({ statuses: ['acknowledged'] }), ['DB_Wait']);
  assert.deepEqual(titles({ nodes: ['host-a:LZ'], statuses: ['Closed'] }), []);
  assert.deepEqual(situationAnnotations([]), []);
});

test('settings: the URL is the gateway root, timeouts are whole seconds', () => {
  const cases = [
    ['https://gw.example.com:8443', undefined],
    ['', undefined],
    ['https://gw.example.com/base', undefined],
    ['https://gw.example.com/api/v1', /Leave out \/api\/v1.*Use https:\/\/gw\.example\.com$/],
    ['http://gw:8080/prefix/api/v1/', /\/prefix\/api\/v1\/api\/v1\/health.*Use http:\/\/gw:8080\/prefix$/],
    ['gw.example.com', /Not a URL/],
    ['ftp://gw', /http or https, not ftp/],
    ['https://gw/?x=1', /no query/],
  ];
  for (const [url, want] of cases) {
    if (want === undefined) {
      assert.equal(urlProblem(url), undefined, url);
    } else {
      assert.match(urlProblem(url), want, url);
    }
  }
  assert.deepEqual(['', '10', '0', '2.5', 'x'].map(secondsValue), [undefined, 10, null, null, null]);
});

test('history eligibility words', () => {
  for (const w of ['yes', 'Y', 'eligible', 'true']) {
    assert.equal(q.historyEligible(w), true, w);
  }
  for (const w of ['', undefined, 'no', 'NO', 'false', 'never']) {
    assert.equal(q.historyEligible(w), false, String(w));
  }
});

test('template variables: every text member of both forms is replaced, nothing else changes', () => {
  const r = (t) => t.replace(/\$(\w+)/g, (_, n) => `<${n}>`);
  const multi = (t) => (t === '$agents' ? ['a1', 'a2'] : [r(t)]);
  const metrics = {
    refId: 'A',
    queryType: 'metrics',
    tesselParams: {
      queryType: 'metrics',
      applicationCode: '$app',
      affinityId: '$aff',
      tableId: '$t',
      columns: [{ id: '$c', aggregationFunction: 'MAX' }],
      agentsAndGroups: ['$agents', { name: '$kept' }, '$one'],
      history: true,
      filter: {
        aggregated: { or: [{ clause: { columnId: '$c', operator: '>', userDefinedValue: 2 } }] },
        nonAggregated: { and: [{ clause: { columnId: 'X', operator: '=', userDefinedValue: '$v' } }] },
      },
      orderBy: [{ columnId: '$o', type: 'asc' }],
      groupBy: ['$g'],
      parmas: [{ name: '$n', value: '$pv', length: 3 }, { name: 'k', value: null }],
    },
  };
  assert.deepEqual(q.interpolateQuery(metrics, r, multi).tesselParams, {
    queryType: 'metrics',
    applicationCode: '<app>',
    affinityId: '<aff>',
    tableId: '<t>',
    columns: [{ id: '<c>', aggregationFunction: 'MAX' }],
    agentsAndGroups: ['a1', 'a2', { name: '$kept' }, '<one>'],
    history: true,
    filter: {
      aggregated: { or: [{ clause: { columnId: '<c>', operator: '>', userDefinedValue: 2 } }] },
      nonAggregated: { and: [{ clause: { columnId: 'X', operator: '=', userDefinedValue: '<v>' } }] },
    },
    orderBy: [{ columnId: '<o>', type: 'asc' }],
    groupBy: ['<g>'],
    parmas: [{ name: '<n>', value: '<pv>', length: 3 }, { name: 'k', value: null }],
  });

  const ts = {
    refId: 'B',
    queryType: 'time-series',
    tesselParams: {
      queryType: 'time-series',
      affinityId: '$aff',
      tableId: '$t',
      columns: ['$c'],
      aggregationFunctions: ['$f'],
      aggregationIntervalMinutes: 5,
      agentsAndGroups: ['$agents'],
      filter: { clause: { columnId: '$c', operator: '=', userDefinedValue: '$v' } },
      labels: ['$l'],
      limit: 10,
    },
  };
  assert.deepEqual(q.interpolateQuery(ts, r, multi).tesselParams, {
    queryType: 'time-series',
    affinityId: '<aff>',
    tableId: '<t>',
    columns: ['<c>'],
    aggregationFunctions: ['<f>'],
    aggregationIntervalMinutes: 5,
    agentsAndGroups: ['a1', 'a2'],
    filter: { clause: { columnId: '<c>', operator: '=', userDefinedValue: '<v>' } },
    labels: ['<l>'],
    limit: 10,
  });
  // Members a query does not have are not added, so the backend sees the same shape.
  const bare = { refId: 'C', queryType: 'metrics', tesselParams: { tableId: '$t' } };
  assert.deepEqual(q.interpolateQuery(bare, r, multi).tesselParams, { tableId: '<t>' });
});

test('a variable standing for a number in a numeric column goes out as a number', () => {
  const r = (t) => t.replace(/\$(\w+)/g, (_, n) => ({ threshold: '2.5', name: 'host-a' })[n] ?? '');
  const c = q.clauseWithValue({ columnId: 'USERCPU', operator: '>' }, '$threshold', 'float');
  assert.deepEqual(c, { columnId: 'USERCPU', operator: '>', userDefinedValue: '$threshold', valueType: 'number' });
  // The same text on a text column is no number; a literal number is stored as one at once.
  assert.equal(q.clauseWithValue({ columnId: 'X', operator: '=' }, '$threshold', 'string').valueType, undefined);
  assert.equal(q.clauseWithValue({ columnId: 'X', operator: '=' }, '7', 'integer').userDefinedValue, 7);
  const query = {
    refId: 'A',
    queryType: 'metrics',
    tesselParams: {
      tableId: 'T',
      columns: [{ id: 'C' }],
      filter: { nonAggregated: q.filterFromClauses([c, q.clauseWithValue({ columnId: 'N', operator: '=' }, '$name', 'float')]) },
    },
  };
  const sent = q.requestForm(q.interpolateQuery(query, r, (t) => [r(t)]));
  // A replacement that is not a number stays text; the editor's mark is never sent.
  assert.deepEqual(sent.tesselParams.filter.nonAggregated.and, [
    { clause: { columnId: 'USERCPU', operator: '>', userDefinedValue: 2.5 } },
    { clause: { columnId: 'N', operator: '=', userDefinedValue: 'host-a' } },
  ]);
});
