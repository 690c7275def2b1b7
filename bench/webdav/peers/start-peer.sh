#!/usr/bin/env bash
# start-peer.sh NAME PORT ROOTDIR
#
# Start one existing WebDAV server ("peer") serving ROOTDIR anonymously, read-write,
# on 127.0.0.1:PORT, with access logging off.  Prints the main PID on stdout
# (everything else goes to stderr) and records it in $PEER_RUNBASE/NAME/pid.
#
# NAME: lighttpd | apache | nginx | rclone, plus variants:
#   lighttpd-nodb = lighttpd without the SQLite property/lock database
#   apache-stock  = apache with Debian's stock mpm_event numbers (apache = 2x64 threads)
#   nginx-tls     = nginx with "listen ... ssl http2" and a self-signed ECDSA cert
#                   (generated into the run dir on first use).
#
# Environment:
#   PEER_RUNBASE  state dir base (pid files, lock DBs, configs, error logs);
#                 default /tmp/wdbench-peers.  Run dir = $PEER_RUNBASE/NAME.
#   PEER_USER     unprivileged user the server runs as (default www-data; Apache
#                 refuses to run as root).  ROOTDIR must be writable by it for PUT.
#   QUILLON_CONFIG_EXTRA  YAML lines appended to quillon's configuration.
#   PEER_BODYTMP  where lighttpd/nginx stage request bodies; default
#                 "$(dirname ROOTDIR)/.peer-bodytmp-NAME" so it is on the same
#                 filesystem as ROOTDIR (PUT = rename instead of copy).
#
# Stop with: stop-peer.sh NAME
set -euo pipefail

usage() { echo "usage: $0 NAME PORT ROOTDIR" >&2; exit 2; }
[ $# -eq 3 ] || usage
NAME=$1; PORT=$2; ROOT_IN=$3
[[ "$PORT" =~ ^[0-9]+$ ]] || { echo "bad port: $PORT" >&2; exit 2; }
[ -d "$ROOT_IN" ] || { echo "ROOTDIR does not exist: $ROOT_IN" >&2; exit 2; }
ROOT=$(realpath "$ROOT_IN")

HERE=$(dirname "$(realpath "$0")")
RUNBASE=${PEER_RUNBASE:-/tmp/wdbench-peers}
RUN=$RUNBASE/$NAME
PUSER=${PEER_USER:-www-data}
PGROUP=$(id -gn "$PUSER")
BODYTMP=${PEER_BODYTMP:-$(dirname "$ROOT")/.peer-bodytmp-$NAME}

log() { echo "[start-peer $NAME] $*" >&2; }

# Refuse if something is already listening on the port.
if ss -Hltn "sport = :$PORT" | grep -q .; then
    log "port $PORT already in use:"; ss -ltnp "sport = :$PORT" >&2; exit 1
fi
if [ -f "$RUN/pid" ] && kill -0 "$(cat "$RUN/pid")" 2>/dev/null; then
    log "already running with PID $(cat "$RUN/pid") (stop it first)"; exit 1
fi

mkdir -p "$RUN"
rm -f "$RUN/pid"
: > "$RUN/error.log"
chown "$PUSER:$PGROUP" "$RUN" "$RUN/error.log"

if ! setpriv --reuid="$PUSER" --regid="$PGROUP" --init-groups test -w "$ROOT"; then
    log "WARNING: $ROOT is not writable by $PUSER; PUT/MKCOL will fail"
fi

render() {  # render TEMPLATE OUT [extra sed args...]
    local tpl=$1 out=$2; shift 2
    sed -e "s|@PORT@|$PORT|g" -e "s|@ROOT@|$ROOT|g" -e "s|@RUN@|$RUN|g" \
        -e "s|@USER@|$PUSER|g" -e "s|@GROUP@|$PGROUP|g" -e "s|@BODYTMP@|$BODYTMP|g" \
        "$@" "$tpl" > "$out"
}

mk_bodytmp() {
    mkdir -p "$BODYTMP"
    chown "$PUSER:$PGROUP" "$BODYTMP"
    chmod 0700 "$BODYTMP"
}

case "$NAME" in
lighttpd|lighttpd-nodb)
    mk_bodytmp
    render "$HERE/lighttpd.conf.in" "$RUN/lighttpd.conf"
    # lighttpd-nodb: no SQLite property/lock DB (no LOCK/PROPPATCH; PROPFIND does no
    # per-resource dead-property lookups).
    [ "$NAME" = lighttpd-nodb ] && sed -i '/^webdav.sqlite-db-name/d' "$RUN/lighttpd.conf"
    lighttpd -tt -f "$RUN/lighttpd.conf" >&2
    lighttpd -f "$RUN/lighttpd.conf" >&2          # daemonizes, writes $RUN/pid
    ;;
