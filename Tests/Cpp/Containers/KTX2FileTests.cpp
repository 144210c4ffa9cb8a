// KTX 2.0 files: exact bytes of small files worked out by hand, round trips
// of every kind of data the container holds, and refusals of broken files.
#include "Containers/BasisGlobalData.h"
#include "Support/ContainerFormatTestSupport.h"
#include "Containers/Formats.h"
#include "Support/ContainerTestSupport.h"
#include "Support/KTX2TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace keltexture;
using testsupport::ByteBuilder;
using testsupport::ExpectSameTexture;
using testsupport::PatternTexture;
using testsupport::ReadU32At;
using testsupport::WriteU32At;

namespace
{
// Three 8-bit channels and no fourth give 3 bytes per texel; the level alignment of this format
// produces the 12-byte steps tested below.
constexpr PixelType RGB888('r', 'g', 'b', 0, 8, 8, 8, 0);
// A packed 16-bit texel of 5, 6 and 5 bits.
constexpr PixelType RGB565('r', 'g', 'b', 0, 5, 6, 5, 0);

// Builds the KTX 2.0 file in memory through the shared test helper.
std::vector<uint8_t> WriteKTX2(const CKELTexture& texture)
{
    return testsupport::WrittenFile(texture, &CKELTexture::WriteKTX2File);
}

// ReadKTXFile is the reader used here for KTX 2.0 bytes.
CKELTexture ReadKTX2(const std::vector<uint8_t>& bytes) { return testsupport::ReadFile(ReadKTXFile, bytes); }

// A little-endian 64-bit field read as two 32-bit words, low word first.
uint64_t ReadU64At(const std::vector<uint8_t>& bytes, size_t offset)
{
    return ReadU32At(bytes, offset) | uint64_t(ReadU32At(bytes, offset + 4)) << 32;
}

// Inverse of ReadU64At: the low 32 bits go at the offset and the high 32 bits four bytes later.
void WriteU64At(std::vector<uint8_t>& bytes, size_t offset, uint64_t value)
{
    WriteU32At(bytes, offset, uint32_t(value));
    WriteU32At(bytes, offset + 4, uint32_t(value >> 32));
}

// Header fields by byte offset.
constexpr size_t VkFormatAt = 12, TypeSizeAt = 16, WidthAt = 20, HeightAt = 24, DepthAt = 28, LayersAt = 32,
                 FacesAt = 36, LevelsAt = 40, SchemeAt = 44, DFDOffsetAt = 48, DFDLengthAt = 52, KVDOffsetAt = 56,
                 KVDLengthAt = 60, SGDOffsetAt = 64, SGDLengthAt = 72;
// Level index entry of level i: byte offset, byte length, uncompressed length.
constexpr size_t LevelAt(uint32_t i) { return 80 + 24 * size_t(i); }

// Appends exactly size bytes, so the NULs and padding inside a key/value literal are kept; a
// strlen-based copy would stop at the first NUL.
ByteBuilder& Text(ByteBuilder& b, const char* text, size_t size)
{
    return b.Raw(std::vector<uint8_t>(text, text + size));
}
} // namespace

