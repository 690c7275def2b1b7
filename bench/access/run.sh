#!/usr/bin/env bash
# run.sh: what permission rules cost a user, end to end, next to nginx and
# lighttpd, in one run:
#   1. PROPFIND Depth 1 of 1,000 and 10,000 files (measures c and d of
#      ../webdav/webdav-bench.sh) for nginx, lighttpd, and quillon as one user
#      without rules and as the same user with 20 rules (10 path, 10 regex,
#      none of which hides a fixture, so every server answers the same
#      members);
#   2. DELETE of a tree of 10,000 and of 100,000 files (1,000 per directory)
#      on each server, quillon as the user with rules: time, and the server's
#      peak RSS before and after.
# Results: $RESDIR/{nginx,lighttpd,quillon-norules,quillon-rules}/results.txt,
# $RESDIR/delete.txt and the summary $RESDIR/summary.txt (also printed).
# Env: RESDIR [/tmp/access-bench/<timestamp>], SHM [/dev/shm/accbench],
#      REPS [3], DUR [10s], CURL_REPS_PF10K [20], QUILLON_BIN [build/release/quillon].
set -uo pipefail
HERE=$(dirname "$(realpath "$0")")
WD=$HERE/../webdav
RESDIR=${RESDIR:-/tmp/access-bench/$(date +%Y%m%d-%H%M%S)}
SHM=${SHM:-/dev/shm/accbench}
export REPS=${REPS:-3} DUR=${DUR:-10s}
# The 10,000-file PROPFIND is timed by single requests; CPU time comes in
# clock ticks, so more requests give a steadier figure.
export CURL_REPS_PF10K=${CURL_REPS_PF10K:-20}
PUSER=${PEER_USER:-www-data}
mkdir -p "$RESDIR" "$SHM"

RULES='    rules:
      - path: /private/
        permissions: none
      - path: /secret/
        permissions: none
      - path: /archive/
        permissions: R
      - path: /home/
        permissions: none
      - path: /tmp/
        permissions: CRUD
      - path: /.git/
        permissions: none
      - path: /backup/
        permissions: R
      - path: /keys/
        permissions: none
      - path: /bench/readonly/
        permissions: R
      - path: /shared/
        permissions: CRUD
      - regex: '\''\.secret$'\''
        permissions: none
      - regex: '\''\.key$'\''
        permissions: none
      - regex: '\''\.pem$'\''
        permissions: none
      - regex: '\''~$'\''
        permissions: none
      - regex: '\''\.bak$'\''
        permissions: R
      - regex: '\''\.swp$'\''
        permissions: none
      - regex: '\''/\.DS_Store$'\''
        permissions: none
      - regex: '\''/Thumbs\.db$'\''
        permissions: none
      - regex: '\''^/[^/]+/\.env'\''
        permissions: none
      - regex: '\''\.(kdbx|gpg)$'\''
        permissions: none'
user_yaml() {  # user_yaml rules|norules
    printf 'users:\n  - username: bench\n    password: bench-pass\n'
    [ "$1" = rules ] && printf '%s\n' "$RULES"
}

# ---------------------------------------------------------------- 1. PROPFIND
echo "== PROPFIND rows" >&2
MEASURES=cd RESDIR=$RESDIR "$WD/run-peers.sh" nginx lighttpd >/dev/null
for variant in norules rules; do
    MEASURES=cd AUTH=bench:bench-pass QUILLON_CONFIG_EXTRA="$(user_yaml "$variant")" RESDIR=$RESDIR/tmp-$variant \
        "$WD/run-peers.sh" quillon >/dev/null
    mv "$RESDIR/tmp-$variant/quillon" "$RESDIR/quillon-$variant"
    rm -rf "$RESDIR/tmp-$variant"
done

