// The C-style texture API: creation, data access, retained buffers, padding
// and the Transcode options record.

#include "API/APIHandles.h"
#include "Support/APITestHandles.h"
#include "Support/ContainerTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

TEST(APITexture, CreationChecksDataLengthAndSize)
{
    // Level 0 of a 4 x 2 RGBA8888 image is 4 x 2 x 4 = 32 bytes and level 1 (2 x 1) is 8, so
    // creation needs at least 40 bytes of data.
    HeaderPtr header = MakeHeader(RGBA8888, 4, 2, 1, 2); // 32 + 8 bytes
    const std::vector<uint8_t> bytes = testsupport::Ramp(40, 1);

    // One byte short is refused. So is a length of 0 with a non-null pointer: only a null pointer
    // with length 0 asks for a zeroed texture.
    EXPECT_EQ(CreateTexture(header.get(), bytes.data(), 39), nullptr);
    EXPECT_EQ(CreateTexture(header.get(), bytes.data(), 0), nullptr);
    TexturePtr filled(CreateTexture(header.get(), bytes.data(), bytes.size()));
    ASSERT_TRUE(filled);
    EXPECT_EQ(std::memcmp(GetTextureDataPtr(filled.get(), 0, 0, 0, 0), bytes.data(), 40), 0);
    // Ramp(40, 1) is expected to hold 33 at byte 32, so this checks that level 1 starts right
    // after level 0's 32 bytes.
    EXPECT_EQ(GetTextureDataPtr(filled.get(), 1, 0, 0, 0)[0], 33);

    // Longer data is fine: only the texture's size is copied.
    const std::vector<uint8_t> longer = testsupport::Ramp(64, 1);
    EXPECT_TRUE(TexturePtr(CreateTexture(header.get(), longer.data(), longer.size())));

    // Null data with length 0 gives a texture whose 40 bytes are all zero, not a texture without
    // storage.
    TexturePtr zeroed(CreateTexture(header.get(), nullptr, 0));
    ASSERT_TRUE(zeroed);
    const uint8_t* data = GetTextureDataPtr(zeroed.get(), 0, 0, 0, 0);
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(data[i], 0);
    EXPECT_EQ(GetTextureDataSize(GetTextureHeader(zeroed.get()), -1, true, true), 40u);

    // 4 GiB and more, a format without size, and an impossible MIP chain.
    EXPECT_EQ(CreateTexture(MakeHeader(RGBA8888, 32768, 32768).get(), nullptr, 0), nullptr);
    // 65536 cubed texels at 4 bytes each is 2^50 bytes, far beyond anything that can be allocated.
    EXPECT_EQ(CreateTexture(MakeHeader(RGBA8888, 65536, 65536, 65536).get(), nullptr, 0), nullptr);
    // NumCompressedPixelFormats is a count in the enum, not a format, so no size can be worked out
    // for it.
    EXPECT_EQ(CreateTexture(MakeHeader(NumCompressedPixelFormats, 4, 4).get(), nullptr, 0), nullptr);
    // A 4 x 4 image has only three levels (4, 2, 1), so asking for four leaves no valid chain.
    EXPECT_EQ(CreateTexture(MakeHeader(RGBA8888, 4, 4, 1, 4).get(), nullptr, 0), nullptr);
}

