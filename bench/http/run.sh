#!/usr/bin/env bash
# The HTTP layer against nginx on this machine: small responses over HTTP/1.1
# keep-alive (wrk), HTTP/2 over TLS (h2load), and the memory of 1,000 idle
# keep-alive connections. Needs the packages in bench/packages.txt.
#
#   bench/http/run.sh [seconds]      (default 10)
set -euo pipefail
cd "$(dirname "$0")/../.."
secs="${1:-10}"
build="${BENCH_BUILD:-build/bench-http}"  # an existing release build dir may be reused
work="$(mktemp -d /tmp/quillon-bench-http.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for tool in wrk h2load nginx openssl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install -y \$(grep -v '^#' bench/packages.txt)" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_BENCH=ON -DQUILLON_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_http_server -j2 >/dev/null
server="$build/bench/http/bench_http_server"

mkdir -p "$work/www"
head -c 4096 /dev/zero | tr '\0' q > "$work/www/4k"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

Q_HTTP=18080 Q_TLS=18443 N_HTTP=18081 N_TLS=18444
sed -e "s|@DIR@|$work|g" -e "s|@HTTP_PORT@|$N_HTTP|" -e "s|@TLS_PORT@|$N_TLS|" bench/http/nginx.conf.in > "$work/nginx.conf"

"$server" "127.0.0.1:$Q_HTTP" > /dev/null & pids+=($!); qpid=$!
"$server" "127.0.0.1:$Q_TLS" --tls "$work/cert.pem" "$work/key.pem" > /dev/null & pids+=($!)
nginx -c "$work/nginx.conf" -e "$work/nginx-error.log" & pids+=($!); npid=$!
sleep 1

rps_wrk() { wrk -t2 -c64 -d"${secs}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
rps_h2() { h2load -t2 -c64 -m10 -D "$secs" "$1" 2>/dev/null | awk '/^finished in/ {gsub(",", "", $4); print $4}'; }
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
rss_tree_kib() {  # nginx: master and workers together
  local total=0
  for p in $1 $(pgrep -P "$1"); do total=$((total + $(rss_kib "$p"))); done
  echo "$total"
}
idle_rss() {  # $1 port, $2 pid of the server; prints growth in KiB for 1,000 idle connections
  local before after
  before=$($3 "$2")
  coproc IDLE { python3 bench/http/idle_clients.py 127.0.0.1 "$1" 1000; }
  read -r _ <&"${IDLE[0]}"
  sleep 1
  after=$($3 "$2")
  exec {IDLE[1]}>&-
  wait "$IDLE_PID" 2>/dev/null || true
  echo $((after - before))
}

wrk -t2 -c64 -d2s "http://127.0.0.1:$Q_HTTP/" >/dev/null  # warm-up
q1=$(rps_wrk "http://127.0.0.1:$Q_HTTP/")
n1=$(rps_wrk "http://127.0.0.1:$N_HTTP/")
q2=$(rps_h2 "https://127.0.0.1:$Q_TLS/")
n2=$(rps_h2 "https://127.0.0.1:$N_TLS/")
qm=$(idle_rss "$Q_HTTP" "$qpid" rss_kib)
nm=$(idle_rss "$N_HTTP" "$npid" rss_tree_kib)

ratio() { python3 -c "import sys; a,b=float(sys.argv[1] or 0),float(sys.argv[2] or 0); print(f'{a/b:.2f}' if b else '-')" "$1" "$2"; }
printf '%-44s %14s %14s %8s\n' "measure" "quillon" "nginx" "ratio"
printf '%-44s %14s %14s %8s\n' "HTTP/1.1 keep-alive 4 KiB, req/s (wrk -c64)" "$q1" "$n1" "$(ratio "$q1" "$n1")"
printf '%-44s %14s %14s %8s\n' "HTTP/2 TLS 4 KiB, req/s (h2load -c64 -m10)" "$q2" "$n2" "$(ratio "$q2" "$n2")"
printf '%-44s %14s %14s %8s\n' "RSS growth, 1,000 idle keep-alive conns, KiB" "$qm" "$nm" "$(ratio "$qm" "$nm")"
