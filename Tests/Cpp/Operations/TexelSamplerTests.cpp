// The linear and Catmull-Rom texel samplers on hand-computed cases: exact
// texels at integer positions, truncation of single-precision weights, edge
// taps, overshoot clamps, and the cubic range that starts at 0 for signed
// and float types.
#include "Operations/TexelSamplers.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

using namespace keltexture;

namespace
{

// A dense texel grid for the samplers, laid out x fastest, then y, then z, so texel (x, y, z) sits
// at index (z * height + y) * width + x.
template <typename T, uint32_t N = 1>
struct Surface
{
    uint32_t width, height, depth;
    std::vector<Pixel<T, N>> texels;

    // The size is computed in size_t so that w * h * d cannot wrap in 32 bits; every channel of
    // every texel gets the same value.
    Surface(uint32_t w, uint32_t h, uint32_t d, T value) : width(w), height(h), depth(d), texels(size_t(w) * h * d)
    {
        for (Pixel<T, N>& p : texels)
            for (T& c : p.channels)
                c = value;
    }
    // A one-row surface: width is the list length, and only channel 0 is set, while the other
    // channels stay value-initialized.
    Surface(std::initializer_list<T> row) : width(uint32_t(row.size())), height(1), depth(1), texels(row.size())
    {
        for (size_t i = 0; i < row.size(); ++i)
            texels[i].channels[0] = row.begin()[i];
    }
    // Samples into a zero-initialized texel and returns channel c; y and z default to 0, so a row
    // surface is sampled along its only row.
    T Linear(float x, float y = 0, float z = 0, uint32_t c = 0) const
    {
        Pixel<T, N> out{};
        SampleLinear(texels.data(), &out, width, height, depth, x, y, z);
        return out.channels[c];
    }
    T Cubic(float x, float y = 0, float z = 0, uint32_t c = 0) const
    {
        Pixel<T, N> out{};
        SampleCubic(texels.data(), &out, width, height, depth, x, y, z);
        return out.channels[c];
    }
};

} // namespace

TEST(TexelSamplers, IntegerPositionsReturnTheTexelOfEveryChannel)
{
    Surface<int16_t, 3> surface(5, 4, 3, 0);
    for (size_t i = 0; i < surface.texels.size(); ++i)
        for (uint32_t c = 0; c < 3; ++c)
            surface.texels[i].channels[c] = int16_t(int(i * 37 + c * 1001) % 60000 - 30000);
    for (uint32_t z = 0; z < 3; ++z)
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 5; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                {
                    const int16_t texel = surface.texels[(z * 4 + y) * 5 + x].channels[c];
                    ASSERT_EQ(surface.Linear(float(x), float(y), float(z), c), texel);
                    // At integer positions the cubic result is expected to be the texel itself,
                    // except that negative texels come back as 0.
                    ASSERT_EQ(surface.Cubic(float(x), float(y), float(z), c), texel < 0 ? 0 : texel);
                }
}

TEST(TexelSamplers, LinearTruncatesItsSinglePrecisionWeights)
{
    const Surface<uint8_t> uniform(4, 4, 1, 200);
    // Exact arithmetic gives 200, but the single-precision weighted sum lands just below it and
    // the conversion truncates to 199.
    EXPECT_EQ(uniform.Linear(0.1f), 199);
    EXPECT_EQ(uniform.Linear(1.1f, 2.2f), 199);
    // Weights of 0.5 are exact in binary, so the sum is exactly 200.
    EXPECT_EQ(uniform.Linear(0.5f, 0.5f), 200);
    const Surface<int8_t> negative(4, 4, 1, -40);
    EXPECT_EQ(negative.Linear(0.1f), -39); // toward zero
    EXPECT_EQ(negative.Linear(2.0f, 1.0f), -40);
    EXPECT_EQ(negative.Cubic(2.0f, 1.0f), 0); // the cubic range starts at 0
    for (const float x : {0.1f, 0.37f, 1.5f, 2.9f, 3.0f})
    {
        // Unlike Linear at 0.1, Cubic on a uniform surface is expected to return the texel value
        // exactly, including at 3.0, the last column.
        EXPECT_EQ(uniform.Cubic(x, x * 0.5f), 200) << x;
        EXPECT_EQ(Surface<float>(4, 4, 2, 0.3f).Cubic(x, 1.25f, 0.5f), 0.3f) << x;
    }
}

TEST(TexelSamplers, EdgesHoldTheLastTexel)
{
    const Surface<uint8_t> row({10, 20, 30, 40});
    // At 2.5 the taps are columns 2 and 3: 30 * 0.5 + 40 * 0.5 = 35. At 4.0, past the last column,
    // the result is still 40.
    EXPECT_EQ(row.Linear(3.5f), 40); // both taps are column 3
    EXPECT_EQ(row.Linear(2.5f), 35);
    EXPECT_EQ(row.Linear(4.0f), 40);
    // Cubic at the far edge: taps 1, 2, 3, 3 give 156.25.
    EXPECT_EQ(Surface<uint8_t>({0, 0, 100, 200}).Cubic(2.5f), 156);
    // The float surface keeps the fraction that uint8 truncates to 156.
    EXPECT_EQ(Surface<float>({0, 0, 100, 200}).Cubic(2.5f), 156.25f);
    // A volume of depth 2: the taps repeat slices 0 and 1 (0, 0, 100, 100).
    Surface<float> volume(1, 1, 2, 0.0f);
    volume.texels[1].channels[0] = 100.0f;
    EXPECT_EQ(volume.Cubic(0, 0, 0.5f), 50.0f);
    // Linear at 0.25 between slices 0 and 100 gives 100 * 0.25 = 25.
    EXPECT_EQ(volume.Linear(0, 0, 0.25f), 25.0f);
}

TEST(TexelSamplers, CubicOvershootIsClampedToTheCubicRange)
{
    // Catmull-Rom weights at t = 0.5 are -1/16, 9/16, 9/16, -1/16: 255 * 9/8 = 286.875, and the
    // mirrored row gives 255 * -1/8 = -31.875.
    EXPECT_EQ(Surface<uint8_t>({0, 255, 255, 0}).Cubic(1.5f), 255);   // 286.875
    EXPECT_EQ(Surface<uint8_t>({255, 0, 0, 255}).Cubic(1.5f), 0);     // -31.875
    EXPECT_EQ(Surface<float>({0, 255, 255, 0}).Cubic(1.5f), 286.875f); // float keeps it
    // Float keeps the overshoot above 255, but the negative result is still raised to 0.
    EXPECT_EQ(Surface<float>({255, 0, 0, 255}).Cubic(1.5f), 0.0f);
    // At position 1 the result is -100, which is raised to 0.
    EXPECT_EQ(Surface<int16_t>({-300, -100, -200, -400}).Cubic(1.0f), 0);
    // Linear keeps negative values and the whole range of T.
    EXPECT_EQ(Surface<float>({-4.0f, 2.0f}).Linear(0.25f), -2.5f);
    // Equal texels at both ends of the 32-bit ranges are expected back exactly.
    EXPECT_EQ(Surface<int32_t>({INT32_MIN, INT32_MIN}).Linear(0.5f), INT32_MIN);
    EXPECT_EQ(Surface<uint32_t>({4294967295u, 4294967295u}).Linear(0.5f), 4294967295u);
}
