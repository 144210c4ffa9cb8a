/*
 * Converts runs of texels into the packed special formats and reads them back out. ConvertTexels
 * uses Visit to find the source helper's concrete class once per run, then the destination's
 * ConvertFrom reads each source texel through ColourReader and writes whole groups with
 * PutChannel, moving its own texel address. As a source, a helper answers ReadChannel for one
 * channel at its current texel, and NextTexel moves it on, stepping through pairs, bits or 4-byte
 * words. RGBM and RGBD use the MaxRange meta data for both directions, so encoding and decoding
 * agree.
 */
#include "Transcode/SpecialFormatHelpers.h"

#include "Transcode/ChannelHelperTemplates.h"
#include "Core/FloatPacking.h"

#include <cmath>
#include <cstring>

namespace keltexture
{

namespace
{
// The colour conversion of the special formats, in single precision.
float ToSpace(float value, uint32_t fromSpace, uint32_t toSpace)
{
    // Equal spaces pass through unchanged; otherwise the value is encoded to sRGB when the target
    // is sRGB, and in every other case it is decoded from sRGB to linear.
    if (fromSpace == toSpace)
        return value;
    return toSpace == sRGB ? LinearToSRGB(value) : SRGBToLinearSingle(value);
}

struct Colour8
{
    uint32_t r, g, b;
};

// Reads red, green and blue of the current source texel, converted from the
// source's colour space to `toSpace`; where each comes from is worked out
// once per run.
template <class Source>
class ColourReader
{
public:
    // The three channel sources are resolved here once, so the per-texel reads only look up the
    // value.
    ColourReader(Source& source, uint32_t toSpace)
        : source(source), fromSpace(source.GetDescriptor().colourSpace), toSpace(toSpace)
    {
        const PixelFormatDescriptor& d = source.GetDescriptor();
        for (int c = 0; c < 3; ++c)
            channels[c] = ResolveChannelSource(d, Colours[c]);
    }

    // Non-negative floats; NaN becomes 0 so that no later step meets it.
    void ReadFloats(float out[3])
    {
        for (int c = 0; c < 3; ++c)
        {
            const float f = ToSpace(Value(c).GetNonNegativeFloat(), fromSpace, toSpace);
            // NaN fails the comparison and becomes 0, as would any negative result of the
            // conversion.
            out[c] = f >= 0.0f ? f : 0.0f;
        }
    }

    // 8-bit values, each converted as a float first when the spaces differ.
    Colour8 ReadBytes()
    {
        uint32_t bytes[3];
        for (int c = 0; c < 3; ++c)
        {
            const ChannelValue value = Value(c);
            // With matching spaces the byte is taken directly, with no float round trip; otherwise
            // the value goes through a 32-bit float and is requantised to 8 bits.
            bytes[c] = fromSpace == toSpace
                           ? value.GetUnsigned(8)
                           : ChannelValue::Float(ToSpace(value.GetNonNegativeFloat(), fromSpace, toSpace), 32).GetUnsigned(8);
        }
        return {bytes[0], bytes[1], bytes[2]};
    }

    // The qualified call names Source's own NextTexel, so it is bound statically instead of
    // through the virtual table.
    void Next() { source.Source::NextTexel(); }

private:
    static constexpr uint32_t Colours[3] = {ChannelRed, ChannelGreen, ChannelBlue};

    ChannelValue Value(int c) { return ChannelHelper::ChannelValueOf(source, channels[c]); }

