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
// each row's Catmull-Rom value between the destination rows that read it,
// with the pre-filter made row by row as the rows are read; the pre-filter
// in integer arithmetic, where every partial sum is exact.
//
// ResizeSurface chains resamples in passes; a nearest resize gathers once
// through the composed tap lists of its passes, which picks the same texels
// as the passes do one after another.
#pragma once

#include "Operations/Operations.h"
#include "Operations/TexelSamplers.h"
#include "Core/KeptMemory.h"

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

// One channel of one texel of the reference pre-filter: the texel's clamped
// neighbours summed in the order layer, row, column, in double precision.
template <typename T, uint32_t N>
T PreFilterTexelReference(const Pixel<T, N>* source, uint32_t width, uint32_t height, uint32_t depth,
                          const double* weights, float divisor, uint32_t layers, uint32_t x, uint32_t y, uint32_t z,
                          uint32_t c)
{
    const int64_t half = int64_t(layers / 2);
    const double q = double(1.0f / divisor);
    auto clampTo = [](int64_t v, uint32_t size) { return uint32_t(std::clamp<int64_t>(v, 0, int64_t(size) - 1)); };
    double sum = 0.0;
    for (uint32_t j = 0; j < layers; ++j)
        for (uint32_t v = 0; v < 3; ++v)
            for (uint32_t u = 0; u < 3; ++u)
            {
                const uint32_t zz = clampTo(int64_t(z) + j - half, depth);
                const uint32_t yy = clampTo(int64_t(y) + v - 1, height);
                const uint32_t xx = clampTo(int64_t(x) + u - 1, width);
                sum += double(source[(size_t(zz) * height + yy) * width + xx].channels[c]) * weights[j * 9 + v * 3 + u];
            }
    // Between the smallest and the largest neighbour, so in range: integer
    // types truncate, float rounds.
    return T(sum * q);
}

// Reference pre-filter: every texel and channel through
// PreFilterTexelReference.
template <typename T, uint32_t N>
bool PreFilterSurfaceReference(const Pixel<T, N>* source, Pixel<T, N>* destination, uint32_t width,
                               uint32_t height, uint32_t depth, const double* weights, float divisor,
                               uint32_t layers)
{
    if (layers % 2 == 0)
        return false;
    for (uint32_t z = 0; z < depth; ++z)
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t c = 0; c < N; ++c)
                    destination[(size_t(z) * height + y) * width + x].channels[c] =
                        PreFilterTexelReference(source, width, height, depth, weights, divisor, layers, x, y, z, c);
    return true;
}

// The sum type of the integer pre-filter: wide enough for 64 times the
// largest value of T.
template <typename T>
using PreFilterSum = std::conditional_t<(sizeof(T) < 4), int32_t, int64_t>;

// One source row filtered with (1, 2, 1) along x, edges held: `width` texels
// of N values from `in` to `row`.
template <typename T, uint32_t N>
void BinomialRowX(const T* in, PreFilterSum<T>* row, uint32_t width)
{
    using Sum = PreFilterSum<T>;
    const size_t rowValues = size_t(width) * N;
    if (width == 1)
    {
        for (uint32_t c = 0; c < N; ++c)
            row[c] = Sum(in[c]) * 4;
        return;
    }
    for (uint32_t c = 0; c < N; ++c)
    {
        row[c] = Sum(in[c]) * 3 + Sum(in[N + c]);
        row[rowValues - N + c] = Sum(in[rowValues - N + c]) * 3 + Sum(in[rowValues - 2 * N + c]);
    }
    for (size_t i = N; i + N < rowValues; ++i)
        row[i] = Sum(in[i - N]) + 2 * Sum(in[i]) + Sum(in[i + N]);
}

// The quotients of the integer pre-filter, truncated toward zero as the
// reference truncates; the divisor is a constant so that no division is
// left in the loop.
template <typename T, int Divisor, typename Sum>
void StoreBinomialQuotients(const Sum* sum, T* out, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = T(sum[i] / Sum(Divisor));
}

