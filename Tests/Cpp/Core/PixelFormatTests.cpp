/*
 * Checks the pixel-format queries against fixed expectations: a table of numbered formats gives
 * bits per pixel and block footprint, and uncompressed formats are built from four channel letters
 * and four bit widths. The tests cover channel-index maps, the packed-data and type-width rules,
 * letter and name conversions, variable-type widths and signedness, and the split of numbered
 * formats into special and block-compressed. Each test stands alone and calls the header's
 * functions directly; the tests share only the format table.
 */
#include "PixelFormat.h"

#include <gtest/gtest.h>

using namespace keltexture;

namespace
{
// One expected row per format number: the bits per pixel GetBitsPerPixel must report, then the
// smallest block extent in x, y and z.
struct FormatRow
{
    uint32_t format;
    uint32_t bits;
    uint32_t x, y, z;
};

// Every compressed and special number: bits per pixel and block footprint.
const FormatRow FormatTable[] = {
    {0, 2, 16, 8, 1},  {1, 2, 16, 8, 1},  {2, 4, 8, 8, 1},   {3, 4, 8, 8, 1},   {4, 2, 8, 4, 1},
    {5, 4, 4, 4, 1},   {6, 4, 4, 4, 1},   {7, 4, 4, 4, 1},   {8, 8, 4, 4, 1},   {9, 8, 4, 4, 1},
    {10, 8, 4, 4, 1},  {11, 8, 4, 4, 1},  {12, 4, 4, 4, 1},  {13, 8, 4, 4, 1},  {14, 0, 1, 1, 1},
    {15, 0, 1, 1, 1},  {16, 16, 2, 1, 1}, {17, 16, 2, 1, 1}, {18, 1, 8, 1, 1},  {19, 32, 1, 1, 1},
    {20, 16, 2, 1, 1}, {21, 16, 2, 1, 1}, {22, 4, 4, 4, 1},  {23, 8, 4, 4, 1},  {24, 4, 4, 4, 1},
    {25, 4, 4, 4, 1},  {26, 8, 4, 4, 1},  {27, 0, 4, 4, 1},  {28, 0, 5, 4, 1},  {29, 0, 5, 5, 1},
    {30, 0, 6, 5, 1},  {31, 0, 6, 6, 1},  {32, 0, 8, 5, 1},  {33, 0, 8, 6, 1},  {34, 0, 8, 8, 1},
    {35, 0, 10, 5, 1}, {36, 0, 10, 6, 1}, {37, 0, 10, 8, 1}, {38, 0, 10, 10, 1}, {39, 0, 12, 10, 1},
    {40, 0, 12, 12, 1}, {41, 0, 3, 3, 3}, {42, 0, 4, 3, 3},  {43, 0, 4, 4, 3},  {44, 0, 4, 4, 4},
    {45, 0, 5, 4, 4},  {46, 0, 5, 5, 4},  {47, 0, 5, 5, 5},  {48, 0, 6, 5, 5},  {49, 0, 6, 6, 5},
    {50, 0, 6, 6, 6},  {51, 4, 4, 4, 1},  {52, 8, 4, 4, 1},  {53, 32, 1, 1, 1}, {54, 32, 1, 1, 1},
    {55, 6, 16, 8, 1}, {56, 8, 8, 8, 1},  {57, 6, 8, 4, 1},  {58, 8, 4, 4, 1},  {59, 0, 1, 1, 1},
};
} // namespace

TEST(PixelFormat, EveryFormatNumberHasItsBitsAndBlockSize)
{
    // Rows whose bits are 0 expect GetBitsPerPixel to report 0 for that number, so the footprint
    // columns are the only size these rows check.
    for (const FormatRow& row : FormatTable)
    {
        SCOPED_TRACE(row.format);
        EXPECT_EQ(GetBitsPerPixel(PixelType(row.format)), row.bits);
        uint32_t x = 0, y = 0, z = 0;
        GetMinimumDimensions(PixelType(row.format), x, y, z);
        EXPECT_EQ(x, row.x);
        EXPECT_EQ(y, row.y);
        EXPECT_EQ(z, row.z);
        // Every numbered format reports no channels, since its layout is not given by channel
        // letters.
        EXPECT_EQ(GetChannelCount(PixelType(row.format)), 0u);
    }
}

