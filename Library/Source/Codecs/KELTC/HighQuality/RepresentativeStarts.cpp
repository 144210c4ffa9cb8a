// Representative starts of the high-quality KELTC compressor: for every
// candidate mode of a block, up to four starting colour pairs from a
// two-cluster split of the window along a principal axis, fitted to the
// format's four modulation levels, or, for the hard-transition punch-through
// mode, from a small k-means palette of the window.
#include "Codecs/KELTC/HighQuality/HighQualityModel.h"
#include "Core/StableSort.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

namespace keltexture::hq
{

namespace
{
// Builds each block's starting endpoint pairs for every candidate mode before refinement. For most
// modes, the window's weighted texels are projected on a principal axis and sorted.
// FindRepEndpoints then fits the four modulation levels to those projections with
// FitModulationLevels and averages the colours nearest the lowest and highest levels into a pair.
// The palette mode instead clusters a disc of the window with FindBlockPalette, and
// PairsFromPalette turns palette pairs into up to four quantised candidates.
// SetUpStandardRepStarts runs this per mode, copies starts between related modes and picks the
// block's first current mode.
constexpr int FitIterations = 20;
// Number of rounds without a better error after which the level fit gives up.
constexpr int FitPatience = 5;
// Positions of the four modulation levels between low and high; low = 0 and high = 80 give levels
// 0, 30, 50 and 80.
constexpr double LevelFractions[4] = {0.0, 3.0 / 8.0, 5.0 / 8.0, 1.0};

// Disc of the 4 bpp window used by the palette search: columns from .. to of
// each row, inclusive (from > to: none).
constexpr int DiscFrom[9] = {1, 3, 2, 1, 1, 1, 2, 3, 1};
constexpr int DiscTo[9] = {0, 5, 6, 7, 7, 7, 6, 5, 0};
// Largest number of k-means rounds in FindBlockPalette.
constexpr int PaletteIterations = 11;
// A round whose farthest texel lies below this squared distance from its centre is the last round.
constexpr int PaletteSettled = 37;
// A texel at or beyond this squared distance from every centre is counted in cluster 0.
constexpr int PaletteFar = 262144;

float Dot(const KELTCColour& c, const float (&axis)[4])
{
    return float(c[0]) * axis[0] + float(c[1]) * axis[1] + float(c[2]) * axis[2] + float(c[3]) * axis[3];
}

// Prefix sums of the weighted sorted projections, for up to MaxWindowTexels
// of them.
struct Prefix
{
    // Entry k holds the sums of w, w*p and w*p*p over the first k texels, so entry 0 is zero.
    double w[MaxWindowTexels + 1], wp[MaxWindowTexels + 1], wpp[MaxWindowTexels + 1];
    // Sums over texels from..to-1. For a range assigned to level L, the sum of w(p - L)^2 equals
    // WPP - 2L*WP + L*L*W.
    double W(size_t from, size_t to) const { return w[to] - w[from]; }
    double WP(size_t from, size_t to) const { return wp[to] - wp[from]; }
    double WPP(size_t from, size_t to) const { return wpp[to] - wpp[from]; }
};

// Needs n no greater than MaxWindowTexels, as Prefix holds MaxWindowTexels + 1 entries.
void MakePrefix(const float* p, const float* w, uint32_t n, Prefix& prefix)
{
    prefix.w[0] = prefix.wp[0] = prefix.wpp[0] = 0.0;
    for (uint32_t k = 0; k < n; ++k)
    {
        prefix.w[k + 1] = prefix.w[k] + w[k];
        prefix.wp[k + 1] = prefix.wp[k] + double(w[k]) * p[k];
        prefix.wpp[k + 1] = prefix.wpp[k] + double(w[k]) * p[k] * p[k];
    }
}

// Searches every 5-bit value, or every 4-bit value widened to 5 bits by repeating its top bit,
// expands each to 8 bits by bit replication and returns the one closest to value, the lower on
// ties. Example: 100 with five bits gives 99, from 12 expanded as 96 | 3.
uint8_t NearestFiveBit(int value, bool fiveBits)
{
    // The nearest value of a 5-bit (or 4-bit, widened) channel.
    int best = 0, bestDistance = 1 << 30;
    for (uint32_t x = 0; x < (fiveBits ? 32u : 16u); ++x)
    {
        const uint32_t five = fiveBits ? x : (x << 1 | x >> 3);
        const int v = int(five << 3 | five >> 2);
        if (std::abs(v - value) < bestDistance)
            bestDistance = std::abs(v - value), best = v;
    }
    return uint8_t(best);
}
} // namespace

// Fits low and high so that the four levels at LevelFractions best match the sorted projections in
// the weighted squared sense. Each round assigns projections to their nearest level, scores the
// assignment, and refits low and high by a weighted line fit of projection against level fraction.
// low and high are read as the start and written back as the best pair seen, and the return value
// is that pair's error. Projections must be ascending, because the level boundaries come from
// upper_bound.
float FitModulationLevels(const float* projections, const float* weights, uint32_t count, float lowest,
                          float highest, float& low, float& high)
{
    // Too few projections or no spread: returns 0 and leaves low and high untouched.
    if (count < 2 || lowest == highest)
        return 0.0f;
    if (count > MaxWindowTexels)
        throw std::length_error("FitModulationLevels: more projections than a window holds");
    Prefix prefix;
    MakePrefix(projections, weights, count, prefix);
    const double total = prefix.W(0, count);
    if (total <= 0)
        return 0.0f;
    const float range = highest - lowest;
    double bestError = -1;
    float bestLow = low, bestHigh = high;
    size_t previous[3] = {};
    int stale = 0;
    for (int iteration = 0; iteration < FitIterations; ++iteration)
    {
        const double s = double(high) - low;
        double levels[4];
        for (int g = 0; g < 4; ++g)
            levels[g] = low + LevelFractions[g] * s;
        size_t bounds[5] = {0, 0, 0, 0, count};
        for (int g = 0; g < 3; ++g)
        {
            // Boundaries are the midpoints between adjacent levels, kept inside the data range;
            // levels 0, 30, 50 and 80 give 15, 40 and 65.
            const float threshold = std::clamp(float((levels[g] + levels[g + 1]) * 0.5), lowest, highest);
            bounds[g + 1] = size_t(std::upper_bound(projections, projections + count, threshold) - projections);
        }
        double error = 0;
        for (int g = 0; g < 4; ++g)
        {
            const double term = prefix.WPP(bounds[g], bounds[g + 1]) -
                                2.0 * levels[g] * prefix.WP(bounds[g], bounds[g + 1]) +
                                levels[g] * levels[g] * prefix.W(bounds[g], bounds[g + 1]);
            // Rounding in the prefix differences can make a term slightly negative, so each term
            // is floored at zero.
            error += std::max(0.0, term);
        }
        if (bestError < 0 || error < bestError)
        {
            bestError = error, bestLow = low, bestHigh = high;
            stale = 0;
        }
        else if (++stale >= FitPatience)
            break;
        // The refit depends only on the boundaries, so an assignment that repeats the previous
        // round would give the same low and high.
        if (iteration > 0 && std::equal(previous, previous + 3, bounds + 1))
            break;
        std::copy_n(bounds + 1, 3, previous);

        double meanT = 0, meanP = 0, meanTT = 0, meanTP = 0;
        for (int g = 0; g < 4; ++g)
        {
            const double w = prefix.W(bounds[g], bounds[g + 1]) / total;
            meanT += w * LevelFractions[g];
            meanTT += w * LevelFractions[g] * LevelFractions[g];
            meanTP += LevelFractions[g] * prefix.WP(bounds[g], bounds[g + 1]) / total;
        }
        meanP = prefix.WP(0, count) / total;
        // Weighted regression of projection on level fraction: slope = cov / var, and newLow =
        // meanP - slope * meanT.
        const double covariance = meanTP - meanT * meanP, variance = meanTT - meanT * meanT;
        const double slope =
            std::fabs(covariance) >= std::fabs(variance * range) ? double(range) : covariance / variance;
        float newLow = float(meanP - slope * meanT), newHigh = float(double(newLow) + slope);
        if (newLow > newHigh)
            std::swap(newLow, newHigh);
        newLow = std::clamp(newLow, lowest, highest);
        newHigh = std::clamp(newHigh, lowest, highest);
        // A refit that reproduces low and high ends the search.
        if (newLow == low && newHigh == high)
            break;
        low = newLow, high = newHigh;
    }
    // Hands back the best pair seen, which may come from a round before the last refit.
    low = bestLow, high = bestHigh;
    return float(bestError);
}

// Chooses a starting pair for one colour set. Texels with nonzero weight, optionally without the
// transparent ones, are projected on axis and sorted, and four-level fits pick low and high along
// the axis. a and b become the weighted mean colours of the texels nearest the lowest and highest
// levels, and b is the colour with the larger sum of squared RGB plus four times squared alpha.
void FindRepEndpoints(const CompressorParams& params, bool skipTransparent, const std::vector<KELTCColour>& window,
                      const std::vector<float>& weights, const ColourSet& /*set*/, const float (&axis)[4],
                      KELTCColour& a, KELTCColour& b)
{
    struct Texel
    {
        float p, w;
        uint32_t index;
    };
    if (window.size() > MaxWindowTexels)
        throw std::length_error("FindRepEndpoints: the window is larger than any block's");
    Texel texels[MaxWindowTexels], sortScratch[MaxWindowTexels];
    uint32_t n = 0;
    for (uint32_t t = 0; t < window.size(); ++t)
        if (weights[t] != 0 && !(skipTransparent && IsTransparentTexel(window[t], params)))
            texels[n++] = {Dot(window[t], axis), std::fabs(weights[t]), t};
    // No usable texel gives two zero colours; a single texel gives that texel twice.
    if (n == 0)
    {
        a = b = KELTCColour{0, 0, 0, 0};
        return;
    }
    if (n == 1)
    {
        a = b = window[texels[0].index];
        return;
    }
    StableSortWithScratch(texels, texels + n, sortScratch, [](const Texel& x, const Texel& y) { return x.p < y.p; });
    const float lowest = texels[0].p, highest = texels[n - 1].p;
    // When all projections are equal, a and b are the first and last sorted texels, which the
    // stable sort leaves in window order.
    if (lowest == highest)
    {
        a = window[texels[0].index];
        b = window[texels[n - 1].index];
        return;
    }
    float p[MaxWindowTexels], w[MaxWindowTexels];
    double total = 0;
    for (uint32_t k = 0; k < n; ++k)
        p[k] = texels[k].p, w[k] = texels[k].w, total += w[k];

    // Initial guess: the means of the lowest and highest eighths by weight.
    const uint32_t most = n > 2 ? n - 2 : n;
    // Each tail takes texels from its end until it holds an eighth of the total weight, but never
    // more than n - 2 of them when n > 2; with ten equal weights, each tail averages two texels.
    auto tailMean = [&](bool fromTop) {
        double sw = 0, swp = 0;
        for (uint32_t k = 0; k < most; ++k)
        {
            const uint32_t at = fromTop ? n - 1 - k : k;
            sw += w[at], swp += double(w[at]) * p[at];
            if (sw >= total / 8)
                break;
        }
        return float(swp / sw);
    };
    float low = tailMean(false), high = tailMean(true);
    if (low > high)
        std::swap(low, high);
    low = std::clamp(low, lowest, highest);
    high = std::clamp(high, lowest, highest);
    // Fits from the tail-mean guess first; its error is the bar that the grid starts must beat.
    float bestError = FitModulationLevels(p, w, n, lowest, highest, low, high);

    // Eight evenly spaced points from lowest to highest give 28 further start pairs; pairs that
    // are not strictly increasing are skipped.
    float grid[8];
    grid[0] = lowest, grid[7] = highest;
    for (int k = 1; k < 7; ++k)
        grid[k] = std::clamp(((7 - k) * lowest + k * highest) / 7, lowest, highest);
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j)
        {
            if (!(grid[i] < grid[j]))
                continue;
            float tryLow = grid[i], tryHigh = grid[j];
            const float error = FitModulationLevels(p, w, n, lowest, highest, tryLow, tryHigh);
            if (error < bestError)
                bestError = error, low = tryLow, high = tryHigh;
        }

