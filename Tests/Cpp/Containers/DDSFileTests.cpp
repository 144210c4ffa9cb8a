/*
 * Tests that the DDS writer produces exact header bytes and fields for each texture shape and
 * pixel format, and that the reader turns those files back into the same texture. They also check
 * that layouts written by other tools are accepted and that malformed or truncated files are
 * refused. Expected files are built byte by byte with DDSHeader on a ByteBuilder, while the offset
 * constants let a test read or patch one 32-bit field of a written file. WriteDDS and ReadDDS
 * route through the shared test support, and Refused is the common check for rejection.
 */
#include "Support/BCTestSupport.h"
#include "Support/ContainerFormatTestSupport.h"
#include "Containers/Formats.h"
#include "Support/ContainerTestSupport.h"
#include "GraphicsAPIFormats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace keltexture;
using testsupport::ByteBuilder;
using testsupport::ExpectSameTexture;
using testsupport::PatternTexture;
using testsupport::ReadU32At;
using testsupport::WriteU32At;

namespace
{
// Each PixelType gives up to four channel names and then their bit widths, in the same order as
// the name, with 0 for an unused slot.
constexpr PixelType A8R8G8B8('a', 'r', 'g', 'b', 8, 8, 8, 8);
constexpr PixelType R8G8B8('r', 'g', 'b', 0, 8, 8, 8, 0);
constexpr PixelType L8('l', 0, 0, 0, 8, 0, 0, 0);
constexpr PixelType A8L8('a', 'l', 0, 0, 8, 8, 0, 0);
constexpr PixelType R5G6B5('r', 'g', 'b', 0, 5, 6, 5, 0);
constexpr PixelType R32G32B32A32('r', 'g', 'b', 'a', 32, 32, 32, 32);

// Offsets in the file.
constexpr size_t Flags = 8, Height = 12, Width = 16, Pitch = 20, DepthField = 24, MipCount = 28;
// The pixel-format block starts at 76 with its own size, so its flags sit at 80 and the caps
// follow it at 108.
constexpr size_t PFFlags = 80, FourCC = 84, BitCount = 88, Caps = 108, Caps2 = 112;
// Fields of the DX10 extension, which begins right after the 128 bytes of magic and main header.
constexpr size_t DXGIFormat = 128, Dimension = 132, MiscFlag = 136, ArraySize = 140;

constexpr uint32_t Code(const char* c)
{
    // Packs the four characters little-endian, first character in the low byte, so the code
    // written with U32 appears in the file in reading order.
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}

// "DDS " and the 124-byte header, pixel-format block included.
ByteBuilder& DDSHeader(ByteBuilder& b, uint32_t flags, uint32_t height, uint32_t width, uint32_t pitch,
                       uint32_t depth, uint32_t mips, uint32_t pfFlags, uint32_t fourCC, uint32_t bits, uint32_t r,
                       uint32_t g, uint32_t bl, uint32_t a, uint32_t caps, uint32_t caps2)
{
    // Magic, size 124, flags, height, width, pitch or linear size, depth and MIP count fill
    // offsets 0 to 31. The 44 zero bytes then run up to the pixel-format block at 76.
    b.U32(Code("DDS ")).U32(124).U32(flags).U32(height).U32(width).U32(pitch).U32(depth).U32(mips).Fill(44, 0);
    // Pixel-format block: size 32, flags, dwFourCC, bit count and the red, green, blue and alpha
    // masks, ending at offset 108.
    b.U32(32).U32(pfFlags).U32(fourCC).U32(bits).U32(r).U32(g).U32(bl).U32(a);
    // Caps and caps2, then 12 zero bytes for the remaining three fields, bringing the total to 128
    // bytes.
    return b.U32(caps).U32(caps2).Fill(12, 0);
}

std::vector<uint8_t> WriteDDS(const CKELTexture& texture)
{
    return testsupport::WrittenFile(texture, &CKELTexture::WriteDDSFile);
}

CKELTexture ReadDDS(const std::vector<uint8_t>& bytes) { return testsupport::ReadFile(ReadDDSFile, bytes); }

// A refusal must both return false and leave the texture empty, so a failed read may not leave
// part of a texture behind.
bool Refused(const std::vector<uint8_t>& bytes)
{
    CKELTexture texture;
    return !ReadDDSFile(texture, bytes.data(), bytes.size()) && texture.IsEmpty();
}
} // namespace

