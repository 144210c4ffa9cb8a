// High-quality KELTC compressor, whole flow: PSNR floors on the committed
// photos, block order, size checks and output zeroing, and the worker bands
// (bounds, visit order, band-count and thread-start hooks, bytes that depend
// on nothing but the input and the band layout).
#include "Codecs/KELTC/HighQuality/HighQualityCompressor.h"
#include "Codecs/KELTC/KELTCCompressorImage.h"
#include "Core/ByteReader.h"
#include "Support/KELTCTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sched.h>
#include <thread>

using namespace keltexture;
using namespace vorlunetest;

namespace
{
Bytes CompressWith(const RGBAImage& image, uint32_t bitsPerPixel, bool secondGeneration, uint32_t level,
                   uint32_t maxThreads = 0, const HighQualityBandHooks* hooks = nullptr)
{
    Bytes blocks(GetKELTCGridBytes(image.width, image.height, bitsPerPixel == 2), 0xEE);
    HighQualitySettings settings;
    settings.pixels = image.rgba.data();
    settings.width = image.width;
    settings.height = image.height;
    settings.output = blocks.data();
    settings.level = level;
    settings.bitsPerPixel = bitsPerPixel;
    settings.secondGeneration = secondGeneration;
    settings.linearOrder = secondGeneration;
    settings.maxThreads = maxThreads;
    settings.hooks = hooks;
    if (CompressKELTCHighQuality(settings) != 0)
        return {};
    return blocks;
}

double PSNROf(const RGBAImage& image, uint64_t format, uint32_t quality)
{
    Bytes blocks(CompressKELTC(nullptr, nullptr, image.width, image.height, format, quality, 0));
    if (CompressKELTC(image.rgba.data(), blocks.data(), image.width, image.height, format, quality, 0) != blocks.size())
        return 0.0;
    return RGBPSNR(DecodeKELTC(blocks, image.width, image.height, format), image.rgba);
}
} // namespace

TEST(KELTCHighQualityFlow, BeatsTheFastCompressorOnPhotos)
{
    // KELTCLow (level 0) gains at least 0.5 dB over KELTCFast in every format;
    // on 64 x 64 crops to keep the test short.
    for (const std::string& name : TestPhotos())
    {
        const RGBAImage crop = CropImage(LoadPhoto(name), 64, 64);
        ASSERT_EQ(crop.width, 64u) << name;
        for (const uint64_t format : {KELTCI_2bpp_RGBA, KELTCI_4bpp_RGBA, KELTCII_2bpp, KELTCII_4bpp})
        {
            const double fast = PSNROf(crop, format, 1), low = PSNROf(crop, format, 2);
            EXPECT_GE(low, fast + 0.5) << name << " format " << format;
            std::printf("[ PSNR     ] %-20s 64x64 format %d: quality 1 %.2f dB, quality 2 %.2f dB\n", name.c_str(),
                        int(format), fast, low);
        }
    }
}

TEST(KELTCHighQualityFlow, HigherLevelsDoNotLoseQuality)
{
    // Each level's extra passes refine what the level below found; on a
    // 32 x 32 crop of the detailed astronaut photo the levels 0 to 3 keep
    // their order within 0.1 dB, and the best 4 bpp quality on the full
    // photos is in the benchmark table.
    const RGBAImage crop = CropImage(LoadPhoto("astronaut-256.png"), 32, 32);
    for (const uint64_t format : {KELTCI_4bpp_RGBA, KELTCII_4bpp})
    {
        double previous = 0.0;
        for (uint32_t quality = 2; quality <= 5; ++quality)
        {
            const double psnr = PSNROf(crop, format, quality);
            EXPECT_GE(psnr, previous - 0.1) << format << " quality " << quality;
            previous = psnr;
            std::printf("[ PSNR     ] astronaut 32x32 format %d quality %u: %.2f dB\n", int(format), quality, psnr);
        }
    }
}

