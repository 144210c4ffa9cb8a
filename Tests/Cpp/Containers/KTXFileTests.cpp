/*
 * Tests the library's KTX 1.1 reader and writer, along with the key/value pairs it shares with KTX
 * 2.0. Expected files are built by hand with ByteBuilder through KTXHeader and Pair, so each byte
 * is spelt out apart from the writer under test. WriteKTX and ReadKTX pass a texture through the
 * writer and reader by way of the test support helpers. The tests cover several things: exact
 * bytes for small files, round trips of many shapes and orientations, the parsing of known keys,
 * and refusal of damaged files, which must leave the texture empty.
 */
#include "Support/ContainerFormatTestSupport.h"
#include "Containers/Formats.h"
#include "Support/ContainerTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace keltexture;
using testsupport::ByteBuilder;
using testsupport::ExpectSameTexture;
using testsupport::PatternTexture;
using testsupport::ReadU32At;
using testsupport::WriteU32At;

namespace
{
// Three bytes per texel, so a row is usually not a multiple of 4 bytes and picks up row padding in
// KTX 1.
constexpr PixelType RGB888('r', 'g', 'b', 0, 8, 8, 8, 0);

// OpenGL enumerants, spelt out here as the files store them.
constexpr uint32_t GL_UNSIGNED_BYTE = 0x1401, GL_RGB = 0x1907, GL_RGBA = 0x1908;
constexpr uint32_t GL_RGB8 = 0x8051, GL_RGBA8 = 0x8058;

// The 64-byte KTX 1.1 header.
ByteBuilder& KTXHeader(ByteBuilder& b, uint32_t glType, uint32_t glFormat, uint32_t glInternal, uint32_t width,
                       uint32_t height, uint32_t depth, uint32_t elements, uint32_t faces, uint32_t mips,
                       uint32_t keyValueBytes)
{
    // The 12-byte identifier comes first. Every later header word is therefore at 12 + 4k: the
    // width is at 36, the array elements at 48, the faces at 52, the levels at 56 and the
    // key/value length at 60.
    for (uint8_t c : KTX11Identifier)
        b.U8(c);
    // After the endianness word come glType, a glTypeSize of 1, glFormat and glInternalFormat.
    // glFormat is written a second time as glBaseInternalFormat, followed by the sizes and counts
    // in header order.
    return b.U32(0x04030201)
        .U32(glType)
        .U32(1)
        .U32(glFormat)
        .U32(glInternal)
        .U32(glFormat)
        .U32(width)
        .U32(height)
        .U32(depth)
        .U32(elements)
        .U32(faces)
        .U32(mips)
        .U32(keyValueBytes);
}

// One key/value pair with its padding.
ByteBuilder& Pair(ByteBuilder& b, const std::string& keyAndValue)
{
    // The size word counts the key, its zero byte and the value, but not the padding. For example,
    // a 19-byte text gives 4 + 19 = 23 bytes, padded by 1 to 24.
    b.U32(uint32_t(keyAndValue.size()));
    for (char c : keyAndValue)
        b.U8(uint8_t(c));
    // (4 - n % 4) % 4 gives 0 rather than 4 when n is already a multiple of 4.
    return b.Fill((4 - keyAndValue.size() % 4) % 4, 0);
}

std::vector<uint8_t> WriteKTX(const CKELTexture& texture)
{
    return testsupport::WrittenFile(texture, &CKELTexture::WriteKTX1File);
}

CKELTexture ReadKTX(const std::vector<uint8_t>& bytes) { return testsupport::ReadFile(ReadKTXFile, bytes); }

// Copies the raw bytes into a string, zero bytes included, so a comparison sees every byte.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
} // namespace

