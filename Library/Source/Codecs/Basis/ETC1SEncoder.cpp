// ETC1S encoding with BasisLZ codebooks, following the KTX 2.0
// specification's BasisLZ/ETC1S appendix and the ETC1 block definition of the
// Khronos Data Format Specification (an ETC1S block is an ETC1 block in
// differential mode with equal colours and intensity tables in both halves).
//
// The pipeline: every block (colour blocks, then, when the images have
// alpha, alpha blocks coded as grey) is fitted on its own; the fitted
// endpoints are clustered (median cut, then Lloyd passes) into the endpoint
// codebook, and each cluster's endpoint is refitted to all of its blocks'
// texels; each block's best selectors for its endpoint are clustered the same
// way into the selector codebook, whose entries take, texel by texel, the
// selector that serves their blocks best; finally every block takes the
// codebook entry that codes it best. All of it is deterministic: parallel
// work only fills per-block results, and sums are taken in one order.
#include "Codecs/Basis/ETC1SEncoder.h"

#include "Codecs/Basis/BasisLZWriter.h"
#include "Codecs/ETC/ETCTables.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <queue>

namespace keltexture
{

namespace
{
// The 16 texels of a block (x, y at 4y + x), three channels.
struct SourceBlock
{
    uint8_t rgb[16][3];
};

// Channel weights of the error metric.
struct Metric
{
    uint32_t weights[3];
};

int Expand5(uint32_t q) { return int(q << 3 | q >> 2); }

// The modifier of selector s (0 to 3: large negative, small negative, small
// positive, large positive) in intensity table t.
int Modifier(uint32_t table, uint32_t selector)
{
    const int small = ETCIntensityModifiers[table][0], large = ETCIntensityModifiers[table][1];
    return selector == 0 ? -large : selector == 1 ? -small : selector == 2 ? small : large;
}

// The four colours an endpoint codes.
void EndpointColours(const ETC1SEndpoint& e, int colours[4][3])
{
    for (uint32_t s = 0; s < 4; ++s)
        for (uint32_t ch = 0; ch < 3; ++ch)
            colours[s][ch] = std::clamp(Expand5(GetEndpointChannel(e, ch)) + Modifier(e.intensity, s), 0, 255);
}

uint32_t TexelError(const uint8_t* texel, const int* colour, const Metric& metric)
{
    uint32_t error = 0;
    for (uint32_t ch = 0; ch < 3; ++ch)
    {
        const int d = int(texel[ch]) - colour[ch];
        error += metric.weights[ch] * uint32_t(d * d);
    }
    return error;
}

// The error of each selector at each texel of a block for an endpoint.
void SelectorErrors(const SourceBlock& block, const ETC1SEndpoint& e, const Metric& metric, uint32_t errors[16][4])
{
    int colours[4][3];
    EndpointColours(e, colours);
    for (uint32_t t = 0; t < 16; ++t)
        for (uint32_t s = 0; s < 4; ++s)
            errors[t][s] = TexelError(block.rgb[t], colours[s], metric);
}

// The best endpoint for a set of blocks together: intensity tables and base
// colours around their mean colour, each texel with its best selector.
ETC1SEndpoint FitEndpoint(const SourceBlock* const* blocks, size_t count, const Metric& metric)
{
    uint64_t sum[3] = {};
    for (size_t b = 0; b < count; ++b)
        for (uint32_t t = 0; t < 16; ++t)
            for (uint32_t ch = 0; ch < 3; ++ch)
                sum[ch] += blocks[b]->rgb[t][ch];
    int base[3];
    for (uint32_t ch = 0; ch < 3; ++ch)
        base[ch] = int((sum[ch] * 31 + count * 16 * 255 / 2) / (count * 16 * 255));
    ETC1SEndpoint best{};
    uint64_t bestError = ~uint64_t(0);
    for (uint32_t table = 0; table < 8; ++table)
        for (int shift = -2; shift <= 2; ++shift)
            for (uint32_t variant = 0; variant < 4; ++variant)
            {
                // The mean shifted along grey, and one channel nudged.
                ETC1SEndpoint e;
                e.intensity = uint8_t(table);
                for (uint32_t ch = 0; ch < 3; ++ch)
                    SetEndpointChannel(e, ch, uint8_t(std::clamp(base[ch] + shift + (variant == ch + 1 ? 1 : 0), 0, 31)));
                if (variant != 0 && GetEndpointChannel(e, variant - 1) == std::clamp(base[variant - 1] + shift, 0, 31))
                    continue;
                int colours[4][3];
                EndpointColours(e, colours);
                uint64_t error = 0;
                for (size_t b = 0; b < count && error < bestError; ++b)
                    for (uint32_t t = 0; t < 16; ++t)
                    {
                        uint32_t texelBest = ~0u;
                        for (uint32_t s = 0; s < 4; ++s)
                            texelBest = std::min(texelBest, TexelError(blocks[b]->rgb[t], colours[s], metric));
                        error += texelBest;
                    }
                if (error < bestError)
                    bestError = error, best = e;
            }
    return best;
}

// Splits points into at most k clusters: median cut (the cluster with the
// largest squared spread is cut at its mean along its widest dimension)
// then Lloyd passes. Returns each point's cluster.
WorkingVector<uint32_t> ClusterPoints(const WorkingVector<float>& points, uint32_t dims, uint32_t k,
                                    const BasisEncoderParams& params, uint32_t passes)
{
    const size_t n = points.size() / dims;
    WorkingVector<uint32_t> cluster(n, 0);
    if (n == 0)
        return cluster;
    WorkingVector<WorkingVector<uint32_t>> members(1);
    members[0].resize(n);
    std::iota(members[0].begin(), members[0].end(), 0u);
    // Spread, widest dimension and its mean of a member list.
    struct Split
    {
        double spread;
        uint32_t dim;
        float mean;
    };
    const auto measure = [&](const WorkingVector<uint32_t>& list) {
        Split split{0.0, 0, 0.0f};
        double widest = -1.0;
        for (uint32_t d = 0; d < dims; ++d)
        {
            double s = 0, s2 = 0;
            for (uint32_t i : list)
            {
                const double v = points[size_t(i) * dims + d];
                s += v, s2 += v * v;
            }
            const double variance = std::max(0.0, s2 - s * s / double(list.size()));
            split.spread += variance;
            if (variance > widest)
                widest = variance, split.dim = d, split.mean = float(s / double(list.size()));
        }
        return split;
    };
    using Entry = std::pair<double, uint32_t>;
    std::priority_queue<Entry> queue;
    WorkingVector<Split> splits{measure(members[0])};
    queue.push({splits[0].spread, 0});
    while (members.size() < k && !queue.empty())
    {
        const uint32_t c = queue.top().second;
        queue.pop();
        if (splits[c].spread <= 0.0 || members[c].size() < 2)
            continue;
        WorkingVector<uint32_t> low, high;
        for (uint32_t i : members[c])
            (points[size_t(i) * dims + splits[c].dim] <= splits[c].mean ? low : high).push_back(i);
        if (low.empty() || high.empty())
        {
            // Equal along the widest dimension: halve the list instead.
            low.assign(members[c].begin(), members[c].begin() + members[c].size() / 2);
            high.assign(members[c].begin() + members[c].size() / 2, members[c].end());
        }
        members[c] = std::move(low);
        members.push_back(std::move(high));
        splits[c] = measure(members[c]);
        splits.push_back(measure(members.back()));
        queue.push({splits[c].spread, c});
        queue.push({splits.back().spread, uint32_t(members.size() - 1)});
    }
    for (uint32_t c = 0; c < members.size(); ++c)
        for (uint32_t i : members[c])
            cluster[i] = c;

    const uint32_t clusters = uint32_t(members.size());
    WorkingVector<float> centroids(size_t(clusters) * dims);
    for (uint32_t pass = 0; pass < passes; ++pass)
    {
        WorkingVector<double> sums(size_t(clusters) * dims, 0.0);
        WorkingVector<uint32_t> counts(clusters, 0);
        for (size_t i = 0; i < n; ++i)
        {
            ++counts[cluster[i]];
            for (uint32_t d = 0; d < dims; ++d)
                sums[size_t(cluster[i]) * dims + d] += points[i * dims + d];
        }
        for (uint32_t c = 0; c < clusters; ++c)
            for (uint32_t d = 0; d < dims; ++d)
                centroids[size_t(c) * dims + d] =
                    counts[c] != 0 ? float(sums[size_t(c) * dims + d] / counts[c]) : 1e30f;
        const uint32_t chunk = 64;
        RunBasisJobs(params, uint32_t((n + chunk - 1) / chunk), [&](uint32_t job) {
            for (size_t i = size_t(job) * chunk; i < std::min(n, size_t(job + 1) * chunk); ++i)
            {
                float best = 3e38f;
                uint32_t bestCluster = cluster[i];
                for (uint32_t c = 0; c < clusters; ++c)
                {
                    float distance = 0;
                    for (uint32_t d = 0; d < dims && distance < best; ++d)
                    {
                        const float delta = points[i * dims + d] - centroids[size_t(c) * dims + d];
                        distance += delta * delta;
                    }
                    if (distance < best)
                        best = distance, bestCluster = c;
                }
                cluster[i] = bestCluster;
            }
        });
    }
    return cluster;
}

// Renumbers cluster labels densely in order of first use; returns the count.
uint32_t CompactLabels(WorkingVector<uint32_t>& labels)
{
    std::map<uint32_t, uint32_t> renumber;
    for (uint32_t& label : labels)
        label = renumber.emplace(label, uint32_t(renumber.size())).first->second;
    return uint32_t(renumber.size());
}

// Lloyd passes that a clustering of `n` points into `k` can afford.
uint32_t PassesFor(size_t n, uint32_t k) { return uint64_t(n) * k <= (uint64_t(1) << 22) ? 2 : 1; }

struct Codebooks
{
    WorkingVector<ETC1SEndpoint> endpoints;
    WorkingVector<ETC1SSelector> selectors;
    WorkingVector<uint16_t> blockEndpoint, blockSelector;
};

void BuildCodebooks(const WorkingVector<SourceBlock>& blocks, const WorkingVector<ETC1SEndpoint>& fitted,
                    uint32_t endpointTarget, uint32_t selectorTarget, const Metric& metric,
                    const BasisEncoderParams& params, Codebooks& books)
{
    const size_t n = blocks.size();
    const uint32_t chunk = 64;
    const uint32_t jobs = uint32_t((n + chunk - 1) / chunk);
    const auto forEachBlock = [&](const std::function<void(size_t)>& work) {
        RunBasisJobs(params, jobs, [&](uint32_t job) {
            for (size_t b = size_t(job) * chunk; b < std::min(n, size_t(job + 1) * chunk); ++b)
                work(b);
        });
    };

    // Endpoints: clusters of the fitted endpoints (colour and intensity
    // spread), each refitted to its blocks.
    WorkingVector<float> endpointPoints(n * 4);
    for (size_t b = 0; b < n; ++b)
    {
        for (uint32_t ch = 0; ch < 3; ++ch)
            endpointPoints[b * 4 + ch] = float(Expand5(GetEndpointChannel(fitted[b], ch)));
        endpointPoints[b * 4 + 3] = float(ETCIntensityModifiers[fitted[b].intensity][1]);
    }
    WorkingVector<uint32_t> endpointOf =
        ClusterPoints(endpointPoints, 4, endpointTarget, params, PassesFor(n, endpointTarget));
    const uint32_t endpointCount = CompactLabels(endpointOf);
    WorkingVector<WorkingVector<const SourceBlock*>> endpointMembers(endpointCount);
    for (size_t b = 0; b < n; ++b)
        endpointMembers[endpointOf[b]].push_back(&blocks[b]);
    books.endpoints.assign(endpointCount, ETC1SEndpoint{});
    RunBasisJobs(params, endpointCount, [&](uint32_t c) {
        books.endpoints[c] = FitEndpoint(endpointMembers[c].data(), endpointMembers[c].size(), metric);
    });

    // Selectors: each block's best for its endpoint, cut into clusters (the
    // passes below, which weigh real errors, stand in for Lloyd passes).
    WorkingVector<uint32_t> errors(n * 64);
    WorkingVector<float> selectorPoints(n * 16);
    forEachBlock([&](size_t b) {
        uint32_t(*e)[4] = reinterpret_cast<uint32_t(*)[4]>(errors.data() + b * 64);
        SelectorErrors(blocks[b], books.endpoints[endpointOf[b]], metric, e);
        for (uint32_t t = 0; t < 16; ++t)
            selectorPoints[b * 16 + t] = float(std::min_element(e[t], e[t] + 4) - e[t]);
    });
    WorkingVector<uint32_t> selectorOf =
        ClusterPoints(selectorPoints, 16, selectorTarget, params, 0);
    uint32_t selectorCount = CompactLabels(selectorOf);

    // Entries that serve their blocks best, texel by texel; then every block
    // takes the entry that codes it best, and the entries are refitted once.
    for (uint32_t round = 0; round < 2; ++round)
    {
        WorkingVector<uint64_t> totals(size_t(selectorCount) * 64, 0);
        for (size_t b = 0; b < n; ++b)
            for (uint32_t i = 0; i < 64; ++i)
                totals[size_t(selectorOf[b]) * 64 + i] += errors[b * 64 + i];
        books.selectors.assign(selectorCount, ETC1SSelector{});
        for (uint32_t c = 0; c < selectorCount; ++c)
            for (uint32_t t = 0; t < 16; ++t)
            {
                const uint64_t* e = totals.data() + size_t(c) * 64 + t * 4;
                SetSelector(books.selectors[c], t, uint32_t(std::min_element(e, e + 4) - e));
            }
        if (round == 1)
            break;
        forEachBlock([&](size_t b) {
            const uint32_t* e = errors.data() + b * 64;
            uint32_t best = ~0u;
            for (uint32_t c = 0; c < selectorCount; ++c)
            {
                uint32_t error = 0;
                for (uint32_t t = 0; t < 16 && error < best; ++t)
                    error += e[t * 4 + GetSelector(books.selectors[c], t)];
                if (error < best)
                    best = error, selectorOf[b] = c;
            }
        });
        selectorCount = CompactLabels(selectorOf);
    }

    // Order the codebooks so that neighbouring entries are alike (their
    // deltas code short), and renumber the blocks' references.
    WorkingVector<uint32_t> endpointOrder(endpointCount), selectorOrder(selectorCount);
    std::iota(endpointOrder.begin(), endpointOrder.end(), 0u);
    std::iota(selectorOrder.begin(), selectorOrder.end(), 0u);
    const auto luma = [&](uint32_t i) {
        const ETC1SEndpoint& e = books.endpoints[i];
        return std::make_tuple(e.r + e.g * 2 + e.b, e.intensity, e.r, e.g, e.b, i);
    };
    std::sort(endpointOrder.begin(), endpointOrder.end(), [&](uint32_t a, uint32_t b) { return luma(a) < luma(b); });
    std::sort(selectorOrder.begin(), selectorOrder.end(), [&](uint32_t a, uint32_t b) {
        const int order = std::memcmp(books.selectors[a].rows, books.selectors[b].rows, 4);
        return order != 0 ? order < 0 : a < b;
    });
    WorkingVector<uint32_t> endpointRank(endpointCount), selectorRank(selectorCount);
    WorkingVector<ETC1SEndpoint> endpoints(endpointCount);
    WorkingVector<ETC1SSelector> selectors(selectorCount);
    for (uint32_t i = 0; i < endpointCount; ++i)
        endpointRank[endpointOrder[i]] = i, endpoints[i] = books.endpoints[endpointOrder[i]];
    for (uint32_t i = 0; i < selectorCount; ++i)
        selectorRank[selectorOrder[i]] = i, selectors[i] = books.selectors[selectorOrder[i]];
    books.endpoints = std::move(endpoints);
    books.selectors = std::move(selectors);
    books.blockEndpoint.resize(n);
    books.blockSelector.resize(n);
    for (size_t b = 0; b < n; ++b)
    {
        books.blockEndpoint[b] = uint16_t(endpointRank[endpointOf[b]]);
        books.blockSelector[b] = uint16_t(selectorRank[selectorOf[b]]);
    }
}

// The blocks of an image, texels past its edges repeating its last column
// and row; `alpha` takes the alpha channel as grey.
void GatherBlocks(const BasisSourceImage& image, bool alpha, WorkingVector<SourceBlock>& blocks)
{
    const uint32_t bx = (image.width + 3) / 4, by = (image.height + 3) / 4;
    for (uint32_t y0 = 0; y0 < by; ++y0)
        for (uint32_t x0 = 0; x0 < bx; ++x0)
        {
            SourceBlock block;
            for (uint32_t t = 0; t < 16; ++t)
            {
                const uint32_t x = std::min(4 * x0 + (t & 3), image.width - 1);
                const uint32_t y = std::min(4 * y0 + (t >> 2), image.height - 1);
                const uint8_t* texel = image.rgba + (uint64_t(y) * image.width + x) * 4;
                for (uint32_t ch = 0; ch < 3; ++ch)
                    block.rgb[t][ch] = alpha ? texel[3] : texel[ch];
            }
            blocks.push_back(block);
        }
}

// Codebook sizes by ETC1S quality level, interpolated between these points.
struct QualityPoint
{
    int32_t level;
    uint32_t endpoints, selectors;
};
constexpr QualityPoint QualityPoints[] = {{1, 128, 96}, {64, 1200, 200}, {128, 1500, 750}, {255, 2000, 3000}};
} // namespace

void WriteETC1SBlock(const ETC1SEndpoint& endpoint, const ETC1SSelector& selector, uint8_t* block)
{
    // Differential mode with zero deltas, no flip, one table for both
    // halves; texel (x, y) has its index bits at 4x + y.
    uint64_t word = uint64_t(endpoint.r) << 59 | uint64_t(endpoint.g) << 51 |
                    uint64_t(endpoint.b) << 43 | uint64_t(endpoint.intensity) << 37 |
                    uint64_t(endpoint.intensity) << 34 | uint64_t(1) << 33;
    // Selector 0 to 3 as (most, least significant) index bits.
    constexpr uint32_t IndexBits[4] = {3, 2, 0, 1};
    for (uint32_t t = 0; t < 16; ++t)
    {
        const uint32_t i = 4 * (t & 3) + (t >> 2);
        const uint32_t bits = IndexBits[GetSelector(selector, t)];
        word |= uint64_t(bits >> 1) << (16 + i) | uint64_t(bits & 1) << i;
    }
    for (uint32_t i = 0; i < 8; ++i)
        block[i] = uint8_t(word >> (56 - 8 * i));
}

void GetETC1SCodebookSizes(const BasisEncoderParams& params, uint64_t blocks, uint32_t& endpoints,
                           uint32_t& selectors)
{
    endpoints = params.maxEndpointClusters != 0 ? params.maxEndpointClusters : BasisMaxClusters;
    selectors = params.maxSelectorClusters != 0 ? params.maxSelectorClusters : BasisMaxClusters;
    const int32_t q = params.qualityLevel;
    if (q >= 1 && q <= 255)
        for (size_t i = 1; i < std::size(QualityPoints); ++i)
            if (q <= QualityPoints[i].level)
            {
                const QualityPoint& a = QualityPoints[i - 1];
                const QualityPoint& b = QualityPoints[i];
                const double t = double(q - a.level) / double(b.level - a.level);
                endpoints = std::min(endpoints, uint32_t(std::lround(a.endpoints + t * (double(b.endpoints) - a.endpoints))));
                selectors = std::min(selectors, uint32_t(std::lround(a.selectors + t * (double(b.selectors) - a.selectors))));
                break;
            }
    endpoints = uint32_t(std::clamp<uint64_t>(std::min<uint64_t>(endpoints, blocks), 1, BasisMaxClusters));
    selectors = uint32_t(std::clamp<uint64_t>(std::min<uint64_t>(selectors, blocks), 1, BasisMaxClusters));
}

BasisEncodeError EncodeETC1SImages(const BasisEncoderParams& params, const std::vector<BasisSourceImage>& images,
                                   ETC1SEncodedImages& encoded)
{
    encoded = ETC1SEncodedImages{};
    for (const BasisSourceImage& image : images)
        for (uint64_t i = 0; i < uint64_t(image.width) * image.height && !encoded.hasAlpha; ++i)
            encoded.hasAlpha = image.rgba[i * 4 + 3] != 255;

    // Colour blocks of every image, then alpha blocks of every image.
    WorkingVector<SourceBlock> blocks;
    WorkingVector<size_t> firstBlock;
    for (uint32_t pass = 0; pass < (encoded.hasAlpha ? 2u : 1u); ++pass)
        for (const BasisSourceImage& image : images)
        {
            firstBlock.push_back(blocks.size());
            GatherBlocks(image, pass == 1, blocks);
        }
    const Metric metric = params.perceptual ? Metric{{2, 3, 1}} : Metric{{1, 1, 1}};

    WorkingVector<ETC1SEndpoint> fitted(blocks.size());
    const uint32_t chunk = 64;
    RunBasisJobs(params, uint32_t((blocks.size() + chunk - 1) / chunk), [&](uint32_t job) {
        for (size_t b = size_t(job) * chunk; b < std::min(blocks.size(), size_t(job + 1) * chunk); ++b)
        {
            const SourceBlock* one = &blocks[b];
            fitted[b] = FitEndpoint(&one, 1, metric);
        }
    });

    uint32_t endpointTarget, selectorTarget;
    GetETC1SCodebookSizes(params, blocks.size(), endpointTarget, selectorTarget);
    for (;;)
    {
        Codebooks books;
        BuildCodebooks(blocks, fitted, endpointTarget, selectorTarget, metric, params, books);
        WorkingVector<ETC1SSliceBlocks> slices;
        for (size_t s = 0; s < firstBlock.size(); ++s)
        {
            const BasisSourceImage& image = images[s % images.size()];
            ETC1SSliceBlocks slice;
            slice.blocksX = (image.width + 3) / 4;
            slice.blocksY = (image.height + 3) / 4;
            const size_t count = size_t(slice.blocksX) * slice.blocksY;
            slice.endpoints.assign(books.blockEndpoint.begin() + firstBlock[s],
                                   books.blockEndpoint.begin() + firstBlock[s] + count);
            slice.selectors.assign(books.blockSelector.begin() + firstBlock[s],
                                   books.blockSelector.begin() + firstBlock[s] + count);
            slices.push_back(std::move(slice));
        }
        WorkingVector<uint8_t> tables;
        WorkingVector<WorkingVector<uint8_t>> coded;
        WriteETC1SSlices(slices, uint32_t(books.endpoints.size()), uint32_t(books.selectors.size()), tables, coded);

        bool fits = true;
        for (size_t i = 0; i < images.size(); ++i)
        {
            const uint64_t length = coded[i].size() + (encoded.hasAlpha ? coded[images.size() + i].size() : 0);
            fits = fits && length <= images[i].shareBytes;
        }
        if (!fits)
        {
            if (endpointTarget == 1 && selectorTarget == 1)
                return BasisEncodeError::SliceTooLong;
            endpointTarget = std::max(1u, endpointTarget / 2);
            selectorTarget = std::max(1u, selectorTarget / 2);
            continue;
        }

        const WorkingVector<uint8_t> endpointBytes = WriteETC1SEndpointCodebook(books.endpoints);
        const WorkingVector<uint8_t> selectorBytes = WriteETC1SSelectorCodebook(books.selectors);
        encoded.endpointCount = uint32_t(books.endpoints.size());
        encoded.selectorCount = uint32_t(books.selectors.size());
        encoded.endpointBytes = uint32_t(endpointBytes.size());
        encoded.selectorBytes = uint32_t(selectorBytes.size());
        encoded.tableBytes = uint32_t(tables.size());
        encoded.codebooks = endpointBytes;
        encoded.codebooks.insert(encoded.codebooks.end(), selectorBytes.begin(), selectorBytes.end());
        encoded.codebooks.insert(encoded.codebooks.end(), tables.begin(), tables.end());
        encoded.rgbSlices.assign(coded.begin(), coded.begin() + images.size());
        for (size_t sl = 0; sl < slices.size(); ++sl)
        {
            WorkingVector<uint8_t> etc1(slices[sl].endpoints.size() * 8);
            for (size_t b = 0; b < slices[sl].endpoints.size(); ++b)
                WriteETC1SBlock(books.endpoints[slices[sl].endpoints[b]], books.selectors[slices[sl].selectors[b]],
                                etc1.data() + b * 8);
            encoded.etc1Blocks.push_back(std::move(etc1));
        }
        if (encoded.hasAlpha)
            encoded.alphaSlices.assign(coded.begin() + images.size(), coded.end());
        return BasisEncodeError::None;
    }
}

} // namespace keltexture
