#!/usr/bin/env bash
# A real client end to end: rclone's webdav remote uploads a tree, lists it,
# downloads it, moves and deletes parts of it; checksums must match throughout.
set -euo pipefail
bin=${1:?usage: rclone.sh QUILLON_BINARY}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/start_server.sh"
# Logged in as a bcrypt user; rclone wants the password in its obscured form.
hash=$("$bin" bcrypt -c 4 'rcl0ne pass')
# A second user may not see one folder.
start_quillon "$bin" "users:" "  - username: rc" "    password: \"{bcrypt}$hash\"" \
  "  - username: hid" "    password: hid-pass" "    rules:" "      - path: /shared/hidden/" "        permissions: none"

export RCLONE_CONFIG="$WORK/rclone.conf"
: > "$RCLONE_CONFIG"
export RCLONE_CONFIG_Q_TYPE=webdav RCLONE_CONFIG_Q_URL="$QUILLON_URL" RCLONE_CONFIG_Q_VENDOR=other
export RCLONE_CONFIG_Q_USER=rc RCLONE_CONFIG_Q_PASS="$(rclone obscure 'rcl0ne pass')"
rc() { rclone --retries 1 --low-level-retries 1 "$@"; }

src="$WORK/src"
mkdir -p "$src/a/b/c" "$src/empty-later" "$src/sp ace/ünïcödé"
head -c 3000000 /dev/urandom > "$src/big.bin"
head -c 1 /dev/urandom > "$src/a/one.byte"
: > "$src/a/b/empty.txt"
for i in $(seq 1 50); do echo "file $i" > "$src/a/b/c/f$i.txt"; done
echo "hello" > "$src/sp ace/ünïcödé/x y.txt"
echo "percent" > "$src/a/100%.txt"
echo "colon" > "$src/a/meeting 10:30.txt"
echo "brackets" > "$src/a/br[ack]et.txt"
rmdir "$src/empty-later"

rc copy "$src" q:tree
rc check "$src" q:tree                      # sizes and names
rc lsf -R q:tree | sort > "$WORK/listed"
(cd "$src" && find . -mindepth 1 | sed 's|^\./||' | while read -r p; do [ -d "$p" ] && echo "$p/" || echo "$p"; done | sort) > "$WORK/expected"
diff "$WORK/expected" "$WORK/listed"

down="$WORK/down"
rc copy q:tree "$down"
(cd "$src" && find . -type f -exec md5sum {} + | sort -k2) > "$WORK/sum.src"
(cd "$down" && find . -type f -exec md5sum {} + | sort -k2) > "$WORK/sum.down"
diff "$WORK/sum.src" "$WORK/sum.down"
# the server's files are the same bytes
(cd "$DATA/tree" && find . -type f -exec md5sum {} + | sort -k2) > "$WORK/sum.server"
diff "$WORK/sum.src" "$WORK/sum.server"

rc moveto q:tree/big.bin q:tree/a/moved.bin
rc purge q:tree/a/b/c
rc delete q:tree/sp\ ace --include '*.txt'
[ -f "$DATA/tree/a/moved.bin" ] && [ ! -e "$DATA/tree/big.bin" ]
cmp "$src/big.bin" "$DATA/tree/a/moved.bin"
[ ! -e "$DATA/tree/a/b/c" ]
[ ! -e "$DATA/tree/sp ace/ünïcödé/x y.txt" ]
rc lsf -R q:tree | sort > "$WORK/after"
printf '%s\n' 'a/' 'a/100%.txt' 'a/br[ack]et.txt' 'a/meeting 10:30.txt' 'a/b/' 'a/b/empty.txt' 'a/moved.bin' 'a/one.byte' 'sp ace/' 'sp ace/ünïcödé/' | sort > "$WORK/after.expected"
diff "$WORK/after.expected" "$WORK/after"

# The hidden folder never shows up, is never copied, and cannot be deleted
# from above.
mkdir -p "$DATA/shared/hidden/deeper" "$DATA/shared/open"
echo "visible" > "$DATA/shared/visible.txt"
echo "open" > "$DATA/shared/open/o.txt"
echo "hidden" > "$DATA/shared/hidden/h.txt"
echo "deeper" > "$DATA/shared/hidden/deeper/d.txt"
export RCLONE_CONFIG_H_TYPE=webdav RCLONE_CONFIG_H_URL="$QUILLON_URL" RCLONE_CONFIG_H_VENDOR=other
export RCLONE_CONFIG_H_USER=hid RCLONE_CONFIG_H_PASS="$(rclone obscure 'hid-pass')"
rc lsjson -R h:shared > "$WORK/hid.json"
grep -q '"Path":"visible.txt"' "$WORK/hid.json"
grep -q '"Path":"open/o.txt"' "$WORK/hid.json"
if grep -q hidden "$WORK/hid.json"; then echo "hidden folder listed" >&2; exit 1; fi
rc copy h:shared "$WORK/hid-down"
[ -f "$WORK/hid-down/visible.txt" ] && [ -f "$WORK/hid-down/open/o.txt" ]
[ ! -e "$WORK/hid-down/hidden" ]
if rc purge h:shared 2>/dev/null; then echo "purge of a folder holding a hidden one succeeded" >&2; exit 1; fi
[ -f "$DATA/shared/hidden/deeper/d.txt" ]
echo "rclone scenario passed"