// The binomial pre-filter in integer arithmetic, for integer types: sums of
// (1, 2, 1) along x, then y, then (for three layers) z. Every partial sum is
// an integer far below 2^53, so the double-precision reference computes the
// same sums exactly and both truncate the same quotient.
template <typename T, uint32_t N>
void PreFilterSurfaceInteger(const Pixel<T, N>* source, Pixel<T, N>* destination, uint32_t width,
                             uint32_t height, uint32_t depth, uint32_t layers)
{
    using Sum = PreFilterSum<T>;
    const size_t rowValues = size_t(width) * N;
    const uint32_t rowCount = layers == 3 ? 9 : 3;
    // Direct-mapped cache of x-filtered rows, slot (z mod 3) x 3 + (y mod 3).
    WorkingVector<Sum> rows(rowValues * rowCount);
    WorkingVector<int64_t> tags(rowCount, -1);
    WorkingVector<Sum> sum(rowValues);
    auto filteredRow = [&](uint32_t zz, uint32_t yy) -> const Sum* {
        const uint32_t slot = (layers == 3 ? (zz % 3) * 3 : 0) + yy % 3;
        Sum* row = rows.data() + slot * rowValues;
        const int64_t tag = int64_t(zz) * height + yy;
        if (tags[slot] != tag)
        {
            tags[slot] = tag;
            BinomialRowX<T, N>(&source[(size_t(zz) * height + yy) * width].channels[0], row, width);
        }
        return row;
    };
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
            if (layers == 3)
                StoreBinomialQuotients<T, 64>(sum.data(), out, rowValues);
            else
                StoreBinomialQuotients<T, 16>(sum.data(), out, rowValues);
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

// The source texel of every destination texel along one axis.
inline WorkingVector<uint32_t> NearestTaps(const ResampleAxis& axis)
{
    WorkingVector<uint32_t> taps(axis.destination);
    for (uint32_t i = 0; i < axis.destination; ++i)
        taps[i] = axis.NearestTap(i);
    return taps;
}

// Copies source texel (xs[x], ys[y], zs[z]) of a surface of sourceWidth x
// sourceHeight texels to destination texel (x, y, z), for every entry of the
// three tap lists.
template <typename T, uint32_t N>
void GatherTexels(const Pixel<T, N>* source, Pixel<T, N>* destination, uint32_t sourceWidth, uint32_t sourceHeight,
                  const WorkingVector<uint32_t>& xs, const WorkingVector<uint32_t>& ys, const WorkingVector<uint32_t>& zs)
{
    Pixel<T, N>* out = destination;
    for (const uint32_t z : zs)
        for (const uint32_t y : ys)
        {
            const Pixel<T, N>* row = source + (size_t(z) * sourceHeight + y) * sourceWidth;
            for (const uint32_t x : xs)
                *out++ = row[x];
        }
}

namespace resample_detail
{

template <typename T, uint32_t N>
void Nearest(const Pixel<T, N>* source, Pixel<T, N>* destination, const ResampleAxis (&axes)[3])
{
    GatherTexels(source, destination, axes[0].source, axes[1].source, NearestTaps(axes[0]), NearestTaps(axes[1]),
                 NearestTaps(axes[2]));
}

// Every destination texel through the sampler, at positions from `grows`.
template <typename T, uint32_t N, bool Cubic>
void SampleEach(const Pixel<T, N>* source, Pixel<T, N>* destination, const ResampleAxis (&axes)[3], bool grows)
{
    WorkingVector<float> xs(axes[0].destination);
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
    WorkingVector<LinearAxis> xs(axes[0].destination);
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

// The rows of a two-dimensional surface as the cubic sampler reads them:
// the surface itself, or (blurred) its binomial pre-filter made one row at a
// time, with the same values PreFilterSurface gives, so that a shrink needs
// no buffer of the source's size. Row(y) stays valid until the next call.
template <typename T, uint32_t N>
class CubicSourceRows
{
public:
    CubicSourceRows(const Pixel<T, N>* source, uint32_t width, uint32_t height, bool blurred)
        : source(source), width(width), height(height), blurred(blurred)
    {
        if (!blurred)
            return;
        const size_t rowValues = size_t(width) * N;
        row.resize(rowValues);
        if constexpr (!std::is_floating_point_v<T>)
        {
            filtered.resize(rowValues * 3);
            sum.resize(rowValues);
        }
    }

    const T* Row(uint32_t y)
    {
        if (!blurred)
            return &source[size_t(y) * width].channels[0];
        const size_t rowValues = size_t(width) * N;
        if constexpr (std::is_floating_point_v<T>)
        {
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t c = 0; c < N; ++c)
                    row[size_t(x) * N + c] = PreFilterTexelReference(source, width, height, 1, PreFilterWeights2D,
                                                                     PreFilterDivisor2D, 1, x, y, 0, c);
        }
        else
        {
            const PreFilterSum<T>* r0 = FilteredRow(y == 0 ? 0 : y - 1);
            const PreFilterSum<T>* r1 = FilteredRow(y);
            const PreFilterSum<T>* r2 = FilteredRow(std::min(y + 1, height - 1));
            for (size_t i = 0; i < rowValues; ++i)
                sum[i] = r0[i] + 2 * r1[i] + r2[i];
            StoreBinomialQuotients<T, 16>(sum.data(), row.data(), rowValues);
        }
        return row.data();
    }

private:
    // Source row y filtered along x, kept in slot y mod 3.
    const PreFilterSum<T>* FilteredRow(uint32_t y)
    {
        PreFilterSum<T>* values = filtered.data() + (y % 3) * size_t(width) * N;
        if (tags[y % 3] != int64_t(y))
        {
            tags[y % 3] = y;
            BinomialRowX<T, N>(&source[size_t(y) * width].channels[0], values, width);
        }
        return values;
    }

    const Pixel<T, N>* source;
    uint32_t width, height;
    bool blurred;
    WorkingVector<T> row;
    WorkingVector<PreFilterSum<T>> filtered, sum;
    int64_t tags[3] = {-1, -1, -1};
};

// Cubic over a surface of depth 1: the Catmull-Rom value of a source row at
// a destination column is the same for every destination row that reads the
// row, so it is computed once per (row, column) and kept while in use. Each
// row's values are gathered into four tap arrays first, so that the spline
// itself runs as a plain loop over arrays that the compiler vectorises; the
// arithmetic is CatmullRom's, value for value.
template <typename T, uint32_t N>
void Cubic2D(CubicSourceRows<T, N>& rows, Pixel<T, N>* destination, const ResampleAxis (&axes)[3], bool grows)
{
    const uint32_t width = axes[0].source, height = axes[1].source, outWidth = axes[0].destination;
    const size_t rowValues = size_t(outWidth) * N;
    // Per destination value x N + c: the offsets of its four taps in a source
    // row and its fraction.
    WorkingVector<uint32_t> offsets(rowValues * 4);
    WorkingVector<double> fractions(rowValues);
    for (uint32_t x = 0; x < outWidth; ++x)
    {
        const CubicAxis ax = MakeCubicAxis(axes[0].Position(x, grows), width);
        for (uint32_t c = 0; c < N; ++c)
        {
            const size_t k = size_t(x) * N + c;
            for (uint32_t j = 0; j < 4; ++j)
                offsets[j * rowValues + k] = ax.tap[j] * N + c;
            fractions[k] = ax.t;
        }
    }
    // The four taps of a row are consecutive source rows (held at the edges),
    // so slot row mod 4 never evicts a row the same destination row needs.
    WorkingVector<double> cache(rowValues * 4);
    int64_t tags[4] = {-1, -1, -1, -1};
    constexpr size_t Block = 256;
    auto horizontal = [&](uint32_t sourceRow) -> const double* {
        double* values = cache.data() + (sourceRow % 4) * rowValues;
        if (tags[sourceRow % 4] == sourceRow)
            return values;
        tags[sourceRow % 4] = sourceRow;
        const T* row = rows.Row(sourceRow);
        for (size_t k0 = 0; k0 < rowValues; k0 += Block)
        {
            const size_t count = std::min(Block, rowValues - k0);
            double p[4][Block];
            for (uint32_t j = 0; j < 4; ++j)
            {
                const uint32_t* tap = offsets.data() + j * rowValues + k0;
                for (size_t k = 0; k < count; ++k)
                    p[j][k] = double(row[tap[k]]);
            }
            const double* t = fractions.data() + k0;
            double* v = values + k0;
            for (size_t k = 0; k < count; ++k)
                v[k] = CatmullRom(p[0][k], p[1][k], p[2][k], p[3][k], t[k]);
        }
        return values;
    };
    WorkingVector<double> column(rowValues);
    T* out = &destination[0].channels[0];
    for (uint32_t y = 0; y < axes[1].destination; ++y)
    {
        const CubicAxis ay = MakeCubicAxis(axes[1].Position(y, grows), height);
        const double* r0 = horizontal(ay.tap[0]);
        const double* r1 = horizontal(ay.tap[1]);
        const double* r2 = horizontal(ay.tap[2]);
        const double* r3 = horizontal(ay.tap[3]);
        for (size_t i = 0; i < rowValues; ++i)
            column[i] = CatmullRom(r0[i], r1[i], r2[i], r3[i], ay.t);
        for (size_t i = 0; i < rowValues; ++i)
            *out++ = ClampToStorage<T>(column[i], 0.0);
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
        if (flat)
        {
            // The pre-filter, where there is one, is made row by row.
            resample_detail::CubicSourceRows<T, N> rows(source, sw, sh, !grows);
            resample_detail::Cubic2D(rows, destination, axes, grows);
            return true;
        }
        WorkingVector<Pixel<T, N>> filtered;
        const Pixel<T, N>* sampled = source;
        if (!grows)
        {
            const uint64_t texels = uint64_t(sw) * sh * sd;
            if (texels > SIZE_MAX / sizeof(Pixel<T, N>))
                throw std::bad_alloc();
            filtered.resize(size_t(texels));
            if (path == ResamplePath::Fast)
                PreFilterSurface(source, filtered.data(), sw, sh, sd, PreFilterWeights3D, PreFilterDivisor3D, 3);
            else if (sd == 1)
                PreFilterSurfaceReference(source, filtered.data(), sw, sh, 1, PreFilterWeights2D, PreFilterDivisor2D,
                                          1);
            else
                PreFilterSurfaceReference(source, filtered.data(), sw, sh, sd, PreFilterWeights3D,
                                          PreFilterDivisor3D, 3);
            sampled = filtered.data();
        }
        resample_detail::SampleEach<T, N, true>(sampled, destination, axes, grows);
        return true;
    }
    default:
        return false;
    }
}

// Resizes one surface from oldSize to newSize in the passes of ResizePasses.
// The first pass reads the source and the last writes the destination; the
// passes between use two work buffers in turn. False for a null surface or a
// mode other than Nearest, Linear and Cubic, with nothing written to the
// destination. On the fast path a nearest resize is one gather: along each
// axis the destination index is sent back through every pass's tap list,
// which is what the passes do one after another, without the work buffers.
template <typename T, uint32_t N>
bool ResizeSurface(const Pixel<T, N>* source, Pixel<T, N>* destination, Size3 oldSize, Size3 newSize, int32_t mode,
                   ResamplePath path = ResamplePath::Fast)
{
    if (source == nullptr || destination == nullptr)
        return false;
    if (mode < int32_t(VorluneResizeMode::Nearest) || mode > int32_t(VorluneResizeMode::Cubic))
        return false;
    const std::vector<Size3> passes = ResizePasses(oldSize, newSize);
    if (passes.empty())
    {
        std::memcpy(destination, source, size_t(oldSize.Texels()) * sizeof(Pixel<T, N>));
        return true;
    }
    if (mode == int32_t(VorluneResizeMode::Nearest) && path == ResamplePath::Fast)
    {
        auto composedTaps = [&](uint32_t Size3::*axis) {
            WorkingVector<uint32_t> taps(newSize.*axis);
            for (uint32_t i = 0; i < newSize.*axis; ++i)
            {
                uint32_t tap = i;
                for (size_t p = passes.size(); p-- > 0;)
                    tap = ResampleAxis(p == 0 ? oldSize.*axis : passes[p - 1].*axis, passes[p].*axis).NearestTap(tap);
                taps[i] = tap;
            }
            return taps;
        };
        GatherTexels(source, destination, oldSize.width, oldSize.height, composedTaps(&Size3::width),
                     composedTaps(&Size3::height), composedTaps(&Size3::depth));
        return true;
    }
    uint64_t largest = 0;
    for (size_t i = 0; i + 1 < passes.size(); ++i)
        largest = std::max(largest, passes[i].Texels());
    WorkingVector<Pixel<T, N>> work[2];
    if (largest > 0)
    {
        work[0].resize(size_t(largest));
        if (passes.size() > 2)
            work[1].resize(size_t(largest));
    }
    const Pixel<T, N>* from = source;
    Size3 current = oldSize;
    for (size_t i = 0; i < passes.size(); ++i)
    {
        Pixel<T, N>* to = i + 1 == passes.size() ? destination : work[i % 2].data();
        if (!ResampleSurface(from, to, current.width, current.height, current.depth, passes[i].width,
                             passes[i].height, passes[i].depth, mode, path))
            return false;
        from = to;
        current = passes[i];
    }
    return true;
}

} // namespace keltexture
