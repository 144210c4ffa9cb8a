// ASTC drivers: sizes and placement of every surface, LDR and HDR data,
// thread shares, kit failures, and agreement with Arm's astcenc command line.
#include "Codecs/ASTC/ASTCCodec.h"
#include "Core/StartupTables.h"
#include "Core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace keltexture;

namespace
{

// ---- Test textures ---------------------------------------------------------

uint32_t NextRandom(uint32_t& state)
{
    // Advances the state in place with a linear congruential step and returns only its top 8 bits,
    // so every result lies in 0..255; the same seed always yields the same sequence, which keeps
    // the test textures reproducible.
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

// IEEE half from a float in the normal half range (test values only).
uint16_t FloatToHalf(float value)
{
    // Reinterprets the float's bits through memcpy, which avoids the aliasing problems of a
    // pointer cast.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    // Rebiases the exponent from float's 127 to half's 15; for example 1.0f has exponent 127,
    // which becomes 15.
    const int32_t exponent = int32_t((bits >> 23) & 0xFF) - 127 + 15;
    // Anything that would be a half subnormal or smaller becomes a zero of the same sign;
    // exponents above the half range are not clamped, so inputs must stay below the half maximum.
    if (exponent <= 0)
        return uint16_t(sign);
    // Keeps the top 10 mantissa bits and drops the other 13, so the result truncates toward zero;
    // 1.0f gives 15 << 10, which is 0x3C00.
    return uint16_t(sign | uint32_t(exponent) << 10 | ((bits >> 13) & 0x3FF));
}

// Inverse of FloatToHalf for any finite half: subnormals scale the mantissa by 2^-24, and normals
// add the implicit leading bit and scale by 2^(exponent-25).
float HalfToFloat(uint16_t half)
{
    const uint32_t exponent = (half >> 10) & 0x1F, mantissa = half & 0x3FF;
    // For 0x3C00 the exponent is 15 and the mantissa 0, so the value is 1024 * 2^-10 = 1.0.
    const float magnitude = exponent == 0 ? std::ldexp(float(mantissa), -24)
                                          : std::ldexp(float(mantissa | 0x400), int(exponent) - 25);
    return (half & 0x8000) ? -magnitude : magnitude;
}

// Smooth colour ramps with a little noise and a varying alpha, different for
// every seed: enough structure that each block is a real search for the kit.
void FillLDR(uint8_t* texels, uint64_t count, uint32_t width, uint32_t seed)
{
    // Mixes the seed into the generator so that surfaces with different seeds get different noise
    // as well as different offsets.
    uint32_t state = seed * 7919u + 1;
    for (uint64_t i = 0; i < count; ++i)
    {
        // Texels are numbered row by row, so y keeps growing across depth slices; a volume surface
        // is filled as one tall image.
        const uint32_t x = uint32_t(i % width), y = uint32_t(i / width);
        // The uint8_t casts wrap the ramps modulo 256 instead of saturating, so wide textures
        // repeat the gradient.
        texels[4 * i + 0] = uint8_t(x * 9 + seed * 31 + NextRandom(state) % 8);
        texels[4 * i + 1] = uint8_t(y * 7 + seed * 17 + NextRandom(state) % 8);
        texels[4 * i + 2] = uint8_t((x + y) * 5 + NextRandom(state) % 16);
        // Alpha falls along x and carries a little noise, so the alpha channel also has to be
        // searched instead of staying a constant 255.
        texels[4 * i + 3] = uint8_t(255 - x * 3 - NextRandom(state) % 4);
    }
}

// Smooth HDR ramps from about 1/4 to 40, with a little noise.
void FillHDR(uint8_t* texels, uint64_t count, uint32_t width, uint32_t seed)
{
    // A different multiplier and offset from FillLDR, so an HDR surface never shares its noise
    // with the LDR surface of the same seed.
    uint32_t state = seed * 104729u + 3;
    // Views the byte buffer as halves, so the caller must provide 8 bytes per texel: four 16-bit
    // channels.
    uint16_t* halves = reinterpret_cast<uint16_t*>(texels);
    for (uint64_t i = 0; i < count; ++i)
    {
        const float x = float(i % width), y = float(i / width);
        // Red runs from 2 up along x, and the noise adds at most 255/2048, about 0.12.
        halves[4 * i + 0] = FloatToHalf(2.0f + x * 0.5f + float(NextRandom(state)) / 2048.0f);
        // Green grows with the seed, so later surfaces reach larger values; only this channel
        // depends on the seed.
        halves[4 * i + 1] = FloatToHalf(0.5f + y * 0.25f * float(seed + 1));
        // Blue is 2^((x-y)/8), which is 1 on the diagonal and falls below 1 above it, so the data
        // spans values on both sides of 1.
        halves[4 * i + 2] = FloatToHalf(std::exp2((x - y) / 8.0f));
        halves[4 * i + 3] = FloatToHalf(1.0f);
    }
}

// Texture dimensions in texels and the counts of levels, array members and faces; only width and
// height are required, and everything else defaults to 1.
struct Shape
{
    uint32_t width, height, depth = 1, mips = 1, members = 1, faces = 1;
};

// A source texture of the shape, each surface filled with its own pattern.
CKELTexture MakeSource(const Shape& s, uint32_t colourSpace = Linear, bool hdr = false)
{
    // TextureHeader takes the height before the width. HDR sources are RGBA16 with SignedFloat
    // channels, and LDR sources are RGBA8 with normalised bytes.
    CKELTexture texture(TextureHeader(hdr ? StandardPixelTypeRGBA16 : StandardPixelTypeRGBA8, s.height, s.width,
                                      s.depth, s.mips, s.members, s.faces, colourSpace,
                                      hdr ? SignedFloat : UnsignedByteNorm));
    // Pre-incremented for each surface, so seeds run from 1 in level, member, face order and no
    // two surfaces share a pattern.
    uint32_t seed = 0;
    for (uint32_t level = 0; level < s.mips; ++level)
        for (uint32_t member = 0; member < s.members; ++member)
            for (uint32_t face = 0; face < s.faces; ++face)
            {
                // Texels in the whole surface at this level, depth included, filled from slice 0
                // on the assumption that a surface's slices are contiguous.
                const uint64_t count =
                    uint64_t(texture.GetWidth(level)) * texture.GetHeight(level) * texture.GetDepth(level);
                uint8_t* texels = texture.GetDataPointer(level, member, face, 0);
                if (hdr)
                    FillHDR(texels, count, texture.GetWidth(level), ++seed);
                else
                    FillLDR(texels, count, texture.GetWidth(level), ++seed);
            }
    // The returned texture is what every test compresses, so its contents must stay deterministic
    // across runs.
    return texture;
}

// An empty texture of the source's shape in another format.
CKELTexture MakeLike(const TextureHeader& source, PixelType format)
{
    // Copies every header field: dimensions, level, member and face counts, colour space and
    // channel type. Only the pixel format changes, so the buffer is sized for the new format.
    TextureHeader header = source;
    header.pixelFormat = format;
    return CKELTexture(header);
}

// Copies size bytes from data; vectors compare equal and print their contents in gtest failures.
std::vector<uint8_t> Bytes(const uint8_t* data, uint64_t size) { return std::vector<uint8_t>(data, data + size); }

// One surface of a level, with its byte count taken from GetDataSize with both flags false, as in
// the other tests that slice out single surfaces.
std::vector<uint8_t> SurfaceBytes(const CKELTexture& texture, uint32_t level, uint32_t member, uint32_t face)
{
    // The size depends only on the level, since every member and face of a level has the same
    // footprint.
    return Bytes(texture.GetDataPointer(level, member, face, 0),
                 texture.GetDataSize(int32_t(level), false, false));
}

// Peak signal-to-noise ratio over all bytes, alpha included, against a peak of 255.
double PSNR8(const uint8_t* a, const uint8_t* b, uint64_t count)
{
    double sum = 0;
    for (uint64_t i = 0; i < count; ++i)
        sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    // Identical inputs would divide by zero, so they score a fixed 99. One byte off by 1 in 4
    // bytes gives an MSE of 0.25 and about 54.2 dB.
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(count) / sum);
}

// ---- Sizes, placement and round trips ------------------------------------

struct SizeCase
{
    // An ASTC pixel type value, passed to PixelType and shown by SCOPED_TRACE.
    uint32_t format;
    Shape shape;
    // The block count, found by rounding each dimension up to whole blocks at every level, times
    // 16 bytes per block.
    uint32_t expectedBytes;
    double minPSNR; // the fastest preset on noisy texels; slices coded from the wrong data score far lower
};

// Checks the buffer size and the compressor's returned byte count against the hand count, and then
// checks that the decoded image is close enough to the source.
TEST(ASTCCodec, SurfaceSizesFollowTheBlockFootprint)
{
    // Worked counts: 16x16 in 6x6 gives 3x3 blocks, which is 144 bytes. 4x5x2 in 3x3x3 gives 2x2x1
    // blocks, and 5x4 with 3 slices in 4x4 gives 2x1 blocks per slice. For 13x21 in 12x10 over
    // five levels, level 0 takes 2x3 blocks and each smaller level takes one, so the total is 10
    // blocks.
    const SizeCase cases[] = {
        {ASTC_6x6, {16, 16}, 3 * 3 * 16, 30},
        {ASTC_4x4x4, {8, 8, 8}, 2 * 2 * 2 * 16, 22}, // all eight slices form one image
        {ASTC_3x3x3, {4, 5, 2}, 2 * 2 * 1 * 16, 35},
        {ASTC_4x4, {5, 4, 3}, 2 * 1 * 3 * 16, 35},   // 2D blocks: every slice on its own
        {ASTC_12x10, {13, 21, 1, 5}, (2 * 3 + 1 + 1 + 1 + 1) * 16, 25},
    };
    // Each case uses a fresh source, so seeds and patterns start over for each format.
    for (const SizeCase& c : cases)
    {
        SCOPED_TRACE(c.format);
        const CKELTexture source = MakeSource(c.shape);
        CKELTexture astc = MakeLike(source, PixelType(c.format));
        // The size check comes before compression, so a wrong buffer layout is reported apart from
        // a wrong compressor result.
        ASSERT_EQ(astc.GetBufferSize(), c.expectedBytes);
        ASSERT_EQ(CompressASTC(source, astc, uint32_t(VorluneCompressorQuality::ASTCVeryFast), 0), c.expectedBytes);
        CKELTexture decoded = MakeLike(source, StandardPixelTypeRGBA8);
        // DecompressASTC returns the bytes it wrote, so success means the full RGBA8 buffer of the
        // source's shape.
        ASSERT_EQ(astc.DecompressASTC(decoded), source.GetBufferSize());
        EXPECT_GT(PSNR8(source.GetData(), decoded.GetData(), source.GetBufferSize()), c.minPSNR);
    }
}

// Each block size covers a 1x1 image with a single 16-byte block, and decoding gives back 4 bytes.
TEST(ASTCCodec, OneTexelLevelIsOneBlockForEveryBlockSize)
{
    const CKELTexture source = MakeSource({1, 1});
    // Walks every format that GetASTCBlockSizeMap lists, so a newly added block size is covered
    // without changing this test.
    for (const auto& [format, block] : GetASTCBlockSizeMap())
    {
        SCOPED_TRACE(format);
        CKELTexture astc = MakeLike(source, PixelType(format));
        // Quality 0 with one thread.
        ASSERT_EQ(CompressASTC(source, astc, 0, 1), 16u);
        CKELTexture decoded = MakeLike(source, StandardPixelTypeRGBA8);
        ASSERT_EQ(astc.DecompressASTC(decoded), 4u);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(decoded.GetData()[c], source.GetData()[c], 1);
    }
}

// Every surface of a texture with levels, array members and faces lands where
// the texture addresses it, and equals the same surface coded on its own.
TEST(ASTCCodec, EverySurfaceIsCodedInPlace)
{
    // 24x20, five levels, two array members and six faces: 60 surfaces, each with its own seed.
    const Shape shape{24, 20, 1, 5, 2, 6};
    const CKELTexture source = MakeSource(shape);
    CKELTexture astc = MakeLike(source, PixelType(ASTC_5x4));
    // The whole texture is compressed in one call, with a thread count of 0.
    ASSERT_EQ(CompressASTC(source, astc, 0, 0), astc.GetBufferSize());
    CKELTexture decoded = MakeLike(source, StandardPixelTypeRGBA8);
    ASSERT_EQ(astc.DecompressASTC(decoded), decoded.GetBufferSize());

    for (uint32_t level = 0; level < shape.mips; ++level)
        for (uint32_t member = 0; member < shape.members; ++member)
            for (uint32_t face = 0; face < shape.faces; ++face)
            {
                SCOPED_TRACE(testing::Message() << level << "/" << member << "/" << face);
                // Wraps one surface of the source as a plain single-level 2D texture of that
                // level's size, so it can be compressed as an independent image.
                const CKELTexture alone(TextureHeader(StandardPixelTypeRGBA8, source.GetHeight(level),
                                                      source.GetWidth(level)),
                                        source.GetDataPointer(level, member, face, 0),
                                        source.GetDataSize(int32_t(level), false, false));
                CKELTexture aloneASTC = MakeLike(alone, PixelType(ASTC_5x4));
                ASSERT_GT(CompressASTC(alone, aloneASTC, 0, 1), 0u);
                // Equal bytes prove both placement and independence: a block written to the wrong
                // surface, or data mixed in from a neighbouring surface, would differ.
                EXPECT_EQ(SurfaceBytes(astc, level, member, face), SurfaceBytes(aloneASTC, 0, 0, 0));
                CKELTexture aloneDecoded = MakeLike(alone, StandardPixelTypeRGBA8);
                ASSERT_GT(aloneASTC.DecompressASTC(aloneDecoded), 0u);
                // The same check for decoding, against the single-surface texture decoded in the
                // same way.
                EXPECT_EQ(SurfaceBytes(decoded, level, member, face), SurfaceBytes(aloneDecoded, 0, 0, 0));
            }
}

// 2D blocks over a volume: each depth slice is coded as the 2D image it is.
TEST(ASTCCodec, TwoDimensionalBlocksCodeEverySliceOfAVolume)
{
    // 9x6 with three slices and two levels, coded with a 2D block size.
    const Shape shape{9, 6, 3, 2};
    // Runs the same checks on LDR bytes and HDR halves, since the two go through different
    // decoding targets.
    for (bool hdr : {false, true})
    {
        SCOPED_TRACE(hdr);
        const CKELTexture source = MakeSource(shape, Linear, hdr);
        CKELTexture astc = MakeLike(source, PixelType(ASTC_4x4));
        ASSERT_EQ(CompressASTC(source, astc, 0, 0), astc.GetBufferSize());
        // Decoded into the source's own format: RGBA8 for LDR and RGBA16 for HDR.
        CKELTexture decoded = MakeLike(source, source.pixelFormat);
        ASSERT_EQ(astc.DecompressASTC(decoded), decoded.GetBufferSize());
        for (uint32_t level = 0; level < shape.mips; ++level)
            for (uint32_t z = 0; z < source.GetDepth(level); ++z)
            {
                SCOPED_TRACE(testing::Message() << "level " << level << " slice " << z);
                // Copies the source header so the format, colour space and channel type match,
                // then cuts it down to one 2D image of this level's size.
                TextureHeader sliceHeader = source;
                sliceHeader.width = source.GetWidth(level);
                sliceHeader.height = source.GetHeight(level);
                sliceHeader.depth = sliceHeader.numMipMaps = 1;
                // Wraps slice z of the level's only member and face; with 9x6 at level 0, the
                // slice needs 3x2 blocks, which is 96 bytes.
                const CKELTexture slice(sliceHeader, source.GetDataPointer(level, 0, 0, z),
                                        sliceHeader.GetDataSize());
                CKELTexture sliceASTC = MakeLike(slice, PixelType(ASTC_4x4));
                ASSERT_GT(CompressASTC(slice, sliceASTC, 0, 1), 0u);
                // Slice z's blocks must start at the address the texture gives for slice z and run
                // for exactly one slice's block bytes.
                EXPECT_EQ(Bytes(astc.GetDataPointer(level, 0, 0, z), sliceASTC.GetBufferSize()),
                          Bytes(sliceASTC.GetData(), sliceASTC.GetBufferSize()));
                CKELTexture sliceDecoded = MakeLike(slice, slice.pixelFormat);
                ASSERT_GT(sliceASTC.DecompressASTC(sliceDecoded), 0u);
                // Decoded texels of slice z must also sit at slice z's texel address.
                EXPECT_EQ(Bytes(decoded.GetDataPointer(level, 0, 0, z), sliceDecoded.GetBufferSize()),
                          Bytes(sliceDecoded.GetData(), sliceDecoded.GetBufferSize()));
            }
    }
}

TEST(ASTCCodec, HalfFloatDataTakesTheHDRPath)
{
    // 12x10 half-float texels over two levels, so level 1 is 6x5.
    const CKELTexture source = MakeSource({12, 10, 1, 2}, Linear, true);
    CKELTexture astc = MakeLike(source, PixelType(ASTC_4x4));
    ASSERT_EQ(CompressASTC(source, astc, uint32_t(VorluneCompressorQuality::ASTCFast), 0), astc.GetBufferSize());
    // The compressed texture keeps SignedFloat, which tells the decoder to take the HDR route.
    EXPECT_EQ(astc.channelType, uint32_t(SignedFloat));

    // An HDR texture decodes only to half floats, 8 bytes a texel.
    CKELTexture bytesOut = MakeLike(source, StandardPixelTypeRGBA8);
    // Asking for RGBA8 output from HDR blocks is refused with 0 bytes rather than clamped.
    EXPECT_EQ(astc.DecompressASTC(bytesOut), 0u);
    CKELTexture decoded = MakeLike(source, StandardPixelTypeRGBA16);
    // (120 + 30) texels times 8 bytes gives 1200 bytes across both levels.
    ASSERT_EQ(astc.DecompressASTC(decoded), (12u * 10 + 6 * 5) * 8);

    const auto* expected = reinterpret_cast<const uint16_t*>(source.GetData());
    const auto* actual = reinterpret_cast<const uint16_t*>(decoded.GetData());
    double worst = 0;
    for (uint64_t i = 0; i < decoded.GetBufferSize() / 2; ++i)
    {
        const float e = HalfToFloat(expected[i]), a = HalfToFloat(actual[i]);
        // Relative error, with small expected values measured against 0.25 instead of themselves,
        // so values near zero do not blow up the ratio.
        worst = std::max(worst, double(std::fabs(a - e) / std::max(e, 0.25f)));
    }
    EXPECT_LT(worst, 0.25); // an LDR path would clamp the values above 1 (up to 7.5)
}

// An unrecognised quality value must produce exactly the same blocks as the medium preset.
TEST(ASTCCodec, QualityOutsideThePresetsIsMedium)
{
    const CKELTexture source = MakeSource({12, 12});
    CKELTexture medium = MakeLike(source, PixelType(ASTC_6x6));
    CKELTexture other = MakeLike(source, PixelType(ASTC_6x6));
    ASSERT_GT(CompressASTC(source, medium, uint32_t(VorluneCompressorQuality::ASTCMedium), 1), 0u);
    // 7 is not a preset, so it has to fall back to medium.
    ASSERT_GT(CompressASTC(source, other, 7, 1), 0u);
    EXPECT_EQ(Bytes(medium.GetData(), medium.GetBufferSize()), Bytes(other.GetData(), other.GetBufferSize()));
}

TEST(ASTCCodec, ThreadCountDoesNotChangeTheBlocks)
{
    // 64x48 in 8x6 blocks gives 8x8 blocks at level 0, so there is work to spread over threads.
    const CKELTexture source = MakeSource({64, 48, 1, 2});
    std::vector<uint8_t> reference;
    // The first pass, with one thread, records the reference; the passes with 0 and 3 must match
    // it byte for byte.
    for (uint32_t maxThreads : {1u, 0u, 3u})
    {
        SCOPED_TRACE(maxThreads);
        CKELTexture astc = MakeLike(source, PixelType(ASTC_8x6));
        ASSERT_EQ(CompressASTC(source, astc, uint32_t(VorluneCompressorQuality::ASTCFast), maxThreads),
                  astc.GetBufferSize());
        const std::vector<uint8_t> blocks = Bytes(astc.GetData(), astc.GetBufferSize());
        // Taken only on the first pass, so the later passes compare against the single-thread
        // result.
        if (reference.empty())
            reference = blocks;
        EXPECT_EQ(blocks, reference);
    }
}

TEST(ASTCCodec, ThreadCountDoesNotChangeTheDecodedTexels)
{
    // Level 0 has enough blocks to be decoded on several workers, the small
    // levels are decoded on one; LDR and HDR texels alike.
    for (const bool hdr : {false, true})
    {
        SCOPED_TRACE(hdr ? "HDR" : "LDR");
        // 160x128 in 4x4 gives 1280 blocks at level 0, and two array members double the surfaces
        // at each of three levels.
        const CKELTexture source = MakeSource({160, 128, 1, 3, 2}, Linear, hdr);
        CKELTexture astc = MakeLike(source, PixelType(ASTC_4x4));
        ASSERT_EQ(CompressASTC(source, astc, uint32_t(VorluneCompressorQuality::ASTCVeryFast), 0),
                  astc.GetBufferSize());
        std::vector<uint8_t> reference;
        // Only decoding varies the thread count; the blocks come from one compression done before
        // the loop.
        for (uint32_t maxThreads : {1u, 0u, 3u})
        {
            SCOPED_TRACE(maxThreads);
            CKELTexture decoded = MakeLike(source, source.pixelFormat);
            // The two-argument DecompressASTC takes the thread limit.
            ASSERT_EQ(astc.DecompressASTC(decoded, maxThreads), decoded.GetBufferSize());
            const std::vector<uint8_t> texels = Bytes(decoded.GetData(), decoded.GetBufferSize());
            if (reference.empty())
                reference = texels;
            EXPECT_EQ(texels, reference);
        }
    }
}

TEST(ASTCCodec, AnotherCompressionInBetweenLeavesTheBlocksAlone)
{
    // A, then B with other block sizes and presets, then A again: our
    // contexts carry nothing from one call to the next. (libastcenc 4.2 keeps
    // state that the first compression of a process fixes, so A's blocks may
    // differ from those of a process that compressed something else first;
    // within one process they never change.)
    const CKELTexture source = MakeSource({48, 40});
    // Uses EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // that return void, and this lambda returns the blocks.
    const auto compress = [&](uint32_t format, VorluneCompressorQuality quality) {
        CKELTexture astc = MakeLike(source, PixelType(format));
        EXPECT_EQ(CompressASTC(source, astc, uint32_t(quality), 0), astc.GetBufferSize());
        return Bytes(astc.GetData(), astc.GetBufferSize());
    };
    // A: 6x6 at medium. The two calls after it change the block size and preset before A is
    // repeated.
    const std::vector<uint8_t> first = compress(ASTC_6x6, VorluneCompressorQuality::ASTCMedium);
    compress(ASTC_4x4, VorluneCompressorQuality::ASTCFast);
    compress(ASTC_8x8, VorluneCompressorQuality::ASTCThorough);
    // Any state carried over from the 4x4 and 8x8 runs would show up here as different blocks.
    EXPECT_EQ(compress(ASTC_6x6, VorluneCompressorQuality::ASTCMedium), first);
}

TEST(ASTCCodec, UnsuitableTexturesAreRefused)
{
    // An 8x8 source with two levels, compressed first to get real blocks for the decoding refusals
    // below.
    const CKELTexture source = MakeSource({8, 8, 1, 2});
    CKELTexture astc = MakeLike(source, PixelType(ASTC_4x4));
    ASSERT_GT(CompressASTC(source, astc, 0, 1), 0u);

    const CKELTexture rgb = [&] {
        TextureHeader header = source;
        // A three-channel 8-bit format, which the compressor refuses as a source.
        header.pixelFormat = PixelType('r', 'g', 'b', 0, 8, 8, 8, 0);
        return CKELTexture(header);
    }();
    CKELTexture notASTC = MakeLike(source, PixelType(ETC2_RGBA));
    // Level 0 of 8x8 in 4x4 blocks is four blocks, exactly 64 bytes, so only the level count no
    // longer matches the two-level source.
    CKELTexture fewerLevels = astc;
    fewerLevels.numMipMaps = 1;
    fewerLevels.SetDataBuffer(CKELTexture::AllocateBuffer(64), 64);
    CKELTexture empty;
    // Still RGBA8 bytes, but marked SignedFloat; a channel type that does not fit the format is
    // refused as a source.
    CKELTexture hdrSourceAsBytes = source;
    hdrSourceAsBytes.channelType = SignedFloat;

    CKELTexture target = MakeLike(source, PixelType(ASTC_4x4));
    // Each refused call returns 0 bytes, and the same target is reused across them.
    EXPECT_EQ(CompressASTC(rgb, target, 0, 1), 0u);
    EXPECT_EQ(CompressASTC(hdrSourceAsBytes, target, 0, 1), 0u);
    EXPECT_EQ(CompressASTC(empty, target, 0, 1), 0u);
    // An ETC2 target is not an ASTC format, so nothing is compressed.
    EXPECT_EQ(CompressASTC(source, notASTC, 0, 1), 0u);
    EXPECT_EQ(CompressASTC(source, fewerLevels, 0, 1), 0u);

    CKELTexture decoded = MakeLike(source, StandardPixelTypeRGBA8);
    CKELTexture decodedRGB = MakeLike(source, PixelType('r', 'g', 'b', 0, 8, 8, 8, 0));
    // A one-level RGBA8 target, which does not match the two levels of astc.
    CKELTexture oneLevel = MakeLike(fewerLevels, StandardPixelTypeRGBA8);
    EXPECT_EQ(astc.DecompressASTC(decodedRGB), 0u);
    EXPECT_EQ(astc.DecompressASTC(oneLevel), 0u);
    // Decoding is refused for an empty source and for a non-ASTC source alike.
    EXPECT_EQ(empty.DecompressASTC(decoded), 0u);
    EXPECT_EQ(notASTC.DecompressASTC(decoded), 0u);
    // A header that grew after its buffer was made is never read past its end.
    CKELTexture grown = astc;
    // Enlarging the header to 64x64 without reallocating leaves a buffer that holds only the 8x8
    // blocks, so decoding has to check the header's sizes against the buffer.
    grown.width = 64;
    grown.height = 64;
    CKELTexture grownDecoded = MakeLike(grown, StandardPixelTypeRGBA8);
    EXPECT_EQ(grown.DecompressASTC(grownDecoded), 0u);
}

// ---- Kit failures ----------------------------------------------------------

// A stand-in kit that forwards to the real one, counts contexts, and fails
// the chosen call.
struct FailingKit
{
    // Which kit entry point to fail; None passes every call through to the real library.
    enum Call
    {
        None,
        ConfigInit,
        ContextAlloc,
        CompressShare,
        CompressReset,
        DecompressImage,
        DecompressReset
    };
    // Shared static state read by the kit functions on whatever thread calls them; it is set
    // before each compression and decompression in the test.
    static inline Call failing = None;
    // The index of the compression share that fails; the library passes this index as the thread
    // index of astcenc_compress_image.
    static inline uint32_t failingShare = 0;
    // Successful allocations minus frees; it must be back at 0 after every call, whether the call
    // succeeded or failed.
    static inline std::atomic<int> liveContexts{0};
    // Atomic, because compression shares run concurrently on pool threads.
    static inline std::atomic<int> sharesRun{0};

