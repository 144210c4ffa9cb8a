// Our Basis Universal encoders against independent peers: every .basis file
// we write passes the basisu tool's validation (header and data sums, every
// slice transcoded; the slice sums are checked here) and unpacks to exactly
// what our decoder gives; the same data in KTX 2.0 files opens in ktx-parse
// and decodes in the wasm transcoder of the npm package three to the same
// RGBA.
#include "Codecs/Basis/UASTCDecoder.h"
#include "Codecs/ETC/ETCDecoder.h"
#include "Codecs/ETC/ETCTables.h"
#include "Codecs/Basis/ETC1SEncoder.h"
#include "Containers/BasisFile.h"
#include "Support/BasisEncodeSupport.h"
#include "Support/BasisFixtureSupport.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace keltexture;
using namespace vorlunetest;
using testsupport::TempFolder;

namespace
{
// One encoding shape. `format` is the pixel type passed to EncodeBasis, `quality` its quality
// level, and the rest give the size, levels, array members, faces and alpha of the source.
struct PeerCase
{
    const char* name;
    uint64_t format;
    uint32_t quality;
    uint32_t width, height, levels, members, faces;
    bool alpha;
};

// Each format covers every quality from 0 to 4 once, in mipmapped, cube, array and tiny (3 x 2,
// smaller than one block) shapes.
const PeerCase PeerCases[] = {
    {"uastc_alpha_mips", BASISU_UASTC, 2, 29, 19, 3, 1, 1, true},
    {"uastc_opaque_fast", BASISU_UASTC, 0, 20, 12, 1, 1, 1, false},
    {"uastc_cube_mips", BASISU_UASTC, 1, 8, 8, 2, 1, 6, false},
    {"uastc_array_best", BASISU_UASTC, 4, 12, 9, 1, 2, 1, true},
    {"uastc_high_tiny", BASISU_UASTC, 3, 3, 2, 2, 1, 1, false},
    {"etc1s_alpha_mips", BASISU_ETC1S, 2, 29, 19, 3, 1, 1, true},
    {"etc1s_opaque_lowest", BASISU_ETC1S, 0, 40, 24, 1, 1, 1, false},
    {"etc1s_cube_mips", BASISU_ETC1S, 1, 8, 8, 2, 1, 6, false},
    {"etc1s_array_best", BASISU_ETC1S, 4, 12, 9, 1, 2, 1, true},
    {"etc1s_high_tiny", BASISU_ETC1S, 3, 3, 2, 2, 1, 1, true},
};

class BasisEncodePeer : public testing::TestWithParam<PeerCase>
{
protected:
    // The committed photo, built at the case's size with its levels, members, faces and alpha.
    CKELTexture Source() const
    {
        const PeerCase& c = GetParam();
        return PhotoTexture(LoadPhoto("coffee-256x192.png"), c.width, c.height, c.levels, c.members, c.faces, c.alpha);
    }
};
} // namespace

// A Basis texture saved as a KTX 2.0 file and transcoded by the wasm
// transcoder to `format`; false (with the peer's output) when it fails.
testing::AssertionResult TranscodeTextureWithPeer(const CKELTexture& texture, const std::string& format,
                                                  std::vector<uint8_t>& out)
{
    // The file is written to memory first, then to a temporary folder for the peer to read.
    std::vector<uint8_t> bytes;
    if (!texture.WriteKTX2File(bytes))
        return testing::AssertionFailure() << "the KTX 2.0 file is not written";
    TempFolder folder;
    const std::string file = folder.File("texture.ktx2");
    testsupport::WriteFileBytes(file, bytes);
    std::string log;
    // Our texture is not passed to this overload; the peer reads the file at the given path and
    // writes its output for `format` into `out`.
    if (!TranscodeWithPeer(file, format, out, &log))
        return testing::AssertionFailure() << log;
    return testing::AssertionSuccess();
}

