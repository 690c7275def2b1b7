#!/usr/bin/env bash
# A PUT over an existing file whose connection breaks off mid-body must leave
# the old file byte-identical and no temporary file behind; a complete PUT
# then replaces the content and keeps the file's mode bits.
set -euo pipefail
bin=${1:?usage: put_abort.sh QUILLON_BINARY}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/start_server.sh"
start_quillon "$bin"

head -c 1048576 /dev/urandom > "$DATA/doc.bin"
chmod 0640 "$DATA/doc.bin"
cp "$DATA/doc.bin" "$WORK/original"
port=${QUILLON_URL#http://127.0.0.1:}; port=${port%/}

python3 - "$port" <<'PY'
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"PUT /doc.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n")
s.sendall(b"y" * 300 * 1024)
time.sleep(0.3)
s.close()
PY

for _ in $(seq 1 50); do
  leftovers=$(find "$DATA" -name '.quillon-put-*' | wc -l)
  [ "$leftovers" -eq 0 ] && break
  sleep 0.1
done
[ "$leftovers" -eq 0 ] || { echo "temporary file left behind"; ls -la "$DATA"; exit 1; }
cmp "$WORK/original" "$DATA/doc.bin" || { echo "old content lost"; exit 1; }

printf 'new content' > "$WORK/new"
code=$(curl -s -o /dev/null -w '%{http_code}' -T "$WORK/new" "${QUILLON_URL}doc.bin")
[ "$code" = 204 ] || { echo "complete PUT answered $code"; exit 1; }
cmp "$WORK/new" "$DATA/doc.bin"
[ "$(stat -c %a "$DATA/doc.bin")" = 640 ] || { echo "mode bits changed: $(stat -c %a "$DATA/doc.bin")"; exit 1; }
echo "aborted PUT kept the old content"
