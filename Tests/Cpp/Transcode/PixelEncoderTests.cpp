/*
 * Tests CPixelEncoder, which is built from a source header and transcoder options, describes both
 * texel layouts and reports any problem as bit flags from GetFlags. A usable encoder converts runs
 * of texels with EncodeTexels, and the caller offsets each run with GetSourceRunBytes and
 * GetDestinationRunBytes. For block targets, GetDestinationTexture gives the uncompressed texture
 * the block encoder reads. The tests check the flags, that a failed description writes nothing,
 * the descriptor fields, the destination layouts, that split runs on several threads match one
 * run, and that the table path matches the channel helpers byte for byte.
 */
#include "Support/ConversionTestSupport.h"

#include <cmath>
#include <thread>

using namespace keltexture;
using namespace conversion_test;

namespace
{
// Builds an encoder from a four-texel source header only to read its flags; no texels are
// converted.
uint32_t FlagsFor(const Layout& from, const Layout& to)
{
    return CPixelEncoder(MakeHeader(from, 4), MakeOptions(to)).GetFlags();
}
} // namespace

TEST(PixelEncoder, DescriptionFlags)
{
    const Layout rgba8 = Typed(RGBA8, UnsignedByteNorm);
    struct Case
    {
        const char* name;
        Layout target;
        uint32_t flags;
    };
    // Every target here is described against the same RGBA8 source, so any flag comes from the
    // target side. For example, 6 + 6 = 12 bits is not a whole number of bytes, which gives
    // PartialByteTexel, while 20 + 20 = 40 bits is whole bytes but too wide for one packed word,
    // which gives UnsupportedLayout.
    const Case cases[] = {
        {"RGBA8", rgba8, 0},
        {"565", Typed(RGB565, UnsignedShortNorm), 0},
        {"a special format", Typed(PixelType(UYVY), UnsignedByte), 0},
        {"two red slots", Typed(PixelType('r', 'r', 0, 0, 8, 8, 0, 0), UnsignedByteNorm), CPixelEncoder::DuplicateChannel},
        {"a named channel of width 0", Typed(PixelType('r', 'g', 0, 0, 8, 0, 0, 0), UnsignedByteNorm),
         CPixelEncoder::ZeroWidthChannel},
        {"a width without a channel", Typed(PixelType('r', 0, 0, 0, 8, 8, 0, 0), UnsignedByteNorm),
         CPixelEncoder::WidthWithoutChannel},
        {"a channel after a gap", Typed(PixelType('r', 0, 'g', 0, 8, 0, 8, 0), UnsignedByteNorm),
         CPixelEncoder::ChannelAfterGap},
        {"12 bits per texel", Typed(PixelType('r', 'g', 0, 0, 6, 6, 0, 0), UnsignedByteNorm),
         CPixelEncoder::PartialByteTexel},
        {"a signed one-bit channel", Typed(PixelType('r', 'g', 0, 0, 1, 7, 0, 0), SignedByteNorm),
         CPixelEncoder::UnsupportedLayout},
        {"a channel of 33 bits", Typed(PixelType('r', 'g', 0, 0, 33, 7, 0, 0), UnsignedIntegerNorm),
         CPixelEncoder::UnsupportedLayout},
        {"a packed texel of 80 bits", Typed(PixelType('r', 'g', 'b', 0, 30, 30, 20, 0), UnsignedIntegerNorm),
         CPixelEncoder::UnsupportedLayout},
        {"a packed texel of 40 bits", Typed(PixelType('r', 'g', 0, 0, 20, 20, 0, 0), UnsignedIntegerNorm),
         CPixelEncoder::UnsupportedLayout},
        {"a 24-bit float channel", Typed(PixelType('r', 'g', 0, 0, 24, 8, 0, 0), SignedFloat),
         CPixelEncoder::UnsupportedLayout},
        {"an 11-bit signed float", Typed(PixelType('r', 'g', 'b', 0, 11, 11, 10, 0), SignedFloat),
         CPixelEncoder::UnsupportedLayout},
        {"a half inside a packed word",
         {PixelType('r', 'g', 0, 0, 16, 8, 0, 0), {SignedFloat, UnsignedByteNorm, 0, 0}},
         CPixelEncoder::UnsupportedLayout},
        {"an invalid channel type", Typed(RGBA8, Invalid), CPixelEncoder::UnsupportedLayout},
        {"an unknown format number", Typed(PixelType(60), UnsignedByteNorm), CPixelEncoder::UnsupportedLayout},
    };
    // Each case expects exactly one flag or none, so an extra flag on any case fails the
    // comparison.
    for (const Case& c : cases)
        EXPECT_EQ(FlagsFor(rgba8, c.target), c.flags) << c.name;

    // Block-compressed sources hold blocks, not texels: they are decoded before
    // any texel conversion.
    for (const uint64_t source : {uint64_t(DXT1), uint64_t(ETC2_RGB), uint64_t(ASTC_4x4), uint64_t(KELTCI_HDR_8bpp)})
        EXPECT_EQ(FlagsFor(Typed(PixelType(source), UnsignedByteNorm), rgba8), CPixelEncoder::UnsupportedLayout)
            << source;

    // Both sides are described; their errors add up.
    EXPECT_EQ(FlagsFor(Typed(PixelType('r', 'r', 0, 0, 8, 8, 0, 0), UnsignedByteNorm),
                       Typed(PixelType('r', 0, 0, 0, 4, 0, 0, 0), UnsignedByteNorm)),
              CPixelEncoder::DuplicateChannel | CPixelEncoder::PartialByteTexel);
}

