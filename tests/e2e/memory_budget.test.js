'use strict';
// One memory budget for the whole process (query_memory_budget, GF_PLUGIN_QUERY_MEMORY_BUDGET):
// every query reserves what it will hold before it allocates it, queries that do not fit wait
// in turn, a query larger than the whole budget fails at once, small queries never queue
// behind large ones, and a waiting query whose caller gives up leaves the queue. CollectMetrics
// shows the budget, what is reserved and what waits.
//
// The gateway here is the test's own, so that it can hold a large answer half sent for as long
// as the test wants: while it is held, the query that reads it keeps its memory reserved.

const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { startEnv, host } = require('./lib/harness');
const { metricsQuery } = require('./lib/queries');
const { encodeMetricsResponse } = require('../../tools/fake-gateway/metrics');

const BUDGET = 24 * 1024 * 1024;

function answerOfRows(rows) {
  return encodeMetricsResponse({
    status: 'success',
    float64_columns: [{ name: 'V', values: Array.from({ length: rows }, (_, i) => i / 4), null_indices: [] }],
  });
}

// A large answer reserves about twice its bytes (the answer, and the frame read from it): 16 MB,
// more than half of the budget. The huge one alone needs more than the whole budget.
const BODIES = {
  BIG: answerOfRows(1000000),
  HUGE: answerOfRows(1600000),
  SMALL: answerOfRows(100),
};

