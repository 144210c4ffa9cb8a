/*
 * Reads and writes single channels of texels described by a PixelFormatDescriptor, and converts
 * runs of texels between formats. A channel is either a whole lane of bytes or a masked field of
 * one little-endian packed word. LoadChannelRaw and StoreChannelRaw move its raw bits.
 * ChannelValueFromRaw turns those bits into an unsigned, signed or float ChannelValue, and
 * EncodeChannelValue turns a value back into bits for the destination's width and type.
 * ResolveChannelSource decides where a channel the source lacks comes from: another channel,
 * computed luminance or a constant. CreateChannelHelper picks a special-format helper by format
 * number, and the base helper's conversion dispatches on the source's concrete class through
 * Visit.
 */
#include "Transcode/ChannelHelpers.h"

#include "Transcode/ChannelHelperTemplates.h"
#include "Core/FloatPacking.h"
#include "Transcode/SpecialFormatHelpers.h"

#include <cmath>
#include <cstring>

namespace keltexture
{

namespace
{
// Element `index` of the texel seen as an array of `bits`-bit elements.
uint32_t LoadLane(const uint8_t* texel, uint64_t index, uint32_t bits)
{
    // Lanes are whole bytes: bits / 8 bytes are read little-endian at byte offset index x bytes,
    // so 16-bit lane 2 starts at byte 4.
    const uint32_t bytes = bits / 8;
    return uint32_t(LoadLittleEndian(texel + index * bytes, bytes));
}

void StoreLane(uint8_t* texel, uint64_t index, uint32_t bits, uint32_t value)
{
    // Only 8-, 16- and 32-bit lanes are stored; a lane of any other width is left as it was.
    if (bits == 8 || bits == 16 || bits == 32)
        StoreLittleEndian(texel + index * (bits / 8), bits / 8, value);
}

int32_t SignExtend(uint32_t raw, uint32_t bits)
{
    // Moves the field's top bit to bit 31 and shifts back arithmetically: raw 0x1F with 5 bits
    // becomes 0xF8000000, then -1.
    const uint32_t unused = 32 - bits;
    return int32_t(raw << unused) >> unused;
}

// round-half-away-from-zero of a finite value within the int32 range.
double RoundHalfAway(double x)
{
    // Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
    return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
}
} // namespace

uint32_t GetChannelIdFromLetter(uint8_t letter)
{
    switch (letter)
    {
    case 'r': return ChannelRed;
    case 'g': return ChannelGreen;
    case 'b': return ChannelBlue;
    case 'a': return ChannelAlpha;
    case 'l': return ChannelLuminance;
    case 'i': return ChannelIntensity;
    case 'd': return ChannelDepth;
    case 's': return ChannelStencil;
    case 'x': return ChannelUnspecified;
    // Any letter outside these nine gives ChannelNone.
    default: return ChannelNone;
    }
}

uint32_t LoadChannelRaw(const ChannelDescriptor& c, const uint8_t* texel, uint32_t bitsPerTexel)
{
    // For a lane channel, laneOrMask is the lane index. Otherwise it is the channel's mask within
    // the packed texel word, and a texel whose byte count IsPackedWordSize refuses reads 0.
    if (c.lane)
        return LoadLane(texel, c.laneOrMask, c.bitWidth);
    const uint32_t bytes = bitsPerTexel / 8;
    if (!IsPackedWordSize(bytes))
        return 0;
    return uint32_t((LoadLittleEndian(texel, bytes) & c.laneOrMask) >> c.shift);
}

void StoreChannelRaw(const ChannelDescriptor& c, uint8_t* texel, uint32_t bitsPerTexel, uint32_t raw)
{
    if (c.lane)
    {
        StoreLane(texel, c.laneOrMask, c.bitWidth, raw);
        return;
    }
    const uint32_t bytes = bitsPerTexel / 8;
    if (!IsPackedWordSize(bytes))
        return;
    // Read-modify-write keeps the other channels' bits, and raw is masked after the shift so an
    // oversized value cannot spill into a neighbouring field.
    const uint64_t word = LoadLittleEndian(texel, bytes);
    StoreLittleEndian(texel, bytes, (word & ~c.laneOrMask) | ((uint64_t(raw) << c.shift) & c.laneOrMask));
}

// ChannelValue ----------------------------------------------------------------

uint32_t ChannelValue::Rescale(uint32_t v, uint32_t targetBits) const
{
    // An equal width returns v as it is, without clamping it to the width.
    if (bits == targetBits)
        return v;
    if (bits == 0 || targetBits == 0)
        return 0;
    const uint32_t top = MaxOfBits(targetBits);
    // Scales in proportion, adding 0.5 before the cap at the target's maximum: a 5-bit 16 becomes
    // 16 / 31 x 255 + 0.5, about 132.1, for 8 bits.
    return SaturateToUnsigned(double(v) / double(MaxOfBits(bits)) * double(top) + 0.5, top);
}

uint32_t ChannelValue::GetUnsigned(uint32_t targetBits) const
{
    switch (kind)
    {
    case KindUnsigned:
        return Rescale(value, targetBits);
    case KindSigned:
        // A negative signed value reads 0. A positive one is rescaled from its magnitude bits,
        // which ChannelValueFromRaw sets to the field width minus one.
        return Rescale(uint32_t(std::max(AsSigned(), 0)), targetBits);
    case KindFloat:
        return targetBits == 0 ? 0 : UnitFloatToUnsigned(AsFloat(), MaxOfBits(targetBits));
    default:
        return 0;
    }
}

uint32_t ChannelValue::GetUnsignedAtOwnWidth() const
{
    switch (kind)
    {
    case KindUnsigned: return value;
    case KindSigned: return uint32_t(std::max(AsSigned(), 0));
    // A float has no integer of its own, so it is converted to an unsigned value of its own bit
    // count.
    case KindFloat: return GetUnsigned(bits);
    default: return 0;
    }
}

float ChannelValue::GetNormalised() const
{
    switch (kind)
    {
    case KindUnsigned:
        return bits == 0 ? 0.0f : float(double(value) / double(MaxOfBits(bits)));
    case KindSigned:
        // Signed values divide by 2^bits - 1, so the most negative value lies a little below -1:
        // an 8-bit -128 (7 magnitude bits) gives -128 / 127, about -1.008. A zero-bit signed value
        // returns its integer as is.
        return bits == 0 ? float(AsSigned()) : float(double(AsSigned()) / double(MaxOfBits(bits)));
    case KindFloat:
        return AsFloat();
    default:
        return 0.0f;
    }
}

float ChannelValue::GetNonNegativeFloat() const
{
    switch (kind)
    {
    case KindUnsigned:
        return GetNormalised();
    case KindSigned:
        // Negative values give 0, and the positive range is spread over bits + 1 bits, the field's
        // whole width: an 8-bit 127 rescales to 255 of 255 and reads 1.0.
        return float(double(GetUnsigned(bits + 1u)) / double(MaxOfBits(bits + 1u)));
    case KindFloat:
    {
        const float f = AsFloat();
        // Negative values and negative zero become 0; NaN passes through.
        return (f > 0.0f || std::isnan(f)) ? f : 0.0f;
    }
    default:
        return 0.0f;
    }
}

ChannelValue ConvertColourSpace(const ChannelValue& value, uint32_t fromSpace, uint32_t toSpace)
{
    if (fromSpace == toSpace)
        return value;
    const float f = value.GetNonNegativeFloat();
    // The result is always a 32-bit float value. A target of sRGB applies LinearToSRGB, and any
    // other target applies SRGBToLinear.
    return ChannelValue::Float(toSpace == sRGB ? LinearToSRGB(f) : SRGBToLinear(f), 32);
}

// Descriptor --------------------------------------------------------------------

ChannelValue ChannelValueFromRaw(const ChannelDescriptor& c, uint32_t raw)
{
    const uint32_t type = uint32_t(c.variableType);
    const uint32_t width = c.bitWidth;
    // Integer types up to SignedInteger are unsigned for even type numbers and signed for odd
    // ones. A signed field needs at least 2 bits and keeps width - 1 as its magnitude bit count.
    if (type <= SignedInteger)
    {
        if ((type & 1) == 0)
            return ChannelValue::Unsigned(raw, width);
        if (width < 2)
            return {};
        return ChannelValue::Signed(SignExtend(raw, width), width - 1);
    }
    if (type == SignedFloat)
    {
        // Signed floats are read only from 16-bit (half) and 32-bit lanes; other shapes give an
        // empty value.
        if (c.lane && width == 16)
            return ChannelValue::Float(HalfToFloat(uint16_t(raw)), 15);
        if (c.lane && width == 32)
            return ChannelValue::Float(std::bit_cast<float>(raw), 31);
        return {};
    }
    if (type == UnsignedFloat)
    {
        // 10- and 11-bit fields of a packed word, 16-bit lanes (the sign bit
        // ignored) and 32-bit float lanes.
        if (!c.lane && (width == 10 || width == 11))
            return ChannelValue::Float(UnsignedSmallFloatToFloat(raw, width - 5), width);
        // Packed fields decode with width - 5 mantissa bits (6 for 11-bit, 5 for 10-bit); the
        // 16-bit lane decodes with a 10-bit mantissa once bit 15 is cleared.
        if (c.lane && width == 16)
            return ChannelValue::Float(UnsignedSmallFloatToFloat(raw & 0x7FFF, 10), 16);
        if (c.lane && width == 32)
            return ChannelValue::Float(std::bit_cast<float>(raw), 31);
    }
    return {};
}

ChannelValue PixelFormatDescriptor::DecodeChannel(uint32_t id, const uint8_t* texel) const
{
    const ChannelDescriptor* c = GetChannel(id);
    // A channel the format lacks decodes as an empty ChannelValue.
    if (c == nullptr)
        return {};
    return ChannelValueFromRaw(*c, LoadChannelRaw(*c, texel, bitsPerTexel));
}

ChannelSource ResolveChannelSource(const PixelFormatDescriptor& d, uint32_t id)
{
    const auto read = [](uint32_t from) { return ChannelSource{ChannelSource::Read, from, {}}; };
    const auto constant = [](uint32_t value) { return ChannelSource{ChannelSource::Constant, ChannelNone, ChannelValue::Unsigned(value, 8)}; };
    // A channel the format has is always read directly; the cases below only choose where a
    // missing channel comes from.
    if (d.GetChannel(id) != nullptr)
        return read(id);
    switch (id)
    {
    case ChannelSecondGreen:
        if (d.GetChannel(ChannelGreen) != nullptr)
            return read(ChannelGreen);
        // Without green, a second green takes the same path as the colours.
        [[fallthrough]];
    case ChannelRed:
    case ChannelGreen:
    case ChannelBlue:
        // Grey channels are tried in this order, so a format with both luminance and depth fills
        // its colours from luminance.
        for (uint32_t grey : {ChannelLuminance, ChannelIntensity, ChannelDepth, ChannelStencil})
            if (d.GetChannel(grey) != nullptr)
                return read(grey);
        // The special formats compute colour from channels of their own.
        return read(id);
    case ChannelAlpha:
        // Missing alpha reads the unspecified x channel, or else an opaque 8-bit 255.
        return d.GetChannel(ChannelUnspecified) != nullptr ? read(ChannelUnspecified) : constant(255);
    case ChannelLuminance:
    case ChannelIntensity:
    {
        const uint32_t other = id == ChannelLuminance ? ChannelIntensity : ChannelLuminance;
        if (d.GetChannel(other) != nullptr)
            return read(other);
        // With neither luminance nor intensity present, the value is computed from the colours by
        // ComputeLuminance.
        return {ChannelSource::Luminance, id, {}};
    }
    case ChannelUnspecified:
        // An unspecified channel takes alpha when there is one, or else 0.
        return d.GetChannel(ChannelAlpha) != nullptr ? read(ChannelAlpha) : constant(0);
    default:
        return constant(0);
    }
}

uint32_t GetTexelGroupSize(uint64_t pixelFormat)
{
    switch (pixelFormat)
    {
    // These formats share bytes between texels in groups; every other format has groups of one
    // texel.
    case UYVY: case YUY2: case RGBG8888: case GRGB8888: return 2;
    case BW1bpp: return 8;
    default: return 1;
    }
}

uint64_t GetRunBytes(const PixelFormatDescriptor& descriptor, uint64_t count)
{
    const uint64_t group = GetTexelGroupSize(descriptor.pixelFormat);
    // Counts are rounded up to whole groups, each bitsPerTexel / 8 bytes: 5 texels of a pair
    // format take 3 groups, and a count of 0 takes 0 bytes.
    return (count + group - 1) / group * (descriptor.bitsPerTexel / 8u);
}

// ChannelHelper -------------------------------------------------------------------

ChannelHelper::ChannelHelper(const PixelFormatDescriptor* d, uint8_t* t) : ChannelHelper(d, t, Kind::Base) {}

ChannelHelper::ChannelHelper(const PixelFormatDescriptor* d, uint8_t* t, Kind k)
    : descriptor(d), texel(t), bytesPerTexel(d->bitsPerTexel / 8u), kind(k)
{
    // channelIds lists, in ascending order, every id from 1 up whose channel the descriptor has.
    // Id 0 is never listed, and ConvertFrom writes exactly these ids.
    for (uint32_t id = 1; id < NumChannelIds; ++id)
        if (d->channels[id])
            channelIds[channelIdCount++] = uint8_t(id);
}

ChannelValue ChannelHelper::GetChannelValue(uint32_t id)
{
    ChannelValue result;
    // Visit hands over the helper as its concrete class, so that ChannelValueOf binds ReadChannel
    // without a virtual call.
    Visit(*this, [&](auto& helper) { result = ChannelValueOf(helper, id); });
    return result;
}

void ChannelHelper::ConvertTexels(ChannelHelper& source, uint32_t count)
{
    // The base helper is the destination here; the source's concrete class picks the ConvertFrom
    // instance.
    Visit(source, [&](auto& s) { ConvertFrom(s, count); });
}

namespace
{
// Two's complement bits of a value written to a signed channel of `width` bits.
uint32_t EncodeSigned(uint32_t width, const ChannelValue& value)
{
    // m is the magnitude bit count. Positive values scale to 2^m - 1 and negative ones to 2^m, the
    // two ends of the field's range.
    const uint32_t m = width - 1;
    const double positiveTop = double(MaxOfBits(m)); // 2^m - 1
    const double negativeTop = positiveTop + 1.0;    // 2^m
    int64_t s = 0;
    switch (value.kind)
    {
    case ChannelValue::KindUnsigned:
        // An unsigned value maps its whole range onto 0..2^m - 1.
        s = value.Rescale(value.value, m);
        break;
    // Negative values scale by 2^m / 2^bits: an 8-bit -128 (bits 7) written to 16 bits gives 128 /
    // 128 x 32768 + 0.5, so -32768. Positive values scale by (2^m - 1) / (2^bits - 1).
    case ChannelValue::KindSigned:
    {
        const int32_t v = value.AsSigned();
        if (value.bits == 0) // a one-bit signed value: 0 or the most negative value
            s = v < 0 ? -int64_t(negativeTop) : 0;
        else if (value.bits == m)
            s = v;
        else if (v >= 0)
            s = int64_t(SaturateToUnsigned(double(v) / double(MaxOfBits(value.bits)) * positiveTop + 0.5,
                                           MaxOfBits(m)));
        else // symmetric rounding, so that the most negative value maps onto the most negative value
            s = -int64_t(SaturateToUnsigned(-double(v) / std::ldexp(1.0, value.bits) * negativeTop + 0.5,
                                            MaxOfBits(m) + 1u));
        break;
    }
    case ChannelValue::KindFloat:
    {
        const float f = value.AsFloat();
        // A NaN leaves s at 0.
        if (std::isnan(f))
            break;
        const double g = f >= 0.0f ? positiveTop : negativeTop;
        // The value is clamped to -1..1 and rounded half away from zero: at 8 bits, -1 gives -128,
        // 1 gives 127, and 0.5 gives 63.5, so 64.
        s = int64_t(RoundHalfAway(double(std::clamp(f, -1.0f, 1.0f)) * g));
        break;
    }
    default:
        break;
    }
    // Keeps the low width bits of the two's complement: -128 at 8 bits gives 0x80.
    return uint32_t(s) & MaxOfBits(width);
}

// Bits of an unsigned float channel (10, 11, 16 or 32 bits wide).
bool EncodeUnsignedFloat(uint32_t width, const ChannelValue& value, uint32_t& raw)
{
    switch (width)
    {
    case 10:
    case 11:
    case 16:
        // 10- and 11-bit fields use width - 5 mantissa bits, and the 16-bit lane uses 10.
        // GetNormalised passes signed values through as they are.
        raw = FloatToUnsignedSmallFloat(value.GetNormalised(), width == 16 ? 10u : width - 5u);
        return true;
    case 32:
        // A 32-bit channel stores the float with negatives raised to 0.
        raw = std::bit_cast<uint32_t>(value.GetNonNegativeFloat());
        return true;
    default:
        // Other widths encode nothing and return false.
        return false;
    }
}
} // namespace

bool EncodeChannelValue(const ChannelDescriptor& channel, const ChannelValue& value, uint32_t& raw)
{
    const uint32_t type = uint32_t(channel.variableType);
    const uint32_t width = channel.bitWidth;
    // Uses the same type split as ChannelValueFromRaw: even integer types are unsigned, and odd
    // types are signed with at least 2 bits.
    if (type <= SignedInteger)
    {
        if ((type & 1) == 0)
        {
            raw = value.GetUnsigned(width);
            return true;
        }
        if (width < 2)
            return false;
        raw = EncodeSigned(width, value);
        return true;
    }
    if (type == SignedFloat)
    {
        if (width == 16)
            raw = FloatToHalf(value.GetNormalised());
        else if (width == 32)
            raw = std::bit_cast<uint32_t>(value.GetNormalised());
        // Only 16- and 32-bit signed floats encode; for other widths raw is untouched and false is
        // returned.
        return width == 16 || width == 32;
    }
    if (type == UnsignedFloat)
        return EncodeUnsignedFloat(width, value, raw);
    // Any other type returns false, and callers then write nothing.
    return false;
}

void ChannelHelper::WriteUnsignedChannel(const ChannelDescriptor& channel, const ChannelValue& value)
{
    // The unsigned-integer path of EncodeChannelValue, without its type dispatch.
    StoreChannelRaw(channel, texel, descriptor->bitsPerTexel, value.GetUnsigned(channel.bitWidth));
}

void ChannelHelper::WriteSignedChannel(const ChannelDescriptor& channel, const ChannelValue& value)
{
    // Signed fields narrower than 2 bits are left as they were, as in EncodeChannelValue.
    if (channel.bitWidth >= 2)
        StoreChannelRaw(channel, texel, descriptor->bitsPerTexel, EncodeSigned(channel.bitWidth, value));
}

void ChannelHelper::WritePackedFloatChannel(const ChannelDescriptor& channel, const ChannelValue& value)
{
    uint32_t raw = 0;
    if (EncodeUnsignedFloat(channel.bitWidth, value, raw))
        StoreChannelRaw(channel, texel, descriptor->bitsPerTexel, raw);
}

void ChannelHelper::WriteChannel(const ChannelDescriptor& channel, const ChannelValue& value)
{
    uint32_t raw = 0;
    // When the channel's type and width cannot be encoded, its bits in the texel stay as they
    // were.
    if (EncodeChannelValue(channel, value, raw))
        StoreChannelRaw(channel, texel, descriptor->bitsPerTexel, raw);
}

std::unique_ptr<ChannelHelper> CreateChannelHelper(const PixelFormatDescriptor* descriptor, uint8_t* texel)
{
    // Each special packed format gets its own helper. Every other format uses the base helper,
    // which reads channels field by field, and the caller owns the returned helper.
    switch (descriptor->pixelFormat)
    {
    case UYVY:
    case YUY2:
        return std::make_unique<ChannelHelper_YUV>(descriptor, texel);
    case BW1bpp:
        return std::make_unique<ChannelHelper_1bppBW>(descriptor, texel);
    case SharedExponentR9G9B9E5:
        return std::make_unique<ChannelHelper_SharedExponentR9G9B9E5>(descriptor, texel);
    case RGBG8888:
    case GRGB8888:
        return std::make_unique<ChannelHelper_RGBG>(descriptor, texel);
    case RGBM:
        return std::make_unique<ChannelHelper_RGBM>(descriptor, texel);
    case RGBD:
        return std::make_unique<ChannelHelper_RGBD>(descriptor, texel);
    default:
        return std::make_unique<ChannelHelper>(descriptor, texel);
    }
}

} // namespace keltexture
