#include "Support/FileTestSupport.h"
#include "Containers/ImageFile.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string_view>

using namespace keltexture;

namespace
{
// One image written by MakeImageFixtures.py and the texels an independent
// decoder gives for it.
struct ImageFixture
{
    std::string file;
    uint32_t width = 0, height = 0, channels = 0, bits = 0;
    int tolerance = 0;
};

class ImageFile : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = new testsupport::TempFolder();
        const std::string command = std::string(VORLUNE_TEST_PYTHON) + " " VORLUNE_TEST_DATA_DIR
                                    "/MakeImageFixtures.py " + folder->path.string();
        generated = std::system(command.c_str()) == 0;
        std::ifstream manifest(folder->File("manifest.txt"));
        for (std::string line; std::getline(manifest, line);)
        {
            std::istringstream fields(line);
            ImageFixture f;
            if (fields >> f.file >> f.width >> f.height >> f.channels >> f.bits >> f.tolerance)
                fixtures.push_back(f);
        }
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
        fixtures.clear();
    }

    static inline testsupport::TempFolder* folder = nullptr;
    static inline bool generated = false;
    static inline std::vector<ImageFixture> fixtures;
};

// The header the decoder's output must get: letters r, g, b, a in order,
// 8-bit sRGB UnsignedByte, 16-bit sRGB UnsignedShort, 32-bit linear float.
void ExpectImageHeader(const CKELTexture& texture, const ImageFixture& f)
{
    const char letters[4] = {'r', 'g', 'b', 'a'};
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(texture.pixelFormat.ChannelLetter(i), i < f.channels ? letters[i] : 0) << i;
        EXPECT_EQ(texture.pixelFormat.ChannelBits(i), i < f.channels ? f.bits : 0) << i;
    }
    EXPECT_EQ(texture.channelType, f.bits == 8 ? UnsignedByte : f.bits == 16 ? UnsignedShort : SignedFloat);
    EXPECT_EQ(texture.colourSpace, f.bits == 32 ? Linear : sRGB);
    EXPECT_EQ(texture.width, f.width);
    EXPECT_EQ(texture.height, f.height);
    EXPECT_EQ(texture.depth, 1u);
    EXPECT_EQ(texture.numMipMaps, 1u);
    EXPECT_EQ(texture.numArrayMembers, 1u);
    EXPECT_EQ(texture.numFaces, 1u);
    EXPECT_TRUE(texture.metaData.empty());
}
} // namespace

TEST_F(ImageFile, DecodesEveryKindWithItsChannelsAndDepth)
{
    ASSERT_TRUE(generated) << "the fixture script needs python3-pil and python3-numpy";
    ASSERT_EQ(fixtures.size(), 21u);
    for (const ImageFixture& f : fixtures)
    {
        SCOPED_TRACE(f.file);
        const CKELTexture texture(folder->File(f.file));
        ASSERT_FALSE(texture.IsEmpty());
        ExpectImageHeader(texture, f);
        const std::vector<uint8_t> expected = testsupport::ReadFileBytes(folder->File(f.file + ".raw"));
        ASSERT_EQ(texture.GetBufferSize(), expected.size());
        const uint8_t* data = texture.GetData();
        if (f.bits == 32)
        {
            for (size_t i = 0; i < expected.size(); i += 4)
            {
                float got, want;
                std::memcpy(&got, data + i, 4);
                std::memcpy(&want, expected.data() + i, 4);
                EXPECT_EQ(got, want) << "float " << i / 4;
            }
        }
        else if (f.tolerance == 0)
            EXPECT_EQ(0, std::memcmp(data, expected.data(), expected.size()));
        else
        {
            int largest = 0;
            for (size_t i = 0; i < expected.size(); ++i)
                largest = std::max(largest, std::abs(int(data[i]) - int(expected[i])));
            EXPECT_LE(largest, f.tolerance);
        }
    }
}

TEST_F(ImageFile, ExtensionCaseDoesNotMatterButContainerNamesDo)
{
    ASSERT_TRUE(generated);
    std::filesystem::copy_file(folder->File("rgb.png"), folder->File("copy.PNG"));
    std::filesystem::copy_file(folder->File("rgb.png"), folder->File("copy.kel"));
    std::filesystem::copy_file(folder->File("rgb.png"), folder->File("copy"));
    const CKELTexture upper(folder->File("copy.PNG"));
    ASSERT_FALSE(upper.IsEmpty());
    EXPECT_EQ(upper.width, 5u);
    // Content decides the kind: a PNG without extension still decodes.
    EXPECT_FALSE(CKELTexture(folder->File("copy")).IsEmpty());
    // The container reader refuses a PNG.
    EXPECT_TRUE(CKELTexture(folder->File("copy.kel")).IsEmpty());
}

