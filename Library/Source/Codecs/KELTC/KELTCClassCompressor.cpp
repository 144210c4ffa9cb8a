// KELTC class compressors: farthest-pair initial colours, decoder-exact
// upscale, modulation choice by least squared RGBA error, and a least-squares
// refinement that treats a change of a block's colours as a uniform shift of
// the upscaled colours over the block.
//
// The refinement is single precision in a fixed order per block, so blocks
// come out the same whichever worker computes them.
#include "Codecs/KELTC/KELTCClassCompressor.h"
#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"
#include "Core/ThreadPool.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <cstring>

namespace keltexture
{

namespace
{
// Sums squared differences over all four RGBA channels; the largest possible value, 4 × 255², is
// 260100, which fits easily in int32.
int32_t SquaredDistance(const uint8_t* a, const uint8_t* b)
{
    int32_t sum = 0;
    for (uint32_t c = 0; c < 4; ++c)
        sum += (int32_t(a[c]) - int32_t(b[c])) * (int32_t(a[c]) - int32_t(b[c]));
    return sum;
}

// Predicted texel between upscaled colours a and b at weight w (0-8).
void Predict(const uint8_t* a, const uint8_t* b, int32_t w, bool transparent, uint8_t* out)
{
    // The division truncates. For example, a = 100, b = 200 and w = 3 give (500 + 600) / 8 = 137.
    for (uint32_t c = 0; c < 4; ++c)
        out[c] = uint8_t((int32_t(a[c]) * (8 - w) + int32_t(b[c]) * w) / 8);
    // A punch-through texel keeps its interpolated RGB, but its alpha is forced to 0.
    if (transparent)
        out[3] = 0;
}
} // namespace

// blocksX and blocksY truncate, so only whole blocks are covered. The caller checks that the sizes
// are multiples of the block size. Both upscaled images get the same byte count as the copied
// source.
KELTCClassCompressor::KELTCClassCompressor(const uint8_t* pixels, uint32_t width_, uint32_t height_, bool is2bpp_,
                                           bool secondGeneration_)
    : width(width_), height(height_), blocksX(width_ / GetKELTCBlockWidth(is2bpp_)), blocksY(height_ / 4),
      blockWidth(GetKELTCBlockWidth(is2bpp_)), is2bpp(is2bpp_), secondGeneration(secondGeneration_),
      source(pixels, pixels + size_t(width_) * height_ * 4), colourA(size_t(blocksX) * blocksY),
      colourB(size_t(blocksX) * blocksY), upscaledA(source.size()), upscaledB(source.size()),
      hardTransition(size_t(blocksX) * blocksY), modulation(size_t(blocksX) * blocksY)
{
}

void KELTCClassCompressor::Initialise(bool useWindow)
{
    // The 8-row window is used only at 4 bpp; 2 bpp always takes the block's own 8 × 4 texels.
    ComputeInitialEndpoints(useWindow && !is2bpp);
    // The flags are derived once from the initial colours; Optimise never recomputes them.
    if (secondGeneration)
        ComputeHardTransitionFlags();
    UpscaleEndpoints();
    // ChooseModulation needs the upscaled images, so it has to run after UpscaleEndpoints.
    ChooseModulation({0, blocksX, 0, blocksY});
}

void KELTCClassCompressor::ComputeInitialEndpoints(bool useWindow)
{
    // The window spans from the centre of the upper-left neighbour to the
    // centre of the lower-right one.
    const uint32_t spanX = useWindow ? 2 * blockWidth : blockWidth, spanY = useWindow ? 8 : 4;
    // Modulo width and height, these offsets move the window 2 texels left (at 4 bpp) and 2 rows
    // up, wrapping around the image. At 4 bpp with width 16, block column 0 reads columns 14, 15
    // and 0 to 5.
    const uint32_t offsetX = useWindow ? width - blockWidth / 2 : 0, offsetY = useWindow ? height - 2 : 0;
    WorkingVector<const uint8_t*> texels(size_t(spanX) * spanY);
    for (uint32_t by = 0; by < blocksY; ++by)
        for (uint32_t bx = 0; bx < blocksX; ++bx)
        {
            for (uint32_t y = 0; y < spanY; ++y)
                for (uint32_t x = 0; x < spanX; ++x)
                {
                    const uint32_t px = (bx * blockWidth + offsetX + x) % width;
                    const uint32_t py = (by * 4 + offsetY + y) % height;
                    texels[y * spanX + x] = &source[(size_t(py) * width + px) * 4];
                }
            // The farthest pair; the first pair to reach the maximum wins.
            size_t first = 0, second = 0;
            // Starting at -1 means the first pair is always recorded, even when every distance is
            // 0.
            int32_t best = -1;
            for (size_t i = 0; i < texels.size(); ++i)
                for (size_t j = i + 1; j < texels.size(); ++j)
                {
                    const int32_t d = SquaredDistance(texels[i], texels[j]);
                    if (d > best)
                    {
                        best = d;
                        first = i;
                        second = j;
                    }
                }
            // If all texels are identical, both colours take the same texel.
            if (best <= 0)
                second = first;
            KELTCColour p, q;
            std::memcpy(p.data(), texels[first], 4);
            std::memcpy(q.data(), texels[second], 4);
            const size_t block = size_t(by) * blocksX + bx;
            // IsKELTCColourA decides which texel of the pair becomes colour A; the other becomes
            // colour B.
            colourA[block] = IsKELTCColourA(p, q) ? p : q;
            colourB[block] = IsKELTCColourA(p, q) ? q : p;
        }
}

void KELTCClassCompressor::ComputeHardTransitionFlags()
{
    auto distance = [](const KELTCColour& a, const KELTCColour& b) { return SquaredDistance(a.data(), b.data()); };
    for (uint32_t by = 0; by < blocksY; ++by)
        for (uint32_t bx = 0; bx < blocksX; ++bx)
        {
            const size_t block = size_t(by) * blocksX + bx;
            // Both neighbours wrap around, so the last column and the last row compare against the
            // first column and the first row.
            const size_t right = size_t(by) * blocksX + (bx + 1) % blocksX;
            const size_t lower = size_t((by + 1) % blocksY) * blocksX + bx;
            const int32_t own = distance(colourA[block], colourB[block]) >> 2;
            const int32_t horizontal =
                std::min(distance(colourA[block], colourA[right]), distance(colourB[block], colourB[right]));
            const int32_t vertical =
                std::min(distance(colourA[block], colourA[lower]), distance(colourB[block], colourB[lower]));
            // A flag is set only when the neighbour difference in one direction exceeds both 4095
            // and a quarter of the block's own A–B distance. For example, an own distance of 20000
            // gives 5000, so a neighbour minimum of 5001 sets the flag.
            hardTransition[block] = std::max(own, 4095) < std::max(horizontal, vertical) ? 1 : 0;
        }
}

void KELTCClassCompressor::UpscaleEndpoints()
{
    const uint32_t bw = blockWidth, shift = is2bpp ? 5 : 4;
    for (uint32_t y = 0; y < height; ++y)
    {
        // Shifting by 2 rows and bw / 2 columns, with wrap-around, makes P the block up and to the
        // left of the texel. Block colours are reproduced exactly at texel (bw / 2, 2) of their
        // own block, where i = j = 0.
        const uint32_t py = (y + height - 2) % height;
        const uint32_t rowP = py / 4, rowR = (rowP + 1) % blocksY, j = py % 4;
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint32_t px = (x + width - bw / 2) % width;
            // Q, R and S are P's right, lower and lower-right neighbours, and they wrap at the
            // image edges.
            const uint32_t columnP = px / bw, columnQ = (columnP + 1) % blocksX, i = px % bw;
            const size_t p = size_t(rowP) * blocksX + columnP, q = size_t(rowP) * blocksX + columnQ;
            const size_t r = size_t(rowR) * blocksX + columnP, s = size_t(rowR) * blocksX + columnQ;
            for (uint32_t c = 0; c < 4; ++c)
            {
                // The four weights sum to 4 × bw, which is 16 or 32, that is 2^shift. The shift
                // therefore divides exactly, apart from truncation, and the result stays at most
                // 255.
                const uint32_t a = ((4 - j) * ((bw - i) * colourA[p][c] + i * colourA[q][c]) +
                                    j * ((bw - i) * colourA[r][c] + i * colourA[s][c])) >> shift;
                const uint32_t b = ((4 - j) * ((bw - i) * colourB[p][c] + i * colourB[q][c]) +
                                    j * ((bw - i) * colourB[r][c] + i * colourB[s][c])) >> shift;
                upscaledA[(size_t(y) * width + x) * 4 + c] = uint8_t(a);
                upscaledB[(size_t(y) * width + x) * 4 + c] = uint8_t(b);
            }
        }
    }
}