# ---------------------------------------------------------------- 2. DELETE
TREE=()
collect_tree() {
    local t k; local -a c
    TREE+=("$1")
    for t in /proc/"$1"/task/*/children; do
        [ -r "$t" ] || continue
        c=(); read -r -a c < "$t" 2>/dev/null
        for k in "${c[@]}"; do collect_tree "$k"; done
    done
}
hwm_kb() {  # summed VmHWM of PID and its descendants
    local p k v u sum=0
    TREE=(); collect_tree "$1"
    for p in "${TREE[@]}"; do
        while read -r k v u; do [ "$k" = VmHWM: ] && { sum=$((sum + v)); break; }; done < "/proc/$p/status" 2>/dev/null
    done
    echo "$sum"
}
make_tree() {  # make_tree DIR FILES: FILES/1000 directories of 1,000 files
    local dir=$1 n=$2 d f
    for ((d = 0; d < n / 1000; d++)); do
        mkdir -p "$dir/d$d"
        for ((f = 0; f < 1000; f++)); do : > "$dir/d$d/f$f.txt"; done
    done
    chown -R "$PUSER" "$dir"
}
echo "== DELETE rows" >&2
: > "$RESDIR/delete.txt"
for server in quillon-rules nginx lighttpd; do
    for files in 10000 100000; do
        peer=${server%%-*}
        case $peer in quillon) port=18150;; nginx) port=18103;; lighttpd) port=18101;; esac
        root=$SHM/$peer/data
        rm -rf "${SHM:?}/$peer"; mkdir -p "$root"; chmod 0755 "$root"; chown "$PUSER" "$root"
        make_tree "$root/tree" "$files"
        auth=()
        extra=
        if [ "$peer" = quillon ]; then auth=(-u bench:bench-pass); extra=$(user_yaml rules); fi
        pid=$(QUILLON_CONFIG_EXTRA=$extra "$WD/peers/start-peer.sh" "$peer" "$port" "$root" 2>>"$RESDIR/delete-start.log") ||
            { echo "!! $peer did not start" >&2; continue; }
        # One request first, so that the baseline includes a served request.
        curl -s "${auth[@]}" -o /dev/null -X PROPFIND -H 'Depth: 0' "http://127.0.0.1:$port/"
        before=$(hwm_kb "$pid")
        read -r code secs < <(curl -s "${auth[@]}" --max-time 600 -o /dev/null -w '%{http_code} %{time_total}' \
                                  -X DELETE "http://127.0.0.1:$port/tree/")
        after=$(hwm_kb "$pid")
        left=$(find "$root/tree" -type f 2>/dev/null | wc -l)
        echo "$server files=$files status=$code ms=$(awk -v s="$secs" 'BEGIN{printf "%.0f", s*1000}') hwm_before_kb=$before hwm_after_kb=$after files_left=$left" \
            | tee -a "$RESDIR/delete.txt" >&2
        "$WD/peers/stop-peer.sh" "$peer" 2>>"$RESDIR/delete-start.log"
        rm -rf "${SHM:?}/$peer"
    done
done

# ---------------------------------------------------------------- summary
val() { awk -v k="$2" '$1 == k {print $2}' "$RESDIR/$1/results.txt" 2>/dev/null; }
{
    echo "PROPFIND Depth 1 (REPS=$REPS DUR=$DUR; server CPU per request, median)"
    printf '%-16s %14s %18s %14s %18s %10s\n' server 1k_rps 1k_cpu_us_per_req 10k_ms 10k_cpu_ms_per_req 10k_entries
    for s in quillon-rules quillon-norules nginx lighttpd; do
        printf '%-16s %14s %18s %14s %18s %10s\n' "$s" "$(val "$s" propfind1k_rps)" "$(val "$s" propfind1k_srv_cpu_us_per_req)" \
            "$(val "$s" propfind10k_ms)" "$(val "$s" propfind10k_srv_cpu_ms_per_req)" "$(val "$s" propfind10k_entries)"
    done
    r1=$(val quillon-rules propfind1k_srv_cpu_us_per_req); n1=$(val quillon-norules propfind1k_srv_cpu_us_per_req)
    r10=$(val quillon-rules propfind10k_srv_cpu_ms_per_req); n10=$(val quillon-norules propfind10k_srv_cpu_ms_per_req)
    awk -v a="$r1" -v b="$n1" -v c="$r10" -v d="$n10" 'BEGIN{ if (b > 0 && d > 0)
        printf "rules cost: %+.1f %% CPU per PROPFIND of 1k, %+.1f %% of 10k\n", (a/b-1)*100, (c/d-1)*100 }'
    echo
    echo "DELETE of a tree (1,000 files per directory)"
    cat "$RESDIR/delete.txt"
} | tee "$RESDIR/summary.txt"
echo "$RESDIR"
