'use strict';
// Shared set-up for the end-to-end tests: the real plugin binary, launched like Grafana does
// (tools/host/plugin.js), against the fake gateway (tools/fake-gateway/gateway.js), both on
// loopback ephemeral ports.
//
// PLUGIN_BINARY overrides the binary (for example a sanitizer build).

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const host = require('../../../tools/host/plugin');
const fake = require('../../../tools/fake-gateway/gateway');

const BINARY = process.env.PLUGIN_BINARY || host.DEFAULT_BINARY;

const LEVELS = new Set(['trace', 'debug', 'info', 'warn', 'error']);
const TIMESTAMP_RE = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(Z|[+-]\d\d:\d\d)$/;
const REQUEST_ID_RE = /^[A-Za-z0-9]{15}$/;

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// The binary as this process sees it: inside PLUGIN_ROOT when the plugin runs chrooted there.
const BINARY_ON_HOST = host.PLUGIN_ROOT ? path.join(host.PLUGIN_ROOT, BINARY) : BINARY;

function binaryExists() {
  try {
    fs.accessSync(BINARY_ON_HOST, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

function startPlugin(opts = {}) {
  return host.startPlugin({ binary: BINARY, ...opts });
}

// Starts a gateway and a plugin; returns them with helpers bound to the gateway's URL.
// Call env.close() in after()/finally: it kills the plugin and stops the gateway.
async function startEnv({ logLevel, env, gateway = true } = {}) {
  const gw = gateway ? await fake.startFakeGateway() : null;
  let plugin;
  try {
    plugin = await startPlugin({ logLevel, env });
  } catch (e) {
    if (gw) await gw.close();
    throw e;
  }
  let nextUid = 1;
  const self = {
    gateway: gw,
    plugin,
    // Settings for a data source pointing at the fake gateway; overrides win.
    settings(over = {}) {
      return host.dataSourceSettings({ url: gw ? gw.url : '', ...over });
    },
    // A plugin context with a user (user: null for none).
    ctx(settingsOver = {}, ctxOver = {}) {
      return host.pluginContext({ settings: self.settings(settingsOver), ...ctxOver });
    },
    // A data source of its own (fresh uid), so that its instance is built from these settings.
    freshCtx(settingsOver = {}, ctxOver = {}) {
      const n = nextUid++;
      return self.ctx({ id: 100 + n, uid: `ds-${n}-${Date.now()}`, name: `Source ${n}`, ...settingsOver }, ctxOver);
    },
    async close() {
      if (plugin) await plugin.dispose();
      if (gw) await gw.close();
    },
  };
  return self;
}

// Resolves with the exit info, or rejects when the process is still alive after ms.
async function exitWithin(plugin, ms) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`plugin still running ${ms} ms later`)), ms);
  });
  try {
    return await Promise.race([plugin.exited, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// Checks one stderr line against the log format Grafana's plugin host parses.
function assertLogLine(line) {
  assert.ok(line.json, `stderr line is not a JSON object: ${line.raw}`);
  const j = line.json;
  assert.equal(typeof j['@level'], 'string', `@level not a string: ${line.raw}`);
  assert.ok(LEVELS.has(j['@level']), `unknown @level: ${line.raw}`);
  assert.equal(typeof j['@message'], 'string', `@message not a string: ${line.raw}`);
  assert.equal(typeof j['@timestamp'], 'string', `@timestamp missing: ${line.raw}`);
  assert.match(j['@timestamp'], TIMESTAMP_RE, `bad @timestamp: ${line.raw}`);
}

// Lines with a given message (exact), from an index on.
function linesWithMessage(plugin, message, from = 0) {
  return plugin.logs.filter((l) => l.index >= from && l.json && l.json['@message'] === message);
}

module.exports = {
  BINARY,
  BINARY_ON_HOST,
  PLUGIN_ROOT: host.PLUGIN_ROOT,
  binaryExists,
  startPlugin,
  startEnv,
  exitWithin,
  assertLogLine,
  linesWithMessage,
  sleep,
  TIMESTAMP_RE,
  REQUEST_ID_RE,
  host,
  fake,
};