TEST(KTX2File, RGBA8TextureIsWrittenByteForByte)
{
    const CKELTexture texture = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4));
    // Expected layout: 80 header bytes, one 24-byte level entry up to 104, the 92-byte descriptor
    // up to 196, 56 bytes of key/value data up to 252, then 64 texel bytes, 316 in all.
    ByteBuilder expected;
    expected.Raw(std::vector<uint8_t>(std::begin(KTX20Identifier), std::end(KTX20Identifier)));
    // vkFormat 37, typeSize 1, 4 x 4 (depth and layers 0), one face and level,
    // no supercompression, descriptor at 104 (92 bytes), key/value data at
    // 196 (56 bytes), no global data.
    for (uint32_t v : {37u, 1u, 4u, 4u, 0u, 0u, 1u, 1u, 0u, 104u, 92u, 196u, 56u})
        expected.U32(v);
    expected.U64(0).U64(0);
    expected.U64(252).U64(64).U64(64);
    for (uint32_t v : {92u, 0u, 0x00580002u, 0x00010101u, 0u, 4u, 0u, 0x00070000u, 0u, 0u, 255u, 0x01070008u, 0u,
                       0u, 255u, 0x02070010u, 0u, 0u, 255u, 0x0F070018u, 0u, 0u, 255u})
        expected.U32(v);
    // Each key/value entry is a length word covering key, NUL and value, then padding to a
    // multiple of 4. 18 becomes 20 and 25 becomes 28, so the entries take 4 + 20 + 4 + 28 = 56
    // bytes.
    expected.U32(18);
    Text(expected, "KTXorientation\0rd\0\0\0", 20);
    expected.U32(25);
    Text(expected, "KTXwriter\0Vorlune v5.1.0\0\0\0\0", 28);
    expected.Raw(std::vector<uint8_t>(texture.GetData(), texture.GetData() + 64));
    ASSERT_EQ(expected.bytes.size(), 316u);

    const std::vector<uint8_t> file = WriteKTX2(texture);
    EXPECT_EQ(file, expected.bytes);
    ExpectSameTexture(ReadKTX2(file), texture);

    // Switching only the colour space must change the vkFormat word and the descriptor word at
    // descriptor offset 12, and the file must still read back with the sRGB texture's values.
    CKELTexture srgb = texture;
    srgb.colourSpace = sRGB;
    const std::vector<uint8_t> srgbFile = WriteKTX2(srgb);
    EXPECT_EQ(ReadU32At(srgbFile, VkFormatAt), 43u);
    EXPECT_EQ(ReadU32At(srgbFile, 104 + 12), 0x00020101u);
    ExpectSameTexture(ReadKTX2(srgbFile), srgb);
}

TEST(KTX2File, TypeSizeIsTheSizeOfTheDataType)
{
    const struct
    {
        PixelType format;
        uint32_t channelType;
        uint32_t typeSize;
    } cases[] = {
        {RGB565, UnsignedShortNorm, 2},                       // packed: the whole texel
        {StandardPixelTypeRGBA16, UnsignedShortNorm, 2},
        {StandardPixelTypeRGBA32, SignedFloat, 4},
        {PixelType(SharedExponentR9G9B9E5), UnsignedFloat, 4}, // packed
        {StandardPixelTypeRGBA8, UnsignedByteNorm, 1},
        {RGB888, UnsignedByteNorm, 1},
        {PixelType(DXT1), UnsignedByteNorm, 1},
        {PixelType(ASTC_6x5), UnsignedByteNorm, 1},
        {PixelType(BASISU_UASTC), UnsignedByte, 1},
    };
    // typeSize, read from offset 16, is the whole texel's bytes for packed formats, one channel's
    // bytes for per-channel formats, and 1 for the compressed formats here.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.format.PixelTypeID);
        TextureHeader header(c.format, 8, 8);
        header.channelType = c.channelType;
        const CKELTexture texture = PatternTexture(header);
        const std::vector<uint8_t> file = WriteKTX2(texture);
        EXPECT_EQ(ReadU32At(file, TypeSizeAt), c.typeSize);
        ExpectSameTexture(ReadKTX2(file), texture);
    }
}

