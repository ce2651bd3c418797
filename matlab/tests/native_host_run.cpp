// native_host_run <call file> <result file> <seed>
//
// Runs one call of the gateway through the native host, the host of the command-line
// tool and the C++ library, and keeps what its "ffGn" and "rand" returned, so that an
// Octave test can hand the MEX module the same noise and draws and compare its outputs
// with the native host's. The run is checked against quorvex::runFiber with the same
// seed: keeping the values changes nothing.
//
// The call file holds little-endian doubles: cf, nrep, samplePeriod, fiberClass,
// powerLawMode, then the drive px (one row). The result file holds records (a value
// count, then the values): meanRate, psth, the noise ffGn returned, the draws rand
// returned.
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/gateway.h"
#include "matlab/tests/double_files.h"
#include "native/native_host.h"
#include "native/quorvex_synapse.h"

namespace {

// The native host, passing every operation on, keeping the results of ffGn and rand.
class KeepingHost final : public quorvex::Host {
public:
    explicit KeepingHost(std::uint32_t seed) : host_(seed, nullptr) {}

    std::vector<double> noise;
    std::vector<double> draws;

    double* allocateBlock(std::size_t count) override { return host_.allocateBlock(count); }
    void releaseBlock(double* block) override { host_.releaseBlock(block); }
    quorvex::HostArray* createRow(std::size_t columns) override { return host_.createRow(columns); }
    void destroyArray(quorvex::HostArray* array) override { host_.destroyArray(array); }
    double* data(quorvex::HostArray* array) override { return host_.data(array); }
    std::size_t length(quorvex::HostArray* array) override { return host_.length(array); }
    bool isRealDouble(quorvex::HostArray* array) override { return host_.isRealDouble(array); }
    void print(std::string_view text) override { host_.print(text); }
    [[noreturn]] void fail(std::string_view identifier, std::string_view message) override {
        host_.fail(identifier, message);
    }
    void warn(std::string_view identifier, std::string_view message) override { host_.warn(identifier, message); }
    void checkInterrupt() override { host_.checkInterrupt(); }
    quorvex::HostArray* call(std::string_view name, std::initializer_list<quorvex::HostArray*> arguments) override {
        quorvex::HostArray* result = host_.call(name, arguments);
        const std::span<const double> values = host_.values(result);
        if (name == "ffGn") {
            noise.assign(values.begin(), values.end());
        } else if (name == "rand") {
            draws.assign(values.begin(), values.end());
        }
        return result;
    }
    std::vector<double> values(quorvex::HostArray* array) const {
        const std::span<const double> v = host_.values(array);
        return {v.begin(), v.end()};
    }

private:
    quorvex::native::NativeHost host_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: native_host_run <call file> <result file> <seed>\n";
        return 2;
    }
    try {
        const std::vector<double> input = quorvex::testing::readDoubles(argv[1]);
        if (input.size() < 6) {
            throw std::runtime_error("the call file holds no drive");
        }
        const auto seed = static_cast<std::uint32_t>(std::stoul(argv[3]));
        const std::span<const double> px(input.data() + 5, input.size() - 5);
        std::vector<quorvex::ArgumentView> views(6);
        views[0] = {true, 1, px.size(), px.data()};
        for (std::size_t i = 1; i < 6; ++i) {
            views[i] = {true, 1, 1, input.data() + (i - 1)};
        }
        KeepingHost host(seed);
        const quorvex::GatewayOutputs outputs = quorvex::runGateway(host, 2, views, nullptr, true);
        const std::vector<double> meanRate = host.values(outputs.meanRate);
        const std::vector<double> psth = host.values(outputs.psth);

        quorvex::FiberSettings settings;
        settings.cf = input[0];
        settings.nrep = input[1];
        settings.samplePeriod = input[2];
        // The call was accepted above, so its class and form are among the valid numbers.
        settings.fiberClass = *quorvex::fiberClassFromNumber(input[3]);
        settings.powerLaw = *quorvex::powerLawFromMode(input[4]);
        settings.seed = seed;
        settings.quiet = true;
        const quorvex::FiberResult plain = quorvex::runFiber(px, settings);
        if (plain.meanRate != meanRate || plain.psth != psth) {
            throw std::runtime_error("the run differs from quorvex::runFiber's with the same seed");
        }

        quorvex::testing::RecordFile result(argv[2]);
        result.record(meanRate);
        result.record(psth);
        result.record(host.noise);
        result.record(host.draws);
        result.finish();
    } catch (const quorvex::native::HostError& error) {
        std::cerr << "native_host_run: the native host rejected the call: " << error.what();
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "native_host_run: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
