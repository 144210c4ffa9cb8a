// CompressBasis and our UASTC and ETC1S encoders: round trips through our
// decoders with PSNR floors on the committed photos, the shapes a texture
// can have, the quality table, the block modes and hints, thread-count
// invariance and the failures.
#include "Codecs/Basis/BasisEncode.h"
#include "Codecs/Basis/ETC1SEncoder.h"
#include "Codecs/ETC/ETCDecoder.h"
#include "Containers/BasisGlobalData.h"
#include "Codecs/Basis/UASTCDecoder.h"
#include "Codecs/Basis/UASTCEncoder.h"
#include "Support/BasisEncodeSupport.h"
#include "TranscoderOptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <set>
#include <thread>

using namespace keltexture;
using namespace vorlunetest;

namespace
{

struct RoundTripCase
{
    uint64_t format;
    uint32_t quality;
    bool alpha;
    double rgbFloor, alphaFloor;
};

class BasisRoundTrip : public testing::TestWithParam<RoundTripCase>
{
};

TEST_P(BasisRoundTrip, PhotosComeBackAboveTheirFloor)
{
    const RoundTripCase& c = GetParam();
    for (const std::string& name : TestPhotos())
    {
        const RGBAImage& photo = LoadPhoto(name);
        ASSERT_FALSE(photo.rgba.empty()) << name;
        // The slower pack levels see a crop, the faster the whole photo.
        const uint32_t width = c.quality >= 3 && c.format == BASISU_UASTC ? 96 : photo.width;
        const uint32_t height = c.quality >= 3 && c.format == BASISU_UASTC ? 64 : photo.height;
        const CKELTexture source = PhotoTexture(photo, width, height, 1, 1, 1, c.alpha);
        const CKELTexture encoded = EncodeBasis(source, c.format, c.quality);
        ASSERT_FALSE(encoded.IsEmpty()) << name;
        const std::vector<uint8_t> decoded = DecodeBasisTexels(encoded);
        const std::vector<uint8_t> original = SourceTexels(source);
        const double rgb = RGBPSNR(original, decoded), alpha = AlphaPSNR(original, decoded);
        EXPECT_GE(rgb, c.rgbFloor) << name;
        EXPECT_GE(alpha, c.alphaFloor) << name;
    }
}

// Floors about a decibel under the weakest photo (the UASTC level 3 and 4
// cases see a 96 x 64 crop; ETC1S half a decibel). The alpha source has hard
// transparent spots in a ramp, which the one-subset modes of UASTC level 0
// fit poorly.
const RoundTripCase RoundTripCases[] = {
    {BASISU_UASTC, 0, false, 36, 99}, {BASISU_UASTC, 1, false, 36, 99}, {BASISU_UASTC, 2, false, 39.5, 99},
    {BASISU_UASTC, 3, false, 41, 99}, {BASISU_UASTC, 4, false, 41, 99}, {BASISU_UASTC, 0, true, 26.5, 27.5},
    {BASISU_UASTC, 2, true, 35.5, 45},  {BASISU_UASTC, 4, true, 37.5, 39.5}, {BASISU_ETC1S, 2, false, 28.2, 99},
    {BASISU_ETC1S, 2, true, 28.0, 39.5},
};
INSTANTIATE_TEST_SUITE_P(Formats, BasisRoundTrip, testing::ValuesIn(RoundTripCases));

} // namespace