TEST(KTX2File, LevelsStartOnTheirAlignmentAndAreZeroPadded)
{
    const struct
    {
        uint32_t alignment;
        uint64_t offset;
        uint32_t padding;
    } paddings[] = {
        {3, 248, 4}, {3, 252, 0}, {2, 5, 3}, {1, 4, 0}, {1, 5, 3}, {16, 252, 4}, {8, 260, 4}, {6, 13, 11}, {0, 7, 1},
    };
    // In every pair, the padding reaches the next multiple of the least common multiple of the
    // alignment and 4, with alignment 0 acting as 1. Alignment 6 at offset 13 pads 11 bytes up to
    // 24; alignment 3 at 248 pads 4 bytes up to 252.
    for (const auto& p : paddings)
        EXPECT_EQ(GetKTXPadding(p.alignment, p.offset), p.padding) << p.alignment << " " << p.offset;

    // RGB888, 6 x 6 with two levels: key/value data end at 80 + 48 + 76 + 56
    // = 260; the 3 x 3 level (27 bytes) starts at the next multiple of 12,
    // 264, and 9 zero bytes take the 6 x 6 level to 300.
    const CKELTexture texture = PatternTexture(TextureHeader(RGB888, 6, 6, 1, 2));
    const std::vector<uint8_t> file = WriteKTX2(texture);
    // The 6 x 6 level is 108 bytes starting at 300, which gives the 408-byte file.
    ASSERT_EQ(file.size(), 408u);
    EXPECT_EQ(ReadU32At(file, KVDOffsetAt) + ReadU32At(file, KVDLengthAt), 260u);
    EXPECT_EQ(ReadU64At(file, LevelAt(1)), 264u);
    EXPECT_EQ(ReadU64At(file, LevelAt(1) + 8), 27u);
    EXPECT_EQ(ReadU64At(file, LevelAt(0)), 300u);
    EXPECT_EQ(ReadU64At(file, LevelAt(0) + 16), 108u);
    // The gap before level 1 and the gap between the levels are both zero bytes.
    for (size_t i = 260; i < 264; ++i)
        EXPECT_EQ(file[i], 0) << i;
    for (size_t i = 291; i < 300; ++i)
        EXPECT_EQ(file[i], 0) << i;
    EXPECT_EQ(std::memcmp(&file[264], texture.GetDataPointer(1), 27), 0);
    EXPECT_EQ(std::memcmp(&file[300], texture.GetDataPointer(0), 108), 0);
    ExpectSameTexture(ReadKTX2(file), texture);
}

TEST(KTX2File, RoundTripsLevelsLayersFacesAndSlices)
{
    const auto make = [](PixelType format, uint32_t width, uint32_t height, uint32_t depth, uint32_t mips,
                         uint32_t members, uint32_t faces, uint32_t space, uint32_t type) {
        return TextureHeader(format, height, width, depth, mips, members, faces, space, type);
    };
    const TextureHeader headers[] = {
        make(StandardPixelTypeRGBA8, 8, 4, 1, 3, 3, 1, Linear, UnsignedByteNorm),
        make(RGB888, 5, 5, 1, 3, 1, 6, sRGB, UnsignedByteNorm),
        make(StandardPixelTypeRGBA16, 4, 4, 4, 3, 1, 1, Linear, UnsignedShortNorm),
        make(StandardPixelTypeRGBA32, 3, 5, 1, 1, 2, 1, Linear, SignedFloat),
        make(RGB565, 7, 1, 1, 3, 1, 1, Linear, UnsignedShortNorm), // 1D
        make(PixelType(DXT1), 16, 8, 1, 5, 2, 1, Linear, UnsignedByteNorm),
        make(PixelType(ETC2_RGBA), 12, 12, 1, 4, 1, 6, sRGB, UnsignedByteNorm),
        make(PixelType(ASTC_6x5), 13, 11, 1, 2, 2, 1, sRGB, UnsignedByteNorm),
        make(PixelType(BASISU_UASTC), 8, 8, 1, 4, 1, 6, Linear, UnsignedByte),
        make(PixelType(BASISU_UASTC), 12, 4, 1, 1, 3, 1, sRGB, UnsignedByte),
        make(StandardPixelTypeRGBA8, 1, 1, 1, 1, 1, 6, Linear, UnsignedByteNorm), // 1 x 1 cube map
    };
    for (const TextureHeader& header : headers)
    {
        SCOPED_TRACE(testing::Message() << header.pixelFormat.PixelTypeID << " " << header.width << "x"
                                        << header.height << "x" << header.depth);
        const CKELTexture texture = PatternTexture(header);
        const std::vector<uint8_t> file = WriteKTX2(texture);
        ExpectSameTexture(ReadKTX2(file), texture);
        // Every level starts on its alignment.
        const uint32_t unit = header.pixelFormat == PixelType(BASISU_UASTC) ? 16 : 0;
        for (uint32_t i = 0; unit != 0 && i < header.numMipMaps; ++i)
            EXPECT_EQ(ReadU64At(file, LevelAt(i)) % unit, 0u);
    }
}

