// Our ETC1, ETC2 and EAC encoder kit: an image of 4x4 blocks, each searched
// on its own in a bounded number of iterations, with a list of the unfinished
// blocks sorted worst first so that a driver can spend extra iterations where
// they help most. Follows the ETC1, ETC2 and EAC block definitions of the
// Khronos Data Format Specification.
//
// A block's search is deterministic and reads nothing but its own texels, so
// blocks may be iterated on any threads in any order with the same result.
// The kit itself starts no threads: `EncodeETCImage` (ETCEncoder.h) runs its
// phases on the library's pool.
#pragma once

#include <cstdint>
#include <vector>
#include "Core/KeptMemory.h"

namespace keltexture
{

// The kit's image formats. The sRGB variants code exactly like their linear
// twins; only the format tag differs.
enum class ETCKitFormat : uint32_t
{
    Unknown = 0,
    ETC1 = 1,
    RGB8 = 2,
    SRGB8 = 3,
    RGBA8 = 4,
    SRGBA8 = 5,
    R11 = 6,
    SignedR11 = 7,
    RG11 = 8,
    SignedRG11 = 9,
    RGB8A1 = 10,
    SRGB8A1 = 11,
};

// The block layouts the formats are written in.
enum class ETCEncodingBits : uint32_t
{
    None,
    ETC1,   // one colour block of individual or differential mode
    RGB8,   // one colour block of any ETC2 mode
    RGBA8,  // an 8-bit alpha block, then a colour block
    R11,    // one 11-bit EAC block
    RG11,   // two 11-bit EAC blocks, red then green
    RGB8A1, // one colour block with punch-through alpha
};

// The error metric the kit knows: colour differences weighted by the Rec. 709
// luma coefficients.
constexpr uint32_t ETCErrorMetricRec709 = 2;

// Status bits. Bits below ETCStatusFirstError are warnings that leave the
// result usable; the others mean nothing usable was written.
enum ETCStatus : uint32_t
{
    ETCStatusSuccess = 0,
    ETCWarningNonFiniteInput = 1u << 0,  // NaN or infinite texels were read as 0
    ETCStatusFirstError = 1u << 16,
    ETCErrorUnknownFormat = 1u << 16,    // the format has no encoding-bits layout
    ETCErrorNoSource = 1u << 17,         // no texels, or a size of 0
    ETCErrorUnknownErrorMetric = 1u << 18,
    ETCErrorTooLarge = 1u << 19,         // more blocks than 32-bit counts hold
};

// The best encoding of one block found so far.
struct ETCKitBlock
{
    // The block's 8-byte halves as 64-bit words, bit 63 the top bit of byte
    // 0: words[0] is the whole block of the 8-byte layouts, or the first half
    // (alpha, red) of the 16-byte ones.
    uint64_t words[2] = {0, 0};
    // The error of each word's part (alpha or red, then colour or green) and
    // their sum, on the scale of the block's values.
    float partErrors[2] = {0.0f, 0.0f};
    float error = 0.0f;
    uint8_t iterations = 0;
    bool finished = false;
};

// An image being encoded: the source, its blocks and the encoded bytes.
struct ETCKitImage
{
    // width x height texels of four floats, R, G, B, A, rows top to bottom.
    // Texels beyond the image (up to the extended size) repeat its last
    // column and row.
    const float* source = nullptr;
    uint32_t width = 0, height = 0;
    uint32_t extendedWidth = 0, extendedHeight = 0; // rounded up to multiples of 4
    uint32_t blockColumns = 0, blockRows = 0;

    ETCKitFormat format = ETCKitFormat::Unknown;
    uint32_t errorMetric = ETCErrorMetricRec709;
    // The percentage of blocks that get iterations beyond the first (0-100).
    float effort = 0.0f;
    uint32_t status = ETCStatusSuccess;

    WorkingVector<ETCKitBlock> blocks;
    // Indices of the unfinished blocks, worst first after SortUnfinishedETCBlocks.
    WorkingVector<uint32_t> sortedBlocks;
    WorkingVector<uint8_t> encodedBytes;
};

// The image record over `width` x `height` source texels: sizes and block
// counts filled in, nothing allocated.
ETCKitImage MakeETCKitImage(const float* source, uint32_t width, uint32_t height);

ETCEncodingBits GetETCEncodingBits(ETCKitFormat format);
// Bytes per 4x4 block of a layout: 8 or 16, 0 for None.
uint32_t GetETCEncodingBitsBlockBytes(ETCEncodingBits bits);

// Makes one record per block and the list of unfinished blocks (all of them,
// in block order). Sets an error bit when the image cannot be encoded.
void InitialiseETCBlocks(ETCKitImage& image);
// Gives block `blockIndex` one more iteration of its search; a block whose
// search is complete (or exact) becomes finished, and further calls leave it
// as it is. Blocks are independent: different blocks may be iterated at once.
void IterateETCBlock(ETCKitImage& image, uint32_t blockIndex);
// Drops the finished blocks from the sorted list and orders the rest by
// error, largest first (ties by block index). Returns the list's length.
uint32_t SortUnfinishedETCBlocks(ETCKitImage& image);
// Writes block `blockIndex`'s best encoding into the image's encoded bytes
// (raster order).
void WriteETCBlockBits(ETCKitImage& image, uint32_t blockIndex);
// Frees the block records and the sorted list (the encoded bytes stay).
void ReleaseETCBlocks(ETCKitImage& image);

} // namespace keltexture
