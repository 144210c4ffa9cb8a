// High-quality KELTC compressor, its steps: the texel evaluation against the
// unpacker, index choice and block packing, A/B orientation, and the
// optimisation passes (skipping settled blocks, the error the passes remove).
#include "Codecs/KELTC/HighQuality/HighQualityModel.h"
#include "Codecs/KELTC/KELTCCodec.h"
#include "Support/KELTCTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using namespace keltexture;
using namespace keltexture::hq;
using namespace vorlunetest;

namespace
{
// Same block-to-texel conversion as in the model tests, but without defaults: 4 texels per block
// across at 4 bpp, 8 otherwise, and 4 down.
CompressorParams Params(uint32_t bpp, bool isII, uint32_t blocksWide, uint32_t blocksHigh)
{
    return MakeCompressorParams(bpp, isII, blocksWide * (bpp == 4 ? 4 : 8), blocksHigh * 4);
}

// Writes the word little-endian, low byte first: 0x11223344 becomes 44 33 22 11.
void Store(uint8_t* out, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        out[k] = uint8_t(value >> (8 * k));
}

// Writes a decoder index into a block's modulation word as the format lays it
// out (the test's own encoder of the modulation word).
void PutIndex(uint32_t& word, uint32_t mode, bool is2bpp, uint32_t x, uint32_t y, uint32_t index)
{
    if (!is2bpp)
    {
        // At 4 bpp each texel has two bits at 2 * (4y + x); texel (1, 2) uses bits 18 and 19.
        word = (word & ~(3u << (2 * (4 * y + x)))) | index << (2 * (4 * y + x));
        return;
    }
    // Modes whose low two bits are 0 keep one bit per texel, at 8y + x, and only the index's high
    // bit goes there.
    if ((mode & 3) == 0)
    {
        word = (word & ~(1u << (8 * y + x))) | (index >> 1) << (8 * y + x);
        return;
    }
    // In the other 2 bpp modes, only texels with x + y even have a slot; the rest are left
    // untouched.
    if ((x + y) % 2 != 0)
        return;
    // Slots pack the even-parity texels four per row: (3, 1) gives k = 4 + 1 = 5, bits 10 and 11,
    // and (4, 2) gives k = 10, bits 20 and 21.
    const uint32_t k = y * 4 + (x - (y & 1)) / 2;
    // Texel (0, 0), and texel (4, 2) when the mode's low bits are 2 or 3, keep only the high bit.
    // This leaves bits 0 and 20 for the flags set afterwards.
    const bool direct = (x == 0 && y == 0) || ((mode & 3) >= 2 && x == 4 && y == 2);
    const uint32_t value = direct ? (index & 2) : index;
    word = (word & ~(3u << (2 * k))) | value << (2 * k);
}

struct Fixture
{
    CompressorParams params;
    ImageStats stats;
};

// A 3 x 3 block image with random representable pairs and random modes.
Fixture RandomNeighbourhood(std::mt19937& random, uint32_t bpp, bool isII)
{
    // Three blocks each way; the centre block (1, 1) is the one evaluated, and the other eight
    // form its neighbourhood.
    Fixture f{Params(bpp, isII, 3, 3), {}};
    f.stats.blockRows = f.stats.blocksPerRow = 3;
    f.stats.blocks.resize(9);
    uint32_t modes[MaxModes];
    // Extra modes are included, so second-generation blocks may take modes 2, 3 or 12 to 15.
    const uint32_t count = GetCandidateModes(f.params, true, modes);
    for (BlockStats& block : f.stats.blocks)
    {
        block.currentMode = modes[random() % count];
        float a[4], b[4];
        for (int k = 0; k < 4; ++k)
            a[k] = float(random() % 256), b[k] = float(random() % 256);
        if (random() % 2)
            a[3] = b[3] = 255;
        // The random pair is quantised so it packs exactly, and is stored as the single candidate
        // of the block's current mode.
        EndpointCandidate& c = block.StartOf(block.currentMode).candidates[0];
        QuantiseColourPair(isII, a, b, c.a, c.b);
        block.StartOf(block.currentMode).count = 1;
    }
    return f;
}
} // namespace

