// .basis files: the bytes our writer lays out, checked field by field at
// their offsets; round trips; and a table of broken files the reader must
// refuse, each with the reason, without reading past the file.
#include "Containers/BasisFile.h"
#include "Containers/BasisGlobalData.h"
#include "Support/ContainerTestSupport.h"
#include "Support/KTX2TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using namespace keltexture;
using testsupport::ByteBuilder;
using testsupport::Ramp;

namespace
{
// Little-endian readers of 24-, 16- and 32-bit fields; the 32-bit one joins two 16-bit halves.
uint32_t U24(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16; }
uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// A texture whose bytes are a ramp, so misplaced slices show.
CKELTexture RampTexture(const TextureHeader& header)
{
    CKELTexture texture(header);
    // The ramp spans the whole buffer, every level and surface.
    const std::vector<uint8_t> ramp = Ramp(size_t(texture.GetBufferSize()), 7);
    std::memcpy(texture.GetData(), ramp.data(), ramp.size());
    return texture;
}

// The synthetic ETC1S texture of the KTX 2.0 tests, its images all I-frames.
CKELTexture StillETC1STexture(const TextureHeader& header, bool alpha)
{
    CKELTexture texture = testsupport::ETC1STexture(header, alpha);
    // Copies the global data block and zeroes the first 4 bytes of each surface's image
    // descriptor, which follow a fixed head at a fixed stride. It then swaps in the edited copy by
    // removing the old block and adding the new one.
    MetaDataBlock global = texture.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData);
    for (uint64_t n = 0; n < texture.GetSurfaceCount(); ++n)
        std::memset(global.data.data() + BasisGlobalDataHeadSize + n * BasisImageDescriptorSize, 0, 4);
    texture.RemoveMetaData(VorluneFourCC, SupercompressionGlobalData);
    texture.AddMetaData(global);
    return texture;
}

std::vector<uint8_t> Write(const CKELTexture& texture)
{
    std::vector<uint8_t> bytes;
    // EXPECT rather than ASSERT records a failure but still returns the bytes, possibly empty, to
    // the caller.
    EXPECT_EQ(BuildBasisFile(texture, bytes), BasisFileError::None);
    return bytes;
}

// Sets both sums again after a test changed the file.
void Reseal(std::vector<uint8_t>& b)
{
    // The data sum covers every byte after the header and is stored little-endian at 12 and 13. It
    // must be written before the header sum, whose range from byte 8 to the header's end includes
    // those two bytes.
    const uint16_t data = ComputeBasisCRC16(b.data() + BasisHeaderSize, b.size() - BasisHeaderSize);
    b[12] = uint8_t(data);
    b[13] = uint8_t(data >> 8);
    const uint16_t head = ComputeBasisCRC16(b.data() + 8, BasisHeaderSize - 8);
    b[6] = uint8_t(head);
    b[7] = uint8_t(head >> 8);
}

BasisFileError Load(const std::vector<uint8_t>& bytes, CKELTexture* out = nullptr)
{
    // A copy of exactly the file's size, so that a read past it shows under
    // the address sanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    CKELTexture texture;
    // With no target given, results go to a local texture and only the error code matters.
    return LoadBasisFile(out != nullptr ? *out : texture, exact.get(), bytes.size());
}
} // namespace

TEST(BasisFile, ChecksumIsCRC16GENIBUS)
{
    const std::string check = "123456789";
    // The standard check input gives 0xD64E and the empty input gives 0.
    EXPECT_EQ(ComputeBasisCRC16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xD64E);
    EXPECT_EQ(ComputeBasisCRC16(nullptr, 0), 0x0000);
}

