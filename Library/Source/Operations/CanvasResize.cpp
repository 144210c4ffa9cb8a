// Canvas resize: level 0 of every array member and face placed unscaled at an
// offset on a new canvas of transparent black (every byte zero); parts that
// fall outside are dropped, so negative offsets crop. One MIP level remains.
#include "Operations/Operations.h"

#include <algorithm>
#include <cstring>

namespace keltexture
{

namespace
{

struct Placement
{
    uint32_t oldSize[3];
    uint32_t newSize[3];
    int64_t offset[3];
};

// One surface, row by row: the run of each destination row that the old
// image covers is copied as raw texels, everything else is zeroed.
void PlaceSurface(const uint8_t* source, uint8_t* destination, const Placement& p, size_t texelBytes)
{
    const size_t rowBytes = size_t(p.newSize[0]) * texelBytes;
    // Destination columns x with 0 <= x - offset < old width.
    const int64_t firstX = std::clamp<int64_t>(p.offset[0], 0, p.newSize[0]);
    const int64_t endX = std::clamp<int64_t>(p.offset[0] + p.oldSize[0], 0, p.newSize[0]);
    for (uint32_t z = 0; z < p.newSize[2]; ++z)
        for (uint32_t y = 0; y < p.newSize[1]; ++y)
        {
            uint8_t* row = destination + (size_t(z) * p.newSize[1] + y) * rowBytes;
            const int64_t sy = int64_t(y) - p.offset[1], sz = int64_t(z) - p.offset[2];
            const bool covered = sy >= 0 && sy < p.oldSize[1] && sz >= 0 && sz < p.oldSize[2] && firstX < endX;
            if (!covered)
            {
                std::memset(row, 0, rowBytes);
                continue;
            }
            const uint8_t* from = source + ((uint64_t(sz) * p.oldSize[1] + uint64_t(sy)) * p.oldSize[0] +
                                            uint64_t(firstX - p.offset[0])) * texelBytes;
            std::memset(row, 0, size_t(firstX) * texelBytes);
            std::memcpy(row + size_t(firstX) * texelBytes, from, size_t(endX - firstX) * texelBytes);
            std::memset(row + size_t(endX) * texelBytes, 0, size_t(p.newSize[0] - endX) * texelBytes);
        }
}

} // namespace

OperationFailure ResizeTextureCanvas(CKELTexture& texture, uint32_t newWidth, uint32_t newHeight,
                                     uint32_t newDepth, int32_t xOffset, int32_t yOffset, int32_t zOffset)
{
    if (const OperationFailure failure = CheckTypedTexture(texture); failure != OperationFailure::None)
        return failure;
    if (newWidth == 0 || newHeight == 0 || newDepth == 0)
        return OperationFailure::BadArgument;
    const Placement placement{{texture.GetWidth(0), texture.GetHeight(0), texture.GetDepth(0)},
                              {newWidth, newHeight, newDepth},
                              {xOffset, yOffset, zOffset}};
    if (std::equal(placement.oldSize, placement.oldSize + 3, placement.newSize) && xOffset == 0 && yOffset == 0 &&
        zOffset == 0)
        return OperationFailure::None;
    if (texture.numMipMaps == 0)
        return OperationFailure::NoSourceData;

    const TextureHeader header = ResizedHeader(texture, newWidth, newHeight, newDepth);
    CKELTexture result;
    if (!AllocateResult(header, result))
        return OperationFailure::TooLarge;

    // The texel copy is the same for every variable type and channel count
    // but its size. A texel is N values of the variable type
    // (CheckTypedTexture), so its bits make whole bytes.
    const size_t texelBytes = GetBitsPerPixel(texture.pixelFormat) / 8;
    for (uint32_t member = 0; member < texture.numArrayMembers; ++member)
        for (uint32_t face = 0; face < texture.numFaces; ++face)
            PlaceSurface(texture.GetDataPointer(0, member, face, 0), result.GetDataPointer(0, member, face, 0),
                         placement, texelBytes);
    texture = std::move(result);
    return OperationFailure::None;
}

bool CKELTexture::ResizeCanvas(uint32_t newWidth, uint32_t newHeight, uint32_t newDepth, int32_t xOffset,
                               int32_t yOffset, int32_t zOffset)
{
    return ResizeTextureCanvas(*this, newWidth, newHeight, newDepth, xOffset, yOffset, zOffset) ==
           OperationFailure::None;
}

} // namespace keltexture
