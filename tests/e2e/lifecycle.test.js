'use strict';
// How the process ends: Shutdown from the host, SIGTERM, SIGINT (ignored), stdin closing
// (ignored). Grafana kills a plugin that is still running 2 s after Shutdown.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { startEnv, startPlugin, exitWithin, sleep, BINARY } = require('./lib/harness');
const host = require('../../tools/host/plugin');

test('Shutdown ends the process with status 0 promptly', async () => {
  const p = await startPlugin();
  try {
    const ex = await p.shutdown({ timeoutMs: 3000 });
    assert.equal(ex.killed, false, 'had to be killed');
    assert.equal(ex.code, 0);
    assert.equal(ex.signal, null);
    assert.ok(ex.at - ex.sentAt < 1000, `exited ${ex.at - ex.sentAt} ms after Shutdown`);
  } finally {
    await p.dispose();
  }
});

test('Shutdown is not held up by a call waiting on the gateway', async () => {
  const env = await startEnv();
  try {
    env.gateway.setMode('/health', 'hang');
    const pending = env.plugin.checkHealth(env.ctx()).then(
      (r) => ({ ok: r }),
      (e) => ({ err: e }),
    );
    await env.gateway.waitForRequest((r) => r.apiPath === '/health');
    const ex = await env.plugin.shutdown({ timeoutMs: 3000 });
    assert.equal(ex.killed, false, 'had to be killed');
    assert.deepEqual({ code: ex.code, signal: ex.signal }, { code: 0, signal: null });
    assert.ok(ex.at - ex.sentAt < 1000, `exited ${ex.at - ex.sentAt} ms after Shutdown`);
    // The server's stop ends the pending call; the host sees it unavailable, never a success.
    const outcome = await pending;
    assert.equal(outcome.ok, undefined, `the pending call answered ${JSON.stringify(outcome.ok)}`);
    assert.equal(outcome.err.code, host.grpcStatus.UNAVAILABLE, outcome.err.message);
  } finally {
    await env.close();
  }
});

test('SIGTERM ends the process with status 0 promptly, idle and mid-query', async (t) => {
  for (const midQuery of [false, true]) {
    await t.test(midQuery ? 'while a call waits on the gateway' : 'idle', async () => {
      const env = await startEnv();
      try {
        if (midQuery) {
          env.gateway.setMode('/health', 'hang');
          env.plugin.checkHealth(env.ctx()).catch(() => {});
          await env.gateway.waitForRequest((r) => r.apiPath === '/health');
        }
        env.plugin.kill('SIGTERM');
        const ex = await exitWithin(env.plugin, 1000);
        assert.deepEqual({ code: ex.code, signal: ex.signal }, { code: 0, signal: null });
        assert.ok(env.plugin.logs.some((l) => l.json && l.json['@message'] === 'Stopping plugin server' && l.json.reason === 'SIGTERM'));
      } finally {
        await env.close();
      }
    });
  }
});

// The host dies without a word: the kernel's parent-death signal stops the plugin cleanly. A
// small reaper (a child subreaper, so the orphaned plugin comes back to it) starts a parent,
// which starts the plugin, passes on its handshake line and exits; the reaper then reports how
// the plugin ended.
const REAPER = `
import ctypes, json, os, sys, time
ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
argv = json.loads(sys.argv[1])
parent = os.fork()
if parent == 0:
    r, w = os.pipe()
    plugin = os.fork()
    if plugin == 0:
        os.dup2(w, 1)
        os.execvp(argv[0], argv)
    os.close(w)
    line = os.read(r, 4096)
    sys.stdout.write(json.dumps({"pid": plugin, "handshake": line.decode()}) + "\\n")
    sys.stdout.flush()
    os._exit(0)
os.waitpid(parent, 0)
started = time.monotonic()
pid, status = os.wait()
sys.stdout.write(json.dumps({"pid": pid, "code": os.WEXITSTATUS(status) if os.WIFEXITED(status) else None,
                  "signal": os.WTERMSIG(status) if os.WIFSIGNALED(status) else None,
                  "ms": round((time.monotonic() - started) * 1000)}) + "\\n")
`;

test('the host dying ends the plugin with status 0 (parent-death signal)', async () => {
  const [file, args] = host.command(BINARY);
  const out = execFileSync('python3', ['-c', REAPER, JSON.stringify([file, ...args])], {
    env: host.pluginEnv({}),
    encoding: 'utf8',
    timeout: 10000,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const [started, ended] = out.trim().split('\n').map((l) => JSON.parse(l));
  assert.match(started.handshake, /^1\|2\|tcp\|127\.0\.0\.1:\d+\|grpc\|\n$/);
  assert.equal(ended.pid, started.pid);
  assert.deepEqual({ code: ended.code, signal: ended.signal }, { code: 0, signal: null });
  assert.ok(ended.ms < 1000, `ended ${ended.ms} ms after its parent`);
});

test('SIGINT is ignored: the plugin keeps serving', async () => {
  const env = await startEnv();
  try {
    env.plugin.kill('SIGINT');
    await sleep(300);
    env.plugin.kill('SIGINT');
    await sleep(200);
    assert.equal(env.plugin.child.exitCode, null, 'exited on SIGINT');
    assert.equal(env.plugin.child.signalCode, null, 'killed by SIGINT');
    const h = await env.plugin.checkHealth(env.ctx());
    assert.equal(h.status, 'OK');
    const ex = await env.plugin.shutdown();
    assert.equal(ex.code, 0);
  } finally {
    await env.close();
  }
});

test('closing stdin is no reason to stop', async () => {
  const p = await startPlugin({ stdin: 'pipe' });
  try {
    p.child.stdin.end();
    await sleep(300);
    assert.equal(p.child.exitCode, null, 'exited when stdin closed');
    const ctx = host.pluginContext({ settings: host.dataSourceSettings({ url: 'http://127.0.0.1:9' }) });
    const r = await p.publishStream(ctx, 'still-there');
    assert.equal(r.status, 'PERMISSION_DENIED');
  } finally {
    await p.dispose();
  }
});
