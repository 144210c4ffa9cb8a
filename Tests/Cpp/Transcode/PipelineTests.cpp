#include "Codecs/BC/BCCodec.h"
#include "Transcode/Dither.h"
#include "Codecs/ETC/ETCDecoder.h"
#include "Texture.h"

#include <array>
#include <cmath>
#include <string>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace keltexture;

namespace
{
TranscoderOptions Target(PixelType format, uint32_t type = UnsignedByteNorm, uint32_t colourSpace = Linear)
{
    TranscoderOptions options;
    options.pixelFormat = format;
    options.channelType = {type, type, type, type};
    options.colourSpace = colourSpace;
    return options;
}

// A DXT1 block with colour0 = pure red (0xF800), colour1 = pure blue (0x001F)
// and every index 0 except texel (1, 0) = 1 and texel (0, 1) = 2.
const uint8_t RedBlueBlock[8] = {0x00, 0xF8, 0x1F, 0x00, 0x04, 0x02, 0x00, 0x00};

std::vector<uint8_t> Bytes(const CKELTexture& texture)
{
    return std::vector<uint8_t>(texture.GetData(), texture.GetData() + texture.GetBufferSize());
}
} // namespace

TEST(Transcode, RefusedRequestsLeaveTheTextureUntouched)
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 4, 4));
    texture.GetData()[5] = 77;
    const std::vector<uint8_t> before = Bytes(texture);

    TranscoderOptions nanRange = Target(PixelType(RGBM));
    nanRange.maxRange = std::numeric_limits<float>::quiet_NaN();
    TranscoderOptions badType = Target(StandardPixelTypeRGBA8);
    badType.channelType[2] = 14;
    const TranscoderOptions refused[] = {
        Target(PixelType(59)), Target(PixelType(VorlunePixelFormatBC6)), Target(PixelType(VorlunePixelFormatBC7)),
        Target(StandardPixelTypeRGBA8, UnsignedByteNorm, 2), nanRange, badType,
        Target(PixelType(DXT1), Invalid),
    };
    for (const TranscoderOptions& options : refused)
    {
        EXPECT_FALSE(texture.Transcode(options)) << options.pixelFormat.PixelTypeID;
        EXPECT_EQ(texture.pixelFormat, StandardPixelTypeRGBA8);
        EXPECT_EQ(Bytes(texture), before);
    }

    CKELTexture empty;
    EXPECT_FALSE(empty.Transcode(Target(StandardPixelTypeRGBA8)));
    // A header changed after the buffer was made is refused too.
    texture.width = 8;
    EXPECT_FALSE(texture.Transcode(Target(StandardPixelTypeRGBA8)));
}

TEST(Transcode, IdentityKeepsEveryByte)
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 3, 5, 1, 2));
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t(i * 7);
    const std::vector<uint8_t> before = Bytes(texture);
    EXPECT_TRUE(texture.Transcode(Target(StandardPixelTypeRGBA8)));
    EXPECT_EQ(Bytes(texture), before);
}

