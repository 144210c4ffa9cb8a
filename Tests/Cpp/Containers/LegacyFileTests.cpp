/*
 * Tests the legacy texture container in both directions. They map legacy pixel-type numbers to and
 * from format, colour space, channel type and premultiplied state, and convert version-1 and
 * version-2 legacy headers to the version-3 header. The read table and the write table are checked
 * separately, so the cross cases show which source layouts a number is written from. Save tests
 * compare the file byte for byte with a header built by hand plus the surfaces, reload it from a
 * path and from memory, and check that refused saves leave the file system as it was.
 */
#include "Support/ContainerTestSupport.h"
#include "Support/FileTestSupport.h"
#include "Containers/LegacyFile.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace keltexture;
using testsupport::ByteBuilder;

namespace
{
// Packed format values shared by the tables below, each named by the channel layout in its
// trailing comment; the tables compare against these exact values.
constexpr uint64_t RGBA8 = 0x0808080861626772ull;  // r8g8b8a8
constexpr uint64_t ARGB8 = 0x0808080862677261ull;  // a8r8g8b8
constexpr uint64_t L8 = 0x000000080000006Cull;     // l8
constexpr uint64_t I8 = 0x0000000800000069ull;     // i8
constexpr uint64_t RG32 = 0x0000202000006772ull;   // r32g32
constexpr uint64_t GR32 = 0x0000202000007267ull;   // g32r32
constexpr uint64_t RGB11 = 0x000A0B0B00626772ull;  // r11g11b10
constexpr uint64_t BGR11 = 0x000B0B0A00726762ull;  // b10g11r11
constexpr uint64_t ABGR2 = 0x0A0A0A0272676261ull;  // a2b10g10r10
constexpr uint64_t RGBA10 = 0x020A0A0A61626772ull; // r10g10b10a2
constexpr uint64_t BGRA4 = 0x0404040461726762ull;  // b4g4r4a4
constexpr uint64_t BGRX4 = 0x0404040478726762ull;  // b4g4r4x4
constexpr uint64_t RGB565 = 0x0005060500626772ull; // r5g6b5
} // namespace

TEST(LegacyContainer, PixelTypesReadAsTheirFormat)
{
    const struct
    {
        uint8_t legacy;
        uint64_t format;
        uint32_t colourSpace, channelType;
        bool preMultiplied;
    } cases[] = {
        {0x00, 0x0404040462677261ull, Linear, UnsignedShortNorm, false}, // a4r4g4b4
        {0x12, RGBA8, Linear, UnsignedByteNorm, false},
        {0x16, L8, Linear, UnsignedByteNorm, false},
        {0x21, DXT2, Linear, UnsignedByteNorm, true},
        {0x34, GR32, Linear, SignedFloat, false},
        {0x5E, ABGR2, Linear, UnsignedIntegerNorm, false},
        {0x5F, ABGR2, Linear, UnsignedInteger, false},
        {0x60, BGR11, Linear, UnsignedFloat, false},
        {0x62, RGBA8, sRGB, UnsignedByteNorm, false},
        {0x81, DXT1, sRGB, UnsignedIntegerNorm, false},
        {0x89, VorlunePixelFormatBC5, Linear, SignedIntegerNorm, false},
        {0x9F, ARGB8, sRGB, UnsignedByteNorm, true},
        {0xB5, 0x0808080872676261ull, Linear, UnsignedByteNorm, true}, // a8b8g8r8
        // Numbers the table does not hold.
        {0x0E, NumCompressedPixelFormats, Linear, NumVarTypes, false},
        {0x37, NumCompressedPixelFormats, Linear, NumVarTypes, false},
        {0xFF, NumCompressedPixelFormats, Linear, NumVarTypes, false},
    };
    // Each output starts at a value no case expects (format 1, colour space 9, channel type 99,
    // the opposite premultiplied state), so a passing case proves the function wrote every output,
    // including the reset values for numbers outside its table.
    for (const auto& c : cases)
    {
        uint64_t format = 1;
        uint32_t colourSpace = 9, channelType = 99;
        bool preMultiplied = !c.preMultiplied;
        GetFormatFromLegacyPixelType(c.legacy, format, colourSpace, channelType, preMultiplied);
        EXPECT_EQ(format, c.format) << int(c.legacy);
        EXPECT_EQ(colourSpace, c.colourSpace) << int(c.legacy);
        EXPECT_EQ(channelType, c.channelType) << int(c.legacy);
        EXPECT_EQ(preMultiplied, c.preMultiplied) << int(c.legacy);
    }
}

