// Data-format descriptors: whole descriptors checked word by word against
// values worked out by hand from the Khronos basic descriptor block.
#include "Containers/DataFormatDescriptor.h"

#include <gtest/gtest.h>

#include <vector>

using namespace keltexture;

namespace
{
// The four words of sample k.
std::vector<uint32_t> Sample(const DataFormatDescriptor& d, uint32_t k)
{
    // Each sample is four consecutive words starting at DFDSampleWord(k): the layout word, a zero
    // word, then the lower and upper limits.
    const uint32_t w = DFDSampleWord(k);
    return {d[w], d[w + 1], d[w + 2], d[w + 3]};
}

// Float channels keep their limits as IEEE-754 single bit patterns, so the tests compare them as
// raw words.
constexpr uint32_t MinusOne = 0xBF800000u; // -1.0f
constexpr uint32_t PlusOne = 0x3F800000u;  // 1.0f
} // namespace

TEST(DataFormatDescriptor, RGBA8UnormIsTheFullFourSampleDescriptor)
{
    // Format 37 is R8G8B8A8_UNORM. Word 0 is 92 bytes, which is 23 words. Word 2 holds version 2
    // in its low half and the block size 88 (0x58, the total less word 0) in its high half. Word 3
    // holds model, primaries and transfer, each 1, from the low byte up. A word 4 of 0 means a
    // 1x1x1 block, and word 5 is 4 bytes. A sample word holds the bit offset in bits 0-15, the bit
    // count less one in bits 16-23 and the channel with its qualifiers on top, so 0x0F070018 is
    // channel 15, 8 bits, at bit 24.
    const DataFormatDescriptor d = CreateDFDForVkFormat(37);
    const std::vector<uint32_t> expected = {
        92, 0, 0x00580002, 0x00010101, 0, 4, 0,
        0x00070000, 0, 0, 255, // red, bits 0-7
        0x01070008, 0, 0, 255, // green
        0x02070010, 0, 0, 255, // blue
        0x0F070018, 0, 0, 255, // alpha
    };
    EXPECT_EQ(d, expected);
}

TEST(DataFormatDescriptor, SRGBUsesTheSRGBTransferAndKeepsAlphaLinear)
{
    // Format 43 (R8G8B8A8_SRGB) changes the transfer byte from 1 to 2. Alpha's top byte gains
    // 0x10, the linear qualifier, while red stays 0x00.
    const DataFormatDescriptor d = CreateDFDForVkFormat(43);
    ASSERT_EQ(d.size(), 23u);
    EXPECT_EQ(d[3], 0x00020101u);
    EXPECT_EQ(d[DFDSampleWord(0)] >> 24, 0x00u);
    EXPECT_EQ(d[DFDSampleWord(3)] >> 24, 0x1Fu);
}

TEST(DataFormatDescriptor, BGRAOrderSwapsRedAndBlue)
{
    // Format 44 (B8G8R8A8_UNORM) keeps its samples in bit order, so bit 0 carries channel 2 and
    // bit 16 carries channel 0.
    const DataFormatDescriptor d = CreateDFDForVkFormat(44);
    ASSERT_EQ(d.size(), 23u);
    EXPECT_EQ(d[DFDSampleWord(0)], 0x02070000u);
    EXPECT_EQ(d[DFDSampleWord(1)], 0x01070008u);
    EXPECT_EQ(d[DFDSampleWord(2)], 0x00070010u);
    EXPECT_EQ(d[DFDSampleWord(3)], 0x0F070018u);
}

TEST(DataFormatDescriptor, BasisUniversalSchemes)
{
    // UASTC is one 128-bit sample (0x7F + 1) with limits 0 to 0xFFFFFFFF, model 0xA6, a 4x4 block
    // stored as 0x0303, and 16 bytes. ETC1S (model 0xA3) has two 64-bit samples, the second being
    // channel 15 flagged linear at bit 64.
    const DataFormatDescriptor uastc = CreateCompressedDFD(DFDCompressionScheme::UASTC_RGBA, 4, 4, 1, DFDSuffix::UNORM);
    EXPECT_EQ(uastc, (std::vector<uint32_t>{44, 0, 0x00280002, 0x000101A6, 0x00000303, 16, 0, 0x037F0000, 0, 0,
                                            0xFFFFFFFF}));

    const DataFormatDescriptor etc1s = CreateCompressedDFD(DFDCompressionScheme::ETC1S_RGBA, 4, 4, 1, DFDSuffix::SRGB);
    EXPECT_EQ(etc1s, (std::vector<uint32_t>{60, 0, 0x00380002, 0x000201A3, 0x00000303, 8, 0, 0x003F0000, 0, 0,
                                            0xFFFFFFFF, 0x1F3F0040, 0, 0, 0xFFFFFFFF}));

    const DataFormatDescriptor rgb = CreateCompressedDFD(DFDCompressionScheme::UASTC_RGB, 4, 4, 1, DFDSuffix::SRGB);
    ASSERT_EQ(rgb.size(), 11u);
    EXPECT_EQ(rgb[3], 0x000201A6u);
    EXPECT_EQ(rgb[DFDSampleWord(0)], 0x007F0000u);
}