TEST(DDSFile, SmallFilesHaveExactlyTheseBytes)
{
    // a8r8g8b8 travels as masks; dwFourCC stays 0 so that readers go by the masks.
    const CKELTexture masked =
        PatternTexture(TextureHeader(A8R8G8B8, 1, 1, 1, 1, 1, 1, Linear, UnsignedIntegerNorm), 0x40);
    ByteBuilder expected;
    // Flags 0x100F with pitch 4 (one 4-byte texel per row), and pixel-format flags 0x41 so that
    // the masks and the alpha mask are in force.
    DDSHeader(expected, 0x100F, 1, 1, 4, 1, 1, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0x1000, 0);
    // The four texel bytes the pattern seeded with 0x40 must produce for a single 1x1 texel.
    expected.Raw({0x40, 0x47, 0x4E, 0x55});
    EXPECT_EQ(WriteDDS(masked), expected.bytes);
    ExpectSameTexture(ReadDDS(expected.bytes), masked);

    // r8g8b8a8 has no Direct3D 9 form: the DX10 way, 2D, R8G8B8A8_UNORM.
    const CKELTexture rgba = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 2, 3));
    ByteBuilder dx10;
    DDSHeader(dx10, 0x100F, 2, 3, 12, 1, 1, 0x4, Code("DX10"), 0, 0, 0, 0, 0, 0x1000, 0);
    // The extension holds format 28, dimension 3, misc flag 0, array size 1 and a zero last field.
    // The 2 rows of 3 texels of 4 bytes give 24 data bytes, matching pitch 12 (3 × 4) in the
    // header.
    dx10.U32(28).U32(3).U32(0).U32(1).U32(0).Raw({rgba.GetData(), rgba.GetData() + 24});
    EXPECT_EQ(WriteDDS(rgba), dx10.bytes);
    ExpectSameTexture(ReadDDS(dx10.bytes), rgba);

    const std::vector<uint8_t> srgb =
        WriteDDS(PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 2, 3, 1, 1, 1, 1, sRGB)));
    // The same texture in sRGB space is written with DXGI format 29 instead of 28.
    EXPECT_EQ(ReadU32At(srgb, DXGIFormat), 29u);
    // One row: a 1D resource.
    EXPECT_EQ(ReadU32At(WriteDDS(PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 1, 3))), Dimension), 2u);
}

