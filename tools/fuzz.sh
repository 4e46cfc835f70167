#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset: clang, libFuzzer, ASan, UBSan)
# and runs each for SECONDS from its seeds in fuzz/corpus/<target>/.
#
#   bash tools/fuzz.sh SECONDS [TARGET...]
#
# Prints per target the executions, the coverage (cov: and ft: of libFuzzer's
# last status line) and the findings (crash, leak, timeout or out-of-memory
# files in build/fuzz/findings/<target>/). Exits non-zero on any finding.
# Inputs the fuzzer finds interesting collect in build/fuzz/corpus/<target>/
# (never in the committed seeds), so a later run goes on from there.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: bash tools/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift

# clang 14 is Debian 12's; libclang-rt-14-dev holds its libFuzzer.
packages=(cmake ninja-build qt6-base-dev libgl-dev clang libclang-rt-14-dev)
bash tools/install-missing.sh "${packages[@]}"

cmake --preset fuzz -DCORBEL_WERROR="${CORBEL_WERROR:-OFF}" >/dev/null
cmake --build --preset fuzz -j"${FUZZ_BUILD_JOBS:-2}"

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

out=build/fuzz
failed=0
summary=()
for t in "${targets[@]}"; do
  # Findings of an earlier run go; their reproducers are in its log.
  rm -rf "$out/findings/$t"
  mkdir -p "$out/corpus/$t" "$out/findings/$t"
  log="$out/findings/$t.log"
  echo "== $t: ${seconds} s"
  status=0
  # The committed seeds spell the container marker as "#MRK#", so that the
  # program's sources never hold it whole (the program finds its firmware by
  # it); the real marker goes in here, joined at run time.
  seeds="$out/seeds/$t"
  rm -rf "$seeds"
  mkdir -p "$seeds"
  marker="HTR""SW"
  for seed in fuzz/corpus/"$t"/*; do
    MARKER=$marker perl -0777 -pe 's/#MRK#/$ENV{MARKER}/g' "$seed" >"$seeds/$(basename "$seed")"
  done
  # The first folder takes what the run finds; the seeds are only read.
  LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp" \
    nice -n "${FUZZ_NICE:-10}" "$out/fuzz/$t" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t/" \
    "$out/corpus/$t" "$seeds" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | grep 'cov:' | tail -1 || true)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  findings=$(find "$out/findings/$t" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  line="$t: ${execs:-0} executions, cov ${cov:-?}, ft ${ft:-?}, $findings findings"
  echo "$line"
  summary+=("$line")
  if [[ $status -ne 0 || $findings -gt 0 ]]; then
    failed=1
    echo "-- $t failed (exit $status); the end of $log:"
    tail -40 "$log"
  fi
done

echo "== fuzz summary (${seconds} s each)"
printf '%s\n' "${summary[@]}"
exit $failed
