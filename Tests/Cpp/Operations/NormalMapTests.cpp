// Normal maps: hand-computed components (the worked example among them),
// the channel-order strings, the height scale of each storage type, the
// output header and BumpData bytes, and the refusals. The NumPy float32
// reference over random height maps lives with the Python tests.
#include "API/APIHandles.h"
#include "Operations/Operations.h"
#include "Support/OperationTestSupport.h"
#include "VorluneAPI.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cstring>

using namespace keltexture;
using testsupport::FormatOf;
using testsupport::Get;
using testsupport::Put;
using testsupport::TextureSnapshot;

namespace
{

using Texel = std::array<float, 4>;

Texel OutputTexel(const CKELTexture& texture, size_t index, uint32_t mipLevel = 0)
{
    Texel texel;
    std::memcpy(texel.data(), texture.GetDataPointer(mipLevel) + 16 * index, 16);
    return texel;
}

// A 3 x 3 RGBA8 height map (heights in red) around a centre of height 102:
// left 255, right 0, up 0, down 51.
CKELTexture CrossHeightMap()
{
    CKELTexture texture(TextureHeader(FormatOf("rgba", 8), 3, 3, 1, 1, 1, 1, sRGB, UnsignedByteNorm));
    const uint8_t heights[9] = {9, 0, 9, 255, 102, 0, 9, 51, 9};
    for (int i = 0; i < 9; ++i)
    {
        uint8_t* texel = texture.GetData() + 4 * i;
        texel[0] = heights[i], texel[1] = 1, texel[2] = 2, texel[3] = 3;
    }
    return texture;
}

// The BumpData bytes: the strength, then four order bytes.
std::vector<uint8_t> BumpBytes(float scale, const char (&order)[5])
{
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &scale, 4);
    std::memcpy(bytes.data() + 4, order, 4);
    return bytes;
}

} // namespace

TEST(NormalMap, HandComputedComponents)
{
    // The worked example: left 255, right 0, equal above and below, strength 1.
    CKELTexture row(TextureHeader(FormatOf("rgba", 8), 1, 3, 1, 1, 1, 1, Linear, UnsignedByteNorm));
    const uint8_t texels[12] = {255, 0, 0, 0, 7, 7, 7, 7, 0, 0, 0, 255};
    std::memcpy(row.GetData(), texels, 12);
    ASSERT_TRUE(row.GenerateNormalMap(1.0f, "xyzh"));
    EXPECT_EQ(OutputTexel(row, 1), (Texel{0.8535534f, 0.5f, 0.8535534f, 7.0f / 255.0f}));

    // Strength 0.5 around the cross: u = 0.5, v = -0.1, height 0.4.
    CKELTexture cross = CrossHeightMap();
    ASSERT_TRUE(cross.GenerateNormalMap(0.5f, "xyzh"));
    EXPECT_EQ(OutputTexel(cross, 4), (Texel{0.722717702f, 0.455456465f, 0.945435405f, 0.400000006f}));
    // A negative strength mirrors x and y about 0.5.
    CKELTexture mirrored = CrossHeightMap();
    ASSERT_TRUE(mirrored.GenerateNormalMap(-0.5f, "xyzh"));
    const Texel flipped = OutputTexel(mirrored, 4);
    EXPECT_FLOAT_EQ(flipped[0], 1.0f - 0.722717702f);
    EXPECT_FLOAT_EQ(flipped[1], 1.0f - 0.455456465f);
    EXPECT_EQ(flipped[2], 0.945435405f);

    // Widths and heights of 1 or 2 see the same texel left and right, up and
    // down, so they are flat whatever their heights; so is a constant map.
    struct Shape
    {
        uint32_t width, height;
        uint32_t step; // height difference from texel to texel
    };
    for (const float strength : {1.0f, 1000.0f, -3.0f})
        for (const Shape shape : {Shape{1, 1, 100}, Shape{2, 2, 100}, Shape{2, 1, 100}, Shape{5, 3, 0}})
        {
            CKELTexture texture = testsupport::MakeFilledTexture(FormatOf("r", 8), UnsignedByte, shape.width,
                                                                 shape.height, 1, 1, 1, 1,
                                                                 [&](uint64_t i) { return 40 + shape.step * i; });
            ASSERT_TRUE(texture.GenerateNormalMap(strength, "xyz"));
            for (uint32_t i = 0; i < shape.width * shape.height; ++i)
                EXPECT_EQ(OutputTexel(texture, i), (Texel{0.5f, 0.5f, 1.0f, 1.0f}))
                    << strength << " " << shape.width << "x" << shape.height;
        }
}

