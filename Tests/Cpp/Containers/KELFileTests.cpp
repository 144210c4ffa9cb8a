/*
 * Checks the KEL container. The writer's bytes are compared with images built field by field
 * through ByteBuilder. Each image is read back through ReadKELFile or the memory-image constructor
 * and compared with its source by header bytes, meta data and buffer. The cases cover plain data,
 * meta data blocks in map order, repeated and empty blocks, the split layout of KELTC HDR, ETC1S
 * slices stored at their compressed lengths, and two legacy container versions. A table of
 * malformed images must be refused by every loading path without any read past the bytes given.
 * ReadKELFile must leave a texture it fails on unchanged.
 */
#include "Support/ContainerTestSupport.h"
#include "Support/FileTestSupport.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace keltexture;
using testsupport::ByteBuilder;
using testsupport::Ramp;

namespace
{
// An ASSERT inside a void helper returns only from the helper, so a size mismatch fails the test
// while the caller goes on running.
void FillBuffer(CKELTexture& texture, const std::vector<uint8_t>& bytes)
{
    ASSERT_EQ(texture.GetBufferSize(), bytes.size());
    std::memcpy(texture.GetData(), bytes.data(), bytes.size());
}

// Copies the whole buffer out, so two buffers can be compared with EXPECT_EQ and printed when they
// differ.
std::vector<uint8_t> BufferOf(const CKELTexture& texture)
{
    return std::vector<uint8_t>(texture.GetData(), texture.GetData() + texture.GetBufferSize());
}

// A refusal by the writer is recorded as a failure, and the vector is returned in either case.
std::vector<uint8_t> WriteKEL(const CKELTexture& texture)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(texture.WriteKELFile(bytes));
    return bytes;
}

// Comparing the serialised header bytes covers every field the KEL header stores at once.
// metaData.size() compares only the number of codes, so the loop also looks up each block of a in
// b by code and key.
void ExpectSameHeader(const TextureHeader& a, const TextureHeader& b)
{
    uint8_t ha[TextureHeaderSize], hb[TextureHeaderSize];
    a.WriteHeaderBytes(ha);
    b.WriteHeaderBytes(hb);
    EXPECT_EQ(0, std::memcmp(ha, hb, TextureHeaderSize));
    EXPECT_EQ(a.metaData.size(), b.metaData.size());
    for (const auto& code : a.metaData)
        for (const auto& entry : code.second)
        {
            const MetaDataBlock* other = b.FindMetaDataBlock(code.first, entry.first);
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(other->data, entry.second.data);
        }
}
} // namespace

TEST(KELContainer, PlainTextureIsHeaderThenData)
{
    // 4 x 4 RGBA8 gives 64 texel bytes after the 52-byte header, 116 bytes in all, with no meta
    // data between them.
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 4, 4, 1, 1, 1, 1, sRGB, UnsignedByte));
    FillBuffer(texture, Ramp(64, 7));
    const std::vector<uint8_t> expected =
        ByteBuilder().Header(StandardPixelTypeRGBA8.PixelTypeID, 4, 4, 1, 1, 1, 1, 0, sRGB, UnsignedByte).Raw(Ramp(64, 7)).bytes;
    const std::vector<uint8_t> bytes = WriteKEL(texture);
    EXPECT_EQ(bytes.size(), 116u);
    EXPECT_EQ(bytes, expected);

    CKELTexture loaded;
    ASSERT_TRUE(loaded.ReadKELFile(bytes.data(), bytes.size()));
    ExpectSameHeader(loaded, texture);
    EXPECT_EQ(BufferOf(loaded), BufferOf(texture));
}

