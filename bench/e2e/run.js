'use strict';
// End-to-end benchmark of the real plugin binary, launched as Grafana launches it, against a
// loopback server that answers with prebuilt protobuf bodies (bench/e2e/body_server.js).
//
//   node bench/e2e/run.js [--binary PATH] [--only table,small,series] [--runs 5]
//                         [--small-queries 1000] [--json FILE] [--write-bodies DIR]
//                         [--perf DIR]   (records a perf profile of the plugin per scenario)
//                         [--plugin-env NAME=VALUE ...]   (extra environment for the plugin)
//
// table   1,000,000 rows x 8 columns: the time from QueryData to the reply's last byte (frames
//         not decoded) against the floor, curl POSTing the same JSON and downloading the same
//         answer; and the plugin's peak RSS (VmHWM) against answer bytes + Arrow bytes.
// small   sequential 100-row queries, interleaved with direct POSTs of the same JSON from the
//         same Node client: the plugin's added latency at p50 and p99.
// series  200,000 long rows (50 agents x 10 entities x 400 buckets) as a time-series query
//         (per-agent frames, long-to-wide): time and peak RSS of the whole QueryData.
//
// Each scenario runs in a fresh plugin process so that its peak RSS is its own. The plugin
// logs at info, as a production host runs it. Medians are reported for the large queries.

const { execFile, spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const host = require('../../tools/host/plugin');
const bodies = require('./bodies');
const { startBodyServer } = require('./body_server');
const { rawDataClient, queryRequest, decodeReply } = require('./raw_client');

const TABLE_ROWS = 1_000_000;
const SMALL_ROWS = 100;
const SERIES = { agents: 50, entities: 10, buckets: 400 };

function parseArgs(argv) {
  const o = { binary: host.DEFAULT_BINARY, only: ['table', 'small', 'series'], runs: 5, smallQueries: 1000 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => argv[++i];
    if (a === '--binary') o.binary = path.resolve(next());
    else if (a === '--only') o.only = next().split(',');
    else if (a === '--runs') o.runs = Number(next());
    else if (a === '--small-queries') o.smallQueries = Number(next());
    else if (a === '--json') o.json = next();
    else if (a === '--write-bodies') o.writeBodies = next();
    else if (a === '--perf') o.perf = path.resolve(next());
    else if (a === '--plugin-env') {
      const [k, ...v] = next().split('=');
      o.pluginEnv = { ...o.pluginEnv, [k]: v.join('=') };
    }
    else throw new Error(`unknown argument ${a}`);
  }
  return o;
}

const now = () => process.hrtime.bigint();
const ms = (a, b) => Number(b - a) / 1e6;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// Nearest-rank percentile.
function percentile(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
}

function procStatusKb(pid, key) {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const m = text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'));
  return m ? Number(m[1]) : NaN;
}

// User + system CPU time of a process so far, in milliseconds (10 ms resolution).
function cpuMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = Number(fields[11]) + Number(fields[12]);  // utime, stime
  return (ticks * 1000) / 100;  // USER_HZ is 100 on Linux
}

function curlOnce(url, bodyFile) {
  return new Promise((resolve, reject) => {
    execFile(
      'curl',
      ['-s', '-S', '--noproxy', '*', '-o', '/dev/null', '-X', 'POST', '--data-binary', `@${bodyFile}`,
        '-H', 'Content-Type: application/json', '-H', 'Accept: application/x-protobuf',
        '-w', '%{http_code} %{time_total} %{size_download}', url],
      (err, stdout) => {
        if (err) return reject(err);
        const [code, total, size] = stdout.trim().split(' ');
        if (code !== '200') return reject(new Error(`curl got ${code}`));
        resolve({ ms: Number(total) * 1000, bytes: Number(size) });
      },
    );
  });
}

// The floor: curl POSTing the JSON the plugin sent and downloading the answer (median of runs).
async function curlFloor(server, runs) {
  const file = path.join(os.tmpdir(), `bench-query-${process.pid}.json`);
  fs.writeFileSync(file, server.lastRequestBody);
  try {
    await curlOnce(server.metricsUrl, file);
    const times = [];
    for (let i = 0; i < runs; i++) times.push((await curlOnce(server.metricsUrl, file)).ms);
    return median(times);
  } finally {
    fs.unlinkSync(file);
  }
}

