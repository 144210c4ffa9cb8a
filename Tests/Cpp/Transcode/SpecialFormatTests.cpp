#include "Support/ConversionTestSupport.h"
#include "Transcode/SpecialFormatHelpers.h"

#include <cmath>
#include <limits>

using namespace keltexture;
using namespace conversion_test;

namespace
{
const Layout RGBA8Norm = Typed(RGBA8, UnsignedByteNorm);
const Layout RGBFloat = Typed(RGB32, SignedFloat);
const Layout RGBAFloat = Typed(RGBA32, SignedFloat);

Layout Special(uint64_t format, float maxRange = 1.0f)
{
    Layout layout = Typed(PixelType(format), UnsignedByte);
    layout.maxRange = maxRange;
    return layout;
}

std::vector<uint8_t> RGBA(std::initializer_list<std::array<uint8_t, 4>> texels)
{
    std::vector<uint8_t> bytes;
    for (const auto& t : texels)
        for (uint8_t b : t)
            bytes.push_back(b);
    return bytes;
}

// Reads `count` texels of a special layout back as float RGBA.
std::vector<float> ReadBack(const Layout& from, const std::vector<uint8_t>& bytes, uint32_t count)
{
    return ValuesOf<float>(Convert(from, bytes, count, RGBAFloat));
}
} // namespace

TEST(SpecialFormats, YUVWorkedValues)
{
    const auto pair = RGBA({{255, 0, 0, 255}, {0, 0, 255, 255}});
    // U from the first texel, V from the second: Y0 76, U 90, Y1 29, V 102.
    EXPECT_EQ(Convert(RGBA8Norm, pair, 2, Special(UYVY)), (std::vector<uint8_t>{90, 76, 102, 29}));
    EXPECT_EQ(Convert(RGBA8Norm, pair, 2, Special(YUY2)), (std::vector<uint8_t>{76, 90, 29, 102}));

    const std::vector<uint8_t> grey = {128, 128, 128, 128};
    EXPECT_EQ(Convert(Special(YUY2), grey, 2, RGBA8Norm), RGBA({{128, 128, 128, 255}, {128, 128, 128, 255}}));
    // Luminance is computed from the decoded colour.
    EXPECT_EQ(Convert(Special(UYVY), grey, 2, Typed(L8, UnsignedByteNorm)), (std::vector<uint8_t>{128, 128}));
}

TEST(SpecialFormats, PairFormatsRepeatTheLastTexelOfAnOddRun)
{
    const auto three = RGBA({{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}});
    // The second group is green twice: Y 149, U = trunc((0 - 149) x 0.492 + 128) = 54,
    // V = trunc((0 - 149) x 0.877 + 128) = 0 (clamped).
    EXPECT_EQ(Convert(RGBA8Norm, three, 3, Special(UYVY)),
              (std::vector<uint8_t>{90, 76, 102, 29, 54, 149, 0, 149}));
    EXPECT_EQ(Convert(RGBA8Norm, three, 3, Special(RGBG8888)),
              (std::vector<uint8_t>{255, 0, 0, 0, 0, 255, 0, 255}));
    EXPECT_EQ(Convert(RGBA8Norm, RGBA({{7, 8, 9, 255}}), 1, Special(GRGB8888)), (std::vector<uint8_t>{8, 7, 8, 9}));

    // Reading an odd run reads only the texels asked for (the buffer holds
    // exactly two groups; the address sanitizer guards the rest).
    const auto back = Convert(Special(RGBG8888), {10, 20, 30, 40, 50, 60, 70, 80}, 3, RGBA8Norm);
    EXPECT_EQ(back, RGBA({{10, 20, 30, 255}, {10, 40, 30, 255}, {50, 60, 70, 255}}));
}

TEST(SpecialFormats, RGBGSharesRedAndBlue)
{
    const auto pair = RGBA({{10, 20, 30, 255}, {40, 50, 60, 255}});
    EXPECT_EQ(Convert(RGBA8Norm, pair, 2, Special(RGBG8888)), (std::vector<uint8_t>{10, 20, 30, 50}));
    EXPECT_EQ(Convert(RGBA8Norm, pair, 2, Special(GRGB8888)), (std::vector<uint8_t>{20, 10, 50, 30}));
    EXPECT_EQ(Convert(Special(GRGB8888), {20, 10, 50, 30}, 2, RGBA8Norm),
              RGBA({{10, 20, 30, 255}, {10, 50, 30, 255}}));
}

TEST(SpecialFormats, OneBitThresholdAndGroups)
{
    // (200, 200, 0): 400 > 382 gives 1; (127, 128, 127): 382 gives 0.
    std::vector<uint8_t> texels;
    const std::array<uint8_t, 4> white = {200, 200, 0, 255}, black = {127, 128, 127, 255};
    for (int i = 0; i < 12; ++i)
        for (uint8_t b : (i % 3 == 0 ? white : black))
            texels.push_back(b);
    // Texels 0, 3, 6, 9 are white; the 4 missing texels of the second byte
    // repeat texel 11 (black).
    EXPECT_EQ(Convert(RGBA8Norm, texels, 12, Special(BW1bpp)), (std::vector<uint8_t>{0x49, 0x02}));
    // A last white texel fills the rest of its byte.
    EXPECT_EQ(Convert(RGBA8Norm, RGBA({{255, 255, 255, 255}}), 1, Special(BW1bpp)), (std::vector<uint8_t>{0xFF}));

    // Bit k is texel k; white reads 255 in every colour, alpha is opaque.
    const auto back = Convert(Special(BW1bpp), {0x05, 0x01}, 10, RGBA8Norm);
    ASSERT_EQ(back.size(), 40u);
    for (int i = 0; i < 10; ++i)
    {
        const uint8_t expected = (i == 0 || i == 2 || i == 8) ? 255 : 0;
        EXPECT_EQ(back[4 * i], expected) << i;
        EXPECT_EQ(back[4 * i + 1], expected) << i;
        EXPECT_EQ(back[4 * i + 3], 255) << i;
    }
    EXPECT_EQ(Convert(Special(BW1bpp), {0x01}, 2, Typed(L8, UnsignedByteNorm)), (std::vector<uint8_t>{255, 0}));
}