TEST(KTX2File, UASTCIsStoredWithoutVkFormat)
{
    const CKELTexture texture = PatternTexture(TextureHeader(PixelType(BASISU_UASTC), 8, 8, 1, 2, 1, 1, Linear,
                                                             UnsignedByte));
    const std::vector<uint8_t> file = WriteKTX2(texture);
    EXPECT_EQ(ReadU32At(file, VkFormatAt), 0u);
    EXPECT_EQ(ReadU32At(file, TypeSizeAt), 1u);
    EXPECT_EQ(ReadU32At(file, DFDLengthAt), 44u);
    // The descriptor words at 12 and 28 must hold fixed values. The byte at dfd + 31, the top byte
    // of the word at 28, is the one the channel-id refusal case changes.
    const size_t dfd = ReadU32At(file, DFDOffsetAt);
    EXPECT_EQ(ReadU32At(file, dfd + 12), 0x000101A6u);
    EXPECT_EQ(ReadU32At(file, dfd + 28), 0x037F0000u);
    // Key/value data end at 80 + 48 + 44 + 56 = 228; level 1 starts at 240.
    EXPECT_EQ(ReadU64At(file, LevelAt(1)), 240u);
    // Level 1 is one 16-byte block for 4 x 4. It ends at 256, where the four blocks of level 0
    // start.
    EXPECT_EQ(ReadU64At(file, LevelAt(0)), 256u);
    const CKELTexture read = ReadKTX2(file);
    EXPECT_EQ(read.pixelFormat, PixelType(BASISU_UASTC));
    EXPECT_EQ(read.channelType, uint32_t(UnsignedByte));
}

TEST(KTX2File, ETC1SIsSupercompressedWithItsGlobalData)
{
    struct Case
    {
        TextureHeader header;
        bool alpha;
    };
    // Two levels with two members and alpha; a cube map in sRGB without alpha; a volume of three
    // slices with alpha.
    const Case cases[] = {
        {TextureHeader(PixelType(BASISU_ETC1S), 8, 8, 1, 4, 2, 1, Linear, UnsignedByte), true},
        {TextureHeader(PixelType(BASISU_ETC1S), 16, 16, 1, 2, 1, 6, sRGB, UnsignedByte), false},
        {TextureHeader(PixelType(BASISU_ETC1S), 8, 8, 3, 2, 1, 1, Linear, UnsignedByte), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.header.numFaces);
        const CKELTexture texture = testsupport::ETC1STexture(c.header, c.alpha);
        const std::vector<uint8_t> file = WriteKTX2(texture);
        EXPECT_EQ(ReadU32At(file, VkFormatAt), 0u);
        EXPECT_EQ(ReadU32At(file, SchemeAt), 1u);
        const size_t dfd = ReadU32At(file, DFDOffsetAt);
        // Alpha adds 16 bytes to the descriptor, 60 against 44.
        EXPECT_EQ(ReadU32At(file, DFDLengthAt), c.alpha ? 60u : 44u);
        EXPECT_EQ(ReadU32At(file, dfd + 12), c.header.colourSpace == sRGB ? 0x000201A3u : 0x000101A3u);
        EXPECT_EQ(ReadU32At(file, dfd + 20), 0u);

        const MetaDataBlock global = texture.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData);
        const uint64_t sgdOffset = ReadU64At(file, SGDOffsetAt);
        EXPECT_EQ(sgdOffset % 8, 0u);
        EXPECT_EQ(ReadU64At(file, SGDLengthAt), global.data.size());
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + std::ptrdiff_t(sgdOffset),
                                       file.begin() + std::ptrdiff_t(sgdOffset + global.data.size())),
                  global.data);
        // Levels follow the global data without gaps, the smallest first.
        uint64_t next = sgdOffset + global.data.size();
        // i-- > 0 walks from the last level down to 0, the order in which levels follow the global
        // data. Each level's uncompressed length at entry + 16 must be 0, and the last level
        // written must end the file.
        for (uint32_t i = c.header.numMipMaps; i-- > 0;)
        {
            EXPECT_EQ(ReadU64At(file, LevelAt(i)), next);
            EXPECT_EQ(ReadU64At(file, LevelAt(i) + 16), 0u);
            next += ReadU64At(file, LevelAt(i) + 8);
        }
        EXPECT_EQ(next, file.size());

        const CKELTexture read = ReadKTX2(file);
        ExpectSameTexture(read, texture);
        EXPECT_EQ(read.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData).data, global.data);
    }
}

