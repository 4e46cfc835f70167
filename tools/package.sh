#!/usr/bin/env bash
# Builds the .deb as a package is built: the programs only (no tests, no
# benchmarks), with Debian's hardening flags, into build/package, and packs
# it there. Installs what is missing first. Arguments go to cmake, e.g.
# -DCORBEL_FIRMWARE_IMAGE=/path/to/image.bin or
# -DCORBEL_PACKAGE_MAINTAINER="Name <address>".
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-missing.sh cmake g++ ninja-build qt6-base-dev libgl-dev dpkg-dev

BUILD_DIR=${BUILD_DIR:-build/package}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCORBEL_BUILD_TESTS=OFF -DCORBEL_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
(cd "$BUILD_DIR" && cpack -G DEB)