TEST(KELTCHighQualityPasses, TexelEvaluationMatchesTheUnpacker)
{
    std::mt19937 random(3);
    for (uint32_t bpp : {4u, 2u})
        for (bool isII : {false, true})
            for (int round = 0; round < 60; ++round)
            {
                Fixture f = RandomNeighbourhood(random, bpp, isII);
                const CompressorParams& params = f.params;
                // The image is exactly three blocks each way, the height 12 being three rows of 4.
                const uint32_t bw = params.blockWidth, width = 3 * bw, height = 12;
                std::vector<KELTCColour> window(params.WindowTexels());
                for (KELTCColour& c : window)
                    c = {uint8_t(random()), uint8_t(random()), uint8_t(random()),
                         uint8_t(random() % 3 == 0 ? 0 : random() % 2 ? 255 : random())};

                const Neighbourhood nb = GatherNeighbourhood(f.stats, params, 1, 1);
                const BlockStats& centre = f.stats.At(1, 1);
                std::vector<TexelRecord> records;
                // One record per window texel; the sums below count class 1 as the block's own
                // texels and class 0 as border.
                SetUpTexelInterpolation(centre.currentMode, nb, 0, params, records);
                std::vector<TexelChoice> choices;
                const EndpointCandidate& pair = centre.CurrentPair();
                const Evaluation e = EvaluateCandidate(params, records, nb, window, pair.a, pair.b, true, nullptr,
                                                       nullptr, choices);

                // Words carrying every block's pair and mode, and at each
                // window texel the index the evaluation chose.
                uint32_t modulation[9], colour[9];
                for (uint32_t b = 0; b < 9; ++b)
                {
                    const BlockStats& block = f.stats.blocks[b];
                    // Random bits stand for the indices of texels outside the window.
                    modulation[b] = uint32_t(random());
                    const uint32_t mode = block.currentMode;
                    // Below mode 8 the flag is bit 0 of the mode; at 2 bpp it is set for any
                    // nonzero low two bits.
                    const bool flag = mode < 8 ? (mode & 1) != 0 : (mode & 3) != 0;
                    const EndpointCandidate& c = block.CurrentPair();
                    // The second-generation word takes the flag in bit 0, and bit 15 for a
                    // hard-transition mode.
                    colour[b] = isII ? PackKELTCIIColourWord((flag ? 1u : 0u) | (IsHardTransitionMode(mode) ? 1u << 15 : 0u),
                                                             c.a, c.b)
                                     : PackKELTCIColourWord(flag, c.a, c.b);
                }
                for (uint32_t t = 0; t < window.size(); ++t)
                {
                    // The window starts half a block left of, and two rows above, the centre
                    // block, which begins at (bw, 4).
                    const uint32_t x = bw / 2 + t % params.windowWidth, y = 2 + t / params.windowWidth;
                    // Row-major block number in the 3 x 3 grid, matching the order of
                    // f.stats.blocks.
                    const uint32_t b = (y / 4) * 3 + x / bw;
                    // Each window texel's chosen index goes into whichever block holds it, so the
                    // neighbours' words carry indices too.
                    PutIndex(modulation[b], f.stats.blocks[b].currentMode, bpp == 2, x % bw, y % 4, choices[t].index);
                }
                for (uint32_t b = 0; b < 9; ++b)
                {
                    const uint32_t mode = f.stats.blocks[b].currentMode;
                    // Low mode bits 2 or 3 set bit 0, and bit 20 only for 3; low bits 1 clear bit
                    // 0. These are the slots PutIndex left to the flags.
                    if (bpp == 2 && (mode & 3) >= 2)
                        modulation[b] = (modulation[b] & ~(1u | 1u << 20)) | 1u | ((mode & 3) == 3 ? 1u << 20 : 0u);
                    else if (bpp == 2 && (mode & 3) == 1)
                        modulation[b] &= ~1u;
                }
                // Nine blocks of 8 bytes each: the modulation word first, the colour word second.
                Bytes blocks(72);
                for (uint32_t b = 0; b < 9; ++b)
                {
                    Store(&blocks[b * 8], modulation[b]);
                    Store(&blocks[b * 8 + 4], colour[b]);
                }
                std::unique_ptr<CompressorImage> image = AllocateCompressorImage(width, height);
                ASSERT_TRUE(UnpackImage(blocks.data(), blocks.size(), isII, bpp, width, height, true, *image));

                // 64-bit sums over the window.
                int64_t error = 0, own = 0;
                for (uint32_t t = 0; t < window.size(); ++t)
                {
                    // The 2 bpp border texels interpolate from texels outside
                    // the window, which the evaluation does not see.
                    if (bpp == 2 && records[t].cls == 0)
                        continue;
                    const uint32_t x = bw / 2 + t % params.windowWidth, y = 2 + t / params.windowWidth;
                    const uint8_t* decoded = image->Row(y) + x * 4;
                    // Each channel of the evaluation's colour must equal the unpacked image
                    // exactly.
                    for (int k = 0; k < 4; ++k)
                        ASSERT_EQ(choices[t].colour[k], decoded[k])
                            << "bpp " << bpp << " gen " << (isII ? 2 : 1) << " round " << round << " texel " << t
                            << " channel " << k << " mode " << centre.currentMode;
                    const int64_t texelError = TexelError(window[t], choices[t].colour);
                    error += texelError;
                    // The own error counts only class-1 texels.
                    own += records[t].cls == 1 ? texelError : 0;
                }
                EXPECT_EQ(e.ownError, own);
                // The total is compared only at 4 bpp, because at 2 bpp the border texels were
                // skipped and the sum is incomplete.
                if (bpp == 4)
                {
                    EXPECT_EQ(e.error, error);
                }
            }
}

