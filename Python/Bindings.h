// Shared pieces of the VorlunePy module: the registration steps, in the order
// the module body runs them, the argument helpers the bindings share, and the
// two ways a method takes its object (see "Threads" below).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "API/APIGuard.h"
#include "KELTextureHeader.h"

#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <utility>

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

// Shortages of memory. The C-style API catches every exception and reports a
// shortage like any other failure (null, false, 0); the module tells them
// apart and raises MemoryError for a shortage, so that a script can tell "out
// of memory" from a refused argument. Wrap each API call that can run short,
// right where it is made (on the thread that made it):
//     return OrMemoryError(Resize(texture, ...));
// and after an entry without a result call RaiseIfShortOfMemory(). The
// texture is as it was before the call in either case. Transcode alone keeps
// reporting a shortage as False, as it always has.
inline void RaiseIfShortOfMemory()
{
    if (keltexture::LastAPICallRanShortOfMemory())
        throw std::bad_alloc();
}

template <typename Result>
Result OrMemoryError(Result result)
{
    if (!result)
        RaiseIfShortOfMemory();
    return result;
}

// A path argument: what Python's open() takes for a path, as the bytes the
// file system gets. A str is encoded as os.fsencode does (the file system
// encoding, with the bytes of a name that is not valid text given back from
// their surrogate escapes), bytes are taken as they are, and an os.PathLike
// (pathlib.Path) gives either through its __fspath__. Anything else is not a
// path, so that overload resolution goes on to the other forms (a NumPy
// byte array); a str that cannot be encoded raises what os.fsencode raises.
struct FilePath
{
    std::string bytes;
};

// A path argument as the library receives it. The library reads paths as
// zero-terminated text, so an embedded NUL would silently open a shorter path:
// it is refused with ValueError instead.
const char* CheckedPath(const FilePath& path);

// Objects that own a handle, installed in their Python instances.
//
// Pybind11 registers a new instance (an allocation) after its __init__ has
// returned, outside the block that turns C++ exceptions into Python ones, so
// a shortage there ended the process; and a returned object whose
// registration fails is freed without its destructor, losing its handle.
// Constructors and methods that make such objects therefore install them
// here, where a shortage at any step raises MemoryError and the object's
// handle is freed with it.
//
// Install puts `value` into the instance that `self` (the value_and_holder an
// __init__ declared with py::detail::is_new_style_constructor receives) is
// being made for, and registers it: pybind11 then finds the instance
// complete.
template <typename T>
void Install(py::detail::value_and_holder& self, T&& value)
{
    // Until the new object holds the handle, `value` does, and frees it.
    self.value_ptr() = new T(std::move(value));
    try
    {
        // Registers the instance (one map entry: on failure nothing is
        // registered) and makes its holder, which does not allocate.
        self.type->init_instance(self.inst, nullptr);
    }
    catch (...)
    {
        delete self.value_ptr<T>();
        self.value_ptr() = nullptr;
        throw;
    }
}

// An __init__ from a factory that returns the new object by value (a
// captureless lambda, converted with +, or a function), bound with
//     .def("__init__", Constructor(&Factory), py::detail::is_new_style_constructor(), doc, args...)
// It shows the same signature as py::init(&Factory).
template <typename T, typename... Args>
auto Constructor(T (*factory)(Args...))
{
    return [factory](py::detail::value_and_holder& self, Args... args) {
        Install(self, factory(std::forward<Args>(args)...));
    };
}

// A Python instance of T's class made by NewInstance. Signatures show it as
// T, as when the method returned a T.
template <typename T>
struct NewObject
{
    py::object instance;
};

// A new Python instance of T's class holding `value`, for methods that return
// a new object (copies).
template <typename T>
NewObject<T> NewInstance(T&& value)
{
    auto* type = reinterpret_cast<PyTypeObject*>(py::type::of<T>().ptr());
    auto instance = py::reinterpret_steal<py::object>(type->tp_new(type, py::tuple().ptr(), nullptr));
    if (!instance)
        throw py::error_already_set();
    auto* raw = reinterpret_cast<py::detail::instance*>(instance.ptr());
    py::detail::value_and_holder self = raw->get_value_and_holder(py::detail::get_type_info(typeid(T)));
    Install(self, std::move(value));
    return {std::move(instance)};
}