    // t1 and t2 are the midpoints between the two lowest and the two highest levels (3/16 and
    // 13/16 of the span), so the means below use the texels assigned to the end levels.
    const float t1 = std::clamp(low + 3.0f / 16.0f * (high - low), low, high);
    const float t2 = std::clamp(low + 13.0f / 16.0f * (high - low), t1, high);
    auto meanColour = [&](bool fromTop, float (&out)[4]) {
        double sw = 0, sum[4] = {};
        for (uint32_t k = 0; k < n; ++k)
        {
            const uint32_t at = fromTop ? n - 1 - k : k;
            // The first texel from each end is always taken, so each mean has nonzero weight even
            // when no texel passes its threshold.
            if (k > 0 && (fromTop ? !(p[at] > t2) : !(p[at] < t1)))
                break;
            sw += w[at];
            for (size_t c = 0; c < 4; ++c)
                sum[c] += double(w[at]) * window[texels[at].index][c];
        }
        for (int c = 0; c < 4; ++c)
            out[c] = float(sum[c] / sw);
    };
    float fa[4], fb[4];
    meanColour(false, fa);
    meanColour(true, fb);
    const float order = fb[0] * fb[0] + fb[1] * fb[1] + fb[2] * fb[2] - fa[0] * fa[0] - fa[1] * fa[1] -
                        fa[2] * fa[2] + 4 * (fb[3] * fb[3] - fa[3] * fa[3]);
    if (order < 0)
        std::swap(fa, fb);
    for (size_t c = 0; c < 4; ++c)
    {
        // Rounds each channel to the nearest integer and clamps it to 0..255.
        a[c] = uint8_t(std::clamp(std::lround(fa[c]), 0l, 255l));
        b[c] = uint8_t(std::clamp(std::lround(fb[c]), 0l, 255l));
    }
}

