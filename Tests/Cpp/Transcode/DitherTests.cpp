/*
 * Tests dithering of 8-bit RGBA texels: the per-channel precision a target pixel type asks for,
 * QuantiseToPrecision on single values, and DitherSurface's error diffusion. A reference diffusion
 * written here, column by column with immediate clamped adds, must match DitherSurface byte for
 * byte on noisy volumes. Targets with no precision to lose must leave the texels as they were.
 */
#include "Transcode/Dither.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace keltexture;

TEST(Dither, PrecisionTable)
{
    using P = std::array<uint8_t, 4>;
    // Block formats report the precision of their colours, while ASTC and UASTC report zeros.
    EXPECT_EQ(GetDitherPrecision(PixelType(DXT1)), (P{5, 6, 5, 1}));
    EXPECT_EQ(GetDitherPrecision(PixelType(DXT5)), (P{5, 6, 5, 8}));
    EXPECT_EQ(GetDitherPrecision(PixelType(EAC_RG11)), (P{11, 11, 0, 0}));
    EXPECT_EQ(GetDitherPrecision(PixelType(ASTC_4x4)), (P{0, 0, 0, 0}));
    EXPECT_EQ(GetDitherPrecision(PixelType(BASISU_UASTC)), (P{0, 0, 0, 0}));
    EXPECT_EQ(GetDitherPrecision(PixelType('r', 'g', 'b', 0, 5, 6, 5, 0)), (P{5, 6, 5, 0}));
    // Luminance fills red, green and blue, and 'x' fills alpha.
    EXPECT_EQ(GetDitherPrecision(PixelType('l', 'x', 0, 0, 4, 2, 0, 0)), (P{4, 4, 4, 2}));
    // A later slot overwrites an earlier one.
    EXPECT_EQ(GetDitherPrecision(PixelType('r', 'l', 0, 0, 3, 6, 0, 0)), (P{6, 6, 6, 0}));
}

TEST(Dither, SingleTexelQuantisation)
{
    struct Row
    {
        int32_t in;
        uint32_t bits;
        uint8_t out;
    } rows[] = {
        {100, 5, 99}, {130, 5, 132}, {255, 5, 255}, {0, 5, 0}, {100, 6, 101},
        // Below 4 bits the value lands on the real grid k * 255 / (2^p - 1).
        {200, 1, 255}, {100, 1, 0}, {128, 1, 255}, {127, 1, 0},
        {100, 2, 85}, {200, 2, 170}, {100, 3, 109}, {255, 3, 255},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(QuantiseToPrecision(row.in, row.bits), row.out);
    }
    // With DXT1's precision 5, 6, 5 and 1, green 130 keeps 32 at six bits (128 + 2) and alpha 200
    // rounds to 255. A 1x1x1 surface has no neighbour to take the error.
    uint8_t texel[4] = {100, 130, 100, 200};
    DitherSurface(texel, PixelType(DXT1), 1, 1, 1);
    EXPECT_EQ(texel[0], 99);
    EXPECT_EQ(texel[1], 130); // 6 bits: 128 + 2
    EXPECT_EQ(texel[2], 99);
    EXPECT_EQ(texel[3], 255);
}

TEST(Dither, ErrorSpreadsRightAndDown)
{
    // Red 103 at 5 bits: q = 99, e = 4 -> +2 right, +1 diagonal, +1 below.
    std::vector<uint8_t> texels(2 * 2 * 4, 0);
    // Only red is set; the other channels have no precision to lose and stay zero.
    texels[0] = 103;
    DitherSurface(texels.data(), PixelType('r', 0, 0, 0, 5, 0, 0, 0), 2, 2, 1);
    EXPECT_EQ(texels[0], 99);
    // Each neighbour gets its share of the error, 4 / 2 and 4 / 4, and is then quantised in its
    // own turn.
    EXPECT_EQ(texels[4], QuantiseToPrecision(2, 5));  // (1, 0)
    EXPECT_EQ(texels[8], QuantiseToPrecision(1, 5));  // (0, 1)
    EXPECT_EQ(texels[12], QuantiseToPrecision(1, 5)); // (1, 1)
}

