// Memory the library keeps for reuse is given back when an allocation cannot
// be had otherwise: a call that succeeds in a process short of memory still
// succeeds after earlier calls left freed texture buffers or idle ASTC
// contexts behind (each such case runs in a forked child under an RLIMIT_AS a
// given amount above what the child already uses), threads that fail at once
// all try again, and a releaser that is unregistered is never run again. A
// room hand-over that waits holds back new large allocations, and a child
// forked while another thread holds any of these locks can still use the
// library.
#include "Codecs/ASTC/ASTCCodec.h"
#include "Codecs/ASTC/ASTCTestHooks.h"
#include "Core/KeptMemory.h"
#include "Core/TestHooks.h"
#include "Core/TextureBuffer.h"
#include "Core/ThreadPool.h"
#include "Core/ThreadStart.h"
#include "Support/MemoryTestSupport.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace keltexture;

namespace
{

TranscoderOptions OneThreadTo(PixelType target, uint32_t channelType)
{
    TranscoderOptions options;
    options.pixelFormat = target;
    options.channelType = {channelType, channelType, channelType, channelType};
    options.maxThreads = 1;
    return options;
}

// FNV-1a over a texture's bytes: the parent's unlimited result, compared in
// the child without holding a second copy of it.
uint64_t Fingerprint(const CKELTexture& texture)
{
    uint64_t hash = 14695981039346656037ull;
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        hash = (hash ^ texture.GetData()[i]) * 1099511628211ull;
    return hash;
}

// A 2048 x 2048 RGBA8 texture whose conversion to four 32-bit floats needs a
// new 64 MiB buffer.
CKELTexture MakeLargeSource()
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 2048, 2048));
    uint8_t* texels = texture.GetData();
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texels[i] = uint8_t(i * 7 + i / 8191);
    return texture;
}

TEST(KeptMemory, ALargeBufferIsHadOnceWhatWasKeptIsGivenBack)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own mappings do not suffer an address-space limit";
#endif
    // 140 MiB is room enough for the conversion on its own; each earlier
    // step below leaves more than 76 MiB kept for reuse, so the conversion
    // only fits once that is given back. A save of the source, which gathers
    // the file's 16 MiB first, fits beside the freed buffers but not beside
    // the idle contexts.
    constexpr uint64_t Room = uint64_t(140) << 20;
    const TranscoderOptions toFloats = OneThreadTo(StandardPixelTypeRGBA32, SignedFloat);
    const CKELTexture source = MakeLargeSource();
    uint64_t expected = 0;
    {
        CKELTexture floats = source;
        ASSERT_TRUE(floats.Transcode(toFloats));
        ASSERT_EQ(floats.GetBufferSize(), uint64_t(64) << 20);
        expected = Fingerprint(floats);
    }
    ReleaseRecycledBuffers();

    const CKELTexture small(TextureHeader(StandardPixelTypeRGBA8, 16, 16));
    struct Sequence
    {
        const char* name;
        // Run under the limit before the conversion; false stops the case.
        std::function<bool()> before;
    };
    const Sequence sequences[] = {
        {"nothing before", [] { return true; }},
        // Each configuration's context is kept once its call is done: four
        // idle contexts of about 33 MiB.
        {"four ASTC encodes of 16 x 16",
         [&] {
             for (const PixelType target :
                  {PixelType(ASTC_4x4), PixelType(ASTC_5x5), PixelType(ASTC_6x6), PixelType(ASTC_8x8)})
             {
                 CKELTexture work = small;
                 if (!work.Transcode(OneThreadTo(target, UnsignedByteNorm)))
                     return false;
             }
             return true;
         }},
        // Two freed buffers of 48 MiB, held for reuse but too small for the
        // conversion's.
        {"two large textures made and freed",
         [] {
             CKELTexture first(TextureHeader(StandardPixelTypeRGBA8, 4096, 3072));
             CKELTexture second(TextureHeader(StandardPixelTypeRGBA8, 4096, 3072));
             return !first.IsEmpty() && !second.IsEmpty();
         }},
    };
    const std::string path = testing::TempDir() + "kept-memory-" + std::to_string(getpid()) + ".kel";
    struct Operation
    {
        const char* name;
        // Run under the limit after the sequence: the child's exit code.
        std::function<int(CKELTexture& work)> run;
    };
    const Operation operations[] = {
        {"a conversion to floats",
         [&](CKELTexture& work) {
             if (!work.Transcode(toFloats))
                 return 2;
             return Fingerprint(work) == expected ? 0 : 3;
         }},
        {"a save", [&](CKELTexture& work) { return work.SaveToFile(path) ? 0 : 4; }},
    };
    for (const Operation& operation : operations)
    {
        for (const Sequence& sequence : sequences)
        {
            SCOPED_TRACE(testing::Message() << sequence.name << ", then " << operation.name);
            CKELTexture work;
            const int status = testsupport::RunWithRoomLeft(
                Room,
                [&] {
                    // The pool's workers are started, and the parent's kept
                    // memory given back, before the limit.
                    GlobalThreadPool().GetThreadCount();
                    ReleaseKeptMemory();
                    work = source;
                },
                [&] {
                    if (!sequence.before())
                        return 1;
                    return operation.run(work);
                });
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << testsupport::DescribeChildStatus(status)
                << " (1: the sequence failed, 2: the conversion failed, 3: it gave other bytes, 4: the save failed, "
                << testsupport::ChildThrew << ": an exception)";
        }
    }
    std::remove(path.c_str());
}

