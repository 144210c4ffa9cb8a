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

#include "Transcode/ChannelHelpers.h"

namespace keltexture
{

// What every special-format helper shares: ConvertTexels finds the concrete
// class of the source once per run and runs Derived::ConvertFrom over it.
template <class Derived>
class SpecialFormatHelper : public ChannelHelper
{
public:
    void ConvertTexels(ChannelHelper& source, uint32_t count) final;

protected:
    SpecialFormatHelper(const PixelFormatDescriptor* d, uint8_t* t, Kind k) : ChannelHelper(d, t, k) {}
};

// The pair formats step their texel address by one group every second texel.
template <class Derived>
class PairFormatHelper : public SpecialFormatHelper<Derived>
{
public:
    void NextTexel() final
    {
        texelParity ^= 1;
        if (texelParity == 0)
            this->texel += 4;
    }

protected:
    PairFormatHelper(const PixelFormatDescriptor* d, uint8_t* t, ChannelHelper::Kind k) : SpecialFormatHelper<Derived>(d, t, k) {}

    // 0 on the first texel of a pair, 1 on the second.
    uint8_t texelParity = 0;
};

// UYVY (16): U, Y0, V, Y1. YUY2 (17): Y0, U, Y1, V. U comes from the first
// texel of a pair and V from the second; the chroma is not averaged.
class ChannelHelper_YUV final : public PairFormatHelper<ChannelHelper_YUV>
{
public:
    ChannelHelper_YUV(const PixelFormatDescriptor* descriptor, uint8_t* texel);
    ChannelValue ReadChannel(uint32_t id) override;

    template <class Source>
    void ConvertFrom(Source& source, uint32_t count);
};

// RGBG8888 (20): R, G0, B, G1. GRGB8888 (21): G0, R, G1, B. Both texels of a
// pair share the red and blue of the first.
class ChannelHelper_RGBG final : public PairFormatHelper<ChannelHelper_RGBG>
{
public:
    ChannelHelper_RGBG(const PixelFormatDescriptor* descriptor, uint8_t* texel);
    ChannelValue ReadChannel(uint32_t id) override;

    template <class Source>
    void ConvertFrom(Source& source, uint32_t count);
};

// BW1bpp (18): bit k of a byte is texel k; a texel is white when the sum of
// its 8-bit red, green and blue exceeds 382.
class ChannelHelper_1bppBW final : public SpecialFormatHelper<ChannelHelper_1bppBW>
{
public:
    ChannelHelper_1bppBW(const PixelFormatDescriptor* descriptor, uint8_t* texel);
    void NextTexel() override;
    ChannelValue ReadChannel(uint32_t id) override;

    template <class Source>
    void ConvertFrom(Source& source, uint32_t count);

private:
    uint8_t bitIndex = 0;
};

// SharedExponentR9G9B9E5 (19): one little-endian word, red bits 0-8, green
// 9-17, blue 18-26, shared exponent 27-31.
class ChannelHelper_SharedExponentR9G9B9E5 final : public SpecialFormatHelper<ChannelHelper_SharedExponentR9G9B9E5>
{
public:
    ChannelHelper_SharedExponentR9G9B9E5(const PixelFormatDescriptor* descriptor, uint8_t* texel);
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
class ChannelHelper_RGBM final : public SpecialFormatHelper<ChannelHelper_RGBM>
{
public:
    ChannelHelper_RGBM(const PixelFormatDescriptor* descriptor, uint8_t* texel);
    ChannelValue ReadChannel(uint32_t id) override;

    template <class Source>
    void ConvertFrom(Source& source, uint32_t count);

private:
    float maxRange;
};

// RGBD (54): R, G, B, D bytes; colour = maxRange / 255 / D x RGB (all / 255).
class ChannelHelper_RGBD final : public SpecialFormatHelper<ChannelHelper_RGBD>
{
public:
    ChannelHelper_RGBD(const PixelFormatDescriptor* descriptor, uint8_t* texel);
    ChannelValue ReadChannel(uint32_t id) override;

    template <class Source>
    void ConvertFrom(Source& source, uint32_t count);

private:
    float maxRange;
    float maxRangeOver255;
};

// Calls f with the helper as its concrete class, so that per-texel loops are
// compiled once per source kind instead of going through virtual calls.
template <class F>
void ChannelHelper::Visit(ChannelHelper& helper, F&& f)
{
    switch (helper.kind)
    {
    case Kind::YUV: f(static_cast<ChannelHelper_YUV&>(helper)); break;
    case Kind::RGBG: f(static_cast<ChannelHelper_RGBG&>(helper)); break;
    case Kind::BW1bpp: f(static_cast<ChannelHelper_1bppBW&>(helper)); break;
    case Kind::SharedExponent: f(static_cast<ChannelHelper_SharedExponentR9G9B9E5&>(helper)); break;
    case Kind::RGBM: f(static_cast<ChannelHelper_RGBM&>(helper)); break;
    case Kind::RGBD: f(static_cast<ChannelHelper_RGBD&>(helper)); break;
    case Kind::Base: f(helper); break;
    }
}

extern template class SpecialFormatHelper<ChannelHelper_YUV>;
extern template class SpecialFormatHelper<ChannelHelper_RGBG>;
extern template class SpecialFormatHelper<ChannelHelper_1bppBW>;
extern template class SpecialFormatHelper<ChannelHelper_SharedExponentR9G9B9E5>;
extern template class SpecialFormatHelper<ChannelHelper_RGBM>;
extern template class SpecialFormatHelper<ChannelHelper_RGBD>;

// The range of RGBM and RGBD data: the 4-byte MaxRange block of the map, else 1.
float ReadMaxRange(const MetaDataMap* metaData);

} // namespace keltexture