TEST(KTX1File, SmallFilesHaveExactlyTheseBytes)
{
    // 1 x 1 RGBA8 facing up: the orientation is "S=r", a 19-byte pair padded
    // to 24 (a texture facing down also names its y axis, below).
    CKELTexture pixel = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 1, 1), 0x10);
    pixel.SetOrientation(uint32_t(VorluneOrientation::Up));
    ByteBuilder expected;
    // A one-row, non-cube texture stores pixelHeight 0, and depth and array elements are 0 as
    // well. The key/value data is the single 24-byte pair.
    KTXHeader(expected, GL_UNSIGNED_BYTE, GL_RGBA, GL_RGBA8, 1, 0, 0, 0, 1, 1, 24);
    // The whole file is 64 header bytes, a 24-byte pair, a 4-byte imageSize and 4 texel bytes,
    // which makes 96.
    Pair(expected, std::string("KTXorientation\0S=r\0", 19)).U32(4).Raw({0x10, 0x17, 0x1E, 0x25});
    EXPECT_EQ(WriteKTX(pixel), expected.bytes);
    EXPECT_EQ(expected.bytes.size(), 96u);

    // 4 x 4: "S=r,T=d", a 23-byte pair padded to 28.
    const std::vector<uint8_t> square = WriteKTX(PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4)));
    // Offset 60 is bytesOfKeyValueData.
    EXPECT_EQ(ReadU32At(square, 60), 28u);
    // The pair starts at 64, right after the header. 0x17 is 23, the pair's size word, and one
    // zero byte of padding follows.
    EXPECT_EQ(Text({square.begin() + 64, square.begin() + 92}),
              std::string("\x17\0\0\0KTXorientation\0S=r,T=d\0\0", 28));

    // 3 x 2 RGB888: rows of 9 bytes and 3 zero bytes, imageSize 24.
    const CKELTexture rgb = PatternTexture(TextureHeader(RGB888, 2, 3));
    ByteBuilder rows;
    // Width 3 and height 2 go into the header in that order, which is the reverse of
    // TextureHeader's arguments here.
    KTXHeader(rows, GL_UNSIGNED_BYTE, GL_RGB, GL_RGB8, 3, 2, 0, 0, 1, 1, 28);
    Pair(rows, std::string("KTXorientation\0S=r,T=d\0", 23)).U32(24);
    // Each row is 9 texel bytes plus 3 zero bytes to reach 12, so two rows give the imageSize of
    // 24.
    for (int y = 0; y < 2; ++y)
        rows.Raw({rgb.GetData() + 9 * y, rgb.GetData() + 9 * y + 9}).Fill(3, 0);
    EXPECT_EQ(WriteKTX(rgb), rows.bytes);
    ExpectSameTexture(ReadKTX(rows.bytes), rgb);

    // A 1 x 1 RGB888 cube map: pixelHeight 1 (readers refuse a cube map of
    // height 0), imageSize 4 (one padded row), six faces of 4 bytes.
    const CKELTexture cube = PatternTexture(TextureHeader(RGB888, 1, 1, 1, 1, 1, 6));
    ByteBuilder faces;
    KTXHeader(faces, GL_UNSIGNED_BYTE, GL_RGB, GL_RGB8, 1, 1, 0, 0, 6, 1, 28);
    Pair(faces, std::string("KTXorientation\0S=r,T=d\0", 23)).U32(4);
    // Each face is 3 texel bytes plus 1 padding byte, and imageSize 4 is the size of one face.
    for (int face = 0; face < 6; ++face)
        faces.Raw({cube.GetData() + 3 * face, cube.GetData() + 3 * face + 3}).U8(0);
    EXPECT_EQ(WriteKTX(cube), faces.bytes);
    ExpectSameTexture(ReadKTX(faces.bytes), cube);
}

