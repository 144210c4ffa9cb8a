// Colour bleeding: the alpha threshold of every storage type, truncated
// means, the reach of the box on each axis, the 8-bit running sums against
// the box sums bit for bit, and the formats it refuses. The NumPy box
// reference lives with the Python tests.
#include "Operations/Operations.h"
#include "Support/OperationTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

using namespace keltexture;
using testsupport::FormatOf;
using testsupport::Get;
using testsupport::Put;
using testsupport::TextureSnapshot;

namespace
{

// A width x 1 RGBA texture of type T from (r, g, b, a) texels.
template <typename T>
CKELTexture RowOf(uint32_t variableType, std::initializer_list<std::array<T, 4>> texels)
{
    // The channel width is 8 * sizeof(T) bits, so each of the four channels is exactly one T, and
    // the texel count sets the length of the single row.
    CKELTexture texture(TextureHeader(FormatOf("rgba", uint32_t(8 * sizeof(T))), 1, uint32_t(texels.size()), 1, 1,
                                      1, 1, Linear, variableType));
    // i counts values, not texels, so texel k's channels land at 4k to 4k + 3, which is where
    // TexelOf reads them back.
    size_t i = 0;
    for (const auto& texel : texels)
        for (const T value : texel)
            Put<T>(texture.GetData(), i++, value);
    return texture;
}

// Reads the four consecutive values from 4 * index onward, so it only fits the four-channel,
// one-T-per-channel layout that RowOf writes.
template <typename T>
std::array<T, 4> TexelOf(const CKELTexture& texture, size_t index)
{
    return {Get<T>(texture.GetData(), 4 * index), Get<T>(texture.GetData(), 4 * index + 1),
            Get<T>(texture.GetData(), 4 * index + 2), Get<T>(texture.GetData(), 4 * index + 3)};
}

// Texel 0 has alpha `below`, texel 1 alpha `at`, texel 2 alpha `below` too:
// texel 0 must take texel 1's colour alone, and texel 2 that colour as well.
template <typename T>
void ExpectThreshold(uint32_t variableType, T below, T at, T colour)
{
    SCOPED_TRACE(::testing::Message() << "variable type " << variableType);
    // Texel 1 is the only texel at the threshold, and it is the single opaque neighbour of texels
    // 0 and 2. Their mean therefore equals `colour`. Their own colours (1, 2, 3 and 5, 6, 7)
    // differ from it, so a pass that skipped them would fail.
    CKELTexture texture = RowOf<T>(variableType, {{T(1), T(2), T(3), below}, {colour, colour, colour, at},
                                                  {T(5), T(6), T(7), below}});
    ASSERT_TRUE(texture.Bleed());
    // Alpha comes back unchanged on every texel; only the three colour channels take the mean.
    EXPECT_EQ((TexelOf<T>(texture, 0)), (std::array<T, 4>{colour, colour, colour, below}));
    EXPECT_EQ((TexelOf<T>(texture, 1)), (std::array<T, 4>{colour, colour, colour, at}));
    EXPECT_EQ((TexelOf<T>(texture, 2)), (std::array<T, 4>{colour, colour, colour, below}));
}

} // namespace

TEST(Bleed, EachStorageTypeHasItsThreshold)
{
    // This float is compared exactly, and the SignedFloat line below uses it as the `at` value.
    EXPECT_EQ(BleedThreshold<float>(), 1.0675525e37f);
    // In each call `below` must stay transparent and `at` must count as opaque. Where the two are
    // neighbouring values (7 and 8, 2055 and 2056 and so on), this pins the threshold to a single
    // step.
    ExpectThreshold<uint8_t>(UnsignedByteNorm, 7, 8, 200);
    ExpectThreshold<uint8_t>(UnsignedByte, 0, 255, 1);
    ExpectThreshold<int8_t>(SignedByte, 2, 3, -90);
    ExpectThreshold<int8_t>(SignedByteNorm, -128, 127, 100); // negative alpha is transparent
    ExpectThreshold<uint16_t>(UnsignedShort, 2055, 2056, 60000);
    ExpectThreshold<int16_t>(SignedShortNorm, 1026, 1027, -30000);
    ExpectThreshold<uint32_t>(UnsignedInteger, 134744079u, 134744080u, 1u << 30);
    ExpectThreshold<int32_t>(SignedIntegerNorm, 67372039, 67372040, -(1 << 29));
    ExpectThreshold<float>(SignedFloat, 1.0f, 1.0675525e37f, 0.25f); // alpha 1.0 is transparent
    // The colour is negative even though the type is UnsignedFloat; a mean over one opaque texel
    // must return it unchanged.
    ExpectThreshold<float>(UnsignedFloat, std::nextafter(1.0675525e37f, 0.0f), FLT_MAX, -3.5f);
}

