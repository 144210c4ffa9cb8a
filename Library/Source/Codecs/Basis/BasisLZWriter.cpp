// BasisLZ bitstream writing, following the KTX 2.0 specification's
// BasisLZ/ETC1S appendix, with canonical Huffman codes assigned as RFC 1951
// (section 3.2.2) assigns them.
#include "Codecs/Basis/BasisLZWriter.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>

namespace keltexture
{

// Appends the low `bits` bits of value, least significant first, into a byte stream that fills
// each byte from bit 0 up; a new zero byte is pushed whenever bitCount reaches a multiple of 8.
// For example, Put(5, 3) on an empty writer leaves one byte 0b00000101 with bitCount 3.
void BasisBitWriter::Put(uint32_t value, uint32_t bits)
{
    for (uint32_t i = 0; i < bits; ++i, ++bitCount)
    {
        if ((bitCount & 7) == 0)
            bytes.push_back(0);
        if ((value >> i) & 1)
            bytes.back() |= uint8_t(1u << (bitCount & 7));
    }
}

// Sends a Huffman code one bit at a time from its most significant bit down, so the first bit of a
// canonical code comes first in the stream even though Put itself is least-significant-first.
void BasisBitWriter::PutCode(uint32_t code, uint32_t length)
{
    for (uint32_t i = length; i-- > 0;)
        Put((code >> i) & 1, 1);
}

namespace
{
// Huffman code lengths of the counted symbols (zero for the others), the
// longest at most `maxLength`: counts are halved until the tree is shallow
// enough.
WorkingVector<uint8_t> HuffmanLengths(WorkingVector<uint32_t> counts, uint32_t maxLength)
{
    const size_t n = counts.size();
    WorkingVector<uint8_t> lengths(n, 0);
    // Each pass builds a full Huffman tree from the current counts; if it is too deep, the counts
    // are flattened and the tree is rebuilt from scratch.
    for (;;)
    {
        struct Node
        {
            uint64_t weight;
            int32_t left, right; // children, -1 for leaves
            uint32_t order;      // ties broken by creation order, so builds repeat exactly
        };
        WorkingVector<Node> nodes;
        using Entry = std::pair<uint64_t, uint32_t>;
        // A min-heap of (weight, node index) pairs, so equal weights pop in node-index order and
        // the same counts always give the same tree.
        std::priority_queue<Entry, WorkingVector<Entry>, std::greater<Entry>> queue;
        WorkingVector<uint32_t> leafSymbol;
        for (size_t s = 0; s < n; ++s)
            if (counts[s] != 0)
            {
                leafSymbol.push_back(uint32_t(s));
                // Leaves are created first, in symbol order, so leaf k is node k and leafSymbol[k]
                // maps it back to its symbol.
                nodes.push_back({counts[s], -1, -1, uint32_t(nodes.size())});
                queue.push({counts[s], uint32_t(nodes.size() - 1)});
            }
        while (queue.size() > 1)
        {
            const Entry a = queue.top();
            queue.pop();
            const Entry b = queue.top();
            queue.pop();
            nodes.push_back({a.first + b.first, int32_t(a.second), int32_t(b.second), uint32_t(nodes.size())});
            queue.push({a.first + b.first, uint32_t(nodes.size() - 1)});
        }
        // Depths from the root down.
        WorkingVector<uint32_t> depth(nodes.size(), 0);
        uint32_t deepest = 0;
        // A parent is always pushed after both its children, so walking from the last node (the
        // root) back to index 0 sets every parent's depth before its children read it.
        for (size_t i = nodes.size(); i-- > 0;)
            if (nodes[i].left >= 0)
            {
                depth[size_t(nodes[i].left)] = depth[i] + 1;
                depth[size_t(nodes[i].right)] = depth[i] + 1;
            }
        for (size_t leaf = 0; leaf < leafSymbol.size(); ++leaf)
        {
            // A lone used symbol is the root at depth 0; it still gets length 1 so it has a code.
            // With no used symbols the loop leaves every length at zero.
            lengths[leafSymbol[leaf]] = uint8_t(std::max(1u, depth[leaf]));
            deepest = std::max(deepest, depth[leaf]);
        }
        if (deepest <= maxLength)
            return lengths;
        // Halving with rounding up keeps every non-zero count at 1 or more, so no used symbol
        // loses its code, while the gaps between weights shrink and the tree gets flatter.
        for (uint32_t& c : counts)
            if (c != 0)
                c = (c + 1) / 2;
    }
}

// Canonical codes of RFC 1951: shorter codes first, then symbol order.
WorkingVector<uint16_t> CanonicalCodes(const WorkingVector<uint8_t>& lengths)
{
    // countOf[0] stays zero because unused symbols are skipped, which the first step of the loop
    // below relies on.
    uint32_t countOf[BasisMaxCodeLength + 1] = {};
    for (uint8_t length : lengths)
        if (length != 0)
            ++countOf[length];
    uint32_t next[BasisMaxCodeLength + 2] = {};
    uint32_t code = 0;
    // next[bits] becomes the first code of each length. For lengths {2, 1, 3, 3}: next[1] = 0,
    // next[2] = 2, next[3] = 6, so the symbols get 10, 0, 110 and 111.
    for (uint32_t bits = 1; bits <= BasisMaxCodeLength; ++bits)
    {
        code = (code + countOf[bits - 1]) << 1;
        next[bits] = code;
    }
    WorkingVector<uint16_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0)
            codes[s] = uint16_t(next[lengths[s]]++);
    return codes;
}

// Code-length symbols: 0-16 lengths, 17 and 18 runs of zeros, 19 and 20
// repeats of the length before.
constexpr uint32_t CodeLengthSymbols = 21;
constexpr uint8_t CodeLengthOrder[CodeLengthSymbols] = {17, 18, 19, 20, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3,  13, 2, 14, 1, 15, 16};
constexpr uint32_t MaxCodeLengthCodeLength = 7; // 3-bit fields

struct LengthToken
{
    uint32_t symbol, extra, extraBits;
};

// Turns the first `used` code lengths into code-length symbols plus extra bits, in the layout
// ReadBasisHuffmanTable reads back.
WorkingVector<LengthToken> TokeniseLengths(const WorkingVector<uint8_t>& lengths, size_t used)
{
    WorkingVector<LengthToken> tokens;
    for (size_t i = 0; i < used;)
    {
        const uint8_t length = lengths[i];
        size_t run = 1;
        while (i + run < used && lengths[i + run] == length)
            ++run;
        // Zero runs are capped at 138 per token: symbol 18 covers 11 to 138 (7 extra bits), symbol
        // 17 covers 3 to 10 (3 bits). A run of 150 zeros becomes 18 with extra 127, then 18 with
        // extra 1.
        if (length == 0 && run >= 3)
        {
            const size_t take = std::min<size_t>(run, 138);
            if (take >= 11)
                tokens.push_back({18, uint32_t(take - 11), 7});
            else
                tokens.push_back({17, uint32_t(take - 3), 3});
            i += take;
            continue;
        }
        // A non-zero length is always sent once as a literal first, because the repeat symbols
        // copy the length before them and the reader rejects a repeat with no non-zero length
        // before it.
        tokens.push_back({length, 0, 0});
        ++i;
        if (length == 0)
            continue;
        // Repeats of a non-zero length after it.
        size_t repeats = run - 1;
        // Symbol 20 covers 7 to 134 repeats and symbol 19 covers 3 to 6. For five 5s: a literal 5,
        // then 19 with extra 1, which the reader expands to 1 + 3 = 4 more 5s.
        while (repeats >= 3)
        {
            const size_t take = std::min<size_t>(repeats, 134);
            if (take >= 7)
                tokens.push_back({20, uint32_t(take - 7), 7});
            else
                tokens.push_back({19, uint32_t(take - 3), 2});
            i += take;
            repeats -= take;
        }
        // Fewer than three leftover repeats are cheaper as literals, since no repeat symbol can
        // code them.
        for (; repeats > 0; --repeats, ++i)
            tokens.push_back({length, 0, 0});
    }
    return tokens;
}
} // namespace

