// KTX 2.0 files against ktx-parse, an independent reader and writer run
// through Node.js (Tests/Peers/ktx2-peer.mjs): it must read what the library
// writes, field by field, and the library must load what it writes.
#include "Containers/BasisGlobalData.h"
#include "Support/ContainerFormatTestSupport.h"
#include "Support/ContainerTestSupport.h"
#include "Support/FileTestSupport.h"
#include "Support/KTX2TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace keltexture;
using testsupport::ExpectSameTexture;
using testsupport::PatternTexture;
using testsupport::TempFolder;

namespace
{
// The peer script and its node_modules sit next to the test data folder, one level up. Both
// PeerAvailable and RunPeer build their paths from this.
const std::string PeerFolder = std::string(VORLUNE_TEST_DATA_DIR) + "/../Peers";

bool PeerAvailable()
{
    // Runs a shell lookup for node; only exit status 0 counts as found. Of ktx-parse, only its
    // package.json is checked.
    return std::system("command -v node > /dev/null 2>&1") == 0 &&
           std::filesystem::exists(PeerFolder + "/node_modules/ktx-parse/package.json");
}

// Expands to a bare if statement, so it must stand alone as the first statement of a test.
// GTEST_SKIP returns from the test body, and nothing after it runs.
#define SKIP_WITHOUT_PEER()                                                                                           \
    if (!PeerAvailable())                                                                                             \
    GTEST_SKIP() << "Node.js or ktx-parse (Tests/Peers) is not installed"

// Runs the peer script with `arguments` (paths in single quotes); false when
// it fails. Its standard output goes to `lines`, one entry per line.
bool RunPeer(const std::string& arguments, std::vector<std::string>* lines = nullptr)
{
    // The script path is single-quoted so spaces in PeerFolder survive the shell. The arguments go
    // in as given, so callers quote their own paths with Quoted.
    const std::string command = "node '" + PeerFolder + "/ktx2-peer.mjs' " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    std::string output;
    char buffer[4096];
    // All output is drained before pclose, so the child never waits on a full pipe.
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        output.append(buffer, n);
    // pclose gives the child's wait status, and only 0, a normal exit with code 0, is success. The
    // lines are still filled when the run fails.
    const bool succeeded = ::pclose(pipe) == 0;
    if (lines != nullptr)
    {
        std::istringstream stream(output);
        // Cleared first so lines from an earlier call do not mix with this run's.
        lines->clear();
        for (std::string line; std::getline(stream, line);)
            lines->push_back(line);
    }
    return succeeded;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::vector<std::string> Describe(const std::string& path)
{
    std::vector<std::string> lines;
    // A failed run is recorded as a non-fatal failure naming the path. The lines printed so far
    // are still returned for comparison.
    EXPECT_TRUE(RunPeer("describe " + Quoted(path), &lines)) << path;
    return lines;
}

std::string Line(std::initializer_list<uint64_t> values, const char* name)
{
    // Builds the peer's line form, with the name and then each value after one space. For example,
    // Line({3, 8}, "level") gives "level 3 8".
    std::ostringstream line;
    line << name;
    for (uint64_t v : values)
        line << ' ' << v;
    return line.str();
}

// What ktx-parse should report for a file the library wrote of `texture`:
// the header and levels from the texture itself, then the descriptor lines
// given by the caller, the two key/value pairs and the global data.
std::vector<std::string> ExpectedDescription(const CKELTexture& texture, uint32_t vkFormat, uint32_t typeSize,
                                             const std::vector<std::string>& descriptor)
{
    // Selects supercompression scheme 1 and the ETC1S way of sizing levels and reading the global
    // data.
    const bool etc1s = texture.pixelFormat == PixelType(BASISU_ETC1S);
    // Dimensions the texture lacks are reported as 0. A 1 x 1 cube map still reports pixelHeight
    // 1, because faceCount is not 1.
    std::vector<std::string> lines = {
        Line({vkFormat}, "vkFormat"),
        Line({typeSize}, "typeSize"),
        Line({texture.width}, "pixelWidth"),
        Line({texture.height == 1 && texture.numFaces == 1 ? 0 : texture.height}, "pixelHeight"),
        Line({texture.depth == 1 ? 0 : texture.depth}, "pixelDepth"),
        Line({texture.numArrayMembers == 1 ? 0 : texture.numArrayMembers}, "layerCount"),
        Line({texture.numFaces}, "faceCount"),
        Line({texture.numMipMaps}, "levelCount"),
        Line({etc1s ? 1u : 0u}, "supercompressionScheme"),
    };
    // Used only in the ETC1S branches below.
    const MetaDataBlock global = texture.GetMetaDataBlock(VorluneFourCC, SupercompressionGlobalData);
    for (uint32_t i = 0; i < texture.numMipMaps; ++i)
    {
        // One image per level in the ETC1S cases: its slices start its level.
        const uint64_t size = etc1s ? GetBasisImageDescriptor(global, i).GetStoredLength()
                                    : texture.GetDataSize(int32_t(i), true, true);
        // Each level line holds the index, the stored size, a third field of 0 for ETC1S and the
        // size otherwise, and an FNV-1a hash of those bytes.
        const uint32_t hash = testsupport::Fnv1a(texture.GetDataPointer(i), size);
        lines.push_back(Line({i, size, etc1s ? 0 : size, hash}, "level"));
    }
    lines.insert(lines.end(), descriptor.begin(), descriptor.end());
    // The pairs are fixed, so each case must keep the default orientation "rd".
    lines.push_back("kv KTXorientation \"rd\"");
    lines.push_back("kv KTXwriter \"Vorlune v5.1.0\"");
    if (etc1s)
    {
        const uint8_t* d = global.data.data();
        // books is the offset just past the 20 header bytes read below and 20 bytes for each
        // level. The three hashes cover 5, 7 and 9 bytes in a row from there.
        const uint64_t books = 20 + 20 * uint64_t(texture.numMipMaps);
        lines.push_back(Line({LoadU16(d), LoadU16(d + 2), LoadU32(d + 4), LoadU32(d + 8), LoadU32(d + 12),
                              LoadU32(d + 16), testsupport::Fnv1a(d + books, 5),
                              testsupport::Fnv1a(d + books + 5, 7), testsupport::Fnv1a(d + books + 12, 9)},
                             "sgd"));
        // One image line per level, because each level here holds one image.
        for (uint32_t i = 0; i < texture.numMipMaps; ++i)
        {
            const BasisImageDescriptor image = GetBasisImageDescriptor(global, i);
            lines.push_back(Line({i, image.imageFlags, image.rgbSliceByteOffset, image.rgbSliceByteLength,
                                  image.alphaSliceByteOffset, image.alphaSliceByteLength},
                                 "image"));
        }
    }
    return lines;
}

// One texture, plus the vkFormat, typeSize and descriptor lines the peer should print for it.
// ExpectedDescription derives the rest from the texture.
struct PeerCase
{
    const char* name;
    CKELTexture texture;
    uint32_t vkFormat;
    uint32_t typeSize;
    std::vector<std::string> descriptor;
};

std::vector<PeerCase> PeerCases()
{
    TextureHeader rgba8(StandardPixelTypeRGBA8, 4, 8, 1, 3);
    rgba8.colourSpace = sRGB;
    const TextureHeader cubeArray(PixelType('r', 'g', 'b', 0, 8, 8, 8, 0), 4, 4, 1, 2, 2, 6);
    const TextureHeader uastc(PixelType(BASISU_UASTC), 8, 8, 1, 2, 1, 1, Linear, UnsignedByte);
    const TextureHeader etc1s(PixelType(BASISU_ETC1S), 8, 8, 1, 3, 1, 1, sRGB, UnsignedByte);
    // Both Basis cases expect vkFormat 0 and typeSize 1, with their own descriptor and sample
    // lines.
    return {
        {"RGBA8 sRGB",
         PatternTexture(rgba8),
         43,
         1,
         {"dfd 0 0 2 1 1 2 0", "dfdBlock 0 0 0 0 4 0 0 0 0 0 0 0", "sample 0 0 7 0 0 0 0 0 0 255",
          "sample 1 8 7 1 0 0 0 0 0 255", "sample 2 16 7 2 0 0 0 0 0 255", "sample 3 24 7 31 0 0 0 0 0 255"}},
        {"RGB8 cube-map array",
         PatternTexture(cubeArray),
         23,
         1,
         {"dfd 0 0 2 1 1 1 0", "dfdBlock 0 0 0 0 3 0 0 0 0 0 0 0", "sample 0 0 7 0 0 0 0 0 0 255",
          "sample 1 8 7 1 0 0 0 0 0 255", "sample 2 16 7 2 0 0 0 0 0 255"}},
        {"UASTC",
         PatternTexture(uastc),
         0,
         1,
         {"dfd 0 0 2 166 1 1 0", "dfdBlock 3 3 0 0 16 0 0 0 0 0 0 0", "sample 0 0 127 3 0 0 0 0 0 4294967295"}},
        {"ETC1S with alpha",
         testsupport::ETC1STexture(etc1s, true),
         0,
         1,
         {"dfd 0 0 2 163 1 2 0", "dfdBlock 3 3 0 0 0 0 0 0 0 0 0 0", "sample 0 0 63 0 0 0 0 0 0 4294967295",
          "sample 1 64 63 31 0 0 0 0 0 4294967295"}},
    };
}
} // namespace

TEST(KTX2Peer, ReadsOurFilesAndWritesThemBackUnchanged)
{
    SKIP_WITHOUT_PEER();
    TempFolder folder;
    for (const PeerCase& c : PeerCases())
    {
        SCOPED_TRACE(c.name);
        // The two names are reused for every case, and each save overwrites the file from the case
        // before.
        const std::string ours = folder.File("ours.ktx2");
        const std::string theirs = folder.File("theirs.ktx2");
        ASSERT_TRUE(c.texture.SaveToFile(ours));
        // The whole line lists are compared, so the peer's lines must match in order and count as
        // well as in text.
        EXPECT_EQ(Describe(ours), ExpectedDescription(c.texture, c.vkFormat, c.typeSize, c.descriptor));

        // ktx-parse lays a file out as the library does, so writing what it
        // read gives the same bytes.
        ASSERT_TRUE(RunPeer("rewrite " + Quoted(ours) + " " + Quoted(theirs)));
        EXPECT_EQ(testsupport::ReadFileBytes(theirs), testsupport::ReadFileBytes(ours));
        // Loading the peer's copy checks that the library reads a file ktx-parse wrote.
        ExpectSameTexture(CKELTexture(theirs), c.texture);
    }
}

TEST(KTX2Peer, FilesThePeerMakesLoadWithTheirBytes)
{
    SKIP_WITHOUT_PEER();
    TempFolder folder;
    // The peer fills level i with pattern(size, 10 i + 1).
    const auto pattern = [](uint64_t count, uint32_t seed) {
        // Byte i is seed + 7i + i / 8, kept to 8 bits. With seed 11, bytes 0 to 2 are 11, 18, 25,
        // and byte 8 is 11 + 56 + 1 = 68.
        std::vector<uint8_t> bytes(count);
        for (uint64_t i = 0; i < count; ++i)
            bytes[i] = uint8_t(seed + i * 7 + (i >> 3));
        return bytes;
    };
    const auto fill = [&](CKELTexture& texture) {
        for (uint32_t i = 0; i < texture.numMipMaps; ++i)
        {
            // Each level gets seeds 1, 11, 21 and so on, filling the level's full data size.
            const std::vector<uint8_t> bytes = pattern(texture.GetDataSize(int32_t(i), true, true), 10 * i + 1);
            std::copy(bytes.begin(), bytes.end(), texture.GetDataPointer(i));
        }
    };

    // These textures must match what the peer's create command builds for rgba8, uastc and etc1s.
    CKELTexture rgba8(TextureHeader(StandardPixelTypeRGBA8, 4, 8, 1, 3, 1, 1, sRGB));
    fill(rgba8);
    CKELTexture uastc(TextureHeader(PixelType(BASISU_UASTC), 8, 8, 1, 2, 1, 1, Linear, UnsignedByte));
    fill(uastc);
    // Level i holds a colour slice of 12 - 7 i bytes and an alpha slice of
    // 6 - 3 i bytes; the rest of each share is empty.
    CKELTexture etc1s(TextureHeader(PixelType(BASISU_ETC1S), 8, 8, 1, 2, 1, 1, sRGB, UnsignedByte));
    for (uint32_t i = 0; i < 2; ++i)
    {
        // The seeds 1 and 11 match fill. The lengths are 12 + 6 = 18 and 5 + 3 = 8, the two slices
        // of each level.
        const std::vector<uint8_t> bytes = pattern(18 - 10 * i, 10 * i + 1);
        std::copy(bytes.begin(), bytes.end(), etc1s.GetDataPointer(i));
    }

    const struct
    {
        const char* kind;
        const CKELTexture& expected;
    } cases[] = {{"rgba8", rgba8}, {"uastc", uastc}, {"etc1s", etc1s}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kind);
        const std::string theirs = folder.File(std::string(c.kind) + ".ktx2");
        ASSERT_TRUE(RunPeer(std::string("create ") + c.kind + " " + Quoted(theirs)));
        const CKELTexture loaded(theirs);
        ExpectSameTexture(loaded, c.expected);

        // Written again here, the file says the same to the peer, but for
        // the writer's name.
        const std::string ours = folder.File(std::string(c.kind) + "-ours.ktx2");
        ASSERT_TRUE(loaded.SaveToFile(ours));
        std::vector<std::string> expected = Describe(theirs);
        std::vector<std::string> actual = Describe(ours);
        // Without this check, two empty descriptions would compare equal and the test would pass
        // on nothing.
        ASSERT_FALSE(expected.empty());
        // The library marks the alpha slice of sRGB ETC1S data linear.
        for (std::string& line : expected)
            if (line.rfind("kv KTXwriter", 0) == 0)
                line = "kv KTXwriter \"Vorlune v5.1.0\"";
            else if (line == "sample 1 64 63 15 0 0 0 0 0 4294967295")
                line = "sample 1 64 63 31 0 0 0 0 0 4294967295";
        EXPECT_EQ(actual, expected);
    }
}
