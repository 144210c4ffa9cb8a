// Block statistics of the high-quality KELTC compressor: five colour sets per
// block (the window, its opaque texels, the block's own texels, and the
// window's residuals against the neighbours' interpolated means with and
// without transparent texels), the window's segmentation into smooth regions,
// and the representative starts drawn from them.
#include "Codecs/KELTC/HighQuality/HighQualityModel.h"

#include <algorithm>
#include <cmath>

namespace keltexture::hq
{

namespace
{
// Colours closer than this (squared RGBA distance), and lines whose second
// difference is below it, belong to one region.
constexpr int SmoothThreshold = 17;
// Label of a texel that no region has claimed yet; labels are bytes, so real region numbers stay
// below this value.
constexpr uint8_t Unassigned = 0xFF;

void ToFloat(const KELTCColour& c, float (&f)[4])
{
    for (int k = 0; k < 4; ++k)
        f[k] = float(c[size_t(k)]);
}
} // namespace

// Buffers are sized per window texel: lineFlags holds a horizontal and then a vertical flag per
// texel, stack holds an (x, y) byte pair per texel, and residuals holds four channels per texel.
StatsWorkspace::StatsWorkspace(const CompressorParams& params)
    : window(params.WindowTexels()), labels(params.WindowTexels()), fillOrder(params.WindowTexels()),
      lineFlags(2 * params.WindowTexels()), stack(2 * params.WindowTexels()),
      residuals(4 * params.WindowTexels()), interiorTransparent(params.WindowTexels())
{
}

// 2bpp blocks have no transparent texels; with isII only a colour of all four channels zero counts
// as transparent, otherwise zero alpha alone does.
bool IsTransparentTexel(const KELTCColour& c, const CompressorParams& params)
{
    if (params.Is2bpp())
        return false;
    return params.isII ? (c[0] | c[1] | c[2] | c[3]) == 0 : c[3] == 0;
}

// Builds three sets from one pass: the whole window (weighted), the opaque set (weighted, with
// transparent texels folded in at the mean alpha outside II mode), and the masked block texels
// (each weight 1). FinishColourSet must run on each before ExtendColourSet widens it by the texels
// in a second pass.
void ComputeWindowStats(StatsWorkspace& workspace, const CompressorParams& params, const std::vector<uint8_t>& mask,
                        const std::vector<float>& weights, BlockStats& stats)
{
    const std::vector<KELTCColour>& window = workspace.window;
    const uint32_t n = params.WindowTexels();

    // The first generation codes transparent texels' alpha only: they enter
    // the opaque set with the window's mean alpha.
    float meanAlpha = 0;
    // Weighted mean alpha over texels whose alpha is nonzero, rounded; for example weights 1 and 3
    // on alphas 100 and 200 give (100 + 600) / 4 = 175. With no such texel it is 0.
    if (!params.Is2bpp() && !params.isII)
    {
        double sum = 0, total = 0;
        for (uint32_t t = 0; t < n; ++t)
            if (window[t][3] != 0)
                sum += double(weights[t]) * window[t][3], total += weights[t];
        meanAlpha = total > 0 ? float(std::round(sum / total)) : 0.0f;
    }

    Moments a, b, c;
    uint32_t transparent = 0;
    stats.hasTransparent = false;
    for (uint32_t t = 0; t < n; ++t)
    {
        float colour[4];
        ToFloat(window[t], colour);
        a.Range(colour);
        a.Add(colour, weights[t]);
        const bool isTransparent = IsTransparentTexel(window[t], params);
        if (isTransparent)
        {
            ++transparent;
            if (mask[t])
                stats.hasTransparent = true;
            // In II mode transparent texels are left out of the opaque set altogether.
            if (!params.isII)
            {
                float withAlpha[4] = {colour[0], colour[1], colour[2], meanAlpha};
                b.Range(withAlpha);
                b.Add(withAlpha, weights[t]);
            }
        }
        else
        {
            b.Range(colour);
            b.Add(colour, weights[t]);
        }
        // Only texels the mask marks as the block's own enter this set, each with weight 1
        // whatever statsWeights says.
        if (mask[t])
        {
            c.Range(colour);
            c.Add(colour, 1.0);
        }
    }

    auto single = [](const Moments& m) {
        for (int k = 0; k < 4; ++k)
            if (m.minimum[k] != m.maximum[k])
                return false;
        return true;
    };
    // The opaque set copies the window set when nothing is transparent, when everything is, or
    // when b carries no weight yet its range is not a single colour. When b is a single colour and
    // no masked texel is transparent, the window set takes b's range instead.
    bool copyB = transparent == 0;
    if (transparent > 0)
    {
        if (transparent == n || (b.weight <= 0 && !single(b)))
            copyB = true;
        else if (single(b) && !stats.hasTransparent)
            std::copy_n(b.minimum, 4, a.minimum), std::copy_n(b.maximum, 4, a.maximum);
    }
    FinishColourSet(a, stats.sets[SetWindow]);
    if (copyB)
        stats.sets[SetOpaque] = stats.sets[SetWindow];
    else
        FinishColourSet(b, stats.sets[SetOpaque]);
    FinishColourSet(c, stats.sets[SetArea]);

    for (uint32_t t = 0; t < n; ++t)
    {
        float colour[4];
        ToFloat(window[t], colour);
        ExtendColourSet(stats.sets[SetWindow], colour);
        // Transparent texels widen the opaque set only when every texel is transparent, which
        // matches the copied set above.
        if (!IsTransparentTexel(window[t], params) || transparent == n || params.Is2bpp())
            ExtendColourSet(stats.sets[SetOpaque], colour);
        if (mask[t])
            ExtendColourSet(stats.sets[SetArea], colour);
    }
}

// Residuals are taken against a bilinear blend of the 3x3 neighbour means, and their moments go
// into a residual set and an opaque-only residual set. Both are then shifted back onto the block's
// own mean.
void ComputeNeighbourStats(StatsWorkspace& workspace, const CompressorParams& params,
                           const std::vector<float>& weights, const KELTCColour (&means)[3][3], BlockStats& stats)
{
    const uint32_t bw = params.blockWidth, bh = params.blockHeight, ww = params.windowWidth;
    Moments d, e;
    uint32_t interior = 0, interiorTransparent = 0;
    for (uint32_t i = 0; i < params.windowHeight; ++i)
    {
        // Rows up to bh blend mean rows 0 and 1, later rows blend rows 1 and 2. With bh = 4, row 2
        // gives r = 0 and ty = 0.5, row 4 gives r = 0 and ty = 1, and row 6 gives r = 1 and ty =
        // 0.5; columns work the same way.
        const uint32_t r = i <= bh ? 0 : 1;
        const float ty = float(i - r * bh) / float(bh);
        for (uint32_t j = 0; j < ww; ++j)
        {
            const uint32_t s = j <= bw ? 0 : 1;
            const float tx = float(j - s * bw) / float(bw);
            const KELTCColour& texel = workspace.window[i * ww + j];
            float residual[4];
            for (size_t k = 0; k < 4; ++k)
            {
                const float top = float(means[r][s][k]) + (float(means[r][s + 1][k]) - float(means[r][s][k])) * tx;
                const float bottom =
                    float(means[r + 1][s][k]) + (float(means[r + 1][s + 1][k]) - float(means[r + 1][s][k])) * tx;
                residual[k] = float(texel[k]) - (top + (bottom - top) * ty);
            }
            const bool transparent = IsTransparentTexel(texel, params);
            d.Range(residual);
            d.Add(residual, weights[i * ww + j]);
            if (!transparent)
            {
                e.Range(residual);
                e.Add(residual, weights[i * ww + j]);
            }
            // Texels off the window's outer ring are kept so that the second pass widens the
            // ranges by interior residuals only.
            if (i > 0 && j > 0 && i + 1 < params.windowHeight && j + 1 < ww)
            {
                std::copy_n(residual, 4, &workspace.residuals[4 * interior]);
                workspace.interiorTransparent[interior] = transparent ? 1 : 0;
                interiorTransparent += transparent ? 1 : 0;
                ++interior;
            }
        }
    }
    // When every interior texel is transparent, d keeps its weight, but its sums and second
    // moments are reset to a fresh Moments, and the opaque residual set becomes a copy.
    bool copyE = interiorTransparent == 0;
    if (interiorTransparent == interior)
    {
        const Moments cleared;
        std::copy_n(cleared.sum, 4, d.sum);
        for (int k = 0; k < 4; ++k)
            std::copy_n(cleared.second[k], 4, d.second[k]);
        copyE = true;
    }
    else if (e.weight <= 0)
        copyE = true;

    ColourSet& setD = stats.sets[SetResidual];
    ColourSet& setE = stats.sets[SetOpaqueResidual];
    FinishColourSet(d, setD);
    if (copyE)
        setE = setD;
    else
        FinishColourSet(e, setE);
    for (uint32_t t = 0; t < interior; ++t)
    {
        float residual[4];
        std::copy_n(&workspace.residuals[4 * t], 4, residual);
        ExtendColourSet(setD, residual);
        if (!workspace.interiorTransparent[t] && !copyE)
            ExtendColourSet(setE, residual);
    }
    // Copies again after widening, so a copied opaque set also carries the widened ranges.
    if (copyE)
        setE = setD;

    // Re-base both sets on the block's own mean.
    const KELTCColour& own = means[1][1];
    // The mean becomes the own mean plus the weighted mean residual, clamped to 0-255; a weight of
    // zero is treated as 1. Each axis range is shifted by the own mean projected on that axis.
    auto rebase = [&](ColourSet& set, const Moments& m) {
        const double w = m.weight > 0 ? m.weight : 1.0;
        for (size_t k = 0; k < 4; ++k)
            set.mean[k] = uint8_t(std::clamp(std::lround(double(own[k]) + m.sum[k] / w), 0l, 255l));
        for (int k = 0; k < 4; ++k)
        {
            const float p = set.axes[k][0] * own[0] + set.axes[k][1] * own[1] + set.axes[k][2] * own[2] +
                            set.axes[k][3] * own[3];
            set.minimum[k] += p;
            set.maximum[k] += p;
        }
    };
    rebase(setD, d);
    rebase(setE, copyE ? d : e);
}

// Marks texels whose row or column neighbours lie on a near-straight line, then flood-fills
// regions in raster order from each unclaimed texel. Neighbours among the eight join when close to
// the seed's colour, or when they are on the same row (or column) and horizontally (or vertically)
// flagged. fillOrder lists texels in claiming order, region by region, and the region count is
// returned.
uint32_t SegmentWindow(const std::vector<KELTCColour>& window, const CompressorParams& params,
                       std::vector<uint8_t>& labels, std::vector<uint8_t>& fillOrder, StatsWorkspace& scratch)
{
    const int ww = params.windowWidth, wh = params.windowHeight;
    auto at = [&](int i, int j) -> const KELTCColour& { return window[size_t(i * ww + j)]; };
    auto smooth = [](const KELTCColour& x, const KELTCColour& y, const KELTCColour& z) {
        int sum = 0;
        for (size_t k = 0; k < 4; ++k)
        {
            // Second difference per channel; for example 10, 12, 14 gives 10 + 14 - 24 = 0, which
            // is smooth.
            const int d = int(x[k]) + int(z[k]) - 2 * int(y[k]);
            sum += d * d;
        }
        return sum < SmoothThreshold;
    };
    uint8_t* horizontal = scratch.lineFlags.data();
    uint8_t* vertical = horizontal + ww * wh;
    for (int i = 0; i < wh; ++i)
    {
        for (int j = 1; j < ww - 1; ++j)
            horizontal[i * ww + j] = smooth(at(i, j - 1), at(i, j), at(i, j + 1));
        // Edge columns take the flag of their inner neighbour; this and the vertical copy below
        // rely on the window being at least three texels wide and high.
        horizontal[i * ww] = horizontal[i * ww + 1];
        horizontal[i * ww + ww - 1] = horizontal[i * ww + ww - 2];
    }
    for (int j = 0; j < ww; ++j)
    {
        for (int i = 1; i < wh - 1; ++i)
            vertical[i * ww + j] = smooth(at(i - 1, j), at(i, j), at(i + 1, j));
        vertical[j] = vertical[ww + j];
        vertical[(wh - 1) * ww + j] = vertical[(wh - 2) * ww + j];
    }

    labels.assign(size_t(ww * wh), Unassigned);
    fillOrder.resize(size_t(ww * wh));
    uint32_t regions = 0, filled = 0;
    for (int seed = 0; seed < ww * wh; ++seed)
    {
        if (labels[size_t(seed)] != Unassigned)
            continue;
        const uint8_t region = uint8_t(regions++);
        labels[size_t(seed)] = region;
        fillOrder[filled++] = uint8_t(seed);
        const KELTCColour& seedColour = window[size_t(seed)];
        size_t depth = 0;
        // Coordinates are pushed x then y and popped y then x. A texel is labelled when it is
        // pushed, so each one enters the stack once and 2n bytes suffice.
        scratch.stack[depth++] = uint8_t(seed % ww);
        scratch.stack[depth++] = uint8_t(seed / ww);
        while (depth > 0)
        {
            const int i = scratch.stack[--depth];
            const int j = scratch.stack[--depth];
            for (int di = -1; di <= 1; ++di)
                for (int dj = -1; dj <= 1; ++dj)
                {
                    const int ti = i + di, tj = j + dj;
                    if (ti < 0 || tj < 0 || ti >= wh || tj >= ww || labels[size_t(ti * ww + tj)] != Unassigned)
                        continue;
                    const KELTCColour& t = at(ti, tj);
                    int distance = 0;
                    for (size_t k = 0; k < 4; ++k)
                        distance += (int(t[k]) - int(seedColour[k])) * (int(t[k]) - int(seedColour[k]));
                    const bool joins = distance < SmoothThreshold || (di == 0 && horizontal[ti * ww + tj]) ||
                                       (dj == 0 && vertical[ti * ww + tj]);
                    if (!joins)
                        continue;
                    labels[size_t(ti * ww + tj)] = region;
                    fillOrder[filled++] = uint8_t(ti * ww + tj);
                    scratch.stack[depth++] = uint8_t(tj);
                    scratch.stack[depth++] = uint8_t(ti);
                }
        }
    }
    return regions;
}

// Phase 0 computes each block's window statistics and clears its stamps. A later phase reads the
// neighbours' window means, so phase 0 must have covered those neighbours first; it then builds
// residual sets, segments the window and sets up representative starts.
void GenerateBlockStats(uint32_t phase, const StatsInputs& inputs, StatsWorkspace& workspace, uint32_t row,
                        uint32_t column, ImageStats& stats)
{
    const CompressorParams& params = *inputs.params;
    BlockStats& block = stats.At(row, column);
    GetWindowPixels(*inputs.image, row, column, params, workspace.window);
    if (phase == 0)
    {
        ComputeWindowStats(workspace, params, *inputs.mask, *inputs.statsWeights, block);
        block.changedStamp = block.visitedStamp = 0;
        return;
    }
    KELTCColour means[3][3];
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            means[dy + 1][dx + 1] = stats.Neighbour(row, column, dy, dx).sets[SetWindow].mean;
    ComputeNeighbourStats(workspace, params, *inputs.statsWeights, means, block);
    const uint32_t regions = SegmentWindow(workspace.window, params, workspace.labels, workspace.fillOrder, workspace);
    // A block is structured when it has fewer regions than a quarter of its window texels; for
    // example, fewer than 16 for 64 texels.
    block.structured = regions < params.WindowTexels() / 4;
    SetUpStandardRepStarts(block, row, column, params, workspace.window, *inputs.searchWeights);
}

} // namespace keltexture::hq
