#!/usr/bin/env bash
# Partial updates over a real connection with curl: OPTIONS advertises them;
# an append, a PATCH in the middle and a Content-Range PUT past the end (a
# zero-filled gap) leave the same bytes as the same edits made locally; a
# bounded PATCH whose connection breaks off changes nothing and leaves no
# spool file in the temporary directory.
set -euo pipefail
bin=${1:?usage: partial_update.sh QUILLON_BINARY}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/start_server.sh"
export TMPDIR="$WORK/tmp"
mkdir -p "$TMPDIR"
start_quillon "$bin"

fail() { echo "$*"; exit 1; }
type=application/x-sabredav-partialupdate

# The file on the server and its local twin receive the same edits.
head -c 300000 /dev/urandom > "$DATA/doc.bin"
cp "$DATA/doc.bin" "$WORK/expected"

headers=$(curl -s -i -X OPTIONS "${QUILLON_URL}doc.bin" | tr -d '\r')
grep -qi '^DAV: 1, 2, sabredav-partialupdate$' <<<"$headers" || fail "OPTIONS: no partial-update capability: $headers"
grep -qi '^Accept-Patch: application/x-sabredav-partialupdate$' <<<"$headers" || fail "OPTIONS: no Accept-Patch"
grep -qi '^Allow: .*PUT, PATCH$' <<<"$headers" || fail "OPTIONS: file offers no PATCH"

patch() {  # patch RANGE FILE -> status
  curl -s -o /dev/null -w '%{http_code}' -X PATCH -H "Content-Type: $type" -H "X-Update-Range: $1" \
    --data-binary "@$2" "${QUILLON_URL}doc.bin"
}

# 1. Append 70000 bytes.
head -c 70000 /dev/urandom > "$WORK/tail"
[ "$(patch append "$WORK/tail")" = 204 ] || fail "append refused"
cat "$WORK/tail" >> "$WORK/expected"

# 2. Replace 4096 bytes in the middle.
head -c 4096 /dev/urandom > "$WORK/middle"
[ "$(patch bytes=150000-154095 "$WORK/middle")" = 204 ] || fail "PATCH of the middle refused"
dd if="$WORK/middle" of="$WORK/expected" bs=1 seek=150000 conv=notrunc status=none

# 3. Content-Range PUT 1000 bytes past the end: the gap reads as zeros.
size=$(stat -c %s "$WORK/expected")
start=$((size + 1000))
head -c 5000 /dev/urandom > "$WORK/beyond"
code=$(curl -s -o /dev/null -w '%{http_code}' -T "$WORK/beyond" \
  -H "Content-Range: bytes $start-$((start + 4999))/*" "${QUILLON_URL}doc.bin")
[ "$code" = 204 ] || fail "Content-Range PUT answered $code"
head -c 1000 /dev/zero >> "$WORK/expected"
cat "$WORK/beyond" >> "$WORK/expected"

[ "$(sha256sum < "$DATA/doc.bin")" = "$(sha256sum < "$WORK/expected")" ] || fail "server copy differs from local edits"
[ "$(curl -s "${QUILLON_URL}doc.bin" | sha256sum)" = "$(sha256sum < "$WORK/expected")" ] || fail "GET differs"

# 4. A bounded PATCH that breaks off after 300 KiB of 1 MiB.
port=${QUILLON_URL#http://127.0.0.1:}; port=${port%/}
python3 - "$port" <<'PY'
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"PATCH /doc.bin HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-sabredav-partialupdate\r\n"
          b"X-Update-Range: bytes=0-1048575\r\nContent-Length: 1048576\r\n\r\n")
s.sendall(b"y" * 300 * 1024)
time.sleep(0.3)
s.close()
PY
for _ in $(seq 1 50); do
  leftovers=$(find "$TMPDIR" -name 'quillon-partial-update-*' | wc -l)
  [ "$leftovers" -eq 0 ] && break
  sleep 0.1
done
[ "$leftovers" -eq 0 ] || fail "spool file left behind: $(ls -la "$TMPDIR")"
[ "$(sha256sum < "$DATA/doc.bin")" = "$(sha256sum < "$WORK/expected")" ] || fail "broken PATCH changed the file"

# 5. A new file by append answers 201; a collection refuses.
code=$(curl -s -o /dev/null -w '%{http_code}' -X PATCH -H "Content-Type: $type" -H "X-Update-Range: append" \
  --data-binary "@$WORK/middle" "${QUILLON_URL}new.bin")
[ "$code" = 201 ] || fail "append to a new file answered $code"
cmp "$WORK/middle" "$DATA/new.bin" || fail "new file differs"
mkdir "$DATA/dir"
body=$(curl -s -X PATCH -H "Content-Type: $type" -H "X-Update-Range: append" --data-binary x "${QUILLON_URL}dir")
[ "$body" = "cannot update a collection" ] || fail "PATCH of a collection answered: $body"

echo "partial updates match the local edits"