TEST(KELTCHighQualityFlow, SharedBlockOrder)
{
    // First-generation sizes whose block grid Morton order does not fill
    // (24 x 16 at 4 bpp: 6 x 4 blocks) fall back to raster order on both
    // sides; 12 x 8 (3 x 2 blocks) and 16 x 8 (4 x 2) use Morton order. Each
    // decodes close to its input.
    const RGBAImage& photo = LoadPhoto("chelsea-250x170.png");
    for (const auto& [width, height] : {std::pair{24u, 16u}, std::pair{12u, 8u}, std::pair{16u, 8u}})
    {
        const RGBAImage crop = CropImage(photo, width, height);
        const Bytes blocks = CompressWith(crop, 4, false, 0);
        ASSERT_FALSE(blocks.empty());
        EXPECT_GT(RGBPSNR(DecodeKELTC(blocks, width, height, KELTCI_4bpp_RGBA), crop.rgba), 30.0) << width;
    }

    // 16 x 8 at 4 bpp is written in Morton order: read back in raster
    // order, blocks 1 .. 6 trade places and the picture breaks up.
    const RGBAImage crop = CropImage(photo, 16, 8);
    const Bytes blocks = CompressWith(crop, 4, false, 0);
    std::unique_ptr<CompressorImage> raster = AllocateCompressorImage(16, 8);
    ASSERT_TRUE(UnpackImage(blocks.data(), blocks.size(), false, 4, 16, 8, true, *raster));
    Bytes rasterTexels;
    for (uint32_t y = 0; y < 8; ++y)
        rasterTexels.insert(rasterTexels.end(), raster->Row(y), raster->Row(y) + 16 * 4);
    EXPECT_GT(RGBPSNR(DecodeKELTC(blocks, 16, 8, KELTCI_4bpp_RGBA), crop.rgba),
              RGBPSNR(rasterTexels, crop.rgba) + 3.0);
}

TEST(KELTCHighQualityFlow, SizeChecksAndFailures)
{
    RGBAImage image{16, 8, Bytes(16 * 8 * 4, 100)};
    Bytes output(256, 0xEE);
    HighQualitySettings settings;
    settings.pixels = image.rgba.data();
    settings.output = output.data();
    settings.height = 8;
    HighQualityFailure failure = HighQualityFailure::None;

    // Off the block grid: refused before anything is written.
    settings.width = 10;
    EXPECT_EQ(CompressKELTCHighQuality(settings, &failure), 1);
    EXPECT_EQ(failure, HighQualityFailure::OffBlockGrid);
    EXPECT_EQ(output, Bytes(256, 0xEE));
    settings.width = 12;
    settings.bitsPerPixel = 2;
    EXPECT_EQ(CompressKELTCHighQuality(settings, &failure), 1);
    EXPECT_EQ(failure, HighQualityFailure::OffBlockGrid);
    settings.output = nullptr;
    settings.width = 16;
    EXPECT_EQ(CompressKELTCHighQuality(settings, &failure), 1);
    EXPECT_EQ(failure, HighQualityFailure::NullPointer);

    // The 8 x 8 block rate: the output is zeroed, then the call fails.
    settings.output = output.data();
    settings.bitsPerPixel = 1;
    EXPECT_EQ(CompressKELTCHighQuality(settings, &failure), 1);
    EXPECT_EQ(failure, HighQualityFailure::UnsupportedRate);
    EXPECT_EQ(Bytes(output.begin(), output.begin() + 16), Bytes(16, 0));
    EXPECT_EQ(output[16], 0xEE);

    // A side above the image limit.
    Bytes wide(size_t(KELTCMaxImageSide + 4) * 4 * 4, 0);
    settings.pixels = wide.data();
    settings.width = KELTCMaxImageSide + 4;
    settings.height = 4;
    settings.bitsPerPixel = 4;
    Bytes wideOut(size_t(settings.width) * 2 * 4);
    settings.output = wideOut.data();
    EXPECT_EQ(CompressKELTCHighQuality(settings, &failure), 1);
    EXPECT_EQ(failure, HighQualityFailure::ImageTooLarge);

    // One 4 x 4 block is its own neighbourhood; a flat colour on the format's
    // grid comes back exactly.
    RGBAImage one{4, 4, {}};
    for (int t = 0; t < 16; ++t)
        one.rgba.insert(one.rgba.end(), {66, 132, 198, 255});
    for (bool isII : {false, true})
    {
        const Bytes block = CompressWith(one, 4, isII, 1, 1);
        ASSERT_EQ(block.size(), 8u);
        EXPECT_EQ(DecodeKELTC(block, 4, 4, isII ? KELTCII_4bpp : KELTCI_4bpp_RGBA), one.rgba);
    }
}

