'use strict';
// A tiny gateway for the benchmarks: it answers every POST to /api/v1/metrics with one
// prebuilt protobuf body (set with `server.body = buf`), after reading the request body, and
// keeps the last request's JSON so that a direct client can send exactly what the plugin sent.
// GET /last-request answers that JSON to clients in other processes (bench/goclient). Nothing
// else of the gateway API is served (404). Binds 127.0.0.1 on an ephemeral port.
//
//   const srv = await startBodyServer(buf);
//   ... plugin settings url = srv.url ...
//   await srv.close();

const http = require('node:http');

async function startBodyServer(body = Buffer.alloc(0)) {
  const state = { body, lastRequestBody: null, posts: 0 };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      if (req.method === 'GET' && req.url === '/last-request' && state.lastRequestBody) {
        res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': state.lastRequestBody.length });
        res.end(state.lastRequestBody);
        return;
      }
      if (req.method !== 'POST' || req.url !== '/api/v1/metrics') {
        res.writeHead(404, { 'Content-Type': 'application/json', 'Content-Length': 2 });
        res.end('{}');
        return;
      }
      state.posts++;
      state.lastRequestBody = Buffer.concat(chunks);
      res.writeHead(200, { 'Content-Type': 'application/x-protobuf', 'Content-Length': state.body.length });
      res.end(state.body);
    });
  });
  server.keepAliveTimeout = 60000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    metricsUrl: `http://127.0.0.1:${port}/api/v1/metrics`,
    get body() {
      return state.body;
    },
    set body(b) {
      state.body = b;
    },
    get lastRequestBody() {
      return state.lastRequestBody;
    },
    get posts() {
      return state.posts;
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

module.exports = { startBodyServer };