    static astcenc_error ConfigInitFn(astcenc_profile p, unsigned x, unsigned y, unsigned z, float q, unsigned f,
                                      astcenc_config* c)
    {
        // When active, fails before any context exists, so the driver has nothing to free.
        return failing == ConfigInit ? ASTCENC_ERR_BAD_BLOCK_SIZE : astcenc_config_init(p, x, y, z, q, f, c);
    }
    static astcenc_error ContextAllocFn(const astcenc_config* c, unsigned threads, astcenc_context** context)
    {
        if (failing == ContextAlloc)
            return ASTCENC_ERR_OUT_OF_MEM;
        // Counted only on success, so a failed allocation is never expected to be freed.
        const astcenc_error e = astcenc_context_alloc(c, threads, context);
        if (e == ASTCENC_SUCCESS)
            ++liveContexts;
        return e;
    }
    static void ContextFreeFn(astcenc_context* context)
    {
        // Decremented for every free; freeing a context twice would drive the count negative and
        // fail the check.
        --liveContexts;
        astcenc_context_free(context);
    }
    static astcenc_error CompressFn(astcenc_context* c, astcenc_image* i, const astcenc_swizzle* s, uint8_t* out,
                                    size_t size, unsigned index)
    {
        // Counts every share that started, failing or not.
        ++sharesRun;
        // The real compression always runs first, so a failing share still does its work and its
        // status is overridden afterwards.
        const astcenc_error e = astcenc_compress_image(c, i, s, out, size, index);
        return failing == CompressShare && index == failingShare ? ASTCENC_ERR_BAD_PARAM : e;
    }
    static astcenc_error CompressResetFn(astcenc_context* c)
    {
        return failing == CompressReset ? ASTCENC_ERR_BAD_CONTEXT : astcenc_compress_reset(c);
    }
    static astcenc_error DecompressFn(astcenc_context* c, const uint8_t* data, size_t size, astcenc_image* i,
                                      const astcenc_swizzle* s, unsigned index)
    {
        // Decompression fails on every call, whatever the thread index.
        return failing == DecompressImage ? ASTCENC_ERR_OUT_OF_MEM
                                          : astcenc_decompress_image(c, data, size, i, s, index);
    }
    static astcenc_error DecompressResetFn(astcenc_context* c)
    {
        return failing == DecompressReset ? ASTCENC_ERR_BAD_CONTEXT : astcenc_decompress_reset(c);
    }

