// Channel-by-channel access to texels of any uncompressed or packed special
// layout: the layout descriptor, the value carried between two layouts, and
// the helper classes that read a run of source texels and write a run of
// destination texels.
//
// A conversion takes every texel apart into channel values and puts it back
// together in the destination layout, so no table of format pairs exists.
// The destination helper drives the conversion: ConvertTexels is dispatched
// once per run on the concrete type of the source helper, so the per-texel
// reads and steps are direct calls.
#pragma once

#include "TextureHeader.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

namespace keltexture
{

// Every channel a layout descriptor can hold.
enum ChannelId : uint32_t
{
    ChannelNone = 0,
    ChannelRed = 1,
    ChannelGreen = 2,
    ChannelSecondGreen = 3, // green of the second texel of an RGBG or GRGB pair
    ChannelBlue = 4,
    ChannelAlpha = 5,
    ChannelLuminance = 6,
    ChannelIntensity = 7,
    ChannelDepth = 8,
    ChannelStencil = 9,
    ChannelUnspecified = 10,
    ChannelSharedScale = 11, // RGB9E5 exponent, RGBM multiplier, RGBD divisor
    ChannelLuma0 = 12,       // luma of the first texel of a YUV pair
    ChannelLuma1 = 13,       // luma of the second texel of a YUV pair
    ChannelChromaU = 14,
    ChannelChromaV = 15,
    ChannelBit0 = 16, // 16 + k: texel k of a one-bit byte, bit k (0 least significant)
    NumChannelIds = 24
};

// The ChannelId of a PixelType channel letter; 0 for any other byte.
uint32_t GetChannelIdFromLetter(uint8_t letter);

// One channel of a layout.
struct ChannelDescriptor
{
    int32_t variableType = 0;
    uint32_t channelId = ChannelNone;
    // Lane layout: the slot index; packed layout: the channel's bit mask.
    uint64_t laneOrMask = 0;
    // Bit offset from the most significant end of the texel.
    uint8_t bitOffset = 0;
    uint8_t bitWidth = 0;
    // bitsPerTexel - bitOffset - bitWidth: position of the lowest bit.
    uint8_t shift = 0;
    // True when the channel is a whole element of the texel seen as an array of
    // bitWidth-bit elements (element laneOrMask, in memory order); false when
    // the texel is one little-endian word and the channel a field of it. All
    // channels of one layout agree.
    bool lane = false;
};

struct ChannelValue
{
    enum Kind : uint8_t
    {
        KindNone = 0,
        KindUnsigned = 1,
        KindSigned = 2,
        KindFloat = 3
    };

    // Unsigned integer, two's complement signed integer or float bits, by kind.
    uint32_t value = 0;
    uint8_t kind = KindNone;
    // Unsigned: bit width; signed: magnitude bits (width - 1); float: informative.
    uint8_t bits = 0;

    static ChannelValue Unsigned(uint32_t v, uint32_t bits) { return {v, KindUnsigned, uint8_t(bits)}; }
    static ChannelValue Signed(int32_t v, uint32_t bits) { return {uint32_t(v), KindSigned, uint8_t(bits)}; }
    static ChannelValue Float(float f, uint32_t bits) { return {std::bit_cast<uint32_t>(f), KindFloat, uint8_t(bits)}; }

    int32_t AsSigned() const { return int32_t(value); }
    float AsFloat() const { return std::bit_cast<float>(value); }

    // `v` of this value's precision rescaled to `targetBits` bits.
    uint32_t Rescale(uint32_t v, uint32_t targetBits) const;
    // The value as an unsigned integer of `targetBits` bits (1 to 32);
    // negative values and NaN give 0, floats are clamped to [0, 1] first.
    uint32_t GetUnsigned(uint32_t targetBits) const;
    uint32_t GetUnsignedAtOwnWidth() const;
    // Integers as a fraction of their largest value (signed ones may be
    // negative); floats as they are.
    float GetNormalised() const;
    // As GetNormalised, but never negative (NaN stays NaN).
    float GetNonNegativeFloat() const;
};

// Where each channel of a texel lives and how it is typed.
struct PixelFormatDescriptor
{
    std::array<std::unique_ptr<ChannelDescriptor>, NumChannelIds> channels;
    uint8_t bitsPerTexel = 0;
    uint8_t channelCount = 0;
    uint32_t colourSpace = 0;
    uint64_t pixelFormat = 59; // unset
    const MetaDataMap* metaData = nullptr;

