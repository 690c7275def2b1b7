#!/usr/bin/env bash
# While a PUT over an existing file runs, nothing of the upload is visible:
# not in the directory, not in a PROPFIND. A server killed (SIGKILL) in the
# middle of it leaves the old file byte-identical and no temporary file, not
# even a hidden one.
set -euo pipefail
bin=${1:?usage: put_crash.sh QUILLON_BINARY}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/start_server.sh"
start_quillon "$bin"

head -c 1048576 /dev/urandom > "$DATA/doc.bin"
cp "$DATA/doc.bin" "$WORK/original"
port=${QUILLON_URL#http://127.0.0.1:}; port=${port%/}

python3 - "$port" "$DATA" "$QUILLON_PID" <<'PY'
import http.client, os, signal, socket, sys, time
port, data, pid = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"PUT /doc.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 12582912\r\n\r\n")
s.sendall(b"y" * 3 * 1048576)
time.sleep(0.5)
names = sorted(os.listdir(data))
if names != ["doc.bin"]:
    sys.exit("visible while the upload runs: %s" % names)
c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
c.request("PROPFIND", "/", headers={"Depth": "1"})
listing = c.getresponse().read().decode()
if "quillon" in listing:
    sys.exit("PROPFIND lists the upload: " + listing)
os.kill(pid, signal.SIGKILL)
# Gone, or a zombie that the shell has not reaped yet: its files are closed
# either way.
for _ in range(100):
    try:
        with open("/proc/%d/stat" % pid) as f:
            if f.read().split(")")[-1].split()[0] == "Z":
                break
    except FileNotFoundError:
        break
    time.sleep(0.05)
s.close()
PY

leftovers=$(find "$DATA" -name '.quillon-*' | wc -l)
[ "$leftovers" -eq 0 ] || { echo "temporary file left behind"; ls -la "$DATA"; exit 1; }
cmp "$WORK/original" "$DATA/doc.bin" || { echo "old content lost"; exit 1; }
echo "a server killed during a PUT kept the old file and left nothing behind"
