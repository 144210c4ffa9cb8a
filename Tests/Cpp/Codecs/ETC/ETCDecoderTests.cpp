// ETC1 / ETC2 / EAC decoding: hand-made blocks with hand-computed texels for
// every mode, the EAC value mapping, output sizes, and an exact match with
// Debian's etc1tool on committed files (Tests/Data/ETC1, rebuilt by
// make_reference.py there).
#include "Codecs/ETC/ETCDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace keltexture;

namespace
{

// Builds a 64-bit colour block field by field (bit 63 is the top bit of byte 0).
struct BlockBits
{
    // Fields are ORed in and never cleared, so each bit range must be set only once per block; a
    // second Set on the same range merges the bits instead of replacing them.
    uint64_t word = 0;
    // Places the low `count` bits of `value` at bit `low` upward. For example, Set(59, 5, 16) puts
    // 0b10000 into bits 59..63, which sets only bit 63. `count` stays well below 64 here, so the
    // mask shift is defined.
    BlockBits& Set(unsigned low, unsigned count, uint64_t value)
    {
        word |= (value & ((uint64_t(1) << count) - 1)) << low;
        return *this;
    }
    // 2-bit texel indices given row-major ('0'..'3'); texel (x, y) is number
    // 4x + y, its high bit at 16 + number, its low bit at number.
    BlockBits& Indices(const char* rowMajor)
    {
        // Walks the string in row-major order but stores each texel under the ETC column-major
        // number. For example, x = 1, y = 0 reads rowMajor[1] and stores it as texel 4.
        for (unsigned y = 0; y < 4; ++y)
            for (unsigned x = 0; x < 4; ++x)
            {
                const unsigned index = unsigned(rowMajor[y * 4 + x] - '0'), i = 4 * x + y;
                // The 2-bit index is split across two 16-bit planes. Index 2 sets only bit 16 + i,
                // index 1 sets only bit i, and index 3 sets both.
                Set(16 + i, 1, index >> 1).Set(i, 1, index & 1);
            }
        return *this;
    }
};

// Byte 0 takes bits 63..56, so BlockBits' bit 63 lands as the top bit of the first byte, which is
// the layout the decoder reads.
std::vector<uint8_t> BigEndian(uint64_t word)
{
    std::vector<uint8_t> bytes(8);
    for (unsigned b = 0; b < 8; ++b)
        bytes[b] = uint8_t(word >> (56 - 8 * b));
    return bytes;
}

// An 8-byte alpha / EAC block with 3-bit texel indices given row-major.
std::vector<uint8_t> AlphaBlock(uint8_t base, unsigned multiplier, unsigned table, const char* rowMajor)
{
    // Texel number n = 4x + y takes a 3-bit index at bits 45 - 3n up to 47 - 3n of a 48-bit field.
    // Texel 0 therefore sits in the top three bits and texel 15 at shift 0.
    uint64_t indices = 0;
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x)
            indices |= uint64_t(rowMajor[y * 4 + x] - '0') << (45 - 3 * (4 * x + y));
    // Byte 0 is the base value. Byte 1 packs the multiplier into its high nibble and the table
    // number into its low nibble.
    std::vector<uint8_t> block = {base, uint8_t(multiplier << 4 | table)};
    // The 48 index bits follow as six bytes, most significant first.
    for (int b = 5; b >= 0; --b)
        block.push_back(uint8_t(indices >> (8 * b)));
    return block;
}

// Decodes one 4x4 block of `format` through the surface entry point.
std::vector<uint8_t> DecodeOne(const std::vector<uint8_t>& block, PixelType format, bool isSigned = false)
{
    // The buffer is sized for exactly one 4x4 surface. The decoder must report that whole size as
    // written, or the EXPECT fails.
    std::vector<uint8_t> out(16 * GetETCDecodedBytesPerTexel(format));
    EXPECT_EQ(DecompressETC(block.data(), out.data(), 4, 4, format, isSigned), out.size());
    return out;
}

