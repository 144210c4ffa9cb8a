// KELTC class compressors of both generations: solid colours decode to their
// quantised colour, output independent of the thread count, equivariance
// under whole-block shifts, the hard-transition flags, and PSNR floors on the
// committed photos.
#include "Codecs/KELTC/KELTCClassCompressor.h"
#include "Support/KELTCTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace keltexture;
using namespace vorlunetest;

namespace
{
struct Variant
{
    const char* name;
    bool secondGeneration, is2bpp;
    uint64_t format;
};

const Variant Variants[] = {
    {"KELTCI 2 bpp", false, true, KELTCI_2bpp_RGBA},
    {"KELTCI 4 bpp", false, false, KELTCI_4bpp_RGBA},
    {"KELTCII 2 bpp", true, true, KELTCII_2bpp},
    {"KELTCII 4 bpp", true, false, KELTCII_4bpp},
};

Bytes Encode(const Variant& v, const Bytes& texels, uint32_t width, uint32_t height, uint32_t iterations,
             uint32_t maxThreads = 0)
{
    Bytes blocks(GetKELTCGridBytes(width, height, v.is2bpp));
    const uint32_t written =
        v.secondGeneration
            ? CompressKELTCIIFast(texels.data(), blocks.data(), width, height, v.is2bpp, iterations, maxThreads)
            : CompressKELTCIFast(texels.data(), blocks.data(), width, height, v.is2bpp, iterations, maxThreads);
    EXPECT_EQ(written, blocks.size());
    return blocks;
}

Bytes Solid(uint32_t width, uint32_t height, const KELTCColour& colour)
{
    Bytes texels(size_t(width) * height * 4);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = colour[i % 4];
    return texels;
}

Bytes Shift(const Bytes& texels, uint32_t width, uint32_t height, uint32_t dx, uint32_t dy)
{
    Bytes out(texels.size());
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            std::copy_n(&texels[(size_t(y) * width + x) * 4], 4,
                        &out[(size_t((y + dy) % height) * width + (x + dx) % width) * 4]);
    return out;
}
} // namespace

TEST(KELTCClassCompressors, SolidColoursDecodeToTheirQuantisedColour)
{
    // At 4 bpp every index ties and index 0 wins, so the texels are colour A
    // (blue kept to 4 bits); at 2 bpp the direct mode with every bit set
    // wins, so they are colour B (blue kept to 5 bits). Red 200 and green 100
    // keep 5 bits: 25 -> 206 and 12 -> 99. Blue 8 is 0 in 4 bits and 1 in 5
    // bits (-> 8). Translucent colours keep 4 bits of red and green (12 ->
    // 206, 6 -> 99), 3 of blue for A and 4 for B (both 0), and 3 of alpha:
    // 128 -> 4 -> 136, except the second generation's colour B: 153.
    struct Case
    {
        KELTCColour colour;
        KELTCColour at4bpp, at2bppI, at2bppII;
    };
    const Case cases[] = {
        {{200, 100, 8, 255}, {206, 99, 0, 255}, {206, 99, 8, 255}, {206, 99, 8, 255}},
        {{200, 100, 8, 128}, {206, 99, 0, 136}, {206, 99, 0, 136}, {206, 99, 0, 153}},
    };
    for (const Case& c : cases)
        for (const Variant& v : Variants)
            for (const uint32_t iterations : {0u, 8u})
            {
                const uint32_t width = 16, height = 8;
                const Bytes decoded =
                    DecodeKELTC(Encode(v, Solid(width, height, c.colour), width, height, iterations), width, height,
                                v.format);
                const KELTCColour expected = !v.is2bpp ? c.at4bpp : v.secondGeneration ? c.at2bppII : c.at2bppI;
                EXPECT_EQ(decoded, Solid(width, height, expected))
                    << v.name << ", " << iterations << " iterations, alpha " << int(c.colour[3]);
            }
}