TEST(APITexture, TextureIsItsOwnHeaderAndCopiesAreDeep)
{
    HeaderPtr header = MakeHeader(RGBA8888, 3, 2);
    SetTextureBorder(header.get(), 1, 2, 3);
    TexturePtr texture(CreateTexture(header.get(), nullptr, 0));
    ASSERT_TRUE(texture);
    // The header is changed after creation, so a texture that shared it would now report width
    // 100.
    SetTextureWidth(header.get(), 100); // the texture holds its own copy
    TextureHeaderHandle own = GetTextureHeader(texture.get());
    EXPECT_EQ(GetTextureWidth(own, 0), 3u);
    EXPECT_EQ(GetTextureHeight(own, 0), 2u);
    EXPECT_TRUE(TextureHasMetaData(own, OwnCode, BorderData));

    // The marker 77 is written before the copy and overwritten after it, and the border block is
    // removed from the original. The copy keeps both, which shows that data and metadata were
    // duplicated.
    GetTextureDataPtr(texture.get(), 0, 0, 0, 0)[5] = 77;
    TexturePtr copy(CopyTexture(texture.get()));
    GetTextureDataPtr(texture.get(), 0, 0, 0, 0)[5] = 1;
    RemoveMetaData(own, OwnCode, BorderData);
    EXPECT_EQ(GetTextureDataPtr(copy.get(), 0, 0, 0, 0)[5], 77);
    EXPECT_TRUE(TextureHasMetaData(GetTextureHeader(copy.get()), OwnCode, BorderData));

    // A header copied from a texture's header handle is a plain header.
    HeaderPtr headerCopy(CopyTextureHeader(own));
    EXPECT_EQ(GetTextureWidth(headerCopy.get(), 0), 3u);
    // A null texture must be accepted by DestroyTexture; the test fails only if this crashes.
    DestroyTexture(nullptr);
}

TEST(APITexture, DataAccessIsBoundsCheckedAndNeedsAMatchingHeader)
{
    // 4 x 4 with depth 1, 3 levels, 2 array members and 6 faces. Level 0 holds 2 x 6 = 12 faces of
    // 64 bytes, and members sit outside faces within each level.
    TexturePtr texture(CreateTexture(MakeHeader(RGBA8888, 4, 4, 1, 3, 2, 6).get(), nullptr, 0));
    ASSERT_TRUE(texture);
    const uint8_t* base = GetTextureDataPtr(texture.get(), 0, 0, 0, 0);
    ASSERT_NE(base, nullptr);
    // Level 1 of member 1, face 2: after level 0 (12 x 64) and 8 faces of 16.
    EXPECT_EQ(GetTextureDataPtr(texture.get(), 1, 1, 2, 0) - base, 12 * 64 + 8 * 16);
    // Each index set equal to its count (level 3, member 2, face 6, fourth index 1) is one past
    // the end, and 0xFFFFFFFF must not wrap back into range.
    EXPECT_EQ(GetTextureDataPtr(texture.get(), 3, 0, 0, 0), nullptr);
    EXPECT_EQ(GetTextureDataPtr(texture.get(), 0, 2, 0, 0), nullptr);
    EXPECT_EQ(GetTextureDataPtr(texture.get(), 0, 0, 6, 0), nullptr);
    EXPECT_EQ(GetTextureDataPtr(texture.get(), 0, 0, 0, 1), nullptr);
    EXPECT_EQ(GetTextureDataPtr(texture.get(), 0xFFFFFFFFu, 0, 0, 0), nullptr);

    // Each setter that changes the described size cuts off data access, and
    // setting it back restores it.
    TextureHeaderHandle header = GetTextureHeader(texture.get());
    // A setter paired with a value that changes the described data size and the original value
    // that restores it.
    struct Change
    {
        void (*set)(TextureHeaderHandle, uint32_t);
        uint32_t changed, original;
    };
    const Change changes[] = {
        {SetTextureWidth, 8, 4},          {SetTextureHeight, 5, 4},       {SetTextureDepth, 2, 1},
        {SetTextureNumMIPLevels, 2, 3},   {SetTextureNumFaces, 1, 6},     {SetTextureNumArrayMembers, 3, 2},
    };
    for (const Change& change : changes)
    {
        change.set(header, change.changed);
        EXPECT_EQ(GetTextureDataPtr(texture.get(), 0, 0, 0, 0), nullptr) << change.changed;
        // The outputs start out non-zero so the test can show that a failed retain clears them
        // instead of leaving stale values.
        uint8_t* data = reinterpret_cast<uint8_t*>(1);
        uint64_t size = 1;
        EXPECT_EQ(RetainTextureBuffer(texture.get(), &data, &size), nullptr);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        change.set(header, change.original);
        // Setting the value back gives the same pointer: the buffer was kept while access was cut
        // off, not freed or reallocated.
        EXPECT_EQ(GetTextureDataPtr(texture.get(), 0, 0, 0, 0), base);
    }
    SetTexturePixelFormat(header, 0x0000001000000072ull); // r16: a different size
    EXPECT_EQ(GetTextureDataPtr(texture.get(), 0, 0, 0, 0), nullptr);
    // Same size, other layout: the buffer still fits the header.
    SetTexturePixelFormat(header, 0x0000002000000072ull);
    EXPECT_EQ(GetTextureDataPtr(texture.get(), 0, 0, 0, 0), base);
}