namespace
{
// An uncompressed bottom-up 24-bit BMP of the given size, rows padded to 4
// bytes, texel bytes counting up.
std::vector<uint8_t> BMP24(uint32_t width, uint32_t height)
{
    const uint32_t row = (width * 3 + 3) / 4 * 4;
    const uint32_t fileSize = 54 + row * height;
    std::vector<uint8_t> bytes = {'B', 'M'};
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    };
    u32(fileSize), u32(0), u32(54), u32(40), u32(width), u32(height);
    bytes.insert(bytes.end(), {1, 0, 24, 0});
    u32(0), u32(row * height), u32(2835), u32(2835), u32(0), u32(0);
    for (uint32_t i = 0; i < row * height; ++i)
        bytes.push_back(uint8_t(i + 1));
    return bytes;
}
} // namespace

TEST(ImageDecoder, RefusesDamagedImages)
{
    // A PNG signature and a truncated header chunk, random bytes, nothing.
    const std::vector<uint8_t> truncatedPNG = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H'};
    const std::vector<uint8_t> noise = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // A JPEG Huffman table whose code counts add up to 257 symbols (255 of
    // length 1, 2 of length 2): one more than a table holds. Also after a
    // scan, past entropy-coded bytes with a stuffed 0xFF and a restart marker.
    const std::vector<uint8_t> overfullTable = {0xFF, 0xD8, 0xFF, 0xC4, 0, 19, 0x00, 0xFF, 2, 0, 0, 0, 0, 0, 0,
                                                0,    0,    0,    0,    0, 0,  0,    0};
    std::vector<uint8_t> overfullAfterScan = {0xFF, 0xD8, 0xFF, 0xDA, 0, 4, 1, 2, 0x12, 0xFF, 0, 0x34, 0xFF, 0xD3, 0x56};
    overfullAfterScan.insert(overfullAfterScan.end(), overfullTable.begin() + 2, overfullTable.end());
    // Uncompressed files whose header promises more texels than they hold:
    // a 24-bit TGA header for 1000 x 1000 texels and nothing after it, and a
    // 2 x 2 24-bit BMP missing the end of its last row.
    const std::vector<uint8_t> emptyTGA = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 3, 0xE8, 3, 24, 0};
    // An RLE TGA header for 4096 x 32768 32-bit texels, cut before its last byte.
    const std::vector<uint8_t> cutTGAHeader = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 32};
    // An 8-bit RLE TGA header for 65535 x 30000 texels with a few packets:
    // the decoder would take seconds to fill it with zeros.
    std::vector<uint8_t> hugeRLETGA = {0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x30, 0x75, 8, 0};
    hugeRLETGA.insert(hugeRLETGA.end(), {0xFF, 7, 0xFF, 9, 0x80, 1});
    // Headers of 16384 x 16384 texels and no data in the other formats the
    // decoder reads texel by texel: BMP, raw and RLE PSD, PPM, Radiance.
    std::vector<uint8_t> hugeBMP = BMP24(1, 1);
    hugeBMP[18] = hugeBMP[22] = 0, hugeBMP[19] = hugeBMP[23] = 0x40;
    // The same stored top down (negative height), and a height of INT_MIN,
    // which has no absolute value in an int.
    std::vector<uint8_t> hugeTopDownBMP = hugeBMP, minimumHeightBMP = BMP24(1, 1);
    hugeTopDownBMP[22] = 0, hugeTopDownBMP[23] = 0xC0, hugeTopDownBMP[24] = hugeTopDownBMP[25] = 0xFF;
    minimumHeightBMP[22] = minimumHeightBMP[23] = minimumHeightBMP[24] = 0, minimumHeightBMP[25] = 0x80;
    const auto psd = [](uint8_t compression) {
        return std::vector<uint8_t>{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0x40, 0, 0, 0, 0x40, 0,
                                    0, 8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, compression};
    };
    const std::string ppmText = "P6\n16384 16384\n255\n";
    const std::string hdrText = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16384 +X 16384\n";
    const std::vector<uint8_t> hugePPM(ppmText.begin(), ppmText.end()), hugeHDR(hdrText.begin(), hdrText.end());
    // A PGM width of eleven digits, which overflows the decoder's int.
    const std::string longPGMText = "P5 # comment\n65535655356 2\n255\n";
    const std::vector<uint8_t> longPGM(longPGMText.begin(), longPGMText.end());
    const std::vector<uint8_t> bmp = BMP24(2, 2);
    ASSERT_TRUE(ReadImageFile(*std::make_unique<CKELTexture>(), bmp.data(), bmp.size()));
    const std::vector<uint8_t> cutBMP(bmp.begin(), bmp.end() - 5);
    for (const auto& bytes : {truncatedPNG, noise, overfullTable, overfullAfterScan, emptyTGA, cutTGAHeader,
                              hugeRLETGA, hugeBMP, hugeTopDownBMP, minimumHeightBMP, psd(0), psd(1), hugePPM, hugeHDR,
                              longPGM, cutBMP})
    {
        CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 1, 1));
        EXPECT_FALSE(ReadImageFile(texture, bytes.data(), bytes.size()));
        EXPECT_EQ(texture.width, 1u); // untouched
        EXPECT_FALSE(texture.IsEmpty());
    }
    CKELTexture texture;
    EXPECT_FALSE(ReadImageFile(texture, nullptr, 0));
    EXPECT_TRUE(texture.IsEmpty());
}

