// Alpha premultiplication: every uint8 (colour, alpha) pair against integer
// arithmetic, the worked values of the other storage types (float alpha is
// read on the scale of the largest finite float), channel positions, the
// premultiplied flag, and the formats it refuses.
#include "Operations/Operations.h"
#include "Support/OperationTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>

using namespace keltexture;
using testsupport::FormatOf;
using testsupport::Get;
using testsupport::Put;
using testsupport::TextureSnapshot;

TEST(Premultiply, EveryUint8PairGivesTheFloorOfColourTimesAlphaOver255)
{
    // Texel (c, a) of a 256 x 256 texture: red c, green 255 - c, blue c / 2, alpha a.
    CKELTexture texture(TextureHeader(FormatOf("rgba", 8), 256, 256, 1, 1, 1, 1, sRGB, UnsignedByteNorm));
    uint8_t* data = texture.GetData();
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t c = 0; c < 256; ++c)
        {
            uint8_t* texel = data + 4 * (a * 256 + c);
            texel[0] = uint8_t(c), texel[1] = uint8_t(255 - c), texel[2] = uint8_t(c / 2), texel[3] = uint8_t(a);
        }
    ASSERT_TRUE(texture.PreMultiplyAlpha());
    EXPECT_TRUE(texture.IsPreMultiplied());
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t c = 0; c < 256; ++c)
        {
            const uint8_t* texel = data + 4 * (a * 256 + c);
            ASSERT_EQ(texel[0], c * a / 255) << c << " " << a;
            ASSERT_EQ(texel[1], (255 - c) * a / 255);
            ASSERT_EQ(texel[2], c / 2 * a / 255);
            ASSERT_EQ(texel[3], a);
        }
}

namespace
{

// One texel of four channels of type T premultiplied, returning red.
template <typename T>
T PremultiplyOne(uint32_t variableType, T colour, T alpha)
{
    CKELTexture texture(
        TextureHeader(FormatOf("rgba", uint32_t(8 * sizeof(T))), 1, 1, 1, 1, 1, 1, Linear, variableType));
    Put<T>(texture.GetData(), 0, colour);
    Put<T>(texture.GetData(), 3, alpha);
    EXPECT_TRUE(texture.PreMultiplyAlpha());
    EXPECT_EQ(Get<T>(texture.GetData(), 3), alpha);
    return Get<T>(texture.GetData(), 0);
}

} // namespace

TEST(Premultiply, WorkedValuesOfEveryStorageType)
{
    EXPECT_EQ(PremultiplyOne<uint8_t>(UnsignedByteNorm, 255, 128), 128);
    EXPECT_EQ(PremultiplyOne<uint8_t>(UnsignedByte, 128, 128), 64);
    EXPECT_EQ(PremultiplyOne<uint8_t>(UnsignedByte, 254, 254), 253); // truncated, not rounded
    EXPECT_EQ(PremultiplyOne<uint8_t>(UnsignedByte, 255, 1), 1);
    EXPECT_EQ(PremultiplyOne<int8_t>(SignedByte, -100, 64), -50);     // toward zero
    EXPECT_EQ(PremultiplyOne<int8_t>(SignedByteNorm, -100, 127), -100);
    EXPECT_EQ(PremultiplyOne<int8_t>(SignedByte, -128, -128), 127);   // 129 held to the range
    EXPECT_EQ(PremultiplyOne<uint16_t>(UnsignedShort, 40000, 65535), 40000);
    EXPECT_EQ(PremultiplyOne<uint16_t>(UnsignedShortNorm, 1000, 32768), 500);
    EXPECT_EQ(PremultiplyOne<int16_t>(SignedShort, -32768, -32768), 32767);
    EXPECT_EQ(PremultiplyOne<int16_t>(SignedShortNorm, 1000, 16384), 500);
    // 32-bit divisors are 2^32 and 2^31; colours pass through single precision.
    EXPECT_EQ(PremultiplyOne<uint32_t>(UnsignedInteger, 4294967295u, 4294967295u), 4294967295u);
    EXPECT_EQ(PremultiplyOne<uint32_t>(UnsignedIntegerNorm, 1u << 20, 1u << 31), 1u << 19);
    EXPECT_EQ(PremultiplyOne<uint32_t>(UnsignedInteger, 16777217u, 4294967295u), 16777216u);
    EXPECT_EQ(PremultiplyOne<int32_t>(SignedInteger, INT32_MAX, INT32_MAX), INT32_MAX);
    EXPECT_EQ(PremultiplyOne<int32_t>(SignedIntegerNorm, -1000, 1 << 30), -500);
    // Float alpha is a fraction of the largest finite float: 1.0 scales by
    // about 2.9e-39, and only FLT_MAX leaves the colour unchanged.
    EXPECT_EQ(PremultiplyOne<float>(SignedFloat, 1.0f, 1.0f), 1.0f / FLT_MAX);
    EXPECT_NEAR(PremultiplyOne<float>(UnsignedFloat, 1.0f, 1.0f), 2.9e-39, 0.05e-39);
    EXPECT_EQ(PremultiplyOne<float>(SignedFloat, -0.75f, FLT_MAX), -0.75f);
}

