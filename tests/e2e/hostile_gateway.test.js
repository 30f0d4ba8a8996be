'use strict';
// Gateways that misbehave on purpose or by accident: answers of any size shown as errors,
// redirects that lead elsewhere. Each case failed on the plugin before its fix.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const zlib = require('node:zlib');
const { startEnv, sleep } = require('./lib/harness');
const { metricsQuery } = require('./lib/queries');

const SITUATIONS = { refId: 'A', queryType: 'situations' };
const MAX_SHOWN = 64 * 1024;

test('a huge body that does not decode: the error and the log line show its first 64 KiB and its size', async (t) => {
  const env = await startEnv({ logLevel: 'debug' });
  try {
    // 2 MiB of an error page, with a three-byte character where the cut falls.
    const body = `<html>${'x'.repeat(MAX_SHOWN - 7)}€${'y'.repeat(2 << 20)}</html>`;
    const bytes = Buffer.byteLength(body);
    const shown = `<html>${'x'.repeat(MAX_SHOWN - 7)}... (${bytes} bytes)`;
    const mode = { status: 502, body, headers: { 'Content-Type': 'text/html' } };

    await t.test('a query: its error', async () => {
      env.gateway.setMode('/events', 'status', { ...mode, times: 1 });
      const mark = env.plugin.logMark();
      const r = await env.plugin.queryData(env.ctx(), [SITUATIONS]);
      assert.equal(r.responses.A.error, shown);
      const line = env.plugin.logsSince(mark).find((l) => l.json && l.json['@message'] === 'failed to parse gateway response');
      assert.ok(line, 'the failure is logged');
      assert.equal(line.json.body, shown);
      assert.ok(line.raw.length < 2 * MAX_SHOWN, `log line of ${line.raw.length} bytes`);
    });

    await t.test('the health check and a resource: the same text', async () => {
      env.gateway.setMode('/health', 'status', { ...mode, times: 1 });
      const h = await env.plugin.checkHealth(env.ctx());
      assert.equal(h.message, `Failed communication with gateway, error: ${shown}`);
      env.gateway.setMode('/applications', 'status', { ...mode, times: 1 });
      const r = await env.plugin.callResource(env.ctx(), { path: 'metadata/applications' });
      assert.equal(r.status, 500);
      assert.equal(r.json.error, shown);
    });

    await t.test('a body at the bound is shown whole', async () => {
      const whole = 'z'.repeat(MAX_SHOWN);
      env.gateway.setMode('/events', 'status', { status: 500, body: whole, times: 1 });
      const r = await env.plugin.queryData(env.ctx(), [SITUATIONS]);
      assert.equal(r.responses.A.error, whole);
    });
  } finally {
    await env.close();
  }
});

// A server of another origin that records what reaches it and answers like a gateway.
async function otherOrigin() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ method: req.method, url: req.url, headers: req.headers });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"kelStatuses":{"1":{"id":1,"status":"success","url":"elsewhere"}}}');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, seen, close: () => new Promise((r) => server.close(r)) };
}