TEST(KELContainer, MetaDataBlocksAreWrittenInMapOrderAndRestored)
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 1, 2, 1, 1, 1, 1));
    FillBuffer(texture, Ramp(8));
    // A 1 x 2 RGBA8 texture holds 8 bytes. The border block is 12 bytes of code, key and size plus
    // three 32-bit words of data, which gives the 24 in the header.
    texture.SetBorder(1, 2, 3);
    std::vector<uint8_t> bytes = WriteKEL(texture);
    const std::vector<uint8_t> border = ByteBuilder().Header(StandardPixelTypeRGBA8.PixelTypeID, 1, 2, 1, 1, 1, 1, 24)
                                            .Block(0x034C454B, BorderData, ByteBuilder().U32(1).U32(2).U32(3).bytes)
                                            .Raw(Ramp(8))
                                            .bytes;
    EXPECT_EQ(bytes, border);

    // Blocks added out of order come out by code, then by key.
    texture.AddMetaData(MetaDataBlock(9, 2, {0xAA}));
    texture.AddMetaData(MetaDataBlock(9, 1, {0xBB, 0xCC}));
    texture.SetOrientation(uint32_t(VorluneOrientation::Up));
    bytes = WriteKEL(texture);
    // Each block costs 12 bytes besides its data, so 1, 2 and 3 data bytes give 13, 14 and 15,
    // added to the 24 of the border block. Code 9 sorts before the larger code of the other two
    // blocks. Within that code, TextureOrientation is expected before BorderData.
    const std::vector<uint8_t> expected =
        ByteBuilder()
            .Header(StandardPixelTypeRGBA8.PixelTypeID, 1, 2, 1, 1, 1, 1, 24 + 13 + 14 + 15)
            .Block(9, 1, {0xBB, 0xCC})
            .Block(9, 2, {0xAA})
            .Block(0x034C454B, TextureOrientation, {0, 2, 0})
            .Block(0x034C454B, BorderData, ByteBuilder().U32(1).U32(2).U32(3).bytes)
            .Raw(Ramp(8))
            .bytes;
    EXPECT_EQ(bytes, expected);
    // The memory-image constructor must restore the same blocks and texels as ReadKELFile.
    CKELTexture loaded(bytes.data(), bytes.size());
    ASSERT_FALSE(loaded.IsEmpty());
    ExpectSameHeader(loaded, texture);
    EXPECT_EQ(BufferOf(loaded), Ramp(8));
}

TEST(KELContainer, RepeatedBlockReadsAsTheLaterOne)
{
    // Both blocks have code 5 and key 6, and the declared area is 16 + 20 = 36 bytes. Only the
    // later, 20-byte block is kept, so metaDataSize counts kept blocks only.
    const std::vector<uint8_t> bytes = ByteBuilder()
                                           .Header(StandardPixelTypeRGBA8.PixelTypeID, 1, 1, 1, 1, 1, 1, 12 + 4 + 12 + 8)
                                           .Block(5, 6, {1, 2, 3, 4})
                                           .Block(5, 6, {9, 8, 7, 6, 5, 4, 3, 2})
                                           .Raw({0x11, 0x22, 0x33, 0x44})
                                           .bytes;
    // Both loading paths are held to the same rule about repeated blocks.
    for (const bool fromMemory : {false, true})
    {
        CKELTexture loaded;
        if (fromMemory)
            loaded = CKELTexture(bytes.data(), bytes.size());
        else
            ASSERT_TRUE(loaded.ReadKELFile(bytes.data(), bytes.size()));
        ASSERT_FALSE(loaded.IsEmpty());
        EXPECT_EQ(loaded.metaDataSize, 20u);
        EXPECT_EQ(loaded.GetMetaDataBlock(5, 6).data, (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 3, 2}));
        EXPECT_EQ(BufferOf(loaded), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
        const std::vector<uint8_t> rewritten = WriteKEL(loaded);
        // The rewrite stores only the kept block: 52 header bytes, 20 of meta data and 4 texel
        // bytes. Byte 48, the header's last word, holds the size 20.
        ASSERT_EQ(rewritten.size(), 52u + 20 + 4);
        EXPECT_EQ(rewritten[48], 20);
    }
}

