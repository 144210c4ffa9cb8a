// Memory the library keeps for reuse, and the one place that gives it back.
// Several parts of the library hold on to memory after a call so that a later
// call runs faster: freed texture buffers (Core/TextureBuffer.h) and the ASTC
// kit's idle contexts among them. When an allocation fails, all of it is given
// back and the allocation tried once more before the failure is reported, so
// that a process short of memory never fails a call for memory the library
// itself was only keeping in reserve.
// Core knows nothing of the subsystems above it: they register a releaser for
// what they keep.
#pragma once

#include <new>

namespace keltexture
{

// Frees what one subsystem keeps for reuse; returns whether it freed anything.
// Called from any thread, with no lock of the library held by the caller.
using KeptMemoryReleaser = bool (*)();

// Adds a releaser (one that is registered already is not added again);
// returns false when every slot is taken (MaxKeptMemoryReleasers).
constexpr unsigned MaxKeptMemoryReleasers = 8;
bool RegisterKeptMemoryReleaser(KeptMemoryReleaser releaser);
// Removes a releaser, for a keeper that is going away.
void UnregisterKeptMemoryReleaser(KeptMemoryReleaser releaser);

// Gives back every freed texture buffer held for reuse and runs every
// registered releaser. Returns whether anything was given back.
bool ReleaseKeptMemory();

// Runs allocate(); when it throws std::bad_alloc, gives back the memory kept
// for reuse and, when there was any, runs allocate() once more, whose
// std::bad_alloc then reaches the caller.
template <typename Allocate>
auto AllocateReleasingKeptMemory(Allocate allocate) -> decltype(allocate())
{
    try
    {
        return allocate();
    }
    catch (const std::bad_alloc&)
    {
        if (!ReleaseKeptMemory())
            throw;
    }
    return allocate();
}

} // namespace keltexture
