// Normal maps from height maps. The height of a texel is its first channel as
// a fraction of the storage type's largest value (the largest finite float
// for float data). The slopes toward the left/right and up/down neighbours,
// times a strength, give the normal (u, v, 1) / |(u, v, 1)|, stored as
// x = u/len * 0.5 + 0.5, y = v/len * 0.5 + 0.5, z = 0.5/len + 0.5 in four
// float channels whose order a short string chooses. Neighbours wrap around
// within the row and slice, so tiling height maps give tiling normal maps;
// every depth slice is a height map of its own.
//
// All arithmetic is single precision, each operation rounded in the order
// written (the library builds without fused multiply-add).
#include "Core/Utilities.h"
#include "Operations/Operations.h"

#include <cmath>

namespace keltexture
{

namespace
{

// Slots (0..3) of the x, y and z components and of the height, or -1.
struct NormalMapSlots
{
    int32_t x = -1, y = -1, z = -1, height = -1;
};

// The first four characters of a lower-cased order, up to its end; a later
// occurrence of a letter takes its slot from an earlier one.
NormalMapSlots ParseChannelOrder(const char* order)
{
    NormalMapSlots slots;
    for (int32_t i = 0; i < 4 && order[i] != 0; ++i)
        switch (order[i])
        {
        case 'x': slots.x = i; break;
        case 'y': slots.y = i; break;
        case 'z': slots.z = i; break;
        case 'h': slots.height = i; break;
        default: break;
        }
    return slots;
}

// One surface: `source` and `destination` hold width x height x depth texels
// laid out alike. False, with nothing written, for a zero strength or a
// null pointer; a NaN strength is not refused.
template <typename T, uint32_t N>
bool GenerateNormalMapSurface(const Pixel<T, N>* source, Pixel<float, 4>* destination, uint32_t width,
                              uint32_t height, uint32_t depth, float scale, const char* order)
{
    if (scale == 0.0f || source == nullptr || destination == nullptr)
        return false;
    const NormalMapSlots slots = ParseChannelOrder(order);
    constexpr float largest = StorageTraits<T>::LargestAsFloat;
    const size_t rowLength = width;
    const size_t sliceLength = size_t(width) * height;
    for (uint32_t z = 0; z < depth; ++z)
    {
        const Pixel<T, N>* slice = source + z * sliceLength;
        auto heightAt = [&](uint32_t x, uint32_t y) {
            return float(slice[y * rowLength + x].channels[0]) / largest;
        };
        for (uint32_t y = 0; y < height; ++y)
        {
            const uint32_t up = y == 0 ? height - 1 : y - 1;
            const uint32_t down = y + 1 == height ? 0 : y + 1;
            Pixel<float, 4>* out = destination + z * sliceLength + y * rowLength;
            for (uint32_t x = 0; x < width; ++x)
            {
                const uint32_t left = x == 0 ? width - 1 : x - 1;
                const uint32_t right = x + 1 == width ? 0 : x + 1;
                const float u = (heightAt(left, y) - heightAt(right, y)) * scale;
                const float v = (heightAt(x, up) - heightAt(x, down)) * scale;
                const float length = std::sqrt(v * v + u * u + 1.0f);
                Pixel<float, 4> texel{{1.0f, 1.0f, 1.0f, 1.0f}};
                if (slots.x >= 0)
                    texel.channels[slots.x] = u / length * 0.5f + 0.5f;
                if (slots.y >= 0)
                    texel.channels[slots.y] = v / length * 0.5f + 0.5f;
                if (slots.z >= 0)
                    texel.channels[slots.z] = 0.5f / length + 0.5f;
                if (slots.height >= 0)
                    texel.channels[slots.height] = heightAt(x, y);
                out[x] = texel;
            }
        }
    }
    return true;
}

} // namespace

OperationFailure GenerateTextureNormalMap(CKELTexture& texture, float fScale, const std::string& channelOrder)
{
    if (const OperationFailure failure = CheckTypedTexture(texture); failure != OperationFailure::None)
        return failure;
    TextureHeader header(texture);
    header.pixelFormat = NormalMapFormat;
    header.SetChannelType(SignedFloat);
    CKELTexture result;
    if (!AllocateResult(header, result))
        return OperationFailure::TooLarge;
    const std::string order = ToLowerCase(channelOrder);
    const uint32_t channelCount = GetChannelCount(texture.pixelFormat);

    OperationFailure failure = OperationFailure::None;
    ForEachSurface(texture, 0, texture.numMipMaps, [&](const SurfaceView& surface) {
        uint8_t* destination = result.GetDataPointer(surface.mipLevel, surface.arrayMember, surface.face, 0);
        const bool generated = VisitTexelInstance(texture.channelType, channelCount, [&]<typename T, uint32_t N>() {
            return GenerateNormalMapSurface(surface.Texels<T, N>(), reinterpret_cast<Pixel<float, 4>*>(destination),
                                            surface.width, surface.height, surface.depth, fScale, order.c_str());
        });
        if (!generated)
            failure = fScale == 0.0f ? OperationFailure::BadArgument : OperationFailure::NoSourceData;
        return failure == OperationFailure::None;
    });
    if (failure != OperationFailure::None)
        return failure;
    // The block goes on the result: a shortage while adding it leaves the
    // texture as it was.
    result.SetBumpMap(fScale, order);
    texture = std::move(result);
    return OperationFailure::None;
}

bool CKELTexture::GenerateNormalMap(float fScale, const std::string& channelOrder)
{
    return GenerateTextureNormalMap(*this, fScale, channelOrder) == OperationFailure::None;
}

} // namespace keltexture
