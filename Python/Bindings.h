// Shared pieces of the VorlunePy module: the registration steps, in the order
// the module body runs them, the argument helpers the bindings share, and the
// two ways a method takes its object (see "Threads" below).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "API/APIGuard.h"
#include "KELTextureHeader.h"

#include <cstddef>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <tuple>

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

// A path argument as the library receives it. The library reads paths as
// zero-terminated text, so an embedded NUL would silently open a shorter path:
// it is refused with ValueError instead.
const char* CheckedPath(const std::string& path);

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

// Runs `fn` with the interpreter lock released and no object locked.
template <typename Fn>
auto WithoutGIL(Fn&& fn) -> decltype(fn())
{
    py::gil_scoped_release release;
    return fn();
}

// Runs `fn` with the interpreter lock released and the objects locked as
// `A` says, all at once (std::lock backs off instead of deadlocking).
template <Access A, typename Fn, typename... Objects>
auto WithoutGIL(const KELTextureHeader& self, Fn&& fn, const Objects&... others) -> decltype(fn())
{
    py::gil_scoped_release release;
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
            py::gil_scoped_release release;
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
