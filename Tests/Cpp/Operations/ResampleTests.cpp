// Surface resampling, resize, MIP-map generation and canvas resize: the
// shrink mapping and pass tables, the fast paths bit for bit against the
// per-texel reference for all 28 instances, the pre-filter's worked values,
// and the texture-level rules (sizes, levels, BorderData, refusals).
#include "Operations/Operations.h"
#include "Operations/Resample.h"
#include "Support/OperationTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace keltexture;
using testsupport::FormatOf;
using testsupport::Get;
using testsupport::TextureSnapshot;

// The expected tables put the first position at (s - d) / s and the last at s - 1 minus that,
// evenly spaced between: 5 -> 2 gives 3 / 5 = 0.6 and 4 - 0.6 = 3.4, and 7 -> 3 steps by (6 - 8/7)
// / 2 = 17/7. Equal sizes map each texel to itself, and a single output texel sits at 0 rather
// than at (s - d) / s.
TEST(Resample, ShrinkMappingPositions)
{
    // s is the source length, d the destination length, and positions holds one expected
    // coordinate for each destination index.
    struct Case
    {
        uint32_t s, d;
        std::vector<float> positions;
    };
    const Case cases[] = {
        {8, 4, {0.5f, 2.5f, 4.5f, 6.5f}},
        {5, 2, {0.6f, 3.4f}},
        {3, 2, {0.333333f, 1.666667f}},
        {7, 3, {0.571429f, 3.0f, 5.428571f}},
        {6, 4, {0.333333f, 1.777778f, 3.222222f, 4.666667f}},
        {4, 4, {0, 1, 2, 3}},
        {9, 1, {0}},
        {256, 1, {0}},
    };
    // The tolerance of 2e-6 covers the six-decimal rounding of the table values such as 1.666667.
    for (const Case& c : cases)
        for (uint32_t i = 0; i < c.d; ++i)
            EXPECT_NEAR(ResampleAxis(c.s, c.d).ShrinkPosition(i), c.positions[i], 2e-6) << c.s << "->" << c.d;
    // For 256 -> 200 the end positions are exact: 56 / 256 = 0.21875 is a multiple of 1/32, so it
    // and 255 - 0.21875 = 254.78125 can be compared with EXPECT_EQ.
    const ResampleAxis wide(256, 200);
    EXPECT_EQ(wide.ShrinkPosition(0), 0.21875f);
    EXPECT_NEAR(wide.ShrinkPosition(1), 1.497959f, 1e-6);
    EXPECT_NEAR(wide.ShrinkPosition(2), 2.777167f, 1e-6);
    EXPECT_EQ(wide.ShrinkPosition(199), 254.78125f);
}

// Mode 0 reads source texel floor(i * s / d): growing 3 -> 5 gives 0, 0, 1, 1, 2, and shrinking 5
// -> 2 gives 0 and floor(5 / 2) = 2.
TEST(Resample, NearestCopiesWholeTexels)
{
    // The second channel is always the first plus 10, so a texel assembled from two different
    // sources would fail the check at the loop below.
    const Pixel<uint8_t, 2> row[5] = {{{0, 10}}, {{1, 11}}, {{2, 12}}, {{3, 13}}, {{4, 14}}};
    Pixel<uint8_t, 2> out[5] = {};
    ASSERT_TRUE(ResampleSurface(row, out, 3, 1, 1, 5, 1, 1, 0));
    const uint8_t grown[5] = {0, 0, 1, 1, 2};
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(out[i].channels[0] == grown[i] && out[i].channels[1] == grown[i] + 10);
    ASSERT_TRUE(ResampleSurface(row, out, 5, 1, 1, 2, 1, 1, 0));
    EXPECT_EQ(out[0].channels[0], 0);
    EXPECT_EQ(out[1].channels[0], 2);
}

