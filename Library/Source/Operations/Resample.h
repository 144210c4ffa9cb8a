// Surface resampling: one surface of Pixel<T,N> turned into a surface of
// another size by nearest, linear or cubic filtering, the step that resize
// and MIP-map generation repeat. Before a cubic resample in which no axis
// grows the whole source is blurred with the binomial filter (1, 2, 1) / 4
// along each axis (PreFilterSurface), and the cubic sampler reads the blur.
//
// Source positions per destination texel i of an axis with source size S,
// destination size D, s = S / D and r = 1 / s:
// - Nearest: trunc(i x s), growing or not.
// - A resample in which some axis grows: i x s on every axis.
// - Otherwise (shrink mapping): 0 when D is 1, else with t = i / (D - 1),
//   (i + t) x s + ((1 - t)(1 - r) + t r - 2t), running from 1 - r to
//   S - 2 + r symmetrically about the source centre; halving gives 2i + 0.5.
//
// Each filter has the reference path, a per-texel call of the sampler, and
// for two-dimensional surfaces a fast path that precomputes taps per column
// and row and gives the same bits: linear for integer types, where the zero
// weights of the second depth slice cannot change a sum; cubic by sharing
// each row's Catmull-Rom value between the destination rows that read it;
// the pre-filter in integer arithmetic, where every partial sum is exact.
#pragma once