// What a stand-in keeper holds: units kept for reuse, and units given back
// and free for an allocation to take.
std::atomic<int> keptUnits{0}, freeUnits{0};

bool GiveBackKeptUnits()
{
    const int given = keptUnits.exchange(0);
    freeUnits += given;
    return given != 0;
}

// Takes a free unit, or throws std::bad_alloc when there is none.
void TakeFreeUnit()
{
    int free = freeUnits.load();
    do
        if (free == 0)
            throw std::bad_alloc();
    while (!freeUnits.compare_exchange_weak(free, free - 1));
}

TEST(KeptMemory, ThreadsFailingAtOnceAllTryAgainWhenOneGaveMemoryBack)
{
    // Two threads' first attempts fail together; the keeper holds enough for
    // both, but only the first thread to give back finds any. The other must
    // still try again, since memory was given back after its attempt began.
    ReleaseKeptMemory();
    ASSERT_TRUE(RegisterKeptMemoryReleaser(GiveBackKeptUnits));
    keptUnits = 2;
    freeUnits = 0;
    std::atomic<int> firstAttempts{0};
    std::atomic<int> allocated{0};
    const auto allocate = [&] {
        thread_local bool first = true;
        if (first)
        {
            first = false;
            // Both first attempts are under way before either fails.
            ++firstAttempts;
            while (firstAttempts.load() < 2)
                std::this_thread::yield();
            throw std::bad_alloc();
        }
        TakeFreeUnit();
        return 1;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            try
            {
                allocated += AllocateReleasingKeptMemory(allocate);
            }
            catch (const std::bad_alloc&)
            {
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    UnregisterKeptMemoryReleaser(GiveBackKeptUnits);
    EXPECT_EQ(allocated.load(), 2);
    EXPECT_EQ(freeUnits.load(), 0);
}

// A releaser that runs until it is let go, and one that notes whether it ran
// after being unregistered.
std::atomic<bool> holdingRelease{false}, letGo{false}, unregistered{false}, ranAfterUnregistering{false};

bool HoldTheRelease()
{
    holdingRelease = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!letGo.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return false;
}

bool NoteALateRun()
{
    if (unregistered.load())
        ranAfterUnregistering = true;
    return false;
}

TEST(KeptMemory, AnUnregisteredReleaserIsNeverRunAgain)
{
    // A keeper going away (at exit, say) unregisters its releaser and is then
    // destroyed: a give-back under way on another thread, which found the
    // releaser registered, must not call it after that.
    holdingRelease = letGo = unregistered = ranAfterUnregistering = false;
    ASSERT_TRUE(RegisterKeptMemoryReleaser(HoldTheRelease));
    ASSERT_TRUE(RegisterKeptMemoryReleaser(NoteALateRun));
    std::thread releasing([] { ReleaseKeptMemory(); });
    while (!holdingRelease.load())
        std::this_thread::yield();
    // The give-back has reached the first releaser; the second is still to
    // come when the keeper goes away.
    std::thread goingAway([] {
        UnregisterKeptMemoryReleaser(NoteALateRun);
        unregistered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    letGo = true;
    goingAway.join();
    releasing.join();
    UnregisterKeptMemoryReleaser(HoldTheRelease);
    EXPECT_FALSE(ranAfterUnregistering.load());
}

// Waits until done() holds, for at most 30 seconds: a hang detector, not a
// speed check. Returns whether it holds.
template <typename Done>
bool WaitUntil(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(RoomHandOver, AWaitingHandOverHoldsBackNewLargeAllocationsAndLetsThoseThatWaitedGoFirst)
{
    // A hand-over waits for the large allocation under way when it asks, not
    // for a moment with none under way: an allocation that starts after it
    // asked waits behind it. When the hand-over ends, that allocation goes
    // ahead of a hand-over that asked meanwhile, which waits for it in turn.
    std::atomic<bool> firstIn{false}, handOverIn{false}, lateIn{false}, secondHandOverIn{false};
    std::atomic<bool> endFirst{false}, endHandOver{false}, endLate{false};
    const auto holdUntil = [](std::atomic<bool>& end) { WaitUntil([&] { return end.load(); }); };
    const RoomWaiters none = GetRoomWaiters();
    ASSERT_EQ(none.handOvers, 0u);
    ASSERT_EQ(none.largeAllocations, 0u);

    std::thread first([&] {
        const LargeAllocationGuard guard(LargeAllocationBytes);
        firstIn = true;
        holdUntil(endFirst);
    });
    ASSERT_TRUE(WaitUntil([&] { return firstIn.load(); }));
    std::thread handOver([&] {
        const RoomHandOver room;
        handOverIn = true;
        holdUntil(endHandOver);
    });
    ASSERT_TRUE(WaitUntil([] { return GetRoomWaiters().handOvers == 1; }));
    std::thread late([&] {
        const LargeAllocationGuard guard(LargeAllocationBytes);
        lateIn = true;
        holdUntil(endLate);
    });
    // The late allocation waits although the hand-over has not started.
    EXPECT_TRUE(WaitUntil([] { return GetRoomWaiters().largeAllocations == 1; }));
    EXPECT_FALSE(lateIn.load());
    EXPECT_FALSE(handOverIn.load());

    // The first allocation ends: the hand-over starts, and the late
    // allocation still waits for it.
    endFirst = true;
    EXPECT_TRUE(WaitUntil([&] { return handOverIn.load(); }));
    EXPECT_FALSE(lateIn.load());
    std::thread second([&] {
        const RoomHandOver room;
        secondHandOverIn = true;
    });
    EXPECT_TRUE(WaitUntil([] { return GetRoomWaiters().handOvers == 1; }));

    // The hand-over ends: the late allocation goes first, and the second
    // hand-over waits for it.
    endHandOver = true;
    EXPECT_TRUE(WaitUntil([&] { return lateIn.load(); }));
    EXPECT_FALSE(secondHandOverIn.load());
    endLate = true;
    EXPECT_TRUE(WaitUntil([&] { return secondHandOverIn.load(); }));
    for (std::thread* thread : {&first, &handOver, &late, &second})
        thread->join();
    const RoomWaiters after = GetRoomWaiters();
    EXPECT_EQ(after.handOvers, 0u);
    EXPECT_EQ(after.largeAllocations, 0u);
}

TEST(RoomHandOver, ThreadsOfTheLibraryStartOnlyOnceAHandOverHasEnded)
{
    // A thread's stack (8 MiB by default) mapped between a room's hand-over
    // and the ASTC kit's allocation could take the room: a thread the library
    // starts waits, as a large allocation does, until the hand-over ends.
    std::atomic<bool> handOverIn{false}, endHandOver{false}, ran{false};
    std::thread handOver([&] {
        const RoomHandOver room;
        handOverIn = true;
        WaitUntil([&] { return endHandOver.load(); });
    });
    ASSERT_TRUE(WaitUntil([&] { return handOverIn.load(); }));
    std::atomic<bool> started{false};
    std::thread starter([&] {
        CScopedThreads threads;
        started = threads.TryStart([&] { ran = true; });
    });
    EXPECT_TRUE(WaitUntil([] { return GetRoomWaiters().largeAllocations == 1; }));
    EXPECT_FALSE(ran.load());
    endHandOver = true;
    handOver.join();
    starter.join();
    EXPECT_TRUE(started.load());
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(GetRoomWaiters().largeAllocations, 0u);
}

// What a child forked in the middle of another thread's work does with the
// library: a 1 MiB texture, an 8 MiB one (mapped, and held for reuse once
// freed), a give-back of what is kept, an ASTC compression shared with the
// pool that must make a new context, and tasks on the pool. Returns the
// child's exit code: 0 when all of it worked.
int UseTheLibraryInAChild()
{
    {
        const CKELTexture small(TextureHeader(StandardPixelTypeRGBA8, 512, 512));
        const CKELTexture mapped(TextureHeader(StandardPixelTypeRGBA8, 2048, 1024));
        if (small.IsEmpty() || mapped.IsEmpty())
            return 1;
    }
    const CKELTexture mappedAgain(TextureHeader(StandardPixelTypeRGBA8, 2048, 1024));
    if (mappedAgain.IsEmpty())
        return 1;
    ReleaseKeptMemory();
    CKELTexture astc(TextureHeader(StandardPixelTypeRGBA8, 64, 64));
    TranscoderOptions toASTC = OneThreadTo(PixelType(ASTC_5x5), UnsignedByteNorm);
    toASTC.maxThreads = 0;
    if (!astc.Transcode(toASTC))
        return 2;
    std::atomic<int> tasks{0};
    for (int i = 0; i < 16; ++i)
        GlobalThreadPool().AddTask([&tasks] { ++tasks; });
    GlobalThreadPool().WaitForTasks();
    return tasks.load() == 16 ? 0 : 3;
}

// Runs whileHeld() inside a give-back of kept memory: the registry's lock is
// held while releasers run.
std::function<void()>* insideRelease = nullptr;

bool RunInsideRelease()
{
    if (insideRelease != nullptr)
        (*insideRelease)();
    return false;
}

TEST(KeptMemory, AChildForkedWhileAnotherThreadHoldsALockCanUseTheLibrary)
{
    // Only the forking thread lives on in the child: a lock that another
    // thread held at the fork must not stay held, nor a hand-over that waited
    // keep the child's allocations waiting. The child is ended by an alarm if
    // it hangs.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a threaded process";
#elif defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer brings its own allocator, and GCC 12's runtime takes
    // none of its locks across fork() (it installs no fork handler): a child
    // forked while another thread is inside that allocator can wait forever
    // for the allocator's lock at its first allocation, with or without this
    // library (a program without it, one thread allocating while the main
    // thread forks and the child allocates, has been seen to hang so). Such
    // a hang would say nothing about the library's own locks, so the case
    // runs in the uninstrumented builds only.
    GTEST_SKIP() << "GCC 12's AddressSanitizer allocator can be left locked in a forked child";
#endif
    GlobalThreadPool().GetThreadCount();
    struct Case
    {
        const char* name;
        // Takes the lock on another thread, runs whileHeld() and lets go.
        std::function<void(const std::function<void()>& whileHeld)> hold;
    };
    const Case cases[] = {
        {"a large allocation under way (the room's lock, shared)",
         [](const std::function<void()>& whileHeld) {
             const LargeAllocationGuard guard(LargeAllocationBytes);
             whileHeld();
         }},
        {"a room hand-over (the room's lock, exclusive)",
         [](const std::function<void()>& whileHeld) {
             const RoomHandOver handOver;
             whileHeld();
         }},
        {"a room hand-over waiting for a large allocation",
         [](const std::function<void()>& whileHeld) {
             std::thread waiting;
             {
                 const LargeAllocationGuard guard(LargeAllocationBytes);
                 waiting = std::thread([] { const RoomHandOver handOver; });
                 if (WaitUntil([] { return GetRoomWaiters().handOvers == 1; }))
                     whileHeld();
             }
             waiting.join();
         }},
        {"a give-back of kept memory (the registry's lock)",
         [](const std::function<void()>& whileHeld) {
             std::function<void()> run = whileHeld;
             insideRelease = &run;
             ReleaseKeptMemory();
             insideRelease = nullptr;
         }},
        {"the lock of the freed buffers held for reuse", RunHoldingRecycledBuffers},
        {"the lock of the idle ASTC contexts", RunHoldingIdleASTCContexts},
    };
    ASSERT_TRUE(RegisterKeptMemoryReleaser(RunInsideRelease));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::atomic<bool> held{false}, letGo{false};
        std::thread holder([&] {
            c.hold([&] {
                held = true;
                WaitUntil([&] { return letGo.load(); });
            });
        });
        const bool reached = WaitUntil([&] { return held.load(); });
        // A fork waits for the locks that guard lists (those of the freed
        // buffers and of the idle contexts), so the holder lets go a moment
        // after the fork began, or once it is over; the child must find the
        // list whole and the lock free either way.
        std::atomic<bool> forking{false};
        std::thread lettingGo([&] {
            WaitUntil([&] { return forking.load() || !reached; });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            letGo = true;
        });
        pid_t child = -1;
        if (reached)
        {
            forking = true;
            child = fork();
            if (child == 0)
            {
                alarm(30);
                insideRelease = nullptr; // the holder's, left behind in the parent
                _exit(UseTheLibraryInAChild());
            }
        }
        letGo = true;
        lettingGo.join();
        holder.join();
        ASSERT_TRUE(reached);
        ASSERT_GE(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << testsupport::DescribeChildStatus(status)
            << " (signal 14: the child hung; 1: a texture failed, 2: the ASTC compression failed, 3: pool tasks)";
    }
    UnregisterKeptMemoryReleaser(RunInsideRelease);
}

} // namespace

namespace
{

// Runs body() in a forked child under an alarm, so that a child that waits
// for itself ends by SIGALRM instead of hanging the test; returns the child's
// wait status, or -1 when there is no child. body() returns the exit code.
template <typename Body>
int RunInChildUnderAlarm(Body body)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        alarm(60);
        _exit(body());
    }
    int status = 0;
    return waitpid(child, &status, 0) == child ? status : -1;
}

} // namespace

TEST(RoomHandOver, AThreadWithALargeAllocationUnderWayDoesNotWaitForAHandOverThatWaitsForIt)
{
    // A thread in the middle of one large allocation makes another (a buffer
    // grown while a texture is being built, say). A hand-over asked for
    // meanwhile waits for the first to end; were the second to wait for the
    // hand-over, neither would ever go on. The case runs in a child, ended
    // by an alarm if it deadlocks.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a threaded process";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a child forked beside the pool's threads may hang in AddressSanitizer's own allocator lock";
#endif
    const int status = RunInChildUnderAlarm([] {
        std::atomic<bool> outerIn{false}, handOverAsked{false}, innerIn{false}, handOverIn{false};
        std::thread allocating([&] {
            const LargeAllocationGuard outer(LargeAllocationBytes);
            outerIn = true;
            WaitUntil([&] { return handOverAsked.load(); });
            const LargeAllocationGuard inner(LargeAllocationBytes);
            innerIn = true;
        });
        std::thread handingOver;
        // Threads stuck in the room are left behind: the child exits.
        const auto stuck = [&](int code) {
            for (std::thread* thread : {&allocating, &handingOver})
                if (thread->joinable())
                    thread->detach();
            return code;
        };
        if (!WaitUntil([&] { return outerIn.load(); }))
            return stuck(3);
        handingOver = std::thread([&] {
            const RoomHandOver room;
            handOverIn = true;
        });
        if (!WaitUntil([] { return GetRoomWaiters().handOvers == 1; }))
            return stuck(3);
        handOverAsked = true;
        // The nested allocation either gets in or is counted as waiting.
        if (!WaitUntil([&] { return innerIn.load() || GetRoomWaiters().largeAllocations != 0; }) || !innerIn)
            return stuck(1);
        allocating.join();
        if (!WaitUntil([&] { return handOverIn.load(); }))
            return stuck(2);
        handingOver.join();
        return 0;
    });
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << testsupport::DescribeChildStatus(status)
        << " (1: the nested allocation waited for the hand-over, 2: the hand-over never started, "
           "3: the threads did not reach the room)";
}

TEST(KeptMemory, AChildForkedInsideTheForkingThreadsOwnHoldKeepsIt)
{
    // The thread that forks lives on in the child, in the middle of what it
    // was doing: a large allocation under way keeps a hand-over of another
    // thread of the child waiting until it ends, and a hand-over under way
    // keeps the large allocations of another thread waiting. Once it ends,
    // the room is free again, neither side left counted. Each child is ended
    // by an alarm if it hangs.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a threaded process";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a child forked beside the pool's threads may hang in AddressSanitizer's own allocator lock";
#endif
    GlobalThreadPool().GetThreadCount();
    // After the forking thread's hold has ended, in the child: a hand-over
    // and a large allocation each start without waiting.
    const auto roomIsFree = [] {
        {
            const RoomHandOver room;
        }
        const LargeAllocationGuard guard(LargeAllocationBytes);
        const RoomWaiters waiters = GetRoomWaiters();
        return waiters.handOvers == 0 && waiters.largeAllocations == 0;
    };
    {
        SCOPED_TRACE("forked inside a large allocation");
        std::optional<LargeAllocationGuard> held;
        held.emplace(LargeAllocationBytes);
        const int status = RunInChildUnderAlarm([&] {
            std::atomic<bool> handOverIn{false};
            std::thread handingOver([&] {
                const RoomHandOver room;
                handOverIn = true;
            });
            // A thread stuck in the room is left behind: the child exits.
            const auto stuck = [&](int code) {
                handingOver.detach();
                return code;
            };
            if (!WaitUntil([&] { return handOverIn.load() || GetRoomWaiters().handOvers == 1; }) || handOverIn)
                return stuck(1);
            held.reset();
            if (!WaitUntil([&] { return handOverIn.load(); }))
                return stuck(2);
            handingOver.join();
            return roomIsFree() ? 0 : 3;
        });
        held.reset();
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << testsupport::DescribeChildStatus(status)
            << " (1: another thread's hand-over started during the allocation, 2: it never started, "
               "3: the room was left counted; signal 14: the child hung)";
    }
    {
        SCOPED_TRACE("forked inside a room hand-over");
        std::optional<RoomHandOver> held;
        held.emplace();
        const int status = RunInChildUnderAlarm([&] {
            std::atomic<bool> allocationIn{false};
            std::thread allocating([&] {
                const LargeAllocationGuard guard(LargeAllocationBytes);
                allocationIn = true;
            });
            const auto stuck = [&](int code) {
                allocating.detach();
                return code;
            };
            if (!WaitUntil([&] { return allocationIn.load() || GetRoomWaiters().largeAllocations == 1; }) ||
                allocationIn)
                return stuck(1);
            held.reset();
            if (!WaitUntil([&] { return allocationIn.load(); }))
                return stuck(2);
            allocating.join();
            return roomIsFree() ? 0 : 3;
        });
        held.reset();
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << testsupport::DescribeChildStatus(status)
            << " (1: another thread's large allocation started during the hand-over, 2: it never started, "
               "3: the room was left counted; signal 14: the child hung)";
    }
}