// In mode 1, growing 2 -> 4 samples at i * 2 / 4 = 0, 0.5, 1, 1.5: 0.5 blends 10 and 50 into 30,
// and 1.5 lies past the last texel, so it reads 50 again.
TEST(Resample, LinearEdgeCasesAndRefusedModes)
{
    const Pixel<uint8_t, 1> two[2] = {{{10}}, {{50}}};
    Pixel<uint8_t, 1> out[4] = {};
    ASSERT_TRUE(ResampleSurface(two, out, 2, 1, 1, 4, 1, 1, 1)); // grows: 0, 0.5, 1, 1.5
    EXPECT_EQ(out[0].channels[0], 10);
    EXPECT_EQ(out[1].channels[0], 30);
    EXPECT_EQ(out[2].channels[0], 50);
    EXPECT_EQ(out[3].channels[0], 50);
    ASSERT_TRUE(ResampleSurface(two, out, 2, 1, 1, 1, 1, 1, 1)); // one texel samples coordinate 0
    EXPECT_EQ(out[0].channels[0], 10);
    // Any mode outside 0 to 2 is refused, and the destination keeps its 7s, so a refusal writes
    // nothing.
    for (const int32_t mode : {3, -1, 255})
    {
        Pixel<uint8_t, 1> untouched[4] = {{{7}}, {{7}}, {{7}}, {{7}}};
        EXPECT_FALSE(ResampleSurface(two, untouched, 2, 1, 1, 4, 1, 1, mode));
        EXPECT_EQ(untouched[1].channels[0], 7);
    }
    // The template arguments are spelt out because a nullptr source gives the compiler no Pixel<T,
    // N> to deduce them from.
    EXPECT_FALSE((ResampleSurface<uint8_t, 1>(nullptr, out, 2, 1, 1, 4, 1, 1, 1)));
}

// On a single row the results match weights 1, 2, 1 over 4: the uint8 spike gives 2/4 and 1/4,
// both truncated to 0, while the float spike keeps 0.25, 0.5, 0.25.
TEST(Resample, PreFilterWorkedValues)
{
    Pixel<uint8_t, 1> out[5];
    const Pixel<uint8_t, 1> spike[5] = {{{0}}, {{0}}, {{1}}, {{0}}, {{0}}};
    ASSERT_TRUE(PreFilterSurface(spike, out, 5, 1, 1, PreFilterWeights2D, PreFilterDivisor2D, 1));
    for (const auto& p : out)
        EXPECT_EQ(p.channels[0], 0);
    const Pixel<int8_t, 1> dip[5] = {{{0}}, {{0}}, {{-1}}, {{0}}, {{0}}};
    Pixel<int8_t, 1> signedOut[5];
    ASSERT_TRUE(PreFilterSurface(dip, signedOut, 5, 1, 1, PreFilterWeights2D, PreFilterDivisor2D, 1));
    for (const auto& p : signedOut)
        EXPECT_EQ(p.channels[0], 0); // -0.5 truncated toward zero
    const Pixel<float, 1> floatSpike[5] = {{{0}}, {{0}}, {{1}}, {{0}}, {{0}}};
    Pixel<float, 1> floatOut[5];
    ASSERT_TRUE(PreFilterSurface(floatSpike, floatOut, 5, 1, 1, PreFilterWeights2D, PreFilterDivisor2D, 1));
    const float expected[5] = {0, 0.25f, 0.5f, 0.25f, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(floatOut[i].channels[0], expected[i]);
    // At the left edge the missing neighbour repeats the texel, so (4 + 2 * 4 + 0) / 4 = 3, and
    // the middle texel gets (4 + 0 + 0) / 4 = 1.
    const Pixel<uint8_t, 1> edge[3] = {{{4}}, {{0}}, {{0}}};
    ASSERT_TRUE(PreFilterSurface(edge, out, 3, 1, 1, PreFilterWeights2D, PreFilterDivisor2D, 1));
    EXPECT_EQ(out[0].channels[0], 3); // the left neighbour is the texel itself
    EXPECT_EQ(out[1].channels[0], 1);
    // The same three-texel call with 2 instead of 1 as the last argument is refused.
    EXPECT_FALSE(PreFilterSurface(edge, out, 3, 1, 1, PreFilterWeights2D, PreFilterDivisor2D, 2));
}

namespace
{

// Floats are drawn from -1000 to 1000; integers cover the whole range of T, from
// StorageTraits<T>::Lowest to Largest, drawn as int64_t so that uint32_t's top value still fits.
template <typename T>
T RandomValue(std::mt19937& rng)
{
    if constexpr (std::is_floating_point_v<T>)
        return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng);
    else
        return T(std::uniform_int_distribution<int64_t>(StorageTraits<T>::Lowest, StorageTraits<T>::Largest)(rng));
}

} // namespace