#include "Operations/TexelSamplers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace keltexture
{

// The binomial weights at layer x 9 + row x 3 + column, with their sums.
constexpr double PreFilterWeights2D[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
constexpr double PreFilterWeights3D[27] = {1, 2, 1, 2, 4, 2, 1, 2, 1, 2, 4, 2, 4, 8, 4, 2, 4, 2,
                                           1, 2, 1, 2, 4, 2, 1, 2, 1};
constexpr float PreFilterDivisor2D = 16.0f;
constexpr float PreFilterDivisor3D = 64.0f;

// One axis of a resample.
struct ResampleAxis
{
    uint32_t source;
    uint32_t destination;
    double scale;      // source / destination
    double reciprocal; // 1 / scale

    ResampleAxis(uint32_t s, uint32_t d) : source(s), destination(d), scale(double(s) / double(d))
    {
        reciprocal = 1.0 / scale;
    }
    bool Grows() const { return destination > source; }
    uint32_t NearestTap(uint32_t i) const
    {
        const uint64_t tap = uint64_t(double(i) * scale);
        return tap < source ? uint32_t(tap) : source - 1;
    }
    float GrowPosition(uint32_t i) const { return float(double(i) * scale); }
    float ShrinkPosition(uint32_t i) const
    {
        if (destination == 1)
            return 0.0f;
        const double t = double(i) / double(destination - 1);
        return float((double(i) + t) * scale + ((1.0 - t) * (1.0 - reciprocal) + t * reciprocal - 2.0 * t));
    }
    float Position(uint32_t i, bool grows) const { return grows ? GrowPosition(i) : ShrinkPosition(i); }
};

// Reference pre-filter: every texel and channel summed over its clamped
// neighbours in the order layer, row, column, in double precision.
template <typename T, uint32_t N>
bool PreFilterSurfaceReference(const Pixel<T, N>* source, Pixel<T, N>* destination, uint32_t width,
                               uint32_t height, uint32_t depth, const double* weights, float divisor,
                               uint32_t layers)
{
    if (layers % 2 == 0)
        return false;
    const int64_t half = int64_t(layers / 2);
    const double q = double(1.0f / divisor);
    auto clampTo = [](int64_t v, uint32_t size) { return uint32_t(std::clamp<int64_t>(v, 0, int64_t(size) - 1)); };
    for (uint32_t z = 0; z < depth; ++z)
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t c = 0; c < N; ++c)
                {
                    double sum = 0.0;
                    for (uint32_t j = 0; j < layers; ++j)
                        for (uint32_t v = 0; v < 3; ++v)
                            for (uint32_t u = 0; u < 3; ++u)
                            {
                                const uint32_t zz = clampTo(int64_t(z) + j - half, depth);
                                const uint32_t yy = clampTo(int64_t(y) + v - 1, height);
                                const uint32_t xx = clampTo(int64_t(x) + u - 1, width);
                                sum += double(source[(zz * height + yy) * width + xx].channels[c]) *
                                       weights[j * 9 + v * 3 + u];
                            }
                    // Between the smallest and the largest neighbour, so in
                    // range: integer types truncate, float rounds.
                    destination[(z * height + y) * width + x].channels[c] = T(sum * q);
                }
    return true;
}

// The binomial pre-filter in integer arithmetic, for integer types: sums of
// (1, 2, 1) along x, then y, then (for three layers) z. Every partial sum is
// an integer far below 2^53, so the double-precision reference computes the
// same sums exactly and both truncate the same quotient.
template <typename T, uint32_t N>
void PreFilterSurfaceInteger(const Pixel<T, N>* source, Pixel<T, N>* destination, uint32_t width,
                             uint32_t height, uint32_t depth, uint32_t layers)
{
    using Sum = std::conditional_t<(sizeof(T) < 4), int32_t, int64_t>;
    const size_t rowValues = size_t(width) * N;
    const uint32_t rowCount = layers == 3 ? 9 : 3;
    // Direct-mapped cache of x-filtered rows, slot (z mod 3) x 3 + (y mod 3).
    std::vector<Sum> rows(rowValues * rowCount);
    std::vector<int64_t> tags(rowCount, -1);
    std::vector<Sum> sum(rowValues);
    auto filteredRow = [&](uint32_t zz, uint32_t yy) -> const Sum* {
        const uint32_t slot = (layers == 3 ? (zz % 3) * 3 : 0) + yy % 3;
        Sum* row = rows.data() + slot * rowValues;
        const int64_t tag = int64_t(zz) * height + yy;
        if (tags[slot] == tag)
            return row;
        tags[slot] = tag;
        const T* in = &source[(size_t(zz) * height + yy) * width].channels[0];
        if (width == 1)
        {
            for (uint32_t c = 0; c < N; ++c)
                row[c] = Sum(in[c]) * 4;
            return row;
        }
        for (uint32_t c = 0; c < N; ++c)
        {
            row[c] = Sum(in[c]) * 3 + Sum(in[N + c]);
            row[rowValues - N + c] = Sum(in[rowValues - N + c]) * 3 + Sum(in[rowValues - 2 * N + c]);
        }
        for (size_t i = N; i + N < rowValues; ++i)
            row[i] = Sum(in[i - N]) + 2 * Sum(in[i]) + Sum(in[i + N]);
        return row;
    };
    const Sum divisor = layers == 3 ? 64 : 16;
    for (uint32_t z = 0; z < depth; ++z)
        for (uint32_t y = 0; y < height; ++y)
        {
            const uint32_t ys[3] = {y == 0 ? 0 : y - 1, y, std::min(y + 1, height - 1)};
            std::fill(sum.begin(), sum.end(), Sum(0));
            for (uint32_t j = 0; j < layers; ++j)
            {
                const uint32_t zz = layers == 1 ? z : (j == 0 ? (z == 0 ? 0 : z - 1) : (j == 1 ? z : std::min(z + 1, depth - 1)));
                const Sum layerWeight = layers == 3 && j == 1 ? 2 : 1;
                const Sum* r0 = filteredRow(zz, ys[0]);
                const Sum* r1 = filteredRow(zz, ys[1]);
                const Sum* r2 = filteredRow(zz, ys[2]);
                for (size_t i = 0; i < rowValues; ++i)
                    sum[i] += layerWeight * (r0[i] + 2 * r1[i] + r2[i]);
            }
            T* out = &destination[(size_t(z) * height + y) * width].channels[0];
            for (size_t i = 0; i < rowValues; ++i)
                out[i] = T(sum[i] / divisor); // toward zero, as the reference truncates
        }
}

template <typename T, uint32_t N>
bool PreFilterSurface(const Pixel<T, N>* source, Pixel<T, N>* destination, uint32_t width, uint32_t height,
                      uint32_t depth, const double* weights, float divisor, uint32_t layers)
{
    if (layers % 2 == 0)
        return false;
    const bool binomial = (layers == 1 && weights == PreFilterWeights2D && divisor == PreFilterDivisor2D) ||
                          (layers == 3 && weights == PreFilterWeights3D && divisor == PreFilterDivisor3D);
    if constexpr (!std::is_floating_point_v<T>)
        if (binomial)
        {
            PreFilterSurfaceInteger(source, destination, width, height, depth, layers);
            return true;
        }
    return PreFilterSurfaceReference(source, destination, width, height, depth, weights, divisor, layers);
}

// Which path ResampleSurface takes; tests force the reference.
enum class ResamplePath
{
    Fast,
    Reference
};

namespace resample_detail
{

template <typename T, uint32_t N>
void Nearest(const Pixel<T, N>* source, Pixel<T, N>* destination, const ResampleAxis (&axes)[3])
{
    std::vector<uint32_t> xs(axes[0].destination);
    for (uint32_t x = 0; x < axes[0].destination; ++x)
        xs[x] = axes[0].NearestTap(x);
    Pixel<T, N>* out = destination;
    for (uint32_t z = 0; z < axes[2].destination; ++z)
        for (uint32_t y = 0; y < axes[1].destination; ++y)
        {
            const Pixel<T, N>* row =
                source + (size_t(axes[2].NearestTap(z)) * axes[1].source + axes[1].NearestTap(y)) * axes[0].source;
            for (uint32_t x = 0; x < axes[0].destination; ++x)
                *out++ = row[xs[x]];
        }
}

// Every destination texel through the sampler, at positions from `grows`.
template <typename T, uint32_t N, bool Cubic>
void SampleEach(const Pixel<T, N>* source, Pixel<T, N>* destination, const ResampleAxis (&axes)[3], bool grows)
{
    std::vector<float> xs(axes[0].destination);
    for (uint32_t x = 0; x < axes[0].destination; ++x)
        xs[x] = axes[0].Position(x, grows);
    Pixel<T, N>* out = destination;
    for (uint32_t z = 0; z < axes[2].destination; ++z)
    {
        const float pz = axes[2].Position(z, grows);
        for (uint32_t y = 0; y < axes[1].destination; ++y)
        {
            const float py = axes[1].Position(y, grows);
            for (uint32_t x = 0; x < axes[0].destination; ++x, ++out)
                if constexpr (Cubic)
                    SampleCubic(source, out, axes[0].source, axes[1].source, axes[2].source, xs[x], py, pz);
                else
                    SampleLinear(source, out, axes[0].source, axes[1].source, axes[2].source, xs[x], py, pz);
        }
    }
}

// Linear over a surface of depth 1 sampled at z = 0, for integer types: the
// depth weights are exactly 1 and 0, so the weight of a tap is wy x wx and
// the second slice adds nothing.
template <typename T, uint32_t N>
void Linear2D(const Pixel<T, N>* source, Pixel<T, N>* destination, const ResampleAxis (&axes)[3], bool grows)
{
    const uint32_t width = axes[0].source, height = axes[1].source;
    std::vector<LinearAxis> xs(axes[0].destination);
    for (uint32_t x = 0; x < axes[0].destination; ++x)
        xs[x] = MakeLinearAxis(axes[0].Position(x, grows), width);
    Pixel<T, N>* out = destination;
    for (uint32_t y = 0; y < axes[1].destination; ++y)
    {
        const LinearAxis ay = MakeLinearAxis(axes[1].Position(y, grows), height);
        const Pixel<T, N>* row0 = source + size_t(ay.tap[0]) * width;
        const Pixel<T, N>* row1 = source + size_t(ay.tap[1]) * width;
        for (uint32_t x = 0; x < axes[0].destination; ++x, ++out)
        {
            const LinearAxis& ax = xs[x];
            const double w00 = double(ay.weight[0] * ax.weight[0]), w01 = double(ay.weight[0] * ax.weight[1]);
            const double w10 = double(ay.weight[1] * ax.weight[0]), w11 = double(ay.weight[1] * ax.weight[1]);
            const Pixel<T, N>& t00 = row0[ax.tap[0]];
            const Pixel<T, N>& t01 = row0[ax.tap[1]];
            const Pixel<T, N>& t10 = row1[ax.tap[0]];
            const Pixel<T, N>& t11 = row1[ax.tap[1]];
            for (uint32_t c = 0; c < N; ++c)
            {
                double sum = 0.0;
                sum += w00 * double(t00.channels[c]);
                sum += w01 * double(t01.channels[c]);
                sum += w10 * double(t10.channels[c]);
                sum += w11 * double(t11.channels[c]);
                out->channels[c] = ClampToStorage<T>(sum);
            }
        }
    }
}

// Cubic over a surface of depth 1: the Catmull-Rom value of a source row at
// a destination column is the same for every destination row that reads the
// row, so it is computed once per (row, column) and kept while in use.
template <typename T, uint32_t N>
void Cubic2D(const Pixel<T, N>* source, Pixel<T, N>* destination, const ResampleAxis (&axes)[3], bool grows)
{
    const uint32_t width = axes[0].source, height = axes[1].source, outWidth = axes[0].destination;
    std::vector<CubicAxis> xs(outWidth);
    for (uint32_t x = 0; x < outWidth; ++x)
        xs[x] = MakeCubicAxis(axes[0].Position(x, grows), width);
    // The four taps of a row are consecutive source rows (held at the edges),
    // so slot row mod 4 never evicts a row the same destination row needs.
    const size_t rowValues = size_t(outWidth) * N;
    std::vector<double> cache(rowValues * 4);
    int64_t tags[4] = {-1, -1, -1, -1};
    auto horizontal = [&](uint32_t sourceRow) -> const double* {
        double* values = cache.data() + (sourceRow % 4) * rowValues;
        if (tags[sourceRow % 4] == sourceRow)
            return values;
        tags[sourceRow % 4] = sourceRow;
        const Pixel<T, N>* row = source + size_t(sourceRow) * width;
        for (uint32_t x = 0; x < outWidth; ++x)
        {
            const CubicAxis& ax = xs[x];
            for (uint32_t c = 0; c < N; ++c)
                values[size_t(x) * N + c] =
                    CatmullRom(double(row[ax.tap[0]].channels[c]), double(row[ax.tap[1]].channels[c]),
                               double(row[ax.tap[2]].channels[c]), double(row[ax.tap[3]].channels[c]), ax.t);
        }
        return values;
    };
    T* out = &destination[0].channels[0];
    for (uint32_t y = 0; y < axes[1].destination; ++y)
    {
        const CubicAxis ay = MakeCubicAxis(axes[1].Position(y, grows), height);
        const double* r0 = horizontal(ay.tap[0]);
        const double* r1 = horizontal(ay.tap[1]);
        const double* r2 = horizontal(ay.tap[2]);
        const double* r3 = horizontal(ay.tap[3]);
        for (size_t i = 0; i < rowValues; ++i)
            *out++ = ClampToStorage<T>(CatmullRom(r0[i], r1[i], r2[i], r3[i], ay.t), 0.0);
    }
}

} // namespace resample_detail

// Resamples `source` (sw x sh x sd texels) into `destination` (dw x dh x dd
// texels, not overlapping the source). False, with nothing written, for a
// null surface or a mode other than Nearest, Linear and Cubic. Sizes are at
// least 1. A cubic resample in which no axis grows allocates one pre-filter
// buffer of the source's size (an allocation failure throws before anything
// is written).
template <typename T, uint32_t N>
bool ResampleSurface(const Pixel<T, N>* source, Pixel<T, N>* destination, uint32_t sw, uint32_t sh, uint32_t sd,
                     uint32_t dw, uint32_t dh, uint32_t dd, int32_t mode, ResamplePath path = ResamplePath::Fast)
{
    if (source == nullptr || destination == nullptr)
        return false;
    const ResampleAxis axes[3] = {{sw, dw}, {sh, dh}, {sd, dd}};
    const bool grows = axes[0].Grows() || axes[1].Grows() || axes[2].Grows();
    // Two-dimensional: depth 1 on both sides, so every z position is 0.
    const bool flat = sd == 1 && dd == 1 && path == ResamplePath::Fast;
    switch (mode)
    {
    case int32_t(VorluneResizeMode::Nearest):
        resample_detail::Nearest(source, destination, axes);
        return true;
    case int32_t(VorluneResizeMode::Linear):
        if constexpr (!std::is_floating_point_v<T>)
            if (flat)
            {
                resample_detail::Linear2D(source, destination, axes, grows);
                return true;
            }
        resample_detail::SampleEach<T, N, false>(source, destination, axes, grows);
        return true;
    case int32_t(VorluneResizeMode::Cubic):
    {
        std::unique_ptr<Pixel<T, N>[]> filtered;
        const Pixel<T, N>* sampled = source;
        if (!grows)
        {
            const uint64_t texels = uint64_t(sw) * sh * sd;
            if (texels > SIZE_MAX / sizeof(Pixel<T, N>))
                throw std::bad_alloc();
            filtered.reset(new Pixel<T, N>[size_t(texels)]());
            if (path == ResamplePath::Fast)
            {
                if (sd == 1)
                    PreFilterSurface(source, filtered.get(), sw, sh, 1, PreFilterWeights2D, PreFilterDivisor2D, 1);
                else
                    PreFilterSurface(source, filtered.get(), sw, sh, sd, PreFilterWeights3D, PreFilterDivisor3D, 3);
            }
            else if (sd == 1)
                PreFilterSurfaceReference(source, filtered.get(), sw, sh, 1, PreFilterWeights2D, PreFilterDivisor2D,
                                          1);
            else
                PreFilterSurfaceReference(source, filtered.get(), sw, sh, sd, PreFilterWeights3D,
                                          PreFilterDivisor3D, 3);
            sampled = filtered.get();
        }
        if (flat)
            resample_detail::Cubic2D(sampled, destination, axes, grows);
        else
            resample_detail::SampleEach<T, N, true>(sampled, destination, axes, grows);
        return true;
    }
    default:
        return false;
    }
}

} // namespace keltexture
