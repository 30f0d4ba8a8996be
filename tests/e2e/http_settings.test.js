'use strict';
// The data source's HTTP settings as the gateway sees them: basic auth, custom headers, and
// the identity headers forwarded when oauthPassThru is on. Also settings that do not decode.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv, host } = require('./lib/harness');

const basic = (user, pass) => `Basic ${Buffer.from(`${user}:${pass}`).toString('base64')}`;

const FORWARDED = { Authorization: 'Bearer tok-123', 'X-Id-Token': 'id-456', Cookie: 'grafana_session=abc' };

// settings: overrides of the data source settings; headers: CheckHealthRequest.headers;
// expect: header (lower-case) -> value, or undefined when the header must be absent.
const CASES = [
  {
    name: 'no authentication configured: no Authorization, no header of the plugin own',
    settings: {},
    expect: { authorization: undefined, 'content-type': undefined, 'x-id-token': undefined },
  },
  {
    name: 'basic auth with basicAuthUser and the secure basicAuthPassword',
    settings: { basicAuthEnabled: true, basicAuthUser: 'alice', secure: { basicAuthPassword: 'pa55:wörd' } },
    expect: { authorization: basic('alice', 'pa55:wörd') },
  },
  {
    name: 'user and secure password when basic auth is off',
    settings: { user: 'bob', secure: { password: 'hunter2' } },
    expect: { authorization: basic('bob', 'hunter2') },
  },
  {
    name: 'basic auth settings win over user and password',
    settings: { basicAuthEnabled: true, basicAuthUser: 'alice', user: 'bob', secure: { basicAuthPassword: 'x1', password: 'y2' } },
    expect: { authorization: basic('alice', 'x1') },
  },
  {
    name: 'custom headers from httpHeaderNameN / httpHeaderValueN, stopping at the first gap',
    settings: {
      jsonData: { httpHeaderName1: 'X-Tenant', httpHeaderName2: 'X-Scope', httpHeaderName4: 'X-Skipped' },
      secure: { httpHeaderValue1: 'tenant-7', httpHeaderValue2: 'scope a', httpHeaderValue4: 'nope' },
    },
    expect: { 'x-tenant': 'tenant-7', 'x-scope': 'scope a', 'x-skipped': undefined },
  },
  {
    name: 'oauthPassThru forwards Authorization, X-Id-Token and Cookie of the call',
    settings: { jsonData: { oauthPassThru: true } },
    headers: FORWARDED,
    expect: { authorization: 'Bearer tok-123', 'x-id-token': 'id-456', cookie: 'grafana_session=abc' },
  },
  {
    name: 'without oauthPassThru nothing of the call is forwarded',
    settings: { jsonData: { oauthPassThru: false } },
    headers: FORWARDED,
    expect: { authorization: undefined, 'x-id-token': undefined, cookie: undefined },
  },
];

test('HTTP settings reach the gateway as configured', async (t) => {
  const env = await startEnv();
  try {
    for (const c of CASES) {
      await t.test(c.name, async () => {
        env.gateway.reset();
        const h = await env.plugin.checkHealth(env.freshCtx(c.settings), { headers: c.headers || {} });
        assert.equal(h.status, 'OK', h.message);
        const [r] = env.gateway.requestsTo('/health');
        assert.ok(r, 'the gateway was called');
        for (const [k, v] of Object.entries(c.expect)) assert.equal(r.headers[k], v, `header ${k}`);
      });
    }

    await t.test('forwarded headers are taken from each call, not remembered', async () => {
      const ctx = env.freshCtx({ jsonData: { oauthPassThru: true } });
      env.gateway.reset();
      await env.plugin.checkHealth(ctx, { headers: { Authorization: 'Bearer first' } });
      await env.plugin.checkHealth(ctx, { headers: { Authorization: 'Bearer second' } });
      await env.plugin.checkHealth(ctx, { headers: {} });
      assert.deepEqual(
        env.gateway.requestsTo('/health').map((r) => r.headers.authorization),
        ['Bearer first', 'Bearer second', undefined],
      );
    });
  } finally {
    await env.close();
  }
});

// jsonData texts that are not a settings object, and the decoding error each call fails with.
const BAD_SETTINGS = [
  {
    name: 'truncated JSON',
    jsonData: '{',
    error: 'invalid JSON: The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc.',
  },
  {
    name: 'oauthPassThru as text',
    jsonData: '{"oauthPassThru":"yes"}',
    error: 'json: cannot unmarshal string into Go struct field JsonDataSettings.oauthPassThru of type bool',
  },
  { name: 'no bytes at all', jsonData: '', error: 'unexpected end of JSON input' },
  { name: 'an array', jsonData: '[]', error: 'json: cannot unmarshal array into Go value of type JsonDataSettings' },
];

test('settings that do not decode fail the call, and fixed settings work afterwards', async (t) => {
  const env = await startEnv();
  try {
    let n = 0;
    for (const c of BAD_SETTINGS) {
      await t.test(c.name, async () => {
        n++;
        const base = { uid: `bad-${n}`, id: 500 + n, name: `Bad ${n}` };
        env.gateway.reset();
        // Every kind of call needs the instance, and each one tries to build it anew.
        const bad = env.ctx({ ...base, jsonData: c.jsonData, lastUpdatedMS: 1000 });
        const calls = [
          ['CheckHealth', () => env.plugin.checkHealth(bad)],
          ['QueryData', () => env.plugin.queryData(bad, [{ refId: 'A', queryType: 'situations', json: {} }])],
          ['CallResource', () => env.plugin.callResource(bad, { path: 'metadata/applications' })],
          ['CheckHealth again', () => env.plugin.checkHealth(bad)],
        ];
        for (const [what, call] of calls) {
          await assert.rejects(call(), (e) => {
            assert.equal(e.code, host.grpcStatus.INVALID_ARGUMENT, `${what}: ${e}`);
            assert.equal(e.details, c.error, what);
            return true;
          });
        }
        assert.deepEqual(env.gateway.requests.map((r) => r.url), [], 'no instance, so no gateway request');

        const fixed = await env.plugin.checkHealth(env.ctx({ ...base, jsonData: '{}', lastUpdatedMS: 2000 }));
        assert.equal(fixed.status, 'OK', fixed.message);
        assert.deepEqual(env.gateway.requests.map((r) => r.url), ['/api/v1/health']);
      });
    }

    await t.test('settings JSON null is taken as an empty object', async () => {
      const h = await env.plugin.checkHealth(env.freshCtx({ jsonData: 'null' }));
      assert.equal(h.status, 'OK', h.message);
    });
  } finally {
    await env.close();
  }
});
