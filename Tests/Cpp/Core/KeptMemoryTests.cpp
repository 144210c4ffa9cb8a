// Memory the library keeps for reuse is given back when an allocation cannot
// be had otherwise: a call that succeeds in a process short of memory still
// succeeds after earlier calls left freed texture buffers or idle ASTC
// contexts behind. Each case runs in a forked child under an RLIMIT_AS a given
// amount above what the child already uses.
#include "Codecs/ASTC/ASTCCodec.h"
#include "Core/KeptMemory.h"
#include "Core/TextureBuffer.h"
#include "Core/ThreadPool.h"
#include "Support/MemoryTestSupport.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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
    // only fits once that is given back.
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
    for (const Sequence& sequence : sequences)
    {
        SCOPED_TRACE(sequence.name);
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
                if (!work.Transcode(toFloats))
                    return 2;
                return Fingerprint(work) == expected ? 0 : 3;
            });
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << testsupport::DescribeChildStatus(status)
            << " (1: the sequence failed, 2: the conversion failed, 3: it gave other bytes)";
    }
}

} // namespace
