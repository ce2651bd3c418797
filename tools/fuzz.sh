#!/usr/bin/env bash
# Fuzzes the gateway with the native host, then the tool's drive readers (MAT and CSV),
# then its sound-file reader (libsndfile's formats), each for a bounded time.
#
#   bash tools/fuzz.sh [SECONDS] [BUILD_DIR] [WORKERS] [READER_SECONDS] [SOUND_SECONDS] [NETCDF_SECONDS]
#
# Configures a clang build with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# in BUILD_DIR (default build-fuzz), builds fuzz/gateway_fuzz, fuzz/drive_files_fuzz and
# fuzz/sound_files_fuzz, checks that fuzz/corpus/ is the gateway's seed list and that
# every seed still ends as it is meant to, then fuzzes the gateway for SECONDS (default
# 60), the drive readers for READER_SECONDS (default 30) and the sound reader for
# SOUND_SECONDS (default READER_SECONDS), and the NetCDF writer (populations made from the
# input, written and read back, fuzz/netcdf_writer_fuzz) for NETCDF_SECONDS (default 15),
# each on a copy of its corpus (fuzz/corpus/, fuzz/drive_corpus/, fuzz/sound_corpus/,
# fuzz/netcdf_corpus/) in BUILD_DIR/NAME-fuzz-corpus/ (made afresh
# each time, and left there for a look afterwards), so the repository stays clean.
# WORKERS > 1 (default 1) fuzzes in that many processes (libFuzzer's fork mode).
# Exits non-zero on a crash, a sanitizer report, a leak (but the libraries' own, listed
# in fuzz/drive_files_lsan.supp and fuzz/sound_files_lsan.supp), a timeout (10 s for one
# input) or a broken promise of an accepted call; the input that caused it is kept in
# BUILD_DIR/fuzz-artifacts/ and named in the output.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
seconds="${1:-60}"
build="${2:-build-fuzz}"
workers="${3:-1}"
reader_seconds="${4:-30}"
sound_seconds="${5:-$reader_seconds}"
netcdf_seconds="${6:-15}"
jobs="$(nproc)"

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQUORVEX_BUILD_FUZZ=ON -DQUORVEX_SANITIZE=ON \
  -DQUORVEX_WERROR=ON -DQUORVEX_BUILD_TESTS=OFF -DQUORVEX_BUILD_MEX=OFF -DQUORVEX_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target gateway_fuzz drive_files_fuzz sound_files_fuzz \
  netcdf_writer_fuzz
fuzzer="$top/$build/fuzz/gateway_fuzz"
[[ "$build" = /* ]] && fuzzer="$build/fuzz/gateway_fuzz"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cmake -DFUZZER="$fuzzer" -DCORPUS="$top/fuzz/corpus" -DSCRATCH="$scratch/seeds" -P fuzz/check_seeds.cmake

artifacts_dir="$(dirname "$fuzzer")/../fuzz-artifacts"
mkdir -p "$artifacts_dir"
artifacts="$(cd "$artifacts_dir" && pwd)"
parallel=()
if ((workers > 1)); then
  parallel=(-fork="$workers" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
fi

# fuzz NAME TARGET SEEDS SECONDS SUPPRESSIONS [OPTION...]: one fuzz target for a bounded
# time on a copy of SEEDS, with the libraries' leaks listed in SUPPRESSIONS left alone.
fuzz() {
  local name="$1" target="$2" seeds="$3" time="$4" suppressions="$5"
  shift 5
  local corpus log start=$SECONDS status=0
  corpus="$(dirname "$target")/../$name-fuzz-corpus"
  log="$(dirname "$target")/../$name-fuzz.log"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$seeds"/* "$corpus/"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
  LSAN_OPTIONS="suppressions=$suppressions:${LSAN_OPTIONS:-}" \
    "$target" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${parallel[@]}" "$@" "$corpus" >"$log" 2>&1 || status=$?

  tail -n 40 "$log"
  if ((status != 0)); then
    echo "fuzz $name: FAILED (exit $status) after $((SECONDS - start)) s; the failing input is in $artifacts/:"
    grep -E "Test unit written to|artifact_prefix" "$log" || ls -t "$artifacts" | head -n 5
    failures=$((failures + 1))
    return
  fi
  # The count of inputs run: the final statistics of one process, or the last status
  # line of fork mode.
  local runs
  runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -n 1 || true)"
  if [[ -z "$runs" ]]; then
    runs="$(grep -Eo '^#[0-9]+' "$log" | tr -d '#' | tail -n 1 || true)"
  fi
  echo "fuzz $name: OK, ${runs:-?} inputs in $((SECONDS - start)) s, no crash, leak, timeout or undefined behaviour"
}

# Every target runs, whatever the ones before it find.
failures=0
fuzz gateway "$fuzzer" "$top/fuzz/corpus" "$seconds" "$top/fuzz/drive_files_lsan.supp"
fuzz readers "$(dirname "$fuzzer")/drive_files_fuzz" "$top/fuzz/drive_corpus" "$reader_seconds" \
  "$top/fuzz/drive_files_lsan.supp"
fuzz sound "$(dirname "$fuzzer")/sound_files_fuzz" "$top/fuzz/sound_corpus" "$sound_seconds" \
  "$top/fuzz/sound_files_lsan.supp" -dict="$top/fuzz/sound_files.dict"
fuzz netcdf-writer "$(dirname "$fuzzer")/netcdf_writer_fuzz" "$top/fuzz/netcdf_corpus" "$netcdf_seconds" \
  "$top/fuzz/netcdf_writer_lsan.supp"
((failures == 0))
