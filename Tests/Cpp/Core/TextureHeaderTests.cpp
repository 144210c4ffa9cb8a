/*
 * Checks TextureHeader's defaults, argument order and byte layout, its data sizes per format,
 * level, member and face, and its validity limits against overflow and impossible mip counts. It
 * also checks the metadata blocks, whose sizes add up in metaDataSize and whose short forms read
 * as zero-filled.
 */
#include "Texture.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace keltexture;

namespace
{
// Takes width before height, as the test tables read, and passes them on in TextureHeader's own
// height-first order; the default test shows height 2 and width 3 from the arguments 2, 3.
TextureHeader MakeHeader(uint64_t format, uint32_t w, uint32_t h, uint32_t d = 1, uint32_t mips = 1,
                         uint32_t members = 1, uint32_t faces = 1)
{
    return TextureHeader(PixelType(format), h, w, d, mips, members, faces);
}
} // namespace

TEST(TextureHeader, DefaultsAndConstructorOrder)
{
    TextureHeader header;
    EXPECT_EQ(header.version, 0x034C454Bu);
    EXPECT_EQ(header.pixelFormat.PixelTypeID, 59u);
    // With no mip levels the data size is zero.
    EXPECT_EQ(header.numMipMaps, 0u);
    EXPECT_EQ(header.GetDataSize(), 0u);

    // After the format come height, width, depth, levels, members, faces, colour space and channel
    // type; the final bool sets flags to 2.
    TextureHeader made(StandardPixelTypeRGBA8, 2, 3, 1, 1, 1, 1, sRGB, UnsignedByte, true);
    EXPECT_EQ(made.height, 2u);
    EXPECT_EQ(made.width, 3u);
    EXPECT_EQ(made.flags, 2u);
    EXPECT_EQ(made.colourSpace, uint32_t(sRGB));

    uint8_t bytes[TextureHeaderSize];
    made.WriteHeaderBytes(bytes);
    const uint8_t expectedStart[] = {0x4B, 0x45, 0x4C, 0x03, 2, 0, 0, 0, 0x72, 0x67, 0x62, 0x61, 8, 8, 8, 8};
    EXPECT_EQ(std::memcmp(bytes, expectedStart, sizeof(expectedStart)), 0);
    EXPECT_EQ(bytes[24], 2); // height first
    EXPECT_EQ(bytes[28], 3);
    TextureHeader read;
    read.ReadHeaderBytes(bytes);
    EXPECT_EQ(read.width, 3u);
    EXPECT_EQ(read.pixelFormat, StandardPixelTypeRGBA8);
}

// Block formats round each dimension up to whole blocks: ASTC_4x4 at 5x5 needs 2x2 blocks of 16
// bytes, 64 in all, and DXT1 at 6x5 needs 2x2 blocks of 8 bytes, 32; a format with no known size
// gives 0.
TEST(TextureHeader, DataSizeExamples)
{
    struct Row
    {
        TextureHeader header;
        uint32_t size;
    } rows[] = {
        {MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 1, 1), 4},
        {MakeHeader(KELTCI_4bpp_RGB, 4, 4), 32},
        {MakeHeader(ETC1, 4, 4), 8},
        {MakeHeader(ASTC_4x4, 5, 5), 64},
        {MakeHeader(ASTC_4x4x4, 8, 8, 8), 128},
        {MakeHeader(ASTC_12x12, 1, 1), 16},
        {MakeHeader(KELTCI_HDR_6bpp, 4, 4), 64},
        {MakeHeader(KELTCII_HDR_6bpp, 4, 4), 16},
        {MakeHeader(KELTCI_HDR_8bpp, 4, 4), 64},
        {MakeHeader(DXT1, 6, 5), 32},
        {MakeHeader(BW1bpp, 9, 2), 4},
        {MakeHeader(UYVY, 3, 1), 8},
        {MakeHeader(ETC2_RGB, 6, 6), 32},
        {MakeHeader(ASTC_4x4, 0, 4), 16}, // a zero dimension counts as 1
        {MakeHeader(VorlunePixelFormatBC7, 4, 4), 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.header.pixelFormat.PixelTypeID);
        EXPECT_EQ(row.header.GetDataSize(), row.size);
        uint64_t size64 = 1;
        EXPECT_TRUE(row.header.GetDataSize64(size64));
        EXPECT_EQ(size64, row.size);
    }
}