// Each variable type and channel count from 1 to 4 is turned into a concrete Pixel<T, N> by
// VisitTexelInstance. The default path and ResamplePath::Reference are then run on the same random
// source in all three modes.
TEST(Resample, FastPathsMatchTheReferenceForEveryInstance)
{
    // sw, sh and sd are the source width, height and depth; dw, dh and dd are the destination's.
    struct Sizes
    {
        uint32_t sw, sh, sd, dw, dh, dd;
    };
    // Rows wider than the cubic path's blocks of 256 values, shrinks that
    // revisit rows and odd sizes both ways are among them.
    const Sizes sizes[] = {{16, 12, 1, 8, 6, 1},  {13, 7, 1, 7, 4, 1},   {9, 5, 1, 9, 3, 1},    {5, 4, 1, 10, 8, 1},
                           {8, 6, 1, 13, 3, 1},   {7, 7, 1, 1, 1, 1},    {1, 6, 1, 1, 3, 1},    {6, 4, 4, 3, 2, 2},
                           {4, 4, 2, 2, 2, 2},    {3, 3, 2, 5, 4, 3},    {601, 5, 1, 300, 3, 1}, {129, 3, 1, 258, 5, 1},
                           {37, 29, 1, 23, 17, 1}, {3, 11, 1, 1, 5, 1},  {1, 1, 1, 2, 2, 1}};
    // The fixed seed makes every run draw the same inputs, so a failure reported with its type, N,
    // mode and sizes can be reproduced.
    std::mt19937 rng(11);
    for (uint32_t variableType = 0; variableType < NumVarTypes; variableType += 1)
        for (uint32_t n = 1; n <= 4; ++n)
            VisitTexelInstance(variableType, n, [&]<typename T, uint32_t N>() -> bool {
                for (const Sizes& s : sizes)
                {
                    // The texel count is multiplied in size_t, so the product is not formed in 32
                    // bits.
                    std::vector<Pixel<T, N>> source(size_t(s.sw) * s.sh * s.sd);
                    for (auto& p : source)
                        for (T& c : p.channels)
                            c = RandomValue<T>(rng);
                    const size_t count = size_t(s.dw) * s.dh * s.dd;
                    // 0, 1 and 2 are the modes ResampleSurface accepts; the linear test shows 3
                    // being refused.
                    for (const int32_t mode : {0, 1, 2})
                    {
                        std::vector<Pixel<T, N>> fast(count), reference(count);
                        EXPECT_TRUE(ResampleSurface(source.data(), fast.data(), s.sw, s.sh, s.sd, s.dw, s.dh, s.dd,
                                                    mode));
                        EXPECT_TRUE(ResampleSurface(source.data(), reference.data(), s.sw, s.sh, s.sd, s.dw, s.dh,
                                                    s.dd, mode, ResamplePath::Reference));
                        // The comparison is bytewise, so float results must agree bit for bit, not
                        // just within a tolerance.
                        EXPECT_EQ(std::memcmp(fast.data(), reference.data(), count * sizeof(Pixel<T, N>)), 0)
                            << "type " << variableType << " N " << N << " mode " << mode << " " << s.sw << "x"
                            << s.sh << "x" << s.sd << "->" << s.dw << "x" << s.dh << "x" << s.dd;
                    }
                }
                return true;
            });
}

