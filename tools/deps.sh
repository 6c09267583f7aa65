#!/usr/bin/env bash
# Installs the Debian packages zcal needs, plus any named on the command line,
# if they are missing. Needs root (apt-get) only when something is missing.
# Usage: tools/deps.sh [extra-package ...]
set -euo pipefail

want=(cmake make g++ libgtest-dev android-liblog-dev gnuplot-nox "$@")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "zcal: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