// A row-major index pattern that is not symmetric, so that a block read by
// rows instead of columns shows.
constexpr const char* Pattern = "0123"
                                "3210"
                                "1100"
                                "2332";

using RGBA = std::array<uint8_t, 4>;

// One test block with its expected texels. The palette keeps the expectations short, because most
// modes give only four or eight distinct colours.
struct ColourCase
{
    const char* name;
    uint64_t block;
    // Texel colours, and which of them each texel gets (row-major, hex digit).
    std::vector<RGBA> palette;
    const char* texels;
};

std::vector<RGBA> Expected(const ColourCase& c)
{
    std::vector<RGBA> out;
    for (unsigned t = 0; t < 16; ++t)
        out.push_back(c.palette[std::stoi(std::string(1, c.texels[t]), nullptr, 16)]);
    return out;
}

// Differential block: 5-bit bases 16, 31, 0 with differences +3, -4, 0;
// codewords 3 and 5; flip (sub-block 1 on top).
const BlockBits DifferentialFlipped = BlockBits()
                                          .Set(59, 5, 16).Set(56, 3, 3)
                                          .Set(51, 5, 31).Set(48, 3, 4)
                                          .Set(43, 5, 0).Set(40, 3, 0)
                                          .Set(37, 3, 3).Set(34, 3, 5)
                                          .Set(33, 1, 1).Set(32, 1, 1)
                                          .Indices(Pattern);

// T mode: red 5-bit value 30 (bits 63-59) plus difference 2 overflows. Base 1
// (A, 5, F), base 2 (3, 8, C), distance index 7 (64).
const BlockBits TMode = BlockBits()
                            .Set(61, 3, 7).Set(59, 2, 2).Set(58, 1, 0).Set(56, 2, 2)
                            .Set(52, 4, 0x5).Set(48, 4, 0xF)
                            .Set(44, 4, 0x3).Set(40, 4, 0x8).Set(36, 4, 0xC)
                            .Set(34, 2, 3).Set(33, 1, 1).Set(32, 1, 1)
                            .Indices(Pattern);

// H mode: red 4 + 3 stays in range; green 31 (bits 55-51) + 2 overflows.
// Base 1 (4, 7, D); distance bits da = 1, db = 0.
BlockBits HMode(uint32_t r2, uint32_t g2, uint32_t b2)
{
    // Only the second base (r2, g2, b2, 4 bits each) varies between callers. The cases built from
    // it show the first base above, below and equal to the second, which picks distance index 5, 4
    // and 5.
    return BlockBits()
        .Set(63, 1, 0).Set(59, 4, 0x4).Set(56, 3, 3)
        .Set(53, 3, 7).Set(52, 1, 1).Set(51, 1, 1).Set(50, 1, 0).Set(47, 3, 5)
        .Set(43, 4, r2).Set(39, 4, g2).Set(35, 4, b2)
        .Set(34, 1, 1).Set(33, 1, 1).Set(32, 1, 0)
        .Indices(Pattern);
}

// Planar: red 8 + 0 and green 0 + 0 stay in range, blue 31 + 1 overflows.
// O = (32, 0, 26), H = (63, 127, 0), V = (0, 127, 0) at 6/7/6 bits.
const BlockBits Planar = BlockBits()
                             .Set(57, 6, 32)                                   // RO
                             .Set(56, 1, 0).Set(49, 6, 0)                      // GO
                             .Set(45, 3, 7).Set(48, 1, 0).Set(43, 2, 3).Set(39, 3, 2) // BO
                             .Set(33, 1, 1)
                             .Set(34, 5, 31).Set(32, 1, 1)                     // RH
                             .Set(25, 7, 127).Set(19, 6, 0)                    // GH, BH
                             .Set(13, 6, 0).Set(6, 7, 127).Set(0, 6, 0);       // RV, GV, BV

