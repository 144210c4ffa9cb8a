// High-quality KELTC compressor, its model: pass parameters per level, the
// candidate modes, colour-pair quantisation and the flat-colour tables, block
// statistics (colour sets, eigenvectors, segmentation) and the
// representative starts with their degenerate cases.
#include "Codecs/KELTC/HighQuality/HighQualityModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace keltexture;
using namespace keltexture::hq;

namespace
{
// Turns a size in blocks into a texel size for MakeCompressorParams. Blocks are 4 texels wide at 4
// bpp and 8 wide otherwise, and always 4 high, so the default 4 x 4 blocks give 16 x 16 texels at
// 4 bpp and 32 x 16 at 2 bpp.
CompressorParams Params(uint32_t bpp, bool isII, uint32_t blocksWide = 4, uint32_t blocksHigh = 4)
{
    return MakeCompressorParams(bpp, isII, blocksWide * (bpp == 4 ? 4 : 8), blocksHigh * 4);
}

// One expected pass, written as a brace row, so the field order here is the order in which the
// tests' rows list the values; ExpectPasses pairs each field with the PassParams member of the
// same meaning.
struct PassRow
{
    uint32_t iterations;
    bool clamp;
    // Expected kept count and perturbation count, compared with the members of the same names.
    uint32_t kept, perturbations;
    // Compared with a float tolerance, because values such as 0.001 have no exact binary form.
    float threshold;
    // Expected forceVisit, extraModes and hardTransitionSearch, in that order.
    bool force, extra, search;
    // Expected variantStep.
    uint32_t step;
    bool segmentation;
};

// Compares passes with rows position by position. The size is asserted first, so a short result
// stops the helper before it indexes past the end, and each failure message carries the label and
// the pass number.
void ExpectPasses(const std::vector<PassParams>& passes, const std::vector<PassRow>& rows, const char* what)
{
    ASSERT_EQ(passes.size(), rows.size()) << what;
    for (size_t p = 0; p < rows.size(); ++p)
    {
        const PassParams& got = passes[p];
        const PassRow& want = rows[p];
        EXPECT_EQ(got.iterations, want.iterations) << what << " pass " << p;
        EXPECT_EQ(got.clampToSet, want.clamp) << what << " pass " << p;
        EXPECT_EQ(got.kept, want.kept) << what << " pass " << p;
        EXPECT_EQ(got.perturbations, want.perturbations) << what << " pass " << p;
        EXPECT_FLOAT_EQ(got.thresholdFactor, want.threshold) << what << " pass " << p;
        EXPECT_EQ(got.forceVisit, want.force) << what << " pass " << p;
        EXPECT_EQ(got.extraModes, want.extra) << what << " pass " << p;
        EXPECT_EQ(got.hardTransitionSearch, want.search) << what << " pass " << p;
        EXPECT_EQ(got.variantStep, want.step) << what << " pass " << p;
        EXPECT_EQ(got.segmentation, want.segmentation) << what << " pass " << p;
    }
}

// Reads colour A or B back out of a packed word and expands it to eight bits per channel, which is
// what a quantised colour must already equal if it is representable.
KELTCColour Decoded(uint32_t word, bool isII, bool colourB)
{
    return ExpandKELTCColour(colourB ? UnpackKELTCColourB(word, isII) : UnpackKELTCColourA(word, isII));
}

// The pair as a colour word stores and returns it.
void ExpectSurvivesPacking(bool isII, const KELTCColour& a, const KELTCColour& b)
{
    // Both generations are packed with their flag or mode argument at zero, so only the colour
    // fields decide the words compared.
    const uint32_t word = isII ? PackKELTCIIColourWord(0, a, b) : PackKELTCIColourWord(false, a, b);
    EXPECT_EQ(Decoded(word, isII, false), a) << "gen " << (isII ? 2 : 1);
    EXPECT_EQ(Decoded(word, isII, true), b) << "gen " << (isII ? 2 : 1);
}

// Builds a workspace sized for the parameters and replaces its window. Callers pass a full window:
// 81 texels for 4 bpp, which the tests index as 9 wide.
StatsWorkspace WindowOf(const CompressorParams& params, const std::vector<KELTCColour>& texels)
{
    StatsWorkspace workspace(params);
    workspace.window = texels;
    return workspace;
}
} // namespace