TEST(Transcode, DecodesBlockFormatsIncludingSmallLevelsAndSlices)
{
    // 4x4 DXT1 with a 2x2 and a 1x1 level, every level the same block.
    CKELTexture dxt1(TextureHeader(PixelType(DXT1), 4, 4, 1, 3));
    ASSERT_EQ(dxt1.GetBufferSize(), 24u);
    for (int i = 0; i < 3; ++i)
        std::memcpy(dxt1.GetData() + 8 * i, RedBlueBlock, 8);
    ASSERT_TRUE(dxt1.Transcode(Target(StandardPixelTypeRGBA8)));
    ASSERT_EQ(dxt1.pixelFormat, StandardPixelTypeRGBA8);
    ASSERT_EQ(dxt1.GetBufferSize(), 64u + 16 + 4);
    uint8_t expected[64];
    ASSERT_EQ(DecompressBC(RedBlueBlock, expected, 4, 4, PixelType(DXT1), false), 64u);
    EXPECT_EQ(std::memcmp(dxt1.GetData(), expected, 64), 0);
    // 2x2: the top-left of the block; 1x1: texel (0, 0), pure red.
    const uint8_t* level1 = dxt1.GetDataPointer(1);
    EXPECT_EQ(std::memcmp(level1, expected, 8), 0);
    EXPECT_EQ(std::memcmp(level1 + 8, expected + 16, 8), 0);
    const uint8_t red[4] = {255, 0, 0, 255};
    EXPECT_EQ(std::memcmp(dxt1.GetDataPointer(2), red, 4), 0);

    // A 4x4x2 ETC1 volume decodes slice by slice.
    CKELTexture volume(TextureHeader(PixelType(ETC1), 4, 4, 2));
    ASSERT_EQ(volume.GetBufferSize(), 16u);
    const uint8_t etcBlock[8] = {0x80, 0x40, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(volume.GetData(), etcBlock, 8);
    std::memset(volume.GetData() + 8, 0, 8);
    ASSERT_TRUE(volume.Transcode(Target(PixelType('r', 'g', 'b', 0, 8, 8, 8, 0))));
    uint8_t slice0[48], slice1[48];
    DecompressETC(etcBlock, slice0, 4, 4, PixelType(ETC1), false);
    const uint8_t zeros[8] = {};
    DecompressETC(zeros, slice1, 4, 4, PixelType(ETC1), false);
    EXPECT_EQ(std::memcmp(volume.GetData(), slice0, 48), 0);
    EXPECT_EQ(std::memcmp(volume.GetData() + 48, slice1, 48), 0);
}

TEST(Transcode, DecodedLayoutsFollowTheSourceSignedness)
{
    CKELTexture eac(TextureHeader(PixelType(EAC_R11), 4, 4, 1, 1, 1, 1, Linear, SignedShortNorm));
    ASSERT_TRUE(eac.Decompress() != 0);
    EXPECT_EQ(eac.pixelFormat, PixelType('r', 0, 0, 0, 16, 0, 0, 0));
    EXPECT_EQ(eac.channelType, uint32_t(SignedShortNorm));

    CKELTexture etc2(TextureHeader(PixelType(ETC2_RGB), 4, 4, 1, 1, 1, 1, Linear, SignedByteNorm));
    ASSERT_EQ(etc2.Decompress(), 48u);
    EXPECT_EQ(etc2.pixelFormat, PixelType('r', 'g', 'b', 0, 8, 8, 8, 0));
    EXPECT_EQ(etc2.channelType, uint32_t(UnsignedByteNorm));

    CKELTexture bc5(TextureHeader(PixelType(VorlunePixelFormatBC5), 4, 4, 1, 1, 1, 1, Linear, SignedByteNorm));
    ASSERT_EQ(bc5.Decompress(), 32u);
    EXPECT_EQ(bc5.channelType, uint32_t(SignedByteNorm));

    // No decoder: nothing changes.
    CKELTexture bc7(TextureHeader(PixelType(VorlunePixelFormatBC7), 4, 4));
    EXPECT_EQ(bc7.Decompress(), 0u);
    EXPECT_EQ(bc7.pixelFormat, PixelType(VorlunePixelFormatBC7));
}

namespace
{
const PixelType RGB565('r', 'g', 'b', 0, 5, 6, 5, 0);

CKELTexture NoiseTexture(const TextureHeader& header, uint32_t seed)
{
    CKELTexture texture(header);
    uint32_t state = seed;
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        texture.GetData()[i] = uint8_t(state >> 24);
    }
    return texture;
}
} // namespace

TEST(Transcode, RGBA8To565AndBack)
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 1, 4));
    const uint8_t texels[16] = {255, 255, 255, 255, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 9};
    std::memcpy(texture.GetData(), texels, 16);
    ASSERT_TRUE(texture.Transcode(Target(RGB565)));
    ASSERT_EQ(texture.GetBufferSize(), 8u);
    // Red in the top five bits of each little-endian 16-bit texel.
    const uint8_t packed[8] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0xF8, 0xE0, 0x07};
    EXPECT_EQ(std::memcmp(texture.GetData(), packed, 8), 0);
    ASSERT_TRUE(texture.Transcode(Target(StandardPixelTypeRGBA8)));
    const uint8_t back[16] = {255, 255, 255, 255, 0, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255};
    EXPECT_EQ(std::memcmp(texture.GetData(), back, 16), 0);

    // Values on the 5-6-5 grid survive the round trip, dithered or not.
    for (bool dither : {false, true})
    {
        CKELTexture noisy = NoiseTexture(TextureHeader(StandardPixelTypeRGBA8, 7, 9), 3);
        TranscoderOptions to565 = Target(RGB565);
        to565.doDither = dither;
        ASSERT_TRUE(noisy.Transcode(to565));
        const std::vector<uint8_t> first = Bytes(noisy);
        ASSERT_TRUE(noisy.Transcode(Target(StandardPixelTypeRGBA8)));
        ASSERT_TRUE(noisy.Transcode(to565));
        EXPECT_EQ(Bytes(noisy), first) << dither;
    }
}