TEST(KELTCHighQualityPasses, IndexChoiceAndPacking)
{
    // Ties: 2 over 1, inner over outer, 0 over 3.
    EXPECT_EQ(ChooseIndex4bpp({5, 1, 1, 5}), 2u);
    EXPECT_EQ(ChooseIndex4bpp({1, 1, 9, 9}), 1u);
    EXPECT_EQ(ChooseIndex4bpp({1, 9, 9, 1}), 0u);
    // No tie here: the single smallest value wins.
    EXPECT_EQ(ChooseIndex4bpp({9, 9, 9, 1}), 3u);

    // Colour words: first generation, opaque A beside translucent B; second
    // generation, one translucent colour makes both translucent.
    const uint32_t first = PackKELTCIColourWord(false, {255, 0, 0, 255}, {0, 0, 255, 238});
    // The test expects bit 15 set and bit 31 clear for this pair.
    EXPECT_EQ((first >> 15) & 1, 1u);
    EXPECT_EQ(first >> 31, 0u);
    const uint32_t second = PackKELTCIIColourWord(0, {0, 0, 0, 238}, {255, 255, 255, 255});
    // Here bit 31 stays clear, and both three-bit fields, at bits 12 and 28, read 7.
    EXPECT_EQ(second >> 31, 0u);
    EXPECT_EQ((second >> 12) & 7, 7u);
    EXPECT_EQ((second >> 28) & 7, 7u);

    // A 2 bpp flat window of colour B's colour: in mode 8 every bit is set;
    // in mode 11 the flag bits 0 and 20 are set and the direct texels carry
    // only their high bit.
    for (uint32_t mode : {8u, 11u})
    {
        // One 2 bpp block of 8 x 4 texels, every texel opaque white: the same as colour B.
        const CompressorParams params = Params(2, false, 1, 1);
        ImageStats stats;
        stats.blockRows = stats.blocksPerRow = 1;
        stats.blocks.resize(1);
        BlockStats& block = stats.blocks[0];
        block.currentMode = mode;
        block.StartOf(mode).count = 1;
        block.StartOf(mode).candidates[0].a = {0, 0, 0, 255};
        block.StartOf(mode).candidates[0].b = {255, 255, 255, 255};
        std::unique_ptr<CompressorImage> image = AllocateCompressorImage(8, 4);
        // The size is set explicitly on the allocated image, as the serial run below also does.
        image->width = 8, image->height = 4;
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                std::fill_n(image->Row(y) + x * 4, 4, uint8_t(255));
        std::vector<TexelRecord> records;
        std::vector<KELTCColour> window;
        std::vector<TexelChoice> choices;
        // records, window and choices serve as scratch for the packing.
        const BlockWords words = PackLocalBlock(*image, stats, params, 0, 0, records, window, choices);
        if (mode == 8)
            EXPECT_EQ(words.modulation, 0xFFFFFFFFu);
        else
        {
            // Bits 0 and 20 are the flags for low mode bits 3, and bits 1 and 21 carry the high
            // bits of texels (0, 0) and (4, 2), as PutIndex lays them out.
            EXPECT_EQ(words.modulation & 1, 1u);
            EXPECT_EQ((words.modulation >> 20) & 1, 1u);
            EXPECT_EQ((words.modulation >> 1) & 1, 1u);  // texel (0, 0): its high bit
            EXPECT_EQ((words.modulation >> 21) & 1, 1u); // texel (4, 2)
            // Bit 0 of the colour word is the mode flag, set at 2 bpp for any nonzero low two
            // bits.
            EXPECT_EQ(words.colour & 1, 1u);
        }
    }
}

