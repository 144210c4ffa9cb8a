// Cube-face geometry, the seamless fetch and the bilinear and two-level cube
// samplers: worked values, an independent geometric check of the edge table,
// and continuity of samples across every edge of the cube.
#include "Environment/CubeGeometry.h"
#include "Environment/CubeSampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace keltexture;

namespace
{

void ExpectDirection(std::array<float, 3> d, double x, double y, double z)
{
    const double length = std::sqrt(x * x + y * y + z * z);
    EXPECT_NEAR(d[0], x / length, 1e-6);
    EXPECT_NEAR(d[1], y / length, 1e-6);
    EXPECT_NEAR(d[2], z / length, 1e-6);
}

struct Position
{
    int32_t face, x, y;
};

Position Wrap(int32_t face, uint32_t edge, int32_t x, int32_t y, uint32_t size)
{
    const int32_t next = GetCubeEdgeTable()[4 * face + edge](x, y, size, size);
    return {next, x, y};
}

// Projects a direction onto the cube by its major axis and returns the texel
// it falls in, inverting the face convention independently of the tables.
Position ProjectToTexel(double dx, double dy, double dz, uint32_t size)
{
    const double ax = std::fabs(dx), ay = std::fabs(dy), az = std::fabs(dz);
    int32_t face;
    double u, v;
    if (ax >= ay && ax >= az)
    {
        face = dx > 0 ? 0 : 1;
        const double k = std::fabs(dx);
        u = dx > 0 ? -dz / k : dz / k;
        v = -dy / k;
    }
    else if (ay >= az)
    {
        face = dy > 0 ? 2 : 3;
        const double k = std::fabs(dy);
        u = dx / k;
        v = dy > 0 ? dz / k : -dz / k;
    }
    else
    {
        face = dz > 0 ? 4 : 5;
        const double k = std::fabs(dz);
        u = dz > 0 ? dx / k : -dx / k;
        v = -dy / k;
    }
    const auto texel = [size](double c) {
        return std::min<int32_t>(int32_t(size) - 1, std::max<int32_t>(0, int32_t(std::floor((c + 1.0) * 0.5 * size))));
    };
    return {face, texel(u), texel(v)};
}

// The unnormalised direction of face coordinates (u, v), from the convention.
void FaceDirection(int32_t face, double u, double v, double d[3])
{
    const double table[6][3] = {{1, -v, -u}, {-1, -v, u}, {u, 1, v}, {u, -1, -v}, {u, -v, 1}, {-u, -v, -1}};
    for (int i = 0; i < 3; ++i)
        d[i] = table[face][i];
}

} // namespace

TEST(CubeGeometry, TexelDirectionsMatchWorkedValues)
{
    for (uint32_t size : {1u, 4u, 8u, 255u})
        ExpectDirection(GetCubeTexelDirection(0, 0, 0, size), 1, 1, 1);
    ExpectDirection(GetCubeTexelDirection(2, 2, 0, 4), 1, 0, 0);
    ExpectDirection(GetCubeTexelDirection(2, 2, 3, 4), 0, -1, 0);
    ExpectDirection(GetCubeTexelDirection(0, 0, 4, 1), -1, 1, 1);
    ExpectDirection(GetCubeTexelDirection(6, 1, 2, 8), 0.5, 1, -0.75);
    ExpectDirection(GetCubeTexelDirection(3, 5, 5, 8), 0.25, -0.25, -1);

    // Single precision throughout: u, v, the length and its reciprocal.
    const std::array<float, 3> d = GetCubeTexelDirection(6, 1, 2, 8);
    const float length = std::sqrt(0.5f * 0.5f + 1.0f * 1.0f + 0.75f * 0.75f);
    EXPECT_EQ(d[0], 0.5f * (1.0f / length));
    EXPECT_EQ(d[2], -0.75f * (1.0f / length));
}

TEST(CubeGeometry, EdgeTableMatchesWorkedValues)
{
    struct Case
    {
        int32_t face;
        uint32_t edge;
        int32_t x, y;
        Position expected;
    };
    const Case cases[] = {
        {0, CubeEdgeRight, 8, 3, {5, 0, 3}},  {0, CubeEdgeRight, 9, 3, {5, 0, 3}},
        {1, CubeEdgeBottom, 5, 8, {3, 0, 2}}, {2, CubeEdgeRight, 8, 3, {0, 4, 0}},
        {4, CubeEdgeBottom, 2, 8, {3, 2, 0}}, {0, CubeEdgeTop, 2, -1, {2, 7, 5}},
        {3, CubeEdgeLeft, -1, 6, {1, 1, 7}},  {5, CubeEdgeTop, 1, -1, {2, 6, 0}},
    };
    for (const Case& c : cases)
    {
        const Position p = Wrap(c.face, c.edge, c.x, c.y, 8);
        EXPECT_EQ(p.face, c.expected.face) << c.face << " " << c.edge;
        EXPECT_EQ(p.x, c.expected.x) << c.face << " " << c.edge;
        EXPECT_EQ(p.y, c.expected.y) << c.face << " " << c.edge;
    }
}

