'use strict';
// CollectMetrics: the process metrics Grafana scrapes, in Prometheus text format.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('./lib/harness');

function sample(text, name) {
  const line = text.split('\n').find((l) => l.startsWith(`${name} `) || l.startsWith(`${name}{`));
  if (!line) return undefined;
  return Number(line.trim().split(/\s+/).pop());
}

test('CollectMetrics returns the process metrics', async (t) => {
  const env = await startEnv();
  try {
    for (const [name, ctx] of [
      ['without a plugin context', null],
      ['with a data source context', env.ctx()],
    ]) {
      await t.test(name, async () => {
        const { text } = await env.plugin.collectMetrics(ctx);
        const now = Date.now() / 1000;
        const cpu = sample(text, 'process_cpu_seconds_total');
        const rss = sample(text, 'process_resident_memory_bytes');
        const fds = sample(text, 'process_open_fds');
        const start = sample(text, 'process_start_time_seconds');
        assert.ok(cpu >= 0, `process_cpu_seconds_total in:\n${text}`);
        assert.ok(rss > 0, `process_resident_memory_bytes in:\n${text}`);
        assert.ok(fds > 0, `process_open_fds in:\n${text}`);
        assert.ok(start > now - 3600 && start <= now + 5, `process_start_time_seconds ${start}`);
        for (const l of text.split('\n')) {
          if (l === '' || l.startsWith('#')) continue;
          assert.match(l, /^[a-zA-Z_:][a-zA-Z0-9_:]*(\{[^}]*\})? -?[0-9.eE+-]+|NaN|[+-]Inf$/, `bad sample line: ${l}`);
        }
      });
    }
  } finally {
    await env.close();
  }
});