TEST(KTX1File, RoundTripsLevelsArraysCubeMapsAndVolumes)
{
    const struct
    {
        const char* name;
        TextureHeader header;
    } cases[] = {
        {"RGBA8 with levels", TextureHeader(StandardPixelTypeRGBA8, 8, 16, 1, 5)},
        {"RGB888 array with levels", TextureHeader(RGB888, 5, 7, 1, 3, 3)},
        {"RGB888 cube map with levels", TextureHeader(RGB888, 5, 5, 1, 3, 1, 6)},
        {"RGB888 cube-map array", TextureHeader(RGB888, 3, 3, 1, 2, 2, 6)},
        {"RGB888 volume with levels", TextureHeader(RGB888, 3, 5, 6, 3)},
        {"one-row texture", TextureHeader(RGB888, 1, 7, 1, 3)},
        {"DXT1 with levels", TextureHeader(PixelType(DXT1), 12, 20, 1, 5)},
        {"ETC1 cube map", TextureHeader(PixelType(ETC1), 8, 8, 1, 4, 1, 6)},
        {"sRGB RGBA8 array", TextureHeader(StandardPixelTypeRGBA8, 2, 3, 1, 1, 4, 1, sRGB)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CKELTexture texture = PatternTexture(c.header);
        // All three axes are turned away from the default Right, Down, In, so each one must be
        // written and read.
        texture.SetOrientation(uint32_t(VorluneOrientation::Left) | uint32_t(VorluneOrientation::Up) |
                               uint32_t(VorluneOrientation::Out));
        const CKELTexture read = ReadKTX(WriteKTX(texture));
        ExpectSameTexture(read, texture);
        // GetOrientation(axis) returns the flag for that axis alone, so each axis is checked by
        // itself.
        EXPECT_EQ(read.GetOrientation(0), uint32_t(VorluneOrientation::Left));
        EXPECT_EQ(read.GetOrientation(1), uint32_t(VorluneOrientation::Up));
        EXPECT_EQ(read.GetOrientation(2), uint32_t(VorluneOrientation::Out));
    }
}

// Readers take an axis the orientation text leaves out as Up (y) and In (z).
// A flat texture facing down, or a single-slice one facing out, used to be
// written without that letter and came back turned over.
TEST(KTXFiles, EveryOrientationReadsBackAsWritten)
{
    const uint32_t L = uint32_t(VorluneOrientation::Left), U = uint32_t(VorluneOrientation::Up),
                   O = uint32_t(VorluneOrientation::Out);
    const struct
    {
        TextureHeader header;
        uint32_t orientation;
        const char* ktx1Text;
        const char* ktx2Text;
    } cases[] = {
        {TextureHeader(StandardPixelTypeRGBA8, 1, 4), 0, "S=r,T=d", "rd"},
        {TextureHeader(StandardPixelTypeRGBA8, 1, 4), U, "S=r", "r"},
        {TextureHeader(StandardPixelTypeRGBA8, 1, 4), L | U | O, "S=l,T=u,R=o", "luo"},
        {TextureHeader(StandardPixelTypeRGBA8, 4, 4), O, "S=r,T=d,R=o", "rdo"},
        {TextureHeader(StandardPixelTypeRGBA8, 4, 4), L | U, "S=l,T=u", "lu"},
        {TextureHeader(StandardPixelTypeRGBA8, 1, 1, 1, 1, 1, 6), 0, "S=r,T=d", "rd"},
        {TextureHeader(StandardPixelTypeRGBA8, 4, 4, 3), U, "S=r,T=u,R=i", "rui"},
    };
    // Builds pair 0, the orientation pair, and keeps the text between the key and the text's first
    // zero byte.
    const auto text = [](const TextureHeader& header, bool isKTX2) {
        std::vector<uint8_t> bytes;
        header.BuildKTXKeyValue(0, bytes, isKTX2);
        const std::string pair(bytes.begin() + 4 + 15, bytes.end()); // after the size and "KTXorientation\0"
        return pair.substr(0, pair.find('\0'));
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ktx2Text);
        CKELTexture texture = PatternTexture(c.header);
        texture.SetOrientation(c.orientation);
        EXPECT_EQ(text(texture, false), c.ktx1Text);
        EXPECT_EQ(text(texture, true), c.ktx2Text);
        // Writes the texture with both writers. ReadKTXFile must read either kind back to the same
        // orientation.
        for (auto write : {&CKELTexture::WriteKTX1File, &CKELTexture::WriteKTX2File})
        {
            const CKELTexture read = testsupport::ReadFile(ReadKTXFile, testsupport::WrittenFile(texture, write));
            ExpectSameTexture(read, texture);
            // ORing the three per-axis flags must give back exactly what SetOrientation received.
            EXPECT_EQ(read.GetOrientation(0) | read.GetOrientation(1) | read.GetOrientation(2), c.orientation);
        }
    }
}

