// A/B orientation of the high-quality KELTC compressor. Colours A and B of
// neighbouring blocks are interpolated with each other, so a block that holds
// its dark colour in B beside one that holds it in A blends dark with light.
// A greedy clustering over the graph of neighbouring blocks, strongest
// agreements first, decides which blocks exchange their colours; then every
// candidate is quantised to representable colours.
#include "Codecs/KELTC/HighQuality/HighQualityModel.h"
#include "Core/StableSort.h"
#include "Core/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace keltexture::hq
{

namespace
{
uint64_t Distance(const KELTCColour& x, const KELTCColour& y)
{
    double sum = 0;
    for (size_t c = 0; c < 4; ++c)
        sum += (double(x[c]) - double(y[c])) * (double(x[c]) - double(y[c]));
    return uint64_t(std::sqrt(sum) + 0.5);
}

struct Edge
{
    uint32_t first, second;
    uint64_t keep, swap;
    float confidence;
};

float EdgeWeight(uint64_t keep, uint64_t swap)
{
    return float(std::max(keep, swap)) / float(std::max<uint64_t>(std::min(keep, swap), 1));
}

Edge MakeEdge(uint32_t first, uint32_t second, const Pair& p1, const Pair& p2)
{
    Edge e{first, second, Distance(p1.a, p2.a) + Distance(p1.b, p2.b), Distance(p1.a, p2.b) + Distance(p1.b, p2.a), 0};
    e.confidence = EdgeWeight(e.keep, e.swap);
    return e;
}

enum class NodeState : uint8_t
{
    Unvisited,
    Root,
    Member
};

constexpr uint32_t NoBlock = UINT32_MAX;

// The blocks whose orientation follows a node are a list threaded through
// `nextMember`, so that joining two clusters links two lists instead of
// growing a vector per block.
struct Node
{
    NodeState state = NodeState::Unvisited;
    bool flip = false;
    uint32_t root = 0;
    uint32_t firstMember = NoBlock, lastMember = NoBlock;
};

uint64_t RootPairKey(const Edge& e) { return uint64_t(e.first) << 32 | e.second; }

// Where each pair of roots sits in the surviving edges of a stage: open
// addressing over a table made once for the most edges a stage can keep.
class RootPairIndex
{
public:
    explicit RootPairIndex(size_t edges)
    {
        size_t capacity = 16;
        while (capacity < 2 * edges)
            capacity *= 2;
        slots.assign(capacity, Slot{});
        mask = capacity - 1;
    }
    // The position stored for `key`, or `position` stored there and
    // returned when the key is new; `added` tells which.
    size_t FindOrAdd(uint64_t key, size_t position, bool& added)
    {
        for (size_t at = Hash(key);; at = (at + 1) & mask)
        {
            Slot& slot = slots[at];
            if (slot.position == Empty)
            {
                slot = {key, position};
                added = true;
                return position;
            }
            if (slot.key == key)
            {
                added = false;
                return slot.position;
            }
        }
    }
    // Empties the table again, given the edges whose keys it holds.
    void Clear(const WorkingVector<Edge>& edges)
    {
        for (const Edge& e : edges)
            for (size_t at = Hash(RootPairKey(e));; at = (at + 1) & mask)
                if (slots[at].key == RootPairKey(e) && slots[at].position != Empty)
                {
                    slots[at].position = Empty;
                    break;
                }
    }

private:
    static constexpr size_t Empty = SIZE_MAX;
    struct Slot
    {
        uint64_t key = 0;
        size_t position = Empty;
    };
    size_t Hash(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> 17) & mask; }
    WorkingVector<Slot> slots;
    size_t mask = 0;
};

} // namespace