TEST(KTX2File, ImageOffsetsOfTheGlobalDataAreWrittenForTheFileLayout)
{
    // Global data whose offsets do not match the level layout (as a block
    // set through the API may have them) are written with offsets that do.
    CKELTexture texture =
        testsupport::ETC1STexture(TextureHeader(PixelType(BASISU_ETC1S), 8, 8, 1, 1, 2, 1, Linear, UnsignedByte), true);
    MetaDataBlock global = texture.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData);
    const MetaDataBlock original = global;
    // Words 4 and 12 of each 20-byte image descriptor after the 20-byte head are the colour and
    // alpha offsets. They get values no layout gives, yet the written global data must equal the
    // original block.
    for (uint32_t image = 0; image < 2; ++image)
    {
        WriteU32At(global.data, 20 + 20 * image + 4, 1000 + image);
        WriteU32At(global.data, 20 + 20 * image + 12, 2000 + image);
    }
    texture.AddMetaData(global);
    const std::vector<uint8_t> file = WriteKTX2(texture);
    const size_t sgd = size_t(ReadU64At(file, SGDOffsetAt));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + std::ptrdiff_t(sgd),
                                   file.begin() + std::ptrdiff_t(sgd + original.data.size())),
              original.data);
}

TEST(KTX2File, WriterRefusesWhatItCannotStore)
{
    const TextureHeader etc1s(PixelType(BASISU_ETC1S), 8, 8, 1, 2, 1, 1, Linear, UnsignedByte);
    // Takes the texture's global data block, lets the case edit a copy, and hands the edited copy
    // back through AddMetaData.
    const auto withGlobalData = [&](auto change) {
        CKELTexture texture = testsupport::ETC1STexture(etc1s, true);
        MetaDataBlock global = texture.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData);
        change(global.data);
        texture.AddMetaData(global);
        return texture;
    };
    CKELTexture noGlobalData = testsupport::ETC1STexture(etc1s, true);
    noGlobalData.RemoveMetaData(VorluneFourCC, SupercompressionGlobalData);
    CKELTexture resized = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4));
    // A 4 x 4 buffer of 64 bytes under a header that claims width 8.
    resized.width = 8;

    // Word 4 of the global data is the endpoint codebook length, so 0xFFFFFFF0 runs past the
    // block. Bytes 40 to 60 are the second image descriptor. Word 48 is that image's colour
    // length, and 9 exceeds the 8-byte share of the 4 x 4 level.
    const struct
    {
        const char* name;
        CKELTexture texture;
    } cases[] = {
        {"no buffer", CKELTexture()},
        {"header that does not match the buffer", resized},
        {"ETC1S without global data", noGlobalData},
        {"ETC1S global data shorter than its codebooks",
         withGlobalData([](std::vector<uint8_t>& d) { WriteU32At(d, 4, 0xFFFFFFF0); })},
        {"ETC1S global data with fewer images than the texture",
         withGlobalData([](std::vector<uint8_t>& d) { d.erase(d.begin() + 40, d.begin() + 60); })},
        {"ETC1S slice longer than its share",
         withGlobalData([](std::vector<uint8_t>& d) { WriteU32At(d, 40 + 8, 9); })},
        {"cube map with faces of 8 x 4", PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 8, 1, 1, 1, 6))},
        {"array of volumes", PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4, 4, 1, 2))},
        {"format without VkFormat", PatternTexture(TextureHeader(PixelType(KELTCI_HDR_8bpp), 8, 8))},
        {"layout without VkFormat", PatternTexture(TextureHeader(PixelType('r', 'g', 'b', 0, 3, 3, 2, 0), 4, 4))},
    };
    for (const auto& c : cases)
    {
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(c.texture.WriteKTX2File(bytes)) << c.name;
    }
}

