// Texture buffer allocation: small buffers from operator new, large ones from
// anonymous mappings on huge-page boundaries, recycled through a small bounded
// list of freed mappings (see TextureBuffer.h).
#include "Core/TextureBuffer.h"

#include "Core/ForkHandlers.h"
#include "Core/KeptMemory.h"
#include "Core/NeverDestroyed.h"
#include "Core/TestHooks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace keltexture
{

namespace
{
// Buffers from this size on are mapped straight from the operating system:
// their pages are zero until first written, so a texture that a file declares
// but never fills costs address space rather than memory, and nothing is
// cleared by hand. They are placed on 2 MiB boundaries and offered huge pages:
// a fresh 256 MiB texture otherwise costs 65536 page faults, more than
// converting its texels.
constexpr uint64_t HugePageThreshold = uint64_t(4) << 20;
constexpr uint64_t HugePageSize = uint64_t(2) << 20;

std::atomic<TextureBufferObserver> bufferObserver{nullptr};

struct Mapping
{
    uint8_t* memory;
    size_t size; // a multiple of HugePageSize
};

// Freed mappings, oldest first, in a fixed table: mappings come back from
// shared_ptr deleters, which must not throw, so taking one back never
// allocates. Never destroyed: textures released while the process exits may
// still hand their buffers back.
struct Recycler
{
    std::mutex mutex;
    // One more slot than are kept: a new mapping enters before the oldest
    // leaves.
    std::array<Mapping, MaxRecycledBuffers + 1> held{};
    size_t count = 0;
    uint64_t heldBytes = 0;

    // Drops `n` entries from `first` on, keeping the order of the rest.
    void Erase(size_t first, size_t n)
    {
        std::move(held.begin() + ptrdiff_t(first + n), held.begin() + ptrdiff_t(count),
                  held.begin() + ptrdiff_t(first));
        count -= n;
    }
};

// Built in static storage, so that its first use, which may come from a
// deleter, allocates nothing either.
Recycler& TheRecycler()
{
    static NeverDestroyed<Recycler> recycler;
    return *recycler;
}

// The lock is held across fork(), so that a child never inherits the list
// half-changed or the lock held by a thread it does not have. It is only ever
// held briefly, with no other lock taken under it, so the fork never waits
// long for it. The recycler is built, and the handlers registered, as the
// library is loaded: a thread that forks while another builds it on its
// first use would leave the child waiting for that thread to finish. Building
// it allocates nothing; the handlers may find no memory (Core/ForkHandlers.h),
// and until a later call registers them no mapping is held for reuse: freed
// ones go back to the system and new ones are mapped afresh.
void LockRecycler() { TheRecycler().mutex.lock(); }
void UnlockRecycler() { TheRecycler().mutex.unlock(); }
using RecyclerForkHandlers = ForkHandlers<LockRecycler, UnlockRecycler, UnlockRecycler>;
[[maybe_unused]] const bool recyclerForkHandlersRegistered = (TheRecycler(), RecyclerForkHandlers::Register());

size_t RoundToHugePages(uint64_t size)
{
    return size_t((size + HugePageSize - 1) / HugePageSize * HugePageSize);
}

void Unmap(const Mapping* mappings, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        munmap(mappings[i].memory, mappings[i].size);
}

// Takes back a freed mapping: held for reuse when it fits the bounds (oldest
// ones make room), returned to the system otherwise.
void Recycle(Mapping mapping)
{
    const uint64_t limit = GetRecycledBufferLimit();
    // The pages stay mapped but become the kernel's to reclaim under memory
    // pressure; until then a reuse finds them in place and costs no fault.
    if (mapping.size > limit || !RecyclerForkHandlers::Register() ||
        madvise(mapping.memory, mapping.size, MADV_FREE) != 0)
    {
        munmap(mapping.memory, mapping.size);
        return;
    }
    std::array<Mapping, MaxRecycledBuffers + 1> evicted{};
    size_t drop = 0;
    {
        Recycler& recycler = TheRecycler();
        std::lock_guard<std::mutex> lock(recycler.mutex);
        recycler.held[recycler.count++] = mapping;
        recycler.heldBytes += mapping.size;
        while (recycler.count - drop > MaxRecycledBuffers || recycler.heldBytes > limit)
        {
            recycler.heldBytes -= recycler.held[drop].size;
            evicted[drop] = recycler.held[drop];
            ++drop;
        }
        recycler.Erase(0, drop);
    }
    Unmap(evicted.data(), drop);
}

std::shared_ptr<uint8_t[]> Own(Mapping mapping)
{
    return std::shared_ptr<uint8_t[]>(mapping.memory, [mapping](uint8_t*) { Recycle(mapping); });
}

// A held mapping of `rounded` bytes or somewhat more (the surplus is returned
// to the system), or none.
bool TakeRecycled(size_t rounded, Mapping& taken)
{
    // Nothing was held before the handlers were in place.
    if (!RecyclerForkHandlers::Registered())
        return false;
    Recycler& recycler = TheRecycler();
    {
        std::lock_guard<std::mutex> lock(recycler.mutex);
        size_t best = recycler.count;
        for (size_t i = 0; i < recycler.count; ++i)
        {
            const Mapping& m = recycler.held[i];
            if (m.size >= rounded && m.size - rounded <= rounded / 4 &&
                (best == recycler.count || m.size < recycler.held[best].size))
                best = i;
        }
        if (best == recycler.count)
            return false;
        taken = recycler.held[best];
        recycler.heldBytes -= taken.size;
        recycler.Erase(best, 1);
    }
    if (taken.size > rounded)
    {
        munmap(taken.memory + rounded, taken.size - rounded);
        taken.size = rounded;
    }
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer builds hand out recycled bytes as garbage, as their allocator
    // does with small buffers, so code that reads before it writes shows up.
    std::memset(taken.memory, 0xBE, taken.size);
#endif
    return true;
}

// `size` zero bytes on a 2 MiB boundary, mapped with room to spare and then
// trimmed to the boundary.
Mapping MapZeroPages(uint64_t size)
{
    const size_t rounded = RoundToHugePages(size);
    const size_t mapped = rounded + size_t(HugePageSize);
    void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t aligned = (start + HugePageSize - 1) / HugePageSize * HugePageSize;
    if (aligned > start)
        munmap(memory, aligned - start);
    if (aligned + rounded < start + mapped)
        munmap(reinterpret_cast<void*>(aligned + rounded), start + mapped - aligned - rounded);
    madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE); // advice only: failure changes nothing
    return Mapping{reinterpret_cast<uint8_t*>(aligned), rounded};
}
} // namespace

