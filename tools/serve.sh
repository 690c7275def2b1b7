#!/usr/bin/env bash
# Sets up, builds and runs quillon on its defaults (the working directory,
# read-only, port 6065). Extra arguments go to quillon.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/tools/setup.sh" release >&2
exec "$here/build/release/quillon" "$@"
