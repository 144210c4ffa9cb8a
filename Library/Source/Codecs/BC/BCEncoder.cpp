// BC1 to BC5 encoder: one pass per block, no search. Blocks of one or two
// distinct RGB565 colours are coded exactly; others are fitted along the
// principal axis of their colours. Interpolated alpha blocks span the block's
// smallest and largest value with the eight-value palette.
//
// All fitting arithmetic is single precision (square roots in double, rounded
// back), so the output is the same on every machine and thread count.
#include "Codecs/BC/BCCodec.h"
#include "Codecs/BC/BCCommon.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace keltexture
{
using namespace bc;

namespace
{

// A texel read as RGB565 with each channel truncated.
constexpr uint32_t ToRGB565(uint32_t r, uint32_t g, uint32_t b) { return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3); }

float Length(float x, float y, float z)
{
    return float(std::sqrt(double(x * x + y * y + z * z)));
}

struct Vec3
{
    float x, y, z;
};

constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The covariance sums of the centred colours (not divided by 16).
struct Covariance
{
    float rr = 0, rg = 0, rb = 0, gg = 0, gb = 0, bb = 0;

    Vec3 Times(Vec3 v) const
    {
        return {rr * v.x + rg * v.y + rb * v.z, rg * v.x + gg * v.y + gb * v.z, rb * v.x + gb * v.y + bb * v.z};
    }
};

// Power iteration from `start`. False when the first step gives the zero
// vector: `start` has no component the colours vary along.
bool PowerIterate(const Covariance& covariance, Vec3 start, Vec3& axis)
{
    constexpr uint32_t MaxSteps = 100;
    constexpr float Converged = 0.00001f;
    Vec3 v = start;
    for (uint32_t step = 0; step < MaxSteps; ++step)
    {
        Vec3 w = covariance.Times(v);
        const float length = Length(w.x, w.y, w.z);
        if (length == 0 || !std::isfinite(length))
        {
            if (step == 0)
                return false;
            break;
        }
        w = {w.x / length, w.y / length, w.z / length};
        axis = w;
        const Vec3 d = w - v;
        if (Length(d.x, d.y, d.z) < Converged)
            break;
        v = w;
    }
    return true;
}

// The principal axis of the colours. The iteration starts from (1, 1, 1);
// colours that vary only at right angles to it (say along (1, -1, 0)) restart
// it from the covariance column of the channel that varies most, so that such
// blocks keep their two colours instead of collapsing to their mean.
bool PrincipalAxis(const Covariance& covariance, Vec3& axis)
{
    if (PowerIterate(covariance, {1, 1, 1}, axis))
        return true;
    Vec3 start = {covariance.rr, covariance.rg, covariance.rb};
    if (covariance.gg > covariance.rr && covariance.gg >= covariance.bb)
        start = {covariance.rg, covariance.gg, covariance.gb};
    else if (covariance.bb > covariance.rr && covariance.bb > covariance.gg)
        start = {covariance.rb, covariance.gb, covariance.bb};
    return PowerIterate(covariance, start, axis);
}

uint8_t ClampToByte(float v)
{
    return uint8_t(std::min(std::max(v, 0.0f), 255.0f));
}

uint32_t ToRGB565(Vec3 colour)
{
    return ToRGB565(ClampToByte(colour.x), ClampToByte(colour.y), ClampToByte(colour.z));
}

// Index words of blocks with at most two distinct colours: `codes` holds
// each texel's RGB565 code.
uint32_t IndicesByCode(const uint32_t codes[16], uint32_t transparentMask, uint32_t code, uint32_t ifCode,
                       uint32_t otherwise)
{
    uint32_t indices = 0;
    for (uint32_t i = 0; i < 16; ++i)
    {
        const uint32_t index = (transparentMask >> i & 1) ? 3 : codes[i] == code ? ifCode : otherwise;
        indices |= index << (2 * i);
    }
    return indices;
}

void WriteColourBlock(uint8_t* output, uint32_t colour0, uint32_t colour1, uint32_t indices)
{
    StoreU16(output, colour0);
    StoreU16(output + 2, colour1);
    StoreU32(output + 4, indices);
}

// Reads the 16 texels of a block at `texels` into `block` (4 bytes each).
void ReadBlock(const uint8_t* texels, uint32_t rowStride, uint8_t block[64])
{
    for (uint32_t y = 0; y < 4; ++y)
        std::memcpy(block + 16 * y, texels + uint64_t(4) * rowStride * y, 16);
}

// Column (or row) of the surface that padded position `x` repeats: the band
// past the edge copies the texels just before it; an axis shorter than a block
// repeats itself.
inline uint64_t SourceCoordinate(uint64_t x, uint64_t size, uint64_t paddedSize)
{
    if (x < size)
        return x;
    return size < 4 ? x % size : x - (paddedSize - size);
}

} // namespace