namespace
{
TEST(BasisQualityTable, PresetsFollowTheCompressorQuality)
{
    struct Row
    {
        uint32_t quality;
        int32_t level;
        uint32_t pack, endpoints, selectors;
    };
    const Row rows[] = {{uint32_t(VorluneCompressorQuality::BASISULowest), 1, 0, 0, 0},  {uint32_t(VorluneCompressorQuality::BASISULow), 64, 1, 0, 0},
                        {uint32_t(VorluneCompressorQuality::BASISUNormal), 128, 2, 0, 0}, {uint32_t(VorluneCompressorQuality::BASISUHigh), 255, 3, 0, 0},
                        {uint32_t(VorluneCompressorQuality::BASISUBest), -1, 4, 16128, 16128}, {7, 128, 2, 0, 0}};
    for (const Row& row : rows)
    {
        const BasisQualityPreset p = GetBasisQualityPreset(row.quality);
        EXPECT_EQ(p.etc1sQualityLevel, row.level) << row.quality;
        EXPECT_EQ(p.uastcPackLevel, row.pack) << row.quality;
        EXPECT_EQ(p.maxEndpointClusters, row.endpoints) << row.quality;
        EXPECT_EQ(p.maxSelectorClusters, row.selectors) << row.quality;
    }
}

struct ShapeCase
{
    const char* name;
    uint64_t format;
    uint32_t width, height, levels, members, faces, depth;
    bool alpha;
};

class BasisShapes : public testing::TestWithParam<ShapeCase>
{
};

std::vector<uint8_t> GlobalDataBytes(const CKELTexture& texture)
{
    const MetaDataBlock* block = texture.FindMetaDataBlock(VorluneFourCC, SupercompressionGlobalData);
    return block == nullptr ? std::vector<uint8_t>() : block->data;
}

// Every image of every shape decodes close to its source, the encoding does
// not depend on the thread count, and the .basis file of it (where the file
// can describe the shape) reads back to the same texture.
TEST_P(BasisShapes, EveryImageRoundTrips)
{
    const ShapeCase& c = GetParam();
    const CKELTexture source = PhotoTexture(LoadPhoto("astronaut-256.png"), c.width, c.height, c.levels, c.members,
                                            c.faces, c.alpha, c.depth);
    const CKELTexture encoded = EncodeBasis(source, c.format, uint32_t(VorluneCompressorQuality::BASISULow), 1);
    ASSERT_FALSE(encoded.IsEmpty());
    const std::vector<uint8_t> decoded = DecodeBasisTexels(encoded);
    const double floor = c.format == BASISU_UASTC ? 30.0 : 24.0;
    EXPECT_GE(RGBPSNR(SourceTexels(source), decoded), floor);
    if (c.alpha)
    {
        EXPECT_GE(AlphaPSNR(SourceTexels(source), decoded), floor - 4);
    }

    for (uint32_t threads : {3u, 0u})
    {
        const CKELTexture again = EncodeBasis(source, c.format, uint32_t(VorluneCompressorQuality::BASISULow), threads);
        ASSERT_EQ(again.GetBufferSize(), encoded.GetBufferSize());
        EXPECT_EQ(std::memcmp(again.GetData(), encoded.GetData(), encoded.GetBufferSize()), 0) << threads;
        EXPECT_EQ(GlobalDataBytes(again), GlobalDataBytes(encoded)) << threads;
    }

    std::vector<uint8_t> file;
    if (c.depth > 1 && c.levels > 1)
    {
        EXPECT_FALSE(encoded.WriteBasisFile(file));
        return;
    }
    ASSERT_TRUE(encoded.WriteBasisFile(file));
    CKELTexture read;
    ASSERT_TRUE(ReadBasisFile(read, file.data(), file.size()));
    EXPECT_EQ(DecodeBasisTexels(read), DecodeBasisTexels(encoded));
}

const ShapeCase ShapeCases[] = {
    {"uastc_mips", BASISU_UASTC, 17, 11, 5, 1, 1, 1, true},
    {"uastc_cube", BASISU_UASTC, 8, 8, 2, 1, 6, 1, false},
    {"uastc_array", BASISU_UASTC, 13, 6, 1, 3, 1, 1, true},
    {"uastc_volume", BASISU_UASTC, 8, 4, 1, 1, 1, 4, false},
    {"uastc_volume_mips", BASISU_UASTC, 8, 8, 2, 1, 1, 4, false},
    {"uastc_one_texel", BASISU_UASTC, 1, 1, 1, 1, 1, 1, true},
    {"etc1s_mips", BASISU_ETC1S, 17, 11, 5, 1, 1, 1, true},
    {"etc1s_cube", BASISU_ETC1S, 8, 8, 2, 1, 6, 1, false},
    {"etc1s_array", BASISU_ETC1S, 13, 6, 1, 3, 1, 1, true},
    {"etc1s_volume", BASISU_ETC1S, 8, 4, 1, 1, 1, 4, false},
    {"etc1s_one_texel", BASISU_ETC1S, 1, 1, 1, 1, 1, 1, true},
};
INSTANTIATE_TEST_SUITE_P(Shapes, BasisShapes, testing::ValuesIn(ShapeCases),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// The ETC1S blocks the encoder chooses (each slice is checked to code
// exactly them in BasisEncodePeerETC1S.SlicesCodeTheChosenBlocks), decoded
// by our ETC1 decoder: PSNR floors by quality, colour and alpha.
struct ETC1SCase
{
    uint32_t quality;
    bool alpha;
    double rgbFloor, alphaFloor;
};

class ETC1SRoundTrip : public testing::TestWithParam<ETC1SCase>
{
};

TEST_P(ETC1SRoundTrip, ChosenBlocksComeBackAboveTheirFloor)
{
    const ETC1SCase& c = GetParam();
    // The photo ETC1S codes worst (the others come out 3 to 4 dB higher).
    for (const std::string name : {"astronaut-256.png"})
    {
        const RGBAImage& photo = LoadPhoto(name);
        const uint32_t w = photo.width / 4 * 4, h = photo.height / 4 * 4;
        const CKELTexture source = PhotoTexture(photo, w, h, 1, 1, 1, c.alpha);
        const BasisQualityPreset preset = GetBasisQualityPreset(c.quality);
        BasisEncoderParams params;
        params.qualityLevel = preset.etc1sQualityLevel;
        params.maxEndpointClusters = preset.maxEndpointClusters;
        params.maxSelectorClusters = preset.maxSelectorClusters;
        params.threads = std::max(1u, std::thread::hardware_concurrency());
        ETC1SEncodedImages encoded;
        ASSERT_EQ(EncodeETC1SImages(params, {{source.GetData(), w, h, 0, 0, ~uint64_t(0)}}, encoded),
                  BasisEncodeError::None);
        ASSERT_EQ(encoded.hasAlpha, c.alpha);
        const auto decode = [&](const WorkingVector<uint8_t>& blocks) {
            std::vector<uint8_t> rgb(size_t(w) * h * 3);
            EXPECT_NE(DecompressETC(blocks.data(), rgb.data(), w, h, PixelType(ETC1), false), 0u);
            return rgb;
        };
        const std::vector<uint8_t> colour = decode(encoded.etc1Blocks[0]);
        std::vector<uint8_t> rgba(size_t(w) * h * 4, 255);
        for (size_t t = 0; t < size_t(w) * h; ++t)
            std::memcpy(rgba.data() + 4 * t, colour.data() + 3 * t, 3);
        if (c.alpha)
        {
            const std::vector<uint8_t> grey = decode(encoded.etc1Blocks[1]);
            for (size_t t = 0; t < size_t(w) * h; ++t)
                rgba[4 * t + 3] = grey[3 * t + 1];
        }
        EXPECT_GE(RGBPSNR(SourceTexels(source), rgba), c.rgbFloor) << name;
        EXPECT_GE(AlphaPSNR(SourceTexels(source), rgba), c.alphaFloor) << name;
    }
}

// Floors half a decibel under what the encoder gives.
const ETC1SCase ETC1SCases[] = {
    {0, false, 24.5, 99}, {1, false, 26.3, 99}, {2, false, 28.2, 99}, {3, false, 29.8, 99}, {4, false, 29.8, 99},
    {2, true, 28.1, 40.0},
};
INSTANTIATE_TEST_SUITE_P(Qualities, ETC1SRoundTrip, testing::ValuesIn(ETC1SCases));

// Codebooks shrink until every image's slices fit its share; when even one
// endpoint and one selector do not fit, encoding fails.
TEST(ETC1SEncoder, CodebooksShrinkUntilSlicesFitTheirShare)
{
    const CKELTexture source = PhotoTexture(LoadPhoto("coffee-256x192.png"), 32, 32, 1, 1, 1, true);
    BasisEncoderParams params;
    params.qualityLevel = 255;
    ETC1SEncodedImages roomy, tight;
    ASSERT_EQ(EncodeETC1SImages(params, {{source.GetData(), 32, 32, 0, 0, ~uint64_t(0)}}, roomy),
              BasisEncodeError::None);
    const uint64_t used = roomy.rgbSlices[0].size() + roomy.alphaSlices[0].size();
    ASSERT_GT(roomy.endpointCount, 4u);
    ASSERT_EQ(EncodeETC1SImages(params, {{source.GetData(), 32, 32, 0, 0, used / 2}}, tight), BasisEncodeError::None);
    EXPECT_LE(tight.rgbSlices[0].size() + tight.alphaSlices[0].size(), used / 2);
    EXPECT_LT(tight.endpointCount, roomy.endpointCount);
    EXPECT_LT(tight.selectorCount, roomy.selectorCount);
    EXPECT_EQ(EncodeETC1SImages(params, {{source.GetData(), 32, 32, 0, 0, 1}}, tight), BasisEncodeError::SliceTooLong);

    // Through CompressBasis the share is 8 bytes a block: a one-texel image
    // with alpha fits (colour and alpha slices take a byte each).
    const CKELTexture tiny = PhotoTexture(LoadPhoto("coffee-256x192.png"), 1, 1, 1, 1, 1, true);
    const CKELTexture encoded = EncodeBasis(tiny, BASISU_ETC1S, 4);
    ASSERT_FALSE(encoded.IsEmpty());
    uint64_t images = 0;
    EXPECT_TRUE(ForEachETC1SImage(encoded, [&](uint32_t, uint32_t, uint32_t, uint32_t, const BasisImageDescriptor& d) {
        ++images;
        return d.alphaSliceByteLength != 0 && d.GetStoredLength() <= 8;
    }));
    EXPECT_EQ(images, 1u);
}

TEST(BasisEncoder, RefusesWhatItCannotEncode)
{
    const CKELTexture source = PhotoTexture(LoadPhoto("coffee-256x192.png"), 8, 8, 1, 1, 1, false);
    TextureHeader header(source);
    header.pixelFormat = PixelType(BASISU_UASTC);
    CKELTexture destination(header);
    // A target outside the family, a source that is not RGBA8, and a
    // destination of another shape.
    EXPECT_EQ(EncodeBasisTexture(source, destination, PixelType(ETC1), 2, 1), BasisEncodeError::NotBasis);
    TextureHeader floatHeader(source);
    floatHeader.channelType = SignedFloat;
    floatHeader.pixelFormat = StandardPixelTypeRGBA32;
    const CKELTexture floats(floatHeader);
    EXPECT_EQ(EncodeBasisTexture(floats, destination, PixelType(BASISU_UASTC), 2, 1), BasisEncodeError::BadSource);
    TextureHeader wider(header);
    wider.width = 12;
    CKELTexture other(wider);
    EXPECT_EQ(EncodeBasisTexture(source, other, PixelType(BASISU_UASTC), 2, 1), BasisEncodeError::BadDestination);
    EXPECT_EQ(CompressBasis(source, other, PixelType(BASISU_UASTC), 2, 1), 0u);
    EXPECT_EQ(CompressBasis(source, destination, PixelType(BASISU_UASTC), 2, 1), destination.GetDataSize(-1, true, true));
}

// The job pool carries on with the threads it could start: when the n-th
// helper does not start (the first, or one in the middle), every job still
// runs exactly once, on the calling thread and the helpers started before it
// only, and a job's exception still reaches the caller.
TEST(BasisEncoder, JobPoolRunsEveryJobWithTheThreadsThatStarted)
{
    for (int32_t fail : {0, 3})
    {
        SCOPED_TRACE(fail);
        BasisEncodeHooks hooks;
        hooks.failThreadStart = fail;
        BasisEncoderParams params;
        params.threads = 8;
        params.hooks = &hooks;
        constexpr uint32_t Count = 200;
        std::vector<std::atomic<int>> runs(Count);
        std::vector<std::thread::id> ranOn(Count);
        // The helpers' jobs wait until the calling thread has run one, for a
        // few seconds at most: on a loaded machine the helpers could
        // otherwise take every job before the calling thread reaches the
        // list, and whether it takes part would depend on the timing.
        const std::thread::id caller = std::this_thread::get_id();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::atomic<bool> callerRan{false};
        RunBasisJobs(params, Count, [&](uint32_t i) {
            ++runs[i];
            ranOn[i] = std::this_thread::get_id();
            if (ranOn[i] == caller)
                callerRan = true;
            while (!callerRan.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        });
        std::set<std::thread::id> threads(ranOn.begin(), ranOn.end());
        for (uint32_t i = 0; i < Count; ++i)
            ASSERT_EQ(runs[i].load(), 1) << i;
        EXPECT_LE(threads.size(), size_t(fail) + 1);
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);

        std::atomic<uint32_t> ran{0};
        EXPECT_THROW(RunBasisJobs(params, Count,
                                  [&](uint32_t i) {
                                      ++ran;
                                      if (i == Count / 2)
                                          throw std::bad_alloc();
                                  }),
                     std::bad_alloc);
        EXPECT_LE(ran.load(), Count);
    }
}

// Encoding through the driver when a helper thread of the job pool does not
// start, in every run of the pool: the first one (the calling thread does
// all the work) or one in the middle. The data and global data are byte for
// byte those of an unhindered encode.
TEST(BasisEncoder, ThreadsThatDoNotStartLeaveTheEncodingAsItIs)
{
    const CKELTexture source = PhotoTexture(LoadPhoto("astronaut-256.png"), 96, 64, 2, 1, 1, true);
    const uint32_t quality = uint32_t(VorluneCompressorQuality::BASISULow);
    constexpr uint32_t Threads = 8;
    for (uint64_t format : {uint64_t(BASISU_ETC1S), uint64_t(BASISU_UASTC)})
    {
        SCOPED_TRACE(format);
        const CKELTexture unhindered = EncodeBasis(source, format, quality, Threads);
        ASSERT_FALSE(unhindered.IsEmpty());
        for (int32_t fail : {0, 3})
        {
            SCOPED_TRACE(fail);
            BasisEncodeHooks hooks;
            hooks.failThreadStart = fail;
            TextureHeader header(source);
            header.pixelFormat = PixelType(format);
            CKELTexture encoded(header);
            ASSERT_EQ(EncodeBasisTexture(source, encoded, PixelType(format), quality, Threads, &hooks),
                      BasisEncodeError::None);
            ASSERT_EQ(encoded.GetBufferSize(), unhindered.GetBufferSize());
            EXPECT_EQ(std::memcmp(encoded.GetData(), unhindered.GetData(), unhindered.GetBufferSize()), 0);
            EXPECT_EQ(GlobalDataBytes(encoded), GlobalDataBytes(unhindered));
        }
    }
}

TEST(BasisEncoder, TranscodeReachesTheEncoder)
{
    CKELTexture texture = PhotoTexture(LoadPhoto("chelsea-250x170.png"), 40, 24, 2, 1, 1, false);
    const std::vector<uint8_t> original = SourceTexels(texture);
    TranscoderOptions options;
    options.pixelFormat = PixelType(BASISU_UASTC);
    options.quality = uint32_t(VorluneCompressorQuality::BASISUNormal);
    options.colourSpace = texture.colourSpace;
    ASSERT_TRUE(texture.Transcode(options));
    EXPECT_EQ(texture.pixelFormat.PixelTypeID, uint64_t(BASISU_UASTC));
    EXPECT_GE(RGBPSNR(original, DecodeBasisTexels(texture)), 35.0);
}

// The mode of a UASTC block: the decoder's mode codes, least significant
// bit first.
uint32_t BlockMode(const uint8_t* block)
{
    for (uint32_t mode = 0; mode < UASTCModeCount; ++mode)
    {
        const UASTCModeLayout layout = GetUASTCModeLayout(mode);
        if ((block[0] & ((1u << layout.codeBits) - 1)) == layout.code)
            return mode;
    }
    return UASTCModeCount;
}

// The modes a pack level uses on a photo: the fastest level keeps to one
// one-subset mode (and solid blocks), the slower ones reach the partitioned
// and dual-plane modes; grey blocks with alpha take the LA modes.
TEST(UASTCEncoder, PackLevelsReachTheirModes)
{
    const CKELTexture photo = PhotoTexture(LoadPhoto("astronaut-256.png"), 64, 64, 1, 1, 1, false);
    const auto modesAt = [&](const CKELTexture& source, uint32_t level) {
        std::vector<uint8_t> blocks(size_t(source.width / 4) * (source.height / 4) * UASTCBlockBytes);
        EncodeUASTCRows(source.GetData(), source.width, source.height, blocks.data(), level, 0, source.height / 4);
        std::set<uint32_t> modes;
        for (size_t i = 0; i < blocks.size(); i += UASTCBlockBytes)
            modes.insert(BlockMode(blocks.data() + i));
        return modes;
    };
    const std::set<uint32_t> fastest = modesAt(photo, 0);
    for (uint32_t mode : fastest)
        EXPECT_TRUE(mode == 0 || mode == UASTCSolidColourMode) << mode;
    const std::set<uint32_t> best = modesAt(photo, 4);
    EXPECT_TRUE(best.count(2) + best.count(3) + best.count(4) + best.count(7) > 0);
    EXPECT_TRUE(best.count(6) > 0);

    CKELTexture grey = PhotoTexture(LoadPhoto("astronaut-256.png"), 16, 16, 1, 1, 1, true);
    for (uint8_t* p = grey.GetData(); p < grey.GetData() + grey.GetBufferSize(); p += 4)
        p[1] = p[2] = p[0];
    for (uint32_t mode : modesAt(grey, 2))
        EXPECT_TRUE(mode == 15 || mode == 16 || mode == 17 || mode == UASTCSolidColourMode || mode == 10 ||
                    mode == 11 || mode == 12 || mode == 13 || mode == 14 || mode == 9)
            << mode;
    EXPECT_TRUE(modesAt(grey, 2).count(15) + modesAt(grey, 2).count(17) > 0);
}

// Solid blocks carry the ETC1 block a transcoder writes for them: the
// differential flag, intensity table, selector and base colour. The
// expected fields are those the basisu tool writes for the same colours.
TEST(UASTCEncoder, SolidBlocksCarryTheirETC1Block)
{
    struct Row
    {
        uint8_t rgba[4];
        uint32_t etc1Fields; // 21 bits from bit 37 on
    };
    const Row rows[] = {{{255, 0, 0, 255}, 0x3d0},
                        {{0, 255, 0, 255}, 0x7810},
                        {{0, 0, 255, 255}, 0xf0010},
                        {{128, 64, 32, 255}, 0x44411},
                        {{10, 200, 100, 128}, 0xcc061}};
    for (const Row& row : rows)
    {
        uint8_t texels[64], block[UASTCBlockBytes];
        for (uint32_t t = 0; t < 16; ++t)
            std::memcpy(texels + 4 * t, row.rgba, 4);
        EncodeUASTCBlock(texels, block, 2);
        EXPECT_EQ(BlockMode(block), UASTCSolidColourMode);
        uint64_t low = 0;
        for (int i = 7; i >= 0; --i)
            low = low << 8 | block[i];
        EXPECT_EQ(uint32_t(low >> 37) & 0x1FFFFF, row.etc1Fields) << int(row.rgba[0]);
        uint8_t decoded[64];
        ASSERT_EQ(DecodeUASTCBlock(block, decoded), UASTCBlockError::None);
        EXPECT_EQ(std::memcmp(decoded, texels, 64), 0);
    }
}
} // namespace
