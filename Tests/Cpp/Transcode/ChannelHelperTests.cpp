/*
 * Tests the scalar steps of texel conversion: the float-to-half and small-float packers, reading
 * channel values at other widths, the sRGB transfer curve, and whole one-texel conversions through
 * Convert. Most tests build layouts with Typed and bytes with BytesOf, run one call and compare
 * exact bits or bytes. The channel-helper tests take the source descriptor a CPixelEncoder builds
 * and decode single channels of a packed texel from it. Reading an absent channel through a helper
 * yields that channel's default. The last test builds a descriptor by hand for a channel type that
 * has no coding.
 */
#include "Support/ConversionTestSupport.h"
#include "Core/FloatPacking.h"

#include <bit>
#include <cmath>
#include <limits>

using namespace keltexture;
using namespace conversion_test;

namespace
{
constexpr float Inf = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();

// A half is NaN when all five exponent bits (0x7C00) are set and the ten mantissa bits (0x3FF) are
// not all clear. Testing the class, not one pattern, leaves the NaN payload free.
bool IsHalfNaN(uint16_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0; }
} // namespace

TEST(FloatPacking, FloatToHalf)
{
    struct Case
    {
        float value;
        uint16_t half;
    };
    // Each case gives a float and the exact half bits. 1.0 is exponent 15 with no mantissa
    // (0x3C00), and 65504 is the largest finite half (0x7BFF), which 70000 also gives instead of
    // infinity. 2^-14 is the smallest normal half (0x0400), and the float just below it gives
    // 0x0000, so no denormal half comes out.
    const Case cases[] = {
        {1.0f, 0x3C00},     {-2.0f, 0xC000},      {65504.0f, 0x7BFF},
        {70000.0f, 0x7BFF}, // finite overflow saturates to the largest half
        {1e-5f, 0x0000},    {-1e-5f, 0x8000},     // below 2^-14: signed zero
        {std::ldexp(1.0f, -14), 0x0400},           {std::nextafter(std::ldexp(1.0f, -14), 0.0f), 0x0000},
        {0.1f, 0x2E66},     {1.0009765f, 0x3C00}, // the mantissa is truncated, not rounded
        {Inf, 0x7C00},      {-Inf, 0xFC00},
    };
    // Streaming the value names the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
    EXPECT_TRUE(IsHalfNaN(FloatToHalf(NaN)));
    // A NaN whose payload lies only in the dropped bits stays NaN.
    EXPECT_TRUE(IsHalfNaN(FloatToHalf(std::bit_cast<float>(0x7F800001u))));
}

// 0x0001 and 0x03FF are the smallest and largest denormals, 1 and 1023 times 2^-24. The sign of
// 0x8000 is checked with signbit because -0.0 compares equal to 0.0.
TEST(FloatPacking, HalfToFloat)
{
    EXPECT_EQ(HalfToFloat(0x0000), 0.0f);
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24)); // smallest denormal
    EXPECT_EQ(HalfToFloat(0x03FF), std::ldexp(1023.0f, -24));
    EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(HalfToFloat(0x7BFF), 65504.0f);
    EXPECT_EQ(HalfToFloat(0xFC00), -Inf);
    // 0x7E00 has every exponent bit set and the top mantissa bit set.
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
}

