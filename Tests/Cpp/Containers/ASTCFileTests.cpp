/*
 * Tests reading and writing the ASTC container, a 16-byte header followed by raw blocks. Local
 * helpers build headers by hand and route files through the library's reader and member writer.
 * The first tests check accepted footprints and sizes, which part of a texture the writer keeps,
 * and which malformed files the reader must refuse while leaving the target empty. A fixture then
 * runs the astcenc command-line tool, when it is on the PATH. It checks that files move both ways
 * between that tool and this library with identical blocks, texels or output bytes.
 */
#include "Support/BCTestSupport.h"
#include "Support/ContainerFormatTestSupport.h"
#include "Containers/Formats.h"
#include "Support/ContainerTestSupport.h"
#include "Core/StartupTables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace keltexture;
using testsupport::ByteBuilder;
using testsupport::ExpectSameTexture;
using testsupport::PatternTexture;
using vorlunetest::ScratchFile;

namespace
{
// Lays out a 4-byte magic value, one byte per block dimension, then width, height and depth as
// 24-bit little-endian fields, 16 bytes in all; bits of a size above the 24th are dropped. Returns
// the builder so block bytes can be chained on.
ByteBuilder& ASTCHeader(ByteBuilder& b, uint8_t bx, uint8_t by, uint8_t bz, uint32_t w, uint32_t h, uint32_t d)
{
    b.U32(0x5CA1AB13).U8(bx).U8(by).U8(bz);
    for (uint32_t v : {w, h, d})
        b.U8(uint8_t(v)).U8(uint8_t(v >> 8)).U8(uint8_t(v >> 16));
    return b;
}

// Serialises through the member writer via the shared helper, so tests compare whole files as byte
// vectors.
std::vector<uint8_t> WriteASTC(const CKELTexture& texture)
{
    return testsupport::WrittenFile(texture, &CKELTexture::WriteASTCFile);
}

// Passes the vector's own pointer and length, so the reader's buffer ends exactly where the file
// does.
bool Read(CKELTexture& texture, const std::vector<uint8_t>& bytes)
{
    return ReadASTCFile(texture, bytes.data(), bytes.size());
}
} // namespace

TEST(ASTCFile, ReadsHeaderAndBlocks)
{
    // 6x6 blocks over 100 x 60: 17 x 10 blocks of 16 bytes.
    ByteBuilder file;
    ASTCHeader(file, 6, 6, 1, 100, 60, 1).Raw(testsupport::Ramp(2720));
    CKELTexture texture;
    ASSERT_TRUE(Read(texture, file.bytes));
    EXPECT_EQ(texture.pixelFormat.PixelTypeID, uint64_t(ASTC_6x6));
    EXPECT_EQ(texture.width, 100u);
    EXPECT_EQ(texture.height, 60u);
    EXPECT_EQ(texture.depth, 1u);
    EXPECT_EQ(texture.numMipMaps, 1u);
    EXPECT_EQ(texture.numArrayMembers, 1u);
    EXPECT_EQ(texture.numFaces, 1u);
    EXPECT_EQ(texture.colourSpace, uint32_t(Linear));
    EXPECT_EQ(texture.channelType, uint32_t(UnsignedByteNorm));
    // The buffer holds the block bytes verbatim: 17 columns times 10 rows times 16 bytes.
    ASSERT_EQ(texture.GetBufferSize(), 2720u);
    EXPECT_EQ(std::vector<uint8_t>(texture.GetData(), texture.GetData() + 2720), testsupport::Ramp(2720));

    // Every footprint of the table is known; others are refused.
    for (const auto& [format, size] : GetASTCBlockSizeMap())
    {
        ByteBuilder b;
        // Each header spans exactly one block of the footprint, so 16 zero bytes are the whole
        // payload and only the footprint decides the outcome.
        ASTCHeader(b, size.x, size.y, uint8_t(size.z), size.x, size.y, size.z).Fill(16, 0);
        CKELTexture t;
        EXPECT_TRUE(Read(t, b.bytes)) << format;
        EXPECT_EQ(t.pixelFormat.PixelTypeID, format);
    }
    // The refused footprints are 2D sizes below and above the table's range, 3D depths paired with
    // 2D sizes, a zero depth, a 12x12x12 volume and a non-square 3x4; 4096 bytes of data rule out
    // a short file as the cause.
    const uint8_t refused[][3] = {{2, 2, 1}, {13, 13, 1}, {4, 4, 2}, {3, 3, 4}, {4, 4, 0}, {12, 12, 12}, {3, 4, 1}};
    for (const auto& r : refused)
    {
        ByteBuilder b;
        ASTCHeader(b, r[0], r[1], r[2], 4, 4, 1).Fill(4096, 0);
        CKELTexture t;
        EXPECT_FALSE(Read(t, b.bytes)) << int(r[0]) << "x" << int(r[1]) << "x" << int(r[2]);
        // A refused read leaves the texture empty rather than half filled.
        EXPECT_TRUE(t.IsEmpty());
    }
}

