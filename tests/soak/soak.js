#!/usr/bin/env node
'use strict';
// Soak: many concurrent host calls against one plugin process for a while, with the data
// sources' settings changing under them, the gateway failing at random and the host
// cancelling calls; then checks that the process is still sound. See README.md.
//
//   PLUGIN_BINARY=build-asan/gpx_varnholt_linux_amd64 SOAK_SECONDS=60 node tests/soak/soak.js
//
// Environment: PLUGIN_BINARY (default dist/gpx_varnholt_linux_amd64), SOAK_SECONDS (60),
// SOAK_CALLERS (64), SOAK_WARMUP_SECONDS (8), SOAK_QUIET_SECONDS (7), SOAK_SEED (random),
// SOAK_LOG (where the plugin's stderr is kept; default a file in the temp dir).
// Exit status 0 when every check passed.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const host = require('../../tools/host/plugin');
const fake = require('../../tools/fake-gateway/gateway');
const data = require('../../tools/fake-gateway/data');

const BINARY = path.resolve(process.env.PLUGIN_BINARY || host.DEFAULT_BINARY);
const SECONDS = Number(process.env.SOAK_SECONDS || 60);
const CALLERS = Number(process.env.SOAK_CALLERS || 64);
const WARMUP_SECONDS = Number(process.env.SOAK_WARMUP_SECONDS || 8);
// Longer than the fake gateway's keep-alive timeout (5 s) and any delay injected below, so
// that both samples are taken with the same idle connections closed.
const QUIET_SECONDS = Number(process.env.SOAK_QUIET_SECONDS || 7);
const SEED = Number(process.env.SOAK_SEED || Math.floor(Math.random() * 2 ** 31));
const LOG_FILE = process.env.SOAK_LOG || path.join(os.tmpdir(), `soak-${path.basename(BINARY)}-${process.pid}.log`);

// Tolerances after settling, against the sample taken after warm-up. Both samples are taken
// in the same state (see settle), so only gRPC's pollers may differ by a few; a leak per
// call or per instance would be hundreds after a minute.
const FD_TOLERANCE = 4;
const THREAD_TOLERANCE = 4;
const RSS_GROWTH_LIMIT = 0.1;

const SANITIZER_REPORT = /WARNING: ThreadSanitizer|ERROR: \w*Sanitizer|Sanitizer:DEADLYSIGNAL|runtime error:|SUMMARY: \w+Sanitizer/;

// mulberry32: a small seeded generator, so that a run can be repeated.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = rng(SEED);
const pick = (list) => list[Math.floor(random() * list.length)];
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Address ranges of sanitizer shadow memory on x86-64: below 2^45 (ASan's shadow and
// ThreadSanitizer's) and ThreadSanitizer's meta shadow. Nothing else maps there. Shadow pages
// stay resident once the memory they describe has been touched, so they grow with every new
// address the allocator hands out, although the program's own memory is flat.
const SHADOW_RANGES = [
  [0n, 0x200000000000n],
  [0x300000000000n, 0x340000000000n],
];

// Resident kB of anonymous mappings inside the shadow ranges.
function shadowKb(pid) {
  let kb = 0;
  let inShadow = false;
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const m = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ (\d+)\s*(\S*)/.exec(line);
    if (m) {
      const beg = BigInt(`0x${m[1]}`);
      const end = BigInt(`0x${m[2]}`);
      inShadow = m[3] === '0' && m[4] === '' && SHADOW_RANGES.some(([lo, hi]) => beg >= lo && end <= hi);
      continue;
    }
    const r = /^Rss:\s+(\d+) kB/.exec(line);
    if (r && inShadow) kb += Number(r[1]);
  }
  return kb;
}

function procStats(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const rss = Number((/VmRSS:\s+(\d+) kB/.exec(status) || [])[1]);
  const shadow = shadowKb(pid);
  return {
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    threads: fs.readdirSync(`/proc/${pid}/task`).length,
    rssKb: rss,
    shadowKb: shadow,
    ownKb: rss - shadow, // resident memory without sanitizer shadow
  };
}

// --- the load ---------------------------------------------------------------------------

