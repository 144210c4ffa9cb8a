// Channel helpers for the packed special formats, whose texels cannot be read
// or written channel by channel: two texels share chroma (UYVY, YUY2) or red
// and blue (RGBG8888, GRGB8888), eight texels share a byte (BW1bpp), or three
// channels share a scale (RGB9E5, RGBM, RGBD).
//
// Runs must start on the first texel of a group (a pair, or bit 0 of a byte).
// As destinations they always write whole groups: the texels missing from a
// partial last group repeat the run's last texel, and the source is never read
// beyond the run.
#pragma once

#include "ChannelHelpers.h"

namespace keltexture
{

// UYVY (16): U, Y0, V, Y1. YUY2 (17): Y0, U, Y1, V. U comes from the first
// texel of a pair and V from the second; the chroma is not averaged.
class ChannelHelper_YUV final : public ChannelHelper
{
public:
    ChannelHelper_YUV(const PixelFormatDescriptor* descriptor, uint8_t* texel);
    void ConvertTexels(ChannelHelper& source, uint32_t count) override;
    void NextTexel() override;
    ChannelValue ReadChannel(uint32_t id) override;

    template <class Source>
    void ConvertFrom(Source& source, uint32_t count);

private:
    uint8_t texelParity = 0;
};

// RGBG8888 (20): R, G0, B, G1. GRGB8888 (21): G0, R, G1, B. Both texels of a
// pair share the red and blue of the first.
class ChannelHelper_RGBG final : public ChannelHelper
{
public:
    ChannelHelper_RGBG(const PixelFormatDescriptor* descriptor, uint8_t* texel);
    void ConvertTexels(ChannelHelper& source, uint32_t count) override;
    void NextTexel() override;
    ChannelValue ReadChannel(uint32_t id) override;

    template <class Source>
    void ConvertFrom(Source& source, uint32_t count);

private:
    uint8_t texelParity = 0;
};

// BW1bpp (18): bit k of a byte is texel k; a texel is white when the sum of
// its 8-bit red, green and blue exceeds 382.
class ChannelHelper_1bppBW final : public ChannelHelper
{
public:
    ChannelHelper_1bppBW(const PixelFormatDescriptor* descriptor, uint8_t* texel);
    void ConvertTexels(ChannelHelper& source, uint32_t count) override;
    void NextTexel() override;
    ChannelValue ReadChannel(uint32_t id) override;

    template <class Source>
    void ConvertFrom(Source& source, uint32_t count);

private:
    uint8_t bitIndex = 0;
};

// SharedExponentR9G9B9E5 (19): one little-endian word, red bits 0-8, green
// 9-17, blue 18-26, shared exponent 27-31.
class ChannelHelper_SharedExponentR9G9B9E5 final : public ChannelHelper
{
public:
    ChannelHelper_SharedExponentR9G9B9E5(const PixelFormatDescriptor* descriptor, uint8_t* texel);
    void ConvertTexels(ChannelHelper& source, uint32_t count) override;
    void NextTexel() override;
    ChannelValue ReadChannel(uint32_t id) override;

    template <class Source>
    void ConvertFrom(Source& source, uint32_t count);

    // Largest encodable value: mantissa 511 at exponent 31.
    static constexpr float MaxValue = 65408.0f;

private:
    ChannelValue cachedScale;
};

// RGBM (53): R, G, B, M bytes; colour = M x maxRange x RGB (all / 255).
class ChannelHelper_RGBM final : public ChannelHelper
{
public:
    ChannelHelper_RGBM(const PixelFormatDescriptor* descriptor, uint8_t* texel);
    void ConvertTexels(ChannelHelper& source, uint32_t count) override;
    ChannelValue ReadChannel(uint32_t id) override;

    template <class Source>
    void ConvertFrom(Source& source, uint32_t count);

private:
    float maxRange;
};

// RGBD (54): R, G, B, D bytes; colour = maxRange / 255 / D x RGB (all / 255).
class ChannelHelper_RGBD final : public ChannelHelper
{
public:
    ChannelHelper_RGBD(const PixelFormatDescriptor* descriptor, uint8_t* texel);
    void ConvertTexels(ChannelHelper& source, uint32_t count) override;
    ChannelValue ReadChannel(uint32_t id) override;

    template <class Source>
    void ConvertFrom(Source& source, uint32_t count);

private:
    float maxRange;
    float maxRangeOver255;
};

// The range of RGBM and RGBD data: the 4-byte MaxRange block of the map, else 1.
float ReadMaxRange(const MetaDataMap* metaData);

} // namespace keltexture
