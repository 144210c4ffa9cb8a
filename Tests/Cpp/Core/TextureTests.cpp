/*
 * Checks CKELTexture: how level, member, face and depth slice map to buffer offsets, that buffers
 * start zeroed and sized by the header, that invalid headers or short sources give empty textures,
 * and that copies are deep while moves hand the buffer over. Also checks the startup tables and
 * the large-buffer allocator: 2 MiB alignment, little resident memory until written, and a bounded
 * store of freed buffers that only uninitialised requests reuse.
 */
#include "Core/StartupTables.h"
#include "Core/TextureBuffer.h"
#include "Support/MemoryTestSupport.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace keltexture;
using testsupport::ResidentBytes;

TEST(Texture, SurfaceAddressing)
{
    // After the format come height, width, depth, levels, members and faces.
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 4, 4, 1, 3, 2, 6));
    ASSERT_EQ(texture.GetBufferSize(), texture.GetDataSize());
    const uint8_t* base = texture.GetData();
    // Levels come first, then members, then faces: level 0 takes 2 x 6 x 64 = 768 bytes, and
    // member 1, face 2 of level 1 lies (6 + 2) x 16 = 128 bytes further, at 896.
    EXPECT_EQ(texture.GetDataPointer(1, 1, 2, 0) - base, 896);
    EXPECT_EQ(texture.GetDataPointer(0, 0, 0, 0), base);
    EXPECT_EQ(texture.GetDataPointer(0, 0, 0, 1), nullptr); // 2D: one slice
    // A level, member or face one past the last gives nullptr.
    EXPECT_EQ(texture.GetDataPointer(3, 0, 0, 0), nullptr);
    EXPECT_EQ(texture.GetDataPointer(0, 2, 0, 0), nullptr);
    EXPECT_EQ(texture.GetDataPointer(0, 0, 6, 0), nullptr);

    CKELTexture volume(TextureHeader(StandardPixelTypeRGBA8, 4, 4, 4));
    // Slice 3 of a 4x4 volume lies three 64-byte slices in.
    EXPECT_EQ(volume.GetDataPointer(0, 0, 0, 3) - volume.GetData(), 192);
    CKELTexture astc3d(TextureHeader(PixelType(ASTC_4x4x4), 4, 4, 4));
    // One 4x4x4 ASTC block holds all four slices, so slice 3 points at the start.
    EXPECT_EQ(astc3d.GetDataPointer(0, 0, 0, 3), astc3d.GetData());
    // 3D ASTC with two levels: level 1 starts after level 0's single block.
    CKELTexture astcMips(TextureHeader(PixelType(ASTC_3x3x3), 6, 6, 6, 2));
    // Level 0 of 6x6x6 at 3x3x3 blocks takes 2x2x2 = 8 blocks of 16 bytes; level 1, 3x3x3, is one
    // block holding every slice.
    EXPECT_EQ(astcMips.GetDataPointer(1, 0, 0, 2) - astcMips.GetData(), 8 * 16);
}

TEST(Texture, BufferIsZeroFilledAndMatchesHeader)
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 3, 5));
    ASSERT_FALSE(texture.IsEmpty());
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        ASSERT_EQ(texture.GetData()[i], 0);
    EXPECT_TRUE(texture.HeaderMatchesBuffer());
    texture.width = 6; // a setter that does not resize the buffer
    EXPECT_FALSE(texture.HeaderMatchesBuffer());
    texture.numMipMaps = 0;
    EXPECT_EQ(texture.GetDataPointer(0, 0, 0, 0), nullptr);
}

