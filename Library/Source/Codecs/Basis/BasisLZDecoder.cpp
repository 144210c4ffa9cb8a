// BasisLZ/ETC1S decoding, following the KTX 2.0 specification's BasisLZ
// bitstream and global-data appendices, with ETC1S blocks as the Khronos
// Data Format Specification defines them.
//
// The global data holds two codebooks. Endpoints are sent as DPCM deltas
// from the entry before, intensity and colour each with Huffman tables (the
// colour table chosen by the range the previous value lies in). Selectors are
// sent raw, or as a raw first entry and then bytewise XOR deltas. Slices then
// code, block by block in raster order, an endpoint index (predicted once per
// 2 x 2 blocks from the left, upper or upper-left neighbour, or sent as a
// delta from the last index, with runs of repeated predictions) and a
// selector index (sent directly, taken from a small approximately
// move-to-front history of recent indices, or repeated in runs). Every index
// and count is checked against the codebooks and the slice's bytes.
#include "Codecs/Basis/BasisLZDecoder.h"

#include "Codecs/ETC/ETCDecoder.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <array>

namespace keltexture
{

namespace
{
// The order in which the code lengths of the code-length table are sent.
constexpr uint8_t CodeLengthOrder[21] = {17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16};
// Code-length symbols above the literal lengths 0 to 16.
constexpr int32_t ShortZeroRun = 17, LongZeroRun = 18, ShortRepeat = 19, LongRepeat = 20;

// Four 2-bit endpoint predictions per symbol (a 2 x 2 group of blocks), and
// one more symbol that repeats the last prediction symbol in a run.
constexpr uint32_t EndpointPredictionRepeatSymbol = 256;
constexpr uint32_t EndpointPredictionMinRun = 3;
constexpr uint32_t PredictLeft = 0, PredictUpper = 1, PredictUpperLeft = 2;
// Selector runs: a run-length symbol below the last means run + 3 blocks;
// the last one sends the count, less 3, in variable-length chunks.
constexpr uint32_t SelectorRunMin = 3;
constexpr int32_t SelectorRunLongSymbol = 63;

// Chunk widths of the variable-length counts.
constexpr uint32_t EndpointRunChunkBits = 5;
constexpr uint32_t SelectorRunChunkBits = 8;

// The recent selector indices: new indices go in at a rover that cycles
// through the upper half, and an index used from the history trades places
// with the one halfway to the front.
class CSelectorHistory
{
public:
    explicit CSelectorHistory(uint32_t size) : m_values(size, 0), m_rover(size / 2) {}

    uint32_t GetSize() const { return uint32_t(m_values.size()); }
    uint16_t operator[](uint32_t index) const { return m_values[index]; }

    void Add(uint16_t value)
    {
        m_values[m_rover++] = value;
        if (m_rover == m_values.size())
            m_rover = uint32_t(m_values.size() / 2);
    }