// For every face, edge, size 1-9 and running coordinate: the result lies on
// the neighbour, the direction just past the edge projects onto that texel,
// and stepping back across the neighbour's bordering edge returns to the
// texel next to the crossed edge.
TEST(CubeGeometry, EdgesRoundTripAndAgreeWithTheGeometry)
{
    for (uint32_t size = 1; size <= 9; ++size)
        for (int32_t face = 0; face < 6; ++face)
            for (uint32_t edge = 0; edge < 4; ++edge)
                for (int32_t t = 0; t < int32_t(size); ++t)
                {
                    const int32_t last = int32_t(size) - 1;
                    int32_t x = 0, y = 0, insideX = 0, insideY = 0;
                    double u = 0, v = 0;
                    const double centre = ((t + 0.5) / size - 0.5) * 2.0;
                    const double past = 1.0 + 1e-3;
                    switch (edge)
                    {
                    case CubeEdgeLeft: x = -1, y = t, insideX = 0, insideY = t, u = -past, v = centre; break;
                    case CubeEdgeRight: x = int32_t(size), y = t, insideX = last, insideY = t, u = past, v = centre; break;
                    case CubeEdgeBottom: x = t, y = int32_t(size), insideX = t, insideY = last, u = centre, v = past; break;
                    default: x = t, y = -1, insideX = t, insideY = 0, u = centre, v = -past; break;
                    }
                    const Position p = Wrap(face, edge, x, y, size);
                    ASSERT_GE(p.face, 0);
                    ASSERT_LT(p.face, 6);
                    ASSERT_NE(p.face, face);
                    ASSERT_TRUE(p.x >= 0 && p.x < int32_t(size) && p.y >= 0 && p.y < int32_t(size));

                    double d[3];
                    FaceDirection(face, u, v, d);
                    const Position projected = ProjectToTexel(d[0], d[1], d[2], size);
                    EXPECT_EQ(projected.face, p.face) << size << " " << face << " " << edge << " " << t;
                    EXPECT_EQ(projected.x, p.x) << size << " " << face << " " << edge << " " << t;
                    EXPECT_EQ(projected.y, p.y) << size << " " << face << " " << edge << " " << t;

                    // Find which edge of the neighbour borders the crossed face and step back over it.
                    int found = 0;
                    for (uint32_t back = 0; back < 4; ++back)
                    {
                        int32_t bx = p.x, by = p.y;
                        switch (back)
                        {
                        case CubeEdgeLeft: bx = -1; break;
                        case CubeEdgeRight: bx = int32_t(size); break;
                        case CubeEdgeBottom: by = int32_t(size); break;
                        default: by = -1; break;
                        }
                        if (GetCubeEdgeTable()[4 * p.face + back](bx, by, size, size) != face)
                            continue;
                        if (size > 1 && !(bx == insideX && by == insideY))
                            continue;
                        ++found;
                    }
                    EXPECT_GE(found, 1) << size << " " << face << " " << edge << " " << t;
                }
}

