// The module entry: it checks the interpreter against the major.minor
// version the module was compiled for and the room the import needs, then
// registers the enums, the module functions and the two classes, in that
// order. CMake passes the path of the interpreter the module was built for
// as VORLUNE_BUILT_FOR_PYTHON, so that a failed import can name it. The few
// helpers Bindings.h declares are defined here too.
#include "Bindings.h"

#include "Core/ThreadStart.h"

#include <exception>
#include <pthread.h>
#include <signal.h>
#include <stdexcept>
#include <unistd.h>

namespace vorlune
{

const char* CheckedPath(const FilePath& path)
{
    if (path.bytes.find('\0') != std::string::npos)
        throw std::invalid_argument("embedded null character in path");
    return path.bytes.c_str();
}

namespace
{

// Blocks the calling thread until the process ends. Signals are left to the
// other threads.
[[noreturn]] void ParkUntilProcessEnds()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;)
        pause();
}

} // namespace

InterpreterLockReleased::~InterpreterLockReleased()
{
    try
    {
        PyEval_RestoreThread(state);
    }
    catch (...)
    {
        // PyEval_RestoreThread throws no C++ exception: what reaches here is
        // the unwinding of pthread_exit, by which the interpreter ends this
        // thread. It is told apart by std::current_exception(), which is
        // empty for an unwinding the C++ runtime did not start. A C++
        // exception ends the process, as it would leaving this destructor.
        // The unwinding is not caught as abi::__forced_unwind&: the runtime
        // binds that reference to a null pointer, which
        // UndefinedBehaviorSanitizer reports as an error.
        if (std::current_exception())
            std::terminate();
        // The thread stays in this handler: leaving it without rethrowing
        // would end the process too.
        if (heldObject != nullptr && heldObject->owns_lock())
            heldObject->unlock();
        ParkUntilProcessEnds();
    }
}

namespace
{

// Makes an instance of one of the module's classes, as pybind11 does, but
// checks the allocation: pybind11 uses it unchecked, so a shortage there ended
// the process. Python has set MemoryError when it fails. (The classes have
// pybind11's simple layout, whose setting up allocates nothing.)
PyObject* NewPythonInstance(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/)
{
    PyObject* self = type->tp_alloc(type, 0);
    if (self != nullptr)
        reinterpret_cast<py::detail::instance*>(self)->allocate_layout();
    return self;
}

// Makes `cls`, one of the module's classes, and its Python subclasses create
// their instances with NewPythonInstance, both when called and through
// cls.__new__(cls), which scripts call to make an instance without __init__.
void CheckInstanceAllocation(py::object cls)
{
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    cls.attr("__new__") = py::staticmethod(py::cpp_function(
        [type](const py::handle& subtype, const py::args&, const py::kwargs&) {
            if (!PyType_Check(subtype.ptr()) ||
                !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(subtype.ptr()), type))
                throw py::type_error(std::string("__new__(X): X is not a subtype of ") + type->tp_name);
            PyObject* self = NewPythonInstance(reinterpret_cast<PyTypeObject*>(subtype.ptr()), nullptr, nullptr);
            if (self == nullptr)
                throw py::error_already_set();
            return py::reinterpret_steal<py::object>(self);
        },
        py::name("__new__")));
    // Setting __new__ made Python call it through the attribute; the class
    // itself calls the function directly.
    type->tp_new = NewPythonInstance;
}

} // namespace

namespace
{

// The address space an import needs beyond what is mapped when its module
// function starts: the Python objects of the enums, functions and classes
// and pybind11's records take about 0.7 MB (measured with mallinfo2 and
// tracemalloc over the import), and the C library and Python take address
// space in steps of up to 1 MiB (a heap that cannot grow in place maps at
// least 1 MiB, and Python's object arenas are 1 MiB each).
constexpr uint64_t RegistrationRoom = uint64_t(4) << 20;

void RegisterModule(pybind11::module_& m)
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
    // Python subclasses of the classes take this from them too.
    for (const char* name : {"KELTextureHeader", "KELTexture"})
        vorlune::CheckInstanceAllocation(m.attr(name));
}

} // namespace

} // namespace vorlune

// The module's entry, as pybind11's PYBIND11_MODULE writes it, but with
// nothing that can end the process when memory is short: the room for the
// whole registration is checked first, and a shortage is reported through
// Python's C API alone (MemoryError), as no C++ exception is raised before
// that check; pybind11's own set-up and the module object are made inside
// the try, where an exception becomes ImportError.
extern "C" PYBIND11_EXPORT PyObject* PyInit_VorlunePy();
extern "C" PYBIND11_EXPORT PyObject* PyInit_VorlunePy()
{
    PYBIND11_CHECK_PYTHON_VERSION
    // Registration meets a shortage in places that end the process: pybind11
    // uses some allocations unchecked, the C++ runtime terminates when no
    // memory is left for an exception, and the C library ends the process
    // when it cannot allocate this thread's share of a loaded library's
    // thread-local storage. So the import fails before registering anything
    // when it could run short, with no C++ exception.
    if (!keltexture::HasAddressSpaceFor(vorlune::RegistrationRoom))
        return PyErr_NoMemory();
    static pybind11::module_::module_def definition;
    try
    {
        PYBIND11_ENSURE_INTERNALS_READY
        auto m = pybind11::module_::create_extension_module("VorlunePy", nullptr, &definition);
        vorlune::RegisterModule(m);
        return m.ptr();
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
}