    static const ASTCKit& Get()
    {
        // Positional aggregate initialisation: the order must follow ASTCKit's member order of
        // config init, context alloc, free, compress, compress reset, decompress, decompress
        // reset.
        static const ASTCKit kit = {ConfigInitFn, ContextAllocFn, ContextFreeFn,   CompressFn,
                                    CompressResetFn, DecompressFn, DecompressResetFn};
        return kit;
    }
};

TEST(ASTCCodec, KitFailureFailsTheCallAndReleasesTheContext)
{
    // 32x32 over three levels with two members, compressed once with the real kit so that every
    // case has valid blocks to decode.
    const CKELTexture source = MakeSource({32, 32, 1, 3, 2});
    CKELTexture astc = MakeLike(source, PixelType(ASTC_4x4));
    ASSERT_EQ(CompressASTC(source, astc, 0, 0), astc.GetBufferSize());
    // The worker count sets the number of compression shares and picks the index of the last
    // share.
    const uint32_t workers = GlobalThreadPool().GetThreadCount();

    struct Case
    {
        FailingKit::Call call;
        uint32_t share;
    };
    // Share 0 runs on the pool whenever the pool has more than one worker: a
    // failing pool share fails the surface although the caller's share did not.
    const Case cases[] = {{FailingKit::ConfigInit, 0},      {FailingKit::ContextAlloc, 0},
                          {FailingKit::CompressShare, 0},   {FailingKit::CompressShare, workers - 1},
                          {FailingKit::CompressReset, 0},   {FailingKit::DecompressImage, 0},
                          {FailingKit::DecompressReset, 0}, {FailingKit::None, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.call) << " share " << c.share);
        FailingKit::failing = c.call;
        FailingKit::failingShare = c.share;
        // Reset for each case so the count covers only this case's compression.
        FailingKit::sharesRun = 0;
        CKELTexture target = MakeLike(source, PixelType(ASTC_4x4));
        CKELTexture decoded = MakeLike(source, StandardPixelTypeRGBA8);
        // Both compression and decompression run in every case, so a set-up failure is checked on
        // both paths.
        const uint32_t written = CompressASTC(source, target, 0, 0, FailingKit::Get());
        const uint32_t read = DecompressASTC(astc, decoded, FailingKit::Get());
        // Config and context failures happen before any work, so they fail both compression and
        // decompression.
        const bool setUpFails = c.call == FailingKit::ConfigInit || c.call == FailingKit::ContextAlloc;
        const bool compressionFails =
            setUpFails || c.call == FailingKit::CompressShare || c.call == FailingKit::CompressReset;
        const bool decompressionFails =
            setUpFails || c.call == FailingKit::DecompressImage || c.call == FailingKit::DecompressReset;
        EXPECT_EQ(written, compressionFails ? 0u : target.GetBufferSize());
        EXPECT_EQ(read, decompressionFails ? 0u : decoded.GetBufferSize());
        if (c.call == FailingKit::CompressShare)
        {
            // A failing share must not end the call early: all shares are joined before it
            // returns.
            EXPECT_EQ(FailingKit::sharesRun, int(workers)); // every share ran before the call returned
        }
        EXPECT_EQ(FailingKit::liveContexts, 0);
    }
    // Restores pass-through so that later tests, which share the static state, are not affected.
    FailingKit::failing = FailingKit::None;
}