TEST(CubeFetch, ReadsAcrossRightAndBottomEdgesAsWorked)
{
    const uint32_t size = 8;
    std::vector<uint32_t> level(6 * size * size);
    for (uint32_t i = 0; i < level.size(); ++i)
        level[i] = i;
    const auto index = [&](int32_t face, int32_t x, int32_t y) {
        return uint32_t(*FetchCubeTexel<uint32_t, 1>(level.data(), face, size, size, x, y));
    };
    const auto at = [&](uint32_t face, uint32_t x, uint32_t y) { return face * 64 + y * 8 + x; };
    EXPECT_EQ(index(2, 3, 5), 171u);
    EXPECT_EQ(index(0, 8, 3), at(5, 0, 3));
    EXPECT_EQ(index(0, 9, 3), at(5, 0, 3));
    EXPECT_EQ(index(0, 8, 8), at(5, 0, 7));
    EXPECT_EQ(index(2, 8, 8), at(0, 0, 0));
    EXPECT_EQ(index(1, 5, 8), at(3, 0, 2));
    EXPECT_EQ(index(3, 8, 5), at(0, 5, 7));
    EXPECT_EQ(index(4, 2, 8), at(3, 2, 0));
    EXPECT_EQ(index(4, 2, 9), at(3, 2, 0));
    EXPECT_EQ(index(5, 6, 8), at(3, 1, 7));

    std::vector<uint32_t> one(6);
    for (uint32_t i = 0; i < 6; ++i)
        one[i] = i;
    const auto face1 = [&](int32_t x, int32_t y) { return *FetchCubeTexel<uint32_t, 1>(one.data(), 0, 1, 1, x, y); };
    EXPECT_EQ(face1(0, 0), 0u);
    EXPECT_EQ(face1(1, 0), 5u);
    EXPECT_EQ(face1(0, 1), 3u);
    EXPECT_EQ(face1(1, 1), 5u);
}

TEST(CubeFetch, CopiesEveryChannelBitForBit)
{
    // Four float channels with a NaN payload and a negative zero.
    const uint32_t patterns[4] = {0x7FC01234u, 0x80000000u, 0x3F800001u, 0xFF800000u};
    std::vector<float> level(6 * 4 * 4 * 4);
    for (size_t i = 0; i < level.size(); ++i)
    {
        const uint32_t bits = patterns[i % 4] ^ uint32_t(i / 4);
        std::memcpy(&level[i], &bits, 4);
    }
    const float* texel = FetchCubeTexel<float, 4>(level.data(), 2, 4, 4, 4, 1);
    const float* expected = level.data() + (0 * 16 + 0 * 4 + 2) * 4; // face 2 right edge, row 1 -> face 0 (4-1-1, 0)
    EXPECT_EQ(std::memcmp(texel, expected, 16), 0);
}

TEST(CubeBilinear, MatchesWorkedValues)
{
    // uint8 taps 10, 20 / 30, 40 at (0.75, 0.25): 22.5 stored as 22.
    std::vector<uint8_t> level(6 * 2 * 2, 0);
    level[0] = 10, level[1] = 20, level[2] = 30, level[3] = 40;
    uint8_t out8;
    const float p[2] = {0.75f, 0.25f};
    SampleCubeFaceBilinear<uint8_t, 1>(level.data(), &out8, 2, 0, p);
    EXPECT_EQ(out8, 22);

    // Integral positions give t00 exactly.
    const float corner[2] = {1.0f, 1.0f};
    SampleCubeFaceBilinear<uint8_t, 1>(level.data(), &out8, 2, 0, corner);
    EXPECT_EQ(out8, 40);

    // Slightly below 0: extrapolates, then clamps (t00 0, t10 20, x -0.5 gives -10, stored 0).
    level[0] = 0, level[1] = 20;
    const float below[2] = {-0.5f, 0.0f};
    SampleCubeFaceBilinear<uint8_t, 1>(level.data(), &out8, 2, 0, below);
    EXPECT_EQ(out8, 0);

    // int8 -3.75 truncates to -3.
    std::vector<int8_t> signedLevel(6 * 2 * 2, 0);
    signedLevel[0] = -3, signedLevel[1] = -4;
    int8_t outS8;
    const float quarter[2] = {0.75f, 0.0f};
    SampleCubeFaceBilinear<int8_t, 1>(signedLevel.data(), &outS8, 2, 0, quarter);
    EXPECT_EQ(outS8, -3);

    // int32 interpolates in double: 16777217 survives.
    std::vector<int32_t> wide(6 * 4, 16777217);
    int32_t out32;
    const float mid[2] = {0.3f, 0.6f};
    SampleCubeFaceBilinear<int32_t, 1>(wide.data(), &out32, 2, 3, mid);
    EXPECT_EQ(out32, 16777217);

    // Float faces of zeros and negatives give the smallest positive normal float.
    std::vector<float> dark(6 * 4 * 2);
    for (size_t i = 0; i < dark.size(); ++i)
        dark[i] = i % 2 ? -5.0f : 0.0f;
    float outF[2];
    SampleCubeFaceBilinear<float, 2>(dark.data(), outF, 2, 1, mid);
    EXPECT_EQ(outF[0], std::numeric_limits<float>::min());
    EXPECT_EQ(outF[1], std::numeric_limits<float>::min());
}

