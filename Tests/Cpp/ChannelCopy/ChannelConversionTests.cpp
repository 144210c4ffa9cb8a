// The channel-copy value conversion: every 8- and 16-bit source value swept
// against closed forms worked out with exact integer arithmetic, a table of
// single values (32-bit and float sources included) computed by hand, the
// Luminance and Intensity values whose precision and order show in the
// result, and the explicit handling of NaN and infinities.
#include "ChannelCopy/ChannelConversion.h"
#include "ChannelCopy/ChannelCopyKernel.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace keltexture;

namespace
{

uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

constexpr float Inf = std::numeric_limits<float>::infinity();

// The exact quotient v * numerator / denominator truncated toward zero (C++
// integer division truncates toward zero), then kept to `bits` low bits as a
// signed or unsigned value.
int64_t ExactTruncated(int64_t v, int64_t numerator, int64_t denominator)
{
    return v * numerator / denominator;
}

template <typename T>
T LowBits(int64_t value)
{
    return T(value); // modular narrowing
}

// Every value of a source type, as int64.
template <typename SrcT>
std::vector<int64_t> AllValues()
{
    std::vector<int64_t> values;
    for (int64_t v = StorageTraits<SrcT>::Lowest; v <= int64_t(StorageTraits<SrcT>::Largest); ++v)
        values.push_back(v);
    return values;
}

// For 8-bit sources every product with an 8- or 16-bit scale is exact in
// single precision and every quotient lies at least 1/127 from the next
// integer, so the conversion is the exact quotient truncated and wrapped.
template <typename SrcT, typename DstT>
void ExpectExactQuotientsFrom8Bit()
{
    const int64_t c = int64_t(StorageTraits<DstT>::Largest);
    const int64_t s = int64_t(StorageTraits<SrcT>::Largest);
    for (const int64_t v : AllValues<SrcT>())
        ASSERT_EQ((ConvertChannelValue<SrcT, DstT>(SrcT(v))), LowBits<DstT>(ExactTruncated(v, c, s)))
            << "source " << v << " from " << sizeof(SrcT) << "-byte source";
}

// The single-precision quotient, formed independently: the product rounded to
// single precision through an exact 64-bit integer, the quotient taken in
// double precision and then rounded to single precision.
float SingleQuotient(int64_t v, float destinationScale, float sourceScale)
{
    const float product = float(double(v) * double(destinationScale)); // the exact product rounded once
    return float(double(product) / double(sourceScale));
}

// The value one source texel gives for a source channel name, copied into
// the only channel (Red) of a one-texel destination.
template <typename DstT, typename SrcT, size_t SrcN>
DstT Derived(const std::array<SrcT, SrcN>& texel, const char* letters, int32_t sourceName)
{
    uint8_t bytes[4] = {};
    for (size_t i = 0; i < SrcN; ++i)
        bytes[i] = uint8_t(letters[i]);
    const uint8_t bits = uint8_t(8 * sizeof(SrcT));
    const PixelType sourceFormat(bytes[0], bytes[1], bytes[2], bytes[3], bits, SrcN > 1 ? bits : 0, SrcN > 2 ? bits : 0,
                                 SrcN > 3 ? bits : 0);
    const PixelType destinationFormat('r', 0, 0, 0, uint8_t(8 * sizeof(DstT)), 0, 0, 0);
    ChannelMap sourceMap{}, destinationMap{};
    EXPECT_TRUE(GetChannelIndices(sourceFormat, sourceMap));
    EXPECT_TRUE(GetChannelIndices(destinationFormat, destinationMap));
    const int32_t destinationName = Red;
    DstT result{};
    EXPECT_TRUE((CopyPixelChannels<SrcT, uint32_t(SrcN), DstT, 1>(texel.data(), &result, 1, 1, 1, 1, &destinationName,
                                                                  &sourceName, sourceMap, destinationMap)));
    return result;
}

} // namespace

