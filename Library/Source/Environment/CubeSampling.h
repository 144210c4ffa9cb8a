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

// Four floats or four 32-bit integers, operated on lane by lane with the
// same IEEE single-precision operations as the scalar code, so each lane
// gives the scalar result to the bit. A comparison gives -1 (true) or 0.
using FloatLanes = float __attribute__((vector_size(16)));
using IntLanes = int32_t __attribute__((vector_size(16)));

inline FloatLanes Broadcast(float value) { return FloatLanes{value, value, value, value}; }
inline IntLanes Broadcast(int32_t value) { return IntLanes{value, value, value, value}; }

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
    // As selects, so that a sample's channels clamp together.
    value = value > highest ? highest : value;
    value = value >= lowest ? value : lowest;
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

// The four taps of a bilinear sample that reaches past the right or bottom
// edge, kept out of line: most samples lie inside the face.
template <class T, uint32_t N>
[[gnu::noinline]] void FetchCubeEdgeTaps(const T* level, int32_t face, uint32_t faceSize, int32_t x0, int32_t y0,
                                         const T* taps[4])
{
    taps[0] = FetchCubeTexel<T, N>(level, face, faceSize, faceSize, x0, y0);
    taps[1] = FetchCubeTexel<T, N>(level, face, faceSize, faceSize, x0 + 1, y0);
    taps[2] = FetchCubeTexel<T, N>(level, face, faceSize, faceSize, x0, y0 + 1);
    taps[3] = FetchCubeTexel<T, N>(level, face, faceSize, faceSize, x0 + 1, y0 + 1);
}

// Bilinear sample of one face at a position in [0, size] (a component a few
// float steps below 0 extrapolates a little before the clamp).
template <class T, uint32_t N>
[[gnu::always_inline]] inline void SampleCubeFaceBilinear(const T* level, T* out, uint32_t faceSize, uint32_t face, const float position[2])
{
    using W = typename CubeSampleTraits<T>::Working;
    const int32_t x0 = int32_t(position[0]);
    const int32_t y0 = int32_t(position[1]);
    const T* taps[4];
    if (x0 + 1 < int32_t(faceSize) && y0 + 1 < int32_t(faceSize))
    {
        // All four taps inside the face, where the fetch reads them directly.
        taps[0] = level + ((uint64_t(face) * faceSize + uint32_t(y0)) * faceSize + uint32_t(x0)) * N;
        taps[1] = taps[0] + N;
        taps[2] = taps[0] + uint64_t(faceSize) * N;
        taps[3] = taps[2] + N;
    }
    else
        FetchCubeEdgeTaps<T, N>(level, int32_t(face), faceSize, x0, y0, taps);
    const T *t00 = taps[0], *t10 = taps[1], *t01 = taps[2], *t11 = taps[3];
    const W fx = W(position[0] - float(x0));
    const W fy = W(position[1] - float(y0));
    if constexpr (std::is_same_v<W, float>)
    {
        // Up to four channels at once: the lanes run the scalar formula.
        auto load = [](const T* texel) {
            FloatLanes lanes = {};
            for (uint32_t c = 0; c < N; ++c)
                lanes[c] = float(texel[c]);
            return lanes;
        };
        const FloatLanes a = load(t00), b = load(t10), d = load(t01), e = load(t11);
        const FloatLanes top = a + (b - a) * Broadcast(fx);
        const FloatLanes bottom = d + (e - d) * Broadcast(fx);
        FloatLanes value = top + (bottom - top) * Broadcast(fy);
        // StoreCubeSample's clamp, lane by lane.
        const FloatLanes highest = Broadcast(float(CubeSampleTraits<T>::Highest));
        const FloatLanes lowest = Broadcast(float(CubeSampleTraits<T>::Lowest));
        value = value > highest ? highest : value;
        value = value >= lowest ? value : lowest;
        for (uint32_t c = 0; c < N; ++c)
            out[c] = T(value[c]);
    }
    else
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
