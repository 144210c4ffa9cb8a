// A small library for the Python tests of thread start-up under a shortage of
// memory. Loaded with ctypes into a fresh interpreter, it brings the C++
// runtime in with dlopen, as the Python module does, so the C library sets up
// the runtime's thread-local state for each thread lazily, on the thread's
// first touch, and ends the process when it cannot. A C++ test binary, which
// has the runtime from its start, cannot show that.
//
// The tests start a pool, give every worker a first task that waits, limit
// the address space, use up the heap, and then let those tasks throw: a
// worker that had not set up the runtime's exception state when it started
// would meet that set-up now, with no memory left for it.
#include "Core/ThreadPool.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
keltexture::CThreadPool* Pool = nullptr;
// The blocks UseUpHeap took, each holding the address of the one before.
void* HeldBlocks = nullptr;
// The tasks of vorlune_probe_queue_waiting_tasks: how many have started, and
// whether they may go on.
std::atomic<int> Started{0};
std::atomic<bool> Go{false};
} // namespace

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

// Starts a pool of `workers` workers that have run no task yet, and sets up
// the calling thread for exceptions (the tests are about the workers); returns
// the number of workers it got.
PROBE_EXPORT int vorlune_probe_start_pool(unsigned workers)
{
    keltexture::PrepareThreadForExceptions();
    Pool = new keltexture::CThreadPool(workers);
    return int(Pool->GetThreadCount());
}

// Queues one task per worker and returns once every worker has taken one as
// its first, or after about ten seconds; returns how many have. Each task
// waits for vorlune_probe_throw_and_wait and then throws std::bad_alloc.
PROBE_EXPORT int vorlune_probe_queue_waiting_tasks()
{
    const int workers = int(Pool->GetThreadCount());
    for (int i = 0; i < workers; ++i)
        Pool->AddTask([] {
            ++Started;
            while (!Go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            throw std::bad_alloc();
        });
    for (int wait = 0; wait < 10000 && Started < workers; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Started.load();
}

// Takes blocks from malloc, large to small, until it gives no more, so that
// the next allocation of any size has to ask the system. Returns how many.
PROBE_EXPORT long vorlune_probe_use_up_heap()
{
    long count = 0;
    for (size_t size = size_t(1) << 30; size >= sizeof(void*); size /= 2)
        while (void* block = std::malloc(size))
        {
            *static_cast<void**>(block) = HeldBlocks;
            HeldBlocks = block;
            ++count;
        }
    return count;
}

PROBE_EXPORT void vorlune_probe_release_heap()
{
    while (HeldBlocks != nullptr)
    {
        void* next = *static_cast<void**>(HeldBlocks);
        std::free(HeldBlocks);
        HeldBlocks = next;
    }
}

// Lets the queued tasks throw and waits for them: 1 when the wait rethrows
// std::bad_alloc, 0 when it does not.
PROBE_EXPORT int vorlune_probe_throw_and_wait()
{
    Go = true;
    try
    {
        Pool->WaitForTasks();
    }
    catch (const std::bad_alloc&)
    {
        return 1;
    }
    return 0;
}
