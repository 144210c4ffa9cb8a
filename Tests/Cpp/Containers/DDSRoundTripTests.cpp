// Every texture the DDS reader makes must be saved again by the DDS writer,
// and the saved file must read back as the same texture. The files here are
// assembled byte by byte for every route into the reader: the mask layouts
// (listed by hand), every Direct3D 9 number and code in dwFourCC, the BC4 and
// BC5 codes of other tools, and every DXGI format of the DX10 header (the
// last three found by walking the numbers the reader takes).
#include "Support/BCTestSupport.h"
#include "Support/ContainerFormatTestSupport.h"
#include "Support/ContainerTestSupport.h"
#include "Containers/Formats.h"
#include "GraphicsAPI/FormatTables.h"
#include "GraphicsAPIFormats.h"

#include <gtest/gtest.h>

#include <array>

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace keltexture;
using testsupport::ByteBuilder;
using testsupport::ReadU32At;

namespace
{
constexpr uint32_t Code(const char* c)
{
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}

constexpr size_t PixelFormatBlock = 76, PixelFormatBlockSize = 32;
constexpr size_t PFFlags = 80, FourCC = 84;

struct Shape
{
    const char* name;
    uint32_t width, height, depth, levels, members, faces;
    uint32_t dimension; // DX10 resourceDimension: 2 1D, 3 2D, 4 3D
};

// Shapes a file without the DX10 header can hold: one member.
constexpr Shape D3D9Shapes[] = {
    {"2D with levels", 12, 8, 1, 3, 1, 1, 3},
    {"cube map with levels", 8, 8, 1, 2, 1, 6, 3},
    {"volume with levels", 8, 4, 3, 2, 1, 1, 4},
};

// Shapes of the DX10 header: arrays too.
constexpr Shape DX10Shapes[] = {
    {"2D with levels", 12, 8, 1, 3, 1, 1, 3},
    {"array with levels", 8, 8, 1, 2, 3, 1, 3},
    {"cube-map array", 4, 4, 1, 1, 2, 6, 3},
    {"1D with levels", 16, 1, 1, 2, 1, 1, 2},
    {"volume", 4, 4, 2, 1, 1, 1, 4},
};

struct PixelFormatFields
{
    uint32_t flags, fourCC, bitCount, r, g, b, a;
};

// A DDS file of `shape` with the pixel-format block `pf` (and the DX10
// header with `dxgiFormat` when given) followed by `dataSize` bytes that no
// level or row size repeats.
std::vector<uint8_t> DDSFileOf(const Shape& shape, const PixelFormatFields& pf, std::optional<uint32_t> dxgiFormat,
                               uint64_t dataSize)
{
    const bool cube = shape.faces == 6;
    uint32_t flags = 0x1007; // caps, height, width, pixel format
    uint32_t caps = 0x1000, caps2 = 0;
    if (shape.levels > 1)
        flags |= 0x20000, caps |= 0x400008;
    if (shape.depth > 1)
        flags |= 0x800000, caps2 |= 0x200000;
    if (cube)
        caps |= 0x8, caps2 |= 0xFE00;
    ByteBuilder file;
    file.U32(Code("DDS ")).U32(124).U32(flags).U32(shape.height).U32(shape.width).U32(0).U32(shape.depth);
    file.U32(shape.levels).Fill(44, 0);
    file.U32(32).U32(pf.flags).U32(pf.fourCC).U32(pf.bitCount).U32(pf.r).U32(pf.g).U32(pf.b).U32(pf.a);
    file.U32(caps).U32(caps2).Fill(12, 0);
    if (dxgiFormat)
        file.U32(*dxgiFormat).U32(shape.dimension).U32(cube ? 0x4 : 0).U32(shape.members).U32(0);
    for (uint64_t i = 0; i < dataSize; ++i)
        file.U8(uint8_t(0x35 + i * 11 + i / 241));
    return file.bytes;
}

// The data size of a texture of `shape` in the given format.
uint64_t DataSize(const Shape& shape, PixelType format)
{
    const TextureHeader header(format, shape.height, shape.width, shape.depth, shape.levels, shape.members,
                               shape.faces);
    uint64_t size = 0;
    EXPECT_TRUE(header.GetDataSize64(size));
    return size;
}

// The texture decoded to 8-bit RGBA in its own colour space; empty when the
// library has no decoder for its format.
std::vector<uint8_t> DecodedRGBA8(CKELTexture texture)
{
    TranscoderOptions options;
    options.colourSpace = texture.colourSpace;
    options.maxThreads = 1;
    if (!texture.Transcode(options))
        return {};
    return {texture.GetData(), texture.GetData() + texture.GetBufferSize()};
}

bool IsUnsignedNorm(uint32_t type)
{
    return type == UnsignedByteNorm || type == UnsignedShortNorm || type == UnsignedIntegerNorm;
}

// Width, height, depth, levels, members and faces.
using Extent = std::array<uint32_t, 6>;
Extent ExtentOf(const Shape& s) { return {s.width, s.height, s.depth, s.levels, s.members, s.faces}; }
Extent ExtentOf(const CKELTexture& t)
{
    return {t.width, t.height, t.depth, t.numMipMaps, t.numArrayMembers, t.numFaces};
}

// Reads `file` (of `shape`), saves the texture as DDS, reads that again and
// compares: shape, format, colour space and flags, every data byte, and the
// texels decoded to RGBA. Saving the read-back texture gives the same file
// again. Returns the saved file (empty on failure).
std::vector<uint8_t> ExpectSavedAndReadBack(const std::vector<uint8_t>& file, const Shape& shape)
{
    CKELTexture read;
    EXPECT_TRUE(ReadDDSFile(read, file.data(), file.size()));
    if (read.IsEmpty())
        return {};
    EXPECT_EQ(ExtentOf(read), ExtentOf(shape));
    std::vector<uint8_t> saved;
    EXPECT_TRUE(read.WriteDDSFile(saved)) << "the writer refuses what its reader made";
    if (saved.empty())
        return {};
    CKELTexture again;
    EXPECT_TRUE(ReadDDSFile(again, saved.data(), saved.size()));
    if (again.IsEmpty())
        return {};

    EXPECT_EQ(ExtentOf(again), ExtentOf(read));
    EXPECT_EQ(again.colourSpace, read.colourSpace);
    EXPECT_EQ(again.IsPreMultiplied(), read.IsPreMultiplied());
    EXPECT_EQ(again.pixelFormat.PixelTypeID, read.pixelFormat.PixelTypeID);
    // The Direct3D 9 forms read back with one unsigned normalised label, the
    // DXGI forms with another; the texels must then decode alike (below).
    const bool sameType = again.channelType == read.channelType;
    EXPECT_TRUE(sameType || (IsUnsignedNorm(again.channelType) && IsUnsignedNorm(read.channelType)))
        << "channel type " << read.channelType << " read back as " << again.channelType;
    if (again.GetBufferSize() != read.GetBufferSize())
    {
        ADD_FAILURE() << "data size " << read.GetBufferSize() << " read back as " << again.GetBufferSize();
        return {};
    }
    EXPECT_EQ(std::memcmp(again.GetData(), read.GetData(), size_t(read.GetBufferSize())), 0);

    const std::vector<uint8_t> decoded = DecodedRGBA8(read);
    EXPECT_TRUE(sameType || !decoded.empty()) << "a changed channel type needs decodable texels";
    if (!decoded.empty())
    {
        EXPECT_EQ(DecodedRGBA8(again), decoded);
    }

    std::vector<uint8_t> savedAgain;
    EXPECT_TRUE(again.WriteDDSFile(savedAgain));
    EXPECT_EQ(savedAgain, saved);
    return saved;
}

// The mask layouts of Direct3D 9 formats, as other tools write them.
struct MaskCase
{
    const char* name;
    PixelFormatFields pf;
    uint32_t d3dFormat;
};
constexpr MaskCase MaskCases[] = {
    {"R8G8B8", {0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 20},
    {"A8R8G8B8", {0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 21},
    {"X8R8G8B8", {0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, 22},
    {"R5G6B5", {0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0}, 23},
    {"X1R5G5B5", {0x40, 0, 16, 0x7C00, 0x3E0, 0x1F, 0}, 24},
    {"A1R5G5B5", {0x41, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000}, 25},
    {"A4R4G4B4", {0x41, 0, 16, 0xF00, 0xF0, 0xF, 0xF000}, 26},
    {"R3G3B2", {0x40, 0, 8, 0xE0, 0x1C, 0x3, 0}, 27},
    {"A8", {0x2, 0, 8, 0, 0, 0, 0xFF}, 28},
    {"A8R3G3B2", {0x41, 0, 16, 0xE0, 0x1C, 0x3, 0xFF00}, 29},
    {"X4R4G4B4", {0x40, 0, 16, 0xF00, 0xF0, 0xF, 0}, 30},
    {"A2B10G10R10", {0x41, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, 31},
    {"A8B8G8R8", {0x41, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 32},
    {"X8B8G8R8", {0x40, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0}, 33},
    {"G16R16", {0x40, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0}, 34},
    {"A2R10G10B10", {0x41, 0, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000}, 35},
    {"L8", {0x20000, 0, 8, 0xFF, 0, 0, 0}, 50},
    {"A8L8", {0x20001, 0, 16, 0xFF, 0, 0, 0xFF00}, 51},
    {"A4L4", {0x20001, 0, 8, 0xF, 0, 0, 0xF0}, 52},
    {"V8U8", {0x80000, 0, 16, 0xFF, 0xFF00, 0, 0}, 60},
    {"L6V5U5", {0x40000, 0, 16, 0x1F, 0x3E0, 0xFC00, 0}, 61},
    {"X8L8V8U8", {0x40000, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0}, 62},
    {"Q8W8V8U8", {0x80000, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 63},
    {"V16U16", {0x80000, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0}, 64},
    {"A2W10V10U10", {0x80001, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, 67},
    {"L16", {0x20000, 0, 16, 0xFFFF, 0, 0, 0}, 81},
};

PixelType FormatOfD3D(uint32_t d3dFormat)
{
    TextureHeader header;
    bool preMultiplied = false;
    EXPECT_TRUE(GetFormatFromD3D(header.pixelFormat, header.channelType, header.colourSpace, preMultiplied, d3dFormat));
    return header.pixelFormat;
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}
} // namespace

// Each mask layout is saved with the masks it was read with.
TEST(DDSFileRoundTrip, EveryMaskLayoutIsSavedWithItsMasks)
{
    for (const MaskCase& m : MaskCases)
        for (const Shape& shape : D3D9Shapes)
        {
            SCOPED_TRACE(std::string(m.name) + ", " + shape.name);
            const std::vector<uint8_t> file =
                DDSFileOf(shape, m.pf, std::nullopt, DataSize(shape, FormatOfD3D(m.d3dFormat)));
            const std::vector<uint8_t> saved = ExpectSavedAndReadBack(file, shape);
            if (saved.empty())
                continue;
            EXPECT_EQ(std::vector<uint8_t>(saved.begin() + PixelFormatBlock,
                                           saved.begin() + PixelFormatBlock + PixelFormatBlockSize),
                      std::vector<uint8_t>(file.begin() + PixelFormatBlock,
                                           file.begin() + PixelFormatBlock + PixelFormatBlockSize));
        }
}

// dwFourCC with the four-character-code flag: every Direct3D 9 number, the
// codes of the Direct3D 9 table and the BC4 and BC5 codes of other tools.
TEST(DDSFileRoundTrip, EveryNumberOrCodeInFourCCIsSavedAndReadBack)
{
    std::set<uint32_t> candidates;
    for (uint32_t number = 0; number < 256; ++number)
        candidates.insert(number);
    for (const APIFormatRow& row : GetD3DFormatRows())
        candidates.insert(row.apiFormat);
    const struct
    {
        const char* code;
        uint32_t dxgiFormat;
    } aliases[] = {{"ATI1", 80}, {"BC4U", 80}, {"BC4S", 81}, {"ATI2", 83}, {"BC5U", 83}, {"BC5S", 84}};

    uint32_t accepted = 0;
    for (const uint32_t fourCC : candidates)
    {
        PixelType format;
        uint32_t channelType = 0, colourSpace = 0;
        bool preMultiplied = false;
        if (!GetFormatFromD3D(format, channelType, colourSpace, preMultiplied, fourCC))
            continue;
        ++accepted;
        for (const Shape& shape : D3D9Shapes)
        {
            SCOPED_TRACE("dwFourCC " + Hex(fourCC) + ", " + shape.name);
            ExpectSavedAndReadBack(
                DDSFileOf(shape, {0x4, fourCC, 0, 0, 0, 0, 0}, std::nullopt, DataSize(shape, format)), shape);
        }
    }
    // Every number of the Direct3D 9 table and 11 codes.
    EXPECT_EQ(accepted, 34u + 11u);

    for (const auto& alias : aliases)
    {
        PixelType format;
        uint32_t channelType = 0, colourSpace = 0;
        ASSERT_TRUE(GetFormatFromDXGI(format, channelType, colourSpace, alias.dxgiFormat));
        for (const Shape& shape : D3D9Shapes)
        {
            SCOPED_TRACE(std::string(alias.code) + ", " + shape.name);
            ExpectSavedAndReadBack(
                DDSFileOf(shape, {0x4, Code(alias.code), 0, 0, 0, 0, 0}, std::nullopt, DataSize(shape, format)), shape);
        }
    }
}

TEST(DDSFileRoundTrip, EveryDXGIFormatIsSavedAndReadBack)
{
    uint32_t accepted = 0;
    for (uint32_t dxgi = 0; dxgi < 256; ++dxgi)
    {
        PixelType format;
        uint32_t channelType = 0, colourSpace = 0;
        if (!GetFormatFromDXGI(format, channelType, colourSpace, dxgi))
            continue;
        ++accepted;
        // The library has no data size for BC6H and BC7 blocks (0 bits per
        // pixel), so no texture is ever read in these formats.
        if (DataSize(DX10Shapes[0], format) == 0)
            continue;
        for (const Shape& shape : DX10Shapes)
        {
            SCOPED_TRACE("DXGI format " + std::to_string(dxgi) + ", " + shape.name);
            const std::vector<uint8_t> saved = ExpectSavedAndReadBack(
                DDSFileOf(shape, {0x4, Code("DX10"), 0, 0, 0, 0, 0}, dxgi, DataSize(shape, format)), shape);
            // Arrays can only be stored the DX10 way.
            if (shape.members > 1 && !saved.empty())
            {
                EXPECT_EQ(ReadU32At(saved, FourCC), Code("DX10"));
            }
        }
    }
    EXPECT_EQ(accepted, 71u); // the DXGI table's rows
}

// The sRGB block formats keep their colour space, which only the DX10 header
// can state; in linear space they keep their Direct3D 9 codes.
TEST(DDSFileRoundTrip, SRGBBlocksKeepTheDX10Header)
{
    const struct
    {
        uint32_t dxgi;
        uint32_t fourCC; // the Direct3D 9 code written for the linear form
    } cases[] = {{72, Code("DXT1")}, {75, Code("DXT3")}, {78, Code("DXT5")}};
    const Shape& shape = DX10Shapes[0];
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.dxgi);
        PixelType format;
        uint32_t channelType = 0, colourSpace = 0;
        ASSERT_TRUE(GetFormatFromDXGI(format, channelType, colourSpace, c.dxgi));
        const std::vector<uint8_t> srgb = ExpectSavedAndReadBack(
            DDSFileOf(shape, {0x4, Code("DX10"), 0, 0, 0, 0, 0}, c.dxgi, DataSize(shape, format)), shape);
        ASSERT_FALSE(srgb.empty());
        EXPECT_EQ(ReadU32At(srgb, FourCC), Code("DX10"));
        EXPECT_EQ(ReadU32At(srgb, 128), c.dxgi);
        const std::vector<uint8_t> linear = ExpectSavedAndReadBack(
            DDSFileOf(shape, {0x4, Code("DX10"), 0, 0, 0, 0, 0}, c.dxgi - 1, DataSize(shape, format)), shape);
        ASSERT_FALSE(linear.empty());
        EXPECT_EQ(ReadU32At(linear, PFFlags), 0x4u);
        EXPECT_EQ(ReadU32At(linear, FourCC), c.fourCC);
    }
}

// Pillow, an independent reader, sees the texels of the 32-bit byte layouts
// in the files we save, as it does in the files we read them from. Pillow 9.4
// steps through the alpha-less ones 3 bytes at a time, so for them only the
// sameness with the file read is checked.
TEST(DDSFileRoundTrip, PillowReadsTheSavedByteLayouts)
{
    constexpr Shape shape = {"2D", 8, 4, 1, 1, 1, 1, 3};
    const struct
    {
        uint32_t d3dFormat;
        uint32_t channels;
        bool checkTexels;
        int order[4]; // texel byte of each Pillow channel
    } layouts[] = {
        {21, 4, true, {2, 1, 0, 3}}, // A8R8G8B8
        {22, 3, false, {2, 1, 0}},   // X8R8G8B8
        {32, 4, true, {0, 1, 2, 3}}, // A8B8G8R8
        {33, 3, false, {0, 1, 2}},   // X8B8G8R8
    };
    for (const auto& l : layouts)
    {
        const MaskCase* mask = nullptr;
        for (const MaskCase& m : MaskCases)
            if (m.d3dFormat == l.d3dFormat)
                mask = &m;
        ASSERT_NE(mask, nullptr);
        SCOPED_TRACE(mask->name);
        const std::vector<uint8_t> file =
            DDSFileOf(shape, mask->pf, std::nullopt, DataSize(shape, FormatOfD3D(l.d3dFormat)));
        CKELTexture texture;
        ASSERT_TRUE(ReadDDSFile(texture, file.data(), file.size()));
        std::vector<uint8_t> saved;
        ASSERT_TRUE(texture.WriteDDSFile(saved));
        uint32_t channels = 0, originalChannels = 0;
        const std::vector<uint8_t> pixels = vorlunetest::DecodeWithPillow(saved, channels);
        ASSERT_EQ(channels, l.channels);
        ASSERT_EQ(pixels.size(), size_t(channels) * shape.width * shape.height);
        EXPECT_EQ(pixels, vorlunetest::DecodeWithPillow(file, originalChannels));
        if (!l.checkTexels)
            continue;
        for (uint32_t i = 0; i < shape.width * shape.height; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                ASSERT_EQ(pixels[i * channels + c], texture.GetData()[4 * i + l.order[c]])
                    << "texel " << i << " channel " << c;
    }
}