TEST(KTX2File, HandMadeFileWithFormatKeyAndOrientation)
{
    // vkFormat 0 with an RGBSDA descriptor: the format comes from the
    // "KTXglFormat" key (GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE). The descriptor
    // and key/value data are found at their offsets, after a gap.
    const std::vector<uint8_t> texels = testsupport::Ramp(4 * 2 * 4, 3);
    ByteBuilder b;
    b.Raw(std::vector<uint8_t>(std::begin(KTX20Identifier), std::end(KTX20Identifier)));
    // The 80 header bytes plus one 24-byte level entry end at 104, and 8 bytes of 0xEE pad to the
    // descriptor at 112. The descriptor runs 44 bytes to the key/value data at 156. The two
    // entries take 4 + 24 and 4 + 20 = 52 bytes and end at 208, and 16 filler bytes lead to the
    // texels at 224.
    const uint32_t dfdOffset = 112, kvdOffset = dfdOffset + 44, kvdLength = 28 + 24, dataOffset = 224;
    for (uint32_t v : {0u, 1u, 4u, 2u, 0u, 0u, 1u, 0u, 0u, dfdOffset, 44u, kvdOffset, kvdLength})
        b.U32(v);
    b.U64(0).U64(0);
    b.U64(dataOffset).U64(texels.size()).U64(texels.size());
    b.Fill(dfdOffset - b.bytes.size(), 0xEE);
    for (uint32_t v : {44u, 0u, 0x00280002u, 0x00010101u, 0u, 4u, 0u, 0x00070000u, 0u, 0u, 255u})
        b.U32(v);
    b.U32(24);
    Text(b, "KTXglFormat\0", 12).U32(0x8058).U32(0x1908).U32(0x1401);
    b.U32(18);
    Text(b, "KTXorientation\0ru\0\0\0", 20);
    b.Fill(dataOffset - b.bytes.size(), 0xEE).Raw(texels);

    const CKELTexture read = ReadKTX2(b.bytes);
    ASSERT_FALSE(read.IsEmpty());
    EXPECT_EQ(read.pixelFormat, StandardPixelTypeRGBA8);
    EXPECT_EQ(read.numMipMaps, 1u);
    EXPECT_EQ(read.GetOrientation(1), uint32_t(VorluneOrientation::Up));
    EXPECT_EQ(std::vector<uint8_t>(read.GetData(), read.GetData() + read.GetBufferSize()), texels);

    // Without the key the format stays unset and the file is refused.
    std::vector<uint8_t> withoutKey = b.bytes;
    // Byte 4 of the key/value data is the first letter of the key name, right after the length
    // word. Changing it leaves no format key to read.
    withoutKey[kvdOffset + 4] = 'X';
    CKELTexture refused;
    EXPECT_FALSE(ReadKTXFile(refused, withoutKey.data(), withoutKey.size()));
    EXPECT_TRUE(refused.IsEmpty());

    // levelCount 0 reads as one level.
    CKELTexture one = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4));
    std::vector<uint8_t> file = WriteKTX2(one);
    WriteU32At(file, LevelsAt, 0);
    ExpectSameTexture(ReadKTX2(file), one);
}