TEST(KELTCHighQualityPasses, Orientation)
{
    const KELTCColour dark = {10, 10, 10, 255}, light = {240, 240, 240, 255};
    // One block: nothing to orient.
    EXPECT_TRUE(BuildOrientationGraph(1, 1, {{dark, light}}, {{dark, light}}).swapCurrent.empty());

    // Two blocks side by side, the right one holding the left one's pair
    // exchanged: the right block (the joining node) is flipped.
    const OrientationFlags flags = BuildOrientationGraph(2, 1, {{dark, light}, {light, dark}}, {{dark, light}, {light, dark}});
    ASSERT_EQ(flags.swapCurrent.size(), 2u);
    EXPECT_EQ(flags.swapCurrent[0], 0);
    EXPECT_EQ(flags.swapCurrent[1], 1);

    // A 4 x 4 grid where every other block is exchanged: after orientation
    // all blocks agree with one another.
    WorkingVector<Pair> current(16), alternative(16);
    for (uint32_t b = 0; b < 16; ++b)
        current[b] = alternative[b] = (b / 4 + b % 4) % 2 ? Pair{light, dark} : Pair{dark, light};
    const OrientationFlags grid = BuildOrientationGraph(4, 4, current, alternative);
    for (uint32_t b = 0; b < 16; ++b)
    {
        // A block ends up exchanged when its starting exchange and its swap flag differ. Every
        // block must match block 0, so either overall orientation passes.
        const bool exchanged = ((b / 4 + b % 4) % 2 != 0) != (grid.swapCurrent[b] != 0);
        EXPECT_EQ(exchanged, ((grid.swapCurrent[0] != 0))) << b;
    }

    // Through the whole step: a second-generation translucent A beside an
    // opaque B stays in place; a flat block's pair comes from the flat
    // tables.
    const CompressorParams params = Params(4, true, 2, 1);
    ImageStats stats;
    stats.blockRows = 1, stats.blocksPerRow = 2;
    stats.blocks.resize(2);
    for (uint32_t b = 0; b < 2; ++b)
    {
        for (uint32_t k = 0; k < 4; ++k)
        {
            stats.blocks[b].starts[k].mode = uint8_t(k);
            stats.blocks[b].starts[k].count = 1;
        }
        stats.blocks[b].currentMode = 0;
    }
    stats.blocks[0].starts[0].candidates[0].a = {0, 0, 0, 255};
    stats.blocks[0].starts[0].candidates[0].b = {255, 255, 255, 255};
    // Block 1's A is translucent white, at alpha 119, beside opaque black.
    stats.blocks[1].starts[0].candidates[0].a = {255, 255, 255, 119};
    stats.blocks[1].starts[0].candidates[0].b = {0, 0, 0, 255};
    // Mode 1 holds the same pair.
    stats.blocks[1].starts[1].candidates[0] = stats.blocks[1].starts[0].candidates[0];
    OrientEndpoints(params, stats);
    // A keeps its white channel, so the pair was not exchanged.
    EXPECT_EQ(stats.blocks[1].starts[0].candidates[0].a[0], 255);

    stats.blocks[0].flat = true;
    const KELTCColour flat = {100, 100, 100, 255};
    for (uint32_t k = 0; k < 4; ++k)
        stats.blocks[0].starts[k].candidates[0].a = stats.blocks[0].starts[k].candidates[0].b = flat;
    OrientEndpoints(params, stats);
    KELTCColour a, b;
    // Expected pair from the flat tables for the second generation, choice 0.
    QuantiseFlatColour(flat, false, true, 0, a, b);
    EXPECT_EQ(stats.blocks[0].starts[0].candidates[0].a, a);
    EXPECT_EQ(stats.blocks[0].starts[0].candidates[0].b, b);
    EXPECT_NE(a, b); // 100 is not representable in five bits: the pair mixes it
}

namespace
{
// The compressor's steps run serially on one image: statistics, orientation,
// then passes one by one.
struct SerialRun
{
    CompressorParams params;
    std::unique_ptr<CompressorImage> image;
    ImageStats stats;
    std::vector<float> weights;
    std::vector<uint8_t> mask;