TEST(Transcode, DitheringGoesThroughRGBA8ThenConverts)
{
    CKELTexture texture = NoiseTexture(TextureHeader(StandardPixelTypeRGBA8, 6, 5), 11);
    CKELTexture expected(texture);
    DitherSurface(expected.GetData(), RGB565, 5, 6, 1);
    ASSERT_TRUE(expected.Transcode(Target(RGB565)));
    TranscoderOptions options = Target(RGB565);
    options.doDither = true;
    ASSERT_TRUE(texture.Transcode(options));
    EXPECT_EQ(Bytes(texture), Bytes(expected));

    // Float data is not clamped through 8 bits when no channel loses bits
    // below 8: an RGBA16F target takes no dither detour.
    CKELTexture floats(TextureHeader(PixelType('r', 0, 0, 0, 32, 0, 0, 0), 1, 1, 1, 1, 1, 1, Linear, SignedFloat));
    const float big = 3.5f;
    std::memcpy(floats.GetData(), &big, 4);
    TranscoderOptions toHalf = Target(PixelType('r', 0, 0, 0, 16, 0, 0, 0), SignedFloat);
    toHalf.doDither = true;
    ASSERT_TRUE(floats.Transcode(toHalf));
    ASSERT_TRUE(floats.Transcode(Target(PixelType('r', 0, 0, 0, 32, 0, 0, 0), SignedFloat)));
    float back = 0;
    std::memcpy(&back, floats.GetData(), 4);
    EXPECT_EQ(back, 3.5f);
}

TEST(Transcode, ThreadCountDoesNotChangeTheResult)
{
    struct Case
    {
        PixelType from, to;
        uint32_t width, height;
    } cases[] = {
        {StandardPixelTypeRGBA8, RGB565, 1000, 1000},
        {StandardPixelTypeRGBA8, PixelType('r', 'g', 'b', 'a', 32, 32, 32, 32), 300, 301},
        {StandardPixelTypeRGBA8, PixelType(UYVY), 333, 250},   // odd widths: row by row
        {StandardPixelTypeRGBA8, PixelType(BW1bpp), 203, 190}, // partial one-bit bytes
        {PixelType(RGBG8888), StandardPixelTypeRGBA8, 513, 129},
    };
    for (const Case& c : cases)
    {
        TextureHeader header(c.from, c.height, c.width, 1, 1);
        header.numMipMaps = header.GetMaxMipLevels();
        const uint32_t type = IsUncompressed(c.to) && c.to.ChannelBits(0) == 32 ? SignedFloat : UnsignedByteNorm;
        CKELTexture one = NoiseTexture(header, 5);
        CKELTexture all(one);
        TranscoderOptions options = Target(c.to, type);
        options.maxThreads = 1;
        ASSERT_TRUE(one.Transcode(options)) << c.to.PixelTypeID;
        options.maxThreads = 0;
        ASSERT_TRUE(all.Transcode(options));
        options.maxThreads = 3;
        CKELTexture three = NoiseTexture(header, 5);
        ASSERT_TRUE(three.Transcode(options));
        EXPECT_EQ(Bytes(one), Bytes(all)) << c.to.PixelTypeID;
        EXPECT_EQ(Bytes(one), Bytes(three)) << c.to.PixelTypeID;
        EXPECT_EQ(one.GetBufferSize(), uint64_t(one.GetDataSize()));
    }
}