TEST(BasisFile, WritesUASTCLayoutFieldByField)
{
    // An 8 x 8 UASTC texture is 2 x 2 blocks of 16 bytes, 64 bytes of slice data.
    const CKELTexture texture = RampTexture(TextureHeader(PixelType(BASISU_UASTC), 8, 8));
    const std::vector<uint8_t> b = Write(texture);
    // 164 bytes: a 77-byte header, the 64 bytes of slice data, then one 23-byte slice description.
    ASSERT_EQ(b.size(), 164u);
    EXPECT_EQ(U16(b, 0), 0x4273u);
    EXPECT_EQ(U16(b, 2), 0x13u);
    // The header size is 77, so its sum covers the 69 bytes from 8 to 77, and the data size is 164
    // − 77 = 87.
    EXPECT_EQ(U16(b, 4), 77u);
    EXPECT_EQ(U16(b, 6), ComputeBasisCRC16(b.data() + 8, 69));
    EXPECT_EQ(U32(b, 8), 87u);
    EXPECT_EQ(U16(b, 12), ComputeBasisCRC16(b.data() + 77, 87));
    EXPECT_EQ(U24(b, 14), 1u); // slices
    EXPECT_EQ(U24(b, 17), 1u); // images
    EXPECT_EQ(b[20], 1u);      // UASTC
    EXPECT_EQ(U16(b, 21), 0u); // flags
    EXPECT_EQ(b[23], 1u);      // array of 2D images
    for (size_t at = 24; at < 65; ++at)
        EXPECT_EQ(b[at], 0u) << at; // no frames, user data, codebooks or tables
    // Offset 65 points at the slice descriptions, 77 + 64 = 141; the two offsets after it are
    // zero.
    EXPECT_EQ(U32(b, 65), 141u);
    EXPECT_EQ(U32(b, 69), 0u);
    EXPECT_EQ(U32(b, 73), 0u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 77, b.begin() + 141),
              std::vector<uint8_t>(texture.GetData(), texture.GetData() + 64));
    // The slice description: image 0, level 0, flags 0, 8 x 8 in 2 x 2 blocks.
    EXPECT_EQ(U24(b, 141), 0u);
    EXPECT_EQ(b[144], 0u);
    EXPECT_EQ(b[145], 0u);
    // Within a description the fields sit at +5 width, +7 height, +9 and +11 block counts, +13
    // file offset, +17 size and +21 slice sum; later tests edit them at these offsets.
    EXPECT_EQ(U16(b, 146), 8u);
    EXPECT_EQ(U16(b, 148), 8u);
    EXPECT_EQ(U16(b, 150), 2u);
    EXPECT_EQ(U16(b, 152), 2u);
    EXPECT_EQ(U32(b, 154), 77u);
    EXPECT_EQ(U32(b, 158), 64u);
    EXPECT_EQ(U16(b, 162), ComputeBasisCRC16(b.data() + 77, 64));
}

