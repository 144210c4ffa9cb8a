// Shared pieces of the VorlunePy module: the registration steps, in the order
// the module body runs them, and the argument helpers the bindings share.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace vorlune
{

namespace py = pybind11;

void RegisterEnums(py::module_& m);
void RegisterModuleFunctions(py::module_& m);
void RegisterTextureHeader(py::module_& m);
void RegisterTexture(py::module_& m);

// Arrays as the bindings receive them: C-contiguous, of the element type, cast
// by NumPy when the caller passes anything else (lists, other dtypes).
template <typename T>
using InArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Element count of an array argument: the product of its shape.
template <typename T>
size_t ElementCount(const InArray<T>& array)
{
    return size_t(array.size());
}

// A path argument as the library receives it. The library reads paths as
// zero-terminated text, so an embedded NUL would silently open a shorter path:
// it is refused with ValueError instead.
const char* CheckedPath(const std::string& path);

} // namespace vorlune