OrientationFlags BuildOrientationGraph(uint32_t blocksPerRow, uint32_t blockRows, const WorkingVector<Pair>& current,
                                       const WorkingVector<Pair>& alternative)
{
    OrientationFlags flags;
    const uint32_t n = blocksPerRow * blockRows;
    if (n <= 1)
        return flags;
    flags.swapCurrent.assign(n, 0);
    flags.alternativeDisagrees.assign(n, 0);
    for (uint32_t b = 0; b < n; ++b)
    {
        const Edge e = MakeEdge(b, b, current[b], alternative[b]);
        flags.alternativeDisagrees[b] = e.swap < e.keep;
    }

    WorkingVector<Node> nodes(n);
    WorkingVector<uint32_t> nextMember(n, NoBlock);
    for (uint32_t b = 0; b < n; ++b)
        nodes[b].firstMember = nodes[b].lastMember = b;
    WorkingVector<Edge> edges;
    edges.reserve(2 * size_t(n));
    auto index = [&](uint32_t row, uint32_t column) { return row * blocksPerRow + column; };
    for (uint32_t i = 0; i < blockRows; ++i)
    {
        for (uint32_t j = 0; j + 1 < blocksPerRow; ++j)
            edges.push_back(MakeEdge(index(i, j), index(i, j + 1), current[index(i, j)], current[index(i, j + 1)]));
        if (blocksPerRow > 1)
            edges.push_back(MakeEdge(index(i, 0), index(i, blocksPerRow - 1), current[index(i, 0)],
                                     current[index(i, blocksPerRow - 1)]));
        if (i >= 1)
            for (uint32_t j = 0; j < blocksPerRow; ++j)
                edges.push_back(MakeEdge(index(i - 1, j), index(i, j), current[index(i - 1, j)], current[index(i, j)]));
        else if (blockRows > 1)
            for (uint32_t j = 0; j < blocksPerRow; ++j)
                edges.push_back(MakeEdge(index(0, j), index(blockRows - 1, j), current[index(0, j)],
                                         current[index(blockRows - 1, j)]));
    }

    auto join = [&](uint32_t x, uint32_t r, const Edge& e) {
        Node& node = nodes[x];
        node.state = NodeState::Member;
        node.root = r;
        node.flip = e.swap < e.keep;
        if (node.flip)
            for (uint32_t block = node.firstMember; block != NoBlock; block = nextMember[block])
                flags.swapCurrent[block] ^= 1;
        Node& into = nodes[r];
        if (node.firstMember != NoBlock)
        {
            if (into.firstMember == NoBlock)
                into.firstMember = node.firstMember;
            else
                nextMember[into.lastMember] = node.firstMember;
            into.lastMember = node.lastMember;
        }
        node.firstMember = node.lastMember = NoBlock;
        into.state = NodeState::Root;
    };

    // Every stage keeps at most the edges of the one before, so the scratch
    // made here serves them all.
    WorkingVector<Edge> surviving, sortScratch(edges.size());
    surviving.reserve(edges.size());
    RootPairIndex survivingAt(edges.size());
    while (!edges.empty())
    {
        StableSortWithScratch(edges.data(), edges.data() + edges.size(), sortScratch.data(),
                              [](const Edge& x, const Edge& y) { return x.confidence > y.confidence; });
        surviving.clear();
        for (Edge e : edges)
        {
            const uint32_t u = e.first, v = e.second;
            const NodeState su = nodes[u].state, sv = nodes[v].state;
            if (su == NodeState::Unvisited && sv == NodeState::Unvisited)
            {
                nodes[u].state = NodeState::Root;
                join(v, u, e);
                continue;
            }
            if (su == NodeState::Root && sv == NodeState::Unvisited)
            {
                join(v, u, e);
                continue;
            }
            if (sv == NodeState::Root && su == NodeState::Unvisited)
            {
                join(u, v, e);
                continue;
            }
            if (su == NodeState::Member && sv == NodeState::Unvisited)
            {
                if (nodes[u].flip)
                    std::swap(e.keep, e.swap);
                join(v, nodes[u].root, e);
                continue;
            }
            if (sv == NodeState::Member && su == NodeState::Unvisited)
            {
                if (nodes[v].flip)
                    std::swap(e.keep, e.swap);
                join(u, nodes[v].root, e);
                continue;
            }
            // Both ends belong to clusters: the edge survives between their
            // roots, its costs seen from the roots' orientation.
            uint32_t ru = u, rv = v;
            bool exchange = false;
            if (su == NodeState::Member)
                ru = nodes[u].root, exchange = exchange != nodes[u].flip;
            if (sv == NodeState::Member)
                rv = nodes[v].root, exchange = exchange != nodes[v].flip;
            if (ru == rv)
                continue;
            if (exchange)
                std::swap(e.keep, e.swap);
            e.first = std::min(ru, rv);
            e.second = std::max(ru, rv);
            bool added = false;
            const size_t at = survivingAt.FindOrAdd(RootPairKey(e), surviving.size(), added);
            if (added)
                surviving.push_back(e);
            else
                surviving[at].keep += e.keep, surviving[at].swap += e.swap;
        }
        survivingAt.Clear(surviving);
        for (Edge& e : surviving)
            e.confidence = EdgeWeight(e.keep, e.swap);
        // Each cluster acts as one node in the next stage.
        for (Node& node : nodes)
            if (node.state == NodeState::Root)
                node.state = NodeState::Unvisited, node.flip = false;
        edges.swap(surviving);
    }
    return flags;
}

