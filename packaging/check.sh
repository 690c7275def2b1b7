#!/usr/bin/env bash
# Checks a built package: its contents and control data, lintian, the systemd
# units (verify, and the exposure score of the service) and the manual pages.
#   packaging/check.sh build/release/quillon_<version>_<arch>.deb
set -euo pipefail
deb=${1:?usage: check.sh QUILLON_DEB}
work=$(mktemp -d /tmp/quillon-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

dpkg-deb --contents "$deb" | awk '{print $NF}' > "$work/contents"
for path in ./usr/bin/quillon ./etc/quillon/config.yaml \
  ./lib/systemd/system/quillon.service ./lib/systemd/system/quillon.socket \
  ./usr/share/man/man1/quillon.1.gz ./usr/share/man/man5/quillon-config.5.gz \
  ./usr/share/doc/quillon/copyright ./usr/share/doc/quillon/changelog.gz; do
  grep -qx -- "$path" "$work/contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb --field "$deb" Depends)
[[ $depends == *libc6* && $depends == *adduser* ]] || fail "Depends is '$depends'"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$work" ./conffiles ./postinst
grep -qx /etc/quillon/config.yaml "$work/conffiles" || fail "config.yaml is not a conffile"
grep -q 'adduser --system' "$work/postinst" || fail "postinst creates no system user"

lintian --fail-on error,warning "$deb" || fail "lintian"

root="$work/root"
dpkg-deb -x "$deb" "$root"
# verify looks in the package for the binary and the manual pages that the
# units name, and in the host's units for the targets they refer to. It
# passes some faults with a message only, so any message fails.
cp -rn /lib/systemd/system/. "$root/lib/systemd/system/"
units=("$root"/lib/systemd/system/quillon.{service,socket})
if ! out=$(MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" "${units[@]}" 2>&1) || [[ -n $out ]]; then
  fail "systemd-analyze verify: $out"
fi
# The exposure score runs from 0 to 10 and is compared in tenths.
systemd-analyze security --offline=yes --threshold=20 "${units[0]}" > "$work/security" ||
  fail "the exposure of quillon.service is above 2.0"
echo "quillon.service: $(grep -i 'overall exposure' "$work/security")"

for page in "$root"/usr/share/man/man*/*.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
done

if ((failed)); then exit 1; fi
echo "ok: $(basename "$deb")"