TEST(PixelEncoder, FailedDescriptionsMakeNoTextureAndWriteNothing)
{
    // A target with two red slots sets DuplicateChannel, so the encoder must build no destination
    // texture.
    CPixelEncoder encoder(MakeHeader(Typed(RGBA8, UnsignedByteNorm), 4),
                          MakeOptions(Typed(PixelType('r', 'r', 0, 0, 8, 8, 0, 0), UnsignedByteNorm)));
    EXPECT_EQ(encoder.GetDestinationTexture(), nullptr);
    const uint8_t source[4] = {1, 2, 3, 4};
    // The destination is filled with 7s so that any write by EncodeTexels shows up; a failed
    // encoder must leave both bytes as they were.
    uint8_t destination[2] = {7, 7};
    encoder.EncodeTexels(source, destination, 1);
    EXPECT_EQ(destination[0], 7);
    EXPECT_EQ(destination[1], 7);
}

TEST(PixelEncoder, DescriptorLayout)
{
    // An RGB565 source sets up a packed-word descriptor, and an RGBA8 target sets up a byte-lane
    // descriptor.
    CPixelEncoder encoder(MakeHeader(Typed(RGB565, UnsignedShortNorm), 4), MakeOptions(Typed(RGBA8, UnsignedByteNorm)));
    const PixelFormatDescriptor& packed = encoder.GetSourceDescriptor();
    EXPECT_EQ(packed.bitsPerTexel, 16);
    EXPECT_EQ(packed.channelCount, 3);
    const ChannelDescriptor* blue = packed.GetChannel(ChannelBlue);
    ASSERT_NE(blue, nullptr);
    // bitOffset follows the order in which the channels are named (r at 0, g at 5, b at 11), but
    // the mask puts the first-named channel in the word's high bits: red is 0xF800 and blue is
    // 0x1F with shift 0.
    EXPECT_EQ(blue->bitOffset, 11);
    EXPECT_EQ(blue->shift, 0);
    EXPECT_EQ(blue->laneOrMask, 0x1Fu);
    EXPECT_EQ(packed.GetChannel(ChannelRed)->laneOrMask, 0xF800u);

    const PixelFormatDescriptor& lanes = encoder.GetDestinationDescriptor();
    // In a lane layout the same field holds the byte index instead of a mask, so alpha, the fourth
    // channel, is lane 3.
    EXPECT_EQ(lanes.GetChannel(ChannelAlpha)->laneOrMask, 3u);
    EXPECT_TRUE(lanes.GetChannel(ChannelAlpha)->lane);

    CPixelEncoder special(MakeHeader(Typed(RGBA8, UnsignedByteNorm), 8),
                          MakeOptions(Typed(PixelType(BW1bpp), UnsignedByte)));
    const PixelFormatDescriptor& bits = special.GetDestinationDescriptor();
    // BW1bpp is described as eight one-bit channels, one per texel in the byte, and bit 3 has the
    // mask 0x08.
    EXPECT_EQ(bits.channelCount, 8);
    EXPECT_EQ(bits.GetChannel(ChannelBit0 + 3)->laneOrMask, 0x08u);
    // Runs must start on whole destination bytes, so they are counted in multiples of 8 texels.
    // Nine texels need 2 destination bytes (9 bits rounded up) but 36 source bytes (9 × 4).
    EXPECT_EQ(special.GetRunAlignment(), 8u);
    EXPECT_EQ(special.GetDestinationRunBytes(9), 2u);
    EXPECT_EQ(special.GetSourceRunBytes(9), 36u);
}

