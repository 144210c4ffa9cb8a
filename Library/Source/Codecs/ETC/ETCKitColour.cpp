// Colour-block search of our ETC encoder kit, following the ETC1 and ETC2
// block definitions of the Khronos Data Format Specification.
//
// Stages, each bounded:
//  - individual and differential modes from the bases that fit each sub-block
//    best for every intensity table (and, for ETC2, planar mode by least
//    squares);
//  - ETC2: T and H modes from the tightest two-group splits along the
//    colours' principal axis, and planar mode, each refined locally;
//  - the individual and differential bases' neighbourhoods.
// All arithmetic is single precision on fixed data, so a block's result does
// not depend on threads or on other blocks.
#include "Codecs/ETC/ETCDecoder.h"
#include "Codecs/ETC/ETCKitSearch.h"
#include "Codecs/ETC/ETCTables.h"
#include "Core/StableSort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace keltexture
{
namespace
{

constexpr float Infinity = std::numeric_limits<float>::infinity();

// Weights of the colour metric: the Rec. 709 luma coefficients, lifted by a
// common floor so that blue and red errors still count.
constexpr float LumaFloor = 0.25f;
constexpr float WeightR = 0.2126f + LumaFloor, WeightG = 0.7152f + LumaFloor, WeightB = 0.0722f + LumaFloor;

// The cost of an opaque texel that decodes transparent: more than any colour
// difference.
constexpr float TransparentMiss = 3.0f * 255.0f * 255.0f;

// Entry 2 of a punch-through palette is the transparent one.
constexpr unsigned TransparentEntry = 2;

constexpr int Clamp255(int v) { return std::clamp(v, 0, 255); }

int Expand(int value, int bits)
{
    switch (bits)
    {
    case 4: return value * 17;
    case 5: return (value << 3) | (value >> 2);
    case 6: return (value << 2) | (value >> 4);
    default: return (value << 1) | (value >> 6);
    }
}

int Quantise(float value, int bits)
{
    const int top = (1 << bits) - 1;
    return std::clamp(int(std::lround(value * float(top) / 255.0f)), 0, top);
}

// Row-major texel r = 4y + x is texel number 4x + y of the bit layout.
constexpr unsigned BitTexel(unsigned r) { return (r & 3u) * 4u + (r >> 2); }

uint64_t PackIndices(const uint8_t* indices)
{
    uint64_t word = 0;
    for (unsigned r = 0; r < 16; ++r)
    {
        const unsigned i = BitTexel(r);
        word |= uint64_t(indices[r] >> 1) << (16 + i) | uint64_t(indices[r] & 1u) << i;
    }
    return word;
}

uint64_t Field(uint64_t value, unsigned low) { return value << low; }

// The red, green and blue sums of a block read as differential.
int DifferentialSum(uint64_t word, unsigned baseLow)
{
    const int base = int((word >> baseLow) & 31u);
    const int delta = int(((word >> (baseLow - 3)) & 7u) ^ 4u) - 4;
    return base + delta;
}
bool SumOverflows(uint64_t word, unsigned baseLow)
{
    const int s = DifferentialSum(word, baseLow);
    return s < 0 || s > 31;
}

enum class WantedMode { T, H, Planar };

// Sets the bits of `freeBits` (bits no field of the mode uses) so that the
// decoder's overflow tests select `mode`. Such a setting always exists.
uint64_t SelectMode(uint64_t word, uint64_t freeBits, WantedMode mode)
{
    uint64_t subset = 0;
    do
    {
        const uint64_t w = (word & ~freeBits) | subset;
        const bool r = SumOverflows(w, 59), g = SumOverflows(w, 51), b = SumOverflows(w, 43);
        if ((mode == WantedMode::T && r) || (mode == WantedMode::H && !r && g) ||
            (mode == WantedMode::Planar && !r && !g && b))
            return w;
        subset = (subset - freeBits) & freeBits;
    } while (subset != 0);
    return word;
}

// Indices of the texels of the two sub-blocks, row-major: unflipped the left
// and right halves, flipped the top and bottom halves.
constexpr uint8_t SubBlockTexels[2][2][8] = {
    {{0, 1, 4, 5, 8, 9, 12, 13}, {2, 3, 6, 7, 10, 11, 14, 15}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}}};
constexpr uint8_t AllTexels[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Best palette entry for each listed texel; returns the summed error, or a
// value of at least `limit` as soon as the sum reaches it. With `punch`,
// entry 2 is transparent: transparent texels take it for nothing, opaque
// ones never do.
float AssignTexels(const ETCColourTexels& t, const uint8_t* members, unsigned count, const float palette[4][3],
                   bool punch, uint8_t* indices, float limit = Infinity)
{
    float total = 0;
    for (unsigned k = 0; k < count; ++k)
    {
        const unsigned r = members[k];
        if (punch && t.transparent[r])
        {
            if (indices)
                indices[r] = TransparentEntry;
            continue;
        }
        float best = Infinity;
        uint8_t bestEntry = 0;
        for (uint8_t e = 0; e < 4; ++e)
        {
            if (punch && e == TransparentEntry)
                continue;
            const float err = ETCColourError(t.rgb[r], palette[e]);
            if (err < best)
            {
                best = err;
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

// ---- Individual and differential modes ------------------------------------

struct SubBlockFit
{
    int base[3]; // quantised to 4 or 5 bits
    int table;
    float error;
};

// The palette of a sub-block from its 8-bit base colour. In punch-through
// blocks with transparency entry 0 is the base itself.
void SubBlockPalette(const int* base8, int table, bool punch, float palette[4][3])
{
    const int* steps = ETCIntensityModifiers[table];
    const int modifiers[4] = {punch ? 0 : steps[0], steps[1], -steps[0], -steps[1]};
    for (unsigned e = 0; e < 4; ++e)
        for (unsigned c = 0; c < 3; ++c)
            palette[e][c] = float(Clamp255(base8[c] + modifiers[e]));
}

// The best table for a quantised base. Where no palette entry clamps, an
// entry base + m x (1, 1, 1) costs Q - 2 m S + m^2 W for a texel whose
// weighted differences from the base sum to S and whose weighted squared
// differences sum to Q (W the sum of the weights), so each table is tried
// without forming its palette; tables whose entries clamp are measured in
// full.
SubBlockFit FitTables(const ETCColourTexels& t, const uint8_t* members, const int* base, int bits, bool punch)
{
    const int base8[3] = {Expand(base[0], bits), Expand(base[1], bits), Expand(base[2], bits)};
    constexpr float W = WeightR + WeightG + WeightB;
    float sums[8], squares[8];
    bool counted[8];
    for (unsigned k = 0; k < 8; ++k)
    {
        const float* p = t.rgb[members[k]];
        const float dr = p[0] - float(base8[0]), dg = p[1] - float(base8[1]), db = p[2] - float(base8[2]);
        sums[k] = WeightR * dr + WeightG * dg + WeightB * db;
        squares[k] = WeightR * dr * dr + WeightG * dg * dg + WeightB * db * db;
        counted[k] = !(punch && t.transparent[members[k]]);
    }
    const int lowest = std::min({base8[0], base8[1], base8[2]}), highest = std::max({base8[0], base8[1], base8[2]});
    SubBlockFit fit = {{base[0], base[1], base[2]}, 0, Infinity};
    for (int table = 0; table < 8; ++table)
    {
        const int* steps = ETCIntensityModifiers[table];
        float err;
        if (lowest - steps[1] >= 0 && highest + steps[1] <= 255)
        {
            const float modifiers[4] = {punch ? 0.0f : float(steps[0]), float(steps[1]), -float(steps[0]),
                                        -float(steps[1])};
            err = 0;
            for (unsigned k = 0; k < 8 && err < fit.error; ++k)
            {
                if (!counted[k])
                    continue;
                float best = Infinity;
                for (unsigned e = 0; e < 4; ++e)
                {
                    if (punch && e == TransparentEntry)
                        continue;
                    best = std::min(best, modifiers[e] * (modifiers[e] * W - 2.0f * sums[k]));
                }
                err += squares[k] + best;
            }
        }
        else
        {
            float palette[4][3];
            SubBlockPalette(base8, table, punch, palette);
            err = AssignTexels(t, members, 8, palette, punch, nullptr, fit.error);
        }
        if (err < fit.error)
        {
            fit.error = err;
            fit.table = table;
        }
    }
    return fit;
}

// The mean of the opaque listed texels; false when there are none.
bool MeanColour(const ETCColourTexels& t, const uint8_t* members, unsigned count, float* mean)
{
    float sum[3] = {0, 0, 0};
    unsigned n = 0;
    for (unsigned k = 0; k < count; ++k)
    {
        if (t.transparent[members[k]])
            continue;
        for (unsigned c = 0; c < 3; ++c)
            sum[c] += t.rgb[members[k]][c];
        ++n;
    }
    if (n == 0)
        return false;
    for (unsigned c = 0; c < 3; ++c)
        mean[c] = sum[c] / float(n);
    return true;
}

// Moves a continuous base to where it fits the texels best when each keeps
// the modifier of `table` it takes from the current base.
void RefineBase(const ETCColourTexels& t, const uint8_t* members, int table, bool punch, float* base)
{
    const int* steps = ETCIntensityModifiers[table];
    const int modifiers[4] = {punch ? 0 : steps[0], steps[1], -steps[0], -steps[1]};
    float palette[4][3];
    for (unsigned e = 0; e < 4; ++e)
        for (unsigned c = 0; c < 3; ++c)
            palette[e][c] = std::clamp(base[c] + float(modifiers[e]), 0.0f, 255.0f);
    uint8_t indices[16];
    AssignTexels(t, members, 8, palette, punch, indices);
    float sum[3] = {0, 0, 0};
    unsigned n = 0;
    for (unsigned k = 0; k < 8; ++k)
    {
        const unsigned r = members[k];
        if (punch && t.transparent[r])
            continue;
        for (unsigned c = 0; c < 3; ++c)
            sum[c] += t.rgb[r][c] - float(modifiers[indices[r]]);
        ++n;
    }
    if (n == 0)
        return;
    for (unsigned c = 0; c < 3; ++c)
        base[c] = std::clamp(sum[c] / float(n), 0.0f, 255.0f);
}

bool SameBase(const int* a, const int* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// The candidate bases of one sub-block at one precision, best first. There
// are at most the quantised mean, one base per table and the 27 bases around
// the best one, so a fixed array holds them and a block's search allocates
// nothing.
struct SubBlockFits
{
    static constexpr unsigned Capacity = 1 + 8 + 27;
    SubBlockFit fits[Capacity];
    unsigned count = 0;

    const SubBlockFit& operator[](size_t k) const { return fits[k]; }
    size_t size() const { return count; }
    const SubBlockFit* begin() const { return fits; }
    const SubBlockFit* end() const { return fits + count; }
};

void AddFit(SubBlockFits& fits, const ETCColourTexels& t, const uint8_t* members, const int* base, int bits,
            bool punch)
{
    for (const SubBlockFit& f : fits)
        if (SameBase(f.base, base))
            return;
    fits.fits[fits.count++] = FitTables(t, members, base, bits, punch);
}

void SortFits(SubBlockFits& fits)
{
    std::sort(fits.fits, fits.fits + fits.count,
              [](const SubBlockFit& a, const SubBlockFit& b) { return a.error < b.error; });
}

// Candidate bases of one sub-block at one precision: the quantised mean, the
// quantised best-fitting base for every table, and with `neighbourhood` every
// base within one step of the best one.
void FitSubBlock(const ETCColourTexels& t, const uint8_t* members, int bits, bool punch, bool neighbourhood,
                 SubBlockFits& fits)
{
    fits.count = 0;
    float mean[3];
    if (!MeanColour(t, members, 8, mean))
    {
        // Nothing opaque: any base will do.
        fits.fits[fits.count++] = {{0, 0, 0}, 0, 0.0f};
        return;
    }
    const int q[3] = {Quantise(mean[0], bits), Quantise(mean[1], bits), Quantise(mean[2], bits)};
    AddFit(fits, t, members, q, bits, punch);
    for (int table = 0; table < 8; ++table)
    {
        float base[3] = {mean[0], mean[1], mean[2]};
        RefineBase(t, members, table, punch, base);
        RefineBase(t, members, table, punch, base);
        const int b[3] = {Quantise(base[0], bits), Quantise(base[1], bits), Quantise(base[2], bits)};
        AddFit(fits, t, members, b, bits, punch);
    }
    SortFits(fits);
    if (neighbourhood)
    {
        const int top = (1 << bits) - 1;
        const SubBlockFit seed = fits[0];
        for (int dr = -1; dr <= 1; ++dr)
            for (int dg = -1; dg <= 1; ++dg)
                for (int db = -1; db <= 1; ++db)
                {
                    const int b[3] = {seed.base[0] + dr, seed.base[1] + dg, seed.base[2] + db};
                    if (std::min({b[0], b[1], b[2]}) < 0 || std::max({b[0], b[1], b[2]}) > top)
                        continue;
                    AddFit(fits, t, members, b, bits, punch);
                }
        SortFits(fits);
    }
}

// Indices of every texel once the two sub-blocks' palettes are fixed.
uint64_t PackSubBlocks(const ETCColourTexels& t, bool differential, bool flip, const SubBlockFit* fits, int bits,
                       bool punch, bool opaqueBit)
{
    uint8_t indices[16] = {};
    for (unsigned sub = 0; sub < 2; ++sub)
    {
        const int base8[3] = {Expand(fits[sub].base[0], bits), Expand(fits[sub].base[1], bits),
                              Expand(fits[sub].base[2], bits)};
        float palette[4][3];
        SubBlockPalette(base8, fits[sub].table, punch, palette);
        AssignTexels(t, SubBlockTexels[flip][sub], 8, palette, punch, indices);
    }
    uint64_t word = PackIndices(indices);
    for (unsigned c = 0; c < 3; ++c)
    {
        if (differential)
        {
            const int delta = fits[1].base[c] - fits[0].base[c];
            word |= Field(uint64_t(fits[0].base[c]), 59 - 8 * c) | Field(uint64_t(delta & 7), 56 - 8 * c);
        }
        else
        {
            word |= Field(uint64_t(fits[0].base[c]), 60 - 8 * c) | Field(uint64_t(fits[1].base[c]), 56 - 8 * c);
        }
    }
    word |= Field(uint64_t(fits[0].table), 37) | Field(uint64_t(fits[1].table), 34);
    word |= Field(opaqueBit || (differential && !punch) ? 1u : 0u, 33) | Field(flip ? 1u : 0u, 32);
    return word;
}

struct Candidate
{
    uint64_t word;
    float error;
};

void Keep(Candidate& best, uint64_t word, const ETCColourTexels& t, ETCColourLayout layout)
{
    const float err = MeasureETCColourBlock(word, t, layout);
    if (err < best.error)
        best = {word, err};
}

bool DeltaFits(const int* a, const int* b)
{
    for (unsigned c = 0; c < 3; ++c)
        if (b[c] - a[c] < -4 || b[c] - a[c] > 3)
            return false;
    return true;
}

// Individual (not in punch-through blocks) and differential encodings for
// both flips.
void SearchSubBlockModes(const ETCColourTexels& t, ETCColourLayout layout, bool neighbourhood, Candidate& best)
{
    const bool punchLayout = layout == ETCColourLayout::PunchThrough;
    const bool punch = punchLayout && t.anyTransparent;
    SubBlockFits a, b;
    for (unsigned flip = 0; flip < 2; ++flip)
    {
        const uint8_t* members[2] = {SubBlockTexels[flip][0], SubBlockTexels[flip][1]};
        if (!punchLayout)
        {
            FitSubBlock(t, members[0], 4, false, neighbourhood, a);
            FitSubBlock(t, members[1], 4, false, neighbourhood, b);
            const SubBlockFit pair[2] = {a[0], b[0]};
            Keep(best, PackSubBlocks(t, false, flip, pair, 4, false, false), t, layout);
        }
        FitSubBlock(t, members[0], 5, punch, neighbourhood, a);
        FitSubBlock(t, members[1], 5, punch, neighbourhood, b);
        // The best pair whose difference fits in three bits, and pairs made
        // to fit by pulling one base towards the other.
        float bestSum = Infinity;
        SubBlockFit pair[2] = {a[0], b[0]};
        for (const SubBlockFit& fa : a)
            for (const SubBlockFit& fb : b)
                if (fa.error + fb.error < bestSum && DeltaFits(fa.base, fb.base))
                {
                    bestSum = fa.error + fb.error;
                    pair[0] = fa;
                    pair[1] = fb;
                }
        const size_t pulls = std::min<size_t>(neighbourhood ? 3 : 1, std::min(a.size(), b.size()));
        for (size_t k = 0; k < pulls; ++k)
        {
            int pulled[3];
            for (unsigned c = 0; c < 3; ++c)
                pulled[c] = std::clamp(b[0].base[c], std::max(a[k].base[c] - 4, 0), std::min(a[k].base[c] + 3, 31));
            const SubBlockFit fb = FitTables(t, members[1], pulled, 5, punch);
            if (a[k].error + fb.error < bestSum)
            {
                bestSum = a[k].error + fb.error;
                pair[0] = a[k];
                pair[1] = fb;
            }
            for (unsigned c = 0; c < 3; ++c)
                pulled[c] = std::clamp(a[0].base[c], std::max(b[k].base[c] - 3, 0), std::min(b[k].base[c] + 4, 31));
            const SubBlockFit fa = FitTables(t, members[0], pulled, 5, punch);
            if (fa.error + b[k].error < bestSum)
            {
                bestSum = fa.error + b[k].error;
                pair[0] = fa;
                pair[1] = b[k];
            }
        }
        if (bestSum < Infinity)
            Keep(best, PackSubBlocks(t, true, flip, pair, 5, punch, punchLayout && !t.anyTransparent), t, layout);
    }
}

// ---- Planar mode ------------------------------------------------------------

// Quantised origin, horizontal and vertical colours: red and blue 6 bits,
// green 7.
struct PlanarFit
{
    int o[3], h[3], v[3];
};

constexpr int PlanarBits[3] = {6, 7, 6};

float PlanarError(const ETCColourTexels& t, const PlanarFit& p, float limit = Infinity)
{
    int o[3], h[3], v[3];
    for (unsigned c = 0; c < 3; ++c)
    {
        o[c] = Expand(p.o[c], PlanarBits[c]);
        h[c] = Expand(p.h[c], PlanarBits[c]);
        v[c] = Expand(p.v[c], PlanarBits[c]);
    }
    float total = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            float colour[3];
            for (unsigned c = 0; c < 3; ++c)
                colour[c] = float(Clamp255((x * (h[c] - o[c]) + y * (v[c] - o[c]) + 4 * o[c] + 2) >> 2));
            total += ETCColourError(t.rgb[y * 4 + x], colour);
            if (total >= limit)
                return total;
        }
    return total;
}

uint64_t PackPlanar(const PlanarFit& p, bool opaqueBit)
{
    uint64_t word = Field(uint64_t(p.o[0]), 57) | Field(uint64_t(p.o[1] >> 6), 56) | Field(uint64_t(p.o[1] & 63), 49) |
                    Field(uint64_t(p.o[2] >> 5), 48) | Field(uint64_t((p.o[2] >> 3) & 3), 43) |
                    Field(uint64_t(p.o[2] & 7), 39) | Field(uint64_t(p.h[0] >> 1), 34) | Field(uint64_t(p.h[0] & 1), 32) |
                    Field(uint64_t(p.h[1]), 25) | Field(uint64_t(p.h[2]), 19) | Field(uint64_t(p.v[0]), 13) |
                    Field(uint64_t(p.v[1]), 6) | Field(uint64_t(p.v[2]), 0);
    word |= Field(opaqueBit ? 1u : 0u, 33);
    const uint64_t freeBits = (uint64_t(1) << 63) | (uint64_t(1) << 55) | (uint64_t(7) << 45) | (uint64_t(1) << 42);
    return SelectMode(word, freeBits, WantedMode::Planar);
}

PlanarFit FitPlanar(const ETCColourTexels& t)
{
    PlanarFit p;
    for (unsigned c = 0; c < 3; ++c)
    {
        float sum = 0, sx = 0, sy = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                const float value = t.rgb[y * 4 + x][c];
                sum += value;
                sx += (float(x) - 1.5f) * value;
                sy += (float(y) - 1.5f) * value;
            }
        // Least squares over the 4x4 grid: the slopes per texel, and the
        // origin from the mean.
        const float a = sx / 20.0f, b = sy / 20.0f;
        const float origin = sum / 16.0f - 1.5f * a - 1.5f * b;
        p.o[c] = Quantise(origin, PlanarBits[c]);
        p.h[c] = Quantise(origin + 4.0f * a, PlanarBits[c]);
        p.v[c] = Quantise(origin + 4.0f * b, PlanarBits[c]);
    }
    return p;
}

// Moves each of the nine quantised values by one step while that helps.
void RefinePlanar(const ETCColourTexels& t, PlanarFit& p)
{
    float error = PlanarError(t, p);
    for (unsigned round = 0; round < 4; ++round)
    {
        bool improved = false;
        for (unsigned c = 0; c < 3; ++c)
            for (int* field : {&p.o[c], &p.h[c], &p.v[c]})
                for (int step : {-1, 1})
                {
                    const int old = *field;
                    const int moved = old + step;
                    if (moved < 0 || moved > (1 << PlanarBits[c]) - 1)
                        continue;
                    *field = moved;
                    const float err = PlanarError(t, p, error);
                    if (err < error)
                    {
                        error = err;
                        improved = true;
                    }
                    else
                        *field = old;
                }
        if (!improved)
            break;
    }
}

// ---- T and H modes ----------------------------------------------------------

struct PaintFit
{
    int base1[3], base2[3]; // 4 bits each
    int distance;           // index 0-7
    float error;
};

void PaintColours(bool hMode, const int* b1, const int* b2, int distance, float palette[4][3])
{
    const int d = ETCPaintDistances[distance];
    for (unsigned c = 0; c < 3; ++c)
    {
        const int c1 = Expand(b1[c], 4), c2 = Expand(b2[c], 4);
        if (hMode)
        {
            palette[0][c] = float(Clamp255(c1 + d));
            palette[1][c] = float(Clamp255(c1 - d));
            palette[2][c] = float(Clamp255(c2 + d));
            palette[3][c] = float(Clamp255(c2 - d));
        }
        else
        {
            palette[0][c] = float(c1);
            palette[1][c] = float(Clamp255(c2 + d));
            palette[2][c] = float(c2);
            palette[3][c] = float(Clamp255(c2 - d));
        }
    }
}

int BaseValue(const int* b) { return b[0] << 8 | b[1] << 4 | b[2]; }

// In H mode the lowest bit of the distance index is not stored: it is 1 when
// the first base, read as one number, is not below the second. A distance
// index is usable with the bases in one order only, or (equal bases and an
// even index) in none.
bool OrderHBases(int* b1, int* b2, int distance)
{
    const bool wantFirstHigher = (distance & 1) != 0;
    const bool firstHigher = BaseValue(b1) >= BaseValue(b2);
    if (wantFirstHigher == firstHigher)
        return true;
    if (BaseValue(b1) == BaseValue(b2))
        return false;
    for (unsigned c = 0; c < 3; ++c)
        std::swap(b1[c], b2[c]);
    return true;
}

// The best distance for two bases (in H mode, in the order the distance
// needs).
PaintFit FitPaint(const ETCColourTexels& t, bool hMode, const int* base1, const int* base2, bool punch)
{
    PaintFit best = {{base1[0], base1[1], base1[2]}, {base2[0], base2[1], base2[2]}, 0, Infinity};
    for (int distance = 0; distance < 8; ++distance)
    {
        int b1[3] = {base1[0], base1[1], base1[2]}, b2[3] = {base2[0], base2[1], base2[2]};
        if (hMode && !OrderHBases(b1, b2, distance))
            continue;
        float palette[4][3];
        PaintColours(hMode, b1, b2, distance, palette);
        const float err = AssignTexels(t, AllTexels, 16, palette, punch, nullptr, best.error);
        if (err < best.error)
            best = {{b1[0], b1[1], b1[2]}, {b2[0], b2[1], b2[2]}, distance, err};
    }
    return best;
}

uint64_t PackPaint(const ETCColourTexels& t, bool hMode, const PaintFit& f, bool punch, bool opaqueBit)
{
    float palette[4][3];
    PaintColours(hMode, f.base1, f.base2, f.distance, palette);
    uint8_t indices[16];
    AssignTexels(t, AllTexels, 16, palette, punch, indices);
    uint64_t word = PackIndices(indices) | Field(opaqueBit ? 1u : 0u, 33);
    const int* b1 = f.base1;
    const int* b2 = f.base2;
    if (!hMode)
    {
        word |= Field(uint64_t(b1[0] >> 2), 59) | Field(uint64_t(b1[0] & 3), 56) | Field(uint64_t(b1[1]), 52) |
                Field(uint64_t(b1[2]), 48) | Field(uint64_t(b2[0]), 44) | Field(uint64_t(b2[1]), 40) |
                Field(uint64_t(b2[2]), 36) | Field(uint64_t(f.distance >> 1), 34) | Field(uint64_t(f.distance & 1), 32);
        const uint64_t freeBits = (uint64_t(7) << 61) | (uint64_t(1) << 58);
        return SelectMode(word, freeBits, WantedMode::T);
    }
    word |= Field(uint64_t(b1[0]), 59) | Field(uint64_t(b1[1] >> 1), 56) | Field(uint64_t(b1[1] & 1), 52) |
            Field(uint64_t(b1[2] >> 3), 51) | Field(uint64_t(b1[2] & 7), 47) | Field(uint64_t(b2[0]), 43) |
            Field(uint64_t(b2[1]), 39) | Field(uint64_t(b2[2]), 35) | Field(uint64_t(f.distance >> 2), 34) |
            Field(uint64_t((f.distance >> 1) & 1), 32);
    const uint64_t freeBits = (uint64_t(1) << 63) | (uint64_t(7) << 53) | (uint64_t(1) << 50);
    return SelectMode(word, freeBits, WantedMode::H);
}

// The opaque texels ordered along the principal axis of their colours.
unsigned OrderAlongAxis(const ETCColourTexels& t, uint8_t* order)
{
    unsigned n = 0;
    float mean[3] = {0, 0, 0};
    for (uint8_t r = 0; r < 16; ++r)
        if (!t.transparent[r])
        {
            order[n++] = r;
            for (unsigned c = 0; c < 3; ++c)
                mean[c] += t.rgb[r][c];
        }
    if (n == 0)
        return 0;
    for (unsigned c = 0; c < 3; ++c)
        mean[c] /= float(n);
    float cov[3][3] = {};
    for (unsigned k = 0; k < n; ++k)
        for (unsigned i = 0; i < 3; ++i)
            for (unsigned j = 0; j < 3; ++j)
                cov[i][j] += (t.rgb[order[k]][i] - mean[i]) * (t.rgb[order[k]][j] - mean[j]);
    // Power iteration from the channel that varies most.
    unsigned widest = 0;
    for (unsigned c = 1; c < 3; ++c)
        if (cov[c][c] > cov[widest][widest])
            widest = c;
    float axis[3] = {cov[0][widest], cov[1][widest], cov[2][widest]};
    for (unsigned step = 0; step < 8; ++step)
    {
        float next[3];
        for (unsigned i = 0; i < 3; ++i)
            next[i] = cov[i][0] * axis[0] + cov[i][1] * axis[1] + cov[i][2] * axis[2];
        const float length = std::max({std::fabs(next[0]), std::fabs(next[1]), std::fabs(next[2])});
        if (!(length > 0))
            break;
        for (unsigned i = 0; i < 3; ++i)
            axis[i] = next[i] / length;
    }
    float projection[16];
    for (unsigned k = 0; k < n; ++k)
    {
        const float* p = t.rgb[order[k]];
        projection[order[k]] = p[0] * axis[0] + p[1] * axis[1] + p[2] * axis[2];
    }
    StableInsertionSort(order, order + n, [&](uint8_t a, uint8_t b) { return projection[a] < projection[b]; });
    return n;
}

void QuantisedMean(const ETCColourTexels& t, const uint8_t* members, unsigned count, int* base)
{
    float sum[3] = {0, 0, 0};
    for (unsigned k = 0; k < count; ++k)
        for (unsigned c = 0; c < 3; ++c)
            sum[c] += t.rgb[members[k]][c];
    for (unsigned c = 0; c < 3; ++c)
        base[c] = Quantise(sum[c] / float(count), 4);
}

// Re-fits the bases of a paint encoding to the texels that chose them, then
// tries each base channel one step up and down.
void RefinePaint(const ETCColourTexels& t, bool hMode, bool punch, PaintFit& fit)
{
    for (unsigned round = 0; round < 2; ++round)
    {
        float palette[4][3];
        PaintColours(hMode, fit.base1, fit.base2, fit.distance, palette);
        uint8_t indices[16];
        AssignTexels(t, AllTexels, 16, palette, punch, indices);
        const int d = ETCPaintDistances[fit.distance];
        // Offsets of each entry from its base: T mode {0 | +d, 0, -d}, H mode
        // {+d, -d | +d, -d}.
        const int offsets[2][4] = {{0, d, 0, -d}, {d, -d, d, -d}};
        const unsigned firstOfSecond = hMode ? 2 : 1;
        float sum[2][3] = {};
        unsigned count[2] = {0, 0};
        for (unsigned r = 0; r < 16; ++r)
        {
            if (punch && t.transparent[r])
                continue;
            const unsigned side = indices[r] >= firstOfSecond ? 1 : 0;
            for (unsigned c = 0; c < 3; ++c)
                sum[side][c] += t.rgb[r][c] - float(offsets[hMode][indices[r]]);
            ++count[side];
        }
        int b1[3] = {fit.base1[0], fit.base1[1], fit.base1[2]}, b2[3] = {fit.base2[0], fit.base2[1], fit.base2[2]};
        for (unsigned c = 0; c < 3; ++c)
        {
            if (count[0])
                b1[c] = Quantise(sum[0][c] / float(count[0]), 4);
            if (count[1])
                b2[c] = Quantise(sum[1][c] / float(count[1]), 4);
        }
        const PaintFit moved = FitPaint(t, hMode, b1, b2, punch);
        if (moved.error < fit.error)
            fit = moved;
        else
            break;
    }
    for (unsigned round = 0; round < 3; ++round)
    {
        bool improved = false;
        for (int* field : {&fit.base1[0], &fit.base1[1], &fit.base1[2], &fit.base2[0], &fit.base2[1], &fit.base2[2]})
            for (int step : {-1, 1})
            {
                const int old = *field;
                if (old + step < 0 || old + step > 15)
                    continue;
                *field = old + step;
                const PaintFit moved = FitPaint(t, hMode, fit.base1, fit.base2, punch);
                *field = old;
                if (moved.error < fit.error)
                {
                    fit = moved;
                    improved = true;
                }
            }
        if (!improved)
            break;
    }
}

// The summed squared distance of texels from their mean, in the colour
// metric.
float Scatter(const ETCColourTexels& t, const uint8_t* members, unsigned count)
{
    float mean[3] = {0, 0, 0};
    for (unsigned k = 0; k < count; ++k)
        for (unsigned c = 0; c < 3; ++c)
            mean[c] += t.rgb[members[k]][c];
    for (unsigned c = 0; c < 3; ++c)
        mean[c] /= float(count);
    float total = 0;
    for (unsigned k = 0; k < count; ++k)
        total += ETCColourError(t.rgb[members[k]], mean);
    return total;
}

// The best T and H encodings, from the splits of the opaque texels along
// their principal axis that leave the two groups tightest, refined.
void FitPaintModes(const ETCColourTexels& t, bool punch, PaintFit& bestT, PaintFit& bestH)
{
    bestT.error = bestH.error = Infinity;
    uint8_t order[16];
    const unsigned n = OrderAlongAxis(t, order);
    if (n < 2)
        return;
    constexpr unsigned TriedSplits = 3;
    std::pair<float, unsigned> splits[15];
    for (unsigned split = 1; split < n; ++split)
        splits[split - 1] = {Scatter(t, order, split) + Scatter(t, order + split, n - split), split};
    const unsigned tried = std::min(TriedSplits, n - 1);
    std::partial_sort(splits, splits + tried, splits + n - 1);
    for (unsigned s = 0; s < tried; ++s)
    {
        const unsigned split = splits[s].second;
        int low[3], high[3];
        QuantisedMean(t, order, split, low);
        QuantisedMean(t, order + split, n - split, high);
        for (unsigned role = 0; role < 2; ++role)
        {
            const PaintFit f = role == 0 ? FitPaint(t, false, low, high, punch) : FitPaint(t, false, high, low, punch);
            if (f.error < bestT.error)
                bestT = f;
        }
        const PaintFit h = FitPaint(t, true, low, high, punch);
        if (h.error < bestH.error)
            bestH = h;
    }
    if (bestT.error < Infinity)
        RefinePaint(t, false, punch, bestT);
    if (bestH.error < Infinity)
        RefinePaint(t, true, punch, bestH);
}

} // namespace

float ETCColourError(const float* a, const float* b)
{
    const float dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
    return WeightR * dr * dr + WeightG * dg * dg + WeightB * db * db;
}

float MeasureETCColourBlock(uint64_t word, const ETCColourTexels& texels, ETCColourLayout layout)
{
    uint8_t rgb[16 * 3], alpha[16];
    if (layout == ETCColourLayout::PunchThrough)
        DecodeETC2PunchThroughBlock(word, rgb, alpha);
    else
    {
        DecodeETC2ColourBlock(word, rgb);
        std::memset(alpha, 255, sizeof(alpha));
    }
    float total = 0;
    for (unsigned r = 0; r < 16; ++r)
    {
        const bool decodedTransparent = alpha[r] == 0;
        if (texels.transparent[r] || decodedTransparent)
        {
            total += texels.transparent[r] == decodedTransparent ? 0.0f : TransparentMiss;
            continue;
        }
        const float colour[3] = {float(rgb[r * 3]), float(rgb[r * 3 + 1]), float(rgb[r * 3 + 2])};
        total += ETCColourError(texels.rgb[r], colour);
    }
    return total;
}

uint32_t GetETCColourStageCount(ETCColourLayout layout)
{
    return layout == ETCColourLayout::ETC1 ? 2 : 3;
}

void SearchETCColourBlock(const ETCColourTexels& texels, ETCColourLayout layout, uint32_t stage, uint64_t& word,
                          float& error)
{
    Candidate best = {word, stage == 0 ? Infinity : error};
    const bool punch = layout == ETCColourLayout::PunchThrough && texels.anyTransparent;
    const bool etc2 = layout != ETCColourLayout::ETC1;
    if (stage == 0)
    {
        SearchSubBlockModes(texels, layout, false, best);
        if (etc2 && !punch)
            Keep(best, PackPlanar(FitPlanar(texels), true), texels, layout);
    }
    else if (stage == 1 && etc2)
    {
        PaintFit t, h;
        FitPaintModes(texels, punch, t, h);
        if (t.error < Infinity)
            Keep(best, PackPaint(texels, false, t, punch, !punch), texels, layout);
        if (h.error < Infinity)
            Keep(best, PackPaint(texels, true, h, punch, !punch), texels, layout);
        if (!punch)
        {
            PlanarFit p = FitPlanar(texels);
            RefinePlanar(texels, p);
            Keep(best, PackPlanar(p, true), texels, layout);
        }
    }
    else
    {
        SearchSubBlockModes(texels, layout, true, best);
    }
    word = best.word;
    error = best.error;
}

void StoreETCWord(uint64_t word, uint8_t* bytes)
{
    for (unsigned b = 0; b < 8; ++b)
        bytes[b] = uint8_t(word >> (56 - 8 * b));
}

} // namespace keltexture
