'use strict';
// A fake of the monitoring gateway's HTTP API (everything under /api/v1) for tests and the demo.
//
// It binds 127.0.0.1 only, serves deterministic data, records every request exactly as it came
// off the wire, and can be told per path to misbehave (status/body overrides, slowness, resets,
// garbage, spoilt aggregated envelopes). One instance per test file; everything is in memory
// and goes away with close().
//
//   const gw = await startFakeGateway();
//   gw.setMode('/health', 'status', { status: 503, body: '{}' });
//   ... run the plugin against gw.url ...
//   gw.requests[0].path  // '/api/v1/health'

const http = require('node:http');
const data = require('./data');
const { encodeMetricsResponse, buildMetricsResponse } = require('./metrics');

// Named /health answers, one per outcome the plugin's health check distinguishes.
const HEALTH_PRESETS = {
  ok: { status: 200, body: { kelStatuses: { 1: kel(1, 'success', 'qens-1'), 2: kel(2, 'success', 'qens-2') } } },
  okThree: {
    status: 200,
    body: { kelStatuses: { 1: kel(1, 'success', 'qens-1'), 2: kel(2, 'success', 'qens-2'), 3: kel(3, 'success', 'qens-3') } },
  },
  oneFailing: {
    status: 200,
    body: { kelStatuses: { 1: kel(1, 'success', 'qens-b'), 2: kel(2, 'timeout', 'qens-a'), 3: kel(3, 'success', 'qens-c') } },
  },
  twoFailing: {
    status: 200,
    body: { kelStatuses: { 1: kel(1, 'timeout', 'qens-a'), 2: kel(2, 'refused', 'qens-b'), 3: kel(3, 'success', 'qens-c') } },
  },
  capitalSuccess: { status: 200, body: { kelStatuses: { 1: kel(1, 'Success', 'qens-a'), 2: kel(2, 'success', 'qens-b') } } },
  missingStatus: { status: 200, body: { kelStatuses: { 1: { id: 1, url: 'qens-a' }, 2: kel(2, 'success', 'qens-b') } } },
  bareEntry: { status: 200, body: { kelStatuses: { 7: {} } } },
  emptyObject: { status: 200, body: '{}' },
  emptyKelStatuses: { status: 200, body: { kelStatuses: {} } },
  nullKelStatuses: { status: 200, body: { kelStatuses: null } },
  nullBody: { status: 200, body: 'null' },
  nonIntegerKey: { status: 200, body: '{"kelStatuses":{"first":{"id":1,"status":"success","url":"qens-a"}}}' },
  unavailable: { status: 503, body: '{}' },
  notFound: { status: 404, body: '{}' },
  noReasonPhrase: { status: 599, body: '{}' },
  notJson: { status: 500, body: 'upstream exploded <b>badly</b>' },
  emptyBody: { status: 200, body: '' },
};

function kel(id, status, url) {
  return { id, status, url };
}

// 'envelope' ({fault, ...opts}): the route's normal envelope, spoilt by data.ENVELOPE_FAULTS[fault].
const MODES = new Set(['normal', 'status', 'json', 'slow', 'hang', 'reset', 'garbage', 'unauthorized', 'health', 'envelope']);

// Deterministic bytes that are neither JSON nor protobuf nor valid UTF-8.
const GARBAGE = Buffer.from([0xff, 0xfe, 0x00, 0x7b, 0x22, 0xc3, 0x28, 0x0a, 0x80, 0x81, 0x9f, 0x3c, 0x21, 0x2d, 0x2d]);

function bodyBytes(body) {
  if (body === undefined || body === null) return Buffer.alloc(0);
  if (Buffer.isBuffer(body)) return body;
  if (typeof body === 'string') return Buffer.from(body, 'utf8');
  return Buffer.from(JSON.stringify(body), 'utf8');
}

function parseQuery(raw) {
  const out = {};
  if (!raw) return out;
  for (const [k, v] of new URLSearchParams(raw)) (out[k] = out[k] || []).push(v);
  return out;
}