const QUERIES = [
  () => ({ queryType: 'metrics', json: { tesselParams: { tableId: pick(['HOSTCPU', 'HOSTMEM']), columns: [{ id: 'ORIGINNODE' }, { id: 'USERCPU' }] } } }),
  () => ({ queryType: 'metrics', json: { tesselParams: { tableId: 'FAIL', columns: [{ id: 'X' }] } } }),
  () => ({
    queryType: 'time-series',
    json: {
      tesselParams: {
        tableId: 'HOSTCPU',
        labels: ['ORIGINNODE'],
        columns: ['USERCPU', 'SYSCPU'],
        aggregationFunctions: pick([[], ['AVG'], ['MAX', 'AVG']]),
        aggregationIntervalMinutes: pick([0, 5]),
      },
    },
  }),
  () => ({ queryType: 'situations', json: {} }),
  () => ({ queryType: 'no-such-type', json: {} }),
  () => ({ queryType: 'metrics', json: '{"tesselParams":' }),
];

const ROUTES = [
  'metadata/applications',
  'metadata/tables/id/HOSTCPU',
  'metadata/tables/id/NOPE',
  'agents',
  'agents/productCode/HO',
  'agents/affinityId/%25LWD.LINUX_OS',
  'actions',
  'actions/affinityId/%25LWD.DB_CORE',
  'no/such/route',
];

const GATEWAY_PATHS = ['/*', '/health', '/metrics', '/applications', '/tables/*', '/agents*', '/actions', '/events'];

// A random gateway misbehaviour for a few requests.
function randomFault() {
  const times = between(1, 6);
  switch (between(0, 8)) {
    case 0:
      return ['slow', { delayMs: between(10, 800), times }];
    case 1:
      return ['slow', { delayMs: between(0, 200), bodyDelayMs: between(10, 600), times }];
    case 2:
      return ['reset', { afterHeaders: random() < 0.5, times }];
    case 3:
      return ['garbage', { times }];
    case 4:
      return ['unauthorized', { times }];
    case 5:
      return ['status', { status: 500, body: '{"gatewayError":"internal","reason":"boom"}', times }];
    case 6:
      return ['hang', { times: 1 }]; // ended by the data source's time-out or a cancellation
    case 7:
      return ['envelope', { fault: pick(Object.keys(data.ENVELOPE_FAULTS)), times }];
    default:
      return ['json', { body: pick([null, [], { kelStatuses: 'x' }, 17]), times }];
  }
}

// Four data sources; each change gives one new settings (new lastUpdatedMS, so a new instance).
function makeSources(url) {
  const sources = [];
  for (let i = 0; i < 4; i++) {
    sources.push({ id: 700 + i, uid: `soak-${i}`, name: `Soak ${i}`, version: 1, url });
  }
  return sources;
}

function changeSettings(src) {
  src.version++;
  src.settings = host.dataSourceSettings({
    id: src.id,
    uid: src.uid,
    name: src.name,
    url: src.url,
    lastUpdatedMS: 1714557600000 + src.version,
    basicAuthEnabled: random() < 0.5,
    basicAuthUser: 'soak',
    jsonData: {
      timeout: between(1, 3),
      oauthPassThru: random() < 0.5,
      httpHeaderName1: 'X-Soak',
      keepAlive: between(5, 30),
    },
    secure: { basicAuthPassword: `pw-${src.version}`, httpHeaderValue1: `v${src.version}` },
  });
}

function callOptions() {
  const o = { headers: { Authorization: 'Bearer soak', Cookie: 'grafana_session=soak' } };
  const r = random();
  if (r < 0.12) o.cancelAfterMs = between(0, 400);
  else if (r < 0.2) o.deadlineMs = between(50, 1500);
  return o;
}

