#!/usr/bin/env bash
# Sets up, builds and runs every test of the given preset (default: release).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
tools/setup.sh "$preset"
ctest --preset "$preset"
