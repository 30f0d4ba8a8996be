'use strict';
// Every outcome of the health check, driven through the real plugin against the fake
// gateway's /health answers.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv, fake, assertLogLine } = require('./lib/harness');

const OK_PREFIX = 'Gateway connection is OK, ';
const FAIL = 'Failed communication with gateway, ';
const NO_QENS = 'Gateway connection is OK, no QENSes configured';

const raw = (status, body) => ['status', { status, body, headers: { 'Content-Type': 'application/json' } }];
const preset = (name) => ['health', { preset: name }];

// mode: what the fake gateway does on /health; then the expected status and message (a
// function of the gateway's URL where the transport error names it). requests: how many GETs
// the gateway sees, 1 unless told.
const CASES = [
  { name: 'two servers report success', mode: preset('ok'), status: 'OK', message: `${OK_PREFIX}2 QENSes works well` },
  { name: 'three servers report success', mode: preset('okThree'), status: 'OK', message: `${OK_PREFIX}3 QENSes works well` },
  {
    name: 'one of three servers failing',
    mode: preset('oneFailing'),
    status: 'ERROR',
    message: `${OK_PREFIX}1 out of 3 QENSes have errors: qens-a:timeout`,
  },
  {
    name: 'two failing servers are both listed, joined by ";"',
    mode: preset('twoFailing'),
    status: 'ERROR',
    message: `${OK_PREFIX}2 out of 3 QENSes have errors: qens-a:timeout;qens-b:refused`,
  },
  {
    // Not the order of the body, nor the order of the keys as text ("10" < "2").
    name: 'failing servers are listed in ascending server id order',
    mode: raw(
      200,
      '{"kelStatuses":{"10":{"status":"timeout","url":"x10"},"9":{"status":"refused","url":"x9"},"2":{"status":"down","url":"x2"},' +
        '"-1":{"status":"gone","url":"m1"},"3":{"status":"success","url":"x3"}}}',
    ),
    status: 'ERROR',
    message: `${OK_PREFIX}4 out of 5 QENSes have errors: m1:gone;x2:down;x9:refused;x10:timeout`,
  },
  {
    name: '"Success" with a capital S counts as a failure',
    mode: preset('capitalSuccess'),
    status: 'ERROR',
    message: `${OK_PREFIX}1 out of 2 QENSes have errors: qens-a:Success`,
  },
  {
    name: 'a missing status counts as a failure',
    mode: preset('missingStatus'),
    status: 'ERROR',
    message: `${OK_PREFIX}1 out of 2 QENSes have errors: qens-a:`,
  },
  {
    name: 'an entry without url and status gives the item ":"',
    mode: preset('bareEntry'),
    status: 'ERROR',
    message: `${OK_PREFIX}1 out of 1 QENSes have errors: :`,
  },
  { name: 'an empty JSON object', mode: preset('emptyObject'), status: 'ERROR', message: NO_QENS },
  { name: 'kelStatuses an empty object', mode: preset('emptyKelStatuses'), status: 'ERROR', message: NO_QENS },
  { name: 'kelStatuses null', mode: preset('nullKelStatuses'), status: 'ERROR', message: NO_QENS },
  { name: 'a body of JSON null', mode: preset('nullBody'), status: 'ERROR', message: NO_QENS },
  {
    name: 'member names are matched ignoring case',
    mode: raw(200, '{"KelStatuses":{"4":{"Status":"success","URL":"q"}}}'),
    status: 'OK',
    message: `${OK_PREFIX}1 QENSes works well`,
  },
  {
    name: 'a repeated member: the later one wins',
    mode: raw(200, '{"kelStatuses":{"1":{"status":"timeout","url":"a"},"1":{"status":"success","url":"a"}}}'),
    status: 'OK',
    message: `${OK_PREFIX}1 QENSes works well`,
  },
  {
    name: 'a member name that is not an integer makes the body undecodable',
    mode: preset('nonIntegerKey'),
    status: 'ERROR',
    message: `${FAIL}error: ${fake.HEALTH_PRESETS.nonIntegerKey.body}`,
  },
  {
    name: 'kelStatuses of the wrong JSON kind makes the body undecodable',
    mode: raw(200, '{"kelStatuses":[1,2]}'),
    status: 'ERROR',
    message: `${FAIL}error: {"kelStatuses":[1,2]}`,
  },
  {
    name: 'trailing data after the JSON value makes the body undecodable',
    mode: raw(200, '{} {}'),
    status: 'ERROR',
    message: `${FAIL}error: {} {}`,
  },
  {
    name: '503 with an empty JSON object',
    mode: preset('unavailable'),
    status: 'ERROR',
    message: `${FAIL}HTTP 503 Service Unavailable`,
  },
  { name: '404 with an empty JSON object', mode: preset('notFound'), status: 'ERROR', message: `${FAIL}HTTP 404 Not Found` },
  {
    name: 'a status without a reason phrase leaves a trailing blank',
    mode: preset('noReasonPhrase'),
    status: 'ERROR',
    message: `${FAIL}HTTP 599 `,
  },
  {
    name: '401 with the gateway JSON error body',
    mode: ['unauthorized', {}],
    status: 'ERROR',
    message: `${FAIL}HTTP 401 Unauthorized`,
  },
  {
    name: '500 with a body that is not JSON: the body text is the error',
    mode: preset('notJson'),
    status: 'ERROR',
    message: `${FAIL}error: ${fake.HEALTH_PRESETS.notJson.body}`,
  },
  { name: '200 with an empty body says so', mode: preset('emptyBody'), status: 'ERROR', message: `${FAIL}error: empty answer from gateway (HTTP 200 OK)` },
  { name: '503 with a blank body says so', mode: raw(503, ' \r\n'), status: 'ERROR', message: `${FAIL}error: empty answer from gateway (HTTP 503 Service Unavailable)` },
  {
    name: 'bytes that are not UTF-8: each invalid sequence becomes U+FFFD',
    mode: ['garbage', {}],
    status: 'ERROR',
    message: `${FAIL}error: \ufffd\ufffd\u0000{"\ufffd(\n\ufffd\ufffd\ufffd<!--`,
  },
  // Both on a kept-alive connection: a GET that gets no answer at all is sent once more (and
  // reset again), one whose answer has begun is not.
  {
    name: 'the connection is reset before the answer',
    mode: ['reset', {}],
    status: 'ERROR',
    message: (url) => `${FAIL}error: Get "${url}/api/v1/health": Recv failure: Connection reset by peer`,
    requests: 2,
  },
  {
    name: 'the connection is reset mid-body',
    mode: ['reset', { afterHeaders: true }],
    status: 'ERROR',
    message: (url) => `${FAIL}error: Get "${url}/api/v1/health": Recv failure: Connection reset by peer`,
  },
];

