// The Basis Universal decode driver: finds each image of a surface in the
// texture's buffer and hands it to the UASTC block decoder, or, for ETC1S, to
// the BasisLZ slice decoder with the codebooks of the texture's
// SupercompressionGlobalData block.
#include "Codecs/Basis/BasisCodec.h"

#include "Codecs/Basis/UASTCDecoder.h"
#include "Containers/BasisGlobalData.h"

#include <algorithm>

namespace keltexture
{

// The codebook data sits after the fixed head and the image descriptors, in the order endpoints,
// selectors, tables. The byte lengths at offsets 4 and 8 of the head place each part, and the
// value at offset 12 is passed on as the tables' length. The 16-bit values at offsets 0 and 2 are
// passed alongside the endpoint and selector data.
BasisLZError DecodeBasisGlobalData(const MetaDataBlock& block, BasisLZCodebooks& codebooks)
{
    uint64_t described = 0;
    // The descriptor count is taken before any head field is read, so a block it rejects fails
    // here with BadSize.
    if (!CountBasisImageDescriptors(block, described))
        return BasisLZError::BadSize;
    const uint8_t* head = block.data.data();
    const uint64_t endpointLength = LoadU32(head + 4), selectorLength = LoadU32(head + 8);
    const uint8_t* endpoints = head + BasisGlobalDataHeadSize + described * BasisImageDescriptorSize;
    const uint8_t* selectors = endpoints + endpointLength;
    const uint8_t* tables = selectors + selectorLength;
    return DecodeBasisLZCodebooks(LoadU16(head), endpoints, endpointLength, LoadU16(head + 2), selectors,
                                  selectorLength, tables, LoadU32(head + 12), codebooks);
}

namespace
{
// Codebook errors and ReservedSelectorBits map to BadCodebook. Any BasisLZError not listed,
// BadSize among them, ends up as BadSlice.
BasisDecodeError ToDecodeError(BasisLZError error)
{
    switch (error)
    {
    case BasisLZError::None:
        return BasisDecodeError::None;
    case BasisLZError::BadEndpoints:
    case BasisLZError::BadSelectors:
    case BasisLZError::ReservedSelectorBits:
        return BasisDecodeError::BadCodebook;
    case BasisLZError::BadTables:
        return BasisDecodeError::BadTables;
    case BasisLZError::PFrame:
        return BasisDecodeError::PFrame;
    default:
        return BasisDecodeError::BadSlice;
    }
}

// The ETC1S images of one surface: the descriptors of its depth slices say
// how long each colour and alpha slice at the start of the slice's share is.
BasisDecodeError DecodeETC1SSurface(const CKELTexture& texture, uint8_t* output, uint32_t mipLevel,
                                    uint32_t arrayMember, uint32_t face)
{
    const MetaDataBlock* global = texture.FindMetaDataBlock(VorluneFourCC, SupercompressionGlobalData);
    uint64_t described = 0;
    // Each surface of the texture must have a descriptor, so a block with fewer descriptors than
    // GetSurfaceCount() counts as missing.
    if (global == nullptr || !CountBasisImageDescriptors(*global, described) ||
        described < texture.GetSurfaceCount())
        return BasisDecodeError::MissingGlobalData;
    BasisLZCodebooks codebooks;
    // The codebooks are decoded again on every call, once per surface decoded.
    const BasisDecodeError codebookError = ToDecodeError(DecodeBasisGlobalData(*global, codebooks));
    if (codebookError != BasisDecodeError::None)
        return codebookError;

    const uint32_t width = texture.GetWidth(mipLevel), height = texture.GetHeight(mipLevel);
    const uint32_t depth = texture.GetDepth(mipLevel);
    // The level's data is split evenly over its depth slices. For example, a 4096-byte level of
    // depth 4 gives each slice a 1024-byte share, and no descriptor may claim more than that.
    const uint64_t share = texture.GetDataSize(int32_t(mipLevel), false, false) / depth;
    const uint64_t imageBytes = uint64_t(width) * height * 4;
    // The descriptor of depth slice z is the one at first + z.
    const uint64_t first = GetBasisImageIndex(texture, mipLevel, arrayMember, face, 0);
    for (uint32_t z = 0; z < depth; ++z)
    {
        const BasisImageDescriptor image = GetBasisImageDescriptor(*global, first + z);
        if (image.GetStoredLength() > share)
            return BasisDecodeError::BadSlice;
        const uint8_t* source = texture.GetDataPointer(mipLevel, arrayMember, face, z);
        // The alpha slice starts right after the colour slice in the same share. It is null when
        // its length is zero, which yields opaque texels.
        const uint8_t* alpha = image.alphaSliceByteLength != 0 ? source + image.rgbSliceByteLength : nullptr;
        const BasisDecodeError error = ToDecodeError(DecodeETC1SImage(
            codebooks, source, image.rgbSliceByteLength, alpha, image.alphaSliceByteLength, width, height,
            (image.imageFlags & BasisImageIsPFrame) != 0, output + z * imageBytes));
        // Decoding stops at the first failing slice, and the slices before it are left written in
        // output.
        if (error != BasisDecodeError::None)
            return error;
    }
    return BasisDecodeError::None;
}
} // namespace

BasisDecodeError DecodeBasisSurface(const CKELTexture& texture, uint8_t* output, uint32_t mipLevel,
                                    uint32_t arrayMember, uint32_t face)
{
    const uint64_t format = texture.pixelFormat.PixelTypeID;
    if (format != BASISU_ETC1S && format != BASISU_UASTC)
        return BasisDecodeError::NotBasis;
    // Everything is checked before any size is computed, including that the header matches the
    // buffer.
    if (!texture.HeaderMatchesBuffer() || mipLevel >= texture.numMipMaps || arrayMember >= texture.numArrayMembers ||
        face >= texture.numFaces || output == nullptr)
        return BasisDecodeError::OutOfRange;
    const uint32_t width = texture.GetWidth(mipLevel), height = texture.GetHeight(mipLevel);
    const uint32_t depth = texture.GetDepth(mipLevel);
    // This is computed in 64 bits so a large level cannot wrap. For example, 8x8 texels give 256
    // bytes per depth slice.
    const uint64_t imageBytes = uint64_t(width) * height * 4;

    if (format == BASISU_UASTC)
    {
        // A zero return from DecompressUASTC for any depth slice fails the whole surface.
        for (uint32_t z = 0; z < depth; ++z)
            if (DecompressUASTC(texture.GetDataPointer(mipLevel, arrayMember, face, z), output + z * imageBytes, width,
                                height) == 0)
                return BasisDecodeError::BadBlock;
        return BasisDecodeError::None;
    }
    return DecodeETC1SSurface(texture, output, mipLevel, arrayMember, face);
}

uint32_t DecompressBasis(const CKELTexture& texture, uint8_t* output, PixelType format, uint32_t mipLevel,
                         uint32_t arrayMember, uint32_t face)
{
    // The requested format must equal the texture's own pixel format.
    if (format != texture.pixelFormat ||
        DecodeBasisSurface(texture, output, mipLevel, arrayMember, face) != BasisDecodeError::None)
        return 0;
    // The byte count is clamped to the largest 32-bit value, so a result too large for the return
    // type never wraps to a small or zero count.
    const uint64_t bytes = uint64_t(texture.GetWidth(mipLevel)) * texture.GetHeight(mipLevel) * 4 *
                           texture.GetDepth(mipLevel);
    return uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
}

} // namespace keltexture
