#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need; with --packaging also
# those that build the Debian packages (scripts/package.sh), with --bench the programs
# the benchmarks run (wrk; nginx is in the list for the tests already). Only what is missing is
# installed, so a prepared machine pays nothing.
#
# On a developer's own computer the install is kept from changing how it runs: no PostgreSQL
# cluster is created (the tests make a throwaway one of their own), no service is started
# during the install (a policy-rc.d that refuses, removed afterwards), and the services of the
# packages it installed are not enabled at boot.
set -euo pipefail

# libqt6opengl6-dev: Qt6Charts' CMake files need Qt6OpenGL's, which Debian 12's qt6-charts-dev
# does not pull in. debhelper: the packaging test runs debian/rules' sequence on a scratch copy.
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev qt6-translations-l10n libfontconfig-dev libxcb1-dev
  qt6-charts-dev libqt6opengl6-dev
  libcpp-httplib-dev nlohmann-json3-dev libboost-dev
  libsqlite3-dev sqlite3 libsodium-dev libssl-dev openssl libpq-dev libzstd-dev libxlsxwriter-dev libzip-dev
  postgresql
  xvfb xauth xdotool faketime chrony
  fonts-wine fonts-liberation fonts-noto-cjk
  poppler-utils imagemagick python3-openpyxl
  clang libclang-rt-14-dev
  debhelper
  chromium
  nginx
)
# The browser journeys run under Node.js with npm's packages; a machine that has node from elsewhere
# (NodeSource, whose nodejs conflicts with Debian's npm) keeps it.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi
if [[ "${1:-}" == "--packaging" ]]; then
  PACKAGES+=(dpkg-dev lintian)
elif [[ "${1:-}" == "--bench" ]]; then
  PACKAGES+=(wrk)
elif (($#)); then
  echo "usage: $0 [--packaging | --bench]" >&2
  exit 2
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

# playwright-core and axe-core for the browser journeys, as package-lock.json pins them.
npm_packages() {
  local root
  root="$(cd "$(dirname "$0")/.." && pwd)"
  if [ -f "$root/package-lock.json" ] && { [ ! -f "$root/node_modules/.package-lock.json" ] ||
    [ "$root/package-lock.json" -nt "$root/node_modules/.package-lock.json" ]; }; then
    echo "install-deps: npm ci"
    (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

if ((${#missing[@]} == 0)); then
  npm_packages
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=()
[ "$(id -u)" -eq 0 ] || SUDO=(sudo)

# Undone on the way out, whatever happens; only what this script put there.
made=()
made_dirs=()
cleanup() {
  if ((${#made[@]})); then
    "${SUDO[@]}" rm -f "${made[@]}"
  fi
  if ((${#made_dirs[@]})); then
    "${SUDO[@]}" rmdir "${made_dirs[@]}" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# Debian's postgresql package creates and starts a cluster "main" on port 5432 unless
# createcluster.conf (which reads createcluster.d/) says otherwise.
no_cluster=/etc/postgresql-common/createcluster.d/talentreg-no-main-cluster.conf
if [ ! -e "$no_cluster" ]; then
  if [ ! -d "$(dirname "$no_cluster")" ]; then
    "${SUDO[@]}" mkdir -p "$(dirname "$no_cluster")"
    made_dirs+=("$(dirname "$no_cluster")")
  fi
  printf '# Written by talentreg'"'"'s scripts/install-deps.sh for the length of its install.\ncreate_main_cluster = false\n' |
    "${SUDO[@]}" tee "$no_cluster" >/dev/null
  made+=("$no_cluster")
fi
# invoke-rc.d and deb-systemd-invoke ask policy-rc.d; 101 means "not now".
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\n# Written by talentreg'"'"'s scripts/install-deps.sh for the length of its install.\nexit 101\n' |
    "${SUDO[@]}" tee /usr/sbin/policy-rc.d >/dev/null
  "${SUDO[@]}" chmod 0755 /usr/sbin/policy-rc.d
  made+=(/usr/sbin/policy-rc.d)
fi

before="$(dpkg-query -W -f='${Package}\n' | sort)"
"${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
  --no-install-recommends "${missing[@]}"
new_packages="$(comm -13 <(echo "$before") <(dpkg-query -W -f='${Package}\n' | sort))"

# Services the install enabled at boot (chrony, postgresql, ...) are disabled again: the tests
# and the demo start their own, on loopback, only while they run.
units=()
for p in $new_packages; do
  while IFS= read -r f; do
    case "$f" in
      /lib/systemd/system/*@.service | /usr/lib/systemd/system/*@.service) ;;
      /lib/systemd/system/*.service | /usr/lib/systemd/system/*.service) units+=("$(basename "$f")") ;;
    esac
  done < <(dpkg-query -L "$p" 2>/dev/null || true)
done
for unit in "${units[@]}"; do
  # Without systemd running (a container) systemctl edits the links offline, for a later boot.
  root=()
  [ -d /run/systemd/system ] || root=(--root=/)
  command -v systemctl >/dev/null || continue
  systemctl "${root[@]}" is-enabled --quiet "$unit" 2>/dev/null || continue
  "${SUDO[@]}" systemctl "${root[@]}" disable --quiet "$unit" 2>/dev/null || continue
  if ((${#root[@]})) && [ -x "/etc/init.d/${unit%.service}" ]; then
    "${SUDO[@]}" update-rc.d "${unit%.service}" disable >/dev/null 2>&1 || true
  fi
  echo "install-deps: $unit is not started at boot"
done

npm_packages
