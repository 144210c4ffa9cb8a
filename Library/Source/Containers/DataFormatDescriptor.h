// Data-format descriptors for KTX 2.0 files: a u32 total size followed by one
// Khronos basic descriptor block (version 2), little-endian, as u32 words.
//
//   word 0       total size in bytes, 28 + 16 x samples
//   word 1       vendor 0, descriptor type 0 (the Khronos basic block)
//   word 2       version 2 | block size (24 + 16 x samples) << 16
//   word 3       colour model | primaries << 8 | transfer << 16 | flags << 24
//   word 4       texel block dimensions, each minus 1, one byte each
//   words 5, 6   bytes of planes 0 to 7
//   7 + 4k ...   sample k: bit offset | (bit length - 1) << 16 | channel << 24,
//                positions (always 0), lower value, upper value
//
// Each builder returns a new descriptor, empty when it has none to give.
#pragma once

#include <cstdint>
#include <vector>

namespace keltexture
{

using DataFormatDescriptor = std::vector<uint32_t>;

// The numeric type of a format, as the suffix of its VkFormat name.
enum class DFDSuffix : uint32_t
{
    UNORM,
    SNORM,
    USCALED,
    SSCALED,
    UINT,
    SINT,
    SFLOAT,
    UFLOAT,
    SRGB,
};

// The block-compressed schemes; each row of the scheme table.
enum class DFDCompressionScheme : uint32_t
{
    BC1_RGB,
    BC1_RGBA,
    BC2,
    BC3,
    BC4,
    BC5,
    BC6H,
    BC7,
    ETC2_R8G8B8,
    ETC2_R8G8B8A1,
    ETC2_R8G8B8A8,
    EAC_R11,
    EAC_R11G11,
    ASTC,
    ETC1S,
    KELTCI,
    KELTCII,
    // ETC1S data with a separate alpha slice (colour slice channel 0, alpha
    // slice channel 15 at bit 64).
    ETC1S_RGBA,
    // UASTC blocks under the UASTC channel ids 0 (RGB) and 3 (RGBA).
    UASTC_RGB,
    UASTC_RGBA,
};

// Colour models, channel ids and qualifier bits of the descriptor block.
constexpr uint32_t DFDModelRGBSDA = 1;
constexpr uint32_t DFDModelUASTC = 166;
constexpr uint32_t DFDPrimariesBT709 = 1;
constexpr uint32_t DFDTransferLinear = 1;
constexpr uint32_t DFDTransferSRGB = 2;
constexpr uint32_t DFDChannelRed = 0;
constexpr uint32_t DFDChannelGreen = 1;
constexpr uint32_t DFDChannelBlue = 2;
constexpr uint32_t DFDChannelStencil = 13;
constexpr uint32_t DFDChannelDepth = 14;
constexpr uint32_t DFDChannelAlpha = 15;
constexpr uint32_t DFDQualifierLinear = 0x10;
constexpr uint32_t DFDQualifierExponent = 0x20;
constexpr uint32_t DFDQualifierSigned = 0x40;
constexpr uint32_t DFDQualifierFloat = 0x80;

// Bytes of a descriptor with `samples` samples, and word offsets inside it.
constexpr uint32_t DFDSizeForSamples(uint32_t samples) { return 28 + 16 * samples; }
constexpr uint32_t DFDWordModel = 3;
constexpr uint32_t DFDWordBlockDimensions = 4;
constexpr uint32_t DFDWordBytesPlane0 = 5;
constexpr uint32_t DFDSampleWord(uint32_t sample) { return 7 + 4 * sample; }

// The channel byte with its qualifier bits: signed for SNORM, SSCALED and
// SINT, signed float for SFLOAT, float for UFLOAT; SRGB marks alpha linear.
uint32_t SetChannelQualifiers(uint32_t channel, DFDSuffix suffix);

// Words 0 to 6 for `samples` samples of the RGBSDA model (BT.709, sRGB or
// linear transfer by suffix, 1 x 1 x 1 blocks); the samples are left zero.
DataFormatDescriptor CreateDFDHeader(uint32_t samples, uint32_t bytesPlane0, DFDSuffix suffix);

// Fills sample k. Channel 3 is written as alpha (15). `topSample` and
// `bottomSample` say whether this sample holds the top and bottom bits of its
// channel, which decide the limits of signed and integer formats.
void WriteDFDSample(DataFormatDescriptor& descriptor, uint32_t k, uint32_t channel, uint32_t bits,
                    uint32_t bitOffset, bool topSample, bool bottomSample, DFDSuffix suffix);

// `channels` channels of `bytesPerChannel` bytes each in channel order, red
// and blue exchanged when asked.
DataFormatDescriptor CreateUnpackedDFD(uint32_t channels, uint32_t bytesPerChannel, bool redBlueSwap,
                                       DFDSuffix suffix);
// Up to four channels packed from the lowest bit upwards: channelIds[i] with
// bits[i] bits. Six channels give the shared-exponent E5B9G9R9 descriptor.
DataFormatDescriptor CreatePackedDFD(uint32_t channels, const uint32_t bits[], const uint32_t channelIds[],
                                     DFDSuffix suffix);
// Depth (32 bits: float) and stencil parts of a texel of `texelBytes` bytes.
DataFormatDescriptor CreateDepthStencilDFD(uint32_t depthBits, uint32_t stencilBits, uint32_t texelBytes);
// A block-compressed scheme with the given block dimensions.
DataFormatDescriptor CreateCompressedDFD(DFDCompressionScheme scheme, uint32_t blockWidth, uint32_t blockHeight,
                                         uint32_t blockDepth, DFDSuffix suffix);
// The descriptor of a VkFormat; empty for a VkFormat without one.
DataFormatDescriptor CreateDFDForVkFormat(uint32_t vkFormat);

} // namespace keltexture
