// ASTC coding in a process that is short of address space: however little
// room is left, every call returns, either with the blocks or texels it gives
// with room to spare or with a failure that leaves the texture as it was.
// Each case runs in a forked child under an RLIMIT_AS a given amount above
// what the child already uses.
#include "Codecs/ASTC/ASTCCodec.h"
#include "Core/KeptMemory.h"
#include "Core/ThreadPool.h"
#include "Support/MemoryTestSupport.h"
#include "Support/OperationTestSupport.h"

#include <gtest/gtest.h>

#include <astcenc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace keltexture;

namespace
{

// A 512x512 RGBA8 texture of smooth ramps with some noise, so that every
// block is a real search for the kit.
CKELTexture MakeSource()
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 512, 512));
    uint8_t* texels = texture.GetData();
    uint32_t state = 12345;
    for (uint32_t i = 0; i < 512 * 512; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const uint32_t x = i % 512, y = i / 512, noise = state >> 28;
        texels[4 * i + 0] = uint8_t(x / 2 + noise);
        texels[4 * i + 1] = uint8_t(y / 2 + noise);
        texels[4 * i + 2] = uint8_t((x + y) / 4);
        texels[4 * i + 3] = uint8_t(255 - x / 4);
    }
    return texture;
}

CKELTexture MakeLike(const TextureHeader& source, PixelType format)
{
    TextureHeader header = source;
    header.pixelFormat = format;
    return CKELTexture(header);
}

bool SameTexture(const CKELTexture& a, const CKELTexture& b)
{
    uint8_t headerA[TextureHeaderSize], headerB[TextureHeaderSize];
    a.WriteHeaderBytes(headerA);
    b.WriteHeaderBytes(headerB);
    return std::memcmp(headerA, headerB, TextureHeaderSize) == 0 && a.GetBufferSize() == b.GetBufferSize() &&
           std::memcmp(a.GetData(), b.GetData(), a.GetBufferSize()) == 0;
}