TEST(Transcode, TargetsCarryTheirMetaData)
{
    CKELTexture texture = NoiseTexture(TextureHeader(StandardPixelTypeRGBA8, 2, 2), 1);
    TranscoderOptions rgbm = Target(PixelType(RGBM));
    rgbm.maxRange = 0.5f;
    ASSERT_TRUE(texture.Transcode(rgbm));
    EXPECT_EQ(texture.GetMaxRange(), 1.0f);

    CKELTexture luminance = NoiseTexture(TextureHeader(StandardPixelTypeRGBA8, 2, 2), 1);
    TranscoderOptions l8 = Target(PixelType('l', 0, 0, 0, 8, 0, 0, 0));
    l8.channelType = {UnsignedByteNorm, SignedByte, UnsignedShort, SignedFloat};
    ASSERT_TRUE(luminance.Transcode(l8));
    const MetaDataBlock types = luminance.GetMetaDataBlock(VorluneFourCC, PerChannelType);
    EXPECT_EQ(types.data, (std::vector<uint8_t>{0, 3, 6, 12}));
}

TEST(Transcode, EncodesBlockTargetsAndRefusesMissingEncoders)
{
    // A 2x1 level tiles up to one 4x4 block: 8 bytes of DXT1.
    CKELTexture tiny(TextureHeader(StandardPixelTypeRGBA8, 1, 2));
    const uint8_t texels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    std::memcpy(tiny.GetData(), texels, 8);
    CKELTexture padded(TextureHeader(StandardPixelTypeRGBA8, 4, 4));
    for (int i = 0; i < 16; ++i)
        std::memcpy(padded.GetData() + 4 * i, texels + 4 * (i % 2), 4);
    ASSERT_TRUE(tiny.Transcode(Target(PixelType(DXT1))));
    ASSERT_TRUE(padded.Transcode(Target(PixelType(DXT1))));
    EXPECT_EQ(tiny.GetBufferSize(), 8u);
    EXPECT_EQ(Bytes(tiny), Bytes(padded));

    // A block source is decoded and encoded again, even to its own format.
    ASSERT_TRUE(padded.Transcode(Target(PixelType(DXT1))));
    EXPECT_EQ(padded.pixelFormat, PixelType(DXT1));

    // ETC and EAC through our kit: every level (a 2x1 tail level is tiled
    // up to one block), the channel type set by the target and the source's
    // signedness.
    struct ETCCase
    {
        uint64_t format;
        uint32_t sourceType, resultType, bytes;
    };
    // 8x4, 4x2 and 2x1 levels: four blocks.
    const ETCCase etcCases[] = {{ETC1, UnsignedByteNorm, UnsignedByteNorm, 32},
                                {ETC2_RGBA, SignedByteNorm, UnsignedByteNorm, 64},
                                {ETC2_RGB_A1, UnsignedByteNorm, UnsignedByteNorm, 32},
                                {EAC_R11, UnsignedShortNorm, UnsignedShortNorm, 32},
                                {EAC_R11, SignedShortNorm, SignedShortNorm, 32},
                                {EAC_RG11, UnsignedByteNorm, UnsignedIntegerNorm, 64},
                                {EAC_RG11, SignedByteNorm, SignedIntegerNorm, 64}};
    for (const ETCCase& c : etcCases)
    {
        SCOPED_TRACE("ETC target " + std::to_string(c.format) + " from type " + std::to_string(c.sourceType));
        CKELTexture texture = NoiseTexture(TextureHeader(StandardPixelTypeRGBA8, 4, 8, 1, 3, 1, 1, Linear, c.sourceType), 2);
        ASSERT_TRUE(texture.Transcode(Target(PixelType(c.format), c.sourceType)));
        EXPECT_EQ(texture.pixelFormat, PixelType(c.format));
        EXPECT_EQ(texture.channelType, c.resultType);
        EXPECT_EQ(texture.GetBufferSize(), c.bytes);
    }

    // ASTC through the kit, and back to RGBA8.
    CKELTexture astc = NoiseTexture(TextureHeader(StandardPixelTypeRGBA8, 8, 8), 4);
    TranscoderOptions toASTC = Target(PixelType(ASTC_4x4));
    ASSERT_TRUE(astc.Transcode(toASTC));
    EXPECT_EQ(astc.GetBufferSize(), 64u);
    ASSERT_TRUE(astc.Transcode(Target(StandardPixelTypeRGBA8)));
    EXPECT_EQ(astc.GetBufferSize(), 256u);
}