    void Use(uint32_t index)
    {
        if (index != 0)
            std::swap(m_values[index / 2], m_values[index]);
    }

private:
    WorkingVector<uint16_t> m_values;
    uint32_t m_rover;
};

// The ETC1 modifier selector (the two pixel-index bits, most significant
// first) of each ETC1S selector, from most negative to most positive.
constexpr uint8_t ETC1PixelIndex[4] = {3, 2, 0, 1};

uint64_t MakeETC1Word(const ETC1SEndpoint& endpoint, const ETC1SSelector& selector)
{
    // Differential mode with zero deltas: both halves have the base colour
    // and the same intensity table; the flip bit makes no difference.
    uint64_t word = uint64_t(endpoint.r) << 59 | uint64_t(endpoint.g) << 51 | uint64_t(endpoint.b) << 43 |
                    uint64_t(endpoint.intensity) << 37 | uint64_t(endpoint.intensity) << 34 | uint64_t(1) << 33;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
        {
            // Texel (x, y) is pixel-index bit 4x + y.
            const uint32_t bit = 4 * x + y;
            const uint32_t index = ETC1PixelIndex[selector.Get(x, y)];
            word |= uint64_t(index >> 1) << (16 + bit) | uint64_t(index & 1) << bit;
        }
    return word;
}

BasisLZError DecodeEndpoints(uint32_t count, const uint8_t* bytes, uint64_t length,
                             WorkingVector<ETC1SEndpoint>& endpoints)
{
    if (count == 0 || bytes == nullptr)
        return BasisLZError::BadEndpoints;
    CBasisBitReader reader(bytes, length);
    CBasisHuffmanDecoder colourModels[3], intensityModel;
    for (CBasisHuffmanDecoder& model : colourModels)
        if (!ReadBasisHuffmanTable(reader, model))
            return BasisLZError::BadEndpoints;
    if (!ReadBasisHuffmanTable(reader, intensityModel))
        return BasisLZError::BadEndpoints;
    const bool grey = reader.GetBit() != 0;

    endpoints.assign(count, ETC1SEndpoint{});
    int32_t intensity = 0;
    int32_t colour[3] = {16, 16, 16};
    for (ETC1SEndpoint& endpoint : endpoints)
    {
        const int32_t intensityDelta = intensityModel.Decode(reader);
        if (intensityDelta < 0)
            return BasisLZError::BadEndpoints;
        intensity = (intensity + intensityDelta) & 7;
        for (int32_t c = 0; c < (grey ? 1 : 3); ++c)
        {
            const CBasisHuffmanDecoder& model = colourModels[colour[c] <= 9 ? 0 : colour[c] <= 21 ? 1 : 2];
            const int32_t delta = model.Decode(reader);
            if (delta < 0)
                return BasisLZError::BadEndpoints;
            colour[c] = (colour[c] + delta) & 31;
        }
        endpoint.intensity = uint8_t(intensity);
        endpoint.r = uint8_t(colour[0]);
        endpoint.g = uint8_t(colour[grey ? 0 : 1]);
        endpoint.b = uint8_t(colour[grey ? 0 : 2]);
    }
    return reader.Overrun() ? BasisLZError::BadEndpoints : BasisLZError::None;
}

BasisLZError DecodeSelectors(uint32_t count, const uint8_t* bytes, uint64_t length,
                             WorkingVector<ETC1SSelector>& selectors)
{
    if (count == 0 || bytes == nullptr || length == 0)
        return BasisLZError::BadSelectors;
    CBasisBitReader reader(bytes, length);
    // The first two bits once chose codebooks kept outside the file (a
    // global codebook, or a hybrid of it and this one); both must be 0.
    if (reader.GetBits(2) != 0)
        return BasisLZError::ReservedSelectorBits;
    const bool raw = reader.GetBit() != 0;
    selectors.assign(count, ETC1SSelector{});
    if (raw)
    {
        for (ETC1SSelector& selector : selectors)
            for (uint8_t& row : selector.rows)
                row = uint8_t(reader.GetBits(8));
    }
    else
    {
        CBasisHuffmanDecoder deltaModel;
        if (!ReadBasisHuffmanTable(reader, deltaModel))
            return BasisLZError::BadSelectors;
        for (uint8_t& row : selectors[0].rows)
            row = uint8_t(reader.GetBits(8));
        for (uint32_t i = 1; i < count; ++i)
            for (uint32_t j = 0; j < 4; ++j)
            {
                const int32_t delta = deltaModel.Decode(reader);
                if (delta < 0 || delta > 0xFF)
                    return BasisLZError::BadSelectors;
                selectors[i].rows[j] = uint8_t(delta ^ selectors[i - 1].rows[j]);
            }
    }
    return reader.Overrun() ? BasisLZError::BadSelectors : BasisLZError::None;
}
} // namespace

bool ReadBasisHuffmanTable(CBasisBitReader& reader, CBasisHuffmanDecoder& table)
{
    const uint32_t symbolCount = reader.GetBits(14);
    const uint32_t lengthCodeCount = reader.GetBits(5);
    if (lengthCodeCount < 1 || lengthCodeCount > std::size(CodeLengthOrder))
        return false;
    WorkingVector<uint8_t> lengthCodeLengths(std::size(CodeLengthOrder), 0);
    for (uint32_t i = 0; i < lengthCodeCount; ++i)
        lengthCodeLengths[CodeLengthOrder[i]] = uint8_t(reader.GetBits(3));
    CBasisHuffmanDecoder lengthCodes;
    if (!lengthCodes.Build(lengthCodeLengths))
        return false;

    WorkingVector<uint8_t> lengths;
    lengths.reserve(symbolCount);
    while (lengths.size() < symbolCount)
    {
        const int32_t symbol = lengthCodes.Decode(reader);
        if (symbol < 0)
            return false;
        if (symbol <= int32_t(BasisMaxCodeLength))
        {
            lengths.push_back(uint8_t(symbol));
            continue;
        }
        uint32_t run = 0;
        uint8_t value = 0;
        switch (symbol)
        {
        case ShortZeroRun:
            run = reader.GetBits(3) + 3;
            break;
        case LongZeroRun:
            run = reader.GetBits(7) + 11;
            break;
        case ShortRepeat:
        case LongRepeat:
            // Repeats copy the length before, which must be a code.
            if (lengths.empty() || lengths.back() == 0)
                return false;
            value = lengths.back();
            run = symbol == ShortRepeat ? reader.GetBits(2) + 3 : reader.GetBits(7) + 7;
            break;
        default:
            return false;
        }
        if (run > symbolCount - lengths.size())
            return false;
        lengths.insert(lengths.end(), run, value);
    }
    return !reader.Overrun() && table.Build(lengths);
}

BasisLZError DecodeBasisLZCodebooks(uint32_t endpointCount, const uint8_t* endpointBytes, uint64_t endpointLength,
                                    uint32_t selectorCount, const uint8_t* selectorBytes, uint64_t selectorLength,
                                    const uint8_t* tableBytes, uint64_t tableLength, BasisLZCodebooks& codebooks)
{
    BasisLZError error = DecodeEndpoints(endpointCount, endpointBytes, endpointLength, codebooks.endpoints);
    if (error != BasisLZError::None)
        return error;
    error = DecodeSelectors(selectorCount, selectorBytes, selectorLength, codebooks.selectors);
    if (error != BasisLZError::None)
        return error;
    if (tableBytes == nullptr)
        return BasisLZError::BadTables;
    CBasisBitReader reader(tableBytes, tableLength);
    for (CBasisHuffmanDecoder* table : {&codebooks.endpointPrediction, &codebooks.endpointDelta, &codebooks.selector,
                                        &codebooks.selectorHistoryRun})
        if (!ReadBasisHuffmanTable(reader, *table))
            return BasisLZError::BadTables;
    codebooks.selectorHistorySize = reader.GetBits(13);
    return reader.Overrun() ? BasisLZError::BadTables : BasisLZError::None;
}

BasisLZError DecodeETC1SSliceIndices(const BasisLZCodebooks& codebooks, const uint8_t* bytes, uint64_t length,
                                     uint32_t blocksX, uint32_t blocksY, bool pFrame,
                                     WorkingVector<ETC1SBlockIndices>& blocks)
{
    if (pFrame)
        return BasisLZError::PFrame;
    if (blocksX == 0 || blocksY == 0 || bytes == nullptr)
        return BasisLZError::BadSize;
    const uint32_t endpointCount = uint32_t(codebooks.endpoints.size());
    const uint32_t selectorCount = uint32_t(codebooks.selectors.size());
    if (endpointCount == 0 || selectorCount == 0)
        return BasisLZError::BadSlice;
    blocks.assign(size_t(blocksX) * blocksY, ETC1SBlockIndices{});

    CBasisBitReader reader(bytes, length);
    CSelectorHistory history(codebooks.selectorHistorySize);
    // The endpoint indices of the current and the previous block row, and
    // the predictions of the odd row of each 2 x 2 group.
    WorkingVector<uint16_t> rowEndpoints[2] = {WorkingVector<uint16_t>(blocksX, 0), WorkingVector<uint16_t>(blocksX, 0)};
    WorkingVector<uint8_t> oddRowPredictions((blocksX + 1) / 2, 0);
    const uint32_t selectorRunSymbol = selectorCount + history.GetSize();
    uint32_t predictions = 0, lastPredictionSymbol = 0, previousEndpoint = 0;
    uint64_t predictionRun = 0, selectorRun = 0;

    for (uint32_t y = 0; y < blocksY; ++y)
    {
        WorkingVector<uint16_t>& current = rowEndpoints[y & 1];
        const WorkingVector<uint16_t>& above = rowEndpoints[(y & 1) ^ 1];
        for (uint32_t x = 0; x < blocksX; ++x)
        {
            if ((x & 1) == 0)
            {
                if ((y & 1) == 0)
                {
                    if (predictionRun > 0)
                    {
                        --predictionRun;
                        predictions = lastPredictionSymbol;
                    }
                    else
                    {
                        const int32_t symbol = codebooks.endpointPrediction.Decode(reader);
                        if (symbol < 0 || uint32_t(symbol) > EndpointPredictionRepeatSymbol)
                            return BasisLZError::BadSlice;
                        if (uint32_t(symbol) == EndpointPredictionRepeatSymbol)
                        {
                            predictionRun =
                                uint64_t(reader.GetVariableLength(EndpointRunChunkBits)) + EndpointPredictionMinRun - 1;
                            predictions = lastPredictionSymbol;
                        }
                        else
                        {
                            predictions = uint32_t(symbol);
                            lastPredictionSymbol = predictions;
                        }
                    }
                    oddRowPredictions[x / 2] = uint8_t(predictions >> 4);
                }
                else
                {
                    predictions = oddRowPredictions[x / 2];
                }
            }
            const uint32_t prediction = predictions & 3;
            predictions >>= 2;

            // A prediction may only name a neighbour the block has.
            uint32_t endpoint = 0;
            if (prediction == PredictLeft)
            {
                if (x == 0)
                    return BasisLZError::BadSlice;
                endpoint = previousEndpoint;
            }
            else if (prediction == PredictUpper)
            {
                if (y == 0)
                    return BasisLZError::BadSlice;
                endpoint = above[x];
            }
            else if (prediction == PredictUpperLeft)
            {
                if (x == 0 || y == 0)
                    return BasisLZError::BadSlice;
                endpoint = above[x - 1];
            }
            else
            {
                const int32_t delta = codebooks.endpointDelta.Decode(reader);
                if (delta < 0)
                    return BasisLZError::BadSlice;
                endpoint = uint32_t(delta) + previousEndpoint;
                if (endpoint >= endpointCount)
                    endpoint -= endpointCount;
                if (endpoint >= endpointCount)
                    return BasisLZError::BadSlice;
            }
            current[x] = uint16_t(endpoint);
            previousEndpoint = endpoint;

            uint32_t symbol = 0;
            if (selectorRun > 0)
            {
                --selectorRun;
                symbol = selectorCount;
            }
            else
            {
                const int32_t decoded = codebooks.selector.Decode(reader);
                if (decoded < 0 || uint32_t(decoded) > selectorRunSymbol)
                    return BasisLZError::BadSlice;
                symbol = uint32_t(decoded);
                if (symbol == selectorRunSymbol)
                {
                    // A run of blocks that all reuse the front of the history.
                    const int32_t run = codebooks.selectorHistoryRun.Decode(reader);
                    if (run < 0 || run > SelectorRunLongSymbol)
                        return BasisLZError::BadSlice;
                    selectorRun = run == SelectorRunLongSymbol
                                      ? uint64_t(reader.GetVariableLength(SelectorRunChunkBits)) + SelectorRunMin
                                      : uint64_t(run) + SelectorRunMin;
                    --selectorRun;
                    symbol = selectorCount;
                }
            }
            uint32_t selector = 0;
            if (symbol >= selectorCount)
            {
                const uint32_t index = symbol - selectorCount;
                if (index >= history.GetSize())
                    return BasisLZError::BadSlice;
                selector = history[index];
                history.Use(index);
            }
            else
            {
                selector = symbol;
                if (history.GetSize() != 0)
                    history.Add(uint16_t(selector));
            }
            blocks[size_t(y) * blocksX + x] = {uint16_t(endpoint), uint16_t(selector)};
        }
    }
    return reader.Overrun() ? BasisLZError::BadSlice : BasisLZError::None;
}

void MakeETC1Block(const ETC1SEndpoint& endpoint, const ETC1SSelector& selector, uint8_t* block)
{
    const uint64_t word = MakeETC1Word(endpoint, selector);
    for (int i = 0; i < 8; ++i)
        block[i] = uint8_t(word >> (56 - 8 * i));
}

BasisLZError DecodeETC1SImage(const BasisLZCodebooks& codebooks, const uint8_t* colour, uint64_t colourLength,
                              const uint8_t* alpha, uint64_t alphaLength, uint32_t width, uint32_t height,
                              bool pFrame, uint8_t* rgba)
{
    if (width == 0 || height == 0 || rgba == nullptr)
        return BasisLZError::BadSize;
    const uint32_t blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
    WorkingVector<ETC1SBlockIndices> colourBlocks, alphaBlocks;
    BasisLZError error = DecodeETC1SSliceIndices(codebooks, colour, colourLength, blocksX, blocksY, pFrame,
                                                 colourBlocks);
    if (error == BasisLZError::None && alpha != nullptr)
        error = DecodeETC1SSliceIndices(codebooks, alpha, alphaLength, blocksX, blocksY, pFrame, alphaBlocks);
    if (error != BasisLZError::None)
        return error;

    uint8_t texels[16 * 3], alphaTexels[16 * 3];
    for (uint32_t by = 0; by < blocksY; ++by)
        for (uint32_t bx = 0; bx < blocksX; ++bx)
        {
            const size_t block = size_t(by) * blocksX + bx;
            const ETC1SBlockIndices& c = colourBlocks[block];
            DecodeETC1Block(MakeETC1Word(codebooks.endpoints[c.endpoint], codebooks.selectors[c.selector]), texels);
            if (alpha != nullptr)
            {
                const ETC1SBlockIndices& a = alphaBlocks[block];
                DecodeETC1Block(MakeETC1Word(codebooks.endpoints[a.endpoint], codebooks.selectors[a.selector]),
                                alphaTexels);
            }
            const uint32_t columns = std::min(4u, width - 4 * bx), rows = std::min(4u, height - 4 * by);
            for (uint32_t y = 0; y < rows; ++y)
            {
                uint8_t* out = rgba + (size_t(4 * by + y) * width + 4 * bx) * 4;
                for (uint32_t x = 0; x < columns; ++x, out += 4)
                {
                    const uint32_t t = 4 * y + x;
                    out[0] = texels[3 * t];
                    out[1] = texels[3 * t + 1];
                    out[2] = texels[3 * t + 2];
                    // Alpha slices code alpha as grey; its green is taken.
                    out[3] = alpha != nullptr ? alphaTexels[3 * t + 1] : 255;
                }
            }
        }
    return BasisLZError::None;
}

} // namespace keltexture
