// Loading keeps the texels of a large single surface in the bytes read from
// the file instead of copying them, and saving writes the texels a container
// ends with straight from the texture; either way the files and textures are
// byte for byte what the copying paths give.
#include "Support/FileTestSupport.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <cstring>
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

// A container writer that builds a whole file in memory.
using Writer = bool (CKELTexture::*)(std::vector<uint8_t>&) const;

CKELTexture MakeTexture(uint32_t size, uint32_t mips, uint32_t faces, uint32_t metaDataBytes,
                        PixelType format = StandardPixelTypeRGBA8)
{
    CKELTexture texture(TextureHeader(format, size, size, 1, mips, 1, faces, Linear, UnsignedByteNorm));
    uint32_t seed = 7;
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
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
    const Writer kel = &CKELTexture::WriteKELFile, ktx = &CKELTexture::WriteKTX1File,
                 ktx2 = &CKELTexture::WriteKTX2File, dds = &CKELTexture::WriteDDSFile;
    struct Case
    {
        const char* extension;
        Writer write;
        uint32_t mips, faces, metaDataBytes;
        bool inPlace;
    };
    const Case cases[] = {
        {"kel", kel, 1, 1, 0, true},   {"kel", kel, 1, 1, 13, true}, {"kel", kel, 3, 1, 0, true}, // one run
        {"ktx", ktx, 1, 1, 0, true},   {"ktx", ktx, 1, 1, 13, true}, {"ktx", ktx, 2, 1, 0, false}, // imageSize fields
        {"ktx2", ktx2, 1, 1, 0, true}, {"ktx2", ktx2, 2, 1, 0, false}, // smallest level first
        {"dds", dds, 1, 1, 0, true},   {"dds", dds, 1, 6, 0, false},   // faces in another order
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.extension << " mips " << c.mips << " faces " << c.faces << " meta "
                                        << c.metaDataBytes);
        const CKELTexture saved = MakeTexture(1024, c.mips, c.faces, c.metaDataBytes);
        const std::string path = folder.File(std::string("texture.") + c.extension);
        std::vector<uint8_t> file;
        ASSERT_TRUE((saved.*c.write)(file));
        WriteFileBytes(path, file);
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
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(saved.WriteKELFile(bytes));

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

TEST(SaveInPlace, FilesEqualTheBytesTheWritersBuildInMemory)
{
    // One large run written last (left out of the built bytes), several
    // large runs (each copied in once another follows), rows padded in many
    // small pieces, and meta data of an odd length.
    struct Case
    {
        const char* extension;
        Writer write;
        uint32_t size, mips, faces, metaDataBytes;
        PixelType format;
    };
    const PixelType RGB8('r', 'g', 'b', 0, 8, 8, 8, 0);
    // 512 x 512 RGBA8 texels are the smallest run left out of the bytes.
    const Case cases[] = {
        {"kel", &CKELTexture::WriteKELFile, 512, 1, 1, 13, StandardPixelTypeRGBA8},
        {"kel", &CKELTexture::WriteKELFile, 512, 2, 6, 0, StandardPixelTypeRGBA8},
        {"ktx", &CKELTexture::WriteKTX1File, 512, 2, 6, 0, StandardPixelTypeRGBA8},
        {"ktx", &CKELTexture::WriteKTX1File, 601, 1, 1, 0, RGB8},
        {"ktx2", &CKELTexture::WriteKTX2File, 512, 3, 1, 0, StandardPixelTypeRGBA8},
        {"dds", &CKELTexture::WriteDDSFile, 512, 2, 6, 0, StandardPixelTypeRGBA8},
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.extension << " size " << c.size << " mips " << c.mips << " faces "
                                        << c.faces);
        const CKELTexture texture = MakeTexture(c.size, c.mips, c.faces, c.metaDataBytes, c.format);
        std::vector<uint8_t> built;
        ASSERT_TRUE((texture.*c.write)(built));
        const std::string path = folder.File(std::string("texture.") + c.extension);
        ASSERT_TRUE(texture.SaveToFile(path));
        EXPECT_TRUE(ReadFileBytes(path) == built);
    }
}
