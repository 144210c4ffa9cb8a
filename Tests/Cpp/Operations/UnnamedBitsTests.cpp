// Formats with bits under a position whose letter names no channel, such as
// r8g8b8 followed by an unnamed 8-bit position: a texel is four bytes but
// only three channels are named, so no operation that steps over texels of N
// values may take it. Nor may one take a format whose named channels do not
// come first (r8g8, an empty position, b8): its blue sits at a position past
// the texel's three values. Every typed operation refuses it and leaves the texture
// exactly as it was; Flip and Rotate, which move texels as opaque bytes, keep
// working; b8g8r8x8, whose fourth letter names a channel, works everywhere.
#include "Operations/Operations.h"
#include "Support/OperationTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace keltexture;
using testsupport::MakeFilledTexture;
using testsupport::TextureSnapshot;

namespace
{

const PixelType Padded('r', 'g', 'b', 0, 8, 8, 8, 8);
// Three 8-bit channels in three bytes, but blue named at position 3, past the
// texel's three values: an empty position before a named one.
const PixelType Gapped('r', 'g', 0, 'b', 8, 8, 0, 8);
const PixelType RGBX('r', 'g', 'b', 'x', 8, 8, 8, 8);
const PixelType RGBA('r', 'g', 'b', 'a', 8, 8, 8, 8);

struct Shape
{
    uint32_t width, height, mips, faces;
};
const Shape Flat{8, 4, 2, 1};   // also a panorama: twice as wide as high
const Shape Cube{4, 4, 1, 6};

const int32_t RedGreenBlue[3] = {Red, Green, Blue};
const uint32_t IntegerValues[3] = {255, 254, 253};
const float FloatValues[3] = {255.0f, 254.0f, 253.0f};

CKELTexture Filled(PixelType format, const Shape& shape, uint8_t seed)
{
    CKELTexture texture = MakeFilledTexture(format, UnsignedByte, shape.width, shape.height, 1, shape.mips, 1,
                                            shape.faces, [seed](uint64_t i) { return seed + i * 13 + i / 7; });
    texture.SetBorder(1, 1, 0);
    return texture;
}

// The other side of a channel copy: r8g8b8a8 of the same shape.
CKELTexture OtherSide(const CKELTexture& texture)
{
    const Shape shape{texture.width, texture.height, texture.numMipMaps, texture.numFaces};
    return Filled(RGBA, shape, 91);
}

struct Operation
{
    const char* name;
    Shape shape;
    // The format the same call succeeds on: the padded format with its fourth
    // letter set. Alpha for the operations that need it, else 'x'.
    PixelType working;
    std::function<bool(CKELTexture&)> run;
};

const Operation Operations[] = {
    {"PreMultiplyAlpha", Flat, RGBA, [](CKELTexture& t) { return t.PreMultiplyAlpha(); }},
    {"Bleed", Flat, RGBA, [](CKELTexture& t) { return t.Bleed(); }},
    {"Resize", Flat, RGBX, [](CKELTexture& t) { return t.Resize(64, 64, 1, VorluneResizeMode::Linear); }},
    {"GenerateMIPMaps", Flat, RGBX, [](CKELTexture& t) { return t.GenerateMIPMaps(VorluneResizeMode::Cubic, ~0u); }},
    {"ResizeCanvas", Flat, RGBX, [](CKELTexture& t) { return t.ResizeCanvas(9, 9, 1, 1, 1, 0); }},
    {"SetChannels (integer)", Flat, RGBX,
     [](CKELTexture& t) { return t.SetChannels(3, RedGreenBlue, IntegerValues); }},
    {"SetChannels (float)", Flat, RGBX, [](CKELTexture& t) { return t.SetChannels(3, RedGreenBlue, FloatValues); }},
    {"ColourMIPMaps", Flat, RGBX, [](CKELTexture& t) { return t.ColourMIPMaps(); }},
    {"GenerateNormalMap", Flat, RGBX, [](CKELTexture& t) { return t.GenerateNormalMap(2.0f, "xyzh"); }},
    {"Border", Flat, RGBX, [](CKELTexture& t) { return t.Border(1, 0, 0); }},
    {"CopyChannels into it", Flat, RGBX,
     [](CKELTexture& t) { return t.CopyChannels(OtherSide(t), 3, RedGreenBlue, RedGreenBlue); }},
    {"CopyChannels from it", Flat, RGBX,
     [](CKELTexture& t) {
         // The texture under test is the source; the destination must stay
         // as it was when the copy is refused.
         CKELTexture destination = OtherSide(t);
         const TextureSnapshot before(destination);
         const bool copied = destination.CopyChannels(t, 3, RedGreenBlue, RedGreenBlue);
         EXPECT_EQ(copied, !before.Matches(destination)) << "the destination changes exactly when the copy is done";
         return copied;
     }},
    {"EquiRectToCubeMap", Flat, RGBX, [](CKELTexture& t) { return t.EquiRectToCubeMap(VorluneResizeMode::Linear); }},
    {"GenerateDiffuseIrradianceCubeMap", Cube, RGBX,
     [](CKELTexture& t) { return t.GenerateDiffuseIrradianceCubeMap(4, 2); }},
    {"GeneratePreFilteredSpecularCubeMap", Cube, RGBX,
     [](CKELTexture& t) { return t.GeneratePreFilteredSpecularCubeMap(4, 2, 0, false); }},
};

// The level-0 bytes of member 0, face 0.
std::vector<uint8_t> Level0(const CKELTexture& texture)
{
    const uint8_t* data = texture.GetDataPointer(0, 0, 0, 0);
    return std::vector<uint8_t>(data, data + texture.GetDataSize(0, false, false));
}

} // namespace

