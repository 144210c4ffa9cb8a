// The definition of the channel-copy dispatchers, included only by the seven
// files that instantiate them (ChannelCopyFrom*.cpp), one per source storage
// type: every other user sees the declaration in ChannelCopy.h and links to
// those instances, so no other file compiles the 784 kernel instances again.
#pragma once

#include "ChannelCopy/ChannelCopyKernel.h"

namespace keltexture
{

// The dispatcher declared in ChannelCopy.h.
template <typename SrcT, uint32_t SrcN>
bool CopyPixelChannelsFrom(uint32_t destinationVariableType, uint32_t destinationChannelCount,
                           const SrcT* sourceSurface, void* destinationSurface, uint32_t width, uint32_t height,
                           uint32_t depth, uint32_t numChannels, const int32_t* destinationChannels,
                           const int32_t* sourceChannels, const ChannelMap& sourceChannelMap,
                           const ChannelMap& destinationChannelMap)
{
    if (destinationChannelCount < 1 || destinationChannelCount > 4)
        return false;
    return VisitStorageType(GetStorageType(destinationVariableType), [&](auto tag) {
        using DstT = typename decltype(tag)::Type;
        DstT* destination = static_cast<DstT*>(destinationSurface);
        switch (destinationChannelCount)
        {
        case 1:
            return CopyPixelChannels<SrcT, SrcN, DstT, 1>(sourceSurface, destination, width, height, depth, numChannels,
                                                          destinationChannels, sourceChannels, sourceChannelMap,
                                                          destinationChannelMap);
        case 2:
            return CopyPixelChannels<SrcT, SrcN, DstT, 2>(sourceSurface, destination, width, height, depth, numChannels,
                                                          destinationChannels, sourceChannels, sourceChannelMap,
                                                          destinationChannelMap);
        case 3:
            return CopyPixelChannels<SrcT, SrcN, DstT, 3>(sourceSurface, destination, width, height, depth, numChannels,
                                                          destinationChannels, sourceChannels, sourceChannelMap,
                                                          destinationChannelMap);
        default:
            return CopyPixelChannels<SrcT, SrcN, DstT, 4>(sourceSurface, destination, width, height, depth, numChannels,
                                                          destinationChannels, sourceChannels, sourceChannelMap,
                                                          destinationChannelMap);
        }
    });
}

// The four dispatchers of one source storage type, and with them its 112
// kernel instances; each source type has its own file of instantiations.
#define VORLUNE_INSTANTIATE_CHANNEL_COPY_DISPATCHER(SrcT, SrcN)                                                        \
    template bool CopyPixelChannelsFrom<SrcT, SrcN>(uint32_t, uint32_t, const SrcT*, void*, uint32_t, uint32_t,        \
                                                    uint32_t, uint32_t, const int32_t*, const int32_t*,                \
                                                    const ChannelMap&, const ChannelMap&);
#define VORLUNE_INSTANTIATE_CHANNEL_COPY_SOURCE(SrcT)                                                                  \
    VORLUNE_INSTANTIATE_CHANNEL_COPY_DISPATCHER(SrcT, 1)                                                               \
    VORLUNE_INSTANTIATE_CHANNEL_COPY_DISPATCHER(SrcT, 2)                                                               \
    VORLUNE_INSTANTIATE_CHANNEL_COPY_DISPATCHER(SrcT, 3)                                                               \
    VORLUNE_INSTANTIATE_CHANNEL_COPY_DISPATCHER(SrcT, 4)

} // namespace keltexture