// An empty data chunk before the real one is allowed; the decoder copies
// zero bytes for it (the sanitizer build checks that this stays harmless).
TEST(ImageDecoder, DecodesAPNGWithAnEmptyDataChunk)
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&](const char* type, std::vector<uint8_t> data) {
        for (const int shift : {24, 16, 8, 0})
            png.push_back(uint8_t(data.size() >> shift));
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        png.insert(png.end(), 4, 0); // the decoder does not check the CRC
    };
    // One 8-bit grey texel of 0x7F: filter byte 0 and the texel in a stored
    // deflate block, then the Adler-32 of those two bytes.
    chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    chunk("IDAT", {});
    chunk("IDAT", {0x78, 0x01, 0x01, 0x02, 0x00, 0xFD, 0xFF, 0x00, 0x7F, 0x00, 0x81, 0x00, 0x80});
    chunk("IEND", {});
    CKELTexture texture;
    ASSERT_TRUE(ReadImageFile(texture, png.data(), png.size()));
    EXPECT_EQ(texture.width, 1u);
    EXPECT_EQ(texture.GetBufferSize(), 1u);
    EXPECT_EQ(texture.GetData()[0], 0x7F);
}

// A small JPEG whose frame header is changed to claim 16384 x 16384 texels:
// the decoder would fill the missing blocks (seconds, a gigabyte) and
// report success.
TEST(ImageDecoder, RefusesAJPEGClaimingFarMoreTexelsThanItHolds)
{
    testsupport::TempFolder folder;
    CKELTexture image(TextureHeader(PixelType('r', 'g', 'b', 0, 8, 8, 8, 0), 16, 16, 1, 1, 1, 1, sRGB, UnsignedByteNorm));
    for (uint64_t i = 0; i < image.GetBufferSize(); ++i)
        image.GetData()[i] = uint8_t(i * 5);
    const std::string path = folder.File("small.jpg");
    ASSERT_TRUE(image.SaveSurfaceToImageFile(path));
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
    CKELTexture decoded;
    ASSERT_TRUE(ReadImageFile(decoded, bytes.data(), bytes.size()));

    size_t frame = 2;
    while (frame + 9 < bytes.size() && !(bytes[frame] == 0xFF && bytes[frame + 1] == 0xC0))
        ++frame;
    ASSERT_LT(frame + 9, bytes.size());
    bytes[frame + 5] = bytes[frame + 7] = 0x40; // height and width, big-endian
    bytes[frame + 6] = bytes[frame + 8] = 0;
    CKELTexture claimed;
    EXPECT_FALSE(ReadImageFile(claimed, bytes.data(), bytes.size()));
    EXPECT_TRUE(claimed.IsEmpty());
}

