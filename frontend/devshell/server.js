#!/usr/bin/env node
'use strict';
// The dev shell: a stand-in for the slice of Grafana's HTTP API that the plugin's browser half
// uses, served on 127.0.0.1 and backed by the real plugin binary (over gRPC, started the way
// Grafana starts it) and the bundled fake gateway.
//
//   node frontend/devshell/server.js [--port N]   prints the URL; stops on Ctrl-C
//
// Routes: the page and its bundle, /public/plugins/<id>/ (the shipped dist/), the data source's
// settings (GET/PUT), its health, its resources, and POST /api/ds/query.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const { startPlugin, pluginContext, dataSourceSettings, PLUGIN_ID } = require(path.join(ROOT, 'tools', 'host', 'plugin.js'));
const { startFakeGateway } = require(path.join(ROOT, 'tools', 'fake-gateway', 'gateway.js'));
const { toFrameJson } = require('./frames');

const DIST = path.join(ROOT, 'dist');
const OUT = path.join(ROOT, 'build', 'devshell');
const UID = 'varnholt-dev';
// Grafana serves the icons of its UI kit from its own public folder; the npm package ships them.
const ICONS = path.join(__dirname, '..', 'node_modules', '@grafana', 'ui', 'dist', 'public', 'img', 'icons');
const SECURE_KEYS_RE = /^(basicAuthPassword|tlsCACert|tlsClientCert|tlsClientKey|httpHeaderValue\d+|password)$/;

// Bundles the page's script (Grafana's packages and the shell) unless it is newer than its inputs.
async function buildPage() {
  const entry = path.join(__dirname, 'host.tsx');
  const js = path.join(OUT, 'host.js');
  const lock = path.join(__dirname, '..', 'package-lock.json');
  const fresh =
    fs.existsSync(js) && fs.statSync(js).mtimeMs > Math.max(fs.statSync(entry).mtimeMs, fs.statSync(lock).mtimeMs);
  if (fresh) {
    return;
  }
  const esbuild = require('esbuild');
  await esbuild.build({
    entryPoints: [entry],
    bundle: true,
    outfile: js,
    format: 'iife',
    platform: 'browser',
    target: 'es2020',
    jsx: 'transform',
    define: { 'process.env.NODE_ENV': '"development"', global: 'window' },
    loader: { '.woff': 'empty', '.woff2': 'empty', '.ttf': 'empty', '.svg': 'dataurl', '.png': 'dataurl' },
    plugins: [grafanaCommonJs],
    logLevel: 'error',
    minify: false,
    sourcemap: false,
  });
}

// Grafana's packages ship ES modules (.mjs) that import CommonJS packages with default imports;
// bundled under Node's rules those defaults would be the whole module object. Their CommonJS
// builds carry the interop that Grafana's own webpack build relies on, so the page uses those.
const grafanaCommonJs = {
  name: 'grafana-commonjs',
  setup(build) {
    build.onResolve({ filter: /^@grafana\// }, (args) => ({
      path: require.resolve(args.path, { paths: [path.join(__dirname, '..')] }),
    }));
  },
};

const PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Varnholt data source · dev shell</title>
<link rel="stylesheet" href="/public/devshell/host.css"></head>
<body class="theme-dark"><div id="root"></div><script src="/public/devshell/host.js"></script></body></html>
`;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function sendJson(res, status, value) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
  res.end(body);
}

const TYPES = { '.js': 'text/javascript', '.json': 'application/json', '.svg': 'image/svg+xml', '.css': 'text/css', '.map': 'application/json' };

function sendFile(res, file) {
  fs.readFile(file, (err, data) => {
    if (err) {
      return sendJson(res, 404, { message: 'not found' });
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    return res.end(data);
  });
}

// Serves a file under base only; a path that climbs out of it is not found.
function serveUnder(res, base, rel) {
  const file = path.join(base, rel);
  if (!file.startsWith(base + path.sep)) {
    return sendJson(res, 404, { message: 'not found' });
  }
  return sendFile(res, file);
}

async function startDevShell({ port = 0, binary, gatewayUrl } = {}) {
  await buildPage();
  const gw = gatewayUrl ? null : await startFakeGateway();
  const plugin = await startPlugin({ binary, logLevel: 'info' });

  // The data source as Grafana stores it; secure values are kept apart and only their presence
  // goes to the browser, as Grafana does.
  const ds = {
    id: 1,
    uid: UID,
    orgId: 1,
    name: 'Varnholt',
    type: PLUGIN_ID,
    typeName: 'Varnholt',
    typeLogoUrl: `/public/plugins/${PLUGIN_ID}/img/logo.svg`,
    access: 'proxy',
    url: gatewayUrl || gw.url,
    user: '',
    database: '',
    basicAuth: false,
    basicAuthUser: '',
    withCredentials: false,
    isDefault: true,
    jsonData: {},
    secureJsonFields: {},
    readOnly: false,
    version: 1,
  };
  let secure = {};
  let updated = Date.now();

  const context = () =>
    pluginContext({
      settings: dataSourceSettings({
        id: ds.id,
        uid: ds.uid,
        name: ds.name,
        url: ds.url,
        basicAuthEnabled: !!ds.basicAuth,
        basicAuthUser: ds.basicAuthUser || '',
        jsonData: ds.jsonData,
        secure,
        lastUpdatedMS: updated,
      }),
    });

  function save(body) {
    for (const k of ['name', 'url', 'basicAuth', 'basicAuthUser', 'withCredentials', 'jsonData']) {
      if (body[k] !== undefined) {
        ds[k] = body[k];
      }
    }
    const next = {};
    const fields = body.secureJsonFields || {};
    for (const [k, v] of Object.entries(secure)) {
      if (fields[k]) {
        next[k] = v;
      }
    }
    for (const [k, v] of Object.entries(body.secureJsonData || {})) {
      if (typeof v !== 'string' || !SECURE_KEYS_RE.test(k)) {
        continue;
      }
      if (v === '') {
        delete next[k];
      } else {
        next[k] = v;
      }
    }
    secure = next;
    ds.secureJsonFields = Object.fromEntries(Object.keys(secure).map((k) => [k, true]));
    ds.version++;
    // A new update time makes the plugin build a fresh instance from the new settings.
    updated = Math.max(Date.now(), updated + 1);
  }

  async function query(body) {
    const from = Number(body.from) || Date.now() - 3600000;
    const to = Number(body.to) || Date.now();
    const queries = (body.queries || []).map((q) => ({
      refId: q.refId,
      queryType: q.queryType || '',
      json: q,
      from,
      to,
      maxDataPoints: q.maxDataPoints || 1000,
      intervalMS: q.intervalMs || 1000,
    }));
    const r = await plugin.queryData(context(), queries, { format: 'ARROW' });
    const results = {};
    let failed = false;
    for (const [refId, d] of Object.entries(r.responses)) {
      const out = { status: d.status || 200, frames: d.frames.map(toFrameJson) };
      if (d.error) {
        out.error = d.error;
        failed = true;
      }
      results[refId] = out;
    }
    // Grafana answers 400 when a query failed; the body still carries every result.
    return { status: failed ? 400 : 200, body: { results } };
  }

  async function handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const p = url.pathname;
    const dsBase = `/api/datasources/uid/${UID}`;
    if (req.method === 'GET' && (p === '/' || p === '/index.html')) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      return res.end(PAGE);
    }
    if (req.method === 'GET' && p.startsWith('/public/build/img/icons/')) {
      return serveUnder(res, ICONS, p.slice('/public/build/img/icons/'.length));
    }
    if (req.method === 'GET' && p.startsWith('/public/devshell/')) {
      return serveUnder(res, OUT, p.slice('/public/devshell/'.length));
    }
    if (req.method === 'GET' && p.startsWith(`/public/plugins/${PLUGIN_ID}/`)) {
      return serveUnder(res, DIST, decodeURIComponent(p.slice(`/public/plugins/${PLUGIN_ID}/`.length)));
    }
    if (p === dsBase && req.method === 'GET') {
      return sendJson(res, 200, ds);
    }
    if (p === dsBase && req.method === 'PUT') {
      save(JSON.parse((await readBody(req)).toString('utf8') || '{}'));
      return sendJson(res, 200, { datasource: ds, message: 'Datasource updated' });
    }
    if (p === `${dsBase}/health` && req.method === 'GET') {
      const h = await plugin.checkHealth(context());
      // Grafana answers a failed check with 400 and the same body.
      return sendJson(res, h.status === 'OK' ? 200 : 400, { status: h.status, message: h.message, details: h.details });
    }
    if (p.startsWith(`${dsBase}/resources/`)) {
      const rel = req.url.slice(req.url.indexOf('/resources/') + '/resources/'.length);
      const body = await readBody(req);
      const r = await plugin.callResource(context(), { method: req.method, path: rel, body });
      const headers = {};
      for (const [k, v] of Object.entries(r.headers)) {
        headers[k] = v.join(', ');
      }
      res.writeHead(r.status || 500, headers);
      return res.end(r.body);
    }
    if (p === '/api/ds/query' && req.method === 'POST') {
      const r = await query(JSON.parse((await readBody(req)).toString('utf8') || '{}'));
      return sendJson(res, r.status, r.body);
    }
    return sendJson(res, 404, { message: 'not found' });
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((e) => {
      if (!res.headersSent) {
        sendJson(res, 500, { message: e.message });
      } else {
        res.destroy();
      }
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const shellUrl = `http://127.0.0.1:${server.address().port}/`;

  async function close() {
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
    await plugin.shutdown().catch(() => plugin.dispose());
    if (gw) {
      await gw.close();
    }
  }
  return { url: shellUrl, gateway: gw, plugin, settings: ds, close };
}

function recentEvents(now) {
  const { events } = require(path.join(ROOT, 'tools', 'fake-gateway', 'data.js'));
  return events().map((e, i) => ({ ...e, localTimestamp: new Date(now - (50 - 20 * i) * 60000).toISOString() }));
}

async function main() {
  const i = process.argv.indexOf('--port');
  const port = i > 0 ? Number(process.argv[i + 1]) : 0;
  const shell = await startDevShell({ port });
  // Situation events in the last hour, so the chart's annotation row has something to show.
  shell.gateway.setData('events', () => recentEvents(Date.now()));
  process.stdout.write(`Dev shell: ${shell.url}  (fake gateway ${shell.gateway.url}; Ctrl-C stops)\n`);
  const stop = () => shell.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (require.main === module) {
  main().catch((e) => {
    process.stderr.write(`${e.stack || e}\n`);
    process.exit(1);
  });
}

module.exports = { startDevShell, recentEvents };
