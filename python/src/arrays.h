// NumPy arrays in and out of the extension without copies: outputs hand their
// std::vector to the array (a capsule frees it with the array), and inputs are read in
// place as spans once they are known to be contiguous float64 rows.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::python {

namespace py = pybind11;

// A NumPy array of shape `shape` (row-major) that owns `values`.
template <typename T>
py::array_t<T> ownedArray(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    auto* owner = new std::vector<T>(std::move(values));
    py::capsule release(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t stride = static_cast<py::ssize_t>(sizeof(T));
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        stride *= shape[i];
    }
    return py::array_t<T>(std::move(shape), std::move(strides), owner->data(), release);
}

// A one-dimensional NumPy array that owns `values`.
template <typename T>
py::array_t<T> ownedArray(std::vector<T>&& values) {
    const auto size = static_cast<py::ssize_t>(values.size());
    return ownedArray(std::move(values), {size});
}

// The values of `array`, read in place. The Python layer converts what users give
// (other dtypes, strides, nested lists) before calling; anything else that arrives here
// is refused rather than misread.
inline std::span<const double> contiguousDoubles(const py::array& array, const char* name, py::ssize_t ndim = 1) {
    if (!py::isinstance<py::array_t<double>>(array) || array.ndim() != ndim ||
        (array.flags() & py::array::c_style) == 0) {
        throw py::type_error(std::string(name) + " must be a C-contiguous float64 array with " + std::to_string(ndim) +
                             (ndim == 1 ? " dimension" : " dimensions"));
    }
    return {static_cast<const double*>(array.data()), static_cast<std::size_t>(array.size())};
}

}  // namespace quorvex::python