TEST(PixelEncoder, DestinationTextures)
{
    const TextureHeader source = MakeHeader(Typed(RGBA8, UnsignedByteNorm), 8);
    struct Case
    {
        const char* name;
        uint64_t target;
        uint32_t firstType;
        PixelType layout;
        uint32_t layoutType;
    };
    // For each block target, the destination texture is the layout the block encoder reads, chosen
    // from the target and its first channel type. ETC2 goes through 32-bit float RGBA with the
    // signedness of the first type, a SignedFloat ASTC target gets half floats, and an unsigned
    // one gets RGBA8.
    const Case cases[] = {
        {"DXT1: RGBA8 of the first type", DXT1, UnsignedByte, StandardPixelTypeRGBA8, UnsignedByte},
        {"ETC2: unsigned float RGBA", ETC2_RGB, UnsignedByteNorm, StandardPixelTypeRGBA32, UnsignedFloat},
        {"ETC2: signed float RGBA", ETC2_RGB, SignedByteNorm, StandardPixelTypeRGBA32, SignedFloat},
        {"HDR ASTC: half floats", ASTC_4x4, SignedFloat, StandardPixelTypeRGBA16, SignedFloat},
        {"LDR ASTC: RGBA8", ASTC_4x4, UnsignedByteNorm, StandardPixelTypeRGBA8, UnsignedByteNorm},
        {"KELTC HDR: float RGB", KELTCI_HDR_8bpp, SignedFloat, PixelType('r', 'g', 'b', 0, 32, 32, 32, 0), SignedFloat},
    };
    for (const Case& c : cases)
    {
        CPixelEncoder encoder(source, MakeOptions(Typed(PixelType(c.target), c.firstType)));
        ASSERT_EQ(encoder.GetFlags(), 0u) << c.name;
        const CKELTexture* texture = encoder.GetDestinationTexture();
        ASSERT_NE(texture, nullptr) << c.name;
        EXPECT_EQ(texture->pixelFormat, c.layout) << c.name;
        EXPECT_EQ(texture->channelType, c.layoutType) << c.name;
        // The source holds eight texels, so the buffer is 8 × bits per texel / 8. For RGBA32 that
        // is 8 × 128 / 8 = 128 bytes.
        EXPECT_EQ(texture->GetBufferSize(), 8u * GetBitsPerPixel(c.layout) / 8) << c.name;
    }

    // An uncompressed target keeps the four requested types in its PerChannelType block.
    TranscoderOptions options = MakeOptions(Typed(L8, UnsignedByteNorm));
    // Four different types are given even though L8 has one channel; the block keeps all four, one
    // byte each, in the order given.
    options.channelType = {UnsignedByteNorm, SignedByte, UnsignedShort, SignedFloat};
    CPixelEncoder encoder(source, options);
    const MetaDataBlock* block = encoder.GetDestinationTexture()->FindMetaDataBlock(VorluneFourCC, PerChannelType);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->data, (std::vector<uint8_t>{UnsignedByteNorm, SignedByte, UnsignedShort, SignedFloat}));
    // Eight L8 texels at one byte each.
    EXPECT_EQ(encoder.GetDestinationTexture()->GetBufferSize(), 8u);
}

TEST(PixelEncoder, RunsOnSeveralThreadsMatchOneRun)
{
    // A 1-bit target so that runs must start on whole bytes.
    constexpr uint32_t Texels = 4 * 4096;
    // The pattern mixes the index with i >> 7 so that it does not repeat every 256 bytes.
    std::vector<uint8_t> source(Texels * 4);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 131 + (i >> 7));
    const TextureHeader header = MakeHeader(Typed(RGBA8, UnsignedByteNorm), Texels);
    // All three targets accept UnsignedShortNorm; the loop asserts this through GetFlags.
    for (uint64_t target : {uint64_t(BW1bpp), uint64_t(UYVY), RGB565.PixelTypeID})
    {
        CPixelEncoder encoder(header, MakeOptions(Typed(PixelType(target), UnsignedShortNorm)));
        ASSERT_EQ(encoder.GetFlags(), 0u);
        // One buffer is written in a single call and the other in four separate runs; they must
        // end up identical.
        std::vector<uint8_t> whole(encoder.GetDestinationRunBytes(Texels)), parts(whole.size());
        encoder.EncodeTexels(source.data(), whole.data(), Texels);
        std::vector<std::thread> threads;
        // 4096 texels is a multiple of 8, so for BW1bpp each run starts on a whole byte, at
        // 512-byte steps; an unaligned split would make two runs share a byte.
        constexpr uint32_t Run = Texels / 4;
        for (uint32_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // All four threads call EncodeTexels on the one encoder at the same time, each
                // writing only its own byte range.
                encoder.EncodeTexels(source.data() + encoder.GetSourceRunBytes(t * Run),
                                     parts.data() + encoder.GetDestinationRunBytes(t * Run), Run);
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(whole, parts) << target;
    }
}