TEST(ASTCFile, WritesLevelZeroOfTheFirstSurface)
{
    // 9 levels and 6 faces: only the first face of level 0 is written.
    CKELTexture cube = PatternTexture(TextureHeader(PixelType(ASTC_4x4), 256, 256, 1, 9, 1, 6, sRGB));
    const std::vector<uint8_t> file = WriteASTC(cube);
    ByteBuilder expected;
    // At 4x4 blocks a 256 x 256 surface is 64 x 64 blocks of 16 bytes, 65536 bytes, taken from the
    // start of the buffer, so face 0 of level 0 must come first there.
    ASTCHeader(expected, 4, 4, 1, 256, 256, 1).Raw({cube.GetData(), cube.GetData() + 64 * 64 * 16});
    EXPECT_EQ(file, expected.bytes);
    CKELTexture read;
    ASSERT_TRUE(Read(read, file));
    EXPECT_EQ(read.numMipMaps, 1u);
    EXPECT_EQ(read.numFaces, 1u);
    EXPECT_EQ(read.colourSpace, uint32_t(Linear)); // the file has no colour space

    // A 3D texture writes every depth slice of level 0.
    const CKELTexture volume = PatternTexture(TextureHeader(PixelType(ASTC_4x4x4), 8, 8, 8, 2));
    CKELTexture volumeRead;
    // Level 0 of the 2-level volume, all 8 depth slices, must read back the same as a 1-level
    // pattern texture of that size.
    ASSERT_TRUE(Read(volumeRead, WriteASTC(volume)));
    ExpectSameTexture(volumeRead, PatternTexture(TextureHeader(PixelType(ASTC_4x4x4), 8, 8, 8, 1)));

    // 24-bit fields cannot describe 2^24 texels or more: refused, not truncated.
    std::vector<uint8_t> bytes;
    // Height 0x1000000 is 2^24, one past the largest 24-bit value 0xFFFFFF, which is accepted just
    // below.
    const CKELTexture wide(TextureHeader(PixelType(ASTC_12x12), 1, 0x1000000));
    ASSERT_FALSE(wide.IsEmpty());
    EXPECT_FALSE(wide.WriteASTCFile(bytes));
    const CKELTexture widest(TextureHeader(PixelType(ASTC_12x12), 1, 0xFFFFFF));
    EXPECT_TRUE(widest.WriteASTCFile(bytes));

    // An empty texture and a non-ASTC format both make the writer fail.
    EXPECT_FALSE(CKELTexture().WriteASTCFile(bytes));
    EXPECT_FALSE(PatternTexture(TextureHeader(PixelType(ETC1), 4, 4)).WriteASTCFile(bytes));
}