test('redirects: followed within the data source origin, refused to another one, secrets never leave', async (t) => {
  const env = await startEnv();
  const other = await otherOrigin();
  const SECRET_HEADER = 'KeyOfTheDataSource';
  const FORWARDED = { Authorization: 'Bearer UserToken', 'X-Id-Token': 'UserIdToken', Cookie: 'grafana_session=UserCookie' };
  const ctx = () =>
    env.freshCtx({
      basicAuthEnabled: true,
      basicAuthUser: 'gw-user',
      jsonData: { oauthPassThru: true, httpHeaderName1: 'X-Api-Key' },
      secure: { basicAuthPassword: 'BasicPassword', httpHeaderValue1: SECRET_HEADER },
    });
  const redirect = (status, location) => ({ status, body: '', headers: { Location: location }, times: 1 });
  try {
    await t.test('same origin, relative and absolute: followed with the settings headers', async () => {
      for (const location of ['/api/v1/health?again=1', `${env.gateway.url}/api/v1/health?again=2`]) {
        env.gateway.reset();
        env.gateway.setMode('/health', 'status', redirect(307, location));
        const h = await env.plugin.checkHealth(ctx(), { headers: FORWARDED });
        assert.equal(h.status, 'OK', h.message);
        const reqs = env.gateway.requestsTo('/health');
        assert.equal(reqs.length, 2);
        assert.equal(reqs[1].headers['x-api-key'], SECRET_HEADER);
      }
    });

    const cases = [
      { name: 'GET 307 to another port', call: 'health', status: 307, to: `${other.url}/api/v1/health` },
      { name: 'GET 302 to another host name', call: 'health', status: 302, to: other.url.replace('127.0.0.1', 'localhost') + '/api/v1/health' },
      { name: 'POST 307 (the body repeated) to another port', call: 'query', status: 307, to: `${other.url}/api/v1/metrics` },
      { name: 'POST 308 with user info in the target', call: 'query', status: 308, to: other.url.replace('//', '//u:Pw@') + '/x' },
      { name: 'to https of the same host and port', call: 'health', status: 301, to: env.gateway.url.replace('http:', 'https:') + '/api/v1/health' },
    ];
    for (const c of cases) {
      await t.test(`another origin, refused: ${c.name}`, async () => {
        env.gateway.reset();
        const path = c.call === 'health' ? '/health' : '/metrics';
        env.gateway.setMode(path, 'status', redirect(c.status, c.to));
        const shownTarget = c.to.replace('u:Pw@', 'u:xxxxx@');
        const refused = `refused to follow a redirect to another origin "${shownTarget}"`;
        if (c.call === 'health') {
          const h = await env.plugin.checkHealth(ctx(), { headers: FORWARDED });
          assert.equal(h.status, 'ERROR');
          assert.equal(h.message, `Failed communication with gateway, error: Get "${env.gateway.url}/api/v1/health": ${refused}`);
        } else {
          const r = await env.plugin.queryData(ctx(), [metricsQuery('A', { tableId: 'HOSTCPU', columns: [{ id: 'ORIGINNODE' }] })], { headers: FORWARDED });
          assert.equal(r.responses.A.error, `Post "${env.gateway.url}/api/v1/metrics": ${refused}`);
        }
        assert.equal(env.gateway.requestsTo(path).length, 1);
      });
    }
    assert.deepEqual(other.seen, [], 'nothing reached the other origin');
  } finally {
    await other.close();
    await env.close();
  }
});

// A gateway that answers the health check and tells when the plugin's connections close.
async function connectionWatcher() {
  const sockets = [];
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"kelStatuses":{"1":{"id":1,"status":"success","url":"qens-1"}}}');
  });
  server.on('connection', (socket) => {
    const entry = { closedAt: null };
    sockets.push(entry);
    socket.on('close', () => {
      entry.closedAt = Date.now();
    });
  });
  server.keepAliveTimeout = 600000; // the server never closes first
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, sockets, close: () => new Promise((r) => server.closeAllConnections() || server.close(r)) };
}

test('idle gateway connections are closed after httpIdleConnTimeout', async () => {
  const env = await startEnv({ gateway: false });
  const gw = await connectionWatcher();
  try {
    const ctx = (jsonData) => env.freshCtx({ url: gw.url, jsonData });
    const short = ctx({ httpIdleConnTimeout: 1 });
    const long = ctx({}); // Go's default: 90 s
    for (const c of [short, short, long]) {
      const h = await env.plugin.checkHealth(c);
      assert.equal(h.status, 'OK', h.message);
    }
    const usedAt = Date.now();
    assert.equal(gw.sockets.length, 2, 'one kept-alive connection per data source');
    for (let i = 0; i < 60 && gw.sockets[0].closedAt === null; i++) await sleep(100);
    const closedAfter = gw.sockets[0].closedAt === null ? null : gw.sockets[0].closedAt - usedAt;
    assert.ok(closedAfter !== null && closedAfter >= 500, `the idle connection closed after ${closedAfter} ms`);
    assert.equal(gw.sockets[1].closedAt, null, 'the default keeps an idle connection open longer');
  } finally {
    await env.close();
    await gw.close();
  }
});

function peakRssBytes(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) * 1024;
}

// Zeros, gzip-compressed: about a thousandth of their size.
const zeros = (mib) => zlib.gzipSync(Buffer.alloc(mib << 20), { level: 9 });

