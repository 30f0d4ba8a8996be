'use strict';
// No secret leaves the plugin except towards the gateway: with every kind of secret configured
// (basic-auth password, user password, TLS client key, custom header value, a password inside
// the gateway URL in each shape a URL can take, forwarded Authorization, Cookie and X-Id-Token),
// the health check, every query type and every resource route, answered normally and failing
// in each way the gateway can fail (401, 500, garbage, reset connection, nobody listening),
// leave no secret, nor the basic-auth header made from one, in any stderr line at debug level,
// any query error, frame, resource answer or health message.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startEnv, fake } = require('./lib/harness');
const { metricsQuery, timeSeriesQuery, settle } = require('./lib/queries');

// Distinct per run, letters and digits only, so that no escaping can hide a copy.
const tag = crypto.randomBytes(6).toString('hex');
const SECRET = {
  basicAuthPassword: `BasicPw${tag}`,
  password: `UserPw${tag}`,
  headerValue: `HeaderVal${tag}`,
  bearer: `BearerTok${tag}`,
  cookie: `CookieVal${tag}`,
  idToken: `IdTok${tag}`,
  urlPassword: `UrlPw${tag}`,
  badKey: `BadKeyBody${tag}`,
};
const basic = (user, pass) => Buffer.from(`${user}:${pass}`).toString('base64');