TEST(ASTCFile, RefusesBadFilesWithoutReadingPastThem)
{
    // 9 x 11 texels in 5x5 blocks are 2 x 3 blocks, so the valid file is 16 header bytes plus 96
    // of blocks; the shared helper runs the reader on cut-down versions of it.
    const std::vector<uint8_t> good = WriteASTC(PatternTexture(TextureHeader(PixelType(ASTC_5x5), 9, 11)));
    testsupport::ExpectEveryPrefixRefused(good, ReadASTCFile);

    // Builds a 4x4-footprint file with 64 bytes of data, room for four blocks; only the declared
    // size varies between cases.
    const auto file = [](uint32_t w, uint32_t h, uint32_t d) {
        ByteBuilder b;
        return ASTCHeader(b, 4, 4, 1, w, h, d).Fill(64, 0).bytes;
    };
    std::vector<uint8_t> badMagic = file(4, 4, 1);
    // Changes the last of the four magic bytes.
    badMagic[3] = 0x5D;
    // 4 x 20 texels need 1 x 5 blocks, 80 bytes, more than the 64 present; the all-0xFFFFFF size
    // gives a block count far past any file.
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"bad magic", badMagic},
        {"no width", file(0, 4, 1)},
        {"no height", file(4, 0, 1)},
        {"no depth", file(4, 4, 0)},
        {"huge size", file(0xFFFFFF, 0xFFFFFF, 0xFFFFFF)},
        {"size beyond the file", file(4, 20, 1)},
    };
    for (const auto& c : cases)
    {
        CKELTexture texture;
        EXPECT_FALSE(Read(texture, c.bytes)) << c.name;
        EXPECT_TRUE(texture.IsEmpty()) << c.name;
    }
    CKELTexture texture;
    // 16 x 4 texels are 4 x 1 blocks, exactly the 64 bytes present, so the same builder is
    // accepted when the size fits.
    EXPECT_TRUE(Read(texture, file(16, 4, 1)));
}

// Arm's astcenc, as Debian ships it: its .astc and KTX files load here, and
// it reads ours.
class ASTCEncoderPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shell's command -v exits nonzero when astcenc is not found, and then every test of
        // the fixture is skipped.
        if (std::system("command -v astcenc > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "astcenc is not installed";
    }

    static void Run(const std::string& arguments)
    {
        // Adds -silent and discards all output; a nonzero exit status fails the assertion and
        // reports the arguments.
        ASSERT_EQ(std::system(("astcenc " + arguments + " -silent > /dev/null 2>&1").c_str()), 0) << arguments;
    }
    // Joins the build's test data directory and a file name.
    static std::string TestImage(const char* name) { return std::string(VORLUNE_TEST_DATA_DIR) + "/" + name; }
};

