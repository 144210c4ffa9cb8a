// UASTC LDR 4x4 block encoder, following the UASTC texture specification of
// Basis Universal, with ASTC's endpoint and weight quantisation (Khronos Data
// Format Specification, ASTC section) and the ETC1 and EAC block definitions
// for the transcoding hints.
//
// Every candidate (mode, partition pattern, dual-plane component) is fitted
// the same way: a line through each subset's texels along their principal
// axis, its ends quantised to the mode's endpoint range, each texel's weight
// chosen against the quantised line, then a least-squares refit of the ends
// to those weights. A subset whose anchor texel's weight has its top bit set
// swaps its ends, since the block does not store that bit. The candidate is
// packed and decoded by our decoder, and the block with the smallest squared
// RGBA error wins, so what is chosen is exactly what decoders produce.
#include "Codecs/Basis/UASTCEncoder.h"

#include "Codecs/Basis/UASTCDecoder.h"
#include "Codecs/ETC/ETCTables.h"
#include "Core/KeptMemory.h"
#include "Core/NeverDestroyed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace keltexture
{

namespace
{
// The levels of an endpoint range sorted by value, and the nearest level of
// every 8-bit value.
struct EndpointLevel
{
    uint8_t value, digit, low;
};
struct RangeTable
{
    WorkingVector<EndpointLevel> levels;
    uint8_t nearest[256];
};

using RangeTables = std::array<RangeTable, 21>;
const RangeTable& GetRangeTable(uint32_t range)
{
    static const NeverDestroyed<RangeTables> tables([] {
        std::array<RangeTable, 21> result{};
        for (uint32_t r = 0; r < 21; ++r)
        {
            uint32_t bits, trits, quints;
            GetUASTCRangeDigits(r, bits, trits, quints);
            const uint32_t digits = trits != 0 ? 3 : quints != 0 ? 5 : 1;
            RangeTable& table = result[r];
            for (uint32_t d = 0; d < digits; ++d)
                for (uint32_t low = 0; low < (1u << bits); ++low)
                    table.levels.push_back({UnquantiseUASTCEndpoint(r, d, low), uint8_t(d), uint8_t(low)});
            std::stable_sort(table.levels.begin(), table.levels.end(),
                             [](const EndpointLevel& a, const EndpointLevel& b) { return a.value < b.value; });
            for (uint32_t v = 0; v < 256; ++v)
            {
                uint32_t best = 0;
                for (uint32_t i = 1; i < table.levels.size(); ++i)
                    if (std::abs(int(table.levels[i].value) - int(v)) < std::abs(int(table.levels[best].value) - int(v)))
                        best = i;
                table.nearest[v] = uint8_t(best);
            }
        }
        return result;
    }());
    return (*tables)[range];
}

// Unquantised weights of 1 to 5 plain bits.
struct WeightTable
{
    uint32_t count;
    uint32_t values[32];
};
const WeightTable& GetWeightTable(uint32_t bits)
{
    static const std::array<WeightTable, 6> tables = [] {
        std::array<WeightTable, 6> result{};
        for (uint32_t b = 1; b <= 5; ++b)
        {
            result[b].count = 1u << b;
            for (uint32_t q = 0; q < result[b].count; ++q)
                result[b].values[q] = UnquantiseUASTCWeight(b, q);
        }
        return result;
    }();
    return tables[bits];
}

// The tables are built as the library loads (see Core/NeverDestroyed.h).
[[maybe_unused]] const bool tablesMadeAtLoad = MakeAtLoad([] {
    GetRangeTable(0);
    GetWeightTable(1);
});

// The principal axis of a covariance matrix of `dims` dimensions, by power
// iteration from a slightly tilted diagonal; the starting axis when there is
// no spread.
void PrincipalAxis(const float cov[4][4], uint32_t dims, float axis[4])
{
    for (uint32_t k = 0; k < 4; ++k)
        axis[k] = 1.0f + 0.1f * float(k);
    for (uint32_t iteration = 0; iteration < 8; ++iteration)
    {
        float next[4] = {};
        float length = 0;
        for (uint32_t a = 0; a < dims; ++a)
        {
            for (uint32_t b = 0; b < dims; ++b)
                next[a] += cov[a][b] * axis[b];
            length = std::max(length, std::fabs(next[a]));
        }
        if (length <= 1e-6f)
            break;
        for (uint32_t a = 0; a < dims; ++a)
            axis[a] = next[a] / length;
    }
}

// One candidate encoding: endpoint levels per subset, component and end,
// and each texel's weight per plane.
struct Candidate
{
    uint32_t mode = 0, pattern = 0, planeComponent = 3;
    uint8_t levels[3][4][2] = {};
    uint8_t weights[16][2] = {};
    uint8_t subsetOf[16] = {};
};

// The RGBA channels a mode's component drives: one each, but the
// luminance of the LA modes drives red, green and blue.
uint32_t ChannelsOf(uint32_t comps, uint32_t component, uint32_t* channels)
{
    if (comps == 2)
    {
        if (component == 0)
        {
            channels[0] = 0, channels[1] = 1, channels[2] = 2;
            return 3;
        }
        channels[0] = 3;
        return 1;
    }
    channels[0] = component;
    return 1;
}

struct BlockTexels
{
    int rgba[16][4];
};

// The target of one component at one texel: its channel, or the mean of
// red, green and blue for luminance.
float TargetOf(const BlockTexels& texels, uint32_t comps, uint32_t component, uint32_t t)
{
    if (comps == 2 && component == 0)
        return float(texels.rgba[t][0] + texels.rgba[t][1] + texels.rgba[t][2]) / 3.0f;
    return float(texels.rgba[t][comps == 2 ? 3 : component]);
}

// Fits one plane of one subset: the components `components` of texels
// `members`, writing the endpoint levels and the weights of `plane`. Returns
// the squared error over the driven channels.
uint64_t FitPlane(const BlockTexels& texels, Candidate& c, const UASTCModeLayout& layout, uint32_t subset,
                  const uint32_t* members, uint32_t memberCount, const uint32_t* components, uint32_t componentCount,
                  uint32_t plane, uint32_t refinements)
{
    const RangeTable& range = GetRangeTable(layout.endpointRange);
    const WeightTable& weights = GetWeightTable(layout.weightBits);
    float x[16][4];
    float mean[4] = {};
    for (uint32_t i = 0; i < memberCount; ++i)
        for (uint32_t k = 0; k < componentCount; ++k)
        {
            x[i][k] = TargetOf(texels, layout.comps, components[k], members[i]);
            mean[k] += x[i][k];
        }
    for (uint32_t k = 0; k < componentCount; ++k)
        mean[k] /= float(memberCount);

    // Principal axis by power iteration on the covariance.
    float cov[4][4] = {};
    for (uint32_t i = 0; i < memberCount; ++i)
        for (uint32_t a = 0; a < componentCount; ++a)
            for (uint32_t b = 0; b < componentCount; ++b)
                cov[a][b] += (x[i][a] - mean[a]) * (x[i][b] - mean[b]);
    float axis[4];
    PrincipalAxis(cov, componentCount, axis);
    float lowT = 0, highT = 0;
    for (uint32_t i = 0; i < memberCount; ++i)
    {
        float t = 0;
        for (uint32_t k = 0; k < componentCount; ++k)
            t += (x[i][k] - mean[k]) * axis[k];
        lowT = std::min(lowT, t);
        highT = std::max(highT, t);
    }
    float axisLength2 = 0;
    for (uint32_t k = 0; k < componentCount; ++k)
        axisLength2 += axis[k] * axis[k];
    if (axisLength2 > 0)
        lowT /= axisLength2, highT /= axisLength2;

    const auto quantise = [&](float value) {
        return range.nearest[uint32_t(std::clamp(std::lround(value), 0L, 255L))];
    };
    uint8_t lo[4], hi[4];
    for (uint32_t k = 0; k < componentCount; ++k)
    {
        lo[k] = quantise(mean[k] + lowT * axis[k]);
        hi[k] = quantise(mean[k] + highT * axis[k]);
    }

    // Chooses each texel's weight for the ends lo, hi; returns the error.
    uint8_t chosen[16];
    const auto assign = [&](const uint8_t* l, const uint8_t* h, uint8_t* out) {
        int palette[32][4];
        for (uint32_t q = 0; q < weights.count; ++q)
            for (uint32_t k = 0; k < componentCount; ++k)
                palette[q][k] = InterpolateUASTC(range.levels[l[k]].value, range.levels[h[k]].value, weights.values[q]);
        uint64_t total = 0;
        for (uint32_t i = 0; i < memberCount; ++i)
        {
            uint32_t best = 0;
            uint64_t bestError = ~uint64_t(0);
            for (uint32_t q = 0; q < weights.count; ++q)
            {
                uint64_t error = 0;
                for (uint32_t k = 0; k < componentCount; ++k)
                {
                    uint32_t channels[3];
                    const uint32_t n = ChannelsOf(layout.comps, components[k], channels);
                    for (uint32_t j = 0; j < n; ++j)
                    {
                        const int d = palette[q][k] - texels.rgba[members[i]][channels[j]];
                        error += uint64_t(d * d);
                    }
                }
                if (error < bestError)
                    bestError = error, best = q;
            }
            out[i] = uint8_t(best);
            total += bestError;
        }
        return total;
    };
    uint64_t bestError = assign(lo, hi, chosen);

    for (uint32_t pass = 0; pass < refinements && bestError > 0; ++pass)
    {
        // Least-squares ends for the chosen weights.
        float aa = 0, ab = 0, bb = 0, ax[4] = {}, bx[4] = {};
        for (uint32_t i = 0; i < memberCount; ++i)
        {
            const float w = float(weights.values[chosen[i]]) / 64.0f;
            aa += (1 - w) * (1 - w), ab += (1 - w) * w, bb += w * w;
            for (uint32_t k = 0; k < componentCount; ++k)
                ax[k] += (1 - w) * x[i][k], bx[k] += w * x[i][k];
        }
        const float det = aa * bb - ab * ab;
        if (std::fabs(det) < 1e-6f)
            break;
        uint8_t lo2[4], hi2[4];
        for (uint32_t k = 0; k < componentCount; ++k)
        {
            lo2[k] = quantise((ax[k] * bb - bx[k] * ab) / det);
            hi2[k] = quantise((bx[k] * aa - ax[k] * ab) / det);
        }
        uint8_t chosen2[16];
        const uint64_t error = assign(lo2, hi2, chosen2);
        if (error >= bestError)
            break;
        bestError = error;
        std::memcpy(lo, lo2, sizeof(lo));
        std::memcpy(hi, hi2, sizeof(hi));
        std::memcpy(chosen, chosen2, sizeof(chosen));
    }

    for (uint32_t k = 0; k < componentCount; ++k)
    {
        c.levels[subset][components[k]][0] = lo[k];
        c.levels[subset][components[k]][1] = hi[k];
    }
    for (uint32_t i = 0; i < memberCount; ++i)
        c.weights[members[i]][plane] = chosen[i];
    return bestError;
}

// Fits every subset and plane of a candidate whose mode, pattern and plane
// component are set; returns the summed squared error of the fit.
uint64_t FitCandidate(const BlockTexels& texels, Candidate& c, uint32_t refinements)
{
    const UASTCModeLayout layout = GetUASTCModeLayout(c.mode);
    for (uint32_t t = 0; t < 16; ++t)
        c.subsetOf[t] = uint8_t(layout.subsets > 1 ? GetUASTCPatternSubset(c.mode, c.pattern, t) : 0);
    uint64_t total = 0;
    for (uint32_t s = 0; s < layout.subsets; ++s)
    {
        uint32_t members[16], count = 0;
        for (uint32_t t = 0; t < 16; ++t)
            if (c.subsetOf[t] == s)
                members[count++] = t;
        uint32_t plane0[4], plane0Count = 0;
        for (uint32_t k = 0; k < layout.comps; ++k)
            if (layout.planes == 1 || k != c.planeComponent)
                plane0[plane0Count++] = k;
        total += FitPlane(texels, c, layout, s, members, count, plane0, plane0Count, 0, refinements);
        if (layout.planes == 2)
        {
            const uint32_t second[1] = {c.planeComponent};
            total += FitPlane(texels, c, layout, s, members, count, second, 1, 1, refinements);
        }
    }
    return total;
}

// Little-endian bit packing into a 16-byte block.
struct BitPacker
{
    uint8_t* bytes;
    uint32_t at = 0;

    void Put(uint32_t value, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i, ++at)
            if ((value >> i) & 1)
                bytes[at >> 3] |= uint8_t(1u << (at & 7));
    }
};

// The transcoding hints of a block: ETC1 flip, differential and intensity
// tables, and the ETC2 alpha table and multiplier.
struct BlockHints
{
    uint32_t flip = 0, differential = 0, intensity[2] = {0, 0};
    uint32_t alphaTable = 0, alphaMultiplier = 1;
};

// Packs a candidate; subsets whose anchor weight has its top bit set swap
// their ends first (the candidate is changed to match).
void PackCandidate(Candidate& c, const BlockHints& hints, uint8_t* block)
{
    const UASTCModeLayout layout = GetUASTCModeLayout(c.mode);
    const uint32_t topWeight = (1u << layout.weightBits) - 1;
    bool seen[3] = {};
    bool anchor[16] = {};
    for (uint32_t t = 0; t < 16; ++t)
        if (!seen[c.subsetOf[t]])
        {
            seen[c.subsetOf[t]] = anchor[t] = true;
            for (uint32_t p = 0; p < layout.planes; ++p)
            {
                if ((c.weights[t][p] >> (layout.weightBits - 1)) == 0)
                    continue;
                for (uint32_t k = 0; k < layout.comps; ++k)
                    if ((layout.planes == 1) || ((k == c.planeComponent) == (p == 1)))
                        std::swap(c.levels[c.subsetOf[t]][k][0], c.levels[c.subsetOf[t]][k][1]);
                for (uint32_t u = 0; u < 16; ++u)
                    if (c.subsetOf[u] == c.subsetOf[t])
                        c.weights[u][p] = uint8_t(topWeight - c.weights[u][p]);
            }
        }

    std::memset(block, 0, UASTCBlockBytes);
    BitPacker bits{block};
    bits.Put(layout.code, layout.codeBits);
    if (layout.bc1Hint0)
        bits.Put(0, 1);
    if (layout.bc1Hint1)
        bits.Put(0, 1);
    bits.Put(hints.flip, 1);
    bits.Put(hints.differential, 1);
    bits.Put(hints.intensity[0], 3);
    bits.Put(hints.intensity[1], 3);
    if (layout.etc1Bias)
        bits.Put(0, 5);
    if (layout.alphaHint)
    {
        bits.Put(hints.alphaTable, 4);
        bits.Put(hints.alphaMultiplier, 4);
    }
    if (layout.subsets > 1)
        bits.Put(c.pattern, layout.patternBits);
    if (layout.planes == 2 && c.mode != UASTCLADualPlaneMode)
        bits.Put(c.planeComponent, 2);

    const RangeTable& range = GetRangeTable(layout.endpointRange);
    uint32_t rangeBits, trits, quints;
    GetUASTCRangeDigits(layout.endpointRange, rangeBits, trits, quints);
    EndpointLevel values[18];
    uint32_t valueCount = 0;
    for (uint32_t s = 0; s < layout.subsets; ++s)
        for (uint32_t k = 0; k < layout.comps; ++k)
            for (uint32_t end = 0; end < 2; ++end)
                values[valueCount++] = range.levels[c.levels[s][k][end]];
    if (trits != 0 || quints != 0)
    {
        const uint32_t base = trits != 0 ? 3 : 5, perGroup = trits != 0 ? 5 : 3;
        for (uint32_t first = 0; first < valueCount; first += perGroup)
        {
            const uint32_t count = std::min(perGroup, valueCount - first);
            uint32_t packed = 0;
            for (uint32_t i = count; i-- > 0;)
                packed = packed * base + values[first + i].digit;
            bits.Put(packed, GetUASTCPackedGroupBits(count, base));
        }
    }
    for (uint32_t i = 0; i < valueCount; ++i)
        bits.Put(values[i].low, rangeBits);
    for (uint32_t t = 0; t < 16; ++t)
        for (uint32_t p = 0; p < layout.planes; ++p)
            bits.Put(c.weights[t][p], anchor[t] ? layout.weightBits - 1 : layout.weightBits);
}

uint64_t BlockError(const BlockTexels& texels, const uint8_t* decoded)
{
    uint64_t error = 0;
    for (uint32_t t = 0; t < 16; ++t)
        for (uint32_t ch = 0; ch < 4; ++ch)
        {
            const int d = int(decoded[4 * t + ch]) - texels.rgba[t][ch];
            error += uint64_t(d * d);
        }
    return error;
}

// The ETC1 intensity table that codes `count` texels best around `base`,
// and its error.
uint64_t BestIntensityTable(const int (*rgb)[4], const uint32_t* members, uint32_t count, const int* base,
                            uint32_t& table)
{
    uint64_t best = ~uint64_t(0);
    for (uint32_t i = 0; i < 8; ++i)
    {
        const int steps[4] = {-ETCIntensityModifiers[i][1], -ETCIntensityModifiers[i][0], ETCIntensityModifiers[i][0],
                              ETCIntensityModifiers[i][1]};
        uint64_t total = 0;
        for (uint32_t m = 0; m < count; ++m)
        {
            uint64_t texelBest = ~uint64_t(0);
            for (int step : steps)
            {
                uint64_t e = 0;
                for (uint32_t ch = 0; ch < 3; ++ch)
                {
                    const int d = std::clamp(base[ch] + step, 0, 255) - rgb[members[m]][ch];
                    e += uint64_t(d * d);
                }
                texelBest = std::min(texelBest, e);
            }
            total += texelBest;
        }
        if (total < best)
            best = total, table = i;
    }
    return best;
}

// Hints for an ETC1 transcoder of the decoded block: the flip and
// differential modes and intensity tables of a good ETC1 block.
void ComputeETC1Hints(const BlockTexels& decoded, BlockHints& hints)
{
    uint64_t bestError = ~uint64_t(0);
    for (uint32_t flip = 0; flip < 2; ++flip)
    {
        uint32_t members[2][8], counts[2] = {0, 0};
        for (uint32_t t = 0; t < 16; ++t)
        {
            const uint32_t x = t & 3, y = t >> 2;
            const uint32_t half = flip != 0 ? (y >= 2 ? 1 : 0) : (x >= 2 ? 1 : 0);
            members[half][counts[half]++] = t;
        }
        int q5[2][3], q4[2][3];
        for (uint32_t h = 0; h < 2; ++h)
            for (uint32_t ch = 0; ch < 3; ++ch)
            {
                int sum = 0;
                for (uint32_t m = 0; m < 8; ++m)
                    sum += decoded.rgba[members[h][m]][ch];
                q5[h][ch] = (sum * 31 + 8 * 255 / 2) / (8 * 255);
                q4[h][ch] = (sum * 15 + 8 * 255 / 2) / (8 * 255);
            }
        bool differential = true;
        for (uint32_t ch = 0; ch < 3; ++ch)
            differential = differential && q5[1][ch] - q5[0][ch] >= -4 && q5[1][ch] - q5[0][ch] <= 3;
        uint64_t error = 0;
        uint32_t tables[2];
        for (uint32_t h = 0; h < 2; ++h)
        {
            int base[3];
            for (uint32_t ch = 0; ch < 3; ++ch)
                base[ch] = differential ? (q5[h][ch] << 3 | q5[h][ch] >> 2) : q4[h][ch] * 17;
            error += BestIntensityTable(decoded.rgba, members[h], 8, base, tables[h]);
        }
        if (error < bestError)
        {
            bestError = error;
            hints.flip = flip;
            hints.differential = differential ? 1 : 0;
            hints.intensity[0] = tables[0];
            hints.intensity[1] = tables[1];
        }
    }
}

// The ETC2 alpha table and multiplier that code the decoded alpha best
// around the middle of its range.
void ComputeAlphaHints(const BlockTexels& decoded, BlockHints& hints)
{
    int low = 255, high = 0;
    for (uint32_t t = 0; t < 16; ++t)
        low = std::min(low, decoded.rgba[t][3]), high = std::max(high, decoded.rgba[t][3]);
    const int base = (low + high + 1) / 2;
    uint64_t bestError = ~uint64_t(0);
    for (uint32_t table = 0; table < 16; ++table)
    {
        const int* steps = ETCAlphaModifiers[table];
        const int span = steps[7] - steps[3];
        const int guess = std::clamp((high - low + span / 2) / span, 1, 15);
        for (int multiplier = std::max(1, guess - 1); multiplier <= std::min(15, guess + 1); ++multiplier)
        {
            uint64_t error = 0;
            for (uint32_t t = 0; t < 16; ++t)
            {
                uint64_t texelBest = ~uint64_t(0);
                for (uint32_t j = 0; j < 8; ++j)
                {
                    const int d = std::clamp(base + multiplier * steps[j], 0, 255) - decoded.rgba[t][3];
                    texelBest = std::min(texelBest, uint64_t(d * d));
                }
                error += texelBest;
            }
            if (error < bestError)
                bestError = error, hints.alphaTable = table, hints.alphaMultiplier = uint32_t(multiplier);
        }
    }
}

// The solid-colour block with its ETC1 hint: the differential flag, an
// intensity table, one selector for every texel and the base colour (four
// bits per channel, or five with the differential flag) of the ETC1 block
// closest to the colour.
void PackSolidBlock(const int* rgba, uint8_t* block)
{
    uint64_t bestError = ~uint64_t(0);
    uint32_t best[6] = {};
    for (uint32_t differential = 0; differential < 2; ++differential)
        for (uint32_t table = 0; table < 8; ++table)
            for (uint32_t selector = 0; selector < 4; ++selector)
            {
                const int step = selector < 2 ? -ETCIntensityModifiers[table][1 - selector]
                                              : ETCIntensityModifiers[table][selector - 2];
                uint64_t error = 0;
                uint32_t colour[3];
                for (uint32_t ch = 0; ch < 3; ++ch)
                {
                    int channelBest = 1 << 20;
                    const uint32_t levels = differential != 0 ? 32 : 16;
                    for (uint32_t q = 0; q < levels; ++q)
                    {
                        const int expanded = differential != 0 ? int(q << 3 | q >> 2) : int(q * 17);
                        const int d = std::abs(std::clamp(expanded + step, 0, 255) - rgba[ch]);
                        if (d < channelBest)
                            channelBest = d, colour[ch] = q;
                    }
                    error += uint64_t(channelBest * channelBest);
                }
                if (error < bestError)
                {
                    bestError = error;
                    best[0] = differential, best[1] = table, best[2] = selector;
                    best[3] = colour[0], best[4] = colour[1], best[5] = colour[2];
                }
            }
    const UASTCModeLayout layout = GetUASTCModeLayout(UASTCSolidColourMode);
    std::memset(block, 0, UASTCBlockBytes);
    BitPacker bits{block};
    bits.Put(layout.code, layout.codeBits);
    for (uint32_t ch = 0; ch < 4; ++ch)
        bits.Put(uint32_t(rgba[ch]), 8);
    bits.Put(best[0], 1);
    bits.Put(best[1], 3);
    bits.Put(best[2], 2);
    for (uint32_t ch = 0; ch < 3; ++ch)
        bits.Put(best[3 + ch], 5);
}

// How far a subset strays from a line through its texels: the variance
// left after its principal axis, as a cheap guide to partition patterns.
float PatternScore(const BlockTexels& texels, uint32_t mode, uint32_t pattern, uint32_t comps)
{
    float score = 0;
    const UASTCModeLayout layout = GetUASTCModeLayout(mode);
    for (uint32_t s = 0; s < layout.subsets; ++s)
    {
        float mean[4] = {}, n = 0;
        for (uint32_t t = 0; t < 16; ++t)
            if (GetUASTCPatternSubset(mode, pattern, t) == s)
            {
                for (uint32_t ch = 0; ch < comps; ++ch)
                    mean[ch] += float(texels.rgba[t][ch]);
                n += 1;
            }
        if (n == 0)
            continue;
        for (uint32_t ch = 0; ch < comps; ++ch)
            mean[ch] /= n;
        float cov[4][4] = {};
        for (uint32_t t = 0; t < 16; ++t)
            if (GetUASTCPatternSubset(mode, pattern, t) == s)
                for (uint32_t a = 0; a < comps; ++a)
                    for (uint32_t b = 0; b < comps; ++b)
                        cov[a][b] += (float(texels.rgba[t][a]) - mean[a]) * (float(texels.rgba[t][b]) - mean[b]);
        float axis[4], trace = 0;
        for (uint32_t a = 0; a < comps; ++a)
            trace += cov[a][a];
        PrincipalAxis(cov, comps, axis);
        // The Rayleigh quotient of the final axis is the largest eigenvalue.
        float num = 0, den = 0;
        for (uint32_t a = 0; a < comps; ++a)
        {
            float row = 0;
            for (uint32_t b = 0; b < comps; ++b)
                row += cov[a][b] * axis[b];
            num += axis[a] * row;
            den += axis[a] * axis[a];
        }
        const float eigen = den > 0 ? num / den : 0;
        score += std::max(0.0f, trace - eigen);
    }
    return score;
}

// Candidate modes by pack level: opaque, with alpha, and grey with alpha.
struct ModeList
{
    WorkingVector<uint32_t> single, partitioned, dualPlane;
};
ModeList ModesFor(bool alpha, bool grey, uint32_t level)
{
    ModeList list;
    if (!alpha)
    {
        list.single = level == 0 ? WorkingVector<uint32_t>{0} : level == 1 ? WorkingVector<uint32_t>{0, 18}
                                                                          : WorkingVector<uint32_t>{0, 5, 18};
        if (level == 1)
            list.partitioned = {2, 4};
        if (level >= 2)
            list.partitioned = {2, 3, 4, 7}, list.dualPlane = {6};
        return list;
    }
    list.single = level == 0 ? WorkingVector<uint32_t>{10} : level == 1 ? WorkingVector<uint32_t>{10, 12}
                                                                       : WorkingVector<uint32_t>{10, 12, 14};
    if (grey)
        list.single.push_back(15);
    if (level >= 1)
    {
        list.dualPlane = {11, 13};
        if (grey)
            list.dualPlane.push_back(17);
    }
    if (level >= 1)
    {
        list.partitioned = {9};
        if (grey)
            list.partitioned.push_back(16);
    }
    return list;
}
} // namespace