// Gives every symbol with a non-zero count a canonical code no longer than maxLength; symbols with
// zero counts get length 0.
void BasisHuffmanModel::Build(const WorkingVector<uint32_t>& counts, uint32_t maxLength)
{
    WorkingVector<uint32_t> adjusted = counts;
    // At least two coded symbols: decoders want a complete code.
    uint32_t used = 0;
    for (uint32_t c : adjusted)
        used += c != 0 ? 1 : 0;
    // Padding to two symbols and then giving the first zero-count symbols a count of 1 makes at
    // least two codes. For counts {0, 0, 7}, symbol 0 is raised to 1, and symbols 0 and 2 both get
    // 1-bit codes.
    if (adjusted.size() < 2)
        adjusted.resize(2, 0);
    for (size_t s = 0; used < 2 && s < adjusted.size(); ++s)
        if (adjusted[s] == 0)
            adjusted[s] = 1, ++used;
    lengths = HuffmanLengths(adjusted, maxLength);
    codes = CanonicalCodes(lengths);
}

void BasisHuffmanModel::WriteTable(BasisBitWriter& writer) const
{
    // Trailing unused symbols are left out of the sent count; the reader stops after `used`
    // lengths.
    size_t used = lengths.size();
    while (used > 0 && lengths[used - 1] == 0)
        --used;
    const WorkingVector<LengthToken> tokens = TokeniseLengths(lengths, used);
    WorkingVector<uint32_t> counts(CodeLengthSymbols, 0);
    for (const LengthToken& t : tokens)
        ++counts[t.symbol];
    BasisHuffmanModel lengthModel;
    lengthModel.Build(counts, MaxCodeLengthCodeLength);
    // Trailing code lengths of the length code are dropped in CodeLengthOrder's order, but at
    // least one is sent, matching the reader's 1 to 21 limit on the 5-bit count.
    uint32_t sent = CodeLengthSymbols;
    while (sent > 1 && lengthModel.lengths[CodeLengthOrder[sent - 1]] == 0)
        --sent;
    // The field order is 14-bit symbol count, 5-bit count of length-code lengths, those 3-bit
    // lengths, then the tokens, the same order the reader takes them in.
    writer.Put(uint32_t(used), 14);
    writer.Put(sent, 5);
    for (uint32_t i = 0; i < sent; ++i)
        writer.Put(lengthModel.lengths[CodeLengthOrder[i]], 3);
    // Each token's extra bits follow its code directly, so the reader can work out a run before it
    // decodes the next symbol.
    for (const LengthToken& t : tokens)
    {
        lengthModel.Write(writer, t.symbol);
        writer.Put(t.extra, t.extraBits);
    }
}