TEST(PixelEncoder, PrecomputedConversionsMatchTheHelpers)
{
    // Plain layouts are converted through precomputed tables and loops; the
    // channel helpers must give the very same bytes for every pair.
    const Layout layouts[] = {
        Typed(RGBA8, UnsignedByteNorm),
        Typed(RGBA8, UnsignedByteNorm, sRGB),
        Typed(RGB8, SignedByteNorm),
        Typed(RGBA16, UnsignedShortNorm),
        Typed(PixelType('r', 'g', 0, 0, 16, 16, 0, 0), SignedShort),
        Typed(RGBA16, SignedFloat),
        Typed(PixelType('r', 'g', 'b', 0, 16, 16, 16, 0), UnsignedFloat),
        Typed(RGBA32, SignedFloat),
        Typed(RGB32, UnsignedFloat, sRGB),
        Typed(PixelType('r', 'g', 0, 0, 32, 32, 0, 0), SignedIntegerNorm),
        Typed(RGB565, UnsignedShortNorm),
        Typed(PixelType('r', 'g', 'b', 'a', 10, 10, 10, 2), UnsignedIntegerNorm),
        Typed(PixelType('r', 'g', 'b', 0, 11, 11, 10, 0), UnsignedFloat),
        Typed(PixelType('a', 'b', 'g', 'r', 4, 4, 4, 4), SignedByteNorm),
        Typed(PixelType('r', 'g', 0, 0, 12, 12, 0, 0), UnsignedShortNorm),
        Typed(L8, UnsignedByteNorm),
        Typed(PixelType('l', 'a', 0, 0, 16, 16, 0, 0), UnsignedShortNorm, sRGB),
        Typed(PixelType('i', 0, 0, 0, 32, 0, 0, 0), UnsignedInteger),
        Typed(PixelType('d', 's', 0, 0, 24, 8, 0, 0), UnsignedIntegerNorm),
        {PixelType('d', 's', 0, 0, 24, 8, 0, 0), {UnsignedIntegerNorm, UnsignedByte, 0, 0}},
        Typed(PixelType('x', 'r', 0, 0, 8, 8, 0, 0), UnsignedByte),
    };
    // Uses the same linear congruential step as NoiseTexture; the fixed seed makes every run
    // produce the same bytes.
    constexpr uint32_t Texels = 1000;
    uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    // Each pair gets a fresh encoder and fresh random source bytes, then converts the same source
    // twice: once through EncodeTexels and once through the channel helpers.
    const auto check = [&](const TextureHeader& header, const Layout& from, const Layout& to) {
        CPixelEncoder encoder(header, MakeOptions(to));
        ASSERT_EQ(encoder.GetFlags(), 0u);
        std::vector<uint8_t> source(encoder.GetSourceRunBytes(Texels));
        for (uint8_t& b : source)
            b = uint8_t(next() >> 24);
        // Only the four-channel 32-bit float layout gets the special values. Every third float
        // slot is overwritten, because random bytes rarely form NaN, infinity or values just
        // inside the range.
        if (from.format == RGBA32)
        {
            // Floats of interest: out of range, negative, NaN, infinite.
            const float specials[] = {-1.5f, 2.0f, 0.5f, NAN, INFINITY, -INFINITY, 1e-30f, 0.999f};
            for (size_t i = 0; i < source.size() / 4; i += 3)
                std::memcpy(source.data() + 4 * i, &specials[next() % 8], 4);
        }
        std::vector<uint8_t> planned(encoder.GetDestinationRunBytes(Texels)), helped(planned.size());
        encoder.EncodeTexels(source.data(), planned.data(), Texels);
        // The helpers are built over the encoder's own descriptors, so both paths read and write
        // exactly the same layouts.
        const auto sourceHelper = CreateChannelHelper(&encoder.GetSourceDescriptor(), source.data());
        const auto destinationHelper = CreateChannelHelper(&encoder.GetDestinationDescriptor(), helped.data());
        destinationHelper->ConvertTexels(*sourceHelper, Texels);
        ASSERT_EQ(planned, helped) << std::hex << from.format.PixelTypeID << " to " << to.format.PixelTypeID
                                   << std::dec << " (colour spaces " << from.colourSpace << ", " << to.colourSpace << ")";
    };
    // All 21 layouts are tried against each other, including each one against itself and the sRGB
    // and linear copies of one layout.
    for (const Layout& from : layouts)
        for (const Layout& to : layouts)
            check(MakeHeader(from, Texels), from, to);

    // A large texture, so that tables over 16-bit channels are used too.
    for (const Layout& from : {layouts[3], layouts[4], layouts[5], layouts[6], layouts[16]})
    {
        // Only the header grows to 1024 by 512; each check still converts 1000 texels. The sources
        // all have 16-bit channels, and the targets cover 8-bit, float, packed signed and
        // luminance layouts.
        TextureHeader header = MakeHeader(from, 1024);
        header.height = 512;
        for (const Layout& to : {layouts[0], layouts[7], layouts[13], layouts[15]})
            check(header, from, to);
    }
}
