// Vulkan format table.
//
// Vulkan spells whole-byte formats in memory order (VK_FORMAT_B8G8R8A8_UNORM
// is bytes B, G, R, A) and packed formats (*_PACKnn) from the most significant
// bit down, which is how the library lays out lanes and packed words. Only
// A8B8G8R8_*_PACK32 needs care: as a packed word it is the 32-bit layout of
// the integer channel types, not the byte lanes. The USCALED and SSCALED
// formats read back as the normalised channel types.
#include "GraphicsAPI/FormatTables.h"

namespace keltexture
{

namespace
{

constexpr SpaceMatch Lin = SpaceMatch::Linear;
constexpr SpaceMatch SRGB = SpaceMatch::SRGB;

// The seven forms of a whole-byte format, in VkFormat order: UNORM, SNORM,
// USCALED, SSCALED, UINT, SINT, SRGB. use is Map for formats that are written
// and ReadAs for those only read. srgbUse is Map where sRGB data is written as
// the SRGB form (UNORM then serves the linear space, unormSpace Lin) and ReadAs
// where the UNORM form serves every colour space (unormSpace SpaceMatch::Any).
#define VORLUNE_VK_BYTE_FORMATS(name, pixelType, use, srgbUse, unormSpace)                                       \
    use(pixelType, UnsignedByteNorm, VK::name##_UNORM, unormSpace),                                              \
        use(pixelType, SignedByteNorm, VK::name##_SNORM, SpaceMatch::Any),                                       \
        ReadAs(pixelType, UnsignedByteNorm, VK::name##_USCALED), ReadAs(pixelType, SignedByteNorm, VK::name##_SSCALED), \
        use(pixelType, UnsignedByte, VK::name##_UINT, SpaceMatch::Any),                                          \
        use(pixelType, SignedByte, VK::name##_SINT, SpaceMatch::Any),                                            \
        srgbUse(pixelType, UnsignedByteNorm, VK::name##_SRGB, SRGB)

// The seven forms of a 16-bit format: UNORM, SNORM, USCALED, SSCALED, UINT,
// SINT, SFLOAT.
#define VORLUNE_VK_SHORT_FORMATS(name, pixelType, use)                                                              \
    use(pixelType, UnsignedShortNorm, VK::name##_UNORM, SpaceMatch::Any),                                          \
        use(pixelType, SignedShortNorm, VK::name##_SNORM, SpaceMatch::Any),                                        \
        ReadAs(pixelType, UnsignedShortNorm, VK::name##_USCALED),                                                  \
        ReadAs(pixelType, SignedShortNorm, VK::name##_SSCALED),                                                    \
        use(pixelType, UnsignedShort, VK::name##_UINT, SpaceMatch::Any),                                           \
        use(pixelType, SignedShort, VK::name##_SINT, SpaceMatch::Any),                                             \
        use(pixelType, SignedFloat, VK::name##_SFLOAT, SpaceMatch::Any)

// The three forms of a 32-bit format: UINT, SINT, SFLOAT.
#define VORLUNE_VK_INT_FORMATS(name, pixelType, use)                                                       \
    use(pixelType, UnsignedInteger, VK::name##_UINT), use(pixelType, SignedInteger, VK::name##_SINT), \
        use(pixelType, SignedFloat, VK::name##_SFLOAT)

constexpr ChannelTypeSet NotFloat = AnyType & ~Types({SignedFloat});

constexpr APIFormatRow VulkanRows[] = {
    // The RGB forms of the first-generation KELTC blocks share the RGBA formats.
    WriteAs(KELTCI_2bpp_RGB, AnyType, VK::KELTC1_2BPP_UNORM_BLOCK_ZYR, Lin),
    WriteAs(KELTCI_2bpp_RGB, AnyType, VK::KELTC1_2BPP_SRGB_BLOCK_ZYR, SRGB),
    MapTypes(KELTCI_2bpp_RGBA, AnyType, UnsignedByteNorm, VK::KELTC1_2BPP_UNORM_BLOCK_ZYR, Lin),
    MapTypes(KELTCI_2bpp_RGBA, AnyType, UnsignedByteNorm, VK::KELTC1_2BPP_SRGB_BLOCK_ZYR, SRGB),
    WriteAs(KELTCI_4bpp_RGB, AnyType, VK::KELTC1_4BPP_UNORM_BLOCK_ZYR, Lin),
    WriteAs(KELTCI_4bpp_RGB, AnyType, VK::KELTC1_4BPP_SRGB_BLOCK_ZYR, SRGB),
    MapTypes(KELTCI_4bpp_RGBA, AnyType, UnsignedByteNorm, VK::KELTC1_4BPP_UNORM_BLOCK_ZYR, Lin),
    MapTypes(KELTCI_4bpp_RGBA, AnyType, UnsignedByteNorm, VK::KELTC1_4BPP_SRGB_BLOCK_ZYR, SRGB),
    MapTypes(KELTCII_2bpp, AnyType, UnsignedByteNorm, VK::KELTC2_2BPP_UNORM_BLOCK_ZYR, Lin),
    MapTypes(KELTCII_2bpp, AnyType, UnsignedByteNorm, VK::KELTC2_2BPP_SRGB_BLOCK_ZYR, SRGB),
    MapTypes(KELTCII_4bpp, AnyType, UnsignedByteNorm, VK::KELTC2_4BPP_UNORM_BLOCK_ZYR, Lin),
    MapTypes(KELTCII_4bpp, AnyType, UnsignedByteNorm, VK::KELTC2_4BPP_SRGB_BLOCK_ZYR, SRGB),

    // BC1 is written with alpha; both forms read back as DXT1.
    MapTypes(DXT1, AnyType, UnsignedByteNorm, VK::BC1_RGBA_UNORM_BLOCK, Lin),
    MapTypes(DXT1, AnyType, UnsignedByteNorm, VK::BC1_RGBA_SRGB_BLOCK, SRGB),
    ReadAs(DXT1, UnsignedByteNorm, VK::BC1_RGB_UNORM_BLOCK),
    ReadAs(DXT1, UnsignedByteNorm, VK::BC1_RGB_SRGB_BLOCK, SRGB),
    WriteAs(DXT2, AnyType, VK::BC2_UNORM_BLOCK, Lin),
    WriteAs(DXT2, AnyType, VK::BC2_SRGB_BLOCK, SRGB),
    MapTypes(DXT3, AnyType, UnsignedByteNorm, VK::BC2_UNORM_BLOCK, Lin),
    MapTypes(DXT3, AnyType, UnsignedByteNorm, VK::BC2_SRGB_BLOCK, SRGB),
    WriteAs(DXT4, AnyType, VK::BC3_UNORM_BLOCK, Lin),
    WriteAs(DXT4, AnyType, VK::BC3_SRGB_BLOCK, SRGB),
    MapTypes(DXT5, AnyType, UnsignedByteNorm, VK::BC3_UNORM_BLOCK, Lin),
    MapTypes(DXT5, AnyType, UnsignedByteNorm, VK::BC3_SRGB_BLOCK, SRGB),
    MapTypes(VorlunePixelFormatBC4, UnsignedTypes, UnsignedByteNorm, VK::BC4_UNORM_BLOCK),
    MapTypes(VorlunePixelFormatBC4, SignedTypes, SignedByteNorm, VK::BC4_SNORM_BLOCK),
    MapTypes(VorlunePixelFormatBC5, UnsignedTypes, UnsignedByteNorm, VK::BC5_UNORM_BLOCK),
    MapTypes(VorlunePixelFormatBC5, SignedTypes, SignedByteNorm, VK::BC5_SNORM_BLOCK),
    ReadAs(VorlunePixelFormatBC6, UnsignedFloat, VK::BC6H_UFLOAT_BLOCK),
    ReadAs(VorlunePixelFormatBC6, SignedFloat, VK::BC6H_SFLOAT_BLOCK),
    ReadAs(VorlunePixelFormatBC7, UnsignedByteNorm, VK::BC7_UNORM_BLOCK),
    ReadAs(VorlunePixelFormatBC7, UnsignedByteNorm, VK::BC7_SRGB_BLOCK, SRGB),
    MapTypes(SharedExponentR9G9B9E5, AnyType, UnsignedFloat, VK::E5B9G9R9_UFLOAT_PACK32),
    MapTypes(ETC2_RGB, AnyType, UnsignedByteNorm, VK::ETC2_R8G8B8_UNORM_BLOCK, Lin),
    MapTypes(ETC2_RGB, AnyType, UnsignedByteNorm, VK::ETC2_R8G8B8_SRGB_BLOCK, SRGB),
    MapTypes(ETC2_RGBA, AnyType, UnsignedByteNorm, VK::ETC2_R8G8B8A8_UNORM_BLOCK, Lin),
    MapTypes(ETC2_RGBA, AnyType, UnsignedByteNorm, VK::ETC2_R8G8B8A8_SRGB_BLOCK, SRGB),
    MapTypes(ETC2_RGB_A1, AnyType, UnsignedByteNorm, VK::ETC2_R8G8B8A1_UNORM_BLOCK, Lin),
    MapTypes(ETC2_RGB_A1, AnyType, UnsignedByteNorm, VK::ETC2_R8G8B8A1_SRGB_BLOCK, SRGB),
    MapTypes(EAC_R11, UnsignedTypes, UnsignedByteNorm, VK::EAC_R11_UNORM_BLOCK),
    MapTypes(EAC_R11, SignedTypes, SignedByteNorm, VK::EAC_R11_SNORM_BLOCK),
    MapTypes(EAC_RG11, UnsignedTypes, UnsignedByteNorm, VK::EAC_R11G11_UNORM_BLOCK),
    MapTypes(EAC_RG11, SignedTypes, SignedByteNorm, VK::EAC_R11G11_SNORM_BLOCK),
#define VORLUNE_VK_ASTC(size)                                                                          \
    MapTypes(ASTC_##size, NotFloat, UnsignedByteNorm, VK::ASTC_##size##_UNORM_BLOCK, Lin),             \
        Map(ASTC_##size, SignedFloat, VK::ASTC_##size##_SFLOAT_BLOCK_EXT, Lin),                        \
        MapTypes(ASTC_##size, AnyType, UnsignedByteNorm, VK::ASTC_##size##_SRGB_BLOCK, SRGB)
    VORLUNE_VK_ASTC(4x4), VORLUNE_VK_ASTC(5x4), VORLUNE_VK_ASTC(5x5), VORLUNE_VK_ASTC(6x5),
    VORLUNE_VK_ASTC(6x6), VORLUNE_VK_ASTC(8x5), VORLUNE_VK_ASTC(8x6), VORLUNE_VK_ASTC(8x8),
    VORLUNE_VK_ASTC(10x5), VORLUNE_VK_ASTC(10x6), VORLUNE_VK_ASTC(10x8), VORLUNE_VK_ASTC(10x10),
    VORLUNE_VK_ASTC(12x10), VORLUNE_VK_ASTC(12x12),
#undef VORLUNE_VK_ASTC

    // Uncompressed formats, written and read.
    VORLUNE_VK_BYTE_FORMATS(R8, Px("r8"), Map, ReadAs, SpaceMatch::Any),
    VORLUNE_VK_SHORT_FORMATS(R16, Px("r16"), Map),
    VORLUNE_VK_INT_FORMATS(R32, Px("r32"), Map),
    VORLUNE_VK_BYTE_FORMATS(R8G8, Px("r8g8"), Map, ReadAs, SpaceMatch::Any),
    VORLUNE_VK_SHORT_FORMATS(R16G16, Px("r16g16"), Map),
    VORLUNE_VK_INT_FORMATS(R32G32, Px("r32g32"), Map),
    MapTypes(Px("b10g11r11"), AnyType, UnsignedFloat, VK::B10G11R11_UFLOAT_PACK32),
    MapTypes(Px("r5g6b5"), AnyType, UnsignedShortNorm, VK::R5G6B5_UNORM_PACK16),
    VORLUNE_VK_BYTE_FORMATS(R8G8B8, Px("r8g8b8"), Map, Map, Lin),
    VORLUNE_VK_INT_FORMATS(R32G32B32, Px("r32g32b32"), Map),
    MapTypes(Px("a1r5g5b5"), AnyType, UnsignedShortNorm, VK::A1R5G5B5_UNORM_PACK16),
    VORLUNE_VK_BYTE_FORMATS(B8G8R8A8, Px("b8g8r8a8"), Map, Map, Lin),
    MapTypes(Px("r5g5b5a1"), AnyType, UnsignedShortNorm, VK::R5G5B5A1_UNORM_PACK16),
    MapTypes(Px("r4g4b4a4"), AnyType, UnsignedShortNorm, VK::R4G4B4A4_UNORM_PACK16),
    VORLUNE_VK_BYTE_FORMATS(R8G8B8A8, Px("r8g8b8a8"), Map, Map, Lin),
    VORLUNE_VK_SHORT_FORMATS(R16G16B16A16, Px("r16g16b16a16"), Map),
    VORLUNE_VK_INT_FORMATS(R32G32B32A32, Px("r32g32b32a32"), Map),

    // Read only: depth and stencil, 64-bit channels, reduced precision and the
    // remaining orders. Every channel type is as wide as the texel's storage:
    // a 16-bit lane takes a 16-bit type, a packed word of 24 or 32 bits the
    // 32-bit types, as the A8B8G8R8 words below.
    ReadAs(Px("d16"), UnsignedShortNorm, VK::D16_UNORM),
    ReadAs(Px("d32"), SignedFloat, VK::D32_SFLOAT),
    ReadAs(Px("s8"), UnsignedByte, VK::S8_UINT),
    ReadAs(Px("d16s8"), UnsignedIntegerNorm, VK::D16_UNORM_S8_UINT),
    ReadAs(Px("d24s8"), UnsignedIntegerNorm, VK::D24_UNORM_S8_UINT),
    ReadAs(Px("d32s8x24"), SignedFloat, VK::D32_SFLOAT_S8_UINT),
    ReadAs(Px("x8d24"), UnsignedIntegerNorm, VK::X8_D24_UNORM_PACK32),
    VORLUNE_VK_INT_FORMATS(R64, Px("r64"), ReadAs),
    VORLUNE_VK_INT_FORMATS(R64G64, Px("r64g64"), ReadAs),
    VORLUNE_VK_INT_FORMATS(R64G64B64, Px("r64g64b64"), ReadAs),
    VORLUNE_VK_INT_FORMATS(R64G64B64A64, Px("r64g64b64a64"), ReadAs),
    ReadAs(Px("r4g4"), UnsignedByteNorm, VK::R4G4_UNORM_PACK8),
    ReadAs(Px("r10x6"), UnsignedShortNorm, VK::R10X6_UNORM_PACK16),
    ReadAs(Px("r12x4"), UnsignedShortNorm, VK::R12X4_UNORM_PACK16),
    // Two 16-bit words, red in the first: as one packed word, green leads.
    ReadAs(Px("g10x6r10x6"), UnsignedShortNorm, VK::R10X6G10X6_UNORM_2PACK16),
    ReadAs(Px("g12x4r12x4"), UnsignedShortNorm, VK::R12X4G12X4_UNORM_2PACK16),
    ReadAs(Px("b5g6r5"), UnsignedShortNorm, VK::B5G6R5_UNORM_PACK16),
    ReadAs(Px("b4g4r4a4"), UnsignedShortNorm, VK::B4G4R4A4_UNORM_PACK16),
    ReadAs(Px("b5g5r5a1"), UnsignedShortNorm, VK::B5G5R5A1_UNORM_PACK16),
    VORLUNE_VK_BYTE_FORMATS(B8G8R8, Px("b8g8r8"), ReadAs, ReadAs, SpaceMatch::Any),
    VORLUNE_VK_SHORT_FORMATS(R16G16B16, Px("r16g16b16"), ReadAs),
    // Packed 32-bit words: alpha in the top byte, so the integer channel types.
    ReadAs(Px("a8b8g8r8"), UnsignedIntegerNorm, VK::A8B8G8R8_UNORM_PACK32),
    ReadAs(Px("a8b8g8r8"), SignedIntegerNorm, VK::A8B8G8R8_SNORM_PACK32),
    ReadAs(Px("a8b8g8r8"), UnsignedIntegerNorm, VK::A8B8G8R8_USCALED_PACK32),
    ReadAs(Px("a8b8g8r8"), SignedIntegerNorm, VK::A8B8G8R8_SSCALED_PACK32),
    ReadAs(Px("a8b8g8r8"), UnsignedInteger, VK::A8B8G8R8_UINT_PACK32),
    ReadAs(Px("a8b8g8r8"), SignedInteger, VK::A8B8G8R8_SINT_PACK32),
    ReadAs(Px("a8b8g8r8"), UnsignedIntegerNorm, VK::A8B8G8R8_SRGB_PACK32, SRGB),
    ReadAs(Px("a2b10g10r10"), UnsignedIntegerNorm, VK::A2B10G10R10_UNORM_PACK32),
    ReadAs(Px("a2b10g10r10"), SignedIntegerNorm, VK::A2B10G10R10_SNORM_PACK32),
    ReadAs(Px("a2b10g10r10"), UnsignedIntegerNorm, VK::A2B10G10R10_USCALED_PACK32),
    ReadAs(Px("a2b10g10r10"), SignedIntegerNorm, VK::A2B10G10R10_SSCALED_PACK32),
    ReadAs(Px("a2b10g10r10"), UnsignedInteger, VK::A2B10G10R10_UINT_PACK32),
    ReadAs(Px("a2b10g10r10"), SignedInteger, VK::A2B10G10R10_SINT_PACK32),
    ReadAs(Px("a2r10g10b10"), UnsignedIntegerNorm, VK::A2R10G10B10_UNORM_PACK32),
    ReadAs(Px("a2r10g10b10"), SignedIntegerNorm, VK::A2R10G10B10_SNORM_PACK32),
    ReadAs(Px("a2r10g10b10"), UnsignedIntegerNorm, VK::A2R10G10B10_USCALED_PACK32),
    ReadAs(Px("a2r10g10b10"), SignedIntegerNorm, VK::A2R10G10B10_SSCALED_PACK32),
    ReadAs(Px("a2r10g10b10"), UnsignedInteger, VK::A2R10G10B10_UINT_PACK32),
    ReadAs(Px("a2r10g10b10"), SignedInteger, VK::A2R10G10B10_SINT_PACK32),
};

#undef VORLUNE_VK_BYTE_FORMATS
#undef VORLUNE_VK_SHORT_FORMATS
#undef VORLUNE_VK_INT_FORMATS

} // namespace

std::span<const APIFormatRow> GetVulkanFormatRows() { return VulkanRows; }

bool GetVulkanFormat(PixelType pixelType, uint32_t channelType, uint32_t colourSpace, uint32_t& vkFormat)
{
    return WriteAPIFormat(VulkanRows, pixelType, channelType, colourSpace, vkFormat);
}

bool GetFormatFromVulkan(PixelType& pixelType, uint32_t& channelType, uint32_t& colourSpace, uint32_t vkFormat)
{
    return ReadAPIFormat(VulkanRows, vkFormat, pixelType, channelType, colourSpace);
}

} // namespace keltexture