void EncodeBCColourBlock(const uint8_t* texels, uint8_t* output, uint32_t rowStride, bool allowOneBitAlpha)
{
    uint8_t block[64];
    ReadBlock(texels, rowStride, block);

    Vec3 colours[16];
    uint32_t codes[16];
    uint32_t transparentMask = 0;
    for (uint32_t i = 0; i < 16; ++i)
    {
        const uint8_t* t = block + 4 * i;
        colours[i] = {float(t[0]), float(t[1]), float(t[2])};
        codes[i] = ToRGB565(t[0], t[1], t[2]);
        if (allowOneBitAlpha && t[3] < 128)
            transparentMask |= 1u << i;
    }
    const bool transparent = transparentMask != 0;

    // Distinct codes, stopping at the third.
    uint32_t distinct[2] = {codes[0], codes[0]};
    uint32_t distinctCount = 1;
    for (uint32_t i = 1; i < 16 && distinctCount < 3; ++i)
        if (codes[i] != distinct[0] && (distinctCount < 2 || codes[i] != distinct[1]))
        {
            if (distinctCount < 2)
                distinct[1] = codes[i];
            ++distinctCount;
        }

    if (distinctCount == 1)
    {
        const uint32_t c = distinct[0];
        if (transparent)
            WriteColourBlock(output, 0, c, IndicesByCode(codes, transparentMask, c, 1, 1));
        else
            WriteColourBlock(output, c, 0, 0);
        return;
    }
    if (distinctCount == 2)
    {
        const uint32_t lo = std::min(distinct[0], distinct[1]), hi = std::max(distinct[0], distinct[1]);
        if (transparent)
            WriteColourBlock(output, lo, hi, IndicesByCode(codes, transparentMask, hi, 1, 0));
        else
            WriteColourBlock(output, hi, lo, IndicesByCode(codes, 0, lo, 1, 0));
        return;
    }

    // Many colours: centre them and fit the principal axis.
    Vec3 mean = {0, 0, 0};
    for (const Vec3& c : colours)
        mean = {mean.x + c.x, mean.y + c.y, mean.z + c.z};
    mean = {mean.x * 0.0625f, mean.y * 0.0625f, mean.z * 0.0625f};
    Covariance covariance;
    for (Vec3& c : colours)
    {
        c = c - mean;
        covariance.rr += c.x * c.x;
        covariance.rg += c.x * c.y;
        covariance.rb += c.x * c.z;
        covariance.gg += c.y * c.y;
        covariance.gb += c.y * c.z;
        covariance.bb += c.z * c.z;
    }

    // Extreme projections on the axis; the first texel to reach one wins.
    Vec3 maxPoint = {0, 0, 0}, minPoint = {0, 0, 0};
    Vec3 axis;
    if (PrincipalAxis(covariance, axis))
    {
        float maxP = 0, minP = 0;
        for (const Vec3& c : colours)
        {
            const float p = Dot(axis, c);
            if (p > maxP)
            {
                maxP = p;
                maxPoint = {p * axis.x, p * axis.y, p * axis.z};
            }
            if (p < minP)
            {
                minP = p;
                minPoint = {p * axis.x, p * axis.y, p * axis.z};
            }
        }
    }
    const uint32_t codeMax = ToRGB565(Vec3{mean.x + maxPoint.x, mean.y + maxPoint.y, mean.z + maxPoint.z});
    const uint32_t codeMin = ToRGB565(Vec3{mean.x + minPoint.x, mean.y + minPoint.y, mean.z + minPoint.z});

    // Four-colour order puts the larger code first, three-colour order the
    // smaller; S is the end point coded as colour0 and T the other.
    const bool maxFirst = transparent ? codeMax < codeMin : codeMax > codeMin;
    const uint32_t colour0 = maxFirst ? codeMax : codeMin, colour1 = maxFirst ? codeMin : codeMax;
    const Vec3 s = maxFirst ? maxPoint : minPoint, t = maxFirst ? minPoint : maxPoint;
    const Vec3 span = t - s;
    const float spanSquared = Dot(span, span);

    // Palette position k (0 at S) to index: four colours S, 2/3, 1/3, T; three
    // colours S, midpoint, T.
    static constexpr uint32_t FourColourIndex[4] = {0, 2, 3, 1};
    static constexpr uint32_t ThreeColourIndex[3] = {0, 2, 1};
    const float steps = transparent ? 2.0f : 3.0f;
    uint32_t indices = 0;
    for (uint32_t i = 0; i < 16; ++i)
    {
        uint32_t index = 0;
        if (transparentMask >> i & 1)
            index = 3;
        else if (colour0 != colour1)
        {
            const float position = Dot(colours[i] - s, span) / spanSquared;
            const float k = std::min(std::max(steps * position + 0.5f, 0.0f), steps);
            index = transparent ? ThreeColourIndex[uint32_t(k)] : FourColourIndex[uint32_t(k)];
        }
        indices |= index << (2 * i);
    }
    WriteColourBlock(output, colour0, colour1, indices);
}

