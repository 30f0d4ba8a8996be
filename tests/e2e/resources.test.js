'use strict';
// The query editor's resource calls (metadata, agents, actions) through the real plugin against
// the fake gateway: what the gateway is asked, and the exact answer bytes the front end gets.
// Bodies are compared as text where member order and escapes matter.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv, linesWithMessage, REQUEST_ID_RE, fake } = require('./lib/harness');
const data = require('../../tools/fake-gateway/data');

const DEBUG = '{"cache":"miss","took":"2ms"}'; // the fake's default __debug, members sorted
const SUPPORTED = new Set(['%LWD.LINUX_OS', '%LWD.DB_CORE', '%LWD.WEB_SRV']); // those the fake uses

// The parsed body's member names, in the order they appear in the text.
function memberOrder(text) {
  return Object.keys(JSON.parse(text));
}

function assertSuccess(r, what) {
  assert.equal(r.status, 200, `${what}: ${r.text}`);
  assert.deepEqual(r.headers['Content-Type'], ['application/json'], what);
  assert.ok(r.text.endsWith('}\n') && !r.text.endsWith('\n\n'), `${what}: body does not end with one newline`);
  assert.equal(memberOrder(r.text)[0], '__gateway_debug', what);
}

function assertError(r, text, debug, what) {
  assert.equal(r.status, 500, what);
  assert.equal(r.headers['Content-Type'], undefined, `${what}: an error answer has a content type`);
  assert.equal(r.text, `{"__gateway_debug":${debug},"error":${goString(text)}}\n`, what);
}

// A JSON string as the plugin writes it: <, > and & as \u escapes.
function goString(s) {
  return JSON.stringify(s).replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026');
}