namespace
{
// Which colour delta model codes a channel, by the channel's value before.
uint32_t ColourModelOf(uint32_t previous) { return previous <= 9 ? 0 : previous <= 21 ? 1 : 2; }
} // namespace

WorkingVector<uint8_t> WriteETC1SEndpointCodebook(const WorkingVector<ETC1SEndpoint>& endpoints)
{
    // Deltas from the entry before, modulo 32 (colour) and 8 (intensity).
    WorkingVector<uint32_t> colourCounts[3] = {WorkingVector<uint32_t>(32, 0), WorkingVector<uint32_t>(32, 0),
                                             WorkingVector<uint32_t>(32, 0)};
    WorkingVector<uint32_t> intensityCounts(8, 0);
    // The same walk is used for counting and then for writing, so the symbols coded are exactly
    // the symbols the models were built from. Model 3 stands for the intensity model.
    const auto walk = [&](const auto& visit) {
        uint32_t previousIntensity = 0, previous[3] = {16, 16, 16};
        for (const ETC1SEndpoint& e : endpoints)
        {
            // Unsigned subtraction masked to 3 bits gives the delta modulo 8. For a previous
            // intensity of 6 and a new one of 1, (1 - 6) & 7 = 3, and the reader adds it back: (6
            // + 3) & 7 = 1.
            visit(3u, (e.intensity - previousIntensity) & 7);
            previousIntensity = e.intensity;
            for (uint32_t ch = 0; ch < 3; ++ch)
            {
                // The model is chosen by the channel's previous value, the same rule the reader
                // uses. From 16 to 3 the delta is (3 - 16) & 31 = 19, coded with model 1.
                visit(ColourModelOf(previous[ch]), (GetEndpointChannel(e, ch) - previous[ch]) & 31);
                previous[ch] = GetEndpointChannel(e, ch);
            }
        }
    };
    walk([&](uint32_t model, uint32_t symbol) { ++(model == 3 ? intensityCounts : colourCounts[model])[symbol]; });
    BasisHuffmanModel colourModels[3], intensityModel;
    for (uint32_t m = 0; m < 3; ++m)
        colourModels[m].Build(colourCounts[m]);
    intensityModel.Build(intensityCounts);

    BasisBitWriter writer;
    for (const BasisHuffmanModel& m : colourModels)
        m.WriteTable(writer);
    intensityModel.WriteTable(writer);
    // With the grey bit clear, the reader expects all three channel deltas for every entry, which
    // is what the walk emits.
    writer.Put(0, 1); // colour, not greyscale, endpoints
    walk([&](uint32_t model, uint32_t symbol) { (model == 3 ? intensityModel : colourModels[model]).Write(writer, symbol); });
    return writer.Finish();
}

