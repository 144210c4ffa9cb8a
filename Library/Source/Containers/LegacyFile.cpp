/*
 * Reads and writes the version-1 and version-2 legacy texture headers and translates their
 * one-byte pixel types to and from the library's pixel format, channel type, colour space and
 * premultiplied state. One table, LegacyFormats, drives both directions. Reading looks a row up by
 * its legacy number. Writing takes the first row of the target API family whose source formats and
 * write rules accept the texture's description. ReadLegacyHeader parses raw bytes into a
 * LegacyTextureHeader and hands it to the version-1 or version-2 converter, which fills a
 * TextureHeader; BuildLegacyV2Header goes the other way, and SaveToLegacyFile writes that header
 * followed by every surface's pixel data.
 */
#include "Containers/LegacyFile.h"

#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"
#include "Containers/Formats.h"
#include "Core/FileIO.h"
#include "Texture.h"

#include <cstring>
#include <iterator>

namespace keltexture
{

// Field i sits at byte 4*i, so with size 44 fields 0 to 10 (headerSize through alphaMask) are
// read, while magic and numSurfaces, which would need 48 and 52 bytes, are set to 0.
void LegacyTextureHeader::ReadBytes(const uint8_t* bytes, uint32_t size)
{
    // The array order is the on-disk order and must stay the same as the one in WriteBytes.
    uint32_t* const fields[] = {&headerSize, &height,  &width,     &mipMapCount, &flags,
                                &dataSize,   &bitsPerPixel, &redMask, &greenMask, &blueMask,
                                &alphaMask,  &magic,   &numSurfaces};
    for (uint32_t i = 0; i < std::size(fields); ++i)
        *fields[i] = 4 * i + 4 <= size ? LoadU32(bytes + 4 * i) : 0;
}

// Writes all 13 fields, 52 bytes, in the order ReadBytes reads them, so a written header reads
// back unchanged.
void LegacyTextureHeader::WriteBytes(uint8_t out[LegacyV2HeaderSize]) const
{
    const uint32_t fields[] = {headerSize, height,  width,     mipMapCount, flags,    dataSize,   bitsPerPixel,
                               redMask,    greenMask, blueMask, alphaMask,   magic,    numSurfaces};
    for (uint32_t i = 0; i < std::size(fields); ++i)
        StoreU32(out + 4 * i, fields[i]);
}

namespace
{
// The API families a version-2 file can be written for.
enum class LegacyFamily : uint8_t
{
    None,
    OpenGL,
    Direct3D,
    DX10,
    OpenVG
};

// An API value outside the listed cases gives None, which makes GetLegacyPixelType return
// NoLegacyPixelType before it searches the table.
LegacyFamily GetLegacyFamily(uint32_t legacyApi)
{
    switch (VorluneLegacyApi(legacyApi))
    {
    case VorluneLegacyApi::OGLES:
    case VorluneLegacyApi::OGLES2:
    case VorluneLegacyApi::OGL:
        return LegacyFamily::OpenGL;
    case VorluneLegacyApi::D3DM:
    case VorluneLegacyApi::DX9:
        return LegacyFamily::Direct3D;
    case VorluneLegacyApi::DX10:
        return LegacyFamily::DX10;
    case VorluneLegacyApi::OVG:
        return LegacyFamily::OpenVG;
    default:
        return LegacyFamily::None;
    }
}

// A write rule that accepts any value.
constexpr uint8_t Any = 0xFF;
// No second source format (format number 0 is a real format).
constexpr uint64_t NoSource = ~0ull;

// One legacy pixel type: the format it reads as, and which family writes it
// from which source formats with which channel types, colour space and
// premultiplied state.
struct LegacyFormat
{
    // The number kept in bits 0-7 of the legacy flags; reading matches rows on it.
    uint8_t legacyType;
    // What reading gives back, together with channelType, colourSpace and preMultiplied below.
    uint64_t format;
    uint8_t channelType;
    uint8_t colourSpace;
    bool preMultiplied;
    // The family that may write this row; rows with None are never returned by GetLegacyPixelType,
    // because a None family returns before the search.
    LegacyFamily family;
    // The formats a texture must have to be written with this row; the constructors fill both
    // slots, repeating the first when only one source applies.
    uint64_t sources[2];
    // Channel types accepted on write; a match in either slot is enough, and Any accepts every
    // type.
    uint8_t writeTypes[2];
    // Colour space required on write, or Any.
    uint8_t writeColourSpace;
    // Premultiplied state required on write, as 0 or 1, or Any.
    uint8_t writePreMultiplied;
};

// An uncompressed PixelType from its channel letters and bit widths.
template <size_t N>
constexpr uint64_t U(const char (&c)[N], uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0)
{
    // N counts the terminating null, so one to four letters are allowed.
    static_assert(N >= 2 && N <= 5);
    // Letters past the end of the string become 0: U("rgb", 5, 6, 5) gives the letters r, g, b, 0
    // with widths 5, 6, 5, 0.
    const auto letter = [&](size_t i) { return i + 1 < N ? uint8_t(c[i]) : uint8_t(0); };
    return PixelType(letter(0), letter(1), letter(2), letter(3), b0, b1, b2, b3).PixelTypeID;
}

// Read-only rows: family None and zeroed sources, so GetLegacyPixelType never returns them even
// though format 0 is a real format.
constexpr LegacyFormat NotWritten(uint8_t legacy, uint64_t format, uint32_t type = UnsignedByteNorm,
                                  uint32_t colour = Linear)
{
    return {legacy, format, uint8_t(type), uint8_t(colour), false, LegacyFamily::None, {}, {}, 0, 0};
}

// OpenGL: uncompressed sources with the read type or its plain-integer twin
// (UnsignedByteNorm or UnsignedByte, UnsignedShortNorm or UnsignedShort),
// compressed ones with any type; colour space and premultiplied ignored.
constexpr LegacyFormat OpenGL(uint8_t legacy, uint64_t format, uint32_t type = UnsignedByteNorm,
                              uint64_t source1 = NoSource, uint64_t source2 = NoSource)
{
    // Example: OpenGL(0x16, U("l", 8), UnsignedByteNorm, U("i", 8)) reads back as the 8-bit l
    // format but is written only from the 8-bit i format, because source2 defaults to source1, not
    // to format.
    const uint64_t source = source1 != NoSource ? source1 : format;
    // A source whose upper 32 bits are zero counts as compressed, and its row accepts every
    // channel type.
    const bool compressed = (source >> 32) == 0;
    return {legacy,
            format,
            uint8_t(type),
            Linear,
            false,
            LegacyFamily::OpenGL,
            {source, source2 != NoSource ? source2 : source},
            {compressed ? Any : uint8_t(type), compressed ? Any : uint8_t(type + 2)},
            Any,
            Any};
}

// Direct3D: compressed sources with any type, uncompressed ones with
// `writeType` only; colour space and premultiplied ignored.
constexpr LegacyFormat Direct3D(uint8_t legacy, uint64_t format, uint32_t type = UnsignedByteNorm,
                                uint32_t writeType = Any, bool preMultiplied = false, uint64_t source1 = NoSource,
                                uint64_t source2 = NoSource)
{
    // Example: row 0x00 reads as argb 4444 with UnsignedShortNorm but is written only when the
    // channel type is UnsignedIntegerNorm; row 0x04 passes Any as writeType, so on write it
    // accepts its own read type, UnsignedIntegerNorm.
    const uint64_t source = source1 != NoSource ? source1 : format;
    const bool compressed = (source >> 32) == 0;
    const uint8_t accepted = compressed ? Any : uint8_t(writeType == Any ? type : writeType);
    return {legacy,
            format,
            uint8_t(type),
            Linear,
            preMultiplied,
            LegacyFamily::Direct3D,
            {source, source2 != NoSource ? source2 : source},
            {accepted, accepted},
            Any,
            Any};
}

// DX10: the exact channel type (Any for the formats that take every type);
// the colour space only where it picks the number.
constexpr LegacyFormat DX10(uint8_t legacy, uint64_t format, uint32_t type, uint32_t writeType,
                            uint32_t colour = Linear, bool colourPicks = false, uint64_t source = NoSource)
{
    // Example: rows 0x80 and 0x81 both read as DXT1, and only because colourPicks is true does
    // writing choose 0x80 for Linear and 0x81 for sRGB. Row 0x61 leaves the colour as Any, so an
    // sRGB rgba 8888 UnsignedByteNorm texture is written as 0x61 and reads back as Linear, while
    // 0x62 is read-only.
    return {legacy,
            format,
            uint8_t(type),
            uint8_t(colour),
            false,
            LegacyFamily::DX10,
            {source != NoSource ? source : format, source != NoSource ? source : format},
            {uint8_t(writeType), uint8_t(writeType)},
            colourPicks ? uint8_t(colour) : Any,
            Any};
}
// The same channel type for reading and writing, Linear on read, and any colour space on write.
constexpr LegacyFormat DX10(uint8_t legacy, uint64_t format, uint32_t type)
{
    return DX10(legacy, format, type, type);
}

// OpenVG: 8-bit types with UnsignedByteNorm and the exact colour space and
// premultiplied state; 16-bit types with UnsignedShortNorm in sRGB only,
// premultiplied ignored; BW1bpp whatever the other inputs.
constexpr LegacyFormat OpenVG(uint8_t legacy, uint64_t format, uint32_t type, uint32_t colour,
                              bool preMultiplied = false, uint64_t source = NoSource)
{
    // Example: 0x90 and 0x97 both hold rgbx 8888 UnsignedByteNorm; the required colour space sends
    // sRGB to 0x90 and Linear to 0x97. Between 0x91 and 0x92 the premultiplied state decides.
    const bool anything = format == BW1bpp;
    // The 16-bit rows still require their exact colour space; only the premultiplied rule becomes
    // Any for them.
    const bool sixteenBit = type == UnsignedShortNorm;
    return {legacy,
            format,
            uint8_t(type),
            uint8_t(colour),
            preMultiplied,
            LegacyFamily::OpenVG,
            {source != NoSource ? source : format, source != NoSource ? source : format},
            {anything ? Any : uint8_t(type), anything ? Any : uint8_t(type)},
            anything ? Any : uint8_t(colour),
            anything || sixteenBit ? Any : uint8_t(preMultiplied)};
}

// Names the premultiplied argument in the table rows below.
constexpr bool Premultiplied = true;

// Legacy numbers are unique, so reading finds at most one row. Writing returns the first row that
// passes, so the row order decides between rows that could both accept a texture.
const LegacyFormat LegacyFormats[] = {
    Direct3D(0x00, U("argb", 4, 4, 4, 4), UnsignedShortNorm, UnsignedIntegerNorm),
    Direct3D(0x01, U("argb", 1, 5, 5, 5), UnsignedShortNorm, UnsignedIntegerNorm),
    Direct3D(0x02, U("rgb", 5, 6, 5), UnsignedShortNorm, UnsignedIntegerNorm),
    Direct3D(0x03, U("xrgb", 1, 5, 5, 5), UnsignedShortNorm, UnsignedIntegerNorm),
    Direct3D(0x04, U("rgb", 8, 8, 8), UnsignedIntegerNorm),
    Direct3D(0x05, U("argb", 8, 8, 8, 8), UnsignedIntegerNorm),
    Direct3D(0x06, U("argb", 8, 3, 3, 2), UnsignedShortNorm, UnsignedIntegerNorm),
    NotWritten(0x07, U("i", 8), UnsignedByteNorm),
    NotWritten(0x08, U("ai", 8, 8), UnsignedShortNorm),
    NotWritten(0x09, BW1bpp),
    NotWritten(0x0A, YUY2),
    NotWritten(0x0B, UYVY),
    Direct3D(0x0C, KELTCI_2bpp_RGBA, UnsignedByteNorm, Any, false, KELTCI_2bpp_RGB, KELTCI_2bpp_RGBA),
    Direct3D(0x0D, KELTCI_4bpp_RGBA, UnsignedByteNorm, Any, false, KELTCI_4bpp_RGB, KELTCI_4bpp_RGBA),
    OpenGL(0x10, U("rgba", 4, 4, 4, 4), UnsignedShortNorm),
    OpenGL(0x11, U("rgba", 5, 5, 5, 1), UnsignedShortNorm),
    OpenGL(0x12, U("rgba", 8, 8, 8, 8)),
    OpenGL(0x13, U("rgb", 5, 6, 5), UnsignedShortNorm),
    OpenGL(0x14, U("rgbx", 5, 5, 5, 1), UnsignedShortNorm),
    OpenGL(0x15, U("rgb", 8, 8, 8)),
    OpenGL(0x16, U("l", 8), UnsignedByteNorm, U("i", 8)),
    OpenGL(0x17, U("la", 8, 8), UnsignedByteNorm, U("ai", 8, 8)),
    OpenGL(0x18, KELTCI_2bpp_RGBA, UnsignedByteNorm, KELTCI_2bpp_RGB, KELTCI_2bpp_RGBA),
    OpenGL(0x19, KELTCI_4bpp_RGBA, UnsignedByteNorm, KELTCI_4bpp_RGB, KELTCI_4bpp_RGBA),
    OpenGL(0x1A, U("bgra", 8, 8, 8, 8)),
    OpenGL(0x1B, U("a", 8)),
    OpenGL(0x1C, KELTCII_4bpp),
    OpenGL(0x1D, KELTCII_2bpp),
    Direct3D(0x20, DXT1),
    Direct3D(0x21, DXT2, UnsignedByteNorm, Any, Premultiplied),
    Direct3D(0x22, DXT3),
    Direct3D(0x23, DXT4, UnsignedByteNorm, Any, Premultiplied),
    Direct3D(0x24, DXT5),
    Direct3D(0x25, U("rgb", 3, 3, 2), UnsignedIntegerNorm),
    Direct3D(0x26, U("al", 4, 4), UnsignedIntegerNorm),
    Direct3D(0x27, U("lgr", 6, 5, 5), SignedIntegerNorm),
    Direct3D(0x28, U("xlgr", 8, 8, 8, 8), SignedIntegerNorm),
    Direct3D(0x29, U("abgr", 8, 8, 8, 8), SignedIntegerNorm),
    Direct3D(0x2A, U("abgr", 2, 10, 10, 10), UnsignedIntegerNorm),
    Direct3D(0x2B, U("argb", 2, 10, 10, 10), UnsignedIntegerNorm),
    Direct3D(0x2C, U("abgr", 2, 10, 10, 10), SignedIntegerNorm),
    Direct3D(0x2D, U("gr", 16, 16), UnsignedIntegerNorm),
    Direct3D(0x2E, U("gr", 16, 16), SignedIntegerNorm),
    Direct3D(0x2F, U("abgr", 16, 16, 16, 16), UnsignedIntegerNorm),
    Direct3D(0x30, U("r", 16), SignedFloat),
    Direct3D(0x31, U("gr", 16, 16), SignedFloat),
    Direct3D(0x32, U("abgr", 16, 16, 16, 16), SignedFloat),
    Direct3D(0x33, U("r", 32), SignedFloat),
    Direct3D(0x34, U("gr", 32, 32), SignedFloat, Any, false, U("rg", 32, 32)),
    Direct3D(0x35, U("abgr", 32, 32, 32, 32), SignedFloat),
    OpenGL(0x36, ETC1),
    Direct3D(0x40, U("a", 8), UnsignedIntegerNorm),
    Direct3D(0x41, U("gr", 8, 8), SignedIntegerNorm),
    Direct3D(0x42, U("l", 16), UnsignedIntegerNorm),
    Direct3D(0x43, U("l", 8), UnsignedIntegerNorm),
    Direct3D(0x44, U("al", 8, 8), UnsignedIntegerNorm),
    Direct3D(0x45, UYVY),
    Direct3D(0x46, YUY2),
    DX10(0x50, U("rgba", 32, 32, 32, 32), SignedFloat),
    DX10(0x51, U("rgba", 32, 32, 32, 32), UnsignedInteger),
    DX10(0x52, U("rgba", 32, 32, 32, 32), SignedInteger),
    DX10(0x53, U("rgb", 32, 32, 32), SignedFloat),
    DX10(0x54, U("rgb", 32, 32, 32), UnsignedInteger),
    DX10(0x55, U("rgb", 32, 32, 32), SignedInteger),
    DX10(0x56, U("rgba", 16, 16, 16, 16), SignedFloat),
    DX10(0x57, U("rgba", 16, 16, 16, 16), UnsignedShortNorm),
    DX10(0x58, U("rgba", 16, 16, 16, 16), UnsignedShort),
    DX10(0x59, U("rgba", 16, 16, 16, 16), SignedShortNorm),
    DX10(0x5A, U("rgba", 16, 16, 16, 16), SignedShort),
    DX10(0x5B, U("rg", 32, 32), SignedFloat),
    DX10(0x5C, U("rg", 32, 32), UnsignedInteger),
    DX10(0x5D, U("rg", 32, 32), SignedInteger),
    // The packed DXGI layouts keep red in the low bits of the word, as the
    // DXGI format map reads them, so these numbers read back as they are
    // written. R11G11B10 is an unsigned float format that callers may also
    // label SignedFloat.
    DX10(0x5E, U("abgr", 2, 10, 10, 10), UnsignedIntegerNorm),
    DX10(0x5F, U("abgr", 2, 10, 10, 10), UnsignedInteger),
    {0x60, U("bgr", 10, 11, 11), UnsignedFloat, Linear, false, LegacyFamily::DX10,
     {U("bgr", 10, 11, 11), U("bgr", 10, 11, 11)}, {UnsignedFloat, SignedFloat}, Any, Any},
    DX10(0x61, U("rgba", 8, 8, 8, 8), UnsignedByteNorm),
    NotWritten(0x62, U("rgba", 8, 8, 8, 8), UnsignedByteNorm, sRGB),
    DX10(0x63, U("rgba", 8, 8, 8, 8), UnsignedByte),
    DX10(0x64, U("rgba", 8, 8, 8, 8), SignedByteNorm),
    DX10(0x65, U("rgba", 8, 8, 8, 8), SignedByte),
    DX10(0x66, U("rg", 16, 16), SignedFloat),
    DX10(0x67, U("rg", 16, 16), UnsignedShortNorm),
    DX10(0x68, U("rg", 16, 16), UnsignedShort),
    DX10(0x69, U("rg", 16, 16), SignedShortNorm),
    DX10(0x6A, U("rg", 16, 16), SignedShort),
    DX10(0x6B, U("r", 32), SignedFloat),
    DX10(0x6C, U("r", 32), UnsignedInteger),
    DX10(0x6D, U("r", 32), SignedInteger),
    DX10(0x6E, U("rg", 8, 8), UnsignedByteNorm),
    DX10(0x6F, U("rg", 8, 8), UnsignedByte),
    DX10(0x70, U("rg", 8, 8), SignedByteNorm),
    DX10(0x71, U("rg", 8, 8), SignedByte),
    DX10(0x72, U("r", 16), SignedFloat),
    DX10(0x73, U("r", 16), UnsignedShortNorm),
    DX10(0x74, U("r", 16), UnsignedShort),
    DX10(0x75, U("r", 16), SignedShortNorm),
    DX10(0x76, U("r", 16), SignedShort),
    DX10(0x77, U("r", 8), UnsignedByteNorm),
    DX10(0x78, U("r", 8), UnsignedByte),
    DX10(0x79, U("r", 8), SignedByteNorm),
    DX10(0x7A, U("r", 8), SignedByte),
    NotWritten(0x7B, U("r", 8), UnsignedByteNorm),
    NotWritten(0x7C, BW1bpp),
    NotWritten(0x7D, SharedExponentR9G9B9E5, SignedFloat),
    DX10(0x7E, RGBG8888, UnsignedByteNorm, Any),
    DX10(0x7F, GRGB8888, UnsignedByteNorm, Any),
    DX10(0x80, DXT1, UnsignedIntegerNorm, UnsignedIntegerNorm, Linear, true),
    DX10(0x81, DXT1, UnsignedIntegerNorm, UnsignedIntegerNorm, sRGB, true),
    DX10(0x82, DXT3, UnsignedIntegerNorm, UnsignedIntegerNorm, Linear, true),
    DX10(0x83, DXT3, UnsignedIntegerNorm, UnsignedIntegerNorm, sRGB, true),
    DX10(0x84, DXT5, UnsignedIntegerNorm, UnsignedIntegerNorm, Linear, true),
    DX10(0x85, DXT5, UnsignedIntegerNorm, UnsignedIntegerNorm, sRGB, true),
    DX10(0x86, VorlunePixelFormatBC4, UnsignedIntegerNorm),
    DX10(0x87, VorlunePixelFormatBC4, SignedIntegerNorm),
    DX10(0x88, VorlunePixelFormatBC5, UnsignedIntegerNorm),
    DX10(0x89, VorlunePixelFormatBC5, SignedIntegerNorm),
    OpenVG(0x90, U("rgbx", 8, 8, 8, 8), UnsignedByteNorm, sRGB),
    OpenVG(0x91, U("rgba", 8, 8, 8, 8), UnsignedByteNorm, sRGB),
    OpenVG(0x92, U("rgba", 8, 8, 8, 8), UnsignedByteNorm, sRGB, Premultiplied),
    OpenVG(0x93, U("rgb", 5, 6, 5), UnsignedShortNorm, sRGB),
    OpenVG(0x94, U("rgba", 5, 5, 5, 1), UnsignedShortNorm, sRGB),
    OpenVG(0x95, U("rgba", 4, 4, 4, 4), UnsignedShortNorm, sRGB),
    OpenVG(0x96, U("l", 8), UnsignedByteNorm, sRGB),
    OpenVG(0x97, U("rgbx", 8, 8, 8, 8), UnsignedByteNorm, Linear),
    OpenVG(0x98, U("rgba", 8, 8, 8, 8), UnsignedByteNorm, Linear),
    OpenVG(0x99, U("rgba", 8, 8, 8, 8), UnsignedByteNorm, Linear, Premultiplied),
    OpenVG(0x9A, U("l", 8), UnsignedByteNorm, Linear),
    OpenVG(0x9B, U("a", 8), UnsignedByteNorm, Linear),
    OpenVG(0x9C, BW1bpp, UnsignedByteNorm, Linear),
    OpenVG(0x9D, U("xrgb", 8, 8, 8, 8), UnsignedByteNorm, sRGB),
    OpenVG(0x9E, U("argb", 8, 8, 8, 8), UnsignedByteNorm, sRGB),
    OpenVG(0x9F, U("argb", 8, 8, 8, 8), UnsignedByteNorm, sRGB, Premultiplied),
    OpenVG(0xA0, U("argb", 1, 5, 5, 5), UnsignedShortNorm, sRGB),
    OpenVG(0xA1, U("argb", 4, 4, 4, 4), UnsignedShortNorm, sRGB),
    OpenVG(0xA2, U("xrgb", 8, 8, 8, 8), UnsignedByteNorm, Linear),
    OpenVG(0xA3, U("argb", 8, 8, 8, 8), UnsignedByteNorm, Linear),
    OpenVG(0xA4, U("argb", 8, 8, 8, 8), UnsignedByteNorm, Linear, Premultiplied),
    OpenVG(0xA5, U("bgrx", 8, 8, 8, 8), UnsignedByteNorm, sRGB),
    OpenVG(0xA6, U("bgra", 8, 8, 8, 8), UnsignedByteNorm, sRGB),
    OpenVG(0xA7, U("bgra", 8, 8, 8, 8), UnsignedByteNorm, sRGB, Premultiplied),
    OpenVG(0xA8, U("bgr", 5, 6, 5), UnsignedShortNorm, sRGB),
    OpenVG(0xA9, U("bgra", 5, 5, 5, 1), UnsignedShortNorm, sRGB),
    OpenVG(0xAA, U("bgrx", 4, 4, 4, 4), UnsignedShortNorm, sRGB, false, U("bgra", 4, 4, 4, 4)),
    OpenVG(0xAB, U("bgrx", 8, 8, 8, 8), UnsignedByteNorm, Linear),
    OpenVG(0xAC, U("bgra", 8, 8, 8, 8), UnsignedByteNorm, Linear),
    OpenVG(0xAD, U("bgra", 8, 8, 8, 8), UnsignedByteNorm, Linear, Premultiplied),
    OpenVG(0xAE, U("xbgr", 8, 8, 8, 8), UnsignedByteNorm, sRGB),
    OpenVG(0xAF, U("abgr", 8, 8, 8, 8), UnsignedByteNorm, sRGB),
    OpenVG(0xB0, U("abgr", 8, 8, 8, 8), UnsignedByteNorm, sRGB, Premultiplied),
    OpenVG(0xB1, U("abgr", 1, 5, 5, 5), UnsignedShortNorm, sRGB),
    OpenVG(0xB2, U("xbgr", 4, 4, 4, 4), UnsignedShortNorm, sRGB, false, U("abgr", 4, 4, 4, 4)),
    OpenVG(0xB3, U("xbgr", 8, 8, 8, 8), UnsignedByteNorm, Linear),
    OpenVG(0xB4, U("abgr", 8, 8, 8, 8), UnsignedByteNorm, Linear),
    OpenVG(0xB5, U("abgr", 8, 8, 8, 8), UnsignedByteNorm, Linear, Premultiplied),
};

// The rule is a byte, so a value above 255 passes only an Any rule.
bool Accepts(uint8_t rule, uint32_t value) { return rule == Any || rule == value; }

// A legacy type missing from the table still yields a header, filled with the fallback values that
// GetFormatFromLegacyPixelType gives.
void ConvertLegacyHeader(const LegacyTextureHeader& legacy, uint32_t arrayMembers, TextureHeader& header)
{
    uint64_t format = 0;
    uint32_t colourSpace = 0, channelType = 0;
    bool preMultiplied = false;
    // Only bits 0-7 of flags carry the pixel type; the flag bits above them are tested further
    // down.
    GetFormatFromLegacyPixelType(uint8_t(legacy.flags & LegacyFlagPixelTypeMask), format, colourSpace, channelType,
                                 preMultiplied);
    header.version = VorluneFourCC;
    header.flags = preMultiplied ? TextureHeader::FlagPremultiplied : 0;
    header.pixelFormat = PixelType(format);
    header.colourSpace = colourSpace;
    header.channelType = channelType;
    header.height = legacy.height;
    header.width = legacy.width;
    header.depth = 1;
    // mipMapCount stores the number of levels minus one, so a stored 0 means one level.
    header.numMipMaps = legacy.mipMapCount + 1;
    // The cube flag always means six faces, because a legacy file cannot describe a partial cube.
    header.numFaces = (legacy.flags & LegacyFlagCubeMap) != 0 ? 6 : 1;
    header.numArrayMembers = arrayMembers;
    // The meta data is emptied first so that the blocks added below are the only ones, and
    // metaDataSize is reset to match.
    header.metaData.clear();
    header.metaDataSize = 0;
    if ((legacy.flags & LegacyFlagBumpMap) != 0)
        header.SetBumpMap(1.0f, "xyz");
    if ((legacy.flags & LegacyFlagVerticalFlip) != 0)
        header.SetOrientation(uint32_t(VorluneOrientation::Up));
}
} // namespace

void GetFormatFromLegacyPixelType(uint8_t legacyType, uint64_t& pixelType, uint32_t& colourSpace,
                                  uint32_t& channelType, bool& preMultiplied)
{
    // A linear search over the table; every output is written, whether or not a row is found.
    for (const LegacyFormat& row : LegacyFormats)
        if (row.legacyType == legacyType)
        {
            pixelType = row.format;
            colourSpace = row.colourSpace;
            channelType = row.channelType;
            preMultiplied = row.preMultiplied;
            return;
        }
    pixelType = NumCompressedPixelFormats;
    colourSpace = Linear;
    channelType = NumVarTypes;
    preMultiplied = false;
}

uint32_t GetLegacyPixelType(uint64_t pixelType, uint32_t colourSpace, uint32_t channelType, bool preMultiplied,
                            uint32_t legacyApi)
{
    const LegacyFamily family = GetLegacyFamily(legacyApi);
    if (family == LegacyFamily::None)
        return NoLegacyPixelType;
    // A row passes when its family matches, the format is one of its two sources, either write
    // type accepts channelType, and the colour-space and premultiplied rules accept their values.
    // Direct3D rows set premultiplied to Any, so a DXT2 texture is written as 0x21 whatever its
    // flag says.
    for (const LegacyFormat& row : LegacyFormats)
        if (row.family == family && (row.sources[0] == pixelType || row.sources[1] == pixelType) &&
            (Accepts(row.writeTypes[0], channelType) || Accepts(row.writeTypes[1], channelType)) &&
            Accepts(row.writeColourSpace, colourSpace) && Accepts(row.writePreMultiplied, preMultiplied ? 1 : 0))
            return row.legacyType;
    return NoLegacyPixelType;
}

void ConvertLegacyV1Header(const LegacyTextureHeader& legacy, TextureHeader& header)
{
    // Version 1 has no numSurfaces field, so it always gives one array member.
    ConvertLegacyHeader(legacy, 1, header);
}

void ConvertLegacyV2Header(const LegacyTextureHeader& legacy, TextureHeader& header)
{
    // Example: a cube with numSurfaces 12 gives 2 members. numSurfaces 0, or 1 to 5 for a cube,
    // divides to 0 and is raised to 1. A remainder is dropped, so a cube with 7 surfaces gives 1
    // member.
    const uint32_t faces = (legacy.flags & LegacyFlagCubeMap) != 0 ? 6 : 1;
    const uint32_t members = legacy.numSurfaces / faces;
    ConvertLegacyHeader(legacy, members == 0 ? 1 : members, header);
}

void ReadLegacyHeader(const uint8_t* bytes, uint32_t headerSize, TextureHeader& header)
{
    LegacyTextureHeader legacy;
    legacy.ReadBytes(bytes, headerSize);
    // Any size other than 44 is treated as version 2; with 52 bytes every field is read.
    if (headerSize == LegacyV1HeaderSize)
        ConvertLegacyV1Header(legacy, header);
    else
        ConvertLegacyV2Header(legacy, header);
}

bool BuildLegacyV2Header(const TextureHeader& header, uint32_t legacyApi, LegacyTextureHeader& legacy)
{
    const uint32_t legacyType = GetLegacyPixelType(header.pixelFormat.PixelTypeID, header.colourSpace,
                                                   header.channelType, header.IsPreMultiplied(), legacyApi);
    // On failure the caller's legacy header is left untouched.
    if (legacyType == NoLegacyPixelType)
        return false;
    // Resetting clears the colour masks and any values the caller left in legacy.
    legacy = LegacyTextureHeader();
    legacy.headerSize = LegacyV2HeaderSize;
    // With at least one level, zero dimensions are written as 1; with no levels they stay 0.
    if (header.numMipMaps != 0)
    {
        legacy.height = header.height != 0 ? header.height : 1;
        legacy.width = header.width != 0 ? header.width : 1;
    }
    // With numMipMaps 0 this wraps to 0xFFFFFFFF, which ConvertLegacyHeader turns back into 0
    // levels when adding 1 wraps the same way.
    legacy.mipMapCount = header.numMipMaps - 1;
    // The pixel type, at most 0xB5 in the table, fills bits 0-7; the flag bits are ORed in above
    // it below.
    legacy.flags = legacyType;
    legacy.dataSize = header.GetDataSize();
    legacy.bitsPerPixel = GetBitsPerPixel(header.pixelFormat);
    legacy.magic = LegacyV2Magic;
    // Faces times members, which ConvertLegacyV2Header divides back by the face count.
    legacy.numSurfaces = header.numFaces * header.numArrayMembers;
    if (header.numMipMaps > 1)
        legacy.flags |= LegacyFlagMipMaps;
    if (header.pixelFormat == KELTCI_2bpp_RGBA || header.pixelFormat == KELTCI_4bpp_RGBA)
    {
        legacy.flags |= LegacyFlagAlpha;
        legacy.alphaMask = 1;
    }
    // Any face count above one sets the cube flag; SaveToLegacyFile allows only 1 or 6 faces.
    if (header.numFaces > 1)
        legacy.flags |= LegacyFlagCubeMap;
    if (header.IsBumpMap())
        legacy.flags |= LegacyFlagBumpMap;
    // Only the y-axis orientation is stored, as the vertical-flip flag; the orientation of the
    // other axes is not kept.
    if (header.GetOrientation(uint32_t(VorluneAxis::Y)) == uint32_t(VorluneOrientation::Up))
        legacy.flags |= LegacyFlagVerticalFlip;
    return true;
}

bool CKELTexture::SaveToLegacyFile(const std::string& filePath, VorluneLegacyApi api) const
{
    // Legacy files hold 2D surfaces only, and one face or a full cube (the
    // cube flag always reads back as six faces).
    if (!HeaderMatchesBuffer() || depth > 1 || (numFaces != 1 && numFaces != 6))
        return false;
    // BuildLegacyV2Header fails when the format has no number for api, and then nothing is
    // written.
    LegacyTextureHeader legacy;
    if (!BuildLegacyV2Header(*this, uint32_t(api), legacy))
        return false;

    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    // The header plus the buffer size is the expected file size; reserving it up front keeps the
    // vector from regrowing during the writes.
    writer.Reserve(LegacyV2HeaderSize + GetBufferSize());
    uint8_t head[LegacyV2HeaderSize];
    legacy.WriteBytes(head);
    writer.WriteBytes(head, sizeof(head));
    // Surfaces are written in the order ForEachSurfaceMemberFirst visits them, each with its
    // level's single-surface size; a null surface makes the callback return false.
    const bool written = ForEachSurfaceMemberFirst(*this, [&](uint32_t level, uint32_t member, uint32_t face) {
        const uint8_t* surface = GetDataPointer(level, member, face, 0);
        if (surface == nullptr)
            return false;
        writer.WriteBytes(surface, GetDataSize(int32_t(level), false, false));
        return true;
    });
    // The && means the file is saved only when the walk over the surfaces succeeded; otherwise
    // SaveFileAtomically is never called.
    return written && SaveFileAtomically(filePath, bytes);
}

} // namespace keltexture
