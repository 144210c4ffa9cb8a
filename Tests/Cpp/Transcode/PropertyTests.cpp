// Randomised checks of Transcode over layouts, shapes, codecs and thread
// counts. Each case is drawn from a fixed seed, so a failure names a case
// that reproduces. VORLUNE_PROPERTY_ITERATIONS raises the number of cases
// for longer local runs (for instance under the sanitizers),
// VORLUNE_PROPERTY_SEED draws other cases, and VORLUNE_PROPERTY_SHOW_REFUSALS
// prints every refused conversion.
#include "Support/PropertyTestSupport.h"
#include "Codecs/BC/BCCodec.h"
#include "Codecs/ETC/ETCDecoder.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace keltexture;
using testsupport::IterationCount;
using testsupport::Random;

namespace
{
// A format with its channel types and colour space: either side of a transcode.
struct Layout
{
    PixelType format;
    std::array<uint32_t, 4> types = {UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm};
    uint32_t colourSpace = Linear;
};

std::string Describe(const Layout& layout)
{
    std::ostringstream text;
    if (IsUncompressed(layout.format))
    {
        for (unsigned i = 0; i < 4; ++i)
            if (layout.format.ChannelLetter(i) != 0)
                text << char(layout.format.ChannelLetter(i)) << unsigned(layout.format.ChannelBits(i)) << ':'
                     << layout.types[i] << ' ';
    }
    else
    {
        text << "format " << layout.format.PixelTypeID << " type " << layout.types[0] << ' ';
    }
    text << (layout.colourSpace == sRGB ? "sRGB" : layout.colourSpace == Linear ? "linear" : "space?");
    return text.str();
}

const uint8_t Letters[] = {'r', 'g', 'b', 'a', 'l', 'i', 'x', 'd', 's'};

// Storage width of each variable type 0 to 13.
const uint32_t StorageBits[14] = {8, 8, 8, 8, 16, 16, 16, 16, 32, 32, 32, 32, 32, 16};

// An uncompressed layout: most are codeable (whole lanes of one storage width,
// or channels packed into an 8- to 64-bit word), some are anything at all so
// that refusals are exercised too.
Layout RandomUncompressed(Random& random)
{
    Layout layout;
    const uint32_t count = random.Between(1, 4);
    uint8_t letters[4] = {};
    for (uint32_t i = 0; i < count; ++i)
    {
        // Mostly distinct letters; a repeated one must be refused.
        do
            letters[i] = random.Pick(Letters);
        while (!random.Chance(3) && std::find(letters, letters + i, letters[i]) != letters + i);
    }
    uint8_t widths[4] = {};
    const uint32_t mode = random.Between(0, 9);
    if (mode < 4)
    {
        // Lanes: every channel as wide as its type's storage.
        static const uint32_t byLane[3][6] = {{0, 1, 2, 3, 0, 1}, {4, 5, 6, 7, 12, 13}, {8, 9, 10, 11, 12, 12}};
        const uint32_t lane = random.Between(0, 2);
        for (uint32_t i = 0; i < count; ++i)
        {
            layout.types[i] = byLane[lane][random.Between(0, 5)];
            widths[i] = uint8_t(8u << lane);
        }
    }
    else if (mode < 8)
    {
        // Packed: the channel widths add up to a word size.
        static const uint32_t words[] = {8, 16, 24, 32, 64};
        uint32_t word = random.Pick(words);
        while (word < count * 1 || (word == 64 && count == 1))
            word = random.Pick(words);
        uint32_t left = word;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t remainingChannels = count - 1 - i;
            uint32_t width = left - remainingChannels;
            if (remainingChannels > 0)
                width = random.Between(1, std::min(32u, left - remainingChannels));
            width = std::min(width, 32u);
            widths[i] = uint8_t(width);
            left -= width;
            const uint32_t type = random.Between(0, 13);
            layout.types[i] = (type == 12 || (type == 13 && width != 10 && width != 11)) ? random.Between(0, 11) : type;
        }
    }
    else
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            widths[i] = uint8_t(random.Between(1, random.Chance(10) ? 64 : 32));
            layout.types[i] = random.Between(0, random.Chance(5) ? 20 : 13);
        }
    }
    layout.format = PixelType(letters[0], letters[1], letters[2], letters[3], widths[0], widths[1], widths[2], widths[3]);
    for (uint32_t i = count; i < 4; ++i)
        layout.types[i] = layout.types[0];
    layout.colourSpace = random.Chance(30) ? sRGB : Linear;
    return layout;
}