    Source& source;
    uint32_t fromSpace;
    uint32_t toSpace;
    ChannelSource channels[3];
};

// Calls write(first, second) with the 8-bit colours of each texel pair of a
// run; a last odd texel stands for both texels of its pair, so the source is
// read for exactly `count` texels.
template <class Source, class Write>
void ForEachPair(Source& source, uint32_t count, uint32_t toSpace, Write&& write)
{
    ColourReader<Source> reader(source, toSpace);
    for (uint32_t n = 0; n < count; n += 2)
    {
        const Colour8 first = reader.ReadBytes();
        reader.Next();
        // Second starts as a copy of first, and the reader only moves on when a second texel
        // exists. For count 3 the pairs are (t0, t1) and (t2, t2), and the source is read exactly
        // three times.
        Colour8 second = first;
        if (n + 1 < count)
        {
            second = reader.ReadBytes();
            reader.Next();
        }
        write(first, second);
    }
}

// The stored bits of a channel of a special layout; 0 when the layout lacks it.
uint32_t StoredValue(const PixelFormatDescriptor& d, uint32_t id, const uint8_t* texel)
{
    const ChannelDescriptor* c = d.GetChannel(id);
    if (c == nullptr)
        return 0;
    // For 8-bit lanes, laneOrMask is used as the byte offset within the texel.
    if (c->lane && c->bitWidth == 8) // the byte layouts: read the byte itself
        return texel[c->laneOrMask];
    return LoadChannelRaw(*c, texel, d.bitsPerTexel);
}

// A stored byte as a fraction of 255, as ChannelValue::GetNonNegativeFloat gives it.
float StoredByteAsFloat(const PixelFormatDescriptor& d, uint32_t id, const uint8_t* texel)
{
    // For example, a stored 128 gives 128 / 255, about 0.502.
    return float(double(StoredValue(d, id, texel)) / 255.0);
}

float Max3(float a, float b, float c)
{
    return std::max(a, std::max(b, c));
}
} // namespace

// A missing map, key or block, or a block whose size is not 4, all give 1. The 4 bytes are copied
// as a float in host byte order, with no range check.
float ReadMaxRange(const MetaDataMap* metaData)
{
    if (metaData == nullptr)
        return 1.0f;
    const auto code = metaData->find(VorluneFourCC);
    if (code == metaData->end())
        return 1.0f;
    const auto block = code->second.find(MaxRange);
    if (block == code->second.end() || block->second.data.size() != 4)
        return 1.0f;
    float range;
    std::memcpy(&range, block->second.data.data(), 4);
    return range;
}

// YUV -------------------------------------------------------------------------------

ChannelHelper_YUV::ChannelHelper_YUV(const PixelFormatDescriptor* d, uint8_t* t) : PairFormatHelper(d, t, Kind::YUV)
{
    computedColourBits = 8;
}

template <class Source>
void ChannelHelper_YUV::ConvertFrom(Source& source, uint32_t count)
{
    // Colours are first converted into the destination's own colour space and only then split into
    // luma and chroma.
    ForEachPair(source, count, descriptor->colourSpace, [&](const Colour8& first, const Colour8& second) {
        const auto luma = [](const Colour8& c) {
            // The weights sum to 1, so white (255, 255, 255) gives luma 255.
            return SaturateToUnsigned(0.299f * float(c.r) + 0.587f * float(c.g) + 0.114f * float(c.b), 255);
        };
        const uint32_t y0 = luma(first);
        const uint32_t y1 = luma(second);
        // U is taken from the first texel's blue and V from the second texel's red, each minus
        // that texel's own luma, scaled and offset by 128. A grey pair gives u = v = 128.
        const uint32_t u = SaturateToUnsigned((float(first.b) - float(y0)) * 0.492f + 128.0f, 255);
        const uint32_t v = SaturateToUnsigned((float(second.r) - float(y1)) * 0.877f + 128.0f, 255);
        PutChannel(ChannelLuma0, y0, 8);
        PutChannel(ChannelLuma1, y1, 8);
        PutChannel(ChannelChromaU, u, 8);
        PutChannel(ChannelChromaV, v, 8);
        // Only after all four channels of the pair are written does the address move past the
        // 4-byte group.
        texel += 4;
    });
}

ChannelValue ChannelHelper_YUV::ReadChannel(uint32_t id)
{
    // Luma follows the parity, while U and V belong to the whole group. For example, y = 100 with
    // stored U = V = 128 leaves u = v = 0, so red, green and blue all read 100.
    const float y = float(StoredValue(*descriptor, texelParity ? ChannelLuma1 : ChannelLuma0, texel));
    const float u = float(StoredValue(*descriptor, ChannelChromaU, texel)) - 128.0f;
    const float v = float(StoredValue(*descriptor, ChannelChromaV, texel)) - 128.0f;
    float value;
    switch (id)
    {
    case ChannelRed: value = y + 1.14f * v; break;
    case ChannelGreen:
    case ChannelSecondGreen: value = y - 0.394f * u - 0.581f * v; break;
    case ChannelBlue: value = y + 2.032f * u; break;
    // Channels other than the three colours (and the second green) read as an empty ChannelValue.
    default: return {};
    }
    // The inverse transform can leave 0..255, so the result is saturated back into a byte.
    return ChannelValue::Unsigned(SaturateToUnsigned(value, 255), 8);
}

// RGBG / GRGB ---------------------------------------------------------------------

ChannelHelper_RGBG::ChannelHelper_RGBG(const PixelFormatDescriptor* d, uint8_t* t) : PairFormatHelper(d, t, Kind::RGBG) {}

template <class Source>
void ChannelHelper_RGBG::ConvertFrom(Source& source, uint32_t count)
{
    // The second texel gives only its green, which is what the second-green
    // channel of any source reads as.
    ForEachPair(source, count, descriptor->colourSpace, [&](const Colour8& first, const Colour8& second) {
        PutChannel(ChannelRed, first.r, 8);
        PutChannel(ChannelGreen, first.g, 8);
        PutChannel(ChannelBlue, first.b, 8);
        PutChannel(ChannelSecondGreen, second.g, 8);
        texel += 4;
    });
}

ChannelValue ChannelHelper_RGBG::ReadChannel(uint32_t id)
{
    // On the second texel of a pair, green reads G1, while red and blue always come from the
    // group.
    if (id == ChannelGreen && texelParity != 0)
        id = ChannelSecondGreen;
    return descriptor->DecodeChannel(id, texel);
}

// One bit per texel -------------------------------------------------------------------

ChannelHelper_1bppBW::ChannelHelper_1bppBW(const PixelFormatDescriptor* d, uint8_t* t)
    : SpecialFormatHelper(d, t, Kind::BW1bpp)
{
    computedColourBits = 1;
}

template <class Source>
void ChannelHelper_1bppBW::ConvertFrom(Source& source, uint32_t count)
{
    // White when the 8-bit red, green and blue sum to more than half of 3 x 255.
    constexpr uint32_t Threshold = 382;
    // No colour-space conversion: the threshold applies to the stored values.
    ColourReader<Source> reader(source, source.GetDescriptor().colourSpace);
    uint32_t bit = 0;
    // Each outer pass packs one byte from eight texels. Because bit keeps its value, slots past
    // count repeat the last texel. With count 10, the second byte gets texels 8 and 9 in bits 0
    // and 1, and bits 2 to 7 copy texel 9.
    for (uint32_t n = 0; n < count; n += 8)
    {
        uint32_t byte = 0;
        for (uint32_t k = 0; k < 8; ++k)
        {
            if (n + k < count) // texels past the run repeat the last one
            {
                const Colour8 c = reader.ReadBytes();
                bit = c.r + c.g + c.b > Threshold ? 1 : 0;
                reader.Next();
            }
            byte |= bit << k;
        }
        *texel++ = uint8_t(byte);
    }
}

void ChannelHelper_1bppBW::NextTexel()
{
    // bitIndex runs 0 to 7, and ReadChannel takes that bit of the current byte; the byte address
    // moves on only when the index wraps.
    if (++bitIndex == 8)
    {
        bitIndex = 0;
        ++texel;
    }
}

ChannelValue ChannelHelper_1bppBW::ReadChannel(uint32_t)
{
    return ChannelValue::Unsigned((*texel >> bitIndex) & 1u, 1);
}

// Shared exponent ---------------------------------------------------------------------

ChannelHelper_SharedExponentR9G9B9E5::ChannelHelper_SharedExponentR9G9B9E5(const PixelFormatDescriptor* d, uint8_t* t)
    : SpecialFormatHelper(d, t, Kind::SharedExponent)
{
}

template <class Source>
void ChannelHelper_SharedExponentR9G9B9E5::ConvertFrom(Source& source, uint32_t count)
{
    // Exponent bias 15 and 9 mantissa bits: a mantissa step is 2^(E - 24).
    constexpr int32_t MantissaScaleBias = 24;
    constexpr uint32_t MaxExponent = 31;
    constexpr uint32_t MaxMantissa = 511;
    // An sRGB source is linearised whatever the destination's colour space.
    const uint32_t fromSpace = source.GetDescriptor().colourSpace;
    ColourReader<Source> reader(source, fromSpace == sRGB ? uint32_t(Linear) : fromSpace);
    for (uint32_t n = 0; n < count; ++n)
    {
        float c[3];
        reader.ReadFloats(c);
        for (float& f : c) // NaN is already 0; infinity and large values saturate
            f = std::min(f, MaxValue);
        // Clamping first keeps m at most 65408, which is 511 × 2^(31 − 24).
        const float m = Max3(c[0], c[1], c[2]);
        // These are the IEEE single-precision exponent bits, 127 for values in [1, 2). A zero m
        // gives 0 and so exponent 0.
        const uint32_t biased = (std::bit_cast<uint32_t>(m) >> 23) & 0xFF;
        // max(-16, floor(log2 m)) + 16, from the float's exponent bits.
        uint32_t exponent = std::min<uint32_t>(biased < 112 ? 0 : biased - 111, MaxExponent);
        // For example, m = 1.999 has biased exponent 127, giving exponent 16 and scale 2^-8.
        double scale = std::ldexp(1.0, int32_t(exponent) - MantissaScaleBias);
        // In that example 1.999 × 256 rounds to 512, which does not fit 9 bits. So the scale
        // doubles to 2^-7 and exponent becomes 17, giving mantissa 256.
        if (std::floor(double(m) / scale + 0.5) == double(MaxMantissa + 1))
        {
            scale *= 2.0;
            exponent = std::min(exponent + 1, MaxExponent);
        }
        uint32_t mantissa[3];
        for (int i = 0; i < 3; ++i)
            mantissa[i] = SaturateToUnsigned(std::floor(double(c[i]) / scale + 0.5), MaxMantissa);
        PutChannel(ChannelRed, mantissa[0], 9);
        PutChannel(ChannelGreen, mantissa[1], 9);
        PutChannel(ChannelBlue, mantissa[2], 9);
        PutChannel(ChannelSharedScale, exponent, 5);
        reader.Next();
        NextTexel();
    }
}

void ChannelHelper_SharedExponentR9G9B9E5::NextTexel()
{
    texel += 4;
    // Resetting the cached scale makes ReadChannel decode the exponent of the new word.
    cachedScale = {};
}

ChannelValue ChannelHelper_SharedExponentR9G9B9E5::ReadChannel(uint32_t id)
{
    // The scale is decoded once per texel; an empty value (KindNone) marks it as not yet read.
    if (cachedScale.kind == ChannelValue::KindNone)
    {
        const int32_t exponent = int32_t(StoredValue(*descriptor, ChannelSharedScale, texel));
        // This mirrors the encoder, where a mantissa step is 2^(E − 24).
        cachedScale = ChannelValue::Float(std::ldexp(1.0f, exponent - 24), 32);
    }
    return ChannelValue::Float(float(StoredValue(*descriptor, id, texel)) * cachedScale.AsFloat(), 32);
}

// RGBM ------------------------------------------------------------------------------------

ChannelHelper_RGBM::ChannelHelper_RGBM(const PixelFormatDescriptor* d, uint8_t* t)
    : SpecialFormatHelper(d, t, Kind::RGBM), maxRange(ReadMaxRange(d->metaData))
{
}

template <class Source>
void ChannelHelper_RGBM::ConvertFrom(Source& source, uint32_t count)
{
    ColourReader<Source> reader(source, descriptor->colourSpace);
    for (uint32_t n = 0; n < count; ++n)
    {
        float c[3];
        reader.ReadFloats(c);
        // Dividing by maxRange maps the representable colours into 0..1.
        const float r = c[0] / maxRange;
        const float g = c[1] / maxRange;
        const float b = c[2] / maxRange;
        // The floor of 1e-6 keeps black from dividing by zero, and black gets M = 1/255.
        const float m = std::max(1e-6f, Max3(r, g, b));
        // M is rounded up to a whole step of 1/255, so r / M stays at most 1. For example,
        // maxRange 1 and colour (0.5, 0.25, 0.1) give M = 128/255, red about 254 and M byte 128,
        // which decodes back to about 0.5.
        const float M = std::ceil(std::min(m, 1.0f) * 255.0f) / 255.0f;
        PutChannel(ChannelRed, SaturateToUnsigned(r / M * 255.0f, 255), 8);
        PutChannel(ChannelGreen, SaturateToUnsigned(g / M * 255.0f, 255), 8);
        PutChannel(ChannelBlue, SaturateToUnsigned(b / M * 255.0f, 255), 8);
        PutChannel(ChannelSharedScale, SaturateToUnsigned(M * 255.0f, 255), 8);
        reader.Next();
        texel += 4;
    }
}

ChannelValue ChannelHelper_RGBM::ReadChannel(uint32_t id)
{
    const float M = StoredByteAsFloat(*descriptor, ChannelSharedScale, texel);
    const float v = StoredByteAsFloat(*descriptor, id, texel);
    return ChannelValue::Float(M * maxRange * v, 32);
}

// RGBD ------------------------------------------------------------------------------------

ChannelHelper_RGBD::ChannelHelper_RGBD(const PixelFormatDescriptor* d, uint8_t* t)
    : SpecialFormatHelper(d, t, Kind::RGBD), maxRange(ReadMaxRange(d->metaData)), maxRangeOver255(maxRange / 255.0f)
{
}

template <class Source>
void ChannelHelper_RGBD::ConvertFrom(Source& source, uint32_t count)
{
    ColourReader<Source> reader(source, descriptor->colourSpace);
    // channelScale is 255 / maxRange, which is constant for the whole run.
    const float channelScale = 255.0f / maxRange;
    for (uint32_t n = 0; n < count; ++n)
    {
        float c[3];
        reader.ReadFloats(c);
        const float r = c[0], g = c[1], b = c[2];
        const float m = std::max(1e-6f, Max3(r, g, b));
        // Colours at or above maxRange give a divisor below 1, and the check below turns that into
        // 1.
        float divisor = maxRange / m;
        if (!(divisor >= 1.0f)) // also NaN
            divisor = 1.0f;
        // For example, maxRange 1 and m = 0.5 give divisor 2, so D = 2/255 and red is stored as
        // 255. Very dark colours cap D at 1, so black stores D byte 255 and RGB 0.
        const float D = std::min(std::floor(divisor) / 255.0f, 1.0f);
        PutChannel(ChannelRed, SaturateToUnsigned(D * channelScale * r * 255.0f, 255), 8);
        PutChannel(ChannelGreen, SaturateToUnsigned(D * channelScale * g * 255.0f, 255), 8);
        PutChannel(ChannelBlue, SaturateToUnsigned(D * channelScale * b * 255.0f, 255), 8);
        PutChannel(ChannelSharedScale, SaturateToUnsigned(D * 255.0f, 255), 8);
        reader.Next();
        texel += 4;
    }
}

ChannelValue ChannelHelper_RGBD::ReadChannel(uint32_t id)
{
    const float D = StoredByteAsFloat(*descriptor, ChannelSharedScale, texel);
    if (D == 0.0f) // no encoder writes it; read as black rather than infinity
        return ChannelValue::Float(0.0f, 32);
    const float v = StoredByteAsFloat(*descriptor, id, texel);
    // With stored D byte 2 and v = 255/255, this gives (1/255) / (2/255) = 0.5, matching the
    // encoder example.
    return ChannelValue::Float(maxRangeOver255 / D * v, 32);
}

// The run dispatch, instantiated here where every ConvertFrom is defined.
template <class Derived>
void SpecialFormatHelper<Derived>::ConvertTexels(ChannelHelper& source, uint32_t count)
{
    // Visit calls the lambda with the source's concrete type, so ConvertFrom is compiled once for
    // each source kind.
    Visit(source, [&](auto& s) { static_cast<Derived*>(this)->ConvertFrom(s, count); });
}

// These explicit instantiations match the extern declarations in the header, so other translation
// units link against these definitions.
template class SpecialFormatHelper<ChannelHelper_YUV>;
template class SpecialFormatHelper<ChannelHelper_RGBG>;
template class SpecialFormatHelper<ChannelHelper_1bppBW>;
template class SpecialFormatHelper<ChannelHelper_SharedExponentR9G9B9E5>;
template class SpecialFormatHelper<ChannelHelper_RGBM>;
template class SpecialFormatHelper<ChannelHelper_RGBD>;

} // namespace keltexture
