// Decoder for BasisLZ-compressed ETC1S images: the endpoint and selector
// codebooks and slice Huffman tables of the global data, and the slices that
// index them block by block. Each decoded block is an ETC1S block, an ETC1
// block in differential mode whose two halves share one colour and one
// intensity table, turned into texels by the ETC1 decoder.
#pragma once

#include "Codecs/Basis/BasisBitReader.h"
#include "Core/KeptMemory.h"

#include <cstdint>
#include <vector>

namespace keltexture
{

// Why BasisLZ data could not be decoded.
enum class BasisLZError
{
    None,
    BadEndpoints,       // endpoint codebook: no entries, or bits that do not decode
    BadSelectors,       // selector codebook: no entries, or bits that do not decode
    ReservedSelectorBits, // the selector codebook's reserved 'global' or 'hybrid' bit
    BadTables,          // the slice Huffman tables
    BadSlice,           // a slice's bits, or an index past a codebook or history
    PFrame,             // a video P-frame, coded against the frame before it
    BadSize,            // no blocks, or an output too small
};

// One endpoint: a 5-bit colour and the 3-bit index of its intensity table.
struct ETC1SEndpoint
{
    uint8_t r = 0, g = 0, b = 0;
    uint8_t intensity = 0;
};

// One selector entry: the 2-bit selector of each texel, four texels a byte
// from the left one in the lowest bits, one byte per row top first.
// Selectors 0 to 3 pick the intensity modifiers -b, -a, +a, +b.
struct ETC1SSelector
{
    uint8_t rows[4] = {};

    uint32_t Get(uint32_t x, uint32_t y) const { return (rows[y] >> (2 * x)) & 3u; }
};

// The decoded global data of a BasisLZ texture: both codebooks, the four
// Huffman tables every slice is coded with, and the size of the selector
// history.
struct BasisLZCodebooks
{
    WorkingVector<ETC1SEndpoint> endpoints;
    WorkingVector<ETC1SSelector> selectors;
    CBasisHuffmanDecoder endpointPrediction;
    CBasisHuffmanDecoder endpointDelta;
    CBasisHuffmanDecoder selector;
    CBasisHuffmanDecoder selectorHistoryRun;
    uint32_t selectorHistorySize = 0;
};

// The endpoint and selector indices of one block.
struct ETC1SBlockIndices
{
    uint16_t endpoint = 0;
    uint16_t selector = 0;
};

// Reads one compressed Huffman table (its code lengths, themselves coded
// with a small Huffman table and runs) and builds its decoder.
bool ReadBasisHuffmanTable(CBasisBitReader& reader, CBasisHuffmanDecoder& table);

// Decodes the codebooks and tables of BasisLZ global data: `endpointCount`
// entries from the endpoint bytes, `selectorCount` from the selector bytes,
// then the slice tables. Bytes after what the entries need are ignored.
BasisLZError DecodeBasisLZCodebooks(uint32_t endpointCount, const uint8_t* endpointBytes, uint64_t endpointLength,
                                    uint32_t selectorCount, const uint8_t* selectorBytes, uint64_t selectorLength,
                                    const uint8_t* tableBytes, uint64_t tableLength, BasisLZCodebooks& codebooks);

// Decodes the codebook indices of every block of one slice of blocksX x
// blocksY blocks, in raster order. P-frames, which reuse blocks of the frame
// before them, are refused.
BasisLZError DecodeETC1SSliceIndices(const BasisLZCodebooks& codebooks, const uint8_t* bytes, uint64_t length,
                                     uint32_t blocksX, uint32_t blocksY, bool pFrame,
                                     WorkingVector<ETC1SBlockIndices>& blocks);

// The 8 bytes of the ETC1 block an endpoint and selector entry stand for.
void MakeETC1Block(const ETC1SEndpoint& endpoint, const ETC1SSelector& selector, uint8_t* block);

// Decodes an image of width x height texels into RGBA8 texels, rows top
// first: the colour slice gives R, G and B; the alpha slice, when given
// (non-null), gives A, else A is 255.
BasisLZError DecodeETC1SImage(const BasisLZCodebooks& codebooks, const uint8_t* colour, uint64_t colourLength,
                              const uint8_t* alpha, uint64_t alphaLength, uint32_t width, uint32_t height,
                              bool pFrame, uint8_t* rgba);

} // namespace keltexture