const uint64_t SpecialFormats[] = {UYVY, YUY2, BW1bpp, SharedExponentR9G9B9E5, RGBG8888, GRGB8888, RGBM, RGBD};
// Block formats this build decodes; BC1 to BC5, ETC, EAC, ASTC and KELTC (at the
// quality these cases ask for, KELTCFastest) also encode.
const uint64_t DecodableBlocks[] = {DXT1,    DXT2,     DXT3,        DXT4,    DXT5,     VorlunePixelFormatBC4,
                                    VorlunePixelFormatBC5, ETC1, ETC2_RGB, ETC2_RGBA, ETC2_RGB_A1, EAC_R11,
                                    EAC_RG11, ASTC_4x4, ASTC_6x5, ASTC_3x3x3, ASTC_4x4x4, KELTCI_2bpp_RGB,
                                    KELTCI_4bpp_RGBA, KELTCII_2bpp, KELTCII_4bpp, KELTCI_HDR_8bpp, KELTCII_HDR_6bpp};
const uint64_t EncodableBlocks[] = {DXT1, DXT3, DXT5, VorlunePixelFormatBC4, VorlunePixelFormatBC5, ETC1, ETC2_RGBA,
                                    ETC2_RGB_A1, EAC_R11, EAC_RG11, ASTC_4x4,
                                    ASTC_3x3x3, KELTCI_2bpp_RGB, KELTCI_4bpp_RGBA, KELTCII_2bpp, KELTCII_4bpp,
                                    KELTCI_HDR_6bpp, KELTCII_HDR_8bpp};
// Formats these random cases cannot code, which must fail cleanly or, for
// ETC1S targets, succeed: BC6 and BC7 have no codec (they hold no data here,
// so they only appear as targets), random ETC1S sources carry no codebooks,
// and 59 and 1000 name no format.
const uint64_t UncodedBlocks[] = {BASISU_ETC1S};
const uint64_t UncodedTargets[] = {VorlunePixelFormatBC6, VorlunePixelFormatBC7, BASISU_ETC1S, 59, 1000};

Layout RandomBlockLayout(Random& random, uint64_t format)
{
    Layout layout;
    layout.format = PixelType(format);
    uint32_t type = UnsignedByteNorm;
    if ((format == VorlunePixelFormatBC4 || format == VorlunePixelFormatBC5) && random.Chance(50))
        type = SignedByteNorm;
    else if ((format == EAC_R11 || format == EAC_RG11) && random.Chance(50))
        type = SignedShortNorm;
    else if (IsASTCFormat(format) && random.Chance(30))
        type = SignedFloat;
    layout.types.fill(type);
    layout.colourSpace = random.Chance(30) ? sRGB : Linear;
    return layout;
}

Layout RandomSource(Random& random)
{
    const uint32_t kind = random.Between(0, 9);
    if (kind < 5)
        return RandomUncompressed(random);
    if (kind < 7)
    {
        Layout layout;
        layout.format = PixelType(random.Pick(SpecialFormats));
        layout.colourSpace = random.Chance(30) ? sRGB : Linear;
        return layout;
    }
    return RandomBlockLayout(random, random.Chance(90) ? random.Pick(DecodableBlocks) : random.Pick(UncodedBlocks));
}

