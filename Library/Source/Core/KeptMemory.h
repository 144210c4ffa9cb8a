// Memory the library keeps for reuse, and the one place that gives it back.
// Several parts of the library hold on to memory after a call so that a later
// call runs faster: freed texture buffers (Core/TextureBuffer.h) and the ASTC
// kit's idle contexts among them. When an allocation fails, all of it is given
// back and the allocation tried again before the failure is reported, so that
// a process short of memory never fails a call for memory the library itself
// was only keeping in reserve.
// Core knows nothing of the subsystems above it: they register a releaser for
// what they keep.
//
// The same header coordinates the room taken for an allocation that the
// library does not make itself (RoomHandOver): its own large allocations wait
// while such room is being handed over.
#pragma once

#include <cstdint>
#include <new>

namespace keltexture
{

// Frees what one subsystem keeps for reuse; returns whether it freed anything.
// Releasers run one at a time, under the registry's own lock, called from any
// thread that holds none of the library's other locks (a room hand-over's
// included). A releaser may take its keeper's own locks, but must not
// register, unregister, give back kept memory or allocate through the library
// itself.
using KeptMemoryReleaser = bool (*)();

// Adds a releaser (one that is registered already is not added again);
// returns false when every slot is taken (MaxKeptMemoryReleasers) or while
// the registry's fork handler is missing (see RoomHandOver).
constexpr unsigned MaxKeptMemoryReleasers = 8;
bool RegisterKeptMemoryReleaser(KeptMemoryReleaser releaser);
// Removes a releaser, for a keeper that is going away. Once this returns, the
// releaser is not running and will not be run again, so the keeper may be
// destroyed.
void UnregisterKeptMemoryReleaser(KeptMemoryReleaser releaser);

// Gives back every freed texture buffer held for reuse and runs every
// registered releaser. Returns whether this call gave anything back (nothing
// while the registry's fork handler is missing).
bool ReleaseKeptMemory();

// A number that changes whenever kept memory has been given back, by any
// thread. Read it before an attempt to allocate: see ReleaseKeptMemorySince.
uint64_t GetKeptMemoryGeneration();

// For an attempt that failed for want of memory and began when the generation
// was `generation`: gives back what is kept and returns whether anything was
// given back since the attempt began, by this call or by another thread's.
// When true, another attempt may succeed where that one failed: two threads
// failing at once both try again although only one of them found memory to
// give back.
bool ReleaseKeptMemorySince(uint64_t generation);

// Runs allocate(); whenever it throws std::bad_alloc, gives back the memory
// kept for reuse and runs allocate() again as long as anything was given back
// since that attempt began. The std::bad_alloc of an attempt after which
// nothing was given back reaches the caller.
template <typename Allocate>
auto AllocateReleasingKeptMemory(Allocate allocate) -> decltype(allocate())
{
    for (;;)
    {
        const uint64_t generation = GetKeptMemoryGeneration();
        try
        {
            return allocate();
        }
        catch (const std::bad_alloc&)
        {
            if (!ReleaseKeptMemorySince(generation))
                throw;
        }
    }
}

// Room handed over to an allocation that the library does not make itself.
// The ASTC kit does not check that it got the memory of a new context and
// writes through a null pointer when it did not, so its room is taken first
// and freed just before the kit asks for it (Codecs/ASTC/ASTCCodec.cpp). While
// a RoomHandOver lives, from the taking to the kit's allocation, the library's
// own large allocations (LargeAllocationGuard: texture buffers and working
// memory, below) wait, so that none of them can take the room in between. One
// hand-over runs at a time: making one waits for another thread's to end and
// for the large allocations under way when it asked; those that start later
// wait behind it. When a hand-over ends, the large allocations that waited for
// it go ahead of the next hand-over. What can still take the room in that
// window is an allocation that does not wait: the caller's own, outside the
// library, or a copy of a meta-data block.
// A thread with a hand-over must not start another, and its own large
// allocations do not wait for it. Throws std::bad_alloc while the room's fork
// handler is missing (the C library had no memory for it; see
// Core/ForkHandlers.h).
class RoomHandOver
{
public:
    RoomHandOver();
    ~RoomHandOver();
    RoomHandOver(const RoomHandOver&) = delete;
    RoomHandOver& operator=(const RoomHandOver&) = delete;
};

// Allocations from this size on wait for a room hand-over on another thread.
// Smaller ones are left alone: each takes a small part of the spare that the
// room holds beyond the kit's measured needs (GetASTCKitContextBytes), and the
// many small allocations of the library stay clear of the lock.
constexpr uint64_t LargeAllocationBytes = uint64_t(64) << 10;

// Held around one attempt at an allocation of `size` bytes: from
// LargeAllocationBytes on, waits while another thread hands room over, and
// keeps a hand-over from starting until it is destroyed. Never held while
// kept memory is given back. Throws std::bad_alloc for a large allocation
// while the room's fork handler is missing, as RoomHandOver does.
class LargeAllocationGuard
{
public:
    explicit LargeAllocationGuard(uint64_t size);
    ~LargeAllocationGuard();
    LargeAllocationGuard(const LargeAllocationGuard&) = delete;
    LargeAllocationGuard& operator=(const LargeAllocationGuard&) = delete;

private:
    bool held = false;
};

// A forked child can use all of this whatever the parent's other threads were
// doing at the fork: it takes the registry's lock and the room's lock afresh,
// keeping only the forking thread's own hand-over or large allocation.

} // namespace keltexture