namespace
{
std::vector<uint8_t> Bytes(std::initializer_list<std::string_view> parts)
{
    std::vector<uint8_t> bytes;
    for (std::string_view part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}
} // namespace

// Radiance files whose texel data ends early. Past the end of its input the
// decoder reads zeros, and a zero count neither fills a texel nor ends the
// row: it used to loop there for ever. Flat texels it converted from a buffer
// the short read left unwritten (valgrind's memcheck saw it).
TEST(ImageDecoder, RefusesRadianceFilesCutInsideTheirTexels)
{
    using namespace std::string_view_literals;
    const std::string_view header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    // One 8-texel row: each component a run of 8 (count 128 + 8, value).
    const std::string_view row8 = "\x02\x02\x00\x08\x88\x01\x88\x02\x88\x03\x88\x81"sv;
    const std::vector<uint8_t> whole = Bytes({header, "-Y 2 +X 8\n", row8, row8});
    // The same image's 16 texels flat after a first run-length row; 15 of
    // them whole and one cut (below).
    const std::string texel = "\x80\x40\x20\x81", flat = [&] {
        std::string all;
        for (int k = 0; k < 15; ++k)
            all += texel;
        return all;
    }();
    const std::string flatCut = flat.substr(0, flat.size() - 1);
    const std::vector<uint8_t> wholeFlat[] = {
        whole,
        Bytes({header, "-Y 2 +X 2\n", std::string_view(texel), std::string_view(texel), std::string_view(texel),
               std::string_view(texel)}),
        Bytes({header, "-Y 2 +X 8\n", row8, std::string_view(texel), std::string_view(flat)}),
    };
    for (const std::vector<uint8_t>& bytes : wholeFlat)
    {
        CKELTexture decoded;
        ASSERT_TRUE(ReadImageFile(decoded, bytes.data(), bytes.size()));
        EXPECT_EQ(decoded.height, 2u);
    }

    const std::vector<uint8_t> cut[] = {
        // The file from the report: a row's start and none of its texels.
        Bytes({header, "-Y 1 +X 8\n", "\x02\x02\x00\x08"sv}),
        // Cut before the width's low byte, which read as zero gives 256.
        Bytes({header, "-Y 1 +X 256\n", "\x02\x02\x01"sv}),
        // Cut inside a run's count and value, and inside copied bytes.
        Bytes({header, "-Y 2 +X 8\n", row8, "\x02\x02\x00\x08\x88"sv}),
        Bytes({header, "-Y 1 +X 8\n", "\x02\x02\x00\x08\x88\x01\x88\x02\x05\x01\x02"sv}),
        // A zero count before the end: the row still needs its texels.
        Bytes({header, "-Y 1 +X 8\n", "\x02\x02\x00\x08\x88\x01\x88\x02\x88\x03\x00"sv}),
        // A header line starting with a zero byte ends the header, as an
        // empty line does.
        Bytes({"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\0\n-Y 1 +X 8\n\x02\x02\x00\x08\x88\x01"sv}),
        // Flat texels (a width below 8) cut inside the last texel.
        Bytes({header, "-Y 2 +X 2\n", "\x80\x40\x20\x81\x80\x40\x20\x81\x80\x40\x20\x81\x80\x40\x20"sv}),
        // A scanline that does not start run-length coded: the decoder reads
        // the whole image again as flat texels from there, and they are cut.
        Bytes({header, "-Y 2 +X 8\n", row8, "\x80\x40\x20\x81"sv, std::string_view(flatCut)}),
    };
    for (const std::vector<uint8_t>& bytes : cut)
    {
        SCOPED_TRACE(std::string(bytes.begin(), bytes.end()));
        CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 1, 1));
        EXPECT_FALSE(ReadImageFile(texture, bytes.data(), bytes.size()));
        EXPECT_EQ(texture.width, 1u); // untouched
    }
}

// A Radiance image as the image saver writes it, wide enough for run-length
// scanlines, with runs and copied stretches: whole it decodes to its texels,
// and every cut of it is refused.
TEST(ImageDecoder, DecodesARunLengthRadianceFileWholeAndRefusesEveryCutOfIt)
{
    testsupport::TempFolder folder;
    constexpr uint32_t Width = 16, Height = 3;
    CKELTexture image(TextureHeader(PixelType('r', 'g', 'b', 0, 32, 32, 32, 0), Height, Width, 1, 1, 1, 1, Linear,
                                    SignedFloat));
    // Grey texels in quarters: each stored exactly by a shared exponent.
    float* texels = reinterpret_cast<float*>(image.GetData());
    for (uint32_t y = 0; y < Height; ++y)
        for (uint32_t x = 0; x < Width; ++x)
        {
            const float value = y == 0 || (y == 2 && x < 10) ? 1.0f : 0.25f * float((x * 7 + y) % 5);
            for (uint32_t c = 0; c < 3; ++c)
                texels[(y * Width + x) * 3 + c] = value;
        }
    const std::string path = folder.File("run-length.hdr");
    ASSERT_TRUE(image.SaveSurfaceToImageFile(path));
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
    // The first scanline starts with 2, 2 and the width: run-length coded.
    const std::string resolution = "-Y 3 +X 16\n";
    const auto at = std::search(bytes.begin(), bytes.end(), resolution.begin(), resolution.end());
    ASSERT_NE(at, bytes.end());
    ASSERT_GE(bytes.end() - at, ptrdiff_t(resolution.size() + 4));
    EXPECT_EQ(std::vector<uint8_t>(at + ptrdiff_t(resolution.size()), at + ptrdiff_t(resolution.size() + 4)),
              (std::vector<uint8_t>{2, 2, 0, Width}));

    CKELTexture decoded;
    ASSERT_TRUE(ReadImageFile(decoded, bytes.data(), bytes.size()));
    ASSERT_EQ(decoded.GetBufferSize(), image.GetBufferSize());
    EXPECT_EQ(0, std::memcmp(decoded.GetData(), image.GetData(), image.GetBufferSize()));
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 1, 1));
        EXPECT_FALSE(ReadImageFile(texture, bytes.data(), length)) << length;
        EXPECT_EQ(texture.width, 1u) << length;
    }
}

