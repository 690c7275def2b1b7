#!/usr/bin/env python3
"""Hostile-client load on a running server, bounded in time.

  attack.py HOST PORT PID MODE COUNT [PATH]

MODE slow-header: COUNT connections each send half a request head and stall.
MODE stalled-body: COUNT connections each send a PUT head announcing 10 bytes
of body (to PATH, default /stall-N) and never send it.
MODE tls-silent: COUNT connections open and send nothing, so a TLS server
waits in the handshake; the normal client then speaks TLS.
Once all are open, prints the server's threads and RSS (from /proc/PID), then
the latency of 200 sequential GET / from a normal client (p50/p99/max ms),
then closes everything."""
import socket
import ssl
import sys
import time

host, port, pid, mode, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])


def proc_status():
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            fields[k] = v.strip()
    return fields["Threads"], fields["VmRSS"]


def get_latency(n=200):
    out = []
    s = socket.create_connection((host, port))
    if mode.startswith("tls-"):
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.set_alpn_protocols(["http/1.1"])
        s = ctx.wrap_socket(s)
    for _ in range(n):
        t = time.perf_counter()
        s.sendall(b"GET / HTTP/1.1\r\nHost: bench\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                raise SystemExit("closed")
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        while len(body) < length:
            body += s.recv(65536)
        out.append((time.perf_counter() - t) * 1000)
    s.close()
    out.sort()
    return out[len(out) // 2], out[int(len(out) * 0.99) - 1], out[-1]


print("idle: threads %s rss %s" % proc_status())
conns = []
for i in range(count):
    s = socket.create_connection((host, port))
    if mode == "slow-header":
        s.sendall(b"GET / HTTP/1.1\r\nHost: bench\r\n")
    elif mode == "tls-silent":
        pass
    else:
        path = (sys.argv[6] if len(sys.argv) > 6 else "/stall-%d" % i).encode()
        s.sendall(b"PUT " + path + b" HTTP/1.1\r\nHost: bench\r\nContent-Length: 10\r\n\r\n")
    conns.append(s)
time.sleep(2)
print("%d %s: threads %s rss %s" % ((count, mode) + proc_status()))
print("normal GET / latency ms: p50 %.2f p99 %.2f max %.2f" % get_latency())
for s in conns:
    s.close()
time.sleep(2)
print("after close: threads %s rss %s" % proc_status())