TEST(DDSFile, HeaderFieldsFollowTheShape)
{
    // DXT1 with one member: the code "DXT1"; the linear size covers every level.
    const CKELTexture dxt1 = PatternTexture(TextureHeader(PixelType(DXT1), 16, 16, 1, 5));
    const std::vector<uint8_t> coded = WriteDDS(dxt1);
    EXPECT_EQ(ReadU32At(coded, PFFlags), 0x4u);
    EXPECT_EQ(ReadU32At(coded, FourCC), Code("DXT1"));
    EXPECT_EQ(ReadU32At(coded, Flags), 0x1007u | 0x20000u | 0x80000u);
    // Linear size over all five DXT1 levels, 8 bytes per 4x4 block, partial blocks rounded up.
    // 16x16 is 16 blocks (128), 8x8 is 4 (32), and 4x4, 2x2 and 1x1 are one block each (8 apiece).
    EXPECT_EQ(ReadU32At(coded, Pitch), 128u + 32 + 8 + 8 + 8);
    EXPECT_EQ(ReadU32At(coded, MipCount), 5u);
    EXPECT_EQ(ReadU32At(coded, Caps), 0x401008u);
    // The file has no DX10 extension: header plus every level, and nothing more.
    EXPECT_EQ(coded.size(), 128u + dxt1.GetBufferSize());
    ExpectSameTexture(ReadDDS(coded), dxt1);

    // With DDSD_MIPMAPCOUNT clear the file holds one level, whatever the count says.
    std::vector<uint8_t> oneLevel = coded;
    // The MIP count field still says 5 and the later levels' bytes remain, but the reader must go
    // by the flag alone.
    WriteU32At(oneLevel, Flags, ReadU32At(coded, Flags) & ~0x20000u);
    EXPECT_EQ(ReadDDS(oneLevel).numMipMaps, 1u);

    // A cube map of 6 faces and 10 levels.
    const CKELTexture cube = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 512, 512, 1, 10, 1, 6));
    const std::vector<uint8_t> cubeFile = WriteDDS(cube);
    // Caps add the complex and MIP-map bits to the texture bit. Caps2 0xFE00 sets the cube-map bit
    // together with all six face bits.
    EXPECT_EQ(ReadU32At(cubeFile, Caps), 0x1000u + 0x8 + 0x400000);
    EXPECT_EQ(ReadU32At(cubeFile, Caps2), 0xFE00u);
    // RGBA8 goes the DX10 way, so the cube is also marked by misc flag 0x4 in the extension.
    EXPECT_EQ(ReadU32At(cubeFile, MiscFlag), 0x4u);
    ExpectSameTexture(ReadDDS(cubeFile), cube);

    // A volume: depth flag and volume cap, a 3D resource.
    const CKELTexture volume = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4, 3));
    const std::vector<uint8_t> volumeFile = WriteDDS(volume);
    // Only the depth bit is checked, since the flags also carry other bits such as the MIP-count
    // one.
    EXPECT_EQ(ReadU32At(volumeFile, Flags) & 0x800000u, 0x800000u);
    EXPECT_EQ(ReadU32At(volumeFile, DepthField), 3u);
    EXPECT_EQ(ReadU32At(volumeFile, Caps2), 0x200000u);
    EXPECT_EQ(ReadU32At(volumeFile, Dimension), 4u);
    ExpectSameTexture(ReadDDS(volumeFile), volume);

    // An array goes the DX10 way even where Direct3D 9 has the format.
    const CKELTexture array = PatternTexture(
        TextureHeader(PixelType(DXT1), 8, 8, 1, 2, 3, 1, Linear, UnsignedIntegerNorm));
    const std::vector<uint8_t> arrayFile = WriteDDS(array);
    EXPECT_EQ(ReadU32At(arrayFile, FourCC), Code("DX10"));
    EXPECT_EQ(ReadU32At(arrayFile, DXGIFormat), 71u); // DXGI_FORMAT_BC1_UNORM
    EXPECT_EQ(ReadU32At(arrayFile, ArraySize), 3u);
    ExpectSameTexture(ReadDDS(arrayFile), array);

    // An array of cube maps with levels.
    const CKELTexture cubes = PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4, 1, 3, 2, 6));
    ExpectSameTexture(ReadDDS(WriteDDS(cubes)), cubes);
}