namespace
{
// A palette BMP of 1, 4 or 8 bits per texel: a 40-byte information header
// (12-byte core header when core is set, with 3-byte entries), the palette
// entries (entry i is the colour 10i + 1, 10i + 2, 10i + 3 as red, green,
// blue) and rows of texel indices, bottom up, padded to four bytes. dataOffset
// replaces the texel data's offset in the file header when given.
std::vector<uint8_t> PaletteBMP(uint32_t bits, uint32_t width, const std::vector<std::vector<uint8_t>>& rows,
                                uint32_t entries, bool core = false, uint32_t dataOffset = UINT32_MAX,
                                uint8_t fill = 0)
{
    const uint32_t height = uint32_t(rows.size());
    const uint32_t rowBytes = (width * bits + 7) / 8, paddedRow = (rowBytes + 3) / 4 * 4;
    const uint32_t headerSize = core ? 12 : 40, entryBytes = core ? 3 : 4;
    const uint32_t offset = 14 + headerSize + entries * entryBytes;
    std::vector<uint8_t> bytes = {'B', 'M'};
    const auto u16 = [&](uint32_t v) { bytes.push_back(uint8_t(v)), bytes.push_back(uint8_t(v >> 8)); };
    const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    u32(offset + paddedRow * height), u32(0), u32(dataOffset != UINT32_MAX ? dataOffset : offset), u32(headerSize);
    if (core)
        u16(width), u16(height), u16(1), u16(bits);
    else
        u32(width), u32(height), u16(1), u16(bits), u32(0), u32(paddedRow * height), u32(2835), u32(2835),
            u32(entries), u32(0);
    for (uint32_t i = 0; i < entries; ++i)
    {
        bytes.insert(bytes.end(), {uint8_t(10 * i + 3), uint8_t(10 * i + 2), uint8_t(10 * i + 1)});
        if (!core)
            bytes.push_back(0);
    }
    // Rows are given top down; the file stores them bottom up. Bits after the
    // last texel of a row, and the padding, are set to fill.
    for (uint32_t y = height; y-- > 0;)
    {
        std::vector<uint8_t> row(paddedRow, fill);
        std::fill(row.begin(), row.begin() + rowBytes, 0);
        for (uint32_t x = 0; x < width; ++x)
            row[x * bits / 8] |= uint8_t(rows[y].at(x) << (8 - bits - x * bits % 8));
        if (width * bits % 8 != 0)
            row[rowBytes - 1] |= uint8_t(fill & ((1u << (8 - width * bits % 8)) - 1));
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    return bytes;
}
} // namespace

// The decoder reads a BMP's palette into a table it never clears and looks
// texel indices up in it unchecked: a file whose texels name entries it does
// not hold (or whose texel data starts inside its header, so that it holds
// none) would load with texels of memory never written. Such files are
// refused; files whose indices all have entries load with the entries'
// colours, whatever the unused bits at the end of a row and the padding hold.
TEST(ImageDecoder, RefusesPaletteBMPsWhoseTexelsNameEntriesTheyLack)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> file;
        bool loads;
    };
    const std::vector<std::vector<uint8_t>> twoEntries = {{0, 1, 1}, {1, 0, 1}};
    const std::vector<std::vector<uint8_t>> indexFive = {{0, 1, 1}, {1, 5, 1}};
    // The decoder counts a core header's entries as four fewer than the file
    // holds: of 8 entries it reads 4.
    const Case cases[] = {
        {"8 bits, indices in range", PaletteBMP(8, 3, twoEntries, 2), true},
        {"8 bits, an index past the entries", PaletteBMP(8, 3, indexFive, 2), false},
        {"8 bits, all 256 entries", PaletteBMP(8, 3, {{255, 0, 17}}, 256), true},
        {"4 bits, odd width, last low nibble unused",
         PaletteBMP(4, 3, {{0, 1, 2}, {2, 2, 1}}, 3, false, UINT32_MAX, 0xFF), true},
        {"4 bits, an index past the entries", PaletteBMP(4, 3, {{0, 1, 2}, {2, 3, 1}}, 3), false},
        {"1 bit, one entry, row ends and padding set",
         PaletteBMP(1, 5, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}, 1, false, UINT32_MAX, 0xFF), true},
        {"1 bit, one entry, a texel naming the second",
         PaletteBMP(1, 5, {{0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}}, 1), false},
        {"core header, indices the decoder reads", PaletteBMP(8, 2, {{0, 3}, {2, 1}}, 8, true), true},
        {"core header, an index the decoder drops", PaletteBMP(8, 2, {{0, 3}, {5, 1}}, 8, true), false},
        // Texel data that starts inside the header: no entries are read, and
        // the decoder goes on reading texels after the header.
        {"1 bit, data offset 0", PaletteBMP(1, 3, twoEntries, 2, false, 0), false},
        {"4 bits, data offset 30", PaletteBMP(4, 3, twoEntries, 2, false, 30), false},
        {"core header, data offset 26", PaletteBMP(8, 3, twoEntries, 2, true, 26), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 1, 1));
        if (!c.loads)
        {
            EXPECT_FALSE(ReadImageFile(texture, c.file.data(), c.file.size()));
            EXPECT_EQ(texture.width, 1u); // untouched
            continue;
        }
        ASSERT_TRUE(ReadImageFile(texture, c.file.data(), c.file.size()));
        // The texels are the entries' colours, rows top down.
        EXPECT_EQ(texture.pixelFormat.PixelTypeID, PixelType('r', 'g', 'b', 0, 8, 8, 8, 0).PixelTypeID);
        const uint32_t bits = c.file[c.file[14] == 12 ? 24 : 28];
        const uint32_t width = texture.width, height = texture.height;
        std::vector<uint8_t> expected;
        const uint32_t rowBytes = (width * bits + 7) / 8, paddedRow = (rowBytes + 3) / 4 * 4;
        const uint32_t offset = c.file[10] | c.file[11] << 8;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                const uint8_t byte = c.file[offset + (height - 1 - y) * paddedRow + x * bits / 8];
                const uint32_t index = (byte >> (8 - bits - x * bits % 8)) & ((1u << bits) - 1);
                for (uint32_t k = 1; k <= 3; ++k)
                    expected.push_back(uint8_t(10 * index + k));
            }
        ASSERT_EQ(texture.GetBufferSize(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), texture.GetData()));
    }
}