// Resizes through every pass, fast against the pass-by-pass reference: the
// nearest fast path gathers once through the composed tap lists, the others
// chain the fast resamplers.
TEST(Resize, FastSurfaceResizeMatchesThePassesForEveryInstance)
{
    // Each pair is a source Size3 and a target Size3; they mix shrinking and growing axes, one 3D
    // case, and widths such as 640 and 300 that need several passes.
    const std::pair<Size3, Size3> resizes[] = {
        {{97, 13, 1}, {11, 40, 1}},  {{640, 3, 1}, {3, 1, 1}},   {{5, 7, 1}, {83, 2, 1}},
        {{33, 65, 1}, {33, 7, 1}},   {{5, 7, 9}, {17, 3, 2}},    {{2, 1, 1}, {1, 9, 1}},
        {{300, 21, 1}, {131, 19, 1}}};
    // A separate seed from the resample test keeps the two tests' inputs independent.
    std::mt19937 rng(12);
    for (uint32_t variableType = 0; variableType < NumVarTypes; variableType += 1)
        for (uint32_t n = 1; n <= 4; ++n)
            VisitTexelInstance(variableType, n, [&]<typename T, uint32_t N>() -> bool {
                for (const auto& [from, to] : resizes)
                {
                    std::vector<Pixel<T, N>> source(size_t(from.Texels()));
                    for (auto& p : source)
                        for (T& c : p.channels)
                            c = RandomValue<T>(rng);
                    const size_t count = size_t(to.Texels());
                    for (const int32_t mode : {0, 1, 2})
                    {
                        std::vector<Pixel<T, N>> fast(count), reference(count);
                        EXPECT_TRUE(ResizeSurface(source.data(), fast.data(), from, to, mode));
                        EXPECT_TRUE(ResizeSurface(source.data(), reference.data(), from, to, mode,
                                                  ResamplePath::Reference));
                        EXPECT_EQ(std::memcmp(fast.data(), reference.data(), count * sizeof(Pixel<T, N>)), 0)
                            << "type " << variableType << " N " << N << " mode " << mode << " " << from.width << "x"
                            << from.height << "x" << from.depth << "->" << to.width << "x" << to.height << "x"
                            << to.depth;
                    }
                }
                return true;
            });
}

// An axis halves while the half still reaches the target and doubles while the double stays within
// it, then jumps to the target: 15 halves to 7 < 10, so 1000 ends ...15, 10. The axes step
// together, one step per pass, and an axis that has arrived stays put: 8 x 64 -> 32 x 8 takes
// width 16, 32 and height 32, 16, 8, giving three passes.
TEST(Resize, PassSizes)
{
    // The lambda lists only the widths of the passes of a one-row resize, so height and depth stay
    // 1 throughout.
    auto widths = [](uint32_t from, uint32_t to) {
        std::vector<uint32_t> out;
        for (const Size3& s : ResizePasses({from, 1, 1}, {to, 1, 1}))
            out.push_back(s.width);
        return out;
    };
    EXPECT_EQ(widths(1000, 10), (std::vector<uint32_t>{500, 250, 125, 62, 31, 15, 10}));
    EXPECT_EQ(widths(10, 1000), (std::vector<uint32_t>{20, 40, 80, 160, 320, 640, 1000}));
    EXPECT_EQ(widths(3, 1), (std::vector<uint32_t>{1}));
    // Half of 100 is 50, below 60, so the resize is a single direct pass.
    EXPECT_EQ(widths(100, 60), (std::vector<uint32_t>{60}));
    EXPECT_EQ(ResizePasses({8, 64, 1}, {32, 8, 1}),
              (std::vector<Size3>{{16, 32, 1}, {32, 16, 1}, {32, 8, 1}}));
    EXPECT_EQ(ResizePasses({256, 256, 1}, {64, 512, 1}), (std::vector<Size3>{{128, 512, 1}, {64, 512, 1}}));
}

namespace
{

// The texels hold (i * 131) >> 3, so neighbouring bytes differ and a texel taken from the wrong
// place shows up in a byte comparison.
CKELTexture Rgba8(uint32_t width, uint32_t height, uint32_t depth = 1, uint32_t mips = 1, uint32_t members = 1,
                  uint32_t faces = 1)
{
    return testsupport::MakeFilledTexture(FormatOf("rgba", 8), UnsignedByteNorm, width, height, depth, mips, members,
                                          faces, [](uint64_t i) { return (i * 131) >> 3; });
}

// The texture's BorderData values are returned as three uint32 values, or all zeros when it has no
// BorderData block.
std::array<uint32_t, 3> Border(const CKELTexture& t)
{
    std::array<uint32_t, 3> b{};
    const MetaDataBlock* block = t.FindMetaDataBlock(VorluneFourCC, BorderData);
    if (block != nullptr)
        block->ReadBytes(0, b.data(), 12);
    return b;
}

} // namespace