// Threads.
//
// Long calls (loading, saving, transcoding, every operation on texels) run
// without the interpreter lock, so that Python threads and thread-pool
// executors work on several textures at once. Each header or texture object
// carries its own lock, which every method holds while it uses the object's
// handle: two threads on one object take turns instead of racing.
//
// A method takes its object in one of two ways:
//   - a long call wraps its library work in WithoutGIL:
//         return WithoutGIL<Access::Change>(self, [&] { return Transcode(texture, &record); });
//     (Access::Read where the call only reads the object, e.g. saving). The
//     lambda must not touch Python objects: copy what it needs from them
//     first. Array arguments (InArray) may be read inside: they stay alive.
//     Calls that use no existing object (loading) use WithoutGIL(fn).
//   - a short call (a getter, a setter) holds the object with HeldHeader for
//     the few statements that use the handle (a texture's short calls read
//     self.GetTextureHandle() while it is held), keeping the interpreter
//     lock; it builds Python results after the guard's scope.
//
// The rule that keeps this free of deadlocks: no thread waits for an object's
// lock while holding the interpreter lock. WithoutGIL releases the
// interpreter lock before it locks the object, and unlocks before taking the
// interpreter lock back; the guards only wait after releasing it. A method
// that uses two objects locks both at once (WithoutGIL takes several).
//
// Long calls never write a buffer in place: they build a new one and install
// it, so the arrays GetTextureData handed out keep reading the buffer they
// hold. Writes through such an array race with a long call reading the same
// texture, as writes to any shared NumPy array do; ordering them is the
// caller's part.
enum class Access
{
    Read,  // the call leaves the object as it is (several may run at once)
    Change // the call changes the object's header, meta data or buffer
};

// The interpreter lock given up for a scope, as by py::gil_scoped_release,
// and taken back at its end, unless the interpreter ends the thread there.
//
// A thread that takes the lock back while the interpreter finalizes (a
// daemon thread whose call ends after the main thread has returned) is never
// let back into Python: the interpreter ends it with pthread_exit, whose
// unwinding met py::gil_scoped_release's destructor, which may not throw, and
// ended the whole process (std::terminate). Ending the thread is all the
// interpreter asks, so this guard stops the unwinding at once and parks the
// thread for good (the process is ending; newer interpreters park such
// threads themselves). Nothing above it unwinds, so no Python object is
// released without the interpreter lock, and the thread holds no lock of the
// library or of an object: `heldObject`, an object's lock taken in the
// scope, is unlocked first.
class InterpreterLockReleased
{
public:
    explicit InterpreterLockReleased(std::unique_lock<std::shared_mutex>* heldObject = nullptr)
        : state(PyEval_SaveThread()), heldObject(heldObject)
    {
    }
    ~InterpreterLockReleased();
    InterpreterLockReleased(const InterpreterLockReleased&) = delete;
    InterpreterLockReleased& operator=(const InterpreterLockReleased&) = delete;

private:
    PyThreadState* state;
    std::unique_lock<std::shared_mutex>* heldObject;
};

// Runs `fn` with the interpreter lock released and no object locked.
template <typename Fn>
auto WithoutGIL(Fn&& fn) -> decltype(fn())
{
    const InterpreterLockReleased released;
    return fn();
}

// Runs `fn` with the interpreter lock released and the objects locked as
// `A` says, all at once (std::lock backs off instead of deadlocking).
template <Access A, typename Fn, typename... Objects>
auto WithoutGIL(const KELTextureHeader& self, Fn&& fn, const Objects&... others) -> decltype(fn())
{
    const InterpreterLockReleased released;
    if constexpr (A == Access::Read && sizeof...(Objects) == 0)
    {
        std::shared_lock lock(self.GetLock());
        return fn();
    }
    else if constexpr (A == Access::Read)
    {
        std::shared_lock lock(self.GetLock(), std::defer_lock);
        std::tuple locks{std::shared_lock(others.GetLock(), std::defer_lock)...};
        std::apply([&](auto&... rest) { std::lock(lock, rest...); }, locks);
        return fn();
    }
    else
    {
        std::scoped_lock lock(self.GetLock(), others.GetLock()...);
        return fn();
    }
}

// Holds an object's lock (exclusively) for its life, for short calls that
// keep the interpreter lock: it waits for the object only after releasing the
// interpreter lock. Reads as the object's header handle (null when empty).
class HeldHeader
{
public:
    explicit HeldHeader(const KELTextureHeader& self) : lock(self.GetLock(), std::try_to_lock)
    {
        if (!lock.owns_lock())
        {
            const InterpreterLockReleased released(&lock);
            lock.lock();
        }
        header = self.GetHeaderHandle();
    }
    operator TextureHeaderHandle() const { return header; }

private:
    std::unique_lock<std::shared_mutex> lock;
    TextureHeaderHandle header = nullptr;
};

} // namespace vorlune

