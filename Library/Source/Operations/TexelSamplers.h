// The two texel samplers: one surface of Pixel<T,N> read at a fractional
// texel position, with texel centres at the integers and taps held to the
// edge. SampleLinear blends the 2 x 2 x 2 texels around the position and
// keeps the whole range of T; SampleCubic interpolates 4 x 4 texels (4 x 4 x 4
// for a volume) with Catmull-Rom splines and clamps its result to 0 up to the
// largest value of T, so it never returns a negative value, for signed and
// float types too. Both are pure and safe to call from several threads.
//
// Exactness matters to callers that compare results bit for bit: linear
// weights are formed in single precision and accumulated in double; the
// Catmull-Rom polynomial is evaluated in double in one fixed order.
#pragma once

#include "Operations/TexelFrame.h"

#include <cmath>
#include <cstdint>

namespace keltexture
{

// A coordinate held to 0..size-1 in single precision, and the texel it falls
// in. The integer tap is held below size as well: size-1 rounded to single
// precision can exceed it for sizes beyond 2^24. A NaN coordinate reads 0.
inline uint32_t ClampedTap(float coordinate, uint32_t size)
{
    const float last = float(size - 1);
    const float held = coordinate > last ? last : (coordinate >= 0.0f ? coordinate : 0.0f);
    const uint64_t tap = uint64_t(held);
    return tap < size ? uint32_t(tap) : size - 1;
}

// The part of a coordinate above its integer part (truncated toward zero).
inline float TapFraction(float coordinate) { return coordinate - std::trunc(coordinate); }

// The lower and upper tap of one axis and their single-precision weights.
struct LinearAxis
{
    uint32_t tap[2];
    float weight[2];
};

inline LinearAxis MakeLinearAxis(float coordinate, uint32_t size)
{
    const float f = TapFraction(coordinate);
    return LinearAxis{{ClampedTap(coordinate, size), ClampedTap(coordinate + 1.0f, size)}, {1.0f - f, f}};
}

// The four taps of one axis (offsets -1, 0, +1, +2) and its fraction.
struct CubicAxis
{
    uint32_t tap[4];
    double t;
};

inline CubicAxis MakeCubicAxis(float coordinate, uint32_t size)
{
    return CubicAxis{{ClampedTap(coordinate - 1.0f, size), ClampedTap(coordinate, size),
                      ClampedTap(coordinate + 1.0f, size), ClampedTap(coordinate + 2.0f, size)},
                     double(TapFraction(coordinate))};
}

// The Catmull-Rom spline through p0..p3 at t (0 gives p1), in double
// precision in this order of operations.
inline double CatmullRom(double p0, double p1, double p2, double p3, double t)
{
    const double c3 = ((3.0 * p1 - p0) - 3.0 * p2) + p3;
    const double c2 = ((2.0 * p0 - 5.0 * p1) + 4.0 * p2) - p3;
    return 0.5 * (((((c3 * t) * t) * t + (c2 * t) * t) + (p2 - p0) * t) + 2.0 * p1);
}

template <typename T, uint32_t N>
void SampleLinear(const Pixel<T, N>* surface, Pixel<T, N>* out, uint32_t width, uint32_t height, uint32_t depth,
                  float x, float y, float z)
{
    const LinearAxis ax = MakeLinearAxis(x, width);
    const LinearAxis ay = MakeLinearAxis(y, height);
    const LinearAxis az = MakeLinearAxis(z, depth);
    double sum[N] = {};
    for (uint32_t k = 0; k < 2; ++k)
        for (uint32_t j = 0; j < 2; ++j)
            for (uint32_t i = 0; i < 2; ++i)
            {
                const double weight = double(ay.weight[j] * ax.weight[i] * az.weight[k]);
                const Pixel<T, N>& texel = surface[(az.tap[k] * height + ay.tap[j]) * width + ax.tap[i]];
                for (uint32_t c = 0; c < N; ++c)
                    sum[c] += weight * double(texel.channels[c]);
            }
    for (uint32_t c = 0; c < N; ++c)
        out->channels[c] = ClampToStorage<T>(sum[c]);
}

// The Catmull-Rom value of one 4 x 4 slice: each row along x, then the rows
// along y.
template <typename T, uint32_t N>
double CubicSlice(const Pixel<T, N>* slice, uint32_t width, const CubicAxis& ax, const CubicAxis& ay, uint32_t c)
{
    double rows[4];
    for (uint32_t j = 0; j < 4; ++j)
    {
        const Pixel<T, N>* row = slice + ay.tap[j] * width;
        rows[j] = CatmullRom(double(row[ax.tap[0]].channels[c]), double(row[ax.tap[1]].channels[c]),
                             double(row[ax.tap[2]].channels[c]), double(row[ax.tap[3]].channels[c]), ax.t);
    }
    return CatmullRom(rows[0], rows[1], rows[2], rows[3], ay.t);
}

template <typename T, uint32_t N>
void SampleCubic(const Pixel<T, N>* surface, Pixel<T, N>* out, uint32_t width, uint32_t height, uint32_t depth,
                 float x, float y, float z)
{
    const CubicAxis ax = MakeCubicAxis(x, width);
    const CubicAxis ay = MakeCubicAxis(y, height);
    if (depth == 1)
    {
        for (uint32_t c = 0; c < N; ++c)
            out->channels[c] = ClampToStorage<T>(CubicSlice(surface, width, ax, ay, c), 0.0);
        return;
    }
    const CubicAxis az = MakeCubicAxis(z, depth);
    for (uint32_t c = 0; c < N; ++c)
    {
        double slices[4];
        for (uint32_t k = 0; k < 4; ++k)
            slices[k] = CubicSlice(surface + az.tap[k] * height * width, width, ax, ay, c);
        out->channels[c] = ClampToStorage<T>(CatmullRom(slices[0], slices[1], slices[2], slices[3], az.t), 0.0);
    }
}

} // namespace keltexture