// Clusters the texels of a disc in the 9 x 9 window into at most five colours by k-means and
// returns the count. Centres start at the texels with the lowest and highest projection on the
// set's first axis, and every second round adds the farthest texel as a new centre. Each round
// snaps the centres to representable colours and drops repeats. On the last round the new centres
// are taken in ascending order of cluster size before repeats are dropped.
uint32_t FindBlockPalette(const ColourSet& set, const std::vector<KELTCColour>& window, KELTCColour (&palette)[5])
{
    constexpr int Side = 9;
    auto inDisc = [](int i, int j) { return j >= DiscFrom[i] && j <= DiscTo[i]; };
    int lowestAt = -1, highestAt = -1;
    float lowest = 0, highest = 0;
    for (int i = 0; i < Side; ++i)
        for (int j = 0; j < Side; ++j)
        {
            if (!inDisc(i, j))
                continue;
            const float p = Dot(window[size_t(i * Side + j)], set.axes[0]);
            // Strict comparisons keep the first texel in row order on ties.
            if (lowestAt < 0 || p < lowest)
                lowest = p, lowestAt = i * Side + j;
            if (highestAt < 0 || p > highest)
                highest = p, highestAt = i * Side + j;
        }
    KELTCColour centres[5] = {window[size_t(lowestAt)], window[size_t(highestAt)]};
    uint32_t count = 2;
    if (centres[1] == centres[0])
        count = 1;

    for (int iteration = 1; iteration <= PaletteIterations; ++iteration)
    {
        int clusterCount[5] = {};
        int sums[5][4] = {};
        int farthest = -1, farthestAt = 0;
        for (int i = 0; i < Side; ++i)
            for (int j = 0; j < Side; ++j)
            {
                if (!inDisc(i, j))
                    continue;
                const KELTCColour& t = window[size_t(i * Side + j)];
                // Alpha differences weigh 900 times more for fully transparent or fully opaque
                // texels.
                const int f = (t[3] == 0 || t[3] == 255) ? 900 : 1;
                int best = 0, bestDistance = 1 << 30;
                for (uint32_t k = 0; k < count; ++k)
                {
                    int d = 0;
                    for (size_t c = 0; c < 3; ++c)
                        d += (int(t[c]) - int(centres[k][c])) * (int(t[c]) - int(centres[k][c]));
                    d += f * (int(t[3]) - int(centres[k][3])) * (int(t[3]) - int(centres[k][3]));
                    if (d < bestDistance)
                        bestDistance = d, best = int(k);
                }
                // A texel far from every centre is added to cluster 0.
                if (bestDistance >= PaletteFar)
                    best = 0;
                // The texel at row 2, column 2 counts eight times in its cluster's mean.
                const int times = (i == 2 && j == 2) ? 8 : 1;
                clusterCount[best] += times;
                for (size_t c = 0; c < 4; ++c)
                    sums[best][c] += times * int(t[c]);
                // With >=, the last texel in row order at the greatest distance becomes the
                // candidate new centre.
                if (bestDistance >= farthest)
                    farthest = bestDistance, farthestAt = i * Side + j;
            }
        const bool last = iteration == PaletteIterations || farthest < PaletteSettled;
        uint32_t order[5] = {0, 1, 2, 3, 4};
        if (last)
            StableInsertionSort(order, order + count,
                                [&](uint32_t x, uint32_t y) { return clusterCount[x] < clusterCount[y]; });
        KELTCColour next[5];
        for (uint32_t k = 0; k < count; ++k)
        {
            const uint32_t from = order[k];
            KELTCColour centre = centres[from];
            if (clusterCount[from] > 0)
                for (size_t c = 0; c < 4; ++c)
                    centre[c] = uint8_t(int(double(sums[from][c]) / clusterCount[from] + 0.5));
            // Alpha of 250 or more counts as opaque and is not quantised. Other nonzero alpha is
            // quantised, and counts as opaque if that yields 255. Opaque centres snap RGB to five
            // bits, the rest to four bits widened.
            bool opaque = centre[3] >= 250;
            if (!opaque && centre[3] != 0)
            {
                centre[3] = QuantiseAlpha(float(centre[3]), 0);
                opaque = centre[3] == 255;
            }
            for (size_t c = 0; c < 3; ++c)
                centre[c] = NearestFiveBit(centre[c], opaque);
            next[k] = centre;
        }
        // Drop repeats; the last centre takes a repeat's place.
        for (uint32_t k = 1; k < count;)
        {
            bool repeat = false;
            for (uint32_t l = 0; l < k; ++l)
                repeat = repeat || next[l] == next[k];
            if (repeat)
                next[k] = next[--count];
            else
                ++k;
        }
        std::copy_n(next, count, centres);
        if (last)
            break;
        // Every second round, while there are fewer than five centres, the farthest texel of this
        // round becomes a new centre.
        if (iteration % 2 == 0 && count < 5)
            centres[count++] = window[size_t(farthestAt)];
    }
    std::copy_n(centres, count, palette);
    return count;
}

