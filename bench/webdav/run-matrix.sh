#!/usr/bin/env bash
# run-matrix.sh [PASSES]
# Runs run-peers.sh PASSES times (default 3), rotating the peer order between passes
# so that slow drifts in machine noise do not always hit the same peer, then the
# HTTP/2 test (h2-nginx.sh), then builds the tables (make-table.py).
# Everything is sequential: one server and one load generator at a time.
set -uo pipefail
HERE=$(dirname "$(realpath "$0")")
PASSES=${1:-3}
TOP=${TOP:-/tmp/webdav-bench/results/matrix-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$TOP"
orders=(
  "quillon lighttpd apache nginx rclone"
  "rclone nginx apache lighttpd quillon"
  "nginx rclone quillon lighttpd apache"
)
for ((p = 1; p <= PASSES; p++)); do
    order=${orders[$(( (p - 1) % ${#orders[@]} ))]}
    echo "=== pass $p: $order ($(date +%T))" >&2
    # shellcheck disable=SC2086
    RESDIR=$TOP/pass$p "$HERE/run-peers.sh" $order >&2
done
echo "=== h2 ($(date +%T))" >&2
OUTDIR=$TOP/h2-nginx "$HERE/h2-nginx.sh" > /dev/null 2>&1
python3 "$HERE/make-table.py" "$TOP" > "$TOP/table.md"
echo "$TOP"
