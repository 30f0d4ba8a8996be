'use strict';
// The editor's JSON logic where the browser cannot show a fault: how filters of every shape are
// recognised (a hand-written filter must never be rewritten into a smaller one), how clause
// values are typed, and what survives a change of query type.

const assert = require('node:assert/strict');
const path = require('node:path');
const { test } = require('node:test');
const esbuild = require('esbuild');

function load() {
  const out = esbuild.buildSync({
    entryPoints: [path.join(__dirname, '..', 'src', 'query.ts')],
    bundle: true,
    write: false,
    format: 'cjs',
    platform: 'node',
  });
  const m = { exports: {} };
  new Function('module', 'exports', 'require', out.outputFiles[0].text)(m, m.exports, require);
  return m.exports;
}
const q = load();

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
  for (const [name, filter, want] of cases) assert.deepEqual(q.simpleClauses(filter), want, name);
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
  for (const [text, type, want] of cases) assert.equal(q.clauseValue(text, type), want, `${text} as ${type}`);
  assert.equal(q.clauseText({ a: 1 }), '{"a":1}');
  assert.equal(q.clauseText(null), '');
});

test('changing the query type keeps the table, affinity and agents and drops the rest', () => {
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
  const ts = q.withQueryType(metrics, 'time-series');
  assert.deepEqual(ts.tesselParams, {
    queryType: 'time-series',
    affinityId: '%X.Y',
    tableId: 'T',
    agentsAndGroups: ['a'],
    aggregationIntervalMinutes: 5,
  });
  assert.equal(q.withQueryType(ts, 'situations').tesselParams, undefined);
  assert.equal(q.withQueryType(metrics, 'metrics'), metrics);
});

test('history eligibility words', () => {
  for (const w of ['yes', 'Y', 'eligible', 'true']) assert.equal(q.historyEligible(w), true, w);
  for (const w of ['', undefined, 'no', 'NO', 'false', 'never']) assert.equal(q.historyEligible(w), false, String(w));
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
