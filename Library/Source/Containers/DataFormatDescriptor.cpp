// Builders of KTX 2.0 data-format descriptors (layout in DataFormatDescriptor.h).
#include "Containers/DataFormatDescriptor.h"

#include "GraphicsAPIEnums.h"

#include <bit>
#include <cstddef>
#include <iterator>
#include <initializer_list>

namespace keltexture
{

namespace
{
using enum DFDSuffix;

constexpr uint32_t FloatBits(float value) { return std::bit_cast<uint32_t>(value); }

// 2^bits - 1 in 32 bits: all ones from 32 bits up.
constexpr uint32_t AllOnes(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

constexpr uint32_t TransferFor(DFDSuffix suffix) { return suffix == SRGB ? DFDTransferSRGB : DFDTransferLinear; }

constexpr uint32_t ModelWord(uint32_t model, DFDSuffix suffix)
{
    // The colour model goes in bits 0–7, BT.709 primaries in bits 8–15 and the transfer in bits
    // 16–23, and the flags stay 0. For example, RGBSDA with SRGB gives 1 | 1 << 8 | 2 << 16 =
    // 0x00020101.
    return model | DFDPrimariesBT709 << 8 | TransferFor(suffix) << 16;
}

constexpr uint32_t SampleWord(uint32_t channelByte, uint32_t bits, uint32_t bitOffset)
{
    // The bit length is stored minus one. An 8-bit red sample at bit 16 gives 0 << 24 | 7 << 16 |
    // 16 = 0x00070010, so the bit offset must fit in 16 bits.
    return channelByte << 24 | (bits - 1) << 16 | bitOffset;
}

// Words 0 to 2 and an otherwise zero block for `samples` samples.
DataFormatDescriptor AllocateDFD(uint32_t samples)
{
    // The vector holds 7 + 4 × samples words, all zero at first, so every word the builders below
    // do not set stays 0. One sample gives 44 bytes, or 11 words.
    DataFormatDescriptor descriptor(DFDSizeForSamples(samples) / 4, 0);
    // Word 0 is the total byte size, including itself.
    descriptor[0] = DFDSizeForSamples(samples);
    descriptor[1] = 0; // vendor Khronos, basic descriptor block
    // Version 2 goes in the low half and the block size in the high half. The block size leaves
    // out word 0, so one sample gives 40 << 16 | 2 = 0x00280002.
    descriptor[2] = 2 | (DFDSizeForSamples(samples) - 4) << 16;
    return descriptor;
}

void SetSample(DataFormatDescriptor& descriptor, uint32_t k, uint32_t word, uint32_t lower, uint32_t upper)
{
    // Sample k takes four consecutive words starting at 7 + 4k. The caller must have allocated at
    // least k + 1 samples.
    descriptor[DFDSampleWord(k)] = word;
    descriptor[DFDSampleWord(k) + 1] = 0; // sample positions
    descriptor[DFDSampleWord(k) + 2] = lower;
    descriptor[DFDSampleWord(k) + 3] = upper;
}

// One row of the scheme table: the bit length of every sample, and the bytes
// of one block.
struct DFDSchemeRow
{
    uint8_t colourModel;
    uint8_t samples;
    uint8_t firstChannel;
    uint8_t secondChannel;
    uint8_t secondBitOffset;
    // One bit length is shared by both samples of a two-sample row.
    uint8_t bits;
    uint8_t bytes;
};

// Rows are indexed by the DFDCompressionScheme value, so their order must match the enum.
constexpr DFDSchemeRow DFDSchemeTable[] = {
    {128, 1, 0, 0, 0, 64, 8},     // BC1_RGB
    {128, 1, 1, 0, 0, 64, 8},     // BC1_RGBA
    {129, 2, 15, 0, 64, 64, 16},  // BC2
    {130, 2, 15, 0, 64, 64, 16},  // BC3
    {131, 1, 0, 0, 0, 64, 8},     // BC4
    {132, 2, 0, 1, 64, 64, 16},   // BC5
    {133, 1, 0, 0, 0, 128, 16},   // BC6H
    {134, 1, 0, 0, 0, 128, 16},   // BC7
    {161, 1, 2, 0, 0, 64, 8},     // ETC2_R8G8B8
    {161, 2, 2, 15, 0, 64, 8},    // ETC2_R8G8B8A1
    {161, 2, 15, 2, 64, 64, 16},  // ETC2_R8G8B8A8
    {161, 1, 0, 0, 0, 64, 8},     // EAC_R11
    {161, 2, 0, 1, 64, 64, 16},   // EAC_R11G11
    {162, 1, 0, 0, 0, 128, 16},   // ASTC
    {163, 1, 0, 0, 0, 64, 8},     // ETC1S
    {164, 1, 0, 0, 0, 64, 8},     // KELTCI
    {165, 1, 0, 0, 0, 64, 8},     // KELTCII
    {163, 2, 0, 15, 64, 64, 8},   // ETC1S_RGBA
    {166, 1, 0, 0, 0, 128, 16},   // UASTC_RGB
    {166, 1, 3, 0, 0, 128, 16},   // UASTC_RGBA
};
// This only checks that the row count matches the enum; it does not check the order.
static_assert(std::size(DFDSchemeTable) == std::size_t(DFDCompressionScheme::UASTC_RGBA) + 1);

DataFormatDescriptor Packed(std::initializer_list<uint32_t> channelIds, std::initializer_list<uint32_t> bits,
                            DFDSuffix suffix)
{
    // The channel count is taken from channelIds, so `bits` must have at least as many entries.
    return CreatePackedDFD(uint32_t(channelIds.size()), bits.begin(), channelIds.begin(), suffix);
}

// The fixed descriptor of E5B9G9R9: three 9-bit mantissas, each paired with
// the one 5-bit exponent at bit 27.
DataFormatDescriptor CreateSharedExponentDFD()
{
    // The UNORM header gives linear transfer and leaves the channel bytes without qualifiers.
    // There are six samples in a 4-byte texel.
    DataFormatDescriptor descriptor = CreateDFDHeader(6, 4, UNORM);
    for (uint32_t channel = 0; channel < 3; ++channel)
    {
        // Sample 2c is the mantissa of channel c (red, green, blue) at bit 9c, so red occupies the
        // lowest nine bits.
        SetSample(descriptor, 2 * channel, SampleWord(channel, 9, 9 * channel), 0, 256);
        // The exponent sample of every channel points at the same five bits.
        SetSample(descriptor, 2 * channel + 1, SampleWord(channel | DFDQualifierExponent, 5, 27), 0, 15);
    }
    return descriptor;
}

// Limits of the numeric types whose limits do not depend on the bit length:
// integers give 1 as the upper limit of the sample holding their lowest bit,
// floats the range -1 (0 when unsigned) to 1.
void GetFixedSampleLimits(DFDSuffix suffix, bool bottomSample, uint32_t& lower, uint32_t& upper)
{
    // USCALED, UINT and UFLOAT fall through as unsigned.
    const bool isSigned = suffix == SSCALED || suffix == SINT || suffix == SFLOAT;
    if (suffix == SFLOAT || suffix == UFLOAT)
    {
        lower = isSigned ? FloatBits(-1.0f) : FloatBits(0.0f);
        upper = FloatBits(1.0f);
    }
    else
    {
        // 0xFFFFFFFF is −1 as a 32-bit value, so signed integers get a lower limit of −1.
        lower = isSigned ? 0xFFFFFFFFu : 0;
        upper = bottomSample ? 1 : 0;
    }
}

// Suffixes of the VkFormat runs, in VkFormat order.
constexpr DFDSuffix ByteSuffixes[] = {UNORM, SNORM, USCALED, SSCALED, UINT, SINT, SRGB};
// For 16-bit formats, position 6 of each run is SFLOAT rather than SRGB.
constexpr DFDSuffix ShortSuffixes[] = {UNORM, SNORM, USCALED, SSCALED, UINT, SINT, SFLOAT};
// The index into this table is the offset within a run of three, mod 3.
constexpr DFDSuffix WideSuffixes[] = {UINT, SINT, SFLOAT};

// VkFormats 131 to 156: two per scheme, in this order.
struct CompressedPair
{
    DFDCompressionScheme scheme;
    DFDSuffix first;
    DFDSuffix second;
};
// VkFormat BC1_RGB_UNORM_BLOCK + k maps to entry k / 2. Even k takes `first` and odd k takes
// `second`.
constexpr CompressedPair CompressedPairs[] = {
    {DFDCompressionScheme::BC1_RGB, UNORM, SRGB},       {DFDCompressionScheme::BC1_RGBA, UNORM, SRGB},
    {DFDCompressionScheme::BC2, UNORM, SRGB},           {DFDCompressionScheme::BC3, UNORM, SRGB},
    {DFDCompressionScheme::BC4, UNORM, SNORM},          {DFDCompressionScheme::BC5, UNORM, SNORM},
    {DFDCompressionScheme::BC6H, UFLOAT, SFLOAT},       {DFDCompressionScheme::BC7, UNORM, SRGB},
    {DFDCompressionScheme::ETC2_R8G8B8, UNORM, SRGB},   {DFDCompressionScheme::ETC2_R8G8B8A1, UNORM, SRGB},
    {DFDCompressionScheme::ETC2_R8G8B8A8, UNORM, SRGB}, {DFDCompressionScheme::EAC_R11, UNORM, SNORM},
    {DFDCompressionScheme::EAC_R11G11, UNORM, SNORM},
};

// The 2D ASTC block sizes in VkFormat order.
constexpr uint8_t ASTCBlocks[][2] = {{4, 4}, {5, 4},  {5, 5},  {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                     {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};

// VkFormats the core API does not list yet (VK_EXT_4444_formats).
constexpr uint32_t VkA4R4G4B4 = 1000340000; // A4R4G4B4_UNORM_PACK16
// These formats lie outside the numbered VK ranges, so they are matched only in the switch.
constexpr uint32_t VkA4B4G4R4 = 1000340001; // A4B4G4R4_UNORM_PACK16

// Depth bits, stencil bits and texel bytes of D16_UNORM to D32_SFLOAT_S8_UINT.
constexpr uint8_t DepthStencilFormats[][3] = {{16, 0, 2}, {24, 0, 4}, {32, 0, 4}, {0, 8, 1},
                                              {16, 8, 3}, {24, 8, 4}, {32, 8, 5}};
} // namespace

// A few examples: red with SFLOAT gives 0 | 0x40 | 0x80 = 0xC0, alpha with SRGB gives 0x1F, and
// UNORM, USCALED and UINT leave the channel unchanged.
uint32_t SetChannelQualifiers(uint32_t channel, DFDSuffix suffix)
{
    switch (suffix)
    {
    case SNORM:
    case SSCALED:
    case SINT:
        return channel | DFDQualifierSigned;
    case SFLOAT:
        return channel | DFDQualifierSigned | DFDQualifierFloat;
    case UFLOAT:
        return channel | DFDQualifierFloat;
    case SRGB:
        // Alpha is stored linearly in sRGB formats.
        return channel == DFDChannelAlpha ? channel | DFDQualifierLinear : channel;
    default:
        return channel;
    }
}

// Word 6 (planes 4–7) stays zero from AllocateDFD. Writing bytesPlane0 into all of word 5 leaves
// planes 1–3 at zero only while it is below 256.
DataFormatDescriptor CreateDFDHeader(uint32_t samples, uint32_t bytesPlane0, DFDSuffix suffix)
{
    DataFormatDescriptor descriptor = AllocateDFD(samples);
    descriptor[DFDWordModel] = ModelWord(DFDModelRGBSDA, suffix);
    // A value of 0 means 1 × 1 × 1, because each dimension is stored minus one.
    descriptor[DFDWordBlockDimensions] = 0;
    descriptor[DFDWordBytesPlane0] = bytesPlane0;
    return descriptor;
}

void WriteDFDSample(DataFormatDescriptor& descriptor, uint32_t k, uint32_t channel, uint32_t bits,
                    uint32_t bitOffset, bool topSample, bool bottomSample, DFDSuffix suffix)
{
    // Callers number channels 0–3 in RGBA order, so channel id 3 cannot be written as itself.
    if (channel == 3)
        channel = DFDChannelAlpha;
    uint32_t lower = 0;
    uint32_t upper = 0;
    // For UNORM and SRGB the limits are 0 to 2^bits − 1; five bits, for instance, give an upper
    // limit of 31.
    if (suffix == UNORM || suffix == SRGB)
        upper = AllOnes(bits);
    else if (suffix == SNORM)
    {
        // A top sample drops the sign bit from its maximum, so 8 bits give 127. Above 32 bits the
        // upper limit is capped to the 32-bit signed maximum.
        upper = bits > 32 ? 0x7FFFFFFFu : AllOnes(topSample ? bits - 1 : bits);
        // A bottom sample gets the two's-complement negative, so 127 becomes 0xFFFFFF81 (−127).
        // Other samples get the bitwise complement.
        lower = bottomSample ? uint32_t(-upper) : ~upper;
    }
    else
        GetFixedSampleLimits(suffix, bottomSample, lower, upper);
    SetSample(descriptor, k, SampleWord(SetChannelQualifiers(channel, suffix), bits, bitOffset), lower, upper);
}

DataFormatDescriptor CreateUnpackedDFD(uint32_t channels, uint32_t bytesPerChannel, bool redBlueSwap,
                                       DFDSuffix suffix)
{
    DataFormatDescriptor descriptor = CreateDFDHeader(channels, channels * bytesPerChannel, suffix);
    for (uint32_t i = 0; i < channels; ++i)
    {
        uint32_t channel = i;
        // Indices 0 and 2 exchange places, so byte 0 of B8G8R8A8 is described as blue (2). Index 3
        // still becomes alpha in WriteDFDSample.
        if (redBlueSwap && (i == 0 || i == 2))
            channel = 2 - i;
        // Each channel is a single sample, so it is both top and bottom. Offsets grow by 8 ×
        // bytesPerChannel, so a 64-bit channel is 64 bits long and the fourth one starts at bit
        // 192.
        WriteDFDSample(descriptor, i, channel, 8 * bytesPerChannel, 8 * bytesPerChannel * i, true, true, suffix);
    }
    return descriptor;
}

DataFormatDescriptor CreatePackedDFD(uint32_t channels, const uint32_t bits[], const uint32_t channelIds[],
                                     DFDSuffix suffix)
{
    // This case ignores `bits`, `channelIds` and `suffix` entirely.
    if (channels == 6)
        return CreateSharedExponentDFD();
    // The result is empty for zero channels and for five channels or more, except for six.
    if (channels == 0 || channels > 4)
        return {};
    uint32_t totalBits = 0;
    for (uint32_t i = 0; i < channels; ++i)
        totalBits += bits[i];
    // The byte count is the sum of bits divided by 8: 5 + 6 + 5 = 16 bits gives 2 bytes.
    DataFormatDescriptor descriptor = CreateDFDHeader(channels, totalBits / 8, suffix);
    uint32_t bitOffset = 0;
    for (uint32_t i = 0; i < channels; ++i)
    {
        WriteDFDSample(descriptor, i, channelIds[i], bits[i], bitOffset, true, true, suffix);
        bitOffset += bits[i];
    }
    return descriptor;
}

DataFormatDescriptor CreateDepthStencilDFD(uint32_t depthBits, uint32_t stencilBits, uint32_t texelBytes)
{
    // One sample is allocated for each of depth and stencil that is present, so S8_UINT alone has
    // a single sample.
    const uint32_t samples = (depthBits > 0 ? 1 : 0) + (stencilBits > 0 ? 1 : 0);
    DataFormatDescriptor descriptor = CreateDFDHeader(samples, texelBytes, UNORM);
    uint32_t k = 0;
    // 32-bit depth is treated as signed float with limits −1.0 to 1.0. Any other depth is
    // unsigned, so 24 bits give an upper limit of 0xFFFFFF.
    if (depthBits == 32)
        SetSample(descriptor, k++,
                  SampleWord(DFDChannelDepth | DFDQualifierSigned | DFDQualifierFloat, 32, 0), FloatBits(-1.0f),
                  FloatBits(1.0f));
    else if (depthBits > 0)
        SetSample(descriptor, k++, SampleWord(DFDChannelDepth, depthBits, 0), 0, AllOnes(depthBits));
    // Stencil sits directly above the depth bits with limits 0 to 1. For D32_SFLOAT_S8_UINT that
    // puts it at bit 32 of a 5-byte texel.
    if (stencilBits > 0)
        SetSample(descriptor, k, SampleWord(DFDChannelStencil, stencilBits, depthBits), 0, 1);
    return descriptor;
}

DataFormatDescriptor CreateCompressedDFD(DFDCompressionScheme scheme, uint32_t blockWidth, uint32_t blockHeight,
                                         uint32_t blockDepth, DFDSuffix suffix)
{
    // An out-of-range scheme or any zero dimension gives an empty result. Each dimension must also
    // be at most 256 so that it fits its byte.
    if (std::size_t(scheme) >= std::size(DFDSchemeTable) || blockWidth == 0 || blockHeight == 0 || blockDepth == 0)
        return {};
    const DFDSchemeRow& row = DFDSchemeTable[std::size_t(scheme)];
    DataFormatDescriptor descriptor = AllocateDFD(row.samples);
    descriptor[DFDWordModel] = ModelWord(row.colourModel, suffix);
    // For example, 4 × 4 × 1 gives 3 | 3 << 8 | 0 << 16 = 0x0303.
    descriptor[DFDWordBlockDimensions] = (blockWidth - 1) | (blockHeight - 1) << 8 | (blockDepth - 1) << 16;
    descriptor[DFDWordBytesPlane0] = row.bytes;

    // Block samples span the whole 32-bit range of their numeric type.
    uint32_t lower = 0;
    uint32_t upper = 0xFFFFFFFFu;
    // For SNORM the full 32-bit signed range is used. UNORM and SRGB keep 0 to 0xFFFFFFFF. The
    // remaining suffixes take the fixed limits as bottom samples, so integers get an upper limit
    // of 1 and floats ±1.0.
    if (suffix == SNORM)
    {
        lower = 0x80000000u;
        upper = 0x7FFFFFFFu;
    }
    else if (suffix != UNORM && suffix != SRGB)
        GetFixedSampleLimits(suffix, true, lower, upper);
    // When the first channel is alpha (15), as for BC2 and BC3 with SRGB, it gains the linear
    // qualifier.
    SetSample(descriptor, 0, SampleWord(SetChannelQualifiers(row.firstChannel, suffix), row.bits, 0), lower, upper);
    // Only two-sample rows write a second sample, which uses the same bit length at
    // row.secondBitOffset.
    if (row.samples == 2)
        SetSample(descriptor, 1,
                  SampleWord(SetChannelQualifiers(row.secondChannel, suffix), row.bits, row.secondBitOffset), lower,
                  upper);
    return descriptor;
}

DataFormatDescriptor CreateDFDForVkFormat(uint32_t vkFormat)
{
    const uint32_t vk = vkFormat;
    // Channel ids of the packed formats from the lowest bit upwards.
    switch (vk)
    {
    // The lists run from the lowest bit upward, so the low four bits of R4G4 are green (1).
    case VK::R4G4_UNORM_PACK8: return Packed({1, 0}, {4, 4}, UNORM);
    case VK::R4G4B4A4_UNORM_PACK16: return Packed({3, 2, 1, 0}, {4, 4, 4, 4}, UNORM);
    case VK::B4G4R4A4_UNORM_PACK16: return Packed({3, 0, 1, 2}, {4, 4, 4, 4}, UNORM);
    // The low five bits hold blue, the next six green and the top five red.
    case VK::R5G6B5_UNORM_PACK16: return Packed({2, 1, 0}, {5, 6, 5}, UNORM);
    case VK::B5G6R5_UNORM_PACK16: return Packed({0, 1, 2}, {5, 6, 5}, UNORM);
    case VK::R5G5B5A1_UNORM_PACK16: return Packed({3, 2, 1, 0}, {1, 5, 5, 5}, UNORM);
    case VK::B5G5R5A1_UNORM_PACK16: return Packed({3, 0, 1, 2}, {1, 5, 5, 5}, UNORM);
    case VK::A1R5G5B5_UNORM_PACK16: return Packed({2, 1, 0, 3}, {5, 5, 5, 1}, UNORM);
    // Red gets 11 bits at bit 0, green 11 bits at bit 11 and blue 10 bits at bit 22, with float
    // limits 0.0 to 1.0.
    case VK::B10G11R11_UFLOAT_PACK32: return Packed({0, 1, 2}, {11, 11, 10}, UFLOAT);
    case VK::E5B9G9R9_UFLOAT_PACK32: return CreateSharedExponentDFD();
    // Channel id 3 here is alpha in the low four bits, and it becomes 15 in WriteDFDSample.
    case VkA4R4G4B4: return Packed({2, 1, 0, 3}, {4, 4, 4, 4}, UNORM);
    case VkA4B4G4R4: return Packed({0, 1, 2, 3}, {4, 4, 4, 4}, UNORM);
    default: break;
    }

    // R8 to B8G8R8A8: runs of seven of 1, 2, 3, 3 (BGR), 4 and 4 (BGRA) bytes.
    if (vk >= VK::R8_UNORM && vk < VK::A8B8G8R8_UNORM_PACK32)
    {
        // This range relies on the VK values forming six consecutive runs of seven.
        constexpr uint32_t Channels[] = {1, 2, 3, 3, 4, 4};
        // As an example, offset 30 gives run 4, which is four channels with suffix ByteSuffixes[30
        // % 7], that is USCALED.
        const uint32_t run = (vk - VK::R8_UNORM) / 7;
        return CreateUnpackedDFD(Channels[run], 1, run == 3 || run == 5, ByteSuffixes[(vk - VK::R8_UNORM) % 7]);
    }
    if (vk >= VK::A8B8G8R8_UNORM_PACK32 && vk < VK::A2R10G10B10_UNORM_PACK32)
        return Packed({0, 1, 2, 3}, {8, 8, 8, 8}, ByteSuffixes[vk - VK::A8B8G8R8_UNORM_PACK32]);
    if (vk >= VK::A2R10G10B10_UNORM_PACK32 && vk < VK::A2B10G10R10_UNORM_PACK32)
        return Packed({2, 1, 0, 3}, {10, 10, 10, 2}, ByteSuffixes[vk - VK::A2R10G10B10_UNORM_PACK32]);
    if (vk >= VK::A2B10G10R10_UNORM_PACK32 && vk < VK::R16_UNORM)
        return Packed({0, 1, 2, 3}, {10, 10, 10, 2}, ByteSuffixes[vk - VK::A2B10G10R10_UNORM_PACK32]);
    // R16 to R16G16B16A16: runs of seven of 1 to 4 channels.
    if (vk >= VK::R16_UNORM && vk < VK::R32_UINT)
        return CreateUnpackedDFD((vk - VK::R16_UNORM) / 7 + 1, 2, false,
                                 ShortSuffixes[(vk - VK::R16_UNORM) % 7]);
    // R32 to R64G64B64A64: runs of three of 1 to 4 channels, 4 then 8 bytes.
    if (vk >= VK::R32_UINT && vk < VK::B10G11R11_UFLOAT_PACK32)
    {
        // Runs 0–3 are 32-bit formats with one to four channels, and runs 4–7 are the 64-bit ones.
        // For example, offset 14 gives run 4, which is one 8-byte channel of type WideSuffixes[2]
        // (SFLOAT).
        const uint32_t run = (vk - VK::R32_UINT) / 3;
        return CreateUnpackedDFD(run % 4 + 1, run < 4 ? 4 : 8, false, WideSuffixes[(vk - VK::R32_UINT) % 3]);
    }
    if (vk >= VK::D16_UNORM && vk < VK::BC1_RGB_UNORM_BLOCK)
    {
        // Rows follow the VK order from D16_UNORM, one row per format.
        const uint8_t* f = DepthStencilFormats[vk - VK::D16_UNORM];
        return CreateDepthStencilDFD(f[0], f[1], f[2]);
    }
    if (vk >= VK::BC1_RGB_UNORM_BLOCK && vk < VK::ASTC_4x4_UNORM_BLOCK)
    {
        const uint32_t k = vk - VK::BC1_RGB_UNORM_BLOCK;
        // For example, k = 13 selects pair 6 (BC6H), and because k is odd the suffix is SFLOAT.
        const CompressedPair& pair = CompressedPairs[k / 2];
        return CreateCompressedDFD(pair.scheme, 4, 4, 1, k % 2 == 0 ? pair.first : pair.second);
    }
    if (vk >= VK::ASTC_4x4_UNORM_BLOCK && vk < VK::ASTC_4x4_UNORM_BLOCK + 2 * std::size(ASTCBlocks))
    {
        // Each block size has a UNORM format followed by an SRGB one. Offset 5 gives entry 2 (5 ×
        // 5), and since 5 is odd the suffix is SRGB.
        const uint8_t* block = ASTCBlocks[(vk - VK::ASTC_4x4_UNORM_BLOCK) / 2];
        return CreateCompressedDFD(DFDCompressionScheme::ASTC, block[0], block[1], 1,
                                   (vk - VK::ASTC_4x4_UNORM_BLOCK) % 2 == 0 ? UNORM : SRGB);
    }
    if (vk >= VK::ASTC_4x4_SFLOAT_BLOCK_EXT && vk < VK::ASTC_4x4_SFLOAT_BLOCK_EXT + std::size(ASTCBlocks))
    {
        // The SFLOAT run has one format per block size, so the offset indexes the table directly.
        const uint8_t* block = ASTCBlocks[vk - VK::ASTC_4x4_SFLOAT_BLOCK_EXT];
        return CreateCompressedDFD(DFDCompressionScheme::ASTC, block[0], block[1], 1, SFLOAT);
    }
    // KELTCI 8 x 4 (2 bpp), KELTCI 4 x 4, KELTCII 8 x 4, KELTCII 4 x 4;
    // UNORM, then the same four in SRGB.
    if (vk >= VK::KELTC1_2BPP_UNORM_BLOCK_ZYR && vk < VK::KELTC1_2BPP_UNORM_BLOCK_ZYR + 8)
    {
        // For example, k = 7 gives KELTCII with 4 × 4 blocks and SRGB, since 7 % 4 is at least 2,
        // 7 is odd and 7 ≥ 4.
        const uint32_t k = vk - VK::KELTC1_2BPP_UNORM_BLOCK_ZYR;
        return CreateCompressedDFD(k % 4 < 2 ? DFDCompressionScheme::KELTCI : DFDCompressionScheme::KELTCII,
                                   k % 2 == 0 ? 8 : 4, 4, 1, k < 4 ? UNORM : SRGB);
    }
    // Any value outside every range above, and not matched by the switch, gives an empty
    // descriptor.
    return {};
}

} // namespace keltexture