// Limits and channel bytes by numeric type, for one-sample formats.
TEST(DataFormatDescriptor, SampleLimitsFollowTheNumericType)
{
    struct Case
    {
        uint32_t vkFormat;
        std::vector<uint32_t> sample;
    };
    // Signed normalized limits are symmetric, with 0xFFFFFF81 being -127. Scaled and integer
    // formats use 0 or -1 as the lower limit and 1 as the upper. Float formats add qualifier 0x80,
    // plus 0x40 when signed. Depth is channel 14 (0x0E) and stencil is channel 13 (0x0D).
    const Case cases[] = {
        {9, {0x00070000, 0, 0, 255}},                       // R8_UNORM
        {10, {0x40070000, 0, 0xFFFFFF81, 127}},             // R8_SNORM: -127 to 127
        {11, {0x00070000, 0, 0, 1}},                        // R8_USCALED
        {12, {0x40070000, 0, 0xFFFFFFFF, 1}},               // R8_SSCALED
        {13, {0x00070000, 0, 0, 1}},                        // R8_UINT
        {14, {0x40070000, 0, 0xFFFFFFFF, 1}},               // R8_SINT
        {15, {0x00070000, 0, 0, 255}},                      // R8_SRGB: red is not alpha
        {70, {0x000F0000, 0, 0, 65535}},                    // R16_UNORM
        {71, {0x400F0000, 0, 0xFFFF8001, 32767}},           // R16_SNORM
        {76, {0xC00F0000, 0, MinusOne, PlusOne}},           // R16_SFLOAT
        {98, {0x001F0000, 0, 0, 1}},                        // R32_UINT
        {100, {0xC01F0000, 0, MinusOne, PlusOne}},          // R32_SFLOAT
        {110, {0x003F0000, 0, 0, 1}},                       // R64_UINT, one 64-bit sample
        {124, {0x0E0F0000, 0, 0, 65535}},                   // D16_UNORM
        {126, {0xCE1F0000, 0, MinusOne, PlusOne}},          // D32_SFLOAT
        {127, {0x0D070000, 0, 0, 1}},                       // S8_UINT
        {131, {0x003F0000, 0, 0, 0xFFFFFFFF}},              // BC1_RGB_UNORM
        {140, {0x403F0000, 0, 0x80000000, 0x7FFFFFFF}},     // BC4_SNORM
        {143, {0x807F0000, 0, 0, PlusOne}},                 // BC6H_UFLOAT
        {144, {0xC07F0000, 0, MinusOne, PlusOne}},          // BC6H_SFLOAT
        {1000066000, {0xC07F0000, 0, MinusOne, PlusOne}},   // ASTC_4x4_SFLOAT
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.vkFormat);
        const DataFormatDescriptor d = CreateDFDForVkFormat(c.vkFormat);
        ASSERT_EQ(d.size(), 11u);
        EXPECT_EQ(d[0], 44u);
        EXPECT_EQ(Sample(d, 0), c.sample);
    }
}