TEST(KELTCHighQualityModel, PassParametersPerLevel)
{
    // Hand-derived from the level tables: pass 0 is fixed; later passes take
    // the level's iterations, kept count and threshold, lose D perturbations
    // per pass from S, and force a visit when a search widens.
    const CompressorParams gen1 = Params(4, false), gen2 = Params(4, true);
    // Level 0 in the first generation has only two passes; pass 1 runs four iterations, keeps one
    // candidate, uses four perturbations and threshold 0.5.
    ExpectPasses(SetUpAllPasses(0, gen1),
                 {{1, true, 4, 8, 0.0f, true, false, false, 4, false},
                  {4, false, 1, 4, 0.5f, true, false, false, 4, false}},
                 "level 0");
    // At level 3 in the second generation, the perturbations step 13, 12 and so on down to 7 after
    // pass 0. Segmentation runs in passes 1 to 3, and passes 1 and 4 force a visit, pass 4 being
    // where extra modes and the hard-transition search begin.
    ExpectPasses(SetUpAllPasses(3, gen2),
                 {{1, true, 4, 8, 0.0f, true, false, false, 4, false},
                  {16, true, 3, 13, 0.2f, true, false, false, 4, true},
                  {16, true, 3, 12, 0.2f, false, false, false, 4, true},
                  {16, true, 3, 11, 0.2f, false, false, false, 4, true},
                  {16, false, 3, 10, 0.2f, true, true, true, 4, false},
                  {16, false, 3, 9, 0.2f, false, true, true, 4, false},
                  {16, false, 3, 8, 0.2f, false, true, true, 4, false},
                  {16, false, 3, 7, 0.2f, false, true, false, 4, false}},
                 "level 3, second generation");
    const std::vector<PassParams> level6 = SetUpAllPasses(6, gen1);
    ASSERT_EQ(level6.size(), 128u);
    // Default for passes 4 to 127: 32 iterations, 4 kept, a constant 13 perturbations and
    // threshold 0.001, with a variant step of 1 in every pass at this level.
    std::vector<PassRow> rows(128, {32, false, 4, 13, 0.001f, false, false, false, 1, false});
    rows[0] = {1, true, 4, 8, 0.0f, true, false, false, 1, false};
    // Passes 1 to 3 clamp and segment, and only the first of them forces a visit.
    for (uint32_t p = 1; p < 4; ++p)
        rows[p] = {32, true, 4, 13, 0.001f, p == 1, false, false, 1, true};
    rows[4].force = true; // clamping and segmentation switch off
    ExpectPasses(level6, rows, "level 6");

    // Levels above 6 run as 6; one block row turns the hard-transition search
    // off, and the second generation at level 0 never reaches the extra
    // modes.
    const std::vector<PassParams> level9 = SetUpAllPasses(9, gen1);
    // Beside the equal pass count, only the perturbation counts of levels 9 and 6 are compared.
    ASSERT_EQ(level9.size(), level6.size());
    for (size_t p = 0; p < level6.size(); ++p)
        EXPECT_EQ(level9[p].perturbations, level6[p].perturbations);
    // Four blocks wide but a single block row high.
    for (const PassParams& p : SetUpAllPasses(3, Params(4, true, 4, 1)))
        EXPECT_FALSE(p.hardTransitionSearch);
    for (const PassParams& p : SetUpAllPasses(0, gen2))
        EXPECT_FALSE(p.extraModes);
    // Expected pass counts per generation, indexed by the level clamped to 6; the two generations
    // differ only at level 1, with 4 passes against 5.
    const uint32_t passCounts[2][7] = {{2, 4, 6, 8, 16, 32, 128}, {2, 5, 6, 8, 16, 32, 128}};
    for (uint32_t level = 0; level <= 8; ++level)
        for (bool isII : {false, true})
            EXPECT_EQ(GetPassCount(level, isII), passCounts[isII][std::min(level, 6u)]) << level;
}

