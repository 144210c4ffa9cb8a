#include "Core/ThreadPool.h"

#include "Core/ForkHandlers.h"
#include "Core/NeverDestroyed.h"
#include "Core/ThreadStart.h"

#include <algorithm>
#include <memory>
#include <new>
#include <pthread.h>
#include <set>

namespace keltexture
{

namespace
{
// Pools alive in this process, so that a forked child can give each of them
// fresh workers. The fork handlers hold the mutex across fork(), so the child
// never inherits it locked by another thread.
std::mutex& PoolRegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: the global pool stays in it until the process ends, and a
// thread still inside a call when the process exits may be reading it.
std::set<CThreadPool*>& PoolRegistry()
{
    static NeverDestroyed<std::set<CThreadPool*>> pools;
    return *pools;
}

void LockRegistry() { PoolRegistryMutex().lock(); }
void UnlockRegistry() { PoolRegistryMutex().unlock(); }

// How many tasks the current thread is running inside one another. A worker
// first touches it in its first task, maybe when memory has run short. In a
// library loaded with dlopen (the Python module), thread-local storage of
// the default model is allocated by the C library on a thread's first touch,
// and the process ends when that allocation fails; the initial-exec model
// puts it in the block every thread gets when it starts instead.
[[gnu::tls_model("initial-exec")]] thread_local uint32_t TaskDepth = 0;
} // namespace

CThreadPool::CThreadPool(uint32_t workerCount, const ThreadPoolHooks& hooks)
    : requestedWorkers(workerCount), hooks(hooks), state(nullptr)
{
    // Registered when the global pool is made, as the library loads; when
    // the C library had no memory for them then (Core/ForkHandlers.h), by the
    // first pool made later. A pool is made only once they are in place: a
    // child forked while the registry's lock is held would wait on it for
    // ever, and one forked while a pool's workers run would find no workers
    // in its pool.
    if (!ForkHandlers<LockRegistry, UnlockRegistry, AfterForkInChild>::Register())
        throw std::bad_alloc();
    std::unique_ptr<State> made(new State);
    {
        std::lock_guard<std::mutex> lock(PoolRegistryMutex());
        PoolRegistry().insert(this);
    }
    state.store(made.release());
}

CThreadPool::~CThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(PoolRegistryMutex());
        PoolRegistry().erase(this);
    }
    State* current = state.load();
    {
        std::lock_guard<std::mutex> lock(current->mutex);
        current->stop = true;
    }
    current->workAvailable.notify_all();
    for (std::thread& worker : current->workers)
        worker.join();
    // Tasks still queued are destroyed without being run.
    delete current;
}

void CThreadPool::AfterForkInChild()
{
    // Only the forking thread exists in the child: the old workers are gone
    // and the old state may be mid-update, so it is abandoned, not destroyed.
    for (CThreadPool* pool : PoolRegistry())
        pool->state.store(new State);
    UnlockRegistry();
}

CThreadPool::State& CThreadPool::Current()
{
    State& current = *state.load();
    std::lock_guard<std::mutex> lock(current.mutex);
    if (!current.started)
        StartWorkers(current);
    return current;
}

void CThreadPool::StartWorkers(State& current)
{
    current.started = true;
    uint32_t count = requestedWorkers != 0 ? requestedWorkers : std::thread::hardware_concurrency();
    count = std::max<uint32_t>(1, count);
    // Fewer workers still work: waiting callers run their own tasks.
    for (uint32_t i = 0; i < count; ++i)
    {
        const ThreadStartFault fault = FaultOfStart(i, hooks.failWorkerStart, hooks.fault);
        if (!TryStartThread(current.workers, CFaultyStart(WorkerLoop, fault), &current))
            break;
    }
    // The pool is handed out only once every worker has set up what it needs
    // of the C++ runtime (TryStartThread): a program that limits its memory
    // after starting the pool then never meets that set-up in a task.
    const uint32_t started = uint32_t(current.workers.size());
    for (uint32_t ready = current.readyWorkers.load(); ready < started; ready = current.readyWorkers.load())
        current.readyWorkers.wait(ready);
}

CThreadPool::SubmitterKey CThreadPool::CallerKey()
{
    return SubmitterKey{std::this_thread::get_id(), TaskDepth};
}

