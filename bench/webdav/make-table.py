#!/usr/bin/env python3
"""make-table.py TOPDIR  ->  markdown tables on stdout.

TOPDIR holds passN/PEER/results.txt (from run-peers.sh / webdav-bench.sh) and
optionally h2-nginx/results.txt.  Where a measure has *_samples, the table value is
the median of all samples pooled over passes (REPS per pass x passes); otherwise the
median of the per-pass values.  Ratios are against the best of the four main peers.
"""
import os
import statistics
import sys

MAIN = ["lighttpd", "apache", "nginx", "rclone"]
# The server under test: shown first, compared with the best of MAIN.
SUBJECT = ["quillon"]
VARIANTS = ["lighttpd-nodb", "apache-stock"]

# key, label, better ("hi"/"lo"/None), unit formatter
ROWS = [
    ("get4k_rps", "a. GET 4 KiB, keep-alive, 64 conn (req/s)", "hi"),
    ("get4k_c1_rps", "b. GET 4 KiB, 1 conn (req/s)", "hi"),
    ("get4k_c1_p50_ms", "b. GET 4 KiB, 1 conn, p50 latency (ms)", "lo"),
    ("get4k_c1_p99_ms", "b. GET 4 KiB, 1 conn, p99 latency (ms)", "lo"),
    ("propfind1k_rps", "c. PROPFIND D1 allprop, 1,000 files, 8 conn (req/s)", "hi"),
    ("propfind1k_bytes", "c. ... bytes of one response", None),
    ("propfind10k_ms", "d. PROPFIND D1 allprop, 10,000 files, 1 req (ms)", "lo"),
    ("propfind10k_bytes", "d. ... bytes of one response", None),
    ("put1m_rps", "e. PUT 1 MiB, rotating distinct paths, 8 conn (2xx req/s)", "hi"),
    ("put1m_same_rps", "e'. PUT 1 MiB, same path, 8 conn (2xx req/s)", "hi"),
    ("get256m_MBps", "f. GET 256 MiB, 1 conn (MB/s, 10^6 B)", "hi"),
    ("get4k_srv_cpu_us_per_req", "a. server CPU per request (µs)", "lo"),
    ("get4k_srv_cpu_pct", "a. server CPU use during run (% of 1 core)", None),
    ("get4k_machine_busy_pct", "a. whole machine busy during run (% of 2 cores)", None),
    ("get4k_c1_srv_cpu_us_per_req", "b. server CPU per request (µs)", "lo"),
    ("propfind1k_srv_cpu_us_per_req", "c. server CPU per PROPFIND 1k (µs)", "lo"),
    ("propfind10k_srv_cpu_ms_per_req", "d. server CPU per PROPFIND 10k (ms)", "lo"),
    ("put1m_srv_cpu_us_per_req", "e. server CPU per 1 MiB PUT (µs)", "lo"),
    ("put1m_same_srv_cpu_us_per_req", "e'. server CPU per 1 MiB PUT, same path (µs, 2xx only)", "lo"),
    ("get256m_srv_cpu_ms_per_GB", "f. server CPU per GB sent (ms)", "lo"),
    ("rss_tree_hwm_mib", "g. peak RSS, sum of VmHWM over server processes (MiB)", "lo"),
    ("rss_tree_sampled_max_mib", "g. peak of summed VmRSS, sampled 2/s (MiB)", "lo"),
]
ERRKEYS = ["get4k_non2xx", "get4k_sockerr", "get4k_c1_non2xx", "get4k_c1_sockerr",
           "propfind1k_non2xx", "propfind1k_sockerr", "put1m_non2xx", "put1m_sockerr",
           "put1m_same_non2xx", "put1m_same_sockerr"]
STATUSKEYS = ["get4k_status", "get4k_content", "propfind1k_status", "propfind1k_entries",
              "put1m_status", "put1m_content", "put1m_files_wrong_size",
              "propfind10k_status", "propfind10k_entries", "get256m_status"]


def load(path):
    d = {}
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 1)
            if len(parts) == 2:
                d[parts[0]] = parts[1]
    for k in ("rss_tree_hwm_kb", "rss_tree_sampled_max_kb"):
        if k in d and d[k] not in ("NA", ""):
            d[k.replace("_kb", "_mib")] = str(float(d[k]) / 1024)
    return d


def num(x):
    try:
        return float(x)
    except (TypeError, ValueError):
        return None


def fmt(v):
    if v is None:
        return "n/a"
    if abs(v) >= 1000:
        return f"{v:,.0f}"
    if abs(v) >= 100:
        return f"{v:.0f}"
    if abs(v) >= 10:
        return f"{v:.1f}"
    if abs(v) >= 1:
        return f"{v:.2f}"
    return f"{v:.3f}"


