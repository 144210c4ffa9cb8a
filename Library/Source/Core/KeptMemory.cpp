// The registry of releasers of memory kept for reuse, and the lock between
// room hand-overs and large allocations (see KeptMemory.h). The registry is a
// fixed table: registering and giving back must not themselves need memory,
// since they run when there is none to spare.
#include "Core/KeptMemory.h"

#include "Core/TextureBuffer.h"

#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace keltexture
{

namespace
{
// All three are constant-initialised and need no destructor, so keepers may
// register and unregister from their own static constructors and destructors
// in any order.
// The lock is held while releasers run, not only while the table changes: a
// keeper that unregisters at exit then cannot be entered afterwards by a
// release that had copied the table before.
std::mutex releasersMutex;
std::array<KeptMemoryReleaser, MaxKeptMemoryReleasers> releasers{};
std::atomic<uint64_t> keptMemoryGeneration{0};

// Shared by large allocations, exclusive for a room hand-over. Built in
// static storage and never destroyed: textures may still be made while the
// process exits.
std::shared_mutex& RoomLock()
{
    alignas(std::shared_mutex) static unsigned char storage[sizeof(std::shared_mutex)];
    static std::shared_mutex* lock = new (storage) std::shared_mutex;
    return *lock;
}

// Whether this thread is handing room over: its own large allocations must not
// wait for itself. A thread first touches it on a large allocation, maybe when
// memory has run short; the initial-exec model keeps it in the storage the
// thread gets when it starts, never allocated on that first touch (see
// TaskDepth in ThreadPool.cpp).
[[gnu::tls_model("initial-exec")]] thread_local bool handingOverRoom = false;
} // namespace

bool RegisterKeptMemoryReleaser(KeptMemoryReleaser releaser)
{
    std::lock_guard<std::mutex> lock(releasersMutex);
    for (KeptMemoryReleaser registered : releasers)
        if (registered == releaser)
            return true;
    for (KeptMemoryReleaser& slot : releasers)
        if (slot == nullptr)
        {
            slot = releaser;
            return true;
        }
    return false;
}

void UnregisterKeptMemoryReleaser(KeptMemoryReleaser releaser)
{
    std::lock_guard<std::mutex> lock(releasersMutex);
    for (KeptMemoryReleaser& slot : releasers)
        if (slot == releaser)
            slot = nullptr;
}

bool ReleaseKeptMemory()
{
    // One give-back at a time: a thread that finds nothing left to give back
    // has waited for the one that did, and sees its generation.
    std::lock_guard<std::mutex> lock(releasersMutex);
    bool released = ReleaseRecycledBuffers();
    for (KeptMemoryReleaser releaser : releasers)
        if (releaser != nullptr && releaser())
            released = true;
    if (released)
        keptMemoryGeneration.fetch_add(1);
    return released;
}

uint64_t GetKeptMemoryGeneration()
{
    return keptMemoryGeneration.load();
}

bool ReleaseKeptMemorySince(uint64_t generation)
{
    ReleaseKeptMemory();
    return keptMemoryGeneration.load() != generation;
}

RoomHandOver::RoomHandOver()
{
    RoomLock().lock();
    handingOverRoom = true;
}

RoomHandOver::~RoomHandOver()
{
    handingOverRoom = false;
    RoomLock().unlock();
}

LargeAllocationGuard::LargeAllocationGuard(uint64_t size)
{
    if (size < LargeAllocationBytes || handingOverRoom)
        return;
    RoomLock().lock_shared();
    held = true;
}

LargeAllocationGuard::~LargeAllocationGuard()
{
    if (held)
        RoomLock().unlock_shared();
}

} // namespace keltexture