// A client certificate and key from the openssl command line, or none when it is missing.
function certificatePair() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'secrets-tls-'));
  try {
    execFileSync(
      'openssl',
      ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'key.pem',
        '-out', 'cert.pem', '-subj', '/CN=secrets-test', '-days', '1'],
      { cwd: dir, stdio: 'ignore' },
    );
    return { cert: fs.readFileSync(path.join(dir, 'cert.pem'), 'utf8'), key: fs.readFileSync(path.join(dir, 'key.pem'), 'utf8') };
  } catch {
    return null;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The lines of a PEM body: any one of them showing up is a leak of the key.
function pemBodyLines(pem) {
  return pem.split('\n').filter((l) => l && !l.startsWith('-----') && l.length >= 16);
}

const FORWARDED = { Authorization: `Bearer ${SECRET.bearer}`, Cookie: `grafana_session=${SECRET.cookie}`, 'X-Id-Token': SECRET.idToken };

// Data sources, each holding secrets of one kind (and one holding all of them), for a gateway
// at base URL `url` (http://127.0.0.1:port).
function dataSources(url, pair) {
  const withUrlPassword = url.replace('http://', `http://urluser:${SECRET.urlPassword}@`);
  const sources = [
    { name: 'basic auth', settings: { basicAuthEnabled: true, basicAuthUser: 'alice', secure: { basicAuthPassword: SECRET.basicAuthPassword } } },
    { name: 'user and password', settings: { user: 'bob', secure: { password: SECRET.password } } },
    { name: 'custom header', settings: { jsonData: { httpHeaderName1: 'X-Api-Key' }, secure: { httpHeaderValue1: SECRET.headerValue } } },
    { name: 'forwarded identity', settings: { jsonData: { oauthPassThru: true } } },
    { name: 'password in the URL', settings: { url: withUrlPassword } },
    // The shapes a URL with user info can be written in; a scheme-relative one reaches no
    // gateway, so its password can only show up in the error texts about it.
    { name: 'password in a scheme-relative URL', settings: { url: url.replace('http://', `//urluser:${SECRET.urlPassword}@`) }, unreachable: true },
    { name: 'password in an upper-case-scheme URL', settings: { url: url.replace('http://', `HTTP://urluser:${SECRET.urlPassword}@`) } },
    { name: 'percent-encoded user info', settings: { url: url.replace('http://', `http://url%75ser%40x:${SECRET.urlPassword}%21%2F@`) } },
    { name: 'user without password', settings: { url: url.replace('http://', 'http://urluser@') } },
    {
      name: 'TLS key that is not a key',
      settings: {
        jsonData: { tlsAuth: true },
        secure: { tlsClientCert: pair ? pair.cert : '', tlsClientKey: `-----BEGIN PRIVATE KEY-----\n${SECRET.badKey}\n-----END PRIVATE KEY-----\n` },
      },
    },
  ];
  if (pair) {
    sources.push({ name: 'TLS client key', settings: { jsonData: { tlsAuth: true }, secure: { tlsClientCert: pair.cert, tlsClientKey: pair.key } } });
  }
  sources.push({
    name: 'everything at once',
    settings: {
      url: withUrlPassword,
      basicAuthEnabled: true,
      basicAuthUser: 'alice',
      user: 'bob',
      jsonData: { oauthPassThru: true, httpHeaderName1: 'X-Api-Key', ...(pair ? { tlsAuth: true } : {}) },
      secure: {
        basicAuthPassword: SECRET.basicAuthPassword,
        password: SECRET.password,
        httpHeaderValue1: SECRET.headerValue,
        ...(pair ? { tlsClientCert: pair.cert, tlsClientKey: pair.key } : {}),
      },
    },
  });
  return sources;
}

// How the gateway behaves for a round of calls; 'unreachable' points the sources elsewhere.
const FAULTS = [
  { name: 'answers normally' },
  { name: '401', mode: ['unauthorized', { gatewayError: 'bad credentials', reason: 'denied' }] },
  { name: '500', mode: ['status', { status: 500, body: '{"gatewayError":"internal","reason":"boom"}' }] },
  { name: 'garbage', mode: ['garbage', {}] },
  { name: 'reset connection', mode: ['reset', {}] },
  { name: 'nobody listening', unreachable: true },
];

const QUERIES = [
  metricsQuery('M', { tableId: 'HOSTCPU', columns: [{ id: 'ORIGINNODE' }, { id: 'USERCPU' }] }),
  timeSeriesQuery('T', { tableId: 'HOSTCPU', labels: ['ORIGINNODE'], columns: ['USERCPU'] }),
  { refId: 'S', queryType: 'situations', json: { refId: 'S' } },
  { refId: 'U', queryType: 'no-such-type', json: { refId: 'U' } },
];

const ROUTES = [
  'metadata/applications',
  'metadata/tables/id/HOSTCPU',
  'agents',
  'agents/productCode/HO',
  'agents/affinityId/%25LWD.LINUX_OS',
  'actions',
  'actions/affinityId/%25LWD.LINUX_OS',
  'no/such/route',
];

function errorText(e) {
  return `${e && e.message} ${e && e.details} ${e && e.code}`;
}

test('no secret in any log line, error, frame, resource answer or health message', async (t) => {
  const pair = certificatePair();
  if (!pair) t.diagnostic('openssl not found: the TLS source uses a key that does not parse only');
  const needles = [
    ...Object.entries(SECRET).map(([k, v]) => [k, v]),
    ['basic-auth header of basicAuthPassword', basic('alice', SECRET.basicAuthPassword)],
    ['basic-auth header of password', basic('bob', SECRET.password)],
    ['basic-auth header of the URL password', basic('urluser', SECRET.urlPassword)],
    ...(pair ? pemBodyLines(pair.key).map((l, i) => [`TLS key line ${i + 1}`, l]) : []),
  ];

  const env = await startEnv({ logLevel: 'debug' });
  const deadUrl = await fake.unusedUrl();
  const outputs = []; // {where, text}
  const seen = (where, text) => outputs.push({ where, text: String(text) });
  let uid = 0;
  try {
    const p = env.plugin;
    const gw = env.gateway;
    for (const fault of FAULTS) {
      gw.reset();
      if (fault.mode) gw.setMode('/*', ...fault.mode);
      for (const src of dataSources(fault.unreachable ? deadUrl : gw.url, pair)) {
        const where = `${src.name}, gateway ${fault.name}`;
        uid++;
        const ctx = env.ctx({ id: 900 + uid, uid: `secret-${uid}`, name: `Secret ${uid}`, ...src.settings });

        const h = await settle(p.checkHealth(ctx, { headers: FORWARDED }));
        if (h.error) seen(`${where}: health error`, errorText(h.error));
        else seen(`${where}: health`, `${h.value.status} ${h.value.message} ${h.value.jsonDetails}`);

        const q = await settle(p.queryData(ctx, QUERIES, { headers: FORWARDED }));
        if (q.error) seen(`${where}: query call error`, errorText(q.error));
        else {
          for (const [refId, r] of Object.entries(q.value.responses)) {
            seen(`${where}: query ${refId} error`, r.error);
            r.rawFrames.forEach((f, i) => seen(`${where}: query ${refId} frame ${i}`, Buffer.from(f).toString('latin1')));
          }
        }

        for (const route of ROUTES) {
          const r = await settle(p.callResource(ctx, { path: route, headers: FORWARDED }));
          if (r.error) seen(`${where}: ${route} error`, errorText(r.error));
          else seen(`${where}: ${route} answer`, `${r.value.status} ${JSON.stringify(r.value.headers)} ${r.value.body.toString('latin1')}`);
        }
      }
    }

    // The secrets did reach the gateway, so the calls above exercised them.
    gw.reset();
    for (const src of dataSources(gw.url, pair).filter((s) => s.name !== 'TLS key that is not a key' && !s.unreachable)) {
      uid++;
      const h = await p.checkHealth(env.ctx({ id: 900 + uid, uid: `secret-${uid}`, ...src.settings }), { headers: FORWARDED });
      assert.equal(h.status, 'OK', `${src.name}: ${h.message}`);
    }
    const sent = JSON.stringify(gw.requests.map((r) => r.headers));
    for (const v of [SECRET.headerValue, SECRET.bearer, SECRET.cookie, basic('alice', SECRET.basicAuthPassword), basic('bob', SECRET.password)]) {
      assert.ok(sent.includes(v), `the gateway never saw ${v}`);
    }
  } finally {
    await env.close();
  }

  const lines = env.plugin.logs;
  assert.ok(lines.some((l) => l.json && l.json['@level'] === 'debug'), 'debug lines were written');
  lines.forEach((l) => seen(`stderr line ${l.index + 1}`, l.raw));

  const leaks = [];
  for (const { where, text } of outputs) {
    for (const [name, needle] of needles) if (text.includes(needle)) leaks.push(`${name} in ${where}: ${text.slice(0, 300)}`);
  }
  assert.deepEqual(leaks, [], `secrets leaked:\n${leaks.slice(0, 20).join('\n')}`);
  t.diagnostic(`${outputs.length} outputs checked against ${needles.length} secret forms`);
});