// Words 3 to 5 (model, block dimensions, bytes per block or texel) and the
// sample count for formats of every builder.
TEST(DataFormatDescriptor, HeaderWordsByBuilder)
{
    struct Case
    {
        uint32_t vkFormat;
        uint32_t samples;
        uint32_t model;
        uint32_t dimensions;
        uint32_t bytes;
    };
    const Case cases[] = {
        {1, 2, 0x00010101, 0, 1},               // R4G4_UNORM_PACK8
        {4, 3, 0x00010101, 0, 2},               // R5G6B5
        {23, 3, 0x00010101, 0, 3},              // R8G8B8_UNORM
        {57, 4, 0x00020101, 0, 4},              // A8B8G8R8_SRGB_PACK32
        {97, 4, 0x00010101, 0, 8},              // R16G16B16A16_SFLOAT
        {109, 4, 0x00010101, 0, 16},            // R32G32B32A32_SFLOAT
        {121, 4, 0x00010101, 0, 32},            // R64G64B64A64_SFLOAT
        {122, 3, 0x00010101, 0, 4},             // B10G11R11_UFLOAT
        {123, 6, 0x00010101, 0, 4},             // E5B9G9R9_UFLOAT
        {130, 2, 0x00010101, 0, 5},             // D32_SFLOAT_S8_UINT
        {132, 1, 0x00020180, 0x0303, 8},        // BC1_RGB_SRGB
        {137, 2, 0x00010182, 0x0303, 16},       // BC3_UNORM
        {146, 1, 0x00020186, 0x0303, 16},       // BC7_SRGB
        {150, 2, 0x000201A1, 0x0303, 8},        // ETC2_R8G8B8A1_SRGB
        {156, 2, 0x000101A1, 0x0303, 16},       // EAC_R11G11_SNORM (linear)
        {164, 1, 0x000201A2, 0x0405, 16},       // ASTC_6x5_SRGB
        {184, 1, 0x000201A2, 0x0B0B, 16},       // ASTC_12x12_SRGB
        {1000054000, 1, 0x000101A4, 0x0307, 8}, // KELTC1 2 bpp (8 x 4 blocks)
        {1000054003, 1, 0x000101A5, 0x0303, 8}, // KELTC2 4 bpp
        {1000054006, 1, 0x000201A5, 0x0307, 8}, // KELTC2 2 bpp sRGB
        {1000066013, 1, 0x000101A2, 0x0B0B, 16}, // ASTC_12x12_SFLOAT
        {1000340000, 4, 0x00010101, 0, 2},      // A4R4G4B4
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.vkFormat);
        const DataFormatDescriptor d = CreateDFDForVkFormat(c.vkFormat);
        ASSERT_EQ(d.size(), DFDSizeForSamples(c.samples) / 4);
        EXPECT_EQ(d[0], DFDSizeForSamples(c.samples));
        // Word 2 is version 2 with the block size in the high half, where the block size is the
        // total bytes less the 4 of word 0. DFDSizeForSamples counts bytes, hence the division by
        // 4 for the word count above.
        EXPECT_EQ(d[2], 2 | (DFDSizeForSamples(c.samples) - 4) << 16);
        EXPECT_EQ(d[3], c.model);
        // Dimensions are stored less one, with the width in the low byte: ASTC 6x5 gives 0x0405
        // and 12x12 gives 0x0B0B.
        EXPECT_EQ(d[4], c.dimensions);
        EXPECT_EQ(d[5], c.bytes);
        EXPECT_EQ(d[6], 0u);
    }
}

TEST(DataFormatDescriptor, PackedLayoutsListChannelsFromTheLowestBit)
{
    // R5G6B5: blue in bits 0-4, green 5-10, red 11-15.
    const DataFormatDescriptor rgb565 = CreateDFDForVkFormat(4);
    // Blue is 5 bits at bit 0 with upper limit 31, green is 6 bits at bit 5 with upper 63, and red
    // is 5 bits at bit 11 (0x0B).
    EXPECT_EQ(Sample(rgb565, 0), (std::vector<uint32_t>{0x02040000, 0, 0, 31}));
    EXPECT_EQ(Sample(rgb565, 1), (std::vector<uint32_t>{0x01050005, 0, 0, 63}));
    EXPECT_EQ(Sample(rgb565, 2), (std::vector<uint32_t>{0x0004000B, 0, 0, 31}));

    // A2R10G10B10_SNORM: -511 to 511 in ten bits, alpha -1 to 1 in two.
    const DataFormatDescriptor snorm = CreateDFDForVkFormat(59);
    // Ten signed bits run from 0xFFFFFE01 (-511) to 511, and the 2-bit alpha at bit 30 (0x1E) runs
    // from -1 to 1.
    EXPECT_EQ(Sample(snorm, 0), (std::vector<uint32_t>{0x42090000, 0, 0xFFFFFE01, 511}));
    EXPECT_EQ(Sample(snorm, 3), (std::vector<uint32_t>{0x4F01001E, 0, 0xFFFFFFFF, 1}));

    // A8B8G8R8_SRGB_PACK32: alpha in the top byte, marked linear.
    EXPECT_EQ(Sample(CreateDFDForVkFormat(57), 3), (std::vector<uint32_t>{0x1F070018, 0, 0, 255}));
    // B10G11R11_UFLOAT.
    EXPECT_EQ(Sample(CreateDFDForVkFormat(122), 2), (std::vector<uint32_t>{0x82090016, 0, 0, PlusOne}));
}