TEST(APITexture, RetainedBufferOutlivesTheTexture)
{
    const std::vector<uint8_t> bytes = testsupport::Ramp(16, 1);
    TexturePtr texture(CreateTexture(MakeHeader(RGBA8888, 2, 2).get(), bytes.data(), bytes.size()));
    ASSERT_TRUE(texture);
    uint8_t* data = nullptr;
    uint64_t size = 0;
    // Besides the handle, the retain fills in a pointer to the texture's own storage and its
    // length, here 2 x 2 x 4 = 16.
    TextureBufferHandle buffer = RetainTextureBuffer(texture.get(), &data, &size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(data, GetTextureDataPtr(texture.get(), 0, 0, 0, 0));
    data[0] = 200; // the view writes into the texture
    EXPECT_EQ(GetTextureDataPtr(texture.get(), 0, 0, 0, 0)[0], 200);
    // Destroying the texture must not free storage that a retained handle still refers to; only
    // ReleaseTextureBuffer ends it.
    texture.reset();
    EXPECT_EQ(data[15], 16); // still alive: AddressSanitizer would object
    ReleaseTextureBuffer(buffer);
    // A null handle must be accepted by ReleaseTextureBuffer.
    ReleaseTextureBuffer(nullptr);
}

TEST(APITexture, PaddingAlignsTheDataStart)
{
    struct Case
    {
        // Every block has a 12-byte head, so a foreign block of n bytes adds 12 + n to the
        // metadata size.
        uint32_t metaDataBytes; // one foreign block of this many bytes, 0 for none
        uint32_t padding;
        bool expectBlock;
        uint32_t expectedSize;
    };
    const Case cases[] = {
        {0, 0, false, 0}, // below 2: nothing
        {0, 1, false, 0},
        {0, 4, false, 0},   // 52 is aligned already: no block
        {0, 13, false, 0},  // 52 = 4 x 13
        {12, 32, true, 8},  // 52 + 24 + 12 + 8 = 96
        {1, 4, true, 3},    // 52 + 13 + 12 + 3 = 80
        {0, 100, true, 36}, // 52 + 12 + 36 = 100, not a power of two
        {40, 24, true, 4},  // 52 + 52 + 12 + 4 = 120
        {0, 12, true, 8},   // 52 + 12 + 8 = 72
        // The block head alone would align, but an empty block cannot be
        // stored: a whole padding of bytes instead.
        {0, 16, true, 16}, // 52 + 12 + 16 = 80
        {0, 64, true, 64}, // 52 + 12 + 64 = 128
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "padding " << c.padding << " after " << c.metaDataBytes);
        TexturePtr texture(CreateTexture(MakeHeader(RGBA8888, 2, 2).get(), nullptr, 0));
        TextureHeaderHandle header = GetTextureHeader(texture.get());
        std::vector<uint8_t> bytes(c.metaDataBytes, 0xEE);
        if (c.metaDataBytes != 0)
        {
            MetaDataBlockRecord block{0x11223344, 0, c.metaDataBytes, bytes.data()};
            ASSERT_TRUE(AddMetaData(header, &block));
        }
        // An earlier Padding block is replaced, not counted.
        std::vector<uint8_t> oldPadding(5, 0xAA);
        // This 5-byte Padding block is in place before AddPaddingMetaData runs. In the aligned
        // cases it is removed, not kept, which is why expectBlock can be false.
        MetaDataBlockRecord old{OwnCode, Padding, 5, oldPadding.data()};
        ASSERT_TRUE(AddMetaData(header, &old));
        AddPaddingMetaData(texture.get(), c.padding);
        // A padding of 0 or 1 makes AddPaddingMetaData do nothing, so the old 5-byte block is
        // still present.
        if (c.padding < 2)
        {
            EXPECT_TRUE(TextureHasMetaData(header, OwnCode, Padding));
            continue;
        }
        EXPECT_EQ(TextureHasMetaData(header, OwnCode, Padding), c.expectBlock);
        const uint32_t metaDataSize = GetTextureMetaDataSize(header);
        // 52 bytes come before the metadata, so the data starts on a multiple of the padding
        // exactly when 52 plus the metadata size is. For example, padding 4 after a 1-byte block
        // gives 52 + 13 + 12 + 3 = 80.
        EXPECT_EQ((52 + metaDataSize) % c.padding, 0u);
        if (!c.expectBlock)
            continue;
        MetaDataBlockRecord block{};
        // GetMetaDataBlock fills the block's data through the allocator callback. The bytes come
        // from new[], so a unique_ptr<uint8_t[]> frees them.
        ASSERT_TRUE(GetMetaDataBlock(header, OwnCode, Padding, &block, [](uint32_t n) -> void* { return new uint8_t[n]; }));
        std::unique_ptr<uint8_t[]> owned(block.data);
        ASSERT_EQ(block.dataSize, c.expectedSize);
        for (uint32_t i = 0; i < block.dataSize; ++i)
            ASSERT_EQ(block.data[i], 0);
    }
}