TEST(PixelFormat, UncompressedIdsDescribeTheirChannels)
{
    const PixelType rgba8(0x0808080861626772ull);
    EXPECT_EQ(rgba8, StandardPixelTypeRGBA8);
    EXPECT_EQ(GetBitsPerPixel(rgba8), 32u);
    EXPECT_EQ(GetChannelCount(rgba8), 4u);
    uint32_t x, y, z;
    GetMinimumDimensions(rgba8, x, y, z);
    // Only the product is checked, but with unsigned extents a product of 1 forces each of the
    // three to be 1.
    EXPECT_EQ(x * y * z, 1u);

    ChannelMap map;
    ASSERT_TRUE(GetChannelIndices(rgba8, map));
    // The map is indexed by channel name and holds that channel's position in the texel, -1 when
    // the format lacks it; here r, g, b and a sit at positions 0 to 3.
    const ChannelMap expected = {-1, 0, 1, 2, 3, -1, -1, -1, -1, -1};
    EXPECT_EQ(map, expected);

    // Types 0 to 3 are the 8-bit ones (see VariableTypes), so only they match rgba8's 8-bit
    // widths; type 4 is 16 bits, so the data counts as packed for it and every later type.
    for (uint32_t type = 0; type <= 13; ++type)
        EXPECT_EQ(HasPackedData(rgba8, type), type > 3) << type;
    EXPECT_TRUE(HasPackedData(rgba8, Invalid));

    // Two 16-bit channels: NoChannel takes the last empty position.
    ASSERT_TRUE(GetChannelIndices(PixelType('r', 'g', 0, 0, 16, 16, 0, 0), map));
    EXPECT_EQ(map[NoChannel], 3);
    EXPECT_EQ(map[Red], 0);
    EXPECT_EQ(map[Green], 1);
    EXPECT_EQ(map[Blue], -1);

    // The same letter twice: the later position wins.
    ASSERT_TRUE(GetChannelIndices(PixelType('r', 'r', 'x', 'l', 8, 8, 8, 8), map));
    // 'r' sits at positions 0 and 1 and the map keeps 1; no position is empty, so NoChannel stays
    // -1.
    EXPECT_EQ(map[Red], 1);
    EXPECT_EQ(map[Unspecified], 2);
    EXPECT_EQ(map[Luminance], 3);
    EXPECT_EQ(map[NoChannel], -1);

    // 565 is packed for every variable type.
    EXPECT_TRUE(HasPackedData(PixelType('r', 'g', 'b', 0, 5, 6, 5, 0), UnsignedByteNorm));
    EXPECT_EQ(GetBitsPerPixel(PixelType('r', 'g', 'b', 0, 5, 6, 5, 0)), 16u);
    EXPECT_EQ(GetBitsPerPixel(PixelType(0xFFFFFFFF00000000ull)), 1020u);
}

