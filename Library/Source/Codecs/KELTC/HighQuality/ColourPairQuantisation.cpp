// Colour pairs rounded to what a KELTC colour word holds, and the flat-colour
// tables: for a single colour, a pair whose modulated mix reproduces it.
//
// The flat tables are derived from the representable values of each
// precision. For a target value v and a weight w in eighths a pair decodes to
// (A (8 - w) + B w) / 8. A pair's distance in steps is how far A and B lie
// apart in the merged, sorted list of the values A and B can take. Pairs need
// A < B, except in the second generation's alpha table, whose A and B levels
// interleave and never meet, where either order is allowed. Option 0 is the
// nearest A that has a B above it, with the next B above; option 4 the
// nearest B that has an A below it, with the next A below; options 1-3 the
// best one-step pair unless its error exceeds 25; 5-7 the best pair of at most
// two steps; 8-10 the best of any pair. Ties go to fewer steps, then to the
// first pair met with A and then B ascending. Errors are capped at 255, and an
// unavailable option holds (255, 0, 255).
#include "Codecs/KELTC/HighQuality/HighQualityModel.h"

#include "Core/NeverDestroyed.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace keltexture::hq
{

namespace
{

uint8_t Expand5(uint32_t x) { return uint8_t(x << 3 | x >> 2); }

// The 8-bit values a channel of `bits` bits decodes to, ascending.
std::vector<int> RepresentableValues(uint32_t bits)
{
    std::vector<int> values;
    for (uint32_t x = 0; x < (1u << bits); ++x)
    {
        uint32_t five = x;
        if (bits == 4)
            five = x << 1 | x >> 3;
        else if (bits == 3)
            five = x << 2 | x >> 1;
        values.push_back(Expand5(five));
    }
    return values;
}

constexpr int AlphaLevels0[] = {0, 34, 68, 102, 136, 170, 204, 238, 255};
constexpr float AlphaThresholds0[] = {17, 51, 85, 119, 153, 187, 221, 246.5f};

std::vector<int> AlphaLevels(uint32_t table)
{
    if (table == 0)
        return {std::begin(AlphaLevels0), std::end(AlphaLevels0)};
    std::vector<int> levels;
    for (int k = 0; k < 8; ++k)
        levels.push_back(table == 1 ? 34 * k : 17 + 34 * k);
    return levels;
}

// Nearest level of a sorted list; a value on a threshold takes the upper
// level, unless `preferLower` asks for the lower one.
uint8_t Nearest(const std::vector<int>& levels, float x, bool preferLower)
{
    if (x <= float(levels.front()))
        return uint8_t(levels.front());
    if (x >= float(levels.back()))
        return uint8_t(levels.back());
    for (size_t k = 0; k + 1 < levels.size(); ++k)
    {
        const float lower = float(levels[k]), upper = float(levels[k + 1]);
        if (x > upper)
            continue;
        const float threshold = lower + (upper - lower) * 0.5f;
        if (x < threshold)
            return uint8_t(lower);
        if (x > threshold)
            return uint8_t(upper);
        return uint8_t(preferLower ? lower : upper);
    }
    return uint8_t(levels.back());
}

struct ChannelLevels
{
    std::vector<int> bits5 = RepresentableValues(5), bits4 = RepresentableValues(4), bits3 = RepresentableValues(3);
    const std::vector<int>& Of(uint32_t bits) const { return bits == 5 ? bits5 : bits == 4 ? bits4 : bits3; }
};
const ChannelLevels& Levels()
{
    static const NeverDestroyed<ChannelLevels> levels;
    return *levels;
}

int Decode(int a, int b, int w) { return (a * (8 - w) + b * w) / 8; }
uint8_t CappedError(int v, int decoded) { return uint8_t(std::min(255, (v - decoded) * (v - decoded))); }

// One flat table: 256 entries of 11 options.
using FlatTableData = std::array<FlatEntry, 256>;

FlatTableData BuildFlatTable(const std::vector<int>& aLevels, const std::vector<int>& bLevels, bool eitherOrder)
{
    std::vector<int> merged(aLevels);
    merged.insert(merged.end(), bLevels.begin(), bLevels.end());
    std::sort(merged.begin(), merged.end());
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    auto position = [&](int value) { return int(std::lower_bound(merged.begin(), merged.end(), value) - merged.begin()); };

    struct Candidate
    {
        int a, b, steps;
    };
    std::vector<Candidate> pairs;
    for (int a : aLevels)
        for (int b : bLevels)
            if (a < b || (eitherOrder && a != b))
                pairs.push_back({a, b, std::abs(position(b) - position(a))});

    FlatTableData table{};
    const FlatOption unavailable{255, 0, 255};
    for (int v = 0; v < 256; ++v)
    {
        FlatEntry& entry = table[size_t(v)];
        entry.fill(unavailable);

        // Option 0: colour A alone; option 4: colour B alone.
        int bestDistance = 1 << 30;
        for (int a : aLevels)
        {
            auto above = std::upper_bound(bLevels.begin(), bLevels.end(), a);
            if (above != bLevels.end() && std::abs(v - a) < bestDistance)
            {
                bestDistance = std::abs(v - a);
                entry[0] = {CappedError(v, a), uint8_t(a), uint8_t(*above)};
            }
        }
        bestDistance = 1 << 30;
        for (int b : bLevels)
        {
            auto below = std::lower_bound(aLevels.begin(), aLevels.end(), b);
            if (below != aLevels.begin() && std::abs(v - b) < bestDistance)
            {
                bestDistance = std::abs(v - b);
                entry[4] = {CappedError(v, b), uint8_t(*(below - 1)), uint8_t(b)};
            }
        }

        // Options 1-3, 5-7 and 8-10: the middle weights under a step limit.
        const int stepLimits[3] = {1, 2, 1 << 30};
        const int firstOption[3] = {1, 5, 8};
        for (int group = 0; group < 3; ++group)
            for (int k = 0; k < 3; ++k)
            {
                const int w = FlatOptionWeights[firstOption[group] + k];
                const Candidate* best = nullptr;
                int bestError = 1 << 30;
                for (const Candidate& c : pairs)
                {
                    if (c.steps > stepLimits[group])
                        continue;
                    const int d = v - Decode(c.a, c.b, w);
                    const int error = d * d;
                    if (best == nullptr || error < bestError || (error == bestError && c.steps < best->steps))
                    {
                        best = &c;
                        bestError = error;
                    }
                }
                if (best == nullptr || (group == 0 && bestError > 25))
                    continue;
                entry[size_t(firstOption[group] + k)] = {uint8_t(std::min(bestError, 255)), uint8_t(best->a),
                                                         uint8_t(best->b)};
            }
    }
    return table;
}

struct FlatTables
{
    FlatTableData tables[FlatTableCount];
    FlatTables()
    {
        const ChannelLevels& l = Levels();
        tables[FlatT0] = BuildFlatTable(l.bits4, l.bits4, false);
        tables[FlatT1] = BuildFlatTable(l.bits4, l.bits5, false);
        tables[FlatT2] = BuildFlatTable(l.bits3, l.bits4, false);
        tables[FlatT3] = BuildFlatTable(AlphaLevels(0), AlphaLevels(0), false);
        tables[FlatT4] = BuildFlatTable(AlphaLevels(1), AlphaLevels(2), true);
        tables[FlatT5] = BuildFlatTable(l.bits5, l.bits5, false);
        tables[FlatT6] = BuildFlatTable(l.bits3, l.bits5, false);
    }
};

const FlatTables& GetFlatTables()
{
    static const NeverDestroyed<FlatTables> tables;
    return *tables;
}

// Every option of the opaque alpha entry is the pair (255, 255).
constexpr FlatEntry OpaqueAlphaEntry = [] {
    FlatEntry e{};
    for (FlatOption& option : e)
        option = FlatOption{0, 255, 255};
    return e;
}();

// The levels of the three alpha tables.
using AlphaLevelTables = std::array<std::vector<int>, 3>;
const AlphaLevelTables& GetAlphaLevelTables()
{
    static const NeverDestroyed<AlphaLevelTables> levels(AlphaLevelTables{AlphaLevels(0), AlphaLevels(1), AlphaLevels(2)});
    return *levels;
}

// The tables are built as the library loads (see Core/NeverDestroyed.h).
[[maybe_unused]] const bool tablesMadeAtLoad = MakeAtLoad([] {
    Levels();
    GetFlatTables();
    GetAlphaLevelTables();
});

} // namespace

uint8_t QuantiseAlpha(float value, uint32_t table)
{
    return Nearest(GetAlphaLevelTables()[table], value, false);
}

void QuantiseColourPair(bool isII, const float (&a)[4], const float (&b)[4], KELTCColour& outA, KELTCColour& outB)
{
    bool opaqueA, opaqueB;
    if (a[3] >= 246 && b[3] >= (isII ? 238 : 246))
    {
        outA[3] = outB[3] = 255;
        opaqueA = opaqueB = true;
    }
    else if (isII)
    {
        outA[3] = QuantiseAlpha(a[3], 1);
        outB[3] = QuantiseAlpha(b[3], 2);
        opaqueA = opaqueB = false;
    }
    else
    {
        outA[3] = QuantiseAlpha(a[3], 0);
        outB[3] = QuantiseAlpha(b[3], 0);
        opaqueA = outA[3] == 255;
        opaqueB = outB[3] == 255;
    }
    const ChannelLevels& l = Levels();
    for (int c = 0; c < 3; ++c)
    {
        const uint32_t bitsA = opaqueA ? (c == 2 ? 4 : 5) : (c == 2 ? 3 : 4);
        const uint32_t bitsB = opaqueB ? 5 : 4;
        // On a threshold each colour rounds away from the other.
        outA[c] = Nearest(l.Of(bitsA), a[c], a[c] <= b[c]);
        outB[c] = Nearest(l.Of(bitsB), b[c], !(b[c] >= a[c]));
    }
}

void QuantiseColourPair(bool isII, const KELTCColour& a, const KELTCColour& b, KELTCColour& outA, KELTCColour& outB)
{
    const float fa[4] = {float(a[0]), float(a[1]), float(a[2]), float(a[3])};
    const float fb[4] = {float(b[0]), float(b[1]), float(b[2]), float(b[3])};
    QuantiseColourPair(isII, fa, fb, outA, outB);
}

const FlatEntry& GetFlatEntry(FlatTable table, uint8_t value)
{
    return GetFlatTables().tables[table][value];
}

uint32_t PickFlatOption(const FlatEntry* (&entries)[4], bool punchThrough, uint32_t choice, KELTCColour& a,
                        KELTCColour& b)
{
    int errors[11] = {};
    for (int option = 0; option < 11; ++option)
        for (int c = 0; c < 4; ++c)
            errors[option] += (*entries[c])[size_t(option)].error;
    auto spread = [&](int option) {
        int sum = 0;
        for (int c = 0; c < 4; ++c)
        {
            const int d = int((*entries[c])[size_t(option)].b) - int((*entries[c])[size_t(option)].a);
            sum += d * d;
        }
        return sum;
    };

    int option = errors[0] < errors[4] ? 0 : 4;
    uint32_t index = option == 0 ? 0 : 3;
    const int best = errors[option];
    if (punchThrough)
    {
        if (errors[2] < best)
            option = 2, index = 1;
    }
    else if (errors[1] < best || errors[3] < best)
    {
        if (errors[1] < errors[3] || (errors[1] == errors[3] && spread(1) < spread(3)))
            option = 1, index = 1;
        else
            option = 3, index = 2;
    }
    if (option >= 1 && option <= 3 && choice > 0)
        option += choice == 1 ? 4 : 7;
    for (int c = 0; c < 4; ++c)
    {
        a[size_t(c)] = (*entries[c])[size_t(option)].a;
        b[size_t(c)] = (*entries[c])[size_t(option)].b;
    }
    return index;
}

void QuantiseFlatColour(const KELTCColour& colour, bool punchThrough, bool isII, uint32_t choice, KELTCColour& a,
                        KELTCColour& b)
{
    const FlatEntry* entries[4];
    if (colour[3] >= 248)
    {
        entries[0] = &GetFlatEntry(FlatT5, colour[0]);
        entries[1] = &GetFlatEntry(FlatT5, colour[1]);
        entries[2] = &GetFlatEntry(FlatT1, colour[2]);
        entries[3] = &OpaqueAlphaEntry;
        PickFlatOption(entries, punchThrough, choice, a, b);
        return;
    }
    entries[0] = &GetFlatEntry(FlatT0, colour[0]);
    entries[1] = &GetFlatEntry(FlatT0, colour[1]);
    entries[2] = &GetFlatEntry(FlatT2, colour[2]);
    entries[3] = &GetFlatEntry(isII ? FlatT4 : FlatT3, colour[3]);
    PickFlatOption(entries, punchThrough, choice, a, b);
    if (!isII && b[3] == 255)
    {
        // A translucent A beside an opaque B: B keeps all five bits.
        entries[0] = &GetFlatEntry(FlatT1, colour[0]);
        entries[1] = &GetFlatEntry(FlatT1, colour[1]);
        entries[2] = &GetFlatEntry(FlatT6, colour[2]);
        entries[3] = &GetFlatEntry(FlatT3, colour[3]);
        PickFlatOption(entries, punchThrough, choice, a, b);
        b[3] = 255;
    }
}

} // namespace keltexture::hq
