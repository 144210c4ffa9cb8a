// Our Basis Universal encoders against independent peers: every .basis file
// we write passes the basisu tool's validation (header and data sums, every
// slice transcoded; the slice sums are checked here) and unpacks to exactly
// what our decoder gives; the same data in KTX 2.0 files opens in ktx-parse
// and decodes in the wasm transcoder of the npm package three to the same
// RGBA.
#include "Codecs/ETC/ETCDecoder.h"
#include "Containers/BasisFile.h"
#include "Support/BasisEncodeSupport.h"
#include "Support/BasisFixtureSupport.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace keltexture;
using namespace vorlunetest;
using testsupport::TempFolder;

namespace
{
struct PeerCase
{
    const char* name;
    uint64_t format;
    uint32_t quality;
    uint32_t width, height, levels, members, faces;
    bool alpha;
};

const PeerCase PeerCases[] = {
    {"uastc_alpha_mips", BASISU_UASTC, 2, 29, 19, 3, 1, 1, true},
    {"uastc_opaque_fast", BASISU_UASTC, 0, 20, 12, 1, 1, 1, false},
    {"uastc_cube_mips", BASISU_UASTC, 1, 8, 8, 2, 1, 6, false},
    {"uastc_array_best", BASISU_UASTC, 4, 12, 9, 1, 2, 1, true},
    {"uastc_high_tiny", BASISU_UASTC, 3, 3, 2, 2, 1, 1, false},
};

class BasisEncodePeer : public testing::TestWithParam<PeerCase>
{
protected:
    CKELTexture Encode() const
    {
        const PeerCase& c = GetParam();
        const CKELTexture source =
            PhotoTexture(LoadPhoto("coffee-256x192.png"), c.width, c.height, c.levels, c.members, c.faces, c.alpha);
        return EncodeBasis(source, c.format, c.quality);
    }
};

std::string UnpackedName(const std::string& stem, const char* part, uint32_t level, uint32_t image)
{
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), "_unpacked_%s_RGBA32_%u_%04u.png", part, level, image);
    return stem + suffix;
}
} // namespace

