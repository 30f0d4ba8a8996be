'use strict';
// The gateway of the Go benchmark client: bench/e2e's body server answering with one of the
// benchmark bodies. Prints its URL on the first line of stdout and serves until stdin closes
// or it gets SIGTERM/SIGINT.
//
//   node bench/goclient/gateway.js small|table|series

const bodies = require('../e2e/bodies');
const { startBodyServer } = require('../e2e/body_server');

const BODIES = {
  small: () => bodies.tableAnswer(100),
  table: () => bodies.tableAnswer(1_000_000),
  series: () => bodies.timeSeriesAnswer(50, 10, 400),
};

async function main() {
  const make = BODIES[process.argv[2]];
  if (!make) throw new Error(`usage: node bench/goclient/gateway.js ${Object.keys(BODIES).join('|')}`);
  const server = await startBodyServer(bodies.encode(make()));
  process.stdout.write(`${server.url}\n`);
  const stop = () => server.close().then(() => process.exit(0));
  process.once('SIGTERM', stop);
  process.once('SIGINT', stop);
  process.stdin.on('end', stop);
  process.stdin.resume();
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exitCode = 1;
});