// Answers POST /api/v1/metrics with the body named by the query's table ("BIG_A" -> BIG).
// Tables in `held` get their headers and half their body, the rest when released.
async function startGateway() {
  const held = new Map(); // table -> release function, once its request came
  const holding = new Set();
  const arrived = new Map(); // table -> resolve
  const arrivals = new Map();
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      const table = /"((?:BIG|HUGE|SMALL)(?:_[A-Z])?)"/.exec(text);
      if (!table) {
        res.writeHead(404).end();
        return;
      }
      const body = BODIES[table[1].split('_')[0]];
      res.writeHead(200, { 'Content-Type': 'application/x-protobuf', 'Content-Length': body.length });
      if (!holding.has(table[1])) {
        res.end(body);
      } else {
        const half = Math.floor(body.length / 2);
        res.write(body.subarray(0, half));
        held.set(table[1], () => res.end(body.subarray(half)));
      }
      if (arrived.has(table[1])) arrived.get(table[1])();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    hold(table) {
      holding.add(table);
      arrivals.set(table, new Promise((resolve) => arrived.set(table, resolve)));
    },
    requested(table) {
      return arrivals.get(table);
    },
    release(table) {
      held.get(table)();
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

function query(refId, table) {
  return metricsQuery(refId, { tableId: table, columns: [{ id: 'V' }] }, { from: 0, to: 1000 });
}

async function memoryMetrics(plugin) {
  const { text } = await plugin.collectMetrics();
  const value = (name) => {
    const m = new RegExp(`^${name} (\\d+)$`, 'm').exec(text);
    assert.ok(m, `${name} in\n${text}`);
    return Number(m[1]);
  };
  return {
    budget: value('plugin_query_memory_budget_bytes'),
    reserved: value('plugin_query_memory_reserved_bytes'),
    waiting: value('plugin_query_memory_waiting'),
  };
}

// Polls CollectMetrics until `pred` holds of the memory figures; fails after a long bound.
async function awaitMemory(plugin, pred, what) {
  const until = Date.now() + 20000;
  let last;
  while (Date.now() < until) {
    last = await memoryMetrics(plugin);
    if (pred(last)) return last;
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.fail(`${what}: still ${JSON.stringify(last)}`);
}

test('queries share one memory budget: they wait in turn, small ones pass, too large fails at once', async (t) => {
  const gateway = await startGateway();
  const env = await startEnv({ gateway: false, env: { GF_PLUGIN_QUERY_MEMORY_BUDGET: String(BUDGET) } });
  t.after(async () => {
    await env.close();
    await gateway.close();
  });
  const ctx = env.ctx({ url: gateway.url });
  const call = (refId, table, opts) => env.plugin.queryData(ctx, [query(refId, table)], opts);

  const idle = await memoryMetrics(env.plugin);
  assert.deepEqual(idle, { budget: BUDGET, reserved: 0, waiting: 0 });

  // A holds more than half of the budget while its answer is half read.
  gateway.hold('BIG_A');
  gateway.hold('BIG_B');
  gateway.hold('BIG_C');
  const a = call('A', 'BIG_A');
  await gateway.requested('BIG_A');
  const holdingA = await awaitMemory(env.plugin, (m) => m.reserved > BUDGET / 2, 'A reserves its answer');

  await t.test('a query larger than the whole budget fails at once', async () => {
    const r = await call('H', 'HUGE');
    assert.equal(r.responses.H.status, 500);
    assert.match(
      r.responses.H.error,
      new RegExp(`^Post ".*/api/v1/metrics": query needs about \\d+ bytes of memory, more than the whole query_memory_budget of ${BUDGET} bytes$`),
    );
    assert.deepEqual(await memoryMetrics(env.plugin), holdingA);
  });

  let b;
  await t.test('a second large query waits; a 100-row query still answers at once', async () => {
    b = call('B', 'BIG_B');
    await gateway.requested('BIG_B');
    gateway.release('BIG_B'); // its whole answer is there: only the budget holds it back
    await awaitMemory(env.plugin, (m) => m.waiting === 1, 'B waits');
    const small = await call('S', 'SMALL');
    assert.equal(small.responses.S.status, 200);
    assert.equal(small.responses.S.frames[0].rowCount, 100);
    assert.equal((await memoryMetrics(env.plugin)).waiting, 1, 'B still waits');
  });

  await t.test('a waiting query whose caller cancels leaves the queue, holding nothing', async (tt) => {
    const abort = new AbortController();
    const c = call('C', 'BIG_C', { signal: abort.signal }).then(
      () => assert.fail('the cancelled call answered'),
      (e) => e,
    );
    await gateway.requested('BIG_C');
    gateway.release('BIG_C');
    await awaitMemory(env.plugin, (m) => m.waiting === 2, 'C waits behind B');
    const cancelledAt = Date.now();
    abort.abort();
    const err = await c;
    assert.equal(err.code, host.grpcStatus.CANCELLED);
    const after = await awaitMemory(env.plugin, (m) => m.waiting === 1, 'C gave up its place');
    tt.diagnostic(`C left the queue within ${Date.now() - cancelledAt} ms of the cancel`);
    assert.equal(after.reserved, holdingA.reserved);
  });

  await t.test("a waiting query gives up when its request's time-out passes", async () => {
    // A data source whose requests may take 1 s: the wait for memory counts against it.
    const hasty = env.freshCtx({ url: gateway.url, jsonData: { timeout: 1 } });
    gateway.hold('BIG_D');
    const d = env.plugin.queryData(hasty, [query('D', 'BIG_D')]);
    await gateway.requested('BIG_D');
    gateway.release('BIG_D');
    const r = await d;
    assert.equal(r.responses.D.status, 500);
    assert.match(
      r.responses.D.error,
      /^Post ".*\/api\/v1\/metrics": timed out waiting for \d+ bytes of the query_memory_budget \(\d+ of \d+ bytes reserved by running queries\)$/,
    );
    const after = await awaitMemory(env.plugin, (m) => m.waiting === 1, 'D left the queue');
    assert.equal(after.reserved, holdingA.reserved);
  });

  await t.test('when the first query is done, the waiting one gets its memory and answers', async () => {
    gateway.release('BIG_A');
    const [ra, rb] = await Promise.all([a, b]);
    for (const [r, refId] of [[ra, 'A'], [rb, 'B']]) {
      assert.equal(r.responses[refId].status, 200, r.responses[refId].error);
      assert.equal(r.responses[refId].frames[0].rowCount, 1000000);
    }
  });

  // Everything given back once the replies are sent.
  await awaitMemory(env.plugin, (m) => m.reserved === 0 && m.waiting === 0, 'all memory given back');
});
