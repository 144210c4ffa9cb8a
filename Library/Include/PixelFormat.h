// Pixel-format ids and variable types: the pure functions every other part of
// the library uses to interpret a texel layout.
//
// A PixelType is 64 bits. With the upper 32 bits zero it is a compressed or
// special format number (VorlunePixelFormat). Otherwise byte i (i = 0..3, from
// the least significant byte) is the letter of channel i ('r','g','b','a',
// 'l','i','d','s','x', or 0 for none) and byte 4 + i its width in bits.
#pragma once

#include "VorluneEnums.h"

#include <array>
#include <cstdint>

namespace keltexture
{

struct PixelType
{
    uint64_t PixelTypeID = 0;

    constexpr PixelType() = default;
    constexpr PixelType(uint64_t id) : PixelTypeID(id) {}
    constexpr PixelType(uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4,
                        uint8_t bits1, uint8_t bits2, uint8_t bits3, uint8_t bits4)
        : PixelTypeID(uint64_t(c1) | uint64_t(c2) << 8 | uint64_t(c3) << 16 | uint64_t(c4) << 24 |
                      uint64_t(bits1) << 32 | uint64_t(bits2) << 40 | uint64_t(bits3) << 48 |
                      uint64_t(bits4) << 56)
    {
    }

    constexpr uint8_t ChannelLetter(unsigned i) const { return uint8_t(PixelTypeID >> (8 * i)); }
    constexpr uint8_t ChannelBits(unsigned i) const { return uint8_t(PixelTypeID >> (32 + 8 * i)); }
    constexpr uint32_t Low() const { return uint32_t(PixelTypeID); }
    constexpr uint32_t High() const { return uint32_t(PixelTypeID >> 32); }

    friend constexpr bool operator==(PixelType a, PixelType b) { return a.PixelTypeID == b.PixelTypeID; }
    friend constexpr bool operator!=(PixelType a, PixelType b) { return a.PixelTypeID != b.PixelTypeID; }
};

// The PixelType spelt as channel letters each followed by its width, in the
// byte order of the id: MakePixelType("a2b10g10r10"). A malformed name (more
// than four channels, a missing width) does not compile.
consteval PixelType MakePixelType(const char* name)
{
    uint64_t id = 0;
    unsigned channel = 0;
    for (const char* c = name; *c != 0; ++channel)
    {
        if (channel == 4 || *c < 'a' || *c > 'z')
            throw "MakePixelType: expected at most four letter-width pairs";
        const uint64_t letter = uint8_t(*c++);
        uint64_t bits = 0;
        while (*c >= '0' && *c <= '9')
            bits = bits * 10 + uint64_t(*c++ - '0');
        if (bits == 0 || bits > 255)
            throw "MakePixelType: each channel needs a width from 1 to 255";
        id |= letter << (8 * channel) | bits << (32 + 8 * channel);
    }
    return PixelType(id);
}

constexpr PixelType StandardPixelTypeRGBA8('r', 'g', 'b', 'a', 8, 8, 8, 8);
constexpr PixelType StandardPixelTypeRGBA16('r', 'g', 'b', 'a', 16, 16, 16, 16);
constexpr PixelType StandardPixelTypeRGBA32('r', 'g', 'b', 'a', 32, 32, 32, 32);

// For each VorluneChannelName, the position (0..3) of that channel in an
// uncompressed PixelType, or -1 when absent. Entry 0 (NoChannel) holds the last
// position without a known letter.
using ChannelMap = std::array<int32_t, NumChannelNames>;

// True for an uncompressed layout (upper 32 bits not zero).
constexpr bool IsUncompressed(PixelType format) { return format.High() != 0; }
// True for a block-compressed number: not uncompressed and not one of the
// eight packed special formats (16-21, 53, 54).
bool IsBlockCompressed(PixelType format);
// True for the packed special formats converted texel by texel.
bool IsSpecialFormat(PixelType format);

VorluneChannelName GetChannelName(uint32_t letter);
uint8_t GetChannelLetter(uint32_t name);

uint32_t GetBitsPerPixel(PixelType format);
void GetMinimumDimensions(PixelType format, uint32_t& x, uint32_t& y, uint32_t& z);
bool GetChannelIndices(PixelType format, ChannelMap& map);
uint32_t GetChannelCount(PixelType format);

// Storage width in bits of a variable type: 8, 16, 32, or 0 above 13.
uint32_t GetVariableTypeBits(uint32_t type);
bool IsVariableTypeSigned(uint32_t type);
bool IsVariableTypeNormalised(uint32_t type);
bool IsVariableTypeFloat(uint32_t type);

bool HasPackedData(PixelType format, uint32_t type);
inline bool HasTypeWidthChannels(PixelType format, uint32_t type) { return !HasPackedData(format, type); }
// True when a texel is exactly GetChannelCount(format) values of the variable
// type: every present channel as wide as the type, no bits held by a
// position whose letter names no channel, and the named channels first (no
// empty position before a named one). HasTypeWidthChannels alone passes
// r8g8b8 with a fourth 8-bit position of letter 0, whose 4-byte texels the
// typed operations would walk as 3-byte ones; b8g8r8x8 names its fourth
// channel and passes.
bool HasTypeSizedTexels(PixelType format, uint32_t type);

// True for the ASTC numbers 27 to 50.
constexpr bool IsASTCFormat(uint64_t id) { return id >= ASTC_4x4 && id <= ASTC_6x6x6; }
// True for the KELTC HDR numbers 55 to 58.
constexpr bool IsKELTCHDRFormat(uint64_t id) { return id >= KELTCI_HDR_6bpp && id <= KELTCII_HDR_8bpp; }

} // namespace keltexture
