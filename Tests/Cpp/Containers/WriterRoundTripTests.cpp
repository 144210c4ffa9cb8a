// Randomised check of every container writer against its own reader: a file a
// writer reports as written must load again, with the same shape, format and
// data. Shapes are drawn with MIP chains, arrays, cube maps, volumes and sides
// of one texel; writers may refuse a shape their format cannot hold, and the
// refusals are counted so that the check cannot pass by refusing everything.
#include "Support/ContainerFormatTestSupport.h"
#include "Support/FileTestSupport.h"
#include "Support/PropertyTestSupport.h"
#include "Containers/Formats.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace keltexture;

namespace
{
struct FormatChoice
{
    PixelType format;
    uint32_t channelType;
    uint32_t colourSpace;
};

const FormatChoice Formats[] = {
    {StandardPixelTypeRGBA8, UnsignedByteNorm, sRGB},
    {StandardPixelTypeRGBA8, UnsignedByteNorm, Linear},
    {PixelType('r', 'g', 'b', 0, 5, 6, 5, 0), UnsignedShortNorm, Linear},
    {PixelType('r', 0, 0, 0, 32, 0, 0, 0), SignedFloat, Linear},
    {PixelType('r', 'g', 0, 0, 16, 16, 0, 0), UnsignedShortNorm, Linear},
    {PixelType('l', 0, 0, 0, 8, 0, 0, 0), UnsignedByteNorm, Linear},
    {PixelType(BC1), UnsignedByteNorm, sRGB},
    {PixelType(BC3), UnsignedByteNorm, Linear},
    {PixelType(VorlunePixelFormatBC4), UnsignedByteNorm, Linear},
    {PixelType(ETC2_RGBA), UnsignedByteNorm, sRGB},
    {PixelType(EAC_R11), UnsignedByteNorm, Linear},
    {PixelType(ASTC_6x5), UnsignedByteNorm, Linear},
    {PixelType(ASTC_4x4x4), UnsignedByteNorm, Linear},
    {PixelType(BASISU_UASTC), UnsignedByte, Linear},
};

// A side: often 1, else small, sometimes odd.
uint32_t RandomSide(testsupport::Random& random)
{
    return random.Chance(30) ? 1 : random.Between(2, 19);
}

TextureHeader RandomHeader(testsupport::Random& random)
{
    const FormatChoice choice = random.Pick(Formats);
    TextureHeader header(choice.format, RandomSide(random), RandomSide(random), 1, 1, 1, 1, choice.colourSpace,
                         choice.channelType);
    const uint32_t kind = random.Between(0, 3); // plain, array, cube map, volume
    if (kind == 1)
        header.numArrayMembers = random.Between(2, 4);
    if (kind == 2)
    {
        header.numFaces = 6;
        if (random.Chance(80))
            header.height = header.width;
        if (random.Chance(30))
            header.numArrayMembers = random.Between(2, 3);
    }
    if (kind == 3)
        header.depth = random.Chance(30) ? 2 : random.Between(2, 9);
    header.numMipMaps = random.Between(1, header.GetMaxMipLevels());
    return header;
}

std::string Describe(const TextureHeader& h)
{
    std::ostringstream text;
    text << "format " << h.pixelFormat.PixelTypeID << ", " << h.width << " x " << h.height << " x " << h.depth
         << ", " << h.numMipMaps << " levels, " << h.numArrayMembers << " members, " << h.numFaces << " faces";
    return text.str();
}

using Writer = bool (CKELTexture::*)(std::vector<uint8_t>&) const;
using Reader = bool (*)(CKELTexture&, const uint8_t*, uint64_t);

bool ReadKEL(CKELTexture& texture, const uint8_t* bytes, uint64_t length)
{
    return texture.ReadKELFile(bytes, length);
}
} // namespace

