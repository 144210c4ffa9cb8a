// Seamless sampling of cube-map faces for the environment-map convolutions:
// a texel fetch that continues across the right and bottom face edges, a
// bilinear sample of one face, and a blend of two MIP levels.
//
// A level is the six faces of one MIP level of one array member, one after
// the other in face order, each size x size texels of N channel values of T,
// stored row by row. Positions are in texel units of the face with texel (i, j)
// at full weight at exactly (i, j) (no half-texel offset).
//
// Every function here is pure: it reads the level and writes only its output,
// so the convolution tasks call it concurrently from the pool's workers.
#pragma once

#include "Environment/CubeGeometry.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace keltexture
{

// The range a cube sample is clamped to, and the precision it is interpolated
// in. Float samples are kept at or above the smallest positive normal float,
// never 0 or below: the convolutions rely on every sample being positive.
template <class T>
struct CubeSampleTraits
{
    using Working = std::conditional_t<(sizeof(T) == 4 && std::is_integral_v<T>), double, float>;
    static constexpr double Lowest = std::is_floating_point_v<T> ? double(std::numeric_limits<float>::min())
                                                                  : double(std::numeric_limits<T>::lowest());
    static constexpr double Highest = double(std::numeric_limits<T>::max());
};

// Clamps an interpolated value to T's sample range and stores it: integer
// types truncated toward zero, float as computed (rounded to float).
template <class T, class V>
inline T StoreCubeSample(V value)
{
    using Traits = CubeSampleTraits<T>;
    const V highest = V(Traits::Highest);
    const V lowest = V(Traits::Lowest);
    // NaN fails both tests and would reach the conversion: treat it as the
    // lower bound, the value a sample of nothing would get.
    if (value > highest)
        value = highest;
    else if (!(value >= lowest))
        value = lowest;
    return T(value);
}

// Reads texel (x, y) of a face; a position past the right edge (x >= size,
// its row first clamped to the last row, so corners take this case) or past
// the bottom edge (y >= size) is read from the neighbouring face through the
// edge table. Positions are never negative and at most size + 1.
template <class T, uint32_t N>
inline const T* FetchCubeTexel(const T* level, int32_t face, uint32_t width, uint32_t height, int32_t x, int32_t y)
{
    if (x >= int32_t(width))
    {
        if (y > int32_t(height) - 1)
            y = int32_t(height) - 1;
        face = GetCubeEdgeTable()[4 * face + CubeEdgeRight](x, y, width, height);
    }
    else if (y >= int32_t(height))
        face = GetCubeEdgeTable()[4 * face + CubeEdgeBottom](x, y, width, height);
    const uint64_t index = uint64_t(face) * uint64_t(width * height) + uint32_t(y) * width + uint32_t(x);
    return level + index * N;
}

// Bilinear sample of one face at a position in [0, size] (a component a few
// float steps below 0 extrapolates a little before the clamp).
template <class T, uint32_t N>
inline void SampleCubeFaceBilinear(const T* level, T* out, uint32_t faceSize, uint32_t face, const float position[2])
{
    using W = typename CubeSampleTraits<T>::Working;
    const int32_t x0 = int32_t(position[0]);
    const int32_t y0 = int32_t(position[1]);
    const int32_t f = int32_t(face);
    const T* t00 = FetchCubeTexel<T, N>(level, f, faceSize, faceSize, x0, y0);
    const T* t10 = FetchCubeTexel<T, N>(level, f, faceSize, faceSize, x0 + 1, y0);
    const T* t01 = FetchCubeTexel<T, N>(level, f, faceSize, faceSize, x0, y0 + 1);
    const T* t11 = FetchCubeTexel<T, N>(level, f, faceSize, faceSize, x0 + 1, y0 + 1);
    const W fx = W(position[0] - float(x0));
    const W fy = W(position[1] - float(y0));
    for (uint32_t c = 0; c < N; ++c)
    {
        const W a = W(t00[c]), b = W(t10[c]), d = W(t01[c]), e = W(t11[c]);
        const W top = a + (b - a) * fx;
        const W bottom = d + (e - d) * fx;
        const W value = top + (bottom - top) * fy;
        out[c] = StoreCubeSample<T>(value);
    }
}

// Blend of the bilinear samples of two adjacent MIP levels at the same face
// coordinates; levelFraction is the weight of the second level. The blend is
// done in double on the stored (clamped, converted) samples.
template <class T, uint32_t N>
inline void SampleCubeFaceLevels(const T* level, const T* nextLevel, T* out, uint32_t face, const float position[2],
                                 const float nextPosition[2], uint32_t faceSize, uint32_t nextFaceSize,
                                 float levelFraction)
{
    T a[N], b[N];
    SampleCubeFaceBilinear<T, N>(level, a, faceSize, face, position);
    SampleCubeFaceBilinear<T, N>(nextLevel, b, nextFaceSize, face, nextPosition);
    const double f = double(levelFraction);
    const double g = 1.0 - f;
    for (uint32_t c = 0; c < N; ++c)
        out[c] = StoreCubeSample<T>(double(a[c]) * g + double(b[c]) * f);
}

} // namespace keltexture