TEST(PixelFormat, TypeSizedTexelsHoldNothingBesideTheirNamedChannels)
{
    // A texel of the typed operations is N values of the variable type: the
    // width test alone passes bits under a zero or unknown letter, which
    // HasPackedData keeps ignoring.
    const struct
    {
        const char* what;
        PixelType format;
        uint32_t type;
        // typeWidth is the expected HasTypeWidthChannels result; typeSized is the stricter
        // expectation for HasTypeSizedTexels, which the cases show also fails on unnamed, unknown
        // or empty positions that the width test lets through.
        bool typeWidth, typeSized;
    } cases[] = {
        {"r8g8b8a8", PixelType('r', 'g', 'b', 'a', 8, 8, 8, 8), UnsignedByteNorm, true, true},
        {"b8g8r8x8: x names a channel", PixelType('b', 'g', 'r', 'x', 8, 8, 8, 8), UnsignedByte, true, true},
        {"r16g16 with empty positions", PixelType('r', 'g', 0, 0, 16, 16, 0, 0), UnsignedShort, true, true},
        {"float luminance", PixelType('l', 0, 0, 0, 32, 0, 0, 0), SignedFloat, true, true},
        {"r8g8b8 and an unnamed 8-bit position", PixelType('r', 'g', 'b', 0, 8, 8, 8, 8), UnsignedByte, true, false},
        {"an unnamed position first", PixelType(0, 'g', 'b', 'a', 16, 16, 16, 16), SignedShort, true, false},
        {"an unnamed 32-bit position after r8g8", PixelType('r', 'g', 0, 0, 8, 8, 32, 0), UnsignedByte, true, false},
        {"an unknown letter between channels", PixelType('r', 'q', 'g', 0, 8, 8, 8, 0), UnsignedByte, true, false},
        {"no named channel", PixelType('q', 'w', 'e', 'y', 8, 8, 8, 8), UnsignedByte, true, false},
        {"an empty position before the only channel", PixelType(0, 'r', 0, 0, 0, 8, 0, 0), UnsignedByte, true, false},
        {"an empty position between channels", PixelType('r', 'g', 0, 'b', 8, 8, 0, 8), UnsignedByte, true, false},
        {"a zero-width letter beside unnamed bits, no type", PixelType('r', 0, 0, 0, 0, 8, 0, 0), Invalid, true,
         false},
        {"8-bit channels, 16-bit type", PixelType('r', 'g', 'b', 'a', 8, 8, 8, 8), UnsignedShort, false, false},
        {"565", PixelType('r', 'g', 'b', 0, 5, 6, 5, 0), UnsignedByteNorm, false, false},
        {"compressed", PixelType(ETC1), UnsignedByteNorm, false, false},
        {"compressed number 0 (letters all zero)", PixelType(KELTCI_2bpp_RGB), Invalid, true, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(HasTypeWidthChannels(c.format, c.type), c.typeWidth) << c.what;
        // In every case HasPackedData must give exactly the opposite of HasTypeWidthChannels.
        EXPECT_EQ(HasPackedData(c.format, c.type), !c.typeWidth) << c.what;
        EXPECT_EQ(HasTypeSizedTexels(c.format, c.type), c.typeSized) << c.what;
    }
}

TEST(PixelFormat, CompressedNumbersHaveNoChannelMap)
{
    ChannelMap map;
    // The 7s let the test see that a failed lookup leaves the map untouched.
    map.fill(7);
    EXPECT_FALSE(GetChannelIndices(PixelType(ETC1), map));
    EXPECT_EQ(map[0], 7);
    EXPECT_TRUE(HasPackedData(PixelType(ETC1), UnsignedByteNorm));
}

TEST(PixelFormat, ChannelLettersAndNames)
{
    const char letters[] = {0, 'r', 'g', 'b', 'a', 'l', 'i', 'd', 's', 'x'};
    for (uint32_t n = 0; n < 10; ++n)
    {
        EXPECT_EQ(GetChannelLetter(n), uint8_t(letters[n]));
        // Each letter and its index must convert both ways, letter 0 included.
        EXPECT_EQ(GetChannelName(uint8_t(letters[n])), VorluneChannelName(n));
    }
    EXPECT_EQ(GetChannelName(0x172), Red);
    EXPECT_EQ(GetChannelName('q'), NoChannel);
    // An index past the last channel name gives letter 0.
    EXPECT_EQ(GetChannelLetter(10), 0);
}

TEST(PixelFormat, VariableTypes)
{
    const uint32_t widths[] = {8, 8, 8, 8, 16, 16, 16, 16, 32, 32, 32, 32, 32, 32};
    // Types 0 to 11 alternate unsigned and signed; among the 32-bit types, 12 is signed and 13 is
    // not.
    const bool isSigned[] = {false, true, false, true, false, true, false, true,
                             false, true, false, true, true, false};
    for (uint32_t t = 0; t < 14; ++t)
    {
        EXPECT_EQ(GetVariableTypeBits(t), widths[t]);
        EXPECT_EQ(IsVariableTypeSigned(t), isSigned[t]);
    }
    // A type past 13, or Invalid, has width 0.
    EXPECT_EQ(GetVariableTypeBits(14), 0u);
    EXPECT_EQ(GetVariableTypeBits(Invalid), 0u);
    EXPECT_FALSE(IsVariableTypeSigned(Invalid));
}

TEST(PixelFormat, FormatClasses)
{
    for (uint32_t f = 0; f < 59; ++f)
    {
        // The special numbers are 16 to 21, 53 and 54; each other number below 59 must be
        // block-compressed, so each number is exactly one of the two.
        const bool special = (f >= 16 && f <= 21) || f == 53 || f == 54;
        EXPECT_EQ(IsSpecialFormat(PixelType(f)), special) << f;
        EXPECT_EQ(IsBlockCompressed(PixelType(f)), !special) << f;
    }
    EXPECT_FALSE(IsBlockCompressed(StandardPixelTypeRGBA8));
    EXPECT_FALSE(IsSpecialFormat(StandardPixelTypeRGBA8));
}