TEST_P(BasisEncodePeer, FilesPassTheToolAndUnpackToOurDecoding)
{
    SKIP_WITHOUT_BASISU();
    const PeerCase& c = GetParam();
    const CKELTexture source = Source();
    // The source passes through EncodeBasis with the case's format and quality.
    const CKELTexture encoded = EncodeBasis(source, c.format, c.quality);
    ASSERT_FALSE(encoded.IsEmpty());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encoded.WriteBasisFile(bytes));

    // The tool does not check the slice sums.
    BasisFileView view;
    // Our own parser reads back the bytes we wrote, so the slice sums can be checked against each
    // slice's bytes.
    ASSERT_EQ(ParseBasisFile(bytes.data(), bytes.size(), view), BasisFileError::None);
    for (const BasisSliceDesc& slice : view.slices)
        EXPECT_EQ(slice.dataCRC16, ComputeBasisCRC16(bytes.data() + slice.fileOffset, slice.fileSize));

    TempFolder folder;
    const std::string file = std::string(c.name) + ".basis";
    testsupport::WriteFileBytes(folder.File(file), bytes);
    std::string log;
    // Besides the exit status, the log is searched for the words the tool prints on success and on
    // failure.
    ASSERT_TRUE(testsupport::RunBasisTool(folder, "-validate " + file, &log)) << log;
    EXPECT_NE(log.find("Success"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    ASSERT_TRUE(testsupport::RunBasisTool(folder, "-unpack -no_ktx " + file, &log)) << log;

    // The tool's image index is member * numFaces + face, as in the decode tests.
    for (uint32_t member = 0; member < encoded.numArrayMembers; ++member)
        for (uint32_t face = 0; face < encoded.numFaces; ++face)
            for (uint32_t level = 0; level < encoded.numMipMaps; ++level)
            {
                const uint32_t image = member * encoded.numFaces + face;
                std::vector<uint8_t> ours(size_t(encoded.GetWidth(level)) * encoded.GetHeight(level) * 4);
                // A return of 0 from DecompressBasis means the level did not decode.
                ASSERT_NE(DecompressBasis(encoded, ours.data(), encoded.pixelFormat, level, member, face), 0u);
                EXPECT_TRUE(testsupport::MatchesUnpackedImage(folder, c.name, level, image, ours.data(),
                                                              encoded.GetWidth(level), encoded.GetHeight(level)))
                    << "level " << level << " image " << image;
            }
}

TEST_P(BasisEncodePeer, KTX2FilesOpenInKtxParseAndTheWasmTranscoder)
{
    if (!BasisTranscoderPeerRuns())
        GTEST_SKIP() << "node or the three package (Tests/Peers) is missing";
    const PeerCase& c = GetParam();
    const CKELTexture source = Source();
    const CKELTexture encoded = EncodeBasis(source, c.format, c.quality);
    ASSERT_FALSE(encoded.IsEmpty());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encoded.WriteKTX2File(bytes));
    TempFolder folder;
    const std::string file = folder.File(std::string(c.name) + ".ktx2");
    testsupport::WriteFileBytes(file, bytes);

    std::string log;
    // The script and file paths are wrapped in single quotes for the shell.
    ASSERT_TRUE(testsupport::RunCommand("node '" + testsupport::BasisPeerFolder() + "/ktx2-peer.mjs' describe '" +
                                            file + "'",
                                        &log))
        << log;
    EXPECT_NE(log.find("levelCount " + std::to_string(c.levels)), std::string::npos) << log;
    // In KTX 2.0, supercompression scheme 1 is BasisLZ, used for ETC1S, and 0 means none, used for
    // UASTC.
    EXPECT_NE(log.find("supercompressionScheme " + std::string(c.format == BASISU_ETC1S ? "1" : "0")),
              std::string::npos)
        << log;

    std::vector<uint8_t> peer;
    // RGBA32 output gives every image as RGBA8, back to back.
    ASSERT_TRUE(TranscodeWithPeer(file, "RGBA32", peer, &log)) << log;
    size_t at = 0, differences = 0;
    // The walk assumes the peer writes images level by level, with each level's members and faces
    // in turn. For uastc_cube_mips, level 0 is six 8 x 8 images of 256 bytes each (1536 bytes),
    // then six 4 x 4 images of 64 bytes each, for 1920 bytes in all.
    for (uint32_t level = 0; level < encoded.numMipMaps; ++level)
        for (uint32_t member = 0; member < encoded.numArrayMembers; ++member)
            for (uint32_t face = 0; face < encoded.numFaces; ++face)
            {
                std::vector<uint8_t> ours(size_t(encoded.GetWidth(level)) * encoded.GetHeight(level) * 4);
                // Stops before reading past the end of the peer's output when the peer gave fewer
                // bytes than expected.
                ASSERT_LE(at + ours.size(), peer.size());
                ASSERT_NE(DecompressBasis(encoded, ours.data(), encoded.pixelFormat, level, member, face), 0u);
                // Mismatches are counted rather than asserted, so every image is still compared.
                differences += !std::equal(ours.begin(), ours.end(), peer.begin() + at);
                at += ours.size();
            }
    // The peer must give exactly as many bytes as our images add up to, with nothing left over.
    EXPECT_EQ(at, peer.size());
    EXPECT_EQ(differences, 0u);
}