TEST(UnnamedBits, EveryTypedOperationRefusesThemAndLeavesTheTextureByteIdentical)
{
    for (const Operation& operation : Operations)
    {
        for (const PixelType refused : {Padded, Gapped})
        {
            CKELTexture texture = Filled(refused, operation.shape, 5);
            const TextureSnapshot before(texture);
            EXPECT_FALSE(operation.run(texture)) << operation.name << (refused == Gapped ? " (gapped)" : "");
            EXPECT_TRUE(before.Matches(texture)) << operation.name << (refused == Gapped ? " (gapped)" : "");
        }

        // The same texture with a named fourth channel is taken, so the
        // refusal above comes from the unnamed position alone.
        CKELTexture named = Filled(operation.working, operation.shape, 5);
        EXPECT_TRUE(operation.run(named)) << operation.name << " on the working format";
    }
}

TEST(UnnamedBits, FlipAndRotateMoveTheirTexelsWhole)
{
    // Two texels of four bytes: [1 2 3 0] [5 6 7 0].
    const std::vector<uint8_t> texels = {1, 2, 3, 0, 5, 6, 7, 0};
    const std::vector<uint8_t> swapped = {5, 6, 7, 0, 1, 2, 3, 0};
    CKELTexture texture = MakeFilledTexture(Padded, UnsignedByte, 2, 1, 1, 1, 1, 1,
                                            [&](uint64_t i) { return texels[i]; });
    ASSERT_TRUE(texture.Flip(VorluneAxis::X));
    EXPECT_EQ(Level0(texture), swapped);

    // A counter-clockwise quarter turn about Z makes the 2 x 1 image 1 x 2
    // with its right texel on top.
    ASSERT_TRUE(texture.Rotate(VorluneAxis::Z, false));
    EXPECT_EQ(texture.width, 1u);
    EXPECT_EQ(texture.height, 2u);
    EXPECT_EQ(texture.pixelFormat, Padded);
    EXPECT_EQ(Level0(texture), texels);
}

TEST(UnnamedBits, AnXLetterNamesAChannelAndKeepsWorking)
{
    // The reproducers of the padded format, on b8g8r8x8: red is position 2.
    const PixelType BGRX('b', 'g', 'r', 'x', 8, 8, 8, 8);
    const std::vector<uint8_t> texels = {1, 2, 3, 0, 5, 6, 7, 0};
    CKELTexture texture = MakeFilledTexture(BGRX, UnsignedByte, 2, 1, 1, 1, 1, 1,
                                            [&](uint64_t i) { return texels[i]; });
    const int32_t red[1] = {Red};
    const uint32_t full[1] = {255};
    ASSERT_TRUE(texture.SetChannels(1, red, full));
    EXPECT_EQ(Level0(texture), (std::vector<uint8_t>{1, 2, 255, 0, 5, 6, 255, 0}));

    // Two equal texels copied into a cleared texture stay equal; the 'x'
    // bytes, not asked for, stay as they were.
    const uint8_t equal[4] = {10, 20, 30, 40};
    CKELTexture source = MakeFilledTexture(BGRX, UnsignedByte, 2, 1, 1, 1, 1, 1,
                                           [&](uint64_t i) { return equal[i % 4]; });
    CKELTexture destination = MakeFilledTexture(BGRX, UnsignedByte, 2, 1, 1, 1, 1, 1, [](uint64_t) { return 0; });
    ASSERT_TRUE(destination.CopyChannels(source, 3, RedGreenBlue, RedGreenBlue));
    EXPECT_EQ(Level0(destination), (std::vector<uint8_t>{10, 20, 30, 0, 10, 20, 30, 0}));

    // A resize that doubles the width keeps whole texels: a uniform image
    // stays uniform, and every byte of the new buffer is written.
    const uint8_t texel[4] = {9, 8, 7, 6};
    CKELTexture uniform = MakeFilledTexture(BGRX, UnsignedByte, 4, 4, 1, 1, 1, 1,
                                            [&](uint64_t i) { return texel[i % 4]; });
    ASSERT_TRUE(uniform.Resize(8, 4, 1, VorluneResizeMode::Linear));
    const std::vector<uint8_t> resized = Level0(uniform);
    ASSERT_EQ(resized.size(), 8u * 4 * 4);
    for (size_t i = 0; i < resized.size(); ++i)
        ASSERT_EQ(resized[i], texel[i % 4]) << i;
}