#include "VorluneAPI.h"

TEST(Transcode, CStyleEntryTakesBothRecordSizes)
{
    TextureHeaderParams params;
    SetDefaultTextureHeaderParams(&params);
    TextureHeaderHandle header = CreateTextureHeader(&params);
    SetTextureWidth(header, 4);
    SetTextureHeight(header, 4);
    TextureHandle texture = CreateTexture(header, nullptr, 0);
    ASSERT_NE(texture, nullptr);

    PackedTranscoderOptions record{};
    record.pixelFormat = 0x0005060500626772ull; // r5g6b5
    record.maxRange = 1.0f;
    for (uint32_t size : {40u, 52u, 0u})
    {
        record.sizeOfStruct = size;
        EXPECT_FALSE(Transcode(texture, &record)) << size;
        EXPECT_EQ(GetTexturePixelFormat(GetTextureHeader(texture)), 0x0808080861626772ull);
    }
    EXPECT_FALSE(Transcode(texture, nullptr));
    record.sizeOfStruct = 44;
    EXPECT_TRUE(Transcode(texture, &record));
    EXPECT_EQ(GetTexturePixelFormat(GetTextureHeader(texture)), 0x0005060500626772ull);
    record.sizeOfStruct = 48;
    record.pixelFormat = 0x0808080861626772ull;
    record.maxThreads = 1;
    EXPECT_TRUE(Transcode(texture, &record));
    EXPECT_EQ(GetTexturePixelFormat(GetTextureHeader(texture)), 0x0808080861626772ull);
    DestroyTexture(texture);
    DestroyTextureHeader(header);
}

// Compress called directly on texels the block encoders do not read (one
// byte per texel, float RGBA, a block format) used to read past the buffer
// or encode a quarter of the texels and report success.
TEST(Transcode, CompressRefusesLayoutsOtherThanTheEncodersOwn)
{
    const TextureHeader headers[] = {
        TextureHeader(PixelType('r', 0, 0, 0, 8, 0, 0, 0), 8, 8),
        TextureHeader(StandardPixelTypeRGBA32, 8, 8, 1, 1, 1, 1, Linear, SignedFloat),
        TextureHeader(StandardPixelTypeRGBA16, 8, 8, 1, 1, 1, 1, Linear, UnsignedShortNorm),
        TextureHeader(PixelType(DXT1), 8, 8),
    };
    for (const TextureHeader& header : headers)
        for (const uint64_t format : {uint64_t(DXT1), uint64_t(DXT5), VorlunePixelFormatBC4, uint64_t(ASTC_4x4)})
        {
            CKELTexture texture(header);
            for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
                texture.GetData()[i] = uint8_t(i * 13);
            const std::vector<uint8_t> before = Bytes(texture);
            EXPECT_EQ(texture.Compress(Target(PixelType(format))), 0u) << header.pixelFormat.PixelTypeID << ' ' << format;
            EXPECT_EQ(texture.pixelFormat, header.pixelFormat);
            EXPECT_EQ(Bytes(texture), before);
        }
    // The encoder's own layout still compresses.
    CKELTexture rgba(TextureHeader(StandardPixelTypeRGBA8, 8, 8));
    EXPECT_EQ(rgba.Compress(Target(PixelType(DXT1))), 32u);
    EXPECT_EQ(rgba.pixelFormat, PixelType(DXT1));
}

// TranscodeUncompressed called directly on block data used to read the
// blocks as texels of the codec layout, far past the end of the buffer.
TEST(Transcode, TexelConversionRefusesBlockSources)
{
    for (const uint64_t format : {uint64_t(DXT1), uint64_t(DXT5), uint64_t(ETC1), uint64_t(EAC_RG11), uint64_t(ASTC_4x4)})
    {
        CKELTexture texture(TextureHeader(PixelType(format), 6, 7));
        for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
            texture.GetData()[i] = uint8_t(i * 29);
        const std::vector<uint8_t> before = Bytes(texture);
        EXPECT_NE(texture.TranscodeUncompressed(Target(StandardPixelTypeRGBA32, SignedFloat)), 0u) << format;
        EXPECT_EQ(texture.pixelFormat, PixelType(format));
        EXPECT_EQ(Bytes(texture), before);
        // Through Transcode the blocks are decoded first.
        EXPECT_TRUE(texture.Transcode(Target(StandardPixelTypeRGBA32, SignedFloat))) << format;
    }
}