TEST(Texture, InvalidHeadersAndShortSourcesGiveEmptyTextures)
{
    // At 4 GiB the header is invalid, so no buffer is made.
    CKELTexture huge(TextureHeader(StandardPixelTypeRGBA8, 32768, 32768));
    EXPECT_TRUE(huge.IsEmpty());
    EXPECT_EQ(huge.GetBufferSize(), 0u);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A 2x2 texture needs 16 bytes, so 8 leave it empty, while the 1x2 texture takes exactly 8.
    CKELTexture shortSource(TextureHeader(StandardPixelTypeRGBA8, 2, 2), bytes, sizeof(bytes));
    EXPECT_TRUE(shortSource.IsEmpty());
    CKELTexture exact(TextureHeader(StandardPixelTypeRGBA8, 1, 2), bytes, sizeof(bytes));
    ASSERT_FALSE(exact.IsEmpty());
    EXPECT_EQ(exact.GetData()[7], 8);
    CKELTexture unset{TextureHeader()};
    EXPECT_TRUE(unset.IsEmpty());
}

TEST(Texture, CopiesAreDeepAndMovesTransfer)
{
    TextureHeader header(StandardPixelTypeRGBA8, 2, 2);
    header.SetBorder(1, 1, 1);
    CKELTexture original(header);
    original.GetData()[0] = 42;

    CKELTexture copy(original);
    copy.GetData()[0] = 7;
    EXPECT_EQ(original.GetData()[0], 42);
    EXPECT_TRUE(copy.HasMetaData(VorluneFourCC, BorderData));
    EXPECT_NE(copy.GetData(), original.GetData());

    CKELTexture& alias = original;
    // Self-move assignment must leave data and metadata as they were.
    original = std::move(alias);
    EXPECT_EQ(original.GetData()[0], 42);
    EXPECT_EQ(original.metaDataSize, 24u);

    // keepAlive shares the buffer, so it outlives both the move and the replacement below.
    auto keepAlive = original.GetDataBuffer();
    CKELTexture target;
    target = std::move(original);
    EXPECT_EQ(target.GetData()[0], 42);
    EXPECT_TRUE(original.IsEmpty());
    EXPECT_EQ(original.GetBufferSize(), 0u);
    EXPECT_TRUE(original.metaData.empty());
    target.SetDataBuffer(CKELTexture::AllocateBuffer(16), 16);
    EXPECT_EQ(keepAlive[0], 42); // an old view keeps its buffer
}

TEST(StartupTables, FileFormatListsAndFilters)
{
    const FileFormatList& list = GetFileFormatList();
    // Each filter is the name followed by its patterns, and the combined list joins the six with
    // ;;.
    ASSERT_EQ(list.formats.size(), 6u);
    EXPECT_EQ(list.formats[2].filter, "Khronos Textures (*.ktx2)");
    EXPECT_EQ(list.filters,
              "Solvane Textures (*.kel);;Khronos Textures (*.ktx);;Khronos Textures (*.ktx2);;"
              "ASTC Textures (*.astc);;Direct Draw Surfaces (*.dds);;Basis Universal (*.basis)");
    EXPECT_EQ(GetLegacyFileFormatList().filters, "Solvane Texture V2 (*.kel)");
    EXPECT_EQ(FileFormat({"a", "b"}, "Two").filter, "Two (*.a *.b)");
}