TEST(DDSFile, RoundTripsTheDirect3D9Forms)
{
    const struct
    {
        const char* name;
        PixelType format;
        uint32_t type;
        // Besides the test for 0 below, the value is the pixel-format flag word expected in the
        // file, e.g. 0x41 for masks with alpha or 0x20000 for luminance.
        uint32_t maskFlags; // 0: a four-character code
    } cases[] = {
        {"a8r8g8b8", A8R8G8B8, UnsignedIntegerNorm, 0x41},
        {"r8g8b8", R8G8B8, UnsignedIntegerNorm, 0x40},
        {"r5g6b5", R5G6B5, UnsignedIntegerNorm, 0x40},
        {"l8", L8, UnsignedIntegerNorm, 0x20000},
        {"a8l8", A8L8, UnsignedIntegerNorm, 0x20001},
        {"a8", PixelType('a', 0, 0, 0, 8, 0, 0, 0), UnsignedIntegerNorm, 0x2},
        {"r32g32b32a32 float", R32G32B32A32, SignedFloat, 0},
        {"DXT3", PixelType(DXT3), UnsignedByteNorm, 0},
        {"DXT5", PixelType(DXT5), UnsignedByteNorm, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CKELTexture texture = PatternTexture(TextureHeader(c.format, 8, 12, 1, 3, 1, 1, Linear, c.type));
        const std::vector<uint8_t> file = WriteDDS(texture);
        // Code-based formats must carry only the four-character-code flag 0x4.
        EXPECT_EQ(ReadU32At(file, PFFlags), c.maskFlags == 0 ? 0x4u : c.maskFlags);
        if (c.maskFlags != 0)
        {
            EXPECT_EQ(ReadU32At(file, FourCC), 0u);
            EXPECT_EQ(ReadU32At(file, BitCount), GetBitsPerPixel(c.format));
        }
        // None of these forms may fall back to the DX10 extension, because each one has a Direct3D
        // 9 form.
        EXPECT_NE(ReadU32At(file, FourCC), Code("DX10"));
        ExpectSameTexture(ReadDDS(file), texture);
    }
    // DXT2 reads back premultiplied.
    const CKELTexture dxt2 = PatternTexture(TextureHeader(PixelType(DXT2), 4, 4, 1, 1, 1, 1, Linear, UnsignedByteNorm,
                                                          true));
    const CKELTexture readDXT2 = ReadDDS(WriteDDS(dxt2));
    EXPECT_TRUE(readDXT2.IsPreMultiplied());
    // DXT3 reads back without the premultiplied flag, so the writer must pick DXT2 or DXT3 from
    // that flag.
    EXPECT_FALSE(ReadDDS(WriteDDS(PatternTexture(TextureHeader(PixelType(DXT3), 4, 4)))).IsPreMultiplied());
}

TEST(DDSFile, ReadsTheLayoutsOtherToolsWrite)
{
    const auto masked = [](uint32_t pfFlags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        ByteBuilder file;
        // Flags 0x2100F include the MIP-count bit while the count is 0 and the depth 0. Height 1,
        // width 2 and pitch 8 are set for every bit count, followed by two texels of 0x5A bytes.
        DDSHeader(file, 0x2100F, 1, 2, 8, 0, 0, pfFlags, 0, bits, r, g, b, a, 0x1000, 0);
        return file.Fill(2 * bits / 8, 0x5A).bytes;
    };
    const struct
    {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t d3dFormat;
    } layouts[] = {
        {"A8B8G8R8", masked(0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), 32},
        {"X8R8G8B8", masked(0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0), 22},
        {"X8B8G8R8", masked(0x40, 32, 0xFF, 0xFF00, 0xFF0000, 0), 33},
        {"A8R8G8B8", masked(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 21},
        {"X1R5G5B5", masked(0x40, 16, 0x7C00, 0x3E0, 0x1F, 0), 24},
        {"A1R5G5B5", masked(0x41, 16, 0x7C00, 0x3E0, 0x1F, 0x8000), 25},
        {"L16 with alpha flag", masked(0x20001, 16, 0xFFFF, 0, 0, 0), 81},
    };
    for (const auto& l : layouts)
    {
        SCOPED_TRACE(l.name);
        TextureHeader expected;
        bool preMultiplied = false;
        // The expected format comes from the Direct3D 9 number, so the reader's mask matching must
        // agree with its own Direct3D table.
        ASSERT_TRUE(GetFormatFromD3D(expected.pixelFormat, expected.channelType, expected.colourSpace,
                                     preMultiplied, l.d3dFormat));
        const CKELTexture texture = ReadDDS(l.file);
        EXPECT_EQ(texture.pixelFormat, expected.pixelFormat);
        EXPECT_EQ(texture.channelType, expected.channelType);
        EXPECT_EQ(texture.numMipMaps, 1u); // a count of 0 with the flag set is one level
        // All bytes after the 128-byte header are data, since a mask file has no extension.
        EXPECT_EQ(texture.GetBufferSize(), l.file.size() - 128);
    }

    // BC4 and BC5 under the codes that predate the DX10 header.
    for (const char* code : {"ATI1", "BC4U", "ATI2", "BC5U", "BC5S"})
    {
        ByteBuilder file;
        // Flags 0x81007 state a linear size for one 4x4 block. The 16 data bytes are a whole BC5
        // block, but twice the size of a BC4 one.
        DDSHeader(file, 0x81007, 4, 4, 16, 0, 0, 0x4, Code(code), 0, 0, 0,
                  0, 0, 0x1000, 0);
        file.Fill(16, 0x33);
        const CKELTexture texture = ReadDDS(file.bytes);
        // code[3] == '1' picks ATI1 and code[2] == '4' picks BC4U. ATI2, BC5U and BC5S fail both
        // tests and are expected as BC5.
        EXPECT_EQ(texture.pixelFormat.PixelTypeID, code[3] == '1' || code[2] == '4' ? VorlunePixelFormatBC4
                                                                                      : VorlunePixelFormatBC5)
            << code;
        // BC4 holds 8 bytes per block, so its texture keeps only the first 8 of the 16 file bytes.
        EXPECT_EQ(texture.GetBufferSize(), code[3] == '1' || code[2] == '4' ? 8u : 16u) << code;
    }
}

TEST(DDSFile, RefusesBadFilesWithoutReadingPastThem)
{
    const std::vector<uint8_t> masked =
        WriteDDS(PatternTexture(TextureHeader(A8R8G8B8, 4, 4, 1, 3, 1, 1, Linear, UnsignedIntegerNorm)));
    const std::vector<uint8_t> dx10 = WriteDDS(PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4, 1, 3)));
    // Takes the vector by value, so each case patches its own copy and the base files stay
    // unchanged.
    const auto patched = [](std::vector<uint8_t> bytes, size_t offset, uint32_t value) {
        WriteU32At(bytes, offset, value);
        return bytes;
    };
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"bad magic", patched(masked, 0, Code("DDS\t"))},
        {"bad header size", patched(masked, 4, 128)},
        {"unknown masks", patched(masked, 92, 0xFF00FF)},
        {"unknown four-character code", patched(patched(masked, PFFlags, 0x4), FourCC, Code("ZZZZ"))},
        {"partial cube map", patched(masked, Caps2, 0x200 | 0x400 | 0x800)},
        {"cube-map bit without faces", patched(masked, Caps2, 0x200)},
        {"MIP chain longer than the size allows", patched(masked, MipCount, 4)},
        {"huge width", patched(masked, Width, 0xFFFFFFFF)},
        {"size beyond the file", patched(masked, Height, 5)},
        {"no width", patched(masked, Width, 0)},
        {"no height", patched(masked, Height, 0)},
        {"huge depth", patched(patched(masked, Flags, 0x80100F), DepthField, 0x40000000)},
        {"resource dimension 5", patched(dx10, Dimension, 5)},
        {"unmapped DXGI format", patched(dx10, DXGIFormat, 0)},
        {"huge array", patched(dx10, ArraySize, 0x7FFFFFFF)},
        {"cube flag on a short file", patched(dx10, MiscFlag, 0x4)},
    };
    // Each case is checked through Refused, so none of them may leave a partly read texture
    // behind.
    for (const auto& c : cases)
        EXPECT_TRUE(Refused(c.bytes)) << c.name;
    // A DX10 file with arraySize 0 holds one member.
    EXPECT_EQ(ReadDDS(patched(dx10, ArraySize, 0)).numArrayMembers, 1u);

    // Every shorter prefix of each valid file must be refused, which covers cuts inside the
    // header, the extension and the data.
    testsupport::ExpectEveryPrefixRefused(masked, ReadDDSFile);
    testsupport::ExpectEveryPrefixRefused(dx10, ReadDDSFile);

    // Writing: no data, face counts DDS cannot hold, formats without a DXGI number.
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(CKELTexture().WriteDDSFile(bytes));
    EXPECT_FALSE(PatternTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 4, 1, 1, 1, 2)).WriteDDSFile(bytes));
    // Two array members force the DX10 way, where this format has no DXGI number.
    EXPECT_FALSE(PatternTexture(TextureHeader(PixelType(KELTCI_4bpp_RGBA), 8, 8, 1, 1, 2)).WriteDDSFile(bytes));
    EXPECT_FALSE(PatternTexture(TextureHeader(PixelType(ASTC_4x4), 8, 8)).WriteDDSFile(bytes));
}

