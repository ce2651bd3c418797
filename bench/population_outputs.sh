#!/bin/sh
# A whole-nerve population to each output: held in memory (no file), streamed to
# NetCDF-4, written as a MAT file (version 7.3: its variables pass version 5's 2 GiB),
# and spikes only. Prints each run's wall time and peak resident size, the ratios the
# README states, then reads the MAT file back with h5py and Octave and checks it equals
# the NetCDF file.
#
#   bench/population_outputs.sh [TOOL] [CFS] [FOLDER]
#
# TOOL defaults to build/cli/quorvex-synapse, CFS to 3000 (x 10 fibres: 30 000 fibres),
# FOLDER (for the drive and the results, about 7 GB) to a new one under /tmp. The drive
# is 1 s of a 1 kHz tone at 100 kHz; bins of 10 samples (0.1 ms): 10 000 bins a fibre.
# At 30 000 fibres the MAT file is version 7.3 by itself; a smaller run needs
# MAT_OPTIONS="--mat-version 7.3" for the read-back checks.
set -eu
tool=${1:-build/cli/quorvex-synapse}
cfs=${2:-3000}
folder=${3:-$(mktemp -d /tmp/quorvex_outputs.XXXXXX)}
python=/usr/bin/python3

"$python" -c "
import numpy as np
t = np.arange(100000) / 1e5
np.savetxt('$folder/drive.csv', 0.003 * np.sin(2 * np.pi * 1000 * t))
"
run() {  # NAME OPTIONS...: one run, its time and peak
    name=$1
    shift
    /usr/bin/time -f "%e %M" -o "$folder/$name.time" "$tool" population --input "$folder/drive.csv" \
        --cf-range 125:8000:"$cfs" --fibers 3,3,4 --bin 10 --seed 1 --quiet "$@" >"$folder/$name.out"
    read -r seconds kilobytes <"$folder/$name.time"
    echo "$name: $seconds s, peak $((kilobytes / 1024)) MB $(grep -h '^fibres' "$folder/$name.out")"
}
run memory
run netcdf --output "$folder/pop.nc"
# shellcheck disable=SC2086 # MAT_OPTIONS: more options for the MAT run, split
run mat --output "$folder/pop.mat" ${MAT_OPTIONS:-}
run spikes --output "$folder/spikes.nc" --spikes-only
ls -l "$folder"/pop.nc "$folder"/pop.mat "$folder"/spikes.nc
read -r memory _ <"$folder/memory.time"
read -r netcdf _ <"$folder/netcdf.time"
read -r mat _ <"$folder/mat.time"
echo "time to .nc / in memory: $(echo "$netcdf / $memory" | bc -l | cut -c1-5)"
echo "time to .mat / in memory: $(echo "$mat / $memory" | bc -l | cut -c1-5)"
head -c 10 "$folder/pop.mat" | grep -q "MATLAB 7.3" && echo "pop.mat is MAT version 7.3"

# h5py reads the MAT file equal to the NetCDF file, class for class; then Octave's load
# finds the same values at a few places, printed to all their digits.
"$python" - "$folder" <<'EOF'
import sys
import h5py, netCDF4, numpy as np
folder = sys.argv[1]
with h5py.File(f"{folder}/pop.mat", "r") as m, netCDF4.Dataset(f"{folder}/pop.nc") as n:
    n.set_auto_maskandscale(False)
    fibers = n.dimensions["fiber"].size
    for mat, nc in [("meanRate", "mean_rate"), ("psth", "psth"), ("spikeTimes", "spike_times"),
                    ("spikeOffsets", "spike_offsets"), ("seed", "seed"), ("finished", "finished")]:
        dataset, variable = m[mat], n[nc]
        for start in range(0, fibers if variable.ndim == 2 else 1, 2000):
            if variable.ndim == 2:
                a, b = dataset[:, start:start + 2000].T, variable[start:start + 2000, :]
            else:
                a, b = dataset[()].ravel(), variable[:]
            assert a.dtype == b.dtype and np.array_equal(a, b), (mat, start)
    assert (m["cfIndex"][()].ravel() == n["cf_index"][:] + 1).all()
    at = [(0, 0), (fibers // 2, 4321), (fibers - 1, 9999)]
    with open(f"{folder}/expected.txt", "w") as out:
        for f, b in at:
            out.write(f"{f + 1} {b + 1} {n['mean_rate'][f, b]!r} {int(n['psth'][f, b])}\n")
        out.write(f"{n.dimensions['spike'].size}\n")
print("h5py: pop.mat equals pop.nc")
EOF
octave-cli --no-init-file --quiet --eval "
r = load('$folder/pop.mat'); e = fileread('$folder/expected.txt'); v = sscanf(e, '%f');
for k = 0:2
  f = v(4 * k + 1); b = v(4 * k + 2);
  assert(r.meanRate(f, b) == v(4 * k + 3) && r.psth(f, b) == v(4 * k + 4));
end
assert(numel(r.spikeTimes) == v(end) && r.spikeOffsets(end) == v(end));
assert(isa(r.spikeOffsets, 'uint64') && isa(r.psth, 'uint32') && isequal(size(r.meanRate), [double(r.totalFibers) 10000]));
disp('Octave: load reads pop.mat, equal at the places checked');"
