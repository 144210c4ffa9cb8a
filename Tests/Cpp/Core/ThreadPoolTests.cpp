#include "Core/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace keltexture;

TEST(ThreadPool, RunsEveryTaskExactlyOnce)
{
    CThreadPool pool(4);
    EXPECT_EQ(pool.GetThreadCount(), 4u);
    std::vector<std::atomic<int>> runs(1000);
    for (auto& r : runs)
        r = 0;
    for (size_t i = 0; i < runs.size(); ++i)
        pool.AddTask([&runs, i] { ++runs[i]; });
    pool.WaitForTasks();
    for (auto& r : runs)
        ASSERT_EQ(r.load(), 1);
}

TEST(ThreadPool, WaitWithoutTasksReturnsAtOnce)
{
    CThreadPool pool(2);
    pool.WaitForTasks();
    pool.WaitForTasks();
    EXPECT_GE(GlobalThreadPool().GetThreadCount(), 1u);
}

TEST(ThreadPool, CallerCapLimitsTheWorkersAJobUses)
{
    CThreadPool pool(3);
    EXPECT_EQ(pool.GetThreadCount(0), 3u);
    EXPECT_EQ(pool.GetThreadCount(1), 1u);
    EXPECT_EQ(pool.GetThreadCount(2), 2u);
    EXPECT_EQ(pool.GetThreadCount(8), 3u);
}

TEST(ThreadPool, QueueAndWaitFinishesQueuedTasksWhenQueueingThrows)
{
    CThreadPool pool(2);
    std::atomic<int> finished{0};
    auto queueThenFail = [&] {
        for (int i = 0; i < 8; ++i)
            pool.AddTask([&finished] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++finished;
            });
        throw std::bad_alloc();
    };
    EXPECT_THROW(QueueAndWait(pool, queueThenFail), std::bad_alloc);
    EXPECT_EQ(finished.load(), 8);
}

TEST(ThreadPool, TwoSubmittersFinishIndependently)
{
    CThreadPool pool(2);
    std::atomic<bool> release{false};
    std::atomic<int> slowDone{0}, fastDone{0};
    std::thread slow([&] {
        pool.AddTask([&] {
            while (!release)
                std::this_thread::yield();
            ++slowDone;
        });
        pool.WaitForTasks();
    });
    std::thread fast([&] {
        for (int i = 0; i < 8; ++i)
            pool.AddTask([&] { ++fastDone; });
        pool.WaitForTasks();
        // The slow submitter's task is still blocked: we did not wait for it.
        EXPECT_EQ(slowDone.load(), 0);
        release = true;
    });
    fast.join();
    slow.join();
    EXPECT_EQ(fastDone.load(), 8);
    EXPECT_EQ(slowDone.load(), 1);
}

TEST(ThreadPool, NestedTasksOnOneWorkerDoNotDeadlock)
{
    CThreadPool pool(1);
    std::atomic<int> inner{0};
    for (int outer = 0; outer < 3; ++outer)
        pool.AddTask([&] {
            for (int i = 0; i < 5; ++i)
                pool.AddTask([&] { ++inner; });
            pool.WaitForTasks();
        });
    pool.WaitForTasks();
    EXPECT_EQ(inner.load(), 15);
}

TEST(ThreadPool, ThrowingTaskCountsAsDoneAndIsRethrownToItsSubmitter)
{
    CThreadPool pool(2);
    std::atomic<int> done{0};
    pool.AddTask([] { throw std::runtime_error("first"); });
    for (int i = 0; i < 10; ++i)
        pool.AddTask([&] { ++done; });
    pool.AddTask(std::function<void()>()); // empty callable
    EXPECT_THROW(pool.WaitForTasks(), std::exception);
    EXPECT_EQ(done.load(), 10);
    // The error is reported once; the pool keeps working.
    pool.AddTask([&] { ++done; });
    EXPECT_NO_THROW(pool.WaitForTasks());
    EXPECT_EQ(done.load(), 11);
}

TEST(ThreadPool, ForkedChildGetsWorkingWorkers)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not support threads started after a multi-threaded fork";
#endif
    CThreadPool pool(2);
    pool.AddTask([] {});
    pool.WaitForTasks();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        std::atomic<int> count{0};
        for (int i = 0; i < 20; ++i)
            pool.AddTask([&] { ++count; });
        pool.WaitForTasks();
        _exit(count == 20 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The shared loop of the codecs and the dither: every index runs once, on no
// more threads than the cap allows at any one time, and with a cap of 1 on
// the calling thread alone.
TEST(ThreadPool, ForEachIndexKeepsToItsThreadCap)
{
    CThreadPool pool(4);
    for (uint64_t cap : {1u, 2u, 3u, 4u})
    {
        SCOPED_TRACE(cap);
        constexpr uint64_t Count = 64;
        std::vector<std::thread::id> ranOn(Count);
        std::vector<std::atomic<int>> runs(Count);
        std::atomic<uint64_t> running{0}, peak{0};
        ForEachIndex(pool, Count, cap, [&](uint64_t i) {
            const uint64_t now = ++running;
            for (uint64_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);)
            {
            }
            ranOn[i] = std::this_thread::get_id();
            ++runs[i];
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            --running;
        });
        std::vector<std::thread::id> threads;
        for (uint64_t i = 0; i < Count; ++i)
        {
            ASSERT_EQ(runs[i].load(), 1);
            if (std::find(threads.begin(), threads.end(), ranOn[i]) == threads.end())
                threads.push_back(ranOn[i]);
        }
        EXPECT_LE(peak.load(), cap);
        EXPECT_LE(threads.size(), cap);
        if (cap == 1)
        {
            EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
        }
    }
}

// Block-row loops take the caller's maxThreads: 1 keeps a large surface on the
// calling thread, n uses at most n threads, and small surfaces stay on the
// caller whatever the cap.
TEST(ThreadPool, ForEachBlockRowHonoursMaxThreads)
{
    const struct
    {
        uint64_t rows, blocksPerRow;
        uint32_t maxThreads;
        size_t mostThreads;
    } cases[] = {
        {64, 64, 1, 1},
        {64, 64, 2, 2},
        {64, 64, 3, 3},
        {4, 4, 0, 1}, // 16 blocks: not worth a task
    };
    for (const auto& c : cases)
    {
        std::vector<std::thread::id> ranOn(c.rows);
        ForEachBlockRow(c.rows, c.blocksPerRow, c.maxThreads, [&](uint64_t row) {
            ranOn[row] = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        });
        std::sort(ranOn.begin(), ranOn.end());
        const size_t threads = size_t(std::unique(ranOn.begin(), ranOn.end()) - ranOn.begin());
        EXPECT_LE(threads, c.mostThreads) << c.maxThreads;
        if (c.mostThreads == 1)
        {
            EXPECT_EQ(ranOn[0], std::this_thread::get_id());
        }
    }
}
