// quorvex._core: the C++ API of the model as a Python extension. The Python package
// around it (python/quorvex) checks and converts arguments and documents the calls.
#include <pybind11/pybind11.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "native/quorvex_synapse.h"
#include "python/src/bindings.h"

namespace py = pybind11;

namespace quorvex::python {

std::string withoutTrailingNewlines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

namespace {

// The model's parameters as the package's arguments name them.
constexpr native::ParameterName pythonNames[] = {
    {"samplePeriod", "sample_period"}, {"firstFiber", "first_fiber"},   {"fiberCount", "fiber_count"},
    {"binSamples", "bin_samples"},     {"fibersPerClass", "fibers_per_class"}, {"levelDb", "level_db"},
    {"soundRate", "sound_rate"},       {"fullScaleDb", "full_scale_db"}, {"fiberClass", "fiber_class"},
    {"powerLawMode", "power_law"},     {"ohcFraction", "ohc_fraction"}};
// And those of the noise function, quorvex.ffgn(n, tdres, hurst, mu), in its messages.
constexpr std::string_view noisePrefix = "ffGn: ";
constexpr native::ParameterName noiseNames[] = {{"ffGn", "ffgn"}, {"N", "n"}, {"H", "hurst"}};

}  // namespace

std::string inPythonNames(std::string_view message) {
    const std::string renamed = native::inFaceNames(withoutTrailingNewlines(std::string(message)), pythonNames);
    return renamed.starts_with(noisePrefix) ? native::inFaceNames(renamed, noiseNames) : renamed;
}

namespace {

// Raises `type` with a message of the model's in Python's names. A file's name in it may
// hold bytes that are not UTF-8: each is shown as \xHH, as the package shows paths.
void raise(PyObject* type, std::string_view message) {
    const std::string text = inPythonNames(message);
    PyObject* said = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
    if (said == nullptr) return;  // the decoding's own error stands
    PyErr_SetObject(type, said);
    Py_DECREF(said);
}

}  // namespace

}  // namespace quorvex::python

PYBIND11_MODULE(_core, m) {
    m.doc() = "The quorvex_Synapse model's C++ API (use the quorvex package rather than this module).";
    // A rejected call is a bad argument: ValueError with the model's message, its
    // parameters in the package's names. The message is HostError::what(), which is
    // raised() except when the model's message has no words of its own (a cf out of
    // range prints its line and then ends the call with a blank message): then it leads
    // with the printed line. The engine's and the named functions' refusals of their
    // settings (invalid_argument) are ValueError too.
    py::register_exception_translator([](std::exception_ptr error) {
        using quorvex::python::raise;
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const quorvex::HostError& e) {
            raise(PyExc_ValueError, e.what());
        } catch (const quorvex::python::MemoryRefusal& e) {
            raise(PyExc_MemoryError, e.what());
        } catch (const std::invalid_argument& e) {
            raise(PyExc_ValueError, e.what());
        }
    });
    quorvex::python::bindFiber(m);
    quorvex::python::bindFrontEnd(m);
    quorvex::python::bindSoundFile(m);
#ifdef QUORVEX_HAS_POPULATION
    quorvex::python::bindPopulation(m);
    quorvex::python::bindResults(m);
    m.attr("has_population") = true;
#else
    m.attr("has_population") = false;
#endif
}