TEST(LegacyContainer, PixelTypesWrittenPerApiFamily)
{
    // API numbers passed to the writer; 0, 8 and 9 stand for no API or APIs with no family, and
    // the cases expect the reject value for them.
    const uint32_t OGL = 4, OGLES = 1, D3D = 5, D3DM = 3, DX10 = 6, OVG = 7, MGL = 8;
    const uint32_t None = NoLegacyPixelType;
    const struct
    {
        uint64_t format;
        uint32_t colourSpace, channelType;
        bool preMultiplied;
        uint32_t api, expected;
    } cases[] = {
        // r8g8b8a8 UnsignedByteNorm in every family.
        {RGBA8, Linear, UnsignedByteNorm, false, OGL, 0x12},
        {RGBA8, sRGB, UnsignedByte, true, OGLES, 0x12},
        {RGBA8, Linear, UnsignedShortNorm, false, OGL, None},
        {RGBA8, Linear, UnsignedByteNorm, false, D3D, None},
        {RGBA8, sRGB, UnsignedByteNorm, false, DX10, 0x61},
        {RGBA8, Linear, UnsignedByte, false, DX10, 0x63},
        {RGBA8, Linear, UnsignedByteNorm, false, OVG, 0x98},
        {RGBA8, sRGB, UnsignedByteNorm, false, OVG, 0x91},
        {RGBA8, Linear, UnsignedByteNorm, true, OVG, 0x99},
        {RGBA8, sRGB, UnsignedByteNorm, true, OVG, 0x92},
        {RGBA8, 2, UnsignedByteNorm, false, OVG, None},
        // No API, or an API without a family.
        {RGBA8, Linear, UnsignedByteNorm, false, 0, None},
        {RGBA8, Linear, UnsignedByteNorm, false, MGL, None},
        {RGBA8, Linear, UnsignedByteNorm, false, 9, None},
        // Sources that differ from what the number reads back as.
        {I8, Linear, UnsignedByteNorm, false, OGL, 0x16},
        {L8, Linear, UnsignedByteNorm, false, OGL, None},
        {KELTCI_2bpp_RGB, Linear, SignedFloat, false, OGL, 0x18},
        {KELTCI_4bpp_RGBA, sRGB, UnsignedByte, false, D3DM, 0x0D},
        {RG32, Linear, SignedFloat, false, D3D, 0x34},
        // The packed DXGI numbers are written from the layouts they read as.
        {BGR11, Linear, UnsignedFloat, false, DX10, 0x60},
        {BGR11, Linear, SignedFloat, false, DX10, 0x60},
        {RGB11, Linear, SignedFloat, false, DX10, None},
        {ABGR2, Linear, UnsignedIntegerNorm, false, DX10, 0x5E},
        {ABGR2, Linear, UnsignedInteger, false, DX10, 0x5F},
        {RGBA10, Linear, UnsignedIntegerNorm, false, DX10, None},
        {BGRA4, sRGB, UnsignedShortNorm, true, OVG, 0xAA},
        {BGRX4, sRGB, UnsignedShortNorm, false, OVG, None},
        // Direct3D: uncompressed by their listed channel type only.
        {RGB565, Linear, UnsignedIntegerNorm, false, D3D, 0x02},
        {RGB565, Linear, UnsignedShortNorm, false, D3D, None},
        {RGB565, Linear, UnsignedShortNorm, false, OGL, 0x13},
        {RGB565, Linear, UnsignedShort, false, OGL, 0x13},
        {RGB565, sRGB, UnsignedShortNorm, true, OVG, 0x93},
        {RGB565, Linear, UnsignedShortNorm, false, OVG, None},
        {DXT2, Linear, UnsignedByteNorm, false, D3D, 0x21},
        {DXT4, Linear, UnsignedByteNorm, true, DX10, None},
        // DX10 block formats: channel type and colour space pick the number.
        {DXT1, Linear, UnsignedByteNorm, false, DX10, None},
        {DXT1, Linear, UnsignedIntegerNorm, false, DX10, 0x80},
        {DXT1, sRGB, UnsignedIntegerNorm, false, DX10, 0x81},
        {DXT5, sRGB, UnsignedIntegerNorm, false, DX10, 0x85},
        {VorlunePixelFormatBC4, sRGB, SignedIntegerNorm, false, DX10, 0x87},
        {RGBG8888, Linear, SignedFloat, true, DX10, 0x7E},
        // OpenVG: BW1bpp always; other 8-bit types have no premultiplied number.
        {BW1bpp, 5, SignedFloat, true, OVG, 0x9C},
        {L8, sRGB, UnsignedByteNorm, false, OVG, 0x96},
        {L8, Linear, UnsignedByteNorm, true, OVG, None},
        {ETC1, Linear, UnsignedByteNorm, false, OGL, 0x36},
        {ETC1, Linear, UnsignedByteNorm, false, D3D, None},
    };
    // The streamed message prints the format in hex and the API in decimal, so a failing case can
    // be found in the table.
    for (const auto& c : cases)
        EXPECT_EQ(GetLegacyPixelType(c.format, c.colourSpace, c.channelType, c.preMultiplied, c.api), c.expected)
            << std::hex << c.format << " api " << std::dec << c.api;
}

