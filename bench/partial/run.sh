#!/usr/bin/env bash
# run.sh [QUILLON_BIN]
#
# Partial updates, measured against the real binary on this machine:
#   patch4k_<size>_rps, patch4k_<size>_srv_cpu_us_per_req
#       PATCH of 4 KiB into the middle of a file of 1 MiB and of 1 GiB
#       (X-Update-Range bytes=mid-mid+4095), wrk -t1 -c1 for $DUR, median of
#       $REPS, the two sizes taking turns. The goal is a cost independent of the file's size. One
#       connection: updates of one file without an If header exclude each
#       other (the second answers 423), so more connections would measure
#       refusals.
#   append64m_MBps, put64m_MBps
#       one PATCH "append" of 64 MiB onto a 1 MiB file, and one plain PUT of
#       the same 64 MiB, both streamed by curl -T, interleaved, median of
#       $REPS (MB = 10^6 bytes).
# Server CPU is utime+stime of the server process from /proc/PID/stat.
# Prints "key value" lines. Knobs: REPS [5], DUR [10s], WORKDIR [mktemp -d]
# (the 1 GiB file is allocated there, not sparse).
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-${QUILLON_BIN:-$here/../../build/release/quillon}}
REPS=${REPS:-5}
DUR=${DUR:-10s}
command -v wrk >/dev/null || { echo "wrk is missing (bench/packages.txt)" >&2; exit 2; }

WORK=${WORKDIR:-$(mktemp -d /tmp/quillon-partial-bench.XXXXXX)}
DATA=$WORK/data
mkdir -p "$DATA"
PID=
cleanup() {
  if [ -n "$PID" ]; then kill -TERM "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
printf 'address: 127.0.0.1\nport: %s\ndirectory: %s\npermissions: CRUD\n' "$port" "$DATA" \
  > "$WORK/config.yaml"
"$bin" -c "$WORK/config.yaml" > "$WORK/server.log" 2>&1 &
PID=$!
URL=http://127.0.0.1:$port
for _ in $(seq 1 100); do curl -s -o /dev/null "$URL/" && break; sleep 0.1; done

say() { echo "[partial-bench $(date +%T)] $*" >&2; }
emit() { echo "$1 $2"; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
cpu_ticks() { local -a f; read -r -a f < <(sed 's/.*) //' "/proc/$PID/stat"); echo $((f[11] + f[12])); }
CLK_TCK=$(getconf CLK_TCK)

head -c 1048576 /dev/urandom > "$DATA/f1m.bin"
fallocate -l 1G "$DATA/f1g.bin"
head -c 4096 /dev/urandom > "$WORK/block"
head -c $((64 * 1024 * 1024)) /dev/urandom > "$WORK/f64m"

# Preflight: the PATCH answers 204 and lands where it should.
code=$(curl -s -o /dev/null -w '%{http_code}' -X PATCH -H 'Content-Type: application/x-sabredav-partialupdate' \
  -H 'X-Update-Range: bytes=536870912-536875007' --data-binary "@$WORK/block" "$URL/f1g.bin")
[ "$code" = 204 ] || { echo "preflight PATCH answered $code" >&2; exit 1; }
cmp -s <(dd if="$DATA/f1g.bin" bs=4096 skip=131072 count=1 status=none) "$WORK/block" \
  || { echo "preflight PATCH wrote elsewhere" >&2; exit 1; }

for size in 1m 1g; do
  case $size in 1m) bytes=1048576 ;; 1g) bytes=1073741824 ;; esac
  mid=$((bytes / 2))
  cat > "$WORK/patch-$size.lua" <<LUA
wrk.method = "PATCH"
wrk.path = "/f$size.bin"
wrk.headers["Content-Type"] = "application/x-sabredav-partialupdate"
wrk.headers["X-Update-Range"] = "bytes=$mid-$((mid + 4095))"
wrk.body = string.rep("0123456789abcdef", 256)
function done(summary, latency, requests)
  io.write(string.format("WRK %d %d %d\n", summary.requests, summary.duration, summary.errors.status))
end
LUA
done
# The sizes take turns, so that a change in the machine's load hits both alike.
declare -A rps cpu
for _ in $(seq 1 "$REPS"); do
  for size in 1m 1g; do
    t0=$(cpu_ticks)
    read -r _ n us bad < <(wrk -t1 -c1 -d"$DUR" -s "$WORK/patch-$size.lua" "$URL" | grep '^WRK')
    t1=$(cpu_ticks)
    [ "$bad" = 0 ] || { echo "PATCH on $size: $bad answers >= 400" >&2; exit 1; }
    rps[$size]+=" $(awk -v n="$n" -v us="$us" 'BEGIN{printf "%.0f", n / (us / 1e6)}')"
    cpu[$size]+=" $(awk -v d=$((t1 - t0)) -v n="$n" -v hz="$CLK_TCK" 'BEGIN{printf "%.1f", d / hz * 1e6 / n}')"
  done
done
for size in 1m 1g; do
  say "patch4k $size rps:${rps[$size]}; cpu us/req:${cpu[$size]}"
  # shellcheck disable=SC2086
  emit "patch4k_${size}_rps" "$(median ${rps[$size]})"
  # shellcheck disable=SC2086
  emit "patch4k_${size}_srv_cpu_us_per_req" "$(median ${cpu[$size]})"
done
[ "$(stat -c %s "$DATA/f1g.bin")" = 1073741824 ] || { echo "the 1 GiB file changed size" >&2; exit 1; }

append=(); put=()
for _ in $(seq 1 "$REPS"); do
  cp "$DATA/f1m.bin" "$DATA/grow.bin"
  t=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -X PATCH -H 'Content-Type: application/x-sabredav-partialupdate' \
    -H 'X-Update-Range: append' -T "$WORK/f64m" "$URL/grow.bin")
  [ "${t% *}" = 204 ] || { echo "append answered ${t% *}" >&2; exit 1; }
  append+=("$(awk -v s="${t#* }" 'BEGIN{printf "%.0f", 64 * 1048576 / s / 1e6}')")
  t=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -T "$WORK/f64m" "$URL/put.bin")
  case ${t% *} in 201|204) ;; *) echo "PUT answered ${t% *}" >&2; exit 1 ;; esac
  put+=("$(awk -v s="${t#* }" 'BEGIN{printf "%.0f", 64 * 1048576 / s / 1e6}')")
done
[ "$(stat -c %s "$DATA/grow.bin")" = $((1048576 + 64 * 1048576)) ] || { echo "append left the wrong size" >&2; exit 1; }
say "append64m MB/s: ${append[*]}; put64m MB/s: ${put[*]}"
emit append64m_MBps "$(median "${append[@]}")"
emit put64m_MBps "$(median "${put[@]}")"