void KELTCClassCompressor::GetTexelWeights(const KELTCModulationChoice& choice, uint32_t mode,
                                           int32_t (&weights)[32], bool (&transparent)[32]) const
{
    const uint32_t count = blockWidth * 4;
    for (uint32_t t = 0; t < count; ++t)
        transparent[t] = false;
    // At 4 bpp, the index chosen for each texel is read straight from the table that belongs to
    // the mode. A texel is transparent only in punch-through mode and only at index 2.
    if (!is2bpp)
    {
        for (uint32_t t = 0; t < count; ++t)
        {
            weights[t] = mode == 1 ? KELTCPunchThroughWeights[choice.alternative[t]] : KELTCStandardWeights[choice.standard[t]];
            transparent[t] = mode == 1 && choice.alternative[t] == 2;
        }
        return;
    }
    // Direct mode stores 0 or 3 for each texel, and these index the standard table.
    if (mode == uint32_t(KELTCSubMode::Direct))
    {
        for (uint32_t t = 0; t < count; ++t)
            weights[t] = KELTCStandardWeights[choice.standard[t]];
        return;
    }
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            if ((x + y) % 2 == 0)
                weights[y * 8 + x] = KELTCStandardWeights[choice.alternative[y * 8 + x]];
    // Unstored texels: the rounded mean of their stored neighbours inside the
    // block along the sub-mode's directions.
    const bool horizontal = mode != uint32_t(KELTCSubMode::Vertical);
    const bool vertical = mode != uint32_t(KELTCSubMode::Horizontal);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
        {
            if ((x + y) % 2 == 0)
                continue;
            int32_t sum = 0, n = 0;
            auto add = [&](uint32_t nx, uint32_t ny) {
                sum += KELTCStandardWeights[choice.alternative[ny * 8 + nx]];
                ++n;
            };
            if (horizontal && x > 0)
                add(x - 1, y);
            if (horizontal && x < 7)
                add(x + 1, y);
            if (vertical && y > 0)
                add(x, y - 1);
            if (vertical && y < 3)
                add(x, y + 1);
            // n is at least 1, because every row has a horizontal neighbour and every column has a
            // vertical one. For example, neighbour weights summing to 16 over 3 neighbours round
            // to (16 + 1) / 3 = 5.
            weights[y * 8 + x] = (sum + n / 2) / n;
        }
}

