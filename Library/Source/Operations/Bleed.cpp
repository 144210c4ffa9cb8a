// Colour bleeding: every transparent texel takes the mean colour of the
// opaque texels in the box of up to 17 x 17 x 17 texels around it, so that
// filtering, MIP generation and block compression near the edge of a cut-out
// shape pull in the shape's own colours instead of whatever lies under zero
// alpha.
//
// Only transparent texels are written and only opaque texels are read, and
// alpha is never written, so the surface is worked on where it lies: no
// texel a box reads can have been changed by an earlier box.
//
// The means are single-precision sums divided by a single-precision count,
// summed slice by slice, row by row, texel by texel. For 16-bit, 32-bit and
// float channels that order is part of the result and each box is summed
// afresh. For 8-bit channels every partial sum is an integer below 2^24 (at
// most 4913 values of magnitude 255), so exact integer running sums give the
// same floats in any order: a window slides down the rows, holding each
// column's sum over the box's rows and slices, and each row takes prefix sums
// of those columns, so a box costs four subtractions.
#include "Operations/Operations.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace keltexture
{

namespace
{

// How far the box reaches from its texel on each axis.
constexpr int64_t BleedRadius = 8;

static_assert(BleedThreshold<uint8_t>() == 8 && BleedThreshold<int8_t>() == 3);
static_assert(BleedThreshold<uint16_t>() == 2056 && BleedThreshold<int16_t>() == 1027);
// In single precision, not the exact fraction (134744072 and 67372035).
static_assert(BleedThreshold<uint32_t>() == 134744080u && BleedThreshold<int32_t>() == 67372040);

// One surface of four-value texels and the positions of its channels.
template <typename T>
struct BleedSurfaceView
{
    T* data;
    int64_t width, height, depth;
    uint32_t red, green, blue, alpha;

    T* Texel(int64_t x, int64_t y, int64_t z) const { return data + 4 * (x + width * (y + height * z)); }
    static bool Transparent(const T* texel, uint32_t alpha) { return texel[alpha] < BleedThreshold<T>(); }
    // False for both tests when a float alpha is NaN.
    static bool Opaque(const T* texel, uint32_t alpha) { return texel[alpha] >= BleedThreshold<T>(); }
};

// The inclusive range of the box on one axis, in signed arithmetic so that
// the lower end stops at 0 instead of wrapping.
struct AxisRange
{
    int64_t low, high;
};
AxisRange BoxRange(int64_t c, int64_t size)
{
    return {std::max<int64_t>(0, c - BleedRadius), std::min<int64_t>(size - 1, c + BleedRadius)};
}

// Red, green and blue of a transparent texel from the sums of its box: the
// single-precision mean truncated toward zero for integers (one past the
// largest 32-bit value, which a mean near it can round to, is held at the
// largest), 0 without opaque texels.
template <typename T>
void StoreMean(T* texel, const BleedSurfaceView<T>& surface, const float sums[3], float count)
{
    const uint32_t colours[3] = {surface.red, surface.green, surface.blue};
    for (int c = 0; c < 3; ++c)
    {
        const float mean = count != 0.0f ? sums[c] / count : 0.0f;
        if constexpr (std::is_floating_point_v<T>)
            texel[colours[c]] = mean;
        else
            texel[colours[c]] = ClampToStorage<T>(double(mean));
    }
}

// Every box summed afresh, in the order that defines the result.
template <typename T>
void BleedByBoxSums(const BleedSurfaceView<T>& s)
{
    for (int64_t z = 0; z < s.depth; ++z)
        for (int64_t y = 0; y < s.height; ++y)
            for (int64_t x = 0; x < s.width; ++x)
            {
                T* target = s.Texel(x, y, z);
                if (!s.Transparent(target, s.alpha))
                    continue;
                const AxisRange rx = BoxRange(x, s.width), ry = BoxRange(y, s.height), rz = BoxRange(z, s.depth);
                float sums[3] = {0.0f, 0.0f, 0.0f};
                float count = 0.0f;
                for (int64_t bz = rz.low; bz <= rz.high; ++bz)
                    for (int64_t by = ry.low; by <= ry.high; ++by)
                    {
                        const T* row = s.Texel(0, by, bz);
                        for (int64_t bx = rx.low; bx <= rx.high; ++bx)
                        {
                            const T* texel = row + 4 * bx;
                            if (!s.Opaque(texel, s.alpha))
                                continue;
                            sums[0] += float(texel[s.red]);
                            sums[1] += float(texel[s.green]);
                            sums[2] += float(texel[s.blue]);
                            count += 1.0f;
                        }
                    }
                StoreMean(target, s, sums, count);
            }
}

// Exact integer sums of red, green, blue and the opaque count.
struct BoxSums
{
    int32_t values[4];
};

// The running sums' rows, made once for the widest surface before any texel
// changes: Bleed works in place, so running out of memory after the first
// surface would leave the texture half done.
struct RunningSumsScratch
{
    // columns[x]: the sums of column x over the rows and slices of the box.
    WorkingVector<BoxSums> columns;
    // prefix[x]: the sums of columns 0..x-1 of the current row; prefix[0]
    // stays zero.
    WorkingVector<BoxSums> prefix;

    explicit RunningSumsScratch(size_t width) : columns(width), prefix(width + 1) {}
};

// The 8-bit path: integer running sums, identical to BleedByBoxSums.
template <typename T>
void BleedByRunningSums(const BleedSurfaceView<T>& s, RunningSumsScratch& scratch)
{
    static_assert(sizeof(T) == 1, "running sums are exact only for 8-bit channels");
    const size_t width = size_t(s.width);
    WorkingVector<BoxSums>& columns = scratch.columns;
    WorkingVector<BoxSums>& prefix = scratch.prefix;
    for (int64_t z = 0; z < s.depth; ++z)
    {
        const AxisRange rz = BoxRange(z, s.depth);
        // Adds (sign 1) or removes (sign -1) the opaque texels of one row of
        // every slice of the box.
        auto slideRow = [&](int64_t y, int32_t sign) {
            for (int64_t bz = rz.low; bz <= rz.high; ++bz)
            {
                const T* row = s.Texel(0, y, bz);
                for (size_t x = 0; x < width; ++x)
                {
                    const T* texel = row + 4 * x;
                    const int32_t weight = s.Opaque(texel, s.alpha) ? sign : 0;
                    BoxSums& column = columns[x];
                    column.values[0] += weight * int32_t(texel[s.red]);
                    column.values[1] += weight * int32_t(texel[s.green]);
                    column.values[2] += weight * int32_t(texel[s.blue]);
                    column.values[3] += weight;
                }
            }
        };
        std::fill(columns.begin(), columns.begin() + ptrdiff_t(width), BoxSums{});
        for (int64_t y = 0; y < std::min(s.height, BleedRadius); ++y)
            slideRow(y, 1);
        for (int64_t y = 0; y < s.height; ++y)
        {
            if (y + BleedRadius < s.height)
                slideRow(y + BleedRadius, 1);
            if (y - BleedRadius - 1 >= 0)
                slideRow(y - BleedRadius - 1, -1);

            T* row = s.Texel(0, y, z);
            bool anyTransparent = false;
            for (size_t x = 0; x < width && !anyTransparent; ++x)
                anyTransparent = s.Transparent(row + 4 * x, s.alpha);
            if (!anyTransparent)
                continue;
            for (size_t x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c)
                    prefix[x + 1].values[c] = prefix[x].values[c] + columns[x].values[c];
            for (int64_t x = 0; x < s.width; ++x)
            {
                T* target = row + 4 * x;
                if (!s.Transparent(target, s.alpha))
                    continue;
                const AxisRange rx = BoxRange(x, s.width);
                const BoxSums& high = prefix[size_t(rx.high + 1)];
                const BoxSums& low = prefix[size_t(rx.low)];
                const float sums[3] = {float(high.values[0] - low.values[0]), float(high.values[1] - low.values[1]),
                                       float(high.values[2] - low.values[2])};
                StoreMean(target, s, sums, float(high.values[3] - low.values[3]));
            }
        }
    }
}

// One surface of MIP level data, all its depth slices; 8-bit data takes the
// running sums when `scratch` is given. False only for a null surface.
template <typename T>
bool BleedSurface(T* data, uint32_t width, uint32_t height, uint32_t depth, const ChannelMap& channels,
                  RunningSumsScratch* scratch)
{
    if (data == nullptr)
        return false;
    const BleedSurfaceView<T> surface{data,
                                      width,
                                      height,
                                      depth,
                                      uint32_t(channels[Red]),
                                      uint32_t(channels[Green]),
                                      uint32_t(channels[Blue]),
                                      uint32_t(channels[Alpha])};
    if constexpr (sizeof(T) == 1)
        if (scratch != nullptr)
        {
            BleedByRunningSums(surface, *scratch);
            return true;
        }
    BleedByBoxSums(surface);
    return true;
}

} // namespace

OperationFailure BleedTexture(CKELTexture& texture, bool runningSums)
{
    ChannelMap channels{};
    if (const OperationFailure failure = CheckColourAlphaTexture(texture, channels); failure != OperationFailure::None)
        return failure;
    const StorageType type = GetStorageType(texture.channelType);
    // Level 0 is the widest surface.
    std::unique_ptr<RunningSumsScratch> scratch;
    if (runningSums && (type == StorageType::UInt8 || type == StorageType::Int8))
        scratch = std::make_unique<RunningSumsScratch>(size_t(texture.GetWidth(0)));
    const bool done = ForEachSurface(texture, 0, texture.numMipMaps, [&](const SurfaceView& surface) {
        return VisitStorageType(type, [&](auto tag) {
            using T = typename decltype(tag)::Type;
            return BleedSurface(reinterpret_cast<T*>(surface.data), surface.width, surface.height, surface.depth,
                                channels, scratch.get());
        });
    });
    return done ? OperationFailure::None : OperationFailure::NoSourceData;
}

bool CKELTexture::Bleed() { return BleedTexture(*this) == OperationFailure::None; }

} // namespace keltexture
