'use strict';
// Grafana Live calls: the plugin serves no stream. Publish is refused silently, subscribe is
// "not found" with a warning, run-stream fails with the unknown-path error.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv, linesWithMessage, REQUEST_ID_RE } = require('./lib/harness');

const PATHS = ['situations', 'metrics', 'some/nested/path', ''];

test('stream calls', async (t) => {
  const env = await startEnv({ logLevel: 'debug' });
  try {
    const p = env.plugin;
    const ctx = env.ctx();
    // The instance is created (and logs its creation) on the first call that needs it.
    await p.publishStream(ctx, 'warm-up');
    await p.waitForLog((l) => l.json && l.json['@message'] === 'VARNHOLT datasource instance successfully spawned');

    await t.test('PublishStream: PERMISSION_DENIED, no data, no error, no log line', async () => {
      for (const path of PATHS) {
        const mark = p.logMark();
        const r = await p.publishStream(ctx, path, { data: { x: 1 } });
        assert.equal(r.status, 'PERMISSION_DENIED');
        assert.equal(r.data.length, 0);
        // A subscribe logs a line; once it is there, anything the publish wrote would be too.
        await p.subscribeStream(ctx, `after-publish-${path}`);
        const line = await p.waitForLog((l) => l.json && l.json.path === `after-publish-${path}`, { from: mark });
        assert.deepEqual(
          p.logsSince(mark).filter((l) => l.index < line.index).map((l) => l.raw),
          [],
          'PublishStream wrote log lines',
        );
      }
    });

    await t.test('SubscribeStream: NOT_FOUND without error and a Warn line naming the path', async () => {
      for (const path of PATHS) {
        const mark = p.logMark();
        const r = await p.subscribeStream(ctx, path, { data: { since: 0 } });
        assert.equal(r.status, 'NOT_FOUND');
        assert.equal(r.data.length, 0, 'no initial data');
        const line = await p.waitForLog((l) => l.json && l.json['@message'] === 'Unknown stream path', { from: mark });
        assert.equal(line.json['@level'], 'warn');
        assert.equal(line.json.path, path);
        assert.equal(line.json.RequestID, undefined, 'subscribe calls carry no request id');
      }
    });

    await t.test('RunStream: fails with the unknown-path error and sends nothing', async () => {
      for (const path of PATHS) {
        const r = await p.runStream(ctx, path, { data: { q: 1 } });
        assert.deepEqual(r.packets, []);
        assert.ok(r.error, 'the call fails');
        assert.equal(r.error.details, `unknown stream path '${path}' in StreamData method`);
      }
    });

    await t.test('no gateway request is made by any stream call', async () => {
      assert.deepEqual(env.gateway.requests.map((r) => r.url), []);
    });

    await t.test('lines written by the calls are well formed and RunStream logs nothing', async () => {
      const warnLines = linesWithMessage(p, 'Unknown stream path');
      assert.equal(warnLines.length, PATHS.length * 2);
      for (const l of p.logs) {
        if (l.json && l.json.RequestID !== undefined) assert.match(l.json.RequestID, REQUEST_ID_RE);
      }
    });
  } finally {
    await env.close();
  }
});
