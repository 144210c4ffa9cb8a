// Resize: every array member and face resampled from its level 0 to the new
// size, in passes that at most halve or double each axis, so that a large
// reduction is a chain of halvings (each pass a well-filtered 2:1 step)
// rather than one sparse sample. The result has one MIP level.
#include "Operations/Operations.h"
#include "Operations/Resample.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <vector>

namespace keltexture
{

namespace
{

// The next size of one axis: doubling toward a larger new size, halving
// (rounded down) toward a smaller one. The direction is fixed by the old
// size, so an axis that reached its new size stays there.
uint32_t NextAxisSize(uint32_t current, uint32_t oldSize, uint32_t newSize)
{
    if (newSize > oldSize)
        return uint32_t(std::min<uint64_t>(uint64_t(current) * 2, newSize));
    return std::max(current / 2, newSize);
}

} // namespace

// The sizes after each pass, the new size last.
std::vector<Size3> ResizePasses(Size3 oldSize, Size3 newSize)
{
    std::vector<Size3> passes;
    for (Size3 current = oldSize; !(current == newSize);)
    {
        current = {NextAxisSize(current.width, oldSize.width, newSize.width),
                   NextAxisSize(current.height, oldSize.height, newSize.height),
                   NextAxisSize(current.depth, oldSize.depth, newSize.depth)};
        passes.push_back(current);
    }
    return passes;
}

TextureHeader ResizedHeader(const TextureHeader& old, uint32_t newWidth, uint32_t newHeight, uint32_t newDepth)
{
    TextureHeader header(old);
    header.width = newWidth;
    header.height = newHeight;
    header.depth = newDepth;
    header.numMipMaps = 1;
    uint32_t border[3] = {0, 0, 0};
    const MetaDataBlock* block = old.FindMetaDataBlock(VorluneFourCC, BorderData);
    if (block != nullptr && block->GetDataSize() >= sizeof(border))
        block->ReadBytes(0, border, sizeof(border));
    const uint32_t oldSize[3] = {old.GetWidth(0), old.GetHeight(0), old.GetDepth(0)};
    const uint32_t newSize[3] = {header.width, header.height, header.depth};
    uint32_t scaled[3];
    for (int i = 0; i < 3; ++i)
        scaled[i] = uint32_t(
            std::min<uint64_t>(uint64_t(newSize[i]) * border[i] / std::max(oldSize[i], 1u), UINT32_MAX));
    header.SetBorder(scaled[0], scaled[1], scaled[2]);
    return header;
}

OperationFailure ResizeTexture(CKELTexture& texture, uint32_t newWidth, uint32_t newHeight, uint32_t newDepth,
                               VorluneResizeMode mode)
{
    if (const OperationFailure failure = CheckTypedTexture(texture); failure != OperationFailure::None)
        return failure;
    if (newWidth == 0 || newHeight == 0 || newDepth == 0)
        return OperationFailure::BadArgument;
    const Size3 oldSize{texture.GetWidth(0), texture.GetHeight(0), texture.GetDepth(0)};
    const Size3 newSize{newWidth, newHeight, newDepth};
    if (oldSize == newSize)
        return OperationFailure::None;
    if (texture.numMipMaps == 0)
        return OperationFailure::NoSourceData;

    const TextureHeader header = ResizedHeader(texture, newWidth, newHeight, newDepth);
    // The work buffers hold the larger size of each axis; their texels are
    // indexed in 32 bits and their bytes kept within the library's limit.
    const Size3 capacity{std::max(oldSize.width, newWidth), std::max(oldSize.height, newHeight),
                         std::max(oldSize.depth, newDepth)};
    const uint64_t texelBytes = GetBitsPerPixel(texture.pixelFormat) / 8;
    if (capacity.Texels() > UINT32_MAX || capacity.Texels() * texelBytes > MaxTextureDataSize)
        return OperationFailure::TooLarge;
    CKELTexture result;
    if (!AllocateResult(header, result))
        return OperationFailure::TooLarge;

    const uint32_t channelCount = GetChannelCount(texture.pixelFormat);
    for (uint32_t member = 0; member < texture.numArrayMembers; ++member)
        for (uint32_t face = 0; face < texture.numFaces; ++face)
        {
            const uint8_t* source = texture.GetDataPointer(0, member, face, 0);
            uint8_t* destination = result.GetDataPointer(0, member, face, 0);
            const bool resized = VisitTexelInstance(texture.channelType, channelCount, [&]<typename T, uint32_t N>() {
                return ResizeSurface(reinterpret_cast<const Pixel<T, N>*>(source),
                                     reinterpret_cast<Pixel<T, N>*>(destination), oldSize, newSize, int32_t(mode));
            });
            if (!resized)
                return source == nullptr ? OperationFailure::NoSourceData : OperationFailure::BadMode;
        }
    texture = std::move(result);
    return OperationFailure::None;
}

bool CKELTexture::Resize(uint32_t newWidth, uint32_t newHeight, uint32_t newDepth, VorluneResizeMode resizeMode)
{
    return ResizeTexture(*this, newWidth, newHeight, newDepth, resizeMode) == OperationFailure::None;
}

} // namespace keltexture
