#!/usr/bin/env bash
# The demo: installs what is missing, builds build/ (the MEX module and the ready folder
# build/matlab/), runs quorvex_demo in octave-cli and says where its figure is; then
# quorvex_sound_demo, the neurogram of a sound made from Octave with quorvex_population.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash tools/install-deps.sh
cmake -S . -B build -DQUORVEX_WERROR=ON
cmake --build build -j "$(nproc)"

figure="$top/build/quorvex_demo.png"
if [ ! -f build/matlab/quorvex_Synapse.mex ]; then
  echo "demo: build/matlab/quorvex_Synapse.mex was not built (is mkoctfile, from octave-dev, installed?)" >&2
  exit 1
fi
# The ready folder holds everything the demo needs; quorvex_setup (called by the demo)
# puts it on the path and loads the signal package.
# --no-history: Octave 7.3 saving its command history as a scripted session ends prints
# "error: ignoring const execution_exception& while preparing to exit", which reads as
# our failure; without the history there is nothing to save.
(cd build/matlab && octave-cli --no-init-file --no-window-system --no-history --quiet \
  --eval "quorvex_demo('$figure');")
echo "demo: figure at $figure"
neurogram="$top/build/quorvex_sound_demo.png"
(cd build/matlab && octave-cli --no-init-file --no-window-system --no-history --quiet \
  --eval "quorvex_sound_demo('$neurogram');")
echo "demo: the sound's neurogram at $neurogram"
