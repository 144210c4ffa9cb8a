// Alpha premultiplication: red, green and blue of every texel scaled by its
// alpha taken as a fraction of the largest value of the storage type. For
// float that largest value is the largest finite float, not 1.0, so a float
// alpha of 1.0 scales colours by about 2.9e-39.
#include "Operations/Operations.h"

namespace keltexture
{

namespace
{

// One surface of four-channel texels, in single precision: the factor is
// alpha over the largest value of T (for the 32-bit integer types that value
// rounds to a power of two, so the division is exact), shared by the three
// colour channels; integer products are truncated toward zero and held to
// the range of T; float products are stored as they are. Integer products
// pass the range in two ways: for int8 and int16 a signed alpha at the
// lowest value scales by a little more than -1 (-128 / 127 for int8), so a
// colour at the lowest value lands two past the largest and one just above
// it lands one past (with alpha -128, int8 -128 gives about 129.008 and -127
// gives 128, truncated to 129 and 128; with alpha -32768, int16 -32768 and
// -32767 give 32769 and 32768); and near-full uint32/int32 products, held
// in single precision, reach the power of two one past the largest (uint32
// 2^32 - 1 with alpha 2^32 - 1 gives 2^32; int32 -2^31 with alpha -2^31,
// whose factor is exactly -1, gives 2^31).
template <typename T>
bool PreMultiplySurface(T* data, uint32_t width, uint32_t height, uint32_t depth, const ChannelMap& channels)
{
    if (data == nullptr)
        return false;
    const uint32_t count = width * height * depth;
    const uint32_t red = uint32_t(channels[Red]), green = uint32_t(channels[Green]);
    const uint32_t blue = uint32_t(channels[Blue]), alpha = uint32_t(channels[Alpha]);
    constexpr float divisor = StorageTraits<T>::LargestAsFloat;
    for (uint32_t k = 0; k < count; ++k)
    {
        T* texel = data + 4 * size_t(k);
        const float factor = float(texel[alpha]) / divisor;
        for (const uint32_t colour : {red, green, blue})
        {
            const float product = float(texel[colour]) * factor;
            if constexpr (std::is_floating_point_v<T>)
                texel[colour] = product;
            else
                texel[colour] = ClampToStorage<T>(double(product));
        }
    }
    return true;
}

} // namespace

OperationFailure PreMultiplyTexture(CKELTexture& texture)
{
    if (texture.IsPreMultiplied())
        return OperationFailure::None;
    ChannelMap channels{};
    if (const OperationFailure failure = CheckColourAlphaTexture(texture, channels); failure != OperationFailure::None)
        return failure;
    const StorageType type = GetStorageType(texture.channelType);
    const bool done = ForEachSurface(texture, 0, texture.numMipMaps, [&](const SurfaceView& surface) {
        return VisitStorageType(type, [&](auto tag) {
            using T = typename decltype(tag)::Type;
            return PreMultiplySurface(reinterpret_cast<T*>(surface.data), surface.width, surface.height,
                                      surface.depth, channels);
        });
    });
    if (!done)
        return OperationFailure::NoSourceData;
    texture.flags |= TextureHeader::FlagPremultiplied;
    return OperationFailure::None;
}

bool CKELTexture::PreMultiplyAlpha() { return PreMultiplyTexture(*this) == OperationFailure::None; }

} // namespace keltexture