// Listed row-major and selected by the texel string "0123456789abcdef", so texel t takes entry t.
// Entry 0 is O expanded from 6 and 7 bits: red 32 gives (32 << 2) | (32 >> 4) = 130, and blue 26
// gives 104 | 1 = 105. Later texels clamp, such as green at 255.
const std::vector<RGBA> PlanarTexels = {
    {130, 0, 105, 255}, {161, 64, 79, 255}, {193, 128, 53, 255}, {224, 191, 26, 255},
    {98, 64, 79, 255},  {129, 128, 53, 255}, {160, 191, 26, 255}, {191, 255, 0, 255},
    {65, 128, 53, 255}, {96, 191, 26, 255},  {128, 255, 0, 255},  {159, 255, 0, 255},
    {33, 191, 26, 255}, {64, 255, 0, 255},   {95, 255, 0, 255},   {126, 255, 0, 255}};

// RGB blocks, decoded alike as ETC1 and ETC2_RGB.
std::vector<ColourCase> RGBCases()
{
    // Every case here is also decoded as ETC1 and must match ETC2_RGB, so the ETC1 path gives T, H
    // and planar blocks the same reading.
    return {
        {"individual, side by side",
         // Bases (F, 0, 8) and (1, 2, 3), codewords 0 and 7.
         BlockBits()
             .Set(60, 4, 0xF).Set(56, 4, 0x1).Set(52, 4, 0x0).Set(48, 4, 0x2).Set(44, 4, 0x8).Set(40, 4, 0x3)
             .Set(37, 3, 0).Set(34, 3, 7)
             .Indices(Pattern)
             .word,
         {{255, 2, 138, 255}, {255, 8, 144, 255}, {253, 0, 134, 255}, {247, 0, 128, 255},
          {64, 81, 98, 255}, {200, 217, 234, 255}, {0, 0, 4, 255}, {0, 0, 0, 255}},
         "0167"
         "3254"
         "1144"
         "2376"},
        {"differential, flipped",
         DifferentialFlipped.word,
         {{145, 255, 13, 255}, {174, 255, 42, 255}, {119, 242, 0, 255}, {90, 213, 0, 255},
          {180, 246, 24, 255}, {236, 255, 80, 255}, {132, 198, 0, 255}, {76, 142, 0, 255}},
         "0123"
         "3210"
         "5544"
         "6776"},
        {"T mode (red overflow), clamped paint colours",
         TMode.word,
         {{170, 85, 255, 255}, {115, 200, 255, 255}, {51, 136, 204, 255}, {0, 72, 140, 255}},
         Pattern},
        {"H mode, first base above the second: distance index 5 (32)",
         HMode(0x2, 0xF, 0x0).word,
         {{100, 151, 253, 255}, {36, 87, 189, 255}, {66, 255, 32, 255}, {2, 223, 0, 255}},
         Pattern},
        {"H mode, first base below the second: distance index 4 (23)",
         HMode(0x9, 0x0, 0x0).word,
         {{91, 142, 244, 255}, {45, 96, 198, 255}, {176, 23, 23, 255}, {130, 0, 0, 255}},
         Pattern},
        {"H mode, equal bases: distance index 5 (32)",
         HMode(0x4, 0x7, 0xD).word,
         {{100, 151, 253, 255}, {36, 87, 189, 255}, {100, 151, 253, 255}, {36, 87, 189, 255}},
         Pattern},
        {"planar, clamped at both ends", Planar.word, PlanarTexels, "0123456789abcdef"},
    };
}

