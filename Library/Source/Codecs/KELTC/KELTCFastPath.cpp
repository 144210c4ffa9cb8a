// The second generation's fastest 4 bpp compressor. Each block is coded on
// its own in one pass: one- and two-colour blocks exactly, others along the
// principal axis of their colours. Opaque blocks get the hard-transition flag,
// so each of their texels decodes from its own block's colours only.
//
// The fitting is single precision (lengths in double, rounded back), so the
// output is the same on every machine.
#include "Codecs/KELTC/KELTCClassCompressor.h"
#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace keltexture
{

namespace
{
constexpr uint32_t ModeFlag = 1u;
constexpr uint32_t HardTransitionFlag = 1u << 15;

// Texels of one colour: equal red, green and blue, and equal alphas or
// alphas 0 and 255 (a fully transparent texel takes the colour of the opaque
// ones beside it).
bool SameColour(const KELTCColour& a, const KELTCColour& b)
{
    if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2])
        return false;
    return a[3] == b[3] || ((a[3] == 0 || a[3] == 255) && (b[3] == 0 || b[3] == 255));
}

struct Vec4
{
    float v[4] = {};
};

float Dot(const Vec4& a, const Vec4& b)
{
    return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2] + a.v[3] * b.v[3];
}

float Length(const Vec4& a) { return float(std::sqrt(double(Dot(a, a)))); }

// Principal axis of the covariance sums by power iteration from `start`; the
// zero vector when `start` has no component the colours vary along.
Vec4 PowerIterate(const float (&covariance)[4][4], Vec4 v)
{
    for (uint32_t step = 0; step < 100; ++step)
    {
        Vec4 w;
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c)
                w.v[r] += covariance[r][c] * v.v[c];
        const float length = Length(w);
        if (!(length > 0.0f) || !std::isfinite(length))
            return Vec4{};
        Vec4 change;
        for (uint32_t c = 0; c < 4; ++c)
        {
            w.v[c] /= length;
            change.v[c] = w.v[c] - v.v[c];
        }
        v = w;
        if (Length(change) < 1e-5f)
            break;
    }
    return v;
}

// Fits colours A and B along the principal axis and gives each texel its
// position t from A (0) to B (1).
void FitAxis(const KELTCColour (&texels)[16], KELTCColour& a, KELTCColour& b, float (&t)[16])
{
    Vec4 mean, centred[16];
    for (const KELTCColour& texel : texels)
        for (uint32_t c = 0; c < 4; ++c)
            mean.v[c] += float(texel[c]);
    for (float& m : mean.v)
        m /= 16.0f;
    float covariance[4][4] = {};
    for (uint32_t k = 0; k < 16; ++k)
        for (uint32_t c = 0; c < 4; ++c)
            centred[k].v[c] = float(texels[k][c]) - mean.v[c];
    for (uint32_t k = 0; k < 16; ++k)
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c)
                covariance[r][c] += centred[k].v[r] * centred[k].v[c];

    Vec4 axis = PowerIterate(covariance, Vec4{{1.0f, 1.0f, 1.0f, 1.0f}});
    if (Length(axis) == 0.0f)
    {
        // (1, 1, 1, 1) lies in the covariance's null space: start again from
        // the channel that varies most.
        uint32_t widest = 0;
        for (uint32_t c = 1; c < 4; ++c)
            if (covariance[c][c] > covariance[widest][widest])
                widest = c;
        Vec4 start;
        start.v[widest] = 1.0f;
        axis = PowerIterate(covariance, start);
    }
    float largest = 0.0f, smallest = 0.0f;
    for (const Vec4& p : centred)
    {
        const float projection = Dot(p, axis);
        largest = std::max(largest, projection);
        smallest = std::min(smallest, projection);
    }
    KELTCColour high, low;
    for (uint32_t c = 0; c < 4; ++c)
    {
        high[c] = uint8_t(std::clamp(mean.v[c] + axis.v[c] * largest, 0.0f, 255.0f));
        low[c] = uint8_t(std::clamp(mean.v[c] + axis.v[c] * smallest, 0.0f, 255.0f));
    }
    const bool highIsA = !IsKELTCColourA(low, high);
    a = highIsA ? high : low;
    b = highIsA ? low : high;
    const float fromA = highIsA ? largest : smallest, toB = highIsA ? smallest : largest;
    // Positions along B - A from the unclamped end points; a zero span
    // (every texel on the mean) puts every texel at A.
    const float span = toB - fromA; // |B - A| along the unit axis, signed
    for (uint32_t k = 0; k < 16; ++k)
        t[k] = span != 0.0f ? (Dot(centred[k], axis) - fromA) / span : 0.0f;
}