TEST(KELContainer, KELTCHDRStoresAllBaseLayersThenAllExtraLayers)
{
    // 8 x 8 first generation at 8 bpp: four levels of 64-byte surfaces, each
    // split into 32 base bytes and 32 extra bytes.
    CKELTexture texture(TextureHeader(PixelType(KELTCI_HDR_8bpp), 8, 8, 1, 4));
    ASSERT_EQ(texture.GetBufferSize(), 4u * 64);
    FillBuffer(texture, Ramp(256));
    // Each level is asserted to take 64 bytes, 256 in all. The file keeps the first 32 bytes of
    // every level together, then the last 32 of every level, and loading restores level order.
    ByteBuilder expected;
    expected.Header(KELTCI_HDR_8bpp, 8, 8, 1, 1, 1, 4, 0);
    for (int level = 0; level < 4; ++level)
        expected.Raw(Ramp(32, uint8_t(level * 64)));
    for (int level = 0; level < 4; ++level)
        expected.Raw(Ramp(32, uint8_t(level * 64 + 32)));
    const std::vector<uint8_t> bytes = WriteKEL(texture);
    EXPECT_EQ(bytes, expected.bytes);
    CKELTexture loaded(bytes.data(), bytes.size());
    ASSERT_FALSE(loaded.IsEmpty());
    EXPECT_EQ(BufferOf(loaded), Ramp(256));

    // Second generation at 6 bpp, 4 x 4, two array members: 8 + 8 bytes each.
    CKELTexture second(TextureHeader(PixelType(KELTCII_HDR_6bpp), 4, 4, 1, 1, 2));
    ASSERT_EQ(second.GetBufferSize(), 32u);
    FillBuffer(second, Ramp(32));
    const std::vector<uint8_t> secondBytes = WriteKEL(second);
    // In buffer order, member 0 is bytes 0 to 15 and member 1 is bytes 16 to 31. The file holds
    // bytes 0 to 7 and 16 to 23 first, then 8 to 15 and 24 to 31.
    const std::vector<uint8_t> expectedSecond = ByteBuilder()
                                                    .Header(KELTCII_HDR_6bpp, 4, 4, 1, 2, 1, 1, 0)
                                                    .Raw(Ramp(8, 0))
                                                    .Raw(Ramp(8, 16))
                                                    .Raw(Ramp(8, 8))
                                                    .Raw(Ramp(8, 24))
                                                    .bytes;
    EXPECT_EQ(secondBytes, expectedSecond);
    CKELTexture secondLoaded;
    ASSERT_TRUE(secondLoaded.ReadKELFile(secondBytes.data(), secondBytes.size()));
    EXPECT_EQ(BufferOf(secondLoaded), Ramp(32));
}

namespace
{
// A global-data block with the given (colour, alpha) lengths per image and
// a few codebook bytes after the descriptors.
std::vector<uint8_t> GlobalData(const std::vector<std::pair<uint32_t, uint32_t>>& lengths)
{
    // The head is 20 bytes: two 16-bit words, then four 32-bit words. The words at offsets 4, 8
    // and 12 are the lengths the KTX2 refusal cases patch as endpoint codebook, selector codebook
    // and tables; here they are 2, 3 and 1, matching the 6 bytes filled at the end. The word at
    // 16, patched there as extended data, is 0.
    ByteBuilder block;
    block.U16(1).U16(1).U32(2).U32(3).U32(1).U32(0);
    for (const auto& [colour, alpha] : lengths)
        block.U32(0).U32(0).U32(colour).U32(alpha == 0 ? 0 : colour).U32(alpha);
    return block.Fill(6, 0xEE).bytes;
}
} // namespace

