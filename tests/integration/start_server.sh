# Sourced by the integration scripts: starts quillon on a free port serving
# $DATA with full permissions, and stops it on exit.
#   start_quillon BINARY [extra config yaml lines...]
# Sets QUILLON_URL, QUILLON_PID, WORK, DATA.

WORK=$(mktemp -d /tmp/quillon-it.XXXXXX)
DATA="$WORK/data"
mkdir -p "$DATA"

stop_quillon() {
  if [ -n "${QUILLON_PID:-}" ] && kill -0 "$QUILLON_PID" 2>/dev/null; then
    kill -TERM "$QUILLON_PID" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$QUILLON_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$QUILLON_PID" 2>/dev/null || true
  fi
  if [ -z "${KEEP_WORK:-}" ]; then rm -rf "$WORK"; fi
}
trap stop_quillon EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

start_quillon() {
  local bin=$1; shift
  local port
  port=$(free_port)
  {
    echo "address: 127.0.0.1"
    echo "port: $port"
    echo "directory: $DATA"
    echo "permissions: CRUD"
    for line in "$@"; do echo "$line"; done
  } > "$WORK/config.yaml"
  "$bin" -c "$WORK/config.yaml" > "$WORK/server.log" 2>&1 &
  QUILLON_PID=$!
  QUILLON_URL="http://127.0.0.1:$port/"
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null "$QUILLON_URL" 2>/dev/null; then return 0; fi
    kill -0 "$QUILLON_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "quillon did not start:" >&2
  cat "$WORK/server.log" >&2
  return 1
}