// Pillow, an independent DDS reader, sees the same pixels in our files as
// in files written around the same texels by the test support.
TEST(DDSFile, PillowReadsOurFiles)
{
    using vorlunetest::Bytes;
    // Pillow reports its channel count through the out parameter and returns the decoded bytes,
    // one per channel per texel.
    const auto pillow = [](const Bytes& file, uint32_t& channels) {
        return vorlunetest::DecodeWithPillow(file, channels);
    };
    constexpr uint32_t W = 8, H = 4;

    // Masks: Pillow's own unpacking of the channels must match the texel bytes.
    const struct
    {
        const char* name;
        PixelType format;
        uint32_t type;
        uint32_t channels;
        int order[4]; // texel byte of each Pillow channel
    } masks[] = {
        {"a8r8g8b8", A8R8G8B8, UnsignedIntegerNorm, 4, {2, 1, 0, 3}},
        {"r8g8b8", R8G8B8, UnsignedIntegerNorm, 3, {2, 1, 0}},
        {"l8", L8, UnsignedByteNorm, 1, {0}},
        {"a8l8", A8L8, UnsignedIntegerNorm, 2, {0, 1}},
        {"r8g8b8a8 (DX10)", StandardPixelTypeRGBA8, UnsignedByteNorm, 4, {0, 1, 2, 3}},
    };
    for (const auto& m : masks)
    {
        SCOPED_TRACE(m.name);
        // Height 4 (H) and width 8 (W), so the texel index i runs along rows of 8.
        const CKELTexture texture = PatternTexture(TextureHeader(m.format, H, W, 1, 1, 1, 1, Linear, m.type));
        uint32_t channels = 0;
        const Bytes pixels = pillow(WriteDDS(texture), channels);
        ASSERT_EQ(channels, m.channels);
        ASSERT_EQ(pixels.size(), W * H * channels);
        // The order entries index into the texel's bytes. For a8r8g8b8 the red mask 0xFF0000 puts
        // red in byte 2 of the little-endian texel, so Pillow's channel 0 reads byte 2.
        const uint32_t texelBytes = GetBitsPerPixel(m.format) / 8;
        for (uint32_t i = 0; i < W * H; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                ASSERT_EQ(pixels[i * channels + c], texture.GetData()[i * texelBytes + m.order[c]])
                    << "texel " << i << " channel " << c;
    }

    // Blocks: any bytes are valid blocks.
    const struct
    {
        const char* name;
        uint64_t format;
        const char* fourCC;
        uint32_t dxgi;
        uint32_t type;
    } blocks[] = {
        {"DXT1", DXT1, "DXT1", 0, UnsignedByteNorm},
        {"DXT3", DXT3, "DXT3", 0, UnsignedByteNorm},
        {"DXT5", DXT5, "DXT5", 0, UnsignedByteNorm},
        {"BC5", VorlunePixelFormatBC5, "ATI2", 0, UnsignedIntegerNorm},
    };
    for (const auto& b : blocks)
    {
        SCOPED_TRACE(b.name);
        const CKELTexture texture =
            PatternTexture(TextureHeader(PixelType(b.format), H, W, 1, 1, 1, 1, Linear, b.type), 0x3D);
        // The raw block bytes are handed to the test support, which wraps them in its own DDS
        // file.
        const Bytes raw(texture.GetData(), texture.GetData() + texture.GetBufferSize());
        uint32_t ourChannels = 0, theirChannels = 0;
        const Bytes ours = pillow(WriteDDS(texture), ourChannels);
        const Bytes theirs = pillow(vorlunetest::MakeDDS(raw, W, H, b.fourCC, b.dxgi), theirChannels);
        // An empty reference would let two failed decodes compare equal, so it must be non-empty.
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ourChannels, theirChannels);
        // Both decodings must match byte for byte.
        EXPECT_EQ(ours, theirs);
    }
}

