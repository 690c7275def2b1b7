#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target (or the ones named) over
# its checked-in corpus and dictionary under ASan + UBSan. A crash, leak,
# sanitizer report or timeout fails the run.
#
#   tools/fuzz.sh [-t SECONDS] [-r RUNS] [-o DIR] [TARGET...]
#
# -t: time per target (default 30), -r: executions per target (default: no
# bound; whichever comes first ends a target), -o: keep what each target adds
# to its corpus in DIR/<target>/ (default: a scratch directory that is
# removed). Findings go to build/fuzz/findings/<target>/. The last line of
# each target's summary gives its executions and libFuzzer's coverage.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
runs=-1
out=""
while getopts "t:r:o:" opt; do
  case "$opt" in
    t) seconds="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    o) out="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

# Largest input per target: room for what the parser bounds, no more.
declare -A max_len=(
  [http1]=16384 [http2]=16384 [request_target]=1024
  [webdav_headers]=2048 [xml_body]=16384 [config]=16384
  [partial_range]=256 [listing_escape]=1024
)
targets=("$@")
((${#targets[@]})) || targets=(http1 http2 request_target webdav_headers xml_body config partial_range listing_escape)

tools/setup.sh fuzz >/dev/null
# Function names and lines in the reports.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
passed=0
failed=0
for t in "${targets[@]}"; do
  bin="build/fuzz/tests/fuzz/fuzz_$t"
  corpus="tests/fuzz/corpus/$t"
  new="${out:+$out/$t}"
  new="${new:-$scratch/$t}"
  findings="build/fuzz/findings/$t"
  mkdir -p "$new" "$findings"
  dict=()
  [[ -f "tests/fuzz/$t.dict" ]] && dict=(-dict="tests/fuzz/$t.dict")
  log="build/fuzz/findings/$t.log"
  echo "fuzz: $t for ${seconds}s (runs: $runs)" >&2
  if "$bin" "${dict[@]}" -max_total_time="$seconds" -runs="$runs" -max_len="${max_len[$t]}" -timeout=30 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" "$new" "$corpus" >"$log" 2>&1; then
    passed=$((passed + 1))
    status=ok
  else
    failed=$((failed + 1))
    status=FAILED
    tail -n 60 "$log" >&2
  fi
  runs_done=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || echo "cov: ? ft: ?")
  echo "fuzz: $t $status: $runs_done executions, $cov" >&2
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