TEST(NormalMap, ChannelOrderPlacesTheComponents)
{
    CKELTexture reference = CrossHeightMap();
    ASSERT_TRUE(reference.GenerateNormalMap(0.5f, "xyzh"));
    const Texel c = OutputTexel(reference, 4); // x, y, z, h
    const float one = 1.0f;
    struct Case
    {
        const char* order;
        Texel expected;
        char recorded[5];
    };
    const Case cases[] = {
        {"XYZH", {c[0], c[1], c[2], c[3]}, "xyzh"},
        {"xyz", {c[0], c[1], c[2], one}, "xyz"},
        {"", {one, one, one, one}, ""},
        {"xxyz", {one, c[0], c[1], c[2]}, "xxyz"},
        {"zyxh", {c[2], c[1], c[0], c[3]}, "zyxh"},
        {"hZxY", {c[3], c[2], c[0], c[1]}, "hzxy"},
        {"xyzhw", {c[0], c[1], c[2], c[3]}, "xyzh"},
        {"wxy", {one, c[0], c[1], one}, "wxy"},
        {"-h?y", {one, c[3], one, c[1]}, "-h?y"},
    };
    for (const Case& k : cases)
    {
        CKELTexture texture = CrossHeightMap();
        ASSERT_TRUE(texture.GenerateNormalMap(0.5f, k.order));
        EXPECT_EQ(OutputTexel(texture, 4), k.expected) << k.order;
        const MetaDataBlock* bump = texture.FindMetaDataBlock(VorluneFourCC, BumpData);
        ASSERT_NE(bump, nullptr);
        EXPECT_EQ(bump->data, BumpBytes(0.5f, k.recorded)) << k.order;
    }
}