// The kit's own coding of a whole 2D image on one thread, with the settings
// the drivers use for linear 8-bit data (quality 0 is the fastest preset):
// what the drivers must give whenever they succeed.
std::vector<uint8_t> KitBlocks(const CKELTexture& source, uint32_t blockSize)
{
    astcenc_config config{};
    astcenc_context* context = nullptr;
    if (astcenc_config_init(ASTCENC_PRF_LDR, blockSize, blockSize, 1, ASTCENC_PRE_FASTEST,
                            ASTCENC_FLG_SELF_DECOMPRESS_ONLY, &config) != ASTCENC_SUCCESS ||
        astcenc_context_alloc(&config, 1, &context) != ASTCENC_SUCCESS)
        return {};
    void* slice = const_cast<uint8_t*>(source.GetData());
    astcenc_image image{source.width, source.height, 1, ASTCENC_TYPE_U8, &slice};
    const astcenc_swizzle identity{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    const uint32_t across = (source.width + blockSize - 1) / blockSize;
    const uint32_t down = (source.height + blockSize - 1) / blockSize;
    std::vector<uint8_t> out(size_t(across) * down * 16);
    if (astcenc_compress_image(context, &image, &identity, out.data(), out.size(), 0) != ASTCENC_SUCCESS)
        out.clear();
    astcenc_context_free(context);
    return out;
}

std::vector<uint8_t> KitTexels(const CKELTexture& astc)
{
    astcenc_config config{};
    astcenc_context* context = nullptr;
    if (astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_FAST, ASTCENC_FLG_DECOMPRESS_ONLY, &config) !=
            ASTCENC_SUCCESS ||
        astcenc_context_alloc(&config, 1, &context) != ASTCENC_SUCCESS)
        return {};
    std::vector<uint8_t> out(size_t(astc.width) * astc.height * 4);
    void* slice = out.data();
    astcenc_image image{astc.width, astc.height, 1, ASTCENC_TYPE_U8, &slice};
    const astcenc_swizzle identity{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    if (astcenc_decompress_image(context, astc.GetData(), astc.GetBufferSize(), &image, &identity, 0) !=
        ASTCENC_SUCCESS)
        out.clear();
    astcenc_context_free(context);
    return out;
}

// A stand-in that forwards every call to the real kit. Contexts of a
// stand-in are never kept for a later call, so each call through it makes a
// new context.
const ASTCKit& ForwardingKit()
{
    static const ASTCKit kit = {astcenc_config_init,    astcenc_context_alloc,   astcenc_context_free,
                                astcenc_compress_image, astcenc_compress_reset,  astcenc_decompress_image,
                                astcenc_decompress_reset};
    return kit;
}

// How a call in a child ended: its exit code.
enum Outcome
{
    Succeeded = 0,    // with the kit's own bytes
    FailedCleanly,    // with nothing changed
    WrongResult,      // success with other bytes than the kit's
    ChangedOnFailure, // failure with the texture altered
    NoLimit,          // the address-space limit could not be set
    EscapedException, // an exception came out of the library
};

// Every test starts with nothing kept for reuse. Idle contexts or freed
// buffers that earlier tests left behind would be given back under a limit as
// room beyond the one a case sets, and an idle context would spare a call the
// new context the case is about, so a test would pass or fail by what ran
// before it.
class ASTCAddressSpace : public testing::Test
{
protected:
    void SetUp() override { ReleaseKeptMemory(); }
};

TEST_F(ASTCAddressSpace, EveryCallReturnsWhateverRoomIsLeft)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own mappings do not suffer an address-space limit";
#endif
    const CKELTexture source = MakeSource();
    const std::vector<uint8_t> blocks6x6 = KitBlocks(source, 6), blocks4x4 = KitBlocks(source, 4);
    ASSERT_FALSE(blocks6x6.empty());
    ASSERT_FALSE(blocks4x4.empty());
    CKELTexture astc4x4 = MakeLike(source, PixelType(ASTC_4x4));
    ASSERT_EQ(astc4x4.GetBufferSize(), blocks4x4.size());
    std::memcpy(astc4x4.GetData(), blocks4x4.data(), blocks4x4.size());
    const std::vector<uint8_t> texels = KitTexels(astc4x4);
    ASSERT_EQ(texels.size(), source.GetBufferSize());

    struct Operation
    {
        const char* name;
        std::function<Outcome(uint32_t maxThreads)> run;
    };
    const auto transcode = [](const CKELTexture& input, PixelType target, const std::vector<uint8_t>& expected) {
        return [&input, target, &expected](uint32_t maxThreads) {
            CKELTexture work = input;
            TranscoderOptions options;
            options.pixelFormat = target;
            options.maxThreads = maxThreads;
            if (!work.Transcode(options))
                return SameTexture(work, input) ? FailedCleanly : ChangedOnFailure;
            const bool same = work.pixelFormat == target && work.GetBufferSize() == expected.size() &&
                              std::memcmp(work.GetData(), expected.data(), expected.size()) == 0;
            return same ? Succeeded : WrongResult;
        };
    };
    const Operation operations[] = {
        {"Transcode to ASTC 6x6", transcode(source, PixelType(ASTC_6x6), blocks6x6)},
        {"Transcode to ASTC 4x4", transcode(source, PixelType(ASTC_4x4), blocks4x4)},
        {"Transcode from ASTC 4x4", transcode(astc4x4, StandardPixelTypeRGBA8, texels)},
        // A failing driver may leave finished surfaces in its destination,
        // which the caller discards: 0 is all it promises.
        {"CompressASTC 6x6 with a new context",
         [&](uint32_t maxThreads) {
             CKELTexture target = MakeLike(source, PixelType(ASTC_6x6));
             const uint32_t written = CompressASTC(source, target, 0, maxThreads, ForwardingKit());
             if (written == 0)
                 return FailedCleanly;
             const bool same =
                 written == blocks6x6.size() && std::memcmp(target.GetData(), blocks6x6.data(), written) == 0;
             return same ? Succeeded : WrongResult;
         }},
        {"DecompressASTC 4x4 with a new context",
         [&](uint32_t maxThreads) {
             CKELTexture target = MakeLike(source, StandardPixelTypeRGBA8);
             const uint32_t read = DecompressASTC(astc4x4, target, ForwardingKit(), maxThreads);
             if (read == 0)
                 return FailedCleanly;
             const bool same = read == texels.size() && std::memcmp(target.GetData(), texels.data(), read) == 0;
             return same ? Succeeded : WrongResult;
         }},
    };

    // With every worker, the pool starts its workers under the limit, as it
    // does in a process that codes its first texture when memory is short.
    // With the calling thread alone and the pool started beforehand, nothing
    // but the call takes from the room, so a room of 100 MiB or more is
    // plenty: there the call must succeed.
    struct Room
    {
        uint32_t mebibytes;
        uint32_t maxThreads;
        bool poolStartedFirst;
        bool mustSucceed;
    };
    const Room rooms[] = {{2, 0, false, false},  {8, 0, false, false},  {24, 0, false, false},
                          {64, 0, false, false}, {96, 0, false, false}, {2, 1, true, false},
                          {24, 1, true, false},  {48, 1, true, false},  {160, 1, true, true}};
    for (const Operation& operation : operations)
        for (const Room& room : rooms)
        {
            SCOPED_TRACE(testing::Message() << operation.name << ", " << room.mebibytes << " MiB left, maxThreads "
                                            << room.maxThreads);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                // Any exception ends the child with a code of its own, not in
                // the test framework's hands.
                try
                {
                    if (room.poolStartedFirst)
                        GlobalThreadPool().GetThreadCount();
                    const uint64_t used = testsupport::AddressSpaceBytes();
                    const rlim_t limit = rlim_t(used + (uint64_t(room.mebibytes) << 20));
                    const rlimit rl{limit, limit};
                    if (used == 0 || setrlimit(RLIMIT_AS, &rl) != 0)
                        _exit(NoLimit);
                    _exit(operation.run(room.maxThreads));
                }
                catch (...)
                {
                    _exit(EscapedException);
                }
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status))
                << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            if (!WIFEXITED(status))
                continue;
            const int outcome = WEXITSTATUS(status);
            if (room.mustSucceed)
                EXPECT_EQ(outcome, Succeeded);
            else
                EXPECT_TRUE(outcome == Succeeded || outcome == FailedCleanly) << "outcome " << outcome;
        }
}

// A small RGBA8 texture of ramps and noise, made before any limit is set.
CKELTexture MakeSmallSource(uint32_t size, uint32_t seed)
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, size, size));
    uint8_t* texels = texture.GetData();
    uint32_t state = seed;
    for (uint32_t i = 0; i < size * size; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const uint32_t x = i % size, y = i / size;
        texels[4 * i + 0] = uint8_t(x * 255 / size);
        texels[4 * i + 1] = uint8_t(y * 255 / size);
        texels[4 * i + 2] = uint8_t(state >> 24);
        texels[4 * i + 3] = uint8_t(255 - (state >> 28));
    }
    return texture;
}