TEST(Bleed, MeansAreTruncatedAndLoneTexelsTurnBlack)
{
    // Two opaque neighbours: 10 and 11 give 10, -10 and -11 give -10.
    CKELTexture u8 = RowOf<uint8_t>(UnsignedByte, {{10, 11, 0, 255}, {99, 99, 99, 0}, {11, 12, 255, 255}});
    // Texel 1 has two opaque neighbours. The means are (10 + 11) / 2 = 10, (11 + 12) / 2 = 11.5,
    // which truncates to 11, and (0 + 255) / 2 = 127.5, which truncates to 127.
    ASSERT_TRUE(u8.Bleed());
    EXPECT_EQ((TexelOf<uint8_t>(u8, 1)), (std::array<uint8_t, 4>{10, 11, 127, 0}));
    // Alpha 127 and 3 are opaque for SignedByte and -1 is not. The means are (-10 - 11) / 2 =
    // -10.5, which truncates toward zero to -10, (0 - 1) / 2 = -0.5, which becomes 0, and (0 + 1)
    // / 2 = 0.
    CKELTexture s8 = RowOf<int8_t>(SignedByte, {{-10, 0, 0, 127}, {50, 50, 50, -1}, {-11, -1, 1, 3}});
    ASSERT_TRUE(s8.Bleed());
    EXPECT_EQ((TexelOf<int8_t>(s8, 1)), (std::array<int8_t, 4>{-10, 0, 0, -1}));

    // Without opaque texels colours become 0, alpha stays.
    CKELTexture alone = RowOf<uint16_t>(UnsignedShort, {{7, 8, 9, 2055}});
    // A lone texel with alpha 2055, below the UnsignedShort threshold, has nothing to average
    // over.
    ASSERT_TRUE(alone.Bleed());
    EXPECT_EQ((TexelOf<uint16_t>(alone, 0)), (std::array<uint16_t, 4>{0, 0, 0, 2055}));
    // Float alpha in 0..1 is transparent everywhere.
    CKELTexture unit = RowOf<float>(SignedFloat, {{0.5f, 0.25f, 1.0f, 1.0f}, {0.1f, 0.2f, 0.3f, 0.0f}});
    // Alpha 1.0 and 0.0 are both under the SignedFloat threshold, so neither texel has an opaque
    // source.
    ASSERT_TRUE(unit.Bleed());
    EXPECT_EQ((TexelOf<float>(unit, 0)), (std::array<float, 4>{0, 0, 0, 1.0f}));
    EXPECT_EQ((TexelOf<float>(unit, 1)), (std::array<float, 4>{0, 0, 0, 0.0f}));
}

TEST(Bleed, NaNAlphaIsNeitherBledNorRead)
{
    const float nan = std::nanf("");
    CKELTexture texture =
        RowOf<float>(SignedFloat, {{1.0f, 2.0f, 3.0f, nan}, {4.0f, 4.0f, 4.0f, 0.0f}, {8.0f, 6.0f, 2.0f, FLT_MAX}});
    // Texel 2 (alpha FLT_MAX) is opaque and lies within reach of both others. Texel 0 keeps its
    // own colour instead of taking 8, 6, 2. Texel 1 gets exactly texel 2's colour, so the NaN
    // texel's values never entered its mean.
    ASSERT_TRUE(texture.Bleed());
    const auto first = TexelOf<float>(texture, 0);
    EXPECT_EQ(first[0], 1.0f);
    EXPECT_EQ(first[2], 3.0f);
    EXPECT_TRUE(std::isnan(first[3]));
    EXPECT_EQ((TexelOf<float>(texture, 1)), (std::array<float, 4>{8.0f, 6.0f, 2.0f, 0.0f}));
}

