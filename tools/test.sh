#!/usr/bin/env bash
# Every test: installs what is missing, builds with warnings as errors, runs all CTest
# tests (C++ and Octave), builds the C++ tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them, runs the population tests under
# ThreadSanitizer, runs the command-line tool under Valgrind,
# fuzzes the gateway for a minute (QUORVEX_FUZZ_SECONDS sets how long), the tool's
# MAT and CSV readers for 30 s (QUORVEX_READER_FUZZ_SECONDS) and its sound-file reader
# for 30 s (QUORVEX_SOUND_FUZZ_SECONDS).
#
# Every stage runs, whatever an earlier one found. The end names the stages that failed
# and closes with one line over every test that ran, `tests: N passed, M failed` (a
# set-up or build stage that fails counts as one failed test), and the script exits 1
# when anything failed.
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
jobs="$(nproc)"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

passed=0
failed=0
failed_stages=()

# stage NAME COUNTER COMMAND...: runs the command with its output shown and kept in
# $logs/NAME.txt; COUNTER reads that log and the exit status and prints
# "<passed> <failed>" (empty: the stage holds no tests of its own).
stage() {
  local name="$1" counter="$2"
  shift 2
  echo "== $name"
  "$@" 2>&1 | tee "$logs/$name.txt"
  local status=${PIPESTATUS[0]} counts p f
  counts="$("$counter" "$logs/$name.txt" "$status")"
  read -r p f <<<"${counts:-0 0}"
  passed=$((passed + p))
  failed=$((failed + f))
  if ((status != 0 || f > 0)); then
    failed_stages+=("$name (exit $status)")
  fi
}

# A stage without tests of its own: one failure when it fails.
no_tests() { if (($2 != 0)); then echo "0 1"; else echo "0 0"; fi; }

# CTest's summary line, "N% tests passed, F tests failed out of T"; one failure when
# the stage failed without one.
ctest_counts() {
  local line total bad
  line="$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)"
  if [[ -z "$line" ]]; then
    no_tests "$1" "$(($2 != 0 ? 1 : 0))"
    return
  fi
  bad="${line%% *}"
  total="${line##* }"
  echo "$((total - bad)) $bad"
}

# A GoogleTest program's "[  PASSED  ] N tests." and "F FAILED TEST(S)"; one failure more
# when it failed without a failed test (a ThreadSanitizer report, a crash).
gtest_counts() {
  local ok bad
  ok="$(grep -Eo '^\[  PASSED  \] [0-9]+' "$1" | grep -Eo '[0-9]+$' | tail -n 1)"
  bad="$(grep -Eo '^ *[0-9]+ FAILED TESTS?' "$1" | grep -Eo '[0-9]+' | tail -n 1)"
  ok="${ok:-0}"
  bad="${bad:-0}"
  if (($2 != 0 && bad == 0)); then
    bad=1
  fi
  echo "$ok $bad"
}

# tools/memcheck.sh: "memcheck: OK, N calls, ..." or "memcheck: F of N calls FAILED".
memcheck_counts() {
  local line
  if line="$(grep -Eo '^memcheck: OK, [0-9]+ calls' "$1")"; then
    echo "$(grep -Eo '[0-9]+' <<<"$line") 0"
  elif line="$(grep -Eo '^memcheck: [0-9]+ of [0-9]+ calls FAILED' "$1")"; then
    read -r bad total < <(grep -Eo '[0-9]+' <<<"$line" | tr '\n' ' ')
    echo "$((total - bad)) $bad"
  else
    no_tests "$1" "$(($2 != 0 ? 1 : 0))"
  fi
}

# tools/fuzz.sh: one line "fuzz NAME: OK" or "fuzz NAME: FAILED" per target.
fuzz_counts() {
  local ok bad
  ok="$(grep -Ec '^fuzz [a-z]+: OK' "$1")"
  bad="$(grep -Ec '^fuzz [a-z]+: FAILED' "$1")"
  if (($2 != 0 && bad == 0)); then
    bad=1
  fi
  echo "$ok $bad"
}

stage install-deps no_tests bash tools/install-deps.sh
stage configure no_tests cmake -S . -B build -DQUORVEX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage build no_tests cmake --build build -j "$jobs"
# A test without a limit of its own may take an hour (CTest's default is 25 minutes): a
# bound for a hang, which no slow or busy machine reaches.
stage ctest ctest_counts ctest --test-dir build --output-on-failure -j "$jobs" --timeout 3600

stage sanitize-configure no_tests cmake -S . -B build-sanitize -DQUORVEX_WERROR=ON -DQUORVEX_SANITIZE=ON \
  -DQUORVEX_BUILD_MEX=OFF -DCMAKE_BUILD_TYPE=Debug
stage sanitize-build no_tests cmake --build build-sanitize -j "$jobs"
stage sanitize-ctest ctest_counts env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 3600 -LE octave

# The population engine's threads under ThreadSanitizer (its tests only: a minute or so).
stage tsan-configure no_tests cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_BUILD_MEX=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
stage tsan-build no_tests cmake --build build-tsan -j "$jobs" --target population_test
stage tsan-test gtest_counts env TSAN_OPTIONS=exitcode=66 build-tsan/population/population_test

# The command-line tool under Valgrind's memcheck, on accepted and rejected calls and on
# damaged drive files.
stage memcheck memcheck_counts bash tools/memcheck.sh build

# The gateway fuzzed with the native host, then the drive readers and the sound reader,
# each for a bounded time (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), from the committed seed corpora.
stage fuzz fuzz_counts bash tools/fuzz.sh "${QUORVEX_FUZZ_SECONDS:-60}" build-fuzz 1 \
  "${QUORVEX_READER_FUZZ_SECONDS:-30}" "${QUORVEX_SOUND_FUZZ_SECONDS:-30}"

echo
if ((${#failed_stages[@]} > 0)); then
  echo "failed stages: ${failed_stages[*]}"
else
  echo "every stage passed"
fi
echo "tests: $passed passed, $failed failed"
((${#failed_stages[@]} == 0 && failed == 0))