    ChannelValue DecodeChannel(uint32_t id, const uint8_t* texel) const;
    const ChannelDescriptor* GetChannel(uint32_t id) const { return id < NumChannelIds ? channels[id].get() : nullptr; }
};

// Little-endian words of 1 to 8 bytes, as packed texels are stored.
// Whole-word loads and stores where the host is little-endian (one move
// instead of a shift per byte in the conversion loops), bytewise elsewhere.
inline uint64_t LoadLittleEndian(const uint8_t* p, uint32_t bytes)
{
    if constexpr (std::endian::native == std::endian::little)
    {
        switch (bytes)
        {
        case 1: return p[0];
        case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        case 8: { uint64_t v; std::memcpy(&v, p, 8); return v; }
        default: break;
        }
    }
    uint64_t word = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        word |= uint64_t(p[i]) << (8 * i);
    return word;
}

inline void StoreLittleEndian(uint8_t* p, uint32_t bytes, uint64_t word)
{
    if constexpr (std::endian::native == std::endian::little)
    {
        switch (bytes)
        {
        case 1: p[0] = uint8_t(word); return;
        case 2: { const uint16_t v = uint16_t(word); std::memcpy(p, &v, 2); return; }
        case 4: { const uint32_t v = uint32_t(word); std::memcpy(p, &v, 4); return; }
        case 8: std::memcpy(p, &word, 8); return;
        default: break;
        }
    }
    for (uint32_t i = 0; i < bytes; ++i)
        p[i] = uint8_t(word >> (8 * i));
}

// The packed texel sizes the helpers load and store: 1, 2, 3, 4 or 8 bytes.
inline bool IsPackedWordSize(uint32_t bytes)
{
    return bytes == 1 || bytes == 2 || bytes == 3 || bytes == 4 || bytes == 8;
}

// Raw bits of a channel of a texel (its lane, or its field of the texel word)
// and back. Packed words of other sizes than 1, 2, 3, 4 or 8 bytes read as 0
// and are not written.
uint32_t LoadChannelRaw(const ChannelDescriptor& channel, const uint8_t* texel, uint32_t bitsPerTexel);
void StoreChannelRaw(const ChannelDescriptor& channel, uint8_t* texel, uint32_t bitsPerTexel, uint32_t raw);
// The value a channel's raw bits stand for, by its type and width; kind 0
// for a type and width the helpers cannot read.
ChannelValue ChannelValueFromRaw(const ChannelDescriptor& channel, uint32_t raw);
// The raw bits that code a value in a channel, by its type and width; false
// when the type and width cannot be written.
bool EncodeChannelValue(const ChannelDescriptor& channel, const ChannelValue& value, uint32_t& raw);

// Where GetChannelValue of a source takes a channel from: the helper's
// ReadChannel of some id, a constant, or the luminance of red, green and blue.
struct ChannelSource
{
    enum How : uint8_t
    {
        Read,
        Constant,
        Luminance
    };
    How how = Constant;
    uint32_t id = ChannelNone;
    ChannelValue constant;
};
// Luminance from red, green and blue: trunc(0.5 + wR R + wG G + wB B), the
// terms added in this order, each colour at the widest colour's bit width.
inline constexpr uint32_t LuminanceColours[3] = {ChannelRed, ChannelGreen, ChannelBlue};
inline constexpr double LuminanceWeights[3] = {0.2126, 0.7152, 0.0722};

// The defaults for channels a layout lacks: alpha opaque, red, green and blue
// from a grey channel, luminance computed from colour, and so on.
ChannelSource ResolveChannelSource(const PixelFormatDescriptor& descriptor, uint32_t id);

// Bytes a run of `count` texels of a layout occupies, whole texel groups of the
// pair and one-bit formats included.
uint64_t GetRunBytes(const PixelFormatDescriptor& descriptor, uint64_t count);
// Texels per group: 2 for the pair formats, 8 for the one-bit format, else 1.
uint32_t GetTexelGroupSize(uint64_t pixelFormat);

class ChannelHelper;
class ChannelHelper_YUV;
class ChannelHelper_RGBG;
class ChannelHelper_1bppBW;
class ChannelHelper_SharedExponentR9G9B9E5;
class ChannelHelper_RGBM;
class ChannelHelper_RGBD;

// A cursor over a run of texels of one layout. As a source it reads channel
// values, supplying sensible values for channels the layout lacks; as a
// destination it converts a run of texels from a source helper.
class ChannelHelper
{
public:
    // Which class a helper is, so that a run is dispatched once to code that
    // knows the concrete source type.
    enum class Kind : uint8_t
    {
        Base,
        YUV,
        RGBG,
        BW1bpp,
        SharedExponent,
        RGBM,
        RGBD
    };