TEST(TextureHeader, DataSizeByLevelSurfaceAndFace)
{
    // 4x4 RGBA8, 3 levels, 2 members, 6 faces.
    const TextureHeader header = MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 4, 4, 1, 3, 2, 6);
    // The arguments are level, whether to count all members and whether to count all faces: level
    // 0 alone is 4x4x4 = 64 bytes, level 1 is 16 bytes per face times 6, and level 2 is 4 bytes
    // for every member and face.
    EXPECT_EQ(header.GetDataSize(0, false, false), 64u);
    EXPECT_EQ(header.GetDataSize(1, false, true), 6u * 16);
    EXPECT_EQ(header.GetDataSize(2, true, true), 2u * 6 * 4);
    EXPECT_EQ(header.GetDataSize(), 2u * 6 * (64 + 16 + 4));
    // Level 3 is past the three levels held, so its size and width are zero, while level 2 of
    // width 4 is 1.
    EXPECT_EQ(header.GetDataSize(3), 0u);
    EXPECT_EQ(header.GetWidth(3), 0u);
    EXPECT_EQ(header.GetWidth(2), 1u);

    const TextureHeader cube = MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 1, 1, 1, 1, 1, 6);
    EXPECT_EQ(cube.GetDataSize(-1, true, false), 4u);

    // KELTC HDR ignores depth.
    TextureHeader deep = MakeHeader(KELTCII_HDR_8bpp, 4, 4, 16);
    EXPECT_EQ(deep.GetDataSize(), MakeHeader(KELTCII_HDR_8bpp, 4, 4).GetDataSize());
    EXPECT_FALSE(deep.IsValid());

    const TextureHeader volume = MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 8, 8, 8, 4);
    // Each level halves the depth, 8, 4, 2, 1, and a count beyond the four levels held stops at
    // 15.
    EXPECT_EQ(volume.CountDepthSlices(4), 8u + 4 + 2 + 1);
    EXPECT_EQ(volume.CountDepthSlices(99), 15u);
}

TEST(TextureHeader, ValidityRefusesOverflowAndAbsurdMipCounts)
{
    // 256 halves to 1 in eight steps, so nine levels at most; a tenth is refused, and a 1x1
    // texture allows only one.
    EXPECT_TRUE(MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 256, 256, 1, 9).IsValid());
    EXPECT_FALSE(MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 256, 256, 1, 10).IsValid());
    EXPECT_TRUE(MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 1, 1, 1, 1).IsValid());
    EXPECT_FALSE(MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 1, 1, 1, 2).IsValid());
    // 32768^2 x 4 bytes is exactly 4 GiB: refused. One row less fits.
    EXPECT_FALSE(MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 32768, 32768).IsValid());
    EXPECT_TRUE(MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 32768, 32767).IsValid());
    // Overflow of 64-bit arithmetic itself.
    EXPECT_FALSE(MakeHeader(PixelType(0xFFFFFFFF61626772ull).PixelTypeID, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF).IsValid());
    EXPECT_FALSE(MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 1024, 1024, 1, 1, 0xFFFFFFFF, 6).IsValid());
    // Levels past 32 never shift by 32 or more.
    TextureHeader many = MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 0xFFFFFFFF, 1, 1, 40);
    // Width 4294967295 with 40 levels: level 35 gives 1 rather than an oversized shift, and at
    // most 32 levels are counted.
    EXPECT_EQ(many.GetWidth(35), 1u);
    EXPECT_EQ(many.GetMaxMipLevels(), 32u);
    EXPECT_FALSE(many.IsValid());
}

