// The frame every typed texel operation stands on: the texel type Pixel<T,N>,
// the checks an operation makes before it touches data, the dispatch from a
// texture's variable type and channel count to one of 28 template instances,
// the walk over surfaces, the conversion of computed values back into a
// storage type, and the building of a result beside the texture.
//
// How an operation uses it (see Premultiply.cpp and Resize.cpp):
//
//   OperationFailure reason = CheckTypedTexture(texture);   // compressed, texel layout, buffer
//   if (reason != OperationFailure::None) return reason;
//   ... the operation's own argument checks ...
//   In place:
//     ForEachSurface(texture, 0, texture.numMipMaps, [&](const SurfaceView& s) {
//         return VisitTexelInstance(texture.channelType, GetChannelCount(texture.pixelFormat),
//                                   [&]<typename T, uint32_t N>() { return Kernel<T, N>(s); });
//     });
//   Built aside: TextureHeader header(texture); change fields; CKELTexture result;
//     AllocateResult(header, result) fails for shapes the library cannot hold;
//     fill every surface of result; then texture = std::move(result).
//
// Operations run on the calling thread and never throw of their own; an
// allocation failure passes to the caller with the texture unchanged.
#pragma once

#include "Core/StorageType.h"
#include "Texture.h"

#include <cmath>
#include <cstdint>

namespace keltexture
{

// One texel: N channel values of storage type T, in the order of the
// channel letters of the pixel format (nothing assumes RGBA order).
template <typename T, uint32_t N>
struct Pixel
{
    T channels[N];
};
static_assert(sizeof(Pixel<uint8_t, 3>) == 3 && sizeof(Pixel<float, 3>) == 12 && sizeof(Pixel<int16_t, 4>) == 8,
              "texels are packed without padding");

// Template instances over (T, N) are numbered 4 x t + N - 1, t the
// StorageType: uint8 with N = 1..4 first, float with N = 4 last.
constexpr uint32_t NumTexelInstances = 4 * NumStorageTypes;
constexpr uint32_t TexelInstance(StorageType type, uint32_t channelCount)
{
    return 4 * uint32_t(type) + channelCount - 1;
}

// Why an operation refused a texture or its arguments. The public methods
// return only a bool; tests assert on the reason.
enum class OperationFailure : uint32_t
{
    None,
    Compressed,        // block-compressed or special format number
    ChannelWidths,     // a channel is not as wide as the variable type
    UnnamedBits,       // a position whose letter names no channel has a width: texels are not N values of T
    BufferMismatch,    // the header (changed through a setter) no longer describes the buffer
    MissingChannels,   // a channel the operation needs is absent
    BadArgument,       // a size, count or axis the operation refuses
    BadMode,           // a filter mode other than Nearest, Linear and Cubic
    TooLarge,          // the result would not fit the library's size rules
    NoSourceData,      // there is no level 0 to work from
    PartialByteTexels, // bits per pixel zero or not a multiple of 8: no whole-byte texel to move
    NoSurfaces,        // the texture has none of the surfaces the operation works on
};

// True when the header's size in 64-bit arithmetic is exactly the buffer's
// size: the operations' guard against a header changed through a setter,
// which would otherwise send the kernels past the buffer. A texture with no
// surface has neither size nor buffer and passes.
inline bool HeaderDescribesBuffer(const CKELTexture& texture)
{
    uint64_t size = 0;
    return texture.IsValid() && texture.GetDataSize64(size) && size == texture.GetBufferSize();
}

// The checks every typed operation makes first, in this order: an
// uncompressed format, every present channel as wide as the variable type,
// texels of exactly N values of that type (HasTypeSizedTexels), and a header
// that describes the buffer. A texture that passes has a variable type up to
// UnsignedFloat and 1 to 4 channels, so VisitTexelInstance finds an instance
// for it: an uncompressed format has bits, and HasTypeSizedTexels asks them
// to be the channel count times the type's width, which is 0 above
// UnsignedFloat.
inline OperationFailure CheckTypedTexture(const CKELTexture& texture)
{
    if (!IsUncompressed(texture.pixelFormat))
        return OperationFailure::Compressed;
    if (!HasTypeWidthChannels(texture.pixelFormat, texture.channelType))
        return OperationFailure::ChannelWidths;
    if (!HasTypeSizedTexels(texture.pixelFormat, texture.channelType))
        return OperationFailure::UnnamedBits;
    if (!HeaderDescribesBuffer(texture))
        return OperationFailure::BufferMismatch;
    return OperationFailure::None;
}

// The checks of an operation on red, green, blue and alpha: those of
// CheckTypedTexture, then all four channels present (in any order).
// `channels` receives their positions.
inline OperationFailure CheckColourAlphaTexture(const CKELTexture& texture, ChannelMap& channels)
{
    if (const OperationFailure failure = CheckTypedTexture(texture); failure != OperationFailure::None)
        return failure;
    GetChannelIndices(texture.pixelFormat, channels);
    for (const VorluneChannelName name : {Red, Green, Blue, Alpha})
        if (uint32_t(channels[name]) >= 4)
            return OperationFailure::MissingChannels;
    return OperationFailure::None;
}

// Calls visit.template operator()<T, N>() for the instance of the variable
// type and channel count, and returns its bool; false without calling for a
// variable type above UnsignedFloat or a count outside 1..4, which
// CheckTypedTexture refuses. The visitor is a template lambda:
// [&]<typename T, uint32_t N>() { ... }.
template <typename Visitor>
bool VisitTexelInstance(uint32_t variableType, uint32_t channelCount, Visitor&& visit)
{
    if (channelCount < 1 || channelCount > 4)
        return false;
    return VisitStorageType(GetStorageType(variableType), [&](auto tag) -> bool {
        using T = typename decltype(tag)::Type;
        switch (channelCount)
        {
        case 1: return visit.template operator()<T, 1>();
        case 2: return visit.template operator()<T, 2>();
        case 3: return visit.template operator()<T, 3>();
        default: return visit.template operator()<T, 4>();
        }
    });
}

// One surface: every depth slice of one MIP level of one array member and
// face, texel (x, y, z) at texel number (z x height + y) x width + x.
struct SurfaceView
{
    uint8_t* data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mipLevel = 0;
    uint32_t arrayMember = 0;
    uint32_t face = 0;

