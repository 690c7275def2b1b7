#!/usr/bin/env bash
# run-peers.sh [PEER...]   (default: lighttpd apache nginx rclone)
#
# For each peer, one after another: make a fresh data root on tmpfs
# (/dev/shm/wdbench/PEER/data), start the peer on its loopback port, run
# webdav-bench.sh against it (fixtures are created fresh by the harness), stop the
# peer by its PID, delete the data.  Results go to $RESDIR/PEER/{results.txt,raw.log}.
# Env: RESDIR [/tmp/webdav-bench/results/<timestamp>], SHM [/dev/shm/wdbench],
#      plus anything webdav-bench.sh understands (REPS, DUR, ...).
set -uo pipefail
HERE=$(dirname "$(realpath "$0")")
PEERS=("$@"); [ ${#PEERS[@]} -gt 0 ] || PEERS=(lighttpd apache nginx rclone)
RESDIR=${RESDIR:-/tmp/webdav-bench/results/$(date +%Y%m%d-%H%M%S)}
SHM=${SHM:-/dev/shm/wdbench}
mkdir -p "$RESDIR" "$SHM"

port_of() {
    case $1 in lighttpd) echo 18101;; apache) echo 18102;; nginx) echo 18103;;
               rclone) echo 18104;; nginx-tls) echo 18105;; quillon) echo "${QUILLON_PORT:-18150}";; lighttpd-nodb) echo 18106;;
               apache-stock) echo 18107;; *) echo 18110;; esac
}
version_of() {
    case $1 in
        lighttpd*) lighttpd -v 2>&1 | head -1;;
        apache*)   apache2 -v 2>&1 | head -1;;
        nginx*)   echo "$(nginx -v 2>&1) + libnginx-mod-http-dav-ext $(dpkg-query -W -f='${Version}' libnginx-mod-http-dav-ext 2>/dev/null)";;
        rclone)   rclone version 2>/dev/null | head -1;;
        quillon)  "${QUILLON_BIN:-$HERE/../../build/release/quillon}" version;;
    esac
}

{ echo "run started $(date -u +%FT%TZ) on $(uname -srm), $(nproc) cpus, $(free -g | awk '/Mem:/{print $2}') GiB"
  echo "data on $SHM ($(df --output=fstype "$SHM" | tail -1))"
  echo "order: ${PEERS[*]}"; echo "REPS=${REPS:-3} DUR=${DUR:-10s}"; } > "$RESDIR/meta.txt"

for peer in "${PEERS[@]}"; do
    port=$(port_of "$peer")
    out=$RESDIR/$peer; mkdir -p "$out"
    root=$SHM/$peer/data
    rm -rf "${SHM:?}/$peer"; mkdir -p "$root"; chmod 0755 "$root"
    echo "== $peer on 127.0.0.1:$port, root $root ($(date +%T))" >&2
    echo "$peer: $(version_of "$peer")" >> "$RESDIR/meta.txt"
    top -bn1 | head -20 > "$out/top-before.txt"
    if ! pid=$("$HERE/peers/start-peer.sh" "$peer" "$port" "$root" 2>"$out/start.log"); then
        echo "!! $peer failed to start, see $out/start.log" >&2; cat "$out/start.log" >&2; continue
    fi
    OUTDIR=$out "$HERE/webdav-bench.sh" "http://127.0.0.1:$port/" "$root" "$pid" > "$out/stdout.txt" 2> "$out/progress.log"
    echo "   bench exit $?" >&2
    top -bn1 | head -20 > "$out/top-after.txt"
    cp "${PEER_RUNBASE:-/tmp/wdbench-peers}/$peer/error.log" "$out/server-error.log" 2>/dev/null
    "$HERE/peers/stop-peer.sh" "$peer" 2>> "$out/start.log"
    rm -rf "${SHM:?}/$peer"
done
echo "run finished $(date -u +%FT%TZ)" >> "$RESDIR/meta.txt"
echo "$RESDIR"