TEST(KELContainer, ETC1SSlicesAreStoredAtTheirCompressedLength)
{
    // Images in order level, member, face, slice: shares of 32 bytes at
    // level 0 (8 x 8 at 4 bpp) and 8 bytes at level 1.
    CKELTexture texture(TextureHeader(PixelType(BASISU_ETC1S), 8, 8, 1, 2, 2));
    ASSERT_EQ(texture.GetBufferSize(), 2u * 32 + 2u * 8);
    // Each pair is the colour and alpha length of one image, in image order. The totals 15, 20, 7
    // and 8 fit the shares of 32, 32, 8 and 8.
    const std::vector<std::pair<uint32_t, uint32_t>> lengths = {{10, 5}, {20, 0}, {3, 4}, {8, 0}};
    texture.AddMetaData(MetaDataBlock(VorluneFourCC, SupercompressionGlobalData, GlobalData(lengths)));
    FillBuffer(texture, Ramp(80, 100));

    const std::vector<uint8_t> global = GlobalData(lengths);
    ByteBuilder expected;
    // The size field is 12 + 106, because the global data block is 20 head bytes, four 20-byte
    // descriptors and 6 codebook bytes.
    expected.Header(BASISU_ETC1S, 8, 8, 1, 2, 1, 2, uint32_t(12 + global.size()))
        .Block(VorluneFourCC, SupercompressionGlobalData, global);
    // Buffer order: level 0 member 0, level 0 member 1, level 1 member 0, ...
    const size_t shareStart[4] = {0, 32, 64, 72};
    // Only the first colour + alpha bytes of each share reach the file. Image 0 writes 15 bytes
    // from buffer offset 0 (values 100 to 114), and image 2 writes 7 bytes from offset 64.
    for (size_t i = 0; i < 4; ++i)
        expected.Raw(Ramp(lengths[i].first + lengths[i].second, uint8_t(100 + shareStart[i])));
    const std::vector<uint8_t> bytes = WriteKEL(texture);
    EXPECT_EQ(bytes, expected.bytes);

    CKELTexture loaded(bytes.data(), bytes.size());
    ASSERT_FALSE(loaded.IsEmpty());
    // Share bytes the file never held come back as zero. The writer stores only slice bytes, so
    // rewriting the loaded texture gives the same file.
    std::vector<uint8_t> buffer(80, 0);
    for (size_t i = 0; i < 4; ++i)
        for (size_t b = 0; b < lengths[i].first + lengths[i].second; ++b)
            buffer[shareStart[i] + b] = uint8_t(100 + shareStart[i] + b);
    EXPECT_EQ(BufferOf(loaded), buffer);
    EXPECT_EQ(WriteKEL(loaded), bytes);

    // A volume: one image per depth slice, each owning half the surface.
    CKELTexture volume(TextureHeader(PixelType(BASISU_ETC1S), 4, 4, 2));
    volume.AddMetaData(MetaDataBlock(VorluneFourCC, SupercompressionGlobalData, GlobalData({{2, 0}, {8, 0}})));
    FillBuffer(volume, Ramp(16));
    // 4 x 4 x 2 is 16 bytes, 8 per slice. With lengths 2 and 8, the file ends with buffer bytes 0
    // to 1 and 8 to 15, and loading puts 6 zero bytes back between them.
    const std::vector<uint8_t> volumeBytes = WriteKEL(volume);
    ASSERT_GE(volumeBytes.size(), 10u);
    EXPECT_EQ(std::vector<uint8_t>(volumeBytes.end() - 10, volumeBytes.end()),
              ByteBuilder().Raw(Ramp(2, 0)).Raw(Ramp(8, 8)).bytes);
    CKELTexture volumeLoaded;
    ASSERT_TRUE(volumeLoaded.ReadKELFile(volumeBytes.data(), volumeBytes.size()));
    EXPECT_EQ(BufferOf(volumeLoaded), ByteBuilder().Raw(Ramp(2, 0)).Fill(6, 0).Raw(Ramp(8, 8)).bytes);
}

