// Channel copy: sets named channels of a destination texture to the values
// of named channels of a source texture of the same shape, converting between
// any two of the seven storage types (ChannelConversion.h) and any channel
// counts. CKELTexture::CopyChannels is the public face; the reason a copy was
// refused is told here for tests and callers inside the library.
#pragma once

#include "PixelFormat.h"
#include "Texture.h"

#include <cstdint>

namespace keltexture
{

enum class ChannelCopyFailure
{
    None,
    DestinationFormat, // compressed, a channel not as wide as the variable type, or bits no letter names
    SourceFormat,
    ShapeMismatch,   // MIP-0 width, height or depth, members, levels or faces differ
    ChannelList,     // a null list with a non-zero count
    DestinationData, // no buffer, or a header that no longer describes it
    SourceData,
    DestinationType, // a variable type without a storage type, or not 1 to 4 channels
    SourceType,
};

// Checks everything before any texel is written, then copies surface by
// surface (member, face, level). `source` may be `destination` itself: every
// texel is read whole before it is written, so channels can be swapped. On
// failure the destination is unchanged. Textures without surfaces (no array
// members, faces or MIP levels) succeed once their formats and shapes agree.
ChannelCopyFailure CopyTextureChannels(CKELTexture& destination, const CKELTexture& source, uint32_t numChannels,
                                       const int32_t* destinationChannels, const int32_t* sourceChannels);

// The dispatcher of one source pixel type (built for the seven storage types
// and 1 to 4 channels): picks the kernel instance for the destination's
// variable type and channel count. False for a variable type without a
// storage type or a channel count outside 1 to 4 (nothing written),
// otherwise the kernel's result.
template <typename SrcT, uint32_t SrcN>
bool CopyPixelChannelsFrom(uint32_t destinationVariableType, uint32_t destinationChannelCount,
                           const SrcT* sourceSurface, void* destinationSurface, uint32_t width, uint32_t height,
                           uint32_t depth, uint32_t numChannels, const int32_t* destinationChannels,
                           const int32_t* sourceChannels, const ChannelMap& sourceChannelMap,
                           const ChannelMap& destinationChannelMap);

} // namespace keltexture
