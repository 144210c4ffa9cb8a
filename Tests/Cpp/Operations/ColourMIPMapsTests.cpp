// Coloured MIP levels: the six-colour pattern by position, the grey value of
// each format family (alpha anywhere or absent, one and two channels, signed
// and float data, means near the 32-bit maximum), level 0 and alpha left
// alone, and the textures it refuses.
#include "Operations/Operations.h"
#include "Support/OperationTestSupport.h"

#include <gtest/gtest.h>

using namespace keltexture;
using testsupport::FormatOf;
using testsupport::Get;
using testsupport::Put;
using testsupport::TextureSnapshot;

TEST(ColourMIPMaps, PatternRepeatsRedGreenBlueCyanMagentaYellow)
{
    // Rows: level mod 6; columns: positions 0..3 (1 = grey).
    const int pattern[6][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}};
    for (uint32_t level = 0; level < 18; ++level)
        for (uint32_t position = 0; position < 4; ++position)
            EXPECT_EQ(ColourTakesGrey(level, position), pattern[level % 6][position] == 1) << level << " " << position;
}

namespace
{

// A 64 x 1 texture with seven levels (0..6), every texel of every level
// holding `texel`; after the operation, the texels of each level.
template <typename T>
std::vector<std::vector<T>> ColouredLevels(const char* letters, uint32_t variableType, const std::vector<T>& texel)
{
    CKELTexture texture(TextureHeader(FormatOf(letters, uint32_t(8 * sizeof(T))), 1, 64, 1, 7, 1, 1, Linear,
                                      variableType));
    const size_t values = texture.GetBufferSize() / sizeof(T);
    for (size_t i = 0; i < values; ++i)
        Put<T>(texture.GetData(), i, texel[i % texel.size()]);
    EXPECT_TRUE(texture.ColourMIPMaps());
    std::vector<std::vector<T>> levels;
    for (uint32_t level = 0; level < 7; ++level)
    {
        const uint8_t* data = texture.GetDataPointer(level);
        const size_t count = size_t(texture.GetWidth(level)) * texel.size();
        // Every texel of a level must be alike; the first one stands for it.
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(Get<T>(data, i), Get<T>(data, i % texel.size())) << letters << " level " << level;
        levels.emplace_back(texel.size());
        for (size_t c = 0; c < texel.size(); ++c)
            levels.back()[c] = Get<T>(data, c);
    }
    return levels;
}

} // namespace

TEST(ColourMIPMaps, GreyGoesIntoEachLevelsColourPositions)
{
    using L8 = std::vector<std::vector<uint8_t>>;
    // RGBA: g = (10 + 20 + 31) / 3 = 20, alpha kept.
    EXPECT_EQ(ColouredLevels<uint8_t>("rgba", UnsignedByteNorm, {10, 20, 31, 77}),
              (L8{{10, 20, 31, 77}, {0, 20, 0, 77}, {0, 0, 20, 77}, {0, 20, 20, 77}, {20, 0, 20, 77},
                  {20, 20, 0, 77}, {20, 0, 0, 77}}));
    // RGBX: no alpha, g is the mean of four; position 3 follows its column.
    EXPECT_EQ(ColouredLevels<uint8_t>("rgbx", UnsignedByte, {10, 20, 30, 40}),
              (L8{{10, 20, 30, 40}, {0, 25, 0, 0}, {0, 0, 25, 0}, {0, 25, 25, 25}, {25, 0, 25, 25},
                  {25, 25, 0, 25}, {25, 0, 0, 0}}));
    // ARGB: alpha at position 0 stays; positions 1..3 follow their columns.
    EXPECT_EQ(ColouredLevels<uint8_t>("argb", UnsignedByte, {77, 10, 20, 31}),
              (L8{{77, 10, 20, 31}, {77, 20, 0, 0}, {77, 0, 20, 0}, {77, 20, 20, 20}, {77, 0, 20, 20},
                  {77, 20, 0, 20}, {77, 0, 0, 0}}));
    // RGB: level 3 is cyan.
    EXPECT_EQ(ColouredLevels<uint8_t>("rgb", UnsignedByte, {10, 20, 31})[3], (std::vector<uint8_t>{0, 20, 20}));
    // Luminance-alpha: the luminance is its own grey.
    EXPECT_EQ(ColouredLevels<uint8_t>("la", UnsignedByte, {50, 9}),
              (L8{{50, 9}, {0, 9}, {0, 9}, {0, 9}, {50, 9}, {50, 9}, {50, 9}}));
    // One channel: kept in levels 0, 4, 5 and 6 (mod 6: 0, 4, 5).
    EXPECT_EQ(ColouredLevels<uint8_t>("l", UnsignedByte, {50}), (L8{{50}, {0}, {0}, {0}, {50}, {50}, {50}}));
    // Alpha alone: nothing to colour.
    EXPECT_EQ(ColouredLevels<uint8_t>("a", UnsignedByte, {50}), (L8(7, {50})));
}