// RGB A1 blocks: bit 33 is the opaque bit.
std::vector<ColourCase> PunchThroughCases()
{
    // Bit 33 is the differential bit in the RGB formats; in RGB A1 it is the opaque flag. Clearing
    // it keeps every other field unchanged, so the cases differ from their opaque twins only in
    // that flag.
    const uint64_t opaqueBit = uint64_t(1) << 33;
    // The opaque cases reuse the RGB palettes and texels, so an opaque punch-through block must
    // decode exactly as its ETC2_RGB reading. RGBCases() is rebuilt for each lookup.
    return {
        {"differential, opaque", DifferentialFlipped.word,
         RGBCases()[1].palette, RGBCases()[1].texels},
        {"differential, not opaque: index 0 unmodified, index 2 transparent",
         DifferentialFlipped.word & ~opaqueBit,
         {{132, 255, 0, 255}, {174, 255, 42, 255}, {0, 0, 0, 0}, {90, 213, 0, 255},
          {156, 222, 0, 255}, {236, 255, 80, 255}, {0, 0, 0, 0}, {76, 142, 0, 255}},
         "0123"
         "3210"
         "5544"
         "6776"},
        {"T mode, opaque", TMode.word, RGBCases()[2].palette, Pattern},
        {"T mode, not opaque: index 2 transparent", TMode.word & ~opaqueBit,
         {{170, 85, 255, 255}, {115, 200, 255, 255}, {0, 0, 0, 0}, {0, 72, 140, 255}}, Pattern},
        {"H mode, not opaque: index 2 transparent", HMode(0x2, 0xF, 0x0).word & ~opaqueBit,
         {{100, 151, 253, 255}, {36, 87, 189, 255}, {0, 0, 0, 0}, {2, 223, 0, 255}}, Pattern},
        {"planar ignores the opaque bit", Planar.word & ~opaqueBit, PlanarTexels, "0123456789abcdef"},
    };
}

// Each case is decoded under both RGB formats, and the SCOPED_TRACE names the pair in any failure.
TEST(ETCDecoder, ColourBlocksOfEveryMode)
{
    for (const ColourCase& c : RGBCases())
        for (PixelType format : {PixelType(ETC1), PixelType(ETC2_RGB)})
        {
            SCOPED_TRACE(std::string(c.name) + (format == ETC1 ? " as ETC1" : " as ETC2_RGB"));
            const std::vector<uint8_t> out = DecodeOne(BigEndian(c.block), format);
            const std::vector<RGBA> expected = Expected(c);
            for (unsigned t = 0; t < 16; ++t)
                EXPECT_EQ(RGBA({out[t * 3], out[t * 3 + 1], out[t * 3 + 2], 255}), expected[t]) << "texel " << t;
        }
}

TEST(ETCDecoder, PunchThroughBlocks)
{
    for (const ColourCase& c : PunchThroughCases())
    {
        SCOPED_TRACE(c.name);
        // RGB A1 decodes to 4 bytes per texel, so transparent texels show as {0, 0, 0, 0} with
        // alpha included.
        const std::vector<uint8_t> out = DecodeOne(BigEndian(c.block), ETC2_RGB_A1);
        const std::vector<RGBA> expected = Expected(c);
        for (unsigned t = 0; t < 16; ++t)
            EXPECT_EQ(RGBA({out[t * 4], out[t * 4 + 1], out[t * 4 + 2], out[t * 4 + 3]}), expected[t]) << "texel " << t;
    }
}

// 3-bit indices row-major, every value present and not symmetric.
constexpr const char* AlphaPattern = "0123"
                                     "4567"
                                     "7654"
                                     "3210";

TEST(ETCDecoder, AlphaBlocks)
{
    struct Case
    {
        uint8_t base;
        unsigned multiplier, table;
        std::array<int, 8> byIndex;
    };
    const Case cases[] = {
        {250, 15, 0, {205, 160, 115, 25, 255, 255, 255, 255}}, // clamped above
        {5, 2, 14, {0, 0, 0, 0, 11, 15, 19, 21}},             // clamped below
        {77, 0, 5, {77, 77, 77, 77, 77, 77, 77, 77}},          // multiplier 0 keeps the base
    };
    for (const Case& c : cases)
    {
        // The base is widened to int so that the trace prints a number rather than a raw
        // character.
        SCOPED_TRACE(int(c.base));
        uint8_t alpha[16];
        // The 16 alpha bytes come out row-major, since texel t is checked against AlphaPattern[t]
        // of the row-major pattern.
        DecodeETC2AlphaBlock(AlphaBlock(c.base, c.multiplier, c.table, AlphaPattern).data(), alpha);
        for (unsigned t = 0; t < 16; ++t)
            EXPECT_EQ(alpha[t], c.byIndex[AlphaPattern[t] - '0']) << "texel " << t;
    }
}