void KELTCClassCompressor::ChooseModulation(const KELTCBlockRange& range)
{
    const uint32_t bw = blockWidth;
    for (uint32_t by = range.y0; by < range.y1; ++by)
        for (uint32_t bx = range.x0; bx < range.x1; ++bx)
        {
            KELTCModulationChoice& choice = modulation[size_t(by) * blocksX + bx];
            // Returns the byte offset of texel t of this block in any full-size RGBA image; its
            // row is t / bw and its column is t % bw.
            auto offset = [&](uint32_t t) { return (size_t(by * 4 + t / bw) * width + bx * bw + t % bw) * 4; };
            // Per texel: the direct value or standard index, and the level or
            // punch-through index, each by least error.
            for (uint32_t t = 0; t < bw * 4; ++t)
            {
                const uint8_t* s = &source[offset(t)];
                const uint8_t* a = &upscaledA[offset(t)];
                const uint8_t* b = &upscaledB[offset(t)];
                auto bestOf = [&](const std::array<int32_t, 4>& table, bool punchThrough) {
                    int32_t bestError = 0;
                    uint8_t best = 0;
                    for (uint8_t k = 0; k < 4; ++k)
                    {
                        uint8_t predicted[4];
                        Predict(a, b, table[k], punchThrough && k == 2, predicted);
                        const int32_t error = SquaredDistance(predicted, s);
                        // Ties keep the lower index, because only a strictly smaller error
                        // replaces the current best.
                        if (k == 0 || error < bestError)
                        {
                            bestError = error;
                            best = k;
                        }
                    }
                    return best;
                };
                if (is2bpp)
                {
                    // The direct value is 0 only when colour A is strictly closer; ties go to B
                    // (3).
                    choice.standard[t] = SquaredDistance(s, a) < SquaredDistance(s, b) ? 0 : 3;
                    // Texels with odd x + y are not stored, so they get 0, which GetTexelWeights
                    // never reads for them.
                    choice.alternative[t] = (t % 8 + t / 8) % 2 == 0 ? bestOf(KELTCStandardWeights, false) : 0;
                }
                else
                {
                    choice.standard[t] = bestOf(KELTCStandardWeights, false);
                    // At 4 bpp, both index sets are kept so that either mode can be written
                    // without searching again.
                    choice.alternative[t] = bestOf(KELTCPunchThroughWeights, true);
                }
            }
            // The mode with the least weighted block error; later modes must
            // be strictly better.
            const uint32_t modes = is2bpp ? 4 : 2;
            // At 2 bpp, mode 1's error counts with weight 1 and the others with weight 4. Another
            // mode therefore wins only when its error is below a quarter of mode 1's.
            const uint64_t modeWeights[4] = {4, 1, 4, 4};
            uint64_t bestScore = 0;
            for (uint32_t mode = 0; mode < modes; ++mode)
            {
                int32_t weights[32];
                bool transparent[32];
                GetTexelWeights(choice, mode, weights, transparent);
                uint64_t error = 0;
                for (uint32_t t = 0; t < bw * 4; ++t)
                {
                    uint8_t predicted[4];
                    Predict(&upscaledA[offset(t)], &upscaledB[offset(t)], weights[t], transparent[t], predicted);
                    error += uint64_t(SquaredDistance(predicted, &source[offset(t)]));
                }
                const uint64_t score = (is2bpp ? modeWeights[mode] : 1) * error;
                if (mode == 0 || score < bestScore)
                {
                    bestScore = score;
                    choice.mode = uint8_t(mode);
                }
            }
        }
}