TEST(KTX1File, ReadsRowsAndFacesAsOtherWritersStoreThem)
{
    // Rows left unpadded (as astcenc writes them): imageSize is the plain size.
    const CKELTexture rgb = PatternTexture(TextureHeader(RGB888, 2, 3));
    ByteBuilder plain;
    // The key/value length is 0 and imageSize is 18: two rows of 9 bytes with no row padding.
    KTXHeader(plain, GL_UNSIGNED_BYTE, GL_RGB, GL_RGB8, 3, 2, 0, 0, 1, 1, 0).U32(18);
    // The two zero bytes bring the level to 20, a multiple of 4.
    plain.Raw({rgb.GetData(), rgb.GetData() + 18}).Fill(2, 0);
    ExpectSameTexture(ReadKTX(plain.bytes), rgb);
    // The same without the level padding at the end of the file.
    plain.bytes.resize(plain.bytes.size() - 2);
    ExpectSameTexture(ReadKTX(plain.bytes), rgb);

    // A non-array cube map whose faces are 1 byte (1 bpp blocks of 8 x 1):
    // each face is followed by 3 bytes of cube padding.
    CKELTexture cube = PatternTexture(TextureHeader(PixelType(BW1bpp), 1, 8, 1, 1, 1, 6));
    ASSERT_EQ(cube.GetBufferSize(), 6u);
    ByteBuilder faces;
    // imageSize is 1, one face. The 0xEE filler is distinct from the face bytes, so a read that
    // takes padding shows up.
    faces.U32(1);
    for (int face = 0; face < 6; ++face)
        faces.U8(uint8_t(0xA0 + face)).Fill(3, 0xEE);
    // With 0 array members, the cube map counts as non-array, and the 3 padding bytes after each
    // face are skipped.
    ASSERT_TRUE(cube.ReadKTXImageData(faces.bytes.data(), faces.bytes.size(), 0, false));
    EXPECT_EQ(std::vector<uint8_t>(cube.GetData(), cube.GetData() + 6),
              (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    // As a one-member cube array the faces follow each other without padding.
    ASSERT_TRUE(cube.ReadKTXImageData(faces.bytes.data(), faces.bytes.size(), 1, false));
    // With one array member, the six bytes are taken in a row, padding included: 0xA0, three 0xEE,
    // 0xA1, 0xEE.
    EXPECT_EQ(std::vector<uint8_t>(cube.GetData(), cube.GetData() + 6),
              (std::vector<uint8_t>{0xA0, 0xEE, 0xEE, 0xEE, 0xA1, 0xEE}));
}

TEST(KTXKeyValue, ReadsTheKnownKeys)
{
    // Lays out the given pairs and parses them into a fresh header whose pixel format is preset,
    // because the format keys depend on it.
    const auto read = [](const std::vector<std::string>& pairs, PixelType format = PixelType(RGB888)) {
        ByteBuilder b;
        for (const std::string& pair : pairs)
            Pair(b, pair);
        TextureHeader header;
        header.pixelFormat = format;
        header.ReadKTXKeyValueData(b.bytes.data(), b.bytes.size());
        return header;
    };
    const auto orientation = [](const TextureHeader& h) {
        return h.GetOrientation(0) | h.GetOrientation(1) | h.GetOrientation(2);
    };
    // These are the flag values the ORed GetOrientation results are compared with.
    constexpr uint32_t L = 1, U = 2, O = 4;
    const struct
    {
        std::string text;
        uint32_t flags;
    } texts[] = {
        {std::string("S=r,T=d,R=i\0", 12), 0}, {std::string("rdi\0", 4), 0},
        {std::string("S=l,T=u\0", 8), L | U},  {std::string("S=l,T=u,R=o\0", 12), L | U | O},
        {std::string("lo\0", 3), L | U | O},   {std::string("\0", 1), U},
        {std::string("ll\0", 3), U},           {std::string("S=r,T=d", 7), 0}, // no zero byte
    };
    for (const auto& t : texts)
        EXPECT_EQ(orientation(read({std::string("KTXorientation\0", 15) + t.text})), t.flags) << t.text;
    // Without the key: Right, Down, In, stored as a block.
    const TextureHeader none = read({std::string("OtherKey\0value", 14)});
    EXPECT_EQ(orientation(none), 0u);
    EXPECT_TRUE(none.HasMetaData(VorluneFourCC, TextureOrientation));

    // The text ends with its pair: a 16-byte pair "...\0d" without padding
    // is followed by the size word 0x6C ('l') of the next pair.
    ByteBuilder bounded;
    Pair(bounded, std::string("KTXorientation\0d", 16));
    Pair(bounded, std::string("Unknown\0", 8) + std::string(100, 'x'));
    ASSERT_EQ(bounded.bytes[20], 0x6C);
    TextureHeader boundedHeader;
    boundedHeader.ReadKTXKeyValueData(bounded.bytes.data(), bounded.bytes.size());
    // The flags stay 0, which shows that the byte 'l' after the pair is not taken as part of the
    // text.
    EXPECT_EQ(orientation(boundedHeader), 0u);

    // Incomplete cube maps: face bits 0x15 are +X, +Y, +Z.
    const TextureHeader faces = read({std::string("KTXcubemapIncomplete\0\x15", 22)});
    const MetaDataBlock* order = faces.FindMetaDataBlock(VorluneFourCC, CubeMapOrder);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(Text(order->data), "XYZ");
    EXPECT_EQ(order->key, uint32_t(CubeMapOrder));
    EXPECT_EQ(Text(read({std::string("KTXcubemapIncomplete\0\x3F", 22)})
                       .FindMetaDataBlock(VorluneFourCC, CubeMapOrder)
                       ->data),
              "XxYyZz");
    // No face bits, or a missing value byte, leave no CubeMapOrder block.
    EXPECT_FALSE(read({std::string("KTXcubemapIncomplete\0\0", 22)}).HasMetaData(VorluneFourCC, CubeMapOrder));
    EXPECT_FALSE(read({std::string("KTXcubemapIncomplete\0", 21)}).HasMetaData(VorluneFourCC, CubeMapOrder));

    // The format keys count only while the format is unset.
    ByteBuilder glValue;
    // The KTXglFormat value holds three words: internal format, format and type.
    glValue.U32(GL_RGBA8).U32(GL_RGBA).U32(GL_UNSIGNED_BYTE);
    const std::string glPair = std::string("KTXglFormat\0", 12) + Text(glValue.bytes);
    // NumCompressedPixelFormats is the unset format, so the key applies here. With RGB888 already
    // set the key is ignored, and a value one byte short is ignored as well.
    EXPECT_EQ(read({glPair}, PixelType(NumCompressedPixelFormats)).pixelFormat, StandardPixelTypeRGBA8);
    EXPECT_EQ(read({glPair}).pixelFormat, RGB888);
    EXPECT_EQ(read({glPair.substr(0, glPair.size() - 1)}, PixelType(NumCompressedPixelFormats)).pixelFormat,
              PixelType(NumCompressedPixelFormats));
    ByteBuilder dxgiValue;
    dxgiValue.U32(29); // DXGI_FORMAT_R8G8B8A8_UNORM_SRGB
    const TextureHeader dxgi =
        read({std::string("KTXdxgiFormat__\0", 16) + Text(dxgiValue.bytes)}, PixelType(NumCompressedPixelFormats));
    EXPECT_EQ(dxgi.pixelFormat, StandardPixelTypeRGBA8);
    EXPECT_EQ(dxgi.colourSpace, uint32_t(sRGB));

    // A pair that runs past the data ends the walk; earlier pairs count.
    ByteBuilder cut;
    // The first pair is complete. The second claims 1000 bytes but only 3 follow, so the walk
    // stops there.
    Pair(cut, std::string("KTXorientation\0S=l\0", 19));
    cut.U32(1000).Raw({'K', 'T', 'X'});
    TextureHeader cutHeader;
    cutHeader.ReadKTXKeyValueData(cut.bytes.data(), cut.bytes.size());
    // The earlier "S=l" still counts: x becomes Left and the missing y axis reads as Up.
    EXPECT_EQ(orientation(cutHeader), L | U);
}

TEST(KTXKeyValue, BuildsOrientationAndWriterPairs)
{
    const auto build = [](const TextureHeader& header, uint32_t which, bool isKTX2) {
        // The 0xAA byte checks that the pairs are appended after existing bytes, not written over
        // them.
        std::vector<uint8_t> bytes = {0xAA}; // pairs are appended
        header.BuildKTXKeyValue(which, bytes, isKTX2);
        return std::string(bytes.begin() + 1, bytes.end());
    };
    TextureHeader flat(StandardPixelTypeRGBA8, 4, 4);
    // 0x12 is 18, the 15-byte key plus "rd\0". Adding the 4-byte size word gives 22, padded to 24.
    EXPECT_EQ(build(flat, 0, true), std::string("\x12\0\0\0KTXorientation\0rd\0\0\0", 24));
    TextureHeader volume(StandardPixelTypeRGBA8, 4, 4, 4);
    volume.SetOrientation(uint32_t(VorluneOrientation::Left) | uint32_t(VorluneOrientation::Out));
    // In KTX 1, 15 + 12 gives 27 (0x1B), and 4 + 27 = 31 is padded to 32. In KTX 2 the same
    // orientation is "ldo", so 19 (0x13) is padded to 24.
    EXPECT_EQ(build(volume, 0, false), std::string("\x1B\0\0\0KTXorientation\0S=l,T=d,R=o\0\0", 32));
    EXPECT_EQ(build(volume, 0, true), std::string("\x13\0\0\0KTXorientation\0ldo\0\0", 24));
    // The writer pair is 10 key bytes plus a 15-byte name, 25 (0x19), and 29 bytes in all pad to
    // 32. For KTX 1, pair 1 is only a zero size word.
    EXPECT_EQ(build(flat, 1, true), std::string("\x19\0\0\0KTXwriter\0Vorlune v5.1.0\0\0\0\0", 32));
    EXPECT_EQ(build(flat, 1, false), std::string("\0\0\0\0", 4));
}

TEST(KTX1File, RefusesBadFilesWithoutReadingPastThem)
{
    CKELTexture texture = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4, 1, 3));
    const std::vector<uint8_t> good = WriteKTX(texture);
    ExpectSameTexture(ReadKTX(good), texture);

    // Copies the good file and overwrites one 32-bit word at the given offset.
    const auto patched = [&](size_t offset, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        WriteU32At(bytes, offset, value);
        return bytes;
    };
    std::vector<uint8_t> ktx2 = good;
    // Bytes 5 and 6 of the identifier carry the version digits, so this identifier reads as KTX
    // 2.0's.
    ktx2[5] = '2', ktx2[6] = '0';
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"bad identifier", patched(0, 0x58544BAC)},
        {"KTX 2.0 identifier", ktx2},
        {"big-endian", patched(12, 0x01020304)},
        {"unknown OpenGL format", patched(28, 0x12345)},
        {"no MIP level", patched(56, 0)},
        {"no face", patched(52, 0)},
        {"MIP chain longer than the size allows", patched(56, 4)},
        {"width beyond the file", patched(36, 0x10000)},
        {"huge width", patched(36, 0xFFFFFFFF)},
        {"huge array", patched(48, 0xFFFFFFFF)},
        {"huge face count", patched(52, 0x40000000)},
        {"key/value data beyond the file", patched(60, 0xFFFFFFF0)},
        {"no width", patched(36, 0)},
    };
    for (const auto& c : cases)
    {
        // Each case starts from an empty texture, and a refused read must leave it empty.
        CKELTexture read;
        EXPECT_FALSE(ReadKTXFile(read, c.bytes.data(), c.bytes.size())) << c.name;
        EXPECT_TRUE(read.IsEmpty()) << c.name;
    }
    // The last level ends the file without padding, so every shorter file
    // lacks texel bytes.
    testsupport::ExpectEveryPrefixRefused(good, ReadKTXFile);
    CKELTexture null;
    EXPECT_FALSE(ReadKTXFile(null, nullptr, 0));

    // Writing needs data and an OpenGL format.
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(CKELTexture().WriteKTX1File(bytes));
    EXPECT_FALSE(PatternTexture(TextureHeader(PixelType(BW1bpp), 8, 8)).WriteKTX1File(bytes));
    CKELTexture resized = texture;
    // The width is set to 8 without touching the data, so the stored data no longer has the size
    // this header calls for.
    resized.width = 8;
    EXPECT_FALSE(resized.WriteKTX1File(bytes));
}