void SetTextureBufferObserver(TextureBufferObserver observer)
{
    bufferObserver.store(observer);
}

std::shared_ptr<uint8_t[]> AllocateTextureBuffer(uint64_t size, bool zeroFill)
{
    if (size > SIZE_MAX - 2 * HugePageSize)
        throw std::bad_alloc();
    if (const TextureBufferObserver observer = bufferObserver.load())
        observer(size);
    // A buffer that cannot be had is asked for again after the library has
    // given back what it keeps for reuse, recycled buffers included.
    return AllocateReleasingKeptMemory([size, zeroFill]() -> std::shared_ptr<uint8_t[]> {
        // A large buffer must not take room being handed over to the ASTC
        // kit: it waits for the hand-over to end (Core/KeptMemory.h).
        const LargeAllocationGuard guard(size);
        if (size >= HugePageThreshold)
        {
            Mapping mapping{};
            if (!zeroFill && TakeRecycled(RoundToHugePages(size), mapping))
                return Own(mapping);
            return Own(MapZeroPages(size));
        }
        if (!zeroFill)
            return std::shared_ptr<uint8_t[]>(new uint8_t[size_t(size)]);
        return std::shared_ptr<uint8_t[]>(new uint8_t[size_t(size)]());
    });
}

uint64_t GetRecycledBufferLimit()
{
    // A gigabyte, or an eighth of the memory of a smaller machine.
    static const uint64_t limit = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        const uint64_t physical = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
        return physical == 0 ? uint64_t(256) << 20 : std::min(uint64_t(1) << 30, physical / 8);
    }();
    return limit;
}

namespace
{
// The limit is found as the library loads (see Core/NeverDestroyed.h).
[[maybe_unused]] const bool limitMadeAtLoad = MakeAtLoad([] { GetRecycledBufferLimit(); });
} // namespace

uint64_t GetRecycledBufferBytes()
{
    if (!RecyclerForkHandlers::Registered())
        return 0;
    Recycler& recycler = TheRecycler();
    std::lock_guard<std::mutex> lock(recycler.mutex);
    return recycler.heldBytes;
}

bool ReleaseRecycledBuffers()
{
    if (!RecyclerForkHandlers::Registered())
        return false;
    std::array<Mapping, MaxRecycledBuffers + 1> released{};
    size_t count = 0;
    {
        Recycler& recycler = TheRecycler();
        std::lock_guard<std::mutex> lock(recycler.mutex);
        std::copy(recycler.held.begin(), recycler.held.begin() + ptrdiff_t(recycler.count), released.begin());
        count = recycler.count;
        recycler.count = 0;
        recycler.heldBytes = 0;
    }
    Unmap(released.data(), count);
    return count != 0;
}

void RunHoldingRecycledBuffers(const std::function<void()>& hold)
{
    RecyclerForkHandlers::Register();
    Recycler& recycler = TheRecycler();
    std::lock_guard<std::mutex> lock(recycler.mutex);
    hold();
}

} // namespace keltexture