TEST(KELContainer, WriterRefusesWhatItCannotStore)
{
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(CKELTexture().WriteKELFile(bytes));

    // The block is made from only a code and a key, and the writer refuses it.
    CKELTexture emptyBlock(TextureHeader(StandardPixelTypeRGBA8, 1, 1));
    emptyBlock.AddMetaData(MetaDataBlock(1, 2));
    EXPECT_FALSE(emptyBlock.WriteKELFile(bytes));

    CKELTexture resized(TextureHeader(StandardPixelTypeRGBA8, 2, 2));
    // The 2 x 2 RGBA8 buffer has 16 bytes, while a width of 3 would need 24.
    resized.width = 3; // header no longer matches the buffer
    EXPECT_FALSE(resized.WriteKELFile(bytes));

    // 8 x 8 ETC1S with two levels and two members has four images, with shares of 32, 32, 8 and 8
    // bytes. In the second case 30 + 3 = 33 overflows the first share.
    const TextureHeader etc1s(PixelType(BASISU_ETC1S), 8, 8, 1, 2, 2);
    const std::vector<std::pair<std::string, std::vector<std::pair<uint32_t, uint32_t>>>> globalData = {
        {"fewer descriptors than images", {{1, 0}, {1, 0}, {1, 0}}},
        {"slice longer than its share", {{30, 3}, {1, 0}, {1, 0}, {1, 0}}},
        {"no slice bytes at all", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    };
    // ETC1S cannot be written without its global data block.
    CKELTexture noGlobalData(etc1s);
    EXPECT_FALSE(noGlobalData.WriteKELFile(bytes));
    for (const auto& [name, lengths] : globalData)
    {
        CKELTexture texture(etc1s);
        texture.AddMetaData(MetaDataBlock(VorluneFourCC, SupercompressionGlobalData, GlobalData(lengths)));
        EXPECT_FALSE(texture.WriteKELFile(bytes)) << name;
    }
}

TEST(KELContainer, LegacyContainersAreRecognisedByTheirFirstWord)
{
    // Version 1: 44-byte header, r8g8b8a8 (legacy type 0x12), 2 x 1, one level.
    const std::vector<uint8_t> v1 = ByteBuilder()
                                        .U32(44).U32(1).U32(2).U32(0).U32(0x12).U32(8).U32(32)
                                        .U32(0).U32(0).U32(0).U32(0)
                                        .Raw(Ramp(8, 1))
                                        .bytes;
    // In v1, the first word 44 is the header size and selects version 1, and the fourth word 0
    // means no levels beyond the first. Both the memory-image constructor and ReadKELFile must
    // accept this form and return the texels unchanged.
    CKELTexture fromMemory(v1.data(), v1.size());
    ASSERT_FALSE(fromMemory.IsEmpty());
    EXPECT_EQ(fromMemory.pixelFormat, StandardPixelTypeRGBA8);
    EXPECT_EQ(fromMemory.width, 2u);
    EXPECT_EQ(BufferOf(fromMemory), Ramp(8, 1));
    CKELTexture fromFile;
    ASSERT_TRUE(fromFile.ReadKELFile(v1.data(), v1.size()));
    EXPECT_EQ(BufferOf(fromFile), Ramp(8, 1));

    // Version 2, a cube map with two MIP levels (4 x 4 and 2 x 2, 8-bit a8):
    // legacy order is face by face, each face with all of its levels.
    ByteBuilder v2;
    // The first word 52 selects version 2. The fourth word 1 adds a second MIP level, 6 * 20 is
    // the data size of six faces of 16 + 4 bytes, and the last header word 6 counts the surfaces.
    v2.U32(52).U32(4).U32(4).U32(1).U32(0x1B | 0x1000 | 0x100).U32(6 * 20).U32(8);
    v2.U32(0).U32(0).U32(0).U32(0).U32(0x214C454B).U32(6);
    // Face f writes 16 bytes of f for its 4 x 4 level, then 4 bytes of 0x80 + f for its 2 x 2
    // level.
    for (uint8_t face = 0; face < 6; ++face)
        v2.Fill(16, uint8_t(face)).Fill(4, uint8_t(0x80 + face));
    CKELTexture cube(v2.bytes.data(), v2.bytes.size());
    ASSERT_FALSE(cube.IsEmpty());
    EXPECT_EQ(cube.numFaces, 6u);
    EXPECT_EQ(cube.numArrayMembers, 1u);
    EXPECT_EQ(cube.numMipMaps, 2u);
    // Loading must regroup the data into level order: all six 16-byte faces, then all six 4-byte
    // faces.
    ByteBuilder versionThreeOrder;
    for (uint8_t face = 0; face < 6; ++face)
        versionThreeOrder.Fill(16, face);
    for (uint8_t face = 0; face < 6; ++face)
        versionThreeOrder.Fill(4, uint8_t(0x80 + face));
    EXPECT_EQ(BufferOf(cube), versionThreeOrder.bytes);

    // 12 is not a known first word, so the 64-byte image is refused.
    const std::vector<uint8_t> twelve = ByteBuilder().U32(12).Fill(60, 0).bytes;
    EXPECT_TRUE(CKELTexture(twelve.data(), twelve.size()).IsEmpty());
}

TEST(KELContainer, MemoryImagePassesOverEmptyBlocks)
{
    // The declared area of 13 + 12 + 14 = 39 bytes includes a 12-byte block of size 0. The memory
    // image skips that block, so metaDataSize is 27 and key 2 is absent.
    const std::vector<uint8_t> bytes = ByteBuilder()
                                           .Header(StandardPixelTypeRGBA8.PixelTypeID, 1, 1, 1, 1, 1, 1, 13 + 12 + 14)
                                           .Block(1, 1, {7})
                                           .Block(1, 2, {})
                                           .Block(1, 3, {8, 9})
                                           .Raw({1, 2, 3, 4})
                                           .bytes;
    CKELTexture loaded(bytes.data(), bytes.size());
    ASSERT_FALSE(loaded.IsEmpty());
    EXPECT_EQ(loaded.GetMetaDataBlock(1, 1).data, std::vector<uint8_t>{7});
    EXPECT_FALSE(loaded.HasMetaData(1, 2));
    EXPECT_EQ(loaded.GetMetaDataBlock(1, 3).data, (std::vector<uint8_t>{8, 9}));
    EXPECT_EQ(loaded.metaDataSize, 13u + 14);
    EXPECT_EQ(BufferOf(loaded), (std::vector<uint8_t>{1, 2, 3, 4}));
}

namespace
{
// In this table only the zero-size block case sets memoryLoads; loading from a file must still
// fail for it.
struct MalformedCase
{
    const char* name;
    std::vector<uint8_t> bytes;
    // A memory image passes over blocks of size 0; a file refuses them.
    bool memoryLoads = false;
};

std::vector<MalformedCase> MalformedCases()
{
    const uint64_t rgba8 = StandardPixelTypeRGBA8.PixelTypeID;
    // A 2 x 2 RGBA8 image without meta data, 52 header bytes and 16 texel bytes, which several
    // cases cut short or prefix.
    const std::vector<uint8_t> valid = ByteBuilder().Header(rgba8, 2, 2, 1, 1, 1, 1, 0).Raw(Ramp(16)).bytes;
    // After the pixel type, the header fields are width, height, depth, array members, faces,
    // levels and meta data size.
    const auto header = [&](auto... fields) { return ByteBuilder().Header(rgba8, fields...); };
    const std::vector<uint8_t> etc1sGlobal = GlobalData({{8, 0}});
    // A 4 x 4 ETC1S image with one 8-byte share, the given global data, and `data` bytes of 0x55
    // after it. The 12 in the size field covers the block's own code, key and size.
    const auto etc1s = [&](const std::vector<uint8_t>& global, size_t data) {
        return ByteBuilder()
            .Header(BASISU_ETC1S, 4, 4, 1, 1, 1, 1, uint32_t(12 + global.size()))
            .Block(VorluneFourCC, SupercompressionGlobalData, global)
            .Fill(data, 0x55)
            .bytes;
    };
    // 32767 x 32767 RGBA8 needs 4,294,705,156 bytes, just below 2^32 but far more than the 16
    // present. Two counts of 0x7FFFFFFF multiply past 32 bits. The 4 x 4 ETC1S share is 8 bytes,
    // so a 9-byte slice overflows it, and 7 data bytes for an 8-byte slice fall short.
    return {
        {"no bytes", {}},
        {"shorter than the first word", {0x4B, 0x45, 0x4C}},
        {"unknown first word 0", ByteBuilder().U32(0).Raw(valid).bytes},
        {"unknown first word 12", ByteBuilder().U32(12).Fill(80, 1).bytes},
        {"truncated header", std::vector<uint8_t>(valid.begin(), valid.begin() + 30)},
        {"zero-size block", header(2, 2, 1, 1, 1, 1, 12).Block(1, 1, {}).Raw(Ramp(16)).bytes, true},
        {"block overruns its declared area", header(2, 2, 1, 1, 1, 1, 16).U32(1).U32(1).U32(100).Fill(4, 0).Raw(Ramp(16)).bytes},
        {"block head cut by the declared area", header(2, 2, 1, 1, 1, 1, 8).U32(1).U32(1).Raw(Ramp(16)).bytes},
        {"block area larger than the file", header(2, 2, 1, 1, 1, 1, 0xFFFFFFF0u).Raw(Ramp(16)).bytes},
        {"block size past the file", header(2, 2, 1, 1, 1, 1, 16).U32(1).U32(1).U32(0xFFFFFFFFu).Fill(4, 0).bytes},
        {"huge dimensions", header(0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1, 1, 1, 0).Raw(Ramp(16)).bytes},
        {"huge array and face counts", header(2, 2, 1, 0x7FFFFFFFu, 0x7FFFFFFFu, 1, 0).Raw(Ramp(16)).bytes},
        {"size just below 4 GiB, tiny file", header(32767, 32767, 1, 1, 1, 1, 0).Raw(Ramp(16)).bytes},
        {"truncated data", std::vector<uint8_t>(valid.begin(), valid.end() - 1)},
        {"no data", std::vector<uint8_t>(valid.begin(), valid.begin() + 52)},
        {"absurd MIP count", header(2, 2, 1, 1, 1, 1000, 0).Raw(Ramp(64)).bytes},
        {"no MIP levels", header(2, 2, 1, 1, 1, 0, 0).Raw(Ramp(16)).bytes},
        {"no array members", header(2, 2, 1, 0, 1, 1, 0).Raw(Ramp(16)).bytes},
        {"unset pixel format", ByteBuilder().Header(NumCompressedPixelFormats, 2, 2, 1, 1, 1, 1, 0).Raw(Ramp(16)).bytes},
        {"KELTC HDR volume", ByteBuilder().Header(KELTCII_HDR_8bpp, 4, 4, 2, 1, 1, 1, 0).Raw(Ramp(32)).bytes},
        {"KELTC HDR with 2^28 faces, one surface of data", ByteBuilder().Header(KELTCII_HDR_8bpp, 4, 4, 1, 1, 0x0FFFFFFFu, 1, 0).Raw(Ramp(16)).bytes},
        {"KELTC HDR data cut short", ByteBuilder().Header(KELTCII_HDR_8bpp, 4, 4, 1, 1, 1, 1, 0).Raw(Ramp(15)).bytes},
        {"ETC1S without global data", ByteBuilder().Header(BASISU_ETC1S, 4, 4, 1, 1, 1, 1, 0).Raw(Ramp(8)).bytes},
        {"ETC1S slice longer than its share", etc1s(GlobalData({{9, 0}}), 9)},
        {"ETC1S slice cut short", etc1s(etc1sGlobal, 7)},
        {"ETC1S global data without descriptors", etc1s(GlobalData({}), 8)},
        {"ETC1S codebook lengths past the block", etc1s(ByteBuilder().U16(1).U16(1).U32(0xFFFFFF00u).U32(0xFF).U32(0).U32(0).Fill(20, 0).bytes, 8)},
        {"legacy v1 header cut short", ByteBuilder().U32(44).Fill(20, 0).bytes},
        {"legacy v2 data cut short", ByteBuilder().U32(52).U32(2).U32(2).U32(0).U32(0x12).Fill(24, 0).U32(0x214C454B).U32(1).Fill(15, 0).bytes},
        {"legacy MIP count that wraps", ByteBuilder().U32(44).U32(2).U32(2).U32(0xFFFFFFFFu).U32(0x12).Fill(24, 0).Fill(16, 0).bytes},
        {"legacy unknown pixel type", ByteBuilder().U32(44).U32(2).U32(2).U32(0).U32(0xFE).Fill(24, 0).Fill(64, 0).bytes},
        {"legacy huge surface count", ByteBuilder().U32(52).U32(2).U32(2).U32(0).U32(0x12).Fill(24, 0).U32(0x214C454B).U32(0xFFFFFFFFu).Fill(16, 0).bytes},
    };
}
} // namespace

// Every case runs through the memory-image constructor, the file reader and
// the load-by-extension path; with AddressSanitizer an exact-size heap copy
// of the bytes shows any read past their end.
TEST(KELContainer, MalformedInputsFailWithoutReadingPastTheirEnd)
{
    testsupport::TempFolder folder;
    CKELTexture original(TextureHeader(StandardPixelTypeRGBA8, 1, 1));
    FillBuffer(original, {1, 2, 3, 4});
    for (const MalformedCase& c : MalformedCases())
    {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
        // memcpy is skipped when there are no bytes, because data() of an empty vector may be
        // null.
        if (!c.bytes.empty())
            std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());

        const CKELTexture fromMemory(exact.get(), c.bytes.size());
        EXPECT_EQ(fromMemory.IsEmpty(), !c.memoryLoads);

        // Starting from a loaded texture rather than an empty one lets the checks tell an
        // untouched texture from one reset by the failed read.
        CKELTexture reused(original);
        EXPECT_FALSE(reused.ReadKELFile(exact.get(), c.bytes.size()));
        ExpectSameHeader(reused, original); // a failed read changes nothing
        EXPECT_EQ(BufferOf(reused), BufferOf(original));

        const std::string path = folder.File("malformed.kel");
        testsupport::WriteFileBytes(path, c.bytes);
        // Loading by path refuses even the zero-size block that the memory image accepts, and
        // leaves no buffer.
        const CKELTexture fromFile(path);
        EXPECT_TRUE(fromFile.IsEmpty());
        EXPECT_EQ(fromFile.GetBufferSize(), 0u);
    }
    // A null pointer with a nonzero size must give an empty texture.
    EXPECT_TRUE(CKELTexture(nullptr, 100).IsEmpty());
}