namespace
{
// An image file made for cutting: its bytes and where its texels start and
// end.
struct TexelFile
{
    std::string name;
    std::vector<uint8_t> bytes;
    size_t texelStart = 0, texelEnd = 0;
};

constexpr uint16_t CutWidth = 40, CutHeight = 30; // more than 1 KB of texels

// A binary PGM (kind '5') or PPM ('6') with a comment in its header; samples
// (0 to maxValue) take two bytes, most significant first, when maxValue is
// above 255.
TexelFile PNMFile(char kind, uint32_t maxValue)
{
    TexelFile f;
    f.name = std::string("P") + kind + " up to " + std::to_string(maxValue);
    const std::string header = std::string("P") + kind + "\n# cut below\n" + std::to_string(CutWidth) + " " +
                               std::to_string(CutHeight) + "\n" + std::to_string(maxValue) + "\n";
    f.bytes.assign(header.begin(), header.end());
    f.texelStart = f.bytes.size();
    const size_t samples = size_t(CutWidth) * CutHeight * (kind == '6' ? 3 : 1);
    for (size_t i = 0; i < samples; ++i)
    {
        const uint32_t sample = uint32_t((i * 7 + 1) % (uint64_t(maxValue) + 1));
        if (maxValue > 255)
            f.bytes.push_back(uint8_t(sample >> 8));
        f.bytes.push_back(uint8_t(sample));
    }
    f.texelEnd = f.bytes.size();
    return f;
}

// A TGA file of `type` (1 colour-mapped, 2 colour, 3 grey; 8 more for
// run-length coding) with `bits` per texel (per map index when mapped), rows
// bottom up, a 3-byte image ID and, when mapped, a map of four 24-bit entries
// after two bytes its first-entry field skips. Run-length texels alternate
// runs of three texels and copies of two, across rows.
TexelFile TGAFile(uint8_t type, uint8_t bits)
{
    constexpr uint8_t MapEntries = 4, SkippedMapBytes = 2;
    const bool mapped = (type & 7) == 1, runLength = type >= 8;
    TexelFile f;
    const char* kind = mapped ? "colour-mapped" : (type & 7) == 2 ? "colour" : "grey";
    f.name = std::string(runLength ? "run-length " : "") + kind + " TGA, " + std::to_string(bits) + " bits";
    // ID length, colour-map type, image type, first map entry, map entries,
    // bits per entry, origin, width, height, bits per texel, descriptor.
    f.bytes = {3, uint8_t(mapped), type, SkippedMapBytes, 0, uint8_t(mapped ? MapEntries : 0), 0,
               uint8_t(mapped ? 24 : 0), 0, 0, 0, 0, uint8_t(CutWidth), uint8_t(CutWidth >> 8),
               uint8_t(CutHeight), uint8_t(CutHeight >> 8), bits, 0};
    f.bytes.insert(f.bytes.end(), {'I', 'D', '!'});
    if (mapped)
    {
        f.bytes.insert(f.bytes.end(), SkippedMapBytes, 0xEE);
        for (uint8_t i = 0; i < MapEntries * 3; ++i)
            f.bytes.push_back(uint8_t(20 * i + 5));
    }
    f.texelStart = f.bytes.size();
    const uint32_t texelBytes = (bits + 7) / 8, texels = uint32_t(CutWidth) * CutHeight;
    const auto texel = [&](uint32_t i) {
        for (uint32_t k = 0; k < texelBytes; ++k)
            f.bytes.push_back(mapped ? uint8_t(k == 0 ? i % MapEntries : 0) : uint8_t(i * 3 + k * 50 + 1));
    };
    for (uint32_t i = 0; i < texels;)
    {
        if (!runLength)
            texel(i++);
        else if (i % 5 == 0)
        {
            const uint32_t run = std::min(3u, texels - i);
            f.bytes.push_back(uint8_t(0x80 | (run - 1)));
            texel(i);
            i += run;
        }
        else
        {
            const uint32_t copied = std::min(2u, texels - i);
            f.bytes.push_back(uint8_t(copied - 1));
            for (uint32_t k = 0; k < copied; ++k)
                texel(i++);
        }
    }
    f.texelEnd = f.bytes.size();
    return f;
}
} // namespace