TEST(ContainerWriters, WriteOnlyFilesTheirReadersLoadBackUnchanged)
{
    const struct
    {
        const char* name;
        Writer write;
        Reader read;
        bool keepsTypes; // channel type and colour space come back too
    } containers[] = {
        {"kel", &CKELTexture::WriteKELFile, ReadKEL, true},
        {"ktx", &CKELTexture::WriteKTX1File, ReadKTXFile, true},
        {"ktx2", &CKELTexture::WriteKTX2File, ReadKTXFile, true},
        // Direct3D 9 formats have no sRGB or channel-type variants.
        {"dds", &CKELTexture::WriteDDSFile, ReadDDSFile, false},
    };
    testsupport::Random random(20261214);
    const uint32_t iterations = testsupport::IterationCount(400);
    uint32_t written[std::size(containers)] = {};
    for (uint32_t i = 0; i < iterations; ++i)
    {
        const TextureHeader header = RandomHeader(random);
        const CKELTexture texture = testsupport::PatternTexture(header, uint8_t(i));
        ASSERT_FALSE(texture.IsEmpty()) << Describe(header);
        for (size_t c = 0; c < std::size(containers); ++c)
        {
            std::vector<uint8_t> bytes;
            if (!(texture.*containers[c].write)(bytes))
                continue;
            ++written[c];
            SCOPED_TRACE(std::string(containers[c].name) + ": " + Describe(header));
            CKELTexture loaded;
            ASSERT_TRUE(containers[c].read(loaded, bytes.data(), bytes.size()));
            if (!containers[c].keepsTypes)
            {
                loaded.channelType = texture.channelType;
                loaded.colourSpace = texture.colourSpace;
            }
            testsupport::ExpectSameTexture(loaded, texture);
        }
    }
    // Every container takes most of the shapes drawn.
    for (size_t c = 0; c < std::size(containers); ++c)
        EXPECT_GT(written[c], iterations / 3) << containers[c].name;
}

// The ASTC file holds level 0 of the first member and face, and the legacy
// container goes through a file; both must load what they wrote.
TEST(ContainerWriters, ASTCAndLegacyFilesLoadBack)
{
    testsupport::TempFolder folder;
    testsupport::Random random(77);
    const uint32_t iterations = testsupport::IterationCount(400) / 4;
    for (uint32_t i = 0; i < iterations; ++i)
    {
        const TextureHeader header = RandomHeader(random);
        const CKELTexture texture = testsupport::PatternTexture(header, uint8_t(i));
        SCOPED_TRACE(Describe(header));
        std::vector<uint8_t> bytes;
        if (texture.WriteASTCFile(bytes))
        {
            CKELTexture loaded;
            ASSERT_TRUE(ReadASTCFile(loaded, bytes.data(), bytes.size()));
            const TextureHeader first(header.pixelFormat, header.height, header.width, header.depth, 1, 1, 1,
                                      header.colourSpace, header.channelType);
            EXPECT_EQ(loaded.pixelFormat.PixelTypeID, header.pixelFormat.PixelTypeID);
            ASSERT_EQ(loaded.GetBufferSize(), first.GetDataSize());
            EXPECT_EQ(std::memcmp(loaded.GetData(), texture.GetData(), size_t(loaded.GetBufferSize())), 0);
        }
        const std::string path = folder.File("legacy-" + std::to_string(i) + ".kel");
        if (texture.SaveToLegacyFile(path, VorluneLegacyApi::OGLES2))
        {
            const CKELTexture loaded(path);
            ASSERT_FALSE(loaded.IsEmpty());
            EXPECT_EQ(loaded.width, header.width);
            EXPECT_EQ(loaded.height, header.height);
            EXPECT_EQ(loaded.depth, header.depth);
            EXPECT_EQ(loaded.numMipMaps, header.numMipMaps);
            EXPECT_EQ(loaded.numArrayMembers, header.numArrayMembers);
            EXPECT_EQ(loaded.numFaces, header.numFaces);
            ASSERT_EQ(loaded.GetBufferSize(), texture.GetBufferSize());
            EXPECT_EQ(std::memcmp(loaded.GetData(), texture.GetData(), size_t(loaded.GetBufferSize())), 0);
        }
    }
}