TEST(CubeBilinear, PositionOnTheEdgeTakesBothTapsFromTheNeighbour)
{
    const uint32_t size = 4;
    std::vector<uint16_t> level(6 * size * size);
    for (size_t i = 0; i < level.size(); ++i)
        level[i] = uint16_t(i * 37);
    uint16_t out;
    const float p[2] = {4.0f, 1.0f};
    SampleCubeFaceBilinear<uint16_t, 1>(level.data(), &out, size, 0, p);
    EXPECT_EQ(out, (*FetchCubeTexel<uint16_t, 1>(level.data(), 5, size, size, 0, 1)));
}

TEST(CubeLevels, BlendsStoredSamplesInDouble)
{
    std::vector<uint8_t> a(6, 10), b(6, 21);
    uint8_t out8;
    const float p[2] = {0.0f, 0.0f};
    SampleCubeFaceLevels<uint8_t, 1>(a.data(), b.data(), &out8, 0, p, p, 1, 1, 0.5f);
    EXPECT_EQ(out8, 15);

    std::vector<int16_t> c(6, -3), d(6, -4);
    int16_t out16;
    SampleCubeFaceLevels<int16_t, 1>(c.data(), d.data(), &out16, 2, p, p, 1, 1, 0.5f);
    EXPECT_EQ(out16, -3);

    std::vector<float> zeros(6, 0.0f);
    float outF;
    SampleCubeFaceLevels<float, 1>(zeros.data(), zeros.data(), &outF, 4, p, p, 1, 1, 0.25f);
    EXPECT_EQ(outF, std::numeric_limits<float>::min());

    // Each level is quantised before the blend: 99.9 enters as 99, so with 102
    // at weight 0.25 the blend is 99.75 (99), not 100.425.
    std::vector<uint8_t> level(6 * 4, 0);
    level[0] = 99, level[1] = 100;
    std::vector<uint8_t> next(6, 102);
    const float q[2] = {0.9f, 0.0f};
    SampleCubeFaceLevels<uint8_t, 1>(level.data(), next.data(), &out8, 0, q, p, 2, 1, 0.25f);
    EXPECT_EQ(out8, 99);
}

// A smooth field over the sphere sampled along the border of every face and
// across every edge: no sample differs from its neighbour across the seam by
// more than neighbouring texels differ inside a face.
TEST(CubeBilinear, SamplingIsSeamlessAcrossAllEdges)
{
    const uint32_t size = 16;
    std::vector<float> level(6 * size * size);
    const double axis[3] = {0.48, -0.6, 0.64};
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
            {
                const std::array<float, 3> d = GetCubeTexelDirection(x, y, f, size);
                level[(f * size + y) * size + x] = float(1000.0 + 500.0 * (d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2]));
            }
    float step = 0;
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x + 1 < size; ++x)
            {
                const float* row = &level[(f * size + y) * size];
                step = std::max(step, std::fabs(row[x + 1] - row[x]));
                if (y + 1 < size)
                    step = std::max(step, std::fabs(row[x + size] - row[x]));
            }
    const float allowed = step * 1.5f;

    for (int32_t face = 0; face < 6; ++face)
        for (uint32_t edge = 0; edge < 4; ++edge)
            for (int32_t t = 0; t < int32_t(size); ++t)
            {
                // The sample at the border position of the face, and the texel
                // across the seam.
                float position[2];
                int32_t x = 0, y = 0;
                switch (edge)
                {
                case CubeEdgeLeft: position[0] = 0, position[1] = float(t), x = -1, y = t; break;
                case CubeEdgeRight: position[0] = float(size) - 1, position[1] = float(t), x = int32_t(size), y = t; break;
                case CubeEdgeBottom: position[0] = float(t), position[1] = float(size) - 1, x = t, y = int32_t(size); break;
                default: position[0] = float(t), position[1] = 0, x = t, y = -1; break;
                }
                float inside;
                SampleCubeFaceBilinear<float, 1>(level.data(), &inside, size, uint32_t(face), position);
                const Position across = Wrap(face, edge, x, y, size);
                const float neighbour = level[(uint32_t(across.face) * size + uint32_t(across.y)) * size + uint32_t(across.x)];
                EXPECT_LE(std::fabs(inside - neighbour), allowed) << face << " " << edge << " " << t;
            }

    // Paths running over the right and bottom edges in eighth-texel steps.
    for (uint32_t face = 0; face < 6; ++face)
        for (int vertical = 0; vertical < 2; ++vertical)
            for (uint32_t t = 0; t < size; t += 3)
            {
                float previous = 0;
                for (int i = 0; i <= 16; ++i)
                {
                    const float along = float(size) - 2.0f + float(i) / 8.0f;
                    const float position[2] = {vertical ? float(t) : along, vertical ? along : float(t)};
                    float value;
                    SampleCubeFaceBilinear<float, 1>(level.data(), &value, size, face, position);
                    if (i > 0)
                    {
                        EXPECT_LE(std::fabs(value - previous), allowed) << face << " " << vertical << " " << t << " " << i;
                    }
                    previous = value;
                }
            }
}

