// ASTC coding in a process that is short of address space: however little
// room is left, every call returns, either with the blocks or texels it gives
// with room to spare or with a failure that leaves the texture as it was.
// Each case runs in a forked child under an RLIMIT_AS a given amount above
// what the child already uses.
#include "Codecs/ASTC/ASTCCodec.h"
#include "Core/ThreadPool.h"
#include "Support/MemoryTestSupport.h"

#include <gtest/gtest.h>

#include <astcenc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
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
// new context, whatever earlier tests in this process left idle.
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

TEST(ASTCAddressSpace, EveryCallReturnsWhateverRoomIsLeft)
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

} // namespace