TEST(Dither, NothingChangesWithoutPrecisionToLose)
{
    std::mt19937 random(7);
    std::vector<uint8_t> texels(16 * 16 * 4);
    for (uint8_t& v : texels)
        v = uint8_t(random());
    const std::vector<uint8_t> original = texels;
    // The same buffer is reused for each target, so every target also sees the original bytes.
    for (PixelType target : {StandardPixelTypeRGBA8, PixelType(ASTC_8x8), PixelType(BASISU_ETC1S),
                             PixelType(KELTCII_HDR_8bpp)})
    {
        DitherSurface(texels.data(), target, 16, 16, 1);
        EXPECT_EQ(texels, original);
    }
}

namespace
{
// Straightforward column-major error diffusion, visiting x in the outer loop
// and adding each error into its neighbours at once.
void ReferenceDither(std::vector<uint8_t>& t, const std::array<uint8_t, 4>& precision, uint32_t w,
                     uint32_t h, uint32_t d)
{
    auto at = [&](uint32_t x, uint32_t y, uint32_t z, uint32_t c) -> uint8_t& {
        // Texels lie x-fastest, then y, then z, with four bytes each.
        return t[(size_t(x) + size_t(w) * (y + size_t(h) * z)) * 4 + c];
    };
    // Each add clamps to 0 to 255 at once, so a clamp can swallow part of a later error.
    auto add = [](uint8_t& v, int32_t e) { v = uint8_t(std::clamp(int32_t(v) + e, 0, 255)); };
    for (uint32_t c = 0; c < 4; ++c)
    {
        const uint32_t p = precision[c];
        // Channels with precision 0 or at least 8 are left alone.
        if (p == 0 || p >= 8)
            continue;
        // x is the outer loop, so a whole column is finished before its right neighbour is
        // quantised.
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t z = 0; z < d; ++z)
                {
                    const int32_t value = at(x, y, z, c);
                    const int32_t q = QuantiseToPrecision(value, p);
                    at(x, y, z, c) = uint8_t(q);
                    // The error may be negative. Integer division truncates toward zero and drops
                    // the rest: e = 5 hands out 2, 1 and 1, and e = -3 hands out -1, 0 and 0.
                    const int32_t e = value - q;
                    // Half of the error goes right, and a quarter each goes diagonally down and
                    // straight down. Depth slices do not pass error to one another.
                    if (x < w - 1)
                        add(at(x + 1, y, z, c), e / 2);
                    if (y < h - 1)
                    {
                        if (x < w - 1)
                            add(at(x + 1, y + 1, z, c), e / 4);
                        add(at(x, y + 1, z, c), e / 4);
                    }
                }
    }
}
} // namespace

TEST(Dither, MatchesColumnOrderDiffusionOnNoisyVolumes)
{
    std::mt19937 random(1234);
    for (PixelType target : {PixelType(DXT1), PixelType(ETC2_RGB_A1), PixelType(BW1bpp),
                             PixelType('r', 'g', 'b', 'a', 4, 4, 4, 4), PixelType('r', 'g', 'b', 'a', 2, 3, 7, 1)})
    {
        // Odd sizes and three slices exercise the right and bottom edges and the z index.
        const uint32_t w = 13, h = 9, d = 3;
        std::vector<uint8_t> texels(size_t(w) * h * d * 4);
        // Extremes make clamping matter, so the order of the adds counts.
        for (uint8_t& v : texels)
            v = random() % 3 == 0 ? uint8_t(random() % 2 ? 255 : 0) : uint8_t(random());
        std::vector<uint8_t> expected = texels;
        ReferenceDither(expected, GetDitherPrecision(target), w, h, d);
        DitherSurface(texels.data(), target, w, h, d);
        // The pixel type ID names the failing target.
        EXPECT_EQ(texels, expected) << target.PixelTypeID;
    }
}
