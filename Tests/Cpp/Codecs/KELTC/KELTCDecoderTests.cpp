// KELTC block order and decoders: hand-built block words on one-block
// surfaces, the second generation's hard transitions and local palette,
// translation equivariance (which covers the wrap at the edges), and the two
// decoders against each other on random words.
#include "Codecs/KELTC/KELTCCodec.h"
#include "Codecs/KELTC/KELTCCompressorImage.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

using namespace keltexture;

namespace
{
using Bytes = std::vector<uint8_t>;

void PutBlock(Bytes& data, uint32_t index, uint32_t modulationWord, uint32_t colourWord)
{
    for (uint32_t k = 0; k < 4; ++k)
    {
        data[index * 8 + k] = uint8_t(modulationWord >> (8 * k));
        data[index * 8 + 4 + k] = uint8_t(colourWord >> (8 * k));
    }
}

Bytes OneBlock(uint32_t modulationWord, uint32_t colourWord)
{
    Bytes data(8);
    PutBlock(data, 0, modulationWord, colourWord);
    return data;
}

// Decodes one block (8 x 4 texels at 2 bpp, 4 x 4 at 4 bpp) with the
// first-generation decoder, the unpacker reading the first generation, and the
// unpacker reading the second generation.
Bytes DecodeI(const Bytes& blocks, bool is2bpp, uint32_t width, uint32_t height)
{
    Bytes out(size_t(width) * height * 4, 0xCD);
    EXPECT_EQ(DecompressKELTCI(blocks.data(), blocks.size(), out.data(), width, height, is2bpp ? 2 : 4),
              GetKELTCGridBytes(width, height, is2bpp));
    return out;
}

Bytes Unpack(const Bytes& blocks, bool is2bpp, bool secondGeneration, uint32_t width, uint32_t height)
{
    Bytes out(size_t(width) * height * 4, 0xCD);
    EXPECT_TRUE(UnpackKELTCImage(blocks.data(), blocks.size(), out.data(), width, height, secondGeneration, is2bpp));
    return out;
}

KELTCColour Texel(const Bytes& image, uint32_t width, uint32_t x, uint32_t y)
{
    const uint8_t* p = &image[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Opaque black colour A and opaque white colour B in both generations.
constexpr uint32_t BlackWhite = 0x80008000u | 31u << 26 | 31u << 21 | 31u << 16;

Bytes RandomBlocks(std::mt19937& random, uint32_t count)
{
    Bytes data(size_t(count) * 8);
    for (uint8_t& b : data)
        b = uint8_t(random());
    return data;
}
} // namespace

TEST(KELTCBlockOrder, MortonOrderOnlyWhereItFillsTheGrid)
{
    // Block (3, 1) of a 4 x 2 grid: y bit 0 -> bit 0, x bit 0 -> bit 1, x >> 1
    // -> bit 2.
    EXPECT_EQ(GetBlockIndex(2, 4, 1, 3, false), 7u);
    EXPECT_EQ(GetBlockIndex(2, 4, 1, 3, true), 7u);
    EXPECT_EQ(GetBlockIndex(4, 4, 1, 2, false), 0b1001u);
    EXPECT_EQ(GetBlockIndex(4, 4, 1, 2, true), 6u);

    // Grids named by the rule, blocksX x blocksY.
    struct Grid
    {
        uint32_t x, y;
        bool morton;
    };
    const Grid grids[] = {{4, 2, true},  {6, 4, true},  {3, 2, true},   {12, 4, true},  {1, 7, true},
                          {7, 1, true},  {8, 8, true},  {2, 3, false},  {4, 3, false},  {5, 4, false},
                          {3, 3, false}, {5, 5, false}, {6, 6, false},  {16, 12, false}};
    for (const Grid& g : grids)
        EXPECT_EQ(UsesMortonOrder(g.x, g.y), g.morton) << g.x << " x " << g.y;
    // Without the rule these grids would index past their data.
    EXPECT_EQ(GetMortonIndex(3, 3, 2, 2), 12u);
    EXPECT_EQ(GetMortonIndex(5, 5, 4, 4), 48u);
    EXPECT_EQ(GetMortonIndex(16, 12, 15, 11), 239u);

    // Every grid: Morton order is used exactly where it is a one-to-one map
    // onto the blocks, and the block index is always one.
    for (uint32_t bx = 1; bx <= 24; ++bx)
        for (uint32_t by = 1; by <= 24; ++by)
        {
            std::set<uint32_t> morton, chosen;
            for (uint32_t y = 0; y < by; ++y)
                for (uint32_t x = 0; x < bx; ++x)
                {
                    morton.insert(GetMortonIndex(bx, by, x, y));
                    const uint32_t index = GetBlockIndex(by, bx, y, x, false);
                    ASSERT_LT(index, bx * by);
                    chosen.insert(index);
                }
            const bool mortonFits = morton.size() == bx * by && *morton.rbegin() == bx * by - 1;
            EXPECT_EQ(UsesMortonOrder(bx, by), mortonFits) << bx << " x " << by;
            EXPECT_EQ(chosen.size(), size_t(bx) * by);
        }
}

TEST(KELTCBlockWord, ColourFieldsExpandByBitReplication)
{
    struct Case
    {
        const char* name;
        uint32_t colourWord;
        bool secondGeneration;
        KELTCColour a, b;
    };
    // 5-bit x -> (x << 3) | (x >> 2); 4-bit x -> 5-bit (x << 1) | (x >> 3);
    // 3-bit blue x -> 5-bit (x << 2) | (x >> 1); 3-bit alpha a -> 4-bit 2a
    // (second-generation colour B: 2a + 1) -> 8-bit (a << 4) | a.
    const Case cases[] = {
        {"opaque A blue 1111 and 1000", 1u << 15 | 31u << 10 | 15u << 1 | 1u << 31 | 8u << 16, false,
         {255, 0, 255, 255}, {0, 0, 66, 255}},
        {"opaque A blue 1000", 1u << 15 | 8u << 1 | 1u << 31, false, {0, 0, 140, 255}, {0, 0, 0, 255}},
        {"translucent A blue 111, alpha 5", 5u << 12 | 15u << 8 | 7u << 1, false, {255, 0, 255, 170}, {0, 0, 0, 0}},
        {"translucent A blue 100, B red 1000 alpha 3", 4u << 1 | 3u << 28 | 8u << 24, false, {0, 0, 148, 0},
         {140, 0, 0, 102}},
        {"second generation: bit 31 makes both opaque", 1u << 31 | 1u << 15 | 31u << 5, true, {0, 255, 0, 255},
         {0, 0, 0, 255}},
        {"second generation: translucent B alpha is 2a + 1", 5u << 28 | 15u << 20 | 7u << 12, true,
         {0, 0, 0, 238}, {0, 255, 0, 187}},
        {"second generation: bit 15 is no opaque flag", 1u << 15 | 15u << 8, true, {255, 0, 0, 0}, {0, 0, 0, 17}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExpandKELTCColour(UnpackKELTCColourA(c.colourWord, c.secondGeneration)), c.a);
        EXPECT_EQ(ExpandKELTCColour(UnpackKELTCColourB(c.colourWord, c.secondGeneration)), c.b);
        // On a one-block surface every quad is that block, so with every
        // index 0 each texel is colour A (3: colour B). The hard-transition
        // flag does not change that.
        const Bytes allA = OneBlock(0, c.colourWord & ~1u), allB = OneBlock(0xFFFFFFFFu, c.colourWord & ~1u);
        const Bytes a = c.secondGeneration ? Unpack(allA, false, true, 4, 4) : DecodeI(allA, false, 4, 4);
        const Bytes b = c.secondGeneration ? Unpack(allB, false, true, 4, 4) : DecodeI(allB, false, 4, 4);
        for (uint32_t t = 0; t < 16; ++t)
        {
            EXPECT_EQ(Texel(a, 4, t % 4, t / 4), c.a);
            EXPECT_EQ(Texel(b, 4, t % 4, t / 4), c.b);
        }
    }
}

TEST(KELTCBlockWord, FourBppWeightsAndPunchThrough)
{
    // Black A, white B; texel k has index k % 4: weights 0, 3, 5, 8 of 8, or
    // 0, 4, 4 (transparent), 8 in punch-through mode.
    const uint32_t indices = 0xE4E4E4E4u;
    const uint8_t standard[4] = {0, 95, 159, 255};
    const uint8_t punch[4] = {0, 127, 127, 255};
    for (const bool punchThrough : {false, true})
    {
        const Bytes block = OneBlock(indices, BlackWhite | (punchThrough ? 1u : 0u));
        const Bytes first = DecodeI(block, false, 4, 4);
        // Bit 15 is the second generation's hard-transition flag: cleared.
        const Bytes second = Unpack(OneBlock(indices, (BlackWhite & ~(1u << 15)) | (punchThrough ? 1u : 0u)), false,
                                    true, 4, 4);
        EXPECT_EQ(Unpack(block, false, false, 4, 4), first);
        for (uint32_t k = 0; k < 16; ++k)
        {
            const uint8_t v = punchThrough ? punch[k % 4] : standard[k % 4];
            const bool transparent = punchThrough && k % 4 == 2;
            const KELTCColour expected{v, v, v, uint8_t(transparent ? 0 : 255)};
            EXPECT_EQ(Texel(first, 4, k % 4, k / 4), expected) << k;
            // The second generation decodes punch-through texels to
            // transparent black.
            EXPECT_EQ(Texel(second, 4, k % 4, k / 4), transparent ? KELTCColour({0, 0, 0, 0}) : expected) << k;
        }
    }
}

TEST(KELTCBlockWord, TwoBppDirectAndInterpolatedModes)
{
    // Black A, white B; each case gives the weight of the 32 texels of an
    // 8 x 4 block, row by row (digits 0-8).
    struct Case
    {
        const char* name;
        uint32_t modulationWord;
        bool modeFlag;
        const char* weights;
    };
    // 0xAAAAAAAA stores value 2 (weight 5) everywhere; the borrowed bit 0
    // takes bit 1 (value 3 at texel (0, 0)), and with bit 0 set bit 20 takes
    // bit 21 (value 3 at texel (4, 2)). Unstored texels average their
    // neighbours, across the wrap of this one-block surface.
    const Case cases[] = {
        {"direct, all clear", 0x00000000u, false, "00000000000000000000000000000000"},
        {"direct, all set", 0xFFFFFFFFu, false, "88888888888888888888888888888888"},
        {"direct, checker rows", 0x0F0F55AAu, false, "08080808808080808888000088880000"},
        {"all four neighbours", 0xAAAAAAAAu, true, "86555556655555555555555565555555"},
        {"horizontal", 0xAAAAAAABu, true, "87555557555555555557875555555555"},
        {"vertical", 0xAABAAAABu, true, "85555555755575555555855575557555"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes block = OneBlock(c.modulationWord, BlackWhite | (c.modeFlag ? 1u : 0u));
        const Bytes first = DecodeI(block, true, 8, 4);
        EXPECT_EQ(Unpack(block, true, false, 8, 4), first);
        EXPECT_EQ(Unpack(block, true, true, 8, 4), first);
        for (uint32_t t = 0; t < 32; ++t)
        {
            const uint8_t v = uint8_t(255 * (c.weights[t] - '0') / 8);
            EXPECT_EQ(Texel(first, 8, t % 8, t / 8), (KELTCColour{v, v, v, 255})) << t;
        }
    }
}

TEST(KELTCBlockWord, ColoursInterpolateBilinearlyBetweenBlockCentres)
{
    // Two 4 bpp blocks side by side, all indices 0: colour A is red 0 in the
    // left block and red 31 in the right, so red runs from one block centre
    // to the other and back across the wrap.
    Bytes blocks(16);
    PutBlock(blocks, 0, 0, 0x80008000u);
    PutBlock(blocks, 1, 0, 0x80008000u | 31u << 10);
    const Bytes image = DecodeI(blocks, false, 8, 4);
    // Texel x lies i = (x - 2) mod 4 quarters from the centre of the block
    // holding x - 2 towards the next: V = 4 x ((4 - i) x red P + i x red Q),
    // widened with (V >> 1) + (V >> 6).
    const uint8_t red[8] = {127, 63, 0, 63, 127, 191, 255, 191};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(Texel(image, 8, x, y)[0], red[x]) << x << "," << y;
    EXPECT_EQ(Unpack(blocks, false, false, 8, 4), image);
}

TEST(KELTCSecondGeneration, HardTransitionsKeepEachBlocksOwnColours)
{
    // 2 x 2 blocks of 4 x 4 texels, every block's colours distinct: block k
    // has A red 8k + 1 and B green 8k + 2 (5-bit, opaque).
    auto colourWord = [](uint32_t k, bool punchThrough) {
        return 1u << 31 | 1u << 15 | (8 * k + 1) << 10 | (8 * k + 2) << 21 | (punchThrough ? 1u : 0u);
    };
    auto a = [](uint32_t k) { return ExpandKELTCColour({int32_t(8 * k + 1), 0, 0, 15}); };
    auto b = [](uint32_t k) { return ExpandKELTCColour({0, int32_t(8 * k + 2), 0, 15}); };
    const uint32_t blockAt[2][2] = {{0, 1}, {2, 3}}; // [row][column], raster order

    // Standard mode: texels take their own block's colours, unblended.
    Bytes standard(32);
    for (uint32_t k = 0; k < 4; ++k)
        PutBlock(standard, k, 0xFFFFFFFFu, colourWord(k, false));
    const Bytes own = Unpack(standard, false, true, 8, 8);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(Texel(own, 8, x, y), b(blockAt[y / 4][x / 4])) << x << "," << y;

    // Punch-through mode: texels read the local palette of the quad whose P
    // block contains (x - 2, y - 2), except the one at (2, 2) of each block.
    struct Case
    {
        uint32_t index, x, y;
        KELTCColour expected;
    };
    const Case cases[] = {
        {0, 3, 2, a(0)}, // P = block 0; entry 0, A of P
        {0, 5, 5, a(3)}, // entry 2, A of S
        {1, 3, 2, b(0)}, // entry 1, B of P
        {1, 0, 0, b(0)}, // P = block 3 (wrapped), its S is block 0: entry 3, B of S
        {2, 3, 2, a(1)}, // entry 4, A of Q
        {2, 5, 5, a(2)}, // entry 6, A of R
        {3, 3, 2, b(1)}, // entry 5, B of Q
        {3, 3, 3, b(2)}, // entry 7, B of R
        {3, 5, 5, b(1)}, // entry 5, B of Q
        // The texel at (2, 2) of its block blends its own colours with the
        // standard weights: index 2 is 5/8 of the way to B, opaque.
        {2, 2, 2, {uint8_t((8 * 8 + (0 - 8) * 5) >> 3), uint8_t((0 + 16 * 5) >> 3), 0, 255}},
    };
    for (const Case& c : cases)
    {
        Bytes punch(32);
        uint32_t indices = 0;
        for (uint32_t t = 0; t < 16; ++t)
            indices |= c.index << (2 * t);
        for (uint32_t k = 0; k < 4; ++k)
            PutBlock(punch, k, indices, colourWord(k, true));
        const Bytes image = Unpack(punch, false, true, 8, 8);
        EXPECT_EQ(Texel(image, 8, c.x, c.y), c.expected) << "index " << c.index << " at " << c.x << "," << c.y;
    }
}

TEST(KELTCDecoders, ShiftingTheBlockGridShiftsTheImage)
{
    std::mt19937 random(29);
    struct Grid
    {
        uint32_t bx, by;
    };
    // Morton grids and raster-order grids.
    for (const Grid g : {Grid{4, 4}, Grid{4, 2}, Grid{3, 2}, Grid{3, 3}, Grid{5, 2}})
        for (const bool is2bpp : {false, true})
            for (const bool secondGeneration : {false, true})
            {
                const uint32_t bw = GetKELTCBlockWidth(is2bpp), width = g.bx * bw, height = g.by * 4;
                const Bytes blocks = RandomBlocks(random, g.bx * g.by);
                // Block (x, y) moves to (x + 1, y + 1), wrapping.
                Bytes shifted(blocks.size());
                for (uint32_t y = 0; y < g.by; ++y)
                    for (uint32_t x = 0; x < g.bx; ++x)
                    {
                        const uint32_t from = GetBlockIndex(g.by, g.bx, y, x, secondGeneration);
                        const uint32_t to =
                            GetBlockIndex(g.by, g.bx, (y + 1) % g.by, (x + 1) % g.bx, secondGeneration);
                        std::copy_n(&blocks[from * 8], 8, &shifted[to * 8]);
                    }
                auto decode = [&](const Bytes& data) {
                    return secondGeneration ? Unpack(data, is2bpp, true, width, height)
                                            : DecodeI(data, is2bpp, width, height);
                };
                const Bytes a = decode(blocks), b = decode(shifted);
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < width; ++x)
                        ASSERT_EQ(Texel(a, width, x, y), Texel(b, width, (x + bw) % width, (y + 4) % height))
                            << g.bx << "x" << g.by << (is2bpp ? " 2bpp" : " 4bpp")
                            << (secondGeneration ? " II" : " I") << " at " << x << "," << y;
            }
}

TEST(KELTCDecoders, FirstGenerationDecoderEqualsTheUnpackerOnEveryGrid)
{
    std::mt19937 random(30);
    for (const bool is2bpp : {false, true})
        for (uint32_t bx = 1; bx <= 6; ++bx)
            for (uint32_t by = 1; by <= 6; ++by)
            {
                const uint32_t width = bx * GetKELTCBlockWidth(is2bpp), height = by * 4;
                const Bytes blocks = RandomBlocks(random, bx * by);
                ASSERT_EQ(DecodeI(blocks, is2bpp, width, height), Unpack(blocks, is2bpp, false, width, height))
                    << bx << " x " << by << (is2bpp ? " blocks at 2 bpp" : " blocks at 4 bpp");
            }
    // Sizes off the block grid decode the covering grid, cropped.
    const Bytes blocks = RandomBlocks(random, 6);
    const Bytes whole = DecodeI(blocks, true, 24, 8);
    const Bytes cropped = DecodeI(blocks, true, 21, 7);
    EXPECT_EQ(Unpack(blocks, true, false, 21, 7), cropped);
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 21; ++x)
            ASSERT_EQ(Texel(cropped, 21, x, y), Texel(whole, 24, x, y));
}

TEST(KELTCDecoders, RefuseWhatTheyCannotDecode)
{
    const Bytes blocks(64, 0x5A);
    Bytes out(32 * 8 * 4);
    struct Case
    {
        const char* name;
        size_t blocksSize;
        uint32_t width, height, bitsPerPixel;
        KELTCError error;
    };
    const Case cases[] = {
        {"narrower than a 2 bpp block", 64, 4, 8, 2, KELTCError::SurfaceTooSmall},
        {"lower than a block", 64, 8, 2, 4, KELTCError::SurfaceTooSmall},
        {"3 bits per pixel", 64, 8, 8, 3, KELTCError::UnsupportedFormat},
        {"input one byte short", 31, 8, 8, 4, KELTCError::InputTooShort},
        {"grid rounded up needs more", 47, 17, 8, 2, KELTCError::InputTooShort},
    };
    for (const Case& c : cases)
    {
        KELTCError error = KELTCError::None;
        EXPECT_EQ(DecompressKELTCI(blocks.data(), c.blocksSize, out.data(), c.width, c.height, c.bitsPerPixel, &error),
                  0u)
            << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // A buffer larger than the grid is fine.
    EXPECT_EQ(DecompressKELTCI(blocks.data(), blocks.size(), out.data(), 8, 8, 4), 32u);

    KELTCError error = KELTCError::None;
    EXPECT_FALSE(UnpackKELTCImage(blocks.data(), 7, out.data(), 4, 4, true, false, &error));
    EXPECT_EQ(error, KELTCError::InputTooShort);
    EXPECT_FALSE(UnpackKELTCImage(blocks.data(), blocks.size(), out.data(), 0, 4, true, false, &error));
    EXPECT_FALSE(UnpackKELTCImage(blocks.data(), size_t(1) << 40, out.data(), 16388, 4, true, false, &error));
    EXPECT_EQ(error, KELTCError::SurfaceTooLarge);

    testing::internal::CaptureStderr();
    EXPECT_NE(AllocateCompressorImage(16384, 1), nullptr);
    EXPECT_EQ(AllocateCompressorImage(16385, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to allocate a 16385*1 image\n");
}

TEST(KELTCDecoders, TranscodeDecodesEveryGenerationAndSmallLevels)
{
    std::mt19937 random(31);
    // A 16 x 8 texture with a 8 x 4, 4 x 2, 2 x 1 and 1 x 1 level.
    for (const uint64_t format : {uint64_t(KELTCI_2bpp_RGB), uint64_t(KELTCI_2bpp_RGBA), uint64_t(KELTCI_4bpp_RGB),
                                  uint64_t(KELTCI_4bpp_RGBA), uint64_t(KELTCII_2bpp), uint64_t(KELTCII_4bpp)})
    {
        const TextureHeader header(PixelType(format), 8, 16, 1, 5);
        CKELTexture texture(header);
        ASSERT_FALSE(texture.IsEmpty());
        for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
            texture.GetData()[i] = uint8_t(random());
        std::vector<Bytes> expected;
        for (uint32_t level = 0; level < 5; ++level)
        {
            // Every level decodes at least one minimum-size surface, cropped.
            const uint32_t w = header.GetWidth(level), h = header.GetHeight(level);
            uint32_t bx, by, bz;
            GetMinimumDimensions(PixelType(format), bx, by, bz);
            const uint32_t pw = std::max(w, bx), ph = std::max(h, by);
            const Bytes blocks(texture.GetDataPointer(level), texture.GetDataPointer(level) + header.GetDataSize(level));
            const bool is2bpp = format == KELTCI_2bpp_RGB || format == KELTCI_2bpp_RGBA || format == KELTCII_2bpp;
            const Bytes full = format >= KELTCII_2bpp ? Unpack(blocks, is2bpp, true, pw, ph) : DecodeI(blocks, is2bpp, pw, ph);
            Bytes crop;
            for (uint32_t y = 0; y < h; ++y)
                crop.insert(crop.end(), full.begin() + size_t(y) * pw * 4, full.begin() + (size_t(y) * pw + w) * 4);
            expected.push_back(crop);
        }
        TranscoderOptions options;
        ASSERT_TRUE(texture.Transcode(options)) << format;
        ASSERT_EQ(texture.pixelFormat, StandardPixelTypeRGBA8);
        for (uint32_t level = 0; level < 5; ++level)
        {
            const Bytes got(texture.GetDataPointer(level), texture.GetDataPointer(level) + expected[level].size());
            EXPECT_EQ(got, expected[level]) << format << " level " << level;
        }
    }
}
