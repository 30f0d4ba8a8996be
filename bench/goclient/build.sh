#!/usr/bin/env bash
# Builds the Go benchmark client offline from Debian's Go packages (GOPATH mode, sources in
# /usr/share/gocode) into $BENCH_DIR/goclient. The pluginv2 Go code is generated from
# proto/pluginv2/backend.proto on each build. Installs the packages when they are missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
BENCH_DIR=$(realpath -m "${BENCH_DIR:-build-bench}")
PKGS=(golang-go golang-google-grpc-dev golang-github-hashicorp-go-plugin-dev
  golang-google-protobuf-dev protoc-gen-go protoc-gen-go-grpc protobuf-compiler)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "== installing ${missing[*]}"
  SUDO=$([[ $(id -u) == 0 ]] || echo sudo)
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

gopath="$BENCH_DIR/gopath"
gen="$gopath/src/larchbench/pluginv2"
rm -rf "$gopath/src"
mkdir -p "$gen" "$gopath/src/larchbench/goclient"
map=Mpluginv2/backend.proto=larchbench/pluginv2
protoc -I proto --go_out="$gen" --go_opt=paths=source_relative,"$map" \
  --go-grpc_out="$gen" --go-grpc_opt=paths=source_relative,"$map" pluginv2/backend.proto
mv "$gen"/pluginv2/*.go "$gen"/ && rmdir "$gen/pluginv2"
cp bench/goclient/*.go "$gopath/src/larchbench/goclient/"
mkdir -p "$BENCH_DIR/gocache"
(cd "$gopath/src/larchbench/goclient" &&
  GO111MODULE=off GOPATH="$gopath:/usr/share/gocode" GOCACHE="$BENCH_DIR/gocache" \
    GOPROXY=off GOFLAGS= go build -o "$BENCH_DIR/goclient" .)
echo "$BENCH_DIR/goclient"
