// The C-style header API, driven only through its handles as the Python
// module drives it.

#include "Support/APITestHandles.h"
#include "VorluneEnums.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// VorluneEnums.h also compiles as C (Tests/C/APIHeaderCheck.c); C++ callers
// keep the fixed underlying types and the scoped enums.
static_assert(std::is_same_v<std::underlying_type_t<VorlunePixelFormat>, uint64_t>);
// Of these enums only VorlunePixelFormat, asserted just above, is 64-bit; each of the others is
// checked as uint32_t.
static_assert(std::is_same_v<std::underlying_type_t<VorluneVariableType>, uint32_t>);
static_assert(std::is_same_v<std::underlying_type_t<VorluneColourSpace>, uint32_t>);
static_assert(std::is_same_v<std::underlying_type_t<VorluneChannelName>, uint32_t>);
static_assert(std::is_same_v<std::underlying_type_t<VorluneMetaData>, uint32_t>);
// From here on the enums are also checked as not converting implicitly to uint32_t, as a scoped
// enum requires, so C++ callers must cast them.
static_assert(std::is_same_v<std::underlying_type_t<VorluneAxis>, uint32_t> &&
              !std::is_convertible_v<VorluneAxis, uint32_t>);
static_assert(std::is_same_v<std::underlying_type_t<VorluneOrientation>, uint32_t> &&
              !std::is_convertible_v<VorluneOrientation, uint32_t>);
static_assert(std::is_same_v<std::underlying_type_t<VorluneResizeMode>, uint32_t> &&
              !std::is_convertible_v<VorluneResizeMode, uint32_t>);
static_assert(std::is_same_v<std::underlying_type_t<VorluneLegacyApi>, uint32_t> &&
              !std::is_convertible_v<VorluneLegacyApi, uint32_t>);
static_assert(std::is_same_v<std::underlying_type_t<VorluneCompressorQuality>, uint32_t> &&
              !std::is_convertible_v<VorluneCompressorQuality, uint32_t>);
// VorlunePixelFormatBC4 and VorluneFourCC are typed const variables rather than enumerators, so
// their types are fixed as uint64_t and uint32_t.
static_assert(std::is_same_v<decltype(VorlunePixelFormatBC4), const uint64_t> &&
              std::is_same_v<decltype(VorluneFourCC), const uint32_t>);

namespace
{

// Adds a block whose bytes live in a buffer of exactly their size, so that a
// getter reading past them is caught by AddressSanitizer.
void AddBlock(TextureHeaderHandle header, uint32_t code, uint32_t key, std::vector<uint8_t> bytes)
{
    // The record points into the by-value vector, which is freed when this helper returns, so
    // later reads of the block depend on AddMetaData keeping its own bytes. ASSERT_TRUE here ends
    // only this helper, not the calling test.
    MetaDataBlockRecord block{code, key, uint32_t(bytes.size()), bytes.data()};
    ASSERT_TRUE(AddMetaData(header, &block));
}

// Allocators for GetMetaDataBlock: one backed by std::malloc, whose result the caller frees with
// std::free, and one that always returns null to drive the failed-allocation path.
void* MallocAllocator(uint32_t size) { return std::malloc(size); }
void* FailingAllocator(uint32_t) { return nullptr; }

} // namespace