TEST(KELTCClassCompressors, OutputDoesNotDependOnTheThreadCount)
{
    const RGBAImage photo = LoadBlockAlignedPhoto("chelsea-250x170.png");
    ASSERT_GT(photo.width, 0u);
    // 96 x 72 texels: 12 x 18 blocks at 4 bpp, split into uneven tiles.
    const RGBAImage image = CropImage(photo, 96, 72);
    for (const Variant& v : Variants)
    {
        const Bytes one = Encode(v, image.rgba, image.width, image.height, 8, 1);
        for (const uint32_t threads : {2u, 3u, 8u, 0u})
            EXPECT_EQ(Encode(v, image.rgba, image.width, image.height, 8, threads), one)
                << v.name << ", " << threads << " threads";
    }
}

TEST(KELTCClassCompressors, ShiftingTheImageByWholeBlocksShiftsTheBlocks)
{
    std::mt19937 random(7);
    for (const Variant& v : Variants)
    {
        // 4 x 4 blocks of smooth colour with noise, so the modes vary.
        const uint32_t bw = GetKELTCBlockWidth(v.is2bpp), width = 4 * bw, height = 16;
        Bytes texels(size_t(width) * height * 4);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t c = 0; c < 4; ++c)
                    texels[(size_t(y) * width + x) * 4 + c] =
                        uint8_t(c == 3 ? (random() % 4 == 0 ? 0 : 255) : (x * 9 + y * 5 * (c + 1) + random() % 40));
        const Bytes a = Encode(v, texels, width, height, 8);
        const Bytes b = Encode(v, Shift(texels, width, height, bw, 4), width, height, 8);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
            {
                const uint32_t from = GetBlockIndex(4, 4, y, x, v.secondGeneration);
                const uint32_t to = GetBlockIndex(4, 4, (y + 1) % 4, (x + 1) % 4, v.secondGeneration);
                EXPECT_EQ(Bytes(&a[from * 8], &a[from * 8 + 8]), Bytes(&b[to * 8], &b[to * 8 + 8]))
                    << v.name << " block " << x << "," << y;
            }
    }
}

TEST(KELTCClassCompressors, HardTransitionFlags)
{
    // A smooth gradient, also across the wrap: neighbouring end points stay
    // close, no flag.
    {
        Bytes gradient(32 * 32 * 4);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x)
            {
                uint8_t* p = &gradient[(size_t(y) * 32 + x) * 4];
                p[0] = uint8_t(std::min(x, 32 - x) * 4), p[1] = uint8_t(std::min(y, 32 - y) * 4), p[2] = 128;
                p[3] = 255;
            }
        for (const bool is2bpp : {true, false})
        {
            KELTCClassCompressor compressor(gradient.data(), 32, 32, is2bpp, true);
            compressor.Initialise(true);
            EXPECT_EQ(compressor.hardTransition, WorkingVector<uint8_t>(compressor.hardTransition.size(), 0));
        }
    }
    // A block whose close end points are far from those of its right and
    // lower neighbours is flagged, and so are the blocks whose right or lower
    // neighbour it is.
    const Bytes grey = Solid(16, 16, {10, 10, 10, 255});
    KELTCClassCompressor compressor(grey.data(), 16, 16, false, true);
    compressor.Initialise(true);
    const size_t outlier = 1 * 4 + 2; // block (2, 1)
    compressor.colourA[outlier] = {200, 10, 10, 255};
    compressor.colourB[outlier] = {210, 10, 10, 255};
    compressor.ComputeHardTransitionFlags();
    WorkingVector<uint8_t> expected(16, 0);
    expected[outlier] = expected[outlier - 1] = expected[outlier - 4] = 1;
    EXPECT_EQ(compressor.hardTransition, expected);
    // A wide own spread keeps the flag off.
    compressor.colourA[outlier] = {0, 10, 10, 255};
    compressor.ComputeHardTransitionFlags();
    EXPECT_EQ(compressor.hardTransition[outlier], 0);

    // A punch-through block clears its own flag and those of its left, upper
    // and upper-left neighbours (wrapping), whose quads decode its texels.
    std::fill(compressor.hardTransition.begin(), compressor.hardTransition.end(), 1);
    compressor.modulation[4 * 0 + 0].mode = 1; // block (0, 0)
    expected.assign(16, 1);
    expected[0] = expected[3] = expected[12] = expected[15] = 0;
    EXPECT_EQ(compressor.GetWrittenHardTransitionFlags(), expected);

    // Written blocks carry the flags in bit 15.
    Bytes blocks(16 * 8);
    compressor.WriteCompressedData(blocks.data());
    for (uint32_t k = 0; k < 16; ++k)
        EXPECT_EQ((blocks[k * 8 + 5] >> 7) & 1, expected[k]) << k;
}

