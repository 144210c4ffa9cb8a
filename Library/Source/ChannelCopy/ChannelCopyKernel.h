// The channel-copy kernel: one template, CopyPixelChannels<SrcT,SrcN,DstT,DstN>,
// with an instance for every pair of storage types and channel counts, that
// copies named channels from one surface into another of the same size and
// converts each value (ChannelConversion.h).
//
// Pairs are (destination name, source name), taken in list order. The
// source side reads Red, Green, Blue and Alpha at their positions, derives
// Luminance from Red, Green and Blue, Intensity as the mean of every position
// but Alpha, and reads Unspecified at the Alpha position. The destination side
// writes Red, Green, Blue, Alpha and Unspecified at their own positions, and
// spreads Luminance and Intensity over every position but Alpha. A position
// counts only below the texel's channel count.
//
// Which source names yield a value depends only on the names and the maps,
// so the pair list is reduced once per call into a plan: for each destination
// position, the value the last pair that writes it supplies. Pairs whose
// source yields nothing (NoChannel, Depth, Stencil, names outside the ten
// channel names, channels the source lacks) are skipped, so the destination
// keeps its value there. Each texel is read whole before any of its values is
// written, so a texture may copy channels into itself (swaps included).
#pragma once

#include "ChannelCopy/ChannelConversion.h"
#include "ChannelCopy/ChannelCopy.h"
#include "Core/StorageType.h"
#include "PixelFormat.h"

#include <array>
#include <cstdint>

namespace keltexture
{

// What one destination position receives from the plan.
enum class ChannelSource : int8_t
{
    Keep = -1,     // written by no pair: keeps its value
    Position0 = 0, // the converted source value at position 0 (up to Position3)
    Luminance = 4,
    Intensity = 5
};

struct ChannelCopyPlan
{
    // One entry per destination position (up to four).
    std::array<ChannelSource, 4> destination{ChannelSource::Keep, ChannelSource::Keep, ChannelSource::Keep,
                                             ChannelSource::Keep};
    // The source positions Luminance weighs (Red, Green, Blue).
    std::array<uint32_t, 3> luminancePositions{};
    // The source positions Intensity averages, ascending, and their number.
    std::array<uint32_t, 4> intensityPositions{};
    uint32_t intensityCount = 0;
    bool needsLuminance = false;
    bool needsIntensity = false;
    bool writesAnything = false;
};

// Reduces the pair list for a source of `sourceCount` and a destination of
// `destinationCount` channels.
ChannelCopyPlan MakeChannelCopyPlan(uint32_t sourceCount, uint32_t destinationCount, uint32_t numChannels,
                                    const int32_t* destinationChannels, const int32_t* sourceChannels,
                                    const ChannelMap& sourceChannelMap, const ChannelMap& destinationChannelMap);

// False when either surface is null, or when the lists are null while
// numChannels is not 0; nothing is read or written then. True otherwise,
// also when nothing was written.
template <typename SrcT, uint32_t SrcN, typename DstT, uint32_t DstN>
bool CopyPixelChannels(const SrcT* sourceSurface, DstT* destinationSurface, uint32_t width, uint32_t height,
                       uint32_t depth, uint32_t numChannels, const int32_t* destinationChannels,
                       const int32_t* sourceChannels, const ChannelMap& sourceChannelMap,
                       const ChannelMap& destinationChannelMap)
{
    static_assert(SrcN >= 1 && SrcN <= 4 && DstN >= 1 && DstN <= 4);
    if (sourceSurface == nullptr || destinationSurface == nullptr)
        return false;
    if (numChannels != 0 && (destinationChannels == nullptr || sourceChannels == nullptr))
        return false;
    const uint32_t texelCount = width * height * depth;
    const ChannelCopyPlan plan = MakeChannelCopyPlan(SrcN, DstN, numChannels, destinationChannels, sourceChannels,
                                                     sourceChannelMap, destinationChannelMap);
    if (texelCount == 0 || !plan.writesAnything)
        return true;

    const DstT emptyIntensity = EmptyIntensity<DstT>();
    for (uint32_t i = 0; i < texelCount; ++i)
    {
        const SrcT* sourceTexel = sourceSurface + size_t(i) * SrcN;
        DstT* destinationTexel = destinationSurface + size_t(i) * DstN;

        // Read the whole texel first: the destination may be the source.
        SrcT source[SrcN];
        for (uint32_t p = 0; p < SrcN; ++p)
            source[p] = sourceTexel[p];

        DstT luminance{};
        if (plan.needsLuminance)
            luminance = FinishLuminance<DstT>(ScaleChannelValue<SrcT, DstT>(source[plan.luminancePositions[0]]),
                                              ScaleChannelValue<SrcT, DstT>(source[plan.luminancePositions[1]]),
                                              ScaleChannelValue<SrcT, DstT>(source[plan.luminancePositions[2]]));
        DstT intensity = emptyIntensity;
        if (plan.needsIntensity && plan.intensityCount != 0)
        {
            float scaled[SrcN];
            for (uint32_t k = 0; k < plan.intensityCount; ++k)
                scaled[k] = ScaleChannelValue<SrcT, DstT>(source[plan.intensityPositions[k]]);
            intensity = FinishIntensity<DstT>(scaled, plan.intensityCount);
        }

        for (uint32_t q = 0; q < DstN; ++q)
        {
            const ChannelSource from = plan.destination[q];
            if (from == ChannelSource::Keep)
                continue;
            if (from == ChannelSource::Luminance)
                destinationTexel[q] = luminance;
            else if (from == ChannelSource::Intensity)
                destinationTexel[q] = intensity;
            else
                destinationTexel[q] = ConvertChannelValue<SrcT, DstT>(source[uint32_t(from)]);
        }
    }
    return true;
}

} // namespace keltexture