async function oneCall(plugin, src, counts) {
  const ctx = host.pluginContext({ settings: src.settings });
  const opts = callOptions();
  const kind = pick(['health', 'query', 'query', 'query', 'resource', 'resource', 'resource', 'stream', 'metrics']);
  let outcome = 'ok';
  try {
    if (kind === 'health') {
      const h = await plugin.checkHealth(ctx, opts);
      outcome = h.status;
    } else if (kind === 'query') {
      const n = between(1, 4);
      const qs = [];
      for (let i = 0; i < n; i++) {
        const to = Date.now() - between(0, 86400000);
        qs.push({ refId: `R${i}`, from: to - between(60000, 7 * 86400000), to, ...pick(QUERIES)() });
      }
      const r = await plugin.queryData(ctx, qs, opts);
      outcome = Object.values(r.responses).some((x) => x.error) ? 'query error' : 'ok';
    } else if (kind === 'resource') {
      const r = await plugin.callResource(ctx, { path: pick(ROUTES), headers: opts.headers }, opts);
      outcome = `http ${r.status}`;
    } else if (kind === 'stream') {
      const p = pick(['situations', 'x/y']);
      const which = between(0, 2);
      if (which === 0) await plugin.subscribeStream(ctx, p, opts);
      else if (which === 1) await plugin.publishStream(ctx, p, opts);
      else await plugin.runStream(ctx, p, opts);
    } else {
      await plugin.collectMetrics(random() < 0.5 ? ctx : null, opts);
    }
  } catch (e) {
    outcome = `grpc ${e.code === undefined ? e.message : host.grpcStatus[e.code] || e.code}`;
  }
  const key = `${kind}: ${outcome}`;
  counts.set(key, (counts.get(key) || 0) + 1);
}

// Runs the callers, the settings changes and the fault injection until `until`.
async function load(plugin, gw, sources, until, counts) {
  const callers = [];
  for (let c = 0; c < CALLERS; c++) {
    callers.push(
      (async () => {
        while (Date.now() < until) await oneCall(plugin, pick(sources), counts);
      })(),
    );
  }
  const changer = (async () => {
    while (Date.now() < until) {
      await sleep(between(300, 1500));
      changeSettings(pick(sources));
      counts.set('settings changes', (counts.get('settings changes') || 0) + 1);
    }
  })();
  const faults = (async () => {
    while (Date.now() < until) {
      await sleep(between(20, 150));
      gw.setMode(pick(GATEWAY_PATHS), ...randomFault());
      if (gw.requests.length > 10000) gw.requests.length = 0;
      counts.set('faults injected', (counts.get('faults injected') || 0) + 1);
    }
  })();
  await Promise.all([...callers, changer, faults]);
  gw.reset();
}

// --- checks -----------------------------------------------------------------------------

// Brings the process to a state that does not depend on the load before: every source gets
// new settings, so the instances that served the load (and their pools of idle gateway
// connections, which are as large as the concurrency each one saw) are dropped, and one
// health call per source builds the new ones with one connection each. Then a quiet period.
async function settle(plugin, sources) {
  for (const src of sources) {
    changeSettings(src);
    await plugin.checkHealth(host.pluginContext({ settings: src.settings }), { deadlineMs: 30000 });
  }
  await sleep(QUIET_SECONDS * 1000);
  return procStats(plugin.pid);
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
}

let plugin = null; // kept for the failure report when main throws

function keepLog() {
  if (!plugin) return;
  fs.writeFileSync(LOG_FILE, plugin.stderrLines.map((l) => l.raw).join('\n') + '\n');
}

