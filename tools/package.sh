#!/usr/bin/env bash
# Sets up and builds the release preset, then the Debian package from it
# (quillon_<version>_<arch>.deb in build/release). Prints the package's path.
# The dates in the package are those of the last commit, so that the same
# commit gives the same package.
set -euo pipefail
cd "$(dirname "$0")/.."
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"
tools/setup.sh release >&2
cd build/release
rm -f quillon_*.deb
cpack -G DEB >&2
ls "$PWD"/quillon_*.deb