// Compacts candidates in place, keeping the first of each equal pair in order, and returns how
// many remain.
uint32_t RemoveDuplicatePairs(EndpointCandidate* candidates, uint32_t count)
{
    uint32_t kept = 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        bool repeat = false;
        for (uint32_t l = 0; l < kept; ++l)
            repeat = repeat || SamePair(candidates[l], candidates[k]);
        if (!repeat)
            candidates[kept++] = candidates[k];
    }
    return kept;
}

// Makes up to four candidates for the palette mode. Pairs (i, j) with i < j come in order of
// increasing i + j, and each is quantised in whichever order puts its quantised colours nearer the
// palette colours. Reversed copies of the first pairs then fill the remaining slots. Errors are
// marked unevaluated and repeated pairs are removed.
void PairsFromPalette(const KELTCColour* palette, uint32_t count, uint32_t row, uint32_t column, RepStart& start)
{
    auto distance = [](const KELTCColour& x, const KELTCColour& y) {
        int d = 0;
        for (size_t c = 0; c < 4; ++c)
            d += (int(x[c]) - int(y[c])) * (int(x[c]) - int(y[c]));
        return d;
    };
    uint32_t made = 0;
    if (count <= 1)
    {
        QuantiseColourPair(true, palette[0], palette[0], start.candidates[0].a, start.candidates[0].b);
        made = 1;
    }
    else
    {
        // For three colours the pairs come as (0,1), (0,2) and (1,2), and a reversed copy of (0,1)
        // makes the fourth.
        for (uint32_t sum = 1; sum <= 2 * count - 3 && made < 4; ++sum)
            for (uint32_t i = 0; 2 * i < sum && made < 4; ++i)
            {
                const uint32_t j = sum - i;
                if (j >= count || i == j)
                    continue;
                KELTCColour a1, b1, a2, b2;
                QuantiseColourPair(true, palette[i], palette[j], a1, b1);
                QuantiseColourPair(true, palette[j], palette[i], a2, b2);
                const int first = distance(a1, palette[i]) + distance(b1, palette[j]);
                const int second = distance(a2, palette[j]) + distance(b2, palette[i]);
                // On equal distance, blocks where row + column is odd take the first order, so
                // neighbouring blocks alternate.
                const bool takeFirst = first < second || (first == second && ((row + column) & 1) != 0);
                start.candidates[made].a = takeFirst ? a1 : a2;
                start.candidates[made].b = takeFirst ? b1 : b2;
                ++made;
            }
        for (uint32_t k = 0, pairs = made; k < pairs && made < 4; ++k)
        {
            QuantiseColourPair(true, start.candidates[k].b, start.candidates[k].a, start.candidates[made].a,
                               start.candidates[made].b);
            ++made;
        }
    }
    for (uint32_t k = 0; k < made; ++k)
    {
        start.candidates[k].error = start.candidates[k].ownError = UnevaluatedError;
        start.candidates[k].variant = 0;
    }
    start.count = uint8_t(RemoveDuplicatePairs(start.candidates, made));
}

