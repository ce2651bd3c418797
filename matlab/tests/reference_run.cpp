// reference_run <call file> <result file>
//
// Runs one call of the gateway through the test host, with its stand-ins for ffGn
// (zeros), resample (plain decimation) and rand (the golden-ratio draws), so that an
// Octave test can compare the MEX module under the same stand-ins with the library.
//
// The call file holds little-endian doubles: cf, nrep, samplePeriod, fiberClass,
// powerLawMode, the rows and columns of px, then px's rows * columns values in stored
// (column-major) order.
//
// The result file holds doubles as records, each its value count followed by its
// values: meanRate, psth, the spike times (s), then the number of host functions
// called and, for each call in order, its name (one character code a value), its
// argument count and each of its arguments.
#include <stdexcept>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "gateway/gateway.h"
#include "testing/test_host.h"

namespace {

std::vector<double> readDoubles(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(std::string("cannot open ") + path);
    }
    std::vector<double> values;
    double v = 0;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) {
        values.push_back(v);
    }
    return values;
}

class ResultWriter {
public:
    explicit ResultWriter(const char* path) : out_(path, std::ios::binary) {
        if (!out_) {
            throw std::runtime_error(std::string("cannot create ") + path);
        }
    }
    void value(double v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
    void record(const std::vector<double>& values) {
        value(static_cast<double>(values.size()));
        for (double v : values) {
            value(v);
        }
    }
    void text(const std::string& s) {
        std::vector<double> codes;
        for (unsigned char c : s) {
            codes.push_back(c);
        }
        record(codes);
    }
    void finish() {
        out_.flush();
        if (!out_) {
            throw std::runtime_error("cannot write the result file");
        }
    }

private:
    std::ofstream out_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: reference_run <call file> <result file>\n";
        return 2;
    }
    try {
        const std::vector<double> input = readDoubles(argv[1]);
        if (input.size() < 7) {
            throw std::runtime_error("the call file is too short");
        }
        const auto rows = static_cast<std::size_t>(input[5]);
        const auto columns = static_cast<std::size_t>(input[6]);
        if (input.size() != 7 + rows * columns) {
            throw std::runtime_error("the call file does not hold rows * columns values of px");
        }
        std::vector<quorvex::ArgumentView> views(6);
        views[0] = {true, rows, columns, input.data() + 7};
        for (std::size_t i = 1; i < 6; ++i) {
            views[i] = {true, 1, 1, input.data() + (i - 1)};
        }

        quorvex::testhost::TestHost host;
        quorvex::FiberTrace trace;
        const quorvex::GatewayOutputs outputs = quorvex::runGateway(host, 2, views, &trace);

        ResultWriter result(argv[2]);
        result.record(host.arrayValues(outputs.meanRate));
        result.record(host.arrayValues(outputs.psth));
        result.record(trace.spikeTimes);
        result.value(static_cast<double>(host.calls.size()));
        for (const auto& call : host.calls) {
            result.text(call.name);
            result.value(static_cast<double>(call.arguments.size()));
            for (const auto& argument : call.arguments) {
                result.record(argument);
            }
        }
        result.finish();
        host.destroyArray(outputs.meanRate);
        host.destroyArray(outputs.psth);
    } catch (const quorvex::testhost::HostFailure& failure) {
        std::cerr << "the gateway rejected the call: " << failure.what();
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "reference_run: " << error.what() << "\n";
        return 2;
    }
    return 0;
}