TEST(BasisFile, NumbersImagesAndLevelsOfCubeMapsAndVolumes)
{
    struct Case
    {
        const char* name;
        TextureHeader header;
        uint32_t texType, images;
        std::vector<uint32_t> imageIndex, levelIndex;
    };
    // Slices go image by image, each image's levels in order: a 2-level cube gives 12 slices,
    // faces 0 to 5 each at levels 0 and 1.
    const Case cases[] = {
        {"cube, 2 levels", TextureHeader(PixelType(BASISU_UASTC), 8, 8, 1, 2, 1, 6), 2, 6,
         {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
        {"volume", TextureHeader(PixelType(BASISU_UASTC), 4, 4, 4), 4, 4, {0, 1, 2, 3}, {0, 0, 0, 0}},
        {"array of 3, 3 levels", TextureHeader(PixelType(BASISU_UASTC), 4, 12, 1, 3, 3), 1, 3,
         {0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 1, 2, 0, 1, 2, 0, 1, 2}},
    };
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> b = Write(RampTexture(c.header));
        ASSERT_FALSE(b.empty()) << c.name;
        EXPECT_EQ(b[23], c.texType) << c.name;
        EXPECT_EQ(U24(b, 17), c.images) << c.name;
        // The slice count at 14 must equal the expected list's length before the loop indexes that
        // list.
        ASSERT_EQ(U24(b, 14), c.imageIndex.size()) << c.name;
        const size_t descriptions = U32(b, 65);
        for (size_t s = 0; s < c.imageIndex.size(); ++s)
        {
            // Slice s's description starts 23·s bytes past the offset read from 65, with the image
            // index in its first three bytes and the level in its fourth.
            EXPECT_EQ(U24(b, descriptions + 23 * s), c.imageIndex[s]) << c.name << " slice " << s;
            EXPECT_EQ(b[descriptions + 23 * s + 3], c.levelIndex[s]) << c.name << " slice " << s;
        }
    }
    std::vector<uint8_t> bytes;
    // A volume with more than one mip level is refused.
    EXPECT_EQ(BuildBasisFile(RampTexture(TextureHeader(PixelType(BASISU_UASTC), 4, 4, 4, 2)), bytes),
              BasisFileError::UnsupportedTexture);
}

TEST(BasisFile, RoundTripsEveryShape)
{
    const TextureHeader shapes[] = {
        TextureHeader(PixelType(BASISU_UASTC), 8, 8),
        TextureHeader(PixelType(BASISU_UASTC), 5, 13, 1, 4, 2),
        TextureHeader(PixelType(BASISU_UASTC), 8, 8, 1, 2, 2, 6),
        TextureHeader(PixelType(BASISU_ETC1S), 8, 8, 1, 2, 2, 6),
        TextureHeader(PixelType(BASISU_ETC1S), 7, 9, 1, 3, 2),
    };
    for (const TextureHeader& shape : shapes)
        for (bool alpha : {false, true})
        {
            const bool etc1s = shape.pixelFormat.PixelTypeID == BASISU_ETC1S;
            // Only ETC1S textures are tried with alpha, so UASTC shapes run once.
            if (!etc1s && alpha)
                continue;
            CKELTexture texture = etc1s ? StillETC1STexture(shape, alpha) : RampTexture(shape);
            texture.colourSpace = Linear;
            const std::vector<uint8_t> b = Write(texture);
            if (etc1s)
            {
                // The flags at 21 are 1 for ETC1S without alpha and 5 with it; clearing the 1 bit
                // makes an ETC1S file an unknown format in the refusal test.
                EXPECT_EQ(U16(b, 21), alpha ? 5u : 1u);
            }
            CKELTexture loaded;
            ASSERT_EQ(Load(b, &loaded), BasisFileError::None);
            EXPECT_EQ(loaded.pixelFormat, texture.pixelFormat);
            // Written as linear, the texture still loads as sRGB.
            EXPECT_EQ(loaded.colourSpace, uint32_t(sRGB));
            EXPECT_EQ(loaded.channelType, uint32_t(UnsignedByteNorm));
            EXPECT_EQ(loaded.width, texture.width);
            EXPECT_EQ(loaded.height, texture.height);
            EXPECT_EQ(loaded.numMipMaps, texture.numMipMaps);
            EXPECT_EQ(loaded.numArrayMembers, texture.numArrayMembers);
            EXPECT_EQ(loaded.numFaces, texture.numFaces);
            ASSERT_EQ(loaded.GetBufferSize(), texture.GetBufferSize());
            EXPECT_EQ(std::memcmp(loaded.GetData(), texture.GetData(), size_t(texture.GetBufferSize())), 0);
            // The global data block must come back unchanged.
            EXPECT_EQ(loaded.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData).data,
                      texture.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData).data);
        }

    // A volume comes back as an array of its slices.
    const CKELTexture volume = RampTexture(TextureHeader(PixelType(BASISU_UASTC), 4, 4, 4));
    CKELTexture loaded;
    ASSERT_EQ(Load(Write(volume), &loaded), BasisFileError::None);
    // 4 depth slices load as 4 array members of depth 1, their bytes in the same order.
    EXPECT_EQ(loaded.depth, 1u);
    EXPECT_EQ(loaded.numArrayMembers, 4u);
    EXPECT_EQ(std::memcmp(loaded.GetData(), volume.GetData(), size_t(volume.GetBufferSize())), 0);
}

TEST(BasisFile, WriterRefusesWhatTheFileCannotHold)
{
    std::vector<uint8_t> bytes;
    const TextureHeader etc1s(PixelType(BASISU_ETC1S), 8, 8, 1, 1, 2);
    // Only image 0's descriptor is edited below, so the two array members disagree on alpha.
    CKELTexture mixedAlpha = StillETC1STexture(etc1s, true);
    {
        MetaDataBlock global = mixedAlpha.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData);
        std::memset(global.data.data() + BasisGlobalDataHeadSize + 12, 0, 8); // image 0 without alpha
        mixedAlpha.RemoveMetaData(VorluneFourCC, SupercompressionGlobalData);
        mixedAlpha.AddMetaData(global);
    }
    CKELTexture withoutGlobal = StillETC1STexture(etc1s, false);
    withoutGlobal.RemoveMetaData(VorluneFourCC, SupercompressionGlobalData);
    struct Case
    {
        const char* name;
        CKELTexture texture;
        BasisFileError error;
    };
    // Width 65536 exceeds the 16-bit width field of a slice description; the helper texture
    // without StillETC1STexture's cleared descriptors is refused as P-frames.
    const Case cases[] = {
        {"RGBA8", CKELTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4)), BasisFileError::UnsupportedTexture},
        {"too wide", CKELTexture(TextureHeader(PixelType(BASISU_ETC1S), 4, 65536)), BasisFileError::UnsupportedTexture},
        {"P-frames", testsupport::ETC1STexture(etc1s, false), BasisFileError::UnsupportedTexture},
        {"mixed alpha", mixedAlpha, BasisFileError::AlphaSliceMismatch},
        {"no global data", withoutGlobal, BasisFileError::MissingGlobalData},
        {"no buffer", CKELTexture(), BasisFileError::UnsupportedTexture},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildBasisFile(c.texture, bytes), c.error) << c.name;
}