TEST(TextureHeader, MetaDataAccounting)
{
    // Setting the border twice leaves one block, 24 bytes.
    TextureHeader header = MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 256, 256);
    header.SetBorder(1, 2, 3);
    EXPECT_EQ(header.metaDataSize, 24u);
    header.SetBorder(4, 5, 6);
    EXPECT_EQ(header.metaDataSize, 24u);

    header.AddMetaData(MetaDataBlock(0x12345678, 9, std::vector<uint8_t>(10, 1)));
    header.AddMetaData(MetaDataBlock(0x12345678, 9, std::vector<uint8_t>(3, 2)));
    // A block with the same code and key replaces the earlier one, so only the 3-byte data counts,
    // 12 bytes beyond its data.
    EXPECT_EQ(header.metaDataSize, 24u + 15);
    EXPECT_EQ(header.GetMetaDataBlock(0x12345678, 9).data, std::vector<uint8_t>(3, 2));

    header.RemoveMetaData(0x12345678, 9);
    header.RemoveMetaData(0x12345678, 9);
    EXPECT_EQ(header.metaDataSize, 24u);
    EXPECT_TRUE(header.GetMetaDataBlock(0x12345678, 9).IsEmpty());

    // The bump block holds the 4-byte scale followed by at most four channel-order characters, so
    // the fifth is dropped.
    header.SetBumpMap(2.5f, "xyzwq");
    const MetaDataBlock bump = header.GetMetaDataBlock(VorluneFourCC, BumpData);
    ASSERT_EQ(bump.GetDataSize(), 8u);
    float scale;
    std::memcpy(&scale, bump.data.data(), 4);
    EXPECT_EQ(scale, 2.5f);
    EXPECT_EQ(std::string(bump.data.begin() + 4, bump.data.end()), "xyzw");
    EXPECT_TRUE(header.IsBumpMap());

    // GetOrientation masks the stored value per axis: with 1 | 4, axis 0 reads 1, axis 1 reads 0
    // and axis 2 reads 4.
    header.SetOrientation(1 | 4);
    EXPECT_EQ(header.GetOrientation(0), 1u);
    EXPECT_EQ(header.GetOrientation(1), 0u);
    EXPECT_EQ(header.GetOrientation(2), 4u);
    EXPECT_EQ(header.metaDataSize, 24u + 20 + 15);

    // Iteration order is code, then key, ascending.
    header.AddMetaData(MetaDataBlock(1, 5, {1}));
    header.AddMetaData(MetaDataBlock(1, 2, {1}));
    std::vector<std::pair<uint32_t, uint32_t>> order;
    // metaData maps each code to its blocks by key, both ordered, so blocks come out sorted by
    // code and then key.
    for (const auto& code : header.metaData)
        for (const auto& entry : code.second)
            order.emplace_back(entry.second.devFOURCC, entry.second.key);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {1, 2}, {1, 5}, {VorluneFourCC, 1}, {VorluneFourCC, 3}, {VorluneFourCC, 4}};
    EXPECT_EQ(order, expected);
}

TEST(TextureHeader, ChannelTypesAndShortFixedBlocks)
{
    TextureHeader header = MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 4, 4);
    std::array<uint32_t, 4> types;
    header.GetChannelTypes(types);
    EXPECT_EQ(types, (std::array<uint32_t, 4>{0, 0, 0, 0}));
    header.SetChannelType(UnsignedByte);
    EXPECT_EQ(header.channelType, uint32_t(UnsignedByte));
    EXPECT_EQ(header.metaDataSize, 0u);

    header.SetPerChannelType({2, 3, 2, 0});
    // The per-channel block adds 16, four one-byte entries plus 12, and channelType follows its
    // first entry.
    EXPECT_EQ(header.metaDataSize, 16u);
    header.GetChannelTypes(types);
    EXPECT_EQ(types, (std::array<uint32_t, 4>{2, 3, 2, 0}));
    EXPECT_EQ(header.channelType, 2u);
    header.SetChannelType(SignedByte);
    header.GetChannelTypes(types);
    EXPECT_EQ(types, (std::array<uint32_t, 4>{3, 3, 3, 3}));
    EXPECT_EQ(header.channelType, 3u);

    // A truncated block reads its missing bytes as zero.
    header.AddMetaData(MetaDataBlock(VorluneFourCC, PerChannelType, std::vector<uint8_t>{7}));
    header.GetChannelTypes(types);
    EXPECT_EQ(types, (std::array<uint32_t, 4>{7, 0, 0, 0}));
    header.AddMetaData(MetaDataBlock(VorluneFourCC, TextureOrientation, std::vector<uint8_t>{1}));
    EXPECT_EQ(header.GetOrientation(2), 0u);
    // With no max-range block the range reads 1.0; once a 2-byte block is present, its missing
    // bytes read as zero and so does the range.
    EXPECT_EQ(header.GetMaxRange(), 1.0f);
    header.AddMetaData(MetaDataBlock(VorluneFourCC, MaxRange, std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(header.GetMaxRange(), 0.0f);
}

TEST(TextureHeader, AtlasMembersAndHDRSizeRule)
{
    const MetaDataBlock atlas(VorluneFourCC, TextureAtlasCoords, std::vector<uint8_t>(32));
    EXPECT_EQ(CountTextureAtlasMembers(MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 256, 256), atlas), 16u);
    EXPECT_EQ(CountTextureAtlasMembers(MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 1, 1), atlas), 0u);
    EXPECT_EQ(CountTextureAtlasMembers(MakeHeader(StandardPixelTypeRGBA8.PixelTypeID, 256, 1), atlas), 8u);
    EXPECT_EQ(GetKELTCHDRDataSize(4, 4, KELTCI_HDR_6bpp), 64u);
    EXPECT_EQ(GetKELTCHDRDataSize(4, 4, KELTCII_HDR_6bpp), 16u);
    EXPECT_EQ(GetKELTCHDRDataSize(9, 9, KELTCI_HDR_8bpp), 256u);
    EXPECT_EQ(GetKELTCHDRDataSize(4, 4, DXT1), 0u);
}