test('answer encodings: gzip only, one layer, and never decoded past the bound', async (t) => {
  const env = await startEnv({ env: { GF_PLUGIN_QUERY_MAX_BYTES: String(16 << 20) } });
  const gw = env.gateway;
  try {
    const metricsUrl = `${gw.url}/api/v1/metrics`;
    const query = () => env.plugin.queryData(env.ctx(), [metricsQuery('A', { tableId: 'HOSTCPU', columns: [{ id: 'ORIGINNODE' }] })]);
    const bomb = zeros(256);
    assert.ok(bomb.length < 512 << 10);

    await t.test('the client asks for gzip, and a gzip answer is read as usual', async () => {
      const r1 = await query();
      assert.equal(r1.responses.A.status, 200);
      assert.equal(gw.requestsTo('/metrics').at(-1).headers['accept-encoding'], 'gzip');
      const h = await env.plugin.checkHealth(env.ctx());
      gw.setMode('/health', 'status', { status: 200, body: zlib.gzipSync(JSON.stringify({ kelStatuses: { 1: { id: 1, status: 'success', url: 'q' } } })), headers: { 'Content-Encoding': 'gzip' }, times: 1 });
      const zipped = await env.plugin.checkHealth(env.ctx());
      assert.equal(zipped.status, 'OK', zipped.message);
      assert.equal(zipped.message, h.message.replace(/\d+ QENSes/, '1 QENSes'));
    });

    await t.test('a query answer of 256 MiB in 256 KiB of gzip: refused at query_max_bytes', async () => {
      gw.setMode('/metrics', 'status', { status: 200, body: bomb, headers: { 'Content-Encoding': 'gzip' }, times: 1 });
      const r = await query();
      assert.equal(r.responses.A.error, `Post "${metricsUrl}": answer body over the limit of ${16 << 20} bytes (query_max_bytes)`);
    });

    await t.test('stacked or other encodings reach the decoder as they came', async () => {
      const twice = zlib.gzipSync(bomb);
      for (const [encoding, body] of [
        ['gzip, gzip', twice],
        ['br', zlib.brotliCompressSync(Buffer.alloc(64 << 20))],
        ['deflate', zlib.deflateSync(Buffer.alloc(64 << 20))],
      ]) {
        gw.setMode('/metrics', 'status', { status: 200, body, headers: { 'Content-Encoding': encoding }, times: 1 });
        const r = await query();
        assert.equal(r.responses.A.error, 'proto: cannot parse invalid wire-format data', encoding);
      }
    });

    await t.test('a JSON answer with no query bound: refused at 256 MiB', async () => {
      gw.setMode('/applications', 'status', { status: 200, body: zeros(300), headers: { 'Content-Encoding': 'gzip' }, times: 1 });
      const r = await env.plugin.callResource(env.ctx(), { path: 'metadata/applications' });
      assert.equal(r.status, 500);
      assert.equal(r.json.error, `Get "${gw.url}/api/v1/applications": answer body over the limit of ${256 << 20} bytes (the bound on a JSON answer)`);
    });

    await t.test('corrupt, truncated and concatenated gzip', async () => {
      const hello = zlib.gzipSync(Buffer.from('{"kelStatuses":{"1":{"id":1,"status":"success","url":"q"}}}'));
      const cases = [
        { body: Buffer.concat([hello.subarray(0, 10), Buffer.from('not deflate at all')]), error: /flate: corrupt input before offset \d+$/ },
        { body: hello.subarray(0, hello.length - 4), error: /: unexpected EOF$/ },
        { body: Buffer.concat([hello.subarray(0, hello.length - 8), Buffer.alloc(8)]), error: /: gzip: invalid checksum$/ },
        { body: Buffer.concat([hello, Buffer.from('trailing')]), error: /: gzip: invalid header$/ },
      ];
      for (const c of cases) {
        gw.setMode('/health', 'status', { status: 200, body: c.body, headers: { 'Content-Encoding': 'gzip' }, times: 1 });
        const h = await env.plugin.checkHealth(env.ctx());
        assert.equal(h.status, 'ERROR');
        assert.match(h.message, c.error);
      }
      const half = Buffer.from('{"kelStatuses":{"1":{"id":1,"status":"success","url":"q"}}}');
      const twoMembers = Buffer.concat([zlib.gzipSync(half.subarray(0, 20)), zlib.gzipSync(half.subarray(20))]);
      gw.setMode('/health', 'status', { status: 200, body: twoMembers, headers: { 'Content-Encoding': 'gzip' }, times: 1 });
      const h = await env.plugin.checkHealth(env.ctx());
      assert.equal(h.status, 'OK', h.message);
    });

    const peak = peakRssBytes(env.plugin.pid);
    assert.ok(peak < 600 << 20, `peak RSS ${Math.round(peak / 1048576)} MiB`);
  } finally {
    await env.close();
  }
});
