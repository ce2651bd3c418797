# The counters of tools/test.sh, sourced by it (and by its tests, tools/test_counts_test.py).
#
# Each counter is called as COUNTER LOG STATUS [ARG...] with the stage's output in LOG and
# its exit status, and prints "<passed> <failed> <skipped>" on its first line, then one
# line for each test that did not run, saying which and why (the skip that would
# otherwise hide it).

# A stage without tests of its own: one failure when it fails.
no_tests() { if (($2 != 0)); then echo "0 1 0"; else echo "0 0 0"; fi; }

# CTest's summary line, "N% tests passed, F tests failed out of T": T counts the tests
# skipped at run time (listed as "(Skipped)" under "The following tests did not run:"),
# not the disabled ones (listed there as "(Disabled)"); both are skipped here. With a
# build folder as third argument, the skipped cases inside a CTest test that passed are
# counted and named too: pytest's, from the full output CTest keeps in
# BUILD/Testing/Temporary/LastTest.log. One failure when the stage failed without a
# summary.
ctest_counts() {
  local line total bad skipped disabled inner=0
  line="$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)"
  if [[ -z "$line" ]]; then
    no_tests "$1" "$(($2 != 0 ? 1 : 0))"
    return
  fi
  bad="${line%% *}"
  total="${line##* }"
  skipped="$(grep -Ec '^\s*[0-9]+ - .* \(Skipped\)$' "$1")"
  disabled="$(grep -Ec '^\s*[0-9]+ - .* \(Disabled\)$' "$1")"
  local listing=""
  if [[ -n "${3:-}" && -f "$3/Testing/Temporary/LastTest.log" ]]; then
    # "N/M Test: NAME" opens a test's output.
    listing="$(awk '
      /^[0-9]+\/[0-9]+ Test: / { name = $3 }
      /^SKIPPED \[[0-9]+\] / { reasons[name] = reasons[name] "\n  " $0 }
      # pytest closes with "N passed, K skipped in 1.23s" (its time last); other tools
      # that say "skipped" (the README doc test) are not counted.
      name != "" && / in [0-9.]+s( =+)?$/ && match($0, /(^|[ =])[0-9]+ skipped(,| in )/) {
        count[name] += substr($0, RSTART, RLENGTH) ~ /^[ =]/ ? substr($0, RSTART + 1) + 0 : substr($0, RSTART) + 0
      }
      END { for (t in count) print count[t] "\t" t reasons[t] }' "$3/Testing/Temporary/LastTest.log")"
    if [[ -n "$listing" ]]; then
      inner="$(awk -F '\t' '/^[0-9]+\t/ { n += $1 } END { print n + 0 }' <<<"$listing")"
    fi
  fi
  echo "$((total - bad - skipped)) $bad $((skipped + disabled + inner))"
  grep -E '^\s*[0-9]+ - .* \((Skipped|Disabled)\)$' "$1" | sed -E 's/^\s*[0-9]+ - /skipped: /' || true
  if [[ -n "$listing" ]]; then
    sed -E 's/^([0-9]+)\t(.*)$/skipped: \1 case(s) of \2 (pytest):/' <<<"$listing"
  fi
}

# A GoogleTest program's "[  PASSED  ] N tests.", "F FAILED TEST(S)" and
# "[  SKIPPED ] N tests"; one failure more when it failed without a failed test (a
# ThreadSanitizer report, a crash).
gtest_counts() {
  local ok bad skipped
  ok="$(grep -Eo '^\[  PASSED  \] [0-9]+' "$1" | grep -Eo '[0-9]+$' | tail -n 1)"
  bad="$(grep -Eo '^ *[0-9]+ FAILED TESTS?' "$1" | grep -Eo '[0-9]+' | tail -n 1)"
  skipped="$(grep -Eo '^\[  SKIPPED \] [0-9]+ tests?,' "$1" | grep -Eo '[0-9]+' | tail -n 1)"
  ok="${ok:-0}"
  bad="${bad:-0}"
  skipped="${skipped:-0}"
  if (($2 != 0 && bad == 0)); then
    bad=1
  fi
  echo "$ok $bad $skipped"
  # The list after the summary names each skipped test once.
  awk '/^\[  SKIPPED \] [0-9]+ tests?,/ { listing = 1; next }
       listing && /^\[  SKIPPED \] / { sub(/^\[  SKIPPED \] /, "skipped: "); print }' "$1"
}

# tools/memcheck.sh: "memcheck: OK, N calls, ..." or "memcheck: F of N calls FAILED".
memcheck_counts() {
  local line
  if line="$(grep -Eo '^memcheck: OK, [0-9]+ calls' "$1")"; then
    echo "$(grep -Eo '[0-9]+' <<<"$line") 0 0"
  elif line="$(grep -Eo '^memcheck: [0-9]+ of [0-9]+ calls FAILED' "$1")"; then
    read -r bad total < <(grep -Eo '[0-9]+' <<<"$line" | tr '\n' ' ')
    echo "$((total - bad)) $bad 0"
  else
    no_tests "$1" "$(($2 != 0 ? 1 : 0))"
  fi
}

# tools/fuzz.sh: one line "fuzz NAME: OK" or "fuzz NAME: FAILED" per target.
fuzz_counts() {
  local ok bad
  ok="$(grep -Ec '^fuzz [a-z-]+: OK' "$1")"
  bad="$(grep -Ec '^fuzz [a-z-]+: FAILED' "$1")"
  if (($2 != 0 && bad == 0)); then
    bad=1
  fi
  echo "$ok $bad 0"
}