// Whether a texture holds `format` and exactly the `expected` bytes.
bool SameBytes(const CKELTexture& texture, PixelType format, const std::vector<uint8_t>& expected)
{
    return texture.pixelFormat == format && texture.GetBufferSize() == expected.size() &&
           std::memcmp(texture.GetData(), expected.data(), expected.size()) == 0;
}

TranscoderOptions OneThreadTo(PixelType target)
{
    TranscoderOptions options;
    options.pixelFormat = target;
    options.maxThreads = 1;
    return options;
}

// Run in a child before its limit: a pool started under the limit would
// spend the room on its workers' stacks, and memory that the parent kept for
// reuse would be given back as extra room.
void StartPoolAndGiveBackKeptMemory()
{
    GlobalThreadPool().GetThreadCount();
    ReleaseKeptMemory();
}

TEST_F(ASTCAddressSpace, TwoThreadsCodingAtOnceEachGetAnAnswer)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own mappings do not suffer an address-space limit";
#endif
    // Room for one new kit context at a time but not for two: two threads
    // that both found room for one used to enter the kit together, and one
    // of them then crashed inside it.
    const CKELTexture source = MakeSmallSource(8, 777);
    const PixelType targets[] = {PixelType(ASTC_4x4), PixelType(ASTC_6x6)};
    std::vector<uint8_t> expected[2];
    for (int t = 0; t < 2; ++t)
    {
        CKELTexture work = source;
        ASSERT_TRUE(work.Transcode(OneThreadTo(targets[t])));
        expected[t].assign(work.GetData(), work.GetData() + work.GetBufferSize());
    }

    constexpr uint32_t Rounds = 100;
    constexpr int Threads = 2;
    // Each thread's tally, written to a pipe by the child for the parent.
    struct Tally
    {
        uint32_t succeeded = 0, failed = 0, wrong = 0, changedOnFailure = 0, threw = 0;
    };
    uint32_t totalSucceeded = 0, totalFailed = 0;
    for (const uint32_t mebibytes : {40u, 44u, 48u, 52u, 56u, 60u})
    {
        SCOPED_TRACE(testing::Message() << mebibytes << " MiB left");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::vector<std::thread> threads;
        std::atomic<bool> go{false};
        std::vector<Tally> tallies(Threads);
        // Every texture a thread codes is copied before the limit, so that
        // only the library's own allocations meet it.
        std::vector<std::vector<CKELTexture>> inputs(Threads);
        const int status = testsupport::RunWithRoomLeft(
            uint64_t(mebibytes) << 20,
            [&] {
                close(fds[0]);
                StartPoolAndGiveBackKeptMemory();
                for (int i = 0; i < Threads; ++i)
                {
                    inputs[i].assign(2 * Rounds, source);
                    // Started before the limit too: a thread's stack is address
                    // space as well.
                    threads.emplace_back([&, i] {
                        while (!go.load())
                            std::this_thread::yield();
                        Tally& tally = tallies[i];
                        try
                        {
                            for (uint32_t round = 0; round < 2 * Rounds; ++round)
                            {
                                const int t = int((round + uint32_t(i)) % 2);
                                CKELTexture& work = inputs[i][round];
                                if (!work.Transcode(OneThreadTo(targets[t])))
                                    ++(SameTexture(work, source) ? tally.failed : tally.changedOnFailure);
                                else if (SameBytes(work, targets[t], expected[t]))
                                    ++tally.succeeded;
                                else
                                    ++tally.wrong;
                            }
                        }
                        catch (...)
                        {
                            ++tally.threw;
                        }
                    });
                }
            },
            [&] {
                go.store(true);
                for (std::thread& thread : threads)
                    thread.join();
                for (const Tally& tally : tallies)
                    if (write(fds[1], &tally, sizeof(tally)) != ssize_t(sizeof(tally)))
                        return 1;
                return 0;
            });
        close(fds[1]);
        const bool exited = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        EXPECT_TRUE(exited) << testsupport::DescribeChildStatus(status);
        if (!exited)
        {
            close(fds[0]);
            continue;
        }
        for (int i = 0; i < Threads; ++i)
        {
            Tally tally;
            ASSERT_EQ(read(fds[0], &tally, sizeof(tally)), ssize_t(sizeof(tally)));
            EXPECT_EQ(tally.succeeded + tally.failed, 2 * Rounds);
            EXPECT_EQ(tally.wrong, 0u);
            EXPECT_EQ(tally.changedOnFailure, 0u);
            EXPECT_EQ(tally.threw, 0u);
            totalSucceeded += tally.succeeded;
            totalFailed += tally.failed;
        }
        close(fds[0]);
    }
    // Some calls must have succeeded: rooms too small for any context would
    // show nothing of two threads entering the kit.
    EXPECT_GT(totalSucceeded, 0u) << totalFailed << " calls failed";
}

