#!/usr/bin/env bash
# h2-quillon.sh [QUILLON_BIN]
#
# The same HTTP/2 and HTTP/1.1-over-TLS measures as h2-nginx.sh, against
# quillon: starts it with TLS on 127.0.0.1:18152 (a fresh self-signed ECDSA
# P-256 certificate, like the nginx-tls peer's) serving a fresh tmpfs root,
# runs h2-nginx.sh against it and stops it. Prints h2-nginx.sh's "key value"
# lines; OUTDIR, REPS, N, C, M and T are passed through.
set -uo pipefail
HERE=$(dirname "$(realpath "$0")")
BIN=${1:-${QUILLON_BIN:-$HERE/../../build/release/quillon}}
PORT=${PORT:-18152}
RUN=${RUN:-/tmp/wdbench-peers/quillon-tls}
DATA=${SHM:-/dev/shm/wdbench}/quillon-tls/data
rm -rf "$RUN" "$(dirname "$DATA")"; mkdir -p "$RUN" "$DATA"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -keyout "$RUN/key.pem" -out "$RUN/cert.pem" >/dev/null 2>&1 || { echo "openssl failed" >&2; exit 1; }
printf 'address: 127.0.0.1\nport: %s\ndirectory: %s\npermissions: CRUD\ntls: true\ncert: %s\nkey: %s\nlog:\n  outputs: ["%s"]\n' \
    "$PORT" "$DATA" "$RUN/cert.pem" "$RUN/key.pem" "$RUN/error.log" > "$RUN/config.yaml"
"$BIN" -c "$RUN/config.yaml" </dev/null >>"$RUN/error.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
for _ in $(seq 50); do curl -sk -o /dev/null "https://127.0.0.1:$PORT/" && break; sleep 0.1; done
echo "server quillon-tls pid $pid ($("$BIN" version))"
"$HERE/h2-nginx.sh" "https://127.0.0.1:$PORT/" "$DATA"
