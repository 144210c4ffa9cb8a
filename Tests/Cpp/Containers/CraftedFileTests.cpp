// Crafted files that once crashed a reader, made it read memory it never set,
// made a few bytes cost gigabytes, or that a reader accepted although their
// headers describe no texture. The files in Tests/Data/Crafted are rebuilt by
// MakeCrafted.py there; the others are made here from files the library writes.
#include "Support/ContainerFormatTestSupport.h"
#include "Support/MemoryTestSupport.h"
#include "Containers/BasisGlobalData.h"
#include "Containers/Formats.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <string>

using namespace keltexture;
using testsupport::ResidentBytes;

namespace
{
std::string Crafted(const std::string& name)
{
    return std::string(VORLUNE_TEST_DATA_DIR) + "/Crafted/" + name;
}

constexpr uint64_t MiB = uint64_t(1) << 20;
} // namespace

TEST(CraftedFiles, LoadOrFailAsTheyShould)
{
    const struct
    {
        const char* file;
        bool loads;
        uint32_t width, height;
        uint64_t pixelFormat;
    } cases[] = {
        // A scan that decodes with Huffman tables no segment defined, and the
        // same file with the tables defined under that number.
        {"jpeg-undefined-huffman-table.jpg", false, 0, 0, 0},
        {"jpeg-huffman-table-2.jpg", true, 8, 8, PixelType('r', 0, 0, 0, 8, 0, 0, 0).PixelTypeID},
        // One texel coded for a canvas of 144 million texels, and for one of 4096.
        {"gif-huge-canvas.gif", false, 0, 0, 0},
        {"gif-small-canvas.gif", true, 64, 64, StandardPixelTypeRGBA8.PixelTypeID},
        // 2 GiB of ETC1S blocks in slices just long enough to code them, and
        // in slices one byte shorter; 64 MiB in the version-3 container.
        {"etc1s-2gib.ktx2", true, 65536, 65536, BASISU_ETC1S},
        {"etc1s-slices-too-short.ktx2", false, 0, 0, 0},
        {"etc1s-64mib.kel", true, 16384, 8192, BASISU_ETC1S},
        // Radiance run-length scanlines, whole and cut after a scanline's
        // start (the decoder read zeros there for ever).
        {"hdr-run-length.hdr", true, 16, 2, PixelType('r', 'g', 'b', 0, 32, 32, 32, 0).PixelTypeID},
        {"hdr-cut-inside-scanline.hdr", false, 0, 0, 0},
        {"hdr-flat-cut.hdr", false, 0, 0, 0},
        // Softimage PIC images: whole, cut inside their texels (the decoder
        // crashed on both), 1.5 GB claimed in 252 bytes, and 2 GB from a
        // packet that names no channel and so reads no bytes.
        {"pic-mixed-rgba.pic", true, 200, 2, StandardPixelTypeRGBA8.PixelTypeID},
        {"pic-mixed-cut.pic", false, 0, 0, 0},
        {"pic-uncompressed-cut.pic", false, 0, 0, 0},
        {"pic-huge.pic", false, 0, 0, 0},
        {"pic-no-channel.pic", false, 0, 0, 0},
        // Palette BMPs whose texels name entries the file does not hold:
        // the decoder would give texels of memory never written.
        {"bmp-palette-in-header.bmp", false, 0, 0, 0},
        {"bmp-index-past-palette.bmp", false, 0, 0, 0},
        {"bmp-palette-4bit.bmp", true, 3, 2, PixelType('r', 'g', 'b', 0, 8, 8, 8, 0).PixelTypeID},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const uint64_t before = ResidentBytes();
        const CKELTexture texture(Crafted(c.file));
        // A texture the file declares but does not fill costs address space,
        // not memory.
        EXPECT_LT(ResidentBytes(), before + 64 * MiB);
        ASSERT_EQ(!texture.IsEmpty(), c.loads);
        if (!c.loads)
            continue;
        EXPECT_EQ(texture.width, c.width);
        EXPECT_EQ(texture.height, c.height);
        EXPECT_EQ(texture.pixelFormat.PixelTypeID, c.pixelFormat);
        EXPECT_TRUE(texture.HeaderMatchesBuffer());
    }

    // The JPEG is an even grey, the GIF one black opaque texel on a clear canvas.
    const CKELTexture grey(Crafted("jpeg-huffman-table-2.jpg"));
    ASSERT_FALSE(grey.IsEmpty());
    for (uint64_t i = 0; i < grey.GetBufferSize(); ++i)
        ASSERT_NEAR(grey.GetData()[i], 128, 1) << i;
    const CKELTexture gif(Crafted("gif-small-canvas.gif"));
    ASSERT_FALSE(gif.IsEmpty());
    EXPECT_EQ(gif.GetData()[3], 255);
    for (uint64_t i = 4; i < gif.GetBufferSize(); ++i)
        ASSERT_EQ(gif.GetData()[i], 0) << i;
    // The Radiance image: grey, 1.0 along the first row, quarters counting
    // up along the second.
    const CKELTexture radiance(Crafted("hdr-run-length.hdr"));
    ASSERT_EQ(radiance.GetBufferSize(), 16u * 2u * 3u * sizeof(float));
    const float* texels = reinterpret_cast<const float*>(radiance.GetData());
    for (uint32_t i = 0; i < 32; ++i)
        for (uint32_t c = 0; c < 3; ++c)
            ASSERT_EQ(texels[i * 3 + c], i < 16 ? 1.0f : 0.25f * float(i % 4 + 1)) << i;
}

