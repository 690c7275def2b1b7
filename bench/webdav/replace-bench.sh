#!/usr/bin/env bash
# What replacing without loss costs: PUT and COPY of 1 MiB over an existing
# file (a pending file that takes the name by rename), and a MOVE of a 256 MiB
# file onto another device (copied, synced, then removed) with the server's
# peak memory before and after it.
#
#   bench/webdav/replace-bench.sh [QUILLON_BIN]      (default build/release/quillon)
#
# The served directory is under $ROOT (default /var/tmp), a disk; the other
# device is a directory on /dev/shm reached through a link inside the root.
# Prints "key value" lines; each timed series is the median of $REPS runs of
# $N sequential requests over one keep-alive connection.
set -euo pipefail
bin=${1:-build/release/quillon}
ROOT=${ROOT:-/var/tmp}
N=${N:-200}
REPS=${REPS:-3}

work=$(mktemp -d "$ROOT/quillon-replace-bench.XXXXXX")
other=$(mktemp -d /dev/shm/quillon-replace-bench.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work" "$other"
}
trap cleanup EXIT

mkdir -p "$work/data"
ln -s "$other" "$work/data/other"
head -c 1048576 /dev/urandom > "$work/data/f1m.bin"
head -c 268435456 /dev/urandom > "$work/data/f256m.bin"
cp "$work/data/f1m.bin" "$work/data/dst.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'address: 127.0.0.1\nport: %s\ndirectory: %s\npermissions: CRUD\n' \
  "$port" "$work/data" > "$work/config.yaml"
"$bin" -c "$work/config.yaml" > "$work/server.log" 2>&1 &
pid=$!
up=
for _ in $(seq 1 300); do
  if curl -s -o /dev/null "http://127.0.0.1:$port/"; then up=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$up" ] || { echo "quillon did not start:" >&2; cat "$work/server.log" >&2; exit 1; }

python3 - "$port" "$N" "$REPS" "$pid" <<'PY'
import http.client, statistics, sys, time
port, n, reps, pid = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
body = open("/dev/urandom", "rb").read(1 << 20)

def hwm():
    for line in open("/proc/%s/status" % pid):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])

def series(method, path, headers, data):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    times, codes = [], set()
    for _ in range(reps):
        t0 = time.perf_counter()
        for _ in range(n):
            c.request(method, path, body=data, headers=headers)
            r = c.getresponse()
            r.read()
            codes.add(r.status)
        times.append(time.perf_counter() - t0)
    return n / statistics.median(times), sorted(codes)

rps, codes = series("PUT", "/dst.bin", {}, body)
print("put1m_same_rps %.1f" % rps)
print("put1m_same_status %s" % ",".join(map(str, codes)))
rps, codes = series("COPY", "/f1m.bin", {"Destination": "/dst.bin"}, None)
print("copy1m_over_rps %.1f" % rps)
print("copy1m_over_status %s" % ",".join(map(str, codes)))

before = hwm()
c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
t0 = time.perf_counter()
c.request("MOVE", "/f256m.bin", headers={"Destination": "/other/f256m.bin"})
r = c.getresponse()
r.read()
print("move256m_across_s %.2f" % (time.perf_counter() - t0))
print("move256m_across_status %d" % r.status)
print("rss_hwm_kb_before_move %d" % before)
print("rss_hwm_kb_after_move %d" % hwm())
PY
echo "loadavg $(cut -d' ' -f1-3 /proc/loadavg)"
