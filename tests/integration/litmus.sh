#!/usr/bin/env bash
# Runs the litmus WebDAV compliance suite against quillon. Every test must pass
# except the ones listed below, which fail by design; any other failure, and
# any listed test that unexpectedly passes, fails this script.
set -uo pipefail
bin=${1:?usage: litmus.sh QUILLON_BINARY}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/start_server.sh"

# name -> why it fails by design
declare -A expected=(
  [propset]="dead properties are not stored: PROPPATCH refuses every property"
  [propmanyns]="dead properties are not stored"
  [propget]="reads back the dead properties that propset could not store"
  [owner_modify]="changes a dead property on a locked resource"
  [lock_shared]="locks are exclusive only; shared lock requests are refused"
)

# Through authentication, as a user with a plain password.
start_quillon "$bin" "users:" "  - username: litmus" "    password: l1tmus-pw" || exit 1
mkdir -p "$DATA/litmus"

out="$WORK/litmus.out"
( cd "$WORK" && timeout 600 litmus -k "${QUILLON_URL}litmus/" litmus l1tmus-pw ) > "$out.raw" 2>&1
rc=$?
sed 's/.*\r//' "$out.raw" > "$out"

fail=0
declare -A seen=()
while IFS= read -r line; do
  if [[ $line =~ ^\ *[0-9]+\.\ ([A-Za-z0-9_]+)\.*\ (pass|FAIL|WARNING|SKIPPED) ]]; then
    name=${BASH_REMATCH[1]}
    result=${BASH_REMATCH[2]}
    seen[$name]=$result
    if [[ $result == FAIL ]]; then
      if [[ -n ${expected[$name]:-} ]]; then
        echo "expected failure: $name (${expected[$name]})"
      else
        echo "UNEXPECTED FAILURE: $line"
        fail=1
      fi
    fi
  fi
done < "$out"

for name in "${!expected[@]}"; do
  if [[ ${seen[$name]:-} == pass ]]; then
    echo "UNEXPECTED PASS: $name is listed as failing by design; update the list"
    fail=1
  fi
done

grep -E '^<- summary|^-> running' "$out"
if ((${#seen[@]} < 50)); then
  echo "litmus ran only ${#seen[@]} tests (exit $rc); output:"
  cat "$out"
  fail=1
fi
if ((fail)); then
  echo "--- server log"; tail -50 "$WORK/server.log"
fi
exit $fail