// When the size is unchanged, the call succeeds even with the invalid mode 5 and leaves the
// texture as it was. A depth of 0 is BadArgument, and a mode of 3 fails only once the size really
// changes.
TEST(Resize, UnchangedSizeKeepsEverythingWhateverTheMode)
{
    CKELTexture texture = Rgba8(64, 64, 1, 7);
    texture.SetBorder(3, 3, 0);
    const TextureSnapshot before(texture);
    EXPECT_TRUE(texture.Resize(64, 64, 1, VorluneResizeMode(5)));
    EXPECT_TRUE(before.Matches(texture));
    EXPECT_EQ(ResizeTexture(texture, 64, 64, 0, VorluneResizeMode::Linear), OperationFailure::BadArgument);
    EXPECT_EQ(ResizeTexture(texture, 32, 32, 1, VorluneResizeMode(3)), OperationFailure::BadMode);
    EXPECT_TRUE(before.Matches(texture));
    // A real resize keeps a single MIP level, so the seven levels fall to one of 32 * 32 * 4
    // bytes.
    ASSERT_TRUE(texture.Resize(32, 32, 1, VorluneResizeMode::Linear));
    EXPECT_EQ(texture.numMipMaps, 1u);
    EXPECT_EQ(texture.GetBufferSize(), 32u * 32 * 4);
}

// The border scales by new / old with truncation: 7 * 30 / 100 = 2.1 becomes 2, and 2 * 16 / 8 =
// 4. Resize and ResizeCanvas follow the same rule.
TEST(Resize, BorderDataScalesWithTheSize)
{
    struct Case
    {
        uint32_t oldSize, newSize;
        bool hasBorder;
        uint32_t border, expected;
    };
    const Case cases[] = {{64, 32, true, 4, 2}, {100, 30, true, 7, 2}, {16, 48, false, 0, 0}, {8, 16, true, 2, 4}};
    for (const Case& c : cases)
        for (const bool canvas : {false, true})
        {
            CKELTexture texture = Rgba8(c.oldSize, c.oldSize);
            if (c.hasBorder)
                texture.SetBorder(c.border, c.border, 0);
            const uint32_t metaDataSize = texture.metaDataSize;
            ASSERT_TRUE(canvas ? texture.ResizeCanvas(c.newSize, c.newSize, 1, 0, 0, 0)
                               : texture.Resize(c.newSize, c.newSize, 1, VorluneResizeMode::Nearest));
            EXPECT_EQ(Border(texture), (std::array<uint32_t, 3>{c.expected, c.expected, 0}));
            // A texture without a border ends up with a zero BorderData block, which adds 24 bytes
            // of metadata; an existing block keeps its size.
            EXPECT_EQ(texture.metaDataSize, metaDataSize + (c.hasBorder ? 0 : 24));
        }
    // A block too short for three values counts as no border.
    CKELTexture texture = Rgba8(8, 8);
    const uint32_t shortBorder = 5;
    // A BorderData block of only 4 bytes has no three values to scale, so after the resize the
    // border reads as zeros.
    texture.AddMetaData(MetaDataBlock(VorluneFourCC, BorderData, &shortBorder, 4));
    ASSERT_TRUE(texture.Resize(4, 4, 1, VorluneResizeMode::Linear));
    EXPECT_EQ(Border(texture), (std::array<uint32_t, 3>{0, 0, 0}));
}

// Each array member and face is resized from its own level 0: growing 4 -> 8 with nearest, output
// texel (x, y) takes old texel (x / 2, y / 2).
TEST(Resize, EverySurfaceFromItsOwnLevelZeroKeepingFlagsAndColourSpace)
{
    CKELTexture texture = Rgba8(4, 4, 1, 3, 2, 6);
    texture.flags |= TextureHeader::FlagPremultiplied;
    texture.colourSpace = sRGB;
    const CKELTexture old(texture);
    ASSERT_TRUE(texture.Resize(8, 8, 1, VorluneResizeMode::Nearest));
    EXPECT_EQ(texture.numArrayMembers, 2u);
    EXPECT_EQ(texture.numFaces, 6u);
    EXPECT_TRUE(texture.IsPreMultiplied());
    EXPECT_EQ(texture.colourSpace, sRGB);
    for (uint32_t m = 0; m < 2; ++m)
        for (uint32_t f = 0; f < 6; ++f)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    ASSERT_EQ(std::memcmp(texture.GetDataPointer(0, m, f, 0) + (y * 8 + x) * 4,
                                          old.GetDataPointer(0, m, f, 0) + (y / 2 * 4 + x / 2) * 4, 4),
                              0);
}

