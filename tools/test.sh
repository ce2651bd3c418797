#!/usr/bin/env bash
# Every test: installs what is missing, builds with warnings as errors, runs all CTest
# tests (C++ and Octave), builds the C++ tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them, runs the population tests under
# ThreadSanitizer, runs the command-line tool under Valgrind,
# fuzzes the gateway for a minute (QUORVEX_FUZZ_SECONDS sets how long), the tool's
# MAT and CSV readers for 30 s (QUORVEX_READER_FUZZ_SECONDS), its sound-file reader
# for 30 s (QUORVEX_SOUND_FUZZ_SECONDS) and the NetCDF writer, read back, for 15 s
# (QUORVEX_NETCDF_FUZZ_SECONDS).
#
# Every stage runs, whatever an earlier one found. Each stage ends with its verdict and
# its time; the end repeats them, names every test that was skipped and the stage that
# skipped it (CTest's skipped and disabled tests, GoogleTest's SKIPPED, pytest's skipped
# cases inside a CTest test), names the stages that failed, and closes with one line over
# every test, `tests: N passed, M failed, K skipped` (a set-up or build stage that fails
# counts as one failed test; a skipped test is not a passed one), and the script exits 1
# when anything failed.
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
jobs="$(nproc)"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

# The counters: no_tests, ctest_counts, gtest_counts, memcheck_counts, fuzz_counts.
source "$top/tools/test_counts.sh"

passed=0
failed=0
skipped=0
failed_stages=()
verdicts=()
skips=()

# stage NAME COUNTER COMMAND...: runs the command with its output shown and kept in
# $logs/NAME.txt; COUNTER (a function of tools/test_counts.sh and its own arguments,
# split at spaces) reads that log and the exit status. Prints the stage's verdict and
# time when it ends, and keeps them, and the tests it skipped, for the end.
stage() {
  local name="$1" counter="$2"
  shift 2
  echo "== $name"
  local start=$SECONDS
  "$@" 2>&1 | tee "$logs/$name.txt"
  local status=${PIPESTATUS[0]} counts p f k verdict call
  read -ra call <<<"$counter"
  counts="$("${call[0]}" "$logs/$name.txt" "$status" "${call[@]:1}")"
  read -r p f k <<<"$(head -n 1 <<<"${counts:-0 0 0}")"
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + ${k:-0}))
  while IFS= read -r line; do
    [[ -n "$line" ]] && skips+=("$name: ${line#skipped: }")
  done < <(tail -n +2 <<<"$counts")
  if ((status != 0 || f > 0)); then
    failed_stages+=("$name (exit $status)")
    verdict="FAILED (exit $status)"
  else
    verdict="passed"
  fi
  if ((p + f + ${k:-0} > 0)); then
    verdict+=", $p passed, $f failed, ${k:-0} skipped"
  fi
  verdict+=", $((SECONDS - start)) s"
  verdicts+=("$name: $verdict")
  echo "== $name: $verdict"
}

stage install-deps no_tests bash tools/install-deps.sh
stage configure no_tests cmake -S . -B build -DQUORVEX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage build no_tests cmake --build build -j "$jobs"
# A test without a limit of its own may take an hour (CTest's default is 25 minutes): a
# bound for a hang, which no slow or busy machine reaches.
stage ctest "ctest_counts build" ctest --test-dir build --output-on-failure -j "$jobs" --timeout 3600

stage sanitize-configure no_tests cmake -S . -B build-sanitize -DQUORVEX_WERROR=ON -DQUORVEX_SANITIZE=ON \
  -DQUORVEX_BUILD_MEX=OFF -DCMAKE_BUILD_TYPE=Debug
stage sanitize-build no_tests cmake --build build-sanitize -j "$jobs"
stage sanitize-ctest "ctest_counts build-sanitize" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 3600 -LE octave

# The population engine's threads under ThreadSanitizer (its tests only: a minute or so).
stage tsan-configure no_tests cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_BUILD_MEX=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
stage tsan-build no_tests cmake --build build-tsan -j "$jobs" --target population_test
stage tsan-test gtest_counts env TSAN_OPTIONS=exitcode=66 build-tsan/population/population_test

# The command-line tool under Valgrind's memcheck, on accepted and rejected calls and on
# damaged drive files.
stage memcheck memcheck_counts bash tools/memcheck.sh build

# The gateway fuzzed with the native host, then the drive readers, the sound reader and
# the NetCDF writer, each for a bounded time (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), from the committed seed corpora.
stage fuzz fuzz_counts bash tools/fuzz.sh "${QUORVEX_FUZZ_SECONDS:-60}" build-fuzz 1 \
  "${QUORVEX_READER_FUZZ_SECONDS:-30}" "${QUORVEX_SOUND_FUZZ_SECONDS:-30}" "${QUORVEX_NETCDF_FUZZ_SECONDS:-15}"

echo
printf '%s\n' "${verdicts[@]}"
if ((${#skips[@]} > 0)); then
  echo "skipped, each with the stage that skipped it:"
  printf '  %s\n' "${skips[@]}"
fi
if ((${#failed_stages[@]} > 0)); then
  echo "failed stages: ${failed_stages[*]}"
else
  echo "every stage passed"
fi
echo "tests: $passed passed, $failed failed, $skipped skipped"
((${#failed_stages[@]} == 0 && failed == 0))