void KELTCClassCompressor::OptimiseEndpoints(const KELTCBlockRange& range)
{
    const uint32_t bw = blockWidth, count = bw * 4;
    // Blocks whose squared mean residual summed over channels falls below this threshold are left
    // alone. For example, at 4 bpp a mean residual of 3 in R, G and B and 0 in alpha gives 27,
    // which is below 32, so the block is skipped.
    const float threshold = is2bpp ? 128.0f : 32.0f;
    for (uint32_t by = range.y0; by < range.y1; ++by)
        for (uint32_t bx = range.x0; bx < range.x1; ++bx)
        {
            const size_t block = size_t(by) * blocksX + bx;
            int32_t weights[32];
            bool transparent[32];
            GetTexelWeights(modulation[block], modulation[block].mode, weights, transparent);
            // These are running sums that become means: residual per channel, weight × residual,
            // weight, and weight squared. Weights are in 0–1.
            float meanR[4] = {}, meanWR[4] = {}, meanW = 0, meanW2 = 0;
            for (uint32_t t = 0; t < count; ++t)
            {
                const size_t at = (size_t(by * 4 + t / bw) * width + bx * bw + t % bw) * 4;
                const float w = float(weights[t]) / 8.0f;
                for (uint32_t c = 0; c < 4; ++c)
                {
                    // The residual is the source minus the untruncated interpolation of the
                    // current upscaled colours at this texel's weight.
                    const float r = float(source[at + c]) - float(upscaledA[at + c]) * (1.0f - w) -
                                    float(upscaledB[at + c]) * w;
                    meanR[c] += r;
                    meanWR[c] += w * r;
                }
                meanW += w;
                meanW2 += w * w;
            }
            const float n = float(count);
            float spread = 0;
            for (uint32_t c = 0; c < 4; ++c)
            {
                meanR[c] /= n;
                meanWR[c] /= n;
                spread += meanR[c] * meanR[c];
            }
            meanW /= n;
            meanW2 /= n;
            if (spread < threshold)
                continue;
            float newA[4], newB[4];
            // This is the variance of the block's weights; if it is near zero, the weights cannot
            // separate a shift of A from a shift of B.
            const float variance = meanW2 - meanW * meanW;
            for (uint32_t c = 0; c < 4; ++c)
            {
                const float a = float(colourA[block][c]), b = float(colourB[block][c]);
                if (variance < 1e-10f)
                {
                    // Every texel has the same weight: move both colours by
                    // the mean residual, then pull them together by their gap.
                    const float a1 = std::clamp(a + (1.0f - meanW) * meanR[c], 0.0f, 255.0f);
                    const float b1 = std::clamp(b + meanW * meanR[c], 0.0f, 255.0f);
                    float d = b1 - a1;
                    // A gap of less than 1 is treated as zero, so colours that are already
                    // together are not moved.
                    if (d > -1.0f && d < 1.0f)
                        d = 0.0f;
                    newA[c] = a1 + (meanW / 2.0f) * d;
                    newB[c] = b1 - ((1.0f - meanW) / 2.0f) * d;
                }
                else
                {
                    // This is a least-squares line of residual against weight. For example, meanW
                    // 0.5, meanW2 0.3, meanR 10 and meanWR 6 give variance 0.05 and slope 20. That
                    // makes alpha 0, so A is unchanged, and beta 20, so B gains 20.
                    const float slope = (meanWR[c] - meanW * meanR[c]) / variance;
                    // The fitted line's offsets at weight 0 (colour A) and
                    // weight 1 (colour B), each limited on its own.
                    const float alpha = meanR[c] - slope * meanW;
                    const float beta = alpha + slope;
                    newA[c] = a + std::clamp(alpha, -100.0f, 100.0f);
                    newB[c] = b + std::clamp(beta, -100.0f, 100.0f);
                }
            }
            for (uint32_t c = 0; c < 4; ++c)
            {
                // Converting the clamped float to uint8 truncates, so 254.9 becomes 254.
                colourA[block][c] = uint8_t(std::clamp(newA[c], 0.0f, 255.0f));
                colourB[block][c] = uint8_t(std::clamp(newB[c], 0.0f, 255.0f));
            }
        }
}

