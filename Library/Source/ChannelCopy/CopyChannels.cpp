// The channel-copy operation: checks both textures, then walks every array
// member, face and MIP level and hands each pair of surfaces to the
// dispatcher of the source's storage type and channel count.
#include "ChannelCopy/ChannelCopy.h"
#include "Core/StorageType.h"

namespace keltexture
{

namespace
{

// A MIP-0 dimension: 0 without MIP levels, else the dimension but at least 1.
bool SameShape(const CKELTexture& a, const CKELTexture& b)
{
    return a.GetWidth(0) == b.GetWidth(0) && a.GetHeight(0) == b.GetHeight(0) && a.GetDepth(0) == b.GetDepth(0) &&
           a.numArrayMembers == b.numArrayMembers && a.numMipMaps == b.numMipMaps && a.numFaces == b.numFaces;
}

// Texels of exactly as many values of the variable type as the format names
// channels, on either side: the kernels step from texel to texel by that size.
bool IsCopyableFormat(const CKELTexture& texture, ChannelMap& map)
{
    return HasTypeSizedTexels(texture.pixelFormat, texture.channelType) &&
           GetChannelIndices(texture.pixelFormat, map);
}

// The channels a format names: letters other than the nine channel letters
// (0 included) do not count.
uint32_t CountNamedChannels(PixelType format)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < 4; ++i)
        count += GetChannelName(format.ChannelLetter(i)) != NoChannel;
    return count;
}

using Dispatcher = bool (*)(uint32_t, uint32_t, const void*, void*, uint32_t, uint32_t, uint32_t, uint32_t,
                            const int32_t*, const int32_t*, const ChannelMap&, const ChannelMap&);

template <typename SrcT, uint32_t SrcN>
bool DispatchFrom(uint32_t destinationVariableType, uint32_t destinationChannelCount, const void* sourceSurface,
                  void* destinationSurface, uint32_t width, uint32_t height, uint32_t depth, uint32_t numChannels,
                  const int32_t* destinationChannels, const int32_t* sourceChannels, const ChannelMap& sourceChannelMap,
                  const ChannelMap& destinationChannelMap)
{
    return CopyPixelChannelsFrom<SrcT, SrcN>(destinationVariableType, destinationChannelCount,
                                             static_cast<const SrcT*>(sourceSurface), destinationSurface, width, height,
                                             depth, numChannels, destinationChannels, sourceChannels, sourceChannelMap,
                                             destinationChannelMap);
}

// The dispatcher of a source storage type and channel count, or null.
Dispatcher SelectDispatcher(StorageType type, uint32_t channelCount)
{
    if (channelCount < 1 || channelCount > 4)
        return nullptr;
    return VisitStorageType(type, [&](auto tag) -> Dispatcher {
        using SrcT = typename decltype(tag)::Type;
        constexpr Dispatcher byCount[4] = {DispatchFrom<SrcT, 1>, DispatchFrom<SrcT, 2>, DispatchFrom<SrcT, 3>,
                                           DispatchFrom<SrcT, 4>};
        return byCount[channelCount - 1];
    });
}

} // namespace

ChannelCopyFailure CopyTextureChannels(CKELTexture& destination, const CKELTexture& source, uint32_t numChannels,
                                       const int32_t* destinationChannels, const int32_t* sourceChannels)
{
    ChannelMap destinationMap{};
    ChannelMap sourceMap{};
    if (!IsCopyableFormat(destination, destinationMap))
        return ChannelCopyFailure::DestinationFormat;
    if (!IsCopyableFormat(source, sourceMap))
        return ChannelCopyFailure::SourceFormat;
    if (!SameShape(destination, source))
        return ChannelCopyFailure::ShapeMismatch;
    if (numChannels != 0 && (destinationChannels == nullptr || sourceChannels == nullptr))
        return ChannelCopyFailure::ChannelList;
    if (uint64_t(destination.numArrayMembers) * destination.numFaces * destination.numMipMaps == 0)
        return ChannelCopyFailure::None;

    // Everything that could stop the walk is checked before the first
    // surface is written, so a refused copy leaves the destination as it was.
    if (!destination.HeaderMatchesBuffer())
        return ChannelCopyFailure::DestinationData;
    if (!source.HeaderMatchesBuffer())
        return ChannelCopyFailure::SourceData;
    const uint32_t destinationCount = CountNamedChannels(destination.pixelFormat);
    if (GetStorageType(destination.channelType) == StorageType::Invalid || destinationCount < 1 || destinationCount > 4)
        return ChannelCopyFailure::DestinationType;
    const Dispatcher dispatch =
        SelectDispatcher(GetStorageType(source.channelType), CountNamedChannels(source.pixelFormat));
    if (dispatch == nullptr)
        return ChannelCopyFailure::SourceType;

    for (uint32_t member = 0; member < destination.numArrayMembers; ++member)
        for (uint32_t face = 0; face < destination.numFaces; ++face)
            for (uint32_t level = 0; level < destination.numMipMaps; ++level)
            {
                const uint8_t* sourceSurface = source.GetDataPointer(level, member, face, 0);
                uint8_t* destinationSurface = destination.GetDataPointer(level, member, face, 0);
                if (!dispatch(destination.channelType, destinationCount, sourceSurface, destinationSurface,
                              destination.GetWidth(level), destination.GetHeight(level), destination.GetDepth(level),
                              numChannels, destinationChannels, sourceChannels, sourceMap, destinationMap))
                    return ChannelCopyFailure::DestinationData; // not reached: every surface exists
            }
    return ChannelCopyFailure::None;
}

bool CKELTexture::CopyChannels(const CKELTexture& source, uint32_t numChannels, const int32_t* destinationChannels,
                               const int32_t* sourceChannels)
{
    return CopyTextureChannels(*this, source, numChannels, destinationChannels, sourceChannels) ==
           ChannelCopyFailure::None;
}

} // namespace keltexture