TEST(APITexture, TranscoderOptionsRecordIsReadByItsOwnSize)
{
    PackedTranscoderOptions packed{};
    // 48 bytes is the full record, maxThreads included.
    packed.sizeOfStruct = 48;
    packed.pixelFormat = RGBA8888;
    packed.channelType[0] = 1;
    packed.channelType[1] = 2;
    packed.channelType[2] = 3;
    packed.channelType[3] = 4;
    packed.colourspace = 1;
    packed.quality = 3;
    packed.doDither = true;
    packed.maxRange = 2.5f;
    packed.maxThreads = 7;

    keltexture::TranscoderOptions options;
    ASSERT_TRUE(keltexture::UnpackTranscoderOptions(&packed, options));
    EXPECT_EQ(options.pixelFormat.PixelTypeID, RGBA8888);
    EXPECT_EQ(options.channelType, (std::array<uint32_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(options.colourSpace, 1u);
    EXPECT_EQ(options.quality, 3u);
    EXPECT_TRUE(options.doDither);
    EXPECT_EQ(options.maxRange, 2.5f);
    EXPECT_EQ(options.maxThreads, 7u);

    // A 44-byte record at the very end of its allocation: reading byte 44
    // would be caught by AddressSanitizer, and maxThreads comes out 0.
    packed.sizeOfStruct = 44;
    // Only the first 44 bytes are copied into an allocation of exactly 44. The unpacker must stop
    // at sizeOfStruct and leave maxThreads at its default of 0.
    std::unique_ptr<uint8_t[]> shortRecord(new uint8_t[44]);
    std::memcpy(shortRecord.get(), &packed, 44);
    options = keltexture::TranscoderOptions{};
    ASSERT_TRUE(keltexture::UnpackTranscoderOptions(
        reinterpret_cast<const PackedTranscoderOptions*>(shortRecord.get()), options));
    EXPECT_EQ(options.channelType[3], 4u);
    EXPECT_EQ(options.maxRange, 2.5f);
    EXPECT_EQ(options.maxThreads, 0u);

    // Sizes that are neither 44 nor 48 are refused, and a refused call leaves the options
    // untouched, as the quality of 99 shows.
    for (uint32_t size : {0u, 40u, 45u, 52u})
    {
        packed.sizeOfStruct = size;
        options.quality = 99;
        EXPECT_FALSE(keltexture::UnpackTranscoderOptions(&packed, options)) << size;
        EXPECT_EQ(options.quality, 99u);
    }
    // A null record is refused as well.
    EXPECT_FALSE(keltexture::UnpackTranscoderOptions(nullptr, options));
}