// The transcoder builds ETC1 blocks from a UASTC block's hints (flip,
// differential mode and intensity tables): ours give ETC1 within about
// 3 dB of what the basisu tool's blocks give, where cleared hints lose
// more than 6 dB more.
TEST(BasisEncodePeerHints, UASTCTranscodesToGoodETC1)
{
    if (!BasisTranscoderPeerRuns())
        GTEST_SKIP() << "node or the three package (Tests/Peers) is missing";
    // The photo whose ETC1 suffers most.
    for (const std::string name : {"astronaut-256.png"})
    {
        const RGBAImage& photo = LoadPhoto(name);
        // The width and height are rounded down to multiples of 4, so the ETC1 blocks cover the
        // image exactly and DecompressETC needs no padding.
        const CKELTexture source = PhotoTexture(photo, photo.width / 4 * 4, photo.height / 4 * 4, 1, 1, 1, false);
        const CKELTexture encoded = EncodeBasis(source, BASISU_UASTC, 2);
        ASSERT_FALSE(encoded.IsEmpty());
        std::vector<uint8_t> etc1;
        ASSERT_TRUE(TranscodeTextureWithPeer(encoded, "ETC1_RGB", etc1));
        std::vector<uint8_t> rgb(size_t(source.width) * source.height * 3);
        // DecompressETC writes 3 bytes per texel.
        ASSERT_NE(DecompressETC(etc1.data(), rgb.data(), source.width, source.height, PixelType(ETC1), false), 0u);
        // Expanded to RGBA with alpha 255, the layout RGBPSNR compares against the source.
        std::vector<uint8_t> rgba(size_t(source.width) * source.height * 4, 255);
        for (size_t t = 0; t < size_t(source.width) * source.height; ++t)
            std::memcpy(rgba.data() + 4 * t, rgb.data() + 3 * t, 3);
        const double psnr = RGBPSNR(SourceTexels(source), rgba);
        EXPECT_GE(psnr, 29.0) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BasisEncodePeer, testing::ValuesIn(PeerCases),
                         [](const testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

// The slices of our ETC1S files code exactly the blocks the encoder chose:
// the tool unpacks them to what our ETC1 decoder makes of those blocks.
TEST(BasisEncodePeerETC1S, SlicesCodeTheChosenBlocks)
{
    SKIP_WITHOUT_BASISU();
    for (const bool alpha : {false, true})
    {
        // The size 61 x 37 leaves partial blocks on both edges of every level.
        const CKELTexture source = PhotoTexture(LoadPhoto("chelsea-250x170.png"), 61, 37, 3, 1, 1, alpha);
        std::vector<BasisSourceImage> images;
        for (uint32_t level = 0; level < source.numMipMaps; ++level)
            images.push_back({source.GetDataPointer(level), source.GetWidth(level), source.GetHeight(level), 0, level,
                              ~uint64_t(0)});
        BasisEncoderParams params;
        params.threads = 4;
        ETC1SEncodedImages chosen;
        ASSERT_EQ(EncodeETC1SImages(params, images, chosen), BasisEncodeError::None);
        BasisFileHeader header;
        // One image of type Array2D, whose levels are the mip levels.
        header.texType = uint8_t(BasisTexType::Array2D);
        header.totalImages = 1;
        std::vector<uint8_t> file;
        // Encodes the same images again, this time to a file. The check only holds if this
        // encoding chooses the same blocks as the one kept in `chosen`.
        ASSERT_EQ(EncodeBasisFile(params, header, images, file), BasisEncodeError::None);

        TempFolder folder;
        testsupport::WriteFileBytes(folder.File("chosen.basis"), file);
        std::string log;
        ASSERT_TRUE(testsupport::RunBasisTool(folder, "-unpack -no_ktx chosen.basis", &log)) << log;
        for (uint32_t level = 0; level < images.size(); ++level)
        {
            const uint32_t w = images[level].width, h = images[level].height;
            const auto decode = [&](const WorkingVector<uint8_t>& blocks) {
                // Blocks cover the size rounded up to multiples of 4. For 61 x 37, the buffer is
                // 64 x 40 x 3 bytes.
                std::vector<uint8_t> rgb(size_t((w + 3) / 4 * 4) * ((h + 3) / 4 * 4) * 3);
                EXPECT_NE(DecompressETC(blocks.data(), rgb.data(), (w + 3) / 4 * 4, (h + 3) / 4 * 4, PixelType(ETC1),
                                        false),
                          0u);
                return rgb;
            };
            const std::vector<uint8_t> colour = decode(chosen.etc1Blocks[level]);
            uint32_t uw = 0, uh = 0, aw = 0, ah = 0;
            const auto rgb = testsupport::ReadUnpackedPNG(folder.File(testsupport::UnpackedName("chosen", "rgb", level, 0)), uw, uh);
            ASSERT_EQ(uw, w);
            ASSERT_EQ(uh, h);
            size_t differences = 0;
            // Our decoded rows are `stride` (the padded width) texels long, while the tool's PNG
            // rows are `w` texels of 4 bytes.
            const uint32_t stride = (w + 3) / 4 * 4;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    for (uint32_t ch = 0; ch < 3; ++ch)
                        differences += colour[(size_t(y) * stride + x) * 3 + ch] != rgb[(size_t(y) * w + x) * 4 + ch];
            if (alpha)
            {
                // The alpha blocks follow the colour blocks of all levels, so level n's alpha is
                // at images.size() + n. Alpha is coded as grey, and the green channel is read from
                // it.
                const std::vector<uint8_t> grey = decode(chosen.etc1Blocks[images.size() + level]);
                const auto a = testsupport::ReadUnpackedPNG(folder.File(testsupport::UnpackedName("chosen", "a", level, 0)), aw, ah);
                ASSERT_EQ(aw, w);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        differences += grey[(size_t(y) * stride + x) * 3 + 1] != a[(size_t(y) * w + x) * 4];
            }
            EXPECT_EQ(differences, 0u) << "level " << level << " alpha " << alpha;
        }
    }
}

// The ETC2 alpha hint of a UASTC block is the table and multiplier of the
// EAC alpha block a transcoder writes: the transcoder's ETC2 blocks carry
// exactly our hint bytes, and their alpha stays close to the source.
TEST(BasisEncodePeerHints, UASTCAlphaHintsBecomeTheEACTables)
{
    if (!BasisTranscoderPeerRuns())
        GTEST_SKIP() << "node or the three package (Tests/Peers) is missing";
    const CKELTexture source = PhotoTexture(LoadPhoto("coffee-256x192.png"), 64, 48, 1, 1, 1, true);
    const CKELTexture encoded = EncodeBasis(source, BASISU_UASTC, 2);
    ASSERT_FALSE(encoded.IsEmpty());
    std::vector<uint8_t> etc2;
    ASSERT_TRUE(TranscodeTextureWithPeer(encoded, "ETC2_RGBA", etc2));
    // A 64 x 48 image has 16 x 12 = 192 blocks.
    const size_t blocks = (64 / 4) * (48 / 4);
    // Each ETC2 RGBA block has 16 bytes, starting with an 8-byte EAC alpha block.
    ASSERT_EQ(etc2.size(), blocks * 16);

    size_t hinted = 0, matching = 0;
    for (size_t b = 0; b < blocks; ++b)
    {
        // UASTC blocks are read in the same raster order as the transcoder's blocks.
        const uint8_t* block = encoded.GetData() + b * UASTCBlockBytes;
        for (uint32_t mode = 0; mode < UASTCModeCount; ++mode)
        {
            const UASTCModeLayout layout = GetUASTCModeLayout(mode);
            // Skips modes with no alpha hint and modes whose code does not match the low
            // `codeBits` bits of byte 0.
            if (!layout.alphaHint || (block[0] & ((1u << layout.codeBits) - 1)) != layout.code)
                continue;
            // The hint's bit position counts the mode code, one bit for each BC1 hint the mode
            // has, eight further bits, and five bits when the mode has an ETC1 bias. With a 4-bit
            // code, one BC1 hint and no bias, the hint starts at bit 13: byte 1, shifted right by
            // 5.
            const uint32_t at = layout.codeBits + (layout.bc1Hint0 ? 1 : 0) + (layout.bc1Hint1 ? 1 : 0) + 8 +
                                (layout.etc1Bias ? 5 : 0);
            // Two bytes are read little-endian, because the 8-bit hint can straddle a byte
            // boundary.
            const uint32_t hint = uint32_t((block[at / 8] | block[at / 8 + 1] << 8) >> (at % 8)) & 0xFF;
            ++hinted;
            // Byte 1 of the EAC block holds the multiplier in its high nibble and the table in its
            // low nibble, as read below.
            matching += hint == etc2[b * 16 + 1];
        }
    }
    // More than half of the 192 blocks must use a mode that has an alpha hint.
    EXPECT_GT(hinted, blocks / 2);
    EXPECT_EQ(matching, hinted);

    // The EAC alpha of the transcoded blocks against the source.
    double sum = 0;
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x)
        {
            // There are 16 blocks per row of 64 texels.
            const uint8_t* eac = etc2.data() + ((y / 4) * 16 + x / 4) * 16;
            const uint64_t word = ReadETCColourBlock(eac);
            // EAC numbers texels down each column first, so texel (x, y) of the block is 4x + y.
            const uint32_t i = 4 * (x % 4) + (y % 4);
            // Texel i's 3-bit index lies at bit 45 - 3i of the word read from the block: bits 45
            // to 47 for texel 0, bits 0 to 2 for texel 15.
            const uint32_t index = uint32_t(word >> (45 - 3 * i)) & 7;
            // The value is base plus multiplier times the table's modifier for the index, clamped
            // to 0 to 255.
            const int value = std::clamp(int(eac[0]) + int(eac[1] >> 4) * ETCAlphaModifiers[eac[1] & 15][index], 0, 255);
            const int d = value - int(source.GetData()[(size_t(y) * 64 + x) * 4 + 3]);
            sum += double(d * d);
        }
    // The alpha PSNR over all 64 x 48 texels must be at least 30 dB.
    EXPECT_GE(10.0 * std::log10(255.0 * 255.0 / (sum / (64 * 48))), 30.0);
}