TEST(StartupTables, CodecFamiliesAndASTCBlocks)
{
    EXPECT_EQ(GetCodecFamilyMap().size(), 56u);
    EXPECT_EQ(GetCodecFamily(PixelType(SharedExponentR9G9B9E5)), CodecFamily::None);
    EXPECT_EQ(GetCodecFamily(PixelType(RGBM)), CodecFamily::None);
    EXPECT_EQ(GetCodecFamily(StandardPixelTypeRGBA8), CodecFamily::None);
    // An uncompressed id whose low word is 5 is not KELTC.
    EXPECT_EQ(GetCodecFamily(PixelType(0x0000000800000005ull)), CodecFamily::None);
    EXPECT_EQ(GetCodecFamily(PixelType(KELTCII_4bpp)), CodecFamily::KELTC);
    EXPECT_EQ(GetCodecFamily(PixelType(ETC2_RGB_A1)), CodecFamily::ETC);
    EXPECT_EQ(GetCodecFamily(PixelType(DXT4)), CodecFamily::BC1to3);
    EXPECT_EQ(GetCodecFamily(PixelType(VorlunePixelFormatBC7)), CodecFamily::BC4to7);
    EXPECT_EQ(GetCodecFamily(PixelType(BW1bpp)), CodecFamily::OneBit);
    EXPECT_EQ(GetCodecFamily(PixelType(59)), CodecFamily::None);

    const auto& blocks = GetASTCBlockSizeMap();
    ASSERT_EQ(blocks.size(), 24u);
    // The ASTC table is ordered by id, so its first and last keys bound the 24 ids it holds.
    EXPECT_EQ(blocks.begin()->first, 27u);
    EXPECT_EQ(blocks.rbegin()->first, 50u);
    ASTCBlockSize size{};
    ASSERT_TRUE(GetASTCBlockSize(PixelType(ASTC_12x10), size));
    EXPECT_EQ(size.x, 12);
    EXPECT_EQ(size.y, 10);
    EXPECT_EQ(size.z, 1);
    ASSERT_TRUE(GetASTCBlockSize(PixelType(ASTC_5x4x4), size));
    EXPECT_EQ(size.z, 4);
    EXPECT_FALSE(GetASTCBlockSize(PixelType(ETC1), size));
    InitialiseStartupTables();
}

namespace
{
// Size of the last buffer reported to the observer.
uint64_t observedBufferSize = 0;
void ObserveBuffer(uint64_t size)
{
    observedBufferSize = size;
}
} // namespace

TEST(Texture, LargeBuffersCostMemoryOnlyWhereWritten)
{
    // A 512 MiB texture nobody writes: zero, on a 2 MiB boundary, and hardly
    // any of it resident.
    SetTextureBufferObserver(ObserveBuffer);
    const uint64_t before = ResidentBytes();
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 8192, 16384));
    SetTextureBufferObserver(nullptr);
    ASSERT_FALSE(texture.IsEmpty());
    // 8192 x 16384 pixels at 4 bytes is 512 MiB.
    EXPECT_EQ(observedBufferSize, uint64_t(512) << 20);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(texture.GetData()) % (uintptr_t(2) << 20), 0u);
    for (const uint64_t at : {uint64_t(0), texture.GetBufferSize() / 3, texture.GetBufferSize() - 1})
        EXPECT_EQ(texture.GetData()[at], 0);
    texture.GetData()[texture.GetBufferSize() - 1] = 7;
    // Touching one byte must not commit the whole buffer; the bound allows 64 MiB of growth.
    EXPECT_LT(ResidentBytes(), before + (uint64_t(64) << 20));

    // A fresh uninitialised buffer of that size is zero pages as well.
    ReleaseRecycledBuffers();
    // Emptying the store of freed buffers first makes this uninitialised 16 MiB request take a
    // fresh mapping, which reads as zero.
    const CKELTexture unwritten(TextureHeader(StandardPixelTypeRGBA8, 2048, 2048), CKELTexture::UninitialisedBuffer{});
    EXPECT_EQ(unwritten.GetData()[12345], 0);
    EXPECT_LT(ResidentBytes(), before + (uint64_t(64) << 20));
}

namespace
{
bool AllZero(const std::shared_ptr<uint8_t[]>& buffer, uint64_t size)
{
    // Samples one byte in every 4093 and then the last, so size must be at least 1.
    for (uint64_t i = 0; i < size; i += 4093)
        if (buffer[i] != 0)
            return false;
    return buffer[size - 1] == 0;
}
} // namespace

