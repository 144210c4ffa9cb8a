// The image side of our ETC encoder kit: block records, the sorted list of
// unfinished blocks, one search iteration per call, and the encoded bytes.
// Follows the ETC1, ETC2 and EAC block definitions of the Khronos Data Format
// Specification; the block searches are in ETCKitColour.cpp and
// ETCKitScalar.cpp.
#include "Codecs/ETC/ETCEncoderKit.h"
#include "Codecs/ETC/ETCKitSearch.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace keltexture
{
namespace
{

// A float channel clamped to [low, high] and scaled; anything not finite
// reads as 0.
float ReadChannel(float value, float low, float high, float scale)
{
    // std::clamp alone would pass NaN through, since every comparison with NaN is false, so any
    // non-finite value, infinities included, is replaced first; a signed EAC value of -inf
    // therefore reads as 0, not -1023.
    if (!std::isfinite(value))
        value = 0.0f;
    return std::clamp(value, low, high) * scale;
}

// Texel (x, y) of block `blockIndex`, with texels beyond the image repeating
// its last column and row.
const float* BlockTexel(const ETCKitImage& image, uint32_t blockIndex, uint32_t x, uint32_t y)
{
    // Blocks are numbered in raster order. With blockColumns 3, block 4 is bx 1, by 1; at x 3 in
    // an image 6 wide, sx is min(7, 5) = 5, so the last column repeats.
    const uint32_t bx = blockIndex % image.blockColumns, by = blockIndex / image.blockColumns;
    const uint32_t sx = std::min(bx * 4 + x, image.width - 1), sy = std::min(by * 4 + y, image.height - 1);
    // Each source texel is four floats, hence the factor 4 on the texel offset.
    return image.source + (size_t(sy) * image.width + sx) * 4;
}

void ReadColourTexels(const ETCKitImage& image, uint32_t blockIndex, bool punchThrough, ETCColourTexels& texels)
{
    // Reset here because the loop only ORs into it.
    texels.anyTransparent = false;
    for (uint32_t r = 0; r < 16; ++r)
    {
        const float* t = BlockTexel(image, blockIndex, r & 3u, r >> 2);
        for (unsigned c = 0; c < 3; ++c)
            texels.rgb[r][c] = ReadChannel(t[c], 0.0f, 1.0f, 255.0f);
        texels.transparent[r] = punchThrough && ReadChannel(t[3], 0.0f, 1.0f, 1.0f) < 0.5f;
        texels.anyTransparent |= texels.transparent[r];
    }
}

// Channel `channel` of the block's texels on the scale of `layout`.
void ReadScalarTexels(const ETCKitImage& image, uint32_t blockIndex, unsigned channel, ETCScalarLayout layout,
                      float* values)
{
    // Scales by layout: Alpha8 gives 0..255, UnsignedEAC 0..2047, SignedEAC -1023..1023.
    for (uint32_t r = 0; r < 16; ++r)
    {
        const float v = BlockTexel(image, blockIndex, r & 3u, r >> 2)[channel];
        switch (layout)
        {
        case ETCScalarLayout::Alpha8: values[r] = ReadChannel(v, 0.0f, 1.0f, 255.0f); break;
        case ETCScalarLayout::UnsignedEAC: values[r] = ReadChannel(v, 0.0f, 1.0f, 2047.0f); break;
        case ETCScalarLayout::SignedEAC: values[r] = ReadChannel(v, -1.0f, 1.0f, 1023.0f); break;
        }
    }
}

// What a format's block holds: an optional scalar part in words[0] (alpha,
// or red), and a colour part or a second scalar part in the last word.
struct BlockParts
{
    // When false, the colour field is ignored.
    bool hasColour;
    ETCColourLayout colour;
    unsigned scalarCount; // 0, 1 or 2
    // Ignored when scalarCount is 0.
    ETCScalarLayout scalar;
    // Scalar part s reads channel firstScalarChannel + s: alpha (3) for RGBA8, red and then green
    // (0, 1) for the EAC formats.
    unsigned firstScalarChannel;
};

BlockParts GetBlockParts(ETCKitFormat format)
{
    switch (format)
    {
    case ETCKitFormat::ETC1: return {true, ETCColourLayout::ETC1, 0, ETCScalarLayout::Alpha8, 0};
    case ETCKitFormat::RGB8:
    case ETCKitFormat::SRGB8: return {true, ETCColourLayout::ETC2, 0, ETCScalarLayout::Alpha8, 0};
    case ETCKitFormat::RGBA8:
    case ETCKitFormat::SRGBA8: return {true, ETCColourLayout::ETC2, 1, ETCScalarLayout::Alpha8, 3};
    case ETCKitFormat::RGB8A1:
    case ETCKitFormat::SRGB8A1: return {true, ETCColourLayout::PunchThrough, 0, ETCScalarLayout::Alpha8, 0};
    case ETCKitFormat::R11: return {false, ETCColourLayout::ETC2, 1, ETCScalarLayout::UnsignedEAC, 0};
    case ETCKitFormat::SignedR11: return {false, ETCColourLayout::ETC2, 1, ETCScalarLayout::SignedEAC, 0};
    case ETCKitFormat::RG11: return {false, ETCColourLayout::ETC2, 2, ETCScalarLayout::UnsignedEAC, 0};
    // SignedRG11 is the only kit format that reaches this case; InitialiseETCBlocks refuses
    // Unknown.
    default: return {false, ETCColourLayout::ETC2, 2, ETCScalarLayout::SignedEAC, 0};
    }
}

} // namespace

ETCKitImage MakeETCKitImage(const float* source, uint32_t width, uint32_t height)
{
    ETCKitImage image;
    image.source = source;
    image.width = width;
    image.height = height;
    // Ceiling of width / 4, computed without adding 3 so that widths near 2^32 cannot overflow;
    // width 10 gives 2 + 1 = 3 columns.
    image.blockColumns = width / 4 + (width % 4 != 0 ? 1 : 0);
    image.blockRows = height / 4 + (height % 4 != 0 ? 1 : 0);
    // Sizes within 3 of 2^32 have no 32-bit extended size; the block counts
    // above stay exact and InitialiseETCBlocks refuses such images.
    image.extendedWidth = uint32_t(std::min<uint64_t>(uint64_t(image.blockColumns) * 4, UINT32_MAX));
    image.extendedHeight = uint32_t(std::min<uint64_t>(uint64_t(image.blockRows) * 4, UINT32_MAX));
    return image;
}

ETCEncodingBits GetETCEncodingBits(ETCKitFormat format)
{
    switch (format)
    {
    case ETCKitFormat::ETC1: return ETCEncodingBits::ETC1;
    case ETCKitFormat::RGB8:
    case ETCKitFormat::SRGB8: return ETCEncodingBits::RGB8;
    case ETCKitFormat::RGBA8:
    case ETCKitFormat::SRGBA8: return ETCEncodingBits::RGBA8;
    case ETCKitFormat::R11:
    case ETCKitFormat::SignedR11: return ETCEncodingBits::R11;
    case ETCKitFormat::RG11:
    case ETCKitFormat::SignedRG11: return ETCEncodingBits::RG11;
    case ETCKitFormat::RGB8A1:
    case ETCKitFormat::SRGB8A1: return ETCEncodingBits::RGB8A1;
    default: return ETCEncodingBits::None;
    }
}

uint32_t GetETCEncodingBitsBlockBytes(ETCEncodingBits bits)
{
    switch (bits)
    {
    case ETCEncodingBits::None: return 0;
    case ETCEncodingBits::RGBA8:
    // Two 64-bit words per block; all other known formats have one.
    case ETCEncodingBits::RG11: return 16;
    default: return 8;
    }
}

void InitialiseETCBlocks(ETCKitImage& image)
{
    // Every failed check ORs in its own error bit, so one call reports all the problems before the
    // single test below returns.
    if (GetETCEncodingBits(image.format) == ETCEncodingBits::None)
        image.status |= ETCErrorUnknownFormat;
    if (image.source == nullptr || image.width == 0 || image.height == 0)
        image.status |= ETCErrorNoSource;
    if (image.errorMetric != ETCErrorMetricRec709)
        image.status |= ETCErrorUnknownErrorMetric;
    const uint64_t blockCount = uint64_t(image.blockColumns) * image.blockRows;
    // Refuses images whose padded width or height, or whose block count, does not fit 32 bits.
    if (uint64_t(image.blockColumns) * 4 > UINT32_MAX || uint64_t(image.blockRows) * 4 > UINT32_MAX ||
        blockCount > UINT32_MAX)
        image.status |= ETCErrorTooLarge;
    if (image.status >= ETCStatusFirstError)
        return;

    // Non-finite input only raises a warning; ReadChannel reads such values as 0.
    const size_t values = size_t(image.width) * image.height * 4;
    for (size_t i = 0; i < values; ++i)
        if (!std::isfinite(image.source[i]))
        {
            image.status |= ETCWarningNonFiniteInput;
            break;
        }
    image.blocks.assign(size_t(blockCount), ETCKitBlock());
    image.sortedBlocks.resize(size_t(blockCount));
    // The list starts as every block index, 0 to n - 1, before any search has run.
    std::iota(image.sortedBlocks.begin(), image.sortedBlocks.end(), 0u);
}

void IterateETCBlock(ETCKitImage& image, uint32_t blockIndex)
{
    ETCKitBlock& block = image.blocks[blockIndex];
    if (block.finished)
        return;
    const BlockParts parts = GetBlockParts(image.format);
    // The iteration count doubles as the search stage handed to each part.
    const uint32_t stage = block.iterations;
    const uint32_t colourStages = parts.hasColour ? GetETCColourStageCount(parts.colour) : 0;
    const uint32_t scalarStages = parts.scalarCount ? GetETCScalarStageCount() : 0;

    float* partErrors = block.partErrors;
    unsigned word = 0;
    // Scalar parts fill words[0] onwards and the colour part takes the next word. RGBA8 keeps
    // alpha in word 0 and colour in word 1; ETC1 keeps colour in word 0.
    for (unsigned s = 0; s < parts.scalarCount; ++s, ++word)
        if (stage < scalarStages && (stage == 0 || partErrors[word] > 0))
        {
            float values[16];
            ReadScalarTexels(image, blockIndex, parts.firstScalarChannel + s, parts.scalar, values);
            SearchETCScalarBlock(values, parts.scalar, stage, block.words[word], partErrors[word]);
        }
    if (parts.hasColour && stage < colourStages && (stage == 0 || partErrors[word] > 0))
    {
        ETCColourTexels texels;
        ReadColourTexels(image, blockIndex, parts.colour == ETCColourLayout::PunchThrough, texels);
        SearchETCColourBlock(texels, parts.colour, stage, block.words[word], partErrors[word]);
    }

    block.error = partErrors[0] + partErrors[1];
    block.iterations = uint8_t(stage + 1);
    // The block is done once it is exact or has run as many iterations as its longer part has
    // stages.
    block.finished = block.error == 0 || block.iterations >= std::max(colourStages, scalarStages);
}

uint32_t SortUnfinishedETCBlocks(ETCKitImage& image)
{
    WorkingVector<uint32_t>& list = image.sortedBlocks;
    // Drops finished blocks first, so the list holds only blocks that can still take an iteration
    // and its size is the unfinished count.
    list.erase(std::remove_if(list.begin(), list.end(), [&](uint32_t b) { return image.blocks[b].finished; }),
               list.end());
    std::sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) {
        const float ea = image.blocks[a].error, eb = image.blocks[b].error;
        // Worst error first; equal errors keep index order, so the ordering is the same whichever
        // threads produced the errors.
        return ea != eb ? ea > eb : a < b;
    });
    return uint32_t(list.size());
}

void WriteETCBlockBits(ETCKitImage& image, uint32_t blockIndex)
{
    const uint32_t blockBytes = GetETCEncodingBitsBlockBytes(GetETCEncodingBits(image.format));
    // Each block writes only its own blockBytes slice, so blocks can be written concurrently.
    // encodedBytes must already hold a slice for every block.
    uint8_t* out = image.encodedBytes.data() + size_t(blockIndex) * blockBytes;
    const ETCKitBlock& block = image.blocks[blockIndex];
    for (uint32_t half = 0; half < blockBytes / 8; ++half)
        StoreETCWord(block.words[half], out + 8 * half);
}

void ReleaseETCBlocks(ETCKitImage& image)
{
    // After this the block records are gone, so IterateETCBlock and WriteETCBlockBits must not be
    // called again on this image.
    image.blocks = {};
    image.sortedBlocks = {};
}

} // namespace keltexture
