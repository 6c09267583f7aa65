#!/usr/bin/env bash
# Installs the Debian packages zcal needs, plus any named on the command line,
# if they are missing; --arch ARCH first adds a foreign architecture (armhf,
# arm64) when it is missing. Needs root (apt-get) only when something is
# missing. Waits for a busy package manager (tools/lib/install.sh); exits 75
# when an install step fails, which tools/test.sh reports as such.
# Usage: tools/deps.sh [--arch ARCH ...] [extra-package ...]
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/install.sh
. "$here/tools/lib/install.sh"

arches=()
while [ $# -gt 0 ] && [ "$1" = --arch ]; do
    arches+=("$2")
    shift 2
done
if [ ${#arches[@]} -gt 0 ]; then
    zcal_add_architectures "${arches[@]}" || exit $zcal_install_failed
fi
zcal_install cmake make g++ libgtest-dev android-liblog-dev gnuplot-nox nlohmann-json3-dev libnlopt-dev \
    "$@" ||
    exit $zcal_install_failed
