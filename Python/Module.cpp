// The module entry: pybind11 checks the interpreter against the major.minor
// version the module was compiled for, then the body registers the enums,
// the module functions and the two classes, in that order.
#include "Bindings.h"

#include <stdexcept>

namespace vorlune
{

const char* CheckedPath(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        throw std::invalid_argument("embedded null character in path");
    return path.c_str();
}

} // namespace vorlune

PYBIND11_MODULE(VorlunePy, m)
{
    m.doc() = "Vorlune Python plugin";
    vorlune::RegisterEnums(m);
    vorlune::RegisterModuleFunctions(m);
    vorlune::RegisterTextureHeader(m);
    vorlune::RegisterTexture(m);
}