// Every strict prefix of a valid image is refused (each byte of these images
// is needed), and overwriting any header or block word with extreme values
// gives either a refusal or a texture whose buffer matches its header.
TEST(KELContainer, CutAndCorruptedImagesAreRefusedOrConsistent)
{
    std::vector<std::vector<uint8_t>> images;
    // 3 x 5 RGBA8 with two levels, plus a border block.
    CKELTexture plain(TextureHeader(StandardPixelTypeRGBA8, 3, 5, 1, 2));
    FillBuffer(plain, Ramp(size_t(plain.GetBufferSize())));
    plain.SetBorder(1, 0, 2);
    images.push_back(WriteKEL(plain));
    CKELTexture hdr(TextureHeader(PixelType(KELTCI_HDR_6bpp), 8, 8, 1, 2));
    FillBuffer(hdr, Ramp(size_t(hdr.GetBufferSize())));
    images.push_back(WriteKEL(hdr));
    // 4 x 8 ETC1S with two members has 16-byte shares; slice lengths of 5 + 2 and 16 fit them.
    CKELTexture etc1s(TextureHeader(PixelType(BASISU_ETC1S), 4, 8, 1, 1, 2));
    etc1s.AddMetaData(MetaDataBlock(VorluneFourCC, SupercompressionGlobalData, GlobalData({{5, 2}, {16, 0}})));
    FillBuffer(etc1s, Ramp(32));
    images.push_back(WriteKEL(etc1s));
    // A legacy version 2 image: 2 x 2 RGBA8 with two levels, 16 + 4 = 20 data bytes and one
    // surface.
    images.push_back(ByteBuilder()
                         .U32(52).U32(2).U32(2).U32(1).U32(0x12 | 0x100).U32(20).U32(32)
                         .U32(0).U32(0).U32(0).U32(0).U32(0x214C454B).U32(1)
                         .Raw(Ramp(20))
                         .bytes);

    // The values cover zero, small counts, both sides of 2^31 and the largest 32-bit value.
    const uint32_t extremes[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    for (size_t n = 0; n < images.size(); ++n)
    {
        SCOPED_TRACE(n);
        const std::vector<uint8_t>& image = images[n];
        ASSERT_FALSE(CKELTexture(image.data(), image.size()).IsEmpty());
        // Lengths run from 0 to one less than the full size, so every strict prefix is tried, the
        // empty one included.
        for (size_t length = 0; length < image.size(); ++length)
        {
            const std::unique_ptr<uint8_t[]> prefix(new uint8_t[length]);
            std::memcpy(prefix.get(), image.data(), length);
            ASSERT_TRUE(CKELTexture(prefix.get(), length).IsEmpty()) << length;
        }
        // Corruption reaches at most the first 116 bytes, the 52-byte header and up to 64 bytes
        // after it, in 4-byte steps. Word 0 is left alone because it selects the container
        // version.
        const size_t words = std::min<size_t>(image.size(), 52 + 64) / 4;
        for (size_t word = 1; word < words; ++word)
            for (const uint32_t value : extremes)
            {
                std::unique_ptr<uint8_t[]> corrupted(new uint8_t[image.size()]);
                std::memcpy(corrupted.get(), image.data(), image.size());
                std::memcpy(corrupted.get() + 4 * word, &value, 4);
                const CKELTexture loaded(corrupted.get(), image.size());
                // A load that succeeds is accepted only when its buffer agrees with its header.
                EXPECT_TRUE(loaded.IsEmpty() || loaded.HeaderMatchesBuffer()) << word << " " << value;
            }
    }
}