TEST_F(ASTCAddressSpace, LargeBuffersMadeMeanwhileLeaveAKitContextItsRoom)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own mappings do not suffer an address-space limit";
#endif
    // Room for one new kit context and a little more: one thread codes small
    // images, each needing a new context, while another makes 32 MiB buffers
    // again and again. A buffer mapped between the room's hand-over and the
    // kit's allocation used to leave the kit without its tables, and the kit
    // then crashed.
    const CKELTexture source = MakeSmallSource(8, 31337);
    const PixelType target = PixelType(ASTC_4x4);
    struct Coder
    {
        const char* name;
        // Codes `work` to `target`; true on success, false on a failure.
        std::function<bool(CKELTexture& work)> code;
    };
    const Coder coders[] = {
        // Contexts of a stand-in kit are never kept: every call makes one.
        {"CompressASTC with a new context",
         [&](CKELTexture& work) {
             CKELTexture blocks = MakeLike(work, target);
             if (CompressASTC(work, blocks, 0, 1, ForwardingKit()) == 0)
                 return false;
             work = std::move(blocks);
             return true;
         }},
        // The real kit's context is kept, and made anew whenever the other
        // thread's shortage gave the kept one back.
        {"Transcode to ASTC 4x4", [&](CKELTexture& work) { return work.Transcode(OneThreadTo(target)); }},
    };
    const TextureHeader large(StandardPixelTypeRGBA8, 4096, 2048);
    const CKELTexture saved(large);
    // No file is made there: the save gathers the file's bytes and then fails.
    const std::string path = testing::TempDir() + "no-such-folder-" + std::to_string(getpid()) + "/room.kel";
    struct Meanwhile
    {
        const char* name;
        // One step of the other thread; it may throw std::bad_alloc.
        std::function<void()> step;
    };
    const Meanwhile others[] = {
        {"32 MiB textures made and dropped", [&] { CKELTexture texture(large); }},
        // A save first gathers the file's bytes in a buffer the texture's size.
        {"a 32 MiB texture saved", [&] { (void)saved.SaveToFile(path); }},
    };
    constexpr uint32_t Rounds = 40, Runs = 3;
    // How a child ended, as its exit code.
    enum Result
    {
        AllAnswered = 0,  // some calls succeeded, each with the right bytes
        NoneSucceeded,    // every call failed cleanly
        WrongBytes,       // a call succeeded with other bytes
        ChangedOnFailure, // a failed call altered its texture
        Threw,            // an exception came out of the library
    };
    for (const Meanwhile& other : others)
    {
        for (const Coder& coder : coders)
        {
            SCOPED_TRACE(testing::Message() << coder.name << ", " << other.name);
            std::vector<uint8_t> expected;
            {
                CKELTexture work = source;
                ASSERT_TRUE(coder.code(work));
                expected.assign(work.GetData(), work.GetData() + work.GetBufferSize());
            }
            uint32_t answered = 0;
            for (uint32_t run = 0; run < Runs; ++run)
            {
                std::vector<CKELTexture> inputs;
                std::atomic<bool> go{false}, done{false};
                std::atomic<int> result{AllAnswered};
                std::vector<std::thread> threads;
                const int status = testsupport::RunWithRoomLeft(
                    GetASTCKitContextBytes(1) + (uint64_t(4) << 20),
                    [&] {
                        StartPoolAndGiveBackKeptMemory();
                        inputs.assign(Rounds, source);
                        // Both threads start before the limit: their stacks are
                        // address space too.
                        threads.emplace_back([&] {
                            while (!go.load())
                                std::this_thread::yield();
                            uint32_t succeeded = 0;
                            try
                            {
                                for (CKELTexture& work : inputs)
                                {
                                    if (!coder.code(work))
                                    {
                                        if (!SameTexture(work, source))
                                            result = ChangedOnFailure;
                                    }
                                    else if (SameBytes(work, target, expected))
                                        ++succeeded;
                                    else
                                        result = WrongBytes;
                                }
                            }
                            catch (...)
                            {
                                result = Threw;
                            }
                            if (succeeded == 0 && result == AllAnswered)
                                result = NoneSucceeded;
                            done = true;
                        });
                        threads.emplace_back([&] {
                            while (!go.load())
                                std::this_thread::yield();
                            while (!done.load())
                            {
                                try
                                {
                                    other.step();
                                }
                                catch (const std::bad_alloc&)
                                {
                                }
                                // A pause between steps leaves the coding thread room now and then.
                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            }
                        });
                    },
                    [&] {
                        go = true;
                        for (std::thread& thread : threads)
                            thread.join();
                        return result.load();
                    });
                EXPECT_TRUE(status != -1 && WIFEXITED(status))
                    << "run " << run << ": " << testsupport::DescribeChildStatus(status);
                if (status == -1 || !WIFEXITED(status))
                    continue;
                const int outcome = WEXITSTATUS(status);
                EXPECT_TRUE(outcome == AllAnswered || outcome == NoneSucceeded)
                    << "run " << run << ": " << testsupport::DescribeChildStatus(status)
                    << " (2: wrong bytes, 3: changed on failure, 4: an exception)";
                answered += outcome == AllAnswered ? 1 : 0;
            }
            // Calls that all failed would show nothing of the kit's room.
            EXPECT_GT(answered, 0u);
        }
    }
}

CKELTexture MakeFilled(PixelType format, uint32_t width, uint32_t height, uint32_t channelType = UnsignedByteNorm)
{
    return testsupport::MakeNoiseTexture(format, width, height, 1, channelType, 1, sRGB);
}