// A value range as callers or files may give it, odd values included.
float RandomRange(Random& random)
{
    const float odd[] = {0.0f, -1.0f, 1e-30f, 3e38f, std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::denorm_min()};
    if (random.Chance(15))
        return random.Pick(odd);
    return random.Chance(40) ? 1.0f : float(random.Between(1, 64)) / 4.0f;
}

TranscoderOptions RandomTarget(Random& random, uint32_t& blockBudget)
{
    TranscoderOptions options;
    const uint32_t kind = random.Between(0, 9);
    Layout layout;
    if (kind < 6)
        layout = RandomUncompressed(random);
    else if (kind < 8 || blockBudget == 0)
    {
        layout.format = PixelType(random.Pick(SpecialFormats));
        layout.colourSpace = random.Chance(30) ? sRGB : Linear;
        options.maxRange = RandomRange(random);
    }
    else
    {
        --blockBudget;
        const uint64_t format = random.Chance(90) ? random.Pick(EncodableBlocks) : random.Pick(UncodedTargets);
        layout = RandomBlockLayout(random, format);
        if (IsASTCFormat(format) && layout.types[0] != SignedFloat && random.Chance(50))
            layout.types.fill(SignedFloat);
    }
    options.pixelFormat = layout.format;
    options.channelType = layout.types;
    options.colourSpace = layout.colourSpace;
    options.doDither = random.Chance(30);
    options.quality = 0;
    return options;
}

// A shape the header accepts, small enough that a case runs in milliseconds.
TextureHeader RandomHeader(Random& random, const Layout& layout)
{
    for (;;)
    {
        // A few textures are large enough to be split across the pool.
        const bool large = random.Chance(4);
        const uint32_t width = large ? random.Between(120, 181) : random.Between(1, 13);
        const bool cube = !large && random.Chance(15);
        const uint32_t height = cube ? width : large ? random.Between(100, 140) : random.Between(1, 13);
        const uint32_t depth = large || cube || random.Chance(70) ? 1 : random.Between(2, 3);
        const uint32_t members = large || random.Chance(80) ? 1 : random.Between(2, 3);
        TextureHeader header(layout.format, height, width, depth, 1, members, cube ? 6 : 1, layout.colourSpace,
                             layout.types[0]);
        header.numMipMaps = random.Between(1, large ? header.GetMaxMipLevels() : std::min(3u, header.GetMaxMipLevels()));
        if (IsUncompressed(layout.format) || random.Chance(50))
            header.SetPerChannelType(layout.types);
        if (random.Chance(3))
        {
            // Type and colour-space fields as a damaged file may hold them.
            header.colourSpace = random.Between(0, 9);
            header.channelType = random.Chance(50) ? random.Between(0, 20) : Invalid;
        }
        if (random.Chance(3))
        {
            std::vector<uint8_t> types(random.Between(0, 20));
            random.Fill(types.data(), types.size());
            header.AddMetaData(MetaDataBlock(VorluneFourCC, PerChannelType, std::move(types)));
        }
        if (random.Chance(30))
        {
            // A stored value range, possibly odd or cut short as a file may hold it.
            const float range = RandomRange(random);
            header.AddMetaData(MetaDataBlock(VorluneFourCC, MaxRange, &range, random.Chance(90) ? 4 : random.Between(0, 3)));
        }
        // Sub-byte layouts can size a small texture at 0 bytes: draw again.
        uint64_t size = 0;
        if (header.IsValid() && header.GetDataSize64(size) && size > 0)
            return header;
    }
}

std::vector<uint8_t> BufferBytes(const CKELTexture& texture)
{
    if (texture.GetData() == nullptr)
        return {};
    return std::vector<uint8_t>(texture.GetData(), texture.GetData() + texture.GetBufferSize());
}

