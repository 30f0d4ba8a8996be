#!/usr/bin/env node
'use strict';
// Runs the fake gateway as its own process:
//   node tools/fake-gateway/server.js [--port N]
// Prints its URL on the first line of stdout. Control it over HTTP:
//   GET  /__control/requests            the request log (bodies as text and base64)
//   DELETE /__control/requests          clears the log
//   POST /__control/mode  {"path":"/health","mode":"status","opts":{"status":503,"body":"{}"}}
//   POST /__control/data  {"kind":"events","value":[...]}
//   POST /__control/reset               back to the default data and behaviour
//   GET  /__control/health-presets      the named /health answers (mode "health", opts.preset)
// Stops on SIGINT/SIGTERM.

const { startFakeGateway } = require('./gateway');

function parseArgs(argv) {
  const out = { port: 0 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--port') out.port = Number(argv[++i]);
    else if (argv[i] === '--help' || argv[i] === '-h') out.help = true;
    else throw new Error(`unknown argument: ${argv[i]}`);
  }
  if (!Number.isInteger(out.port) || out.port < 0 || out.port > 65535) throw new Error('--port wants 0..65535');
  return out;
}

async function main() {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`${e.message}\nusage: node tools/fake-gateway/server.js [--port N]\n`);
    process.exit(2);
  }
  if (args.help) {
    process.stdout.write('usage: node tools/fake-gateway/server.js [--port N]\n');
    return;
  }
  const gw = await startFakeGateway({ port: args.port });
  process.stdout.write(`${gw.url}\n`);
  const stop = async () => {
    await gw.close();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exit(1);
});