// Each oversized request is TooLarge, whether one axis is huge or the product of the axes
// overflows, and the snapshot confirms that nothing changed.
TEST(Resize, OversizeRequestsFailUnchanged)
{
    CKELTexture texture = Rgba8(4, 4);
    const TextureSnapshot before(texture);
    EXPECT_EQ(ResizeTexture(texture, 65536, 65536, 1, VorluneResizeMode::Nearest), OperationFailure::TooLarge);
    EXPECT_EQ(ResizeTexture(texture, 4294967295u, 2, 1, VorluneResizeMode::Linear), OperationFailure::TooLarge);
    EXPECT_EQ(ResizeTexture(texture, 70000, 4, 70000, VorluneResizeMode::Cubic), OperationFailure::TooLarge);
    EXPECT_EQ(ResizeTextureCanvas(texture, 65536, 65536, 1, 0, 0, 0), OperationFailure::TooLarge);
    EXPECT_TRUE(before.Matches(texture));
}

// Each level halves each axis with truncation and stops at 1: 75 x 50 -> 37 x 25 -> 18 x 12.
// mipMapsToDo counts levels including level 0, so 0 and 1 both leave a single level and 3 leaves
// three.
TEST(MIPMaps, LevelSizesAndCounts)
{
    struct Case
    {
        uint32_t width, height, depth, mipMapsToDo;
        std::vector<Size3> levels;
    };
    const Case cases[] = {
        {256, 256, 1, 0xFFFFFFFFu, {{256, 256, 1}, {128, 128, 1}, {64, 64, 1}, {32, 32, 1}, {16, 16, 1}, {8, 8, 1},
                                    {4, 4, 1}, {2, 2, 1}, {1, 1, 1}}},
        {300, 200, 1, 0xFFFFFFFFu, {{300, 200, 1}, {150, 100, 1}, {75, 50, 1}, {37, 25, 1}, {18, 12, 1}, {9, 6, 1},
                                    {4, 3, 1}, {2, 1, 1}, {1, 1, 1}}},
        {4, 16, 1, 0xFFFFFFFFu, {{4, 16, 1}, {2, 8, 1}, {1, 4, 1}, {1, 2, 1}, {1, 1, 1}}},
        {8, 8, 8, 0xFFFFFFFFu, {{8, 8, 8}, {4, 4, 4}, {2, 2, 2}, {1, 1, 1}}},
        {256, 256, 1, 3, {{256, 256, 1}, {128, 128, 1}, {64, 64, 1}}},
        {256, 256, 1, 0, {{256, 256, 1}}},
        {256, 256, 1, 1, {{256, 256, 1}}},
    };
    for (const Case& c : cases)
    {
        CKELTexture texture = Rgba8(c.width, c.height, c.depth);
        texture.SetBorder(1, 2, 3);
        ASSERT_TRUE(texture.GenerateMIPMaps(VorluneResizeMode::Linear, c.mipMapsToDo));
        ASSERT_EQ(texture.numMipMaps, c.levels.size());
        for (uint32_t j = 0; j < texture.numMipMaps; ++j)
            EXPECT_EQ((Size3{texture.GetWidth(j), texture.GetHeight(j), texture.GetDepth(j)}), c.levels[j]);
        EXPECT_EQ(Border(texture), (std::array<uint32_t, 3>{1, 2, 3}));
        // BorderData survives MIP generation unchanged, unlike a resize, which scales it.
        EXPECT_TRUE(HeaderDescribesBuffer(texture));
    }
    CKELTexture texture = Rgba8(256, 256);
    // Asking for 20 levels on 256 x 256 stops at the nine levels the chain has.
    ASSERT_TRUE(texture.GenerateMIPMaps(VorluneResizeMode::Nearest, 20));
    EXPECT_EQ(texture.numMipMaps, 9u);
    ASSERT_TRUE(texture.GenerateMIPMaps(VorluneResizeMode::Nearest, 1)); // drops the other levels
    EXPECT_EQ(texture.numMipMaps, 1u);
}

