#!/usr/bin/env bash
# The CI stages beyond tools/test.sh: the style checks (clang-format and
# clang-tidy), the whole suite under AddressSanitizer and UBSan, the serial
# thread's tests under ThreadSanitizer, and every fuzz target for a short run. Each stage runs even when an earlier one failed;
# the exit status says whether all passed.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=${CI_JOBS:-2}
fuzz_seconds=${CI_FUZZ_SECONDS:-20}
failed=()

stage() {
  local name=$1
  shift
  echo "==== $name"
  local start=$SECONDS
  if "$@"; then
    echo "==== $name passed in $((SECONDS - start)) s"
  else
    echo "==== $name FAILED in $((SECONDS - start)) s"
    failed+=("$name")
  fi
}

# What the builds below need beyond tools/setup.sh: gcc's sanitizer
# run-times come with g++; clang and libFuzzer are installed by fuzz.sh.
bash tools/setup.sh || { echo "tools/setup.sh failed"; exit 1; }
bash tools/install-missing.sh clang-format clang-tidy || exit 1

# Every C++ source and header as .clang-format lays it out, and clang-tidy
# with .clang-tidy (warnings are errors there) on every file of the release
# build's compile database but Qt's generated ones.
style() {
  local status=0
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror || status=1
  local start=$SECONDS
  run-clang-tidy -p build/release -j"$jobs" -quiet '^((?!_autogen/).)*$' >build/clang-tidy.log 2>&1 ||
    status=1
  # Each finding once (a header's shows up in every file that includes it),
  # without colour; the whole log stays in build/clang-tidy.log.
  sed 's/\x1b\[[0-9;]*m//g' build/clang-tidy.log | grep -E '^[^ ]+: (warning|error): ' | sort -u || true
  echo "clang-tidy: $((SECONDS - start)) s"
  return $status
}

asan() {
  cmake --preset dev-asan -G Ninja -DCORBEL_BUILD_BENCH=OFF >/dev/null &&
    cmake --build --preset dev-asan -j"$jobs" &&
    ctest --preset dev-asan -j"$jobs" --timeout 600
}

tsan() {
  # Only the tests that run the serial thread against a real
  # pseudo-terminal: the rest have no second thread to race with.
  local tests=(tst_comm tst_simhost tst_mainwindow)
  cmake --preset dev-tsan >/dev/null &&
    cmake --build --preset dev-tsan -j"$jobs" --target "${tests[@]}" &&
    ctest --preset dev-tsan -j"$jobs" --timeout 600
}

fuzz() {
  FUZZ_NICE=0 bash tools/fuzz.sh "$fuzz_seconds"
}

stage "style" style
stage "ASan+UBSan suite" asan
stage "TSan serial tests" tsan
stage "fuzz ${fuzz_seconds} s each" fuzz

if ((${#failed[@]})); then
  echo "CI extra stages failed: ${failed[*]}"
  exit 1
fi
echo "CI extra stages passed"
