// The graphics-API format entries of the header API. Expected numbers are
// the APIs' standard enumerant values.

#include "Support/APITestHandles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace
{

constexpr uint32_t GL_RGBA = 0x1908, GL_RGBA8 = 0x8058, GL_SRGB8_ALPHA8 = 0x8C43, GL_UNSIGNED_BYTE = 0x1401;
constexpr uint32_t GL_SRGB_ALPHA = 0x8C42, GL_FLOAT = 0x1406, GL_UNSIGNED_SHORT_4_4_4_4 = 0x8033;
constexpr uint32_t VK_FORMAT_R8G8B8A8_UNORM = 37, VK_FORMAT_R8G8B8A8_SRGB = 43;
constexpr uint32_t DXGI_FORMAT_R8G8B8A8_UNORM = 28, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29;
constexpr uint32_t DXGI_FORMAT_BC1_UNORM = 71, DXGI_FORMAT_BC1_UNORM_SRGB = 72;
constexpr uint32_t D3DFMT_A8 = 28;
// Packs four characters with the first in the lowest byte, so 'D' lands in bits 0 to 7 of
// FourCC('D','X','T','1'). Each char goes through uint8_t first so that a negative char cannot
// spread its sign bits into the higher bytes.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// Holds the header fields a format setter may change. The defaulted == compares every member, so
// one comparison shows whether a failed setter touched any of them.
struct Fields
{
    uint64_t pixelFormat;
    uint32_t channelType, colourSpace, metaDataSize;
    bool preMultiplied;
    bool operator==(const Fields&) const = default;
};

Fields FieldsOf(TextureHeaderHandle header)
{
    return {GetTexturePixelFormat(header), GetTextureChannelType(header), GetColourSpace(header),
            GetTextureMetaDataSize(header), GetTextureIsPreMultiplied(header)};
}

} // namespace