TEST(ChannelConversion, ByteSourcesGiveTheExactQuotientTruncatedAndWrapped)
{
    ExpectExactQuotientsFrom8Bit<uint8_t, uint8_t>();
    ExpectExactQuotientsFrom8Bit<uint8_t, int8_t>();
    ExpectExactQuotientsFrom8Bit<uint8_t, uint16_t>();
    ExpectExactQuotientsFrom8Bit<uint8_t, int16_t>();
    ExpectExactQuotientsFrom8Bit<int8_t, uint8_t>();
    ExpectExactQuotientsFrom8Bit<int8_t, int8_t>();
    ExpectExactQuotientsFrom8Bit<int8_t, uint16_t>();
    ExpectExactQuotientsFrom8Bit<int8_t, int16_t>();

    // The closed forms as written for them.
    for (int v = 0; v <= 255; ++v)
    {
        ASSERT_EQ((ConvertChannelValue<uint8_t, uint8_t>(uint8_t(v))), v);
        ASSERT_EQ((ConvertChannelValue<uint8_t, uint16_t>(uint8_t(v))), 257 * v);
        ASSERT_EQ((ConvertChannelValue<uint8_t, int8_t>(uint8_t(v))), 127 * v / 255);
        ASSERT_EQ((ConvertChannelValue<uint8_t, int16_t>(uint8_t(v))), 32767 * v / 255);
    }
    for (int v = -128; v <= 127; ++v)
    {
        ASSERT_EQ((ConvertChannelValue<int8_t, int8_t>(int8_t(v))), v);
        if (v >= 0 && v <= 126)
        {
            ASSERT_EQ((ConvertChannelValue<int8_t, uint8_t>(int8_t(v))), 2 * v);
        }
        if (v >= 0)
        {
            ASSERT_EQ((ConvertChannelValue<int8_t, uint16_t>(int8_t(v))), 516 * v + 3 * v / 127);
        }
        if (v >= -126 && v <= 126)
        {
            ASSERT_EQ((ConvertChannelValue<int8_t, int16_t>(int8_t(v))), 258 * v);
        }
    }
}

TEST(ChannelConversion, ShortSourcesIntoByteTypesGiveTheExactQuotient)
{
    for (const int64_t v : AllValues<uint16_t>())
    {
        ASSERT_EQ((ConvertChannelValue<uint16_t, uint8_t>(uint16_t(v))), v / 257) << v;
        ASSERT_EQ((ConvertChannelValue<uint16_t, int8_t>(uint16_t(v))), 127 * v / 65535) << v;
        ASSERT_EQ((ConvertChannelValue<uint16_t, int16_t>(uint16_t(v))), 32767 * v / 65535) << v;
    }
    for (const int64_t v : AllValues<int16_t>())
    {
        ASSERT_EQ((ConvertChannelValue<int16_t, uint8_t>(int16_t(v))), LowBits<uint8_t>(255 * v / 32767)) << v;
        ASSERT_EQ((ConvertChannelValue<int16_t, int8_t>(int16_t(v))), int8_t(127 * v / 32767)) << v;
    }
}

// A 16-bit copy into a 16-bit type rounds its product to 24 bits, so some
// values land one step off the exact quotient: exactly the sets counted here.
TEST(ChannelConversion, ShortToShortCopiesMoveExactlyTheCountedValues)
{
    // uint16 into uint16: 512 values one lower, 64 in each octave from 256 up.
    std::vector<int> lowerPerOctave(17, 0);
    int lower = 0;
    for (const int64_t v : AllValues<uint16_t>())
    {
        const int64_t got = ConvertChannelValue<uint16_t, uint16_t>(uint16_t(v));
        ASSERT_TRUE(got == v || got == v - 1) << v;
        if (got == v - 1)
        {
            ++lower;
            ++lowerPerOctave[std::bit_width(uint64_t(v)) - 1];
        }
    }
    EXPECT_EQ(lower, 512);
    for (int octave = 8; octave <= 15; ++octave)
        EXPECT_EQ(lowerPerOctave[octave], 64) << "octave " << octave;
    for (int v = 0; v <= 258; ++v)
        ASSERT_EQ((ConvertChannelValue<uint16_t, uint16_t>(uint16_t(v))), v);
    EXPECT_EQ((ConvertChannelValue<uint16_t, uint16_t>(259)), 258);
    EXPECT_EQ((ConvertChannelValue<uint16_t, uint16_t>(65535)), 65535);

    // int16 into int16: 1536 values one step nearer zero, 128 in each octave
    // from 512 to 32767 and as many negatives.
    std::vector<int> nearerPerOctave(16, 0);
    int nearer = 0;
    for (const int64_t v : AllValues<int16_t>())
    {
        const int64_t got = ConvertChannelValue<int16_t, int16_t>(int16_t(v));
        const int64_t towardZero = v > 0 ? v - 1 : v + 1;
        ASSERT_TRUE(got == v || (v != 0 && got == towardZero)) << v;
        if (got != v)
        {
            ++nearer;
            if (v > 0)
                ++nearerPerOctave[std::bit_width(uint64_t(v)) - 1];
        }
    }
    EXPECT_EQ(nearer, 1536);
    for (int octave = 9; octave <= 14; ++octave)
        EXPECT_EQ(nearerPerOctave[octave], 128) << "octave " << octave;
    for (const int v : {32767, -32767, -32768, 16384, 1, 0, -1})
        EXPECT_EQ((ConvertChannelValue<int16_t, int16_t>(int16_t(v))), v);
    EXPECT_EQ((ConvertChannelValue<int16_t, int16_t>(515)), 514);
    EXPECT_EQ((ConvertChannelValue<int16_t, int16_t>(-515)), -514);
    EXPECT_EQ((ConvertChannelValue<int16_t, int16_t>(32736)), 32735);

    // int16 into uint16: the exact quotient but for 126 values one step
    // farther from zero (63 just below 32767, and their negatives), wrapped.
    int farther = 0;
    for (const int64_t v : AllValues<int16_t>())
    {
        const int64_t exact = 65535 * v / 32767;
        const int64_t got = int64_t(ConvertChannelValue<int16_t, uint16_t>(int16_t(v)));
        const int64_t away = exact + (v > 0 ? 1 : -1);
        if (got == int64_t(uint16_t(exact)))
            continue;
        ASSERT_EQ(got, int64_t(uint16_t(away))) << v;
        ASSERT_GE(std::abs(v), 32672) << v;
        ++farther;
    }
    EXPECT_EQ(farther, 126);
    EXPECT_EQ((ConvertChannelValue<int16_t, uint16_t>(32766)), 65533);
    EXPECT_EQ((ConvertChannelValue<int16_t, uint16_t>(-1)), 65534);
    EXPECT_EQ((ConvertChannelValue<int16_t, uint16_t>(-32768)), 65535);
}

TEST(ChannelConversion, SmallSourcesInto32BitTypesGiveTheSinglePrecisionQuotient)
{
    auto sweep = [](auto tag) {
        using SrcT = typename decltype(tag)::Type;
        const float s = StorageTraits<SrcT>::LargestAsFloat;
        for (const int64_t v : AllValues<SrcT>())
        {
            const float u = SingleQuotient(v, 4294967296.0f, s);
            const float i = SingleQuotient(v, 2147483648.0f, s);
            const uint32_t expectedU =
                u >= 4294967296.0f ? 4294967295u : uint32_t(int64_t(u)); // negatives wrap modulo 2^32
            const int32_t expectedI = i >= 2147483648.0f ? INT32_MAX : i < -2147483648.0f ? INT32_MIN : int32_t(i);
            ASSERT_EQ((ConvertChannelValue<SrcT, uint32_t>(SrcT(v))), expectedU) << v;
            ASSERT_EQ((ConvertChannelValue<SrcT, int32_t>(SrcT(v))), expectedI) << v;
        }
        EXPECT_EQ((ConvertChannelValue<SrcT, uint32_t>(StorageTraits<SrcT>::Largest)), 4294967295u);
        EXPECT_EQ((ConvertChannelValue<SrcT, int32_t>(StorageTraits<SrcT>::Largest)), INT32_MAX);
    };
    sweep(StorageTag<uint8_t>{});
    sweep(StorageTag<int8_t>{});
    sweep(StorageTag<uint16_t>{});
    sweep(StorageTag<int16_t>{});
}

TEST(ChannelConversion, SmallSourcesIntoFloatScaleOntoTheFloatRange)
{
    auto sweep = [](auto tag) {
        using SrcT = typename decltype(tag)::Type;
        const double s = double(StorageTraits<SrcT>::LargestAsFloat);
        float previous = -Inf;
        for (const int64_t v : AllValues<SrcT>())
        {
            const float got = ConvertChannelValue<SrcT, float>(SrcT(v));
            // Monotonic, with the sign of the source, and within half a unit
            // in the last place of the exact quotient once finite.
            ASSERT_GE(got, previous) << v;
            previous = got;
            if (v == -int64_t(s) - 1)
            {
                ASSERT_EQ(got, -Inf) << v; // one source step below -S leaves the float range
                continue;
            }
            const double exact = double(v) / s * double(FLT_MAX);
            ASSERT_TRUE(std::isfinite(got)) << v;
            ASSERT_LE(std::abs(double(got) - exact), std::abs(exact) * 0x1p-24 * 1.0000001) << v;
        }
        EXPECT_EQ(Bits(ConvertChannelValue<SrcT, float>(StorageTraits<SrcT>::Largest)), Bits(FLT_MAX));
        EXPECT_EQ(Bits(ConvertChannelValue<SrcT, float>(SrcT(0))), 0u);
        if constexpr (std::is_signed_v<SrcT>)
        {
            EXPECT_EQ((ConvertChannelValue<SrcT, float>(SrcT(-StorageTraits<SrcT>::Largest))), -FLT_MAX);
        }
    };
    sweep(StorageTag<uint8_t>{});
    sweep(StorageTag<int8_t>{});
    sweep(StorageTag<uint16_t>{});
    sweep(StorageTag<int16_t>{});
}

// Single values, each computed by hand from the rule (single precision,
// multiply first, truncate, low bits for negatives into unsigned types).
TEST(ChannelConversion, SingleValuesOfEveryPairOfTypes)
{
    struct Case
    {
        StorageType source;
        double value;
        StorageType destination;
        double expected; // compared bit for bit as the destination type
    };
    using S = StorageType;
    const double fmax = double(FLT_MAX);
    const double half = double(FLT_MAX) / 2; // exactly representable
    const Case cases[] = {
        // 8- and 16-bit sources, including the surprising values.
        {S::Int8, -1, S::UInt8, 254},
        {S::Int8, -128, S::UInt8, 255},
        {S::Int8, 127, S::UInt8, 255},
        {S::Int8, -127, S::UInt8, 1},
        {S::Int8, -128, S::Int16, 32511},
        {S::Int8, -1, S::UInt16, 65020},
        {S::Int8, -127, S::UInt16, 1},
        {S::Int8, -127, S::UInt32, 0},
        {S::Int8, -128, S::Int32, INT32_MIN},
        {S::Int8, -127, S::Int32, INT32_MIN},
        {S::Int16, -32767, S::UInt32, 0},
        {S::Int16, -32768, S::Int32, INT32_MIN},
        {S::Int16, 32766, S::UInt16, 65533},
        {S::Int16, 16384, S::UInt8, 127},
        {S::Int16, 129, S::UInt8, 1},
        {S::Int16, 128, S::UInt8, 0},
        {S::Int16, -129, S::UInt8, 255},
        {S::Int16, -32767, S::UInt8, 1},
        {S::Int16, -32768, S::UInt8, 1},
        {S::Int16, -32768, S::Int8, -127},
        {S::Int16, 259, S::Int8, 1},
        {S::Int16, 258, S::Int8, 0},
        {S::Int16, -259, S::Int8, -1},
        {S::Int16, 32766, S::UInt32, 4294836224.0},
        {S::Int16, 16384, S::UInt32, 2147549184.0},
        {S::Int16, 1, S::UInt32, 131076},
        {S::Int16, 32766, S::Int32, 2147418112},
        {S::Int16, 16384, S::Int32, 1073774592},
        {S::Int16, 1, S::Int32, 65538},
        {S::Int16, -1, S::Int32, -65538},
        {S::Int16, -32768, S::Float, -double(Inf)},
        {S::Int8, -128, S::Float, -double(Inf)},
        {S::Int16, 32767, S::Float, fmax},
        {S::Int16, -32767, S::Float, -fmax},
        {S::UInt8, 1, S::UInt32, 16843010},
        {S::UInt8, 3, S::Int8, 1},
        {S::UInt8, 2, S::Int8, 0},
        // uint32 sources: the source is rounded to single precision first.
        {S::UInt32, 65537, S::UInt16, 1},
        {S::UInt32, 131076, S::Int16, 1},
        {S::UInt32, 16843010, S::UInt8, 1},
        {S::UInt32, 16843009, S::UInt8, 0},
        {S::UInt32, 33818638, S::Int8, 1},
        {S::UInt32, 2147483647, S::UInt16, 32767},
        {S::UInt32, 4294967167.0, S::UInt8, 254},
        {S::UInt32, 4294967168.0, S::Int16, 32767},
        {S::UInt32, 4294967295.0, S::UInt8, 255},
        {S::UInt32, 16777217, S::UInt32, 16777216},
        {S::UInt32, 16777219, S::UInt32, 16777220},
        {S::UInt32, 3000000000.0, S::UInt32, 3000000000.0},
        {S::UInt32, 4294967167.0, S::UInt32, 4294967040.0},
        {S::UInt32, 4294967168.0, S::UInt32, 4294967295.0},
        {S::UInt32, 3, S::Int32, 1},
        {S::UInt32, 2147483647, S::Int32, 1073741824},
        {S::UInt32, 4294967167.0, S::Int32, 2147483520},
        {S::UInt32, 4294967295.0, S::Int32, INT32_MAX},
        {S::UInt32, 1, S::Float, fmax * 0x1p-32}, // 0x6f7fffff
        {S::UInt32, 2147483648.0, S::Float, half},
        {S::UInt32, 4294967295.0, S::Float, fmax},
        // int32 sources.
        {S::Int32, 65537, S::UInt16, 2},
        {S::Int32, 98304, S::Int16, 1},
        {S::Int32, 8421505, S::UInt8, 1},
        {S::Int32, 8421504, S::UInt8, 0},
        {S::Int32, 16777216, S::UInt16, 511},
        {S::Int32, 2147483583, S::UInt8, 254},
        {S::Int32, 2147483584, S::UInt8, 255},
        {S::Int32, -8421504, S::Int16, -128},
        {S::Int32, -1073741824, S::Int8, -63},
        {S::Int32, INT32_MIN, S::Int16, -32767},
        {S::Int32, -1073741824, S::UInt8, 129},    // low bits of -127
        {S::Int32, -1073741824, S::UInt16, 32769}, // low bits of -32767
        {S::Int32, INT32_MIN, S::UInt8, 1},
        {S::Int32, 1, S::UInt32, 2},
        {S::Int32, 16777217, S::Int32, 16777216},
        {S::Int32, 123456789, S::Int32, 123456792},
        {S::Int32, 123456789, S::UInt32, 246913584},
        {S::Int32, 2147483583, S::UInt32, 4294967040.0},
        {S::Int32, 2147483584, S::UInt32, 4294967295.0},
        {S::Int32, -1, S::UInt32, 4294967294.0}, // low 32 bits of -2
        {S::Int32, INT32_MIN, S::UInt32, 0},     // low 32 bits of -2^32
        {S::Int32, -2147483647, S::Int32, INT32_MIN},
        {S::Int32, 1, S::Float, fmax * 0x1p-31}, // 0x6fffffff
        {S::Int32, 1073741824, S::Float, half},
        {S::Int32, INT32_MIN, S::Float, -fmax},
        {S::Int32, 2147483584, S::Float, fmax},
        // float sources: the float maximum is the full scale.
        {S::Float, 1.0, S::UInt8, 0},
        {S::Float, 1.0e34, S::UInt16, 1},
        {S::Float, 1.0e36, S::UInt16, 192},
        {S::Float, 2.0e36, S::UInt8, 1},
        {S::Float, 3.0e36, S::Int8, 1},
        {S::Float, 1.0e38, S::UInt8, 74},
        {S::Float, 1.0e38, S::Int16, 9629},
        {S::Float, half, S::UInt8, 127},
        {S::Float, half, S::UInt16, 32767},
        {S::Float, 3.0e38, S::UInt16, 57777},
        {S::Float, fmax, S::Int16, 32767},
        {S::Float, -1.0e38, S::Int8, -37},
        {S::Float, -fmax, S::Int8, -127},
        {S::Float, -fmax, S::Int16, -32767},
        {S::Float, -1.0e38, S::UInt8, 182},    // low bits of -74
        {S::Float, -1.0e38, S::UInt16, 46277}, // low bits of -19259
        {S::Float, -fmax, S::UInt8, 1},
        {S::Float, 1.58e29, S::UInt32, 1},
        {S::Float, 1.6e29, S::UInt32, 2},
        {S::Float, 1.6e29, S::Int32, 1},
        {S::Float, 1.0e30, S::UInt32, 12},
        {S::Float, 1.0e35, S::UInt32, 1262177},
        {S::Float, 1.0e35, S::Int32, 631088},
        {S::Float, half, S::UInt32, 2147483648.0},
        {S::Float, fmax, S::UInt32, 4294967295.0},
        {S::Float, fmax, S::Int32, INT32_MAX},
        {S::Float, -fmax, S::Int32, INT32_MIN},
        {S::Float, -half, S::Int32, -1073741824},
        {S::Float, 3.0e38, S::UInt32, 3786532608.0},
        {S::Float, -fmax, S::UInt32, 0},              // low 32 bits of -2^32
        {S::Float, -1.0e30, S::UInt32, 4294967284.0}, // low 32 bits of -12
        {S::Float, 2.0, S::Float, 2.0},
        {S::Float, 1.0e-45, S::Float, 1.0e-45},
        {S::Float, fmax, S::Float, fmax},
    };
    for (const Case& c : cases)
    {
        const bool ok = VisitStorageType(c.source, [&](auto sourceTag) {
            using SrcT = typename decltype(sourceTag)::Type;
            return VisitStorageType(c.destination, [&](auto destinationTag) {
                using DstT = typename decltype(destinationTag)::Type;
                const SrcT source = std::is_same_v<SrcT, float> ? SrcT(float(c.value)) : SrcT(int64_t(c.value));
                const DstT got = ConvertChannelValue<SrcT, DstT>(source);
                const DstT expected = std::is_same_v<DstT, float> ? DstT(float(c.expected)) : DstT(int64_t(c.expected));
                EXPECT_EQ(std::memcmp(&got, &expected, sizeof(DstT)), 0)
                    << "source type " << int(c.source) << " value " << c.value << " into type " << int(c.destination)
                    << ": got " << double(got) << ", expected " << c.expected;
                return true;
            });
        });
        EXPECT_TRUE(ok);
    }
    // -0.0 keeps its sign in a float copy.
    EXPECT_EQ(Bits((ConvertChannelValue<float, float>(-0.0f))), 0x80000000u);
}

// NaN and infinities from float sources never reach an undefined conversion:
// NaN gives 0, +Inf the type's largest value, -Inf its lowest; a float
// destination receives them as they are.
TEST(ChannelConversion, NaNAndInfinitiesGiveExplicitValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto check = [&](auto tag) {
        using DstT = typename decltype(tag)::Type;
        if constexpr (std::is_same_v<DstT, float>)
        {
            EXPECT_TRUE(std::isnan(ConvertChannelValue<float, float>(nan)));
            EXPECT_EQ((ConvertChannelValue<float, float>(Inf)), Inf);
            EXPECT_EQ((ConvertChannelValue<float, float>(-Inf)), -Inf);
        }
        else
        {
            EXPECT_EQ((ConvertChannelValue<float, DstT>(nan)), DstT(0));
            EXPECT_EQ((ConvertChannelValue<float, DstT>(-nan)), DstT(0));
            EXPECT_EQ((ConvertChannelValue<float, DstT>(Inf)), StorageTraits<DstT>::Largest);
            EXPECT_EQ((ConvertChannelValue<float, DstT>(-Inf)), StorageTraits<DstT>::Lowest);
            EXPECT_EQ(FinishChannelValue<DstT>(nan), DstT(0));
        }
        return true;
    };
    for (uint32_t t = 0; t < NumStorageTypes; ++t)
        VisitStorageType(StorageType(t), check);
    // Doubles beyond the float range become infinities explicitly, and the
    // rounding boundary is that of round-to-nearest.
    EXPECT_EQ(NarrowToFloat(double(FLT_MAX) + 0x1p103), Inf);
    EXPECT_EQ(NarrowToFloat(double(FLT_MAX) + 0x1p102), FLT_MAX);
    EXPECT_EQ(NarrowToFloat(-1e300), -Inf);
}

// Luminance weighs the untruncated scaled values in single precision, Red and
// Green first; Intensity sums in single precision in position order and
// divides (double precision into float). Each value below tells one of these
// apart from a plausible alternative.
TEST(ChannelConversion, LuminanceAndIntensityKeepTheirPrecisionAndOrder)
{
    using U8x4 = std::array<uint8_t, 4>;
    // The telling texels of a uint8 source (Luminance, Intensity, Unspecified).
    const struct
    {
        U8x4 texel;
        uint8_t luminance, intensity, unspecified;
    } telling[] = {
        {{255, 0, 0, 0}, 54, 85, 0},      {{0, 255, 0, 0}, 182, 85, 0},     {{0, 0, 255, 0}, 18, 85, 0},
        {{10, 20, 31, 200}, 18, 20, 200}, {{13, 13, 13, 255}, 12, 13, 255}, {{255, 255, 255, 255}, 255, 255, 255},
    };
    for (const auto& t : telling)
    {
        EXPECT_EQ(Derived<uint8_t>(t.texel, "rgba", Luminance), t.luminance);
        EXPECT_EQ(Derived<uint8_t>(t.texel, "rgba", Intensity), t.intensity);
        EXPECT_EQ(Derived<uint8_t>(t.texel, "rgba", Unspecified), t.unspecified);
    }
    // A fused multiply-add would give 71.
    EXPECT_EQ(Derived<uint8_t>(std::array<uint8_t, 3>{6, 88, 94}, "rgb", Luminance), 70);
    EXPECT_EQ(Derived<int8_t>(std::array<int8_t, 3>{13, 13, 13}, "rgb", Luminance), 12);
    EXPECT_EQ(Derived<uint8_t>(std::array<int8_t, 3>{13, 13, 13}, "rgb", Luminance), 26);
    EXPECT_EQ(Derived<int8_t>(std::array<int8_t, 3>{-13, -13, -13}, "rgb", Luminance), -12);
    EXPECT_EQ(Derived<uint8_t>(std::array<int8_t, 3>{-13, -13, -13}, "rgb", Luminance), 230);
    EXPECT_EQ(Derived<uint8_t>(std::array<int16_t, 3>{16384, 16384, 16384}, "rgb", Luminance), 127);

    using U32x3 = std::array<uint32_t, 3>;
    // Adding Green and Blue first would give 38117.
    EXPECT_EQ(Derived<uint16_t>(U32x3{4025049961u, 2058570005u, 2356291646u}, "rgb", Luminance), 38118);
    // Double precision would give 46570.
    EXPECT_EQ(Derived<uint16_t>(U32x3{3676681589u, 3011469583u, 1615762162u}, "rgb", Luminance), 46571);
    // Weighting before scaling would give 129.
    EXPECT_EQ(Derived<uint8_t>(U32x3{2711544851u, 2231684715u, 2391227u}, "rgb", Luminance), 128);
    // Reverse order or multiplying by a third would give 33814.
    EXPECT_EQ(Derived<uint16_t>(U32x3{3131443737u, 2567449506u, 949310719u}, "rgb", Intensity), 33813);
    // Averaging truncated values would give 93.
    EXPECT_EQ(Derived<uint8_t>(U32x3{1243862422u, 776213899u, 2744112455u}, "rgb", Intensity), 94);
    // Double precision would give 11695.
    EXPECT_EQ(Derived<int16_t>(U32x3{4195286231u, 163622691u, 240285643u}, "rgb", Intensity), 11696);
    EXPECT_EQ(Derived<uint32_t>(U32x3{13, 13, 13}, "rgb", Luminance), 12u);
    EXPECT_EQ(Derived<int32_t>(U32x3{1000, 2000, 3000}, "rgb", Luminance), 929);
    EXPECT_EQ(Derived<int32_t>(std::array<int32_t, 3>{13, 13, 13}, "rgb", Luminance), 12);
    EXPECT_EQ(Derived<uint32_t>(std::array<int32_t, 3>{13, 13, 13}, "rgb", Luminance), 25u);
    EXPECT_EQ(Derived<int32_t>(std::array<int32_t, 3>{-992, -992, -992}, "rgb", Luminance), -991);
    // Intensity of two uint8 channels: the mean truncated; Alpha left out.
    EXPECT_EQ(Derived<uint8_t>(std::array<uint8_t, 2>{101, 8}, "rg", Intensity), 54);
    EXPECT_EQ(Derived<uint8_t>(std::array<uint8_t, 2>{101, 7}, "ra", Intensity), 101);
    EXPECT_EQ(Derived<uint32_t>(std::array<uint32_t, 4>{10, 999, 20, 30}, "rabg", Intensity), 20u);
    EXPECT_EQ(Derived<uint32_t>(std::array<int32_t, 3>{3, 6, 100}, "rga", Intensity), 9u);

    // Into float: full-scale values never overflow, and the single-precision
    // texel (255, 255, 0) has an Intensity of two thirds of the maximum.
    const float fmax = FLT_MAX;
    EXPECT_EQ(Derived<float>(std::array<uint8_t, 3>{255, 255, 255}, "rgb", Luminance), fmax);
    EXPECT_EQ(Derived<float>(std::array<float, 3>{fmax, fmax, fmax}, "rgb", Luminance), fmax);
    EXPECT_EQ(Derived<float>(std::array<float, 3>{fmax, fmax, fmax}, "rgb", Intensity), fmax);
    EXPECT_EQ(Derived<float>(std::array<int32_t, 3>{INT32_MAX, INT32_MAX, INT32_MAX}, "rgb", Intensity), fmax);
    EXPECT_EQ(Derived<float>(std::array<uint8_t, 3>{255, 255, 0}, "rgb", Intensity), float(double(fmax) * 2 / 3));
    EXPECT_EQ(Bits(Derived<float>(std::array<float, 3>{0.25f, 0.5f, 1.0f}, "rgb", Intensity)), 0x3f155555u);
    EXPECT_EQ(Bits(Derived<float>(std::array<float, 4>{0.2f, 0.25f, 0.5f, 1.0f}, "argb", Intensity)), 0x3f155555u);
    EXPECT_EQ(Bits(Derived<float>(std::array<float, 3>{1.0f, 0.0f, 0.0f}, "rgb", Luminance)), 0x3e59b3d0u);
    EXPECT_EQ(Derived<float>(std::array<int8_t, 3>{-128, 5, 5}, "rgb", Intensity), -Inf);
    EXPECT_EQ(Derived<uint32_t>(std::array<float, 3>{fmax, 0.0f, 0.0f}, "rgb", Luminance), 913110016u);
    EXPECT_EQ(Derived<int32_t>(std::array<float, 2>{fmax, -fmax}, "rg", Intensity), 0);
    EXPECT_EQ(Derived<uint8_t>(std::array<float, 3>{1.0e38f, 2.0e38f, 3.0e38f}, "rgb", Luminance), 139);
    EXPECT_EQ(Derived<int16_t>(std::array<float, 3>{1.0e38f, 2.0e38f, 3.0e38f}, "rgb", Luminance), 17906);
    EXPECT_EQ(Derived<uint8_t>(std::array<float, 4>{fmax, fmax, fmax, 0.0f}, "rgbx", Intensity), 191);

    // The weights add up to exactly 1 in single precision.
    EXPECT_EQ(Bits(LuminanceWeightRed), 0x3E59B3D0u);
    EXPECT_EQ(Bits(LuminanceWeightGreen), 0x3F371759u);
    EXPECT_EQ(Bits(LuminanceWeightBlue), 0x3D93DD98u);
    EXPECT_EQ((LuminanceWeightRed + LuminanceWeightGreen) + LuminanceWeightBlue, 1.0f);
}

