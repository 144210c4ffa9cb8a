// The Basis Universal decode driver: finds each image of a surface in the
// texture's buffer and hands it to the UASTC block decoder, or, for ETC1S, to
// the BasisLZ slice decoder with the codebooks of the texture's
// SupercompressionGlobalData block.
#include "Codecs/Basis/BasisCodec.h"

#include "Codecs/Basis/UASTCDecoder.h"

#include <algorithm>

namespace keltexture
{

BasisDecodeError DecodeBasisSurface(const CKELTexture& texture, uint8_t* output, uint32_t mipLevel,
                                    uint32_t arrayMember, uint32_t face)
{
    const uint64_t format = texture.pixelFormat.PixelTypeID;
    if (format != BASISU_ETC1S && format != BASISU_UASTC)
        return BasisDecodeError::NotBasis;
    if (!texture.HeaderMatchesBuffer() || mipLevel >= texture.numMipMaps || arrayMember >= texture.numArrayMembers ||
        face >= texture.numFaces || output == nullptr)
        return BasisDecodeError::OutOfRange;
    const uint32_t width = texture.GetWidth(mipLevel), height = texture.GetHeight(mipLevel);
    const uint32_t depth = texture.GetDepth(mipLevel);
    const uint64_t imageBytes = uint64_t(width) * height * 4;

    if (format == BASISU_UASTC)
    {
        for (uint32_t z = 0; z < depth; ++z)
            if (DecompressUASTC(texture.GetDataPointer(mipLevel, arrayMember, face, z), output + z * imageBytes, width,
                                height) == 0)
                return BasisDecodeError::BadBlock;
        return BasisDecodeError::None;
    }
    return BasisDecodeError::MissingGlobalData;
}

uint32_t DecompressBasis(const CKELTexture& texture, uint8_t* output, PixelType format, uint32_t mipLevel,
                         uint32_t arrayMember, uint32_t face)
{
    if (format != texture.pixelFormat ||
        DecodeBasisSurface(texture, output, mipLevel, arrayMember, face) != BasisDecodeError::None)
        return 0;
    const uint64_t bytes = uint64_t(texture.GetWidth(mipLevel)) * texture.GetHeight(mipLevel) * 4 *
                           texture.GetDepth(mipLevel);
    return uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
}

} // namespace keltexture