TEST(KTX2File, RefusesBrokenFilesWithoutReadingPastThem)
{
    const CKELTexture texture = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4, 1, 2));
    const std::vector<uint8_t> good = WriteKTX2(texture);
    ExpectSameTexture(ReadKTX2(good), texture);
    const uint32_t dfd = ReadU32At(good, DFDOffsetAt);
    // Each case copies the valid file and overwrites the chosen 32-bit fields; patched64 does the
    // same for a single 64-bit field.
    const auto patched = [&](std::initializer_list<std::pair<size_t, uint32_t>> words) {
        std::vector<uint8_t> bytes = good;
        for (const auto& [offset, value] : words)
            WriteU32At(bytes, offset, value);
        return bytes;
    };
    const auto patched64 = [&](size_t offset, uint64_t value) {
        std::vector<uint8_t> bytes = good;
        WriteU64At(bytes, offset, value);
        return bytes;
    };
    const CKELTexture cube = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 8, 8, 1, 1, 1, 6));
    std::vector<uint8_t> oblongCube = WriteKTX2(cube);
    // Rewriting the height of a square 8 x 8 cube map to 4 gives it non-square faces.
    WriteU32At(oblongCube, HeightAt, 4);

    // The 4 x 4 file allows at most 3 levels (4, 2, 1), so 4 is too many. The descriptor case of 8
    // bytes keeps length, size word and key/value offset in agreement, so only the size is too
    // small. Level 0 holds 64 bytes, so the file is refused for a length of 63, an offset 32 bytes
    // from the end, or an offset 15 below the 64-bit maximum, which wraps when 64 is added.
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"supercompression scheme 2 (Zstandard)", patched({{SchemeAt, 2}})},
        {"supercompression scheme 3 (ZLIB)", patched({{SchemeAt, 3}})},
        {"BasisLZ without global data", patched({{SchemeAt, 1}})},
        {"global data without supercompression", patched({{SGDLengthAt, 8}})},
        {"key/value offset 0", patched({{KVDOffsetAt, 0}})},
        {"descriptor length not reaching the key/value data", patched({{DFDLengthAt, 88}})},
        {"descriptor size word differs", patched({{dfd, 88}})},
        {"descriptor too short to read",
         patched({{DFDLengthAt, 8}, {KVDOffsetAt, dfd + 8}, {dfd, 8}})},
        {"descriptor past the end", patched({{DFDOffsetAt, 0xFFFFFF00}, {KVDOffsetAt, 0xFFFFFF00 + 92}})},
        {"key/value data past the end", patched({{KVDLengthAt, 0xFFFFFF00}})},
        {"unknown VkFormat", patched({{VkFormatAt, 2000}})},
        {"no VkFormat and no format key", patched({{VkFormatAt, 0}})},
        {"no width", patched({{WidthAt, 0}})},
        {"no height but a depth", patched({{HeightAt, 0}, {DepthAt, 2}})},
        {"more levels than the size allows", patched({{LevelsAt, 4}})},
        {"array of volumes", patched({{LayersAt, 2}, {DepthAt, 2}})},
        {"cube map volume", patched({{FacesAt, 6}, {DepthAt, 2}})},
        {"cube map with faces of 8 x 4", oblongCube},
        {"huge layer count", patched({{LayersAt, 0xFFFFFFFF}})},
        {"level shorter than its data", patched64(LevelAt(0) + 8, 63)},
        {"level past the end", patched64(LevelAt(0), good.size() - 32)},
        {"level offset wrapping around", patched64(LevelAt(0), ~uint64_t(0) - 15)},
    };
    // A refused file must also leave the texture empty.
    for (const auto& c : cases)
    {
        CKELTexture read;
        EXPECT_FALSE(ReadKTXFile(read, c.bytes.data(), c.bytes.size())) << c.name;
        EXPECT_TRUE(read.IsEmpty()) << c.name;
    }
    // Level 0 ends the file, so every shorter file lacks some of it.
    testsupport::ExpectEveryPrefixRefused(good, ReadKTXFile);
}

