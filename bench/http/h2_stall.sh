#!/usr/bin/env bash
# Memory given back after an HTTP/2 burst: 5 connections x 100 streams with a
# zero receive window (h2load -w 0) stall on a 1 MiB GET for 15 s, then leave.
# Prints the server's threads and RSS idle, under the burst, right after it
# and once the surplus handler threads have left (their idle exit is 30 s).
#
#   bench/http/h2_stall.sh [QUILLON_BIN]      (default build/release/quillon)
# Needs h2load and openssl (bench/packages.txt).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="$(realpath "${1:-build/release/quillon}")"
work="$(mktemp -d /tmp/quillon-h2-stall.XXXXXX)"
port="${PORT:-18443}"
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/www"
head -c 1048576 /dev/urandom > "$work/www/1m"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cat > "$work/cfg.yaml" <<CFG
address: 127.0.0.1
port: $port
tls: true
cert: $work/cert.pem
key: $work/key.pem
directory: $work/www
permissions: R
CFG
"$bin" -c "$work/cfg.yaml" > "$work/server.log" 2>&1 &
pid=$!
sleep 1
status() { awk '/^Threads|^VmRSS/{printf "%s %s %s  ", $1, $2, $3}' "/proc/$pid/status"; echo; }
echo "idle:           $(status)"
timeout 15 h2load -n 500 -c 5 -m 100 -w 0 "https://127.0.0.1:$port/1m" > "$work/h2load.log" 2>&1 &
load=$!
sleep 10
echo "500 stalled:    $(status)"
wait "$load" || true
sleep 1
echo "clients gone:   $(status)"
sleep 35
echo "after 35 s:     $(status)"
