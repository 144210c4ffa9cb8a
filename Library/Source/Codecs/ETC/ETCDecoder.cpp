#include "Codecs/ETC/ETCDecoder.h"
#include "Codecs/ETC/ETCTables.h"

#include "Core/ThreadPool.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace keltexture
{
namespace
{

// The texel index whose texels are transparent in a punch-through block whose
// opaque bit is clear.
constexpr uint32_t TransparentIndex = 2;

// `count` bits of `word` whose lowest is bit `low`.
constexpr uint32_t Bits(uint64_t word, unsigned low, unsigned count)
{
    return uint32_t(word >> low) & ((1u << count) - 1u);
}

constexpr uint8_t Clamp255(int value) { return uint8_t(std::clamp(value, 0, 255)); }

// Widening of an n-bit colour value to 8 bits by bit replication (x 17 for 4
// bits).
constexpr int Expand4(uint32_t v) { return int(v * 17u); }
constexpr int Expand5(uint32_t v) { return int((v << 3) | (v >> 2)); }
constexpr int Expand6(uint32_t v) { return int((v << 2) | (v >> 4)); }
constexpr int Expand7(uint32_t v) { return int((v << 1) | (v >> 6)); }

// The 2-bit index of texel i (= 4x + y): its high bit is bit 16 + i, its low
// bit bit i of the block.
constexpr uint32_t TexelIndex(uint64_t block, unsigned i)
{
    return (Bits(block, 16 + i, 1) << 1) | Bits(block, i, 1);
}

// Row-major position of texel i (i = 4x + y) in a 4x4 block buffer.
constexpr unsigned RowMajor(unsigned i) { return (i & 3u) * 4u + (i >> 2); }

// A 5-bit base value plus the signed 3-bit difference of differential mode.
// A sum outside 0..31 selects one of the ETC2 modes.
constexpr int DifferentialSum(uint64_t block, unsigned baseLow)
{
    const int base = int(Bits(block, baseLow, 5));
    const int delta = int(Bits(block, baseLow - 3, 3) ^ 4u) - 4;
    return base + delta;
}

constexpr bool InFiveBits(int v) { return v >= 0 && v <= 31; }

enum class ColourMode { Differential, T, H, Planar };

// The mode of a block read as differential (an RGB block with bit 33 set, and
// every punch-through block): the first of its red, green and blue sums that
// leaves 0..31 selects T, H or planar mode.
ColourMode GetDifferentialMode(uint64_t block)
{
    if (!InFiveBits(DifferentialSum(block, 59)))
        return ColourMode::T;
    if (!InFiveBits(DifferentialSum(block, 51)))
        return ColourMode::H;
    if (!InFiveBits(DifferentialSum(block, 43)))
        return ColourMode::Planar;
    return ColourMode::Differential;
}

// Writes every texel the colour its 2-bit index selects from the palette of
// its sub-block; bit i of `secondSubBlock` puts texel i in palettes[1]. With
// `alpha`, texels of index 2 get alpha 0 when `transparency` is set (their
// palette entry is black) and all other texels alpha 255.
void WriteIndexedTexels(uint64_t block, const uint8_t palettes[][4][3], uint32_t secondSubBlock, bool transparency,
                        uint8_t* rgb, uint8_t* alpha)
{
    for (unsigned i = 0; i < 16; ++i)
    {
        const uint32_t index = TexelIndex(block, i);
        const unsigned out = RowMajor(i);
        std::memcpy(rgb + out * 3, palettes[(secondSubBlock >> i) & 1u][index], 3);
        if (alpha)
            alpha[out] = transparency && index == TransparentIndex ? 0 : 255;
    }
}

// Texels of the second sub-block: the right half (numbers 8-15), or the bottom
// half (y = 2, 3) when the flip bit is set.
constexpr uint32_t RightHalf = 0xFF00, BottomHalf = 0xCCCC;

// Individual and differential modes: two sub-blocks, each a base colour moved
// by the intensity modifiers of its table codeword. With `alpha`, the block is
// a punch-through block: when its opaque bit (33) is clear, texel index 0
// keeps the base colour and index 2 is transparent.
void DecodeSubBlocks(uint64_t block, const int base[2][3], uint8_t* rgb, uint8_t* alpha)
{
    const bool transparency = alpha != nullptr && Bits(block, 33, 1) == 0;
    uint8_t palettes[2][4][3];
    for (unsigned sub = 0; sub < 2; ++sub)
    {
        const int* steps = ETCIntensityModifiers[Bits(block, sub == 0 ? 37 : 34, 3)];
        const int modifiers[4] = {transparency ? 0 : steps[0], steps[1], -steps[0], -steps[1]};
        for (unsigned index = 0; index < 4; ++index)
            for (unsigned c = 0; c < 3; ++c)
                palettes[sub][index][c] =
                    transparency && index == TransparentIndex ? 0 : Clamp255(base[sub][c] + modifiers[index]);
    }
    WriteIndexedTexels(block, palettes, Bits(block, 32, 1) ? BottomHalf : RightHalf, transparency, rgb, alpha);
}

// Base colours of differential mode: 5-bit values and 5-bit sums.
void GetDifferentialBaseColours(uint64_t block, int base[2][3])
{
    for (unsigned c = 0; c < 3; ++c)
    {
        const unsigned low = 59 - 8 * c;
        base[0][c] = Expand5(Bits(block, low, 5));
        base[1][c] = Expand5(uint32_t(DifferentialSum(block, low)) & 31u);
    }
}

// T and H modes: one palette of four paint colours. With `alpha` (the opaque
// bit is clear) index 2 is transparent.
void WritePaintColours(uint64_t block, uint8_t (&paint)[4][3], uint8_t* rgb, uint8_t* alpha)
{
    if (alpha)
        std::memset(paint[TransparentIndex], 0, 3);
    WriteIndexedTexels(block, &paint, 0, alpha != nullptr, rgb, alpha);
}

void DecodeTMode(uint64_t block, uint8_t* rgb, uint8_t* alpha)
{
    const int base1[3] = {Expand4((Bits(block, 59, 2) << 2) | Bits(block, 56, 2)),
                          Expand4(Bits(block, 52, 4)), Expand4(Bits(block, 48, 4))};
    const int base2[3] = {Expand4(Bits(block, 44, 4)), Expand4(Bits(block, 40, 4)),
                          Expand4(Bits(block, 36, 4))};
    const int distance = ETCPaintDistances[(Bits(block, 34, 2) << 1) | Bits(block, 32, 1)];
    uint8_t paint[4][3];
    for (unsigned c = 0; c < 3; ++c)
    {
        paint[0][c] = uint8_t(base1[c]);
        paint[1][c] = Clamp255(base2[c] + distance);
        paint[2][c] = uint8_t(base2[c]);
        paint[3][c] = Clamp255(base2[c] - distance);
    }
    WritePaintColours(block, paint, rgb, alpha);
}

void DecodeHMode(uint64_t block, uint8_t* rgb, uint8_t* alpha)
{
    const uint8_t base1[3] = {uint8_t(Expand4(Bits(block, 59, 4))),
                              uint8_t(Expand4((Bits(block, 56, 3) << 1) | Bits(block, 52, 1))),
                              uint8_t(Expand4((Bits(block, 51, 1) << 3) | Bits(block, 47, 3)))};
    const uint8_t base2[3] = {uint8_t(Expand4(Bits(block, 43, 4))), uint8_t(Expand4(Bits(block, 39, 4))),
                              uint8_t(Expand4(Bits(block, 35, 4)))};
    uint8_t paint[4][3];
    GetETCHModePaintColours(base1, base2, (Bits(block, 34, 1) << 1) | Bits(block, 32, 1), paint);
    WritePaintColours(block, paint, rgb, alpha);
}

// The 48 index bits of an alpha or EAC block; texel i's 3-bit index is at
// bits 45 - 3i.
uint64_t ReadAlphaIndices(const uint8_t* block)
{
    uint64_t bits = 0;
    for (unsigned b = 2; b < 8; ++b)
        bits = (bits << 8) | block[b];
    return bits;
}

// Joins a decoded colour block and its alpha into RGBA texels.
void InterleaveRGBA(const uint8_t* rgb, const uint8_t* alpha, uint8_t* rgba)
{
    for (unsigned t = 0; t < 16; ++t)
    {
        std::memcpy(rgba + t * 4, rgb + t * 3, 3);
        rgba[t * 4 + 3] = alpha[t];
    }
}

} // namespace

uint32_t GetETCDecodedBytesPerTexel(PixelType format)
{
    switch (format.PixelTypeID)
    {
    case ETC1:
    case ETC2_RGB: return 3;
    case ETC2_RGBA:
    case ETC2_RGB_A1: return 4;
    case EAC_R11: return 2;
    case EAC_RG11: return 4;
    default: return 0;
    }
}

uint32_t GetETCBlockBytes(PixelType format)
{
    switch (format.PixelTypeID)
    {
    case ETC1:
    case ETC2_RGB:
    case ETC2_RGB_A1:
    case EAC_R11: return 8;
    case ETC2_RGBA:
    case EAC_RG11: return 16;
    default: return 0;
    }
}

uint64_t ReadETCColourBlock(const uint8_t* block)
{
    uint64_t word = 0;
    for (unsigned b = 0; b < 8; ++b)
        word = (word << 8) | block[b];
    return word;
}

void DecodeETC1Block(uint64_t block, uint8_t* rgb)
{
    int base[2][3];
    if (Bits(block, 33, 1))
        GetDifferentialBaseColours(block, base);
    else
        for (unsigned c = 0; c < 3; ++c)
        {
            base[0][c] = Expand4(Bits(block, 60 - 8 * c, 4));
            base[1][c] = Expand4(Bits(block, 56 - 8 * c, 4));
        }
    DecodeSubBlocks(block, base, rgb, nullptr);
}

void DecodeETCDifferentialPunchThroughBlock(uint64_t block, uint8_t* rgb, uint8_t* alpha)
{
    int base[2][3];
    GetDifferentialBaseColours(block, base);
    DecodeSubBlocks(block, base, rgb, alpha);
}

void DecodeETCTModeBlock(uint64_t block, uint8_t* rgb) { DecodeTMode(block, rgb, nullptr); }
void DecodeETCHModeBlock(uint64_t block, uint8_t* rgb) { DecodeHMode(block, rgb, nullptr); }
void DecodeETCTModePunchThroughBlock(uint64_t block, uint8_t* rgb, uint8_t* alpha) { DecodeTMode(block, rgb, alpha); }
void DecodeETCHModePunchThroughBlock(uint64_t block, uint8_t* rgb, uint8_t* alpha) { DecodeHMode(block, rgb, alpha); }

void GetETCHModePaintColours(const uint8_t* base1, const uint8_t* base2, uint32_t distanceHighBits,
                             uint8_t paint[4][3])
{
    const uint32_t value1 = uint32_t(base1[0]) << 16 | uint32_t(base1[1]) << 8 | base1[2];
    const uint32_t value2 = uint32_t(base2[0]) << 16 | uint32_t(base2[1]) << 8 | base2[2];
    const int distance = ETCPaintDistances[((distanceHighBits & 3u) << 1) | (value1 >= value2 ? 1u : 0u)];
    for (unsigned c = 0; c < 3; ++c)
    {
        paint[0][c] = Clamp255(base1[c] + distance);
        paint[1][c] = Clamp255(base1[c] - distance);
        paint[2][c] = Clamp255(base2[c] + distance);
        paint[3][c] = Clamp255(base2[c] - distance);
    }
}

void DecodeETCPlanarBlock(uint64_t block, uint8_t* rgb)
{
    // Origin O, horizontal end H (x = 4) and vertical end V (y = 4); red and
    // blue have 6 bits, green 7.
    const int origin[3] = {Expand6(Bits(block, 57, 6)), Expand7((Bits(block, 56, 1) << 6) | Bits(block, 49, 6)),
                           Expand6((Bits(block, 48, 1) << 5) | (Bits(block, 43, 2) << 3) | Bits(block, 39, 3))};
    const int horizontal[3] = {Expand6((Bits(block, 34, 5) << 1) | Bits(block, 32, 1)),
                               Expand7(Bits(block, 25, 7)), Expand6(Bits(block, 19, 6))};
    const int vertical[3] = {Expand6(Bits(block, 13, 6)), Expand7(Bits(block, 6, 7)), Expand6(Bits(block, 0, 6))};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (unsigned c = 0; c < 3; ++c)
            {
                const int value = (x * (horizontal[c] - origin[c]) + y * (vertical[c] - origin[c]) +
                                   4 * origin[c] + 2) >> 2;
                rgb[(y * 4 + x) * 3 + c] = Clamp255(value);
            }
}

void DecodeETC2ColourBlock(uint64_t block, uint8_t* rgb)
{
    if (!Bits(block, 33, 1))
        return DecodeETC1Block(block, rgb);
    switch (GetDifferentialMode(block))
    {
    case ColourMode::T: return DecodeETCTModeBlock(block, rgb);
    case ColourMode::H: return DecodeETCHModeBlock(block, rgb);
    case ColourMode::Planar: return DecodeETCPlanarBlock(block, rgb);
    case ColourMode::Differential: return DecodeETC1Block(block, rgb);
    }
}

void DecodeETC2PunchThroughBlock(uint64_t block, uint8_t* rgb, uint8_t* alpha)
{
    const bool opaque = Bits(block, 33, 1) != 0;
    switch (GetDifferentialMode(block))
    {
    case ColourMode::Differential: DecodeETCDifferentialPunchThroughBlock(block, rgb, alpha); return;
    case ColourMode::T:
        if (!opaque)
            return DecodeETCTModePunchThroughBlock(block, rgb, alpha);
        DecodeETCTModeBlock(block, rgb);
        break;
    case ColourMode::H:
        if (!opaque)
            return DecodeETCHModePunchThroughBlock(block, rgb, alpha);
        DecodeETCHModeBlock(block, rgb);
        break;
    case ColourMode::Planar: DecodeETCPlanarBlock(block, rgb); break;
    }
    std::memset(alpha, 255, 16);
}

void DecodeETC2AlphaBlock(const uint8_t* block, uint8_t* alpha)
{
    const int base = block[0];
    const int multiplier = block[1] >> 4;
    const int* modifiers = ETCAlphaModifiers[block[1] & 15u];
    const uint64_t indices = ReadAlphaIndices(block);
    for (unsigned i = 0; i < 16; ++i)
        alpha[RowMajor(i)] = Clamp255(base + modifiers[Bits(indices, 45 - 3 * i, 3)] * multiplier);
}

void DecodeEACBlock(const uint8_t* block, bool isSigned, uint16_t* values)
{
    const int multiplier = block[1] >> 4;
    const int* modifiers = ETCAlphaModifiers[block[1] & 15u];
    const uint64_t indices = ReadAlphaIndices(block);
    // Base scaled to 11 bits: unsigned bases sit in the middle of their step
    // (x 8 + 4); a signed base of -128 counts as -127.
    const int base = isSigned ? std::max(int(int8_t(block[0])), -127) * 8 : block[0] * 8 + 4;
    for (unsigned i = 0; i < 16; ++i)
    {
        const int modifier = modifiers[Bits(indices, 45 - 3 * i, 3)];
        // A multiplier of 0 applies the modifier unscaled, at 11-bit precision.
        const int value = base + (multiplier == 0 ? modifier : modifier * multiplier * 8);
        uint16_t out;
        if (isSigned)
        {
            const int v = std::clamp(value, -1023, 1023);
            const int magnitude = v < 0 ? -v : v;
            const int expanded = (magnitude << 5) | (magnitude >> 5);
            out = uint16_t(int16_t(v < 0 ? -expanded : expanded));
        }
        else
        {
            const int v = std::clamp(value, 0, 2047);
            out = uint16_t((v << 5) | (v >> 6));
        }
        values[RowMajor(i)] = out;
    }
}

uint32_t DecompressETC(const uint8_t* blocks, uint8_t* output, uint32_t width, uint32_t height,
                       PixelType format, bool isSigned, uint32_t maxThreads)
{
    const uint32_t texelBytes = GetETCDecodedBytesPerTexel(format);
    const uint64_t byteCount = uint64_t(width) * height * texelBytes;
    if (texelBytes == 0 || byteCount > std::numeric_limits<uint32_t>::max())
        return 0;
    if (!blocks || !output)
        return uint32_t(byteCount);

    const uint32_t blockBytes = GetETCBlockBytes(format);
    const uint32_t blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
    const size_t rowBytes = size_t(width) * texelBytes;
    // Each block row writes only its own four texel rows.
    ForEachBlockRow(blocksY, blocksX, maxThreads, [&](uint64_t blockRow) {
        const uint32_t by = uint32_t(blockRow);
        uint8_t rgb[16 * 3], alpha[16];
        uint16_t red[16], green[16];
        // One decoded block in the output layout, row-major.
        uint8_t texels[16 * 4];
        for (uint32_t bx = 0; bx < blocksX; ++bx)
        {
            const uint8_t* block = blocks + (size_t(by) * blocksX + bx) * blockBytes;
            switch (format.PixelTypeID)
            {
            case ETC1:
            case ETC2_RGB: DecodeETC2ColourBlock(ReadETCColourBlock(block), texels); break;
            case ETC2_RGBA:
                DecodeETC2AlphaBlock(block, alpha);
                DecodeETC2ColourBlock(ReadETCColourBlock(block + 8), rgb);
                InterleaveRGBA(rgb, alpha, texels);
                break;
            case ETC2_RGB_A1:
                DecodeETC2PunchThroughBlock(ReadETCColourBlock(block), rgb, alpha);
                InterleaveRGBA(rgb, alpha, texels);
                break;
            case EAC_R11:
                DecodeEACBlock(block, isSigned, red);
                std::memcpy(texels, red, sizeof(red));
                break;
            default: // EAC_RG11
                DecodeEACBlock(block, isSigned, red);
                DecodeEACBlock(block + 8, isSigned, green);
                for (unsigned t = 0; t < 16; ++t)
                {
                    std::memcpy(texels + t * 4, &red[t], 2);
                    std::memcpy(texels + t * 4 + 2, &green[t], 2);
                }
                break;
            }
            // Texels beyond the surface's right and bottom edges are dropped.
            const uint32_t columns = std::min(4u, width - bx * 4), rows = std::min(4u, height - by * 4);
            for (uint32_t y = 0; y < rows; ++y)
                std::memcpy(output + size_t(by * 4 + y) * rowBytes + size_t(bx) * 4 * texelBytes,
                            texels + y * 4 * texelBytes, size_t(columns) * texelBytes);
        }
    });
    return uint32_t(byteCount);
}

} // namespace keltexture