// The second argument is the number of mantissa bits. 1.0 giving exponent 15 shows a bias of 15.
TEST(FloatPacking, UnsignedSmallFloats)
{
    // 11 bits: 6 mantissa bits; 10 bits: 5.
    EXPECT_EQ(FloatToUnsignedSmallFloat(1.0f, 6), 15u << 6);
    // 1e9 saturates to exponent 30 with a full mantissa: (1 + 63/64) x 2^15 = 65024. With five
    // mantissa bits, 0x3DF is (1 + 31/32) x 2^15 = 64512.
    EXPECT_EQ(FloatToUnsignedSmallFloat(1e9f, 6), 0x7BFu);
    EXPECT_EQ(UnsignedSmallFloatToFloat(0x7BF, 6), 65024.0f);
    EXPECT_EQ(FloatToUnsignedSmallFloat(1e9f, 5), 0x3DFu);
    EXPECT_EQ(UnsignedSmallFloatToFloat(0x3DF, 5), 64512.0f);
    // The format has no sign bit, so negative values and -inf become 0.
    EXPECT_EQ(FloatToUnsignedSmallFloat(-3.0f, 6), 0u);
    EXPECT_EQ(FloatToUnsignedSmallFloat(-Inf, 5), 0u);
    // +inf is the top exponent, 31, with a clear mantissa. NaN (next) has the same exponent with a
    // nonzero mantissa.
    EXPECT_EQ(FloatToUnsignedSmallFloat(Inf, 6), 31u << 6);
    const uint32_t nan = FloatToUnsignedSmallFloat(NaN, 5);
    EXPECT_EQ(nan >> 5, 31u);
    EXPECT_NE(nan & 31u, 0u);
    EXPECT_EQ(UnsignedSmallFloatToFloat(1, 6), std::ldexp(1.0f, -20)); // denormal: 1/64 x 2^-14
}

TEST(ChannelValue, Conversions)
{
    const ChannelValue u8 = ChannelValue::Unsigned(128, 8);
    EXPECT_EQ(u8.GetUnsigned(8), 128u);
    // Widening from 8 to 16 bits multiplies by 257, so 255 reaches exactly 65535.
    EXPECT_EQ(u8.GetUnsigned(16), 128u * 257u);
    EXPECT_EQ(u8.GetUnsigned(5), 16u); // 128 / 255 x 31 + 0.5 = 16.06
    // 32768 / 65535 x 255 + 0.5 = 128.002, which truncates to 128.
    EXPECT_EQ(ChannelValue::Unsigned(32768, 16).GetUnsigned(8), 128u);
    EXPECT_EQ(ChannelValue::Unsigned(255, 8).GetUnsigned(32), 0xFFFFFFFFu);
    EXPECT_EQ(ChannelValue::Unsigned(0xFFFFFFFFu, 32).GetUnsigned(8), 255u);
    // The top signed value maps to the unsigned top, and negative values clamp to 0.
    EXPECT_EQ(ChannelValue::Signed(127, 7).GetUnsigned(8), 255u);
    EXPECT_EQ(ChannelValue::Signed(-128, 7).GetUnsigned(8), 0u);
    EXPECT_EQ(ChannelValue::Float(1.5f, 31).GetUnsigned(8), 255u);
    EXPECT_EQ(ChannelValue::Float(-1.0f, 31).GetUnsigned(8), 0u);
    // NaN reads as 0 and +inf as the top value. A default-constructed value (below) reads as 0.
    EXPECT_EQ(ChannelValue::Float(NaN, 31).GetUnsigned(8), 0u);
    EXPECT_EQ(ChannelValue::Float(Inf, 31).GetUnsigned(16), 65535u);
    EXPECT_EQ(ChannelValue().GetUnsigned(8), 0u);

    // 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(ChannelValue::Unsigned(51, 8).GetNormalised(), 0.2f);
    EXPECT_FLOAT_EQ(ChannelValue::Signed(-127, 7).GetNormalised(), -1.0f);
    // GetNonNegativeFloat clamps negative values to 0 but passes NaN through, as the NaN case
    // below shows.
    EXPECT_FLOAT_EQ(ChannelValue::Signed(-127, 7).GetNonNegativeFloat(), 0.0f);
    EXPECT_FLOAT_EQ(ChannelValue::Signed(127, 7).GetNonNegativeFloat(), 1.0f);
    EXPECT_EQ(ChannelValue::Float(-2.0f, 31).GetNonNegativeFloat(), 0.0f);
    EXPECT_TRUE(std::isnan(ChannelValue::Float(NaN, 31).GetNonNegativeFloat()));
    // A negative signed value read at its own width clamps to 0 rather than wrapping.
    EXPECT_EQ(ChannelValue::Signed(-5, 15).GetUnsignedAtOwnWidth(), 0u);
}

