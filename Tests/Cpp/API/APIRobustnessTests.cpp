// Header values at the edges of their types, through the C-style API: sizes
// that pass 64 bits, MIP counts far past the chain, blocks emptied by their
// setters.

#include "Support/APITestHandles.h"
#include "VorluneEnums.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

constexpr uint32_t MaxU32 = 0xFFFFFFFFu;

struct HugeShape
{
    const char* name;
    uint64_t format;
    uint32_t width, height;
};

} // namespace

// Rounded to whole blocks, these shapes have areas (or byte counts) of 2^64
// or more: a size worked out in wrapping 64-bit arithmetic came out small,
// and the first was even taken as a texture of 1088 bytes.
TEST(APIRobustness, ShapesWhoseSizePasses64BitsHaveNoSize)
{
    const HugeShape shapes[] = {
        {"HDR 8 bpp, 8 x area wraps to 1088 bytes", KELTCI_HDR_8bpp, 537994120u, 4286000392u},
        {"HDR 8 bpp, area exactly 2^64", KELTCI_HDR_8bpp, MaxU32, MaxU32},
        {"HDR 6 bpp", KELTCII_HDR_6bpp, MaxU32 - 3, MaxU32},
        {"BC1, area exactly 2^64", BC1, MaxU32, MaxU32},
        {"ETC1", ETC1, MaxU32 - 2, MaxU32 - 2},
    };
    for (const HugeShape& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        HeaderPtr header = MakeHeader(shape.format, shape.width, shape.height);
        EXPECT_EQ(GetTextureDataSize(header.get(), -1, true, true), 0u);
        EXPECT_EQ(GetTextureDataSize(header.get(), 0, false, false), 0u);
        EXPECT_EQ(CreateTexture(header.get(), nullptr, 0), nullptr);
    }
}

// Every level from the 32nd on is 1 x 1 x 1, so even 2^32 - 1 levels are
// answered at once. Their sum passes 4 GiB: it is answered as 0, never as a
// wrapped 32-bit size.
TEST(APIRobustness, AbsurdMipCountsAreCountedNotWalked)
{
    HeaderPtr header = MakeHeader(RGBA8888, 4, 4);
    SetTextureNumMIPLevels(header.get(), MaxU32);
    // 64 + 16 + 4 bytes, then 2^32 - 4 levels of 4 bytes: 16 GiB + 68 bytes.
    EXPECT_EQ(GetTextureDataSize(header.get(), -1, true, true), 0u);
    EXPECT_EQ(GetTextureSize(header.get(), -1, true, true), 0u);
    EXPECT_EQ(GetTextureDataSize(header.get(), 0x7FFFFFFF, false, false), 4u);
    EXPECT_EQ(GetTextureDataSize(header.get(), 2, false, false), 4u);
    EXPECT_EQ(CreateTexture(header.get(), nullptr, 0), nullptr); // more levels than the chain has
}

// A container cannot store a block without data, so an empty atlas or cube
// map order removes its block instead of leaving one that fails every save.
TEST(APIRobustness, EmptyAtlasAndCubeMapOrderRemoveTheirBlocks)
{
    TexturePtr texture(CreateTexture(MakeHeader(RGBA8888, 4, 4, 1, 1, 1, 6).get(), nullptr, 0));
    ASSERT_NE(texture, nullptr);
    TextureHeaderHandle header = GetTextureHeader(texture.get());
    const float atlas[2] = {0.25f, 0.5f};
    SetTextureAtlas(header, atlas, 2);
    SetTextureCubeMapOrder(header, "XxYyZz");
    ASSERT_EQ(GetTextureMetaDataSize(header), 2u * 12u + 8u + 6u);

    SetTextureAtlas(header, atlas, 0);
    SetTextureCubeMapOrder(header, "");
    EXPECT_FALSE(TextureHasMetaData(header, OwnCode, TextureAtlasCoords));
    EXPECT_FALSE(TextureHasMetaData(header, OwnCode, CubeMapOrder));
    EXPECT_EQ(GetTextureMetaDataSize(header), 0u);

    SetTextureCubeMapOrder(header, "Zz");
    SetTextureCubeMapOrder(header, nullptr);
    EXPECT_FALSE(TextureHasMetaData(header, OwnCode, CubeMapOrder));
    const std::string path = ::testing::TempDir() + "APIRobustnessCleared.kel";
    EXPECT_TRUE(SaveToFile(texture.get(), path.c_str()));
    TexturePtr loaded(CreateTextureFromFile(path.c_str()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(GetTextureMetaDataSize(GetTextureHeader(loaded.get())), 0u);
    std::remove(path.c_str());
}