// Everything a caller can observe of a texture: header fields, meta data and
// buffer bytes.
bool SameTexture(const CKELTexture& a, const CKELTexture& b)
{
    if (a.version != b.version || a.flags != b.flags || a.pixelFormat != b.pixelFormat ||
        a.colourSpace != b.colourSpace || a.channelType != b.channelType || a.height != b.height ||
        a.width != b.width || a.depth != b.depth || a.numArrayMembers != b.numArrayMembers ||
        a.numFaces != b.numFaces || a.numMipMaps != b.numMipMaps || a.metaDataSize != b.metaDataSize ||
        a.metaData.size() != b.metaData.size())
        return false;
    for (const auto& [code, blocks] : a.metaData)
    {
        const auto other = b.metaData.find(code);
        if (other == b.metaData.end() || other->second.size() != blocks.size())
            return false;
        for (const auto& [key, block] : blocks)
        {
            const auto match = other->second.find(key);
            if (match == other->second.end() || match->second.data != block.data ||
                match->second.devFOURCC != block.devFOURCC || match->second.key != block.key)
                return false;
        }
    }
    return BufferBytes(a) == BufferBytes(b);
}

std::string DescribeCase(uint32_t iteration, const TextureHeader& header, const TranscoderOptions& options)
{
    std::ostringstream text;
    // The source as the header states it (types from the PerChannelType block).
    Layout source{header.pixelFormat, {}, header.colourSpace};
    header.GetChannelTypes(source.types);
    Layout target{options.pixelFormat, options.channelType, options.colourSpace};
    text << "case " << iteration << ": " << Describe(source) << " " << header.width << 'x' << header.height << 'x'
         << header.depth << " mips " << header.numMipMaps << " members " << header.numArrayMembers << " faces "
         << header.numFaces << " -> " << Describe(target) << " dither " << options.doDither << " maxRange "
         << options.maxRange << " threads " << options.maxThreads;
    return text.str();
}
} // namespace

TEST(TranscodeProperties, RandomConversionsAreAllOrNothingAndThreadIndependent)
{
    Random random(20261214);
    const uint32_t iterations = IterationCount(600);
    // ASTC and BC encoding dominate the run time: cap how many cases encode.
    uint32_t blockBudget = std::max(40u, iterations / 6);
    uint32_t successes = 0;
    for (uint32_t iteration = 0; iteration < iterations; ++iteration)
    {
        const Layout source = RandomSource(random);
        const TextureHeader header = RandomHeader(random, source);
        CKELTexture original(header);
        ASSERT_TRUE(original.HeaderMatchesBuffer()) << Describe(source);
        random.Fill(original.GetData(), original.GetBufferSize());
        TranscoderOptions options = RandomTarget(random, blockBudget);
        const uint32_t threadChoices[] = {0, 3, 64};
        options.maxThreads = random.Pick(threadChoices);
        SCOPED_TRACE(DescribeCase(iteration, header, options));

        CKELTexture threaded(original);
        const bool ok = threaded.Transcode(options);
        TranscoderOptions single = options;
        single.maxThreads = 1;
        CKELTexture serial(original);
        const bool serialOk = serial.Transcode(single);

        // The steps of a transcode, called directly on the source, hold to
        // the same rule: a complete result or the texture as it was.
        {
            CKELTexture step(original);
            const uint32_t flags = step.TranscodeUncompressed(options);
            ASSERT_TRUE(flags == 0 ? step.HeaderMatchesBuffer() : SameTexture(step, original)) << flags;
            step = original;
            const uint32_t decoded = step.Decompress();
            ASSERT_TRUE(decoded != 0 ? step.HeaderMatchesBuffer() && decoded == step.GetBufferSize()
                                     : SameTexture(step, original));
            step = original;
            const uint32_t encoded = step.Compress(options);
            if (encoded != 0 && step.pixelFormat == options.pixelFormat)
                ASSERT_TRUE(step.HeaderMatchesBuffer() && encoded == step.GetBufferSize());
            else
                ASSERT_TRUE(SameTexture(step, original)) << encoded;
        }

        ASSERT_EQ(ok, serialOk);
        if (!ok)
        {
            if (std::getenv("VORLUNE_PROPERTY_SHOW_REFUSALS"))
                std::printf("refused %s\n", DescribeCase(iteration, header, options).c_str());
            ASSERT_TRUE(SameTexture(threaded, original));
            ASSERT_TRUE(SameTexture(serial, original));
            continue;
        }
        ++successes;
        ASSERT_TRUE(threaded.HeaderMatchesBuffer());
        ASSERT_EQ(threaded.pixelFormat, options.pixelFormat);
        ASSERT_EQ(threaded.colourSpace, options.colourSpace);
        ASSERT_EQ(threaded.GetWidth(), header.width);
        ASSERT_EQ(threaded.GetHeight(), header.height);
        ASSERT_EQ(threaded.GetDepth(), header.depth);
        ASSERT_EQ(threaded.numMipMaps, header.numMipMaps);
        ASSERT_EQ(threaded.numArrayMembers, header.numArrayMembers);
        ASSERT_EQ(threaded.numFaces, header.numFaces);
        if (IsUncompressed(options.pixelFormat))
        {
            std::array<uint32_t, 4> types;
            threaded.GetChannelTypes(types);
            for (unsigned i = 0; i < GetChannelCount(options.pixelFormat); ++i)
                ASSERT_EQ(types[i], options.channelType[i]) << "channel " << i;
        }
        ASSERT_TRUE(SameTexture(threaded, serial));
    }
    // The generator must keep producing conversions that succeed, or the
    // properties above say little.
    EXPECT_GT(successes, iterations / 4);
}