TEST_P(BasisEncodePeer, FilesPassTheToolAndUnpackToOurDecoding)
{
    SKIP_WITHOUT_BASISU();
    const PeerCase& c = GetParam();
    const CKELTexture encoded = Encode();
    ASSERT_FALSE(encoded.IsEmpty());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encoded.WriteBasisFile(bytes));

    // The tool does not check the slice sums.
    BasisFileView view;
    ASSERT_EQ(ParseBasisFile(bytes.data(), bytes.size(), view), BasisFileError::None);
    for (const BasisSliceDesc& slice : view.slices)
        EXPECT_EQ(slice.dataCRC16, ComputeBasisCRC16(bytes.data() + slice.fileOffset, slice.fileSize));

    TempFolder folder;
    const std::string file = std::string(c.name) + ".basis";
    testsupport::WriteFileBytes(folder.File(file), bytes);
    std::string log;
    ASSERT_TRUE(testsupport::RunBasisTool(folder, "-validate " + file, &log)) << log;
    EXPECT_NE(log.find("Success"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    ASSERT_TRUE(testsupport::RunBasisTool(folder, "-unpack -no_ktx " + file, &log)) << log;

    for (uint32_t member = 0; member < encoded.numArrayMembers; ++member)
        for (uint32_t face = 0; face < encoded.numFaces; ++face)
            for (uint32_t level = 0; level < encoded.numMipMaps; ++level)
            {
                const uint32_t image = member * encoded.numFaces + face;
                std::vector<uint8_t> ours(size_t(encoded.GetWidth(level)) * encoded.GetHeight(level) * 4);
                ASSERT_NE(DecompressBasis(encoded, ours.data(), encoded.pixelFormat, level, member, face), 0u);
                uint32_t w = 0, h = 0, aw = 0, ah = 0;
                const auto rgb = testsupport::ReadUnpackedPNG(folder.File(UnpackedName(c.name, "rgb", level, image)), w, h);
                const auto alpha = testsupport::ReadUnpackedPNG(folder.File(UnpackedName(c.name, "a", level, image)), aw, ah);
                ASSERT_EQ(w, encoded.GetWidth(level));
                ASSERT_EQ(h, encoded.GetHeight(level));
                size_t differences = 0;
                for (size_t t = 0; t < size_t(w) * h; ++t)
                {
                    for (int ch = 0; ch < 3; ++ch)
                        differences += ours[4 * t + ch] != rgb[4 * t + ch];
                    if (!alpha.empty())
                        differences += ours[4 * t + 3] != alpha[4 * t];
                }
                EXPECT_EQ(differences, 0u) << "level " << level << " image " << image;
            }
}

TEST_P(BasisEncodePeer, KTX2FilesOpenInKtxParseAndTheWasmTranscoder)
{
    if (!BasisTranscoderPeerRuns())
        GTEST_SKIP() << "node or the three package (Tests/Peers) is missing";
    const PeerCase& c = GetParam();
    const CKELTexture encoded = Encode();
    ASSERT_FALSE(encoded.IsEmpty());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encoded.WriteKTX2File(bytes));
    TempFolder folder;
    const std::string file = folder.File(std::string(c.name) + ".ktx2");
    testsupport::WriteFileBytes(file, bytes);

    std::string log;
    ASSERT_TRUE(testsupport::RunCommand("node '" + testsupport::BasisPeerFolder() + "/ktx2-peer.mjs' describe '" +
                                            file + "'",
                                        &log))
        << log;
    EXPECT_NE(log.find("levelCount " + std::to_string(c.levels)), std::string::npos) << log;
    EXPECT_NE(log.find("supercompressionScheme " + std::string(c.format == BASISU_ETC1S ? "1" : "0")),
              std::string::npos)
        << log;

    std::vector<uint8_t> peer;
    ASSERT_TRUE(TranscodeWithPeer(file, "RGBA32", peer, &log)) << log;
    size_t at = 0, differences = 0;
    for (uint32_t level = 0; level < encoded.numMipMaps; ++level)
        for (uint32_t member = 0; member < encoded.numArrayMembers; ++member)
            for (uint32_t face = 0; face < encoded.numFaces; ++face)
            {
                std::vector<uint8_t> ours(size_t(encoded.GetWidth(level)) * encoded.GetHeight(level) * 4);
                ASSERT_NE(DecompressBasis(encoded, ours.data(), encoded.pixelFormat, level, member, face), 0u);
                ASSERT_LE(at + ours.size(), peer.size());
                for (size_t i = 0; i < ours.size(); ++i)
                    differences += ours[i] != peer[at + i];
                at += ours.size();
            }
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
        const CKELTexture source = PhotoTexture(photo, photo.width / 4 * 4, photo.height / 4 * 4, 1, 1, 1, false);
        const CKELTexture encoded = EncodeBasis(source, BASISU_UASTC, 2);
        ASSERT_FALSE(encoded.IsEmpty());
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(encoded.WriteKTX2File(bytes));
        TempFolder folder;
        const std::string file = folder.File("hints.ktx2");
        testsupport::WriteFileBytes(file, bytes);
        std::vector<uint8_t> etc1;
        std::string text;
        ASSERT_TRUE(TranscodeWithPeer(file, "ETC1_RGB", etc1, &text)) << text;
        std::vector<uint8_t> rgb(size_t(source.width) * source.height * 3);
        ASSERT_NE(DecompressETC(etc1.data(), rgb.data(), source.width, source.height, PixelType(ETC1), false), 0u);
        std::vector<uint8_t> rgba(size_t(source.width) * source.height * 4, 255);
        for (size_t t = 0; t < size_t(source.width) * source.height; ++t)
            std::memcpy(rgba.data() + 4 * t, rgb.data() + 3 * t, 3);
        const double psnr = RGBPSNR(SourceTexels(source), rgba);
        EXPECT_GE(psnr, 29.0) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BasisEncodePeer, testing::ValuesIn(PeerCases),
                         [](const testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });
