// The vector loops of the plain-layout conversions against the scalar loops
// and the general step-by-step loop: byte for byte, on every class of float
// value, with both the fastest and the scalar choice of loops.
#include "Support/ConversionTestSupport.h"

#include "Transcode/ConversionPlan.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace keltexture;
using namespace conversion_test;

namespace
{
// Floats of every class the conversion treats apart, with the values whose
// scaled form lands on or beside a rounding tie for 8-bit and 16-bit lanes.
std::vector<float> FloatsOfEveryClass()
{
    std::vector<float> values = {
        0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.7f, 0.1f, 2.0f, 1e30f, -1e30f,
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::signaling_NaN(), std::bit_cast<float>(0x7FC12345u),
        std::numeric_limits<float>::denorm_min(), std::bit_cast<float>(0x007FFFFFu), -std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::min(), std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f),
    };
    for (const double top : {255.0, 65535.0})
        for (const uint32_t k : {0u, 1u, 77u, 127u, 128u, 254u, 32767u, 65534u})
        {
            if (k >= top)
                continue;
            // (k + 0.5) / top and its neighbours: the rounding tie of each lane.
            const float tie = float((k + 0.5) / top);
            values.insert(values.end(), {tie, std::nextafter(tie, 0.0f), std::nextafter(tie, 1.0f), float(k / top)});
        }
    uint32_t seed = 99;
    for (int i = 0; i < 200; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        values.push_back(float(seed >> 8) / float(1 << 24) * 1.2f - 0.1f);
    }
    return values;
}

struct Pair
{
    Layout from;
    Layout to;
    ConversionPlan::Path fastest; // the loop the fastest choice must take
    // The texel count the plan is made for, when it must differ from the
    // test's: 16-bit sources get their tables only for large textures.
    uint64_t planTexels = 0;
};
} // namespace

TEST(LaneKernels, VectorLoopsMatchTheScalarAndGeneralLoopsOnEveryValueClass)
{
    const PixelType RG32('r', 'g', 0, 0, 32, 32, 0, 0);
    const PixelType BGRA8('b', 'g', 'r', 'a', 8, 8, 8, 8), RG8('r', 'g', 0, 0, 8, 8, 0, 0);
    const PixelType BGRA32('b', 'g', 'r', 'a', 32, 32, 32, 32);
    constexpr uint64_t Large = uint64_t(1) << 20;
    using P = ConversionPlan::Path;
    const Pair pairs[] = {
        {Typed(RGBA32, SignedFloat), Typed(RGBA8, UnsignedByteNorm), P::FloatLanes},
        {Typed(RGBA32, SignedFloat), Typed(RGBA16, UnsignedShortNorm), P::FloatLanes},
        {Typed(RGB32, UnsignedFloat), Typed(RGB8, UnsignedByte), P::FloatLanes},
        {Typed(RG32, SignedFloat), Typed(RG8, UnsignedByteNorm), P::FloatLanes},
        {Typed(R32, SignedFloat), Typed(R16, UnsignedShort), P::FloatLanes},
        // Reordered lanes, a colour conversion and a missing channel keep the
        // scalar loops: they must agree too.
        {Typed(RGBA32, SignedFloat), Typed(BGRA8, UnsignedByteNorm), P::Fast},
        {Typed(RGB32, SignedFloat), Typed(RGBA8, UnsignedByteNorm), P::Fast},
        {Typed(RGBA32, SignedFloat), Typed(RGBA8, UnsignedByteNorm, sRGB), P::General},
        // Widening: unsigned lanes (which read as fractions of their largest
        // value, normalised or not) take the division loop; lanes
        // whose tables hold anything else keep the tables.
        {Typed(RGBA8, UnsignedByteNorm), Typed(RGBA32, SignedFloat), P::UnormLanes},
        {Typed(RG8, UnsignedByteNorm), Typed(RG32, SignedFloat), P::UnormLanes},
        {Typed(RGBA16, UnsignedShortNorm), Typed(RGBA32, SignedFloat), P::UnormLanes, Large},
        {Typed(R16, UnsignedShortNorm), Typed(R32, SignedFloat), P::UnormLanes, Large},
        {Typed(RGBA16, UnsignedShortNorm), Typed(RGBA32, SignedFloat), P::General},
        {Typed(RGBA8, UnsignedByteNorm, sRGB), Typed(RGBA32, SignedFloat), P::Fast},
        {Typed(RGBA8, SignedByteNorm), Typed(RGBA32, SignedFloat), P::Fast},
        {Typed(RGBA8, UnsignedByte), Typed(RGBA32, SignedFloat), P::UnormLanes},
        {Typed(RGBA8, UnsignedByteNorm), Typed(BGRA32, SignedFloat), P::Fast},
        {Typed(RGB8, UnsignedByteNorm), Typed(RGBA32, SignedFloat), P::Fast},
    };
    const std::vector<float> values = FloatsOfEveryClass();
    for (const Pair& pair : pairs)
    {
        // A count that leaves a tail after every vector width, and buffers
        // that start one byte past an aligned address.
        const uint32_t texels = uint32_t(values.size()) + 13;
        const TextureHeader header = MakeHeader(pair.from, texels);
        CPixelEncoder encoder(header, MakeOptions(pair.to));
        ASSERT_EQ(encoder.GetFlags(), 0u);
        const PixelFormatDescriptor& from = encoder.GetSourceDescriptor();
        const PixelFormatDescriptor& to = encoder.GetDestinationDescriptor();
        std::vector<uint8_t> source(encoder.GetSourceRunBytes(texels) + 1);
        if (from.bitsPerTexel % 32 == 0)
            for (size_t i = 0; i + 4 <= source.size() - 1; i += 4)
                std::memcpy(source.data() + 1 + i, &values[(i / 4) % values.size()], 4);
        else
            for (size_t i = 0; i < source.size(); ++i)
                source[i] = uint8_t(i * 37 + 11);

        const size_t outBytes = encoder.GetDestinationRunBytes(texels);
        std::vector<uint8_t> general(outBytes + 1, 0xAA);
        for (const LanePaths paths : {LanePaths::Fastest, LanePaths::Scalar})
        {
            const auto plan = ConversionPlan::Create(from, to, pair.planTexels != 0 ? pair.planTexels : texels, paths);
            ASSERT_NE(plan, nullptr);
            if (paths == LanePaths::Fastest)
            {
                EXPECT_EQ(plan->GetPath(), pair.fastest)
                    << std::hex << pair.from.format.PixelTypeID << " to " << pair.to.format.PixelTypeID;
                plan->ConvertGeneral(source.data() + 1, general.data() + 1, texels);
            }
            std::vector<uint8_t> converted(outBytes + 1, 0xAA);
            plan->Convert(source.data() + 1, converted.data() + 1, texels);
            EXPECT_EQ(converted, general) << std::hex << pair.from.format.PixelTypeID << " to "
                                          << pair.to.format.PixelTypeID << (paths == LanePaths::Scalar ? " (scalar)" : "");
            // A run of one texel takes the scalar tail alone.
            std::vector<uint8_t> single(encoder.GetDestinationRunBytes(1));
            plan->Convert(source.data() + 1, single.data(), 1);
            EXPECT_TRUE(std::equal(single.begin(), single.end(), general.begin() + 1));
        }
    }
}

TEST(LaneKernels, FloatLanesFollowTheUnitRuleOnHandPickedValues)
{
    // Independent truth: clamp to [0, 1] (NaN to 0), scale, round half up.
    struct Case
    {
        float value;
        uint8_t unorm8;
        uint16_t unorm16;
    };
    const Case cases[] = {
        {0.7f, 178, 45874},                                    // 178.49999696 and 45874.49921...
        {0.5f, 128, 32768},                                    // 127.5 rounds up, and 32767.5
        {float(0.5 / 255.0), 1, 129},                          // the first 8-bit tie, just above 0.5 as a float
        {std::nextafter(float(0.5 / 255.0), 0.0f), 0, 128},
        {-0.0f, 0, 0},
        {std::numeric_limits<float>::denorm_min(), 0, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
        {std::numeric_limits<float>::infinity(), 255, 65535},
        {-std::numeric_limits<float>::infinity(), 0, 0},
        {1.5f, 255, 65535},
        {std::nextafter(1.0f, 0.0f), 255, 65535},
    };
    for (const LanePaths paths : {LanePaths::Fastest, LanePaths::Scalar})
    {
        // Each value repeated over more than a vector, so both loops see it.
        for (const Case& c : cases)
        {
            std::vector<float> floats(37, c.value);
            std::vector<uint8_t> bytes(floats.size());
            std::vector<uint8_t> words(2 * floats.size());
            FloatsToUnorm8(reinterpret_cast<const uint8_t*>(floats.data()), bytes.data(), floats.size(), paths);
            FloatsToUnorm16(reinterpret_cast<const uint8_t*>(floats.data()), words.data(), floats.size(), paths);
            for (size_t i = 0; i < floats.size(); ++i)
            {
                ASSERT_EQ(bytes[i], c.unorm8) << c.value << " at " << i;
                ASSERT_EQ(words[2 * i] | words[2 * i + 1] << 8, c.unorm16) << c.value << " at " << i;
            }
        }
    }
}

TEST(LaneKernels, WideningLoopsGiveTheNormalisedValueOfEveryLaneValue)
{
    // Every 8-bit and 16-bit value, after a one-byte offset and with a tail,
    // against the value the channel helpers give it (independent of the
    // loops' own scalar rule).
    for (const uint32_t bits : {8u, 16u})
    {
        const uint32_t top = MaxOfBits(bits);
        const size_t count = size_t(top) + 1 + 7;
        const size_t laneBytes = bits / 8;
        std::vector<uint8_t> lanes(count * laneBytes + 1);
        for (size_t i = 0; i < count; ++i)
            StoreLittleEndian(lanes.data() + 1 + i * laneBytes, uint32_t(laneBytes), uint32_t(i % (top + 1)));
        for (const LanePaths paths : {LanePaths::Fastest, LanePaths::Scalar})
        {
            std::vector<uint8_t> floats(4 * count + 1);
            (bits == 8 ? Unorm8ToFloats : Unorm16ToFloats)(lanes.data() + 1, floats.data() + 1, count, paths);
            for (size_t i = 0; i < count; ++i)
            {
                const uint32_t raw = uint32_t(i % (top + 1));
                const float expected = ChannelValue::Unsigned(raw, bits).GetNormalised();
                ASSERT_EQ(uint32_t(LoadLittleEndian(floats.data() + 1 + 4 * i, 4)), std::bit_cast<uint32_t>(expected))
                    << bits << "-bit value " << raw << (paths == LanePaths::Scalar ? " (scalar)" : "");
            }
        }
    }
}