TEST_F(ASTCAddressSpace, SavesAndEncodersMeanwhileLeaveAKitContextItsRoom)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own mappings do not suffer an address-space limit";
#endif
    // Room for one new kit context and a little more: one thread makes new
    // contexts again and again, while another saves images or encodes. The
    // image writers' and zlib's buffers and the encoders' working memory
    // allocated between a room's hand-over and the kit's allocation used to
    // leave the kit without its tables, and the kit then crashed. Calls may
    // fail for want of memory; no child may end by a signal.
    const CKELTexture source = MakeSmallSource(8, 4711);
    const PixelType target = PixelType(ASTC_4x4);
    std::vector<uint8_t> expected;
    {
        CKELTexture work = source;
        ASSERT_TRUE(work.Transcode(OneThreadTo(target)));
        expected.assign(work.GetData(), work.GetData() + work.GetBufferSize());
    }
    const CKELTexture rgba = MakeFilled(StandardPixelTypeRGBA8, 2048, 2048);
    const CKELTexture rgbFloat = MakeFilled(PixelType('r', 'g', 'b', 0, 32, 32, 32, 0), 1024, 1024, SignedFloat);
    const CKELTexture encoderSource = MakeFilled(StandardPixelTypeRGBA8, 128, 128);
    // No file is made there: each save encodes the whole image in memory and
    // then fails to create its file.
    const std::string folder = testing::TempDir() + "no-such-folder-" + std::to_string(getpid()) + "/";
    const auto save = [&](const CKELTexture& texture, std::string name) {
        return [&texture, path = folder + name] { (void)texture.SaveSurfaceToImageFile(path); };
    };
    const auto encode = [&](PixelType format, uint32_t quality) {
        return [&encoderSource, format, quality] {
            CKELTexture work = encoderSource;
            TranscoderOptions options = OneThreadTo(format);
            options.quality = quality;
            (void)work.Transcode(options);
        };
    };
    struct Meanwhile
    {
        const char* name;
        uint32_t steps;
        // One step of the other thread; it may throw std::bad_alloc.
        std::function<void()> step;
    };
    const Meanwhile others[] = {
        {"PNG saves", 1, save(rgba, "room.png")},
        {"JPEG saves", 1, save(rgba, "room.jpg")},
        {"BMP saves", 1, save(rgba, "room.bmp")},
        {"TGA saves", 1, save(rgba, "room.tga")},
        {"Radiance saves", 1, save(rgbFloat, "room.hdr")},
        {"BC1 and BC7 encodes", 1,
         [bc1 = encode(PixelType(BC1), 0), bc7 = encode(PixelType(15), 0)] { bc1(), bc7(); }},
        {"ETC2 encodes", 1, encode(PixelType(ETC2_RGBA), uint32_t(VorluneCompressorQuality::ETCFast))},
        {"Basis ETC1S encodes", 1, encode(PixelType(BASISU_ETC1S), 0)},
        {"Basis UASTC encodes", 1, encode(PixelType(BASISU_UASTC), 0)},
        {"fast KELTC encodes", 1, encode(PixelType(KELTCII_4bpp), uint32_t(VorluneCompressorQuality::KELTCFast))},
        {"high-quality KELTC encodes", 1,
         encode(PixelType(KELTCI_4bpp_RGBA), uint32_t(VorluneCompressorQuality::KELTCNormal))},
    };
    // How a child ended, as its exit code.
    enum Result
    {
        Answered = 0,     // every call succeeded with the right bytes or failed
        WrongBytes,       // a call succeeded with other bytes
        ChangedOnFailure, // a failed call altered its texture
        Threw,            // an exception other than a shortage came out
    };
    for (const Meanwhile& other : others)
        for (const uint32_t mebibytes : {4u, 20u})
        {
            SCOPED_TRACE(testing::Message() << other.name << ", a context and " << mebibytes << " MiB left");
            std::atomic<bool> go{false}, done{false};
            std::atomic<int> result{Answered};
            std::vector<std::thread> threads;
            const int status = testsupport::RunWithRoomLeft(
                GetASTCKitContextBytes(1) + (uint64_t(mebibytes) << 20),
                [&] {
                    // A hang ends the child by a signal of its own.
                    alarm(120);
                    StartPoolAndGiveBackKeptMemory();
                    // Both threads start before the limit: their stacks are
                    // address space too.
                    threads.emplace_back([&] {
                        while (!go.load())
                            std::this_thread::yield();
                        try
                        {
                            while (!done.load())
                            {
                                CKELTexture work = source;
                                if (!work.Transcode(OneThreadTo(target)))
                                {
                                    if (!SameTexture(work, source))
                                        result = ChangedOnFailure;
                                }
                                else if (!SameBytes(work, target, expected))
                                    result = WrongBytes;
                                // The next call makes a new context.
                                ReleaseKeptMemory();
                            }
                        }
                        catch (const std::bad_alloc&)
                        {
                        }
                        catch (...)
                        {
                            result = Threw;
                        }
                    });
                    threads.emplace_back([&] {
                        while (!go.load())
                            std::this_thread::yield();
                        for (uint32_t step = 0; step < other.steps; ++step)
                        {
                            try
                            {
                                other.step();
                            }
                            catch (const std::bad_alloc&)
                            {
                            }
                            catch (...)
                            {
                                result = Threw;
                            }
                        }
                        done = true;
                    });
                },
                [&] {
                    go = true;
                    for (std::thread& thread : threads)
                        thread.join();
                    return result.load();
                });
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == Answered)
                << testsupport::DescribeChildStatus(status)
                << " (1: wrong bytes, 2: changed on failure, 3: an exception)";
        }
}