// Integer channels widened (unsigned ones also made floats) and narrowed
// again come back bit for bit: the widening is exact and the narrowing rounds
// to the nearest code. The narrow
// layouts fill their texels, so every stored bit is a channel bit.
TEST(TranscodeProperties, IntegerChannelsSurviveAWiderLayout)
{
    Random random(7);
    const uint32_t iterations = IterationCount(300);
    uint32_t checked = 0;
    for (uint32_t iteration = 0; iteration < iterations; ++iteration)
    {
        const uint32_t count = random.Between(1, 4);
        // Word sizes the packed reader and writer take for every integer type.
        const uint32_t words[] = {8, 16, 24, 32};
        uint32_t left = count == 4 && random.Chance(30) ? 64 : random.Pick(words);
        while (left < count)
            left = random.Pick(words);
        const uint8_t letters[4] = {'r', 'g', 'b', 'a'};
        uint8_t narrowLetters[4] = {}, widths[4] = {};
        Layout narrow;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t later = count - 1 - i;
            const uint32_t width = later == 0 ? left : random.Between(1, std::min(16u, left - later));
            narrowLetters[i] = letters[i];
            widths[i] = uint8_t(width);
            left -= width;
            // A type whose storage holds the channel; a channel exactly as
            // wide as its storage in a texel of such channels is a lane.
            // Signed channels need a sign bit and a magnitude bit.
            const uint32_t types[] = {UnsignedByteNorm, UnsignedByte, UnsignedShortNorm, UnsignedShort,
                                      UnsignedIntegerNorm, UnsignedInteger, SignedByteNorm, SignedByte,
                                      SignedShortNorm, SignedShort, SignedIntegerNorm, SignedInteger};
            do
                narrow.types[i] = random.Pick(types);
            while (StorageBits[narrow.types[i]] < std::min(width, 32u) ||
                   (width < 2 && IsVariableTypeSigned(narrow.types[i])));
        }
        if (left != 0 || *std::max_element(widths, widths + count) > 32)
            continue; // the last channel took more than a channel can hold
        // Channels all 8, 16 or 32 bits wide are lanes, which take types of
        // their own width only: keep each type's kind at that width.
        const uint32_t first = widths[0];
        if ((first == 8 || first == 16 || first == 32) && std::all_of(widths, widths + count, [&](uint8_t w) { return w == first; }))
            for (uint32_t i = 0; i < count; ++i)
                narrow.types[i] = (first == 8 ? UnsignedByteNorm : first == 16 ? UnsignedShortNorm : UnsignedIntegerNorm) +
                                  narrow.types[i] % 4;
        narrow.format = PixelType(narrowLetters[0], narrowLetters[1], narrowLetters[2], narrowLetters[3], widths[0],
                                  widths[1], widths[2], widths[3]);
        narrow.colourSpace = random.Chance(50) ? sRGB : Linear;
        // The wide layout: the same channels in reverse order, 16- or 32-bit
        // lanes as wide as the widest channel needs.
        // 32-bit float lanes hold every code of up to 16 bits exactly.
        // (Signed codes are not: a float reads a negative code as v / (2^m - 1)
        // but writes a negative float as f x 2^m, so they keep integer lanes.)
        const uint32_t widest = *std::max_element(widths, widths + count);
        bool anySigned = false;
        for (uint32_t i = 0; i < count; ++i)
            anySigned = anySigned || IsVariableTypeSigned(narrow.types[i]);
        const bool viaFloat = widest <= 16 && !anySigned && random.Chance(40);
        const uint32_t lane = widest <= 16 && !viaFloat ? 16 : 32;
        uint8_t wideLetters[4] = {}, wideWidths[4] = {};
        Layout wide;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t from = count - 1 - i;
            wideLetters[i] = narrowLetters[from];
            wideWidths[i] = uint8_t(lane);
            const uint32_t norm = lane == 16 ? UnsignedShortNorm : UnsignedIntegerNorm;
            wide.types[i] = viaFloat ? SignedFloat : norm + (IsVariableTypeSigned(narrow.types[from]) ? 1 : 0);
        }
        wide.format = PixelType(wideLetters[0], wideLetters[1], wideLetters[2], wideLetters[3], wideWidths[0],
                                wideWidths[1], wideWidths[2], wideWidths[3]);
        wide.colourSpace = narrow.colourSpace;

        TextureHeader header(narrow.format, random.Between(1, 9), random.Between(1, 9), 1, 1, 1, 1,
                             narrow.colourSpace);
        header.SetPerChannelType(narrow.types);
        CKELTexture texture(header);
        ASSERT_TRUE(texture.HeaderMatchesBuffer());
        random.Fill(texture.GetData(), texture.GetBufferSize());
        const std::vector<uint8_t> before = BufferBytes(texture);
        SCOPED_TRACE("case " + std::to_string(iteration) + ": " + Describe(narrow) + " via " + Describe(wide));

        TranscoderOptions toWide;
        toWide.pixelFormat = wide.format;
        toWide.channelType = wide.types;
        toWide.colourSpace = wide.colourSpace;
        ASSERT_TRUE(texture.Transcode(toWide));
        TranscoderOptions back;
        back.pixelFormat = narrow.format;
        back.channelType = narrow.types;
        back.colourSpace = narrow.colourSpace;
        ASSERT_TRUE(texture.Transcode(back));
        ASSERT_EQ(BufferBytes(texture), before);
        ++checked;
    }
    EXPECT_GT(checked, iterations / 2);
}

