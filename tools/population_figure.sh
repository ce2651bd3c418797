#!/usr/bin/env bash
# The population example and its figure: 30 CFs from 125 Hz to 8 kHz, one fibre of each
# class at each, on the built-in tone-burst drive (50 repetitions, 1 ms bins); then the
# neurogram of the result, drawn by tools/population_neurogram.m in octave-cli.
#   tools/population_figure.sh [TOOL [FOLDER]]
# TOOL defaults to build/cli/quorvex-synapse, FOLDER (where pop_demo.mat and
# population_neurogram.png go) to build.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
tool="${1:-$top/build/cli/quorvex-synapse}"
folder="${2:-$top/build}"
mkdir -p "$folder"
"$tool" population --demo --cf-range 125:8000:30 --fibers 1,1,1 --nrep 50 --bin 100 --quiet \
  --output "$folder/pop_demo.mat"
# gnuplot, which draws the figure, needs a locale to spell its degree sign (without one
# it warns that iconv failed to convert it): C.UTF-8, which every Debian system has, when
# none is set.
if [[ -z "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ]]; then
  export LC_ALL=C.UTF-8
fi
# --no-history: Octave 7.3 saving its command history as a scripted session ends prints
# "error: ignoring const execution_exception& while preparing to exit", which reads as
# our failure; without the history there is nothing to save.
octave-cli --no-init-file --no-window-system --no-history --quiet \
  --eval "addpath('$top/tools'); population_neurogram('$folder/pop_demo.mat', '$folder/population_neurogram.png', 'the built-in drive: a 50 ms, 1 kHz tone burst at 100 kHz, 50 repetitions (the same drive at every CF)');"
echo "population_figure: $folder/population_neurogram.png"
