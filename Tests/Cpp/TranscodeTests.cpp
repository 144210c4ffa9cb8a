/*
 * Tests CKELTexture's Transcode and Decompress. They check that refused requests leave format and
 * bytes unchanged, that an identity transcode keeps every byte, and that block formats decode per
 * mip level and per volume slice exactly as direct DecompressBC and DecompressETC calls do. They
 * also check which channel type each decoded layout takes from a signed source. Target builds the
 * requested options and Bytes snapshots the whole buffer for comparison.
 */
#include "BCCodec.h"
#include "ETCDecoder.h"
#include "Texture.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace keltexture;

namespace
{
// Gives all four channels the same type, so one argument describes the whole layout.
TranscoderOptions Target(PixelType format, uint32_t type = UnsignedByteNorm, uint32_t colourSpace = Linear)
{
    TranscoderOptions options;
    options.pixelFormat = format;
    options.channelType = {type, type, type, type};
    options.colourSpace = colourSpace;
    return options;
}

// A DXT1 block with colour0 = pure red (0xF800), colour1 = pure blue (0x001F)
// and every index 0 except texel (1, 0) = 1 and texel (0, 1) = 2.
const uint8_t RedBlueBlock[8] = {0x00, 0xF8, 0x1F, 0x00, 0x04, 0x02, 0x00, 0x00};

// Copies GetBufferSize bytes from the start, so a comparison covers every level and slice at once.
std::vector<uint8_t> Bytes(const CKELTexture& texture)
{
    return std::vector<uint8_t>(texture.GetData(), texture.GetData() + texture.GetBufferSize());
}
} // namespace

TEST(Transcode, RefusedRequestsLeaveTheTextureUntouched)
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 4, 4));
    // A non-zero byte means a buffer that was reallocated or cleared by a refused call would no
    // longer match the snapshot.
    texture.GetData()[5] = 77;
    const std::vector<uint8_t> before = Bytes(texture);

    TranscoderOptions nanRange = Target(PixelType(RGBM));
    nanRange.maxRange = std::numeric_limits<float>::quiet_NaN();
    TranscoderOptions badType = Target(StandardPixelTypeRGBA8);
    badType.channelType[2] = 14;
    // Each entry differs from a valid RGBA8 request in one respect: format ID, colour space,
    // range, one channel's type, or a DXT1 target with an Invalid type.
    const TranscoderOptions refused[] = {
        Target(PixelType(59)), Target(PixelType(VorlunePixelFormatBC6)), Target(PixelType(VorlunePixelFormatBC7)),
        Target(StandardPixelTypeRGBA8, UnsignedByteNorm, 2), nanRange, badType,
        Target(PixelType(DXT1), Invalid),
    };
    for (const TranscoderOptions& options : refused)
    {
        // Streaming the format ID names the entry that failed.
        EXPECT_FALSE(texture.Transcode(options)) << options.pixelFormat.PixelTypeID;
        EXPECT_EQ(texture.pixelFormat, StandardPixelTypeRGBA8);
        EXPECT_EQ(Bytes(texture), before);
    }

    CKELTexture empty;
    EXPECT_FALSE(empty.Transcode(Target(StandardPixelTypeRGBA8)));
    // A header changed after the buffer was made is refused too.
    texture.width = 8;
    EXPECT_FALSE(texture.Transcode(Target(StandardPixelTypeRGBA8)));
}

TEST(Transcode, IdentityKeepsEveryByte)
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 3, 5, 1, 2));
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t(i * 7);
    const std::vector<uint8_t> before = Bytes(texture);
    EXPECT_TRUE(texture.Transcode(Target(StandardPixelTypeRGBA8)));
    EXPECT_EQ(Bytes(texture), before);
}

