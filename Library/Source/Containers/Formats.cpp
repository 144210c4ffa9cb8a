/*
 * Checks which header fields a version-3 container may store, and gives a file's texture its
 * buffer only once the data size is known and fits in the bytes left.
 */
#include "Containers/Formats.h"

namespace keltexture
{

bool HasStorableKELHeaderFields(const TextureHeader& header)
{
    return header.width != 0 && header.height != 0 && header.depth != 0 &&
           (header.colourSpace == Linear || header.colourSpace == sRGB) &&
           (header.channelType <= UnsignedFloat || header.channelType == Invalid);
}

bool AllocateFileTextureData(CKELTexture& texture, uint64_t available)
{
    // A dimension of 0 would still describe data one texel wide.
    uint64_t size = 0;
    // Every check runs before allocation, so a refused header allocates nothing.
    if (texture.width == 0 || texture.height == 0 || texture.depth == 0 || !texture.IsValid() ||
        !texture.GetDataSize64(size) || size == 0 || size > available)
        return false;
    // Size is at least 1 and at most `available` here.
    texture.SetDataBuffer(CKELTexture::AllocateBuffer(size), size);
    return true;
}

} // namespace keltexture
