// native_resample_run <case file> <result file>
//
// Resamples one signal with the native host's converter, so that an Octave test can
// compare the MEX function resample with it bit for bit.
//
// The case file holds little-endian doubles: p, q, n (the half-length factor), beta
// (the Kaiser window's), then the signal. The result file holds one record: the
// output's value count, then its values.
#include <exception>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "matlab/tests/double_files.h"
#include "native/resample.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: native_resample_run <case file> <result file>\n";
        return 2;
    }
    try {
        const std::vector<double> input = quorvex::testing::readDoubles(argv[1]);
        if (input.size() < 5) {
            throw std::runtime_error("the case file holds no signal");
        }
        const quorvex::native::ResampleDesign design = quorvex::native::resampleDesign(input[2], input[3]);
        const std::vector<double> x(input.begin() + 4, input.end());
        quorvex::testing::RecordFile result(argv[2]);
        result.record(quorvex::native::resample(x, input[0], input[1], design));
        result.finish();
    } catch (const std::exception& error) {
        std::cerr << "native_resample_run: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
