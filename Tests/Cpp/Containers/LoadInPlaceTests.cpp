// Loading keeps the texels of a large single surface in the bytes read from
// the file instead of copying them, and the texture still reads back exactly
// what was saved, whether the texels were kept in place or copied.
#include "Support/FileTestSupport.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

using namespace keltexture;
using testsupport::ReadFileBytes;
using testsupport::TempFolder;
using testsupport::WriteFileBytes;

namespace
{
// Fresh texture buffers of this size start on a 2 MiB boundary; texels kept
// in a file's bytes start after the file's headers.
constexpr uintptr_t FreshBufferAlignment = uintptr_t(2) << 20;

CKELTexture MakeTexture(uint32_t size, uint32_t mips, uint32_t faces, uint32_t metaDataBytes)
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, size, size, 1, mips, 1, faces, Linear, UnsignedByteNorm));
    std::mt19937 random(7);
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t(random());
    if (metaDataBytes != 0)
    {
        // Meta data of an odd length moves the texels off any round offset.
        const std::vector<uint8_t> bytes(metaDataBytes, 0x5A);
        texture.AddMetaData(MetaDataBlock(0x12345678u, 9, bytes));
    }
    return texture;
}
} // namespace

TEST(LoadInPlace, LargeSingleSurfacesStayInTheFileBytesAndEveryLoadReadsBackWhatWasSaved)
{
    struct Case
    {
        const char* extension;
        uint32_t mips, faces, metaDataBytes;
        bool inPlace;
    };
    const Case cases[] = {
        {"kel", 1, 1, 0, true},    {"kel", 1, 1, 13, true},  {"kel", 3, 1, 0, true}, // version-3 data is one run
        {"ktx", 1, 1, 0, true},    {"ktx", 1, 1, 13, true},  {"ktx", 2, 1, 0, false}, // imageSize fields between levels
        {"ktx2", 1, 1, 0, true},   {"ktx2", 2, 1, 0, false}, // smallest level first
        {"dds", 1, 1, 0, true},    {"dds", 1, 6, 0, false},  // faces in another order
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.extension << " mips " << c.mips << " faces " << c.faces << " meta "
                                        << c.metaDataBytes);
        const CKELTexture saved = MakeTexture(1024, c.mips, c.faces, c.metaDataBytes);
        const std::string path = folder.File(std::string("texture.") + c.extension);
        ASSERT_TRUE(saved.SaveToFile(path));
        CKELTexture loaded(path);
        ASSERT_FALSE(loaded.IsEmpty());
        ASSERT_EQ(loaded.GetBufferSize(), saved.GetBufferSize());
        EXPECT_EQ(loaded.numMipMaps, c.mips);
        EXPECT_EQ(loaded.numFaces, c.faces);
        EXPECT_EQ(std::memcmp(loaded.GetData(), saved.GetData(), size_t(saved.GetBufferSize())), 0);
        const uintptr_t address = reinterpret_cast<uintptr_t>(loaded.GetData());
        EXPECT_EQ(address % 64, 0u);
        EXPECT_EQ(address % FreshBufferAlignment != 0, c.inPlace);

        // The texels are the texture's own: changing them changes nothing
        // else, and a copy made before sees the old ones.
        const CKELTexture copy(loaded);
        loaded.GetData()[0] ^= 0xFF;
        EXPECT_EQ(copy.GetData()[0], saved.GetData()[0]);
    }
}

TEST(LoadInPlace, FilesCutShortOrPaddedStillLoadOrFailWhole)
{
    // A KEL file whose meta data size field promises more than the file
    // holds misleads the placement guess; the reader refuses it. One with
    // trailing bytes after its texels loads the texels alone.
    TempFolder folder;
    const CKELTexture saved = MakeTexture(1024, 1, 1, 0);
    const std::string path = folder.File("texture.kel");
    ASSERT_TRUE(saved.SaveToFile(path));
    std::vector<uint8_t> bytes = ReadFileBytes(path);

    std::vector<uint8_t> padded = bytes;
    padded.insert(padded.end(), 100, 0xEE);
    WriteFileBytes(path, padded);
    const CKELTexture fromPadded(path);
    ASSERT_EQ(fromPadded.GetBufferSize(), saved.GetBufferSize());
    EXPECT_EQ(std::memcmp(fromPadded.GetData(), saved.GetData(), size_t(saved.GetBufferSize())), 0);

    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
    WriteFileBytes(path, cut);
    EXPECT_TRUE(CKELTexture(path).IsEmpty());

    std::vector<uint8_t> wrongMeta = bytes;
    wrongMeta[TextureHeaderSize - 4] = 0xFF;
    WriteFileBytes(path, wrongMeta);
    EXPECT_TRUE(CKELTexture(path).IsEmpty());
}
