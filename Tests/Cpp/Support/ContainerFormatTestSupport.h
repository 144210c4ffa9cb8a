// Helpers shared by the KTX, DDS, ASTC and C header tests: textures with
// recognisable data and whole-texture comparison.
#pragma once

#include "Texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace testsupport
{

// A texture of the header's shape whose bytes count up from `seed` with a
// stride that no level or row size shares, so misplaced bytes show.
inline keltexture::CKELTexture PatternTexture(const keltexture::TextureHeader& header, uint8_t seed = 1)
{
    keltexture::CKELTexture texture(header);
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t(seed + i * 7 + i / 251);
    return texture;
}

// Shape, format and every data byte equal.
inline void ExpectSameTexture(const keltexture::CKELTexture& actual, const keltexture::CKELTexture& expected)
{
    ASSERT_FALSE(actual.IsEmpty());
    EXPECT_EQ(actual.pixelFormat.PixelTypeID, expected.pixelFormat.PixelTypeID);
    EXPECT_EQ(actual.channelType, expected.channelType);
    EXPECT_EQ(actual.colourSpace, expected.colourSpace);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.depth, expected.depth);
    EXPECT_EQ(actual.numArrayMembers, expected.numArrayMembers);
    EXPECT_EQ(actual.numFaces, expected.numFaces);
    EXPECT_EQ(actual.numMipMaps, expected.numMipMaps);
    ASSERT_EQ(actual.GetBufferSize(), expected.GetBufferSize());
    EXPECT_EQ(std::memcmp(actual.GetData(), expected.GetData(), size_t(actual.GetBufferSize())), 0);
}

// The file a container writer builds (a member of CKELTexture); the writer
// must succeed.
template <class Writer>
std::vector<uint8_t> WrittenFile(const keltexture::CKELTexture& texture, Writer write)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE((texture.*write)(bytes));
    return bytes;
}

// The texture a container reader makes of a file; the reader must succeed.
template <class Reader>
keltexture::CKELTexture ReadFile(Reader read, const std::vector<uint8_t>& bytes)
{
    keltexture::CKELTexture texture;
    EXPECT_TRUE(read(texture, bytes.data(), bytes.size()));
    return texture;
}

inline uint32_t ReadU32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint32_t(bytes.at(offset)) | uint32_t(bytes.at(offset + 1)) << 8 | uint32_t(bytes.at(offset + 2)) << 16 |
           uint32_t(bytes.at(offset + 3)) << 24;
}

inline void WriteU32At(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = uint8_t(value >> (8 * i));
}

// Runs `read` on every proper prefix of `file`, each in a buffer of exactly
// that size so that a read past its end shows under the address sanitizer;
// every one must fail and leave the texture empty.
template <class Reader>
void ExpectEveryPrefixRefused(const std::vector<uint8_t>& file, Reader read, size_t shortest = 0)
{
    for (size_t length = shortest; length < file.size(); ++length)
    {
        const std::vector<uint8_t> prefix(file.begin(), file.begin() + std::ptrdiff_t(length));
        keltexture::CKELTexture texture;
        EXPECT_FALSE(read(texture, prefix.data(), prefix.size())) << "prefix of " << length << " bytes";
        EXPECT_TRUE(texture.IsEmpty());
    }
}

} // namespace testsupport