namespace
{

// The bilinear formula one channel at a time in the working precision, the
// way the sampler is defined, with the taps from the seamless fetch.
template <class T, uint32_t N>
void ScalarBilinear(const T* level, T* out, uint32_t size, uint32_t face, const float position[2])
{
    using W = typename CubeSampleTraits<T>::Working;
    const int32_t x0 = int32_t(position[0]), y0 = int32_t(position[1]);
    const int32_t f = int32_t(face);
    const T* t00 = FetchCubeTexel<T, N>(level, f, size, size, x0, y0);
    const T* t10 = FetchCubeTexel<T, N>(level, f, size, size, x0 + 1, y0);
    const T* t01 = FetchCubeTexel<T, N>(level, f, size, size, x0, y0 + 1);
    const T* t11 = FetchCubeTexel<T, N>(level, f, size, size, x0 + 1, y0 + 1);
    const W fx = W(position[0] - float(x0)), fy = W(position[1] - float(y0));
    for (uint32_t c = 0; c < N; ++c)
    {
        const W top = W(t00[c]) + (W(t10[c]) - W(t00[c])) * fx;
        const W bottom = W(t01[c]) + (W(t11[c]) - W(t01[c])) * fx;
        out[c] = StoreCubeSample<T>(top + (bottom - top) * fy);
    }
}

template <class T, uint32_t N>
void ExpectBilinearMatchesScalar(uint32_t& state)
{
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (const uint32_t size : {1u, 2u, 5u})
    {
        std::vector<T> level(6 * size * size * N);
        for (T& value : level)
        {
            if constexpr (std::is_floating_point_v<T>)
                value = float(int32_t(next()) >> 8) * 0x1p-10f; // negative values clamp to the least normal
            else
                value = T(next() >> 16);
        }
        for (uint32_t face = 0; face < 6; ++face)
            for (uint32_t i = 0; i < 64; ++i)
            {
                // Anywhere in [0, size], the ends and a little below 0 included.
                float position[2];
                for (float& p : position)
                {
                    const uint32_t r = next() >> 8;
                    p = r % 7 == 0 ? float(size) : r % 7 == 1 ? -1e-6f : float(size) * float(r) * 0x1p-24f;
                }
                T fast[N], scalar[N];
                SampleCubeFaceBilinear<T, N>(level.data(), fast, size, face, position);
                ScalarBilinear<T, N>(level.data(), scalar, size, face, position);
                ASSERT_EQ(std::memcmp(fast, scalar, sizeof(fast)), 0)
                    << sizeof(T) << " bytes, N " << N << ", size " << size << ", face " << face << " at "
                    << position[0] << ", " << position[1];
            }
    }
}

template <class T>
void ExpectBilinearMatchesScalarForEveryCount(uint32_t& state)
{
    ExpectBilinearMatchesScalar<T, 1>(state);
    ExpectBilinearMatchesScalar<T, 2>(state);
    ExpectBilinearMatchesScalar<T, 3>(state);
    ExpectBilinearMatchesScalar<T, 4>(state);
}

} // namespace

// The sampler runs the channels of a sample together as one vector (and
// reads inner taps directly); every channel must still be the scalar formula
// over the seamless fetch, to the bit, for every type and channel count.
TEST(CubeBilinear, ChannelsTogetherMatchTheScalarFormula)
{
    uint32_t state = 7;
    ExpectBilinearMatchesScalarForEveryCount<uint8_t>(state);
    ExpectBilinearMatchesScalarForEveryCount<int8_t>(state);
    ExpectBilinearMatchesScalarForEveryCount<uint16_t>(state);
    ExpectBilinearMatchesScalarForEveryCount<int16_t>(state);
    ExpectBilinearMatchesScalarForEveryCount<uint32_t>(state);
    ExpectBilinearMatchesScalarForEveryCount<int32_t>(state);
    ExpectBilinearMatchesScalarForEveryCount<float>(state);
}