void EncodeUASTCBlock(const uint8_t* rgba, uint8_t* block, uint32_t packLevel)
{
    packLevel = std::min(packLevel, UASTCMaxPackLevel);
    BlockTexels texels;
    bool solid = true, alpha = false, grey = true;
    for (uint32_t t = 0; t < 16; ++t)
    {
        for (uint32_t ch = 0; ch < 4; ++ch)
        {
            texels.rgba[t][ch] = rgba[4 * t + ch];
            solid = solid && rgba[4 * t + ch] == rgba[ch];
        }
        alpha = alpha || rgba[4 * t + 3] != 255;
        grey = grey && rgba[4 * t] == rgba[4 * t + 1] && rgba[4 * t] == rgba[4 * t + 2];
    }
    if (solid)
    {
        PackSolidBlock(texels.rgba[0], block);
        return;
    }

    const uint32_t refinements = packLevel == 0 ? 0 : packLevel <= 2 ? 1 : 2;
    Candidate best;
    uint64_t bestError = ~uint64_t(0);
    uint8_t packed[UASTCBlockBytes], decoded[64];
    const auto tryCandidate = [&](Candidate c) {
        FitCandidate(texels, c, refinements);
        PackCandidate(c, BlockHints{}, packed);
        if (DecodeUASTCBlock(packed, decoded) != UASTCBlockError::None)
            return;
        const uint64_t error = BlockError(texels, decoded);
        if (error < bestError)
            bestError = error, best = c;
    };

    const ModeList modes = ModesFor(alpha, grey, packLevel);
    const uint32_t comps = alpha ? 4 : 3;
    for (uint32_t mode : modes.single)
    {
        Candidate c;
        c.mode = mode;
        tryCandidate(c);
    }
    for (uint32_t mode : modes.dualPlane)
    {
        const UASTCModeLayout layout = GetUASTCModeLayout(mode);
        const uint32_t choices = mode == UASTCLADualPlaneMode ? 1 : layout.comps;
        for (uint32_t component = 0; component < choices; ++component)
        {
            Candidate c;
            c.mode = mode;
            c.planeComponent = mode == UASTCLADualPlaneMode ? 1 : component;
            tryCandidate(c);
        }
    }
    for (uint32_t mode : modes.partitioned)
    {
        const UASTCModeLayout layout = GetUASTCModeLayout(mode);
        WorkingVector<std::pair<float, uint32_t>> ranked;
        for (uint32_t p = 0; p < layout.patternCount; ++p)
            ranked.push_back({PatternScore(texels, mode, p, comps), p});
        std::sort(ranked.begin(), ranked.end());
        const uint32_t tries = packLevel >= 4 ? layout.patternCount : packLevel == 3 ? 3 : 1;
        for (uint32_t i = 0; i < tries; ++i)
        {
            Candidate c;
            c.mode = mode;
            c.pattern = ranked[i].second;
            tryCandidate(c);
        }
    }

    // Hints from the block as decoders will see it.
    PackCandidate(best, BlockHints{}, packed);
    DecodeUASTCBlock(packed, decoded);
    BlockTexels result;
    for (uint32_t t = 0; t < 16; ++t)
        for (uint32_t ch = 0; ch < 4; ++ch)
            result.rgba[t][ch] = decoded[4 * t + ch];
    BlockHints hints;
    ComputeETC1Hints(result, hints);
    if (GetUASTCModeLayout(best.mode).alphaHint)
        ComputeAlphaHints(result, hints);
    PackCandidate(best, hints, block);
}

void EncodeUASTCRows(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* blocks, uint32_t packLevel,
                     uint32_t firstRow, uint32_t lastRow)
{
    const uint32_t blocksX = (width + 3) / 4;
    uint8_t texels[64];
    for (uint32_t by = firstRow; by < lastRow; ++by)
        for (uint32_t bx = 0; bx < blocksX; ++bx)
        {
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x)
                {
                    const uint32_t sx = std::min(4 * bx + x, width - 1), sy = std::min(4 * by + y, height - 1);
                    std::memcpy(texels + 4 * (4 * y + x), rgba + (uint64_t(sy) * width + sx) * 4, 4);
                }
            EncodeUASTCBlock(texels, blocks + (uint64_t(by) * blocksX + bx) * UASTCBlockBytes, packLevel);
        }
}

} // namespace keltexture