namespace
{
// The four row bytes of a selector entry, texel x at bits 2x.
void SelectorRows(const ETC1SSelector& s, uint8_t* rows) { std::memcpy(rows, s.rows, 4); }
} // namespace

// Needs at least one selector entry, since entry 0 is always written raw.
WorkingVector<uint8_t> WriteETC1SSelectorCodebook(const WorkingVector<ETC1SSelector>& selectors)
{
    // Each entry's row bytes XORed with the entry before.
    WorkingVector<uint32_t> counts(256, 0);
    // The first pass only counts the XOR deltas of each entry against the one before it. With a
    // single entry no delta is counted, and Build then fills in two placeholder symbols.
    uint8_t previous[4] = {}, rows[4];
    for (size_t i = 1; i < selectors.size(); ++i)
    {
        SelectorRows(selectors[i - 1], previous);
        SelectorRows(selectors[i], rows);
        for (uint32_t y = 0; y < 4; ++y)
            ++counts[rows[y] ^ previous[y]];
    }
    BasisHuffmanModel model;
    model.Build(counts);
    BasisBitWriter writer;
    // Both reserved bits must be zero or the reader fails with ReservedSelectorBits; a clear third
    // bit selects the Huffman-coded form rather than raw bytes.
    writer.Put(0, 2); // reserved
    writer.Put(0, 1); // compressed
    model.WriteTable(writer);
    // Entry 0 goes out as four raw bytes, and every later entry is sent as four Huffman-coded XOR
    // deltas.
    SelectorRows(selectors[0], rows);
    for (uint32_t y = 0; y < 4; ++y)
        writer.Put(rows[y], 8);
    for (size_t i = 1; i < selectors.size(); ++i)
    {
        SelectorRows(selectors[i - 1], previous);
        SelectorRows(selectors[i], rows);
        for (uint32_t y = 0; y < 4; ++y)
            model.Write(writer, rows[y] ^ previous[y]);
    }
    return writer.Finish();
}

namespace
{
// 256 symbols each carry four 2-bit predictions for a 2 x 2 group; the last symbol is the repeat
// symbol.
constexpr uint32_t EndpointPredSymbols = 4 * 4 * 4 * 4 + 1;
constexpr uint32_t EndpointPredRepeatSymbol = EndpointPredSymbols - 1;
constexpr uint32_t EndpointPredMinRepeat = 3;
constexpr uint32_t SelectorRunMin = 3;
constexpr uint32_t SelectorRunSymbols = 64; // the last one says a longer count follows

// These values index both the count arrays and the model array, so they must stay in table order.
enum Model : uint32_t
{
    EndpointPredModel,
    EndpointDeltaModel,
    SelectorModel,
    SelectorRunModel,
};

// Variable-length counts in chunks of `valueBits` bits plus a
// continuation bit.
template <class Sink>
void PutChunked(Sink& sink, uint32_t value, uint32_t valueBits)
{
    // Always emits at least one chunk. Each chunk carries valueBits bits of the value, with bit
    // valueBits set when more chunks follow. For value 40 with 4-bit chunks, this gives 24 (chunk
    // 8 plus the continuation bit) and then 2, each in 5 bits.
    do
    {
        const uint32_t chunk = value & ((1u << valueBits) - 1);
        value >>= valueBits;
        sink.Bits(chunk | (value != 0 ? 1u << valueBits : 0), valueBits + 1);
    } while (value != 0);
}

// The decoder's approximate move-to-front selector history.
struct SelectorHistory
{
    WorkingVector<uint32_t> values;
    uint32_t rover;

    // The update rules match the decoder's history, so the indices chosen here point at the same
    // values when the slice is read back.
    explicit SelectorHistory(uint32_t size) : values(size, 0), rover(size / 2) {}
    void Add(uint32_t value)
    {
        values[rover++] = value;
        if (rover == values.size())
            rover = uint32_t(values.size() / 2);
    }
    void Use(uint32_t index)
    {
        if (index != 0)
            std::swap(values[index / 2], values[index]);
    }
    // Returns the lowest index that holds the value, or -1 if the value is not in the history.
    int32_t Find(uint32_t value) const
    {
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] == value)
                return int32_t(i);
        return -1;
    }
};

