/*
 * Answers questions about a PixelType: whether it is uncompressed, special or block compressed,
 * its bits per pixel, its smallest footprint, and its channel letters, names and count.
 * Uncompressed layouts are read position by position through ChannelLetter and ChannelBits over
 * four positions. Compressed ids are looked up in switches and the ASTC footprint table. The
 * variable-type helpers classify channel value types by width, sign, normalisation and float, and
 * HasPackedData and HasTypeSizedTexels match them against a format's channel widths.
 */
#include "PixelFormat.h"

namespace keltexture
{

namespace
{
// Channel letters in VorluneChannelName order; index 0 (NoChannel) has none.
constexpr char ChannelLetters[NumChannelNames] = {0, 'r', 'g', 'b', 'a', 'l', 'i', 'd', 's', 'x'};
} // namespace

// An uncompressed format is never special, whatever its id; otherwise only ids from UYVY to
// GRGB8888, RGBM and RGBD are special.
bool IsSpecialFormat(PixelType format)
{
    if (IsUncompressed(format))
        return false;
    const uint64_t id = format.PixelTypeID;
    return (id >= UYVY && id <= GRGB8888) || id == RGBM || id == RGBD;
}

// Every compressed id that is not special counts as block compressed, ids no switch here lists
// among them.
bool IsBlockCompressed(PixelType format)
{
    return !IsUncompressed(format) && !IsSpecialFormat(format);
}

// Only the low byte of letter is read: 'g' gives index 2, while a zero byte or a letter absent
// from ChannelLetters gives NoChannel.
VorluneChannelName GetChannelName(uint32_t letter)
{
    const char c = char(letter & 0xFF);
    if (c == 0)
        return NoChannel;
    for (uint32_t n = 1; n < NumChannelNames; ++n)
        if (ChannelLetters[n] == c)
            return VorluneChannelName(n);
    return NoChannel;
}

uint8_t GetChannelLetter(uint32_t name)
{
    return name < NumChannelNames ? uint8_t(ChannelLetters[name]) : 0;
}

// Uncompressed formats sum their four channel widths, e.g. 8, 8, 8, 8 gives 32; compressed ids not
// listed below, the ASTC ones among them, give 0.
uint32_t GetBitsPerPixel(PixelType format)
{
    if (IsUncompressed(format))
    {
        uint32_t bits = 0;
        for (unsigned i = 0; i < 4; ++i)
            bits += format.ChannelBits(i);
        return bits;
    }
    switch (format.PixelTypeID)
    {
    case BW1bpp:
        return 1;
    case KELTCI_2bpp_RGB: case KELTCI_2bpp_RGBA: case KELTCII_2bpp:
        return 2;
    case KELTCI_4bpp_RGB: case KELTCI_4bpp_RGBA: case KELTCII_4bpp: case ETC1: case DXT1:
    case VorlunePixelFormatBC4: case ETC2_RGB: case ETC2_RGB_A1: case EAC_R11: case BASISU_ETC1S:
        return 4;
    case KELTCI_HDR_6bpp: case KELTCII_HDR_6bpp:
        return 6;
    case DXT2: case DXT3: case DXT4: case DXT5: case VorlunePixelFormatBC5: case ETC2_RGBA:
    case EAC_RG11: case BASISU_UASTC: case KELTCI_HDR_8bpp: case KELTCII_HDR_8bpp:
        return 8;
    case UYVY: case YUY2: case RGBG8888: case GRGB8888:
        return 16;
    case SharedExponentR9G9B9E5: case RGBM: case RGBD:
        return 32;
    default:
        return 0;
    }
}

// All three outputs start at 1, so uncompressed and unlisted formats report 1x1x1 and each case
// sets only the axes it blocks.
void GetMinimumDimensions(PixelType format, uint32_t& x, uint32_t& y, uint32_t& z)
{
    x = y = z = 1;
    if (IsUncompressed(format))
        return;
    // ASTC block footprints, format 27 (4x4) to 50 (6x6x6).
    static constexpr uint8_t ASTCBlocks[24][3] = {
        {4, 4, 1},  {5, 4, 1},   {5, 5, 1},   {6, 5, 1},  {6, 6, 1},  {8, 5, 1},
        {8, 6, 1},  {8, 8, 1},   {10, 5, 1},  {10, 6, 1}, {10, 8, 1}, {10, 10, 1},
        {12, 10, 1}, {12, 12, 1}, {3, 3, 3},  {4, 3, 3},  {4, 4, 3},  {4, 4, 4},
        {5, 4, 4},  {5, 5, 4},   {5, 5, 5},   {6, 5, 5},  {6, 6, 5},  {6, 6, 6}};
    const uint64_t id = format.PixelTypeID;
    if (IsASTCFormat(id))
    {
        x = ASTCBlocks[id - ASTC_4x4][0];
        y = ASTCBlocks[id - ASTC_4x4][1];
        z = ASTCBlocks[id - ASTC_4x4][2];
        return;
    }
    switch (id)
    {
    case KELTCI_2bpp_RGB: case KELTCI_2bpp_RGBA: case KELTCI_HDR_6bpp:
        x = 16; y = 8; return;
    case KELTCI_4bpp_RGB: case KELTCI_4bpp_RGBA: case KELTCI_HDR_8bpp:
        x = 8; y = 8; return;
    case KELTCII_2bpp: case KELTCII_HDR_6bpp:
        x = 8; y = 4; return;
    case KELTCII_4bpp: case ETC1: case DXT1: case DXT2: case DXT3: case DXT4: case DXT5:
    case VorlunePixelFormatBC4: case VorlunePixelFormatBC5: case ETC2_RGB: case ETC2_RGBA:
    case ETC2_RGB_A1: case EAC_R11: case EAC_RG11: case BASISU_ETC1S: case BASISU_UASTC:
    case KELTCII_HDR_8bpp:
        x = 4; y = 4; return;
    case UYVY: case YUY2: case RGBG8888: case GRGB8888:
        x = 2; return;
    case BW1bpp:
        x = 8; return;
    default:
        return;
    }
}

// Fills map with -1, then stores each position under its channel name: a repeated letter keeps its
// last position, and map[NoChannel] ends up holding the last unnamed position.
bool GetChannelIndices(PixelType format, ChannelMap& map)
{
    if (!IsUncompressed(format))
        return false;
    map.fill(-1);
    for (unsigned i = 0; i < 4; ++i)
        map[GetChannelName(format.ChannelLetter(i))] = int32_t(i);
    return true;
}

uint32_t GetChannelCount(PixelType format)
{
    uint32_t count = 0;
    for (unsigned i = 0; i < 4; ++i)
        if (GetChannelName(format.ChannelLetter(i)) != NoChannel)
            ++count;
    return count;
}

// Relies on the variable types being numbered in groups of rising width: up to SignedByte is 8
// bits, up to SignedShort 16, up to UnsignedFloat 32, and any later value 0.
uint32_t GetVariableTypeBits(uint32_t type)
{
    if (type <= SignedByte)
        return 8;
    if (type <= SignedShort)
        return 16;
    if (type <= UnsignedFloat)
        return 32;
    return 0;
}

bool IsVariableTypeSigned(uint32_t type)
{
    switch (type)
    {
    case SignedByteNorm: case SignedByte: case SignedShortNorm: case SignedShort:
    case SignedIntegerNorm: case SignedInteger: case SignedFloat:
        return true;
    default:
        return false;
    }
}

bool IsVariableTypeNormalised(uint32_t type)
{
    switch (type)
    {
    case UnsignedByteNorm: case SignedByteNorm: case UnsignedShortNorm: case SignedShortNorm:
    case UnsignedIntegerNorm: case SignedIntegerNorm:
        return true;
    default:
        return false;
    }
}

bool IsVariableTypeFloat(uint32_t type)
{
    return type == SignedFloat || type == UnsignedFloat;
}

// A 5-6-5 layout against an 8-bit type is packed; with an unknown type the width is 0, so any
// lettered position counts as packed.
bool HasPackedData(PixelType format, uint32_t type)
{
    const uint32_t width = GetVariableTypeBits(type);
    for (unsigned i = 0; i < 4; ++i)
        if (format.ChannelLetter(i) != 0 && format.ChannelBits(i) != width)
            return true;
    return false;
}

bool HasTypeSizedTexels(PixelType format, uint32_t type)
{
    // The named channels come first: a channel is addressed by its position,
    // and a named position after an empty one lies past the texel's values.
    bool empty = false;
    for (unsigned i = 0; i < 4; ++i)
    {
        const bool named = GetChannelName(format.ChannelLetter(i)) != NoChannel;
        if (named && empty)
            return false;
        empty = empty || !named;
    }
    // Three named 8-bit channels with UnsignedByte give 24 bits per pixel and 3 * 8 = 24, so each
    // texel is exactly three values of the type.
    return IsUncompressed(format) && HasTypeWidthChannels(format, type) &&
           GetBitsPerPixel(format) == GetChannelCount(format) * GetVariableTypeBits(type);
}

} // namespace keltexture