TEST(LegacyContainer, HeadersConvertToVersionThree)
{
    // Version-2 header: the low flag bits carry the pixel type, and 0x21 reads as premultiplied
    // DXT2 in the read table above, which is why the converted header has the premultiplied flag.
    LegacyTextureHeader v2;
    v2.headerSize = 52;
    v2.height = 16;
    v2.width = 8;
    v2.mipMapCount = 3;
    v2.flags = 0x21 | LegacyFlagCubeMap;
    v2.numSurfaces = 6;
    TextureHeader header;
    // A stale meta data block shows that the conversion clears meta data rather than appending to
    // it.
    header.AddMetaData(MetaDataBlock(1, 1, {1})); // replaced by the conversion
    ConvertLegacyV2Header(v2, header);
    EXPECT_EQ(header.version, VorluneFourCC);
    EXPECT_EQ(header.pixelFormat, PixelType(DXT2));
    EXPECT_EQ(header.flags, TextureHeader::FlagPremultiplied);
    EXPECT_EQ(header.height, 16u);
    EXPECT_EQ(header.width, 8u);
    EXPECT_EQ(header.depth, 1u);
    // The legacy mip count excludes the top level, so 3 becomes 4 levels; the save test below
    // writes 2 for 3 levels.
    EXPECT_EQ(header.numMipMaps, 4u);
    EXPECT_EQ(header.numFaces, 6u);
    EXPECT_EQ(header.numArrayMembers, 1u);
    EXPECT_TRUE(header.metaData.empty());
    EXPECT_EQ(header.metaDataSize, 0u);

    // With the cube flag set, the surface count is divided by six faces: 18 gives 3 array members,
    // and 0 still gives 1.
    v2.numSurfaces = 0;
    ConvertLegacyV2Header(v2, header);
    EXPECT_EQ(header.numArrayMembers, 1u);
    v2.numSurfaces = 18;
    ConvertLegacyV2Header(v2, header);
    EXPECT_EQ(header.numArrayMembers, 3u);

    // Version 1 ignores the surface count, and its bump-map and y-up flags
    // become meta data.
    LegacyTextureHeader v1;
    v1.headerSize = 44;
    v1.flags = 0x12 | LegacyFlagBumpMap | LegacyFlagVerticalFlip;
    v1.numSurfaces = 12;
    ConvertLegacyV1Header(v1, header);
    EXPECT_EQ(header.numArrayMembers, 1u);
    EXPECT_EQ(header.numFaces, 1u);
    // The two blocks hold 11 data bytes, 8 of bump data and 3 of orientation, so the other 24 of
    // the 35 are block overhead.
    EXPECT_EQ(header.metaDataSize, 35u);
    const float one = 1.0f;
    std::vector<uint8_t> bump(8, 0);
    std::memcpy(bump.data(), &one, 4);
    std::memcpy(bump.data() + 4, "xyz", 3);
    EXPECT_EQ(header.GetMetaDataBlock(VorluneFourCC, BumpData).data, bump);
    EXPECT_EQ(header.GetMetaDataBlock(VorluneFourCC, TextureOrientation).data, (std::vector<uint8_t>{0, 2, 0}));
}

