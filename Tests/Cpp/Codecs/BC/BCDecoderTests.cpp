#include "Codecs/BC/BCCodec.h"
#include "Support/BCTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#ifdef VORLUNE_HAVE_SQUISH
#include <squish.h>
#endif

using namespace keltexture;
using namespace vorlunetest;

namespace
{

constexpr PixelType BC4(VorlunePixelFormatBC4);
constexpr PixelType BC5(VorlunePixelFormatBC5);

uint32_t TexelBytes(PixelType format)
{
    return format == BC4 ? 1 : format == BC5 ? 2 : 4;
}

Bytes Decode(const Bytes& blocks, uint32_t width, uint32_t height, PixelType format, bool isSigned = false,
             uint32_t maxThreads = 0)
{
    Bytes out(uint64_t(width) * height * TexelBytes(format), 0xCD);
    EXPECT_EQ(DecompressBC(blocks.data(), out.data(), width, height, format, isSigned, maxThreads), out.size());
    return out;
}

Bytes RandomBlocks(uint64_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes blocks(count);
    for (uint8_t& b : blocks)
        b = uint8_t(random());
    return blocks;
}

// Which palette entry a texel channel comes from, for comparison with Pillow.
// Pillow interpolates colours as exact thirds, we with weights 42 and 22 of
// 64: up to 3 apart on interpolated colours; interpolated alpha values may be
// 1 apart. End points and fixed entries must agree exactly.
//
// Pillow shows signed BC5 on an unsigned scale: every value v as (v + 255) / 2,
// interpolated on that scale, except the six-value palette's -1.0 and 1.0,
// which it shows as 0 and 255.
enum EntryKind : uint8_t
{
    EndPoint,
    Interpolated,
    SignedExtreme,
};

struct BlockEntries
{
    EntryKind kind[16][4] = {};
};

void ColourEntries(const uint8_t* block, bool isDXT1, BlockEntries& e)
{
    const uint32_t colour0 = block[0] | block[1] << 8, colour1 = block[2] | block[3] << 8;
    const bool fourColours = !isDXT1 || colour0 > colour1;
    uint32_t indices;
    std::memcpy(&indices, block + 4, 4);
    for (uint32_t i = 0; i < 16; ++i)
    {
        const uint32_t index = indices >> (2 * i) & 3;
        if (index >= 2 && (fourColours || index == 2))
            e.kind[i][0] = e.kind[i][1] = e.kind[i][2] = Interpolated;
    }
}

void AlphaEntries(const uint8_t* block, uint32_t channel, bool isSigned, BlockEntries& e)
{
    const int32_t e0 = isSigned ? std::max<int32_t>(int8_t(block[0]), -127) : block[0];
    const int32_t e1 = isSigned ? std::max<int32_t>(int8_t(block[1]), -127) : block[1];
    uint64_t indices = 0;
    for (int i = 5; i >= 0; --i)
        indices = indices << 8 | block[2 + i];
    for (uint32_t i = 0; i < 16; ++i)
    {
        const uint32_t index = indices >> (3 * i) & 7;
        if (index >= 2 && (e0 > e1 || index < 6))
            e.kind[i][channel] = Interpolated;
        else if (index >= 6 && isSigned)
            e.kind[i][channel] = SignedExtreme;
    }
}

// Decodes the blocks here and in Pillow (through a DDS file) and compares
// every texel as described above.
void ExpectSameAsPillow(const Bytes& blocks, uint32_t width, uint32_t height, PixelType format, bool isSigned,
                        const char* fourCC, uint32_t dxgiFormat = 0)
{
    SCOPED_TRACE(std::string("format ") + fourCC + (isSigned ? " signed" : ""));
    const Bytes ours = Decode(blocks, width, height, format, isSigned);
    uint32_t pillowChannels = 0;
    const Bytes theirs = DecodeWithPillow(MakeDDS(blocks, width, height, fourCC, dxgiFormat), pillowChannels);
    ASSERT_EQ(theirs.size(), uint64_t(width) * height * pillowChannels) << "Pillow could not decode the file";

    const uint32_t channels = TexelBytes(format), blockBytes = (format == DXT1 || format == BC4) ? 8 : 16;
    const uint32_t blocksX = (width + 3) / 4;
    uint64_t mismatches = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint8_t* block = blocks.data() + (uint64_t(y / 4) * blocksX + x / 4) * blockBytes;
            BlockEntries e;
            if (format == DXT1)
                ColourEntries(block, true, e);
            else if (format == BC4 || format == BC5)
                for (uint32_t c = 0; c < channels; ++c)
                    AlphaEntries(block + 8 * c, c, isSigned, e);
            else
            {
                ColourEntries(block + 8, false, e);
                if (format != DXT3)
                    AlphaEntries(block, 3, false, e);
            }
            const uint32_t i = (y % 4) * 4 + x % 4;
            for (uint32_t c = 0; c < channels; ++c)
            {
                const uint8_t oursByte = ours[(uint64_t(y) * width + x) * channels + c];
                int32_t expected = oursByte;
                if (isSigned)
                    expected = e.kind[i][c] == SignedExtreme ? (int8_t(oursByte) > 0 ? 255 : 0)
                                                              : (int8_t(oursByte) + 255) >> 1;
                const int32_t tolerance = e.kind[i][c] != Interpolated ? 0 : c < 3 && format.PixelTypeID <= DXT5 ? 3 : 1;
                const int32_t actual = theirs[(uint64_t(y) * width + x) * pillowChannels + c];
                if (std::abs(expected - actual) > tolerance && mismatches++ < 5)
                    ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << c << ": ours " << expected
                                  << ", Pillow " << actual;
            }
        }
    EXPECT_EQ(mismatches, 0u);
}

