#!/usr/bin/env bash
# Every test: installs what is missing, builds with warnings as errors, runs all CTest
# tests (C++ and Octave), builds the C++ tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them, runs the command-line tool under Valgrind,
# fuzzes the gateway for a minute (QUORVEX_FUZZ_SECONDS sets how long) and the tool's
# MAT and CSV readers for 30 s (QUORVEX_READER_FUZZ_SECONDS).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash tools/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build -DQUORVEX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
ctest --test-dir build --output-on-failure -j "$jobs" | tee "$logs/plain.txt"

cmake -S . -B build-sanitize -DQUORVEX_WERROR=ON -DQUORVEX_SANITIZE=ON -DQUORVEX_BUILD_MEX=OFF \
  -DCMAKE_BUILD_TYPE=Debug
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -LE octave | tee "$logs/sanitize.txt"

# The command-line tool under Valgrind's memcheck, on accepted and rejected calls and on
# damaged drive files.
bash tools/memcheck.sh build

# The gateway fuzzed with the native host, then the drive readers, each for a bounded
# time (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer), from the
# committed seed corpora.
bash tools/fuzz.sh "${QUORVEX_FUZZ_SECONDS:-60}" build-fuzz 1 "${QUORVEX_READER_FUZZ_SECONDS:-30}"

# One closing line for everything above (set -e and pipefail stop the script at the
# first failure, so reaching here means nothing failed).
passed() { sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$1"; }
total=$(( $(passed "$logs/plain.txt") + $(passed "$logs/sanitize.txt") + 3 ))
echo "tests: $total passed, 0 failed"
