// BC1 to BC5 decoder. Interpolated colours use the integer weights 42 and 22
// out of 64 (about 2/3 and 1/3) and interpolated alpha values truncating
// divisions by 7 or 5. Decoders that interpolate exact thirds or round differ
// from this one on interpolated entries only: by up to 3 on colours, 1 on
// alpha.
#include "Codecs/BC/BCCodec.h"
#include "Codecs/BC/BCCommon.h"

#include <cstring>
#include <limits>

namespace keltexture
{
using namespace bc;

namespace
{

// 5- or 6-bit value to 8 bits by bit replication.
constexpr uint32_t Expand5(uint32_t v) { return v << 3 | v >> 2; }
constexpr uint32_t Expand6(uint32_t v) { return v << 2 | v >> 4; }

// Up to 16 texels of up to 4 bytes each: one decoded block.
using DecodedBlock = uint8_t[16 * 4];

void DecodeColourBlock(const uint8_t* block, uint8_t* texels, bool isDXT1)
{
    uint8_t palette[4][4];
    DecodeBCColourPalette(LoadU32(block), palette, isDXT1);
    const uint32_t indices = LoadU32(block + 4);
    for (uint32_t i = 0; i < 16; ++i)
        std::memcpy(texels + 4 * i, palette[(indices >> (2 * i)) & 3], 4);
}

// Writes the decoded values of an interpolated alpha block into byte
// `channel` of texels `texelBytes` apart.
void DecodeAlphaBlock(const uint8_t* block, uint8_t* texels, uint32_t texelBytes, uint32_t channel, bool isSigned)
{
    uint8_t palette[8];
    DecodeBCAlphaPalette(palette, LoadU16(block), isSigned);
    const uint64_t indices = ReadAlphaIndices(block);
    for (uint32_t i = 0; i < 16; ++i)
        texels[texelBytes * i + channel] = palette[(indices >> (3 * i)) & 7];
}

void DecodeBlock(const uint8_t* block, uint8_t* texels, PixelType format, const BCFormatInfo& info, bool isSigned)
{
    switch (format.PixelTypeID)
    {
    case DXT1:
        DecodeColourBlock(block, texels, true);
        break;
    case DXT2: case DXT3:
        DecodeBCExplicitAlphaBlock(block, texels, 4);
        break;
    case DXT4: case DXT5:
        DecodeColourBlock(block + 8, texels, false);
        DecodeAlphaBlock(block, texels, 4, 3, false);
        break;
    default: // BC4, BC5: one block per channel
        for (uint32_t c = 0; c < info.channels; ++c)
            DecodeAlphaBlock(block + 8 * c, texels, info.texelBytes, c, isSigned);
        break;
    }
}

} // namespace

void DecodeBCColourPalette(uint32_t colourWord, uint8_t palette[4][4], bool isDXT1)
{
    const uint32_t colour0 = colourWord & 0xFFFF, colour1 = colourWord >> 16;
    const uint32_t ends[2][3] = {
        {Expand5(colour0 >> 11), Expand6((colour0 >> 5) & 63), Expand5(colour0 & 31)},
        {Expand5(colour1 >> 11), Expand6((colour1 >> 5) & 63), Expand5(colour1 & 31)}};
    const bool threeColours = isDXT1 && colour0 <= colour1;
    for (uint32_t c = 0; c < 3; ++c)
    {
        const uint32_t c0 = ends[0][c], c1 = ends[1][c];
        palette[0][c] = uint8_t(c0);
        palette[1][c] = uint8_t(c1);
        if (threeColours)
        {
            palette[2][c] = uint8_t((c0 + c1) >> 1);
            palette[3][c] = 0;
        }
        else
        {
            palette[2][c] = uint8_t((42 * c0 + 22 * c1) >> 6);
            palette[3][c] = uint8_t((22 * c0 + 42 * c1) >> 6);
        }
    }
    // DXT1 is opaque but for the transparent entry; DXT2-5 take alpha from
    // their alpha block.
    const uint8_t alpha = isDXT1 ? 255 : 0;
    palette[0][3] = palette[1][3] = palette[2][3] = alpha;
    palette[3][3] = threeColours ? 0 : alpha;
}

void DecodeBCAlphaPalette(uint8_t palette[8], uint32_t endpoints, bool isSigned)
{
    int32_t e0 = endpoints & 0xFF, e1 = (endpoints >> 8) & 0xFF;
    int32_t lowest = 0, highest = 255;
    // The values interpolated between: the end points, except that a signed
    // -128 weighs as -127, since both codes mean -1.0.
    int32_t v0 = e0, v1 = e1;
    if (isSigned)
    {
        e0 = int8_t(e0);
        e1 = int8_t(e1);
        v0 = std::max(e0, -127);
        v1 = std::max(e1, -127);
        lowest = -128;
        highest = 127;
    }
    // The end points themselves keep their stored codes; the palette kind is
    // chosen by their values.
    int32_t entries[8] = {e0, e1};
    if (v0 > v1)
    {
        for (int32_t i = 1; i <= 6; ++i)
            entries[1 + i] = ((7 - i) * v0 + i * v1) / 7;
    }
    else
    {
        for (int32_t i = 1; i <= 4; ++i)
            entries[1 + i] = ((5 - i) * v0 + i * v1) / 5;
        entries[6] = lowest;
        entries[7] = highest;
    }
    for (uint32_t i = 0; i < 8; ++i)
        palette[i] = uint8_t(entries[i]);
}

void DecodeBCExplicitAlphaBlock(const uint8_t* block, uint8_t* output, uint32_t rowStride)
{
    uint8_t palette[4][4];
    DecodeBCColourPalette(LoadU32(block + 8), palette, false);
    const uint32_t indices = LoadU32(block + 12);
    for (uint32_t y = 0; y < 4; ++y)
    {
        const uint32_t alphaRow = LoadU16(block + 2 * y);
        uint8_t* row = output + uint64_t(4) * rowStride * y;
        for (uint32_t x = 0; x < 4; ++x)
        {
            std::memcpy(row + 4 * x, palette[(indices >> (2 * (4 * y + x))) & 3], 3);
            row[4 * x + 3] = uint8_t(((alphaRow >> (4 * x)) & 15) * 17);
        }
    }
}

uint32_t DecompressBC(const uint8_t* blocks, uint8_t* output, uint32_t width, uint32_t height,
                      PixelType format, bool isSigned, uint32_t maxThreads)
{
    BCFormatInfo info;
    const bool known = GetBCFormatInfo(format, info);
    // The count is defined by the format; null pointers only ask for it.
    const uint64_t count = uint64_t(width) * height * (known ? info.texelBytes : 4);
    if (!blocks || !output)
        return count <= std::numeric_limits<uint32_t>::max() ? uint32_t(count) : 0;
    if (!known || count > std::numeric_limits<uint32_t>::max())
        return 0;

    const uint64_t blocksX = BlockCount(width), blocksY = BlockCount(height);
    const uint64_t rowBytes = uint64_t(width) * info.texelBytes;
    ForEachBlockRow(blocksY, blocksX, maxThreads, [&](uint64_t by) {
        const uint8_t* block = blocks + by * blocksX * info.blockBytes;
        const uint32_t rows = uint32_t(std::min<uint64_t>(4, height - by * 4));
        for (uint64_t bx = 0; bx < blocksX; ++bx, block += info.blockBytes)
        {
            DecodedBlock texels;
            DecodeBlock(block, texels, format, info, isSigned);
            // Only the part of the block inside the surface reaches the output.
            const uint64_t columns = std::min<uint64_t>(4, width - bx * 4);
            uint8_t* target = output + by * 4 * rowBytes + bx * 4 * info.texelBytes;
            for (uint32_t y = 0; y < rows; ++y)
                std::memcpy(target + y * rowBytes, texels + 4 * y * info.texelBytes, columns * info.texelBytes);
        }
    });
    return uint32_t(count);
}

} // namespace keltexture