// The decoder reads PGM, PPM and TGA texels past the end of its input as
// zeros, and keeps a PGM's or PPM's texels, or a TGA's last row, when they
// come short: a cut file used to load at full size with made-up texels. Every
// cut in its texels (or before them) is refused, in 8 and 16 bits, raw and
// run-length coded; whole files load, also with bytes after their texels (as
// a TGA footer).
TEST(ImageDecoder, RefusesPNMAndTGAFilesCutBeforeTheirLastTexel)
{
    const TexelFile files[] = {
        PNMFile('5', 255), PNMFile('5', 65535), PNMFile('6', 255), PNMFile('6', 1000),
        TGAFile(2, 24),    TGAFile(2, 32),      TGAFile(2, 16),    TGAFile(3, 8),
        TGAFile(3, 16),    TGAFile(1, 8),       TGAFile(1, 16),    TGAFile(10, 24),
        TGAFile(10, 32),   TGAFile(10, 16),     TGAFile(11, 8),    TGAFile(11, 16),
        TGAFile(9, 8),     TGAFile(9, 16),
    };
    // The footer of a TGA 2.0 file: no extension or developer area.
    const std::string_view footer("\0\0\0\0\0\0\0\0TRUEVISION-XFILE.\0", 26);
    for (const TexelFile& f : files)
    {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> withFooter = f.bytes;
        withFooter.insert(withFooter.end(), footer.begin(), footer.end());
        const std::vector<uint8_t>* wholeFiles[] = {&f.bytes, &withFooter};
        for (const std::vector<uint8_t>* whole : wholeFiles)
        {
            CKELTexture texture;
            ASSERT_TRUE(ReadImageFile(texture, whole->data(), whole->size())) << whole->size();
            EXPECT_EQ(texture.width, CutWidth);
            EXPECT_EQ(texture.height, CutHeight);
        }
        const std::pair<const char*, size_t> cuts[] = {
            {"one byte before the texels", f.texelStart - 1},
            {"header only", f.texelStart},
            {"half the texels", f.texelStart + (f.texelEnd - f.texelStart) / 2},
            {"one byte short", f.texelEnd - 1},
        };
        for (const auto& [cut, length] : cuts)
        {
            SCOPED_TRACE(cut);
            CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 1, 1));
            EXPECT_FALSE(ReadImageFile(texture, f.bytes.data(), length));
            EXPECT_EQ(texture.width, 1u); // untouched
        }
    }
}

