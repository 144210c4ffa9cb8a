// Graphics-API format mappings. The byte-layout tests derive where each channel
// of an API format lies from the format's standard name alone and compare it
// with the library's own texel rule, so a row that would write the channels in
// the wrong places fails. Literal enumerant values in the spot tests are the
// standard numbers, written out independently of the library's constants.
#include "GraphicsAPI/FormatTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using namespace keltexture;

// ---------------------------------------------------------------------------
// Channel positions: bit offsets in the texel read as a little-endian stream.

struct ChannelBits
{
    // The channel's letter as the layout names it. Parsed names are lowered, and Describe's
    // expected strings use lower case; 'x' marks padding that Finish drops, and '!' is the marker
    // LibraryLayout appends when channels overlap.
    char letter;
    // Bit offset from the start of the texel read as a little-endian bit stream, so bit 0 is the
    // low bit of the first byte; width is the channel's size in bits.
    unsigned offset;
    unsigned width;
    friend bool operator==(const ChannelBits&, const ChannelBits&) = default;
    // The defaulted ordering compares letter first, then offset, then width, so Finish's sort
    // lists channels alphabetically: a, b, g, r for an RGBA layout, whatever order the format
    // named them in.
    friend auto operator<=>(const ChannelBits&, const ChannelBits&) = default;
};

// A texel's size and where its named channels sit. Two layouts are equal only when both the size
// and the sorted channel list match, so padding never decides equality.
struct Layout
{
    // The whole texel in bits, padding included, although padding channels themselves are dropped
    // from the list.
    unsigned bits = 0;
    std::vector<ChannelBits> channels; // padding ('x') dropped, sorted
    friend bool operator==(const Layout&, const Layout&) = default;
};

// Text form of a layout, compared with EXPECT_EQ so that a mismatch prints both layouts readably.
// For example, r5g6b5 read as packed shorts gives "16 bits: b@0+5 g@5+6 r@11+5".
std::string Describe(const Layout& layout)
{
    std::string s = std::to_string(layout.bits) + " bits:";
    for (const ChannelBits& c : layout.channels)
        s += std::string(" ") + c.letter + "@" + std::to_string(c.offset) + "+" + std::to_string(c.width);
    return s;
}

// Every layout, whether derived from an API name or from the library's rule, goes through here.
// Layouts built by different routes are then equal exactly when the same letters occupy the same
// bits.
Layout Finish(unsigned bits, std::vector<ChannelBits> channels)
{
    // Padding is removed before the sort and before LibraryLayout's overlap check, so a padding
    // field may share bits with a lane without counting as a clash; x8d24 is the case the library
    // test pins.
    std::erase_if(channels, [](const ChannelBits& c) { return c.letter == 'x'; });
    std::sort(channels.begin(), channels.end());
    return {bits, channels};
}

using Components = std::vector<std::pair<char, unsigned>>; // letter and width, in the order named

// Each component its own bytes, in the order named.
Layout MemoryOrder(const Components& components)
{
    // Offsets accumulate in the order named. R8G8B8 gives r@0+8, g@8+8 and b@16+8 in a texel of 24
    // bits, because the bit stream is read little-endian.
    std::vector<ChannelBits> channels;
    unsigned offset = 0;
    for (auto [letter, width] : components)
    {
        channels.push_back({letter, offset, width});
        offset += width;
    }
    return Finish(offset, channels);
}

// One word; the first component named sits in the most significant bits.
Layout MostSignificantFirst(const Components& components, unsigned base = 0)
{
    // The widths are summed first, because the first component's offset is the total minus its own
    // width. A2B10G10R10 totals 32 and puts a at 30, b at 20, g at 10 and r at 0.
    unsigned total = 0;
    for (auto c : components)
        total += c.second;
    std::vector<ChannelBits> channels;
    // base shifts every offset without adding to the size that is returned, so a caller that
    // stacks words, as the 2PACK16 case does, calls Finish again with the full size.
    unsigned top = total;
    for (auto [letter, width] : components)
    {
        top -= width;
        channels.push_back({letter, base + top, width});
    }
    return Finish(total, channels);
}

// One word; the first component named sits in the least significant bits
// (which for whole-byte components is memory order as well).
Layout LeastSignificantFirst(const Components& components) { return MemoryOrder(components); }

// "A2B10G10R10" -> {a,2} {b,10} {g,10} {r,10}. Direct3D's signed formats name
// red, green, blue and alpha U, V, W and Q.
Components ParseComponents(std::string_view text, bool direct3D = false)
{
    // Reads a letter and then its decimal digits, repeatedly. A letter with no digits after it
    // gets width 0, and every character that is not a digit starts a new component.
    Components components;
    size_t i = 0;
    while (i < text.size())
    {
        char letter = char(std::tolower(text[i++]));
        if (direct3D)
            letter = letter == 'u' ? 'r' : letter == 'v' ? 'g' : letter == 'w' ? 'b' : letter == 'q' ? 'a' : letter;
        unsigned width = 0;
        // Digits accumulate left to right in base ten, so "10" becomes 1 and then 10, and a digit
        // run never belongs to the following letter.
        while (i < text.size() && std::isdigit(uint8_t(text[i])))
            width = width * 10 + unsigned(text[i++] - '0');
        components.push_back({letter, width});
    }
    return components;
}

// True for a name part that lists components, such as R8G8B8A8, X8, D24 or E5B9G9R9. It must start
// with a letter and end with a digit, and every character must be a digit or one of the upper-case
// letters R, G, B, A, X, D, S and E.
bool IsComponentToken(std::string_view token)
{
    if (token.empty() || !std::isalpha(uint8_t(token[0])) || !std::isdigit(uint8_t(token.back())))
        return false;
    // The letter set rejects parts such as UNORM, which has no trailing digit, as well as PACK16,
    // 2PACK16 and BC1, whose P, C and K fall outside the set.
    return std::all_of(token.begin(), token.end(), [](char c) { return std::isdigit(uint8_t(c)) || std::strchr("RGBAXDSE", c); });
}