// The block codecs called directly on surfaces of every small size: buffers
// sized exactly to what each call reports, so the sanitizers see any access
// past them; results independent of the thread count.
TEST(TranscodeProperties, BlockCodecsStayWithinExactBuffers)
{
    Random random(99);
    const uint32_t iterations = IterationCount(300);
    const uint64_t bcFormats[] = {DXT1, DXT2, DXT3, DXT4, DXT5, VorlunePixelFormatBC4, VorlunePixelFormatBC5};
    const uint64_t etcFormats[] = {ETC1, ETC2_RGB, ETC2_RGBA, ETC2_RGB_A1, EAC_R11, EAC_RG11};
    for (uint32_t iteration = 0; iteration < iterations; ++iteration)
    {
        const uint32_t width = random.Between(1, 13), height = random.Between(1, 13);
        const bool isSigned = random.Chance(50);
        const uint32_t blocksAcross = (width + 3) / 4, blocksDown = (height + 3) / 4;
        {
            const PixelType format(random.Pick(bcFormats));
            SCOPED_TRACE("case " + std::to_string(iteration) + ": BC format " + std::to_string(format.PixelTypeID) +
                         " " + std::to_string(width) + "x" + std::to_string(height));
            const uint32_t blockBytes = format == PixelType(DXT1) || format == PixelType(VorlunePixelFormatBC4) ? 8 : 16;
            const uint32_t texelBytes = format == PixelType(VorlunePixelFormatBC4)   ? 1
                                        : format == PixelType(VorlunePixelFormatBC5) ? 2
                                                                                     : 4;
            std::vector<uint8_t> pixels(size_t(width) * height * 4);
            random.Fill(pixels.data(), pixels.size());
            const uint32_t encodedSize = CompressBC(nullptr, nullptr, width, height, format, isSigned);
            ASSERT_EQ(encodedSize, blocksAcross * blocksDown * blockBytes);
            std::vector<uint8_t> serial(encodedSize), threaded(encodedSize);
            ASSERT_EQ(CompressBC(pixels.data(), serial.data(), width, height, format, isSigned, 1), encodedSize);
            ASSERT_EQ(CompressBC(pixels.data(), threaded.data(), width, height, format, isSigned, 3), encodedSize);
            ASSERT_EQ(serial, threaded);

            const uint32_t decodedSize = DecompressBC(nullptr, nullptr, width, height, format, isSigned);
            ASSERT_EQ(decodedSize, width * height * texelBytes);
            std::vector<uint8_t> decoded(decodedSize), decodedThreaded(decodedSize);
            ASSERT_EQ(DecompressBC(serial.data(), decoded.data(), width, height, format, isSigned, 1), decodedSize);
            ASSERT_EQ(DecompressBC(serial.data(), decodedThreaded.data(), width, height, format, isSigned, 0),
                      decodedSize);
            ASSERT_EQ(decoded, decodedThreaded);
        }
        {
            const PixelType format(random.Pick(etcFormats));
            SCOPED_TRACE("case " + std::to_string(iteration) + ": ETC format " + std::to_string(format.PixelTypeID) +
                         " " + std::to_string(width) + "x" + std::to_string(height));
            std::vector<uint8_t> blocks(size_t(blocksAcross) * blocksDown * GetETCBlockBytes(format));
            random.Fill(blocks.data(), blocks.size());
            const size_t decodedSize = size_t(width) * height * GetETCDecodedBytesPerTexel(format);
            std::vector<uint8_t> decoded(decodedSize);
            ASSERT_EQ(DecompressETC(blocks.data(), decoded.data(), width, height, format, isSigned), decodedSize);
        }
    }
}