TEST(BCDecoder, ColourPaletteExpandsAndInterpolates)
{
    uint8_t palette[4][4];
    // Pure red and pure blue, four colours.
    DecodeBCColourPalette(0x001Fu << 16 | 0xF800u, palette, true);
    EXPECT_EQ(Bytes(palette[0], palette[0] + 4), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ(Bytes(palette[1], palette[1] + 4), (Bytes{0, 0, 255, 255}));
    EXPECT_EQ(Bytes(palette[2], palette[2] + 4), (Bytes{167, 0, 87, 255}));
    EXPECT_EQ(Bytes(palette[3], palette[3] + 4), (Bytes{87, 0, 167, 255}));

    // 565 expansion by bit replication: (1, 1, 1) -> (8, 4, 8), (30, 62, 29)
    // -> (247, 251, 239). colour0 < colour1: three colours in DXT1.
    const uint32_t small = 1 << 11 | 1 << 5 | 1, large = 30 << 11 | 62 << 5 | 29;
    DecodeBCColourPalette(large << 16 | small, palette, true);
    EXPECT_EQ(Bytes(palette[0], palette[0] + 4), (Bytes{8, 4, 8, 255}));
    EXPECT_EQ(Bytes(palette[1], palette[1] + 4), (Bytes{247, 251, 239, 255}));
    EXPECT_EQ(Bytes(palette[2], palette[2] + 4), (Bytes{127, 127, 123, 255}));
    EXPECT_EQ(Bytes(palette[3], palette[3] + 4), (Bytes{0, 0, 0, 0}));

    // The same words in DXT3/DXT5 always give four colours, alpha left to the
    // alpha block.
    DecodeBCColourPalette(large << 16 | small, palette, false);
    EXPECT_EQ(Bytes(palette[2], palette[2] + 4), (Bytes{(42 * 8 + 22 * 247) >> 6, (42 * 4 + 22 * 251) >> 6, (42 * 8 + 22 * 239) >> 6, 0}));
    EXPECT_EQ(Bytes(palette[3], palette[3] + 4), (Bytes{(22 * 8 + 42 * 247) >> 6, (22 * 4 + 42 * 251) >> 6, (22 * 8 + 42 * 239) >> 6, 0}));

    // colour0 == colour1: three colours in DXT1, the midpoint is the colour.
    DecodeBCColourPalette(0x1234u << 16 | 0x1234u, palette, true);
    EXPECT_EQ(Bytes(palette[2], palette[2] + 4), Bytes(palette[0], palette[0] + 4));
    EXPECT_EQ(Bytes(palette[3], palette[3] + 4), (Bytes{0, 0, 0, 0}));
}

TEST(BCDecoder, AlphaPaletteTable)
{
    struct Case
    {
        uint8_t e0, e1;
        bool isSigned;
        Bytes expected;
    };
    const Case cases[] = {
        // Eight values, truncating sevenths.
        {255, 0, false, {255, 0, 218, 182, 145, 109, 72, 36}},
        {100, 93, false, {100, 93, 99, 98, 97, 96, 95, 94}},
        // Six values plus 0 and 255.
        {0, 255, false, {0, 255, 51, 102, 153, 204, 0, 255}},
        {7, 7, false, {7, 7, 7, 7, 7, 7, 0, 255}},
        // Signed: 127 > -127 gives eight values, rounded towards zero, so the
        // palette is symmetric.
        {0x7F, 0x81, true, {0x7F, 0x81, 90, 54, 18, uint8_t(-18), uint8_t(-54), uint8_t(-90)}},
        // Signed six-value palette ends in -1.0 and 1.0, the codes 0x80 and 0x7F.
        {0x81, 0x7F, true, {0x81, 0x7F, uint8_t(-76), uint8_t(-25), 25, 76, 0x80, 0x7F}},
        // An end point of -128 keeps its code but weighs as -127 (both are
        // -1.0); bytes 0 and 255 are 0 and -1 when signed.
        {0x80, 0x7F, true, {0x80, 0x7F, uint8_t(-76), uint8_t(-25), 25, 76, 0x80, 0x7F}},
        {0, 255, true, {0, 255, uint8_t(-1 / 7), uint8_t(-2 / 7), uint8_t(-3 / 7), uint8_t(-4 / 7), uint8_t(-5 / 7), uint8_t(-6 / 7)}},
        // -127 and -128 are equal values: the six-value palette.
        {0x81, 0x80, true, {0x81, 0x80, 0x81, 0x81, 0x81, 0x81, 0x80, 0x7F}},
    };
    for (const Case& c : cases)
    {
        uint8_t palette[8];
        DecodeBCAlphaPalette(palette, uint32_t(c.e1) << 8 | c.e0, c.isSigned);
        EXPECT_EQ(Bytes(palette, palette + 8), c.expected) << int(c.e0) << " " << int(c.e1) << " signed " << c.isSigned;
    }
}

TEST(BCDecoder, ExplicitAlphaBlock)
{
    // Rows of 4-bit alpha 0..15, colour block white in four-colour order.
    Bytes block = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    uint8_t out[6 * 4 * 4];
    std::memset(out, 0xEE, sizeof(out));
    DecodeBCExplicitAlphaBlock(block.data(), out, 6); // rows 6 texels apart
    for (uint32_t y = 0; y < 4; ++y)
    {
        for (uint32_t x = 0; x < 4; ++x)
        {
            const uint8_t* texel = out + (y * 6 + x) * 4;
            EXPECT_EQ(Bytes(texel, texel + 4), (Bytes{255, 255, 255, uint8_t((4 * y + x) * 17)}));
        }
        EXPECT_EQ(out[(y * 6 + 4) * 4], 0xEE) << "wrote past the block in row " << y;
    }
}

TEST(BCDecoder, SameColourWordsInDXT1AndDXT5)
{
    // colour0 == colour1 == mid grey; indices 0, 1, 2, 3 repeated.
    const uint8_t colour[8] = {0xEF, 0x7B, 0xEF, 0x7B, 0xE4, 0xE4, 0xE4, 0xE4};
    Bytes dxt1(colour, colour + 8);
    Bytes dxt1Out = Decode(dxt1, 4, 4, DXT1);
    const uint8_t grey[3] = {0x7B, 0x7D, 0x7B}; // 0x7BEF = (15, 31, 15) expanded
    EXPECT_EQ(Bytes(dxt1Out.begin() + 4 * 2, dxt1Out.begin() + 4 * 3), (Bytes{grey[0], grey[1], grey[2], 255}));
    EXPECT_EQ(Bytes(dxt1Out.begin() + 4 * 3, dxt1Out.begin() + 4 * 4), (Bytes{0, 0, 0, 0}));

    // DXT5: alpha endpoints 200 and 100, all alpha indices 0 (200).
    Bytes dxt5 = {200, 100, 0, 0, 0, 0, 0, 0};
    dxt5.insert(dxt5.end(), colour, colour + 8);
    Bytes dxt5Out = Decode(dxt5, 4, 4, DXT5);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(Bytes(dxt5Out.begin() + 4 * i, dxt5Out.begin() + 4 * i + 4), (Bytes{grey[0], grey[1], grey[2], 200}));
}

TEST(BCDecoder, CropsSurfacesThatAreNotMultiplesOfFour)
{
    // 5x3 DXT1: two blocks, each one colour (index 0).
    const Bytes blocks = {0x00, 0xF8, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0, 0, 0, 0, 0, 0};
    const Bytes out = Decode(blocks, 5, 3, DXT1);
    ASSERT_EQ(out.size(), 60u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x)
        {
            const Bytes expected = x < 4 ? Bytes{255, 0, 0, 255} : Bytes{0, 0, 255, 255};
            EXPECT_EQ(Bytes(out.begin() + (y * 5 + x) * 4, out.begin() + (y * 5 + x + 1) * 4), expected);
        }
    // A 1x1 surface is texel (0, 0) of its block.
    Bytes one = Decode(Bytes(blocks.begin() + 8, blocks.end()), 1, 1, DXT1);
    EXPECT_EQ(one, (Bytes{0, 0, 255, 255}));

    // Cropped decoding equals the top-left window of the full decoding.
    const Bytes random = RandomBlocks(3 * 2 * 16, 7);
    for (PixelType format : {PixelType(DXT3), PixelType(DXT5), BC4, BC5})
    {
        const uint32_t blockBytes = format == BC4 ? 8 : 16, tb = TexelBytes(format);
        const Bytes blocksOf = Bytes(random.begin(), random.begin() + 6 * blockBytes);
        const Bytes full = Decode(blocksOf, 12, 8, format);
        const Bytes part = Decode(blocksOf, 9, 5, format);
        for (uint32_t y = 0; y < 5; ++y)
            EXPECT_EQ(Bytes(part.begin() + y * 9 * tb, part.begin() + (y + 1) * 9 * tb),
                      Bytes(full.begin() + y * 12 * tb, full.begin() + (y * 12 + 9) * tb));
    }
}

TEST(BCDecoder, SizesAndInvalidFormats)
{
    uint8_t in[16] = {}, out[64] = {};
    // Null pointers ask for the size only.
    EXPECT_EQ(DecompressBC(nullptr, out, 5, 3, DXT1, false), 60u);
    EXPECT_EQ(DecompressBC(in, nullptr, 5, 3, BC4, false), 15u);
    EXPECT_EQ(DecompressBC(nullptr, nullptr, 5, 3, BC5, false), 30u);
    EXPECT_EQ(DecompressBC(nullptr, nullptr, 65536, 65536, DXT5, false), 0u) << "count beyond 32 bits";
    // Formats the codec does not hold.
    for (uint64_t format : {uint64_t(ETC1), uint64_t(14), uint64_t(15), uint64_t(6), StandardPixelTypeRGBA8.PixelTypeID})
        EXPECT_EQ(DecompressBC(in, out, 4, 4, format, false), 0u) << format;
    EXPECT_EQ(DecompressBC(in, out, 0, 4, DXT1, false), 0u);
}

TEST(BCDecoder, SignedBC5KeepsChannelsApart)
{
    // Red: six-value palette (-127 <= 127), every index 6 (-1.0). Green:
    // endpoints 64 and -64, every index 0.
    Bytes block = {0x80, 0x7F, 0xB6, 0x6D, 0xDB, 0xB6, 0x6D, 0xDB, 0x40, 0xC0, 0, 0, 0, 0, 0, 0};
    const Bytes out = Decode(block, 4, 4, BC5, true);
    for (uint32_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ(out[2 * i], 0x80) << "-1.0 keeps the code 0x80";
        EXPECT_EQ(out[2 * i + 1], 0x40);
    }
    // Unsigned, 128 > 127 selects eight values: index 6 is (2 x 128 + 5 x 127) / 7.
    const Bytes unsignedOut = Decode(block, 4, 4, BC5, false);
    EXPECT_EQ(unsignedOut[0], 127);
}

TEST(BCDecoder, ThreadsGiveTheSameBytes)
{
    const uint32_t width = 518, height = 262; // several thousand blocks, ragged edges
    const uint64_t blocks = uint64_t((width + 3) / 4) * ((height + 3) / 4);
    for (PixelType format : {PixelType(DXT1), PixelType(DXT5), BC5})
    {
        const Bytes data = RandomBlocks(blocks * (format == DXT1 ? 8 : 16), 11);
        EXPECT_EQ(Decode(data, width, height, format, false, 1), Decode(data, width, height, format, false, 0));
    }
}

TEST(BCDecoderPeers, RandomBlocksDecodeAsInPillow)
{
    const uint32_t width = 32, height = 20;
    const uint64_t blocks = (width / 4) * (height / 4);
    ExpectSameAsPillow(RandomBlocks(blocks * 8, 1), width, height, DXT1, false, "DXT1");
    ExpectSameAsPillow(RandomBlocks(blocks * 16, 2), width, height, DXT3, false, "DXT3");
    ExpectSameAsPillow(RandomBlocks(blocks * 16, 3), width, height, DXT5, false, "DXT5");
    ExpectSameAsPillow(RandomBlocks(blocks * 8, 4), width, height, BC4, false, "ATI1");
    ExpectSameAsPillow(RandomBlocks(blocks * 16, 5), width, height, BC5, false, "ATI2");
    ExpectSameAsPillow(RandomBlocks(blocks * 16, 6), width, height, BC5, false, "DX10", 83);
    // Signed BC5. Pillow's halved scale joins neighbouring values and reads
    // -128 below -127, so here the end points avoid -128 and differ by 0 or
    // at least 2 (the reading of -128 as -127 is checked above).
    Bytes snorm = RandomBlocks(blocks * 16, 7);
    for (uint64_t i = 0; i < snorm.size(); i += 8)
    {
        for (uint64_t e = i; e < i + 2; ++e)
            snorm[e] = snorm[e] == 0x80 ? 0x81 : snorm[e];
        if (std::abs(int8_t(snorm[i]) - int8_t(snorm[i + 1])) == 1)
            snorm[i + 1] = snorm[i];
    }
    ExpectSameAsPillow(snorm, width, height, BC5, true, "DX10", 84);
    // A cropped surface: Pillow and we must agree on the visible window.
    ExpectSameAsPillow(RandomBlocks(3 * 2 * 8, 8), 10, 7, DXT1, false, "DXT1");
}

TEST(BCDecoderPeers, NVCompressFilesDecodeAsInPillow)
{
    if (!std::filesystem::exists("/usr/bin/nvcompress"))
        GTEST_SKIP() << "nvcompress (libnvtt-bin) is not installed";
    struct Case
    {
        const char* option;
        PixelType format;
        const char* fourCC;
    };
    const Case cases[] = {{"-bc1", DXT1, "DXT1"}, {"-bc1a", DXT1, "DXT1"}, {"-bc2", DXT3, "DXT3"},
                          {"-bc3", DXT5, "DXT5"}, {"-bc4", BC4, "ATI1"},  {"-bc5", BC5, "ATI2"}};
    const std::string image = std::string(VORLUNE_TEST_DATA_DIR) + "/chelsea-250x170.png";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.option);
        ScratchFile dds(".dds");
        const std::string command = std::string("/usr/bin/nvcompress -nocuda -nomips ") + c.option + " '" + image +
                                    "' '" + dds.Path().string() + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const Bytes file = ReadFileBytes(dds.Path());
        ASSERT_GT(file.size(), 128u);
        uint32_t height, width;
        std::memcpy(&height, file.data() + 12, 4);
        std::memcpy(&width, file.data() + 16, 4);
        ASSERT_EQ(width, 250u);
        const Bytes blocks(file.begin() + 128, file.end());
        const uint64_t needed = uint64_t((width + 3) / 4) * ((height + 3) / 4) * ((c.format == DXT1 || c.format == BC4) ? 8 : 16);
        ASSERT_GE(blocks.size(), needed);
        ExpectSameAsPillow(Bytes(blocks.begin(), blocks.begin() + needed), width, height, c.format, false, c.fourCC);
    }
}

