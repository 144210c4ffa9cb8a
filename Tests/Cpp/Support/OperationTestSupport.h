// Shared pieces of the image-operation tests: textures of a given shape and
// variable type, typed access to their texels, and a snapshot that tells
// whether an operation left a texture exactly as it was.
#pragma once

#include "Texture.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport
{

using keltexture::CKELTexture;
using keltexture::PixelType;
using keltexture::TextureHeader;

// A texture of the shape with every byte set by `fill(byteIndex)`.
template <typename Fill>
CKELTexture MakeFilledTexture(PixelType format, uint32_t variableType, uint32_t width, uint32_t height,
                              uint32_t depth, uint32_t mips, uint32_t members, uint32_t faces, Fill fill)
{
    CKELTexture texture(TextureHeader(format, height, width, depth, mips, members, faces, ::Linear,
                                      variableType));
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t(fill(i));
    return texture;
}

// A texture of seeded noise bytes, or of floats in [0, 16) for SignedFloat
// data: its image files and encoded blocks are about as large as its texels.
inline CKELTexture MakeNoiseTexture(PixelType format, uint32_t width, uint32_t height, uint32_t depth = 1,
                                    uint32_t variableType = ::UnsignedByteNorm, uint32_t faces = 1,
                                    uint32_t colourSpace = ::Linear)
{
    CKELTexture texture(TextureHeader(format, height, width, depth, 1, 1, faces, colourSpace, variableType));
    uint8_t* bytes = texture.GetData();
    uint32_t state = width * 7919u + height;
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        bytes[i] = uint8_t(state >> 24);
    }
    if (variableType == ::SignedFloat)
        for (uint64_t i = 0; i + 4 <= texture.GetBufferSize(); i += 4)
        {
            const float value = float(bytes[i]) / 16.0f;
            std::memcpy(bytes + i, &value, 4);
        }
    return texture;
}

// The four-channel (or fewer) format of `letters` with every channel `bits` wide.
inline PixelType FormatOf(const char* letters, uint32_t bits)
{
    uint64_t id = 0;
    for (uint32_t i = 0; letters[i] != 0 && i < 4; ++i)
        id |= uint64_t(uint8_t(letters[i])) << (8 * i) | uint64_t(bits) << (32 + 8 * i);
    return PixelType(id);
}

// Values of type T at value index i of a surface.
template <typename T>
T Get(const uint8_t* data, size_t i)
{
    T value;
    std::memcpy(&value, data + i * sizeof(T), sizeof(T));
    return value;
}
template <typename T>
void Put(uint8_t* data, size_t i, T value)
{
    std::memcpy(data + i * sizeof(T), &value, sizeof(T));
}

// Everything an operation could change: the 52 header bytes, the meta data
// and the buffer.
struct TextureSnapshot
{
    std::vector<uint8_t> header;
    keltexture::MetaDataMap metaData;
    uint32_t metaDataSize = 0;
    std::vector<uint8_t> data;

    explicit TextureSnapshot(const CKELTexture& texture)
        : header(keltexture::TextureHeaderSize), metaData(texture.metaData), metaDataSize(texture.metaDataSize)
    {
        texture.WriteHeaderBytes(header.data());
        if (texture.GetData() != nullptr)
            data.assign(texture.GetData(), texture.GetData() + texture.GetBufferSize());
    }
    bool Matches(const CKELTexture& texture) const
    {
        const TextureSnapshot now(texture);
        if (now.metaData.size() != metaData.size())
            return false;
        for (const auto& [code, blocks] : metaData)
        {
            const auto found = now.metaData.find(code);
            if (found == now.metaData.end() || found->second.size() != blocks.size())
                return false;
            for (const auto& [key, block] : blocks)
            {
                const auto other = found->second.find(key);
                if (other == found->second.end() || other->second.data != block.data)
                    return false;
            }
        }
        return now.header == header && now.metaDataSize == metaDataSize && now.data == data;
    }
};

} // namespace testsupport
