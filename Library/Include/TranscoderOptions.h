// What a transcode produces: the target layout, its channel types and colour
// space, and how the encoder may work.
#pragma once

#include "PixelFormat.h"

#include <array>
#include <cstdint>

namespace keltexture
{

struct TranscoderOptions
{
    // Target: an uncompressed id or a format number 0 to 58.
    PixelType pixelFormat = StandardPixelTypeRGBA8;
    // Target variable type of each channel (stored as the PerChannelType block).
    std::array<uint32_t, 4> channelType = {UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm};
    uint32_t colourSpace = Linear;
    // Codec quality, read per codec family (VorluneCompressorQuality).
    uint32_t quality = 0;
    // Dither before quantising to a target of fewer than 32 bits per pixel.
    bool doDither = false;
    // Value range of an RGBM or RGBD target; stored as at least 1.0.
    float maxRange = 1.0f;
    // 0: every worker of the global pool; 1: the calling thread only; n: at most n workers.
    uint32_t maxThreads = 0;
};

} // namespace keltexture
