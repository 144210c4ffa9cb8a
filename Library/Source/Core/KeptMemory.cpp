// The registry of releasers of memory kept for reuse, and the lock between
// room hand-overs and large allocations (see KeptMemory.h). The registry is a
// fixed table: registering and giving back must not themselves need memory,
// since they run when there is none to spare.
#include "Core/KeptMemory.h"

#include "Core/ForkHandlers.h"
#include "Core/TestHooks.h"
#include "Core/TextureBuffer.h"
#include "Core/ThreadStart.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>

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

// The lock between room hand-overs and large allocations. A hand-over that
// asks for the room stops new large allocations from starting, so it waits
// only for those already under way: threads that allocate nonstop would
// otherwise seldom leave a moment with none under way. When a hand-over
// ends, the allocations that waited for it start before the next hand-over
// does, so neither side waits for more than one turn of the other.
struct RoomLock
{
    std::mutex mutex;
    std::condition_variable allocationsMayStart;
    std::condition_variable handOverMayStart;
    // Large allocations under way, those let in by the last hand-over's end
    // included, and those waiting for a hand-over to end.
    uint32_t allocations = 0;
    uint32_t waitingAllocations = 0;
    uint32_t waitingHandOvers = 0;
    bool handingOver = false;
    // How many hand-overs have ended: an allocation waits for this to change.
    uint64_t handOversEnded = 0;
};

// Built in static storage and never destroyed: textures may still be made
// while the process exits.
RoomLock& TheRoomLock()
{
    alignas(RoomLock) static unsigned char storage[sizeof(RoomLock)];
    static RoomLock* lock = new (storage) RoomLock;
    return *lock;
}

// Whether this thread is handing room over: its own large allocations must not
// wait for itself. A thread first touches it on a large allocation, maybe when
// memory has run short; the initial-exec model keeps it in the storage the
// thread gets when it starts, never allocated on that first touch (see
// TaskDepth in ThreadPool.cpp).
[[gnu::tls_model("initial-exec")]] thread_local bool handingOverRoom = false;
// How many large allocations this thread has under way, for a child forked
// from it (AfterForkInChild).
[[gnu::tls_model("initial-exec")]] thread_local uint32_t largeAllocationsHere = 0;

// Only the forking thread lives on in a child. The registry's lock and the
// room's lock may have been held, and the room's condition variables waited
// on, by threads that are gone: the child takes both afresh. Neither needs
// holding across the fork, so the fork never waits for them: the registry's
// table is of single pointers, never seen half-written, and the room guards
// no data, only the order of allocations in this process, where the gone
// threads allocate no more. The forking thread keeps its own hold of the room.
void AfterForkInChild()
{
    new (&releasersMutex) std::mutex;
    RoomLock& room = TheRoomLock();
    new (&room) RoomLock;
    room.handingOver = handingOverRoom;
    room.allocations = largeAllocationsHere;
}

using KeptMemoryForkHandlers = ForkHandlers<nullptr, nullptr, AfterForkInChild>;

// The room's lock is built, and the handler registered, as the library is
// loaded: a thread that forks while another builds the lock on its first use
// would leave the child waiting for that thread to finish building it.
// Building it allocates nothing; the handler may find no memory
// (Core/ForkHandlers.h), and until a later call registers it neither lock is
// taken: releasers are neither registered nor run, and large allocations,
// room hand-overs and thread starts fail as short of memory.
[[maybe_unused]] const bool forkHandlerRegistered = (TheRoomLock(), KeptMemoryForkHandlers::Register());

// A thread's stack is a large allocation: threads start only while no room
// is handed over, where a stack could take the room (Core/ThreadStart.h). A
// start that cannot wait for that is not made.
void StartThreadOutsideHandOver(void (*start)(void*), void* context)
{
    if (!KeptMemoryForkHandlers::Register())
        return;
    const LargeAllocationGuard guard(LargeAllocationBytes);
    start(context);
}
[[maybe_unused]] const bool threadStartRunnerSet = (threadStartRunner = StartThreadOutsideHandOver, true);
} // namespace

bool RegisterKeptMemoryReleaser(KeptMemoryReleaser releaser)
{
    if (!KeptMemoryForkHandlers::Register())
        return false;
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
    // None was registered before the handler was.
    if (!KeptMemoryForkHandlers::Registered())
        return;
    std::lock_guard<std::mutex> lock(releasersMutex);
    for (KeptMemoryReleaser& slot : releasers)
        if (slot == releaser)
            slot = nullptr;
}

bool ReleaseKeptMemory()
{
    // One give-back at a time: a thread that finds nothing left to give back
    // has waited for the one that did, and sees its generation.
    if (!KeptMemoryForkHandlers::Register())
        return false;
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
    if (!KeptMemoryForkHandlers::Register())
        throw std::bad_alloc();
    RoomLock& room = TheRoomLock();
    std::unique_lock<std::mutex> lock(room.mutex);
    ++room.waitingHandOvers;
    room.handOverMayStart.wait(lock, [&] { return !room.handingOver && room.allocations == 0; });
    --room.waitingHandOvers;
    room.handingOver = true;
    handingOverRoom = true;
}

RoomHandOver::~RoomHandOver()
{
    handingOverRoom = false;
    RoomLock& room = TheRoomLock();
    {
        std::lock_guard<std::mutex> lock(room.mutex);
        room.handingOver = false;
        ++room.handOversEnded;
        // The allocations that waited start now, counted here so that the
        // next hand-over waits for them.
        room.allocations += room.waitingAllocations;
        room.waitingAllocations = 0;
    }
    room.allocationsMayStart.notify_all();
    room.handOverMayStart.notify_all();
}

LargeAllocationGuard::LargeAllocationGuard(uint64_t size)
{
    if (size < LargeAllocationBytes || handingOverRoom)
        return;
    if (!KeptMemoryForkHandlers::Register())
        throw std::bad_alloc();
    RoomLock& room = TheRoomLock();
    std::unique_lock<std::mutex> lock(room.mutex);
    // A thread that has a large allocation under way already does not wait
    // for a hand-over that waits for it.
    if (largeAllocationsHere == 0 && (room.handingOver || room.waitingHandOvers != 0))
    {
        ++room.waitingAllocations;
        const uint64_t ended = room.handOversEnded;
        room.allocationsMayStart.wait(lock, [&] { return room.handOversEnded != ended; });
    }
    else
        ++room.allocations;
    ++largeAllocationsHere;
    held = true;
}

LargeAllocationGuard::~LargeAllocationGuard()
{
    if (!held)
        return;
    --largeAllocationsHere;
    RoomLock& room = TheRoomLock();
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(room.mutex);
        last = --room.allocations == 0 && room.waitingHandOvers != 0;
    }
    if (last)
        room.handOverMayStart.notify_all();
}

bool HoldsLargeAllocationGuard()
{
    return largeAllocationsHere != 0 || handingOverRoom;
}

RoomWaiters GetRoomWaiters()
{
    if (!KeptMemoryForkHandlers::Registered())
        return RoomWaiters{0, 0};
    RoomLock& room = TheRoomLock();
    std::lock_guard<std::mutex> lock(room.mutex);
    return RoomWaiters{room.waitingHandOvers, room.waitingAllocations};
}

} // namespace keltexture