// An RGBM or RGBD texture asked for with another value range used to be left
// as it was (its old range kept) while the transcode reported success.
TEST(Transcode, RGBMAndRGBDTakeTheRequestedRange)
{
    for (const uint64_t format : {uint64_t(RGBM), uint64_t(RGBD)})
    {
        CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 2, 2));
        for (uint32_t i = 0; i < 16; ++i)
            texture.GetData()[i] = uint8_t(40 + 10 * i);
        TranscoderOptions options = Target(PixelType(format));
        options.maxRange = 4.0f;
        ASSERT_TRUE(texture.Transcode(options));
        EXPECT_EQ(texture.GetMaxRange(), 4.0f);
        const std::vector<uint8_t> atFour = Bytes(texture);
        // The same range again changes nothing.
        ASSERT_TRUE(texture.Transcode(options));
        EXPECT_EQ(Bytes(texture), atFour);

        options.maxRange = 8.0f;
        CKELTexture before(texture);
        ASSERT_TRUE(texture.Transcode(options));
        EXPECT_EQ(texture.GetMaxRange(), 8.0f);
        EXPECT_NE(Bytes(texture), atFour);
        // The same colours, coded for the wider range.
        const TranscoderOptions floats = Target(StandardPixelTypeRGBA32, SignedFloat);
        ASSERT_TRUE(before.Transcode(floats));
        ASSERT_TRUE(texture.Transcode(floats));
        const float* expected = reinterpret_cast<const float*>(before.GetData());
        const float* actual = reinterpret_cast<const float*>(texture.GetData());
        for (uint32_t i = 0; i < 16; ++i)
        {
            if (i % 4 == 3)
                continue; // alpha is not stored
            EXPECT_NEAR(actual[i], expected[i], 0.02f) << format << ' ' << i;
        }
    }
}

namespace
{
// A w x h RGBA8 texture of one texel value.
CKELTexture SolidTexture(const std::array<uint8_t, 4>& texel, uint32_t width = 8, uint32_t height = 8,
                         uint32_t colourSpace = Linear)
{
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, height, width, 1, 1, 1, 1, colourSpace));
    for (uint64_t i = 0; i < texture.GetBufferSize(); i += 4)
        std::memcpy(texture.GetData() + i, texel.data(), 4);
    return texture;
}
} // namespace