test('resource calls', async (t) => {
  const env = await startEnv({ logLevel: 'debug' });
  const p = env.plugin;
  const gw = env.gateway;
  const ctx = env.ctx();
  const call = async (path, opts = {}) => {
    gw.requests.length = 0;
    return p.callResource(opts.ctx || ctx, { path, method: opts.method });
  };
  t.afterEach(() => gw.reset());
  try {
    await t.test('applications: the supported ones in gateway order, with the envelope debug', async () => {
      const all = data.applications();
      assert.ok(all.some((a) => !SUPPORTED.has(a.affinityEntity.id)), 'the fixture should hold unsupported applications');
      const r = await call('metadata/applications');
      assertSuccess(r, 'applications');
      assert.deepEqual(memberOrder(r.text), ['__gateway_debug', 'applications']);
      assert.deepEqual(r.json, {
        __gateway_debug: { cache: 'miss', took: '2ms' },
        applications: all.filter((a) => SUPPORTED.has(a.affinityEntity.id)),
      });
      assert.deepEqual(
        gw.requests.map((q) => [q.method, q.url]),
        [['GET', '/api/v1/applications']],
      );
    });

    const APP_CASES = [
      {
        name: 'no supported application gives an empty array',
        payload: [{ applicationCode: 'ZZ', affinityEntity: { id: '%ZZZ.UNLISTED' } }, { applicationCode: 'NA' }],
        body: `{"__gateway_debug":${DEBUG},"applications":[]}\n`,
      },
      {
        name: 'an empty list',
        payload: [],
        body: `{"__gateway_debug":${DEBUG},"applications":[]}\n`,
      },
      {
        name: 'affinities compare exactly: letter case and blanks count',
        payload: [
          { applicationCode: 'A', affinityEntity: { id: '%lwd.linux_os' } },
          { applicationCode: 'B', affinityEntity: { id: ' %LWD.LINUX_OS' } },
          { applicationCode: 'C', id: '%LWD.LINUX_OS', affinityEntity: { id: '' } },
        ],
        body: `{"__gateway_debug":${DEBUG},"applications":[]}\n`,
      },
      {
        name: 'members are written in declared order whatever the gateway order; unknown ones dropped; escapes',
        payload: [
          {
            affinityEntity: { symbol: 's<1>', productCode: 'WA', displayText: 'Web & co', id: '%LWD.WEB_SRV', extra: 1 },
            tables: [{ name: 'Requests <all>', historyCollectionEligibility: 'yes', id: 'WEBREQ', junk: [1] }],
            version: 7,
            ID: '%LWD.WEB_SRV',
            ProductCode: 'WA',
            applicationName: 'Web & <apps>',
            applicationCode: 'WA',
            unknownMember: { a: 1 },
          },
        ],
        body:
          `{"__gateway_debug":${DEBUG},"applications":[{"applicationCode":"WA","applicationName":"Web \\u0026 \\u003capps\\u003e",` +
          '"productCode":"WA","id":"%LWD.WEB_SRV","version":7,' +
          '"tables":[{"id":"WEBREQ","name":"Requests \\u003call\\u003e","historyCollectionEligibility":"yes"}],' +
          '"affinityEntity":{"id":"%LWD.WEB_SRV","displayText":"Web \\u0026 co","productCode":"WA","symbol":"s\\u003c1\\u003e"}}]}\n',
      },
      {
        name: 'missing members are written empty: tables null, version 0, texts ""',
        payload: [{ affinityEntity: { id: '%LWD.DB_CORE' } }],
        body:
          `{"__gateway_debug":${DEBUG},"applications":[{"applicationCode":"","applicationName":"","productCode":"","id":"",` +
          '"version":0,"tables":null,"affinityEntity":{"id":"%LWD.DB_CORE","displayText":"","productCode":"","symbol":""}}]}\n',
      },
      {
        name: 'five applications, two supported: those two in the gateway order',
        payload: [
          { applicationCode: 'W', affinityEntity: { id: '%LWD.WEB_SRV' } },
          { applicationCode: 'X', affinityEntity: { id: '%XYZ.OTHER' } },
          { applicationCode: 'Y' },
          { applicationCode: 'H', affinityEntity: { id: '%LWD.LINUX_OS' } },
          { applicationCode: 'Z', affinityEntity: { id: '%LWD.LINUX_OS2' } },
        ],
        codes: ['W', 'H'],
      },
      {
        name: 'an envelope without __debug gives "__gateway_debug" null',
        envelope: { status: 'success', data: [], perKelRecErrors: {}, gatewayError: '' },
        body: '{"__gateway_debug":null,"applications":[]}\n',
      },
      {
        name: 'an envelope __debug of any shape is carried as read',
        envelope: { __debug: { z: [1, 2.5, null, true], a: { y: 'x<y' } }, status: 'success', data: [] },
        body: '{"__gateway_debug":{"a":{"y":"x\\u003cy"},"z":[1,2.5,null,true]},"applications":[]}\n',
      },
      {
        name: 'envelope member names match ignoring letter case',
        envelope: { __DEBUG: { k: 1 }, Status: 'success', DATA: [{ applicationCode: 'H', affinityEntity: { id: '%LWD.LINUX_OS' } }] },
        codes: ['H'],
      },
    ];
    await t.test('applications: filter and exact answer text', async (t2) => {
      for (const c of APP_CASES) {
        await t2.test(c.name, async () => {
          gw.setData('applications', c.envelope ? { envelope: c.envelope } : c.payload);
          const r = await call('metadata/applications');
          assertSuccess(r, c.name);
          if (c.body !== undefined) assert.equal(r.text, c.body);
          if (c.codes) assert.deepEqual(r.json.applications.map((a) => a.applicationCode), c.codes);
        });
      }
    });

    // Envelope bodies as raw text -> the answer text.
    const RAW_ENVELOPES = [
      { body: '{"__debug":{},"status":"success","data":[]}', answer: '{"__gateway_debug":{},"applications":[]}\n' },
      { body: '{"__debug":null,"status":"success","data":[]}', answer: '{"__gateway_debug":null,"applications":[]}\n' },
      { body: ' \n{"status":"partial","data":[]}\t\n', answer: '{"__gateway_debug":null,"applications":[]}\n' },
      { body: '{"status":"success","data":[],"status":"error"}', error: 'gateway sent error with no message' },
      { body: '{"__debug":"text","status":"success","data":[]}' },
      { body: '{"status":"success","data":{}}' },
      { body: '{"status":"success","data":[]}x' },
      { body: '{"status":"success","data":[{"version":1.5}]}' },
      { body: 'null', error: 'unexpected gateway response' },
    ];
    await t.test('applications: raw envelope bodies (an undecodable one is its own error text)', async () => {
      for (const c of RAW_ENVELOPES) {
        gw.setMode('/applications', 'status', { status: 200, body: c.body, headers: { 'Content-Type': 'application/json' } });
        const r = await call('metadata/applications');
        if (c.answer !== undefined) {
          assertSuccess(r, c.body);
          assert.equal(r.text, c.answer, c.body);
        } else {
          assertError(r, c.error === undefined ? c.body : c.error, 'null', c.body);
        }
      }
    });

    await t.test('applications: Debug lines with the affinities of every application, before filtering', async () => {
      const mark = p.logMark();
      const r = await call('metadata/applications');
      assert.equal(r.status, 200);
      const finish = await p.waitForLog((l) => l.json && l.json['@message'] === 'Metadata endpoint. Finish getting applications', {
        from: mark,
      });
      const start = linesWithMessage(p, 'Metadata endpoint. Start getting applications', mark);
      assert.equal(start.length, 1);
      assert.equal(start[0].json['@level'], 'debug');
      assert.equal(finish.json['@level'], 'debug');
      assert.deepEqual(
        finish.json['application affinities'],
        data.applications().map((a) => a.affinityEntity.id),
      );
      assert.match(finish.json.RequestID, REQUEST_ID_RE);
      assert.equal(finish.json.RequestID, start[0].json.RequestID);
    });

    await t.test('table: the record with its columns sorted by id, members in declared order', async () => {
      const r = await call('metadata/tables/id/HOSTCPU');
      assertSuccess(r, 'table');
      assert.deepEqual(memberOrder(r.text), ['__gateway_debug', 'table']);
      assert.deepEqual(r.json, { __gateway_debug: { cache: 'miss', took: '2ms' }, table: data.table('HOSTCPU') });
      const ids = Object.keys(r.json.table.columns);
      assert.deepEqual(ids, [...ids].sort());
      assert.deepEqual(Object.keys(r.json.table), Object.keys(data.table('HOSTCPU')));
      assert.deepEqual(gw.requests.map((q) => q.url), ['/api/v1/tables/id/HOSTCPU']);
    });

    await t.test('table: exact text, numbers in enums kept, escapes', async () => {
      gw.setData('table', {
        T1: {
          columnS: {
            B: { id: 'B', enums: { x: 2, y: 1e-7, z: 1e21, w: 0.5, v: -3, u: 'text', t: true, s: null, r: [1, { q: 'a&b' }] } },
            A: { type: 'string', extensions: { k2: 'v2', k1: 'v<1>' }, maxLength: 64, id: 'A' },
          },
          versionOfLastUpdate: 630,
          description: 'sessions <primary & standby>',
          id: 'T1',
        },
      });
      const r = await call('metadata/tables/id/T1');
      assertSuccess(r, 'table T1');
      const empty = (id) =>
        `"id":"${id}","name":"","attributeName":"","vbxName":"","description":""`;
      assert.equal(
        r.text,
        `{"__gateway_debug":${DEBUG},"table":{"productCode":"","applicationCode":"","applicationName":"","id":"T1","name":"",` +
          '"description":"sessions \\u003cprimary \\u0026 standby\\u003e","columns":{' +
          `"A":{${empty('A')},"type":"string","maxLength":64,"sortType":"","version":0,"defaultSortDirection":"",` +
          '"enums":null,"extensions":{"k1":"v\\u003c1\\u003e","k2":"v2"},"scaleFactor":0,"precision":0,"printf":"","unit":"","timeSeriesRole":""},' +
          `"B":{${empty('B')},"type":"","maxLength":0,"sortType":"","version":0,"defaultSortDirection":"",` +
          '"enums":{"r":[1,{"q":"a\\u0026b"}],"s":null,"t":true,"u":"text","v":-3,"w":0.5,"x":2,"y":1e-7,"z":1e+21},' +
          '"extensions":null,"scaleFactor":0,"precision":0,"printf":"","unit":"","timeSeriesRole":""}},' +
          '"affinityEntity":{"id":"","displayText":"","productCode":"","symbol":""},"versionOfIntroduction":0,"versionOfLastUpdate":630}}\n',
      );
    });

    // The resource path as the front end sends it -> the gateway path as it arrives (raw), and
    // the table id the gateway decodes from it.
    const TABLE_PATHS = [
      { path: 'metadata/tables/id/a%2Fb', gateway: '/api/v1/tables/id/a%2Fb', id: 'a/b' },
      { path: 'metadata/tables/id/..', gateway: '/api/v1/tables/id/%2E%2E', id: '..' },
      { path: 'metadata/tables/id/%2E%2E', gateway: '/api/v1/tables/id/%2E%2E', id: '..' },
      { path: 'metadata/tables/id/.', gateway: '/api/v1/tables/id/%2E', id: '.' },
      { path: 'metadata/tables/id/..%2F..%2Fhealth', gateway: '/api/v1/tables/id/..%2F..%2Fhealth', id: '../../health' },
      { path: 'metadata/tables/id/a%3Fb%3Dc', gateway: '/api/v1/tables/id/a%3Fb=c', id: 'a?b=c' },
      { path: 'metadata/tables/id/a%20b%23c%25', gateway: '/api/v1/tables/id/a%20b%23c%25', id: 'a b#c%' },
      { path: 'metadata/tables/id/HOST+CPU', gateway: '/api/v1/tables/id/HOST+CPU', id: 'HOST+CPU' },
    ];
    await t.test('table: the id always forms exactly one gateway path segment', async (t2) => {
      for (const c of TABLE_PATHS) {
        await t2.test(c.path, async () => {
          gw.setData('table', { [c.id]: { ...data.table('HOSTMEM'), id: c.id } });
          const r = await call(c.path);
          assertSuccess(r, c.path);
          assert.equal(r.json.table.id, c.id);
          assert.deepEqual(
            gw.requests.map((q) => [q.path, q.rawQuery]),
            [[c.gateway, '']],
          );
        });
      }
    });

    await t.test('table: an unknown id is the gateway error, with the envelope debug', async () => {
      const mark = p.logMark();
      const r = await call('metadata/tables/id/NOPE%3Cx%3E');
      assertError(r, "gateway error: 'table 'NOPE<x>' not found'", DEBUG, 'unknown table');
      assert.ok(r.text.includes('\\u003cx\\u003e'));
      const line = await p.waitForLog((l) => l.json && l.json['@message'] === 'Metadata endpoint. Failed to get table by id', {
        from: mark,
      });
      assert.equal(line.json['@level'], 'error');
      assert.equal(line.json.table_id, 'NOPE<x>');
      assert.equal(line.json.error, "gateway error: 'table 'NOPE<x>' not found'");
    });

    await t.test('concurrent calls on one instance each get their own answer', async () => {
      const paths = [];
      for (let i = 0; i < 8; i++) {
        paths.push('metadata/applications', `metadata/tables/id/${i % 2 ? 'HOSTCPU' : 'WEBREQ'}`, 'agents/productCode/DB', `actions/affinityId/A${i}`);
      }
      gw.requests.length = 0;
      const answers = await Promise.all(paths.map((path) => p.callResource(ctx, { path })));
      answers.forEach((r, i) => {
        const path = paths[i];
        assertSuccess(r, path);
        if (path.startsWith('metadata/tables')) assert.equal(r.json.table.id, path.split('/').pop(), path);
        else if (path.startsWith('metadata')) assert.equal(r.json.applications.length, SUPPORTED.size, path);
        else if (path.startsWith('agents')) assert.deepEqual(Object.keys(r.json.agents), ['db-1:DB'], path);
        else assert.deepEqual(r.json, { __gateway_debug: null, actions: [] }, path);
      });
      assert.equal(gw.requests.length, paths.length);
      const asked = gw.requests.filter((q) => q.apiPath === '/actions').map((q) => q.rawQuery).sort();
      assert.deepEqual(asked, [...Array(8).keys()].map((i) => `affinityId=A${i}`).sort());
    });

    // Every way the aggregated envelope can fail, on every route that reads one.
    const ENVELOPE_ROUTES = [
      { resource: 'metadata/applications', gateway: '/applications' },
      { resource: 'metadata/tables/id/HOSTCPU', gateway: '/tables/id/HOSTCPU' },
      { resource: 'agents', gateway: '/agents' },
      { resource: 'agents/productCode/HO', gateway: '/agents/productCode/HO' },
      { resource: 'agents/affinityId/%25LWD.DB_CORE', gateway: '/agents/affinityId/%25LWD.DB_CORE' },
    ];
    const FAULTS = [
      { fault: 'gatewayError', opts: { text: "qens-2 <down> & 'out'" }, error: "gateway error: 'qens-2 <down> & 'out''" },
      { fault: 'statusError', error: 'gateway sent error with no message' },
      { fault: 'httpStatus', opts: { status: 201 }, error: 'gateway sent response with HTTP status code 201 but no error message provided' },
      { fault: 'httpStatus', opts: { status: 500 }, error: 'gateway sent response with HTTP status code 500 but no error message provided' },
      { fault: 'httpStatus', opts: { status: 404 }, error: 'gateway sent response with HTTP status code 404 but no error message provided' },
      // HTTP forbids a body on 204: the envelope never arrives, and the empty body says so.
      { fault: 'httpStatus', opts: { status: 204 }, error: 'empty answer from gateway (HTTP 204 No Content)', debug: 'null' },
      { fault: 'noData', error: 'aggregated response has no data field' },
      { fault: 'nullData', error: 'aggregated response has no data field' },
      { fault: 'statusText', opts: { status: 'Success' }, error: 'unexpected gateway response' },
      { fault: 'statusText', opts: {}, error: 'unexpected gateway response' },
      { fault: 'statusText', opts: { status: 'ok' }, error: 'unexpected gateway response' },
      { fault: 'statusText', opts: { status: '' }, error: 'unexpected gateway response' },
      { fault: 'noDebug', ok: true, debug: 'null' },
      { fault: 'partial', ok: true },
      {
        fault: 'notJson',
        opts: { text: '<html><body>502 Bad Gateway & more</body></html>' },
        error: '<html><body>502 Bad Gateway & more</body></html>',
        debug: 'null',
      },
    ];
    await t.test('envelope faults on every envelope route', async (t2) => {
      for (const route of ENVELOPE_ROUTES) {
        gw.reset();
        const normal = await call(route.resource);
        assertSuccess(normal, route.resource);
        for (const f of FAULTS) {
          const label = `${route.resource}: ${f.fault} ${JSON.stringify(f.opts || {})}`;
          await t2.test(label, async () => {
            gw.setMode(route.gateway, 'envelope', { fault: f.fault, ...(f.opts || {}) });
            const r = await call(route.resource);
            assert.deepEqual(gw.requests.map((q) => q.apiPath), [route.gateway], label);
            const debug = f.debug || DEBUG;
            if (f.ok) {
              assertSuccess(r, label);
              // A partial answer is a success: the same body as the normal one.
              assert.equal(r.text.replace(`{"__gateway_debug":${debug},`, `{"__gateway_debug":${DEBUG},`), normal.text, label);
            } else {
              assertError(r, f.error, debug, label);
            }
          });
        }
      }
    });

    await t.test('an undecodable body that is not UTF-8 comes back as valid JSON, bad bytes as \\ufffd', async () => {
      gw.setMode('/applications', 'garbage', {});
      const r = await call('metadata/applications');
      assert.equal(r.status, 500);
      assert.equal(r.text, '{"__gateway_debug":null,"error":"\\ufffd\\ufffd\\u0000{\\"\\ufffd(\\n\\ufffd\\ufffd\\ufffd\\u003c!--"}\n');
    });

    await t.test('the gateway cannot be reached: 500 with a non-empty error and a null debug', async () => {
      const c = env.freshCtx({ url: await fake.unusedUrl() });
      for (const path of ['metadata/applications', 'metadata/tables/id/X', 'agents', 'actions']) {
        const r = await p.callResource(c, { path });
        assert.equal(r.status, 500, path);
        assert.deepEqual(memberOrder(r.text), ['__gateway_debug', 'error'], path);
        assert.equal(r.json.__gateway_debug, null, path);
        assert.ok(r.json.error.length > 0, path);
      }
    });

    await t.test('agents: all three maps and the debug; maps sorted by key, records in declared order', async () => {
      const r = await call('agents');
      assertSuccess(r, 'agents');
      assert.deepEqual(memberOrder(r.text), ['__gateway_debug', 'agents', 'groups', 'unsupportedAgents']);
      assert.deepEqual(r.json, { __gateway_debug: { cache: 'miss', took: '2ms' }, ...data.agents() });
      const names = Object.keys(r.json.agents);
      assert.deepEqual(names, [...names].sort());
      assert.deepEqual(gw.requests.map((q) => q.url), ['/api/v1/agents']);

      gw.setData('agents', {
        agents: { 'b:LZ': { isOnline: true, originnode: 'b:LZ', VERSION: 5, affinityEntity: { id: '%LWD.LINUX_OS' } } },
        groups: { '*G&1': { agents: ['b:LZ', 'a<z'], name: '*G&1' } },
        unsupportedAgents: {},
      });
      const exact = await call('agents');
      assert.equal(
        exact.text,
        `{"__gateway_debug":${DEBUG},"agents":{"b:LZ":{"originnode":"b:LZ","managingQens":"","isOnline":true,"version":5,` +
          '"versionString":"","productCode":"","affinityEntity":{"id":"%LWD.LINUX_OS","displayText":"","productCode":"","symbol":""}}},' +
          '"groups":{"*G\\u00261":{"name":"*G\\u00261","affinityEntity":{"id":"","displayText":"","productCode":"","symbol":""},' +
          '"agents":["b:LZ","a\\u003cz"]}},"unsupportedAgents":{}}\n',
      );
    });

    // The resource path -> the raw gateway path, and the agents the fake then returns.
    const AGENT_PATHS = [
      { path: 'agents/productCode/HO', gateway: '/api/v1/agents/productCode/HO', agents: ['host-a:LZ', 'host-b:LZ', 'host-c:LZ'] },
      { path: 'agents/productCode/A%2FB', gateway: '/api/v1/agents/productCode/A%2FB', agents: [] },
      { path: 'agents/productCode/..', gateway: '/api/v1/agents/productCode/%2E%2E', agents: [] },
      // "%L" is no escape: once- and twice-encoded forms give the same identifier.
      { path: 'agents/affinityId/%25LWD.LINUX_OS', gateway: '/api/v1/agents/affinityId/%25LWD.LINUX_OS', agents: ['host-a:LZ', 'host-b:LZ', 'host-c:LZ'] },
      { path: 'agents/affinityId/%2525LWD.LINUX_OS', gateway: '/api/v1/agents/affinityId/%25LWD.LINUX_OS', agents: ['host-a:LZ', 'host-b:LZ', 'host-c:LZ'] },
      { path: 'agents/affinityId/%25LWD.X', gateway: '/api/v1/agents/affinityId/%25LWD.X', agents: [] },
      { path: 'agents/affinityId/%2525LWD.X', gateway: '/api/v1/agents/affinityId/%25LWD.X', agents: [] },
      { path: 'agents/affinityId/..', gateway: '/api/v1/agents/affinityId/%2E%2E', agents: [] },
      { path: 'agents/affinityId/a%2F..%2Fb', gateway: '/api/v1/agents/affinityId/a%2F..%2Fb', agents: [] },
      { path: 'agents/affinityId/A%20B', gateway: '/api/v1/agents/affinityId/A+B', agents: [] },
    ];
    await t.test('agents: bare, by product code, by affinity id; one segment each', async (t2) => {
      for (const c of AGENT_PATHS) {
        await t2.test(c.path, async () => {
          const r = await call(c.path);
          assertSuccess(r, c.path);
          assert.deepEqual(Object.keys(r.json.agents), c.agents);
          assert.deepEqual(
            gw.requests.map((q) => [q.path, q.rawQuery]),
            [[c.gateway, '']],
          );
        });
      }
    });

    await t.test('agents: no groups member gives "groups" null and "groups count" 0', async () => {
      const payload = data.agents();
      delete payload.groups;
      payload.unsupportedAgents = null;
      gw.setData('agents', payload);
      const mark = p.logMark();
      const r = await call('agents');
      assertSuccess(r, 'agents without groups');
      assert.equal(r.json.groups, null);
      assert.equal(r.json.unsupportedAgents, null);
      assert.ok(r.text.includes('"groups":null,"unsupportedAgents":null}'));
      const line = await p.waitForLog((l) => l.json && l.json['@message'] === 'Agents endpoint. Finish getting agents', { from: mark });
      assert.equal(line.json['agents count'], Object.keys(payload.agents).length);
      assert.equal(line.json['unsupported agents count'], 0);
      assert.equal(line.json['groups count'], 0);
    });

    // The resource path (with its query) -> the raw gateway URL.
    const ACTION_PATHS = [
      { path: 'actions', url: '/api/v1/actions' },
      { path: 'actions?other=1', url: '/api/v1/actions' },
      { path: 'actions/affinityId/X?contextVariable=a&contextVariable=b', url: '/api/v1/actions?affinityId=X&contextVariable=a&contextVariable=b' },
      {
        path: 'actions?contextVariable=b&contextVariable=a&contextVariable=&contextVariable=b',
        url: '/api/v1/actions?contextVariable=b&contextVariable=a&contextVariable=&contextVariable=b',
      },
      { path: 'actions/affinityId/%25LWD.LINUX_OS', url: '/api/v1/actions?affinityId=%25LWD.LINUX_OS' },
      { path: 'actions/affinityId/%2525LWD.LINUX_OS', url: '/api/v1/actions?affinityId=%25LWD.LINUX_OS' },
      {
        path: 'actions/affinityId/A%20B%26C?contextVariable=x%20y&contextVariable=p%26q%3Dr',
        url: '/api/v1/actions?affinityId=A+B%26C&contextVariable=x+y&contextVariable=p%26q%3Dr',
      },
    ];
    await t.test('actions: the gateway query', async (t2) => {
      for (const c of ACTION_PATHS) {
        await t2.test(c.path, async () => {
          const r = await call(c.path);
          assertSuccess(r, c.path);
          assert.deepEqual(memberOrder(r.text), ['__gateway_debug', 'actions']);
          assert.equal(r.json.__gateway_debug, null);
          assert.deepEqual(
            gw.requests.map((q) => q.url),
            [c.url],
          );
        });
      }
    });

    await t.test('actions: the default list, exact text', async () => {
      const r = await call('actions/affinityId/%25LWD.LINUX_OS');
      assert.equal(
        r.text,
        '{"__gateway_debug":null,"actions":[{"id":"restart-agent","affinityId":"%LWD.LINUX_OS","name":"Restart agent",' +
          '"command":{"pattern":["restart",{"var":"node"},1],"variables":["node"]},"version":1}]}\n',
      );
    });

    const ACTION_REPLIES = [
      {
        name: 'an error member gives 500 with that text',
        reply: { error: 'no actions for <%LWD.X> & co', data: [] },
        status: 500,
        body: '{"__gateway_debug":null,"error":"no actions for \\u003c%LWD.X\\u003e \\u0026 co"}\n',
      },
      { name: 'data null gives actions null', reply: { error: '', data: null }, status: 200, body: '{"__gateway_debug":null,"actions":null}\n' },
      { name: 'no data member gives actions null', reply: {}, status: 200, body: '{"__gateway_debug":null,"actions":null}\n' },
      { name: 'a body of null gives actions null', raw: 'null', status: 200, body: '{"__gateway_debug":null,"actions":null}\n' },
      { name: 'an empty list', reply: { data: [] }, status: 200, body: '{"__gateway_debug":null,"actions":[]}\n' },
      {
        name: 'the HTTP status is not consulted',
        reply: { data: [{ ID: 'a', Version: 3 }] },
        httpStatus: 404,
        status: 200,
        body:
          '{"__gateway_debug":null,"actions":[{"id":"a","affinityId":"","name":"","command":{"pattern":null,"variables":null},"version":3}]}\n',
      },
      {
        name: 'a body that is not JSON: its text is the error',
        raw: 'Service <Unavailable> & down',
        httpStatus: 503,
        status: 500,
        body: '{"__gateway_debug":null,"error":"Service \\u003cUnavailable\\u003e \\u0026 down"}\n',
      },
      {
        name: 'a wrong JSON kind makes the reply undecodable',
        raw: '{"data":{"id":"a"}}',
        status: 500,
        body: '{"__gateway_debug":null,"error":"{\\"data\\":{\\"id\\":\\"a\\"}}"}\n',
      },
    ];
    await t.test('actions: replies', async (t2) => {
      for (const c of ACTION_REPLIES) {
        await t2.test(c.name, async () => {
          if (c.raw !== undefined) gw.setMode('/actions', 'status', { status: c.httpStatus || 200, body: c.raw });
          else if (c.httpStatus) gw.setMode('/actions', 'json', { status: c.httpStatus, body: c.reply });
          else gw.setData('actions', c.reply);
          const r = await call('actions/affinityId/X');
          assert.equal(r.status, c.status, r.text);
          assert.equal(r.text, c.body);
          assert.deepEqual(r.headers['Content-Type'], c.status === 200 ? ['application/json'] : undefined);
        });
      }
    });

    await t.test('agents and actions without a user: 500 "not authenticated", no gateway request', async () => {
      const noUser = env.ctx({}, { user: null });
      const CASES = [
        ['agents', 'Agents endpoint. Start getting agents'],
        ['agents/productCode/HO', 'Agents endpoint. Start getting agents'],
        ['agents/affinityId/%25LWD.LINUX_OS', 'Agents endpoint. Start getting agents'],
        ['actions', 'Actions endpoint. Start getting actions'],
        ['actions/affinityId/X?contextVariable=a', 'Actions endpoint. Start getting actions'],
      ];
      for (const [path, startLine] of CASES) {
        const mark = p.logMark();
        const r = await call(path, { ctx: noUser });
        assert.equal(r.status, 500, path);
        assert.equal(r.text, '{"__gateway_debug":null,"error":"not authenticated"}\n', path);
        assert.equal(r.headers['Content-Type'], undefined, path);
        await p.waitForLog((l) => l.json && l.json['@message'] === startLine, { from: mark });
        assert.deepEqual(gw.requests, [], `${path}: the gateway was asked`);
      }
    });

    const NO_ROUTE = [
      { path: '', method: 'GET', status: 404 },
      { path: 'nothing', method: 'GET', status: 404 },
      { path: 'metadata', method: 'GET', status: 404 },
      { path: 'metadata/tables/id/', method: 'GET', status: 404 },
      { path: 'metadata/tables/id/a/b', method: 'GET', status: 404 },
      { path: 'agents/affinityId', method: 'GET', status: 404 },
      { path: 'actions/productCode/HO', method: 'GET', status: 404 },
      { path: 'metadata/applications', method: 'POST', status: 405 },
      { path: 'agents', method: 'DELETE', status: 405 },
      { path: 'actions/affinityId/X', method: 'PUT', status: 405 },
    ];
    await t.test('paths and methods no route takes: 404/405 with a JSON error body', async () => {
      for (const c of NO_ROUTE) {
        const label = `${c.method} ${c.path}`;
        const r = await call(c.path, { method: c.method });
        assert.equal(r.status, c.status, label);
        assert.equal(typeof (r.json && r.json.error), 'string', `${label}: ${r.text}`);
        assert.ok(r.json.error.length > 0, label);
        assert.deepEqual(gw.requests, [], `${label}: the gateway was asked`);
      }
    });
  } finally {
    await env.close();
  }
});

test('applications at Info level: neither Debug line', async () => {
  const env = await startEnv({ logLevel: 'info' });
  try {
    const r = await env.plugin.callResource(env.ctx(), { path: 'metadata/applications' });
    assert.equal(r.status, 200);
    // A failing call logs at Error; once that line is there the earlier call's lines are too.
    env.gateway.setMode('/applications', 'envelope', { fault: 'statusError' });
    const failed = await env.plugin.callResource(env.ctx(), { path: 'metadata/applications' });
    assert.equal(failed.status, 500);
    await env.plugin.waitForLog((l) => l.json && l.json['@message'] === 'Metadata endpoint. Failed to get applications');
    for (const m of ['Metadata endpoint. Start getting applications', 'Metadata endpoint. Finish getting applications']) {
      assert.deepEqual(linesWithMessage(env.plugin, m), [], m);
    }
  } finally {
    await env.close();
  }
});
