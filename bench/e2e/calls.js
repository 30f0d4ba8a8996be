#!/usr/bin/env node
'use strict';
// How a dashboard meets the plugin, for two binaries in turn (A B A B ...), one session:
// the process's first table query, warm queries back to back, a query after an idle pause, and
// many callers at once (peak RSS). The table is 1,000,000 rows x 8 columns from the body server
// (bench/e2e/bodies.js); the reply is read as bytes, frames are not decoded while timing.
//
//   node bench/e2e/calls.js --a PATH --b PATH [--rounds 2] [--warm 4] [--idle-s 10] [--callers 8]
//                           [--settle-s 60]
//
// Prints per binary the medians over rounds and the ratios A/B: the times of the calls, the
// plugin's CPU for each (from /proc), its peak RSS and, with --settle-s, its RSS that long after
// the last query less its RSS before the first one (what it keeps once idle).

const { performance } = require('node:perf_hooks');
const fs = require('node:fs');
const host = require('../../tools/host/plugin');
const bodies = require('./bodies');
const { startBodyServer } = require('./body_server');
const { rawDataClient, queryRequest, decodeReply } = require('./raw_client');

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : fallback;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const statusMB = (pid, key) => (Number(new RegExp(`${key}:\\s+(\\d+)`).exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024) / 1e6;
// User and system CPU of the process in ms (/proc/<pid>/stat fields 14 and 15, in 10 ms ticks).
function cpuMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) * 10;
}
const hwmMB = (pid) => (Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024) / 1e6;

async function timed(client, request, pid, cpu) {
  const c0 = pid ? cpuMs(pid) : 0;
  const t0 = performance.now();
  const buf = await client.queryData(request);
  const ms = performance.now() - t0;
  const a = decodeReply(buf).A;
  if (!a || a.status !== 200) throw new Error(`query failed: ${a && a.error}`);
  if (cpu) cpu.push(cpuMs(pid) - c0);
  return ms;
}

async function one(binary, server, opts) {
  const plugin = await host.startPlugin({ binary, logLevel: 'info' });
  const client = rawDataClient(plugin.handshake.target);
  try {
    const ctx = host.pluginContext({ settings: host.dataSourceSettings({ url: server.url }) });
    const request = queryRequest(ctx, 'metrics', bodies.tableQueryJson());
    const pid = plugin.pid;
    await sleep(200);
    const rssBefore = statusMB(pid, 'VmRSS');
    const cpu = { first: [], warm: [], afterIdle: [] };
    const first = await timed(client, request, pid, cpu.first);
    const warm = [];
    for (let i = 0; i < opts.warm; i++) warm.push(await timed(client, request, pid, cpu.warm));
    await sleep(opts.idleS * 1000);
    const afterIdle = await timed(client, request, pid, cpu.afterIdle);
    const t0 = performance.now();
    await Promise.all(Array.from({ length: opts.callers }, () => timed(client, request)));
    const concurrent = performance.now() - t0;
    const peakMB = hwmMB(pid);
    let keptMB = 0;
    if (opts.settleS > 0) {
      await sleep(opts.settleS * 1000);
      keptMB = statusMB(pid, 'VmRSS') - rssBefore;
    }
    return {
      first,
      warm: median(warm),
      afterIdle,
      concurrent,
      cpuFirst: cpu.first[0],
      cpuWarm: median(cpu.warm),
      cpuAfterIdle: cpu.afterIdle[0],
      peakMB,
      keptMB,
    };
  } finally {
    client.close();
    await plugin.dispose();
  }
}

async function main() {
  const opts = {
    a: arg('a'),
    b: arg('b'),
    rounds: Number(arg('rounds', 2)),
    warm: Number(arg('warm', 4)),
    idleS: Number(arg('idle-s', 10)),
    callers: Number(arg('callers', 8)),
    settleS: Number(arg('settle-s', 0)),
  };
  if (!opts.a || !opts.b) throw new Error('usage: calls.js --a PATH --b PATH');
  const server = await startBodyServer(bodies.encode(bodies.tableAnswer(1000000)));
  const runs = { a: [], b: [] };
  try {
    for (let r = 0; r < opts.rounds; r++) {
      for (const k of ['a', 'b']) runs[k].push(await one(opts[k], server, opts));
    }
  } finally {
    await server.close();
  }
  const keys = ['first', 'warm', 'afterIdle', 'concurrent', 'cpuFirst', 'cpuWarm', 'cpuAfterIdle', 'peakMB', 'keptMB'];
  const med = (k) => Object.fromEntries(keys.map((f) => [f, median(runs[k].map((x) => x[f]))]));
  const A = med('a');
  const B = med('b');
  console.log(`load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  for (const f of keys) {
    const unit = f.endsWith('MB') ? 'MB' : 'ms';
    console.log(`${f.padEnd(11)} A ${A[f].toFixed(1).padStart(8)} ${unit}  B ${B[f].toFixed(1).padStart(8)} ${unit}  A/B ${(A[f] / B[f]).toFixed(2)}`);
  }
  console.log(JSON.stringify({ opts, runs }));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