TEST(Bleed, MeansNearThe32BitMaximumAreHeldAtIt)
{
    // The single-precision mean of the largest values rounds one past them.
    CKELTexture u32 = RowOf<uint32_t>(UnsignedInteger, {{0, 0, 0, 0}, {UINT32_MAX, UINT32_MAX - 100, 1, UINT32_MAX}});
    // UINT32_MAX and UINT32_MAX - 100 both round to 4294967296 as floats, so both are held at
    // UINT32_MAX, while 1 survives exactly. Texel 0's alpha 0 stays.
    ASSERT_TRUE(u32.Bleed());
    EXPECT_EQ((TexelOf<uint32_t>(u32, 0)), (std::array<uint32_t, 4>{UINT32_MAX, UINT32_MAX, 1, 0}));
    // INT32_MAX rounds up to 2^31 in single precision and is held at INT32_MAX. INT32_MIN is
    // exact.
    CKELTexture s32 = RowOf<int32_t>(SignedInteger, {{INT32_MAX, INT32_MIN, 0, INT32_MAX}, {5, 5, 5, -7}});
    ASSERT_TRUE(s32.Bleed());
    EXPECT_EQ((TexelOf<int32_t>(s32, 1)), (std::array<int32_t, 4>{INT32_MAX, INT32_MIN, 0, -7}));
}

TEST(Bleed, TheBoxReachesEightTexelsOnEachAxisClampedAtTheEdges)
{
    // 20 x 20 x 20, transparent but for a few opaque texels; the texel at
    // (0, 0, 0) sees those with every coordinate within 0..8.
    struct Opaque
    {
        uint32_t x, y, z;
        uint8_t red;
    };
    // From (0, 0, 0), only (8, 8, 8) and (0, 8, 0) are within 8 on every axis. The three red-200
    // texels each sit 9 away on one axis, just out of reach.
    const Opaque opaque[] = {{8, 8, 8, 30}, {0, 8, 0, 60}, {9, 0, 0, 200}, {0, 9, 0, 200}, {0, 0, 9, 200}};
    CKELTexture texture(TextureHeader(FormatOf("rgba", 8), 20, 20, 20, 1, 1, 1, Linear, UnsignedByte));
    // Zero bytes make every texel transparent and black before the opaque ones are placed.
    std::memset(texture.GetData(), 0, texture.GetBufferSize());
    for (const Opaque& o : opaque)
    {
        // Texels are laid out x fastest, then y, then z, four bytes each.
        uint8_t* texel = texture.GetData() + 4 * (o.x + 20 * (o.y + 20 * o.z));
        texel[0] = o.red, texel[3] = 255;
    }
    // Both paths, box sums and running sums, must give the same values at every checked texel.
    for (const bool runningSums : {false, true})
    {
        // Bleeding works in place, so each path starts from its own copy of the untouched texture.
        CKELTexture copy = texture;
        ASSERT_EQ(BleedTexture(copy, runningSums), OperationFailure::None);
        const uint8_t* data = copy.GetData();
        EXPECT_EQ(data[0], 45) << runningSums;                               // (30 + 60) / 2
        EXPECT_EQ(data[4 * (19 + 20 * (19 + 20 * 19))], 0) << runningSums;   // far corner: nothing in reach
        // (17, 0, 0) reaches (9, 0, 0) at exactly 8, while (8, 8, 8) is 9 away in x. At (18, 0,
        // 0), the next line, the distance becomes 9 and nothing remains.
        EXPECT_EQ(data[4 * (17 + 20 * (0 + 20 * 0))], 200) << runningSums;   // (9, 0, 0) is 8 away
        EXPECT_EQ(data[4 * (18 + 20 * (0 + 20 * 0))], 0) << runningSums;
        EXPECT_EQ(data[4 * (0 + 20 * (0 + 20 * 17))], 200) << runningSums;   // (0, 0, 9) is 8 slices away
    }
}

