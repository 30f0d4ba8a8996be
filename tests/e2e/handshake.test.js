'use strict';
// Start-up as Grafana's plugin host sees it: the one handshake line, a stdout that stays clean,
// and the refusal to run without the host's cookie.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startEnv, startPlugin, host, BINARY, exitWithin } = require('./lib/harness');

test('the handshake line is the only stdout output and the plugin serves on that address', async (t) => {
  const env = await startEnv();
  try {
    const p = env.plugin;
    const m = /^1\|2\|tcp\|127\.0\.0\.1:(\d+)\|grpc\|?$/.exec(p.handshakeLine);
    assert.ok(m, `handshake line ${JSON.stringify(p.handshakeLine)}`);
    const port = Number(m[1]);
    assert.ok(port > 0 && port < 65536);

    await t.test('answers calls on the announced address', async () => {
      const h = await p.checkHealth(env.ctx());
      assert.equal(h.status, 'OK');
    });

    await t.test('registers the gRPC health service for "plugin" as serving', async () => {
      assert.equal(await p.grpcHealth('plugin'), 'SERVING');
    });

    await t.test('nothing but the handshake line reaches stdout, through calls and shutdown', async () => {
      await p.publishStream(env.ctx(), 'anything');
      await p.subscribeStream(env.ctx(), 'anything');
      await p.runStream(env.ctx(), 'anything');
      const ex = await p.shutdown();
      assert.equal(ex.code, 0);
      assert.equal(p.stdout(), `${p.handshakeLine}\n`);
    });
  } finally {
    await env.close();
  }
});

const REFUSALS = [
  { name: 'without the cookie variable', env: { grafana_plugin_type: undefined } },
  { name: 'with a cookie of another plugin type', env: { grafana_plugin_type: 'app' } },
  { name: 'with an empty cookie', env: { grafana_plugin_type: '' } },
  { name: 'when the host offers no protocol version 2', env: { PLUGIN_PROTOCOL_VERSIONS: '1' } },
];

test('starts without PLUGIN_PROTOCOL_VERSIONS (older hosts do not set it)', async () => {
  const p = await startPlugin({ env: { PLUGIN_PROTOCOL_VERSIONS: undefined } });
  try {
    assert.match(p.handshakeLine, /^1\|2\|tcp\|127\.0\.0\.1:\d+\|grpc\|?$/);
    assert.equal((await p.shutdown()).code, 0);
  } finally {
    await p.dispose();
  }
});

for (const c of REFUSALS) {
  test(`refuses to run ${c.name}: exit status 1, one line on stderr, no handshake`, async () => {
    const proc = host.launch({ binary: BINARY, env: c.env });
    try {
      const ex = await exitWithin(proc, 5000);
      assert.equal(ex.code, 1, `exit ${JSON.stringify(ex)}`);
      assert.equal(proc.stdout(), '');
      const lines = proc.stderrLines.filter((l) => l.raw.trim() !== '');
      assert.equal(lines.length, 1, `stderr:\n${proc.stderrText()}`);
      assert.match(lines[0].raw, /plugin/i);
    } finally {
      if (proc.child.exitCode === null && proc.child.signalCode === null) proc.child.kill('SIGKILL');
      await proc.exited;
    }
  });
}