def main():
    top = sys.argv[1]
    passes = sorted(p for p in os.listdir(top) if p.startswith("pass"))
    data = {}  # peer -> [results per pass]
    for p in passes:
        for peer in os.listdir(os.path.join(top, p)):
            rf = os.path.join(top, p, peer, "results.txt")
            if os.path.isfile(rf):
                data.setdefault(peer, []).append((p, load(rf)))
    peers = [x for x in SUBJECT if x in data] + [x for x in MAIN if x in data] + [x for x in VARIANTS if x in data]
    peers += sorted(x for x in data if x not in peers)
    main_peers = [x for x in MAIN if x in data]

    def value(peer, key):
        runs = data.get(peer, [])
        samples = []
        for _, d in runs:
            s = d.get(key + "_samples")
            if s:
                samples += [num(x) for x in s.split(",") if num(x) is not None]
        if samples:
            return statistics.median(samples), len(samples)
        vals = [num(d.get(key)) for _, d in runs if num(d.get(key)) is not None]
        if vals:
            return statistics.median(vals), len(vals)
        return None, 0

    out = []
    w = out.append
    w(f"Source: `{top}` ({len(passes)} passes: {', '.join(passes)})\n")
    w("### Medians\n")
    w("| measure | " + " | ".join(peers) + " |")
    w("|---|" + "---:|" * len(peers))
    vals = {}
    rows = [r for r in ROWS if any(value(p, r[0])[0] is not None for p in peers)]
    for key, label, better in rows:
        row = []
        for peer in peers:
            v, n = value(peer, key)
            vals[(peer, key)] = v
            row.append(fmt(v) + (f" <sub>n={n}</sub>" if n and key.endswith(("rps", "_ms", "MBps")) else ""))
        w(f"| {label} | " + " | ".join(row) + " |")
    w("")
    w("### Ratios against the best of the four main peers (per row)\n")
    w("Throughput rows: value / best (1.00 = best, lower = slower). "
      "Time and memory rows: value / best (1.00 = best, higher = slower / bigger).\n")
    w("| measure | best | " + " | ".join(peers) + " |")
    w("|---|---|" + "---:|" * len(peers))
    for key, label, better in rows:
        if better is None:
            continue
        cands = [(vals[(p, key)], p) for p in main_peers if vals.get((p, key)) not in (None, 0)]
        if not cands:
            continue
        bestv, bestp = (max if better == "hi" else min)(cands)
        row = []
        for peer in peers:
            v = vals.get((peer, key))
            row.append("n/a" if v is None or bestv == 0 else f"{v / bestv:.2f}")
        w(f"| {label} | {bestp} | " + " | ".join(row) + " |")
    w("")
    w("### Per-pass medians (spread check)\n")
    w("| measure | " + " | ".join(peers) + " |")
    w("|---|" + "---|" * len(peers))
    for key, label, better in rows:
        if better is None:
            continue
        row = []
        for peer in peers:
            row.append(" / ".join(fmt(num(d.get(key))) for _, d in data.get(peer, [])))
        w(f"| {label} | " + " | ".join(row) + " |")
    w("")
    w("### Errors and checks (summed / listed over all passes)\n")
    w("| key | " + " | ".join(peers) + " |")
    w("|---|" + "---|" * len(peers))
    for key in ERRKEYS:
        row = []
        for peer in peers:
            s = [num(d.get(key)) for _, d in data.get(peer, [])]
            s = [x for x in s if x is not None]
            row.append(str(int(sum(s))) if s else "n/a")
        w(f"| {key} | " + " | ".join(row) + " |")
    for key in STATUSKEYS:
        row = []
        for peer in peers:
            s = sorted({d.get(key, "n/a") for _, d in data.get(peer, [])})
            row.append(" ; ".join(s))
        w(f"| {key} | " + " | ".join(row) + " |")
    w("")
    h2 = os.path.join(top, "h2-nginx", "results.txt")
    if os.path.isfile(h2):
        d = load(h2)
        w("### nginx over TLS: HTTP/2 vs HTTP/1.1 (h2load, 4 KiB file, -n 100000 -c 32)\n")
        w("| mode | 2xx req/s (median) | samples |")
        w("|---|---:|---|")
        for k, lab in (("tls_h2_rps", "h2, -m 10 streams/conn"),
                       ("tls_h1_rps", "h1 (--h1), -m 1, keep-alive"),
                       ("tls_h1pipe_rps", "h1 (--h1), -m 10 pipelined")):
            w(f"| {lab} | {fmt(num(d.get(k)))} | {d.get(k + '_samples', '')} |")
        h2v, h1v = num(d.get("tls_h2_rps")), num(d.get("tls_h1_rps"))
        if h2v and h1v:
            w(f"\nh2 / h1 ratio: {h2v / h1v:.2f}; h2 / h1-pipelined: {h2v / num(d.get('tls_h1pipe_rps')):.2f}\n")
        w(f"checks: {d.get('checks', '')}\n")
    print("\n".join(out))


if __name__ == "__main__":
    main()