TEST(ColourSpace, TransferFunction)
{
    EXPECT_FLOAT_EQ(SRGBToLinear(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(LinearToSRGB(1.0f), 1.0f);
    // 0.04 and 0.003 lie on the linear segment of each curve, so they only divide or multiply by
    // 12.92.
    EXPECT_FLOAT_EQ(SRGBToLinear(0.04f), 0.04f / 12.92f);
    EXPECT_FLOAT_EQ(LinearToSRGB(0.003f), 0.003f * 12.92f);
    // SRGBToLinearSingle must agree with SRGBToLinear to 1e-6 at 0.5.
    EXPECT_NEAR(SRGBToLinearSingle(0.5f), SRGBToLinear(0.5f), 1e-6f);
}

// One texel through the encoder: source layout and bytes, target layout and
// the bytes expected.
struct TexelCase
{
    const char* name;
    Layout from;
    // Source bytes of one texel in the from layout. The expected vector is compared whole, so a
    // wrong output size fails as well.
    std::vector<uint8_t> source;
    Layout to;
    std::vector<uint8_t> expected;
};

TEST(ChannelHelper, SingleTexelConversions)
{
    const Layout rgba8 = Typed(RGBA8, UnsignedByteNorm);
    // Worked numbers: 32768 at 16 bits gives 128 at 8 bits. sRGB 128 is 0.502, which gives ((0.502
    // + 0.055) / 1.055)^2.4 x 255 = 55.0 in linear. For 5-6-5, green 128 becomes 128 / 255 x 63 +
    // 0.5 = 32.1, so 32. For the 12-bit pair, green 128 becomes 2056 (0x808), and the
    // little-endian word 0xFFF808 is the bytes 08 F8 FF. Float 0.25 gives 0.25 x 255 + 0.5 =
    // 64.25, so 64.
    const TexelCase cases[] = {
        {"alpha of RGB is opaque, at 16 bits too", Typed(RGB8, UnsignedByteNorm), {10, 20, 30},
         Typed(RGBA16, UnsignedShortNorm), BytesOf<uint16_t>({10 * 257, 20 * 257, 30 * 257, 65535})},
        {"luminance fills red, green and blue", Typed(L8, UnsignedByteNorm), {77}, rgba8, {77, 77, 77, 255}},
        {"luminance from white", Typed(RGB8, UnsignedByteNorm), {255, 255, 255}, Typed(L8, UnsignedByteNorm), {255}},
        // trunc(0.2126 x 10 + 0.7152 x 200 + 0.0722 x 30 + 0.5) = 147
        {"luminance weights", Typed(RGB8, UnsignedByteNorm), {10, 200, 30}, Typed(L8, UnsignedByteNorm), {147}},
        {"signed 127 to unsigned", Typed(R8, SignedByteNorm), {127}, Typed(R8, UnsignedByteNorm), {255}},
        {"signed -128 to unsigned", Typed(R8, SignedByteNorm), {0x80}, Typed(R8, UnsignedByteNorm), {0}},
        {"unsigned 255 to signed", Typed(R8, UnsignedByteNorm), {255}, Typed(R8, SignedByteNorm), {127}},
        {"signed byte -128 to signed short", Typed(R8, SignedByte), {0x80}, Typed(R16, SignedShort),
         BytesOf<int16_t>({-32768})},
        {"signed byte -64 to signed short", Typed(R8, SignedByte), {0xC0}, Typed(R16, SignedShort),
         BytesOf<int16_t>({-16384})},
        {"signed short to signed byte", Typed(R16, SignedShort), BytesOf<int16_t>({-32768}), Typed(R8, SignedByte),
         {0x80}},
        {"signed byte 127 to signed short", Typed(R8, SignedByte), {127}, Typed(R16, SignedShort),
         BytesOf<int16_t>({32767})},
        {"float 1.5 clamps to 255", Typed(R32, SignedFloat), BytesOf<float>({1.5f}), Typed(R8, UnsignedByteNorm),
         {255}},
        {"float -0.5 to signed byte", Typed(R32, SignedFloat), BytesOf<float>({-0.5f}), Typed(R8, SignedByteNorm),
         {0xC0}},
        {"float -inf to signed byte", Typed(R32, SignedFloat), BytesOf<float>({-Inf}), Typed(R8, SignedByteNorm),
         {0x80}},
        {"float NaN to signed byte", Typed(R32, SignedFloat), BytesOf<float>({NaN}), Typed(R8, SignedByteNorm), {0}},
        {"float NaN to unsigned byte", Typed(R32, SignedFloat), BytesOf<float>({NaN}), Typed(R8, UnsignedByteNorm),
         {0}},
        {"float +inf to unsigned short", Typed(R32, SignedFloat), BytesOf<float>({Inf}),
         Typed(R16, UnsignedShortNorm), BytesOf<uint16_t>({65535})},
        {"16 to 8 bits, top", Typed(R16, UnsignedShortNorm), BytesOf<uint16_t>({65535}), Typed(R8, UnsignedByteNorm),
         {255}},
        {"16 to 8 bits, middle", Typed(R16, UnsignedShortNorm), BytesOf<uint16_t>({32768}),
         Typed(R8, UnsignedByteNorm), {128}},
        {"sRGB to linear", Typed(RGB8, UnsignedByteNorm, sRGB), {128, 0, 255}, Typed(RGB8, UnsignedByteNorm, Linear),
         {55, 0, 255}},
        {"linear to sRGB", Typed(RGB8, UnsignedByteNorm, Linear), {128, 0, 255}, Typed(RGB8, UnsignedByteNorm, sRGB),
         {188, 0, 255}},
        {"alpha is not colour-converted", Typed(RGBA8, UnsignedByteNorm, sRGB), {128, 128, 128, 128},
         Typed(RGBA8, UnsignedByteNorm, Linear), {55, 55, 55, 128}},
        {"8 bits to float", rgba8, {0, 51, 255, 255}, Typed(RGBA32, SignedFloat),
         BytesOf<float>({0.0f, 0.2f, 1.0f, 1.0f})},
        {"unsigned float lanes read back", Typed(R32, UnsignedFloat), BytesOf<float>({0.25f}),
         Typed(R8, UnsignedByteNorm), {64}},
        {"half: saturation, flush to zero, infinity", Typed(RGB32, SignedFloat),
         BytesOf<float>({70000.0f, 1e-5f, Inf}), Typed(PixelType('r', 'g', 'b', 0, 16, 16, 16, 0), SignedFloat),
         BytesOf<uint16_t>({0x7BFF, 0x0000, 0x7C00})},
        {"half: zero and a denormal decode", Typed(PixelType('r', 'g', 0, 0, 16, 16, 0, 0), SignedFloat),
         BytesOf<uint16_t>({0x0000, 0x0001}), Typed(PixelType('r', 'g', 0, 0, 32, 32, 0, 0), SignedFloat),
         BytesOf<float>({0.0f, std::ldexp(1.0f, -24)})},
        {"unsigned half drops the sign", Typed(R32, SignedFloat), BytesOf<float>({-2.0f}), Typed(R16, UnsignedFloat),
         BytesOf<uint16_t>({0})},
        // 5-6-5: the first slot is the most significant: red in bits 11 to 15.
        {"565 packing", rgba8, {255, 128, 0, 255}, Typed(RGB565, UnsignedShortNorm),
         BytesOf<uint16_t>({0xF800 | (32 << 5)})},
        {"565 unpacking", Typed(RGB565, UnsignedShortNorm), BytesOf<uint16_t>({0xF800}), rgba8, {255, 0, 0, 255}},
        // 24-bit packed word: red 4095 in bits 12-23, green 2056 in bits 0-11.
        {"24-bit packing", rgba8, {255, 128, 0, 0}, Typed(PixelType('r', 'g', 0, 0, 12, 12, 0, 0), UnsignedShortNorm),
         {0x08, 0xF8, 0xFF}},
        {"24-bit unpacking", Typed(PixelType('r', 'g', 0, 0, 12, 12, 0, 0), UnsignedShortNorm), {0x08, 0xF8, 0xFF},
         rgba8, {255, 128, 0, 255}},
        // r11 g11 b10: 1.0 = exponent 15, 0.5 = exponent 14, 2.0 = exponent 16.
        {"r11g11b10 packing", Typed(RGB32, SignedFloat), BytesOf<float>({1.0f, 0.5f, 2.0f}),
         Typed(PixelType('r', 'g', 'b', 0, 11, 11, 10, 0), UnsignedFloat),
         BytesOf<uint32_t>({(15u << 6) << 21 | (14u << 6) << 10 | 16u << 5})},
        {"r11g11b10 saturation and negatives", Typed(RGB32, SignedFloat), BytesOf<float>({1e9f, -1.0f, 1e9f}),
         Typed(PixelType('r', 'g', 'b', 0, 11, 11, 10, 0), UnsignedFloat),
         BytesOf<uint32_t>({0x7BFu << 21 | 0u << 10 | 0x3DFu})},
        {"r11g11b10 unpacking", Typed(PixelType('r', 'g', 'b', 0, 11, 11, 10, 0), UnsignedFloat),
         BytesOf<uint32_t>({(15u << 6) << 21 | (14u << 6) << 10 | 16u << 5}), Typed(RGB32, SignedFloat),
         BytesOf<float>({1.0f, 0.5f, 2.0f})},
        {"10-bit unsigned normalised and 2-bit alpha", rgba8, {255, 0, 255, 255},
         Typed(PixelType('r', 'g', 'b', 'a', 10, 10, 10, 2), UnsignedIntegerNorm),
         BytesOf<uint32_t>({0x3FFu << 22 | 0x3FFu << 2 | 3u})},
        {"depth replicates into colour", Typed(PixelType('d', 0, 0, 0, 16, 0, 0, 0), UnsignedShortNorm),
         BytesOf<uint16_t>({65535}), rgba8, {255, 255, 255, 255}},
        {"x fills alpha", Typed(PixelType('r', 'x', 0, 0, 8, 8, 0, 0), UnsignedByteNorm), {1, 99}, rgba8,
         {1, 0, 0, 99}},
        // A mix of lane-wide and narrower channels is one packed word:
        // r16 in bits 16-31, g in 8-15, b in 0-7.
        {"mixed widths pack into one word",
         {PixelType('r', 'g', 'b', 0, 16, 8, 8, 0), {UnsignedShortNorm, UnsignedByteNorm, UnsignedByteNorm, 0}},
         BytesOf<uint32_t>({0xFFFFu << 16 | 0x80u << 8 | 0x01u}), rgba8, {255, 128, 1, 255}},
        {"32-bit integers", Typed(R32, UnsignedIntegerNorm), BytesOf<uint32_t>({0xFFFFFFFFu}),
         Typed(R16, UnsignedShortNorm), BytesOf<uint16_t>({65535})},
        {"signed 32-bit minimum", Typed(R32, SignedInteger), BytesOf<int32_t>({INT32_MIN}), Typed(R8, SignedByte),
         {0x80}},
    };
    // Every conversion covers a single texel; the case name tags any mismatch.
    for (const TexelCase& c : cases)
        EXPECT_EQ(Convert(c.from, c.source, 1, c.to), c.expected) << c.name;
}

TEST(ChannelHelper, HalfNaNStaysNaN)
{
    // The R16 SignedFloat target is one half lane, read back as a 16-bit value.
    const auto out = ValuesOf<uint16_t>(
        Convert(Typed(R32, SignedFloat), BytesOf<float>({NaN}), 1, Typed(R16, SignedFloat)));
    // The size is asserted first so that reading out[0] stays in bounds.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(IsHalfNaN(out[0]));
}

TEST(ChannelHelper, DecodeChannelOfPackedTexel)
{
    const TextureHeader header = MakeHeader(Typed(RGB565, UnsignedShortNorm), 1);
    CPixelEncoder encoder(header, MakeOptions(Typed(RGBA8, UnsignedByteNorm)));
    // The descriptors are read from the encoder, so the test stops unless it reports no flags.
    ASSERT_EQ(encoder.GetFlags(), 0u);
    // Little-endian 0xF800 sets bits 11 to 15, which is red in 5-6-5.
    const uint8_t texel[2] = {0x00, 0xF8};
    const PixelFormatDescriptor& d = encoder.GetSourceDescriptor();
    const ChannelValue red = d.DecodeChannel(ChannelRed, texel);
    // DecodeChannel returns the raw 5-bit value, 31, with its own width, not rescaled to 8 bits.
    EXPECT_EQ(red.value, 31u);
    EXPECT_EQ(red.kind, ChannelValue::KindUnsigned);
    EXPECT_EQ(red.bits, 5);
    EXPECT_EQ(d.DecodeChannel(ChannelGreen, texel).value, 0u);
    EXPECT_EQ(d.DecodeChannel(ChannelBlue, texel).value, 0u);
    // 5-6-5 has no alpha, so decoding it gives KindNone rather than a default.
    EXPECT_EQ(d.DecodeChannel(ChannelAlpha, texel).kind, ChannelValue::KindNone);

    // Missing channels read with their defaults through GetChannelValue.
    auto helper = CreateChannelHelper(&d, const_cast<uint8_t*>(texel));
    // Through the helper, the absent alpha reads as 255, the unspecified channel as 0, and depth
    // as an unsigned value.
    EXPECT_EQ(helper->GetChannelValue(ChannelAlpha).value, 255u);
    EXPECT_EQ(helper->GetChannelValue(ChannelUnspecified).value, 0u);
    EXPECT_EQ(helper->GetChannelValue(ChannelDepth).kind, ChannelValue::KindUnsigned);
}

TEST(ChannelHelper, RunsConvertEveryTexel)
{
    // 5 texels of RGBA8 to 565 and back: each texel on its own 5-6-5 grid.
    std::vector<uint8_t> rgba(20, 255);
    // Red steps 0 to 240, green 255 down to 55, blue 0 to 52; alpha stays 255.
    for (int i = 0; i < 5; ++i)
    {
        rgba[4 * i] = uint8_t(i * 60);
        rgba[4 * i + 1] = uint8_t(255 - i * 50);
        rgba[4 * i + 2] = uint8_t(i * 13);
    }
    const auto packed = Convert(Typed(RGBA8, UnsignedByteNorm), rgba, 5, Typed(RGB565, UnsignedShortNorm));
    const auto back = Convert(Typed(RGB565, UnsignedShortNorm), packed, 5, Typed(RGBA8, UnsignedByteNorm));
    ASSERT_EQ(back.size(), rgba.size());
    // A 5-bit step is 255 / 31 = 8.2 and a 6-bit step is 4.05, so the nearest grid point lies
    // within 4 of every input byte.
    for (size_t i = 0; i < rgba.size(); ++i)
        EXPECT_NEAR(back[i], rgba[i], 4) << i;
}

TEST(ChannelHelper, ChannelsOfUncodableTypeReadNothingAndWriteNothing)
{
    // Such layouts are refused when described; the helpers stay safe with them.
    PixelFormatDescriptor d;
    // A 32-bit texel whose red is a 24-bit SignedFloat at shift 8, a float width with no coding.
    d.bitsPerTexel = 32;
    d.channelCount = 2;
    d.pixelFormat = PixelType('r', 'g', 0, 0, 24, 8, 0, 0).PixelTypeID;
    auto red = std::make_unique<ChannelDescriptor>();
    red->variableType = SignedFloat;
    red->channelId = ChannelRed;
    red->bitWidth = 24;
    red->shift = 8;
    red->laneOrMask = 0xFFFFFF00u;
    d.channels[ChannelRed] = std::move(red);
    // The texel holds distinct bytes, so any write into red's mask would show.
    uint8_t texel[4] = {1, 2, 3, 4};
    const ChannelValue value = d.DecodeChannel(ChannelRed, texel);
    // Decoding yields KindNone and 0 instead of reading the bits.
    EXPECT_EQ(value.kind, ChannelValue::KindNone);
    EXPECT_EQ(value.value, 0u);
    ChannelHelper helper(&d, texel);
    helper.WriteChannel(*d.channels[ChannelRed], ChannelValue::Float(0.5f, 31));
    // Bytes 1 and 3 lie inside red's mask 0xFFFFFF00 and keep their values after the write.
    EXPECT_EQ(texel[3], 4);
    EXPECT_EQ(texel[1], 2);
}
