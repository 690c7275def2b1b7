#!/usr/bin/env bash
# MOVE between two mounts on different volumes (tmpfs to disk), against mv of
# the same data on the same machine:
#   1. one file of SIZE (default 1 GiB);
#   2. a tree of FILES small files (default 10,000: 100 directories of 100
#      files of 1-4 KiB).
# quillon's move copies, restores modes and times, flushes the destination
# volume to disk, then removes the source. mv does the same copy without the
# flush, so it is timed twice: alone, and followed by `sync -f` of the
# destination volume (the same durability). Server RSS: peak during the MOVE
# (VmHWM after clearing it) and the resident size before.
# Prints "key value" lines. Needs curl and a release build.
#   QUILLON_BIN [build/release/quillon]  PASSES [3]  SIZE [1G]  FILES [10000]
#   DISK_DIR [build/release/bench-mounts], a directory on a disk volume
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${QUILLON_BIN:-$here/../../build/release/quillon}
passes=${PASSES:-3}
size=${SIZE:-1G}
files=${FILES:-10000}
disk_base=${DISK_DIR:-$here/../../build/release/bench-mounts}
mkdir -p "$disk_base"
shm=$(mktemp -d /dev/shm/quillon-mounts-bench.XXXXXX)
disk=$(mktemp -d "$disk_base/run.XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$shm" "$disk"
}
trap cleanup EXIT

if [ "$(stat -c %d "$shm")" = "$(stat -c %d "$disk")" ]; then
  echo "error: $disk_base is on the same device as /dev/shm" >&2
  exit 1
fi

# The originals, made once; each pass moves a fresh copy of them.
mkdir -p "$shm/orig" "$shm/fast" "$disk/slow"
head -c "$size" /dev/urandom > "$shm/orig/big"
python3 - "$shm/orig/tree" "$files" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rnd = random.Random(1)
per_dir = 100
for i in range(n):
    d = os.path.join(root, "d%03d" % (i // per_dir))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d" % i), "wb") as f:
        f.write(os.urandom(rnd.randint(1024, 4096)))
PY

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$shm/config.yaml" <<EOF
address: 127.0.0.1
port: $port
permissions: CRUD
directories:
  - fast: $shm/fast
  - slow: $disk/slow
EOF
"$bin" -c "$shm/config.yaml" > "$shm/server.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

now() { date +%s.%N; }
rss_kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$pid/status"; }

# Everything earlier is on disk, so that no pass pays for the one before.
settle() { sync -f "$disk"; }

# quillon KEY NAME: MOVE /fast/NAME to /slow/NAME
quillon_move() {
  local key=$1 name=$2 t0 t1 status before
  cp -a "$shm/orig/$name" "$shm/fast/$name"
  settle
  before=$(rss_kb VmRSS)
  echo 5 > "/proc/$pid/clear_refs" 2>/dev/null || true
  t0=$(now)
  status=$(curl -s -o /dev/null -w '%{http_code}' -X MOVE -H "Destination: /slow/$name" \
    "http://127.0.0.1:$port/fast/$name")
  t1=$(now)
  [ "$status" = 201 ] || { echo "error: MOVE answered $status" >&2; exit 1; }
  [ -e "$shm/fast/$name" ] && { echo "error: source left behind" >&2; exit 1; }
  awk -v k="$key" -v a="$t0" -v b="$t1" -v r0="$before" -v hwm="$(rss_kb VmHWM)" \
    'BEGIN { printf "%s_s %.3f\n%s_rss_before_kb %d\n%s_rss_peak_kb %d\n", k, b - a, k, r0, k, hwm }'
  rm -rf "${disk:?}/slow/$name"
}

# mv KEY NAME [sync]
mv_move() {
  local key=$1 name=$2 flush=${3:-} t0 t1
  cp -a "$shm/orig/$name" "$shm/fast/$name"
  settle
  t0=$(now)
  mv "$shm/fast/$name" "$disk/slow/$name"
  [ -n "$flush" ] && sync -f "$disk"
  t1=$(now)
  awk -v k="$key" -v a="$t0" -v b="$t1" 'BEGIN { printf "%s_s %.3f\n", k, b - a }'
  rm -rf "${disk:?}/slow/$name"
}

for pass in $(seq 1 "$passes"); do
  for what in big tree; do
    quillon_move "pass${pass}_${what}_quillon" "$what"
    mv_move "pass${pass}_${what}_mv" "$what"
    mv_move "pass${pass}_${what}_mv_sync" "$what" sync
  done
done
echo "idle_rss_kb $(rss_kb VmRSS)"