TEST(APIFormats, GettersFollowFormatTypeAndColourSpace)
{
    HeaderPtr header = MakeHeader(RGBA8888, 4, 4); // UnsignedByteNorm, sRGB
    OpenGLFormatRecord gl{};
    ASSERT_TRUE(GetTextureOpenGLFormat(header.get(), &gl));
    EXPECT_EQ(gl.internalFormat, GL_SRGB8_ALPHA8);
    EXPECT_EQ(gl.format, GL_RGBA);
    EXPECT_EQ(gl.type, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(GetTextureOpenGLESFormat(header.get(), &gl));
    EXPECT_EQ(gl.internalFormat, GL_RGBA); // the unsized base format
    EXPECT_EQ(GetTextureVulkanFormat(header.get()), VK_FORMAT_R8G8B8A8_SRGB);
    EXPECT_EQ(GetTextureDXGIFormat(header.get()), DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    EXPECT_EQ(GetTextureD3DFormat(header.get()), 0u); // no Direct3D 9 form

    // The same RGBA8888 format with Linear colour space moves each API to its non-sRGB form, so
    // the getters read the colour space as well as the pixel format.
    SetTextureColourSpace(header.get(), Linear);
    ASSERT_TRUE(GetTextureOpenGLFormat(header.get(), &gl));
    EXPECT_EQ(gl.internalFormat, GL_RGBA8);
    EXPECT_EQ(GetTextureVulkanFormat(header.get()), VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(GetTextureDXGIFormat(header.get()), DXGI_FORMAT_R8G8B8A8_UNORM);

    HeaderPtr alpha = MakeHeader(0x0000000800000061ull, 4, 4); // a8
    EXPECT_EQ(GetTextureD3DFormat(alpha.get()), D3DFMT_A8);
    HeaderPtr dxt1 = MakeHeader(DXT1, 4, 4);
    EXPECT_EQ(GetTextureD3DFormat(dxt1.get()), FourCC('D', 'X', 'T', '1'));

    // No getter maps this header's pixel format value, so every getter must report failure or 0.
    HeaderPtr unset = MakeHeader(NumCompressedPixelFormats, 4, 4);
    // The record is prefilled with 1, 2 and 3 so that the next check shows a failed getter zeroing
    // it rather than leaving it as it was.
    gl = {1, 2, 3};
    EXPECT_FALSE(GetTextureOpenGLFormat(unset.get(), &gl));
    EXPECT_EQ(gl.internalFormat + gl.format + gl.type, 0u);
    EXPECT_FALSE(GetTextureOpenGLESFormat(unset.get(), &gl));
    EXPECT_EQ(GetTextureVulkanFormat(unset.get()), 0u);
    EXPECT_EQ(GetTextureDXGIFormat(unset.get()), 0u);
    EXPECT_EQ(GetTextureD3DFormat(unset.get()), 0u);
}

TEST(APIFormats, SettersRoundTripAndFailWithoutChange)
{
    HeaderPtr header = MakeHeader(RGBA8888, 4, 4);
    // Starting from Linear shows the sRGB DXGI code switching the colour space while it sets the
    // format, and the plain code switching it back.
    SetTextureColourSpace(header.get(), Linear);

    ASSERT_TRUE(SetTextureDXGIFormat(header.get(), DXGI_FORMAT_BC1_UNORM_SRGB));
    EXPECT_EQ(GetTexturePixelFormat(header.get()), uint64_t(DXT1));
    EXPECT_EQ(GetColourSpace(header.get()), uint32_t(sRGB));
    EXPECT_EQ(GetTextureDXGIFormat(header.get()), DXGI_FORMAT_BC1_UNORM_SRGB);
    ASSERT_TRUE(SetTextureDXGIFormat(header.get(), DXGI_FORMAT_BC1_UNORM));
    EXPECT_EQ(GetColourSpace(header.get()), uint32_t(Linear));

    // DXT2 and DXT4 are premultiplied; every other format clears the flag.
    ASSERT_TRUE(SetTextureD3DFormat(header.get(), FourCC('D', 'X', 'T', '2')));
    EXPECT_EQ(GetTexturePixelFormat(header.get()), uint64_t(DXT2));
    EXPECT_TRUE(GetTextureIsPreMultiplied(header.get()));
    ASSERT_TRUE(SetTextureD3DFormat(header.get(), FourCC('D', 'X', 'T', '3')));
    EXPECT_EQ(GetTexturePixelFormat(header.get()), uint64_t(DXT3));
    EXPECT_FALSE(GetTextureIsPreMultiplied(header.get()));

    // Besides the pixel format, the OpenGL type also sets the channel type, here to
    // UnsignedShortNorm.
    ASSERT_TRUE(SetTextureOGLFormat(header.get(), OpenGLFormatRecord{GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4}));
    EXPECT_EQ(GetTexturePixelFormat(header.get()), 0x0404040461626772ull); // r4g4b4a4
    EXPECT_EQ(GetTextureChannelType(header.get()), uint32_t(UnsignedShortNorm));

    // The Vulkan sRGB code sets the format, the channel type and the colour space in one call.
    ASSERT_TRUE(SetTextureVulkanFormat(header.get(), VK_FORMAT_R8G8B8A8_SRGB));
    EXPECT_EQ(GetTexturePixelFormat(header.get()), RGBA8888);
    EXPECT_EQ(GetTextureChannelType(header.get()), uint32_t(UnsignedByteNorm));
    EXPECT_EQ(GetColourSpace(header.get()), uint32_t(sRGB));

    // Failures leave every field as it was, even where the mapping writes
    // part of its result before it fails (GL_SRGB_ALPHA with a float type).
    SetTextureColourSpace(header.get(), Linear);
    SetTextureIsPreMultiplied(header.get(), true);
    const Fields before = FieldsOf(header.get());
    EXPECT_FALSE(SetTextureOGLFormat(header.get(), OpenGLFormatRecord{GL_SRGB_ALPHA, GL_RGBA, GL_FLOAT}));
    // All-zero and unknown codes must fail for each of the four APIs as well.
    EXPECT_FALSE(SetTextureOGLFormat(header.get(), OpenGLFormatRecord{0, 0, 0}));
    EXPECT_FALSE(SetTextureDXGIFormat(header.get(), 0));
    EXPECT_FALSE(SetTextureD3DFormat(header.get(), 0));
    EXPECT_FALSE(SetTextureD3DFormat(header.get(), FourCC('N', 'O', 'N', 'E')));
    EXPECT_FALSE(SetTextureVulkanFormat(header.get(), 0));
    EXPECT_TRUE(FieldsOf(header.get()) == before);
}

TEST(APIFormats, SettersReplaceAPerChannelTypeBlock)
{
    HeaderPtr header = MakeHeader(RGBA8888, 4, 4);
    // The block holds mixed entries, so the check below can tell a rewrite of all four entries
    // from no change.
    std::vector<uint8_t> types = {UnsignedByte, UnsignedByte, UnsignedByte, SignedFloat};
    MetaDataBlockRecord block{OwnCode, PerChannelType, 4, types.data()};
    ASSERT_TRUE(AddMetaData(header.get(), &block));
    ASSERT_TRUE(SetTextureDXGIFormat(header.get(), DXGI_FORMAT_R8G8B8A8_UNORM));
    // A lambda without captures converts to the plain function pointer that the allocator
    // parameter takes. The copy it returns is released with std::free below.
    ASSERT_TRUE(GetMetaDataBlock(header.get(), OwnCode, PerChannelType, &block, [](uint32_t n) { return std::malloc(n); }));
    EXPECT_EQ(std::vector<uint8_t>(block.data, block.data + 4), std::vector<uint8_t>(4, UnsignedByteNorm));
    std::free(block.data);
}
