// Storage for the tables and shared objects that library calls read: built
// as the library loads and never destroyed.
//
// Two things go wrong with a plain function-local static that is built on
// first use and destroyed at exit. A thread that forks while another thread
// is building it leaves the child waiting for ever on the half-built object's
// guard, since the building thread does not exist in the child. And another
// thread may still be inside a library call when the process exits (a daemon
// thread of a Python script whose main thread has returned, a C program whose
// main returns while its threads work): the exit handlers would free what that
// call is reading. So each such object is a function-local
//
//     static const NeverDestroyed<T> table(...);
//
// (reached through a function, so that a load-time initialiser of another
// file finds it built whatever order the files are initialised in), and its
// file calls that function once from a MakeAtLoad initialiser at namespace
// scope. The first call then happens while the library loads, on one thread,
// and every later call only reads. The process's end gives back the memory.
//
// No initialiser that runs while the library loads lets an exception out:
// the loader has no caller to hand it to, so it would end the process (the
// Python module's import, or a C program before main). What it makes may
// need memory, and memory may be short then: it is made inside MakeAtLoad,
// or needs no memory at all (a constant-initialised table). Fork handlers are
// registered through Core/ForkHandlers.h, whose registration may fail as well
// and is then made by a later call.
#pragma once

#include <new>
#include <utility>

namespace keltexture
{

template <class T>
class NeverDestroyed
{
public:
    template <class... Args>
    explicit NeverDestroyed(Args&&... args)
    {
        ::new (static_cast<void*>(storage)) T(std::forward<Args>(args)...);
    }
    // Trivial, so that no exit handler is registered: the object is never
    // destroyed.
    ~NeverDestroyed() = default;
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& operator*() { return *Get(); }
    const T& operator*() const { return *Get(); }
    T* operator->() { return Get(); }
    const T* operator->() const { return Get(); }

private:
    T* Get() { return std::launder(reinterpret_cast<T*>(storage)); }
    const T* Get() const { return std::launder(reinterpret_cast<const T*>(storage)); }

    alignas(T) unsigned char storage[sizeof(T)];
};

// Runs make(), which builds a file's tables by calling their functions, and
// returns whether it finished. For a namespace-scope initialiser, so that the
// tables are built as the library loads. A table that could not be built then
// (memory short at load) is built on its first use instead, where the failure
// reaches the caller as an exception.
template <class Make>
bool MakeAtLoad(const Make& make) noexcept
{
    try
    {
        make();
        return true;
    }
    catch (...)
    {
        return false;
    }
}

} // namespace keltexture