TEST(DataFormatDescriptor, SharedExponentAndDepthStencil)
{
    const DataFormatDescriptor e5 = CreateDFDForVkFormat(123);
    // Six samples make 28 + 6 * 16 = 124 bytes. Each 9-bit mantissa (upper limit 256) is followed
    // by a 5-bit exponent sample at bit 27 that is flagged 0x20 and names the same channel.
    ASSERT_EQ(e5.size() * 4, 124u);
    const std::vector<uint32_t> samples[6] = {
        {0x00080000, 0, 0, 256}, {0x2004001B, 0, 0, 15}, {0x01080009, 0, 0, 256},
        {0x2104001B, 0, 0, 15},  {0x02080012, 0, 0, 256}, {0x2204001B, 0, 0, 15},
    };
    for (uint32_t k = 0; k < 6; ++k)
        EXPECT_EQ(Sample(e5, k), samples[k]) << k;

    const DataFormatDescriptor d24s8 = CreateDFDForVkFormat(129);
    ASSERT_EQ(d24s8.size(), 15u);
    // In format 129 the 24 depth bits come first, with the stencil at bit 24. Format 130 puts the
    // stencil after 32 depth bits, at bit 32.
    EXPECT_EQ(Sample(d24s8, 0), (std::vector<uint32_t>{0x0E170000, 0, 0, 0xFFFFFF}));
    EXPECT_EQ(Sample(d24s8, 1), (std::vector<uint32_t>{0x0D070018, 0, 0, 1}));
    EXPECT_EQ(Sample(CreateDFDForVkFormat(130), 1), (std::vector<uint32_t>{0x0D070020, 0, 0, 1}));
}

TEST(DataFormatDescriptor, SampleLimitsOfPartialChannels)
{
    // A sample that holds only the low bits of a signed channel has no sign.
    DataFormatDescriptor d = CreateDFDHeader(2, 2, DFDSuffix::SNORM);
    WriteDFDSample(d, 0, 0, 8, 0, false, true, DFDSuffix::SNORM);
    WriteDFDSample(d, 1, 0, 8, 8, true, false, DFDSuffix::SNORM);
    // The low sample of the 16-bit channel spans -255 (0xFFFFFF01) to 255, and the top sample gets
    // -128 (0xFFFFFF80) to 127.
    EXPECT_EQ(Sample(d, 0), (std::vector<uint32_t>{0x40070000, 0, 0xFFFFFF01, 255}));
    EXPECT_EQ(Sample(d, 1), (std::vector<uint32_t>{0x40070008, 0, 0xFFFFFF80, 127}));
    // Integer channels name 1 as the upper limit only for their bottom sample.
    WriteDFDSample(d, 0, 1, 16, 0, true, false, DFDSuffix::UINT);
    // Rewriting sample 0 replaces all four of its words, both limits included.
    EXPECT_EQ(Sample(d, 0), (std::vector<uint32_t>{0x010F0000, 0, 0, 0}));
    EXPECT_EQ(SetChannelQualifiers(DFDChannelAlpha, DFDSuffix::SRGB), 0x1Fu);
    EXPECT_EQ(SetChannelQualifiers(DFDChannelAlpha, DFDSuffix::UFLOAT), 0x8Fu);
}

TEST(DataFormatDescriptor, EveryMappedVkFormatHasAConsistentDescriptor)
{
    std::vector<uint32_t> formats;
    // These are core formats 1 to 184 and three extension ranges. Each descriptor needs at least
    // one sample, a size word that matches its length, a consistent word 2 and a nonzero byte
    // count.
    for (uint32_t vk = 1; vk <= 184; ++vk)
        formats.push_back(vk);
    for (uint32_t k = 0; k < 8; ++k)
        formats.push_back(1000054000 + k);
    for (uint32_t k = 0; k < 14; ++k)
        formats.push_back(1000066000 + k);
    formats.push_back(1000340000);
    formats.push_back(1000340001);
    for (uint32_t vk : formats)
    {
        SCOPED_TRACE(vk);
        const DataFormatDescriptor d = CreateDFDForVkFormat(vk);
        ASSERT_GE(d.size(), 11u);
        EXPECT_EQ(d[0], d.size() * 4);
        EXPECT_EQ(d[1], 0u);
        EXPECT_EQ(d[2], 2 | (d[0] - 4) << 16);
        EXPECT_NE(d[5], 0u);
    }
    // Zero, 2000 and the first value past each range all give an empty descriptor.
    for (uint32_t vk : {0u, 185u, 2000u, 1000054008u, 1000066014u, 1000340002u})
        EXPECT_TRUE(CreateDFDForVkFormat(vk).empty()) << vk;
}
