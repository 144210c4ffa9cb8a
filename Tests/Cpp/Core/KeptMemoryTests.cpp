// Memory the library keeps for reuse is given back when an allocation cannot
// be had otherwise: a call that succeeds in a process short of memory still
// succeeds after earlier calls left freed texture buffers or idle ASTC
// contexts behind (each such case runs in a forked child under an RLIMIT_AS a
// given amount above what the child already uses), threads that fail at once
// all try again, and a releaser that is unregistered is never run again.
#include "Codecs/ASTC/ASTCCodec.h"
#include "Core/KeptMemory.h"
#include "Core/TextureBuffer.h"
#include "Core/ThreadPool.h"
#include "Support/MemoryTestSupport.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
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

} // namespace
