// A fixed set of worker threads over one task queue, shared by every part of
// the library that spreads work over cores. Each task is tagged with the
// thread that queued it, and a caller waits for its own tasks only.
#pragma once

#include "Core/ThreadStart.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace keltexture
{

// For tests: what goes wrong on purpose in a pool.
struct ThreadPoolHooks
{
    // The worker (0 the first) whose start fails, and how; -1 for none.
    int32_t failWorkerStart = -1;
    ThreadStartFault fault = ThreadStartFault::NoThread;
};

class CThreadPool
{
public:
    // Starts max(1, hardware threads) workers, or `workerCount` when not 0;
    // when a worker cannot be started, those started before it.
    explicit CThreadPool(uint32_t workerCount = 0, const ThreadPoolHooks& hooks = {});
    ~CThreadPool();
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    // Number of workers (at least 1); callers size their work by it.
    uint32_t GetThreadCount();
    // Workers a job may use under a caller's cap: 0 means all of them, 1 the
    // calling thread only, n at most n.
    uint32_t GetThreadCount(uint32_t maxThreads);
    // Queues a task tagged with the calling thread.
    void AddTask(std::function<void()> function);
    // Returns when every task the calling thread queued has finished. While it
    // waits, the caller runs its own queued tasks, so a task that queues and
    // waits cannot starve a small pool. If any of those tasks threw, the first
    // exception is rethrown here after all of them have finished.
    void WaitForTasks();

private:
    // Tasks belong to the thread that queued them and to the depth of task
    // nesting it was at: a thread that runs one of its own tasks while waiting
    // can queue and wait again inside it without waiting for itself.
    struct SubmitterKey
    {
        std::thread::id thread;
        uint32_t depth;
        bool operator==(const SubmitterKey& other) const { return thread == other.thread && depth == other.depth; }
    };
    struct SubmitterKeyHash
    {
        size_t operator()(const SubmitterKey& key) const
        {
            return std::hash<std::thread::id>()(key.thread) * 31 + key.depth;
        }
    };
    struct Task
    {
        std::function<void()> function;
        SubmitterKey submitter;
    };
    struct Submitter
    {
        int32_t pending = 0;
        std::exception_ptr error;
    };
    // Everything a worker touches. After fork() the child leaks the parent's
    // state (its mutex may be held by a thread that no longer exists) and
    // builds a fresh one with new workers.
    struct State
    {
        std::mutex mutex;
        std::condition_variable workAvailable;
        std::condition_variable tasksDone;
        std::deque<Task> queue;
        std::unordered_map<SubmitterKey, Submitter, SubmitterKeyHash> submitters;
        std::vector<std::thread> workers;
        bool stop = false;
        bool started = false;
        // Workers that are ready for their first task (see StartWorkers).
        std::atomic<uint32_t> readyWorkers{0};
    };

    State& Current();
    void StartWorkers(State& state);
    static void WorkerLoop(State* state);
    static void RunTask(State& state, Task& task);
    static void AfterForkInChild();
    static SubmitterKey CallerKey();

    uint32_t requestedWorkers;
    ThreadPoolHooks hooks;
    std::atomic<State*> state;
};

// The library's one pool, made as the library is loaded and never destroyed;
// its workers start on the pool's first use.
CThreadPool& GlobalThreadPool();

// Calls queue(), which adds tasks to `pool`, then waits for them. Queued tasks
// usually refer to the caller's frame, so if queue() throws part way (an
// allocation failing), the tasks it did queue are finished before the
// exception goes on.
template <class Queue>
void QueueAndWait(CThreadPool& pool, const Queue& queue)
{
    try
    {
        queue();
    }
    catch (...)
    {
        pool.WaitForTasks();
        throw;
    }
    pool.WaitForTasks();
}

// Calls work(i) for every i below `count`, spread over at most `threads`
// tasks on `pool` that take the indices one at a time, so a slow index does
// not hold up a whole share. With one thread (or one index) everything runs
// on the calling thread. Each index must write only its own output, so the
// result is the same however the indices are shared out.
template <class Work>
void ForEachIndex(CThreadPool& pool, uint64_t count, uint64_t threads, const Work& work)
{
    threads = std::min(threads, count);
    if (threads <= 1)
    {
        for (uint64_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<uint64_t> next{0};
    QueueAndWait(pool, [&] {
        for (uint64_t t = 0; t < threads; ++t)
            pool.AddTask([&] {
                for (uint64_t i = next++; i < count; i = next++)
                    work(i);
            });
    });
}

// Below this many blocks a surface is coded on the calling thread alone: the
// cost of queueing would outweigh the work.
constexpr uint64_t MinBlocksForThreads = 1024;

// Calls codeRow(blockRow) for every block row of a surface, spread over at
// most `maxThreads` pool workers (0: all of them, 1: the calling thread only).
template <class CodeRow>
void ForEachBlockRow(uint64_t blockRows, uint64_t blocksPerRow, uint32_t maxThreads, const CodeRow& codeRow)
{
    CThreadPool& pool = GlobalThreadPool();
    const bool worthThreads = blockRows * blocksPerRow >= MinBlocksForThreads && maxThreads != 1;
    ForEachIndex(pool, blockRows, worthThreads ? pool.GetThreadCount(maxThreads) : 1, codeRow);
}

} // namespace keltexture