namespace
{
// A binary PGM (kind '5') or PPM ('6') of width x 1 texels holding `samples`
// (one or two bytes each, most significant first, as maxValue asks).
std::vector<uint8_t> PNMBytes(char kind, uint32_t maxValue, const std::vector<uint32_t>& samples)
{
    const size_t width = samples.size() / (kind == '6' ? 3 : 1);
    const std::string header = std::string("P") + kind + "\n" + std::to_string(width) + " 1\n" +
                               std::to_string(maxValue) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (uint32_t sample : samples)
    {
        if (maxValue > 255)
            bytes.push_back(uint8_t(sample >> 8));
        bytes.push_back(uint8_t(sample));
    }
    return bytes;
}
} // namespace

// A PGM or PPM sample's intensity is sample / maximum value. The decoder kept
// the samples as stored, so a file of maximum 1023 loaded as 16-bit texels of
// 0..1023 out of 65535 (near black), one of maximum 100 as bytes of 0..100.
// They load scaled to the full range of their depth, rounded to the nearest:
// 8 bits up to a maximum of 255, 16 bits above it.
TEST(ImageDecoder, ScalesPNMSamplesToTheFullRangeOfTheirDepth)
{
    for (const char kind : {'5', '6'})
        for (const uint32_t maxValue : {1u, 100u, 255u, 256u, 1023u, 4095u, 65535u})
        {
            SCOPED_TRACE(std::string("P") + kind + " up to " + std::to_string(maxValue));
            // Every sample for small maxima; else 0, the maximum, both ends'
            // neighbours and a spread in between.
            std::vector<uint32_t> samples;
            const uint32_t step = std::max(1u, maxValue / 97);
            for (uint64_t sample = 0; sample <= maxValue; sample += step)
                samples.push_back(uint32_t(sample));
            samples.insert(samples.end(), {1 % (maxValue + 1), maxValue - 1, maxValue, maxValue / 2});
            while (samples.size() % 3 != 0)
                samples.push_back(maxValue);
            const std::vector<uint8_t> bytes = PNMBytes(kind, maxValue, samples);
            CKELTexture texture;
            ASSERT_TRUE(ReadImageFile(texture, bytes.data(), bytes.size()));
            const uint32_t channels = kind == '6' ? 3 : 1, bits = maxValue > 255 ? 16 : 8;
            EXPECT_EQ(GetChannelCount(texture.pixelFormat), channels);
            EXPECT_EQ(texture.pixelFormat.ChannelBits(0), bits);
            EXPECT_EQ(texture.channelType, bits == 8 ? UnsignedByte : UnsignedShort);
            ASSERT_EQ(texture.GetBufferSize(), samples.size() * bits / 8);
            const double fullRange = bits == 8 ? 255.0 : 65535.0;
            for (size_t i = 0; i < samples.size(); ++i)
            {
                uint32_t got = 0;
                if (bits == 8)
                    got = texture.GetData()[i];
                else
                {
                    uint16_t texel = 0;
                    std::memcpy(&texel, texture.GetData() + 2 * i, 2);
                    got = texel;
                }
                // Halves round up; x.5 is exact in a double.
                const auto want = uint32_t(std::floor(samples[i] * fullRange / maxValue + 0.5));
                ASSERT_EQ(got, want) << "sample " << samples[i];
            }
        }
}

// A maximum value of 0 leaves no intensity to give (and one above 65535 no
// depth to load at); a sample above the maximum is no intensity at all. Such
// files are refused, as the Netpbm tools refuse them, and the texture keeps
// what it held.
TEST(ImageDecoder, RefusesPNMFilesWithoutAUsableMaximumOrWithSamplesAboveIt)
{
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {"PGM up to 0", PNMBytes('5', 0, {0, 0, 0})},
        {"PPM up to 0", PNMBytes('6', 0, {0, 0, 0})},
        {"PGM up to 65536", PNMBytes('5', 65536, {0, 1, 2})},
        {"PGM up to 100, a sample of 101", PNMBytes('5', 100, {0, 101, 100})},
        {"PPM up to 1, a sample of 2", PNMBytes('6', 1, {0, 1, 2})},
        {"PGM up to 1023, a sample of 1024", PNMBytes('5', 1023, {1023, 1024, 0})},
        {"PPM up to 4095, a sample of 65535", PNMBytes('6', 4095, {0, 4095, 65535})},
    };
    for (const auto& [name, bytes] : files)
    {
        SCOPED_TRACE(name);
        CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 1, 1));
        EXPECT_FALSE(ReadImageFile(texture, bytes.data(), bytes.size()));
        EXPECT_EQ(texture.width, 1u);
        EXPECT_EQ(GetChannelCount(texture.pixelFormat), 4u);
    }
}