test('health check outcomes', async (t) => {
  const env = await startEnv();
  try {
    const ctx = env.ctx();
    for (const c of CASES) {
      await t.test(c.name, async () => {
        // A normal answer first, so that the case's GET goes out on a kept-alive connection
        // whatever the case before it did to the last one.
        env.gateway.setMode('/health', 'normal');
        assert.equal((await env.plugin.checkHealth(ctx)).status, 'OK');
        env.gateway.reset();
        env.gateway.setMode('/health', ...c.mode);
        const h = await env.plugin.checkHealth(ctx);
        assert.equal(h.status, c.status, `message: ${h.message}`);
        assert.equal(h.message, typeof c.message === 'function' ? c.message(env.gateway.url) : c.message);
        assert.equal(h.jsonDetails.length, 0, 'no JSON details are attached');
        // A GET whose kept-alive connection dies before any answer is sent once more on a
        // fresh connection, by the HTTP client as by Go's; nothing else repeats a request.
        assert.equal(env.gateway.requestsTo('/health').length, c.requests || 1, 'gateway requests');
      });
    }

    await t.test('the request is a bare GET of <url>/api/v1/health', async () => {
      env.gateway.reset();
      await env.plugin.checkHealth(ctx);
      const [r] = env.gateway.requests;
      assert.equal(r.method, 'GET');
      assert.equal(r.url, '/api/v1/health');
      assert.equal(r.body.length, 0);
      assert.equal(r.headers['content-type'], undefined);
    });

    await t.test('a base URL with a path keeps it in front of /api/v1', async () => {
      env.gateway.reset();
      const h = await env.plugin.checkHealth(env.freshCtx({ url: `${env.gateway.url}/base/` }));
      assert.equal(h.status, 'OK');
      assert.equal(env.gateway.requests[0].url, '/base/api/v1/health');
    });

    await t.test('every stderr line written meanwhile is a well-formed log entry', () => {
      for (const l of env.plugin.logs) assertLogLine(l);
    });

    await t.test('a call without a user is answered too', async () => {
      env.gateway.reset();
      const h = await env.plugin.checkHealth(env.ctx({}, { user: null }));
      assert.equal(h.status, 'OK');
    });
  } finally {
    await env.close();
  }
});

test('an unreachable gateway gives the transport error', async () => {
  const env = await startEnv({ gateway: false });
  try {
    const url = await fake.unusedUrl();
    const h = await env.plugin.checkHealth(env.freshCtx({ url }));
    assert.equal(h.status, 'ERROR');
    const hostPort = new URL(url).host;
    assert.equal(h.message, `${FAIL}error: Get "${url}/api/v1/health": dial tcp ${hostPort}: connect: connection refused`);
  } finally {
    await env.close();
  }
});