uint64_t EncodeBlock(const KELTCColour (&texels)[16])
{
    KELTCColour entries[2];
    uint32_t count = 0;
    bool transparency = false;
    for (const KELTCColour& texel : texels)
    {
        transparency = transparency || texel[3] == 0;
        uint32_t match = 0;
        while (match < std::min(count, 2u) && !SameColour(entries[match], texel))
            ++match;
        if (match < std::min(count, 2u))
        {
            // A merged colour is opaque when any of its texels is.
            entries[match][3] = std::max(entries[match][3], texel[3]);
            continue;
        }
        if (count < 2)
            entries[count] = texel;
        count = std::min(count + 1, 3u);
    }

    uint32_t modulationWord = 0, flags = transparency ? ModeFlag : HardTransitionFlag;
    KELTCColour a = entries[0], b = count == 1 ? entries[0] : entries[1];
    auto setIndex = [&](uint32_t k, uint32_t index) { modulationWord |= index << (2 * k); };
    if (count == 1)
    {
        // Index 1 is the midpoint of A and B, both C, in punch-through mode.
        for (uint32_t k = 0; k < 16; ++k)
            setIndex(k, !transparency ? 0 : texels[k][3] == 0 ? 2 : 1);
    }
    else if (count == 2)
    {
        for (uint32_t k = 0; k < 16; ++k)
            setIndex(k, transparency && texels[k][3] == 0 ? 2 : SameColour(texels[k], b) ? 3 : 0);
    }
    else
    {
        float t[16];
        FitAxis(texels, a, b, t);
        for (uint32_t k = 0; k < 16; ++k)
        {
            if (!transparency)
            {
                setIndex(k, t[k] < 0.1875f ? 0 : t[k] < 0.5f ? 1 : t[k] < 0.8175f ? 2 : 3);
                continue;
            }
            if (texels[k][3] == 0)
            {
                setIndex(k, 2);
                continue;
            }
            const float v = std::clamp(std::trunc(2.0f * t[k] + 0.5f), 0.0f, 2.0f);
            setIndex(k, v == 0.0f ? 0 : v == 1.0f ? 1 : 3);
        }
    }
    const uint32_t colourWord = PackKELTCIIColourWord(flags, a, b);
    return uint64_t(modulationWord) | uint64_t(colourWord) << 32;
}
} // namespace

bool CompressKELTCII4bppFastest(const uint8_t* pixels, uint8_t* output, uint32_t width, uint32_t height)
{
    if (pixels == nullptr || output == nullptr || width % 4 != 0 || height % 4 != 0)
        return false;
    const uint32_t blocksX = width / 4, blocksY = height / 4;
    for (uint32_t by = 0; by < blocksY; ++by)
        for (uint32_t bx = 0; bx < blocksX; ++bx)
        {
            KELTCColour texels[16];
            for (uint32_t k = 0; k < 16; ++k)
                std::memcpy(texels[k].data(), pixels + ((size_t(by) * 4 + k / 4) * width + bx * 4 + k % 4) * 4, 4);
            const uint64_t block = EncodeBlock(texels);
            uint8_t* out = output + (size_t(by) * blocksX + bx) * KELTCBlockBytes;
            StoreU32(out, uint32_t(block));
            StoreU32(out + 4, uint32_t(block >> 32));
        }
    // A transparent block's texels are also decoded in the quads whose upper-
    // left block is its left, upper or upper-left neighbour: those must
    // interpolate, not read their own colours only.
    for (uint32_t by = 0; by < blocksY; ++by)
        for (uint32_t bx = 0; bx < blocksX; ++bx)
        {
            if ((LoadU32(output + (size_t(by) * blocksX + bx) * KELTCBlockBytes + 4) & ModeFlag) == 0)
                continue;
            const uint32_t left = (bx + blocksX - 1) % blocksX, up = (by + blocksY - 1) % blocksY;
            for (const size_t neighbour : {size_t(by) * blocksX + left, size_t(up) * blocksX + bx,
                                           size_t(up) * blocksX + left})
            {
                uint8_t* colourWord = output + neighbour * KELTCBlockBytes + 4;
                StoreU32(colourWord, LoadU32(colourWord) & ~HardTransitionFlag);
            }
        }
    return true;
}

} // namespace keltexture