TEST(Texture, FreedLargeBuffersServeLaterUninitialisedOnesOnly)
{
    ReleaseRecycledBuffers();
    constexpr uint64_t Size = uint64_t(24) << 20;
    uint8_t* first = nullptr;
    {
        // An uninitialised 24 MiB buffer, filled with a non-zero pattern and freed into the store
        // when this scope ends.
        std::shared_ptr<uint8_t[]> buffer = CKELTexture::AllocateBuffer(Size, false);
        first = buffer.get();
        std::memset(buffer.get(), 0x5A, Size);
    }
    EXPECT_EQ(GetRecycledBufferBytes(), Size);

    // A zeroed request never sees the freed bytes.
    std::shared_ptr<uint8_t[]> zeroed = CKELTexture::AllocateBuffer(Size, true);
    // The zeroed request takes fresh memory and leaves the freed buffer in the store.
    EXPECT_NE(zeroed.get(), first);
    EXPECT_TRUE(AllZero(zeroed, Size));
    EXPECT_EQ(GetRecycledBufferBytes(), Size);

    // An uninitialised one of the same size, or a little smaller, reuses it;
    // much smaller or larger ones do not.
    EXPECT_NE(CKELTexture::AllocateBuffer(Size / 2, false).get(), first);
    EXPECT_NE(CKELTexture::AllocateBuffer(Size + (uint64_t(2) << 20), false).get(), first);
    // 1 MiB smaller is close enough to take the freed 24 MiB buffer; half the size or 2 MiB more
    // was not.
    std::shared_ptr<uint8_t[]> reused = CKELTexture::AllocateBuffer(Size - (uint64_t(1) << 20), false);
    EXPECT_EQ(reused.get(), first);
    reused.reset();

    // A copy, which overwrites every byte, reuses a freed buffer too, and holds
    // its own bytes afterwards.
    std::memset(zeroed.get(), 0x33, Size);
    // 2048 x 3072 at 4 bytes is 24 MiB, so the source copies every byte of zeroed and the copy
    // needs a buffer the size of the freed one.
    const CKELTexture source(TextureHeader(StandardPixelTypeRGBA8, 2048, 3072), zeroed.get(), Size);
    const CKELTexture copy(source);
    EXPECT_TRUE(copy.GetData() == first || source.GetData() == first);
    EXPECT_EQ(std::memcmp(copy.GetData(), zeroed.get(), size_t(Size)), 0);
    ReleaseRecycledBuffers();
    EXPECT_EQ(GetRecycledBufferBytes(), 0u);
}

TEST(Texture, RecycledBuffersStayWithinTheirBounds)
{
    ReleaseRecycledBuffers();
    // Two more freed buffers than are held: the newest are kept, the two
    // oldest returned.
    const auto sizeOf = [](uint32_t i) { return uint64_t(4 + 2 * i) << 20; };
    std::vector<std::shared_ptr<uint8_t[]>> buffers;
    for (uint32_t i = 0; i < MaxRecycledBuffers + 2; ++i)
        buffers.push_back(CKELTexture::AllocateBuffer(sizeOf(i), false));
    uint8_t* const newest = buffers.back().get();
    buffers.clear();
    uint64_t held = 0;
    for (uint32_t i = 2; i < MaxRecycledBuffers + 2; ++i)
        held += sizeOf(i);
    // Only the sizes from index 2 on are held, so the two smallest were returned.
    EXPECT_EQ(GetRecycledBufferBytes(), held);
    std::shared_ptr<uint8_t[]> taken = CKELTexture::AllocateBuffer(sizeOf(MaxRecycledBuffers + 1), false);
    // Asking for exactly the newest buffer's size gets that buffer back and removes its size from
    // the store.
    EXPECT_EQ(taken.get(), newest);
    held -= sizeOf(MaxRecycledBuffers + 1);
    EXPECT_EQ(GetRecycledBufferBytes(), held);
    // Nothing held is close enough to 4 MiB: a fresh mapping, held once freed.
    CKELTexture::AllocateBuffer(sizeOf(0), false).reset();
    // The smallest held buffer is 8 MiB, too far from 4 MiB, so a fresh one was mapped and then
    // stored when freed.
    EXPECT_EQ(GetRecycledBufferBytes(), held + sizeOf(0));

    // A buffer larger than the whole allowance is never held.
    const uint64_t limit = GetRecycledBufferLimit();
    ReleaseRecycledBuffers();
    // 2 MiB over the limit, this buffer is returned at once when freed.
    CKELTexture::AllocateBuffer(limit + (uint64_t(2) << 20), false).reset();
    EXPECT_EQ(GetRecycledBufferBytes(), 0u);
}
