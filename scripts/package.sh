#!/usr/bin/env bash
# Builds the Debian packages talentreg and talentreg-server the Debian way (debian/, debhelper,
# dpkg-buildpackage -us -uc -b) in a copy of this checkout, then checks them with lintian.
#
#   scripts/package.sh [OUTDIR]     packages, .buildinfo and .changes into OUTDIR (default dist/)
#
# The copy holds the files git knows of or would add (not build/ or .run/), so a package is
# built from the sources alone. The build is a full one of the two programs, without tests.
# It fails when lintian reports an error. KEEP_COPY=1 keeps the copy (and its build folder) for
# a look inside; its path is printed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/dist}")"

"$root/scripts/install-deps.sh" --packaging

version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"
work="$(mktemp -d "${TMPDIR:-/tmp}/talentreg-package.XXXXXX")"
if [[ "${KEEP_COPY:-}" == 1 ]]; then
  echo "package: the copy stays in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
src="$work/talentreg-$version"
mkdir "$src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$src" --)

(cd "$src" && dpkg-buildpackage -us -uc -b -J"$(nproc)")

mkdir -p "$out"
debs=()
for f in "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes; do
  mv -f "$f" "$out/"
  [[ "$f" == *.deb ]] && debs+=("$out/$(basename "$f")")
done
echo "package: built into $out:"
printf '  %s\n' "${debs[@]}"

echo "package: lintian"
lintian --info --display-info "$out/talentreg_${version}_$(dpkg --print-architecture).changes"
