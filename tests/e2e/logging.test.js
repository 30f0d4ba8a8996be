'use strict';
// stderr as Grafana's plugin host reads it: one JSON object per line with string @level,
// @message and a six-digit @timestamp; request ids on the lines of a call; no secret ever.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv, assertLogLine, linesWithMessage, REQUEST_ID_RE, fake } = require('./lib/harness');

const SECRETS = {
  basicAuthPassword: 'S3cret-Basic-Pw!',
  password: 'Plain-User-Pw-77',
  headerValue: 'Hdr-Secret-Value-42',
  token: 'Fwd-Token-987zyx',
  idToken: 'Id-Token-555qwe',
  tlsKey: 'TLSKEYMATERIALabcdef0123456789',
  tlsCert: 'TLSCERTMATERIAL9876543210',
};

const KEY_PEM = `-----BEGIN PRIVATE KEY-----\n${SECRETS.tlsKey}\n-----END PRIVATE KEY-----\n`;
const CERT_PEM = `-----BEGIN CERTIFICATE-----\n${SECRETS.tlsCert}\n-----END CERTIFICATE-----\n`;

async function settle(promise) {
  try {
    return { value: await promise };
  } catch (e) {
    return { error: e };
  }
}

test('log lines at debug level: format, request ids, no secrets', async (t) => {
  const env = await startEnv({ logLevel: 'debug' });
  try {
    const p = env.plugin;
    const gw = env.gateway;
    const withSecrets = env.freshCtx({
      basicAuthEnabled: true,
      basicAuthUser: 'alice',
      jsonData: { oauthPassThru: true, httpHeaderName1: 'X-Api-Key' },
      secure: { basicAuthPassword: SECRETS.basicAuthPassword, httpHeaderValue1: SECRETS.headerValue },
    });
    const userPw = env.freshCtx({ user: 'bob', secure: { password: SECRETS.password } });
    const tls = env.freshCtx({
      jsonData: { tlsAuth: true, tlsAuthWithCACert: true, tlsSkipVerify: false },
      secure: { tlsClientKey: KEY_PEM, tlsClientCert: CERT_PEM, tlsCACert: CERT_PEM },
    });
    const forwarded = { Authorization: `Bearer ${SECRETS.token}`, 'X-Id-Token': SECRETS.idToken };

    // A session of calls, some failing, all with secrets around.
    assert.equal((await p.checkHealth(withSecrets, { headers: forwarded })).status, 'OK');
    assert.equal((await p.checkHealth(userPw)).status, 'OK');
    gw.setMode('/health', 'health', { preset: 'notJson' });
    await p.checkHealth(withSecrets, { headers: forwarded });
    gw.setMode('/health', 'health', { preset: 'oneFailing' });
    await p.checkHealth(withSecrets, { headers: forwarded });
    gw.setMode('/health', 'normal');
    await settle(p.checkHealth(tls));
    await p.checkHealth(env.freshCtx({ url: await fake.unusedUrl(), secure: { basicAuthPassword: SECRETS.basicAuthPassword } }));
    await p.subscribeStream(withSecrets, 'situations', { headers: forwarded });
    await p.runStream(withSecrets, 'situations', { headers: forwarded });
    await p.publishStream(withSecrets, 'situations', { headers: forwarded });
    await settle(p.callResource(withSecrets, { path: 'metadata/applications', headers: { Authorization: [`Bearer ${SECRETS.token}`] } }));
    await settle(
      p.queryData(withSecrets, [{ refId: 'A', queryType: 'situations', json: { refId: 'A' } }], { headers: forwarded }),
    );
    const ex = await p.shutdown();
    assert.equal(ex.code, 0);

    await t.test('every stderr line is a well-formed JSON log entry', () => {
      assert.ok(p.logs.length > 0, 'debug level wrote nothing');
      for (const l of p.logs) assertLogLine(l);
    });

    await t.test('the lines of a health call carry its own 15-character request id', () => {
      // Six health calls; the one whose TLS key is not a key fails before its instance exists.
      const starts = linesWithMessage(p, 'Health endpoint. Start checking health');
      assert.equal(starts.length, 5, 'start lines');
      const ids = starts.map((l) => l.json.RequestID);
      for (const id of ids) assert.match(String(id), REQUEST_ID_RE);
      assert.equal(new Set(ids).size, ids.length, 'request ids repeat');
      // Each call the gateway answered (all but the last, whose gateway is gone) logs its GET
      // once, under that call's id.
      const gets = linesWithMessage(p, 'successful GET response from Gateway').filter((g) =>
        String(g.json.URL).endsWith('/health'),
      );
      assert.deepEqual(
        gets.map((g) => g.json.RequestID),
        ids.slice(0, 4),
      );
      assert.deepEqual(
        linesWithMessage(p, 'failed GET response from Gateway').map((g) => g.json.RequestID),
        [ids[4]],
      );
    });

    await t.test('no secret reaches stderr', () => {
      const text = p.stderrText();
      const encoded = Buffer.from(`alice:${SECRETS.basicAuthPassword}`).toString('base64');
      for (const [what, s] of [...Object.entries(SECRETS), ['basic auth header', encoded]]) {
        assert.ok(!text.includes(s), `${what} appears on stderr`);
      }
    });
  } finally {
    await env.close();
  }
});

test('at info level no debug or trace line is written', async () => {
  const env = await startEnv({ logLevel: 'info' });
  try {
    assert.equal((await env.plugin.checkHealth(env.ctx())).status, 'OK');
    await env.plugin.subscribeStream(env.ctx(), 'x');
    await env.plugin.shutdown();
    for (const l of env.plugin.logs) {
      assertLogLine(l);
      assert.ok(!['debug', 'trace'].includes(l.json['@level']), `below info: ${l.raw}`);
    }
    assert.equal(linesWithMessage(env.plugin, 'Unknown stream path').length, 1, 'warn lines still appear');
  } finally {
    await env.close();
  }
});