// The block encoders read one unsigned byte per channel whatever channel type
// the caller names. A 16- or 32-bit type used to turn their input into one
// packed word with the channels reversed, and a signed type to re-code the
// bytes, while the transcode reported success.
TEST(Transcode, BlockTargetsCodeTheSameTexelsWhateverTheChannelType)
{
    const std::array<uint8_t, 4> texel = {10, 80, 160, 240};
    const uint32_t types[] = {UnsignedByte,  SignedByteNorm,    SignedByte,       UnsignedShortNorm, SignedShort,
                              UnsignedInteger, SignedIntegerNorm, UnsignedFloat, SignedFloat};
    const struct
    {
        uint64_t format;
        // The texel decoded from the UnsignedByteNorm encode: DXT1 and DXT5
        // keep colours to a 5-6-5 step and DXT1 is opaque (alpha 240 >= 128).
        std::array<int, 4> decoded;
        int tolerance;
    } targets[] = {
        {DXT1, {10, 80, 160, 255}, 8},
        {DXT5, {10, 80, 160, 240}, 8},
        {ASTC_4x4, {10, 80, 160, 240}, 1},
    };
    for (const auto& target : targets)
    {
        CKELTexture reference = SolidTexture(texel);
        ASSERT_TRUE(reference.Transcode(Target(PixelType(target.format))));
        for (uint32_t type : types)
        {
            if (type == SignedFloat && target.format == ASTC_4x4)
                continue; // asks for HDR ASTC, coded from half floats
            SCOPED_TRACE(std::to_string(target.format) + " type " + std::to_string(type));
            CKELTexture texture = SolidTexture(texel);
            ASSERT_TRUE(texture.Transcode(Target(PixelType(target.format), type)));
            EXPECT_EQ(Bytes(texture), Bytes(reference));
            EXPECT_EQ(texture.channelType, uint32_t(type == UnsignedByte ? UnsignedByte : UnsignedByteNorm));
        }
        ASSERT_TRUE(reference.Transcode(Target(StandardPixelTypeRGBA8)));
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(reference.GetData()[c], target.decoded[c], target.tolerance) << target.format << ' ' << c;
    }

    // BC4 and BC5 keep their signed layout: any signed type codes signed
    // bytes, and -100 comes back exactly.
    for (const uint64_t format : {VorlunePixelFormatBC4, VorlunePixelFormatBC5})
        for (uint32_t type : {SignedByteNorm, SignedShortNorm, SignedFloat})
        {
            CKELTexture texture(TextureHeader(PixelType('r', 0, 0, 0, 8, 0, 0, 0), 4, 4, 1, 1, 1, 1, Linear, SignedByteNorm));
            std::memset(texture.GetData(), uint8_t(-100), 16);
            ASSERT_TRUE(texture.Transcode(Target(PixelType(format), type))) << format << ' ' << type;
            EXPECT_EQ(texture.channelType, uint32_t(SignedByteNorm));
            ASSERT_TRUE(texture.Transcode(Target(PixelType('r', 0, 0, 0, 8, 0, 0, 0), SignedByteNorm)));
            for (int i = 0; i < 16; ++i)
                ASSERT_EQ(int8_t(texture.GetData()[i]), -100) << format << ' ' << type;
        }
}

// Channel types that do not fit the widths of a byte-multiple layout used to
// give one packed word with the channels reversed. They are refused; packed
// layouts of narrower fields still take their word's type.
TEST(Transcode, UncompressedTargetsNeedTypesThatFitTheirChannels)
{
    const struct
    {
        PixelType format;
        uint32_t type;
        bool accepted;
    } cases[] = {
        {StandardPixelTypeRGBA8, UnsignedShort, false},
        {StandardPixelTypeRGBA8, UnsignedInteger, false},
        {PixelType('r', 'g', 0, 0, 16, 16, 0, 0), UnsignedByteNorm, false},
        {PixelType('r', 0, 0, 0, 32, 0, 0, 0), UnsignedShortNorm, false},
        {StandardPixelTypeRGBA8, SignedByte, true},
        {StandardPixelTypeRGBA16, SignedFloat, true}, // half floats
        {PixelType('r', 'g', 'b', 0, 5, 6, 5, 0), UnsignedShortNorm, true},
        {PixelType('a', 'b', 'g', 'r', 2, 10, 10, 10), UnsignedIntegerNorm, true},
    };
    for (const auto& c : cases)
    {
        CKELTexture texture = SolidTexture({10, 80, 160, 240}, 4, 4);
        const std::vector<uint8_t> before = Bytes(texture);
        EXPECT_EQ(texture.Transcode(Target(c.format, c.type)), c.accepted)
            << std::hex << c.format.PixelTypeID << std::dec << ' ' << c.type;
        if (!c.accepted)
        {
            EXPECT_EQ(Bytes(texture), before);
        }
    }
    // Mixed types in one byte layout are refused too.
    CKELTexture texture = SolidTexture({10, 80, 160, 240}, 4, 4);
    TranscoderOptions mixed = Target(StandardPixelTypeRGBA8);
    mixed.channelType[3] = UnsignedShortNorm;
    EXPECT_FALSE(texture.Transcode(mixed));
}