TEST(LegacyContainer, SaveWritesMembersFacesThenLevelsAndReadsBack)
{
    // A 2-member cube map with 3 MIP levels (4 x 4, 2 x 2, 1 x 1).
    CKELTexture texture(TextureHeader(PixelType(RGBA8), 4, 4, 1, 3, 2, 6));
    ASSERT_FALSE(texture.IsEmpty());
    // Adding i / 256 makes each 256-byte run differ from the last, so a surface written at the
    // wrong offset cannot match by chance.
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t(i * 7 + i / 256);
    // The y-axis orientation is saved as the vertical-flip flag and read back as 2, the value the
    // version-1 conversion also produces from that flag.
    texture.SetOrientation(uint32_t(VorluneOrientation::Up));

    testsupport::TempFolder folder;
    const std::string path = folder.File("legacy.kel");
    ASSERT_TRUE(texture.SaveToLegacyFile(path, VorluneLegacyApi::OGLES2));
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);

    ByteBuilder expected;
    // Hand-built version-2 header: size 52, 4 by 4, mip count 2 for 3 levels, then flags with the
    // pixel type in the low bits.
    expected.U32(52).U32(4).U32(4).U32(2);
    expected.U32(0x12 | LegacyFlagMipMaps | LegacyFlagCubeMap | LegacyFlagVerticalFlip);
    // Data size, 32 bits per pixel, four zero words, a fixed tag value, and 12 surfaces for 2
    // members times 6 faces; the data size is 12 surfaces of 84 bytes, since (16 + 4 + 1) pixels
    // times 4 bytes is 84.
    expected.U32(uint32_t(texture.GetBufferSize())).U32(32).U32(0).U32(0).U32(0).U32(0).U32(0x214C454B).U32(12);
    // Surfaces go member by member, then face, then level, so the whole MIP chain of one face is
    // contiguous.
    for (uint32_t member = 0; member < 2; ++member)
        for (uint32_t face = 0; face < 6; ++face)
            for (uint32_t level = 0; level < 3; ++level)
            {
                const uint8_t* surface = texture.GetDataPointer(level, member, face);
                expected.bytes.insert(expected.bytes.end(), surface, surface + texture.GetDataSize(int32_t(level), false, false));
            }
    EXPECT_EQ(bytes, expected.bytes);

    // Both the path loader and the memory loader must give the same texture from the saved bytes.
    for (const CKELTexture& loaded : {CKELTexture(path), CKELTexture(bytes.data(), bytes.size())})
    {
        ASSERT_FALSE(loaded.IsEmpty());
        EXPECT_EQ(loaded.pixelFormat, PixelType(RGBA8));
        EXPECT_EQ(loaded.numArrayMembers, 2u);
        EXPECT_EQ(loaded.numFaces, 6u);
        EXPECT_EQ(loaded.numMipMaps, 3u);
        EXPECT_EQ(loaded.GetOrientation(1), 2u);
        ASSERT_EQ(loaded.GetBufferSize(), texture.GetBufferSize());
        EXPECT_EQ(0, std::memcmp(loaded.GetData(), texture.GetData(), size_t(texture.GetBufferSize())));
    }
}