TEST(Bleed, RunningSumsMatchTheBoxSumsBitForBit)
{
    struct Shape
    {
        uint32_t width, height, depth, mips;
    };
    // The shapes cover several MIP levels, single rows and columns, and 3D depths. The texture is
    // built with two array members.
    const Shape shapes[] = {{61, 47, 1, 3}, {1, 30, 1, 1}, {30, 1, 1, 1}, {9, 10, 18, 2}, {5, 4, 3, 3}};
    // A fixed seed keeps every run's data identical, so a mismatch reproduces.
    std::mt19937 random(26);
    for (const uint32_t variableType : {uint32_t(UnsignedByteNorm), uint32_t(SignedByte)})
        for (const Shape& shape : shapes)
            for (const uint32_t opaqueInSixteen : {1u, 8u})
            {
                CKELTexture texture = testsupport::MakeFilledTexture(
                    FormatOf("rgba", 8), variableType, shape.width, shape.height, shape.depth, shape.mips, 2, 1,
                    [&](uint64_t i) {
                        // Alpha 100 is opaque and 0..2 transparent in both types.
                        if (i % 4 != 3)
                            return random() % 256;
                        return random() % 16 < opaqueInSixteen ? 100 : random() % 3;
                    });
                CKELTexture reference = texture;
                // The box-sum result serves as the reference; memcmp then compares whole buffers,
                // alpha, levels and members included.
                ASSERT_EQ(BleedTexture(reference, false), OperationFailure::None);
                ASSERT_EQ(BleedTexture(texture, true), OperationFailure::None);
                EXPECT_EQ(std::memcmp(texture.GetData(), reference.GetData(), texture.GetBufferSize()), 0)
                    << variableType << " " << shape.width << "x" << shape.height << "x" << shape.depth;
            }
}

TEST(Bleed, PositionsComeFromTheFormatAndThePremultipliedFlagIsIgnored)
{
    // 'a', 'b', 'g', 'r' with alpha first; flagged as premultiplied.
    CKELTexture texture(TextureHeader(FormatOf("abgr", 8), 1, 3, 1, 1, 1, 1, Linear, UnsignedByte));
    texture.flags |= TextureHeader::FlagPremultiplied;
    // Bytes are a, b, g, r. Texel 1 (alpha 0) sits between two opaque texels and takes b = (10 +
    // 20) / 2 = 15, g = 30 and r = (30 + 61) / 2 = 45. No channel is scaled by alpha despite the
    // premultiplied flag.
    const uint8_t texels[12] = {255, 10, 20, 30, 0, 1, 1, 1, 255, 20, 40, 61};
    std::memcpy(texture.GetData(), texels, 12);
    ASSERT_TRUE(texture.Bleed());
    const uint8_t expected[12] = {255, 10, 20, 30, 0, 15, 30, 45, 255, 20, 40, 61};
    EXPECT_EQ(std::memcmp(texture.GetData(), expected, 12), 0);
}

TEST(Bleed, RefusesFormatsWithoutFourMatchingChannels)
{
    struct Case
    {
        PixelType format;
        uint32_t variableType;
        OperationFailure reason;
    };
    // Each case lacks one thing: an alpha channel (rgb, rgbx), four channels (la), uncompressed
    // data (BC3), equal channel widths, or a variable type that matches the 8-bit channels.
    const Case cases[] = {
        {FormatOf("rgb", 8), UnsignedByte, OperationFailure::MissingChannels},
        {FormatOf("la", 8), UnsignedByte, OperationFailure::MissingChannels},
        {FormatOf("rgbx", 8), UnsignedByte, OperationFailure::MissingChannels},
        {PixelType(BC3), UnsignedByteNorm, OperationFailure::Compressed},
        {PixelType('r', 'g', 'b', 'a', 8, 8, 8, 16), UnsignedByte, OperationFailure::ChannelWidths},
        {FormatOf("rgba", 8), SignedShort, OperationFailure::ChannelWidths},
    };
    for (const Case& c : cases)
    {
        CKELTexture texture = testsupport::MakeFilledTexture(c.format, c.variableType, 4, 4, 1, 1, 1, 1,
                                                             [](uint64_t i) { return i % 3; });
        // The snapshot proves that a refusal writes nothing.
        const TextureSnapshot before(texture);
        EXPECT_EQ(BleedTexture(texture), c.reason);
        EXPECT_TRUE(before.Matches(texture));
    }
    // No surfaces: nothing to do, true.
    CKELTexture empty(TextureHeader(FormatOf("rgba", 8), 4, 4, 1, 0, 1, 1, Linear, UnsignedByte));
    EXPECT_TRUE(empty.Bleed());
}
