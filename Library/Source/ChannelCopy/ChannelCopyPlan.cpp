// Reduction of a channel-copy pair list to what each destination position
// receives. It depends only on the names, the two maps and the two channel
// counts, so the kernel does it once per call instead of once per texel.
#include "ChannelCopy/ChannelCopyKernel.h"

namespace keltexture
{

namespace
{

// A map entry names a position only when, read as unsigned, it lies below
// the texel's channel count: -1 (absent) never does.
bool IsPresent(int32_t position, uint32_t channelCount)
{
    return uint32_t(position) < channelCount;
}

ChannelSource FromPosition(int32_t position)
{
    return ChannelSource(int8_t(position));
}

// What the source name yields, or Keep when it yields nothing: NoChannel,
// Depth, Stencil, names outside the ten channel names, channels the source
// lacks, Luminance without Red, Green and Blue, Unspecified without Alpha.
ChannelSource SourceValue(int32_t name, uint32_t sourceCount, const ChannelMap& map)
{
    switch (name)
    {
    case Red:
    case Green:
    case Blue:
    case Alpha: return IsPresent(map[name], sourceCount) ? FromPosition(map[name]) : ChannelSource::Keep;
    case Unspecified: return IsPresent(map[Alpha], sourceCount) ? FromPosition(map[Alpha]) : ChannelSource::Keep;
    case Luminance:
        return IsPresent(map[Red], sourceCount) && IsPresent(map[Green], sourceCount) &&
                       IsPresent(map[Blue], sourceCount)
                   ? ChannelSource::Luminance
                   : ChannelSource::Keep;
    case Intensity: return ChannelSource::Intensity;
    default: return ChannelSource::Keep;
    }
}

} // namespace

ChannelCopyPlan MakeChannelCopyPlan(uint32_t sourceCount, uint32_t destinationCount, uint32_t numChannels,
                                    const int32_t* destinationChannels, const int32_t* sourceChannels,
                                    const ChannelMap& sourceChannelMap, const ChannelMap& destinationChannelMap)
{
    ChannelCopyPlan plan;
    for (uint32_t j = 0; j < numChannels; ++j)
    {
        const ChannelSource from = SourceValue(sourceChannels[j], sourceCount, sourceChannelMap);
        if (from == ChannelSource::Keep)
            continue;
        const int32_t name = destinationChannels[j];
        switch (name)
        {
        case Red:
        case Green:
        case Blue:
        case Alpha:
        case Unspecified:
            if (IsPresent(destinationChannelMap[name], destinationCount))
                plan.destination[destinationChannelMap[name]] = from;
            break;
        case Luminance:
        case Intensity:
            // Spread over every position but Alpha.
            for (uint32_t q = 0; q < destinationCount; ++q)
                if (q != uint32_t(destinationChannelMap[Alpha]))
                    plan.destination[q] = from;
            break;
        default: break;
        }
    }

    for (uint32_t q = 0; q < destinationCount; ++q)
    {
        plan.needsLuminance |= plan.destination[q] == ChannelSource::Luminance;
        plan.needsIntensity |= plan.destination[q] == ChannelSource::Intensity;
        plan.writesAnything |= plan.destination[q] != ChannelSource::Keep;
    }
    if (plan.needsLuminance)
        plan.luminancePositions = {uint32_t(sourceChannelMap[Red]), uint32_t(sourceChannelMap[Green]),
                                   uint32_t(sourceChannelMap[Blue])};
    // Intensity averages every source position but Alpha, whatever its letter.
    for (uint32_t p = 0; p < sourceCount; ++p)
        if (p != uint32_t(sourceChannelMap[Alpha]))
            plan.intensityPositions[plan.intensityCount++] = p;
    return plan;
}

} // namespace keltexture