TEST(SpecialFormats, SharedExponentWorkedValues)
{
    const Layout e5 = Special(SharedExponentR9G9B9E5);
    // E = 16, scale 2^-8, mantissas 256, 128, 64: R bits 0-8, G 9-17, B 18-26, E 27-31.
    const auto word = Convert(RGBFloat, BytesOf<float>({1.0f, 0.5f, 0.25f}), 1, e5);
    EXPECT_EQ(ValuesOf<uint32_t>(word)[0], 256u | 128u << 9 | 64u << 18 | 16u << 27);
    EXPECT_EQ(ReadBack(e5, word, 1), (std::vector<float>{1.0f, 0.5f, 0.25f, 1.0f}));

    // Out of range, infinite and NaN inputs: limited to 65408, NaN to 0.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto big = Convert(RGBFloat, BytesOf<float>({100000.0f, inf, nan}), 1, e5);
    EXPECT_EQ(ReadBack(e5, big, 1), (std::vector<float>{65408.0f, 65408.0f, 0.0f, 1.0f}));

    // Rounding up to 512 moves to the next exponent: 511.75 x 2^-8 rounds to 2.0.
    const auto carry = Convert(RGBFloat, BytesOf<float>({511.75f / 256.0f, 0.0f, 0.0f}), 1, e5);
    EXPECT_EQ(ReadBack(e5, carry, 1)[0], 2.0f);

    // An sRGB source is linearised: sRGB 255 is linear 1.0.
    const auto srgb = Convert(Typed(RGBA8, UnsignedByteNorm, sRGB), {255, 0, 0, 255}, 1, e5);
    EXPECT_EQ(ReadBack(e5, srgb, 1)[0], 1.0f);
}

TEST(SpecialFormats, RGBMWorkedValues)
{
    const Layout rgbm = Special(RGBM);
    const auto texel = Convert(RGBFloat, BytesOf<float>({0.5f, 0.25f, 0.0f}), 1, rgbm);
    EXPECT_EQ(texel, (std::vector<uint8_t>{254, 127, 0, 128}));
    const auto back = ReadBack(rgbm, texel, 1);
    EXPECT_NEAR(back[0], 0.49999f, 1e-4f);
    EXPECT_NEAR(back[1], 0.24999f, 1e-4f);
    EXPECT_EQ(back[2], 0.0f);

    // A range of 4: the source is divided by it before encoding, multiplied on reading.
    const auto ranged = Convert(RGBFloat, BytesOf<float>({2.0f, 1.0f, 0.0f}), 1, Special(RGBM, 4.0f));
    EXPECT_EQ(ranged, (std::vector<uint8_t>{254, 127, 0, 128}));
    EXPECT_NEAR(ReadBack(Special(RGBM, 4.0f), ranged, 1)[0], 2.0f, 1e-3f);
    // Without a MaxRange block the range is 1.
    EXPECT_NEAR(ReadBack(rgbm, ranged, 1)[0], 0.5f, 1e-3f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Convert(RGBFloat, BytesOf<float>({nan, 1e30f, 0.0f}), 1, rgbm), (std::vector<uint8_t>{0, 255, 0, 255}));
}

TEST(SpecialFormats, RGBDWorkedValues)
{
    const Layout rgbd = Special(RGBD);
    const auto texel = Convert(RGBFloat, BytesOf<float>({0.3f, 0.3f, 0.3f}), 1, rgbd);
    EXPECT_EQ(texel, (std::vector<uint8_t>{229, 229, 229, 3}));
    EXPECT_NEAR(ReadBack(rgbd, texel, 1)[0], 0.2993f, 1e-4f);
    // A divisor of 0 is never written; it reads as black, not infinity.
    EXPECT_EQ(ReadBack(rgbd, {200, 100, 0, 0}, 1), (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(Convert(RGBFloat, BytesOf<float>({0.0f, 0.0f, 0.0f}), 1, rgbd), (std::vector<uint8_t>{0, 0, 0, 255}));
}

TEST(SpecialFormats, MaxRangeBlockOfTheDestination)
{
    const TextureHeader header = MakeHeader(RGBA8Norm, 4);
    for (const auto& [requested, stored] : {std::pair{4.0f, 4.0f}, {0.25f, 1.0f}})
    {
        TranscoderOptions options = MakeOptions(Special(RGBM));
        options.maxRange = requested;
        CPixelEncoder encoder(header, options);
        ASSERT_NE(encoder.GetDestinationTexture(), nullptr);
        EXPECT_EQ(encoder.GetDestinationTexture()->GetMaxRange(), stored);
        EXPECT_EQ(ReadMaxRange(encoder.GetDestinationDescriptor().metaData), stored);
    }
    MetaDataMap wrongSize;
    wrongSize[VorluneFourCC][MaxRange] = MetaDataBlock(VorluneFourCC, MaxRange, std::vector<uint8_t>(8, 0x40));
    EXPECT_EQ(ReadMaxRange(&wrongSize), 1.0f);
}
