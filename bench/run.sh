#!/usr/bin/env bash
# Builds (release) and runs every benchmark, printing their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
BUILD_DIR=${BUILD_DIR:-build/release}
for b in "$BUILD_DIR"/bench/*/bench_*; do
  [[ -f "$b" && -x "$b" ]] || continue
  echo "== $(basename "$b")"
  QT_QPA_PLATFORM=offscreen "$b"
done