#ifdef VORLUNE_HAVE_SQUISH
TEST(BCDecoderPeers, SquishBlocksDecodeAsInPillow)
{
    const RGBAImage image = LoadTestImage("coffee-256x192.png");
    ASSERT_FALSE(image.rgba.empty());
    // Alpha from the green channel, so DXT3/DXT5 alpha blocks vary.
    Bytes rgba = image.rgba;
    for (uint64_t i = 0; i < rgba.size(); i += 4)
        rgba[i + 3] = rgba[i + 1];
    struct Case
    {
        int flags;
        PixelType format;
        const char* fourCC;
    };
    const Case cases[] = {{squish::kDxt1 | squish::kColourRangeFit, DXT1, "DXT1"},
                          {squish::kDxt1 | squish::kColourClusterFit, DXT1, "DXT1"},
                          {squish::kDxt3, DXT3, "DXT3"},
                          {squish::kDxt5, DXT5, "DXT5"},
                          {squish::kBc4, BC4, "ATI1"},
                          {squish::kBc5, BC5, "ATI2"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        Bytes blocks(squish::GetStorageRequirements(int(image.width), int(image.height), c.flags));
        squish::CompressImage(rgba.data(), int(image.width), int(image.height), blocks.data(), c.flags);
        ExpectSameAsPillow(blocks, image.width, image.height, c.format, false, c.fourCC);
    }
}
#endif

} // namespace