// Luminance spread to red, green and blue and weighed back is the same code
// (the weights sum to one); the same for intensity.
TEST(TranscodeProperties, LuminanceSurvivesColourChannels)
{
    Random random(5);
    for (const uint8_t bits : {uint8_t(8), uint8_t(16)})
        for (const uint8_t letter : {uint8_t('l'), uint8_t('i')})
        {
            const uint32_t type = bits == 8 ? UnsignedByteNorm : UnsignedShortNorm;
            const PixelType grey(letter, 0, 0, 0, bits, 0, 0, 0);
            CKELTexture texture(TextureHeader(grey, 7, 9, 1, 1, 1, 1, Linear, type));
            random.Fill(texture.GetData(), texture.GetBufferSize());
            const std::vector<uint8_t> before = BufferBytes(texture);
            TranscoderOptions toColour;
            toColour.pixelFormat = PixelType('r', 'g', 'b', 0, 16, 16, 16, 0);
            toColour.channelType = {UnsignedShortNorm, UnsignedShortNorm, UnsignedShortNorm, UnsignedShortNorm};
            ASSERT_TRUE(texture.Transcode(toColour));
            TranscoderOptions back;
            back.pixelFormat = grey;
            back.channelType = {type, type, type, type};
            ASSERT_TRUE(texture.Transcode(back));
            EXPECT_EQ(BufferBytes(texture), before) << char(letter) << unsigned(bits);
        }
}