    // The texel pointer is writable only for destination helpers; a source
    // helper never writes through it.
    ChannelHelper(const PixelFormatDescriptor* descriptor, uint8_t* texel);
    virtual ~ChannelHelper() = default;
    ChannelHelper(const ChannelHelper&) = delete;
    ChannelHelper& operator=(const ChannelHelper&) = delete;

    // This helper is the destination: converts `count` texels from `source`.
    // Texel groups of the pair and one-bit formats are always written whole;
    // a partial last group repeats its last texel.
    virtual void ConvertTexels(ChannelHelper& source, uint32_t count);
    virtual void NextTexel() { texel += bytesPerTexel; }
    virtual ChannelValue ReadChannel(uint32_t id) { return descriptor->DecodeChannel(id, texel); }

    // Value of a channel of the current source texel, with defaults for
    // channels the layout lacks (alpha opaque, luminance from RGB, ...).
    ChannelValue GetChannelValue(uint32_t id);

    void WriteUnsignedChannel(const ChannelDescriptor& channel, const ChannelValue& value);
    void WriteSignedChannel(const ChannelDescriptor& channel, const ChannelValue& value);
    void WritePackedFloatChannel(const ChannelDescriptor& channel, const ChannelValue& value);
    // Writes a value by the channel's type (the dispatch of ConvertTexels).
    void WriteChannel(const ChannelDescriptor& channel, const ChannelValue& value);

    Kind GetKind() const { return kind; }
    const PixelFormatDescriptor& GetDescriptor() const { return *descriptor; }
    const uint8_t* GetTexel() const { return texel; }

    // Calls f with the helper cast to its concrete class.
    template <class F>
    static void Visit(ChannelHelper& helper, F&& f);

    // GetChannelValue over a helper of known class, with direct calls.
    template <class Helper>
    static ChannelValue ChannelValueOf(Helper& helper, uint32_t id);
    template <class Helper>
    static ChannelValue ChannelValueOf(Helper& helper, const ChannelSource& source);

protected:
    ChannelHelper(const PixelFormatDescriptor* descriptor, uint8_t* texel, Kind kind);

    template <class Source>
    void ConvertFrom(Source& source, uint32_t count);

    // Writes an unsigned value of `bits` bits into channel `id` of the current
    // texel, when the layout has that channel.
    void PutChannel(uint32_t id, uint32_t value, uint32_t bits)
    {
        if (const ChannelDescriptor* channel = descriptor->GetChannel(id))
            WriteUnsignedChannel(*channel, ChannelValue::Unsigned(value, bits));
    }

    const PixelFormatDescriptor* descriptor;
    uint8_t* texel;
    uint32_t bytesPerTexel;
    // The ids whose descriptor exists, ascending (id 0, a slot without a
    // channel, is never listed: it carries nothing).
    std::array<uint8_t, NumChannelIds> channelIds{};
    uint8_t channelIdCount = 0;
    Kind kind;
    // Bits of red, green and blue a subclass computes from channels of its
    // own (YUV: 8, one-bit: 1), used for luminance; 0 for the base class.
    uint8_t computedColourBits = 0;

private:
    template <class Helper>
    static ChannelValue ComputeLuminance(Helper& helper);
};

// The helper for a descriptor: the special-format subclass for format numbers
// 16 to 21, 53 and 54, else the base class.
std::unique_ptr<ChannelHelper> CreateChannelHelper(const PixelFormatDescriptor* descriptor, uint8_t* texel);

// Converts between colour spaces when they differ: red, green and blue
// values become floats.
ChannelValue ConvertColourSpace(const ChannelValue& value, uint32_t fromSpace, uint32_t toSpace);

// Float to an unsigned integer by truncation, clamped to [0, maxValue]; NaN
// gives 0. Every float-to-integer conversion of the helpers goes through it.
inline uint32_t SaturateToUnsigned(double value, uint32_t maxValue)
{
    if (!(value > 0.0)) // also NaN
        return 0;
    if (value >= double(maxValue))
        return maxValue;
    return uint32_t(value);
}

// A float clamped to [0, 1] as an unsigned integer of maximum `top`, rounded
// to nearest; NaN gives 0.
inline uint32_t UnitFloatToUnsigned(float value, uint32_t top)
{
    if (!(value > 0.0f))
        return 0;
    return SaturateToUnsigned(double(value < 1.0f ? value : 1.0f) * double(top) + 0.5, top);
}

// 2^bits - 1 as a 32-bit number (32 bits give 4294967295).
constexpr uint32_t MaxOfBits(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

} // namespace keltexture
