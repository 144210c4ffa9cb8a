// The BasisLZ bitstream writer (the KTX 2.0 specification's BasisLZ/ETC1S
// appendix): bits least significant first, length-limited canonical Huffman
// codes (RFC 1951 code assignment) and their compressed tables, the endpoint
// and selector codebooks, the four slice tables and the slices themselves.
//
// A slice is coded by simulating its decoder block by block (endpoint
// prediction per 2 x 2 blocks with runs, endpoint deltas, selector history
// with runs), so what is written is exactly what decoders read back. Slices
// are coded twice: once to count the symbols of the shared tables, once to
// write them.
#pragma once

#include "Codecs/Basis/BasisLZDecoder.h"
#include "Core/KeptMemory.h"

#include <cstdint>
#include <vector>

namespace keltexture
{

// Bits written least significant first into bytes.
class BasisBitWriter
{
public:
    void Put(uint32_t value, uint32_t bits);
    // A Huffman code of `length` bits, its most significant bit first.
    void PutCode(uint32_t code, uint32_t length);
    WorkingVector<uint8_t> Finish() const { return bytes; }
    uint64_t GetBitCount() const { return bitCount; }

private:
    WorkingVector<uint8_t> bytes;
    uint64_t bitCount = 0;
};

// A Huffman model: a code length and a canonical code per symbol. Built from
// symbol counts; every model has at least two coded symbols, so that even a
// one-symbol alphabet gives decoders a complete code of one-bit codes.
struct BasisHuffmanModel
{
    WorkingVector<uint8_t> lengths;
    WorkingVector<uint16_t> codes;

    void Build(const WorkingVector<uint32_t>& counts, uint32_t maxLength = BasisMaxCodeLength);
    void Write(BasisBitWriter& writer, uint32_t symbol) const { writer.PutCode(codes[symbol], lengths[symbol]); }
    // The table as BasisLZ stores it: the used symbol count, the code-length
    // code lengths in their transmission order, then the code lengths with
    // runs of zeros and of repeats.
    void WriteTable(BasisBitWriter& writer) const;
};

// Channel ch (0 red, 1 green, 2 blue) of an endpoint's 5-bit colour.
inline uint8_t GetEndpointChannel(const ETC1SEndpoint& e, uint32_t ch) { return ch == 0 ? e.r : ch == 1 ? e.g : e.b; }
inline void SetEndpointChannel(ETC1SEndpoint& e, uint32_t ch, uint8_t value)
{
    (ch == 0 ? e.r : ch == 1 ? e.g : e.b) = value;
}
// The selector of texel t (x, y at 4y + x) of an entry.
inline uint32_t GetSelector(const ETC1SSelector& s, uint32_t t) { return s.Get(t & 3, t >> 2); }
inline void SetSelector(ETC1SSelector& s, uint32_t t, uint32_t value)
{
    const uint32_t shift = 2 * (t & 3);
    s.rows[t >> 2] = uint8_t((s.rows[t >> 2] & ~(3u << shift)) | (value & 3u) << shift);
}

WorkingVector<uint8_t> WriteETC1SEndpointCodebook(const WorkingVector<ETC1SEndpoint>& endpoints);
WorkingVector<uint8_t> WriteETC1SSelectorCodebook(const WorkingVector<ETC1SSelector>& selectors);

// The codebook references of one slice's blocks, in raster order.
struct ETC1SSliceBlocks
{
    uint32_t blocksX = 0, blocksY = 0;
    WorkingVector<uint16_t> endpoints, selectors;
};

// The size of the selector history kept by our slices.
constexpr uint32_t ETC1SSelectorHistorySize = 64;

// Codes the slices with shared tables: `tables` receives the four slice
// tables and the history size, `slices` each slice's bytes.
void WriteETC1SSlices(const WorkingVector<ETC1SSliceBlocks>& blocks, uint32_t endpointCount, uint32_t selectorCount,
                      WorkingVector<uint8_t>& tables, WorkingVector<WorkingVector<uint8_t>>& slices);

} // namespace keltexture