// Large textures convert through precomputed tables that small ones do not
// repay; a texel must come out the same either way.
TEST(TranscodeProperties, LargeAndSmallTexturesConvertTexelsAlike)
{
    Random random(31);
    const uint32_t iterations = IterationCount(40) / 4 + 10;
    constexpr uint32_t LargeSide = 512; // 2^18 texels: enough for 16-bit tables
    for (uint32_t iteration = 0; iteration < iterations; ++iteration)
    {
        const Layout from = RandomUncompressed(random);
        const Layout to = RandomUncompressed(random);
        const uint32_t count = random.Between(1, 300);
        TextureHeader smallHeader(from.format, 1, count, 1, 1, 1, 1, from.colourSpace);
        smallHeader.SetPerChannelType(from.types);
        CKELTexture small(smallHeader);
        if (small.IsEmpty() || GetBitsPerPixel(from.format) % 8 != 0)
            continue;
        random.Fill(small.GetData(), small.GetBufferSize());
        TextureHeader largeHeader(smallHeader);
        largeHeader.width = largeHeader.height = LargeSide;
        CKELTexture large(largeHeader);
        ASSERT_FALSE(large.IsEmpty());
        std::memcpy(large.GetData(), small.GetData(), small.GetBufferSize());

        TranscoderOptions options;
        options.pixelFormat = to.format;
        options.channelType = to.types;
        options.colourSpace = to.colourSpace;
        options.maxThreads = 1;
        SCOPED_TRACE("case " + std::to_string(iteration) + ": " + Describe(from) + " -> " + Describe(to));
        const bool smallOk = small.Transcode(options);
        ASSERT_EQ(large.Transcode(options), smallOk);
        if (!smallOk)
            continue;
        ASSERT_LE(small.GetBufferSize(), large.GetBufferSize());
        ASSERT_EQ(std::memcmp(small.GetData(), large.GetData(), small.GetBufferSize()), 0);
    }
}

// Callers on several threads share the global pool: each transcode must give
// what it gives alone.
TEST(TranscodeProperties, ConcurrentCallersGetTheirOwnResults)
{
    Random random(4242);
    const uint32_t cases = IterationCount(160) / 4 + 24;
    uint32_t blockBudget = cases / 8;
    struct Case
    {
        CKELTexture source;
        TranscoderOptions options;
        bool ok = false;
        CKELTexture expected;
    };
    std::vector<Case> all(cases);
    for (Case& c : all)
    {
        const Layout layout = RandomSource(random);
        c.source = CKELTexture(RandomHeader(random, layout));
        random.Fill(c.source.GetData(), c.source.GetBufferSize());
        c.options = RandomTarget(random, blockBudget);
        c.expected = c.source;
        TranscoderOptions single = c.options;
        single.maxThreads = 1;
        c.ok = c.expected.Transcode(single);
    }
    constexpr uint32_t Callers = 4;
    std::vector<std::vector<uint8_t>> agreed(Callers);
    std::vector<std::thread> callers;
    for (uint32_t t = 0; t < Callers; ++t)
        callers.emplace_back([&, t] {
            for (size_t i = t; i < all.size(); i += Callers)
            {
                CKELTexture texture(all[i].source);
                const bool ok = texture.Transcode(all[i].options);
                agreed[t].push_back(ok == all[i].ok && SameTexture(texture, all[i].expected) ? 1 : 0);
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    for (uint32_t t = 0; t < Callers; ++t)
        for (size_t k = 0; k < agreed[t].size(); ++k)
            EXPECT_EQ(agreed[t][k], 1) << "case " << t + k * Callers;
}