TEST(APIHeader, DefaultsAndWidthBeforeHeight)
{
    TextureHeaderParams params;
    // Filling the struct with 0xAB first means any field the defaults call skips would still hold
    // 0xAB bytes and fail its check.
    std::memset(&params, 0xAB, sizeof(params));
    SetDefaultTextureHeaderParams(&params);
    EXPECT_EQ(params.pixelFormat, RGBA8888);
    EXPECT_EQ(params.width, 1u);
    EXPECT_EQ(params.height, 1u);
    EXPECT_EQ(params.depth, 1u);
    EXPECT_EQ(params.numMipMaps, 1u);
    EXPECT_EQ(params.numArrayMembers, 1u);
    EXPECT_EQ(params.numFaces, 1u);
    EXPECT_EQ(params.colourSpace, uint32_t(sRGB));
    EXPECT_EQ(params.channelType, uint32_t(UnsignedByteNorm));
    EXPECT_FALSE(params.preMultiplied);

    params.width = 16;
    params.height = 8;
    params.depth = 2;
    params.preMultiplied = true;
    params.colourSpace = Linear;
    params.channelType = SignedFloat;
    // Width, height and depth differ (16, 8 and 2), so a swapped pair would show in the getters.
    HeaderPtr header(CreateTextureHeader(&params));
    ASSERT_TRUE(header);
    EXPECT_EQ(GetTextureWidth(header.get(), 0), 16u);
    EXPECT_EQ(GetTextureHeight(header.get(), 0), 8u);
    EXPECT_EQ(GetTextureDepth(header.get(), 0), 2u);
    EXPECT_TRUE(GetTextureIsPreMultiplied(header.get()));
    EXPECT_FALSE(GetTextureIsFileCompressed(header.get()));
    EXPECT_EQ(GetColourSpace(header.get()), uint32_t(Linear));
    EXPECT_EQ(GetTextureChannelType(header.get()), uint32_t(SignedFloat));
    EXPECT_EQ(GetTexturePixelFormat(header.get()), RGBA8888);
    EXPECT_EQ(GetTextureMetaDataSize(header.get()), 0u);
    EXPECT_EQ(GetTextureChannelCount(header.get()), 4u);
    EXPECT_EQ(GetTextureBitsPerPixel(header.get()), 32u);
    // A null params pointer yields no header, and destroying a null header must return without
    // effect.
    EXPECT_EQ(CreateTextureHeader(nullptr), nullptr);
    DestroyTextureHeader(nullptr);
}

