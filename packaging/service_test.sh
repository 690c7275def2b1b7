#!/usr/bin/env bash
# What the package installs works with the binary, without a running systemd:
# the sample configuration loads and serves its directory read-only on
# 127.0.0.1, and the socket named in quillon.socket reaches quillon as
# "sd-listen-fd:<name>" when handed over the way systemd does it.
#   service_test.sh QUILLON_BINARY
set -euo pipefail
bin=${1:?usage: service_test.sh QUILLON_BINARY}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/quillon-pkg.XXXXXX)
pid=
stop() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    local rc=0
    wait "$pid" || rc=$?
    pid=
    [[ $rc == 0 ]] || { echo "quillon exited with $rc after SIGTERM"; return 1; }
  fi
}
trap 'stop || true; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  echo "--- server log"; cat "$work/log" 2>/dev/null || true
  exit 1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

mkdir "$work/data"
echo hello > "$work/data/hello.txt"

# The sample: read-only on 127.0.0.1. Only the port and the directory come
# from the environment, as an administrator's override would.
port=$(free_port)
QL_PORT=$port QL_DIRECTORY="$work/data" "$bin" --config "$here/config.yaml" 2> "$work/log" &
pid=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  kill -0 "$pid" 2>/dev/null || fail "quillon did not start with the sample configuration"
  sleep 0.1
done
grep -q "listening.*\"127.0.0.1:$port\"" "$work/log" || fail "the sample does not listen on 127.0.0.1:$port"
[[ $(curl -s "http://127.0.0.1:$port/hello.txt") == hello ]] || fail "GET through the sample configuration"
code=$(curl -s -o /dev/null -w '%{http_code}' -T "$work/data/hello.txt" "http://127.0.0.1:$port/new.txt")
[[ $code == 403 && ! -e $work/data/new.txt ]] || fail "PUT through the sample configuration gave $code, not 403"
stop || fail "stopping"

# The socket unit's own name, handed over as systemd does. The activator
# starts quillon at the first connection and passes only the variables given.
name=$(sed -n 's/^FileDescriptorName=//p' "$here/quillon.socket")
[[ -n $name ]] || fail "quillon.socket names no socket"
grep -q "address: sd-listen-fd:$name\b" "$here/config.yaml" || fail "the sample does not show sd-listen-fd:$name"
port=$(free_port)
systemd-socket-activate --listen="127.0.0.1:$port" --fdname="$name" \
  -E QL_ADDRESS="sd-listen-fd:$name" -E QL_DIRECTORY="$work/data" \
  "$bin" --config "$here/config.yaml" 2> "$work/log" &
pid=$!
body=
for _ in $(seq 1 100); do
  body=$(curl -s --max-time 10 "http://127.0.0.1:$port/hello.txt") && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[[ $body == hello ]] || fail "GET on the socket named $name"
stop || fail "stopping the activated quillon"
echo "ok: sample configuration and socket $name"