TEST(BasisFile, RefusesBrokenFilesWithoutReadingPastThem)
{
    const std::vector<uint8_t> uastc = Write(RampTexture(TextureHeader(PixelType(BASISU_UASTC), 8, 8, 1, 2, 2)));
    const std::vector<uint8_t> etc1s = Write(StillETC1STexture(TextureHeader(PixelType(BASISU_ETC1S), 8, 8, 1, 2, 2), true));
    const std::vector<uint8_t> cube = Write(RampTexture(TextureHeader(PixelType(BASISU_UASTC), 4, 4, 1, 1, 1, 6)));
    // The three base files load cleanly, so each refusal below comes from its edit.
    ASSERT_EQ(Load(uastc), BasisFileError::None);
    ASSERT_EQ(Load(etc1s), BasisFileError::None);
    ASSERT_EQ(Load(cube), BasisFileError::None);
    const size_t slices = U32(uastc, 65);         // first UASTC slice description
    const size_t etc1sSlices = U32(etc1s, 65);    // first ETC1S slice description
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    // Edits at slices + 15 and + 20 raise the third byte of the offset and the fourth byte of the
    // size, +17 shortens the size below blocks times 16, +9 adds a column of blocks, and swapping
    // the first two descriptions puts level 1 of image 0 before level 0.
    struct Case
    {
        const char* name;
        // Each case edits a copy of one base file; b[14] is the slice count's low byte, b[17] the
        // image count, b[20] the format, b[21] the flags and b[23] the texture type.
        const std::vector<uint8_t>* file;
        Edit edit;
        bool reseal;
        BasisFileError error;
    };
    // With reseal false the sums stay as they were, so a size or checksum error fires; with reseal
    // true both sums are recomputed, so the edit reaches the later structural checks.
    const Case cases[] = {
        {"empty", &uastc, [](auto& b) { b.clear(); }, false, BasisFileError::TooShort},
        {"cut header", &uastc, [](auto& b) { b.resize(76); }, false, BasisFileError::TooShort},
        {"signature", &uastc, [](auto& b) { b[0] ^= 1; }, false, BasisFileError::BadSignature},
        {"header byte", &uastc, [](auto& b) { b[30] ^= 0x10; }, false, BasisFileError::HeaderChecksum},
        {"data byte", &uastc, [](auto& b) { b[100] ^= 1; }, false, BasisFileError::DataChecksum},
        {"truncated", &uastc, [](auto& b) { b.pop_back(); }, false, BasisFileError::DataSizeMismatch},
        {"truncated, sums redone", &uastc,
         [](auto& b) {
             // Dropping the last 23 bytes removes the final slice description. Only the low two
             // bytes of the data size at 8 are rewritten, enough for this small file, so the
             // descriptions' offset now runs past the end.
             b.resize(b.size() - 23);
             b[8] = uint8_t(b.size() - 77), b[9] = uint8_t((b.size() - 77) >> 8);
         },
         true, BasisFileError::SectionOutsideFile},
        {"slice past the end", &uastc, [&](auto& b) { b[slices + 15] = 0x10; }, true, BasisFileError::SliceOutsideFile},
        {"slice size past the end", &uastc, [&](auto& b) { b[slices + 20] = 0x10; }, true,
         BasisFileError::SliceOutsideFile},
        {"short UASTC slice", &uastc, [&](auto& b) { b[slices + 17] -= 1; }, true,
         BasisFileError::BadSliceDescription},
        {"block count", &uastc, [&](auto& b) { b[slices + 9] += 1; }, true, BasisFileError::BadSliceDescription},
        {"slices swapped", &uastc, [&](auto& b) { std::swap_ranges(&b[slices], &b[slices + 23], &b[slices + 23]); },
         true, BasisFileError::SliceOrder},
        {"image size", &uastc,
         [&](auto& b) {
             b[slices + 23 * 2 + 5] = 7; // image 1 level 0: 7 wide, still 2 blocks
         },
         true, BasisFileError::ImageSizeMismatch},
        {"slice left over", &uastc, [](auto& b) { b[17] = 1; }, true, BasisFileError::SliceOrder},
        {"texture type", &uastc, [](auto& b) { b[23] = 5; }, true, BasisFileError::UnknownTextureType},
        {"format", &uastc, [](auto& b) { b[20] = 2; }, true, BasisFileError::UnknownFormat},
        {"format without ETC1S flag", &etc1s, [](auto& b) { b[21] = 0x04; }, true, BasisFileError::UnknownFormat},
        {"no slices", &uastc, [](auto& b) { b[14] = 0; }, true, BasisFileError::NoImages},
        {"cube of 7 images", &cube, [](auto& b) { b[17] = 7; }, true, BasisFileError::CubemapImageCount},
        {"video P-frames", &etc1s, [](auto& b) { b[23] = 3; }, true, BasisFileError::PFrame},
        {"global codebook", &etc1s, [](auto& b) { b[21] |= 0x08; }, true, BasisFileError::GlobalCodebook},
        {"global selector codebook bit", &etc1s, [](auto& b) { b[U32(b, 50)] |= 1; }, true,
         BasisFileError::GlobalCodebook},
        {"hybrid selector codebook bit", &etc1s, [](auto& b) { b[U32(b, 50)] |= 2; }, true,
         BasisFileError::GlobalCodebook},
        {"codebook past the end", &etc1s, [](auto& b) { b[46] = 0x70; }, true, BasisFileError::SectionOutsideFile},
        {"tables inside the header", &etc1s, [](auto& b) { b[57] = 10, b[58] = 0; }, true,
         BasisFileError::SectionOutsideFile},
        {"alpha slice missing its flag", &etc1s, [&](auto& b) { b[etc1sSlices + 23 + 4] &= 0xFE; }, true,
         BasisFileError::AlphaSliceMismatch},
        {"slices longer than the share", &etc1s,
         [&](auto& b) {
             // Colour slice of image 0 level 1 (4 x 4, an 8-byte share) now
             // 8 bytes long: with its alpha slice it passes the share.
             const size_t s = etc1sSlices + 23 * 2;
             b[s + 17] = 8;
         },
         true, BasisFileError::SliceTooLongForShare},
    };
    for (const Case& c : cases)
    {
        // The base file is copied, so every case starts from untouched bytes.
        std::vector<uint8_t> bytes = *c.file;
        c.edit(bytes);
        // Files shorter than the header have no room for the sums and stay as cut.
        if (c.reseal && bytes.size() >= BasisHeaderSize)
            Reseal(bytes);
        // The target is prefilled with a 2 x 2 RGBA8 ramp, so a partial load would show as a
        // changed format or size.
        CKELTexture target = RampTexture(TextureHeader(StandardPixelTypeRGBA8, 2, 2));
        const std::vector<uint8_t> before(target.GetData(), target.GetData() + target.GetBufferSize());
        EXPECT_EQ(Load(bytes, &target), c.error) << c.name;
        // The boolean reader must refuse the same bytes.
        EXPECT_FALSE(ReadBasisFile(target, bytes.data(), bytes.size())) << c.name;
        // A refused file leaves the target as it was.
        ASSERT_EQ(target.GetBufferSize(), before.size()) << c.name;
        EXPECT_EQ(target.pixelFormat, StandardPixelTypeRGBA8) << c.name;
    }
}

