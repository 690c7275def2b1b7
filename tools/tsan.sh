#!/usr/bin/env bash
# Builds the HTTP layer's tests under ThreadSanitizer and runs them: the
# event loop, the handler threads and the HTTP/2 sessions meet there. Any
# data race or lock-order report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh tsan >/dev/null
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
build/tsan/tests/http/test_http --gtest_brief=1