// Splits at every underscore and keeps empty parts. R8G8B8A8_UNORM gives {R8G8B8A8, UNORM}; a name
// with no underscore, and even an empty one, gives one part, which is why DXGILayout may take
// element 0 unchecked.
std::vector<std::string_view> SplitName(std::string_view name)
{
    std::vector<std::string_view> tokens;
    // The condition start <= size lets the loop run once after a trailing underscore, producing
    // the empty last part; start then passes the size and the loop ends.
    for (size_t start = 0; start <= name.size();)
    {
        size_t end = name.find('_', start);
        if (end == std::string_view::npos)
            end = name.size();
        tokens.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

// ---------------------------------------------------------------------------
// The library's texel rule: a channel exactly as wide as its channel type's
// storage (8, 16 or 32 bits; a 16-bit channel of a float type too) is element
// number slot of the texel seen as an array of that storage; any other channel
// is a field of the texel read as one little-endian word, the first slot in
// the most significant bits. Channels that would overlap mark a pixel type the
// rule cannot describe; the layout then names the clash.

Layout LibraryLayout(uint64_t id, uint32_t channelType)
{
    // Storage width comes from the channel type and texel size from the pixel type; each channel
    // then becomes either a lane or a packed field. With r8g8b8a8 and a byte type, every width
    // equals the 8-bit storage, giving lanes r@0, g@8, b@16 and a@24.
    const PixelType format(id);
    const unsigned storage = GetVariableTypeBits(channelType);
    const unsigned bitsPerTexel = GetBitsPerPixel(format);
    std::vector<ChannelBits> channels;
    unsigned bitOffset = 0;
    // At most four slots are read, and a slot whose letter is 0 ends the channel list.
    for (unsigned slot = 0; slot < 4 && format.ChannelLetter(slot) != 0; ++slot)
    {
        const char letter = char(format.ChannelLetter(slot));
        const unsigned width = format.ChannelBits(slot);
        // A 16-bit channel counts as a lane for a float type even when that type's storage is
        // wider. This is why g16r16 with SignedFloat gives g@0+16 and r@16+16.
        const bool lane = width == storage || (width == 16 && IsVariableTypeFloat(channelType));
        // A lane sits at slot times its width, which assumes the lanes of a texel share one width.
        // A packed field sits below every earlier slot, lanes included. For a8r8g8b8 with a 32-bit
        // type: a at 32-0-8=24, r at 16, g at 8, b at 0.
        channels.push_back({letter, lane ? slot * width : bitsPerTexel - bitOffset - width, width});
        // bitOffset sums the widths of all earlier slots, padding included, so the packed offsets
        // count down from the top of the texel.
        bitOffset += width;
    }
    Layout layout = Finish(bitsPerTexel, channels);
    // Every pair is tested with half-open intervals. Two channels clash when each starts before
    // the other ends; d@0+32 and s@0+8 from d32x24s8 with a float type clash.
    bool overlap = false;
    for (size_t i = 0; i < layout.channels.size(); ++i)
        for (size_t j = i + 1; j < layout.channels.size(); ++j)
        {
            const ChannelBits& a = layout.channels[i];
            const ChannelBits& b = layout.channels[j];
            overlap = overlap || (a.offset < b.offset + b.width && b.offset < a.offset + a.width);
        }
    // The marker is appended after the sort, so Describe prints it last as "!@0+0". No
    // name-derived layout ever contains '!', so such a pixel type can never compare equal to an
    // API layout.
    if (overlap)
        layout.channels.push_back({'!', 0, 0});
    return layout;
}

// Pins the rule itself on hand-checked layouts, so that the table comparisons below rest on a rule
// already shown right.
TEST(GraphicsAPIFormatLayout, LibraryRuleOnKnownLayouts)
{
    // Bytes R, G, B, A.
    EXPECT_EQ(Describe(LibraryLayout(Px("r8g8b8a8"), UnsignedByteNorm)), "32 bits: a@24+8 b@16+8 g@8+8 r@0+8");
    // The word 0xAARRGGBB: bytes B, G, R, A.
    EXPECT_EQ(Describe(LibraryLayout(Px("a8r8g8b8"), UnsignedIntegerNorm)), "32 bits: a@24+8 b@0+8 g@8+8 r@16+8");
    // Red in bits 11-15, blue in bits 0-4.
    EXPECT_EQ(Describe(LibraryLayout(Px("r5g6b5"), UnsignedShortNorm)), "16 bits: b@0+5 g@5+6 r@11+5");
    // Half floats are lanes.
    EXPECT_EQ(Describe(LibraryLayout(Px("g16r16"), SignedFloat)), "32 bits: g@0+16 r@16+16");
    // Padding may share bits with a lane: x8d24 is depth in the low 24 bits.
    EXPECT_EQ(Describe(LibraryLayout(Px("x8d24"), UnsignedByteNorm)), "32 bits: d@0+24");
    // A float depth lane cannot share a texel with a packed stencil field.
    EXPECT_EQ(Describe(LibraryLayout(Px("d32x24s8"), SignedFloat)), "64 bits: d@0+32 s@0+8 !@0+0");
}

// ---------------------------------------------------------------------------
// Names of the enumerants, for reading the standard meaning off them.

#define VORLUNE_VK_NAMES(N) \
    N(R4G4_UNORM_PACK8) N(R4G4B4A4_UNORM_PACK16) N(B4G4R4A4_UNORM_PACK16) N(R5G6B5_UNORM_PACK16) \
    N(B5G6R5_UNORM_PACK16) N(R5G5B5A1_UNORM_PACK16) N(B5G5R5A1_UNORM_PACK16) N(A1R5G5B5_UNORM_PACK16) \
    N(R8_UNORM) N(R8_SNORM) N(R8_USCALED) N(R8_SSCALED) \
    N(R8_UINT) N(R8_SINT) N(R8_SRGB) N(R8G8_UNORM) \
    N(R8G8_SNORM) N(R8G8_USCALED) N(R8G8_SSCALED) N(R8G8_UINT) \
    N(R8G8_SINT) N(R8G8_SRGB) N(R8G8B8_UNORM) N(R8G8B8_SNORM) \
    N(R8G8B8_USCALED) N(R8G8B8_SSCALED) N(R8G8B8_UINT) N(R8G8B8_SINT) \
    N(R8G8B8_SRGB) N(B8G8R8_UNORM) N(B8G8R8_SNORM) N(B8G8R8_USCALED) \
    N(B8G8R8_SSCALED) N(B8G8R8_UINT) N(B8G8R8_SINT) N(B8G8R8_SRGB) \
    N(R8G8B8A8_UNORM) N(R8G8B8A8_SNORM) N(R8G8B8A8_USCALED) N(R8G8B8A8_SSCALED) \
    N(R8G8B8A8_UINT) N(R8G8B8A8_SINT) N(R8G8B8A8_SRGB) N(B8G8R8A8_UNORM) \
    N(B8G8R8A8_SNORM) N(B8G8R8A8_USCALED) N(B8G8R8A8_SSCALED) N(B8G8R8A8_UINT) \
    N(B8G8R8A8_SINT) N(B8G8R8A8_SRGB) N(A8B8G8R8_UNORM_PACK32) N(A8B8G8R8_SNORM_PACK32) \
    N(A8B8G8R8_USCALED_PACK32) N(A8B8G8R8_SSCALED_PACK32) N(A8B8G8R8_UINT_PACK32) N(A8B8G8R8_SINT_PACK32) \
    N(A8B8G8R8_SRGB_PACK32) N(A2R10G10B10_UNORM_PACK32) N(A2R10G10B10_SNORM_PACK32) N(A2R10G10B10_USCALED_PACK32) \
    N(A2R10G10B10_SSCALED_PACK32) N(A2R10G10B10_UINT_PACK32) N(A2R10G10B10_SINT_PACK32) N(A2B10G10R10_UNORM_PACK32) \
    N(A2B10G10R10_SNORM_PACK32) N(A2B10G10R10_USCALED_PACK32) N(A2B10G10R10_SSCALED_PACK32) N(A2B10G10R10_UINT_PACK32) \
    N(A2B10G10R10_SINT_PACK32) N(R16_UNORM) N(R16_SNORM) N(R16_USCALED) \
    N(R16_SSCALED) N(R16_UINT) N(R16_SINT) N(R16_SFLOAT) \
    N(R16G16_UNORM) N(R16G16_SNORM) N(R16G16_USCALED) N(R16G16_SSCALED) \
    N(R16G16_UINT) N(R16G16_SINT) N(R16G16_SFLOAT) N(R16G16B16_UNORM) \
    N(R16G16B16_SNORM) N(R16G16B16_USCALED) N(R16G16B16_SSCALED) N(R16G16B16_UINT) \
    N(R16G16B16_SINT) N(R16G16B16_SFLOAT) N(R16G16B16A16_UNORM) N(R16G16B16A16_SNORM) \
    N(R16G16B16A16_USCALED) N(R16G16B16A16_SSCALED) N(R16G16B16A16_UINT) N(R16G16B16A16_SINT) \
    N(R16G16B16A16_SFLOAT) N(R32_UINT) N(R32_SINT) N(R32_SFLOAT) \
    N(R32G32_UINT) N(R32G32_SINT) N(R32G32_SFLOAT) N(R32G32B32_UINT) \
    N(R32G32B32_SINT) N(R32G32B32_SFLOAT) N(R32G32B32A32_UINT) N(R32G32B32A32_SINT) \
    N(R32G32B32A32_SFLOAT) N(R64_UINT) N(R64_SINT) N(R64_SFLOAT) \
    N(R64G64_UINT) N(R64G64_SINT) N(R64G64_SFLOAT) N(R64G64B64_UINT) \
    N(R64G64B64_SINT) N(R64G64B64_SFLOAT) N(R64G64B64A64_UINT) N(R64G64B64A64_SINT) \
    N(R64G64B64A64_SFLOAT) N(B10G11R11_UFLOAT_PACK32) N(E5B9G9R9_UFLOAT_PACK32) N(D16_UNORM) \
    N(X8_D24_UNORM_PACK32) N(D32_SFLOAT) N(S8_UINT) N(D16_UNORM_S8_UINT) \
    N(D24_UNORM_S8_UINT) N(D32_SFLOAT_S8_UINT) N(BC1_RGB_UNORM_BLOCK) N(BC1_RGB_SRGB_BLOCK) \
    N(BC1_RGBA_UNORM_BLOCK) N(BC1_RGBA_SRGB_BLOCK) N(BC2_UNORM_BLOCK) N(BC2_SRGB_BLOCK) \
    N(BC3_UNORM_BLOCK) N(BC3_SRGB_BLOCK) N(BC4_UNORM_BLOCK) N(BC4_SNORM_BLOCK) \
    N(BC5_UNORM_BLOCK) N(BC5_SNORM_BLOCK) N(BC6H_UFLOAT_BLOCK) N(BC6H_SFLOAT_BLOCK) \
    N(BC7_UNORM_BLOCK) N(BC7_SRGB_BLOCK) N(ETC2_R8G8B8_UNORM_BLOCK) N(ETC2_R8G8B8_SRGB_BLOCK) \
    N(ETC2_R8G8B8A1_UNORM_BLOCK) N(ETC2_R8G8B8A1_SRGB_BLOCK) N(ETC2_R8G8B8A8_UNORM_BLOCK) N(ETC2_R8G8B8A8_SRGB_BLOCK) \
    N(EAC_R11_UNORM_BLOCK) N(EAC_R11_SNORM_BLOCK) N(EAC_R11G11_UNORM_BLOCK) N(EAC_R11G11_SNORM_BLOCK) \
    N(ASTC_4x4_UNORM_BLOCK) N(ASTC_4x4_SRGB_BLOCK) N(ASTC_5x4_UNORM_BLOCK) N(ASTC_5x4_SRGB_BLOCK) \
    N(ASTC_5x5_UNORM_BLOCK) N(ASTC_5x5_SRGB_BLOCK) N(ASTC_6x5_UNORM_BLOCK) N(ASTC_6x5_SRGB_BLOCK) \
    N(ASTC_6x6_UNORM_BLOCK) N(ASTC_6x6_SRGB_BLOCK) N(ASTC_8x5_UNORM_BLOCK) N(ASTC_8x5_SRGB_BLOCK) \
    N(ASTC_8x6_UNORM_BLOCK) N(ASTC_8x6_SRGB_BLOCK) N(ASTC_8x8_UNORM_BLOCK) N(ASTC_8x8_SRGB_BLOCK) \
    N(ASTC_10x5_UNORM_BLOCK) N(ASTC_10x5_SRGB_BLOCK) N(ASTC_10x6_UNORM_BLOCK) N(ASTC_10x6_SRGB_BLOCK) \
    N(ASTC_10x8_UNORM_BLOCK) N(ASTC_10x8_SRGB_BLOCK) N(ASTC_10x10_UNORM_BLOCK) N(ASTC_10x10_SRGB_BLOCK) \
    N(ASTC_12x10_UNORM_BLOCK) N(ASTC_12x10_SRGB_BLOCK) N(ASTC_12x12_UNORM_BLOCK) N(ASTC_12x12_SRGB_BLOCK) \
    N(ASTC_4x4_SFLOAT_BLOCK_EXT) N(ASTC_5x4_SFLOAT_BLOCK_EXT) N(ASTC_5x5_SFLOAT_BLOCK_EXT) N(ASTC_6x5_SFLOAT_BLOCK_EXT) \
    N(ASTC_6x6_SFLOAT_BLOCK_EXT) N(ASTC_8x5_SFLOAT_BLOCK_EXT) N(ASTC_8x6_SFLOAT_BLOCK_EXT) N(ASTC_8x8_SFLOAT_BLOCK_EXT) \
    N(ASTC_10x5_SFLOAT_BLOCK_EXT) N(ASTC_10x6_SFLOAT_BLOCK_EXT) N(ASTC_10x8_SFLOAT_BLOCK_EXT) N(ASTC_10x10_SFLOAT_BLOCK_EXT) \
    N(ASTC_12x10_SFLOAT_BLOCK_EXT) N(ASTC_12x12_SFLOAT_BLOCK_EXT) N(KELTC1_2BPP_UNORM_BLOCK_ZYR) N(KELTC1_4BPP_UNORM_BLOCK_ZYR) \
    N(KELTC2_2BPP_UNORM_BLOCK_ZYR) N(KELTC2_4BPP_UNORM_BLOCK_ZYR) N(KELTC1_2BPP_SRGB_BLOCK_ZYR) N(KELTC1_4BPP_SRGB_BLOCK_ZYR) \
    N(KELTC2_2BPP_SRGB_BLOCK_ZYR) N(KELTC2_4BPP_SRGB_BLOCK_ZYR) N(R10X6_UNORM_PACK16) N(R10X6G10X6_UNORM_2PACK16) \
    N(R12X4_UNORM_PACK16) N(R12X4G12X4_UNORM_2PACK16)

// Each list is an X-macro. Every N(name) becomes one map entry from the enumerant in that API's
// namespace to its spelled-out name, which the layout and number-kind checks then read.
#define VORLUNE_DXGI_NAMES(N) \
    N(R32G32B32A32_FLOAT) N(R32G32B32A32_UINT) N(R32G32B32A32_SINT) N(R32G32B32_FLOAT) \
    N(R32G32B32_UINT) N(R32G32B32_SINT) N(R16G16B16A16_FLOAT) N(R16G16B16A16_UNORM) \
    N(R16G16B16A16_UINT) N(R16G16B16A16_SNORM) N(R16G16B16A16_SINT) N(R32G32_FLOAT) \
    N(R32G32_UINT) N(R32G32_SINT) N(R10G10B10A2_UNORM) N(R10G10B10A2_UINT) \
    N(R11G11B10_FLOAT) N(R8G8B8A8_UNORM) N(R8G8B8A8_UNORM_SRGB) N(R8G8B8A8_UINT) \
    N(R8G8B8A8_SNORM) N(R8G8B8A8_SINT) N(R16G16_FLOAT) N(R16G16_UNORM) \
    N(R16G16_UINT) N(R16G16_SNORM) N(R16G16_SINT) N(R32_FLOAT) \
    N(R32_UINT) N(R32_SINT) N(R8G8_UNORM) N(R8G8_UINT) \
    N(R8G8_SNORM) N(R8G8_SINT) N(R16_FLOAT) N(R16_UNORM) \
    N(R16_UINT) N(R16_SNORM) N(R16_SINT) N(R8_UNORM) \
    N(R8_UINT) N(R8_SNORM) N(R8_SINT) N(A8_UNORM) \
    N(R1_UNORM) N(R9G9B9E5_SHAREDEXP) N(R8G8_B8G8_UNORM) N(G8R8_G8B8_UNORM) \
    N(BC1_UNORM) N(BC1_UNORM_SRGB) N(BC2_UNORM) N(BC2_UNORM_SRGB) \
    N(BC3_UNORM) N(BC3_UNORM_SRGB) N(BC4_UNORM) N(BC4_SNORM) \
    N(BC5_UNORM) N(BC5_SNORM) N(B5G6R5_UNORM) N(B5G5R5A1_UNORM) \
    N(B8G8R8A8_UNORM) N(B8G8R8X8_UNORM) N(B8G8R8A8_UNORM_SRGB) N(B8G8R8X8_UNORM_SRGB) \
    N(BC6H_UF16) N(BC6H_SF16) N(BC7_UNORM) N(BC7_UNORM_SRGB) \
    N(YUY2) N(AI44) N(IA44) N(B4G4R4A4_UNORM)

// The float formats here end in F, which D3DLayout strips before parsing; the four-letter codes
// such as DXT1 name compressed formats and never reach the layout parser.
#define VORLUNE_D3D_NAMES(N) \
    N(R8G8B8) N(A8R8G8B8) N(X8R8G8B8) N(R5G6B5) \
    N(X1R5G5B5) N(A1R5G5B5) N(A4R4G4B4) N(R3G3B2) \
    N(A8) N(A8R3G3B2) N(X4R4G4B4) N(A2B10G10R10) \
    N(A8B8G8R8) N(X8B8G8R8) N(G16R16) N(A2R10G10B10) \
    N(A16B16G16R16) N(L8) N(A8L8) N(A4L4) \
    N(V8U8) N(L6V5U5) N(X8L8V8U8) N(Q8W8V8U8) \
    N(V16U16) N(A2W10V10U10) N(L16) N(Q16W16V16U16) \
    N(R16F) N(G16R16F) N(A16B16G16R16F) N(R32F) \
    N(G32R32F) N(A32B32G32R32F) N(DXT1) N(DXT2) \
    N(DXT3) N(DXT4) N(DXT5) N(UYVY) \
    N(YUY2) N(R8G8_B8G8) N(G8R8_G8B8) N(KTC2) \
    N(KTC4)

// Transfer formats and transfer types are listed too, because OpenGLLayout looks up the format and
// type of each row by name, not only its internal format.
#define VORLUNE_GL_NAMES(N) \
    N(RED) N(RG) N(RGB) \
    N(RGBA) N(BGRA) N(ALPHA) \
    N(LUMINANCE) N(LUMINANCE_ALPHA) N(RED_INTEGER) \
    N(RG_INTEGER) N(RGB_INTEGER) N(RGBA_INTEGER) \
    N(DEPTH_COMPONENT) N(STENCIL_INDEX) N(DEPTH_STENCIL) \
    N(SRGB_ALPHA) N(BYTE) N(UNSIGNED_BYTE) \
    N(SHORT) N(UNSIGNED_SHORT) N(INT) \
    N(UNSIGNED_INT) N(FLOAT) N(HALF_FLOAT) \
    N(HALF_FLOAT_OES) N(UNSIGNED_BYTE_3_3_2) N(UNSIGNED_SHORT_4_4_4_4) \
    N(UNSIGNED_SHORT_5_5_5_1) N(UNSIGNED_SHORT_5_6_5) N(UNSIGNED_INT_2_10_10_10_REV) \
    N(UNSIGNED_INT_10F_11F_11F_REV) N(UNSIGNED_INT_5_9_9_9_REV) N(UNSIGNED_INT_24_8) \
    N(FLOAT_32_UNSIGNED_INT_24_8_REV) N(ALPHA8) N(ALPHA16) \
    N(ALPHA8_SNORM) N(ALPHA16_SNORM) N(ALPHA16F_ARB) \
    N(ALPHA32F_ARB) N(LUMINANCE8) N(LUMINANCE16) \
    N(LUMINANCE8_SNORM) N(LUMINANCE16_SNORM) N(LUMINANCE16F_ARB) \
    N(LUMINANCE32F_ARB) N(LUMINANCE8_ALPHA8) N(LUMINANCE16_ALPHA16) \
    N(LUMINANCE8_ALPHA8_SNORM) N(LUMINANCE16_ALPHA16_SNORM) N(LUMINANCE_ALPHA16F_ARB) \
    N(LUMINANCE_ALPHA32F_ARB) N(R8) N(R16) \
    N(RG8) N(RG16) N(R16F) \
    N(R32F) N(RG16F) N(RG32F) \
    N(R8I) N(R8UI) N(R16I) \
    N(R16UI) N(R32I) N(R32UI) \
    N(RG8I) N(RG8UI) N(RG16I) \
    N(RG16UI) N(RG32I) N(RG32UI) \
    N(R8_SNORM) N(RG8_SNORM) N(RGB8_SNORM) \
    N(RGBA8_SNORM) N(R16_SNORM) N(RG16_SNORM) \
    N(RGB16_SNORM) N(RGBA16_SNORM) N(R3_G3_B2) \
    N(RGB565) N(RGB8) N(SRGB8) \
    N(RGB8UI) N(RGB8I) N(RGB10) \
    N(RGB16) N(RGB16UI) N(RGB16I) \
    N(RGB16F) N(RGB32UI) N(RGB32I) \
    N(RGB32F) N(R11F_G11F_B10F) N(RGB9_E5) \
    N(RGBA4) N(RGB5_A1) N(RGBA8) \
    N(SRGB8_ALPHA8) N(RGBA8UI) N(RGBA8I) \
    N(RGB10_A2) N(RGB10_A2UI) N(RGBA16) \
    N(RGBA16UI) N(RGBA16I) N(RGBA16F) \
    N(RGBA32UI) N(RGBA32I) N(RGBA32F) \
    N(DEPTH_COMPONENT16) N(DEPTH_COMPONENT24) N(DEPTH_COMPONENT32) \
    N(DEPTH_COMPONENT32F) N(DEPTH24_STENCIL8) N(DEPTH32F_STENCIL8) \
    N(STENCIL_INDEX1) N(STENCIL_INDEX4) N(STENCIL_INDEX8) \
    N(COMPRESSED_RGB_S3TC_DXT1_EXT) N(COMPRESSED_RGBA_S3TC_DXT1_EXT) N(COMPRESSED_RGBA_S3TC_DXT3_EXT) \
    N(COMPRESSED_RGBA_S3TC_DXT5_EXT) N(COMPRESSED_SRGB_S3TC_DXT1_EXT) N(COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT) \
    N(COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT) N(COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT) N(ETC1_RGB8_OES) \
    N(COMPRESSED_RED_RGTC1) N(COMPRESSED_SIGNED_RED_RGTC1) N(COMPRESSED_RG_RGTC2) \
    N(COMPRESSED_SIGNED_RG_RGTC2) N(COMPRESSED_R11_EAC) N(COMPRESSED_SIGNED_R11_EAC) \
    N(COMPRESSED_RG11_EAC) N(COMPRESSED_SIGNED_RG11_EAC) N(COMPRESSED_RGB8_ETC2) \
    N(COMPRESSED_SRGB8_ETC2) N(COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2) N(COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2) \
    N(COMPRESSED_RGBA8_ETC2_EAC) N(COMPRESSED_SRGB8_ALPHA8_ETC2_EAC) N(COMPRESSED_RGBA_ASTC_4x4_KHR) \
    N(COMPRESSED_RGBA_ASTC_5x4_KHR) N(COMPRESSED_RGBA_ASTC_5x5_KHR) N(COMPRESSED_RGBA_ASTC_6x5_KHR) \
    N(COMPRESSED_RGBA_ASTC_6x6_KHR) N(COMPRESSED_RGBA_ASTC_8x5_KHR) N(COMPRESSED_RGBA_ASTC_8x6_KHR) \
    N(COMPRESSED_RGBA_ASTC_8x8_KHR) N(COMPRESSED_RGBA_ASTC_10x5_KHR) N(COMPRESSED_RGBA_ASTC_10x6_KHR) \
    N(COMPRESSED_RGBA_ASTC_10x8_KHR) N(COMPRESSED_RGBA_ASTC_10x10_KHR) N(COMPRESSED_RGBA_ASTC_12x10_KHR) \
    N(COMPRESSED_RGBA_ASTC_12x12_KHR) N(COMPRESSED_SRGB8_ALPHA8_ASTC_4x4_KHR) N(COMPRESSED_SRGB8_ALPHA8_ASTC_5x4_KHR) \
    N(COMPRESSED_SRGB8_ALPHA8_ASTC_5x5_KHR) N(COMPRESSED_SRGB8_ALPHA8_ASTC_6x5_KHR) N(COMPRESSED_SRGB8_ALPHA8_ASTC_6x6_KHR) \
    N(COMPRESSED_SRGB8_ALPHA8_ASTC_8x5_KHR) N(COMPRESSED_SRGB8_ALPHA8_ASTC_8x6_KHR) N(COMPRESSED_SRGB8_ALPHA8_ASTC_8x8_KHR) \
    N(COMPRESSED_SRGB8_ALPHA8_ASTC_10x5_KHR) N(COMPRESSED_SRGB8_ALPHA8_ASTC_10x6_KHR) N(COMPRESSED_SRGB8_ALPHA8_ASTC_10x8_KHR) \
    N(COMPRESSED_SRGB8_ALPHA8_ASTC_10x10_KHR) N(COMPRESSED_SRGB8_ALPHA8_ASTC_12x10_KHR) N(COMPRESSED_SRGB8_ALPHA8_ASTC_12x12_KHR) \
    N(COMPRESSED_RGBA_ASTC_3x3x3_OES) N(COMPRESSED_RGBA_ASTC_4x3x3_OES) N(COMPRESSED_RGBA_ASTC_4x4x3_OES) \
    N(COMPRESSED_RGBA_ASTC_4x4x4_OES) N(COMPRESSED_RGBA_ASTC_5x4x4_OES) N(COMPRESSED_RGBA_ASTC_5x5x4_OES) \
    N(COMPRESSED_RGBA_ASTC_5x5x5_OES) N(COMPRESSED_RGBA_ASTC_6x5x5_OES) N(COMPRESSED_RGBA_ASTC_6x6x5_OES) \
    N(COMPRESSED_RGBA_ASTC_6x6x6_OES) N(COMPRESSED_SRGB8_ALPHA8_ASTC_3x3x3_OES) N(COMPRESSED_SRGB8_ALPHA8_ASTC_4x3x3_OES) \
    N(COMPRESSED_SRGB8_ALPHA8_ASTC_4x4x3_OES) N(COMPRESSED_SRGB8_ALPHA8_ASTC_4x4x4_OES) N(COMPRESSED_SRGB8_ALPHA8_ASTC_5x4x4_OES) \
    N(COMPRESSED_SRGB8_ALPHA8_ASTC_5x5x4_OES) N(COMPRESSED_SRGB8_ALPHA8_ASTC_5x5x5_OES) N(COMPRESSED_SRGB8_ALPHA8_ASTC_6x5x5_OES) \
    N(COMPRESSED_SRGB8_ALPHA8_ASTC_6x6x5_OES) N(COMPRESSED_SRGB8_ALPHA8_ASTC_6x6x6_OES) N(COMPRESSED_RGB_KELTC_4BPPV1_ZYR) \
    N(COMPRESSED_RGB_KELTC_2BPPV1_ZYR) N(COMPRESSED_RGBA_KELTC_4BPPV1_ZYR) N(COMPRESSED_RGBA_KELTC_2BPPV1_ZYR) \
    N(COMPRESSED_SRGB_KELTC_2BPPV1_EXT) N(COMPRESSED_SRGB_KELTC_4BPPV1_EXT) N(COMPRESSED_SRGB_ALPHA_KELTC_2BPPV1_EXT) \
    N(COMPRESSED_SRGB_ALPHA_KELTC_4BPPV1_EXT) N(COMPRESSED_RGBA_KELTC_2BPPV2_ZYR) N(COMPRESSED_RGBA_KELTC_4BPPV2_ZYR) \
    N(COMPRESSED_SRGB_ALPHA_KELTC_2BPPV2_ZYR) N(COMPRESSED_SRGB_ALPHA_KELTC_4BPPV2_ZYR)

using NameMap = std::map<uint32_t, std::string>;

// Builds a map by handing an empty one to a callback, so that each accessor can initialise a
// static const map from a lambda that expands the name list.
template <class Add>
NameMap MakeNames(Add add)
{
    NameMap names;
    add(names);
    return names;
}

// std::map::emplace leaves an existing entry in place, so when two listed names share one number
// the name listed first is the one kept.
#define VORLUNE_ADD_NAME(space, n) names.emplace(space::n, #n);
// The static map is built on the first call and reused afterwards. N is defined for one list,
// expanded inside the lambda whose parameter must be called names for the macro body, and
// undefined again before the next accessor.
const NameMap& VulkanNames()
{
#define N(n) VORLUNE_ADD_NAME(VK, n)
    static const NameMap names = MakeNames([](NameMap& names) { VORLUNE_VK_NAMES(N) });
#undef N
    return names;
}
const NameMap& DXGINames()
{
#define N(n) VORLUNE_ADD_NAME(DXGI, n)
    static const NameMap names = MakeNames([](NameMap& names) { VORLUNE_DXGI_NAMES(N) });
#undef N
    return names;
}
const NameMap& D3DNames()
{
#define N(n) VORLUNE_ADD_NAME(D3DFMT, n)
    static const NameMap names = MakeNames([](NameMap& names) { VORLUNE_D3D_NAMES(N) });
#undef N
    return names;
}
const NameMap& OpenGLNames()
{
#define N(n) VORLUNE_ADD_NAME(GL, n)
    static const NameMap names = MakeNames([](NameMap& names) { VORLUNE_GL_NAMES(N) });
#undef N
    return names;
}

// A number with no listed name comes back as "?" followed by its decimal value. No layout parser
// can read that as a real format, so the mismatch shows in the failure message instead of passing.
std::string NameOf(const NameMap& names, uint32_t value)
{
    auto it = names.find(value);
    return it == names.end() ? "?" + std::to_string(value) : it->second;
}

// ---------------------------------------------------------------------------
// The standard meaning of each API's uncompressed formats.

// Vulkan: whole-byte formats in memory order; *_PACKnn words with the first
// component in the most significant bits; *_2PACK16 two such 16-bit words.
Layout VulkanLayout(const std::string& name)
{
    // Collects components from every component part, so X8_D24_UNORM_PACK32 yields x8 d24, and
    // keeps the part that contains PACK. Without one, the components are separate bytes in memory
    // order.
    Components components;
    std::string pack;
    for (std::string_view token : SplitName(name))
    {
        if (IsComponentToken(token))
        {
            Components more = ParseComponents(token);
            components.insert(components.end(), more.begin(), more.end());
        }
        else if (token.find("PACK") != std::string_view::npos)
            pack = token;
    }
    if (pack.empty())
        return MemoryOrder(components);
    // The first two components form the low 16-bit word and the rest the high word, each word most
    // significant first. R10X6G10X6 gives r@6+10 in the first word and g@22+10 in the second once
    // padding is dropped.
    if (pack == "2PACK16")
    {
        const Components first(components.begin(), components.begin() + 2);
        const Components second(components.begin() + 2, components.end());
        Layout low = MostSignificantFirst(first);
        const Layout high = MostSignificantFirst(second, 16);
        low.channels.insert(low.channels.end(), high.channels.begin(), high.channels.end());
        // Finish runs again with 32 bits, because each MostSignificantFirst call returned only its
        // own word's 16 bits.
        return Finish(32, low.channels);
    }
    // R5G6B5_UNORM_PACK16 gives r@11+5, g@5+6 and b@0+5; E5B9G9R9_UFLOAT_PACK32 gives e@27+5,
    // b@18+9, g@9+9 and r@0+9.
    return MostSignificantFirst(components);
}

// DXGI names its components from the least significant bit up.
Layout DXGILayout(const std::string& name) { return LeastSignificantFirst(ParseComponents(SplitName(name)[0])); }

// Direct3D 9 names them from the most significant bit of the texel down.
Layout D3DLayout(const std::string& name)
{
    // Without the strip, the trailing F would be parsed as one more component of width 0. G16R16F
    // becomes G16R16, read as g@16+16 and r@0+16.
    std::string components = name;
    if (components.back() == 'F') // the float formats end in F
        components.pop_back();
    return MostSignificantFirst(ParseComponents(components, true));
}

// OpenGL: the transfer format gives the components, the type their widths and
// order. Plain types give each component its own element in memory order;
// packed types list widths from the most significant bit down, or from the
// least with _REV.
Layout OpenGLLayout(const std::string& format, const std::string& type)
{
    static const std::map<std::string, std::string> letters = {
        {"RED", "r"}, {"RG", "rg"}, {"RGB", "rgb"}, {"RGBA", "rgba"}, {"BGRA", "bgra"}, {"ALPHA", "a"},
        {"LUMINANCE", "l"}, {"LUMINANCE_ALPHA", "la"}, {"RED_INTEGER", "r"}, {"RG_INTEGER", "rg"},
        {"RGB_INTEGER", "rgb"}, {"RGBA_INTEGER", "rgba"}, {"DEPTH_COMPONENT", "d"}, {"STENCIL_INDEX", "s"},
        {"DEPTH_STENCIL", "ds"}, {"SRGB_ALPHA", "rgba"}};
    static const std::map<std::string, unsigned> plain = {
        {"BYTE", 8}, {"UNSIGNED_BYTE", 8}, {"SHORT", 16}, {"UNSIGNED_SHORT", 16}, {"HALF_FLOAT", 16},
        {"HALF_FLOAT_OES", 16}, {"INT", 32}, {"UNSIGNED_INT", 32}, {"FLOAT", 32}};
    // std::map::at throws std::out_of_range for a transfer format that is not in the table,
    // including a "?" name, so gtest reports an exception instead of a layout.
    const std::string names = letters.at(format);
    Components components;
    // Handled before the other cases because its depth is a float word and its stencil lies in a
    // second word; the name's widths 32, 24 and 8 do not describe that as one packed word.
    if (type == "FLOAT_32_UNSIGNED_INT_24_8_REV") // a float depth word, then stencil in the low byte of the next
        return Finish(64, {{'d', 0, 32}, {'s', 32, 8}});
    // A plain type gives every component the type's width in memory order. BGRA with UNSIGNED_BYTE
    // puts b@0, g@8, r@16 and a@24.
    if (auto it = plain.find(type); it != plain.end())
    {
        for (char c : names)
            components.push_back({c, it->second});
        return MemoryOrder(components);
    }
    // Widths come from the parts that start with a digit, and std::stoul reads only the leading
    // digits. UNSIGNED_INT_10F_11F_11F_REV therefore yields 10, 11 and 11.
    std::vector<unsigned> widths;
    for (std::string_view token : SplitName(type))
        if (!token.empty() && std::isdigit(uint8_t(token[0])))
            widths.push_back(unsigned(std::stoul(std::string(token))));
    // With _REV the widths are matched to the components from the far end and the list is then
    // reversed. RGBA with UNSIGNED_INT_2_10_10_10_REV becomes a2 b10 g10 r10, placing r@0, g@10,
    // b@20 and a@30.
    const bool reversed = type.ends_with("_REV");
    for (size_t i = 0; i < widths.size(); ++i)
    {
        const char letter = i < names.size() ? names[i] : 'x'; // RGB with a four-field type: the last is unused
        components.push_back({letter, widths[reversed ? widths.size() - 1 - i : i]});
    }
    // DEPTH_STENCIL with UNSIGNED_INT_24_8 is not reversed and places d@8+24 and s@0+8; RGB with
    // UNSIGNED_INT_10F_11F_11F_REV places r@0+11, g@11+11 and b@22+10.
    if (reversed) // the first component in the low bits: list from the top down
        std::reverse(components.begin(), components.end());
    return MostSignificantFirst(components);
}

// Formats whose memory layout the rule cannot be checked against: Vulkan
// leaves combined depth-stencil layouts to the implementation, channels wider
// than 32 bits have no storage type, and the palette formats AI44 / IA44 use
// the nibble order of their video codes rather than DXGI's.
bool OutsideLayoutRule(uint64_t id, const std::string& name)
{
    // Any slot wider than 32 bits rules the format out, since GetVariableTypeBits has no storage
    // that wide; the depth-stencil cases are matched by name prefix so that every Vulkan variant
    // of them is covered.
    const PixelType format(id);
    for (unsigned i = 0; i < 4; ++i)
        if (format.ChannelBits(i) > 32)
            return true;
    // OpenGL's depth32F-stencil8 is read as d32x24s8, a layout the library's
    // lanes and packed words cannot express: conversions refuse it later.
    return name.starts_with("D16_UNORM_S8") || name.starts_with("D24_UNORM_S8") || name.starts_with("D32_SFLOAT_S8") ||
           name == "AI44" || name == "IA44" || id == Px("d32x24s8");
}

// The channel types a row is checked with: what it reads back and every type
// it is written for.
std::vector<uint32_t> RowTypes(const APIFormatRow& row)
{
    // The read type comes first. A write type equal to it is skipped so the same pair is not
    // checked twice, and a row with neither use flag contributes nothing.
    std::vector<uint32_t> types;
    if ((row.use & ReadOnly) != 0)
        types.push_back(row.readType);
    for (uint32_t t = 0; t < NumVarTypes; ++t)
        if ((row.use & WriteOnly) != 0 && HasType(row.writeTypes, t) && t != row.readType)
            types.push_back(t);
    return types;
}

// Rows are filtered before the parser sees them: compressed rows are skipped, and the callback
// fills in name, which serves both OutsideLayoutRule and the failure message. Each remaining row
// is compared once for every channel type it reads or writes.
template <class Row, class ApiLayout>
void ExpectLayoutsAgree(std::span<const Row> rows, ApiLayout apiLayout, const char* api)
{
    int checked = 0;
    for (const Row& row : rows)
    {
        if (!IsUncompressed(PixelType(row.pixelType)))
            continue;
        std::string name;
        std::optional<Layout> expected = apiLayout(row, name);
        // The optional lets a callback decline a row; all four callbacks below always return a
        // layout.
        if (!expected || OutsideLayoutRule(row.pixelType, name))
            continue;
        for (uint32_t type : RowTypes(row))
        {
            const Layout actual = LibraryLayout(row.pixelType, type);
            // Describe strings are compared rather than Layout values, so a mismatch prints both
            // bit placements next to the API name and the pixel type.
            EXPECT_EQ(Describe(actual), Describe(*expected))
                << api << " " << name << " against pixel type 0x" << std::hex << row.pixelType << std::dec
                << " with channel type " << type;
            ++checked;
        }
    }
    // Guards against a vacuous pass: if the filters ever skipped nearly every row, no layout would
    // be compared and the test would still be green without this count.
    EXPECT_GT(checked, 20) << api;
}

TEST(GraphicsAPIFormatLayout, VulkanRowsPlaceChannelsWhereTheFormatNameSays)
{
    ExpectLayoutsAgree(GetVulkanFormatRows(), [](const APIFormatRow& row, std::string& name) -> std::optional<Layout> {
        name = NameOf(VulkanNames(), row.apiFormat);
        return VulkanLayout(name);
    }, "Vulkan");
}

TEST(GraphicsAPIFormatLayout, DXGIRowsPlaceChannelsWhereTheFormatNameSays)
{
    ExpectLayoutsAgree(GetDXGIFormatRows(), [](const APIFormatRow& row, std::string& name) -> std::optional<Layout> {
        name = NameOf(DXGINames(), row.apiFormat);
        return DXGILayout(name);
    }, "DXGI");
}

TEST(GraphicsAPIFormatLayout, Direct3D9RowsPlaceChannelsWhereTheFormatNameSays)
{
    ExpectLayoutsAgree(GetD3DFormatRows(), [](const APIFormatRow& row, std::string& name) -> std::optional<Layout> {
        name = NameOf(D3DNames(), row.apiFormat);
        return D3DLayout(name);
    }, "Direct3D 9");
}

// The internal format's name serves only for messages and OutsideLayoutRule. The layout comes from
// the transfer format and type, which spell out the component order and widths.
TEST(GraphicsAPIFormatLayout, OpenGLRowsPlaceChannelsWhereTheTransferFormatAndTypeSay)
{
    ExpectLayoutsAgree(GetOpenGLFormatRows(), [](const OpenGLFormatRow& row, std::string& name) -> std::optional<Layout> {
        name = NameOf(OpenGLNames(), row.apiFormat);
        return OpenGLLayout(NameOf(OpenGLNames(), row.format), NameOf(OpenGLNames(), row.type));
    }, "OpenGL");
}

// ---------------------------------------------------------------------------
// What the API names say about the numbers: SNORM, UINT, SFLOAT and SRGB.

// Channel types an API number-kind suffix allows; nullopt for names without one.
std::optional<ChannelTypeSet> KindTypes(const std::string& name)
{
    // Maps a number-kind part of an API name to the channel types it allows; USCALED and SSCALED
    // share the normalised sets, and a bare FLOAT allows both float types.
    const ChannelTypeSet unsignedNorm = Types({UnsignedByteNorm, UnsignedShortNorm, UnsignedIntegerNorm});
    const ChannelTypeSet signedNorm = Types({SignedByteNorm, SignedShortNorm, SignedIntegerNorm});
    static const std::map<std::string, ChannelTypeSet> kinds = {
        {"UNORM", unsignedNorm}, {"SRGB", unsignedNorm}, {"USCALED", unsignedNorm},
        {"SNORM", signedNorm}, {"SSCALED", signedNorm},
        {"UINT", Types({UnsignedByte, UnsignedShort, UnsignedInteger})},
        {"SINT", Types({SignedByte, SignedShort, SignedInteger})},
        {"UFLOAT", Types({UnsignedFloat})}, {"UF16", Types({UnsignedFloat})},
        {"SFLOAT", Types({SignedFloat})}, {"SF16", Types({SignedFloat})},
        {"FLOAT", Types({SignedFloat, UnsignedFloat})}};
    std::optional<ChannelTypeSet> found;
    // The first part that is a kind wins, so D24_UNORM_S8_UINT is checked as UNORM and
    // R8G8B8A8_UNORM_SRGB as UNORM. A name with no kind part, such as R9G9B9E5_SHAREDEXP, returns
    // nullopt.
    for (std::string_view token : SplitName(name))
        if (auto it = kinds.find(std::string(token)); it != kinds.end() && !found)
            found = it->second;
    return found;
}

template <class Row>
void ExpectNumberKindsAgree(std::span<const Row> rows, const NameMap& names, const char* api)
{
    // Every row must agree on sRGB: the row claims sRGB exactly when its name contains SRGB. This
    // check runs even for names that have no kind part.
    for (const Row& row : rows)
    {
        const std::string name = NameOf(names, row.apiFormat);
        EXPECT_EQ(row.space == SpaceMatch::SRGB, name.find("SRGB") != std::string::npos) << api << " " << name;
        const std::optional<ChannelTypeSet> allowed = KindTypes(name);
        if (!allowed)
            continue;
        if ((row.use & ReadOnly) != 0)
        {
            EXPECT_TRUE(HasType(*allowed, row.readType)) << api << " " << name << " reads as " << int(row.readType);
        }
        // Rows written for a whole class of channel types ignore the type.
        const bool typeMatters = row.writeTypes != AnyType && row.writeTypes != UnsignedTypes &&
                                 row.writeTypes != SignedTypes && row.writeTypes != (AnyType & ~Types({SignedFloat}));
        // With typeMatters false, the condition stops the loop before its first pass, so
        // whole-class rows are checked only on their read type.
        for (uint32_t t = 0; t < NumVarTypes && typeMatters; ++t)
        {
            if ((row.use & WriteOnly) != 0 && HasType(row.writeTypes, t))
            {
                EXPECT_TRUE(HasType(*allowed, t)) << api << " " << name << " written for " << t;
            }
        }
    }
}

// Only Vulkan and DXGI names carry a number-kind part; the Direct3D 9 and OpenGL names are left to
// the layout and round-trip tests.
TEST(GraphicsAPIFormatNames, VulkanAndDXGINumberKindsMatchTheChannelTypes)
{
    ExpectNumberKindsAgree(GetVulkanFormatRows(), VulkanNames(), "Vulkan");
    ExpectNumberKindsAgree(GetDXGIFormatRows(), DXGINames(), "DXGI");
}

// Every number the tables use must be one of the listed names. OpenGL entries may be 0, the format
// and type the compressed rows carry, as the spot checks below show.
TEST(GraphicsAPIFormatNames, EveryTableNumberIsAStandardName)
{
    for (const APIFormatRow& row : GetVulkanFormatRows())
        EXPECT_EQ(VulkanNames().count(row.apiFormat), 1u) << row.apiFormat;
    for (const APIFormatRow& row : GetDXGIFormatRows())
        EXPECT_EQ(DXGINames().count(row.apiFormat), 1u) << row.apiFormat;
    for (const APIFormatRow& row : GetD3DFormatRows())
        EXPECT_EQ(D3DNames().count(row.apiFormat), 1u) << row.apiFormat;
    for (const OpenGLFormatRow& row : GetOpenGLFormatRows())
        for (uint32_t value : {row.apiFormat, row.baseInternalFormat, row.format, row.type})
            EXPECT_TRUE(value == 0 || OpenGLNames().count(value) == 1) << std::hex << value;
}

// ---------------------------------------------------------------------------
// Round trips through the public functions.

// The three readers behind one signature.
using Reader = bool (*)(PixelType&, uint32_t&, uint32_t&, uint32_t);
using Writer = bool (*)(PixelType, uint32_t, uint32_t, uint32_t&);

// Drops the premultiplied flag so the Direct3D reader fits the shared signature. Its address is
// compared later to tell Direct3D 9 apart when premultiplied codes matter.
bool ReadD3D(PixelType& p, uint32_t& t, uint32_t& c, uint32_t v)
{
    bool preMultiplied = false;
    return GetFormatFromD3D(p, t, c, preMultiplied, v);
}

// The APIs whose format is a single number, so writing and reading each take one value; OpenGL's
// internal format, format and type are tested separately.
struct SingleNumberAPI
{
    const char* name;
    std::span<const APIFormatRow> rows;
    Writer write;
    Reader read;
};

const SingleNumberAPI SingleNumberAPIs[] = {
    {"Direct3D 9", GetD3DFormatRows(), GetD3DFormat, ReadD3D},
    {"DXGI", GetDXGIFormatRows(), GetDXGIFormat, GetFormatFromDXGI},
    {"Vulkan", GetVulkanFormatRows(), GetVulkanFormat, GetFormatFromVulkan},
};

// Pixel types that a reader may answer for another that was written: the RGB
// forms of the first-generation KELTC blocks share the RGBA codes outside
// OpenGL, and the premultiplied DXT2 and DXT4 are written as DXT3 and DXT5
// outside Direct3D 9.
uint64_t ReadBackAlias(uint64_t id, bool openGL, bool premultipliedCodes)
{
    // Leaves every other id unchanged. For example, DXT2 written through DXGI or Vulkan reads back
    // as DXT3, and KELTCI_2bpp_RGB written through Vulkan reads back as the RGBA form.
    switch (id)
    {
    case KELTCI_2bpp_RGB: return openGL ? id : KELTCI_2bpp_RGBA;
    case KELTCI_4bpp_RGB: return openGL ? id : KELTCI_4bpp_RGBA;
    case DXT2: return premultipliedCodes ? DXT2 : DXT3;
    case DXT4: return premultipliedCodes ? DXT4 : DXT5;
    default: return id;
    }
}

// Every row read both ways gives back the triple it was written from.
TEST(GraphicsAPIFormatRoundTrip, EveryReadWriteRowRoundTrips)
{
    for (const SingleNumberAPI& api : SingleNumberAPIs)
        for (const APIFormatRow& row : api.rows)
        {
            // Only rows used both ways are round-tripped; rows used one way are covered by the
            // layout, number-kind and spot tests.
            if (row.use != ReadWrite)
                continue;
            SCOPED_TRACE(std::string(api.name) + " " + std::to_string(row.apiFormat));
            // The same colour space is written and expected back, so one value serves both
            // directions of the trip.
            const uint32_t space = SpaceReadBack(row.space);
            // The row's read type is used as the write type, so the row must list that type among
            // its write types or the write could be refused.
            ASSERT_TRUE(HasType(row.writeTypes, row.readType));
            uint32_t value = 0;
            ASSERT_TRUE(api.write(row.pixelType, row.readType, space, value));
            EXPECT_EQ(value, row.apiFormat);
            PixelType pixelType;
            uint32_t type = 0, colourSpace = 0;
            ASSERT_TRUE(api.read(pixelType, type, colourSpace, value));
            EXPECT_EQ(pixelType.PixelTypeID, row.pixelType);
            EXPECT_EQ(type, row.readType);
            EXPECT_EQ(colourSpace, space);
        }
    // OpenGL writes three numbers and reads back from the internal format together with the format
    // and type the write produced.
    for (const OpenGLFormatRow& row : GetOpenGLFormatRows())
    {
        if (row.use != ReadWrite)
            continue;
        SCOPED_TRACE("OpenGL " + std::to_string(row.apiFormat));
        const uint32_t space = SpaceReadBack(row.space);
        uint32_t internalFormat = 0, base = 0, format = 0, type = 0, typeSize = 0;
        ASSERT_TRUE(GetOpenGLFormat(row.pixelType, row.readType, space, internalFormat, base, format, type, typeSize));
        EXPECT_EQ(internalFormat, row.apiFormat);
        PixelType pixelType;
        uint32_t channelType = 0, colourSpace = 0;
        ASSERT_TRUE(GetFormatFromOpenGL(pixelType, channelType, colourSpace, internalFormat, format, type));
        EXPECT_EQ(pixelType.PixelTypeID, row.pixelType);
        EXPECT_EQ(channelType, row.readType);
        EXPECT_EQ(colourSpace, space);
    }
}

// Whatever is written can be read: every pixel type, channel type and colour
// space that maps to a number reads back as the same pixel type (or its listed
// alias) with the same texel layout.
TEST(GraphicsAPIFormatRoundTrip, EverythingWrittenReadsBackWithTheSameLayout)
{
    // Every id from 0 to 60, plus each pixel type some table names; repeated ids only repeat a
    // check.
    std::vector<uint64_t> pixelTypes;
    for (uint64_t id = 0; id <= 60; ++id)
        pixelTypes.push_back(id);
    for (const SingleNumberAPI& api : SingleNumberAPIs)
        for (const APIFormatRow& row : api.rows)
            pixelTypes.push_back(row.pixelType);
    for (const OpenGLFormatRow& row : GetOpenGLFormatRows())
        pixelTypes.push_back(row.pixelType);

    // The pixel type must come back exactly or as its listed alias. The channel type may differ
    // only where LibraryLayout still places every channel on the same bits, and this is checked
    // only for uncompressed types.
    auto expectSame = [](const char* api, uint64_t written, uint32_t writtenType, uint64_t read, uint32_t readType,
                         bool premultipliedCodes) {
        EXPECT_EQ(read, ReadBackAlias(written, std::string_view(api) == "OpenGL", premultipliedCodes))
            << api << " 0x" << std::hex << written;
        if (IsUncompressed(PixelType(written)))
        {
            EXPECT_EQ(Describe(LibraryLayout(read, readType)), Describe(LibraryLayout(written, writtenType)))
                << api << " 0x" << std::hex << written << std::dec << " type " << writtenType;
        }
    };
    // Every pair of pixel type and channel type is tried in both colour spaces. A write that fails
    // is skipped, but a write that succeeds must be readable.
    for (uint64_t id : pixelTypes)
        for (uint32_t type = 0; type < NumVarTypes; ++type)
            for (uint32_t space : {uint32_t(Linear), uint32_t(sRGB)})
            {
                for (const SingleNumberAPI& api : SingleNumberAPIs)
                {
                    uint32_t value = 0;
                    if (!api.write(id, type, space, value))
                        continue;
                    PixelType read;
                    uint32_t readType = 0, readSpace = 0;
                    ASSERT_TRUE(api.read(read, readType, readSpace, value)) << api.name << " " << value;
                    // The D3D reader is recognised by its function pointer, and only it may answer
                    // DXT2 and DXT4 as themselves.
                    expectSame(api.name, id, type, read.PixelTypeID, readType, api.read == ReadD3D);
                }
                uint32_t internalFormat = 0, base = 0, format = 0, glType = 0, typeSize = 0;
                // The single-number APIs have already run for this combination, so the continue
                // skips only the OpenGL round trip.
                if (!GetOpenGLFormat(id, type, space, internalFormat, base, format, glType, typeSize))
                    continue;
                PixelType read;
                uint32_t readType = 0, readSpace = 0;
                ASSERT_TRUE(GetFormatFromOpenGL(read, readType, readSpace, internalFormat, format, glType))
                    << std::hex << internalFormat;
                expectSame("OpenGL", id, type, read.PixelTypeID, readType, false);
            }
}

// ---------------------------------------------------------------------------
// Spot checks with the standard numbers written out.

struct GLExpectation
{
    // Fields follow the order of GetOpenGLFormat's outputs, which the loop below collects into
    // out[0] to out[4].
    uint64_t pixelType;
    uint32_t channelType;
    uint32_t colourSpace;
    uint32_t internalFormat, baseInternalFormat, format, type, typeSize;
};

TEST(GraphicsAPIFormatOpenGL, WritesTheStandardNumbers)
{
    const GLExpectation cases[] = {
        {Px("r8g8b8a8"), UnsignedByteNorm, Linear, 0x8058, 0x1908, 0x1908, 0x1401, 1},  // GL_RGBA8
        {Px("r8g8b8a8"), UnsignedByteNorm, sRGB, 0x8C43, 0x1908, 0x1908, 0x1401, 1},    // GL_SRGB8_ALPHA8
        {Px("r8g8b8a8"), SignedByteNorm, sRGB, 0x8F97, 0x1908, 0x1908, 0x1400, 1},      // GL_RGBA8_SNORM
        {Px("r16g16b16a16"), SignedFloat, Linear, 0x881A, 0x1908, 0x1908, 0x140B, 2},   // GL_RGBA16F
        {Px("a2b10g10r10"), UnsignedInteger, Linear, 0x906F, 0x8D99, 0x8D99, 0x8368, 4}, // GL_RGB10_A2UI
        {Px("x2b10g10r10"), UnsignedIntegerNorm, Linear, 0x8052, 0x1907, 0x1907, 0x8368, 4}, // GL_RGB10
        {Px("b10g11r11"), UnsignedFloat, Linear, 0x8C3A, 0x1907, 0x1907, 0x8C3B, 4},    // GL_R11F_G11F_B10F
        // Four-bit channels are a 16-bit word for the byte channel type too.
        {Px("r4g4b4a4"), UnsignedByteNorm, Linear, 0x8056, 0x1908, 0x1908, 0x8033, 2},  // GL_RGBA4
        {Px("b8g8r8a8"), UnsignedByteNorm, Linear, 0x80E1, 0x80E1, 0x80E1, 0x1401, 1},  // GL_BGRA
        {SharedExponentR9G9B9E5, SignedFloat, Linear, 0x8C3D, 0x1907, 0x1907, 0x8C3E, 4}, // GL_RGB9_E5
        {KELTCI_2bpp_RGB, UnsignedByteNorm, sRGB, 0x8A54, 0x1907, 0, 0, 1},
        {KELTCII_4bpp, UnsignedByteNorm, Linear, 0x9138, 0x1908, 0, 0, 1},
        {DXT2, UnsignedByteNorm, Linear, 0x83F2, 0x1908, 0, 0, 1},                      // as DXT3
        {VorlunePixelFormatBC4, SignedFloat, Linear, 0x8DBC, 0x1903, 0, 0, 1},          // signed RGTC1
        {VorlunePixelFormatBC4, UnsignedFloat, Linear, 0x8DBB, 0x1903, 0, 0, 1},
        {EAC_RG11, SignedByteNorm, sRGB, 0x9273, 0x8227, 0, 0, 1},
        {ETC1, UnsignedByteNorm, sRGB, 0x8D64, 0x1907, 0, 0, 1},
        {ASTC_6x6x6, UnsignedByteNorm, sRGB, 0x93E9, 0x1908, 0, 0, 1},
        {ASTC_12x12, UnsignedByte, Linear, 0x93BD, 0x1908, 0, 0, 1},
    };
    for (const GLExpectation& c : cases)
    {
        // The outputs start at zero, so a case expecting 0 for format and type also checks that
        // the call wrote 0 there.
        uint32_t out[5] = {};
        ASSERT_TRUE(GetOpenGLFormat(c.pixelType, c.channelType, c.colourSpace, out[0], out[1], out[2], out[3], out[4]))
            << std::hex << c.pixelType;
        EXPECT_EQ(out[0], c.internalFormat) << std::hex << c.pixelType;
        EXPECT_EQ(out[1], c.baseInternalFormat) << std::hex << c.pixelType;
        EXPECT_EQ(out[2], c.format) << std::hex << c.pixelType;
        EXPECT_EQ(out[3], c.type) << std::hex << c.pixelType;
        EXPECT_EQ(out[4], c.typeSize) << std::hex << c.pixelType;
    }
}

struct ReadExpectation
{
    uint32_t value;
    uint32_t type; // OpenGL only: the transfer type
    uint64_t pixelType;
    uint32_t channelType;
    uint32_t colourSpace;
};

TEST(GraphicsAPIFormatOpenGL, ReadsTheStandardNumbers)
{
    // Every call passes 0 as the format; the type column is 0 unless the case reads an unsized
    // base format by its transfer type.
    const ReadExpectation cases[] = {
        {0x8058, 0, Px("r8g8b8a8"), UnsignedByteNorm, Linear},
        {0x8C43, 0, Px("r8g8b8a8"), UnsignedByteNorm, sRGB},
        {0x906F, 0, Px("a2b10g10r10"), UnsignedInteger, Linear},  // GL_RGB10_A2UI: red in the low bits
        {0x8052, 0, Px("x2b10g10r10"), UnsignedIntegerNorm, Linear}, // GL_RGB10
        {0x8056, 0x1401, Px("r4g4b4a4"), UnsignedShortNorm, Linear}, // GL_RGBA4 whatever the type says
        {0x8048, 0, Px("l16a16"), UnsignedShortNorm, Linear},     // GL_LUMINANCE16_ALPHA16
        {0x901A, 0, Px("l16a16"), SignedShortNorm, Linear},       // GL_LUMINANCE16_ALPHA16_SNORM
        {0x83F1, 0, DXT1, UnsignedByteNorm, Linear},              // RGBA DXT1
        {0x8C4D, 0, DXT1, UnsignedByteNorm, sRGB},
        {0x8A54, 0, KELTCI_2bpp_RGB, UnsignedByteNorm, sRGB},
        {0x8DBE, 0, VorlunePixelFormatBC5, SignedByteNorm, Linear},
        {0x8C3D, 0, SharedExponentR9G9B9E5, UnsignedFloat, Linear},
        {0x81A6, 0, Px("d32"), UnsignedIntegerNorm, Linear},      // GL_DEPTH_COMPONENT24: 32-bit words
        {0x88F0, 0, Px("d24s8"), UnsignedIntegerNorm, Linear},
        // Unsized base formats by type.
        {0x1908, 0x8368, Px("a2b10g10r10"), UnsignedIntegerNorm, Linear},
        {0x1908, 0x8D61, Px("r16g16b16a16"), SignedFloat, Linear},
        {0x1907, 0x8C3B, Px("b10g11r11"), UnsignedFloat, Linear},
        {0x190A, 0x1402, Px("l16a16"), SignedShortNorm, Linear},
        {0x80E1, 0x1401, Px("b8g8r8a8"), UnsignedByteNorm, Linear},
        {0x8C42, 0x1405, Px("r32g32b32a32"), UnsignedIntegerNorm, sRGB},
        {0x84F9, 0x84FA, Px("d24s8"), UnsignedIntegerNorm, Linear},
    };
    for (const ReadExpectation& c : cases)
    {
        PixelType pixelType;
        uint32_t channelType = 0, colourSpace = 0;
        ASSERT_TRUE(GetFormatFromOpenGL(pixelType, channelType, colourSpace, c.value, 0, c.type)) << std::hex << c.value;
        EXPECT_EQ(pixelType.PixelTypeID, c.pixelType) << std::hex << c.value;
        EXPECT_EQ(channelType, c.channelType) << std::hex << c.value;
        EXPECT_EQ(colourSpace, c.colourSpace) << std::hex << c.value;
    }
}

TEST(GraphicsAPIFormatDirectX, WritesAndReadsTheStandardNumbers)
{
    struct Case
    {
        uint64_t pixelType;
        uint32_t channelType;
        uint32_t value;
    };
    // Each case is written with colour space 0, and only the written number is checked here; the
    // reads follow separately below.
    const Case d3d[] = {
        {KELTCI_2bpp_RGB, UnsignedByteNorm, 0x3243544B}, // 'KTC2'
        {DXT1, SignedFloat, 0x31545844},                 // 'DXT1' for any channel type
        {RGBG8888, UnsignedByteNorm, 0x47424752},        // 'RGBG'
        {Px("a8"), UnsignedByteNorm, 28},
        {Px("l16"), UnsignedShortNorm, 81},
        {Px("r16"), SignedFloat, 111},
        {Px("a8r8g8b8"), UnsignedIntegerNorm, 21},
        {Px("x8r8g8b8"), UnsignedIntegerNorm, 22},
        {Px("r8g8b8"), UnsignedIntegerNorm, 20},
        {Px("a8l8"), UnsignedIntegerNorm, 51},
        {Px("g16r16"), UnsignedIntegerNorm, 34},
        {Px("a16b16g16r16"), UnsignedIntegerNorm, 36},
        {Px("x4r4g4b4"), UnsignedShortNorm, 30},
        {Px("r16g16"), SignedFloat, 112},        // D3DFMT_G16R16F: red in the low half
        {Px("r32g32"), SignedFloat, 115},        // D3DFMT_G32R32F
        {Px("r32g32b32a32"), SignedFloat, 116},  // D3DFMT_A32B32G32R32F
        {Px("g8r8"), SignedIntegerNorm, 60},     // D3DFMT_V8U8
    };
    for (const Case& c : d3d)
    {
        uint32_t value = 0;
        EXPECT_TRUE(GetD3DFormat(c.pixelType, c.channelType, 0, value)) << std::hex << c.pixelType;
        EXPECT_EQ(value, c.value) << std::hex << c.pixelType;
    }
    const Case dxgi[] = {
        {DXT1, UnsignedByteNorm, 71},
        {DXT1, UnsignedIntegerNorm, 71},
        {VorlunePixelFormatBC4, SignedByteNorm, 81},
        {VorlunePixelFormatBC5, UnsignedByteNorm, 83},
        {Px("a2b10g10r10"), UnsignedIntegerNorm, 24}, // DXGI_FORMAT_R10G10B10A2_UNORM
        {Px("a2b10g10r10"), UnsignedInteger, 25},
        {Px("b10g11r11"), UnsignedFloat, 26},
        {Px("b10g11r11"), SignedFloat, 26},
        {Px("r5g6b5"), UnsignedShortNorm, 85},
        {Px("a4r4g4b4"), UnsignedShortNorm, 115},
        {Px("r8g8b8a8"), UnsignedByteNorm, 28},
    };
    for (const Case& c : dxgi)
    {
        uint32_t value = 0;
        EXPECT_TRUE(GetDXGIFormat(c.pixelType, c.channelType, Linear, value)) << std::hex << c.pixelType;
        EXPECT_EQ(value, c.value) << std::hex << c.pixelType;
    }
    // The sRGB forms are checked apart from the table, because the table passes Linear for every
    // case.
    uint32_t value = 0;
    EXPECT_TRUE(GetDXGIFormat(Px("r8g8b8a8"), UnsignedByteNorm, sRGB, value));
    EXPECT_EQ(value, 29u);
    EXPECT_TRUE(GetDXGIFormat(DXT5, UnsignedByteNorm, sRGB, value));
    EXPECT_EQ(value, 78u);

    const ReadExpectation reads[] = {
        {0x32545844, 0, DXT2, UnsignedByteNorm, Linear},
        {0x3243544B, 0, KELTCI_2bpp_RGBA, UnsignedByteNorm, Linear},
        {30, 0, Px("x4r4g4b4"), UnsignedIntegerNorm, Linear},    // D3DFMT_X4R4G4B4: no alpha
        {112, 0, Px("r16g16"), SignedFloat, Linear},
        {115, 0, Px("r32g32"), SignedFloat, Linear},
        {113, 0, Px("r16g16b16a16"), SignedFloat, Linear},
        {116, 0, Px("r32g32b32a32"), SignedFloat, Linear},
        {32, 0, Px("a8b8g8r8"), UnsignedIntegerNorm, Linear},
        {110, 0, Px("a16b16g16r16"), SignedIntegerNorm, Linear},
    };
    for (const ReadExpectation& c : reads)
    {
        PixelType pixelType;
        // colourSpace starts at 7 and preMultiplied at true, so each read must overwrite both for
        // the checks to pass.
        uint32_t channelType = 0, colourSpace = 7;
        bool preMultiplied = true;
        ASSERT_TRUE(GetFormatFromD3D(pixelType, channelType, colourSpace, preMultiplied, c.value)) << c.value;
        EXPECT_EQ(pixelType.PixelTypeID, c.pixelType) << c.value;
        EXPECT_EQ(channelType, c.channelType) << c.value;
        EXPECT_EQ(colourSpace, c.colourSpace) << c.value;
        // Of these codes, only the DXT2 code may report premultiplied.
        EXPECT_EQ(preMultiplied, c.pixelType == DXT2) << c.value;
    }
    const ReadExpectation dxgiReads[] = {
        {29, 0, Px("r8g8b8a8"), UnsignedByteNorm, sRGB},
        {24, 0, Px("a2b10g10r10"), UnsignedIntegerNorm, Linear},
        {26, 0, Px("b10g11r11"), UnsignedFloat, Linear},
        {71, 0, DXT1, UnsignedIntegerNorm, Linear},
        {99, 0, VorlunePixelFormatBC7, UnsignedIntegerNorm, sRGB},
        {96, 0, VorlunePixelFormatBC6, SignedFloat, Linear},
        {67, 0, SharedExponentR9G9B9E5, SignedFloat, Linear},
    };
    for (const ReadExpectation& c : dxgiReads)
    {
        PixelType pixelType;
        uint32_t channelType = 0, colourSpace = 0;
        ASSERT_TRUE(GetFormatFromDXGI(pixelType, channelType, colourSpace, c.value)) << c.value;
        EXPECT_EQ(pixelType.PixelTypeID, c.pixelType) << c.value;
        EXPECT_EQ(channelType, c.channelType) << c.value;
        EXPECT_EQ(colourSpace, c.colourSpace) << c.value;
    }
}

TEST(GraphicsAPIFormatVulkan, WritesAndReadsTheStandardNumbers)
{
    struct Case
    {
        uint64_t pixelType;
        uint32_t channelType;
        uint32_t colourSpace;
        uint32_t value;
    };
    // Rows here mix channel types and colour spaces. A type or space a number has no form for must
    // still give the listed number: ASTC_6x6 with SignedFloat is one number in Linear and another
    // in sRGB.
    const Case writes[] = {
        {ASTC_6x6, SignedFloat, Linear, 1000066004},
        {ASTC_6x6, SignedFloat, sRGB, 166},           // VK_FORMAT_ASTC_6x6_SRGB_BLOCK
        {ASTC_6x6, UnsignedByteNorm, Linear, 165},
        {KELTCI_2bpp_RGB, UnsignedByteNorm, Linear, 1000054000},
        {KELTCII_4bpp, UnsignedByteNorm, sRGB, 1000054007},
        {Px("r8g8b8a8"), UnsignedByte, sRGB, 41},      // VK_FORMAT_R8G8B8A8_UINT
        {Px("r8g8b8a8"), UnsignedByteNorm, sRGB, 43},  // VK_FORMAT_R8G8B8A8_SRGB
        {Px("r8"), UnsignedByteNorm, sRGB, 9},         // VK_FORMAT_R8_UNORM: no sRGB form written
        {Px("b8g8r8a8"), UnsignedByteNorm, sRGB, 50},  // VK_FORMAT_B8G8R8A8_SRGB
        {Px("b8g8r8a8"), SignedByte, Linear, 49},      // VK_FORMAT_B8G8R8A8_SINT
        {Px("b10g11r11"), SignedFloat, Linear, 122},
        {Px("r5g6b5"), UnsignedShortNorm, Linear, 4},
        {VorlunePixelFormatBC5, SignedInteger, Linear, 142},
        {DXT4, UnsignedByteNorm, sRGB, 138},           // as BC3
        {SharedExponentR9G9B9E5, UnsignedByteNorm, Linear, 123},
    };
    for (const Case& c : writes)
    {
        uint32_t value = 0;
        EXPECT_TRUE(GetVulkanFormat(c.pixelType, c.channelType, c.colourSpace, value)) << std::hex << c.pixelType;
        EXPECT_EQ(value, c.value) << std::hex << c.pixelType;
    }
    const ReadExpectation reads[] = {
        {1000054000, 0, KELTCI_2bpp_RGBA, UnsignedByteNorm, Linear},
        {131, 0, DXT1, UnsignedByteNorm, Linear},                  // BC1 without alpha
        {143, 0, VorlunePixelFormatBC6, UnsignedFloat, Linear},
        {121, 0, Px("r64g64b64a64"), SignedFloat, Linear},
        {25, 0, Px("r8g8b8"), UnsignedByteNorm, Linear},           // R8G8B8_USCALED: byte lanes
        {51, 0, Px("a8b8g8r8"), UnsignedIntegerNorm, Linear},      // A8B8G8R8_UNORM_PACK32
        {57, 0, Px("a8b8g8r8"), UnsignedIntegerNorm, sRGB},
        {1000156008, 0, Px("g10x6r10x6"), UnsignedShortNorm, Linear}, // R10X6G10X6: red in the first word
        {125, 0, Px("x8d24"), UnsignedIntegerNorm, Linear},
        {124, 0, Px("d16"), UnsignedShortNorm, Linear},
        {128, 0, Px("d16s8"), UnsignedIntegerNorm, Linear},
        {129, 0, Px("d24s8"), UnsignedIntegerNorm, Linear},
        {58, 0, Px("a2r10g10b10"), UnsignedIntegerNorm, Linear},   // A2R10G10B10_UNORM_PACK32
        {59, 0, Px("a2r10g10b10"), SignedIntegerNorm, Linear},     // A2R10G10B10_SNORM_PACK32
        {65, 0, Px("a2b10g10r10"), SignedIntegerNorm, Linear},     // A2B10G10R10_SNORM_PACK32
        {64, 0, Px("a2b10g10r10"), UnsignedIntegerNorm, Linear},
    };
    for (const ReadExpectation& c : reads)
    {
        PixelType pixelType;
        uint32_t channelType = 0, colourSpace = 0;
        ASSERT_TRUE(GetFormatFromVulkan(pixelType, channelType, colourSpace, c.value)) << c.value;
        EXPECT_EQ(pixelType.PixelTypeID, c.pixelType) << c.value;
        EXPECT_EQ(channelType, c.channelType) << c.value;
        EXPECT_EQ(colourSpace, c.colourSpace) << c.value;
    }
}

// ---------------------------------------------------------------------------
// Failures write nothing.

TEST(GraphicsAPIFormatFailure, UnmappedInputsLeaveEveryOutputUntouched)
{
    // Every output starts at the marker, so any write made by a call that then fails shows up as a
    // changed value.
    constexpr uint32_t Mark = 0xDEADBEEF;
    // Ids that none of the write tables map, including one past a mapped id and the count of
    // compressed formats.
    const uint64_t unmapped[] = {VorlunePixelFormatBC7, UYVY, BASISU_ETC1S, RGBM, KELTCII_HDR_8bpp,
                                 NumCompressedPixelFormats, 60, Px("r8g8b8a8") + 1};
    for (uint64_t id : unmapped)
    {
        uint32_t out[5] = {Mark, Mark, Mark, Mark, Mark};
        // Vulkan writes into out[0] and DXGI into out[1], the same slots OpenGL uses, so checking
        // all five after each id covers all three calls.
        EXPECT_FALSE(GetOpenGLFormat(id, UnsignedByteNorm, Linear, out[0], out[1], out[2], out[3], out[4])) << id;
        EXPECT_FALSE(GetVulkanFormat(id, UnsignedByteNorm, Linear, out[0])) << id;
        EXPECT_FALSE(GetDXGIFormat(id, UnsignedByteNorm, Linear, out[1])) << id;
        for (uint32_t v : out)
            EXPECT_EQ(v, Mark) << id;
    }
    // One value is shared by the six failing writes below and checked once at the end, so any of
    // them writing would show.
    uint32_t value = Mark;
    // Wrong channel types for a mapped layout.
    EXPECT_FALSE(GetD3DFormat(Px("a8r8g8b8"), UnsignedByteNorm, 0, value)); // byte lanes are A, R, G, B
    EXPECT_FALSE(GetD3DFormat(Px("r8g8b8a8"), UnsignedByteNorm, 0, value));
    EXPECT_FALSE(GetDXGIFormat(Px("r10g10b10a2"), UnsignedIntegerNorm, Linear, value)); // red in the high bits
    EXPECT_FALSE(GetDXGIFormat(DXT2, UnsignedIntegerNorm, Linear, value));
    EXPECT_FALSE(GetVulkanFormat(Px("b8g8r8a8"), UnsignedIntegerNorm, Linear, value));
    EXPECT_FALSE(GetVulkanFormat(ETC1, UnsignedByteNorm, Linear, value));
    EXPECT_EQ(value, Mark);

    // The read outputs start from known values and are checked after all seven reads fail. A
    // failed read must not even write a partial pixel type.
    const PixelType keptType(Px("r16g16"));
    PixelType pixelType = keptType;
    uint32_t channelType = Mark, colourSpace = Mark;
    bool preMultiplied = true;
    EXPECT_FALSE(GetFormatFromOpenGL(pixelType, channelType, colourSpace, 0x8C42, 0, 0x1406)); // SRGB_ALPHA + FLOAT
    EXPECT_FALSE(GetFormatFromOpenGL(pixelType, channelType, colourSpace, 0x12345, 0, 0));
    EXPECT_FALSE(GetFormatFromD3D(pixelType, channelType, colourSpace, preMultiplied, 0x4C4C4C4C));
    EXPECT_FALSE(GetFormatFromDXGI(pixelType, channelType, colourSpace, 95)); // BC6H_UF16
    EXPECT_FALSE(GetFormatFromDXGI(pixelType, channelType, colourSpace, 1)); // a typeless format
    EXPECT_FALSE(GetFormatFromVulkan(pixelType, channelType, colourSpace, 187)); // ASTC 3D and beyond
    EXPECT_FALSE(GetFormatFromVulkan(pixelType, channelType, colourSpace, 0));
    EXPECT_EQ(pixelType, keptType);
    EXPECT_EQ(channelType, Mark);
    EXPECT_EQ(colourSpace, Mark);
    EXPECT_TRUE(preMultiplied);
}

} // namespace

// A channel type narrower than a channel it describes cannot hold it: every
// read row answers a type at least as wide as the widest channel (the Vulkan
// table once read A2R10G10B10 and D16 as 8-bit types).
template <class Row>
void ExpectReadTypesHoldTheirChannels(std::span<const Row> rows, const NameMap& names, const char* api)
{
    // Compressed and write-only rows are skipped; the widest of the four slots sets the minimum
    // storage the read type must have.
    for (const Row& row : rows)
    {
        const PixelType format(row.pixelType);
        if ((row.use & ReadOnly) == 0 || !IsUncompressed(format))
            continue;
        uint32_t widest = 0;
        for (unsigned i = 0; i < 4; ++i)
            widest = std::max<uint32_t>(widest, format.ChannelBits(i));
        // Channels wider than 32 bits have no storage type to compare with, as in
        // OutsideLayoutRule.
        if (widest > 32)
            continue;
        EXPECT_GE(GetVariableTypeBits(row.readType), widest)
            << api << " " << NameOf(names, row.apiFormat) << " reads as " << int(row.readType);
    }
}

TEST(GraphicsAPIFormatNames, ReadTypesHoldTheirChannels)
{
    ExpectReadTypesHoldTheirChannels(GetVulkanFormatRows(), VulkanNames(), "Vulkan");
    ExpectReadTypesHoldTheirChannels(GetDXGIFormatRows(), DXGINames(), "DXGI");
    ExpectReadTypesHoldTheirChannels(GetD3DFormatRows(), D3DNames(), "Direct3D 9");
    ExpectReadTypesHoldTheirChannels(GetOpenGLFormatRows(), OpenGLNames(), "OpenGL");
}

// Rows for any channel type take every value, Invalid (255) included: the type
// of a block-compressed texture says nothing about its blocks. Rows for named
// types still refuse it.
TEST(GraphicsAPIFormatRoundTrip, AnyTypeRowsTakeEveryChannelTypeValue)
{
    // Invalid and another value with no named type are tried next to a named type; the any-type
    // rows must accept all three.
    for (const uint32_t type : {uint32_t(Invalid), 14u, uint32_t(UnsignedByteNorm)})
    {
        SCOPED_TRACE(type);
        uint32_t value = 0, base = 0, format = 0, glType = 0, typeSize = 0;
        EXPECT_TRUE(GetOpenGLFormat(PixelType(DXT1), type, Linear, value, base, format, glType, typeSize));
        EXPECT_TRUE(GetD3DFormat(PixelType(DXT1), type, Linear, value));
        EXPECT_TRUE(GetVulkanFormat(PixelType(DXT1), type, Linear, value));
        EXPECT_TRUE(GetVulkanFormat(PixelType(Px("r5g6b5")), type, Linear, value));
    }
    // DXGI's BC1 rows name their channel types.
    uint32_t value = 0;
    // These three must refuse Invalid, because their rows list named channel types.
    EXPECT_FALSE(GetDXGIFormat(PixelType(DXT1), Invalid, Linear, value));
    EXPECT_FALSE(GetVulkanFormat(PixelType(Px("r8g8b8a8")), Invalid, Linear, value));
    EXPECT_FALSE(GetDXGIFormat(PixelType(Px("r8g8b8a8")), Invalid, Linear, value));
}

// OpenGL's depth32F-stencil8, sized or as the unsized base format with its
// transfer type, reads as d32x24s8 with float channels.
TEST(GraphicsAPIFormatOpenGL, ReadsDepth32FStencil8)
{
    // The sized internal format is read with type 0; the unsized base format needs its transfer
    // type to reach the same result.
    for (const auto& [internalFormat, type] : {std::pair<uint32_t, uint32_t>{0x8CAD, 0}, {0x84F9, 0x8DAD}})
    {
        PixelType pixelType;
        // colourSpace starts at 9, so the check for Linear shows that the read wrote it.
        uint32_t channelType = 0, colourSpace = 9;
        ASSERT_TRUE(GetFormatFromOpenGL(pixelType, channelType, colourSpace, internalFormat, 0, type))
            << std::hex << internalFormat;
        EXPECT_EQ(pixelType.PixelTypeID, Px("d32x24s8"));
        EXPECT_EQ(channelType, uint32_t(SignedFloat));
        EXPECT_EQ(colourSpace, uint32_t(Linear));
    }
}
