// Setting channels to constants: a list of (channel name, value) entries
// applied to every texel of every surface, in place. The values are stored
// as the plain numbers they are, without scaling for normalised types and
// without saturation (a float 1.0 in an 8-bit channel stores 1).
//
// Each entry writes a set of texel positions; a later entry overwrites an
// earlier one at a shared position. The entries are therefore resolved once
// per surface into one value per position, and the texels are then written
// in a single pass.
#include "Operations/Operations.h"

namespace keltexture
{

namespace
{

// The positions below `channelCount` that the channel name writes, as a bit
// mask: a colour or alpha name its own position, Luminance and Intensity
// every position but alpha's, Unspecified alpha's position. Every other
// name, negative ones included, writes nothing.
uint32_t PositionsNamed(int32_t name, const ChannelMap& channels, uint32_t channelCount)
{
    auto bitOf = [&](int32_t position) {
        return position >= 0 && uint32_t(position) < channelCount ? 1u << position : 0u;
    };
    switch (name)
    {
    case Red:
    case Green:
    case Blue:
    case Alpha: return bitOf(channels[name]);
    case Luminance:
    case Intensity: return ((1u << channelCount) - 1) & ~bitOf(channels[Alpha]);
    case Unspecified: return bitOf(channels[Alpha]);
    default: return 0;
    }
}

template <typename T, typename Value>
T ChannelValue(Value value)
{
    if constexpr (std::is_same_v<Value, float>)
        return ChannelValueFromFloat<T>(value);
    else
        return ChannelValueFromInteger<T>(value);
}

// The entries applied to one surface of N-value texels.
template <typename T, uint32_t N, typename Value>
bool SetSurfaceChannels(const SurfaceView& surface, uint32_t count, const int32_t* names, const Value* values,
                        const ChannelMap& channels)
{
    if (surface.data == nullptr)
        return false;
    T resolved[N] = {};
    uint32_t written = 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        const uint32_t positions = PositionsNamed(names[k], channels, N);
        const T value = ChannelValue<T>(values[k]);
        for (uint32_t p = 0; p < N; ++p)
            if (positions & (1u << p))
                resolved[p] = value;
        written |= positions;
    }
    if (written == 0)
        return true;
    Pixel<T, N>* texels = surface.Texels<T, N>();
    const uint32_t texelCount = surface.TexelCount();
    for (uint32_t i = 0; i < texelCount; ++i)
        for (uint32_t p = 0; p < N; ++p)
            if (written & (1u << p))
                texels[i].channels[p] = resolved[p];
    return true;
}

template <typename Value>
OperationFailure SetChannelsOfTexture(CKELTexture& texture, uint32_t count, const int32_t* names,
                                      const Value* values)
{
    if (const OperationFailure failure = CheckTypedTexture(texture); failure != OperationFailure::None)
        return failure;
    if (count > 0 && (names == nullptr || values == nullptr))
        return OperationFailure::BadArgument;
    ChannelMap channels{};
    GetChannelIndices(texture.pixelFormat, channels);
    const uint32_t channelCount = GetChannelCount(texture.pixelFormat);
    const bool done = ForEachSurface(texture, 0, texture.numMipMaps, [&](const SurfaceView& surface) {
        return VisitTexelInstance(texture.channelType, channelCount, [&]<typename T, uint32_t N>() {
            return SetSurfaceChannels<T, N>(surface, count, names, values, channels);
        });
    });
    return done ? OperationFailure::None : OperationFailure::NoSourceData;
}

} // namespace

OperationFailure SetTextureChannels(CKELTexture& texture, uint32_t count, const int32_t* channels,
                                    const uint32_t* values)
{
    return SetChannelsOfTexture(texture, count, channels, values);
}

OperationFailure SetTextureChannels(CKELTexture& texture, uint32_t count, const int32_t* channels,
                                    const float* values)
{
    return SetChannelsOfTexture(texture, count, channels, values);
}

bool CKELTexture::SetChannels(uint32_t count, const int32_t* channels, const uint32_t* values)
{
    return SetTextureChannels(*this, count, channels, values) == OperationFailure::None;
}

bool CKELTexture::SetChannels(uint32_t count, const int32_t* channels, const float* values)
{
    return SetTextureChannels(*this, count, channels, values) == OperationFailure::None;
}

} // namespace keltexture