// A stand-in kit that makes a texture of its own while it allocates a
// context, as a kit allocating through the library would.
astcenc_error AllocContextMakingATexture(const astcenc_config* config, unsigned int threads,
                                         astcenc_context** context)
{
    // A 512x512 RGBA8 texture, 1 MiB of texels, made on the thread that is allocating the context.
    const CKELTexture scratch(TextureHeader(StandardPixelTypeRGBA8, 512, 512));
    // An empty texture means the allocation failed, and it is reported as out of memory.
    if (scratch.IsEmpty())
        return ASTCENC_ERR_OUT_OF_MEM;
    return astcenc_context_alloc(config, threads, context);
}

TEST(ASTCCodec, AThreadMakingAContextDoesNotWaitForItself)
{
    // Large buffers wait while another thread makes a kit context; those of
    // the thread making it must not. Run in a child with an alarm, so that a
    // thread waiting for itself fails the test instead of hanging it.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a threaded process";
#endif
    // The real library calls, except that context allocation goes through
    // AllocContextMakingATexture.
    static const ASTCKit kit = {astcenc_config_init,    AllocContextMakingATexture, astcenc_context_free,
                                astcenc_compress_image, astcenc_compress_reset,     astcenc_decompress_image,
                                astcenc_decompress_reset};
    const CKELTexture source = MakeSource({16, 16});
    CKELTexture target = MakeLike(source, PixelType(ASTC_4x4));
    // Forked so that a deadlock can be ended by the alarm without hanging the whole test binary.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // SIGALRM's default action ends the child after 30 seconds, which the parent reports as
        // the signal number.
        alarm(30);
        // _exit skips destructors and atexit handlers, so the child's copy of gtest state is not
        // flushed or torn down a second time.
        _exit(CompressASTC(source, target, 0, 1, kit) == target.GetBufferSize() ? 0 : 1);
    }
    int status = 0;
    // Waits for the child specifically and checks that the wait reaped it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "the call failed");
}

