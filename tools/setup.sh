#!/usr/bin/env bash
# Installs what building and testing need (Debian), then configures and
# builds into build/release. Safe to run again: it installs only what is
# missing and builds incrementally.
set -euo pipefail
cd "$(dirname "$0")/.."

# The packaging test checks the .deb with lintian and the completion with
# bash-completion's helpers.
packages=(cmake g++ ninja-build qt6-base-dev libgl-dev dpkg-dev desktop-file-utils man-db
  lintian bash-completion)
if [[ "${CORBEL_WITH_X:-0}" == 1 ]]; then
  packages+=(xvfb xauth x11-apps imagemagick)
fi

bash tools/install-missing.sh "${packages[@]}"

BUILD_DIR=${BUILD_DIR:-build/release}
# CORBEL_WERROR=ON (set by .ci/run) makes every warning an error; set
# again on each run, so a developer's build goes back to plain warnings.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORBEL_WERROR="${CORBEL_WERROR:-OFF}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