TEST_F(ASTCAddressSpace, AllocatorArenasAndThreadsMadeMeanwhileLeaveAKitContextItsRoom)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own mappings do not suffer an address-space limit";
#endif
    // Room for one new kit context and a little more: one thread codes a
    // small texture to eight ASTC block sizes in turn, each needing a new
    // context, while another thread works nonstop. A thread that the C
    // library's allocator could not give an arena of its own when the limit
    // was reached tries again on each of its allocations, and the room freed
    // for the kit (with an idle context given back beside it) used to be
    // enough for a new arena's 64 MiB: one small allocation took the room and
    // the kit crashed. A band thread of the high-quality KELTC encoder started
    // meanwhile took it with its stack. Calls may fail for want of memory; no
    // child may end by a signal.
    const CKELTexture source = MakeSmallSource(16, 2024);
    const PixelType targets[] = {PixelType(ASTC_4x4), PixelType(ASTC_5x4), PixelType(ASTC_5x5),
                                 PixelType(ASTC_6x5), PixelType(ASTC_6x6), PixelType(ASTC_8x5),
                                 PixelType(ASTC_8x6), PixelType(ASTC_8x8)};
    std::vector<std::vector<uint8_t>> expected;
    for (const PixelType target : targets)
    {
        CKELTexture work = source;
        ASSERT_TRUE(work.Transcode(OneThreadTo(target)));
        expected.emplace_back(work.GetData(), work.GetData() + work.GetBufferSize());
    }
    CKELTexture astcBlocks = MakeFilled(StandardPixelTypeRGBA8, 16, 16);
    ASSERT_TRUE(astcBlocks.Transcode(OneThreadTo(PixelType(ASTC_4x4))));
    const CKELTexture rgba = MakeFilled(StandardPixelTypeRGBA8, 16, 16);
    const CKELTexture encoderSource = MakeFilled(StandardPixelTypeRGBA8, 64, 64);
    // No file is made there: each save gathers or encodes the whole file in
    // memory and then fails to create it.
    const std::string folder = testing::TempDir() + "no-such-folder-" + std::to_string(getpid()) + "/";
    struct Meanwhile
    {
        const char* name;
        // Whether the child keeps an idle context when its limit is set: a
        // shortage gives it back, and the room freed for a new one is then
        // beside it.
        bool idleContext;
        // One step of the other thread; it may throw std::bad_alloc.
        std::function<void()> step;
    };
    const Meanwhile others[] = {
        {".kel saves", true, [&] { (void)rgba.SaveToFile(folder + "arena.kel"); }},
        {".astc saves", true, [&] { (void)astcBlocks.SaveToFile(folder + "arena.astc"); }},
        // Every thread the machine has: the encoder starts band threads.
        {"high-quality KELTC encodes", false,
         [&] {
             CKELTexture work = encoderSource;
             TranscoderOptions options;
             options.pixelFormat = PixelType(KELTCI_4bpp_RGBA);
             options.quality = uint32_t(VorluneCompressorQuality::KELTCNormal);
             (void)work.Transcode(options);
         }},
        {"TGA saves", false, [&] { (void)rgba.SaveSurfaceToImageFile(folder + "arena.tga"); }},
        {"BC3 encodes", false,
         [&] {
             CKELTexture work = encoderSource;
             (void)work.Transcode(OneThreadTo(PixelType(BC3)));
         }},
    };
    // Each child asks for this many new contexts. Without the fence and the
    // thread starts' wait, a few children of the table crashed in every run.
    constexpr uint32_t Rounds = 6, Children = 10;
    // How a child ended, as its exit code.
    enum Result
    {
        Answered = 0,     // every call succeeded with the right bytes or failed
        WrongBytes,       // a call succeeded with other bytes
        ChangedOnFailure, // a failed call altered its texture
        Threw,            // an exception other than a shortage came out
    };
    for (const uint32_t mebibytes : {4u, 12u, 20u, 40u})
        for (const Meanwhile& other : others)
        {
            SCOPED_TRACE(testing::Message() << other.name << ", a context and " << mebibytes << " MiB left");
            std::atomic<bool> go{false}, done{false};
            std::atomic<int> result{Answered};
            std::vector<std::thread> threads;
            // The children of a case run side by side.
            pid_t children[Children];
            for (pid_t& child : children)
                child = testsupport::StartWithRoomLeft(
                    GetASTCKitContextBytes(1) + (uint64_t(mebibytes) << 20),
                    [&] {
                        // A hang ends the child by a signal of its own.
                        alarm(60);
                        StartPoolAndGiveBackKeptMemory();
                        if (other.idleContext)
                        {
                            CKELTexture work = source;
                            if (!work.Transcode(OneThreadTo(targets[0])))
                                _exit(WrongBytes);
                        }
                        // Both threads start before the limit: their stacks
                        // are address space too.
                        threads.emplace_back([&] {
                            while (!go.load())
                                std::this_thread::yield();
                            try
                            {
                                for (uint32_t round = 0; round < Rounds; ++round)
                                {
                                    // Never the idle context's block size first.
                                    const size_t t = (round + 1) % std::size(targets);
                                    CKELTexture work = source;
                                    if (!work.Transcode(OneThreadTo(targets[t])))
                                    {
                                        if (!SameTexture(work, source))
                                            result = ChangedOnFailure;
                                    }
                                    else if (!SameBytes(work, targets[t], expected[t]))
                                        result = WrongBytes;
                                }
                            }
                            catch (const std::bad_alloc&)
                            {
                            }
                            catch (...)
                            {
                                result = Threw;
                            }
                            done = true;
                        });
                        threads.emplace_back([&] {
                            while (!go.load())
                                std::this_thread::yield();
                            while (!done.load())
                            {
                                try
                                {
                                    other.step();
                                }
                                catch (const std::bad_alloc&)
                                {
                                }
                                catch (...)
                                {
                                    result = Threw;
                                }
                            }
                        });
                    },
                    [&] {
                        go = true;
                        for (std::thread& thread : threads)
                            thread.join();
                        return result.load();
                    });
            uint32_t signalled = 0;
            for (const pid_t child : children)
            {
                const int status = testsupport::WaitForChild(child);
                if (status != -1 && WIFSIGNALED(status))
                    ++signalled;
                EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == Answered)
                    << testsupport::DescribeChildStatus(status)
                    << " (1: wrong bytes, 2: changed on failure, 3: an exception)";
            }
            EXPECT_EQ(signalled, 0u) << "children ended by a signal, of " << Children;
        }
}