// ---- Agreement with the astcenc command line --------------------------------

// Files for the command-line tool: uncompressed KTX 1.1 in and out, and .astc
// files (a 16-byte header followed by the blocks).
class ASTCPeer : public testing::Test
{
protected:
    // GTEST_SKIP in SetUp skips the test body as well.
    void SetUp() override
    {
        // Checks through the shell whether astcenc is on the PATH.
        if (std::system("command -v astcenc >/dev/null 2>&1") != 0)
        {
            GTEST_SKIP() << "the astcenc command line is not installed";
        }
        // The process id and the test name keep the folders of concurrent runs and different tests
        // apart.
        folder = std::filesystem::temp_directory_path() /
                 ("vorlune-astc-" + std::to_string(getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        // The error_code overload of remove_all reports failure instead of throwing, so a failed
        // cleanup cannot fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string Path(const std::string& name) const { return (folder / name).string(); }

    // Writes the value as four little-endian bytes.
    static void Append32(std::vector<uint8_t>& out, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(value >> (8 * i)));
    }

    static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // An ASSERT here returns only from WriteFile, not from the caller; the caller's later
        // checks catch a missing file.
        ASSERT_TRUE(file.good());
    }

    static std::vector<uint8_t> ReadFile(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        // A missing file gives an empty vector, which the callers' size or equality checks then
        // reject.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    }

    // Level 0 of a 2D RGBA texture as a KTX 1.1 file (rows of 4 or 8 bytes a
    // texel need no padding).
    static void WriteKTX(const std::string& path, const CKELTexture& texture)
    {
        const bool half = texture.pixelFormat == StandardPixelTypeRGBA16;
        // The 12-byte KTX 1.1 identifier, followed by thirteen 32-bit header fields and the image
        // size: 12 + 52 + 4 = 68 bytes before the texels.
        std::vector<uint8_t> bytes = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
        const uint32_t glRGBA = 0x1908;
        // KTX fields in order: endianness, glType, glTypeSize, glFormat, glInternalFormat,
        // glBaseInternalFormat, width, height, depth 0, array elements 0, faces 1, levels 1 and no
        // key-value data. The type and internal format switch between the half and byte variants.
        for (uint32_t field : {0x04030201u, half ? 0x140Bu : 0x1401u, half ? 2u : 1u, glRGBA,
                               half ? 0x881Au : 0x8058u, glRGBA, texture.width, texture.height, 0u, 0u, 1u, 1u, 0u})
            Append32(bytes, field);
        // Only level 0 is written, so these files carry single-level 2D sources.
        const uint32_t size = texture.GetDataSize(0, false, false);
        Append32(bytes, size);
        bytes.insert(bytes.end(), texture.GetData(), texture.GetData() + size);
        WriteFile(path, bytes);
    }

    // The texels of the first image of a KTX 1.1 file as RGBA, a missing
    // alpha channel copied from `alphaSource` (RGBA texels of the same size).
    static std::vector<uint8_t> ReadKTXTexels(const std::string& path, const std::vector<uint8_t>& alphaSource)
    {
        const std::vector<uint8_t> bytes = ReadFile(path);
        // 68 bytes is the header plus the image-size field with no key-value data.
        if (bytes.size() < 68)
            return {};
        uint32_t typeSize, format, keyValueBytes, imageSize;
        // glTypeSize is the third header field, at 12 + 2 * 4 = 20; glFormat follows at 24, and
        // the key-value byte count is the last field, at 60.
        std::memcpy(&typeSize, &bytes[20], 4);
        std::memcpy(&format, &bytes[24], 4);
        std::memcpy(&keyValueBytes, &bytes[60], 4);
        if (bytes.size() < 68ull + keyValueBytes)
            return {};
        // The image size follows any key-value data, so its offset moves with the key-value byte
        // count.
        std::memcpy(&imageSize, &bytes[64 + keyValueBytes], 4);
        const size_t start = 68 + keyValueBytes;
        if (bytes.size() < start + imageSize)
            return {};
        const std::vector<uint8_t> texels(bytes.begin() + long(start), bytes.begin() + long(start + imageSize));
        const uint32_t glRGB = 0x1907;
        // Four-channel output is returned as is.
        if (format != glRGB)
            return texels;
        // Rows of RGB texels are padded to 4 bytes; widths here keep them whole.
        std::vector<uint8_t> rgba = alphaSource;
        // Bytes per texel: 3 or 6 for RGB and 4 or 8 for RGBA, for byte and half types
        // respectively.
        const size_t rgbSize = 3 * typeSize, rgbaSize = 4 * typeSize;
        // Overwrites the colour of each texel and keeps its alpha from alphaSource, stopping at
        // whichever buffer runs out first.
        for (size_t t = 0; t < rgba.size() / rgbaSize && (t + 1) * rgbSize <= texels.size(); ++t)
            std::memcpy(&rgba[t * rgbaSize], &texels[t * rgbSize], rgbSize);
        return rgba;
    }

    // Level 0 of a 2D ASTC texture as an .astc file.
    static void WriteASTC(const std::string& path, const CKELTexture& texture)
    {
        // Fails through ASSERT_TRUE if the format is not a known ASTC block size.
        ASTCBlockSize block{};
        ASSERT_TRUE(GetASTCBlockSize(texture.pixelFormat, block));
        std::vector<uint8_t> bytes;
        // The four-byte magic number, then one byte each for the block's x, y and z.
        Append32(bytes, 0x5CA1AB13);
        bytes.push_back(block.x);
        bytes.push_back(block.y);
        bytes.push_back(uint8_t(block.z));
        // Each dimension as three little-endian bytes, so the header totals 4 + 3 + 9 = 16 bytes.
        for (uint32_t dimension : {texture.width, texture.height, texture.depth})
            for (int i = 0; i < 3; ++i)
                bytes.push_back(uint8_t(dimension >> (8 * i)));
        // The blocks of level 0 follow the header directly.
        bytes.insert(bytes.end(), texture.GetData(), texture.GetData() + texture.GetDataSize(0, false, false));
        WriteFile(path, bytes);
    }

    // -silent keeps the tool's output out of the test log; a nonzero result means the tool failed.
    static int Run(const std::string& arguments) { return std::system(("astcenc " + arguments + " -silent").c_str()); }

    // Our blocks for one surface equal the tool's with the same settings, and
    // the tool's decoding of our blocks equals ours.
    void ExpectAgreement(const CKELTexture& source, uint32_t format, uint32_t quality, const std::string& mode,
                         const std::string& preset)
    {
        // Ours is compressed with a thread count of 0, matching the settings used elsewhere.
        CKELTexture ours = MakeLike(source, PixelType(format));
        ASSERT_EQ(CompressASTC(source, ours, quality, 0), ours.GetBufferSize());
        ASTCBlockSize block{};
        ASSERT_TRUE(GetASTCBlockSize(PixelType(format), block));
        // Only x and y go into the tool's block argument, so this helper is for 2D block sizes.
        const std::string blockText = std::to_string(block.x) + "x" + std::to_string(block.y);

        WriteKTX(Path("in.ktx"), source);
        // The mode letter picks the tool's profile, for example -cl for linear, -cs for sRGB and
        // -cH for HDR.
        ASSERT_EQ(Run("-c" + mode + " " + Path("in.ktx") + " " + Path("peer.astc") + " " + blockText + " " + preset),
                  0);
        const std::vector<uint8_t> peer = ReadFile(Path("peer.astc"));
        // The tool's file is our buffer plus the 16-byte .astc header.
        ASSERT_EQ(peer.size(), 16 + ours.GetBufferSize());
        EXPECT_TRUE(std::equal(peer.begin() + 16, peer.end(), ours.GetData())) << "blocks differ";

        CKELTexture decoded = MakeLike(source, source.pixelFormat);
        ASSERT_EQ(ours.DecompressASTC(decoded), decoded.GetBufferSize());
        WriteASTC(Path("ours.astc"), ours);
        // Decodes our blocks with the tool in the same profile and writes them as KTX.
        ASSERT_EQ(Run("-d" + mode + " " + Path("ours.astc") + " " + Path("out.ktx")), 0);
        const std::vector<uint8_t> ourTexels = Bytes(decoded.GetData(), decoded.GetBufferSize());
        // ourTexels also supplies the alpha if the tool writes RGB, so only the colour channels
        // are compared in that case.
        EXPECT_EQ(ReadKTXTexels(Path("out.ktx"), ourTexels), ourTexels);
    }

    std::filesystem::path folder;
};

TEST_F(ASTCPeer, LinearAtEveryPreset)
{
    // 19x14 in 6x5 blocks gives 4x3 blocks, with partial blocks along both edges.
    const CKELTexture source = MakeSource({19, 14});
    const char* presets[] = {"-fastest", "-fast", "-medium", "-thorough"};
    // The quality values 0 to 3 are paired in order with the tool's -fastest, -fast, -medium and
    // -thorough presets.
    for (uint32_t quality = 0; quality < 4; ++quality)
    {
        SCOPED_TRACE(presets[quality]);
        ExpectAgreement(source, ASTC_6x5, quality, "l", presets[quality]);
    }
    // The exhaustive search on a single block.
    ExpectAgreement(MakeSource({4, 4}), ASTC_4x4, uint32_t(VorluneCompressorQuality::ASTCExhaustive), "l",
                    "-exhaustive");
}

TEST_F(ASTCPeer, SRGB)
{
    // 17x9 in 8x8 blocks gives 3x2 blocks, coded in the sRGB profile on both sides.
    ExpectAgreement(MakeSource({17, 9}, sRGB), ASTC_8x8, uint32_t(VorluneCompressorQuality::ASTCMedium), "s",
                    "-medium");
}

TEST_F(ASTCPeer, HDR)
{
    // 13x11 half-float texels in 5x5 blocks give 3x3 blocks, with the tool in its HDR mode.
    ExpectAgreement(MakeSource({13, 11}, Linear, true), ASTC_5x5, uint32_t(VorluneCompressorQuality::ASTCFast), "H",
                    "-fast");
}

} // namespace