// The library's own working memory: intermediate images, encoders' scratch,
// file bytes, and the buffers of the image decoder, the image writers and
// zlib (through their allocation hooks). Every allocation is had as a texture
// buffer is: from LargeAllocationBytes on it waits while room is handed over
// on another thread, the guard held around the allocation attempt only, and
// what the library keeps for reuse is given back when it cannot be had.
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

namespace keltexture
{

// `size` bytes from std::malloc, or from std::calloc when `zeroed`; null when
// memory runs short. Freed with std::free.
void* AllocateWorkingMemory(size_t size, bool zeroed = false) noexcept;
// std::realloc of a block from AllocateWorkingMemory; null, the block left as
// it was, when memory runs short.
void* ReallocateWorkingMemory(void* block, size_t size) noexcept;

// The allocator of the library's working vectors: std::allocator's memory,
// had as above; a shortage throws std::bad_alloc.
template <typename T>
struct WorkingMemoryAllocator
{
    using value_type = T;

    WorkingMemoryAllocator() noexcept = default;
    template <typename U>
    WorkingMemoryAllocator(const WorkingMemoryAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        if (count > std::numeric_limits<size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        return AllocateReleasingKeptMemory([count] {
            const LargeAllocationGuard guard(uint64_t(count) * sizeof(T));
            return std::allocator<T>().allocate(count);
        });
    }
    void deallocate(T* memory, size_t count) noexcept { std::allocator<T>().deallocate(memory, count); }

    template <typename U>
    bool operator==(const WorkingMemoryAllocator<U>&) const noexcept
    {
        return true;
    }
};

// A vector of working memory: what the library sizes by an image, a surface,
// a file or a count of blocks is held in one of these.
template <typename T>
using WorkingVector = std::vector<T, WorkingMemoryAllocator<T>>;

// Gives a std::vector whose type is set elsewhere (the bytes of a file the
// library builds for a caller) room for `capacity` elements, had as working
// memory: the new storage is allocated first, and the elements move into it
// once the guard is dropped. Throws std::bad_alloc when memory runs short,
// the vector left as it was.
template <typename T>
void ReserveWorkingMemory(std::vector<T>& vector, size_t capacity)
{
    if (capacity <= vector.capacity())
        return;
    if (capacity > vector.max_size())
        throw std::bad_alloc();
    std::vector<T> grown;
    AllocateReleasingKeptMemory([&grown, capacity] {
        const LargeAllocationGuard guard(uint64_t(capacity) * sizeof(T));
        grown.reserve(capacity);
    });
    grown.insert(grown.end(), std::make_move_iterator(vector.begin()), std::make_move_iterator(vector.end()));
    vector.swap(grown);
}

} // namespace keltexture
