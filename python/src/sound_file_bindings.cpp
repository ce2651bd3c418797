// Sound files: the checked reader every face shares (quorvex::readSound), so that Python
// reads and refuses a file as the tool and the C++ API do.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "files/read_sound.h"
#include "python/src/arrays.h"
#include "python/src/bindings.h"

namespace py = pybind11;

namespace quorvex::python {

void bindSoundFile(py::module_& m) {
    // read_sound(path (bytes), full_scale_db or None, header(rate, frames) or None,
    //            two_channels=False)
    //   -> (float64 samples, rate in Hz, [what was read otherwise than the header says],
    //   the right channel's samples of a file of two read with two_channels, or None).
    //   The file is read without the GIL; header is called with it once the header is
    //   checked, before any sample is read, and what it raises leaves the file unread.
    m.def(
        "read_sound",
        [](const py::bytes& path, std::optional<double> fullScaleDb, const py::object& header, bool twoChannels) {
            const std::string name = path;
            std::function<void(const SoundFileHeader&)> look;
            if (!header.is_none()) {
                look = [&header](const SoundFileHeader& h) {
                    py::gil_scoped_acquire acquire;
                    header(h.soundRate, h.frames);
                };
            }
            SoundFromFile sound;
            {
                py::gil_scoped_release release;
                sound = readSound(name, fullScaleDb, look, twoChannels);
            }
            const auto length = static_cast<py::ssize_t>(sound.samples.size());
            py::object right = py::none();
            if (!sound.right.empty()) right = ownedArray(std::move(sound.right), {length});
            return py::make_tuple(ownedArray(std::move(sound.samples), {length}), sound.soundRate, sound.warnings,
                                  right);
        },
        py::arg("path"), py::arg("full_scale_db"), py::arg("header"), py::arg("two_channels") = false);
}

}  // namespace quorvex::python