apache|apache-stock)
    render "$HERE/apache.conf.in" "$RUN/httpd.conf"
    if [ "$NAME" = apache-stock ]; then
        # Debian 12 /etc/apache2/mods-available/mpm_event.conf
        printf '%s\n' "StartServers 2" "MinSpareThreads 25" "MaxSpareThreads 75" \
            "ThreadLimit 64" "ThreadsPerChild 25" "MaxRequestWorkers 150" \
            "MaxConnectionsPerChild 0" > "$RUN/mpm.conf"
    else
        # 2 cores: one child per core, 64 threads each, never reaped.  With Debian's
        # stock numbers, children are spawned/reaped between load phases and the event
        # MPM closes idle keep-alive connections, which wrk counts as read errors.
        printf '%s\n' "ServerLimit 2" "StartServers 2" "ThreadLimit 64" "ThreadsPerChild 64" \
            "MaxRequestWorkers 128" "MinSpareThreads 64" "MaxSpareThreads 128" \
            "MaxConnectionsPerChild 0" > "$RUN/mpm.conf"
    fi
    apache2 -t -f "$RUN/httpd.conf" >&2
    apache2 -f "$RUN/httpd.conf" -k start >&2       # daemonizes, writes $RUN/pid
    ;;
nginx|nginx-tls)
    mk_bodytmp
    if [ "$NAME" = nginx-tls ]; then
        if [ ! -s "$RUN/cert.pem" ]; then
            openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
                -keyout "$RUN/key.pem" -out "$RUN/cert.pem" -days 30 \
                -subj "/CN=localhost" -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
                2>/dev/null
        fi
        tls="        ssl_certificate $RUN/cert.pem;\n        ssl_certificate_key $RUN/key.pem;\n        ssl_protocols TLSv1.2 TLSv1.3;\n        ssl_session_cache shared:SSL:10m;"
        # keepalive_requests high so h2load (which does not reconnect) is never cut off.
        render "$HERE/nginx.conf.in" "$RUN/nginx.conf" \
            -e "s|@LISTEN_EXTRA@| ssl http2|" -e "s|@TLS@|$tls|" -e "s|@KEEPALIVE_REQUESTS@|1000000|"
    else
        render "$HERE/nginx.conf.in" "$RUN/nginx.conf" \
            -e "s|@LISTEN_EXTRA@||" -e "s|@TLS@||" -e "s|@KEEPALIVE_REQUESTS@|1000|"
    fi
    nginx -t -q -p "$RUN" -c "$RUN/nginx.conf" >&2
    nginx -p "$RUN" -c "$RUN/nginx.conf" >&2        # daemonizes, writes $RUN/pid
    ;;
rclone)
    : > "$RUN/rclone.conf"; chown "$PUSER:$PGROUP" "$RUN/rclone.conf"
    mkdir -p "$RUN/cache"; chown "$PUSER:$PGROUP" "$RUN/cache"
    # Defaults otherwise (VFS cache mode off, dir cache 5m, GOMAXPROCS = #cores).
    # Log level NOTICE: no per-request logging.
    setsid setpriv --reuid="$PUSER" --regid="$PGROUP" --init-groups \
        env HOME="$RUN" XDG_CACHE_HOME="$RUN/cache" \
        rclone serve webdav "$ROOT" --addr "127.0.0.1:$PORT" \
            --config "$RUN/rclone.conf" --cache-dir "$RUN/cache" \
        </dev/null >"$RUN/error.log" 2>&1 &
    echo $! > "$RUN/pid"
    ;;
quillon)
    # quillon itself; QUILLON_BIN names the binary (default: the release build).
    qbin=${QUILLON_BIN:-$(realpath "$HERE/../../../build/release/quillon")}
    printf 'address: 127.0.0.1\nport: %s\ndirectory: %s\npermissions: CRUD\nlog:\n  outputs: ["%s"]\n' \
        "$PORT" "$ROOT" "$RUN/error.log" > "$RUN/config.yaml"
    # QUILLON_CONFIG_EXTRA: more configuration lines (users, rules), as YAML.
    [ -n "${QUILLON_CONFIG_EXTRA:-}" ] && printf '%s\n' "$QUILLON_CONFIG_EXTRA" >> "$RUN/config.yaml"
    chown "$PUSER:$PGROUP" "$RUN" "$RUN/config.yaml"
    setsid setpriv --reuid="$PUSER" --regid="$PGROUP" --init-groups \
        "$qbin" -c "$RUN/config.yaml" </dev/null >>"$RUN/error.log" 2>&1 &
    echo $! > "$RUN/pid"
    ;;
*)
    log "unknown peer: $NAME (quillon|lighttpd|lighttpd-nodb|apache|apache-stock|nginx|nginx-tls|rclone)"; exit 2 ;;
esac

# Wait for the pid file and the listening socket (max ~15 s).
scheme=http; [ "$NAME" = nginx-tls ] && scheme=https
for _ in $(seq 1 150); do
    if [ -s "$RUN/pid" ] && ss -Hltn "sport = :$PORT" | grep -q .; then
        code=$(curl -sk -o /dev/null -w '%{http_code}' --max-time 2 -X OPTIONS "$scheme://127.0.0.1:$PORT/" || true)
        if [ -n "$code" ] && [ "$code" != 000 ]; then
            pid=$(cat "$RUN/pid")
            log "up on $scheme://127.0.0.1:$PORT/ root=$ROOT pid=$pid (OPTIONS / -> $code)"
            echo "$pid"
            exit 0
        fi
    fi
    sleep 0.1
done
log "did not come up; error log follows"; cat "$RUN/error.log" >&2 2>/dev/null || true
exit 1