std::vector<KELTCBlockRange> GetKELTCTiles(uint32_t blocksX, uint32_t blocksY, uint32_t threads)
{
    uint32_t d = 1;
    // d ends as the integer square root of threads, with a minimum of 1. For example, 8 threads
    // give d = 2.
    while ((d + 1) * (d + 1) <= threads)
        ++d;
    const uint32_t columns = blocksX < d ? 1 : d;
    // With 8 threads on 16 × 10 blocks, there are 2 columns of 8 blocks and 4 rows of height 2.
    // The last row covers block rows 6 to 9.
    const uint32_t rows = blocksY < threads / d ? 1 : threads / d;
    const uint32_t tileWidth = blocksX / columns, tileHeight = blocksY / rows;
    std::vector<KELTCBlockRange> tiles;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c)
            tiles.push_back({c * tileWidth, c + 1 == columns ? blocksX : (c + 1) * tileWidth, r * tileHeight,
                             r + 1 == rows ? blocksY : (r + 1) * tileHeight});
    return tiles;
}

void KELTCClassCompressor::Optimise(uint32_t iterations, uint32_t maxThreads)
{
    // With zero iterations, the result of Initialise is written unchanged.
    if (iterations == 0)
        return;
    CThreadPool& pool = GlobalThreadPool();
    const uint32_t threads = pool.GetThreadCount(maxThreads);
    const KELTCBlockRange all{0, blocksX, 0, blocksY};
    // The single-thread path runs the same three phases in the same order. It therefore produces
    // the same bytes as the tiled path.
    if (threads < 2)
    {
        for (uint32_t i = 0; i < iterations; ++i)
        {
            OptimiseEndpoints(all);
            UpscaleEndpoints();
            ChooseModulation(all);
        }
        return;
    }
    const std::vector<KELTCBlockRange> tiles = GetKELTCTiles(blocksX, blocksY, threads);
    for (uint32_t i = 0; i < iterations; ++i)
    {
        // Each task writes the colours of its own tile only, and reads the source and the upscaled
        // images, which no task in this phase changes.
        QueueAndWait(pool, [&] {
            for (const KELTCBlockRange& tile : tiles)
                pool.AddTask([this, tile] { OptimiseEndpoints(tile); });
        });
        // UpscaleEndpoints reads each texel's four surrounding blocks, which can lie in different
        // tiles. It therefore runs on the calling thread between the two tiled phases.
        UpscaleEndpoints();
        QueueAndWait(pool, [&] {
            for (const KELTCBlockRange& tile : tiles)
                pool.AddTask([this, tile] { ChooseModulation(tile); });
        });
    }
}