// A 1 x 1 texture has no level to make, so mode 3 is never read and the call succeeds. On 64 x 64
// the same mode is BadMode, and the texture, including its two existing levels, is left as it was.
TEST(MIPMaps, ModeIsReadOnlyWhenALevelIsMade)
{
    CKELTexture single = Rgba8(1, 1);
    EXPECT_TRUE(single.GenerateMIPMaps(VorluneResizeMode(3), 0xFFFFFFFFu));
    CKELTexture texture = Rgba8(64, 64, 1, 2);
    const TextureSnapshot before(texture);
    EXPECT_EQ(GenerateMIPMapChain(texture, VorluneResizeMode(3), 0xFFFFFFFFu), OperationFailure::BadMode);
    EXPECT_TRUE(before.Matches(texture));
    // A count of 1 builds nothing, so mode 3 is again never read.
    EXPECT_TRUE(texture.GenerateMIPMaps(VorluneResizeMode(3), 1));
    // A header without levels has no level 0 to build from.
    CKELTexture noLevels(TextureHeader(FormatOf("rgba", 8), 4, 4, 1, 0, 1, 1, ::Linear, UnsignedByte));
    EXPECT_EQ(GenerateMIPMapChain(noLevels, VorluneResizeMode::Linear, 0xFFFFFFFFu),
              OperationFailure::NoSourceData);
}

// For 8 x 4 the chain is 8 x 4, 4 x 2, 2 x 1, 1 x 1, giving four levels. Level 0 of each member
// and face must keep its old bytes.
TEST(MIPMaps, EachLevelComesFromTheOneAboveAndTheLastIsTexelZero)
{
    // Nearest halving takes texel (2x, 2y) of the level above; the 1 x 1
    // level is texel (0, 0) of the 2 x 2 level, not a mean.
    CKELTexture texture = Rgba8(8, 4, 1, 1, 2, 6);
    const CKELTexture old(texture);
    ASSERT_TRUE(texture.GenerateMIPMaps(VorluneResizeMode::Nearest, 0xFFFFFFFFu));
    ASSERT_EQ(texture.numMipMaps, 4u);
    for (uint32_t m = 0; m < 2; ++m)
        for (uint32_t f = 0; f < 6; ++f)
        {
            EXPECT_EQ(std::memcmp(texture.GetDataPointer(0, m, f, 0), old.GetDataPointer(0, m, f, 0), 8 * 4 * 4), 0);
            for (uint32_t j = 1; j < 4; ++j)
                for (uint32_t y = 0; y < texture.GetHeight(j); ++y)
                    for (uint32_t x = 0; x < texture.GetWidth(j); ++x)
                    {
                        const uint32_t above = texture.GetWidth(j - 1);
                        // The source index is x times the ratio of the two widths, which is 2
                        // while an axis halves and 1 once it has clamped at 1. So 2 x 1 -> 1 x 1
                        // reads row 0 * 1 / 1 = 0.
                        const uint32_t sx = x * above / texture.GetWidth(j);
                        const uint32_t sy = y * texture.GetHeight(j - 1) / texture.GetHeight(j);
                        ASSERT_EQ(std::memcmp(texture.GetDataPointer(j, m, f, 0) + (y * texture.GetWidth(j) + x) * 4,
                                              texture.GetDataPointer(j - 1, m, f, 0) + (sy * above + sx) * 4, 4),
                                  0);
                    }
        }
}

