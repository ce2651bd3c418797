// quorvex._core: the C++ API of the model as a Python extension. The Python package
// around it (python/quorvex) checks and converts arguments and documents the calls.
#include <pybind11/pybind11.h>

#include <exception>
#include <string>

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

}  // namespace quorvex::python

PYBIND11_MODULE(_core, m) {
    m.doc() = "The quorvex_Synapse model's C++ API (use the quorvex package rather than this module).";
    // A rejected call is a bad argument: ValueError with the model's message. The
    // message is HostError::what(), which is raised() except when the model's message
    // has no words of its own (a cf out of range prints its line and then ends the call
    // with a blank message): then it leads with the printed line.
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const quorvex::HostError& e) {
            PyErr_SetString(PyExc_ValueError, quorvex::python::withoutTrailingNewlines(e.what()).c_str());
        } catch (const quorvex::python::MemoryRefusal& e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        }
    });
    quorvex::python::bindFiber(m);
    quorvex::python::bindFrontEnd(m);
#ifdef QUORVEX_HAS_POPULATION
    quorvex::python::bindPopulation(m);
    quorvex::python::bindResults(m);
    m.attr("has_population") = true;
#else
    m.attr("has_population") = false;
#endif
}
