// GetContainerImageSize: the size a container image declares, so that a
// caller can tell a cut-off image from bytes that hold no container.

#include "Support/APITestHandles.h"
#include "Containers/LegacyFile.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace keltexture;

namespace
{

std::vector<uint8_t> Version3Image(const TextureHeader& header)
{
    CKELTexture texture(header);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(texture.WriteKELFile(bytes));
    return bytes;
}

std::vector<uint8_t> LegacyHeaderBytes(uint32_t headerSize, uint32_t width, uint32_t height, uint32_t legacyType)
{
    LegacyTextureHeader legacy;
    legacy.headerSize = headerSize;
    legacy.width = width;
    legacy.height = height;
    legacy.flags = legacyType;
    legacy.magic = LegacyV2Magic;
    legacy.numSurfaces = 1;
    std::vector<uint8_t> bytes(LegacyV2HeaderSize);
    legacy.WriteBytes(bytes.data());
    bytes.resize(headerSize);
    return bytes;
}

} // namespace

TEST(APIContainerImage, SizeComesFromTheHeader)
{
    // 4 x 4 RGBA8888 with two MIP levels (64 + 16 bytes) and a 12-byte border block.
    TextureHeader header(PixelType(RGBA8888), 4, 4, 1, 2);
    header.SetBorder(1, 2, 3);
    const std::vector<uint8_t> image = Version3Image(header);
    ASSERT_EQ(image.size(), 52u + 24u + 80u);
    // Whatever part of the image is given, the answer is the whole image once
    // the header can be read, and the header's size before that.
    const struct
    {
        uint64_t length;
        uint64_t expected;
    } cases[] = {{0, 4}, {3, 4}, {4, 52}, {51, 52}, {52, 156}, {100, 156}, {155, 156}, {156, 156}};
    for (const auto& c : cases)
        EXPECT_EQ(GetContainerImageSize(image.data(), c.length), c.expected) << c.length;
    EXPECT_EQ(GetContainerImageSize(nullptr, 0), 4u);

    // Legacy headers: 44 bytes (version 1) or 52 (version 2), then the data;
    // legacy type 0x12 is RGBA8888 for OpenGL ES 2.
    const std::vector<uint8_t> v1 = LegacyHeaderBytes(LegacyV1HeaderSize, 8, 2, 0x12);
    EXPECT_EQ(GetContainerImageSize(v1.data(), 20), 44u);
    EXPECT_EQ(GetContainerImageSize(v1.data(), v1.size()), 44u + 64u);
    const std::vector<uint8_t> v2 = LegacyHeaderBytes(LegacyV2HeaderSize, 8, 2, 0x12);
    EXPECT_EQ(GetContainerImageSize(v2.data(), v2.size()), 52u + 64u);
}

TEST(APIContainerImage, NoContainerOrNoDataSize)
{
    std::vector<uint8_t> junk(200, 0x5A);
    EXPECT_EQ(GetContainerImageSize(junk.data(), junk.size()), 0u);
    junk[0] = 12; // neither a legacy header size nor the version-3 code
    junk[1] = junk[2] = junk[3] = 0;
    EXPECT_EQ(GetContainerImageSize(junk.data(), junk.size()), 0u);

    // A header the library cannot hold (16 GiB) counts only header and meta
    // data: the reader refuses it whatever follows.
    TextureHeader huge(PixelType(RGBA8888), 65536, 65536);
    std::vector<uint8_t> head(TextureHeaderSize);
    huge.WriteHeaderBytes(head.data());
    EXPECT_EQ(GetContainerImageSize(head.data(), head.size()), 52u);
}