TEST_F(ASTCEncoderPeer, ReadsTheEncodersFilesAndItReadsOurs)
{
    const std::string image = TestImage("chelsea-250x170.png");
    ScratchFile astc(".astc"), ktx(".ktx"), decodedKTX(".ktx"), decodedPNG(".png");
    // Paths are wrapped in single quotes for the shell; -cl compresses to 6x6 blocks, once into
    // each container, picked by the output's extension.
    Run("-cl '" + image + "' '" + astc.Path().string() + "' 6x6 -fast");
    Run("-cl '" + image + "' '" + ktx.Path().string() + "' 6x6 -fast");

    // The same blocks arrive through both containers.
    const CKELTexture fromASTC(astc.Path().string());
    const CKELTexture fromKTX(ktx.Path().string());
    ASSERT_FALSE(fromASTC.IsEmpty());
    EXPECT_EQ(fromASTC.pixelFormat.PixelTypeID, uint64_t(ASTC_6x6));
    EXPECT_EQ(fromASTC.width, 250u);
    EXPECT_EQ(fromASTC.height, 170u);
    ASSERT_FALSE(fromKTX.IsEmpty());
    EXPECT_EQ(fromKTX.pixelFormat.PixelTypeID, uint64_t(ASTC_6x6));
    // 250 x 170 in 6x6 blocks is 42 x 29 blocks, 19488 bytes, which both containers must hold byte
    // for byte alike.
    ASSERT_EQ(fromKTX.GetBufferSize(), fromASTC.GetBufferSize());
    EXPECT_EQ(std::memcmp(fromKTX.GetData(), fromASTC.GetData(), size_t(fromASTC.GetBufferSize())), 0);

    // Its decoded KTX (RGB rows of 750 bytes, stored without padding) holds
    // the texels of its decoded PNG.
    Run("-dl '" + astc.Path().string() + "' '" + decodedKTX.Path().string() + "'");
    Run("-dl '" + astc.Path().string() + "' '" + decodedPNG.Path().string() + "'");
    const CKELTexture texels(decodedKTX.Path().string());
    const CKELTexture png(decodedPNG.Path().string());
    ASSERT_FALSE(texels.IsEmpty());
    ASSERT_FALSE(png.IsEmpty());
    // Bytes per texel come from bits per pixel over 8, which assumes 8-bit channels; at least
    // three are required since red, green and blue are compared.
    const uint32_t ktxChannels = GetBitsPerPixel(texels.pixelFormat) / 8, pngChannels = GetBitsPerPixel(png.pixelFormat) / 8;
    ASSERT_EQ(texels.width, 250u);
    ASSERT_GE(ktxChannels, 3u);
    ASSERT_GE(pngChannels, 3u);
    uint64_t differences = 0;
    // Texel i sits at i times the texel size in both buffers, which holds only because neither
    // image pads its rows; a fourth channel is ignored.
    for (uint64_t i = 0; i < 250 * 170; ++i)
        for (uint32_t c = 0; c < 3; ++c)
            differences += texels.GetData()[i * ktxChannels + c] != png.GetData()[i * pngChannels + c];
    EXPECT_EQ(differences, 0u);

    // Our .astc and KTX files of those blocks decode to the same image.
    ScratchFile ourASTC(".astc"), ourKTX(".ktx"), fromOurASTC(".png"), fromOurKTX(".png");
    // The two saves differ only in the path's extension.
    ASSERT_TRUE(fromASTC.SaveToFile(ourASTC.Path().string()));
    ASSERT_TRUE(fromASTC.SaveToFile(ourKTX.Path().string()));
    Run("-dl '" + ourASTC.Path().string() + "' '" + fromOurASTC.Path().string() + "'");
    Run("-dl '" + ourKTX.Path().string() + "' '" + fromOurKTX.Path().string() + "'");
    // astcenc's own PNG decode of its .astc file is the reference; decodes of our two files must
    // match it byte for byte.
    const auto reference = vorlunetest::ReadFileBytes(decodedPNG.Path());
    EXPECT_EQ(vorlunetest::ReadFileBytes(fromOurASTC.Path()), reference);
    EXPECT_EQ(vorlunetest::ReadFileBytes(fromOurKTX.Path()), reference);
}

TEST_F(ASTCEncoderPeer, ReadsOurUncompressedKTX)
{
    // RGB rows of 256 texels are 768 bytes: no row padding, which astcenc
    // does not read. The encoder must see the same texels as in the PNG.
    const std::string image = TestImage("coffee-256x192.png");
    CKELTexture texture(image);
    ASSERT_FALSE(texture.IsEmpty());
    // The KTX is saved as 8-bit normalized linear data, the kind the -cl runs below encode.
    texture.channelType = UnsignedByteNorm;
    texture.colourSpace = Linear;
    ScratchFile ktx(".ktx"), fromKTX(".astc"), fromPNG(".astc");
    ASSERT_TRUE(texture.SaveToFile(ktx.Path().string()));
    Run("-cl '" + ktx.Path().string() + "' '" + fromKTX.Path().string() + "' 4x4 -fast");
    Run("-cl '" + image + "' '" + fromPNG.Path().string() + "' 4x4 -fast");
    const auto expected = vorlunetest::ReadFileBytes(fromPNG.Path());
    // More than 16 bytes means the expected file holds blocks beyond a header, so two near-empty
    // outputs cannot pass.
    ASSERT_GT(expected.size(), 16u);
    // Encoding our KTX and the PNG must give identical .astc files, so the encoder read the same
    // texels from both.
    EXPECT_EQ(vorlunetest::ReadFileBytes(fromKTX.Path()), expected);
}