// The packed DXGI numbers used to be written from one layout and read as
// another (0x60 from r11g11b10, read as b10g11r11; 0x5E/0x5F read as
// r10g10b10a2 while DXGI's R10G10B10A2 keeps red in the low bits).
TEST(LegacyContainer, PackedDX10LayoutsReadBackAsWritten)
{
    const struct
    {
        uint64_t format;
        uint32_t channelType;
    } cases[] = {{BGR11, UnsignedFloat}, {ABGR2, UnsignedIntegerNorm}, {ABGR2, UnsignedInteger}};
    testsupport::TempFolder folder;
    for (const auto& c : cases)
    {
        // Each case overwrites the same file, and a reload must report the format and channel type
        // that were saved, not just the same bytes.
        CKELTexture texture(TextureHeader(PixelType(c.format), 2, 3, 1, 1, 1, 1, Linear, c.channelType));
        for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
            texture.GetData()[i] = uint8_t(i * 37 + 5);
        const std::string path = folder.File("packed.kel");
        ASSERT_TRUE(texture.SaveToLegacyFile(path, VorluneLegacyApi::DX10)) << std::hex << c.format;
        const CKELTexture loaded(path);
        ASSERT_FALSE(loaded.IsEmpty());
        EXPECT_EQ(loaded.pixelFormat, PixelType(c.format));
        EXPECT_EQ(loaded.channelType, c.channelType);
        ASSERT_EQ(loaded.GetBufferSize(), texture.GetBufferSize());
        EXPECT_EQ(0, std::memcmp(loaded.GetData(), texture.GetData(), size_t(texture.GetBufferSize())));
    }
}

TEST(LegacyContainer, SaveRefusesWithoutTouchingTheFileSystem)
{
    testsupport::TempFolder folder;
    const std::string path = folder.File("refused.kel");
    CKELTexture rgba(TextureHeader(PixelType(RGBA8), 2, 2));
    // API 5 is Direct3D, which has no number for linear r8g8b8a8 UnsignedByteNorm, while 0, 8 and
    // 9 have no family at all.
    for (const uint32_t api : {0u, 8u, 9u, 5u})
        EXPECT_FALSE(rgba.SaveToLegacyFile(path, VorluneLegacyApi(api))) << api;
    EXPECT_FALSE(CKELTexture().SaveToLegacyFile(path, VorluneLegacyApi::OGL));
    // A depth of 2 and a face count of 2 are refused because the legacy header has no field that
    // would read them back.
    EXPECT_FALSE(CKELTexture(TextureHeader(PixelType(RGBA8), 2, 2, 2)).SaveToLegacyFile(path, VorluneLegacyApi::OGL));
    // Faces other than one or six would read back as a six-face cube.
    EXPECT_FALSE(CKELTexture(TextureHeader(PixelType(RGBA8), 2, 2, 1, 1, 1, 2)).SaveToLegacyFile(path, VorluneLegacyApi::OGL));
    // None of the refused saves above may create the file.
    EXPECT_FALSE(std::filesystem::exists(path));

    // A legacy save over an existing file that fails leaves it alone.
    testsupport::WriteFileBytes(path, {1, 2, 3});
    // A refused save over an existing file must leave its old bytes untouched.
    EXPECT_FALSE(rgba.SaveToLegacyFile(path, VorluneLegacyApi::MGL));
    EXPECT_EQ(testsupport::ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
    // A folder that does not exist makes the open fail even though the format and API are
    // accepted.
    EXPECT_FALSE(rgba.SaveToLegacyFile(folder.File("missing/refused.kel"), VorluneLegacyApi::OGL));
}

TEST(LegacyContainer, HeaderForTextureWithoutLevels)
{
    // A texture with zero MIP levels has no top level to take sizes from.
    TextureHeader header(PixelType(KELTCI_4bpp_RGBA), 8, 8, 1, 0);
    LegacyTextureHeader legacy;
    ASSERT_TRUE(BuildLegacyV2Header(header, uint32_t(VorluneLegacyApi::OGL), legacy));
    // The written count is the level count minus one, and 0 minus 1 wraps to 0xFFFFFFFF; width,
    // height and data size stay 0 because there is no level.
    EXPECT_EQ(legacy.mipMapCount, 0xFFFFFFFFu);
    EXPECT_EQ(legacy.height, 0u);
    EXPECT_EQ(legacy.width, 0u);
    EXPECT_EQ(legacy.dataSize, 0u);
    EXPECT_EQ(legacy.flags, 0x19u | LegacyFlagAlpha);
    // The alpha flag and a nonzero alpha mask come from the RGBA format even though no texels
    // exist.
    EXPECT_EQ(legacy.alphaMask, 1u);
    EXPECT_EQ(legacy.bitsPerPixel, 4u);
}