TEST(ColourMIPMaps, SignedFloatAndWideValues)
{
    EXPECT_EQ((ColouredLevels<float>("rgba", SignedFloat, {0.2f, 0.4f, 0.9f, 0.5f})[2]),
              (std::vector<float>{0.0f, 0.0f, 0.5f, 0.5f}));
    // -31 / 3 = -10.33 is truncated toward zero.
    EXPECT_EQ((ColouredLevels<int8_t>("rgb", SignedByte, {-10, -21, 0})[1]), (std::vector<int8_t>{0, -10, 0}));
    EXPECT_EQ((ColouredLevels<int16_t>("bgra", SignedShortNorm, {-300, 301, 1000, -5})[4]),
              (std::vector<int16_t>{333, 0, 333, -5}));
    // Single-precision means of the largest values round one past them and
    // are held at the maximum.
    EXPECT_EQ((ColouredLevels<uint32_t>("rgb", UnsignedInteger, {UINT32_MAX, UINT32_MAX, UINT32_MAX - 1})[1]),
              (std::vector<uint32_t>{0, UINT32_MAX, 0}));
    EXPECT_EQ((ColouredLevels<int32_t>("rgba", SignedInteger, {INT32_MAX, INT32_MAX, INT32_MAX, 3})[5]),
              (std::vector<int32_t>{INT32_MAX, INT32_MAX, 0, 3}));
    // A lone 32-bit luminance keeps its exact value.
    EXPECT_EQ((ColouredLevels<uint32_t>("l", UnsignedInteger, {16777217u})[4]), (std::vector<uint32_t>{16777217u}));
}

TEST(ColourMIPMaps, EverySurfaceFromLevelOne)
{
    // 3D with two array members and six faces: every surface of levels 1
    // and 2 turns green and blue; level 0 keeps its bytes.
    CKELTexture texture = testsupport::MakeFilledTexture(FormatOf("rgba", 8), UnsignedByte, 8, 8, 4, 3, 2, 6,
                                                         [](uint64_t i) { return i % 4 == 3 ? 200 : 30; });
    const TextureSnapshot before(texture);
    ASSERT_TRUE(texture.ColourMIPMaps());
    const uint64_t levelZero = texture.GetDataSize(0);
    EXPECT_EQ(std::memcmp(texture.GetData(), before.data.data(), levelZero), 0);
    for (uint32_t level = 1; level < 3; ++level)
        for (uint32_t member = 0; member < 2; ++member)
            for (uint32_t face = 0; face < 6; ++face)
            {
                const uint8_t* data = texture.GetDataPointer(level, member, face);
                const uint8_t expected[4] = {0, uint8_t(level == 1 ? 30 : 0), uint8_t(level == 2 ? 30 : 0), 200};
                for (uint32_t i = 0; i < texture.GetWidth(level) * texture.GetHeight(level) * texture.GetDepth(level);
                     ++i)
                    ASSERT_EQ(std::memcmp(data + 4 * i, expected, 4), 0) << level << " " << member << " " << face;
            }
}

TEST(ColourMIPMaps, RefusesTexturesWithoutALevelToColour)
{
    struct Case
    {
        PixelType format;
        uint32_t variableType;
        uint32_t mips, members, faces;
        OperationFailure reason;
    };
    const Case cases[] = {
        {FormatOf("rgba", 8), UnsignedByte, 1, 1, 1, OperationFailure::NoSurfaces},
        {FormatOf("rgba", 8), UnsignedByte, 3, 0, 1, OperationFailure::NoSurfaces},
        {FormatOf("rgba", 8), UnsignedByte, 3, 1, 0, OperationFailure::NoSurfaces},
        {PixelType(BC1), UnsignedByteNorm, 3, 1, 1, OperationFailure::Compressed},
        {FormatOf("rgba", 16), UnsignedByte, 3, 1, 1, OperationFailure::ChannelWidths},
    };
    for (const Case& c : cases)
    {
        CKELTexture texture = testsupport::MakeFilledTexture(c.format, c.variableType, 4, 4, 1, c.mips, c.members,
                                                             c.faces, [](uint64_t i) { return i + 1; });
        const TextureSnapshot before(texture);
        EXPECT_EQ(ColourTextureMIPLevels(texture), c.reason);
        EXPECT_TRUE(before.Matches(texture));
    }
}