TEST(BasisFile, ReadsSectionsWhereverTheHeaderPutsThem)
{
    // Other writers put the slice descriptions right after the header and
    // the codebooks after them: move ours there and fix the offsets.
    const CKELTexture texture = StillETC1STexture(TextureHeader(PixelType(BASISU_ETC1S), 8, 8, 1, 2), true);
    const std::vector<uint8_t> ours = Write(texture);
    const uint32_t descriptions = U32(ours, 65);
    const uint32_t count = U24(ours, 14);
    // New layout: the 77-byte header, then the descriptions, which our writer places last, then
    // everything that lay between the header and them.
    std::vector<uint8_t> moved(ours.begin(), ours.begin() + 77);
    moved.insert(moved.end(), ours.begin() + descriptions, ours.end());
    moved.insert(moved.end(), ours.begin() + 77, ours.begin() + descriptions);
    // Everything from the old byte 77 moves later by the descriptions' length, 23 bytes each.
    const uint32_t shift = count * 23;
    // Adds to a little-endian 32-bit field in place; unsigned wraparound lets a decrease be passed
    // as a large value.
    const auto add = [&](size_t at, uint32_t value) {
        const uint32_t v = U32(moved, at) + value;
        for (int i = 0; i < 4; ++i)
            moved[at + i] = uint8_t(v >> (8 * i));
    };
    // Header fields at 41, 50 and 57 are offsets into the moved region and shift with it.
    add(41, shift);
    add(50, shift);
    add(57, shift);
    // The descriptions move from their old offset to 77; 77 − descriptions wraps modulo 2^32 and
    // so subtracts.
    add(65, 77 - descriptions);
    for (uint32_t s = 0; s < count; ++s)
        add(77 + 23 * s + 13, shift);
    // Both sums are redone after all edits, since both cover changed bytes.
    Reseal(moved);
    CKELTexture loaded;
    ASSERT_EQ(Load(moved, &loaded), BasisFileError::None);
    EXPECT_EQ(std::memcmp(loaded.GetData(), texture.GetData(), size_t(texture.GetBufferSize())), 0);
    EXPECT_EQ(loaded.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData).data,
              texture.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData).data);
}

