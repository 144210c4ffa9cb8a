// Loading and saving through the C-style API: creation from files and memory
// images, saving, and what a header that no longer matches its buffer does
// to them. The version-3 files are checked byte by byte.

#include "Support/APITestHandles.h"
#include "Support/ContainerTestSupport.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Each test gets a fresh fixture, so the testsupport::TempFolder member is new per test and PathOf
// names files inside it; one test's files never meet another test's files.
class APIFiles : public testing::Test
{
protected:
    std::string PathOf(const std::string& name) const { return folder.File(name); }

    // Reads four bytes at offset as a uint32_t in the host's byte order, and memcpy avoids an
    // unaligned load. There is no bounds check, so offset + 4 must not pass bytes.size().
    static uint32_t U32(const std::vector<uint8_t>& bytes, size_t offset)
    {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    }

    // A 4 x 2 RGBA8888 texture with two MIP levels whose bytes count up.
    static TexturePtr MakeRampTexture()
    {
        // Level 0 is 4 x 2 x 4 = 32 bytes and level 1 (2 x 1) 8 more, so the 40 ramp bytes fill
        // both levels exactly; the tests below find 1 as the first byte and 40 as the last.
        const std::vector<uint8_t> bytes = testsupport::Ramp(40, 1);
        return TexturePtr(CreateTexture(MakeHeader(RGBA8888, 4, 2, 1, 2).get(), bytes.data(), bytes.size()));
    }

    testsupport::TempFolder folder;
};

} // namespace

TEST_F(APIFiles, SaveAndLoadRoundTrip)
{
    TexturePtr texture = MakeRampTexture();
    ASSERT_TRUE(texture);
    SetTextureCubeMapOrder(GetTextureHeader(texture.get()), "XxYyZz");
    const std::string path = PathOf("ramp.kel");
    ASSERT_TRUE(SaveToFile(texture.get(), path.c_str()));

    const std::vector<uint8_t> file = testsupport::ReadFileBytes(path);
    // 52 header bytes, then the cube-map block: 12 bytes of code, key and size at offsets 52, 56
    // and 60, plus the six order characters at 64 to 69. That makes the 18 stored at offset 48,
    // and texture data starts at 70.
    ASSERT_EQ(file.size(), 52u + 18u + 40u);
    EXPECT_EQ(U32(file, 0), OwnCode);
    EXPECT_EQ(U32(file, 24), 2u); // height
    EXPECT_EQ(U32(file, 28), 4u); // width
    EXPECT_EQ(U32(file, 48), 18u);
    EXPECT_EQ(U32(file, 56), uint32_t(CubeMapOrder));
    EXPECT_EQ(std::string(file.begin() + 64, file.begin() + 70), "XxYyZz");
    EXPECT_EQ(file[70], 1);
    EXPECT_EQ(file.back(), 40);

    // The same checks run on the file loader and on the memory-image loader, so both must read the
    // bytes written above alike.
    for (const TexturePtr& loaded : {TexturePtr(CreateTextureFromFile(path.c_str())),
                                     TexturePtr(CreateTextureFromData(file.data(), file.size()))})
    {
        ASSERT_TRUE(loaded);
        TextureHeaderHandle header = GetTextureHeader(loaded.get());
        EXPECT_EQ(GetTextureWidth(header, 0), 4u);
        EXPECT_EQ(GetTextureNumMipMapLevels(header), 2u);
        EXPECT_EQ(GetTextureNumFaces(header), 1u);
        EXPECT_TRUE(TextureHasMetaData(header, OwnCode, CubeMapOrder));
        EXPECT_EQ(std::memcmp(GetTextureDataPtr(loaded.get(), 0, 0, 0, 0), file.data() + 70, 40), 0);
    }
}

TEST_F(APIFiles, CreationFailsOnBadInput)
{
    EXPECT_EQ(CreateTextureFromFile(PathOf("missing.kel").c_str()), nullptr);
    EXPECT_EQ(CreateTextureFromFile(PathOf("missing.png").c_str()), nullptr);
    EXPECT_EQ(CreateTextureFromFile(nullptr), nullptr);
    EXPECT_EQ(CreateTextureFromData(nullptr, 100), nullptr);

    const std::string corrupt = PathOf("corrupt.png");
    // Ten bytes that open like a PNG signature but end long before any image, so the PNG path has
    // to fail rather than return a texture.
    testsupport::WriteFileBytes(corrupt, {0x89, 'P', 'N', 'G', 0, 1, 2, 3, 4, 5});
    EXPECT_EQ(CreateTextureFromFile(corrupt.c_str()), nullptr);

    TexturePtr texture = MakeRampTexture();
    const std::string good = PathOf("good.kel");
    ASSERT_TRUE(SaveToFile(texture.get(), good.c_str()));
    const std::vector<uint8_t> file = testsupport::ReadFileBytes(good);

    // Meta data that claims more bytes than the file holds.
    std::vector<uint8_t> brokenMeta = file;
    // Offset 48 is the low byte of the meta-data size, so 200 puts the data start at 252, past the
    // end of the 110-byte file.
    brokenMeta[48] = 200;
    const std::string broken = PathOf("broken.kel");
    testsupport::WriteFileBytes(broken, brokenMeta);
    EXPECT_EQ(CreateTextureFromFile(broken.c_str()), nullptr);
    EXPECT_EQ(CreateTextureFromData(brokenMeta.data(), brokenMeta.size()), nullptr);

    // Every cut of the memory image either fails or gives a whole texture;
    // nothing past the given length is read.
    for (size_t length = 0; length < file.size(); ++length)
    {
        // Lengths run from 0 to 109, one short of the whole file, and each cut is copied into a
        // buffer of exactly that length.
        std::vector<uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(length));
        TexturePtr loaded(CreateTextureFromData(cut.data(), cut.size()));
        if (loaded)
        {
            // Level -1 with all surfaces and faces gives the whole texture's byte count, which
            // must be the full 40 for any cut that loads.
            EXPECT_EQ(GetTextureDataSize(GetTextureHeader(loaded.get()), -1, true, true), 40u) << length;
        }
    }
}