TEST(KELTCHighQualityModel, CandidateModes)
{
    // Expected modes per bits per pixel, generation and extra-modes flag: 4 bpp uses 0 and 1, 2
    // bpp uses 8 to 11, and only the second generation with extras doubles the list, adding 2 and
    // 3 or 12 to 15.
    struct Case
    {
        uint32_t bpp;
        bool isII, extra;
        std::vector<uint32_t> modes;
    } cases[] = {
        {4, false, false, {0, 1}},      {4, false, true, {0, 1}},
        {4, true, false, {0, 1}},       {4, true, true, {0, 1, 2, 3}},
        {2, false, false, {8, 9, 10, 11}}, {2, false, true, {8, 9, 10, 11}},
        {2, true, false, {8, 9, 10, 11}},  {2, true, true, {8, 9, 10, 11, 12, 13, 14, 15}},
    };
    for (const Case& c : cases)
    {
        // Filled up to the returned count; entries past it are not compared.
        uint32_t modes[MaxModes];
        const uint32_t count = GetCandidateModes(Params(c.bpp, c.isII), c.extra, modes);
        EXPECT_EQ(std::vector<uint32_t>(modes, modes + count), c.modes) << c.bpp << " " << c.isII << " " << c.extra;
    }
}

TEST(KELTCHighQualityModel, FlatTablesReproduceTheGivenRows)
{
    // Each row lists, for one table and input value, all 11 options as error, colour a and colour
    // b.
    struct Row
    {
        FlatTable table;
        uint8_t value;
        uint8_t options[11][3];
    } rows[] = {
        {FlatT5, 0, {{0, 0, 8}, {9, 0, 8}, {16, 0, 8}, {25, 0, 8}, {64, 0, 8}, {9, 0, 8}, {16, 0, 8}, {25, 0, 8},
                     {9, 0, 8}, {16, 0, 8}, {25, 0, 8}}},
        {FlatT5, 100, {{1, 99, 107}, {4, 99, 107}, {9, 99, 107}, {16, 99, 107}, {1, 90, 99}, {4, 99, 107},
                       {4, 90, 107}, {0, 90, 107}, {0, 82, 132}, {1, 66, 132}, {0, 90, 107}}},
        {FlatT5, 255, {{64, 247, 255}, {25, 247, 255}, {16, 247, 255}, {9, 247, 255}, {0, 247, 255}, {25, 247, 255},
                       {16, 247, 255}, {9, 247, 255}, {25, 247, 255}, {16, 247, 255}, {9, 247, 255}}},
        {FlatT0, 0, {{0, 0, 16}, {255, 0, 255}, {255, 0, 255}, {255, 0, 255}, {255, 0, 16}, {36, 0, 16}, {64, 0, 16},
                     {100, 0, 16}, {36, 0, 16}, {64, 0, 16}, {100, 0, 16}}},
        {FlatT4, 128, {{64, 136, 153}, {1, 136, 119}, {1, 136, 119}, {9, 136, 119}, {81, 102, 119}, {1, 136, 119},
                       {1, 136, 119}, {9, 136, 119}, {1, 136, 119}, {1, 136, 119}, {1, 204, 85}}},
    };
    for (const Row& row : rows)
    {
        // The zero-value rows pin the weights. With a = 0 and b = 8 the blend equals the weight,
        // so option 0 (error 0) has weight 0 and option 4 (error 64) has weight 8. At value 100,
        // option 4's pair 90/99 then decodes to 99, giving error 1.
        const FlatEntry& entry = GetFlatEntry(row.table, row.value);
        for (size_t o = 0; o < 11; ++o)
        {
            EXPECT_EQ(entry[o].error, row.options[o][0]) << "table " << row.table << " v " << int(row.value) << " option " << o;
            EXPECT_EQ(entry[o].a, row.options[o][1]) << "table " << row.table << " v " << int(row.value) << " option " << o;
            EXPECT_EQ(entry[o].b, row.options[o][2]) << "table " << row.table << " v " << int(row.value) << " option " << o;
        }
    }

    // Every available option's stated error is the error of its pair at its
    // weight, by the decoder's integer blend.
    for (uint32_t t = 0; t < FlatTableCount; ++t)
        for (int v = 0; v < 256; ++v)
        {
            const FlatEntry& entry = GetFlatEntry(FlatTable(t), uint8_t(v));
            for (size_t o = 0; o < 11; ++o)
            {
                // Error 255 marks an option with no pair and is skipped; no real squared error can
                // equal it, since 255 is not a perfect square.
                if (entry[o].error == 255)
                    continue;
                const int w = FlatOptionWeights[o];
                // Truncating integer blend of a and b at weight w out of 8; with non-negative
                // values it rounds down.
                const int decoded = (entry[o].a * (8 - w) + entry[o].b * w) / 8;
                EXPECT_EQ(entry[o].error, (v - decoded) * (v - decoded)) << t << " " << v << " " << o;
            }
        }
}