WorkingVector<uint8_t> KELTCClassCompressor::GetWrittenHardTransitionFlags() const
{
    WorkingVector<uint8_t> flags = hardTransition;
    // The first generation writes no hard-transition flags, so every flag is 0.
    if (!secondGeneration)
        return WorkingVector<uint8_t>(flags.size(), 0);
    if (is2bpp)
        return flags;
    for (uint32_t by = 0; by < blocksY; ++by)
        for (uint32_t bx = 0; bx < blocksX; ++bx)
        {
            if (modulation[size_t(by) * blocksX + bx].mode != 1)
                continue;
            // Neighbours wrap around, so block (0, 0) also clears the flags of the last column's
            // block, the last row's block and the opposite corner.
            const uint32_t left = (bx + blocksX - 1) % blocksX, up = (by + blocksY - 1) % blocksY;
            flags[size_t(by) * blocksX + bx] = 0;
            flags[size_t(by) * blocksX + left] = 0;
            flags[size_t(up) * blocksX + bx] = 0;
            flags[size_t(up) * blocksX + left] = 0;
        }
    return flags;
}

void KELTCClassCompressor::WriteCompressedData(uint8_t* output) const
{
    const WorkingVector<uint8_t> flags = GetWrittenHardTransitionFlags();
    for (uint32_t by = 0; by < blocksY; ++by)
        for (uint32_t bx = 0; bx < blocksX; ++bx)
        {
            const size_t block = size_t(by) * blocksX + bx;
            const KELTCModulationChoice& choice = modulation[block];
            uint32_t modulationWord = 0;
            if (!is2bpp)
            {
                // At 4 bpp, texel t's 2-bit index sits at bits 2t and 2t + 1; punch-through blocks
                // write their punch-through indices.
                const auto& indices = choice.mode == 1 ? choice.alternative : choice.standard;
                for (uint32_t t = 0; t < 16; ++t)
                    modulationWord |= uint32_t(indices[t]) << (2 * t);
            }
            else if (choice.mode == uint8_t(KELTCSubMode::Direct))
            {
                // In direct mode, each of the 32 texels has one bit, which is 1 where colour B was
                // chosen.
                for (uint32_t t = 0; t < 32; ++t)
                    modulationWord |= (choice.standard[t] == 3 ? 1u : 0u) << t;
            }
            else
            {
                for (uint32_t k = 0; k < 16; ++k)
                {
                    // This walks the 16 stored texels, those with x + y even, row by row. For
                    // example, k = 5 gives y = 1 and x = 3, which lands in bits 10 and 11.
                    const uint32_t y = k / 4, x = 2 * (k % 4) + (y & 1);
                    modulationWord |= uint32_t(choice.alternative[y * 8 + x]) << (2 * k);
                }
                // Bit 0 and bit 20 carry the sub-mode.
                if (choice.mode == uint8_t(KELTCSubMode::AllFour))
                    modulationWord &= ~1u;
                else if (choice.mode == uint8_t(KELTCSubMode::Horizontal))
                    modulationWord = (modulationWord | 1u) & ~(1u << 20);
                else
                    modulationWord |= 1u | 1u << 20;
            }
            // Any mode other than 0 sets the flag: punch-through at 4 bpp, or a non-zero sub-mode
            // at 2 bpp.
            const bool modeFlag = choice.mode != 0;
            const uint32_t colourWord =
                secondGeneration
                    ? PackKELTCIIColourWord((modeFlag ? 1u : 0u) | uint32_t(flags[block]) << 15, colourA[block],
                                            colourB[block])
                    : PackKELTCIColourWord(modeFlag, colourA[block], colourB[block]);
            // GetBlockIndex places the block; each block is its modulation word followed by its
            // colour word.
            uint8_t* out = output + size_t(GetBlockIndex(blocksY, blocksX, by, bx, secondGeneration)) * KELTCBlockBytes;
            StoreU32(out, modulationWord);
            StoreU32(out + 4, colourWord);
        }
}

