// Search of the 8-bit alpha block of ETC2 RGBA and of the 11-bit EAC blocks
// (unsigned and signed) in our ETC encoder kit, following the ETC2 alpha and
// EAC block definitions of the Khronos Data Format Specification.
//
// Every one of the sixteen modifier tables is tried. The first stage tries the
// multipliers and bases that span the block's range; the second widens both
// around that and adds the least-squares base of each table and multiplier.
#include "Codecs/ETC/ETCDecoder.h"
#include "Codecs/ETC/ETCKitSearch.h"
#include "Codecs/ETC/ETCTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace keltexture
{
namespace
{

constexpr float Infinity = std::numeric_limits<float>::infinity();

// How a layout turns a base byte, a modifier and a multiplier into a value.
struct ScalarRules
{
    int baseMin, baseMax;       // usable base codes
    int baseScale, baseOffset;  // value of a base code: code x scale + offset
    int multiplierScale;        // value step of one modifier unit per multiplier
    int lowest, highest;        // clamp of the decoded value
    int firstMultiplier;        // 0 when a multiplier of 0 is allowed (EAC)
};

ScalarRules GetRules(ETCScalarLayout layout)
{
    switch (layout)
    {
    case ETCScalarLayout::Alpha8: return {0, 255, 1, 0, 1, 0, 255, 1};
    case ETCScalarLayout::UnsignedEAC: return {0, 255, 8, 4, 8, 0, 2047, 0};
    default: return {-127, 127, 8, 0, 8, -1023, 1023, 0};
    }
}

// A modifier times the multiplier; EAC blocks with multiplier 0 apply the
// modifier unscaled at full precision.
int Step(const ScalarRules& rules, int modifier, int multiplier)
{
    return multiplier == 0 ? modifier : modifier * multiplier * rules.multiplierScale;
}

struct ScalarFit
{
    int base, multiplier, table;
    float error;
};

float FitError(const float* values, const ScalarRules& rules, int base, int multiplier, int table, float limit,
               uint8_t* indices = nullptr)
{
    float palette[8];
    for (unsigned e = 0; e < 8; ++e)
        palette[e] = float(std::clamp(base * rules.baseScale + rules.baseOffset +
                                          Step(rules, ETCAlphaModifiers[table][e], multiplier),
                                      rules.lowest, rules.highest));
    float total = 0;
    for (unsigned r = 0; r < 16; ++r)
    {
        float best = Infinity;
        uint8_t bestEntry = 0;
        for (uint8_t e = 0; e < 8; ++e)
        {
            const float d = values[r] - palette[e];
            if (d * d < best)
            {
                best = d * d;
                bestEntry = e;
            }
        }
        if (indices)
            indices[r] = bestEntry;
        total += best;
        if (total >= limit)
            return total;
    }
    return total;
}

void Try(const float* values, const ScalarRules& rules, int base, int multiplier, int table, ScalarFit& best)
{
    base = std::clamp(base, rules.baseMin, rules.baseMax);
    const float err = FitError(values, rules, base, multiplier, table, best.error);
    if (err < best.error)
        best = {base, multiplier, table, err};
}

// The base code nearest to a value.
int BaseFor(const ScalarRules& rules, float value)
{
    return int(std::lround((value - float(rules.baseOffset)) / float(rules.baseScale)));
}

// The least-squares base for a table and multiplier, given the indices the
// texels take from `base`.
int RefitBase(const float* values, const ScalarRules& rules, int base, int multiplier, int table)
{
    uint8_t indices[16];
    FitError(values, rules, base, multiplier, table, Infinity, indices);
    float sum = 0;
    for (unsigned r = 0; r < 16; ++r)
        sum += values[r] - float(Step(rules, ETCAlphaModifiers[table][indices[r]], multiplier));
    return BaseFor(rules, sum / 16.0f);
}

ScalarFit Search(const float* values, const ScalarRules& rules, bool wide)
{
    const float low = *std::min_element(values, values + 16), high = *std::max_element(values, values + 16);
    ScalarFit best = {0, 0, 0, Infinity};
    for (int table = 0; table < 16; ++table)
    {
        const int* m = ETCAlphaModifiers[table];
        const int lowest = m[3], highest = m[7];
        // The multiplier whose span covers the range.
        const float stepPerUnit = (high - low) / float(highest - lowest);
        const int ideal = std::clamp(int(std::lround(stepPerUnit / float(rules.multiplierScale))), 1, 15);
        const int reach = wide ? 3 : 1;
        for (int multiplier = std::max(ideal - reach, rules.firstMultiplier); multiplier <= std::min(ideal + reach, 15);
             ++multiplier)
        {
            const float step = float(Step(rules, 1, multiplier));
            const int centre = BaseFor(rules, (low + high) * 0.5f - float(lowest + highest) * 0.5f * step);
            const int spread = wide ? 6 : 1;
            for (int base = centre - spread; base <= centre + spread; ++base)
                Try(values, rules, base, multiplier, table, best);
            if (wide)
            {
                const int refit = RefitBase(values, rules, std::clamp(centre, rules.baseMin, rules.baseMax), multiplier,
                                            table);
                for (int base = refit - 1; base <= refit + 1; ++base)
                    Try(values, rules, base, multiplier, table, best);
            }
        }
        // Nearly flat blocks: modifiers at full precision.
        if (rules.firstMultiplier == 0)
        {
            const int centre = BaseFor(rules, (low + high) * 0.5f - float(lowest + highest) * 0.5f);
            for (int base = centre - 1; base <= centre + 1; ++base)
                Try(values, rules, base, 0, table, best);
        }
    }
    return best;
}

uint64_t Pack(const float* values, const ScalarRules& rules, const ScalarFit& fit)
{
    uint8_t indices[16];
    FitError(values, rules, fit.base, fit.multiplier, fit.table, Infinity, indices);
    // Signed bases are stored as two's-complement bytes.
    uint64_t word = uint64_t(uint8_t(fit.base)) << 56;
    word |= uint64_t(fit.multiplier << 4 | fit.table) << 48;
    for (unsigned r = 0; r < 16; ++r)
    {
        const unsigned i = (r & 3u) * 4u + (r >> 2); // texel number 4x + y
        word |= uint64_t(indices[r]) << (45 - 3 * i);
    }
    return word;
}

} // namespace

float MeasureETCScalarBlock(uint64_t word, const float* values, ETCScalarLayout layout)
{
    uint8_t bytes[8];
    StoreETCWord(word, bytes);
    float total = 0;
    if (layout == ETCScalarLayout::Alpha8)
    {
        uint8_t alpha[16];
        DecodeETC2AlphaBlock(bytes, alpha);
        for (unsigned r = 0; r < 16; ++r)
            total += (values[r] - float(alpha[r])) * (values[r] - float(alpha[r]));
        return total;
    }
    // The 16-bit output is a widening of the 11-bit value; measure on the
    // 11-bit scale the values are given in.
    const bool isSigned = layout == ETCScalarLayout::SignedEAC;
    uint16_t decoded[16];
    DecodeEACBlock(bytes, isSigned, decoded);
    for (unsigned r = 0; r < 16; ++r)
    {
        const float v = isSigned ? float(int16_t(decoded[r])) * (1023.0f / 32767.0f)
                                 : float(decoded[r]) * (2047.0f / 65535.0f);
        total += (values[r] - v) * (values[r] - v);
    }
    return total;
}

uint32_t GetETCScalarStageCount() { return 2; }

void SearchETCScalarBlock(const float* values, ETCScalarLayout layout, uint32_t stage, uint64_t& word, float& error)
{
    const ScalarRules rules = GetRules(layout);
    const ScalarFit fit = Search(values, rules, stage > 0);
    const uint64_t candidate = Pack(values, rules, fit);
    const float err = MeasureETCScalarBlock(candidate, values, layout);
    if (stage == 0 || err < error)
    {
        word = candidate;
        error = err;
    }
}

} // namespace keltexture
