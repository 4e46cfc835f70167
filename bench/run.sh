#!/usr/bin/env bash
# Builds (release) and runs every benchmark, printing their figures, then a
# summary line per benchmark: name, pass or miss, its key figure. Every
# benchmark runs even when an earlier one misses its goal; the script exits
# non-zero at the end if any missed (or could not run).
#
# A benchmark exits 0 when it meets its goals, 1 on a missed goal, anything
# else when it could not run; its key figure is its line starting "KEY "
# (the last line it printed when there is none).
#
# usage: bench/run.sh [--no-build]   (--no-build: run what is built)
set -uo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" != --no-build ]]; then
  bash tools/setup.sh || exit 2
fi
BUILD_DIR=${BUILD_DIR:-build/release}

names=()
verdicts=()
figures=()
failed=0
for b in "$BUILD_DIR"/bench/*/bench_*; do
  [[ -f "$b" && -x "$b" ]] || continue
  name=$(basename "$b")
  echo "== $name"
  out=$(mktemp)
  QT_QPA_PLATFORM=offscreen "$b" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  key=$(grep -a '^KEY ' "$out" | tail -n 1 | cut -c5-)
  [[ -n "$key" ]] || key=$(grep -av '^[[:space:]]*$' "$out" | tail -n 1)
  rm -f "$out"
  case $rc in
    0) verdict=pass ;;
    1) verdict=miss ;;
    *) verdict="error (exit $rc)" ;;
  esac
  ((rc == 0)) || failed=1
  names+=("$name")
  verdicts+=("$verdict")
  figures+=("$key")
done

echo
echo "== summary"
for i in "${!names[@]}"; do
  printf '%-16s %-6s %s\n' "${names[$i]}" "${verdicts[$i]}" "${figures[$i]}"
done
if ((${#names[@]} == 0)); then
  echo "no benchmarks found in $BUILD_DIR/bench"
  exit 2
fi
exit $failed