namespace pybind11::detail
{

// Path arguments (vorlune::FilePath) from str, bytes and os.PathLike objects.
template <>
struct type_caster<vorlune::FilePath>
{
    PYBIND11_TYPE_CASTER(vorlune::FilePath, const_name("Union[str, bytes, os.PathLike]"));

    bool load(handle source, bool /*convert*/)
    {
        PyObject* argument = source.ptr();
        const bool pathLike = PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(argument)), "__fspath__");
        if (!PyUnicode_Check(argument) && !PyBytes_Check(argument) && !pathLike)
            return false;
        // A str or bytes, from __fspath__ for a path-like object.
        auto path = reinterpret_steal<object>(PyOS_FSPath(argument));
        if (path && PyUnicode_Check(path.ptr()))
            path = reinterpret_steal<object>(PyUnicode_EncodeFSDefault(path.ptr()));
        if (!path)
            throw error_already_set();
        char* bytes = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(path.ptr(), &bytes, &size) != 0)
            throw error_already_set();
        value.bytes.assign(bytes, size_t(size));
        return true;
    }
};

// Results made by vorlune::NewInstance, shown as the class they are of.
template <typename T>
struct type_caster<vorlune::NewObject<T>>
{
    PYBIND11_TYPE_CASTER(vorlune::NewObject<T>, make_caster<T>::name);

    bool load(handle, bool) { return false; }

    static handle cast(const vorlune::NewObject<T>& result, return_value_policy, handle)
    {
        return result.instance.inc_ref();
    }
};

// Shortages while arguments are converted.
//
// Pybind11's casters clear any Python error of a failed conversion and let
// the call try its next overload, so a shortage of memory there ended as
// TypeError ("incompatible function arguments"). The casters below raise
// MemoryError instead (an exception thrown from a caster stops overload
// resolution and reaches the caller); any other failed conversion still moves
// on to the next overload.

// Array arguments (vorlune::InArray): lists, other dtypes and arrays, cast by
// NumPy.
template <typename T>
struct pyobject_caster<array_t<T, array::c_style | array::forcecast>>
{
    using type = array_t<T, array::c_style | array::forcecast>;

    bool load(handle source, bool convert)
    {
        if (!convert && !type::check_(source))
            return false;
        value = reinterpret_steal<type>(npy_api::get().PyArray_FromAny_(
            source.ptr(), dtype::of<T>().release().ptr(), 0, 0,
            int(npy_api::NPY_ARRAY_ENSUREARRAY_) | int(array::c_style) | int(array::forcecast), nullptr));
        if (value)
            return true;
        if (PyErr_ExceptionMatches(PyExc_MemoryError))
            throw error_already_set();
        PyErr_Clear();
        return false;
    }

    static handle cast(const handle& source, return_value_policy, handle) { return source.inc_ref(); }

    PYBIND11_TYPE_CASTER(type, handle_type_name<type>::name);
};

// Integer arguments of the types the bindings take. An object that is not an
// int (an enumerator passed for a number) is turned into one through its
// __index__, which can run short; the int is then read as pybind11 reads it,
// by its caster for the widest type of the same sign, and checked against the
// range of `T`.
template <typename T, typename Wide>
struct ShortageAwareIntegerCaster
{
    PYBIND11_TYPE_CASTER(T, const_name("int"));

    bool load(handle source, bool convert)
    {
        object index;
        if (source && !PyLong_Check(source.ptr()) && !PyFloat_Check(source.ptr()) && PyIndex_Check(source.ptr()))
        {
            index = reinterpret_steal<object>(PyNumber_Index(source.ptr()));
            if (!index)
            {
                if (PyErr_ExceptionMatches(PyExc_MemoryError))
                    throw error_already_set();
                PyErr_Clear();
            }
        }
        type_caster<Wide> wide;
        if (!wide.load(index ? handle(index) : source, convert))
            return false;
        const Wide number = static_cast<Wide>(wide);
        if (number < Wide(std::numeric_limits<T>::min()) || number > Wide(std::numeric_limits<T>::max()))
            return false;
        value = T(number);
        return true;
    }

    static handle cast(T source, return_value_policy policy, handle parent)
    {
        return type_caster<Wide>::cast(Wide(source), policy, parent);
    }
};

template <>
struct type_caster<int> : ShortageAwareIntegerCaster<int, long long>
{
};

template <>
struct type_caster<unsigned int> : ShortageAwareIntegerCaster<unsigned int, unsigned long long>
{
};

template <>
struct type_caster<unsigned long> : ShortageAwareIntegerCaster<unsigned long, unsigned long long>
{
};

} // namespace pybind11::detail
