#!/usr/bin/env bash
# cpu_per_get.sh [-r ROUNDS] [-d SECONDS] BIN...
#
# Server CPU per small GET for one or more quillon binaries, measured in turn
# (round-robin, ROUNDS times) so that a machine whose speed drifts treats
# them alike. Each binary serves a 4 KiB file from a fresh tmpfs folder; wrk
# runs 2 s to warm up, then SECONDS with 64 connections and with one. CPU is
# utime+stime of the server from /proc. Prints one line per measurement:
#   BIN c=64 rps=... cpu_us=... p99=...
set -uo pipefail
ROUNDS=3 DUR=6
while getopts r:d: o; do case $o in r) ROUNDS=$OPTARG;; d) DUR=$OPTARG;; *) exit 2;; esac; done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-r ROUNDS] [-d SECONDS] BIN..." >&2; exit 2; }
PORT=${PORT:-18170}
DIR=$(mktemp -d /dev/shm/cpu_per_get.XXXXXX)
trap 'rm -rf "$DIR"' EXIT
mkdir -p "$DIR/data"; head -c 4096 /dev/urandom > "$DIR/data/f4k.bin"
printf 'address: 127.0.0.1\nport: %s\ndirectory: %s/data\npermissions: R\nlog:\n  outputs: ["%s/error.log"]\n' \
    "$PORT" "$DIR" "$DIR" > "$DIR/config.yaml"
URL=http://127.0.0.1:$PORT/f4k.bin

cpu() { local a; read -ra a < "/proc/$1/stat"; echo $((a[13] + a[14])); }
measure() {  # BIN CONNECTIONS
    "$1" -c "$DIR/config.yaml" </dev/null >/dev/null 2>&1 &
    local pid=$! t=2; [ "$2" -gt 1 ] || t=1
    for _ in $(seq 50); do curl -s -o /dev/null "$URL" && break; sleep 0.1; done
    wrk -t$t -c"$2" -d2s "$URL" >/dev/null
    local c0; c0=$(cpu $pid)
    local out; out=$(wrk -t$t -c"$2" -d"${DUR}s" --latency "$URL")
    local c1; c1=$(cpu $pid)
    local n; n=$(awk '/requests in/{print $1}' <<<"$out")
    local hz; hz=$(getconf CLK_TCK)
    echo "$1 c=$2 rps=$(awk '/Requests\/sec/{print $2}' <<<"$out")" \
         "cpu_us=$(awk -v c=$((c1 - c0)) -v n="$n" -v hz="$hz" 'BEGIN{printf "%.1f", c * 1e6 / hz / n}')" \
         "p99=$(awk '$1=="99%"{print $2}' <<<"$out")"
    kill $pid; wait $pid 2>/dev/null
}
for ((r = 0; r < ROUNDS; r++)); do
    for bin in "$@"; do measure "$bin" 64; measure "$bin" 1; done
done