namespace
{
uint32_t RunClassCompressor(const uint8_t* pixels, uint8_t* output, uint32_t width, uint32_t height, bool is2bpp,
                            bool secondGeneration, uint32_t iterations, uint32_t maxThreads)
{
    const uint32_t bw = GetKELTCBlockWidth(is2bpp);
    // Returns 0 before any allocation when the pointers are null or the sizes are not whole
    // blocks.
    if (pixels == nullptr || output == nullptr || width == 0 || height == 0 || width % bw != 0 || height % 4 != 0)
        return 0;
    KELTCClassCompressor compressor(pixels, width, height, is2bpp, secondGeneration);
    // The window is requested here, but Initialise applies it only at 4 bpp.
    compressor.Initialise(true);
    compressor.Optimise(iterations, maxThreads);
    compressor.WriteCompressedData(output);
    // This is 2 or 4 bits per texel. For example, 64 × 64 at 4 bpp gives 2048 bytes, which is 256
    // blocks of 8 bytes.
    return uint32_t(uint64_t(width) * height / (is2bpp ? 4 : 2));
}
} // namespace

uint32_t CompressKELTCIFast(const uint8_t* pixels, uint8_t* output, uint32_t width, uint32_t height, bool is2bpp,
                            uint32_t iterations, uint32_t maxThreads)
{
    // This is the first-generation entry point; no hard-transition flags are computed or written.
    return RunClassCompressor(pixels, output, width, height, is2bpp, false, iterations, maxThreads);
}

uint32_t CompressKELTCIIFast(const uint8_t* pixels, uint8_t* output, uint32_t width, uint32_t height, bool is2bpp,
                             uint32_t iterations, uint32_t maxThreads)
{
    // This is the second-generation entry point; it adds the hard-transition flags and the
    // second-generation colour word.
    return RunClassCompressor(pixels, output, width, height, is2bpp, true, iterations, maxThreads);
}

} // namespace keltexture
