// Hooks into Core's locks and counts that only tests use: what the library
// itself never calls stays out of the headers the library is built from. The
// definitions sit beside the code they look into (Core/KeptMemory.cpp,
// Core/TextureBuffer.cpp).
#pragma once

#include <cstdint>
#include <functional>

namespace keltexture
{

// Whether the calling thread may allocate LargeAllocationBytes or more now
// without waiting: it holds a LargeAllocationGuard of a large allocation, or
// is handing room over itself (Core/KeptMemory.h). For tests that watch the
// library's allocations.
bool HoldsLargeAllocationGuard();

// How many room hand-overs and large allocations are waiting for the room's
// lock, for tests that need to know that a thread has reached it.
struct RoomWaiters
{
    uint32_t handOvers;
    uint32_t largeAllocations;
};
RoomWaiters GetRoomWaiters();

// Runs hold() with the lock of the freed texture buffers held for reuse taken
// (Core/TextureBuffer.h), for tests of what other threads, and a child forked
// meanwhile, meet while it is held. A fork waits for that lock, so that a
// child never finds the list half-changed.
void RunHoldingRecycledBuffers(const std::function<void()>& hold);

} // namespace keltexture