function decodeSegment(s) {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

async function startFakeGateway({ port = 0, host = '127.0.0.1' } = {}) {
  if (host !== '127.0.0.1' && host !== 'localhost') throw new Error('the fake gateway binds loopback only');
  const requests = [];
  const modes = new Map();
  const overrides = new Map();
  const waiters = [];
  const sockets = new Set();
  const timers = new Set();
  let nextId = 1;
  let closing = false;

  function later(ms, fn) {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
    return t;
  }
  function cancelTimer(t) {
    clearTimeout(t);
    timers.delete(t);
  }

  function setMode(path, mode = 'normal', opts = {}) {
    if (!MODES.has(mode)) throw new Error(`unknown mode '${mode}' (known: ${[...MODES].join(', ')})`);
    if (mode === 'health' && !HEALTH_PRESETS[opts.preset]) throw new Error(`unknown health preset '${opts.preset}'`);
    if (mode === 'envelope' && !data.ENVELOPE_FAULTS[opts.fault]) throw new Error(`unknown envelope fault '${opts.fault}'`);
    if (mode === 'normal') modes.delete(path);
    else modes.set(path, { mode, opts: { ...opts }, used: 0 });
  }

  // Replaces the content of one kind: health, applications, table (per id: value = {id: record},
  // a record may be {envelope: {...}} too),
  // agents, actions, events, metrics; metricsShape shapes the generated /metrics answer (see
  // metrics.js) without replacing it. A function value is called with (request entry) and its
  // result used. For envelope kinds the value is the payload unless it is {envelope: {...}}.
  function setData(kind, value) {
    overrides.set(kind, value);
  }

  function reset() {
    modes.clear();
    overrides.clear();
    requests.length = 0;
  }

  function findMode(apiPath) {
    if (modes.has(apiPath)) return modes.get(apiPath);
    let best = null;
    for (const [p, m] of modes) {
      if (p.endsWith('*') && apiPath.startsWith(p.slice(0, -1)) && (!best || p.length > best.p.length)) best = { p, m };
    }
    return best ? best.m : null;
  }

  function waitForRequest(pred = () => true, { timeoutMs = 5000 } = {}) {
    const hit = requests.find(pred);
    if (hit) return Promise.resolve(hit);
    return new Promise((resolve, reject) => {
      const w = { pred, resolve };
      w.timer = setTimeout(() => {
        waiters.splice(waiters.indexOf(w), 1);
        reject(new Error(`no matching gateway request within ${timeoutMs} ms`));
      }, timeoutMs);
      waiters.push(w);
    });
  }

  function record(entry) {
    requests.push(entry);
    for (const w of [...waiters]) {
      if (w.pred(entry)) {
        clearTimeout(w.timer);
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(entry);
      }
    }
  }

  function send(res, status, body, headers = {}) {
    if (res.destroyed || res.writableEnded) return;
    const bytes = bodyBytes(body);
    const h = { 'Content-Length': bytes.length, ...headers };
    if (!Object.keys(h).some((k) => k.toLowerCase() === 'content-type')) {
      h['Content-Type'] = typeof body === 'string' || Buffer.isBuffer(body) ? 'text/plain; charset=utf-8' : 'application/json';
    }
    res.writeHead(status, h);
    res.end(bytes);
  }

  function json(res, status, value) {
    send(res, status, JSON.stringify(value), { 'Content-Type': 'application/json' });
  }

  function dataFor(kind, entry, fallback) {
    if (!overrides.has(kind)) return fallback();
    const v = overrides.get(kind);
    return typeof v === 'function' ? v(entry) : data.clone(v);
  }

  function envelopeFor(kind, entry, fallback) {
    const v = dataFor(kind, entry, () => undefined);
    if (v === undefined) return data.envelope(fallback());
    if (v && typeof v === 'object' && v.envelope) return v.envelope;
    return data.envelope(v);
  }

  // Sends an aggregated envelope, or what the path's 'envelope' mode makes of it.
  function aggregated(res, entry, env) {
    if (!entry.envelopeFault) return json(res, 200, env);
    const { fault, ...opts } = entry.envelopeFault;
    const f = data.envelopeFault(fault, env, opts);
    const body = typeof f.body === 'string' ? f.body : JSON.stringify(f.body);
    return send(res, f.status, body, { 'Content-Type': f.contentType || 'application/json' });
  }

  // The normal answers of the gateway API.
  function serveNormal(entry, res, apiPath) {
    const seg = apiPath.split('/').filter((s, i) => i > 0 || s !== '');
    const route = seg.map(decodeSegment);
    const m = entry.method;
    if (m === 'GET' && apiPath === '/health') return json(res, 200, dataFor('health', entry, data.health));
    if (m === 'GET' && apiPath === '/applications') return aggregated(res, entry, envelopeFor('applications', entry, data.applications));
    if (m === 'GET' && route[0] === 'tables' && route[1] === 'id' && route.length === 3) {
      const id = route[2];
      const byId = dataFor('table', entry, () => ({}));
      const t = byId[id] !== undefined ? byId[id] : data.table(id);
      if (!t) return json(res, 404, data.envelope(null, { status: 'error', gatewayError: `table '${id}' not found` }));
      return aggregated(res, entry, t && t.envelope ? t.envelope : data.envelope(t));
    }
    if (m === 'GET' && route[0] === 'agents') {
      if (route.length === 1) return aggregated(res, entry, envelopeFor('agents', entry, () => data.agents()));
      if (route.length === 3 && route[1] === 'productCode') {
        return aggregated(res, entry, envelopeFor('agents', entry, () => data.agents({ productCode: route[2] })));
      }
      if (route.length === 3 && route[1] === 'affinityId') {
        return aggregated(res, entry, envelopeFor('agents', entry, () => data.agents({ affinityId: route[2] })));
      }
    }
    if (m === 'GET' && apiPath === '/actions') {
      const affinityId = (entry.query.affinityId || [])[0];
      return json(res, 200, dataFor('actions', entry, () => data.actions({ affinityId })));
    }
    if (m === 'GET' && apiPath === '/events') return aggregated(res, entry, envelopeFor('events', entry, data.events));
    if (m === 'POST' && apiPath === '/metrics') return serveMetrics(entry, res);
    return json(res, 404, { gatewayError: `no route for ${m} ${apiPath}`, reason: 'not found' });
  }

  function serveMetrics(entry, res) {
    let params;
    try {
      params = JSON.parse(entry.text);
    } catch {
      return send(res, 400, encodeMetricsResponse({ status: 'error', gateway_error: 'request body is not JSON' }), {
        'Content-Type': 'application/x-protobuf',
      });
    }
    let msg = buildMetricsResponse(params, overrides.get('metricsShape'));
    if (overrides.has('metrics')) {
      const v = overrides.get('metrics');
      const o = typeof v === 'function' ? v(params, entry) : v;
      if (Buffer.isBuffer(o)) return send(res, 200, o, { 'Content-Type': 'application/x-protobuf' });
      msg = o && o.merge ? { ...msg, ...o.merge } : o;
    }
    return send(res, 200, encodeMetricsResponse(msg), { 'Content-Type': 'application/x-protobuf' });
  }

  function serveMode(entry, req, res, apiPath, m) {
    const o = m.opts;
    const answer = () => {
      if (o.status !== undefined || o.body !== undefined) send(res, o.status || 200, o.body, o.headers);
      else serveNormal(entry, res, apiPath);
    };
    switch (m.mode) {
      case 'status':
        return send(res, o.status || 200, o.body, o.headers);
      case 'envelope':
        entry.envelopeFault = o;
        return serveNormal(entry, res, apiPath);
      case 'json':
        return send(res, o.status || 200, JSON.stringify(o.body === undefined ? null : o.body), {
          'Content-Type': 'application/json',
          ...o.headers,
        });
      case 'health': {
        const p = HEALTH_PRESETS[o.preset];
        return send(res, p.status, typeof p.body === 'string' ? p.body : JSON.stringify(p.body), {
          'Content-Type': 'application/json',
        });
      }
      case 'unauthorized':
        return send(
          res,
          401,
          o.body !== undefined ? o.body : { gatewayError: o.gatewayError || 'invalid credentials', reason: o.reason || 'token expired' },
          { 'Content-Type': 'application/json' },
        );
      case 'garbage':
        return send(res, o.status || 200, GARBAGE, { 'Content-Type': o.contentType || 'application/json' });
      case 'hang':
        return; // never answers; the client's cancel or the gateway's close ends it
      case 'reset':
        if (o.afterHeaders) {
          res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': 1000 });
          res.write('{"kelStatuses":{');
          return later(20, () => destroySocket(req.socket));
        }
        return destroySocket(req.socket);
      case 'slow': {
        const before = o.delayMs === undefined ? 0 : o.delayMs;
        if (before === Infinity) return;
        const t = later(before, () => {
          if (res.destroyed) return;
          if (!o.bodyDelayMs) return answer();
          // Headers and the first half of the body now, the rest after bodyDelayMs.
          const captured = captureAnswer(entry, apiPath, o);
          res.writeHead(captured.status, { ...captured.headers, 'Content-Length': captured.body.length });
          const half = Math.floor(captured.body.length / 2);
          res.write(captured.body.subarray(0, half));
          if (o.bodyDelayMs === Infinity) return;
          const t2 = later(o.bodyDelayMs, () => {
            if (!res.destroyed) res.end(captured.body.subarray(half));
          });
          res.on('close', () => cancelTimer(t2));
        });
        res.on('close', () => cancelTimer(t));
        return;
      }
      default:
        return serveNormal(entry, res, apiPath);
    }
  }

  // Runs the normal handler (or the mode's status/body) against a fake response to get the
  // bytes, so that a slow mode can send them in two parts.
  function captureAnswer(entry, apiPath, o) {
    const cap = { status: 200, headers: {}, body: Buffer.alloc(0) };
    const fake = {
      destroyed: false,
      writableEnded: false,
      writeHead(status, headers) {
        cap.status = status;
        cap.headers = { ...headers };
        delete cap.headers['Content-Length'];
      },
      end(bytes) {
        cap.body = bodyBytes(bytes);
      },
    };
    if (o.status !== undefined || o.body !== undefined) send(fake, o.status || 200, o.body, o.headers);
    else serveNormal(entry, fake, apiPath);
    return cap;
  }

  function destroySocket(socket) {
    if (typeof socket.resetAndDestroy === 'function') socket.resetAndDestroy();
    else socket.destroy();
  }

  function control(req, res, entry) {
    const sub = entry.path.slice('/__control'.length) || '/';
    let body = {};
    try {
      body = entry.text ? JSON.parse(entry.text) : {};
    } catch (e) {
      return json(res, 400, { error: `control body is not JSON: ${e.message}` });
    }
    try {
      if (req.method === 'GET' && sub === '/requests') return json(res, 200, requests.map(serializeEntry));
      if (req.method === 'DELETE' && sub === '/requests') {
        requests.length = 0;
        return json(res, 200, { ok: true });
      }
      if (req.method === 'POST' && sub === '/mode') {
        const opts = { ...(body.opts || {}) };
        if (opts.delayMs === 'Infinity') opts.delayMs = Infinity;
        if (opts.bodyDelayMs === 'Infinity') opts.bodyDelayMs = Infinity;
        setMode(body.path, body.mode, opts);
        return json(res, 200, { ok: true });
      }
      if (req.method === 'POST' && sub === '/data') {
        setData(body.kind, body.value);
        return json(res, 200, { ok: true });
      }
      if (req.method === 'POST' && sub === '/reset') {
        reset();
        return json(res, 200, { ok: true });
      }
      if (req.method === 'GET' && sub === '/health-presets') return json(res, 200, HEALTH_PRESETS);
    } catch (e) {
      return json(res, 400, { error: e.message });
    }
    return json(res, 404, { error: `unknown control endpoint ${req.method} ${sub}` });
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    const rawUrl = req.url;
    const q = rawUrl.indexOf('?');
    const rawPath = q < 0 ? rawUrl : rawUrl.slice(0, q);
    const rawQuery = q < 0 ? '' : rawUrl.slice(q + 1);
    let resolveClosed;
    const entry = {
      id: nextId++,
      at: Date.now(),
      method: req.method,
      url: rawUrl,
      path: rawPath,
      rawQuery,
      query: parseQuery(rawQuery),
      headers: { ...req.headers },
      rawHeaders: [...req.rawHeaders],
      body: Buffer.alloc(0),
      text: '',
      closedEarly: false,
      finished: false,
      closedAt: null,
      closed: new Promise((r) => {
        resolveClosed = r;
      }),
    };
    Object.defineProperty(entry, 'json', {
      enumerable: false,
      get() {
        return entry.text ? JSON.parse(entry.text) : undefined;
      },
    });
    res.on('finish', () => {
      entry.finished = true;
    });
    res.on('close', () => {
      entry.closedAt = Date.now();
      entry.closedEarly = !entry.finished;
      resolveClosed({ early: entry.closedEarly, at: entry.closedAt });
    });
    req.on('data', (c) => chunks.push(c));
    req.on('error', () => {});
    req.on('end', () => {
      entry.body = Buffer.concat(chunks);
      entry.text = entry.body.toString('utf8');
      if (rawPath === '/__control' || rawPath.startsWith('/__control/')) return control(req, res, entry);
      const m = /^(.*?)\/api\/v1(\/.*)?$/.exec(rawPath);
      entry.prefix = m ? m[1] : null;
      entry.apiPath = m ? m[2] || '/' : null;
      record(entry);
      if (!m) return json(res, 404, { gatewayError: `not a gateway path: ${rawPath}` });
      const apiPath = entry.apiPath;
      const mode = findMode(apiPath) || findMode(decodeSegment(apiPath));
      if (!mode) return serveNormal(entry, res, apiPath);
      mode.used++;
      if (mode.opts.times !== undefined && mode.used >= mode.opts.times) modes.forEach((v, k) => v === mode && modes.delete(k));
      return serveMode(entry, req, res, apiPath, mode);
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  server.on('clientError', (err, socket) => {
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const actualPort = server.address().port;
  const url = `http://127.0.0.1:${actualPort}`;

  async function close() {
    if (closing) return;
    closing = true;
    for (const t of timers) clearTimeout(t);
    timers.clear();
    for (const w of waiters.splice(0)) {
      clearTimeout(w.timer);
    }
    for (const s of sockets) s.destroy();
    await new Promise((r) => server.close(() => r()));
  }

  return {
    url,
    port: actualPort,
    requests,
    setMode,
    setData,
    reset,
    close,
    waitForRequest,
    // The requests that reached a given gateway path below /api/v1 (raw text, no query).
    requestsTo(apiPath) {
      return requests.filter((r) => r.apiPath === apiPath);
    },
  };
}

function serializeEntry(e) {
  return {
    id: e.id,
    at: e.at,
    method: e.method,
    url: e.url,
    path: e.path,
    apiPath: e.apiPath,
    rawQuery: e.rawQuery,
    query: e.query,
    headers: e.headers,
    bodyText: e.text,
    bodyBase64: e.body.toString('base64'),
    finished: e.finished,
    closedEarly: e.closedEarly,
    closedAt: e.closedAt,
  };
}

// A loopback URL on which nothing listens (the port was free a moment ago).
async function unusedUrl() {
  const s = http.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return `http://127.0.0.1:${port}`;
}

module.exports = { startFakeGateway, unusedUrl, HEALTH_PRESETS, GARBAGE };