// The source maximum reaches the destination maximum as a value, as the
// Luminance of a white texel and as its Intensity, for every pair of types;
// an Intensity of no values (the only channel is Alpha) has fixed results.
TEST(ChannelConversion, FullScaleAndEmptyIntensityInEveryPairOfTypes)
{
    for (uint32_t s = 0; s < NumStorageTypes; ++s)
        for (uint32_t d = 0; d < NumStorageTypes; ++d)
            VisitStorageType(StorageType(s), [&](auto sourceTag) {
                using SrcT = typename decltype(sourceTag)::Type;
                return VisitStorageType(StorageType(d), [&](auto destinationTag) {
                    using DstT = typename decltype(destinationTag)::Type;
                    const SrcT top = StorageTraits<SrcT>::Largest;
                    const DstT expected = StorageTraits<DstT>::Largest;
                    const std::array<SrcT, 3> white{top, top, top};
                    EXPECT_EQ((ConvertChannelValue<SrcT, DstT>(top)), expected) << s << " into " << d;
                    EXPECT_EQ(Derived<DstT>(white, "rgb", Luminance), expected) << s << " into " << d;
                    EXPECT_EQ(Derived<DstT>(white, "rgb", Intensity), expected) << s << " into " << d;
                    EXPECT_EQ((ConvertChannelValue<SrcT, DstT>(SrcT(0))), DstT(0)) << s << " into " << d;

                    const DstT empty = Derived<DstT>(std::array<SrcT, 1>{top}, "a", Intensity);
                    if constexpr (std::is_same_v<DstT, float>)
                    {
                        EXPECT_TRUE(std::isnan(empty)) << s;
                    }
                    else if constexpr (std::is_same_v<DstT, int32_t>)
                        EXPECT_EQ(empty, INT32_MIN) << s;
                    else
                        EXPECT_EQ(empty, DstT(0)) << s << " into " << d;
                    return true;
                });
            });
}
