#!/usr/bin/env bash
# What logging in costs, and what a flood of wrong passwords does to the users
# who log in correctly. Two measures, in one run on this machine:
#   1. GET of a 4 KiB file and PROPFIND Depth 1 of a 1,000-file collection,
#      anonymous against a bcrypt user (same binary, same data, alternating
#      passes): requests/s and server CPU per request.
#   2. An authorised client's GET rate and latency over one connection, alone
#      and while 32 connections send wrong passwords as fast as they can.
# Prints "key value" lines. Needs wrk (bench/packages.txt) and a release build.
#   QUILLON_BIN [build/release/quillon]  PASSES [3]  DUR [10s]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${QUILLON_BIN:-$here/../../build/release/quillon}
passes=${PASSES:-3}
dur=${DUR:-10s}
work=$(mktemp -d /dev/shm/quillon-auth-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

data="$work/data"
mkdir -p "$data/pf1k"
head -c 4096 /dev/urandom > "$data/4k.bin"
for i in $(seq 1 1000); do : > "$data/pf1k/f$i.txt"; done

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start NAME [config lines...] -> sets URL_NAME and PID_NAME
start() {
  local name=$1; shift
  local p; p=$(port)
  { echo "address: 127.0.0.1"; echo "port: $p"; echo "directory: $data"; echo "permissions: CRUD"
    for l in "$@"; do echo "$l"; done; } > "$work/$name.yaml"
  "$bin" -c "$work/$name.yaml" > "$work/$name.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$p/" && break; sleep 0.1; done
  printf -v "URL_$name" 'http://127.0.0.1:%s/' "$p"
  printf -v "PID_$name" '%s' "$pid"
}

hash=$("$bin" bcrypt -c 10 'right password')
start anon
start bcrypt "users:" "  - username: u" "    password: \"{bcrypt}$hash\""
good="Authorization: Basic $(printf '%s' 'u:right password' | base64 -w0)"
bad="Authorization: Basic $(printf '%s' 'u:wrong password' | base64 -w0)"

cpu_ticks() { local s; read -r s < "/proc/$1/stat"; s=${s#*) }; set -- $s; echo $(( ${12} + ${13} )); }
hz=$(getconf CLK_TCK)

cat > "$work/propfind.lua" <<'LUA'
wrk.method = "PROPFIND"
wrk.headers["Depth"] = "1"
wrk.body = '<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>'
LUA

# measure KEY PID URL CONNS [wrk args...] -> "KEY_rps N" and "KEY_cpu_us N"
measure() {
  local key=$1 pid=$2 url=$3 conns=$4; shift 4
  local t0 t1 out reqs
  t0=$(cpu_ticks "$pid")
  out=$(wrk -t1 -c"$conns" -d"$dur" "$@" "$url")
  t1=$(cpu_ticks "$pid")
  reqs=$(awk '/requests in/ {print $1}' <<< "$out")
  awk -v k="$key" -v r="$reqs" -v d="${dur%s}" -v c=$((t1 - t0)) -v hz="$hz" \
    'BEGIN { printf "%s_rps %.0f\n%s_cpu_us %.1f\n", k, r / d, k, c * 1e6 / hz / r }'
}

for pass in $(seq 1 "$passes"); do
  for who in anon bcrypt; do
    pid_var="PID_$who"; url_var="URL_$who"
    auth=()
    [ "$who" = bcrypt ] && auth=(-H "$good")
    measure "pass${pass}_${who}_get4k" "${!pid_var}" "${!url_var}4k.bin" 8 "${auth[@]}"
    measure "pass${pass}_${who}_propfind1k" "${!pid_var}" "${!url_var}pf1k/" 4 -s "$work/propfind.lua" "${auth[@]}"
  done
done

# latency of one authorised connection, alone and under a flood
lat() {
  wrk -t1 -c1 -d"$dur" --latency -H "$good" "${URL_bcrypt}4k.bin" |
    awk -v k="$1" '/requests in/ {r=$1} /^ +99%/ {p=$2} END {print k "_rps " r / 10; print k "_p99 " p}'
}
lat alone
wrk -t2 -c32 -d"$(( ${dur%s} + 6 ))s" -H "$bad" "${URL_bcrypt}4k.bin" > "$work/flood.out" &
flood=$!
sleep 3
lat flooded
wait "$flood"
awk '/requests in/ {print "flood_requests " $1} /Non-2xx/ {print "flood_refused " $5}' "$work/flood.out"
