// The per-texel loops of the channel helpers, written once over the concrete
// class of the source helper (found with ChannelHelper::Visit, which sits
// beside the special-format classes it names). Only the channel-helper
// sources include this.
#pragma once

#include "Transcode/ChannelHelpers.h"

#include <algorithm>

namespace keltexture
{

// Reads each present colour at the width of the widest one, so a 5-bit red and a 6-bit green are
// both read as 6-bit values. With no colour channel, the helper's computedColourBits gives the
// width and all three colours are read; 0 bits gives an empty value. Calls qualified with Helper::
// bind to the concrete class without a virtual call.
template <class Helper>
ChannelValue ChannelHelper::ComputeLuminance(Helper& helper)
{
    const PixelFormatDescriptor& d = *static_cast<ChannelHelper&>(helper).descriptor;
    bool present[3] = {};
    uint32_t bits = 0;
    for (int c = 0; c < 3; ++c)
        if (const ChannelDescriptor* channel = d.GetChannel(LuminanceColours[c]))
        {
            present[c] = true;
            bits = std::max<uint32_t>(bits, channel->bitWidth);
        }
    if (bits == 0)
    {
        // Layouts whose colours are computed from channels of their own.
        bits = static_cast<ChannelHelper&>(helper).computedColourBits;
        if (bits == 0)
            return {};
        present[0] = present[1] = present[2] = true;
    }
    // Starting at 0.5 rounds the weighted sum before it is saturated to the width.
    double sum = 0.5;
    for (int c = 0; c < 3; ++c)
        if (present[c])
            sum += LuminanceWeights[c] * helper.Helper::ReadChannel(LuminanceColours[c]).GetUnsigned(bits);
    return ChannelValue::Unsigned(SaturateToUnsigned(sum, MaxOfBits(bits)), bits);
}

template <class Helper>
ChannelValue ChannelHelper::ChannelValueOf(Helper& helper, const ChannelSource& source)
{
    switch (source.how)
    {
    case ChannelSource::Read: return helper.Helper::ReadChannel(source.id);
    case ChannelSource::Luminance: return ComputeLuminance(helper);
    default: return source.constant;
    }
}

template <class Helper>
ChannelValue ChannelHelper::ChannelValueOf(Helper& helper, uint32_t id)
{
    return ChannelValueOf(helper, ResolveChannelSource(*static_cast<ChannelHelper&>(helper).descriptor, id));
}

inline bool IsColourChannel(uint32_t id)
{
    return id == ChannelRed || id == ChannelGreen || id == ChannelBlue;
}

template <class Source>
void ChannelHelper::ConvertFrom(Source& source, uint32_t count)
{
    const uint32_t fromSpace = source.GetDescriptor().colourSpace;
    const uint32_t toSpace = descriptor->colourSpace;
    const bool convertColour = fromSpace != toSpace;
    ChannelSource sources[NumChannelIds];
    // Sources are resolved once per call from the source descriptor. channelIds holds only
    // channels this descriptor has, so descriptor->channels[id] is never null below.
    for (uint32_t i = 0; i < channelIdCount; ++i)
        sources[i] = ResolveChannelSource(source.GetDescriptor(), channelIds[i]);
    for (uint32_t n = 0; n < count; ++n)
    {
        for (uint32_t i = 0; i < channelIdCount; ++i)
        {
            const uint32_t id = channelIds[i];
            ChannelValue value = ChannelValueOf(source, sources[i]);
            // Only red, green and blue change colour space; alpha and the other channels pass
            // through unchanged.
            if (convertColour && IsColourChannel(id))
                value = ConvertColourSpace(value, fromSpace, toSpace);
            WriteChannel(*descriptor->channels[id], value);
        }
        // The source advances only after all channels of a texel are written, because the paired
        // and bit-packed helpers track their place within a group.
        source.Source::NextTexel();
        texel += bytesPerTexel;
    }
}

} // namespace keltexture