TEST(ETCDecoder, RGBAJoinsAlphaBlockAndColourBlock)
{
    // An RGBA block is the 8-byte alpha block followed by the 8-byte colour block.
    std::vector<uint8_t> block = AlphaBlock(250, 15, 0, AlphaPattern);
    const std::vector<uint8_t> colour = BigEndian(TMode.word);
    block.insert(block.end(), colour.begin(), colour.end());
    const std::vector<uint8_t> out = DecodeOne(block, ETC2_RGBA);
    const std::vector<uint8_t> rgb = DecodeOne(colour, ETC2_RGB);
    // These are the same values as the first AlphaBlocks case, since the alpha half is built from
    // the same arguments.
    const int alphaByIndex[8] = {205, 160, 115, 25, 255, 255, 255, 255};
    for (unsigned t = 0; t < 16; ++t)
    {
        // The colour channels must equal the ETC2_RGB decoding of the colour half alone, so the
        // alpha half must not shift or alter them.
        EXPECT_EQ(0, std::memcmp(&out[t * 4], &rgb[t * 3], 3)) << "texel " << t;
        EXPECT_EQ(out[t * 4 + 3], alphaByIndex[AlphaPattern[t] - '0']) << "texel " << t;
    }
}

TEST(ETCDecoder, EACValues)
{
    struct Case
    {
        const char* name;
        bool isSigned;
        uint8_t base;
        unsigned multiplier, table;
        std::array<int, 8> byIndex; // 16-bit output per 3-bit index
    };
    const Case cases[] = {
        {"unsigned top clamps to 65535", false, 255, 15, 0, {53914, 42388, 30863, 7811, 65535, 65535, 65535, 65535}},
        {"unsigned bottom clamps to 0", false, 0, 1, 0, {0, 0, 0, 0, 640, 1408, 2177, 3713}},
        {"unsigned multiplier 0 adds the modifier unscaled", false, 128, 0, 13,
         {32880, 32848, 32816, 32591, 32912, 32944, 32976, 33200}},
        {"signed base -128 reads as -127, clamps to -32767", true, 0x80, 1, 13,
         {-32767, -32767, -32767, -32767, -32543, -32287, -32031, -30237}},
        {"signed top clamps to 32767", true, 127, 15, 0, {21012, 9481, -2050, -25112, 32767, 32767, 32767, 32767}},
        {"signed multiplier 0", true, 0xFF, 0, 13, {-288, -320, -352, -576, -256, -224, -192, 32}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> out = DecodeOne(AlphaBlock(c.base, c.multiplier, c.table, AlphaPattern), EAC_R11, c.isSigned);
        for (unsigned t = 0; t < 16; ++t)
        {
            // EAC output is 16 bits per channel in host byte order; memcpy avoids an unaligned
            // read.
            uint16_t raw;
            std::memcpy(&raw, &out[t * 2], 2);
            // Signed formats reinterpret the same 16 bits as int16_t, so -32767 arrives as raw
            // 0x8001.
            const int value = c.isSigned ? int(int16_t(raw)) : int(raw);
            EXPECT_EQ(value, c.byIndex[AlphaPattern[t] - '0']) << "texel " << t;
        }
    }
}

TEST(ETCDecoder, RG11InterleavesRedAndGreen)
{
    // The red block comes first in the 16-byte block and the green block second; each texel comes
    // out as two 16-bit values, red then green.
    std::vector<uint8_t> block = AlphaBlock(255, 15, 0, AlphaPattern);           // red
    const std::vector<uint8_t> green = AlphaBlock(0, 1, 0, "4444444477777777"); // green
    block.insert(block.end(), green.begin(), green.end());
    const std::vector<uint8_t> out = DecodeOne(block, EAC_RG11);
    const int redByIndex[8] = {53914, 42388, 30863, 7811, 65535, 65535, 65535, 65535};
    for (unsigned t = 0; t < 16; ++t)
    {
        uint16_t rg[2];
        std::memcpy(rg, &out[t * 4], 4);
        EXPECT_EQ(rg[0], redByIndex[AlphaPattern[t] - '0']) << "texel " << t;
        // Green rows 0-1 use index 4 and rows 2-3 use index 7, and row-major texels 0..7 are the
        // top two rows. Base 0 with multiplier 1 and table 0 gives 640 and 3713, matching the
        // "unsigned bottom clamps to 0" case.
        EXPECT_EQ(rg[1], t < 8 ? 640 : 3713) << "texel " << t;
    }
}

// Four differently coloured individual-mode blocks (each one flat colour).
std::vector<uint8_t> FourFlatBlocks()
{
    std::vector<uint8_t> blocks;
    const uint32_t colours[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    for (const auto& c : colours)
    {
        // Bit 33 is left clear, so each block is in individual mode. Both sub-blocks share one
        // 4-bit base per channel, with codewords 0 and every index 0, which gives one flat colour
        // per block.
        const BlockBits b = BlockBits()
                                .Set(60, 4, c[0]).Set(56, 4, c[0]).Set(52, 4, c[1]).Set(48, 4, c[1])
                                .Set(44, 4, c[2]).Set(40, 4, c[2]).Indices("0000000000000000");
        const std::vector<uint8_t> bytes = BigEndian(b.word);
        blocks.insert(blocks.end(), bytes.begin(), bytes.end());
    }
    return blocks;
}

TEST(ETCDecoder, UnevenSurfaceDropsTexelsOutsideIt)
{
    const std::vector<uint8_t> blocks = FourFlatBlocks();
    // A 6x6 surface needs 2x2 blocks, but only 6 * 6 * 3 = 108 bytes come out; texels of the edge
    // blocks that fall outside the surface are dropped.
    ASSERT_EQ(DecompressETC(blocks.data(), nullptr, 6, 6, ETC2_RGB, false), 108u);
    // One guard byte past the end must stay untouched.
    std::vector<uint8_t> out(108 + 1, 0xAB);
    ASSERT_EQ(DecompressETC(blocks.data(), out.data(), 6, 6, ETC2_RGB, false), 108u);
    EXPECT_EQ(out[108], 0xAB);
    // Block (bx, by) is block number 2 * by + bx; its flat colour is
    // (1 + 3n, 2 + 3n, 3 + 3n) x 17 plus the small modifier 2.
    for (unsigned y = 0; y < 6; ++y)
        for (unsigned x = 0; x < 6; ++x)
        {
            // For example, x = 5, y = 4 is in block n = 3. Its red is (1 + 9) * 17 + 2 = 172,
            // matching the 4-bit value 10 written for that block.
            const unsigned n = 2 * (y / 4) + x / 4;
            for (unsigned c = 0; c < 3; ++c)
                EXPECT_EQ(out[(y * 6 + x) * 3 + c], (1 + 3 * n + c) * 17 + 2) << x << "," << y;
        }
}

TEST(ETCDecoder, ByteCountsAndRefusals)
{
    struct Case
    {
        PixelType format;
        uint32_t width, height, bytes;
    };
    // With null block and output pointers, the call only reports width x height x decoded bytes
    // per texel. For example, EAC_R11 at 9x9 gives 162 and EAC_RG11 at 3x5 gives 60. Formats
    // outside the family and 65536^2 * 4 = 2^34 bytes give 0.
    const Case cases[] = {
        {ETC1, 6, 6, 108},       {ETC2_RGB, 1, 1, 3},        {ETC2_RGBA, 5, 3, 60},
        {ETC2_RGB_A1, 7, 2, 56}, {EAC_R11, 9, 9, 162},       {EAC_RG11, 3, 5, 60},
        {DXT1, 4, 4, 0},         {StandardPixelTypeRGBA8, 4, 4, 0},
        {EAC_RG11, 65536, 65536, 0}, // more than 32 bits of output
    };
    for (const Case& c : cases)
    {
        // The trace shows the numeric format id, because PixelType itself is not printed.
        SCOPED_TRACE(c.format.PixelTypeID);
        EXPECT_EQ(DecompressETC(nullptr, nullptr, c.width, c.height, c.format, false), c.bytes);
    }
    // A format outside the family writes nothing.
    const std::vector<uint8_t> blocks = FourFlatBlocks();
    // The guard fill checks that a refused format leaves every output byte untouched, not just
    // that it returns 0.
    std::vector<uint8_t> out(64, 0xAB);
    EXPECT_EQ(DecompressETC(blocks.data(), out.data(), 4, 4, DXT1, false), 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAB));
}

// --- etc1tool peer -----------------------------------------------------------

std::vector<uint8_t> ReadFile(const std::string& name)
{
    // A missing or unreadable file gives an empty vector, which the callers below turn into an
    // empty Image.
    std::ifstream file(std::string(VORLUNE_TEST_DATA_DIR) + "/ETC1/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

struct Image
{
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Binary PPM with maxval 255, as Pillow writes it ("P6\n<w> <h>\n255\n").
Image ReadPPM(const std::string& name)
{
    const std::vector<uint8_t> bytes = ReadFile(name);
    Image image;
    unsigned maxValue = 0;
    int headerLength = 0;
    // Only the first 32 bytes are parsed as header text. In sscanf, the spaces in the format match
    // the newlines Pillow writes, and %n records where the maximum value ends.
    const std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 32));
    if (std::sscanf(text.c_str(), "P6 %u %u %u%n", &image.width, &image.height, &maxValue, &headerLength) != 3 ||
        maxValue != 255)
        return {};
    // The +1 skips the single whitespace byte that follows the maximum value before the pixel
    // bytes.
    image.rgb.assign(bytes.begin() + headerLength + 1, bytes.end());
    return image;
}

// PKM 1.0: "PKM 10", format, padded width and height, width and height (all
// 16-bit big-endian), then the blocks.
Image DecodePKM(const std::string& name, PixelType format)
{
    const std::vector<uint8_t> bytes = ReadFile(name);
    // The 16-byte header must be present before any field is read; this check also keeps the
    // subtraction below from wrapping.
    if (bytes.size() < 16 || std::memcmp(bytes.data(), "PKM 10", 6) != 0)
        return {};
    auto u16 = [&](size_t at) { return uint32_t(bytes[at] << 8 | bytes[at + 1]); };
    // The true width and height sit at offsets 12 and 14. The padded sizes at 8 and 10 and the
    // format field at 6 are not read.
    Image image{u16(12), u16(14), {}};
    // The block data must cover ceil(w / 4) * ceil(h / 4) blocks of 8 bytes before decoding, so a
    // truncated file is refused rather than overread.
    if (bytes.size() - 16 < size_t((image.width + 3) / 4) * ((image.height + 3) / 4) * 8)
        return {};
    image.rgb.resize(size_t(image.width) * image.height * 3);
    // Any short decode also yields an empty Image, which the test then rejects through its size
    // checks.
    if (DecompressETC(bytes.data() + 16, image.rgb.data(), image.width, image.height, format, false) !=
        image.rgb.size())
        return {};
    return image;
}

TEST(ETCDecoder, MatchesEtc1toolExactly)
{
    // Each committed file is decoded as both ETC1 and ETC2_RGB, and both results must equal the
    // reference image byte for byte.
    for (const char* name : {"photo", "random"})
        for (PixelType format : {PixelType(ETC1), PixelType(ETC2_RGB)})
        {
            SCOPED_TRACE(name);
            const Image expected = ReadPPM(std::string(name) + ".ppm");
            const Image decoded = DecodePKM(std::string(name) + ".pkm", format);
            // An empty reference means the PPM was missing or malformed; this stops the test
            // before comparing empty data.
            ASSERT_FALSE(expected.rgb.empty());
            ASSERT_EQ(decoded.width, expected.width);
            ASSERT_EQ(decoded.height, expected.height);
            // The reference payload must be exactly w * h * 3 bytes, so a trailing byte or a short
            // file fails here instead of as a vague mismatch.
            ASSERT_EQ(expected.rgb.size(), size_t(expected.width) * expected.height * 3);
            EXPECT_EQ(decoded.rgb, expected.rgb);
        }
}

} // namespace