TEST(KTX2File, RefusesBrokenSupercompressedAndUASTCFiles)
{
    const CKELTexture etc1s =
        testsupport::ETC1STexture(TextureHeader(PixelType(BASISU_ETC1S), 8, 8, 1, 2, 1, 1, Linear, UnsignedByte), true);
    const std::vector<uint8_t> good = WriteKTX2(etc1s);
    ExpectSameTexture(ReadKTX2(good), etc1s);
    // sgd is the offset of the global data block. Its head words at 4, 8, 12 and 16 are the fields
    // the first four cases patch.
    const size_t sgd = size_t(ReadU64At(good, SGDOffsetAt));
    const uint64_t sgdLength = ReadU64At(good, SGDLengthAt);
    const auto patched = [&](size_t offset, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        WriteU32At(bytes, offset, value);
        return bytes;
    };
    // One byte too few, and the full length starting 8 bytes before the end, both leave the global
    // data unable to fit.
    std::vector<uint8_t> shortGlobalData = good;
    WriteU64At(shortGlobalData, SGDLengthAt, sgdLength - 1);
    std::vector<uint8_t> globalDataPastTheEnd = good;
    WriteU64At(globalDataPastTheEnd, SGDOffsetAt, good.size() - 8);
    // The selector codebook follows the 2 descriptors and 5 endpoint bytes.
    const auto selectorBits = [&](uint8_t bits) {
        std::vector<uint8_t> bytes = good;
        bytes[sgd + 20 + 2 * 20 + 5] |= bits;
        return bytes;
    };

    const CKELTexture uastc =
        PatternTexture(TextureHeader(PixelType(BASISU_UASTC), 8, 8, 1, 1, 1, 1, Linear, UnsignedByte));
    std::vector<uint8_t> uastcChannel6 = WriteKTX2(uastc);
    // Byte 31 of the descriptor is the top byte of the 0x037F0000 word at dfd + 28, and it becomes
    // 6.
    uastcChannel6[ReadU32At(uastcChannel6, DFDOffsetAt) + 31] = 6;

    // Image 0 is level 0, an 8 x 8 share of 32 bytes, so a colour length of 33 overflows it, and a
    // colour offset of 30 pushes its bytes past the level. Image 1's alpha offset, at 20 + 20 +
    // 12, is set near the 32-bit maximum.
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"no endpoint codebook", patched(sgd + 4, 0)},
        {"no selector codebook", patched(sgd + 8, 0)},
        {"no tables", patched(sgd + 12, 0)},
        {"extended data", patched(sgd + 16, 4)},
        {"global data too short for its images", shortGlobalData},
        {"global data past the end", globalDataPastTheEnd},
        {"global selector codebook bit", selectorBits(1)},
        {"hybrid selector codebook bit", selectorBits(2)},
        {"colour slice longer than its share", patched(sgd + 20 + 8, 33)},
        {"colour slice outside its level", patched(sgd + 20 + 4, 30)},
        {"alpha slice outside its level", patched(sgd + 20 + 20 + 12, 0xFFFFFFF0)},
        {"UASTC channel id above 5", uastcChannel6},
    };
    for (const auto& c : cases)
    {
        CKELTexture read;
        EXPECT_FALSE(ReadKTXFile(read, c.bytes.data(), c.bytes.size())) << c.name;
        EXPECT_TRUE(read.IsEmpty()) << c.name;
    }
    // Every strict prefix of the supercompressed file must be refused as well.
    testsupport::ExpectEveryPrefixRefused(good, ReadKTXFile);
}