void EncodeBCAlphaBlock(const uint8_t* texels, uint8_t* output, uint32_t rowStride, uint32_t channel, bool isSigned)
{
    uint8_t block[64];
    ReadBlock(texels, rowStride, block);
    const uint32_t byte = channel >= 1 && channel <= 3 ? channel - 1 : 3;

    int32_t values[16];
    for (uint32_t i = 0; i < 16; ++i)
    {
        const uint8_t v = block[4 * i + byte];
        values[i] = isSigned ? int32_t(int8_t(v)) : int32_t(v);
    }
    const int32_t lowest = *std::min_element(values, values + 16);
    const int32_t highest = *std::max_element(values, values + 16);

    // endpoint0 > endpoint1 selects the eight-value palette. The end points
    // keep the block's own extreme codes (a signed -128 stays 0x80).
    output[0] = uint8_t(highest);
    output[1] = uint8_t(lowest);
    uint64_t indices = 0;
    if (highest != lowest)
    {
        // Nearest of the eight positions from the smallest value (index 1)
        // through the interpolated ones (7 down to 2) to the largest (0).
        // Signed -128 and -127 both mean -1.0 and are placed alike, as the
        // decoder interpolates them.
        static constexpr uint64_t IndexOfPosition[8] = {1, 7, 6, 5, 4, 3, 2, 0};
        const auto weight = [&](int32_t v) { return isSigned ? std::max(v, -127) : v; };
        const int32_t low = weight(lowest);
        const float range = float(weight(highest) - low);
        for (uint32_t i = 0; i < 16; ++i)
        {
            const float t = range > 0.0f ? float(weight(values[i]) - low) * 7.0f / range : 0.0f;
            indices |= IndexOfPosition[uint32_t(std::min(t + 0.5f, 7.0f))] << (3 * i);
        }
    }
    for (uint32_t i = 0; i < 6; ++i)
        output[2 + i] = uint8_t(indices >> (8 * i));
}

uint32_t CompressBC(const uint8_t* pixels, uint8_t* output, uint32_t width, uint32_t height, PixelType format,
                    bool isSigned, uint32_t maxThreads)
{
    const uint64_t blocksX = BlockCount(width), blocksY = BlockCount(height);
    const bool halfSize = format.PixelTypeID == DXT1 || format.PixelTypeID == VorlunePixelFormatBC4;
    // 16 bytes per block, or 8 for DXT1 and BC4 (the null-pointer count
    // assumes 16 for formats outside the codec).
    const uint64_t count = blocksX * blocksY * (halfSize ? 8 : 16);
    if (count > std::numeric_limits<uint32_t>::max())
        return 0;
    if (!pixels || !output)
        return uint32_t(count);
    BCFormatInfo info;
    if (!GetBCFormatInfo(format, info) || width == 0 || height == 0)
        return 0;

    const uint64_t paddedWidth = blocksX * 4, paddedHeight = blocksY * 4;
    ForEachBlockRow(blocksY, blocksX, maxThreads, [&](uint64_t by) {
        uint8_t* out = output + by * blocksX * info.blockBytes;
        for (uint64_t bx = 0; bx < blocksX; ++bx, out += info.blockBytes)
        {
            // Blocks inside the surface are read in place; blocks over its
            // edge are gathered with the padding first.
            const uint8_t* texels = pixels + (by * 4 * width + bx * 4) * 4;
            uint32_t stride = width;
            uint8_t gathered[64];
            if ((bx + 1) * 4 > width || (by + 1) * 4 > height)
            {
                for (uint64_t y = 0; y < 4; ++y)
                    for (uint64_t x = 0; x < 4; ++x)
                    {
                        const uint64_t sx = SourceCoordinate(bx * 4 + x, width, paddedWidth);
                        const uint64_t sy = SourceCoordinate(by * 4 + y, height, paddedHeight);
                        std::memcpy(gathered + 4 * (4 * y + x), pixels + (sy * width + sx) * 4, 4);
                    }
                texels = gathered;
                stride = 4;
            }

            switch (format.PixelTypeID)
            {
            case DXT1:
                EncodeBCColourBlock(texels, out, stride, true);
                break;
            case DXT2: case DXT3:
                for (uint32_t y = 0; y < 4; ++y)
                {
                    const uint8_t* row = texels + uint64_t(4) * stride * y;
                    StoreU16(out + 2 * y, row[3] >> 4 | (row[7] >> 4) << 4 | (row[11] >> 4) << 8 | (row[15] >> 4) << 12);
                }
                EncodeBCColourBlock(texels, out + 8, stride, false);
                break;
            case DXT4: case DXT5:
                EncodeBCAlphaBlock(texels, out, stride, 4, false);
                EncodeBCColourBlock(texels, out + 8, stride, false);
                break;
            default: // BC4, BC5: red, then green
                for (uint32_t c = 0; c < info.channels; ++c)
                    EncodeBCAlphaBlock(texels, out + 8 * c, stride, 1 + c, isSigned);
                break;
            }
        }
    });
    return uint32_t(count);
}

} // namespace keltexture
