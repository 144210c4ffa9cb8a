// Calls that meet a failed allocation: for every allocation a call makes on
// the calling thread, a run in which exactly that one fails. Each run must
// give what the call gives with memory to spare, or fail (false or
// std::bad_alloc) with the texture exactly as it was: header, meta data and
// buffer. A result never depends on which allocation failed.
//
// The failure comes from replacing the global operator new, so these tests
// are a program of their own (FailedAllocationTests). Only the thread that
// arms the failure counts its allocations: which pool worker takes which task
// varies from run to run, and the calling thread's own allocations are the
// ones that come before and after the work it shares out.
#include "Codecs/KELTC/KELTCCodec.h"
#include "Core/ThreadPool.h"
#include "Support/FileTestSupport.h"
#include "Support/OperationTestSupport.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// The arming thread's count, and the allocation to fail (0: none).
thread_local bool countingAllocations = false;
thread_local uint64_t allocationCount = 0;
thread_local uint64_t failingAllocation = 0;
thread_local bool failureFired = false;
} // namespace

// The other forms of operator new (arrays, nothrow) call this one, and the
// aligned forms keep their own pair; every plain delete frees with free().
// All are kept out of line, so that the compiler does not take a pointer from
// one for a pointer from malloc() or the other way round.
__attribute__((noinline)) void* operator new(size_t size)
{
    if (countingAllocations && ++allocationCount == failingAllocation)
    {
        failureFired = true;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* memory) noexcept { std::free(memory); }
__attribute__((noinline)) void operator delete(void* memory, size_t) noexcept { std::free(memory); }

using namespace keltexture;
using testsupport::MakeFilledTexture;
using testsupport::ReadFileBytes;
using testsupport::TempFolder;
using testsupport::TextureSnapshot;

namespace
{

// Sanitizer runtimes bring allocators of their own; what they count and
// reserve is not what these tests arm.
bool SanitizedBuild()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

// Runs `call` with allocation n of this thread failing (0: none); returns
// what it returned, false when it threw std::bad_alloc.
bool RunFailing(uint64_t n, const std::function<bool()>& call)
{
    allocationCount = 0;
    failingAllocation = n;
    failureFired = false;
    countingAllocations = true;
    bool result = false;
    try
    {
        result = call();
    }
    catch (const std::bad_alloc&)
    {
        result = false;
    }
    countingAllocations = false;
    return result;
}

// A texture to operate on, with meta data of its own so that a change to the
// meta data shows.
CKELTexture WithMetaData(CKELTexture texture)
{
    EXPECT_TRUE(texture.AddMetaData(MetaDataBlock(0x54534554u, 7, std::vector<uint8_t>{1, 2, 3, 4, 5})));
    texture.SetOrientation(0);
    return texture;
}

// The whole check: a run without failure succeeds, then every allocation it
// made (and a few more, since the calling thread's share of pool tasks varies)
// is failed in turn on a fresh copy of `source`.
void ExpectSameResultOrUnchanged(const CKELTexture& source, const std::function<bool(CKELTexture&)>& operation)
{
    CKELTexture expected(source);
    ASSERT_TRUE(RunFailing(0, [&] { return operation(expected); }));
    const uint64_t count = allocationCount;
    ASSERT_GT(count, 0u);
    const TextureSnapshot before(source), after(expected);
    for (uint64_t n = 1; n <= count + 4; ++n)
    {
        CKELTexture texture(source);
        const bool succeeded = RunFailing(n, [&] { return operation(texture); });
        if (succeeded)
            EXPECT_TRUE(after.Matches(texture)) << "allocation " << n << " of " << count << ": another result";
        else
            EXPECT_TRUE(before.Matches(texture)) << "allocation " << n << " of " << count
                                                  << ": failed with the texture changed";
    }
}

struct OperationCase
{
    const char* name;
    CKELTexture (*source)();
    std::function<bool(CKELTexture&)> operation;
};

CKELTexture Square()
{
    return WithMetaData(MakeFilledTexture(StandardPixelTypeRGBA8, UnsignedByteNorm, 8, 8, 1, 1, 1, 1,
                                          [](uint64_t i) { return (i * 37) & 0xFF; }));
}

// One level only, so that the convolutions build the MIP chain they sample.
CKELTexture SingleLevelCube()
{
    return WithMetaData(MakeFilledTexture(StandardPixelTypeRGBA8, UnsignedByteNorm, 8, 8, 1, 1, 1, 6,
                                          [](uint64_t i) { return (i * 53 + 11) & 0xFF; }));
}

TEST(FailedAllocations, OperationsGiveTheirResultOrLeaveTheTextureAsItWas)
{
    if (SanitizedBuild())
        GTEST_SKIP() << "sanitizer allocators";
    GlobalThreadPool().GetThreadCount(); // the pool's start is not part of any call
    const OperationCase cases[] = {
        {"normal map", Square, [](CKELTexture& t) { return t.GenerateNormalMap(2.0f, "xyzh"); }},
        {"border", Square, [](CKELTexture& t) { return t.Border(2, 3, 0); }},
        {"diffuse irradiance", SingleLevelCube,
         [](CKELTexture& t) { return t.GenerateDiffuseIrradianceCubeMap(16, 8); }},
        {"prefiltered specular", SingleLevelCube,
         [](CKELTexture& t) { return t.GeneratePreFilteredSpecularCubeMap(8, 8, 0, false); }},
    };
    for (const OperationCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectSameResultOrUnchanged(c.source(), c.operation);
    }
}

// A seeded image with gradients, noise and a hard edge, so that neighbouring
// blocks disagree and the orientation step has work to do.
std::vector<uint8_t> EncoderImage(uint32_t side)
{
    std::vector<uint8_t> rgba(size_t(side) * side * 4);
    uint32_t state = 2024;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
        {
            state = state * 1664525u + 1013904223u;
            const uint32_t noise = state >> 28;
            uint8_t* texel = &rgba[(size_t(y) * side + x) * 4];
            texel[0] = uint8_t(x * 255 / side + noise);
            texel[1] = uint8_t(x < side / 2 ? y * 255 / side : 255 - y * 255 / side);
            texel[2] = uint8_t((x ^ y) * 9 + noise);
            texel[3] = uint8_t((x / 4 + y / 4) % 3 == 0 ? 40 : 255);
        }
    return rgba;
}

TEST(FailedAllocations, HighQualityKELTCGivesTheSameBlocksOrFails)
{
    if (SanitizedBuild())
        GTEST_SKIP() << "sanitizer allocators";
    constexpr uint32_t side = 32;
    const std::vector<uint8_t> image = EncoderImage(side);
    for (const uint64_t format : {uint64_t(KELTCI_4bpp_RGBA), uint64_t(KELTCII_2bpp)})
    {
        SCOPED_TRACE("format " + std::to_string(format));
        const uint32_t quality = uint32_t(VorluneCompressorQuality::KELTCHigh);
        std::vector<uint8_t> expected(size_t(side) * side);
        uint32_t bytes = 0;
        ASSERT_TRUE(RunFailing(0, [&] {
            bytes = CompressKELTC(image.data(), expected.data(), side, side, format, quality, 1);
            return bytes != 0;
        }));
        const uint64_t count = allocationCount;
        ASSERT_GT(count, 0u);
        expected.resize(bytes);
        for (uint64_t n = 1; n <= count; ++n)
        {
            std::vector<uint8_t> output(expected.size(), 0xCD);
            const bool succeeded = RunFailing(n, [&] {
                return CompressKELTC(image.data(), output.data(), side, side, format, quality, 1) == bytes;
            });
            if (succeeded)
            {
                EXPECT_EQ(output, expected) << "allocation " << n << " of " << count << " failed";
            }
        }
    }
}


TEST(FailedAllocations, ATaskWhoseQueueingFailedNeverRuns)
{
    if (SanitizedBuild())
        GTEST_SKIP() << "sanitizer allocators";
    // The first task a thread queues makes its entry among the pool's
    // submitters; each allocation of that AddTask fails in turn.
    uint64_t count = 0;
    {
        CThreadPool pool(2);
        pool.AddTask([] {});
        pool.WaitForTasks(); // the workers are running and this thread has no entry
        ASSERT_TRUE(RunFailing(0, [&] {
            pool.AddTask([] {});
            return true;
        }));
        count = allocationCount;
        pool.WaitForTasks();
    }
    ASSERT_GT(count, 0u);
    for (uint64_t n = 1; n <= count; ++n)
    {
        CThreadPool pool(2);
        pool.AddTask([] {});
        pool.WaitForTasks();
        std::atomic<int> runs{0};
        const bool queued = RunFailing(n, [&] {
            pool.AddTask([&runs] { ++runs; });
            return true;
        });
        // What QueueAndWait does after a failed AddTask; then one more task
        // and wait of this thread, which run whatever of it is still queued.
        pool.WaitForTasks();
        const int runsAfterWait = runs.load();
        pool.AddTask([] {});
        pool.WaitForTasks();
        EXPECT_EQ(runs.load(), queued ? 1 : 0) << "allocation " << n << " of " << count;
        EXPECT_EQ(runs.load(), runsAfterWait) << "allocation " << n << ": the task ran after its wait returned";
    }
}

// Waits up to a minute for a child; its wait status, or -1 when it had to be
// ended.
int WaitForChild(pid_t child)
{
    for (int i = 0; i < 6000; ++i)
    {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

TEST(FailedAllocations, SavingABlockCompressedSurfaceAsPNGWritesTheImageOrNothing)
{
    if (SanitizedBuild())
        GTEST_SKIP() << "sanitizer allocators";
    // 256 x 256 texels: 4096 BC3 blocks, enough for the decode to share its
    // rows out among the pool's workers.
    constexpr uint32_t side = 256;
    const std::vector<uint8_t> image = EncoderImage(side);
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, side, side), image.data(), image.size());
    TranscoderOptions bc3;
    bc3.pixelFormat = PixelType(BC3);
    bc3.channelType = {UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm};
    bc3.colourSpace = Linear;
    ASSERT_TRUE(texture.Transcode(bc3));
    TempFolder folder;
    const std::string expectedPath = folder.File("expected.png"), path = folder.File("saved.png");
    ASSERT_TRUE(texture.SaveSurfaceToImageFile(expectedPath));
    const std::vector<uint8_t> expected = ReadFileBytes(expectedPath);

    // Every case runs in one child, so that a crash, or a pool left waiting
    // for a task no one counts, ends the child and not this program.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        RunFailing(0, [&] { return texture.SaveSurfaceToImageFile(path); });
        const uint64_t count = allocationCount;
        for (uint64_t n = 1; n <= count + 4; ++n)
        {
            std::filesystem::remove(path);
            const bool saved = RunFailing(n, [&] { return texture.SaveSurfaceToImageFile(path); });
            if (saved ? ReadFileBytes(path) != expected : std::filesystem::exists(path))
                _exit(int(n % 100) + 1);
        }
        _exit(0);
    }
    const int status = WaitForChild(child);
    ASSERT_NE(status, -1) << "the saves did not end within a minute";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a save with allocation (exit status - 1) mod 100 failing gave "
                                         "another file, or a file although it failed";
}

} // namespace
