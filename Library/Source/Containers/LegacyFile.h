// The two container layouts that came before the version-3 container:
// version 1 (44-byte header) and version 2 (52-byte header). They carry no
// pixel-format id, only a one-byte legacy pixel type whose numbering depends
// on the graphics API the file was made for.
#pragma once

#include "TextureHeader.h"
#include "VorluneEnums.h"

#include <cstdint>

namespace keltexture
{

constexpr uint32_t LegacyV1HeaderSize = 44;
constexpr uint32_t LegacyV2HeaderSize = 52;
// The version-2 tag 'K' 'E' 'L' '!' at byte 44.
constexpr uint32_t LegacyV2Magic = 0x214C454B;

// Bits of LegacyTextureHeader::flags above the pixel type in bits 0-7.
constexpr uint32_t LegacyFlagPixelTypeMask = 0xFF;
constexpr uint32_t LegacyFlagMipMaps = 0x100;
constexpr uint32_t LegacyFlagBumpMap = 0x400;
constexpr uint32_t LegacyFlagCubeMap = 0x1000;
constexpr uint32_t LegacyFlagAlpha = 0x8000;
constexpr uint32_t LegacyFlagVerticalFlip = 0x10000; // stored with y pointing up

// Every field is a little-endian u32; version 1 ends after alphaMask.
struct LegacyTextureHeader
{
    uint32_t headerSize = LegacyV2HeaderSize;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t mipMapCount = 0; // MIP levels minus 1
    uint32_t flags = 0;
    uint32_t dataSize = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    uint32_t alphaMask = 0;
    uint32_t magic = 0;       // version 2 only
    uint32_t numSurfaces = 0; // version 2 only: array members times faces

    // Fills the fields from `size` bytes (44 or 52); fields past them are 0.
    void ReadBytes(const uint8_t* bytes, uint32_t size);
    // The 52 bytes of a version-2 header.
    void WriteBytes(uint8_t out[LegacyV2HeaderSize]) const;
};

// Legacy type 0xFFFFFFFF: no number for this combination.
constexpr uint32_t NoLegacyPixelType = 0xFFFFFFFF;

// The format a legacy pixel type stands for. A number the library does not
// know gives the unset format 59, colour space 0, channel type 14 and false.
void GetFormatFromLegacyPixelType(uint8_t legacyType, uint64_t& pixelType, uint32_t& colourSpace,
                                  uint32_t& channelType, bool& preMultiplied);
// The legacy number of a format for the API family of `legacyApi` (1 to 7),
// or NoLegacyPixelType.
uint32_t GetLegacyPixelType(uint64_t pixelType, uint32_t colourSpace, uint32_t channelType, bool preMultiplied,
                            uint32_t legacyApi);

// Fill a version-3 header, and its meta data (emptied first), from a legacy
// header: BumpData and TextureOrientation blocks stand for the bump-map and
// y-up flags.
void ConvertLegacyV1Header(const LegacyTextureHeader& legacy, TextureHeader& header);
void ConvertLegacyV2Header(const LegacyTextureHeader& legacy, TextureHeader& header);
// Reads a legacy header of `headerSize` bytes (44: version 1, else version 2)
// and converts it as above.
void ReadLegacyHeader(const uint8_t* bytes, uint32_t headerSize, TextureHeader& header);

// The version-2 header that describes `header` for `legacyApi`; false when
// the format has no number for that API.
bool BuildLegacyV2Header(const TextureHeader& header, uint32_t legacyApi, LegacyTextureHeader& legacy);

} // namespace keltexture