// What another thread's allocation at the worst moment maps, inside the
// kit's context allocation of a stand-in kit: a new heap of the C library's
// allocator (64 MiB of address space, reserved for a new arena), and then
// the block of the kit's tables (33,983,600 bytes), both let go again before
// the real kit allocates. Records whether the tables still found room.
enum HeapBesideRoom
{
    KitNotEntered = 0, // the call found no room and did not enter the kit
    NoHeapMapped,      // the heap could not be mapped: the room stayed whole
    HeapBesideTables,  // both the heap and the tables were mapped
    HeapTookTheRoom,   // the heap was mapped where the tables needed the room
};
std::atomic<int> heapBesideRoom{KitNotEntered};

astcenc_error ContextAllocAfterAHeap(const astcenc_config* config, unsigned threadCount, astcenc_context** context)
{
    const auto reserve = [](size_t bytes) {
        return mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    };
    constexpr size_t HeapBytes = size_t(64) << 20, TableBytes = 33983600;
    void* heap = reserve(HeapBytes);
    if (heap == MAP_FAILED)
        heapBesideRoom = NoHeapMapped;
    else
    {
        void* tables = reserve(TableBytes);
        heapBesideRoom = tables == MAP_FAILED ? HeapTookTheRoom : HeapBesideTables;
        if (tables != MAP_FAILED)
            munmap(tables, TableBytes);
        munmap(heap, HeapBytes);
    }
    return astcenc_context_alloc(config, threadCount, context);
}

TEST_F(ASTCAddressSpace, NoAllocatorHeapFitsInTheRoomOfANewContext)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own mappings do not suffer an address-space limit";
#endif
    // Whatever the limit leaves beside the room of a new context, a new heap
    // of the C library's allocator, mapped between the room's hand-over and
    // the kit's allocation (as a thread without an arena of its own does on
    // any small allocation), either fits beside the room or not at all. Room
    // left in steps of 1 MiB from none to more than one heap beyond the
    // context's: without the fence, those that leave less than a heap beside
    // the room but a heap with it gave the heap part of the room.
    static const ASTCKit kit = {astcenc_config_init,    ContextAllocAfterAHeap,  astcenc_context_free,
                                astcenc_compress_image, astcenc_compress_reset,  astcenc_decompress_image,
                                astcenc_decompress_reset};
    const CKELTexture source = MakeSmallSource(8, 4242);
    uint32_t heapsBeside = 0, noHeap = 0;
    for (uint32_t mebibytes = 0; mebibytes <= 72; ++mebibytes)
    {
        SCOPED_TRACE(testing::Message() << "a context and " << mebibytes << " MiB left");
        const int status = testsupport::RunWithRoomLeft(
            GetASTCKitContextBytes(1) + (uint64_t(mebibytes) << 20), [] { StartPoolAndGiveBackKeptMemory(); },
            [&] {
                CKELTexture blocks = MakeLike(source, PixelType(ASTC_4x4));
                (void)CompressASTC(source, blocks, 0, 1, kit);
                return heapBesideRoom.load();
            });
        ASSERT_TRUE(status != -1 && WIFEXITED(status)) << testsupport::DescribeChildStatus(status);
        EXPECT_NE(WEXITSTATUS(status), HeapTookTheRoom);
        heapsBeside += WEXITSTATUS(status) == HeapBesideTables ? 1 : 0;
        noHeap += WEXITSTATUS(status) == NoHeapMapped ? 1 : 0;
    }
    // Both ends of the range were reached: the steps are fine enough.
    EXPECT_GT(heapsBeside, 0u);
    EXPECT_GT(noHeap, 0u);
}