async function main() {
  fs.accessSync(BINARY, fs.constants.X_OK);
  console.log(`soak: ${BINARY}, ${SECONDS} s, ${CALLERS} callers, seed ${SEED} (SOAK_SEED repeats it)`);
  const gw = await fake.startFakeGateway();
  plugin = await host.startPlugin({ binary: BINARY, logLevel: 'debug', handshakeTimeoutMs: 60000 });
  const pid = plugin.pid;
  const sources = makeSources(gw.url);
  sources.forEach(changeSettings);
  const counts = new Map();
  const results = [];
  const check = (name, ok, detail) => {
    results.push({ name, ok });
    console.log(`${ok ? 'PASS' : 'FAIL'} ${name}: ${detail}`);
  };

  let exit = null;
  try {
    await load(plugin, gw, sources, Date.now() + WARMUP_SECONDS * 1000, new Map());
    const base = await settle(plugin, sources);
    console.log(`after warm-up, settled: ${base.fds} fds, ${base.threads} threads, ${base.rssKb} kB resident (${base.shadowKb} kB of it sanitizer shadow)`);

    const start = Date.now();
    const until = start + SECONDS * 1000;
    const rss = []; // [seconds since start, kB]
    let peakThreads = base.threads;
    let peakFds = base.fds;
    const sampler = setInterval(() => {
      try {
        const s = procStats(pid);
        rss.push([(Date.now() - start) / 1000, s.ownKb, s.rssKb]);
        peakThreads = Math.max(peakThreads, s.threads);
        peakFds = Math.max(peakFds, s.fds);
      } catch {
        /* the process is gone; checked below */
      }
    }, 500);
    await load(plugin, gw, sources, until, counts);
    clearInterval(sampler);
    const calls = [...counts].filter(([k]) => k.includes(':')).reduce((n, [, v]) => n + v, 0);
    console.log(`calls: ${calls} in ${((Date.now() - start) / 1000).toFixed(1)} s; during the run at most ${peakFds} fds, ${peakThreads} threads`);
    for (const [k, v] of [...counts].sort()) console.log(`  ${k}: ${v}`);

    // Resident memory (without sanitizer shadow) over the second half: the middle against
    // the end, medians of a few samples each so that one allocation burst does not decide.
    const at = (lo, hi, k) => median(rss.filter(([t]) => t >= SECONDS * lo && t <= SECONDS * hi).map((x) => x[k]));
    const mid = at(0.45, 0.55, 1);
    const end = at(0.9, 1.1, 1);
    const growth = end / mid - 1;
    check('resident memory flat over the second half', growth < RSS_GROWTH_LIMIT,
      `${mid} kB at the middle, ${end} kB at the end (${(growth * 100).toFixed(1)} %, limit ${RSS_GROWTH_LIMIT * 100} %); ` +
        `with sanitizer shadow ${at(0.45, 0.55, 2)} kB and ${at(0.9, 1.1, 2)} kB`);

    const after = await settle(plugin, sources);
    check('open file descriptors back to their start value', after.fds <= base.fds + FD_TOLERANCE,
      `${base.fds} after warm-up, ${after.fds} after the run, both settled (tolerance ${FD_TOLERANCE})`);
    check('threads back to their start value', after.threads <= base.threads + THREAD_TOLERANCE,
      `${base.threads} after warm-up, ${after.threads} after the run (tolerance ${THREAD_TOLERANCE})`);

    let health;
    try {
      const ctx = host.pluginContext({ settings: sources[0].settings });
      const h = await plugin.checkHealth(ctx, { deadlineMs: 10000 });
      const g = await plugin.grpcHealth('plugin', { deadlineMs: 10000 });
      health = { ok: h.status === 'OK' && g === 'SERVING', detail: `health ${h.status} (${h.message}), gRPC health ${g}` };
    } catch (e) {
      health = { ok: false, detail: e.message };
    }
    check('still answers a health check', health.ok, health.detail);
  } finally {
    exit = await plugin.shutdown({ timeoutMs: 30000 });
    await gw.close();
  }
  check('exits cleanly on Shutdown', !exit.killed && exit.code === 0,
    `code ${exit.code}, signal ${exit.signal}${exit.killed ? ', had to be killed' : ''}`);

  const raw = plugin.stderrLines.filter((l) => !l.json).map((l) => l.raw);
  keepLog();
  const reports = raw.filter((l) => SANITIZER_REPORT.test(l));
  check('no sanitizer report on stderr', reports.length === 0,
    reports.length === 0 ? `none in ${plugin.stderrLines.length} lines` : `${reports.length} report lines, see ${LOG_FILE}`);
  if (reports.length) {
    // The first report in full, and the summary lines of all.
    const first = raw.findIndex((l) => SANITIZER_REPORT.test(l));
    console.log(raw.slice(first, first + 60).join('\n'));
    console.log(raw.filter((l) => l.startsWith('SUMMARY:')).join('\n'));
  }

  const failed = results.filter((r) => !r.ok).length;
  console.log(`stderr kept in ${LOG_FILE}`);
  console.log(`${results.length - failed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

main().then(
  (code) => process.exit(code),
  async (e) => {
    console.error(e);
    if (plugin) {
      const ex = await Promise.race([plugin.exited, sleep(2000).then(() => null)]);
      if (ex) console.log(`the plugin exited: code ${ex.code}, signal ${ex.signal}`);
      keepLog();
      console.log(`its last stderr lines (all in ${LOG_FILE}):`);
      console.log(plugin.stderrLines.slice(-40).map((l) => l.raw).join('\n'));
      await plugin.dispose();
    }
    console.log('0 passed, 1 failed');
    process.exit(1);
  },
);