TEST(Transcode, DecodesBlockFormatsIncludingSmallLevelsAndSlices)
{
    // 4x4 DXT1 with a 2x2 and a 1x1 level, every level the same block.
    CKELTexture dxt1(TextureHeader(PixelType(DXT1), 4, 4, 1, 3));
    // 24 = 3 levels × one 8-byte DXT1 block, since 2x2 and 1x1 levels still fill a whole block.
    ASSERT_EQ(dxt1.GetBufferSize(), 24u);
    for (int i = 0; i < 3; ++i)
        std::memcpy(dxt1.GetData() + 8 * i, RedBlueBlock, 8);
    ASSERT_TRUE(dxt1.Transcode(Target(StandardPixelTypeRGBA8)));
    ASSERT_EQ(dxt1.pixelFormat, StandardPixelTypeRGBA8);
    // RGBA8 at 4 bytes a texel: 4x4 is 64, 2x2 is 16, 1x1 is 4.
    ASSERT_EQ(dxt1.GetBufferSize(), 64u + 16 + 4);
    uint8_t expected[64];
    ASSERT_EQ(DecompressBC(RedBlueBlock, expected, 4, 4, PixelType(DXT1), false), 64u);
    EXPECT_EQ(std::memcmp(dxt1.GetData(), expected, 64), 0);
    // 2x2: the top-left of the block; 1x1: texel (0, 0), pure red.
    const uint8_t* level1 = dxt1.GetDataPointer(1);
    // The 4x4 reference has a row stride of 16 bytes, so the 2x2 level's second row matches bytes
    // 16 to 23.
    EXPECT_EQ(std::memcmp(level1, expected, 8), 0);
    EXPECT_EQ(std::memcmp(level1 + 8, expected + 16, 8), 0);
    const uint8_t red[4] = {255, 0, 0, 255};
    EXPECT_EQ(std::memcmp(dxt1.GetDataPointer(2), red, 4), 0);

    // A 4x4x2 ETC1 volume decodes slice by slice.
    CKELTexture volume(TextureHeader(PixelType(ETC1), 4, 4, 2));
    // Two slices of one 8-byte block each.
    ASSERT_EQ(volume.GetBufferSize(), 16u);
    const uint8_t etcBlock[8] = {0x80, 0x40, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(volume.GetData(), etcBlock, 8);
    std::memset(volume.GetData() + 8, 0, 8);
    // RGB8 gives 3 bytes a texel, so each decoded 4x4 slice is 48 bytes and slice 1 starts at
    // offset 48.
    ASSERT_TRUE(volume.Transcode(Target(PixelType('r', 'g', 'b', 0, 8, 8, 8, 0))));
    uint8_t slice0[48], slice1[48];
    DecompressETC(etcBlock, slice0, 4, 4, PixelType(ETC1), false);
    const uint8_t zeros[8] = {};
    DecompressETC(zeros, slice1, 4, 4, PixelType(ETC1), false);
    EXPECT_EQ(std::memcmp(volume.GetData(), slice0, 48), 0);
    EXPECT_EQ(std::memcmp(volume.GetData() + 48, slice1, 48), 0);
}

TEST(Transcode, DecodedLayoutsFollowTheSourceSignedness)
{
    CKELTexture eac(TextureHeader(PixelType(EAC_R11), 4, 4, 1, 1, 1, 1, Linear, SignedShortNorm));
    // EAC R11 decodes to a 16-bit red channel and keeps the signed type.
    ASSERT_TRUE(eac.Decompress() != 0);
    EXPECT_EQ(eac.pixelFormat, PixelType('r', 0, 0, 0, 16, 0, 0, 0));
    EXPECT_EQ(eac.channelType, uint32_t(SignedShortNorm));

    CKELTexture etc2(TextureHeader(PixelType(ETC2_RGB), 4, 4, 1, 1, 1, 1, Linear, SignedByteNorm));
    // 48 = 16 texels × 3 bytes; ETC2 RGB output is unsigned even from a signed source.
    ASSERT_EQ(etc2.Decompress(), 48u);
    EXPECT_EQ(etc2.pixelFormat, PixelType('r', 'g', 'b', 0, 8, 8, 8, 0));
    EXPECT_EQ(etc2.channelType, uint32_t(UnsignedByteNorm));

    CKELTexture bc5(TextureHeader(PixelType(VorlunePixelFormatBC5), 4, 4, 1, 1, 1, 1, Linear, SignedByteNorm));
    // 32 = 16 texels × 2 bytes, with the signed type kept.
    ASSERT_EQ(bc5.Decompress(), 32u);
    EXPECT_EQ(bc5.channelType, uint32_t(SignedByteNorm));

    // No decoder: nothing changes.
    CKELTexture bc7(TextureHeader(PixelType(VorlunePixelFormatBC7), 4, 4));
    // A return of 0 means nothing was decoded and the format is left as it was.
    EXPECT_EQ(bc7.Decompress(), 0u);
    EXPECT_EQ(bc7.pixelFormat, PixelType(VorlunePixelFormatBC7));
}