async function withPlugin(opts, server, fn) {
  const plugin = await host.startPlugin({ binary: opts.binary, logLevel: 'info', env: opts.pluginEnv });
  const client = rawDataClient(plugin.handshake.target);
  const ctx = host.pluginContext({ settings: host.dataSourceSettings({ url: server.url }) });
  try {
    return await fn({ plugin, client, ctx });
  } finally {
    client.close();
    await plugin.dispose();
  }
}

function checkReply(buf, wantFrames) {
  const reply = decodeReply(buf).A;
  if (!reply || reply.status !== 200 || reply.error) {
    throw new Error(`query failed: ${JSON.stringify(reply && { status: reply.status, error: reply.error })}`);
  }
  if (reply.frames.length !== wantFrames) throw new Error(`got ${reply.frames.length} frames, want ${wantFrames}`);
  return reply.frames.reduce((n, f) => n + f.length, 0);
}

// Starts `perf record` on the plugin when --perf was given; the returned function stops it.
async function startPerf(opts, pid, name) {
  if (!opts.perf) return async () => {};
  fs.mkdirSync(opts.perf, { recursive: true });
  const out = path.join(opts.perf, `${name}.perf.data`);
  const perf = spawn('perf', ['record', '-F', '999', '-g', '-p', String(pid), '-o', out], { stdio: 'ignore' });
  const exited = new Promise((resolve) => perf.once('close', resolve));
  await new Promise((r) => setTimeout(r, 500));
  return async () => {
    perf.kill('SIGINT');
    await exited;
  };
}

async function timedQueries(opts, plugin, name, client, request, runs) {
  const times = [];
  const stopPerf = await startPerf(opts, plugin.pid, name);
  const cpu0 = process.cpuUsage();
  for (let i = 0; i < runs; i++) {
    const t0 = now();
    await client.queryData(request);
    times.push(ms(t0, now()));
  }
  const cpu = process.cpuUsage(cpu0);
  times.clientCpuMs = (cpu.user + cpu.system) / 1000 / runs;
  await stopPerf();
  return times;
}

async function tableBench(opts, server) {
  const body = bodies.encode(bodies.tableAnswer(TABLE_ROWS));
  server.body = body;
  return withPlugin(opts, server, async ({ plugin, client, ctx }) => {
    const request = queryRequest(ctx, 'metrics', bodies.tableQueryJson());
    const idleHwmKb = procStatusKb(plugin.pid, 'VmHWM');
    const first = await client.queryData(request);
    const arrowBytes = checkReply(first, 1);
    // Arrow check once, outside the timing: the frame holds every row.
    const { tableFromIPC } = require('apache-arrow');
    const rows = tableFromIPC(decodeReply(first).A.frames[0]).numRows;
    if (rows !== TABLE_ROWS) throw new Error(`frame has ${rows} rows, want ${TABLE_ROWS}`);
    const replyBytes = first.length;
    const cpu0 = cpuMs(plugin.pid);
    const times = await timedQueries(opts, plugin, 'table', client, request, opts.runs);
    const pluginCpuMs = (cpuMs(plugin.pid) - cpu0) / opts.runs;
    const hwmKb = procStatusKb(plugin.pid, 'VmHWM');
    const floorMs = await curlFloor(server, opts.runs);
    const queryMs = median(times);
    const peakBytes = hwmKb * 1024;
    return {
      rows: TABLE_ROWS,
      answerBytes: body.length,
      arrowBytes,
      replyBytes,
      curlFloorMs: floorMs,
      queryDataMs: queryMs,
      queryDataRunsMs: times,
      ratio: queryMs / floorMs,
      pluginCpuMsPerQuery: pluginCpuMs,
      clientCpuMsPerQuery: times.clientCpuMs,
      idleHwmMB: (idleHwmKb * 1024) / 1e6,
      peakRssMB: peakBytes / 1e6,
      rssRatio: peakBytes / (body.length + arrowBytes),
    };
  });
}

