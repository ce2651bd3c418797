#!/usr/bin/env bash
# Runs the command-line tool under Valgrind's memcheck.
#
#   bash tools/memcheck.sh [BUILD_DIR]
#
# Uses BUILD_DIR (default build, which tools/test.sh builds first; it is configured here
# when it does not exist yet) and brings its quorvex-synapse up to date. Then runs calls
# under memcheck with full leak checking, every leak kind but "still reachable" counted
# as an error: accepted calls (the built-in drive, written to a .mat file; a short CSV
# drive, written to CSV files; a whole MAT file of each version from the readers' seed
# corpus, fuzz/drive_corpus/) and rejected ones (a cf below 80 Hz; a drive file that
# does not exist; every damaged MAT and CSV file of that corpus: truncated,
# re-dimensioned, with corrupt compressed data, a cut HDF5 file, hexadecimal numbers, a
# decimal comma, a NUL byte), which must end with the tool's own exit code 1, so that
# none of them is accepted; and sounds (a word espeak-ng says, for one fibre and a
# population; refused uncalibrated, status 2, and cut short, status 1).
# Prints one line per call and fails if memcheck reports any error or leak in any
# process of the call (the tool, or a reading process it forks: each has its own log),
# or a call ends with another exit code than expected.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
build="${1:-build}"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -DQUORVEX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if grep -q '^QUORVEX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "memcheck: $build is built with the sanitizers, which cannot run under Valgrind; give a plain build." >&2
  exit 2
fi
cmake --build "$build" -j "$(nproc)" --target quorvex-synapse >/dev/null
tool="$build/cli/quorvex-synapse"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# 20 ms at 100 kHz: a 2 ms rise to a 1 kHz tone of 3 mV on a 1 mV offset.
awk 'BEGIN { for (i = 0; i < 2000; i++) { t = i * 1e-5; e = (t < 0.002) ? t / 0.002 : 1;
             printf "%.9g\n", e * (3e-3 * sin(2 * 3.141592653589793 * 1000 * t) + 1e-3) } }' >"$scratch/drive.csv"

failures=0
# memcheck NAME EXPECTED_EXIT ARGS...: one call under memcheck. Valgrind follows the
# tool into every process it forks (the reader of a MAT 7.3 file runs in one), and each
# process writes its own log (NAME.PID.log): a process that exits 99 on an error of its
# own would otherwise pass unseen when its parent then refuses the file with the status
# the call expects. The call fails when any process's ERROR SUMMARY counts an error.
memcheck() {
  local name="$1" expected="$2"
  shift 2
  local start=$SECONDS status=0
  rm -f "$scratch/$name".*.log
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 --track-origins=yes \
    --trace-children=yes --child-silent-after-fork=no \
    --log-file="$scratch/$name.%p.log" "$tool" "$@" >"$scratch/$name.out" 2>"$scratch/$name.err" || status=$?
  local log summaries="" bad=()
  for log in "$scratch/$name".*.log; do
    local summary
    summary="$(grep -E 'ERROR SUMMARY' "$log" | sed 's/^==[0-9]*== //' || true)"
    [[ -z "$summary" ]] && summary="no ERROR SUMMARY (the process ended before valgrind could report)"
    summaries+="${summaries:+; }$summary"
    if [[ "$summary" != "ERROR SUMMARY: 0 errors from 0 contexts"* ]]; then
      bad+=("$log")
    fi
  done
  local processes
  processes="$(ls "$scratch/$name".*.log | wc -l)"
  if ((status == 99 || ${#bad[@]} > 0)); then
    echo "memcheck $name: FAILED, memcheck found errors or leaks in ${#bad[@]} of $processes processes ($summaries); the report:"
    for log in "${bad[@]:-$scratch/$name.*.log}"; do
      # shellcheck disable=SC2086 # the glob, when no log was singled out
      sed 's/^==[0-9]*== /  /' $log
    done
    failures=$((failures + 1))
  elif ((status != expected)); then
    echo "memcheck $name: FAILED, the tool exited $status (expected $expected); its stderr:"
    sed 's/^/  /' "$scratch/$name.err"
    failures=$((failures + 1))
  else
    echo "memcheck $name: OK, exit $status as expected, $processes process(es): $summaries, $((SECONDS - start)) s"
  fi
}

memcheck accepted-demo 0 --demo --nrep 1 --quiet --seed 3 --output "$scratch/demo.mat"
memcheck accepted-csv 0 --input "$scratch/drive.csv" --cf 4000 --nrep 2 --fiber 2 --power-law approximate \
  --output "$scratch/result.csv"
memcheck rejected-cf 1 --input "$scratch/drive.csv" --cf 50
memcheck rejected-missing-drive 1 --input "$scratch/no-such-drive.csv"
calls=4

# The readers' seeds: the first byte chooses the reader ('m' for MAT), the rest is the file.
for seed in mat5 mat7-compressed mat73-hdf5; do
  tail -c +2 "fuzz/drive_corpus/$seed" >"$scratch/$seed.mat"
  memcheck "accepted-$seed" 0 --input "$scratch/$seed.mat" --cf 20000 --quiet
  calls=$((calls + 1))
done
for seed in mat5-truncated mat5-redimensioned mat5-claims-bytes mat7-truncated mat7-corrupt mat7-redimensioned \
            mat73-truncated wav octave-text csv-decimal-comma csv-hex csv-empty-field csv-nul; do
  extension=csv
  [[ "$seed" != csv-* ]] && extension=mat
  tail -c +2 "fuzz/drive_corpus/$seed" >"$scratch/$seed.$extension"
  memcheck "rejected-$seed" 1 --input "$scratch/$seed.$extension" --cf 20000
  calls=$((calls + 1))
done

# Sounds: a spoken word through libsndfile and the front end, for one fibre and a small
# population; an uncalibrated sound and a cut one refused.
espeak-ng -w "$scratch/word.wav" "hello"
head -c 4000 "$scratch/word.wav" >"$scratch/cut.wav"
memcheck accepted-sound 0 --sound "$scratch/word.wav" --level-db 60 --cf 1000 --quiet --output "$scratch/sound.mat"
memcheck accepted-sound-population 0 population --sound "$scratch/word.wav" --level-db 60 --cf 500,4000 \
  --fibers 0,0,1 --bin 100 --quiet --output "$scratch/sound_pop.mat"
memcheck rejected-sound-uncalibrated 2 --sound "$scratch/word.wav" --cf 1000
memcheck rejected-sound-cut 1 --sound "$scratch/cut.wav" --level-db 60 --cf 1000
calls=$((calls + 4))

if ((failures > 0)); then
  echo "memcheck: $failures of $calls calls FAILED"
  exit 1
fi
echo "memcheck: OK, $calls calls, no memory error or leak"