// Shared-exponent texels hold linear values. Reading an sRGB-labelled one
// used to skip the step back to sRGB, so 154 came back as 82.
TEST(Transcode, SharedExponentRoundTripsInEitherColourSpace)
{
    for (uint32_t sourceSpace : {Linear, sRGB})
        for (uint32_t storedSpace : {Linear, sRGB})
        {
            SCOPED_TRACE(std::to_string(sourceSpace) + " via " + std::to_string(storedSpace));
            CKELTexture texture = SolidTexture({154, 100, 255, 255}, 2, 2, sourceSpace);
            ASSERT_TRUE(texture.Transcode(Target(PixelType(SharedExponentR9G9B9E5), UnsignedInteger, storedSpace)));
            ASSERT_TRUE(texture.Transcode(Target(StandardPixelTypeRGBA8, UnsignedByteNorm, sourceSpace)));
            EXPECT_NEAR(texture.GetData()[0], 154, 1);
            EXPECT_NEAR(texture.GetData()[1], 100, 1);
            EXPECT_EQ(texture.GetData()[2], 255);
        }
    // The stored value is linear: sRGB 154 is ((154/255 + 0.055) / 1.055)^2.4 = 0.3231.
    CKELTexture texture = SolidTexture({154, 154, 154, 255}, 1, 1, sRGB);
    ASSERT_TRUE(texture.Transcode(Target(PixelType(SharedExponentR9G9B9E5), UnsignedInteger, sRGB)));
    ASSERT_TRUE(texture.Transcode(Target(PixelType('r', 0, 0, 0, 32, 0, 0, 0), SignedFloat, Linear)));
    float red = 0;
    std::memcpy(&red, texture.GetData(), 4);
    EXPECT_NEAR(red, 0.3231f, 0.001f);
}

// Only RGBM and RGBD use maxRange; a non-finite one used to fail every target.
TEST(Transcode, NonFiniteRangeMattersOnlyForRGBMAndRGBD)
{
    for (const float range : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        for (const uint64_t format : {StandardPixelTypeRGBA8.PixelTypeID, RGB565.PixelTypeID, uint64_t(DXT1),
                                      uint64_t(RGBM), uint64_t(RGBD)})
        {
            CKELTexture texture = SolidTexture({10, 80, 160, 240}, 4, 4);
            TranscoderOptions options = Target(PixelType(format), format == RGB565.PixelTypeID ? UnsignedShortNorm : UnsignedByteNorm);
            options.maxRange = range;
            EXPECT_EQ(texture.Transcode(options), format != RGBM && format != RGBD) << format << ' ' << range;
        }
}

// Decoding and dithering take the caller's maxThreads; whatever it is, the
// bytes are the same.
TEST(Transcode, DecodingAndDitheringGiveOneResultForEveryThreadCount)
{
    const struct
    {
        PixelType from;
        uint32_t fromType;
        PixelType to;
        uint32_t toType;
        bool dither;
    } cases[] = {
        {PixelType(DXT1), UnsignedByteNorm, StandardPixelTypeRGBA8, UnsignedByteNorm, false},
        {PixelType(DXT5), UnsignedByteNorm, StandardPixelTypeRGBA8, UnsignedByteNorm, false},
        {PixelType(VorlunePixelFormatBC5), SignedByteNorm, PixelType('r', 'g', 0, 0, 8, 8, 0, 0), SignedByteNorm, false},
        {PixelType(ETC2_RGBA), UnsignedByteNorm, StandardPixelTypeRGBA8, UnsignedByteNorm, false},
        {PixelType(EAC_RG11), SignedShortNorm, PixelType('r', 'g', 0, 0, 16, 16, 0, 0), SignedShortNorm, false},
        {StandardPixelTypeRGBA8, UnsignedByteNorm, RGB565, UnsignedShortNorm, true},
        {PixelType(DXT3), UnsignedByteNorm, PixelType('r', 'g', 'b', 'a', 4, 4, 4, 4), UnsignedShortNorm, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.from.PixelTypeID);
        TextureHeader header(c.from, 256, 192, 1, 1, 2, 1, Linear, c.fromType);
        header.numMipMaps = header.GetMaxMipLevels();
        std::vector<uint8_t> first;
        for (uint32_t threads : {1u, 2u, 3u, 0u})
        {
            CKELTexture texture = NoiseTexture(header, 21);
            TranscoderOptions options = Target(c.to, c.toType);
            options.doDither = c.dither;
            options.maxThreads = threads;
            ASSERT_TRUE(texture.Transcode(options)) << threads;
            if (first.empty())
                first = Bytes(texture);
            else
                EXPECT_EQ(Bytes(texture), first) << threads;
        }
    }
}