uint32_t CThreadPool::GetThreadCount()
{
    State& current = Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    return std::max<uint32_t>(1, uint32_t(current.workers.size()));
}

uint32_t CThreadPool::GetThreadCount(uint32_t maxThreads)
{
    if (maxThreads == 1)
        return 1;
    const uint32_t workers = GetThreadCount();
    return maxThreads == 0 ? workers : std::min(maxThreads, workers);
}

void CThreadPool::AddTask(std::function<void()> function)
{
    State& current = Current();
    const SubmitterKey id = CallerKey();
    {
        // All or nothing: a task is queued only with its submitter counting
        // it, or a caller whose AddTask threw would find nothing to wait for
        // while a worker runs the task over the caller's finished frame. The
        // submitter's entry is made first; the queue's push either succeeds
        // or leaves the queue as it was, and then a new entry is dropped.
        std::lock_guard<std::mutex> lock(current.mutex);
        const auto [entry, added] = current.submitters.try_emplace(id);
        try
        {
            current.queue.push_back(Task{std::move(function), id});
        }
        catch (...)
        {
            if (added)
                current.submitters.erase(entry);
            throw;
        }
        ++entry->second.pending;
    }
    current.workAvailable.notify_one();
}

void CThreadPool::RunTask(State& current, Task& task)
{
    std::exception_ptr error;
    ++TaskDepth;
    try
    {
        task.function();
    }
    catch (...)
    {
        error = std::current_exception();
    }
    --TaskDepth;
    bool done = false;
    {
        // The entry exists while any of its tasks is pending (AddTask), so
        // it is found, never made: nothing here allocates.
        std::lock_guard<std::mutex> lock(current.mutex);
        Submitter& submitter = current.submitters.find(task.submitter)->second;
        if (error && !submitter.error)
            submitter.error = error;
        done = --submitter.pending == 0;
    }
    if (done)
        current.tasksDone.notify_all();
}

void CThreadPool::WaitForTasks()
{
    State& current = Current();
    const SubmitterKey id = CallerKey();
    std::unique_lock<std::mutex> lock(current.mutex);
    for (;;)
    {
        auto entry = current.submitters.find(id);
        if (entry == current.submitters.end())
            return;
        if (entry->second.pending == 0)
        {
            std::exception_ptr error = entry->second.error;
            current.submitters.erase(entry);
            lock.unlock();
            if (error)
                std::rethrow_exception(error);
            return;
        }
        auto own = std::find_if(current.queue.begin(), current.queue.end(),
                                [&](const Task& task) { return task.submitter == id; });
        if (own != current.queue.end())
        {
            Task task = std::move(*own);
            current.queue.erase(own);
            lock.unlock();
            RunTask(current, task);
            lock.lock();
            continue;
        }
        current.tasksDone.wait(lock);
    }
}

void CThreadPool::WorkerLoop(State* current)
{
    current->readyWorkers.fetch_add(1);
    current->readyWorkers.notify_all();
    for (;;)
    {
        std::unique_lock<std::mutex> lock(current->mutex);
        current->workAvailable.wait(lock, [&] { return current->stop || !current->queue.empty(); });
        if (current->stop)
            return;
        Task task = std::move(current->queue.front());
        current->queue.pop_front();
        lock.unlock();
        RunTask(*current, task);
    }
}

ThreadStartRunner threadStartRunner = nullptr;

CThreadPool& GlobalThreadPool()
{
    // Built in static storage and never destroyed. Another thread may still
    // be inside a library call when the process exits (a daemon thread of a
    // Python script whose main thread has returned), and the pool's
    // destructor would make the exit wait for the workers' running tasks,
    // then free the state that thread's call still queues on and waits in.
    // The workers end with the process.
    static NeverDestroyed<CThreadPool> pool;
    return *pool;
}

namespace
{
// The pool, and with it the registry, is made as the library is loaded (its
// workers still start on first use): a thread that forks while another makes
// the pool on its first use would leave the child waiting for that thread to
// finish making it.
[[maybe_unused]] const bool globalPoolMadeAtLoad = MakeAtLoad([] { GlobalThreadPool(); });
} // namespace

} // namespace keltexture