// Codes one slice into `sink` in the decoder's order.
template <class Sink>
void CodeSlice(const ETC1SSliceBlocks& slice, uint32_t endpointCount, uint32_t selectorCount, Sink& sink)
{
    const uint32_t bx = slice.blocksX, by = slice.blocksY;
    const auto endpointAt = [&](uint32_t x, uint32_t y) { return slice.endpoints[size_t(y) * bx + x]; };
    // Each block's prediction: the block to the left, above, above left, or
    // a delta from the block decoded before.
    WorkingVector<uint8_t> pred(size_t(bx) * by, 3);
    // The checks run in a fixed order: left, then above, then above left. Code 3 means no
    // neighbour matches, and the endpoint is then sent as a delta.
    for (uint32_t y = 0; y < by; ++y)
        for (uint32_t x = 0; x < bx; ++x)
        {
            const uint16_t e = endpointAt(x, y);
            uint8_t& p = pred[size_t(y) * bx + x];
            if (x > 0 && e == endpointAt(x - 1, y))
                p = 0;
            else if (y > 0 && e == endpointAt(x, y - 1))
                p = 1;
            else if (x > 0 && y > 0 && e == endpointAt(x - 1, y - 1))
                p = 2;
        }
    // The prediction symbol of each 2 x 2 group, in decoding order.
    const uint32_t groupsX = (bx + 1) / 2, groupsY = (by + 1) / 2;
    WorkingVector<uint32_t> groupSymbols(size_t(groupsX) * groupsY, 0);
    // Bits 2i to 2i + 1 hold group block i, with i counted across the upper pair and then the
    // lower pair. The lower pair lands in bits 4 to 7, which the reader keeps for the odd row.
    // Blocks outside the slice contribute 0.
    for (uint32_t gy = 0; gy < groupsY; ++gy)
        for (uint32_t gx = 0; gx < groupsX; ++gx)
        {
            uint32_t symbol = 0;
            for (uint32_t i = 0; i < 4; ++i)
            {
                const uint32_t x = 2 * gx + (i & 1), y = 2 * gy + (i >> 1);
                if (x < bx && y < by)
                    symbol |= uint32_t(pred[size_t(y) * bx + x]) << (2 * i);
            }
            groupSymbols[size_t(gy) * groupsX + gx] = symbol;
        }

    // These counters carry over from group to group and block to block across the whole slice, in
    // the reader's raster order.
    uint32_t previousPredSymbol = 0, predRepeat = 0, previousEndpoint = 0, selectorRun = 0;
    SelectorHistory history(ETC1SSelectorHistorySize);
    const uint32_t historySymbol = selectorCount, runSymbol = selectorCount + ETC1SSelectorHistorySize;
    for (uint32_t y = 0; y < by; ++y)
        for (uint32_t x = 0; x < bx; ++x)
        {
            // Group symbols are sent only at the top-left block of each group, so groups are
            // visited row by row, the same order as groupSymbols.
            if ((x & 1) == 0 && (y & 1) == 0)
            {
                const size_t group = size_t(y / 2) * groupsX + x / 2;
                if (predRepeat > 0)
                    --predRepeat;
                else
                {
                    size_t run = 0;
                    // The run counts consecutive groups from this one onward, crossing into later
                    // group rows, that repeat the last symbol sent; the current group is included,
                    // so a run of 0 means it differs.
                    while (group + run < groupSymbols.size() && groupSymbols[group + run] == previousPredSymbol)
                        ++run;
                    if (run >= EndpointPredMinRepeat)
                    {
                        sink.Symbol(EndpointPredModel, EndpointPredRepeatSymbol);
                        PutChunked(sink, uint32_t(run - EndpointPredMinRepeat), 4);
                        // The current group is covered by the repeat symbol itself, so run - 1
                        // further groups are skipped silently.
                        predRepeat = uint32_t(run - 1);
                    }
                    else
                    {
                        sink.Symbol(EndpointPredModel, groupSymbols[group]);
                        previousPredSymbol = groupSymbols[group];
                    }
                }
            }
            const size_t block = size_t(y) * bx + x;
            const uint32_t endpoint = slice.endpoints[block];
            // Only delta blocks send anything; the delta is taken modulo the codebook size. With
            // 10 entries, going from 7 to 2 sends (2 + 10 - 7) % 10 = 5, and the reader gets 7 + 5
            // - 10 = 2.
            if (pred[block] == 3)
                sink.Symbol(EndpointDeltaModel, (endpoint + endpointCount - previousEndpoint) % endpointCount);
            // The previous endpoint is updated for predicted blocks too, because the reader's
            // delta base is the block decoded just before.
            previousEndpoint = endpoint;

            const uint32_t selector = slice.selectors[block];
            if (selectorRun > 0)
            {
                --selectorRun;
                continue;
            }
            // A run may only start when the selector is already at the front of the history,
            // because the reader fills a run from history index 0. Blocks are counted in raster
            // order, so a run can cross rows.
            if (history.values[0] == selector)
            {
                size_t run = 1;
                while (block + run < slice.selectors.size() && slice.selectors[block + run] == selector)
                    ++run;
                if (run >= SelectorRunMin)
                {
                    sink.Symbol(SelectorModel, runSymbol);
                    // Counts below 63 are coded as run-model symbols directly; 63 means the count
                    // follows in chunks.
                    const uint32_t count = uint32_t(run - SelectorRunMin);
                    if (count < SelectorRunSymbols - 1)
                        sink.Symbol(SelectorRunModel, count);
                    else
                    {
                        sink.Symbol(SelectorRunModel, SelectorRunSymbols - 1);
                        PutChunked(sink, count, 7);
                    }
                    // The current block is covered by the run symbol, so only run - 1 further
                    // blocks are skipped. Inside a run the history is left unchanged, just as
                    // Use(0) leaves it unchanged in the reader.
                    selectorRun = uint32_t(run - 1);
                    continue;
                }
            }
            // A selector already in the history is sent as historySymbol plus its index and moved
            // halfway to the front. Otherwise it is sent literally and added at the rover.
            const int32_t found = history.Find(selector);
            if (found >= 0)
            {
                sink.Symbol(SelectorModel, historySymbol + uint32_t(found));
                history.Use(uint32_t(found));
            }
            else
            {
                sink.Symbol(SelectorModel, selector);
                history.Add(selector);
            }
        }
}

