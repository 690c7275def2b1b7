#!/usr/bin/env bash
# bench/listing/run.sh [SERVER...]   (default: quillon nginx lighttpd)
#
# GET of an HTML directory listing of 1,000 and of 100,000 files, against
# quillon's listing page, nginx's autoindex and lighttpd's dir-listing, in one
# run on the same folders (tmpfs). For each server and folder, a fresh server
# process:
#   bytes       size of the page
#   ttlb_ms     time to the last byte of one GET (curl), median of $TTLB_REPS
#   rps         answers below 400 per second, wrk over $DUR with $CONNS
#               connections (2 threads); refused: answers of 400 and above
#               (lighttpd answers 503 to a listing asked while it builds one)
#   base_rss_kb peak resident memory (VmHWM) of the fresh server, summed over
#               its processes; rss1_kb the same after one GET of the page;
#               rss_kb after the wrk run ($CONNS pages built at once)
# quillon is asked for ?C=N&O=A (name order, what the peers do); its default
# order (date, newest first) is measured too as quillon-date.
# Needs wrk, nginx and lighttpd (bench/packages.txt) and a release build.
# Env: QUILLON_BIN [build/release/quillon], SHM [/dev/shm/quillon-listing-bench],
#      DUR [10s], CONNS [4], TTLB_REPS [7], SIZES ["1000 100000"], PORT [18160]
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
QUILLON_BIN=${QUILLON_BIN:-$HERE/../../build/release/quillon}
SHM=${SHM:-/dev/shm/quillon-listing-bench}
DUR=${DUR:-10s}
CONNS=${CONNS:-4}
TTLB_REPS=${TTLB_REPS:-7}
SIZES=${SIZES:-"1000 100000"}
PORT=${PORT:-18160}
SERVERS=("$@"); [ ${#SERVERS[@]} -gt 0 ] || SERVERS=(quillon quillon-date nginx lighttpd)
RUN=$SHM/run
mkdir -p "$RUN"
chmod 0755 "$SHM"

# One folder per size, made once: empty files named file-000001.txt ...
for n in $SIZES; do
  d=$SHM/data/d$n
  if [ ! -f "$SHM/data/.done-$n" ]; then
    rm -rf "$d"; mkdir -p "$d"
    python3 - "$d" "$n" <<'EOF'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(1, n + 1):
    p = os.path.join(d, "file-%06d.txt" % i)
    with open(p, "wb") as f:
        f.write(b"x" * (i % 5000))
    t = 1_600_000_000 + i * 7
    os.utime(p, (t, t))
EOF
    touch "$SHM/data/.done-$n"
  fi
done
chmod -R a+rX "$SHM/data"

PIDS=()
start_server() {  # start_server NAME -> sets PIDS (all processes of the server)
  local name=$1
  PIDS=()
  case $name in
  quillon|quillon-date)
    cat > "$RUN/quillon.yaml" <<EOF
address: 127.0.0.1
port: $PORT
directory: $SHM/data
permissions: R
listing:
  enabled: true
EOF
    "$QUILLON_BIN" -c "$RUN/quillon.yaml" > "$RUN/quillon.log" 2>&1 &
    PIDS=($!)
    ;;
  nginx)
    cat > "$RUN/nginx.conf" <<EOF
worker_processes auto;
pid $RUN/nginx.pid;
error_log $RUN/nginx-error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$PORT;
    root $SHM/data;
    location / { autoindex on; }
  }
}
EOF
    nginx -c "$RUN/nginx.conf" -g 'daemon off;' > "$RUN/nginx.log" 2>&1 &
    PIDS=($!)
    ;;
  lighttpd)
    cat > "$RUN/lighttpd.conf" <<EOF
server.modules = ( "mod_dirlisting" )
server.document-root = "$SHM/data"
server.bind = "127.0.0.1"
server.port = $PORT
server.username = "www-data"
server.groupname = "www-data"
server.errorlog = "$RUN/lighttpd-error.log"
dir-listing.activate = "enable"
EOF
    # lighttpd opens its error log after dropping to www-data.
    : > "$RUN/lighttpd-error.log"; chown www-data "$RUN/lighttpd-error.log"
    lighttpd -D -f "$RUN/lighttpd.conf" > "$RUN/lighttpd.log" 2>&1 &
    PIDS=($!)
    ;;
  *) echo "unknown server $name" >&2; return 1;;
  esac
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break
    sleep 0.1
  done
  # nginx serves from worker processes: count them too.
  local kids
  kids=$(pgrep -P "${PIDS[0]}" || true)
  [ -n "$kids" ] && PIDS+=($kids)
  return 0
}

stop_server() {
  kill -TERM "${PIDS[0]}" 2>/dev/null
  wait "${PIDS[0]}" 2>/dev/null
  PIDS=()
}

rss_kb() {  # the summed VmHWM of PIDS
  local total=0 v
  for p in "${PIDS[@]}"; do
    v=$(awk '/^VmHWM:/{print $2}' "/proc/$p/status" 2>/dev/null)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }

printf '%-13s %8s %10s %9s %9s %8s %11s %9s %9s\n' server entries bytes ttlb_ms rps refused base_rss_kb rss1_kb rss_kb
for n in $SIZES; do
  for name in "${SERVERS[@]}"; do
    query=""
    [ "$name" = quillon ] && query="?C=N&O=A"
    url="http://127.0.0.1:$PORT/d$n/$query"
    start_server "$name" || continue
    base=$(rss_kb)
    bytes=$(curl -s -o "$RUN/page.html" -w '%{size_download}' "$url")
    rss1=$(rss_kb)
    rows=$(grep -o 'file-[0-9]*\.txt' "$RUN/page.html" | sort -u | wc -l)
    if [ "$rows" -ne "$n" ]; then
      echo "!! $name listed $rows of $n files" >&2
    fi
    ttlb=$(for _ in $(seq 1 "$TTLB_REPS"); do
             curl -s -o /dev/null -w '%{time_total}\n' "$url"
           done | median)
    # Only answers below 400 count; wrk's "requests in 10.01s" gives the time.
    read -r rps refused < <(wrk -t2 -c"$CONNS" -d"$DUR" --timeout 60s "$url" 2>/dev/null | awk '
      / requests in / { n = $1; t = $4; sub(/s,?$/, "", t) }
      /Non-2xx or 3xx responses:/ { bad = $5 }
      END { if (t > 0) printf "%.2f %d\n", (n - bad) / t, bad + 0; else print "? ?" }')
    printf '%-13s %8d %10d %9.1f %9s %8s %11d %9d %9d\n' "$name" "$n" "$bytes" "$(echo "$ttlb * 1000" | bc -l)" \
      "$rps" "$refused" "$base" "$rss1" "$(rss_kb)"
    stop_server
  done
done