TEST(KELTCClassCompressors, LeastSquaresStepMovesTheColoursAlongTheFittedLine)
{
    // One 4 bpp block, so the upscaled colours equal the block's colours
    // everywhere. The top two texel rows carry `top` with index `topIndex`,
    // the bottom two `bottom` with `bottomIndex`; only red differs from the
    // colours unless a case says otherwise. Values by hand from the weights
    // w, the residuals r and the fitted line r = alpha + slope * w.
    struct Case
    {
        const char* name;
        KELTCColour a, b, top, bottom;
        uint8_t topIndex, bottomIndex;
        KELTCColour expectedA, expectedB;
    };
    const KELTCColour black = {0, 0, 0, 255};
    const Case cases[] = {
        // r = 20 at w 0 and 30 at w 1: the line meets both exactly.
        {"exact fit", {100, 100, 100, 255}, {200, 200, 200, 255}, {120, 120, 120, 255}, {230, 230, 230, 255}, 0, 3,
         {120, 120, 120, 255}, {230, 230, 230, 255}},
        // r = 150 at w 0 and 50 at w 1: alpha 150 is limited to 100, while
        // colour B takes its own offset alpha + slope = 50.
        {"offsets limited one by one", black, black, {150, 0, 0, 255}, {50, 0, 0, 255}, 0, 3, {100, 0, 0, 255},
         {50, 0, 0, 255}},
        // r = 10 at w 0 and -10 at w 1: the mean residual is 0, below the
        // threshold, so the block keeps its colours.
        {"small mean residual", {100, 100, 100, 255}, {200, 200, 200, 255}, {110, 110, 110, 255},
         {190, 190, 190, 255}, 0, 3, {100, 100, 100, 255}, {200, 200, 200, 255}},
        // Every weight 3/8, r = 100: A1 = 62.5, B1 = 37.5, d = -25, so A =
        // 62.5 - 25 * 3/16 = 57.8 and B = 37.5 + 25 * 5/16 = 45.3.
        {"equal weights", black, black, {100, 0, 0, 255}, {100, 0, 0, 255}, 1, 1, {57, 0, 0, 255}, {45, 0, 0, 255}},
    };
    for (const Case& c : cases)
    {
        Bytes texels(4 * 4 * 4);
        for (uint32_t t = 0; t < 16; ++t)
            std::copy_n((t < 8 ? c.top : c.bottom).data(), 4, &texels[t * 4]);
        KELTCClassCompressor compressor(texels.data(), 4, 4, false, false);
        compressor.colourA[0] = c.a;
        compressor.colourB[0] = c.b;
        compressor.UpscaleEndpoints();
        for (uint32_t t = 0; t < 16; ++t)
            compressor.modulation[0].standard[t] = t < 8 ? c.topIndex : c.bottomIndex;
        compressor.modulation[0].mode = 0;
        compressor.OptimiseEndpoints({0, 1, 0, 1});
        EXPECT_EQ(compressor.colourA[0], c.expectedA) << c.name;
        EXPECT_EQ(compressor.colourB[0], c.expectedB) << c.name;
    }
}

TEST(KELTCClassCompressors, TilesCoverEveryBlockOnce)
{
    struct Case
    {
        uint32_t blocksX, blocksY, threads, columns, rows;
    };
    // d = integer square root of T; one column when blocksX < d, one row when
    // blocksY < T / d.
    const Case cases[] = {{5, 3, 8, 2, 1}, {1, 40, 16, 1, 4}, {64, 64, 8, 2, 4}, {3, 3, 2, 1, 2}, {2, 1, 9, 1, 1}};
    for (const Case& c : cases)
    {
        const std::vector<KELTCBlockRange> tiles = GetKELTCTiles(c.blocksX, c.blocksY, c.threads);
        EXPECT_EQ(tiles.size(), size_t(c.columns) * c.rows) << c.blocksX << "x" << c.blocksY << " on " << c.threads;
        std::vector<int> covered(size_t(c.blocksX) * c.blocksY, 0);
        for (const KELTCBlockRange& t : tiles)
            for (uint32_t y = t.y0; y < t.y1; ++y)
                for (uint32_t x = t.x0; x < t.x1; ++x)
                    ++covered[size_t(y) * c.blocksX + x];
        EXPECT_EQ(covered, std::vector<int>(covered.size(), 1));
    }
}