// The formats given by a number, the packed special ones included, state the
// size of all their data (DDSD_LINEARSIZE); layouts given by channels state
// the pitch of one row. Pillow 9.4, the DDS peer at hand, reads none of the
// special formats and ignores both fields, so the header keeps this form.
TEST(DDSFile, FormatsGivenByNumberStateTheirWholeSize)
{
    const struct
    {
        TextureHeader header;
        uint32_t flag, value;
    } cases[] = {
        {TextureHeader(PixelType(YUY2), 4, 8, 1, 1), 0x80000, 4 * 8 * 2},
        {TextureHeader(PixelType(UYVY), 2, 6, 1, 1), 0x80000, 2 * 6 * 2},
        {TextureHeader(PixelType(RGBG8888), 4, 4, 1, 1), 0x80000, 4 * 4 * 2},
        {TextureHeader(PixelType(GRGB8888), 2, 4, 1, 1), 0x80000, 2 * 4 * 2},
        {TextureHeader(PixelType(DXT1), 8, 8, 1, 1), 0x80000, 32},
        {TextureHeader(R5G6B5, 4, 3, 1, 2, 1, 1, Linear, UnsignedIntegerNorm), 0x8, 3 * 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.header.pixelFormat.PixelTypeID);
        const CKELTexture texture = PatternTexture(c.header);
        const std::vector<uint8_t> file = WriteDDS(texture);
        ASSERT_FALSE(file.empty());
        // Masking with both bits checks that exactly the expected one is set and the other is
        // clear.
        EXPECT_EQ(ReadU32At(file, Flags) & (0x8 | 0x80000), c.flag);
        // YUY2 at height 4 and width 8 gives 4 × 8 × 2 = 64 bytes in all, and DXT1 at 8x8 gives
        // four 8-byte blocks, or 32. The R5G6B5 case states only one top-level row, 3 texels × 2
        // bytes = 6, even though it has two levels.
        EXPECT_EQ(ReadU32At(file, Pitch), c.value);
        ExpectSameTexture(ReadDDS(file), texture);
    }
}

// A DXT1 texture whose channel type says nothing (Invalid) is still saved:
// block formats map whatever their channel type.
TEST(DDSFile, BlockFormatsAreSavedWhateverTheirChannelType)
{
    CKELTexture texture = PatternTexture(TextureHeader(PixelType(DXT1), 8, 8, 1, 1, 1, 1, Linear, Invalid));
    EXPECT_FALSE(WriteDDS(texture).empty());
    for (auto write : {&CKELTexture::WriteKTX1File, &CKELTexture::WriteKTX2File})
    {
        std::vector<uint8_t> bytes;
        // Calls whichever KTX writer the member pointer names on the same texture.
        EXPECT_TRUE((texture.*write)(bytes));
        CKELTexture read;
        ASSERT_TRUE(ReadKTXFile(read, bytes.data(), bytes.size()));
        EXPECT_EQ(read.pixelFormat, PixelType(DXT1));
        ASSERT_EQ(read.GetBufferSize(), texture.GetBufferSize());
        // The blocks must come back byte for byte, not only with the same size.
        EXPECT_EQ(0, std::memcmp(read.GetData(), texture.GetData(), size_t(texture.GetBufferSize())));
    }
}