    template <typename T, uint32_t N>
    Pixel<T, N>* Texels() const
    {
        return reinterpret_cast<Pixel<T, N>*>(data);
    }
    uint32_t TexelCount() const { return width * height * depth; }
};

inline SurfaceView GetSurface(CKELTexture& texture, uint32_t mipLevel, uint32_t arrayMember, uint32_t face)
{
    return SurfaceView{texture.GetDataPointer(mipLevel, arrayMember, face, 0),
                       texture.GetWidth(mipLevel),
                       texture.GetHeight(mipLevel),
                       texture.GetDepth(mipLevel),
                       mipLevel,
                       arrayMember,
                       face};
}

// Visits the surfaces of MIP levels firstLevel..endLevel-1 array member by
// array member (outer), face by face, level by level (inner), stopping at the
// first surface for which `visit` returns false. True when every visit did.
template <typename Visitor>
bool ForEachSurface(CKELTexture& texture, uint32_t firstLevel, uint32_t endLevel, Visitor&& visit)
{
    for (uint32_t member = 0; member < texture.numArrayMembers; ++member)
        for (uint32_t face = 0; face < texture.numFaces; ++face)
            for (uint32_t level = firstLevel; level < endLevel && level < texture.numMipMaps; ++level)
                if (!visit(GetSurface(texture, level, member, face)))
                    return false;
    return true;
}

// A texture of `header`'s shape whose buffer is not yet set, for an operation
// that writes every byte of it before installing it. False when the library
// cannot hold that shape (a MIP count beyond the chain, 4 GiB of data or
// more); a shape without surfaces gives a texture without buffer.
inline bool AllocateResult(const TextureHeader& header, CKELTexture& result)
{
    uint64_t size = 0;
    if (!header.IsValid() || !header.GetDataSize64(size))
        return false;
    result = CKELTexture(header, CKELTexture::UninitialisedBuffer{});
    return size == 0 || !result.IsEmpty();
}

// A computed value as a value of T, clamped to lowest..largest of T (from
// `lowest` instead when given): integer types truncate toward zero, float
// rounds to the nearest float. Every conversion is defined: a NaN becomes the
// lowest value of an integer type and stays NaN in float.
template <typename T>
T ClampToStorage(double value, double lowest = double(StorageTraits<T>::Lowest))
{
    constexpr double largest = double(StorageTraits<T>::Largest);
    if (value > largest)
        value = largest;
    else if constexpr (std::is_floating_point_v<T>)
    {
        if (value < lowest)
            value = lowest;
    }
    else if (!(value >= lowest))
        value = lowest;
    return T(value);
}

} // namespace keltexture
