#!/usr/bin/env bash
# Runs the Go client against several plugin binaries in turn, in one session, against one
# gateway: ROUNDS rounds, each running every mode against every binary, so that load changes on
# the machine spread over all binaries alike. Prints the median over the rounds per binary and
# mode. A binary may be a script that sets environment variables and execs the real one (the
# client starts the plugin with a fixed, small environment).
#
#   bench/goclient/compare.sh [--rounds 3] [--modes small,resource,health] NAME=PATH... [-- client flags]
set -euo pipefail
cd "$(dirname "$0")/../.."
BENCH_DIR=${BENCH_DIR:-build-bench}
ROUNDS=3
MODES=small,resource,health
bins=()
while (($#)); do
  case "$1" in
    --rounds) ROUNDS=$2; shift 2 ;;
    --modes) MODES=$2; shift 2 ;;
    --) shift; break ;;
    *=*) bins+=("$1"); shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
EXTRA=("$@")
CLIENT=$(bench/goclient/build.sh | tail -1)
out="$BENCH_DIR/results/compare"
rm -rf "$out" && mkdir -p "$out"

coproc GW { exec node bench/goclient/gateway.js small; }
gw_pid=$GW_PID
trap 'kill "$gw_pid" 2>/dev/null || true' EXIT
read -r GATEWAY <&"${GW[0]}"

IFS=, read -ra modes <<<"$MODES"
for ((r = 1; r <= ROUNDS; r++)); do
  for m in "${modes[@]}"; do
    for b in "${bins[@]}"; do
      name=${b%%=*} path=$(realpath "${b#*=}")
      "$CLIENT" "${EXTRA[@]}" -json "$out/$name.$m.$r.json" "$m" "$path" "$GATEWAY" >/dev/null
    done
  done
done
node - "$out" "$ROUNDS" "$MODES" "${bins[@]%%=*}" <<'JS'
const fs = require('fs');
const [dir, rounds, modes, ...names] = process.argv.slice(2);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
const f = (x) => x.toFixed(0).padStart(8);
for (const m of modes.split(',')) {
  const concurrent = m === 'concurrent';
  console.log(`\n${m} (median of ${rounds} rounds)`);
  console.log(concurrent
    ? 'binary            1 caller/s  64 callers/s  ratio  p50 us  p99 us  cpu us  errors'
    : 'binary            call p50  call p99  direct p50  added p50  added p99  cpu/call  switches');
  for (const n of names) {
    const rs = [];
    for (let r = 1; r <= rounds; r++) {
      const j = JSON.parse(fs.readFileSync(`${dir}/${n}.${m}.${r}.json`));
      rs.push(j[m] ?? Object.values(j)[0]);
    }
    const med = (g) => median(rs.map(g));
    if (concurrent) {
      console.log(n.padEnd(16), f(med((x) => x.singleCallerPerSecond)), f(med((x) => x.concurrentPerSecond)) + '    ',
        med((x) => x.ratio).toFixed(2), f(med((x) => x.concurrentUs.p50)), f(med((x) => x.concurrentUs.p99)),
        f(med((x) => x.pluginCpuUsPerCall)), String(rs.reduce((a, x) => a + x.errors, 0)).padStart(6));
    } else {
      console.log(n.padEnd(16), f(med((x) => x.callUs.p50)) + ' ', f(med((x) => x.callUs.p99)) + '  ',
        f(med((x) => x.directUs.p50)) + '   ', f(med((x) => x.addedUs.p50)) + '  ', f(med((x) => x.addedUs.p99)) + ' ',
        f(med((x) => x.pluginCpuUsPerCall)), med((x) => x.pluginContextSwitchesPerCall).toFixed(1).padStart(8));
    }
  }
}
JS