TEST(KELTCClassCompressors, PSNRFloorsOnPhotographs)
{
    // RGB PSNR of opaque photos: at least 26.5 dB with no iteration, and with
    // 8 iterations at least 30 dB at 4 bpp and 27.5 dB at 2 bpp. The detailed
    // astronaut photo stays below those: its floors are this build's results
    // less a small margin (24.70 / 25.55 dB at 2 bpp, 24.92 / 28.96 at 4 bpp
    // for the first generation).
    struct Floors
    {
        double fastest, fast2bpp, fast4bpp;
    };
    for (const std::string& name : TestPhotos())
    {
        const bool astronaut = name.rfind("astronaut", 0) == 0;
        const Floors floors = astronaut ? Floors{24.4, 24.7, 28.5} : Floors{26.5, 27.5, 30.0};
        const RGBAImage photo = LoadBlockAlignedPhoto(name);
        ASSERT_GT(photo.width, 0u) << name;
        for (const Variant& v : Variants)
            for (const uint32_t iterations : {0u, 8u})
            {
                if (v.secondGeneration && !v.is2bpp && iterations == 0)
                    continue; // KELTCII 4 bpp at the fastest quality is the one-pass coder
                const double psnr = RGBPSNR(
                    DecodeKELTC(Encode(v, photo.rgba, photo.width, photo.height, iterations), photo.width,
                                photo.height, v.format),
                    photo.rgba);
                const double floor = iterations == 0 ? floors.fastest : v.is2bpp ? floors.fast2bpp : floors.fast4bpp;
                EXPECT_GE(psnr, floor) << name << ", " << v.name << ", " << iterations << " iterations";
                std::printf("[ PSNR     ] %-20s %-14s quality %d: %.2f dB\n", name.c_str(), v.name,
                            iterations == 0 ? 0 : 1, psnr);
            }
    }
}

TEST(KELTCClassCompressors, TransparentTexelsOfASpriteStayTransparent)
{
    // A photo cut out by a disc: alpha 0 outside, 255 inside.
    const RGBAImage photo = LoadBlockAlignedPhoto("astronaut-256.png");
    ASSERT_GT(photo.width, 0u);
    Bytes sprite = photo.rgba;
    uint32_t transparent = 0;
    for (uint32_t y = 0; y < photo.height; ++y)
        for (uint32_t x = 0; x < photo.width; ++x)
        {
            const int dx = int(x) - 128, dy = int(y) - 128;
            const bool outside = dx * dx + dy * dy > 90 * 90;
            sprite[(size_t(y) * photo.width + x) * 4 + 3] = outside ? 0 : 255;
            transparent += outside ? 1 : 0;
        }
    for (const Variant& v : Variants)
    {
        if (v.is2bpp)
            continue;
        const Bytes decoded = DecodeKELTC(Encode(v, sprite, photo.width, photo.height, 8), photo.width, photo.height,
                                          v.format);
        uint32_t kept = 0;
        for (size_t i = 3; i < decoded.size(); i += 4)
            kept += sprite[i] == 0 && decoded[i] == 0 ? 1 : 0;
        const double fraction = double(kept) / transparent;
        std::printf("[ ALPHA    ] %-14s quality 1: %.3f of transparent texels stay transparent\n", v.name, fraction);
        // The error measure weighs the RGB of invisible texels like any
        // other, and the second generation's translucent colour B has alpha
        // 1/15 at least, so there only punch-through texels and colour A
        // reach alpha 0 (this build: 0.994 and 0.329).
        EXPECT_GE(fraction, v.secondGeneration ? 0.3 : 0.95) << v.name;
    }
}