TEST(APIHeader, SizesPerLevelAndFormat)
{
    struct Case
    {
        uint64_t format;
        uint32_t width, height, depth, mips, members, faces;
        int32_t mipLevel;
        bool allSurfaces, allFaces;
        uint32_t texels, bytes;
    };
    // Each row gives the texels from GetTextureSize and the bytes from GetTextureDataSize for one
    // level choice, where -1 means every level.
    const Case cases[] = {
        {RGBA8888, 4, 4, 1, 1, 1, 1, -1, true, true, 16, 64},
        // 4x4 + 2x2 + 1x1 texels, times 2 members and 6 faces.
        {RGBA8888, 4, 4, 1, 3, 2, 6, -1, true, true, 21 * 12, 21 * 12 * 4},
        {RGBA8888, 4, 4, 1, 3, 2, 6, 1, false, false, 4, 16},
        {RGBA8888, 4, 4, 1, 3, 2, 6, 1, true, false, 8, 32},
        {RGBA8888, 4, 4, 1, 3, 2, 6, 3, true, true, 0, 0}, // past the last level
        {RGBA8888, 5, 3, 2, 2, 1, 1, 1, true, true, 2, 8},  // 2 x 1 x 1
        // DXT1: 4 bits per texel, whole 4x4 blocks.
        {DXT1, 6, 6, 1, 1, 1, 1, -1, true, true, 64, 32},
        // ASTC has no whole bits per pixel.
        {ASTC_4x4, 4, 4, 1, 1, 1, 1, -1, true, true, 0xFFFFFFFFu, 16},
        {ASTC_4x4, 4, 4, 1, 1, 1, 1, 5, true, true, 0xFFFFFFFFu, 0},
        // 65536 x 65537 RGBA32F holds 16 GiB + 1 MiB: no 32-bit size, so 0
        // (it used to wrap to 1 MiB); its level 5, 2048 x 2048, fits.
        {0x2020202061626772ull, 65536, 65537, 1, 17, 1, 1, -1, true, true, 0, 0},
        {0x2020202061626772ull, 65536, 65537, 1, 17, 1, 1, 0, false, false, 0, 0},
        {0x2020202061626772ull, 65536, 65537, 1, 17, 1, 1, 5, true, true, 2048 * 2048, 2048 * 2048 * 16},
        {RGBA8888, 65536, 65536, 1, 1, 1, 1, -1, true, true, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " level " << c.mipLevel);
        HeaderPtr header = MakeHeader(c.format, c.width, c.height, c.depth, c.mips, c.members, c.faces);
        // Worked rows: level 1 of 4 x 4 is 2 x 2, which is 4 texels and 16 bytes, doubled to 8 and
        // 32 for two members. 5 x 3 x 2 at level 1 is 2 x 1 x 1. DXT1 6 x 6 rounds up to 8 x 8,
        // which is 64 texels at 4 bits, or 32 bytes. 65536 x 65536 RGBA8888 has 2^32 texels, which
        // no 32-bit count holds, so both values are 0.
        EXPECT_EQ(GetTextureSize(header.get(), c.mipLevel, c.allSurfaces, c.allFaces), c.texels);
        // The ASTC rows expect 0xFFFFFFFF texels at any level, while the bytes follow the level:
        // 16 for the one 4 x 4 block and 0 past the last level.
        EXPECT_EQ(GetTextureDataSize(header.get(), c.mipLevel, c.allSurfaces, c.allFaces), c.bytes);
    }
    HeaderPtr mips = MakeHeader(RGBA8888, 8, 2, 1, 4);
    // Dimensions halve per level and stop at 1, so width 8 gives 1 at level 3 and height 2 gives 1
    // at level 2. Level 4 is past the four levels and gives 0.
    EXPECT_EQ(GetTextureWidth(mips.get(), 3), 1u);
    EXPECT_EQ(GetTextureHeight(mips.get(), 2), 1u);
    EXPECT_EQ(GetTextureWidth(mips.get(), 4), 0u);
    EXPECT_EQ(GetTextureDepth(mips.get(), 4), 0u);

    uint32_t x = 0, y = 0, z = 0;
    GetPixelFormatMinimumDimensions(ASTC_5x4, &x, &y, &z);
    // Packing the values as x * 100 + y * 10 + z checks all three in one compare: 541 is a 5 x 4 x
    // 1 minimum, and 443 below is 4 x 4 x 3.
    EXPECT_EQ(x * 100 + y * 10 + z, 541u);
    HeaderPtr astc3d = MakeHeader(ASTC_4x4x3, 8, 8, 3);
    GetTextureFormatMinDims(astc3d.get(), &x, &y, &z);
    EXPECT_EQ(x * 100 + y * 10 + z, 443u);
    // DXT5 stores 8 bits per texel, twice DXT1's 4.
    EXPECT_EQ(GetPixelFormatBitsPerPixel(DXT5), 8u);
    // A compressed format such as ASTC reports no channel count.
    EXPECT_EQ(GetTextureChannelCount(astc3d.get()), 0u);
    EXPECT_EQ(GetTextureChannelCount(MakeHeader(0x0000000000006772ull, 1, 1).get()), 0u); // not letters
    EXPECT_EQ(GetTextureChannelCount(MakeHeader(0x0000000800000061ull, 1, 1).get()), 1u); // a8
}