TEST_F(ASTCAddressSpace, IdleContextsAreGivenUpForANewOne)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own mappings do not suffer an address-space limit";
#endif
    // Two idle contexts fill the room, so a third configuration's context
    // can only be had once they are freed. Each call must give the kit's
    // own blocks.
    const CKELTexture source = MakeSmallSource(16, 4242);
    const PixelType targets[] = {PixelType(ASTC_4x4), PixelType(ASTC_5x5), PixelType(ASTC_6x6)};
    std::vector<uint8_t> expected[3];
    for (int t = 0; t < 3; ++t)
    {
        CKELTexture target = MakeLike(source, targets[t]);
        ASSERT_NE(CompressASTC(source, target, 0, 1, ForwardingKit()), 0u);
        expected[t].assign(target.GetData(), target.GetData() + target.GetBufferSize());
    }
    std::vector<CKELTexture> targetTextures;
    const uint64_t room = 2 * GetASTCKitContextBytes(1) + (uint64_t(10) << 20);
    const int status = testsupport::RunWithRoomLeft(
        room,
        [&] {
            StartPoolAndGiveBackKeptMemory();
            for (const PixelType target : targets)
                targetTextures.push_back(MakeLike(source, target));
        },
        [&] {
            // The real kit's contexts are kept once a call is done with them.
            for (int t = 0; t < 3; ++t)
            {
                if (CompressASTC(source, targetTextures[t], 0, 1) != expected[t].size())
                    return 10 + t;
                if (std::memcmp(targetTextures[t].GetData(), expected[t].data(), expected[t].size()) != 0)
                    return 20 + t;
            }
            return 0;
        });
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << testsupport::DescribeChildStatus(status)
        << " (1x: call x failed, 2x: its blocks differ from the kit's; calls count from 0)";
}

TEST_F(ASTCAddressSpace, KitContextsFitInTheirEstimate)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own mappings do not suffer an address-space limit";
#endif
    // The kit itself, under a limit of exactly what the drivers reckon a
    // context takes: a later kit that needs more shows here, before the
    // drivers let it crash. Contexts of one thread also code a small image,
    // whose calls must find their room in the same estimate.
    struct Case
    {
        uint32_t x, y, z;
        astcenc_profile profile;
        float preset;
        uint32_t flags;
        uint32_t threads;
    };
    const Case cases[] = {
        {4, 4, 1, ASTCENC_PRF_LDR, ASTCENC_PRE_FASTEST, ASTCENC_FLG_SELF_DECOMPRESS_ONLY, 1},
        {6, 6, 1, ASTCENC_PRF_LDR_SRGB, ASTCENC_PRE_MEDIUM, ASTCENC_FLG_SELF_DECOMPRESS_ONLY, 4},
        {12, 12, 1, ASTCENC_PRF_LDR, ASTCENC_PRE_EXHAUSTIVE, ASTCENC_FLG_SELF_DECOMPRESS_ONLY, 1},
        {8, 5, 1, ASTCENC_PRF_HDR, ASTCENC_PRE_THOROUGH, ASTCENC_FLG_SELF_DECOMPRESS_ONLY, 16},
        {4, 4, 4, ASTCENC_PRF_LDR, ASTCENC_PRE_FAST, ASTCENC_FLG_SELF_DECOMPRESS_ONLY, 8},
        {6, 6, 6, ASTCENC_PRF_LDR, ASTCENC_PRE_FAST, ASTCENC_FLG_DECOMPRESS_ONLY, 1},
        {10, 10, 1, ASTCENC_PRF_LDR_SRGB, ASTCENC_PRE_FAST, ASTCENC_FLG_DECOMPRESS_ONLY, 1},
    };
    const astcenc_swizzle identity{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << "x" << c.y << "x" << c.z << ", preset " << c.preset << ", flags "
                                        << c.flags << ", " << c.threads << " threads");
        astcenc_config config{};
        ASSERT_EQ(astcenc_config_init(c.profile, c.x, c.y, c.z, c.preset, c.flags, &config), ASTCENC_SUCCESS);
        // A 16x16 image of one slice (or 16 deep for 3D blocks) and its blocks,
        // made before the limit.
        const uint32_t depth = c.z == 1 ? 1 : 16;
        std::vector<uint8_t> texels(size_t(16) * 16 * depth * 8, 0x40);
        std::vector<void*> slices(depth);
        const size_t sliceBytes = size_t(16) * 16 * (c.profile == ASTCENC_PRF_HDR ? 8 : 4);
        for (uint32_t z = 0; z < depth; ++z)
            slices[z] = texels.data() + z * sliceBytes;
        astcenc_image image{16, 16, depth, c.profile == ASTCENC_PRF_HDR ? ASTCENC_TYPE_F16 : ASTCENC_TYPE_U8,
                            slices.data()};
        std::vector<uint8_t> blocks(size_t(16) * 16 * depth * 16);
        const size_t blockBytes =
            size_t((16 + c.x - 1) / c.x) * ((16 + c.y - 1) / c.y) * ((depth + c.z - 1) / c.z) * 16;
        const int status = testsupport::RunWithRoomLeft(
            GetASTCKitContextBytes(c.threads), [] { ReleaseKeptMemory(); },
            [&] {
                astcenc_context* context = nullptr;
                if (astcenc_context_alloc(&config, c.threads, &context) != ASTCENC_SUCCESS || context == nullptr)
                    return 1;
                astcenc_error coded = ASTCENC_SUCCESS;
                if (c.threads == 1 && (c.flags & ASTCENC_FLG_DECOMPRESS_ONLY) != 0)
                    coded = astcenc_decompress_image(context, blocks.data(), blockBytes, &image, &identity, 0);
                else if (c.threads == 1)
                    coded = astcenc_compress_image(context, &image, &identity, blocks.data(), blockBytes, 0);
                astcenc_context_free(context);
                return coded == ASTCENC_SUCCESS ? 0 : 2;
            });
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << testsupport::DescribeChildStatus(status) << " (1: no context, 2: the image was not coded)";
    }
}

} // namespace