function directPost(agent, url, payload) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      url,
      {
        method: 'POST',
        agent,
        headers: { 'Content-Type': 'application/json', Accept: 'application/x-protobuf', 'Content-Length': payload.length },
      },
      (res) => {
        res.on('data', () => {});
        res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`status ${res.statusCode}`))));
      },
    );
    req.on('error', reject);
    req.end(payload);
  });
}

async function smallBench(opts, server) {
  const body = bodies.encode(bodies.tableAnswer(SMALL_ROWS));
  server.body = body;
  return withPlugin(opts, server, async ({ plugin, client, ctx }) => {
    const request = queryRequest(ctx, 'metrics', bodies.tableQueryJson());
    checkReply(await client.queryData(request), 1);
    const payload = Buffer.from(server.lastRequestBody);
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    try {
      for (let i = 0; i < 50; i++) {
        await directPost(agent, server.metricsUrl, payload);
        await client.queryData(request);
      }
      const direct = [];
      const viaPlugin = [];
      const stopPerf = await startPerf(opts, plugin.pid, 'small');
      const cpu0 = cpuMs(plugin.pid);
      for (let i = 0; i < opts.smallQueries; i++) {
        let t0 = now();
        await directPost(agent, server.metricsUrl, payload);
        direct.push(ms(t0, now()) * 1000);
        t0 = now();
        await client.queryData(request);
        viaPlugin.push(ms(t0, now()) * 1000);
      }
      const pluginCpuUs = ((cpuMs(plugin.pid) - cpu0) * 1000) / opts.smallQueries;
      await stopPerf();
      const paired = viaPlugin.map((v, i) => v - direct[i]);
      const p = (xs, q) => percentile(xs, q);
      return {
        rows: SMALL_ROWS,
        queries: opts.smallQueries,
        answerBytes: body.length,
        directUs: { p50: p(direct, 50), p99: p(direct, 99) },
        queryDataUs: { p50: p(viaPlugin, 50), p99: p(viaPlugin, 99) },
        addedUs: { p50: p(viaPlugin, 50) - p(direct, 50), p99: p(viaPlugin, 99) - p(direct, 99) },
        pairedDifferenceUs: { p50: p(paired, 50), p99: p(paired, 99) },
        pluginCpuUsPerQuery: pluginCpuUs,
      };
    } finally {
      agent.destroy();
    }
  });
}

async function seriesBench(opts, server) {
  const body = bodies.encode(bodies.timeSeriesAnswer(SERIES.agents, SERIES.entities, SERIES.buckets));
  server.body = body;
  return withPlugin(opts, server, async ({ plugin, client, ctx }) => {
    const request = queryRequest(ctx, 'time-series', bodies.timeSeriesQueryJson());
    const idleHwmKb = procStatusKb(plugin.pid, 'VmHWM');
    const first = await client.queryData(request);
    const arrowBytes = checkReply(first, SERIES.agents);
    const cpu0 = cpuMs(plugin.pid);
    const times = await timedQueries(opts, plugin, 'series', client, request, opts.runs);
    const pluginCpuMs = (cpuMs(plugin.pid) - cpu0) / opts.runs;
    const hwmKb = procStatusKb(plugin.pid, 'VmHWM');
    const floorMs = await curlFloor(server, opts.runs);
    const queryMs = median(times);
    return {
      rows: SERIES.agents * SERIES.entities * SERIES.buckets,
      frames: SERIES.agents,
      answerBytes: body.length,
      arrowBytes,
      replyBytes: first.length,
      curlFloorMs: floorMs,
      queryDataMs: queryMs,
      queryDataRunsMs: times,
      ratio: queryMs / floorMs,
      pluginCpuMsPerQuery: pluginCpuMs,
      clientCpuMsPerQuery: times.clientCpuMs,
      idleHwmMB: (idleHwmKb * 1024) / 1e6,
      peakRssMB: (hwmKb * 1024) / 1e6,
      rssRatio: (hwmKb * 1024) / (body.length + arrowBytes),
    };
  });
}

const f1 = (x) => x.toFixed(1);
const f2 = (x) => x.toFixed(2);

