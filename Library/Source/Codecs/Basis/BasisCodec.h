// The Basis Universal drivers: decoding of BASISU_UASTC and BASISU_ETC1S
// surfaces to RGBA8 texels. UASTC data is plain 16-byte blocks; an ETC1S
// image's share of its surface holds its compressed colour slice and, after
// it, its alpha slice, whose lengths and codebooks the texture's
// SupercompressionGlobalData block holds.
#pragma once

#include "Codecs/Basis/BasisLZDecoder.h"
#include "Texture.h"

#include <cstdint>

namespace keltexture
{

// Why a Basis Universal surface could not be decoded.
enum class BasisDecodeError
{
    None,
    NotBasis,          // the format is neither BASISU_ETC1S nor BASISU_UASTC
    OutOfRange,        // level, member or face past the texture, or no buffer
    MissingGlobalData, // ETC1S without a usable SupercompressionGlobalData block
    BadCodebook,       // endpoint or selector codebook that does not decode
    BadTables,         // slice Huffman tables that do not decode
    BadSlice,          // a slice that does not decode to its blocks
    PFrame,            // a video P-frame, coded against the frame before it
    BadBlock,          // a UASTC block that does not decode
};

// Decodes the codebooks and slice tables a SupercompressionGlobalData block
// holds after its image descriptors, however many descriptors it has.
BasisLZError DecodeBasisGlobalData(const MetaDataBlock& block, BasisLZCodebooks& codebooks);

// Decodes every depth slice of surface (mipLevel, arrayMember, face) of a
// Basis Universal texture into RGBA8 texels, slice after slice, each
// GetWidth(mipLevel) x GetHeight(mipLevel) texels, rows top first. ETC1S
// images with an alpha slice take their alpha from it; images without one
// are opaque. Video P-frames are refused. Returns the bytes written, 0 on failure.
uint32_t DecompressBasis(const CKELTexture& texture, uint8_t* output, PixelType format, uint32_t mipLevel,
                         uint32_t arrayMember, uint32_t face);
// The same, saying why it failed.
BasisDecodeError DecodeBasisSurface(const CKELTexture& texture, uint8_t* output, uint32_t mipLevel,
                                    uint32_t arrayMember, uint32_t face);

} // namespace keltexture