// The fewest bytes that can code an ETC1S slice, worked out by hand from the
// slice coding: endpoint runs of up to 16^c + 2 groups of 2 x 2 blocks for
// 1 + 5c bits, selector runs of up to 128^c + 2 blocks for 2 + 8c bits, and
// at least 2 bits per 65 blocks otherwise.
TEST(CraftedFiles, ETC1SSlicesMustBeLongEnoughToCodeTheirBlocks)
{
    const struct
    {
        uint64_t blocksX, blocksY;
        bool pFrame;
        uint64_t bytes;
    } cases[] = {
        {1, 1, false, 1},         // one endpoint symbol, one selector symbol
        {2, 2, false, 1},         // 1 + 1 bits
        {64, 64, false, 5},       // 1024 groups: 16 bits; 4096 blocks: 18 bits
        {4096, 2048, false, 9},   // 2^21 groups: 31 bits; 2^23 blocks: 34 bits
        {16384, 16384, false, 9}, // 2^26 groups: 36 bits; 2^28 blocks: 34 bits
        {16384, 16384, true, 5},  // a P-frame may reuse every selector
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetMinimumETC1SSliceBytes(c.blocksX, c.blocksY, c.pFrame), c.bytes)
            << c.blocksX << " x " << c.blocksY;
}

// Version-3 headers with a field no texture has are corrupt: refused at load,
// and never written.
TEST(CraftedFiles, KELHeadersThatDescribeNoTextureAreRefused)
{
    const CKELTexture texture = testsupport::PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 2, 3));
    std::vector<uint8_t> file;
    ASSERT_TRUE(texture.WriteKELFile(file));
    const struct
    {
        size_t offset;
        uint32_t value;
        bool loads;
    } cases[] = {
        {16, 2, false}, {16, 0xFFFFFFFF, false}, {16, sRGB, true},           // colour space
        {20, 14, false}, {20, 0xFFFFFFFF, false}, {20, Invalid, true},        // channel type
        {20, UnsignedFloat, true}, {24, 0, false}, {28, 0, false}, {32, 0, false}, // height, width, depth
    };
    for (const auto& c : cases)
    {
        std::vector<uint8_t> edited = file;
        testsupport::WriteU32At(edited, c.offset, c.value);
        CKELTexture loaded;
        EXPECT_EQ(loaded.ReadKELFile(edited.data(), edited.size()), c.loads) << c.offset << " = " << c.value;
        EXPECT_EQ(!CKELTexture(edited.data(), edited.size()).IsEmpty(), c.loads) << c.offset << " = " << c.value;
    }
    CKELTexture unknownSpace = texture;
    unknownSpace.colourSpace = 2;
    EXPECT_FALSE(unknownSpace.WriteKELFile(file));
}

// A KTX 1.1 cube map has a height, a KTX 2.0 texture has at least one face,
// and a volume one texel high keeps its height in KTX 2.0.
TEST(CraftedFiles, KTXShapesWithoutTexturesAreRefused)
{
    const auto write = [](const TextureHeader& header, auto writer) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE((testsupport::PatternTexture(header).*writer)(bytes));
        return bytes;
    };
    const auto loads = [](const std::vector<uint8_t>& bytes) {
        CKELTexture loaded;
        return ReadKTXFile(loaded, bytes.data(), bytes.size());
    };
    // KTX 1.1: pixelHeight at 40. An 8 x 8 cube array with height 0 would be
    // eight-texel faces one texel high; a 1 x 1 one is square either way.
    std::vector<uint8_t> cubes = write(TextureHeader(StandardPixelTypeRGBA8, 8, 8, 1, 1, 2, 6), &CKELTexture::WriteKTX1File);
    EXPECT_TRUE(loads(cubes));
    testsupport::WriteU32At(cubes, 40, 0);
    EXPECT_FALSE(loads(cubes));
    std::vector<uint8_t> small = write(TextureHeader(StandardPixelTypeRGBA8, 1, 1, 1, 1, 2, 6), &CKELTexture::WriteKTX1File);
    testsupport::WriteU32At(small, 40, 0);
    EXPECT_TRUE(loads(small));

    // KTX 2.0: faceCount at 36, pixelHeight at 24.
    std::vector<uint8_t> plain = write(TextureHeader(StandardPixelTypeRGBA8, 4, 4), &CKELTexture::WriteKTX2File);
    EXPECT_TRUE(loads(plain));
    testsupport::WriteU32At(plain, 36, 0);
    EXPECT_FALSE(loads(plain));
    const CKELTexture volume = testsupport::PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 1, 5, 3, 2));
    std::vector<uint8_t> volumeFile;
    ASSERT_TRUE(volume.WriteKTX2File(volumeFile));
    EXPECT_EQ(testsupport::ReadU32At(volumeFile, 24), 1u);
    CKELTexture loaded;
    ASSERT_TRUE(ReadKTXFile(loaded, volumeFile.data(), volumeFile.size()));
    testsupport::ExpectSameTexture(loaded, volume);
}
