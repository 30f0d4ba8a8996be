#!/usr/bin/env node
'use strict';
// What a Grafana user would see: starts the fake gateway, launches the plugin like Grafana,
// tests the data source (healthy gateway, then one with a failing monitoring server), runs a
// table query, a time-series query and a situations query, and browses the query editor's
// metadata. Exits 0 when the health check works; the other calls are shown when the plugin
// answers them and reported as unavailable otherwise.
//
//   node tools/host/demo.js [--plugin PATH] [--show-logs]

const path = require('node:path');
const { startFakeGateway } = require('../fake-gateway/gateway');
const { startPlugin, pluginContext, dataSourceSettings, DEFAULT_BINARY } = require('./plugin');
const fmt = require('./format');

const FROM = '2024-05-01T09:00:00Z';
const TO = '2024-05-01T10:00:00Z';

function section(title) {
  process.stdout.write(`\n=== ${title}\n`);
}

function indent(text) {
  return text
    .split('\n')
    .map((l) => `  ${l}`)
    .join('\n');
}

async function optional(title, fn) {
  section(title);
  try {
    process.stdout.write(`${indent(await fn())}\n`);
    return true;
  } catch (e) {
    process.stdout.write(`  (not available: ${e.details || e.message})\n`);
    return false;
  }
}

async function main() {
  const args = process.argv.slice(2);
  const pi = args.indexOf('--plugin');
  const binary = pi >= 0 ? path.resolve(args[pi + 1]) : DEFAULT_BINARY;
  const showLogs = args.includes('--show-logs');

  const gateway = await startFakeGateway();
  process.stdout.write(`fake gateway: ${gateway.url}\nplugin:       ${binary}\n`);
  let plugin;
  let healthWorks = false;
  try {
    plugin = await startPlugin({ binary });
    process.stdout.write(`handshake:    ${plugin.handshakeLine}\n`);
    const ctx = pluginContext({
      settings: dataSourceSettings({ url: gateway.url, uid: 'demo', name: 'Gateway (demo)', jsonData: {} }),
      user: { login: 'editor', name: 'Eddie Editor', email: 'editor@example.test', role: 'Editor' },
    });

    section('Save & test: healthy gateway');
    const ok = await plugin.checkHealth(ctx);
    process.stdout.write(`${indent(fmt.formatHealth(ok))}\n`);

    section('Save & test: one monitoring server timing out');
    gateway.setMode('/health', 'health', { preset: 'oneFailing' });
    const bad = await plugin.checkHealth(ctx);
    process.stdout.write(`${indent(fmt.formatHealth(bad))}\n`);
    gateway.setMode('/health', 'normal');

    section('Save & test: gateway down (503)');
    gateway.setMode('/health', 'health', { preset: 'unavailable' });
    const down = await plugin.checkHealth(ctx);
    process.stdout.write(`${indent(fmt.formatHealth(down))}\n`);
    gateway.setMode('/health', 'normal');

    healthWorks = ok.status === 'OK' && bad.status === 'ERROR' && down.status === 'ERROR';

    await optional('Table query (metrics): HOSTCPU', async () => {
      const params = {
        tableId: 'HOSTCPU',
        affinityId: '%LWD.LINUX_OS',
        columns: [{ id: 'WRITETIME' }, { id: 'ORIGINNODE' }, { id: 'USERCPU' }, { id: 'SYSCPU', aggregationFunction: 'MAX' }],
        agentsAndGroups: ['*ALL_HOSTOS'],
      };
      const r = await plugin.queryData(ctx, [
        { refId: 'A', queryType: 'metrics', json: { refId: 'A', tesselParams: params }, from: FROM, to: TO },
      ]);
      return fmt.formatQuery(r);
    });

    await optional('Time-series query: AVG(USERCPU) per host, 15 min buckets', async () => {
      const params = {
        tableId: 'HOSTCPU',
        columns: ['USERCPU'],
        aggregationFunctions: ['AVG'],
        labels: ['ORIGINNODE'],
        aggregationIntervalMinutes: 15,
      };
      const r = await plugin.queryData(ctx, [
        { refId: 'B', queryType: 'time-series', json: { refId: 'B', tesselParams: params }, from: FROM, to: TO },
      ]);
      return fmt.formatQuery(r);
    });

    await optional('Situations query', async () => {
      const r = await plugin.queryData(ctx, [{ refId: 'C', queryType: 'situations', json: { refId: 'C' }, from: FROM, to: TO }]);
      return fmt.formatQuery(r);
    });

    await optional('Query editor: applications (resource metadata/applications)', async () =>
      fmt.formatResource(await plugin.callResource(ctx, { path: 'metadata/applications' })),
    );

    await optional('Query editor: agents of product DB (resource agents/productCode/DB)', async () =>
      fmt.formatResource(await plugin.callResource(ctx, { path: 'agents/productCode/DB' })),
    );

    section('Grafana Live: subscribe / publish');
    const sub = await plugin.subscribeStream(ctx, 'situations');
    const pub = await plugin.publishStream(ctx, 'situations', { data: { hello: 'world' } });
    process.stdout.write(`  subscribe situations -> ${sub.status}\n  publish situations   -> ${pub.status}\n`);
  } catch (e) {
    process.stdout.write(`\ndemo failed: ${e.details || e.message}\n`);
  } finally {
    if (plugin) {
      const ex = await plugin.shutdown();
      section('Stop (Shutdown)');
      process.stdout.write(`  plugin exited with code ${ex.code}${ex.killed ? ' after being killed' : ''}\n`);
      if (showLogs) {
        section('Plugin log (stderr)');
        for (const l of plugin.logs) process.stdout.write(`  ${l.raw}\n`);
      }
    }
    await gateway.close();
  }
  process.stdout.write(healthWorks ? '\nhealth check works\n' : '\nhealth check does NOT work yet\n');
  return healthWorks ? 0 : 1;
}

main().then((c) => {
  process.exitCode = c;
});