TEST(KELTCHighQualityFlow, BandBoundsAndVisitOrder)
{
    EXPECT_EQ(GetStatisticsBandBounds(9, 4), (std::vector<uint32_t>{0, 2, 4, 6, 9}));
    EXPECT_EQ(GetStatisticsBandBounds(3, 1), (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(GetOptimisationBandBounds(9, 4), (std::vector<uint32_t>{0, 2, 4, 6, 9}));
    EXPECT_EQ(GetOptimisationBandBounds(16, 5), (std::vector<uint32_t>{0, 2, 6, 8, 12, 16}));
    EXPECT_EQ(GetOptimisationBandBounds(4, 2), (std::vector<uint32_t>{0, 2, 4}));
    EXPECT_EQ(GetVisitOrder(0, 8), (std::vector<uint32_t>{0, 2, 1, 4, 3, 6, 5, 7}));
    EXPECT_EQ(GetVisitOrder(6, 9), (std::vector<uint32_t>{6, 7, 8}));
    EXPECT_EQ(GetVisitOrder(0, 3), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(GetVisitOrder(0, 1), (std::vector<uint32_t>{0}));
    EXPECT_EQ(GetVisitOrder(2, 7), (std::vector<uint32_t>{2, 4, 3, 5, 6}));

    // The processors this process may run on, as the band count counts them:
    // fewer than the machine has under an affinity mask (taskset).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const uint32_t processors = sched_getaffinity(0, sizeof(allowed), &allowed) == 0
                                    ? uint32_t(std::max(1, CPU_COUNT(&allowed)))
                                    : std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(GetHighQualityBandCount(1, 0), 1u);
    EXPECT_EQ(GetHighQualityBandCount(3, 0), 1u);
    EXPECT_LE(GetHighQualityBandCount(4, 0), 2u);
    EXPECT_LE(GetHighQualityBandCount(1000, 0), 128u);
    // Sixteen rows make eight bands, no more than the processors.
    EXPECT_EQ(GetHighQualityBandCount(16, 0), std::min(8u, processors));
    if (processors >= 3)
    {
        EXPECT_EQ(GetHighQualityBandCount(16, 3), 3u);
    }
    EXPECT_EQ(GetHighQualityBandCount(16, 1), 1u);
}

TEST(KELTCHighQualityFlow, BandsGiveTheSameBytesForTheSameLayout)
{
    const RGBAImage crop = CropImage(LoadPhoto("coffee-256x192.png"), 64, 64);
    for (bool isII : {false, true})
    {
        // A fixed band count gives the same bytes on every run; one band
        // equals the calling thread alone.
        HighQualityBandHooks four;
        four.bandCount = 4;
        const Bytes first = CompressWith(crop, 4, isII, 1, 0, &four);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(CompressWith(crop, 4, isII, 1, 0, &four), first);
        HighQualityBandHooks one;
        one.bandCount = 1;
        EXPECT_EQ(CompressWith(crop, 4, isII, 1, 0, &one), CompressWith(crop, 4, isII, 1, 1));

        // Bounds that are not increasing are refused.
        HighQualityBandHooks broken;
        broken.optimisationBounds = {0, 8, 8, 16};
        EXPECT_TRUE(CompressWith(crop, 4, isII, 0, 0, &broken).empty());
    }
}

TEST(KELTCHighQualityFlow, BandThreadThatDoesNotStartChangesNoByte)
{
    // When a band's thread does not start, the calling thread runs that band
    // and every later one: the bytes must be those of the run where every
    // thread starts, whichever start fails (the first, a middle one, the
    // last), with and without row sharing, and with one-row bands. The layout
    // gives 16 block rows; the statistics run on 5 bands, so a failing start
    // 4 hits the optimisation alone.
    struct Layout
    {
        std::vector<uint32_t> bounds;
        bool ownRowsOnly;
        std::vector<int32_t> failingStarts;
    };
    const std::vector<Layout> layouts = {{{}, false, {0, 2, 3}},
                                         {{}, true, {0, 2, 3}},
                                         {{0, 1, 3, 4, 8, 10, 16}, false, {0, 2, 4}},
                                         {{0, 1, 3, 4, 8, 10, 16}, true, {0, 3}}};
    const RGBAImage crop = CropImage(LoadPhoto("coffee-256x192.png"), 64, 64);
    for (bool isII : {false, true})
        for (const Layout& layout : layouts)
        {
            HighQualityBandHooks hooks;
            hooks.bandCount = 5;
            hooks.optimisationBounds = layout.bounds;
            hooks.ownRowsOnly = layout.ownRowsOnly;
            const Bytes expected = CompressWith(crop, 4, isII, 1, 0, &hooks);
            ASSERT_FALSE(expected.empty());
            for (int32_t failing : layout.failingStarts)
            {
                hooks.failThreadStart = failing;
                EXPECT_EQ(CompressWith(crop, 4, isII, 1, 0, &hooks), expected)
                    << "II " << isII << ", bounds " << layout.bounds.size() << ", own rows only "
                    << layout.ownRowsOnly << ", failing start " << failing;
                hooks.failThreadStart = -1;
            }
        }
}

TEST(KELTCHighQualityFlow, BandRowSteps)
{
    using Steps = std::vector<std::vector<uint32_t>>;
    EXPECT_EQ(GetRowSteps(0, 8, 64), (Steps{{0, 2, 4, 6}, {1, 3, 5, 7}}));
    // One band of the whole image: the last row touches the first.
    EXPECT_EQ(GetRowSteps(0, 8, 8), (Steps{{0, 2, 4, 6}, {1, 3, 5, 7}}));
    EXPECT_EQ(GetRowSteps(6, 9, 9), (Steps{{6}, {7}, {8}}));
    EXPECT_EQ(GetRowSteps(2, 7, 20), (Steps{{2, 4}, {3, 5}, {6}}));
    EXPECT_EQ(GetRowSteps(0, 3, 3), (Steps{{0}, {1}, {2}}));
    EXPECT_EQ(GetRowSteps(4, 5, 9), (Steps{{4}}));
    // Two rows touch each other both ways round the image.
    EXPECT_EQ(GetRowSteps(0, 2, 2), (Steps{{0}, {1}}));
}

TEST(KELTCHighQualityFlow, BandRowSharingGivesThePlainBandBytes)
{
    // Threads that optimise rows of other bands must not change a byte: every
    // layout is compared with the same layout where each band works alone.
    // 19 block rows (an odd count) at both rates and both generations; band
    // counts 2, 3, 5 and 8, bounds with one-row and two-row bands, and a
    // thread that fails to start, at a level whose last pass skips the blocks
    // whose neighbourhood did not change. The slower 2 bpp runs take fewer
    // layouts.
    struct Layout
    {
        uint32_t bandCount;
        std::vector<uint32_t> bounds;
        int32_t failThreadStart;
    };
    const std::vector<Layout> layouts4bpp = {{2, {}, -1}, {3, {}, -1}, {5, {}, -1}, {8, {}, -1},
                                             {8, {0, 1, 3, 4, 8, 10, 12, 19}, -1}, {5, {}, 2}};
    const std::vector<Layout> layouts2bpp = {{3, {}, -1}, {5, {}, 2}};
    const char* photos[] = {"astronaut-256.png", "coffee-256x192.png", "chelsea-250x170.png"};
    for (uint32_t bitsPerPixel : {4u, 2u})
        for (bool isII : {false, true})
        {
            const RGBAImage crop =
                CropImage(LoadPhoto(photos[(bitsPerPixel / 2 + (isII ? 1 : 0)) % 3]), 16, 76);
            ASSERT_EQ(crop.height, 76u);
            for (const Layout& layout : bitsPerPixel == 4 ? layouts4bpp : layouts2bpp)
            {
                HighQualityBandHooks shared;
                shared.bandCount = layout.bandCount;
                shared.optimisationBounds = layout.bounds;
                shared.failThreadStart = layout.failThreadStart;
                HighQualityBandHooks plain = shared;
                plain.ownRowsOnly = true;
                const Bytes expected = CompressWith(crop, bitsPerPixel, isII, 1, 0, &plain);
                ASSERT_FALSE(expected.empty()) << bitsPerPixel << " bpp, bands " << layout.bandCount;
                EXPECT_EQ(CompressWith(crop, bitsPerPixel, isII, 1, 0, &shared), expected)
                    << bitsPerPixel << " bpp, II " << isII << ", bands " << layout.bandCount << ", bounds "
                    << layout.bounds.size() << ", failing start " << layout.failThreadStart;
            }
        }
}