TEST(NormalMap, HeightIsTheFirstChannelOnTheScaleOfItsType)
{
    // One texel: left, right, up and down are itself, so only h varies.
    struct Case
    {
        const char* letters;
        uint32_t variableType;
        uint32_t bits;
        std::vector<uint8_t> bytes; // the texel
        float height;
    };
    const Case cases[] = {
        {"bgra", UnsignedByteNorm, 8, {51, 255, 0, 0}, 0.2f},          // blue comes first
        {"l", SignedByte, 8, {0x80}, -1.007874f},                      // -128 / 127
        {"la", UnsignedShort, 16, {0xFF, 0xFF, 0, 0}, 1.0f},           // 65535 / 65535
        {"r", SignedShortNorm, 16, {0x01, 0x80}, -32767.0f / 32767.0f}, // -32767
        {"rg", UnsignedInteger, 32, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 1.0f}, // 2^32 / 2^32
        {"r", SignedIntegerNorm, 32, {0, 0, 0, 0x40}, 0.5f},           // 2^30 / 2^31
        {"r", SignedFloat, 32, {0, 0, 0x80, 0x3F}, 1.0f / FLT_MAX},    // 1.0 on the largest-float scale
    };
    for (const Case& c : cases)
    {
        CKELTexture texture(TextureHeader(FormatOf(c.letters, c.bits), 1, 1, 1, 1, 1, 1, Linear, c.variableType));
        ASSERT_EQ(texture.GetBufferSize(), c.bytes.size()) << c.letters;
        std::memcpy(texture.GetData(), c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(texture.GenerateNormalMap(2.0f, "hxyz")) << c.letters;
        EXPECT_EQ(OutputTexel(texture, 0), (Texel{c.height, 0.5f, 0.5f, 1.0f})) << c.letters;
    }
}

TEST(NormalMap, OutputHeaderKeepsShapeColourSpaceFlagsAndMetaData)
{
    CKELTexture texture = testsupport::MakeFilledTexture(FormatOf("rgba", 16), UnsignedShortNorm, 8, 4, 2, 3, 2, 6,
                                                         [](uint64_t i) { return i * 13; });
    texture.colourSpace = sRGB;
    texture.flags |= TextureHeader::FlagPremultiplied;
    texture.SetBorder(1, 2, 3);
    texture.SetBumpMap(9.0f, "zzzz");
    texture.SetPerChannelType({UnsignedShortNorm, UnsignedShortNorm, UnsignedShortNorm, UnsignedShortNorm});
    ASSERT_TRUE(texture.GenerateNormalMap(3.0f, "XY"));
    EXPECT_EQ(texture.pixelFormat.PixelTypeID, 0x2020202061626772ull);
    EXPECT_EQ(texture.channelType, uint32_t(SignedFloat));
    std::array<uint32_t, 4> types{};
    texture.GetChannelTypes(types);
    EXPECT_EQ(types, (std::array<uint32_t, 4>{SignedFloat, SignedFloat, SignedFloat, SignedFloat}));
    EXPECT_EQ(texture.colourSpace, uint32_t(sRGB));
    EXPECT_TRUE(texture.IsPreMultiplied());
    EXPECT_EQ(texture.width, 8u);
    EXPECT_EQ(texture.height, 4u);
    EXPECT_EQ(texture.depth, 2u);
    EXPECT_EQ(texture.numMipMaps, 3u);
    EXPECT_EQ(texture.numArrayMembers, 2u);
    EXPECT_EQ(texture.numFaces, 6u);
    EXPECT_EQ(texture.GetBufferSize(), texture.GetDataSize());
    EXPECT_TRUE(texture.HasMetaData(VorluneFourCC, BorderData));
    EXPECT_EQ(texture.FindMetaDataBlock(VorluneFourCC, BumpData)->data, BumpBytes(3.0f, "xy\0\0"));
    // Every texel of every surface is written: z and alpha are 1.0 only
    // where the order does not place them, here everywhere.
    for (uint64_t i = 0; i < texture.GetBufferSize() / 16; ++i)
    {
        Texel texel;
        std::memcpy(texel.data(), texture.GetData() + 16 * i, 16);
        ASSERT_EQ(texel[2], 1.0f) << i;
        ASSERT_EQ(texel[3], 1.0f) << i;
        ASSERT_TRUE(texel[0] >= 0.0f && texel[0] <= 1.0f) << i;
    }

    // No surfaces: true, and the texture takes the output header.
    CKELTexture empty(TextureHeader(FormatOf("rgba", 8), 4, 4, 1, 0, 1, 1, sRGB, UnsignedByte));
    ASSERT_TRUE(empty.GenerateNormalMap(1.0f, "xyz"));
    EXPECT_EQ(empty.pixelFormat.PixelTypeID, 0x2020202061626772ull);
    EXPECT_EQ(empty.channelType, uint32_t(SignedFloat));
    EXPECT_EQ(empty.FindMetaDataBlock(VorluneFourCC, BumpData)->data, BumpBytes(1.0f, "xyz\0"));
}

TEST(NormalMap, RefusalsLeaveTheTextureAsItWas)
{
    struct Case
    {
        PixelType format;
        uint32_t variableType;
        float strength;
        OperationFailure reason;
    };
    const Case cases[] = {
        {FormatOf("rgba", 8), UnsignedByte, 0.0f, OperationFailure::BadArgument},
        {FormatOf("rgba", 8), UnsignedByte, -0.0f, OperationFailure::BadArgument},
        {PixelType(BC3), UnsignedByteNorm, 1.0f, OperationFailure::Compressed},
        {FormatOf("rgba", 8), SignedInteger, 1.0f, OperationFailure::ChannelWidths},
        {FormatOf("rgba", 32), 14, 1.0f, OperationFailure::ChannelWidths},
    };
    for (const Case& c : cases)
    {
        CKELTexture texture = testsupport::MakeFilledTexture(c.format, c.variableType, 4, 4, 1, 2, 1, 1,
                                                             [](uint64_t i) { return i; });
        texture.SetBumpMap(2.0f, "abcd");
        const TextureSnapshot before(texture);
        EXPECT_EQ(GenerateTextureNormalMap(texture, c.strength, "xyzh"), c.reason);
        EXPECT_TRUE(before.Matches(texture));
    }
    // Through the C-style entry a null order is refused.
    CKELTexture texture = CrossHeightMap();
    const TextureSnapshot before(texture);
    EXPECT_FALSE(GenerateNormalMap(ToHandle(&texture), 1.0f, nullptr));
    EXPECT_TRUE(before.Matches(texture));
    EXPECT_TRUE(GenerateNormalMap(ToHandle(&texture), 1.0f, "xyzh"));
}