TEST(Premultiply, ChannelsAreFoundByPosition)
{
    // 'a', 'b', 'g', 'r': alpha first.
    CKELTexture texture(TextureHeader(FormatOf("abgr", 8), 1, 2, 1, 1, 1, 1, Linear, UnsignedByte));
    const uint8_t texels[8] = {128, 200, 100, 50, 255, 10, 20, 30};
    std::memcpy(texture.GetData(), texels, 8);
    ASSERT_TRUE(texture.PreMultiplyAlpha());
    const uint8_t expected[8] = {128, 100, 50, 25, 255, 10, 20, 30};
    EXPECT_EQ(std::memcmp(texture.GetData(), expected, 8), 0);
}

TEST(Premultiply, EverySurfaceOnceThenTheFlagStopsIt)
{
    CKELTexture texture = testsupport::MakeFilledTexture(FormatOf("rgba", 8), UnsignedByte, 8, 4, 1, 4, 2, 6,
                                                         [](uint64_t i) { return i % 4 == 3 ? 128 : 200; });
    ASSERT_TRUE(texture.PreMultiplyAlpha());
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        ASSERT_EQ(texture.GetData()[i], i % 4 == 3 ? 128 : 100) << i;
    const TextureSnapshot once(texture);
    EXPECT_TRUE(texture.PreMultiplyAlpha());
    EXPECT_TRUE(once.Matches(texture));

    // A flagged texture passes whatever it holds, a compressed format too.
    CKELTexture compressed(TextureHeader(PixelType(BC3), 8, 8, 1, 1, 1, 1, Linear, UnsignedByteNorm, true));
    const TextureSnapshot flagged(compressed);
    EXPECT_TRUE(compressed.PreMultiplyAlpha());
    EXPECT_TRUE(flagged.Matches(compressed));
}

TEST(Premultiply, RefusesFormatsWithoutFourMatchingChannels)
{
    struct Case
    {
        PixelType format;
        uint32_t variableType;
        OperationFailure reason;
    };
    const Case cases[] = {
        {FormatOf("rgb", 8), UnsignedByte, OperationFailure::MissingChannels},
        {FormatOf("la", 8), UnsignedByte, OperationFailure::MissingChannels},
        {FormatOf("rgbx", 16), UnsignedShort, OperationFailure::MissingChannels},
        {PixelType('r', 'g', 'b', 'a', 8, 8, 8, 16), UnsignedByte, OperationFailure::ChannelWidths},
        {FormatOf("rgba", 8), SignedShort, OperationFailure::ChannelWidths},
    };
    for (const Case& c : cases)
    {
        CKELTexture texture = testsupport::MakeFilledTexture(c.format, c.variableType, 4, 4, 1, 1, 1, 1,
                                                             [](uint64_t i) { return i + 1; });
        const TextureSnapshot before(texture);
        EXPECT_EQ(PreMultiplyTexture(texture), c.reason);
        EXPECT_TRUE(before.Matches(texture));
    }
}

TEST(Premultiply, TextureWithoutSurfacesIsFlagged)
{
    CKELTexture texture(TextureHeader(FormatOf("rgba", 8), 4, 4, 1, 1, 0, 1, Linear, UnsignedByte));
    EXPECT_TRUE(texture.IsEmpty());
    EXPECT_TRUE(texture.PreMultiplyAlpha());
    EXPECT_TRUE(texture.IsPreMultiplied());
}