TEST_F(APIFiles, MismatchedHeaderRefusesSaves)
{
    TexturePtr texture = MakeRampTexture();
    TextureHeaderHandle header = GetTextureHeader(texture.get());
    const std::string existing = PathOf("existing.kel");
    ASSERT_TRUE(SaveToFile(texture.get(), existing.c_str()));
    const std::vector<uint8_t> before = testsupport::ReadFileBytes(existing);

    // Height 64 makes the header describe far more than the 40 bytes held, so all three saves must
    // fail, leave the existing file as it was and create no new files.
    SetTextureHeight(header, 64);
    EXPECT_FALSE(SaveToFile(texture.get(), existing.c_str()));
    EXPECT_FALSE(SaveToFile(texture.get(), PathOf("new.kel").c_str()));
    EXPECT_FALSE(SaveToLegacyFile(texture.get(), PathOf("legacy.kel").c_str(), 4));
    EXPECT_EQ(testsupport::ReadFileBytes(existing), before);
    EXPECT_FALSE(fs::exists(PathOf("new.kel")));
    EXPECT_FALSE(fs::exists(PathOf("legacy.kel")));

    // Back at height 2 the same texture saves again, so the refusal follows the header as it
    // stands at each call.
    SetTextureHeight(header, 2);
    EXPECT_TRUE(SaveToFile(texture.get(), PathOf("new.kel").c_str()));
    EXPECT_FALSE(SaveToFile(texture.get(), nullptr));
}

TEST_F(APIFiles, LegacyContainerRoundTrip)
{
    TexturePtr texture = MakeRampTexture();
    const std::string path = PathOf("legacy.kel");
    ASSERT_TRUE(SaveToLegacyFile(texture.get(), path.c_str(), 4)); // OpenGL
    const std::vector<uint8_t> file = testsupport::ReadFileBytes(path);
    ASSERT_GE(file.size(), 52u + 40u);
    EXPECT_EQ(U32(file, 0), 52u);         // version-2 header size
    EXPECT_EQ(U32(file, 16) & 0xFF, 0x12u); // r8g8b8a8 in the OpenGL numbering
    TexturePtr loaded(CreateTextureFromFile(path.c_str()));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(GetTexturePixelFormat(GetTextureHeader(loaded.get())), RGBA8888);
    EXPECT_EQ(std::memcmp(GetTextureDataPtr(loaded.get(), 0, 0, 0, 0),
                          GetTextureDataPtr(texture.get(), 0, 0, 0, 0), 40), 0);

    // API codes 0, 8 and 99 are refused, and a refused save leaves no file behind.
    for (uint32_t api : {0u, 8u, 99u})
    {
        const std::string other = PathOf("api" + std::to_string(api) + ".kel");
        EXPECT_FALSE(SaveToLegacyFile(texture.get(), other.c_str(), api)) << api;
        EXPECT_FALSE(fs::exists(other)) << api;
    }
}

TEST_F(APIFiles, PaddingAlignsTheSavedData)
{
    for (uint32_t padding : {4u, 16u, 32u, 100u})
    {
        SCOPED_TRACE(testing::Message() << "padding " << padding);
        TexturePtr texture = MakeRampTexture();
        SetTextureBorder(GetTextureHeader(texture.get()), 1, 2, 3); // 24 bytes of meta data
        AddPaddingMetaData(texture.get(), padding);
        const std::string path = PathOf("padded" + std::to_string(padding) + ".kel");
        ASSERT_TRUE(SaveToFile(texture.get(), path.c_str()));

        const std::vector<uint8_t> file = testsupport::ReadFileBytes(path);
        // The data starts after the 52-byte header and the meta-data size stored at offset 48.
        const uint32_t dataStart = 52 + U32(file, 48);
        ASSERT_EQ(file.size(), dataStart + 40u);
        EXPECT_EQ(dataStart % padding, 0u);
        EXPECT_EQ(file[dataStart], 1);
        // The padding block comes last (key 5 after key 4) and is all zeros.
        if (dataStart > 52 + 24)
        {
            // When a padding block is present, the border block ends at 76, so the padding block's
            // code, key and size sit at 76, 80 and 84 and its zeros start at 88. For example, data
            // starting at 96 gives a size of 96 - 88 = 8.
            EXPECT_EQ(U32(file, 76), OwnCode);
            EXPECT_EQ(U32(file, 80), uint32_t(Padding));
            EXPECT_EQ(U32(file, 84), dataStart - 88);
            for (uint32_t i = 88; i < dataStart; ++i)
                ASSERT_EQ(file[i], 0) << i;
        }
        TexturePtr loaded(CreateTextureFromFile(path.c_str()));
        ASSERT_TRUE(loaded);
        // Byte 39 of the loaded data is 40, the ramp's last value, so the padding shifted no
        // texture bytes.
        EXPECT_EQ(GetTextureDataPtr(loaded.get(), 0, 0, 0, 0)[39], 40);
    }
}