TEST(KELTCHighQualityModel, QuantisedPairsAreRepresentable)
{
    // Fixed seed, so every run draws the same 2000 rounds.
    std::mt19937 random(5);
    // The range spills past 0 and 255 on both sides, so clamping is exercised as well.
    std::uniform_real_distribution<float> channel(-20.0f, 275.0f);
    for (int round = 0; round < 2000; ++round)
        for (bool isII : {false, true})
        {
            float a[4], b[4];
            for (int k = 0; k < 4; ++k)
                a[k] = channel(random), b[k] = channel(random);
            if (round % 3 == 0)
                a[3] = b[3] = 255; // opaque pairs too
            KELTCColour qa, qb;
            QuantiseColourPair(isII, a, b, qa, qb);
            ExpectSurvivesPacking(isII, qa, qb);

            // Alpha is opaque on odd rounds and random on even ones.
            const KELTCColour flat = {uint8_t(random()), uint8_t(random()), uint8_t(random()),
                                      uint8_t(round % 2 ? 255 : random())};
            for (uint32_t choice = 0; choice < 3; ++choice)
            {
                // Each of the three choices, with the second argument set every fifth round, must
                // also give a packable pair.
                QuantiseFlatColour(flat, round % 5 == 0, isII, choice, qa, qb);
                ExpectSurvivesPacking(isII, qa, qb);
            }
        }
}

TEST(KELTCHighQualityModel, QuantisationEdgeCases)
{
    KELTCColour a, b;
    const float white[4] = {255, 255, 255, 250}, black[4] = {0, 0, 0, 240};
    // In the second generation, alphas 250 and 240 both come out opaque.
    QuantiseColourPair(true, white, black, a, b);
    EXPECT_EQ(a, (KELTCColour{255, 255, 255, 255}));
    EXPECT_EQ(b, (KELTCColour{0, 0, 0, 255}));
    // The first generation needs 246 for B: B turns translucent, A stays opaque.
    QuantiseColourPair(false, white, black, a, b);
    EXPECT_EQ(a[3], 255);
    EXPECT_EQ(b[3], 238);

    // On the threshold between 99 and 107 the two colours round apart.
    const float on[4] = {103, 103, 103, 255};
    // The same colour is used as both ends of the pair.
    QuantiseColourPair(true, on, on, a, b);
    EXPECT_EQ(a[0], 99);
    EXPECT_EQ(b[0], 107);

    const float translucentA[4] = {0, 0, 0, 250}, translucentB[4] = {0, 0, 0, 200};
    // Alpha 200 cannot pass as opaque, so A's 250 also goes to a translucent level: 238, rather
    // than the 255 it got beside 240 above.
    QuantiseColourPair(true, translucentA, translucentB, a, b);
    EXPECT_EQ(a[3], 238);
    EXPECT_EQ(b[3], 187);

    // 17 rounds up to 34 while 16.9 falls to 0, so with argument 0 the split between those two
    // levels sits at 17. 300 saturates at the same 238 seen above, and -3 with argument 2 gives
    // 17.
    EXPECT_EQ(QuantiseAlpha(17.0f, 0), 34);
    EXPECT_EQ(QuantiseAlpha(16.9f, 0), 0);
    EXPECT_EQ(QuantiseAlpha(300.0f, 1), 238);
    EXPECT_EQ(QuantiseAlpha(-3.0f, 2), 17);

    // Equal errors for colour A alone and colour B alone: B (index 3).
    FlatEntry equal;
    // Every option starts at error 0 with colours 10 and 20. Options 0 and 4 are then given the
    // same error 5 with distinct colours, and options 1 to 3 get error 200.
    equal.fill({0, 10, 20});
    equal[0] = {5, 1, 2};
    equal[4] = {5, 3, 4};
    equal[1] = equal[2] = equal[3] = {200, 0, 255};
    // The same entry sits behind all four pointers, so all four components of a come out equal.
    const FlatEntry* entries[4] = {&equal, &equal, &equal, &equal};
    EXPECT_EQ(PickFlatOption(entries, false, 0, a, b), 3u);
    // Colour a takes option 4's colour a, 3, in every component.
    EXPECT_EQ(a, (KELTCColour{3, 3, 3, 3}));
}