TEST(APIHeader, FlagsAndFieldSettersChangeOnlyTheirField)
{
    HeaderPtr header = MakeHeader(RGBA8888, 4, 4);
    // Each flag is set and cleared while the other holds the opposite value, so a setter that
    // disturbed the other flag would fail a check.
    SetTextureIsFileCompressed(header.get(), true);
    SetTextureIsPreMultiplied(header.get(), false);
    EXPECT_TRUE(GetTextureIsFileCompressed(header.get()));
    SetTextureIsPreMultiplied(header.get(), true);
    SetTextureIsFileCompressed(header.get(), false);
    EXPECT_TRUE(GetTextureIsPreMultiplied(header.get()));
    EXPECT_FALSE(GetTextureIsFileCompressed(header.get()));

    SetTextureBorder(header.get(), 1, 2, 3);
    // The size is recorded after the border block is added, so the checks below show that no
    // dimension, count, format or type setter changes the meta data.
    const uint32_t metaDataSize = GetTextureMetaDataSize(header.get());
    SetTextureWidth(header.get(), 9);
    SetTextureHeight(header.get(), 7);
    SetTextureDepth(header.get(), 3);
    SetTextureNumMIPLevels(header.get(), 2);
    SetTextureNumArrayMembers(header.get(), 4);
    SetTextureNumFaces(header.get(), 6);
    SetTexturePixelFormat(header.get(), DXT5);
    SetTextureColourSpace(header.get(), Linear);
    SetTextureChannelType(header.get(), UnsignedShort);
    EXPECT_EQ(GetTextureWidth(header.get(), 0), 9u);
    EXPECT_EQ(GetTextureHeight(header.get(), 0), 7u);
    EXPECT_EQ(GetTextureDepth(header.get(), 0), 3u);
    EXPECT_EQ(GetTextureNumMipMapLevels(header.get()), 2u);
    EXPECT_EQ(GetTextureNumArrayMembers(header.get()), 4u);
    EXPECT_EQ(GetTextureNumFaces(header.get()), 6u);
    EXPECT_EQ(GetTexturePixelFormat(header.get()), uint64_t(DXT5));
    EXPECT_EQ(GetColourSpace(header.get()), uint32_t(Linear));
    EXPECT_EQ(GetTextureChannelType(header.get()), uint32_t(UnsignedShort));
    EXPECT_EQ(GetTextureMetaDataSize(header.get()), metaDataSize);
    EXPECT_TRUE(GetTextureIsPreMultiplied(header.get()));

    // A per-channel block is rewritten by the channel-type setter.
    AddBlock(header.get(), OwnCode, PerChannelType, {1, 2, 3, 4});
    // The block's four entries, 1 to 4, all become SignedShort, and so does the header's channel
    // type.
    SetTextureChannelType(header.get(), SignedShort);
    MetaDataBlockRecord block;
    ASSERT_TRUE(GetMetaDataBlock(header.get(), OwnCode, PerChannelType, &block, MallocAllocator));
    EXPECT_EQ(std::vector<uint8_t>(block.data, block.data + 4), std::vector<uint8_t>(4, SignedShort));
    std::free(block.data);
    EXPECT_EQ(GetTextureChannelType(header.get()), uint32_t(SignedShort));

    HeaderPtr packed = MakeHeader(0x0005060500626772ull, 4, 4); // r5 g6 b5
    EXPECT_TRUE(TextureHasPackedChannelData(packed.get()));
    EXPECT_FALSE(TextureHasPackedChannelData(MakeHeader(RGBA8888, 1, 1).get()));
}