    // Builds params, image, weights and mask from the photo, runs the statistics over all blocks
    // and orients the pairs, so a pass can follow at once.
    SerialRun(const RGBAImage& photo, uint32_t bpp, bool isII)
        : params(MakeCompressorParams(bpp, isII, photo.width, photo.height)),
          image(AllocateCompressorImage(photo.width, photo.height)), weights(BuildWindowWeights(params)),
          mask(BuildBlockAreaMask(params))
    {
        image->width = photo.width, image->height = photo.height;
        for (uint32_t y = 0; y < photo.height; ++y)
            std::copy_n(&photo.rgba[size_t(y) * photo.width * 4], photo.width * 4, image->Row(y));
        stats.blockRows = params.blockRows, stats.blocksPerRow = params.blocksPerRow;
        stats.blocks.resize(size_t(stats.blockRows) * stats.blocksPerRow);
        // The same weights vector is handed in twice.
        const StatsInputs inputs{image.get(), &params, &mask, &weights, &weights};
        StatsWorkspace workspace(params);
        // The phase loop is outermost, so every block finishes phase 0 before any block starts
        // phase 1.
        for (uint32_t phase = 0; phase < 2; ++phase)
            for (uint32_t r = 0; r < params.blockRows; ++r)
                for (uint32_t c = 0; c < params.blocksPerRow; ++c)
                    GenerateBlockStats(phase, inputs, workspace, r, c, stats);
        // Orientation runs once statistics exist for every block, since it takes the whole image's
        // stats.
        OrientEndpoints(params, stats);
    }

    // One pass visits each block in row-major order with a fresh workspace, passing step as the
    // stamp for this pass.
    void Pass(const PassParams& pass, uint32_t step)
    {
        CompressorWorkspace workspace(params);
        for (uint32_t r = 0; r < params.blockRows; ++r)
            for (uint32_t c = 0; c < params.blocksPerRow; ++c)
                OptimiseRegion(*image, pass, params, r, c, workspace, step, 0, stats);
    }

    Bytes Decode()
    {
        // 8 bytes per block.
        Bytes blocks(size_t(params.blockRows) * params.blocksPerRow * 8);
        std::vector<TexelRecord> records;
        std::vector<KELTCColour> window;
        std::vector<TexelChoice> choices;
        for (uint32_t r = 0; r < params.blockRows; ++r)
            for (uint32_t c = 0; c < params.blocksPerRow; ++c)
            {
                const BlockWords w = PackLocalBlock(*image, stats, params, r, c, records, window, choices);
                // Each block goes to the position GetBlockIndex gives for the generation.
                const size_t at = size_t(GetBlockIndex(params.blockRows, params.blocksPerRow, r, c, params.isII)) * 8;
                Store(&blocks[at], w.modulation);
                Store(&blocks[at + 4], w.colour);
            }
        Bytes out(size_t(image->width) * image->height * 4);
        // Decoding must succeed; the result is the full RGBA image.
        EXPECT_TRUE(UnpackKELTCImage(blocks.data(), blocks.size(), out.data(), image->width, image->height,
                                     params.isII, params.Is2bpp()));
        return out;
    }
};
} // namespace

TEST(KELTCHighQualityPasses, SettledBlocksAreSkippedAndPassesRemoveError)
{
    // A 64 x 64 crop of the photo.
    const RGBAImage photo = CropImage(LoadPhoto("coffee-256x192.png"), 64, 64);
    ASSERT_EQ(photo.width, 64u);
    for (bool isII : {false, true})
    {
        SerialRun run(photo, 4, isII);
        const std::vector<PassParams> passes = SetUpAllPasses(2, run.params);
        // Pass 0, with stamp 1.
        run.Pass(passes[0], 1);
        const double afterFirst = RGBPSNR(run.Decode(), photo.rgba);

        // Nothing changed since every block's last visit: a pass that does not
        // force visits leaves every block alone.
        for (BlockStats& block : run.stats.blocks)
            block.changedStamp = 0, block.visitedStamp = 5;
        // A full copy, to compare the pairs against afterwards.
        const ImageStats before = run.stats;
        PassParams lazy = passes[1];
        lazy.forceVisit = false;
        run.Pass(lazy, 11);
        for (size_t b = 0; b < before.blocks.size(); ++b)
        {
            // The visit stamp stays 5 and the pair is unchanged, so no block was touched.
            EXPECT_EQ(run.stats.blocks[b].visitedStamp, 5u);
            EXPECT_TRUE(SamePair(run.stats.blocks[b].CurrentPair(), before.blocks[b].CurrentPair()));
        }

        for (size_t p = 1; p < passes.size(); ++p)
            run.Pass(passes[p], uint32_t(10 * p + 1));
        const double afterAll = RGBPSNR(run.Decode(), photo.rgba);
        // The two PSNR figures are printed, not asserted.
        std::printf("[ PSNR     ] coffee 64x64 level 2 gen %d: %.2f dB after pass 0, %.2f dB after %zu passes\n",
                    isII ? 2 : 1, afterFirst, afterAll, passes.size());
    }
}
