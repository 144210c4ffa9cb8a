// Geometry, candidate modes, window weights and the parameters of every
// optimisation pass of the high-quality KELTC compressor.
#include "Codecs/KELTC/HighQuality/HighQualityModel.h"

#include <algorithm>

namespace keltexture::hq
{

namespace
{
// Per-level tables, indexed by level 0 .. MaxLevel.
constexpr uint32_t PassCountI[] = {2, 4, 6, 8, 16, 32, 128};
// Per-level tables differ only at level 1, where the second generation runs 5 passes against 4;
// VariantStep is the one value copied into pass 0 as well.
constexpr uint32_t PassCountII[] = {2, 5, 6, 8, 16, 32, 128};
constexpr uint32_t VariantStep[] = {4, 4, 4, 4, 2, 1, 1};
constexpr uint32_t Iterations[] = {4, 8, 16, 16, 20, 22, 32};
constexpr uint32_t Kept[] = {1, 1, 2, 3, 3, 4, 4};
// Pass n ≥ 1 gets PerturbationStart - (n - 1) * PerturbationDecrement, floored at 0; for example,
// level 0 pass 3 gives 4 - 2 * 2 = 0, and levels 4 to 6 keep 13 on every pass.
constexpr int32_t PerturbationStart[] = {4, 7, 10, 13, 13, 13, 13};
constexpr int32_t PerturbationDecrement[] = {2, 2, 1, 1, 0, 0, 0};
constexpr float ThresholdFactor[] = {0.5f, 0.4f, 0.3f, 0.2f, 0.001f, 0.001f, 0.001f};

// Smoothing kernels of the statistics window, by tap count.
constexpr float Kernel9[9] = {0, 8, 26, 58, 127, 58, 26, 8, 0};
// Both kernels peak at 127 and end in zero taps, so the window's outermost rows and columns get
// zero weight.
constexpr float Kernel17[17] = {0, 3, 8, 15, 26, 39, 58, 85, 127, 85, 58, 39, 26, 15, 8, 3, 0};

// Levels past MaxLevel index every table as MaxLevel, so level 9 reads slot 6.
uint32_t ClampLevel(uint32_t level) { return std::min(level, MaxLevel); }
} // namespace

// The sum of the max - min ranges along the four axes, a summed spread rather than a volume.
float ColourSet::Extent() const
{
    float extent = 0;
    for (int k = 0; k < 4; ++k)
        extent += maximum[k] - minimum[k];
    return extent;
}

CompressorParams MakeCompressorParams(uint32_t bitsPerPixel, bool isII, uint32_t width, uint32_t height)
{
    CompressorParams params;
    params.bitsPerPixel = uint8_t(bitsPerPixel);
    // A 4 bpp block is 4 x 4 with a 9 x 9 window; a 2 bpp block is 8 x 4 with a 17 x 9 window,
    // each window spanning from the upper-left neighbour's centre to the lower-right one's.
    params.blockWidth = bitsPerPixel == 4 ? 4 : 8;
    params.blockHeight = bitsPerPixel == 1 ? 8 : 4;
    params.windowWidth = uint8_t(2 * params.blockWidth + 1);
    params.windowHeight = uint8_t(2 * params.blockHeight + 1);
    params.isII = isII;
    // Integer division, so sides that are not whole blocks are cut off here.
    params.blocksPerRow = width / params.blockWidth;
    params.blockRows = height / params.blockHeight;
    return params;
}

uint32_t GetPassCount(uint32_t level, bool isII)
{
    return (isII ? PassCountII : PassCountI)[ClampLevel(level)];
}

PassParams SetUpPassParameters(uint32_t level, uint32_t passCount, uint32_t pass, const CompressorParams& params,
                               const PassParams& previous)
{
    const uint32_t l = ClampLevel(level);
    PassParams p;
    p.variantStep = VariantStep[l];
    // Pass 0 keeps the PassParams defaults: 1 iteration, 4 kept, 8 perturbations, clamping on,
    // segmentation off, forced visits.
    if (pass == 0)
        return p; // one evaluation per start, every block visited

    p = previous;
    p.iterations = Iterations[l];
    p.kept = Kept[l];
    p.thresholdFactor = ThresholdFactor[l];
    p.perturbations =
        pass >= 10000 ? 0 : uint32_t(std::max<int64_t>(0, int64_t(PerturbationStart[l]) -
                                                             int64_t(pass - 1) * PerturbationDecrement[l]));
    // Level 0 runs two passes, so it never reaches extra modes; second-generation level 1's last
    // pass, 4, gets them but no hard-transition search, since 4 + 1 < 5 fails.
    p.extraModes = params.isII && pass >= 4;
    p.hardTransitionSearch = p.extraModes && pass + 1 < passCount && params.blocksPerRow > 1 && params.blockRows > 1;
    // With 8 passes the clamp and segmentation are on for passes 1 to 3; with 2 passes the bound
    // is min(1, 4) = 1, so pass 1 has both off.
    p.clampToSet = p.segmentation = pass < std::min(passCount / 2, 4u);
    // A pass revisits every block when it switches on a feature, raises the perturbation count,
    // drops clamping or flips segmentation; pass 1 at level 2 is forced, because 10 perturbations
    // exceed pass 0's 8.
    p.forceVisit = (p.extraModes && !previous.extraModes) ||
                   (p.hardTransitionSearch && !previous.hardTransitionSearch) ||
                   p.perturbations > previous.perturbations || (!p.clampToSet && previous.clampToSet) ||
                   p.segmentation != previous.segmentation;
    return p;
}

std::vector<PassParams> SetUpAllPasses(uint32_t level, const CompressorParams& params)
{
    const uint32_t count = GetPassCount(level, params.isII);
    std::vector<PassParams> passes;
    passes.reserve(count);
    for (uint32_t p = 0; p < count; ++p)
        passes.push_back(SetUpPassParameters(level, count, p, params, p == 0 ? PassParams{} : passes.back()));
    return passes;
}

uint32_t GetCandidateModes(const CompressorParams& params, bool extraModes, uint32_t (&modes)[MaxModes])
{
    const bool extra = params.isII && extraModes;
    const uint32_t first = params.Is2bpp() ? 8 : 0;
    // The second generation with extra modes doubles the range to include the hard-transition
    // modes: 0 to 3 at 4 bpp, 8 to 15 at 2 bpp.
    const uint32_t count = (params.Is2bpp() ? 4 : 2) * (extra ? 2 : 1);
    for (uint32_t k = 0; k < count; ++k)
        modes[k] = first + k;
    return count;
}

std::vector<float> BuildWindowWeights(const CompressorParams& params)
{
    const float* vertical = params.windowHeight == 9 ? Kernel9 : Kernel17;
    const float* horizontal = params.windowWidth == 9 ? Kernel9 : Kernel17;
    float sumV = 0, sumH = 0;
    for (uint32_t i = 0; i < params.windowHeight; ++i)
        sumV += vertical[i];
    for (uint32_t j = 0; j < params.windowWidth; ++j)
        sumH += horizontal[j];
    std::vector<float> weights(params.WindowTexels());
    for (uint32_t i = 0; i < params.windowHeight; ++i)
        for (uint32_t j = 0; j < params.windowWidth; ++j)
            weights[i * params.windowWidth + j] = vertical[i] * horizontal[j] / (sumV * sumH);
    return weights;
}

std::vector<uint8_t> BuildBlockAreaMask(const CompressorParams& params)
{
    std::vector<uint8_t> mask(params.WindowTexels(), 0);
    // For a 4 x 4 block this marks window rows and columns 2 to 5.
    for (uint32_t i = params.blockHeight / 2; i < 3u * params.blockHeight / 2; ++i)
        for (uint32_t j = params.blockWidth / 2; j < 3u * params.blockWidth / 2; ++j)
            mask[i * params.windowWidth + j] = 1;
    return mask;
}

void GetWindowPixels(const CompressorImage& image, uint32_t row, uint32_t column, const CompressorParams& params,
                     std::vector<KELTCColour>& window)
{
    window.resize(params.WindowTexels());
    // Window texel (0, 0) is the centre of the upper-left neighbour block.
    const uint32_t x0 = (column * params.blockWidth + image.width - params.blockWidth / 2) % image.width;
    const uint32_t y0 = (row * params.blockHeight + image.height - params.blockHeight / 2) % image.height;
    for (uint32_t i = 0; i < params.windowHeight; ++i)
    {
        const uint8_t* source = image.Row((y0 + i) % image.height);
        for (uint32_t j = 0; j < params.windowWidth; ++j)
        {
            // The modulo repeats texels when the image is narrower than the window.
            const uint8_t* texel = source + size_t((x0 + j) % image.width) * 4;
            window[i * params.windowWidth + j] = {texel[0], texel[1], texel[2], texel[3]};
        }
    }
}

} // namespace keltexture::hq
