// MIP-map generation: level 0 of every array member and face kept as it is
// and each further level resampled from the level just above it, halving
// every axis (never below 1). The whole chain is built beside the texture
// and installed only when every level exists.
#include "Operations/Operations.h"
#include "Operations/Resample.h"

#include <cstring>

namespace keltexture
{

OperationFailure BuildMIPMapChain(const CKELTexture& texture, VorluneResizeMode mode, uint32_t mipMapsToDo,
                                  CKELTexture& result)
{
    if (const OperationFailure failure = CheckTypedTexture(texture); failure != OperationFailure::None)
        return failure;
    // Without a level 0 there is nothing to build the chain from.
    if (texture.numMipMaps == 0)
        return OperationFailure::NoSourceData;
    const uint32_t fullChain = texture.GetMaxMipLevels();
    const uint32_t levels = mipMapsToDo > fullChain ? fullChain : std::max(mipMapsToDo, 1u);

    TextureHeader header(texture);
    header.numMipMaps = levels;
    if (!AllocateResult(header, result))
        return OperationFailure::TooLarge;

    const uint32_t channelCount = GetChannelCount(texture.pixelFormat);
    const size_t levelZeroBytes = texture.GetDataSize(0, false, false);
    for (uint32_t member = 0; member < texture.numArrayMembers; ++member)
        for (uint32_t face = 0; face < texture.numFaces; ++face)
        {
            std::memcpy(result.GetDataPointer(0, member, face, 0), texture.GetDataPointer(0, member, face, 0),
                        levelZeroBytes);
            for (uint32_t j = 1; j < levels; ++j)
            {
                const bool resampled =
                    VisitTexelInstance(texture.channelType, channelCount, [&]<typename T, uint32_t N>() {
                        return ResampleSurface(
                            reinterpret_cast<const Pixel<T, N>*>(result.GetDataPointer(j - 1, member, face, 0)),
                            reinterpret_cast<Pixel<T, N>*>(result.GetDataPointer(j, member, face, 0)),
                            result.GetWidth(j - 1), result.GetHeight(j - 1), result.GetDepth(j - 1),
                            result.GetWidth(j), result.GetHeight(j), result.GetDepth(j), int32_t(mode));
                    });
                if (!resampled)
                    return OperationFailure::BadMode;
            }
        }
    return OperationFailure::None;
}

OperationFailure GenerateMIPMapChain(CKELTexture& texture, VorluneResizeMode mode, uint32_t mipMapsToDo)
{
    CKELTexture result;
    if (const OperationFailure failure = BuildMIPMapChain(texture, mode, mipMapsToDo, result);
        failure != OperationFailure::None)
        return failure;
    texture = std::move(result);
    return OperationFailure::None;
}

bool CKELTexture::GenerateMIPMaps(VorluneResizeMode filterMode, uint32_t mipMapsToDo)
{
    return GenerateMIPMapChain(*this, filterMode, mipMapsToDo) == OperationFailure::None;
}

} // namespace keltexture