function printSummary(r) {
  const out = [];
  if (r.table) {
    const t = r.table;
    out.push(`table query, ${t.rows} rows x 8 columns (answer ${f1(t.answerBytes / 1e6)} MB, Arrow ${f1(t.arrowBytes / 1e6)} MB)`);
    out.push(`  curl floor (POST + download)      ${f1(t.curlFloorMs)} ms`);
    out.push(`  QueryData to last reply byte      ${f1(t.queryDataMs)} ms   (runs: ${t.queryDataRunsMs.map(f1).join(', ')})`);
    out.push(`  ratio                             ${f2(t.ratio)}   (target <= 2.5)`);
    out.push(`  plugin CPU time per query         ${f1(t.pluginCpuMsPerQuery)} ms`);
    out.push(`  host (Node) CPU time per query    ${f1(t.clientCpuMsPerQuery)} ms   (gRPC receive + serving the answer)`);
    out.push(`  plugin peak RSS (VmHWM)           ${f1(t.peakRssMB)} MB   (idle ${f1(t.idleHwmMB)} MB)`);
    out.push(`  peak RSS / (answer + Arrow)       ${f2(t.rssRatio)}   (target <= 3)`);
  }
  if (r.small) {
    const s = r.small;
    out.push(`small queries, ${s.queries} x ${s.rows} rows (answer ${s.answerBytes} bytes), microseconds`);
    out.push(`  direct POST          p50 ${f1(s.directUs.p50)}   p99 ${f1(s.directUs.p99)}`);
    out.push(`  QueryData            p50 ${f1(s.queryDataUs.p50)}   p99 ${f1(s.queryDataUs.p99)}`);
    out.push(`  added by the plugin  p50 ${f1(s.addedUs.p50)}   p99 ${f1(s.addedUs.p99)}   (targets 150 / 1000)`);
    out.push(`  paired differences   p50 ${f1(s.pairedDifferenceUs.p50)}   p99 ${f1(s.pairedDifferenceUs.p99)}`);
    out.push(`  plugin CPU time per query  ${f1(s.pluginCpuUsPerQuery)}`);
  }
  if (r.series) {
    const s = r.series;
    out.push(`time-series query, ${s.rows} long rows -> ${s.frames} wide frames (answer ${f1(s.answerBytes / 1e6)} MB, Arrow ${f1(s.arrowBytes / 1e6)} MB)`);
    out.push(`  curl floor (POST + download)      ${f1(s.curlFloorMs)} ms`);
    out.push(`  QueryData to last reply byte      ${f1(s.queryDataMs)} ms   (runs: ${s.queryDataRunsMs.map(f1).join(', ')})`);
    out.push(`  plugin CPU time per query         ${f1(s.pluginCpuMsPerQuery)} ms`);
    out.push(`  host (Node) CPU time per query    ${f1(s.clientCpuMsPerQuery)} ms`);
    out.push(`  plugin peak RSS (VmHWM)           ${f1(s.peakRssMB)} MB   (idle ${f1(s.idleHwmMB)} MB)`);
  }
  process.stdout.write(`${out.join('\n')}\n`);
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (opts.writeBodies) {
    fs.mkdirSync(opts.writeBodies, { recursive: true });
    const w = (name, obj) => fs.writeFileSync(path.join(opts.writeBodies, `${name}.pb`), bodies.encode(obj));
    w('table', bodies.tableAnswer(TABLE_ROWS));
    w('small', bodies.tableAnswer(SMALL_ROWS));
    w('series', bodies.timeSeriesAnswer(SERIES.agents, SERIES.entities, SERIES.buckets));
    return;
  }
  const server = await startBodyServer();
  const results = { binary: opts.binary, loadAverage: os.loadavg() };
  try {
    if (opts.only.includes('table')) results.table = await tableBench(opts, server);
    if (opts.only.includes('small')) results.small = await smallBench(opts, server);
    if (opts.only.includes('series')) results.series = await seriesBench(opts, server);
  } finally {
    await server.close();
  }
  printSummary(results);
  if (opts.json) fs.writeFileSync(opts.json, `${JSON.stringify(results, null, 2)}\n`);
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exitCode = 1;
});