// Fills stats.starts with one start per mode, indexed like the modes GetCandidateModes returns
// with extra modes, and sets flat and the initial current mode. The slots for modes 9 to 11 copy
// slot 0, and modes 13 to 15 copy the previous slot, as those slots stand when reached, with only
// the mode replaced.
void SetUpStandardRepStarts(BlockStats& stats, uint32_t row, uint32_t column, const CompressorParams& params,
                            const std::vector<KELTCColour>& window, const std::vector<float>& weights)
{
    stats.flat = stats.sets[SetWindow].singleColour;
    uint32_t modes[MaxModes];
    const uint32_t count = GetCandidateModes(params, true, modes);
    for (uint32_t k = 0; k < count; ++k)
    {
        RepStart& start = stats.starts[k];
        start = RepStart{};
        start.mode = uint8_t(modes[k]);
        // Most modes start with a single candidate; mode 3 sets its own count.
        start.count = 1;
        EndpointCandidate& first = start.candidates[0];
        auto fromSet = [&](uint8_t setIndex, const float (&axis)[4], bool skipTransparent) {
            const ColourSet& set = stats.sets[setIndex];
            start.colourSet = setIndex;
            if (set.singleColour)
                first.a = first.b = set.mean;
            else
                FindRepEndpoints(params, skipTransparent, window, weights, set, axis, first.a, first.b);
        };
        switch (modes[k])
        {
        case 0:
        case 8: {
            // Uses whichever of the window and residual sets has the smaller extent; a
            // single-colour window still gives its mean as both colours.
            const uint8_t set =
                stats.sets[SetWindow].Extent() <= stats.sets[SetResidual].Extent() ? SetWindow : SetResidual;
            start.colourSet = set;
            if (stats.sets[SetWindow].singleColour)
                first.a = first.b = stats.sets[SetWindow].mean;
            else
                FindRepEndpoints(params, false, window, weights, stats.sets[set], stats.sets[set].axes[0], first.a,
                                 first.b);
            break;
        }
        case 1:
            // Uses the opaque set along the opaque residual axis; transparent texels are left out
            // of the fit when isII is set.
            fromSet(SetOpaque, stats.sets[SetOpaqueResidual].axes[0], params.isII);
            break;
        case 2:
        case 12:
            fromSet(SetArea, stats.sets[SetArea].axes[0], false);
            break;
        case 3:
            start.colourSet = SetWindow;
            stats.paletteCount = FindBlockPalette(stats.sets[SetWindow], window, stats.palette);
            PairsFromPalette(stats.palette, stats.paletteCount, row, column, start);
            break;
        case 9:
        case 10:
        case 11:
            start = stats.starts[0];
            start.mode = uint8_t(modes[k]);
            break;
        case 13:
        case 14:
        case 15:
            start = stats.starts[k - 1];
            start.mode = uint8_t(modes[k]);
            break;
        default:
            // An unknown mode keeps the reset start with count 1 and only prints a message.
            std::fprintf(stderr, "Error: Unexpected mode in SetUpStandardRepStarts()!\n");
            break;
        }
    }
    // 2 bpp blocks begin in mode 9; otherwise blocks with transparent texels under isII begin in
    // mode 1, and all others in mode 0.
    if (params.Is2bpp())
        stats.currentMode = 9;
    else
        stats.currentMode = stats.hasTransparent && params.isII ? 1 : 0;
}

} // namespace keltexture::hq
