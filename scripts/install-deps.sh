#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need; with --bench also the
# programs build/bench/perf/bench_perf runs as its references (nginx, wrk).
# Only what is missing is installed, so a prepared machine pays nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev qt6-translations-l10n libfontconfig-dev libxcb1-dev
  libcpp-httplib-dev nlohmann-json3-dev
  libsqlite3-dev sqlite3 libsodium-dev libssl-dev openssl libpq-dev libzstd-dev
  postgresql
  xvfb xauth xdotool faketime chrony
  fonts-wine fonts-liberation fonts-noto-cjk
  poppler-utils imagemagick
)

if [[ "${1:-}" == "--bench" ]]; then
  PACKAGES+=(nginx-light wrk)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  # Another install on this computer may hold dpkg's lock for a while: wait for it.
  lock=(-o DPkg::Lock::Timeout=600)
  $SUDO apt-get "${lock[@]}" update -qq
  # nginx is only run by the bench, on a port of its own: Debian's policy-rc.d keeps its package from
  # starting the system's service while it installs.
  if [[ " ${missing[*]} " == *" nginx-light "* && ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