// An unchanged canvas succeeds without touching the texture, and a zero height is BadArgument. A
// real change keeps one level and places the old texels at the offset, filling the uncovered area
// with zero bytes.
TEST(Canvas, RulesOfSizeOffsetAndLevels)
{
    CKELTexture texture = Rgba8(4, 4, 1, 3);
    const TextureSnapshot before(texture);
    EXPECT_TRUE(texture.ResizeCanvas(4, 4, 1, 0, 0, 0));
    EXPECT_TRUE(before.Matches(texture));
    EXPECT_EQ(ResizeTextureCanvas(texture, 4, 0, 1, 0, 0, 0), OperationFailure::BadArgument);
    EXPECT_TRUE(before.Matches(texture));
    const CKELTexture old(texture);
    ASSERT_TRUE(texture.ResizeCanvas(4, 4, 1, 1, 0, 0));
    EXPECT_EQ(texture.numMipMaps, 1u);
    for (uint32_t y = 0; y < 4; ++y)
    {
        // Get reads uint32_t element y * 4, the whole first texel of row y, which x offset 1
        // leaves at zero. The next 12 bytes are the old row's first three texels.
        EXPECT_EQ(Get<uint32_t>(texture.GetData(), y * 4), 0u);
        EXPECT_EQ(std::memcmp(texture.GetData() + (y * 4 + 1) * 4, old.GetData() + y * 16, 12), 0);
    }
    // An offset of 8 or -8 on an 8-wide canvas moves every texel off it, so every byte is zero.
    for (const int32_t x : {8, -8})
    {
        CKELTexture moved = Rgba8(8, 8);
        ASSERT_TRUE(moved.ResizeCanvas(8, 8, 1, x, 0, 0));
        for (uint64_t i = 0; i < moved.GetBufferSize(); ++i)
            ASSERT_EQ(moved.GetData()[i], 0);
    }
    CKELTexture deep = Rgba8(8, 8);
    // A z offset of 1 at depth 1 pushes the only slice out, so the result is all zeros.
    ASSERT_TRUE(deep.ResizeCanvas(8, 8, 1, 0, 0, 1));
    for (uint64_t i = 0; i < deep.GetBufferSize(); ++i)
        ASSERT_EQ(deep.GetData()[i], 0);
}

// Here texel size is channel count times the bit width from the table, so a canvas or nearest
// resize that moved channels or bytes instead of whole texels would fail.
TEST(Canvas, EveryInstanceMovesWholeTexelsOfItsSize)
{
    // Each (type, channel count) format moved one texel right and down on a
    // larger canvas: exactly the texel bytes move, everything else is zero.
    const char* letters[4] = {"r", "rg", "rgb", "rgba"};
    // The table holds each variable type's channel width in bits, indexed by variable type.
    const uint32_t bits[NumVarTypes] = {8, 8, 8, 8, 16, 16, 16, 16, 32, 32, 32, 32, 32, 32};
    for (uint32_t variableType = 0; variableType < NumVarTypes; ++variableType)
        for (uint32_t n = 1; n <= 4; ++n)
        {
            CKELTexture texture = testsupport::MakeFilledTexture(FormatOf(letters[n - 1], bits[variableType]),
                                                                 variableType, 3, 2, 1, 1, 1, 1,
                                                                 [](uint64_t i) { return i + 1; });
            const CKELTexture old(texture);
            const size_t texel = n * bits[variableType] / 8;
            // On a 5 x 4 canvas with offset (1, 1), the old 3 x 2 texels fill x from 1 to 3 and y
            // from 1 to 2; the other twelve texels are zero.
            ASSERT_TRUE(texture.ResizeCanvas(5, 4, 1, 1, 1, 0));
            ASSERT_EQ(texture.GetBufferSize(), 20 * texel);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 5; ++x)
                {
                    const uint8_t* got = texture.GetData() + (y * 5 + x) * texel;
                    const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
                    std::vector<uint8_t> expected(texel, 0);
                    if (inside)
                        std::memcpy(expected.data(), old.GetData() + ((y - 1) * 3 + (x - 1)) * texel, texel);
                    ASSERT_EQ(std::memcmp(got, expected.data(), texel), 0) << variableType << " " << n;
                }
            // The nearest resize moves the same whole texels.
            CKELTexture grown(old);
            // Doubling 3 x 2 to 6 x 4 with nearest reads texel (x / 2, y / 2), the same rule as
            // floor(i * s / d).
            ASSERT_TRUE(grown.Resize(6, 4, 1, VorluneResizeMode::Nearest));
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 6; ++x)
                    ASSERT_EQ(std::memcmp(grown.GetData() + (y * 6 + x) * texel,
                                          old.GetData() + (y / 2 * 3 + x / 2) * texel, texel),
                              0);
        }
}
