#include "Core/ThreadPool.h"
#include "Core/ThreadStart.h"
#include "Support/MemoryTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <new>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <sys/resource.h>
#include <system_error>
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

// A start that fails (as pthread_create does when the system has no thread
// left, or as the thread's state does without memory) returns false and
// leaves the threads already started to be joined; nothing ends the process.
TEST(ThreadStart, AFailedStartKeepsTheStartedThreads)
{
    struct RefusingCallable
    {
        bool outOfMemory;
        RefusingCallable(bool memory) : outOfMemory(memory) {}
        RefusingCallable(const RefusingCallable& other) : outOfMemory(other.outOfMemory)
        {
            if (outOfMemory)
                throw std::bad_alloc();
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        void operator()() const {}
    };
    std::atomic<bool> release{false};
    std::atomic<int> finished{0};
    const auto wait = [&] {
        while (!release)
            std::this_thread::yield();
        ++finished;
    };
    {
        CScopedThreads threads;
        // Released before the join, however the scope is left.
        struct Release
        {
            std::atomic<bool>& flag;
            ~Release() { flag = true; }
        } releaseOnExit{release};
        ASSERT_TRUE(threads.TryStart(wait));
        ASSERT_TRUE(threads.TryStart(wait));
        for (bool memory : {false, true})
        {
            const RefusingCallable refusing(memory);
            EXPECT_FALSE(threads.TryStart(refusing));
            EXPECT_EQ(threads.GetCount(), 2u);
        }
    }
    EXPECT_EQ(finished.load(), 2);

    std::vector<std::thread> list;
    ASSERT_TRUE(TryStartThread(list, [&] { ++finished; }));
    const RefusingCallable refusing(false);
    EXPECT_FALSE(TryStartThread(list, refusing));
    ASSERT_EQ(list.size(), 1u);
    list[0].join();
    EXPECT_EQ(finished.load(), 3);
}

// With its address space nearly used up, a process gets only a few threads:
// a pool asked for many runs every task with the workers it got, and a group
// of threads stops at the first start that fails and joins the others.
TEST(ThreadPool, WorkersTheSystemRefusesAreDoneWithout)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own mappings do not suffer an address-space limit";
#endif
    pthread_attr_t defaults;
    size_t stack = 0;
    ASSERT_EQ(pthread_getattr_default_np(&defaults), 0);
    pthread_attr_getstacksize(&defaults, &stack);
    pthread_attr_destroy(&defaults);
    if (stack < (size_t(1) << 20))
        GTEST_SKIP() << "thread stacks of " << stack << " bytes are too small to run out of address space";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Room for about six thread stacks and some heap, not for 64 stacks.
        const uint64_t used = testsupport::AddressSpaceBytes();
        const rlim_t room = rlim_t(used + 6 * stack + (8u << 20));
        const rlimit limit{room, room};
        if (used == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(2);
        // Any exception ends the child with a code of its own, not in the
        // test framework's hands.
        try
        {
            CThreadPool pool(64);
            std::atomic<int> count{0};
            for (int i = 0; i < 200; ++i)
                pool.AddTask([&] { ++count; });
            pool.WaitForTasks();
            if (count != 200)
                _exit(3);
            const uint32_t workers = pool.GetThreadCount();
            if (workers >= 64)
                _exit(4);
            std::atomic<int> ran{0};
            size_t started = 0;
            {
                CScopedThreads threads;
                while (started < 64 && threads.TryStart([&] { ++ran; }))
                    ++started;
            }
            _exit(started < 64 && ran == int(started) ? 0 : 5);
        }
        catch (...)
        {
            _exit(6);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A worker whose start fails, for want of a thread or of memory for the
// thread's state, leaves the pool with the workers started before it (none
// when the first fails): the pool counts those, and every task runs once, on
// them or on the caller that waits.
TEST(ThreadPool, AWorkerThatDoesNotStartLeavesThoseBeforeIt)
{
    for (ThreadStartFault fault : {ThreadStartFault::NoMemory, ThreadStartFault::NoThread})
        for (int32_t fail : {0, 3})
        {
            SCOPED_TRACE(testing::Message() << "fault " << int(fault) << ", worker " << fail);
            ThreadPoolHooks hooks;
            hooks.failWorkerStart = fail;
            hooks.fault = fault;
            CThreadPool pool(8, hooks);
            constexpr size_t Count = 200;
            std::vector<std::atomic<int>> runs(Count);
            std::vector<std::thread::id> ranOn(Count);
            for (size_t i = 0; i < Count; ++i)
                pool.AddTask([&, i] {
                    ++runs[i];
                    ranOn[i] = std::this_thread::get_id();
                });
            pool.WaitForTasks();
            for (size_t i = 0; i < Count; ++i)
                ASSERT_EQ(runs[i].load(), 1) << i;
            EXPECT_EQ(pool.GetThreadCount(), uint32_t(std::max(fail, 1)));
            const std::set<std::thread::id> threads(ranOn.begin(), ranOn.end());
            EXPECT_LE(threads.size(), size_t(fail) + 1);
        }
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