TEST(KELTCHighQualityModel, JacobiOnKnownCovariances)
{
    struct Case
    {
        // Input matrix. The second case leaves its lower entry at 0 yet expects the eigenvalues of
        // [[2, 1], [1, 2]], so its expected results treat the upper triangle as the matrix.
        double matrix[4][4];
        // Eigenvalues in descending order, with the matching axes in the same row order.
        double values[4];
        float axes[4][4];
    } cases[] = {
        {{{1, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 3}},
         {4, 3, 2, 1},
         {{0, 1, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {1, 0, 0, 0}}},
        // A 2 x 2 block [[2, 1], [1, 2]] with eigenvalues 3 and 1 along the
        // diagonals, beside 0.5 and 0.25.
        {{{2, 1, 0, 0}, {0, 2, 0, 0}, {0, 0, 0.5, 0}, {0, 0, 0, 0.25}},
         {3, 1, 0.5, 0.25},
         {{0.70710678f, 0.70710678f, 0, 0}, {0.70710678f, -0.70710678f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
    };
    for (const Case& c : cases)
    {
        float axes[4][4];
        double values[4];
        SymmetricEigenvectors(c.matrix, axes, values);
        for (int r = 0; r < 4; ++r)
        {
            // Doubles are checked to 1e-9 and the float axes to 1e-6.
            EXPECT_NEAR(values[r], c.values[r], 1e-9);
            // An eigenvector's sign is free.
            const float sign = axes[r][0] * c.axes[r][0] + axes[r][1] * c.axes[r][1] + axes[r][2] * c.axes[r][2] +
                                       axes[r][3] * c.axes[r][3] <
                                   0
                               ? -1.0f
                               : 1.0f;
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(sign * axes[r][k], c.axes[r][k], 1e-6) << r << " " << k;
        }
    }
}

TEST(KELTCHighQualityModel, WindowStatistics)
{
    const CompressorParams gen2 = Params(4, true), gen1 = Params(4, false);
    // The window weights must sum to 1, and the mask must mark exactly 16 texels: the 4 x 4 block
    // inside the window.
    const std::vector<float> weights = BuildWindowWeights(gen2);
    const std::vector<uint8_t> mask = BuildBlockAreaMask(gen2);
    float total = 0;
    for (float w : weights)
        total += w;
    EXPECT_NEAR(total, 1.0f, 1e-5f);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 16);

    const KELTCColour colour = {200, 100, 50, 255};
    {
        // One colour: a single-colour set with identity axes; the block is
        // flat and every start of mode 0 is that colour twice.
        StatsWorkspace w = WindowOf(gen2, std::vector<KELTCColour>(81, colour));
        BlockStats stats;
        ComputeWindowStats(w, gen2, mask, weights, stats);
        EXPECT_TRUE(stats.sets[SetWindow].singleColour);
        EXPECT_EQ(stats.sets[SetWindow].mean, colour);
        // Identity axes start with 1 in the first component.
        EXPECT_EQ(stats.sets[SetWindow].axes[0][0], 1.0f);
        EXPECT_EQ(stats.sets[SetWindow].Extent(), 0.0f);
        // Start 0 holds mode 0's candidates here.
        SetUpStandardRepStarts(stats, 0, 0, gen2, w.window, weights);
        EXPECT_TRUE(stats.flat);
        EXPECT_EQ(stats.starts[0].candidates[0].a, colour);
        EXPECT_EQ(stats.starts[0].candidates[0].b, colour);
    }
    {
        // Transparent black outside the block area, one colour elsewhere:
        // the opaque set is that colour alone and the window set takes its
        // range (flat). The block has no transparent texel of its own, so it
        // starts in mode 0.
        std::vector<KELTCColour> texels(81, colour);
        // Steps of 7 visit 12 of the 81 texels and clear only those outside the mask, so the block
        // itself stays opaque.
        for (uint32_t t = 0; t < 81; t += 7)
            if (!mask[t])
                texels[t] = {0, 0, 0, 0};
        StatsWorkspace w = WindowOf(gen2, texels);
        BlockStats stats;
        ComputeWindowStats(w, gen2, mask, weights, stats);
        EXPECT_FALSE(stats.hasTransparent);
        EXPECT_TRUE(stats.sets[SetOpaque].singleColour);
        EXPECT_EQ(stats.sets[SetOpaque].mean, colour);
        EXPECT_TRUE(stats.sets[SetWindow].singleColour);

        // A transparent texel inside the area: mode 1 first in the second
        // generation, mode 0 in the first.
        texels[4 * 9 + 4] = {0, 0, 0, 0};
        for (const CompressorParams& params : {gen2, gen1})
        {
            StatsWorkspace w2 = WindowOf(params, texels);
            BlockStats block;
            ComputeWindowStats(w2, params, mask, weights, block);
            // All nine neighbour means are set to the window mean, so the neighbour statistics are
            // uniform.
            KELTCColour means[3][3];
            for (auto& row : means)
                for (auto& m : row)
                    m = block.sets[SetWindow].mean;
            ComputeNeighbourStats(w2, params, weights, means, block);
            SetUpStandardRepStarts(block, 0, 0, params, w2.window, weights);
            EXPECT_TRUE(block.hasTransparent);
            // The expected first mode depends only on the generation.
            EXPECT_EQ(block.currentMode, params.isII ? 1u : 0u);
        }
    }
}

TEST(KELTCHighQualityModel, Segmentation)
{
    for (const CompressorParams& params : {Params(4, false), Params(2, false)})
    {
        const uint32_t n = params.WindowTexels();
        // A checkerboard of two colours joins diagonally: 2 regions.
        std::vector<KELTCColour> texels(n);
        for (uint32_t t = 0; t < n; ++t)
        {
            // Row i and column j of the window.
            const uint32_t i = t / params.windowWidth, j = t % params.windowWidth;
            texels[t] = (i + j) % 2 ? KELTCColour{250, 10, 10, 255} : KELTCColour{10, 10, 250, 255};
        }
        StatsWorkspace w = WindowOf(params, texels);
        // The labels and fill order come from the same workspace and are reused by all three
        // segmentations.
        EXPECT_EQ(SegmentWindow(w.window, params, w.labels, w.fillOrder, w), 2u);

        // Noise with every neighbour far away and no smooth line: every texel
        // is its own region.
        for (uint32_t t = 0; t < n; ++t)
        {
            const uint32_t i = t / params.windowWidth, j = t % params.windowWidth;
            // Each channel follows a different modular pattern, in steps of 60, 80 and 120, so
            // neighbouring texels differ by whole steps wherever their patterns differ.
            texels[t] = {uint8_t((i * 7 + j * 3) % 5 * 60), uint8_t((i * 11 + j * 5) % 4 * 80),
                         uint8_t((i * j + i) % 3 * 120), 255};
        }
        w.window = texels;
        const uint32_t regions = SegmentWindow(w.window, params, w.labels, w.fillOrder, w);
        // A loose floor of a quarter of the texels, not an exact count.
        EXPECT_GE(regions, n / 4) << "not structured";

        // A smooth ramp is one region.
        for (uint32_t t = 0; t < n; ++t)
            texels[t] = {uint8_t(t), 0, 0, 255};
        w.window = texels;
        EXPECT_EQ(SegmentWindow(w.window, params, w.labels, w.fillOrder, w), 1u);
    }
}

TEST(KELTCHighQualityModel, RepresentativeStartEdgeCases)
{
    const CompressorParams params = Params(4, true);
    std::vector<float> projections = {5, 5, 5, 5}, weights = {1, 2, 3, 4};
    float low = 5, high = 5;
    // Equal projections and a zero-width range: the fit reports no error.
    EXPECT_EQ(FitModulationLevels(projections.data(), weights.data(), 4, 5, 5, low, high), 0.0f);

    // Two clusters on the four levels fit exactly.
    projections = {0, 0, 30, 50, 80, 80};
    weights = {1, 1, 1, 1, 1, 1};
    // The range is set to the projections' extremes, and the fit must leave it there.
    low = 0, high = 80;
    EXPECT_NEAR(FitModulationLevels(projections.data(), weights.data(), 6, 0, 80, low, high), 0.0f, 1e-3f);
    EXPECT_FLOAT_EQ(low, 0.0f);
    EXPECT_FLOAT_EQ(high, 80.0f);

    // One texel with a nonzero weight gives its colour twice.
    std::vector<KELTCColour> window(81, KELTCColour{1, 2, 3, 255});
    window[40] = {90, 80, 70, 255};
    std::vector<float> single(81, 0.0f);
    single[40] = 0.5f;
    ColourSet set;
    // Unit axis (0.6, 0.8, 0, 0): 0.36 + 0.64 = 1.
    set.axes[0][0] = 0.6f, set.axes[0][1] = 0.8f, set.axes[0][2] = 0, set.axes[0][3] = 0;
    KELTCColour a, b;
    FindRepEndpoints(params, false, window, single, set, set.axes[0], a, b);
    EXPECT_EQ(a, window[40]);
    EXPECT_EQ(b, window[40]);

    // A two-colour palette: the pair in its better orientation, then its
    // exchange.
    const KELTCColour palette[2] = {{255, 0, 0, 255}, {0, 0, 255, 255}};
    RepStart start;
    // Palette indices 0 and 1 form the only pair.
    PairsFromPalette(palette, 2, 0, 1, start);
    ASSERT_EQ(start.count, 2);
    EXPECT_EQ(start.candidates[0].a, palette[0]);
    EXPECT_EQ(start.candidates[0].b, palette[1]);
    EXPECT_EQ(start.candidates[1].a, palette[1]);
    EXPECT_EQ(start.candidates[1].b, palette[0]);
    // Candidates come out unevaluated, marked by UnevaluatedError.
    EXPECT_EQ(start.candidates[0].error, UnevaluatedError);

    // At 2 bpp the starts of modes 9, 10 and 11 are the start of mode 8.
    const CompressorParams params2 = Params(2, true);
    std::vector<KELTCColour> ramp(params2.WindowTexels());
    for (size_t t = 0; t < ramp.size(); ++t)
        ramp[t] = {uint8_t(t), uint8_t(255 - t), 40, 255};
    StatsWorkspace w = WindowOf(params2, ramp);
    const std::vector<float> weights2 = BuildWindowWeights(params2);
    BlockStats block;
    ComputeWindowStats(w, params2, BuildBlockAreaMask(params2), weights2, block);
    KELTCColour means[3][3];
    for (auto& row : means)
        for (auto& m : row)
            m = block.sets[SetWindow].mean;
    ComputeNeighbourStats(w, params2, weights2, means, block);
    SetUpStandardRepStarts(block, 0, 0, params2, w.window, weights2);
    // Mode 9 is expected as the starting current mode for this ramp.
    EXPECT_EQ(block.currentMode, 9u);
    EXPECT_NE(block.starts[0].candidates[0].a, block.starts[0].candidates[0].b);
    // Starts 1 to 3 carry modes 9 to 11 and repeat start 0's pair; starts 5 to 7 repeat start 4 in
    // the same way.
    for (uint32_t k = 1; k < 4; ++k)
    {
        EXPECT_EQ(block.starts[k].mode, 8 + k);
        EXPECT_TRUE(SamePair(block.starts[k].candidates[0], block.starts[0].candidates[0]));
    }
    for (uint32_t k = 5; k < 8; ++k)
        EXPECT_TRUE(SamePair(block.starts[k].candidates[0], block.starts[4].candidates[0]));
}