TEST(APIHeader, FixedPayloadBlocks)
{
    HeaderPtr header = MakeHeader(RGBA8888, 64, 64, 1, 1, 1, 6);
    char bumpOrder[5];
    std::memset(bumpOrder, 'x', sizeof(bumpOrder));
    // Before any bump block exists, the order comes back as five zero bytes over the 'x' filler,
    // the scale as 0 and the bump flag as false.
    GetTextureBumpMapOrder(header.get(), bumpOrder);
    EXPECT_EQ(std::string(bumpOrder, 5), std::string(5, '\0'));
    EXPECT_EQ(GetTextureBumpMapScale(header.get()), 0.0f);
    EXPECT_FALSE(GetTextureIsBumpMap(header.get()));

    SetTextureBumpMap(header.get(), 2.0f, "xyz");
    EXPECT_TRUE(GetTextureIsBumpMap(header.get()));
    EXPECT_EQ(GetTextureBumpMapScale(header.get()), 2.0f);
    GetTextureBumpMapOrder(header.get(), bumpOrder);
    EXPECT_EQ(std::string(bumpOrder, 5), std::string("xyz\0\0", 5));
    SetTextureBumpMap(header.get(), 1.5f, "rgbaxyz"); // at most 4 characters
    GetTextureBumpMapOrder(header.get(), bumpOrder);
    EXPECT_EQ(std::string(bumpOrder, 5), std::string("rgba\0", 5));
    // There is one bump block: 12 bytes of code, key and size plus a 4-byte scale and 4 order
    // characters. The second SetTextureBumpMap therefore replaced the first rather than adding a
    // block.
    EXPECT_EQ(GetTextureMetaDataSize(header.get()), 8u + 12u);

    // Eight characters are cut to six, one per face, and a zero byte follows them in the 7-byte
    // buffer.
    SetTextureCubeMapOrder(header.get(), "XxYyZzWw");
    char cubeOrder[7];
    GetTextureCubeMapOrder(header.get(), cubeOrder);
    EXPECT_EQ(std::string(cubeOrder, 7), std::string("XxYyZz\0", 7));
    EXPECT_TRUE(TextureHasMetaData(header.get(), OwnCode, CubeMapOrder));
    SetTextureNumFaces(header.get(), 1); // one face: no order, block or not
    GetTextureCubeMapOrder(header.get(), cubeOrder);
    EXPECT_EQ(std::string(cubeOrder, 7), std::string(7, '\0'));

    TextureOrientationRecord orientation{1, 2, 0};
    // Orientation (1, 2, 0) comes back after the record is overwritten with 9s, so the values come
    // from the header.
    SetTextureOrientation(header.get(), orientation);
    orientation = {9, 9, 9};
    GetTextureOrientation(header.get(), &orientation);
    EXPECT_EQ(orientation.x, 1u);
    EXPECT_EQ(orientation.y, 2u);
    EXPECT_EQ(orientation.z, 0u);
    // A value on the wrong axis sets that other axis's flag.
    SetTextureOrientation(header.get(), TextureOrientationRecord{4, 0, 0});
    GetTextureOrientation(header.get(), &orientation);
    EXPECT_EQ(orientation.x, 0u);
    EXPECT_EQ(orientation.z, 4u);

    // Prefilled with 9 so that the zeros come from the getter while no border block exists.
    uint32_t x = 9, y = 9, z = 9;
    GetTextureBorder(header.get(), &x, &y, &z);
    EXPECT_EQ(x + y + z, 0u);
    SetTextureBorder(header.get(), 1, 2, 3);
    GetTextureBorder(header.get(), &x, &y, &z);
    EXPECT_EQ(x * 100 + y * 10 + z, 123u);

    // Ten floats on a 2D header: 20 members counted, 10 floats handed out.
    const float atlas[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    SetTextureAtlas(header.get(), atlas, 10);
    EXPECT_EQ(GetNumTextureAtlasMembers(header.get()), 20u);
    uint32_t count = 0;
    float* floats = GetTextureAtlasData(header.get(), &count);
    ASSERT_NE(floats, nullptr);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(floats[9], 9.0f);
    floats[0] = 42.0f; // writes reach the block
    EXPECT_EQ(GetTextureAtlasData(header.get(), &count)[0], 42.0f);
    // Once the block is removed, the data getter returns null and a 0 count, and the member count
    // falls to 0.
    RemoveMetaData(header.get(), OwnCode, TextureAtlasCoords);
    EXPECT_EQ(GetTextureAtlasData(header.get(), &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(GetNumTextureAtlasMembers(header.get()), 0u);
}

TEST(APIHeader, ShortBlocksReadWithoutOverread)
{
    HeaderPtr header = MakeHeader(RGBA8888, 8, 8, 1, 1, 1, 6);
    AddBlock(header.get(), OwnCode, BumpData, {0, 0, 0x80}); // 3 of the scale's 4 bytes
    AddBlock(header.get(), OwnCode, BorderData, {5, 0, 0, 0, 7});
    AddBlock(header.get(), OwnCode, CubeMapOrder, {'X', 'x'});
    AddBlock(header.get(), OwnCode, TextureOrientation, {1});
    AddBlock(header.get(), OwnCode, TextureAtlasCoords, {0, 0, 0x80, 0x3F, 1, 2}); // 1.5 floats

    float expectedScale = 0.0f;
    const uint8_t scaleBytes[4] = {0, 0, 0x80, 0};
    std::memcpy(&expectedScale, scaleBytes, 4);
    // The missing fourth scale byte reads as zero, so the expected value is built from the same
    // three bytes and a 0.
    EXPECT_EQ(GetTextureBumpMapScale(header.get()), expectedScale);
    char bumpOrder[5];
    GetTextureBumpMapOrder(header.get(), bumpOrder);
    // A block too short for the scale holds no order characters, so all five come back as zeros.
    EXPECT_EQ(std::string(bumpOrder, 5), std::string(5, '\0'));
    uint32_t x = 0, y = 0, z = 0;
    GetTextureBorder(header.get(), &x, &y, &z);
    // x takes bytes 0 to 3, which gives 5. y has only byte 4, so its other three bytes read as
    // zero and it is 7. z has no bytes and is 0.
    EXPECT_EQ(x, 5u);
    EXPECT_EQ(y, 7u);
    EXPECT_EQ(z, 0u);
    char cubeOrder[7];
    GetTextureCubeMapOrder(header.get(), cubeOrder);
    // The two stored characters come back, and the other five places are zeros.
    EXPECT_EQ(std::string(cubeOrder, 7), std::string("Xx\0\0\0\0\0", 7));
    TextureOrientationRecord orientation{};
    GetTextureOrientation(header.get(), &orientation);
    // One byte of orientation sets x to 1 and leaves y and z at 0.
    EXPECT_EQ(orientation.x, 1u);
    EXPECT_EQ(orientation.y, 0u);
    EXPECT_EQ(orientation.z, 0u);
    uint32_t count = 0;
    const float* floats = GetTextureAtlasData(header.get(), &count);
    ASSERT_NE(floats, nullptr);
    // Six bytes hold one whole float. Bytes 0, 0, 0x80, 0x3F are 1.0f in IEEE 754 little-endian
    // form, and the two spare bytes are not counted.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(floats[0], 1.0f);

    // Adding under the same code and key replaces the atlas. Three bytes hold no whole float, so
    // the getter returns null and a 0 count.
    AddBlock(header.get(), OwnCode, TextureAtlasCoords, {1, 2, 3});
    EXPECT_EQ(GetTextureAtlasData(header.get(), &count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(APIHeader, MetaDataBlocksByCodeAndKey)
{
    HeaderPtr header = MakeHeader(RGBA8888, 4, 4);
    // A code other than OwnCode with the BorderData key shows that blocks are told apart by both
    // code and key.
    const uint32_t foreignCode = 0x12345678;
    AddBlock(header.get(), foreignCode, BorderData, {1, 2, 3, 4, 5});
    EXPECT_TRUE(TextureHasMetaData(header.get(), foreignCode, BorderData));
    EXPECT_FALSE(TextureHasMetaData(header.get(), OwnCode, BorderData));
    // 5 payload bytes plus the 12-byte block header.
    EXPECT_EQ(GetTextureMetaDataSize(header.get()), 5u + 12u);
    uint32_t x = 9, y = 9, z = 9;
    GetTextureBorder(header.get(), &x, &y, &z); // the foreign block is not a border
    EXPECT_EQ(x + y + z, 0u);

    // The record is filled with 7s and a data pointer to itself, so the failed lookup below is
    // seen clearing every field to 0 or null.
    MetaDataBlockRecord block{7, 7, 7, reinterpret_cast<uint8_t*>(&block)};
    EXPECT_FALSE(GetMetaDataBlock(header.get(), OwnCode, BorderData, &block, MallocAllocator));
    EXPECT_EQ(block.devFOURCC + block.key + block.dataSize, 0u);
    EXPECT_EQ(block.data, nullptr);

    ASSERT_TRUE(GetMetaDataBlock(header.get(), foreignCode, BorderData, &block, MallocAllocator));
    EXPECT_EQ(block.devFOURCC, foreignCode);
    EXPECT_EQ(block.key, uint32_t(BorderData));
    ASSERT_EQ(block.dataSize, 5u);
    EXPECT_EQ(std::vector<uint8_t>(block.data, block.data + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    std::free(block.data);

    // When the allocator fails, the call returns false with data null, yet dataSize still reports
    // the 5 bytes the block holds.
    EXPECT_FALSE(GetMetaDataBlock(header.get(), foreignCode, BorderData, &block, FailingAllocator));
    EXPECT_EQ(block.data, nullptr);
    EXPECT_EQ(block.dataSize, 5u);
    // A null allocator is refused as well.
    EXPECT_FALSE(GetMetaDataBlock(header.get(), foreignCode, BorderData, &block, nullptr));

    // Replacing keeps the size the sum of the blocks; empty blocks report false.
    AddBlock(header.get(), foreignCode, BorderData, {});
    EXPECT_TRUE(TextureHasMetaData(header.get(), foreignCode, BorderData));
    // The empty replacement leaves only its 12-byte block header in the size; the earlier 5
    // payload bytes are gone.
    EXPECT_EQ(GetTextureMetaDataSize(header.get()), 12u);
    // The empty block exists, but GetMetaDataBlock returns false for it and sets dataSize to 0.
    EXPECT_FALSE(GetMetaDataBlock(header.get(), foreignCode, BorderData, &block, MallocAllocator));
    EXPECT_EQ(block.dataSize, 0u);

    // A size without data is refused and changes nothing.
    MetaDataBlockRecord noData{foreignCode, 3, 16, nullptr};
    EXPECT_FALSE(AddMetaData(header.get(), &noData));
    EXPECT_FALSE(AddMetaData(header.get(), nullptr));
    // Key 3 from the refused record was never added.
    EXPECT_FALSE(TextureHasMetaData(header.get(), foreignCode, 3));

    RemoveMetaData(header.get(), foreignCode, BorderData);
    RemoveMetaData(header.get(), foreignCode, BorderData); // absent: nothing
    EXPECT_FALSE(TextureHasMetaData(header.get(), foreignCode, BorderData));
    // After the removal the meta-data size is back to 0.
    EXPECT_EQ(GetTextureMetaDataSize(header.get()), 0u);
}

TEST(APIHeader, CopiesAreDeep)
{
    HeaderPtr header = MakeHeader(RGBA8888, 4, 2);
    SetTextureBorder(header.get(), 1, 2, 3);
    // The copy is taken before the original's border and width change. Its border of 1, 2, 3, its
    // width of 4 and its 24 bytes of meta data (a 12-byte header plus three 4-byte values) show
    // none of the later changes.
    HeaderPtr copy(CopyTextureHeader(header.get()));
    SetTextureBorder(header.get(), 7, 7, 7);
    SetTextureWidth(header.get(), 32);
    uint32_t x = 0, y = 0, z = 0;
    GetTextureBorder(copy.get(), &x, &y, &z);
    EXPECT_EQ(x * 100 + y * 10 + z, 123u);
    EXPECT_EQ(GetTextureWidth(copy.get(), 0), 4u);
    EXPECT_EQ(GetTextureMetaDataSize(copy.get()), 24u);
}
