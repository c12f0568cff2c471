#!/usr/bin/env bash
# Installs what building, testing and the demo need, from Debian's packages, when missing.
# Safe to run again; does nothing when everything is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libpq-dev postgresql postgresql-client
  libssl-dev nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} > 0)); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (run this script as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get install -y --no-install-recommends "${missing[@]}" >/tmp/farm-apt.log 2>&1; then
    apt-get update >/tmp/farm-apt.log 2>&1
    apt-get install -y --no-install-recommends "${missing[@]}" >>/tmp/farm-apt.log 2>&1 || {
      cat /tmp/farm-apt.log >&2
      exit 1
    }
  fi
fi