TEST(BasisFile, VideoFramesLoadAsArrayMembersUnlessTheyAreETC1SPFrames)
{
    // Only ETC1S codes frames against the frame before them; UASTC frames
    // always stand alone, whatever their slice flags say.
    const std::vector<uint8_t> uastc = Write(RampTexture(TextureHeader(PixelType(BASISU_UASTC), 8, 8, 1, 2, 2)));
    const std::vector<uint8_t> etc1s =
        Write(StillETC1STexture(TextureHeader(PixelType(BASISU_ETC1S), 8, 8, 1, 2, 2), true));
    // ORs the given bits into the flags byte, +4, of every slice description, keeping bits already
    // set.
    const auto setSliceFlags = [](std::vector<uint8_t>& b, uint8_t bits) {
        for (uint32_t s = 0; s < U24(b, 14); ++s)
            b[U32(b, 65) + 23 * s + 4] |= bits;
    };
    struct Case
    {
        const char* name;
        const std::vector<uint8_t>* file;
        uint8_t sliceFlags;
        BasisFileError error;
    };
    const Case cases[] = {
        {"UASTC frames", &uastc, 0, BasisFileError::None},
        {"UASTC frames flagged as I-frames", &uastc, BasisSliceIsIFrame, BasisFileError::None},
        {"ETC1S I-frames", &etc1s, BasisSliceIsIFrame, BasisFileError::None},
        {"ETC1S P-frames", &etc1s, 0, BasisFileError::PFrame},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> video = *c.file;
        video[23] = uint8_t(BasisTexType::VideoFrames);
        setSliceFlags(video, c.sliceFlags);
        Reseal(video);
        CKELTexture frames, array;
        // The unedited file, loaded as an array, is the reference that each video load must equal.
        ASSERT_EQ(Load(*c.file, &array), BasisFileError::None) << c.name;
        // ETC1S slices without the I-frame bit are refused as P-frames; UASTC slices load with or
        // without it.
        ASSERT_EQ(Load(video, &frames), c.error) << c.name;
        // Refused cases stop before the comparisons.
        if (c.error != BasisFileError::None)
            continue;
        EXPECT_EQ(frames.pixelFormat, array.pixelFormat) << c.name;
        EXPECT_EQ(frames.numArrayMembers, 2u) << c.name;
        EXPECT_EQ(frames.numMipMaps, 2u) << c.name;
        ASSERT_EQ(frames.GetBufferSize(), array.GetBufferSize()) << c.name;
        EXPECT_EQ(std::memcmp(frames.GetData(), array.GetData(), size_t(array.GetBufferSize())), 0) << c.name;
        EXPECT_EQ(frames.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData).data,
                  array.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData).data)
            << c.name;
    }
}
