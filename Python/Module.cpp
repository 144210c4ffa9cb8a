// The module entry: pybind11 checks the interpreter against the major.minor
// version the module was compiled for, then the body registers the enums,
// the module functions and the two classes, in that order. CMake passes the
// path of the interpreter the module was built for as VORLUNE_BUILT_FOR_PYTHON,
// so that a failed import can name it.
#include "Bindings.h"

#include <stdexcept>

namespace vorlune
{

const char* CheckedPath(const FilePath& path)
{
    if (path.bytes.find('\0') != std::string::npos)
        throw std::invalid_argument("embedded null character in path");
    return path.bytes.c_str();
}

} // namespace vorlune

PYBIND11_MODULE(VorlunePy, m)
{
    // Texture data comes and goes as NumPy arrays: without NumPy the module
    // would import and then fail at the first load, so it fails here, saying
    // what is missing and which interpreter has it (the build checked that
    // the interpreter it was configured with imports NumPy).
    try
    {
        pybind11::module_::import("numpy");
    }
    catch (pybind11::error_already_set& error)
    {
        if (!error.matches(PyExc_ImportError))
            throw;
        const std::string interpreter = pybind11::module_::import("sys").attr("executable").cast<std::string>();
        throw pybind11::import_error("VorlunePy needs NumPy, which this Python interpreter (" + interpreter +
                                     ") cannot import: install NumPy for it (Debian: python3-numpy) or run "
                                     "the interpreter the module was built for, " VORLUNE_BUILT_FOR_PYTHON);
    }
    m.doc() = "Vorlune Python plugin";
    vorlune::RegisterEnums(m);
    vorlune::RegisterModuleFunctions(m);
    vorlune::RegisterTextureHeader(m);
    vorlune::RegisterTexture(m);
}