// Used on the first pass: it counts each model symbol and ignores raw bits, since raw bits need no
// model.
struct CountingSink
{
    WorkingVector<uint32_t>* counts;
    void Symbol(uint32_t model, uint32_t symbol) { ++counts[model][symbol]; }
    void Bits(uint32_t, uint32_t) {}
};

// Used on the second pass: it writes each symbol with the built models and writes raw bits as they
// are.
struct WritingSink
{
    const BasisHuffmanModel* models;
    BasisBitWriter writer;
    void Symbol(uint32_t model, uint32_t symbol) { models[model].Write(writer, symbol); }
    void Bits(uint32_t value, uint32_t bits) { writer.Put(value, bits); }
};
} // namespace

// Slices are coded twice: first every slice is counted so that one shared set of four tables can
// be built, then each slice is written with those tables.
void WriteETC1SSlices(const WorkingVector<ETC1SSliceBlocks>& blocks, uint32_t endpointCount, uint32_t selectorCount,
                      WorkingVector<uint8_t>& tables, WorkingVector<WorkingVector<uint8_t>>& slices)
{
    // The selector model holds the literal indices, then one symbol per history entry, then the
    // run symbol as its last symbol.
    WorkingVector<uint32_t> counts[4] = {WorkingVector<uint32_t>(EndpointPredSymbols, 0),
                                       WorkingVector<uint32_t>(endpointCount, 0),
                                       WorkingVector<uint32_t>(selectorCount + ETC1SSelectorHistorySize + 1, 0),
                                       WorkingVector<uint32_t>(SelectorRunSymbols, 0)};
    CountingSink counter{counts};
    for (const ETC1SSliceBlocks& slice : blocks)
        CodeSlice(slice, endpointCount, selectorCount, counter);
    BasisHuffmanModel models[4];
    BasisBitWriter tableWriter;
    for (uint32_t m = 0; m < 4; ++m)
    {
        models[m].Build(counts[m]);
        models[m].WriteTable(tableWriter);
    }
    // The history size follows the four tables, in a 13-bit field.
    tableWriter.Put(ETC1SSelectorHistorySize, 13);
    tables = tableWriter.Finish();

    slices.clear();
    for (const ETC1SSliceBlocks& slice : blocks)
    {
        WritingSink sink{models, {}};
        CodeSlice(slice, endpointCount, selectorCount, sink);
        slices.push_back(sink.writer.Finish());
        // An empty bitstream is padded to one zero byte, so every slice is handed on with at least
        // one byte.
        if (slices.back().empty())
            slices.back().push_back(0);
    }
}

} // namespace keltexture