namespace
{
void OrientColourPair(bool flatRule, const CompressorParams& params, bool punchThrough, KELTCColour& a, KELTCColour& b)
{
    if (flatRule)
        QuantiseFlatColour(a, punchThrough, params.isII, 0, a, b);
    else
        QuantiseColourPair(params.isII, KELTCColour(a), KELTCColour(b), a, b);
}

// The second generation keeps the two colours of a translucent A beside an
// opaque B in place: exchanged, B would have to lose its opacity.
void ExchangeColours(const CompressorParams& params, EndpointCandidate& c)
{
    if (!params.isII || (c.a[3] != 0 && (c.a[3] == 255 || c.b[3] != 255)))
        std::swap(c.a, c.b);
}

// Exchanges the colours of block `b` where the flags say so and quantises
// every candidate.
void OrientBlock(const CompressorParams& params, bool oriented, const OrientationFlags& flags, uint32_t modeCount,
                 uint32_t b, BlockStats& block)
{
    if (oriented)
    {
        const uint32_t k = StartIndexOfMode(block.currentMode);
        if (flags.swapCurrent[b])
            ExchangeColours(params, block.starts[k].candidates[0]);
        if (flags.swapCurrent[b] != flags.alternativeDisagrees[b])
            ExchangeColours(params, block.starts[k == 0 ? 1 : 0].candidates[0]);
    }
    for (uint32_t k = 0; k < modeCount; ++k)
    {
        RepStart& start = block.starts[k];
        const bool flatRule = oriented && block.flat && start.mode != 3;
        const bool punchThrough = oriented && start.mode == 1;
        for (uint32_t c = 0; c < start.count; ++c)
            OrientColourPair(flatRule, params, punchThrough, start.candidates[c].a, start.candidates[c].b);
    }
}
} // namespace

void OrientEndpoints(const CompressorParams& params, ImageStats& stats, uint32_t maxThreads)
{
    const uint32_t n = params.blockRows * params.blocksPerRow;
    // A shortage here passes to the caller, which fails the encode: going on
    // without the orientation step would give other blocks than an encode
    // with memory to spare.
    WorkingVector<Pair> current(n), alternative(n);
    for (uint32_t b = 0; b < n; ++b)
    {
        const BlockStats& block = stats.blocks[b];
        const uint32_t k = StartIndexOfMode(block.currentMode);
        current[b] = {block.starts[k].candidates[0].a, block.starts[k].candidates[0].b};
        const EndpointCandidate& alt = block.starts[k == 0 ? 1 : 0].candidates[0];
        alternative[b] = {alt.a, alt.b};
    }
    const OrientationFlags flags = BuildOrientationGraph(params.blocksPerRow, params.blockRows, current, alternative);
    const bool oriented = !flags.swapCurrent.empty();
    uint32_t modes[MaxModes];
    const uint32_t modeCount = GetCandidateModes(params, true, modes);
    // Each block is changed on its own, so rows go to the pool.
    ForEachBlockRow(params.blockRows, params.blocksPerRow, maxThreads, [&](uint64_t row) {
        for (uint32_t b = uint32_t(row) * params.blocksPerRow; b < uint32_t(row + 1) * params.blocksPerRow; ++b)
            OrientBlock(params, oriented, flags, modeCount, b, stats.blocks[b]);
    });
}

} // namespace keltexture::hq
