// OpenGL / OpenGL ES format table.
//
// Uncompressed rows carry the sized internal format, the transfer format (which
// is also the unsized base internal format) and the transfer type. Whole-lane
// layouts use the plain types; packed layouts use the packed types, whose
// names list the channels from the most significant bit down (or, with _REV,
// from the least significant bit up): a2b10g10r10 is GL_RGBA with
// GL_UNSIGNED_INT_2_10_10_10_REV. Readers key the sized and compressed internal
// formats alone and the unsized base formats by their type.
#include "GraphicsAPI/FormatTables.h"

namespace keltexture
{

namespace
{

// Short names for the three SpaceMatch values the rows use. Lin is also the default space of
// Unsized, so every unsized base format is entered as linear except SRGB_ALPHA, whose macro call
// passes SRGB.
constexpr SpaceMatch Lin = SpaceMatch::Linear;
// SRGB marks the second row of each linear/sRGB pair, such as GL_RGBA8 and GL_SRGB8_ALPHA8 for
// r8g8b8a8 with UnsignedByteNorm. Those two rows share pixel and channel type, so the colour space
// alone picks between them.
constexpr SpaceMatch SRGB = SpaceMatch::SRGB;
// Any is used only by the ETC1 row, which has a single internal format with no sRGB partner and is
// therefore entered once for every colour space.
constexpr SpaceMatch Any = SpaceMatch::Any;

// A block format written for every channel type and read as UnsignedByteNorm.
constexpr APIFormatRow Block(uint64_t pixelType, uint32_t internalFormat, SpaceMatch space)
{
    // The space argument is the only thing that separates the two rows of a block type, such as
    // DXT5 with Lin and DXT5 with SRGB. Their pixel type, channel-type set and read type are
    // identical.
    return MapTypes(pixelType, AnyType, UnsignedByteNorm, internalFormat, space);
}

// A compressed format: no transfer format or type, element size 1.
constexpr OpenGLFormatRow Compressed(APIFormatRow row, uint32_t baseInternalFormat)
{
    // keyedByType is false, so GetFormatFromOpenGL matches these rows on the internal format and
    // ignores the type it is given. baseInternalFormat is the unsized format listed with each
    // block: GL_RGB for the RGB forms, GL_RGBA for forms with alpha, and GL_RED or GL_RG for the
    // one- and two-channel RGTC and EAC forms.
    return {row, baseInternalFormat, 0, 0, 1, false};
}

// An uncompressed format with a sized internal format.
constexpr OpenGLFormatRow Sized(APIFormatRow row, uint32_t format, uint32_t type, uint32_t typeSize)
{
    // format fills both the base internal format and the transfer format, so GL_R8 yields GL_RED
    // twice and GL_R8UI yields GL_RED_INTEGER twice. typeSize is the byte size of one transfer
    // element: 1 for the byte types, 2 for GL_SHORT, GL_HALF_FLOAT and the packed 16-bit types,
    // and 4 for GL_FLOAT and the packed 32-bit types. keyedByType is false, so reading ignores the
    // type.
    return {row, format, format, type, typeSize, false};
}

// An unsized base format read with one transfer type.
constexpr OpenGLFormatRow Unsized(uint32_t baseFormat, uint32_t type, uint64_t pixelType, uint32_t channelType,
                                  SpaceMatch space = Lin)
{
    // These rows set keyedByType because one base format stands for many layouts. GL_RGBA read
    // with GL_UNSIGNED_BYTE becomes r8g8b8a8 UnsignedByteNorm, and with GL_UNSIGNED_SHORT_4_4_4_4
    // it becomes r4g4b4a4 UnsignedShortNorm. baseFormat goes to ReadAs and to both following
    // fields. typeSize is left 0.
    return {ReadAs(pixelType, channelType, baseFormat, space), baseFormat, baseFormat, type, 0, true};
}

// Paired with SignedTypes in the RGTC and EAC rows. A channel type in this set writes the unsigned
// compressed format and reads back as UnsignedByteNorm, while one in SignedTypes writes the SIGNED
// format and reads back as SignedByteNorm.
constexpr ChannelTypeSet NotSigned = UnsignedTypes;

// The unsized base formats with the six plain integer types.
#define VORLUNE_GL_UNSIZED_PLAIN(base, px8, px16, px32, space)                                                       \
    Unsized(GL::base, GL::BYTE, Px(px8), SignedByteNorm, space),                                                     \
        Unsized(GL::base, GL::UNSIGNED_BYTE, Px(px8), UnsignedByteNorm, space),                                      \
        Unsized(GL::base, GL::SHORT, Px(px16), SignedShortNorm, space),                                              \
        Unsized(GL::base, GL::UNSIGNED_SHORT, Px(px16), UnsignedShortNorm, space),                                   \
        Unsized(GL::base, GL::INT, Px(px32), SignedIntegerNorm, space),                                              \
        Unsized(GL::base, GL::UNSIGNED_INT, Px(px32), UnsignedIntegerNorm, space)

// Both the write lookup and the read lookup scan this whole table. VORLUNE_GL_UNSIZED_PLAIN
// expands one base format into six rows: signed and unsigned byte, short and int, each with the
// matching normalised channel type. For example, GL_RG with GL_SHORT reads as r16g16
// SignedShortNorm. The GL_BGRA row is spelled out by hand because it carries typeSize 1 like a
// sized row yet sets keyedByType like an unsized one, so reading it needs GL_UNSIGNED_BYTE.
// GL_RGBA with GL_HALF_FLOAT and with GL_HALF_FLOAT_OES both read as r16g16b16a16 SignedFloat.
constexpr OpenGLFormatRow OpenGLRows[] = {
    // KELTC first and second generation.
    Compressed(Block(KELTCI_2bpp_RGB, GL::COMPRESSED_RGB_KELTC_2BPPV1_ZYR, Lin), GL::RGB),
    Compressed(Block(KELTCI_2bpp_RGB, GL::COMPRESSED_SRGB_KELTC_2BPPV1_EXT, SRGB), GL::RGB),
    Compressed(Block(KELTCI_2bpp_RGBA, GL::COMPRESSED_RGBA_KELTC_2BPPV1_ZYR, Lin), GL::RGBA),
    Compressed(Block(KELTCI_2bpp_RGBA, GL::COMPRESSED_SRGB_ALPHA_KELTC_2BPPV1_EXT, SRGB), GL::RGBA),
    Compressed(Block(KELTCI_4bpp_RGB, GL::COMPRESSED_RGB_KELTC_4BPPV1_ZYR, Lin), GL::RGB),
    Compressed(Block(KELTCI_4bpp_RGB, GL::COMPRESSED_SRGB_KELTC_4BPPV1_EXT, SRGB), GL::RGB),
    Compressed(Block(KELTCI_4bpp_RGBA, GL::COMPRESSED_RGBA_KELTC_4BPPV1_ZYR, Lin), GL::RGBA),
    Compressed(Block(KELTCI_4bpp_RGBA, GL::COMPRESSED_SRGB_ALPHA_KELTC_4BPPV1_EXT, SRGB), GL::RGBA),
    Compressed(Block(KELTCII_2bpp, GL::COMPRESSED_RGBA_KELTC_2BPPV2_ZYR, Lin), GL::RGBA),
    Compressed(Block(KELTCII_2bpp, GL::COMPRESSED_SRGB_ALPHA_KELTC_2BPPV2_ZYR, SRGB), GL::RGBA),
    Compressed(Block(KELTCII_4bpp, GL::COMPRESSED_RGBA_KELTC_4BPPV2_ZYR, Lin), GL::RGBA),
    Compressed(Block(KELTCII_4bpp, GL::COMPRESSED_SRGB_ALPHA_KELTC_4BPPV2_ZYR, SRGB), GL::RGBA),
    Compressed(Block(ETC1, GL::ETC1_RGB8_OES, Any), GL::RGB),

    // S3TC: DXT2 and DXT4 are written as DXT3 and DXT5 and read back as those.
    Compressed(Block(DXT1, GL::COMPRESSED_RGB_S3TC_DXT1_EXT, Lin), GL::RGB),
    Compressed(Block(DXT1, GL::COMPRESSED_SRGB_S3TC_DXT1_EXT, SRGB), GL::RGB),
    Compressed(ReadAs(DXT1, UnsignedByteNorm, GL::COMPRESSED_RGBA_S3TC_DXT1_EXT), GL::RGBA),
    Compressed(ReadAs(DXT1, UnsignedByteNorm, GL::COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, SRGB), GL::RGBA),
    Compressed(WriteAs(DXT2, AnyType, GL::COMPRESSED_RGBA_S3TC_DXT3_EXT, Lin), GL::RGBA),
    Compressed(WriteAs(DXT2, AnyType, GL::COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, SRGB), GL::RGBA),
    Compressed(Block(DXT3, GL::COMPRESSED_RGBA_S3TC_DXT3_EXT, Lin), GL::RGBA),
    Compressed(Block(DXT3, GL::COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, SRGB), GL::RGBA),
    Compressed(WriteAs(DXT4, AnyType, GL::COMPRESSED_RGBA_S3TC_DXT5_EXT, Lin), GL::RGBA),
    Compressed(WriteAs(DXT4, AnyType, GL::COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, SRGB), GL::RGBA),
    Compressed(Block(DXT5, GL::COMPRESSED_RGBA_S3TC_DXT5_EXT, Lin), GL::RGBA),
    Compressed(Block(DXT5, GL::COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, SRGB), GL::RGBA),

    // RGTC and EAC: the signed forms for a signed channel type.
    Compressed(MapTypes(VorlunePixelFormatBC4, NotSigned, UnsignedByteNorm, GL::COMPRESSED_RED_RGTC1), GL::RED),
    Compressed(MapTypes(VorlunePixelFormatBC4, SignedTypes, SignedByteNorm, GL::COMPRESSED_SIGNED_RED_RGTC1), GL::RED),
    Compressed(MapTypes(VorlunePixelFormatBC5, NotSigned, UnsignedByteNorm, GL::COMPRESSED_RG_RGTC2), GL::RG),
    Compressed(MapTypes(VorlunePixelFormatBC5, SignedTypes, SignedByteNorm, GL::COMPRESSED_SIGNED_RG_RGTC2), GL::RG),
    Compressed(MapTypes(EAC_R11, NotSigned, UnsignedByteNorm, GL::COMPRESSED_R11_EAC), GL::RED),
    Compressed(MapTypes(EAC_R11, SignedTypes, SignedByteNorm, GL::COMPRESSED_SIGNED_R11_EAC), GL::RED),
    Compressed(MapTypes(EAC_RG11, NotSigned, UnsignedByteNorm, GL::COMPRESSED_RG11_EAC), GL::RG),
    Compressed(MapTypes(EAC_RG11, SignedTypes, SignedByteNorm, GL::COMPRESSED_SIGNED_RG11_EAC), GL::RG),

    // ETC2.
    Compressed(Block(ETC2_RGB, GL::COMPRESSED_RGB8_ETC2, Lin), GL::RGB),
    Compressed(Block(ETC2_RGB, GL::COMPRESSED_SRGB8_ETC2, SRGB), GL::RGB),
    Compressed(Block(ETC2_RGBA, GL::COMPRESSED_RGBA8_ETC2_EAC, Lin), GL::RGBA),
    Compressed(Block(ETC2_RGBA, GL::COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, SRGB), GL::RGBA),
    Compressed(Block(ETC2_RGB_A1, GL::COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, Lin), GL::RGBA),
    Compressed(Block(ETC2_RGB_A1, GL::COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2, SRGB), GL::RGBA),

    // ASTC, 2D and 3D.
#define VORLUNE_GL_ASTC(size, suffix)                                                                               \
    Compressed(Block(ASTC_##size, GL::COMPRESSED_RGBA_ASTC_##size##_##suffix, Lin), GL::RGBA),      \
        Compressed(Block(ASTC_##size, GL::COMPRESSED_SRGB8_ALPHA8_ASTC_##size##_##suffix, SRGB),    \
                   GL::RGBA)
    VORLUNE_GL_ASTC(4x4, KHR), VORLUNE_GL_ASTC(5x4, KHR), VORLUNE_GL_ASTC(5x5, KHR), VORLUNE_GL_ASTC(6x5, KHR),
    VORLUNE_GL_ASTC(6x6, KHR), VORLUNE_GL_ASTC(8x5, KHR), VORLUNE_GL_ASTC(8x6, KHR), VORLUNE_GL_ASTC(8x8, KHR),
    VORLUNE_GL_ASTC(10x5, KHR), VORLUNE_GL_ASTC(10x6, KHR), VORLUNE_GL_ASTC(10x8, KHR), VORLUNE_GL_ASTC(10x10, KHR),
    VORLUNE_GL_ASTC(12x10, KHR), VORLUNE_GL_ASTC(12x12, KHR), VORLUNE_GL_ASTC(3x3x3, OES), VORLUNE_GL_ASTC(4x3x3, OES),
    VORLUNE_GL_ASTC(4x4x3, OES), VORLUNE_GL_ASTC(4x4x4, OES), VORLUNE_GL_ASTC(5x4x4, OES), VORLUNE_GL_ASTC(5x5x4, OES),
    VORLUNE_GL_ASTC(5x5x5, OES), VORLUNE_GL_ASTC(6x5x5, OES), VORLUNE_GL_ASTC(6x6x5, OES), VORLUNE_GL_ASTC(6x6x6, OES),
#undef VORLUNE_GL_ASTC

    // Shared exponent: a packed 32-bit word with red in the low bits.
    Sized(MapTypes(SharedExponentR9G9B9E5, AnyType, UnsignedFloat, GL::RGB9_E5), GL::RGB,
          GL::UNSIGNED_INT_5_9_9_9_REV, 4),

    // Alpha and luminance.
    Sized(Map(Px("a8"), UnsignedByteNorm, GL::ALPHA8), GL::ALPHA, GL::UNSIGNED_BYTE, 1),
    Sized(Map(Px("a8"), SignedByteNorm, GL::ALPHA8_SNORM), GL::ALPHA, GL::BYTE, 1),
    Sized(Map(Px("a16"), UnsignedShortNorm, GL::ALPHA16), GL::ALPHA, GL::UNSIGNED_SHORT, 2),
    Sized(Map(Px("a16"), SignedShortNorm, GL::ALPHA16_SNORM), GL::ALPHA, GL::SHORT, 2),
    Sized(Map(Px("a16"), SignedFloat, GL::ALPHA16F_ARB), GL::ALPHA, GL::HALF_FLOAT, 2),
    Sized(Map(Px("a32"), SignedFloat, GL::ALPHA32F_ARB), GL::ALPHA, GL::FLOAT, 4),
    Sized(Map(Px("l8"), UnsignedByteNorm, GL::LUMINANCE8), GL::LUMINANCE, GL::UNSIGNED_BYTE, 1),
    Sized(Map(Px("l8"), SignedByteNorm, GL::LUMINANCE8_SNORM), GL::LUMINANCE, GL::BYTE, 1),
    Sized(Map(Px("l16"), UnsignedShortNorm, GL::LUMINANCE16), GL::LUMINANCE, GL::UNSIGNED_SHORT, 2),
    Sized(Map(Px("l16"), SignedShortNorm, GL::LUMINANCE16_SNORM), GL::LUMINANCE, GL::SHORT, 2),
    Sized(Map(Px("l16"), SignedFloat, GL::LUMINANCE16F_ARB), GL::LUMINANCE, GL::HALF_FLOAT, 2),
    Sized(Map(Px("l32"), SignedFloat, GL::LUMINANCE32F_ARB), GL::LUMINANCE, GL::FLOAT, 4),
    Sized(Map(Px("l8a8"), UnsignedByteNorm, GL::LUMINANCE8_ALPHA8), GL::LUMINANCE_ALPHA, GL::UNSIGNED_BYTE, 1),
    Sized(Map(Px("l8a8"), SignedByteNorm, GL::LUMINANCE8_ALPHA8_SNORM), GL::LUMINANCE_ALPHA, GL::BYTE, 1),
    Sized(Map(Px("l16a16"), UnsignedShortNorm, GL::LUMINANCE16_ALPHA16), GL::LUMINANCE_ALPHA, GL::UNSIGNED_SHORT, 2),
    Sized(Map(Px("l16a16"), SignedShortNorm, GL::LUMINANCE16_ALPHA16_SNORM), GL::LUMINANCE_ALPHA, GL::SHORT, 2),
    Sized(Map(Px("l16a16"), SignedFloat, GL::LUMINANCE_ALPHA16F_ARB), GL::LUMINANCE_ALPHA, GL::HALF_FLOAT, 2),
    Sized(Map(Px("l32a32"), SignedFloat, GL::LUMINANCE_ALPHA32F_ARB), GL::LUMINANCE_ALPHA, GL::FLOAT, 4),

    // Red and red-green.
    Sized(Map(Px("r8"), UnsignedByteNorm, GL::R8), GL::RED, GL::UNSIGNED_BYTE, 1),
    Sized(Map(Px("r8"), SignedByteNorm, GL::R8_SNORM), GL::RED, GL::BYTE, 1),
    Sized(Map(Px("r8"), UnsignedByte, GL::R8UI), GL::RED_INTEGER, GL::UNSIGNED_BYTE, 1),
    Sized(Map(Px("r8"), SignedByte, GL::R8I), GL::RED_INTEGER, GL::BYTE, 1),
    Sized(Map(Px("r16"), UnsignedShortNorm, GL::R16), GL::RED, GL::UNSIGNED_SHORT, 2),
    Sized(Map(Px("r16"), SignedShortNorm, GL::R16_SNORM), GL::RED, GL::SHORT, 2),
    Sized(Map(Px("r16"), UnsignedShort, GL::R16UI), GL::RED_INTEGER, GL::UNSIGNED_SHORT, 2),
    Sized(Map(Px("r16"), SignedShort, GL::R16I), GL::RED_INTEGER, GL::SHORT, 2),
    Sized(Map(Px("r16"), SignedFloat, GL::R16F), GL::RED, GL::HALF_FLOAT, 2),
    Sized(Map(Px("r32"), UnsignedInteger, GL::R32UI), GL::RED_INTEGER, GL::UNSIGNED_INT, 4),
    Sized(Map(Px("r32"), SignedInteger, GL::R32I), GL::RED_INTEGER, GL::INT, 4),
    Sized(Map(Px("r32"), SignedFloat, GL::R32F), GL::RED, GL::FLOAT, 4),
    Sized(Map(Px("r8g8"), UnsignedByteNorm, GL::RG8), GL::RG, GL::UNSIGNED_BYTE, 1),
    Sized(Map(Px("r8g8"), SignedByteNorm, GL::RG8_SNORM), GL::RG, GL::BYTE, 1),
    Sized(Map(Px("r8g8"), UnsignedByte, GL::RG8UI), GL::RG_INTEGER, GL::UNSIGNED_BYTE, 1),
    Sized(Map(Px("r8g8"), SignedByte, GL::RG8I), GL::RG_INTEGER, GL::BYTE, 1),
    Sized(Map(Px("r16g16"), UnsignedShortNorm, GL::RG16), GL::RG, GL::UNSIGNED_SHORT, 2),
    Sized(Map(Px("r16g16"), SignedShortNorm, GL::RG16_SNORM), GL::RG, GL::SHORT, 2),
    Sized(Map(Px("r16g16"), UnsignedShort, GL::RG16UI), GL::RG_INTEGER, GL::UNSIGNED_SHORT, 2),
    Sized(Map(Px("r16g16"), SignedShort, GL::RG16I), GL::RG_INTEGER, GL::SHORT, 2),
    Sized(Map(Px("r16g16"), SignedFloat, GL::RG16F), GL::RG, GL::HALF_FLOAT, 2),
    Sized(Map(Px("r32g32"), UnsignedInteger, GL::RG32UI), GL::RG_INTEGER, GL::UNSIGNED_INT, 4),
    Sized(Map(Px("r32g32"), SignedInteger, GL::RG32I), GL::RG_INTEGER, GL::INT, 4),
    Sized(Map(Px("r32g32"), SignedFloat, GL::RG32F), GL::RG, GL::FLOAT, 4),

    // RGB.
    Sized(Map(Px("b10g11r11"), UnsignedFloat, GL::R11F_G11F_B10F), GL::RGB, GL::UNSIGNED_INT_10F_11F_11F_REV, 4),
    Sized(Map(Px("r3g3b2"), UnsignedByteNorm, GL::R3_G3_B2), GL::RGB, GL::UNSIGNED_BYTE_3_3_2, 1),
    Sized(Map(Px("r5g6b5"), UnsignedShortNorm, GL::RGB565), GL::RGB, GL::UNSIGNED_SHORT_5_6_5, 2),
    Sized(Map(Px("r8g8b8"), UnsignedByteNorm, GL::RGB8, Lin), GL::RGB, GL::UNSIGNED_BYTE, 1),
    Sized(Map(Px("r8g8b8"), UnsignedByteNorm, GL::SRGB8, SRGB), GL::RGB, GL::UNSIGNED_BYTE, 1),
    Sized(Map(Px("r8g8b8"), SignedByteNorm, GL::RGB8_SNORM), GL::RGB, GL::BYTE, 1),
    Sized(Map(Px("r8g8b8"), UnsignedByte, GL::RGB8UI), GL::RGB_INTEGER, GL::UNSIGNED_BYTE, 1),
    Sized(Map(Px("r8g8b8"), SignedByte, GL::RGB8I), GL::RGB_INTEGER, GL::BYTE, 1),
    Sized(Map(Px("r16g16b16"), UnsignedShortNorm, GL::RGB16), GL::RGB, GL::UNSIGNED_SHORT, 2),
    Sized(Map(Px("r16g16b16"), SignedShortNorm, GL::RGB16_SNORM), GL::RGB, GL::SHORT, 2),
    Sized(Map(Px("r16g16b16"), UnsignedShort, GL::RGB16UI), GL::RGB_INTEGER, GL::UNSIGNED_SHORT, 2),
    Sized(Map(Px("r16g16b16"), SignedShort, GL::RGB16I), GL::RGB_INTEGER, GL::SHORT, 2),
    Sized(Map(Px("r16g16b16"), SignedFloat, GL::RGB16F), GL::RGB, GL::HALF_FLOAT, 2),
    Sized(Map(Px("r32g32b32"), UnsignedInteger, GL::RGB32UI), GL::RGB_INTEGER, GL::UNSIGNED_INT, 4),
    Sized(Map(Px("r32g32b32"), SignedInteger, GL::RGB32I), GL::RGB_INTEGER, GL::INT, 4),
    Sized(Map(Px("r32g32b32"), SignedFloat, GL::RGB32F), GL::RGB, GL::FLOAT, 4),
    // The two top bits of the word are unused.
    Sized(Map(Px("x2b10g10r10"), UnsignedIntegerNorm, GL::RGB10), GL::RGB, GL::UNSIGNED_INT_2_10_10_10_REV, 4),

    // RGBA.
    Sized(Map(Px("a2b10g10r10"), UnsignedIntegerNorm, GL::RGB10_A2), GL::RGBA, GL::UNSIGNED_INT_2_10_10_10_REV, 4),
    Sized(Map(Px("a2b10g10r10"), UnsignedInteger, GL::RGB10_A2UI), GL::RGBA_INTEGER, GL::UNSIGNED_INT_2_10_10_10_REV,
          4),
    // GL_BGRA serves as its own internal format and is read with its type.
    {Map(Px("b8g8r8a8"), UnsignedByteNorm, GL::BGRA), GL::BGRA, GL::BGRA, GL::UNSIGNED_BYTE, 1, true},
    // Four-bit channels are a packed 16-bit word whatever the channel type.
    Sized(MapTypes(Px("r4g4b4a4"), Types({UnsignedByteNorm, UnsignedShortNorm}), UnsignedShortNorm, GL::RGBA4),
          GL::RGBA, GL::UNSIGNED_SHORT_4_4_4_4, 2),
    Sized(Map(Px("r5g5b5a1"), UnsignedShortNorm, GL::RGB5_A1), GL::RGBA, GL::UNSIGNED_SHORT_5_5_5_1, 2),
    Sized(Map(Px("r8g8b8a8"), UnsignedByteNorm, GL::RGBA8, Lin), GL::RGBA, GL::UNSIGNED_BYTE, 1),
    Sized(Map(Px("r8g8b8a8"), UnsignedByteNorm, GL::SRGB8_ALPHA8, SRGB), GL::RGBA, GL::UNSIGNED_BYTE, 1),
    Sized(Map(Px("r8g8b8a8"), SignedByteNorm, GL::RGBA8_SNORM), GL::RGBA, GL::BYTE, 1),
    Sized(Map(Px("r8g8b8a8"), UnsignedByte, GL::RGBA8UI), GL::RGBA_INTEGER, GL::UNSIGNED_BYTE, 1),
    Sized(Map(Px("r8g8b8a8"), SignedByte, GL::RGBA8I), GL::RGBA_INTEGER, GL::BYTE, 1),
    Sized(Map(Px("r16g16b16a16"), UnsignedShortNorm, GL::RGBA16), GL::RGBA, GL::UNSIGNED_SHORT, 2),
    Sized(Map(Px("r16g16b16a16"), SignedShortNorm, GL::RGBA16_SNORM), GL::RGBA, GL::SHORT, 2),
    Sized(Map(Px("r16g16b16a16"), UnsignedShort, GL::RGBA16UI), GL::RGBA_INTEGER, GL::UNSIGNED_SHORT, 2),
    Sized(Map(Px("r16g16b16a16"), SignedShort, GL::RGBA16I), GL::RGBA_INTEGER, GL::SHORT, 2),
    Sized(Map(Px("r16g16b16a16"), SignedFloat, GL::RGBA16F), GL::RGBA, GL::HALF_FLOAT, 2),
    Sized(Map(Px("r32g32b32a32"), UnsignedInteger, GL::RGBA32UI), GL::RGBA_INTEGER, GL::UNSIGNED_INT, 4),
    Sized(Map(Px("r32g32b32a32"), SignedInteger, GL::RGBA32I), GL::RGBA_INTEGER, GL::INT, 4),
    Sized(Map(Px("r32g32b32a32"), SignedFloat, GL::RGBA32F), GL::RGBA, GL::FLOAT, 4),

    // Depth and stencil internal formats, read only, with the transfer format
    // and type their data comes in. Depth24 arrives as 32-bit unsigned
    // integers and the small stencil formats as bytes. Depth32F-stencil8 reads
    // as its 64-bit layout (float depth, 24 unused bits, 8 stencil bits);
    // conversions that cannot handle that layout refuse it themselves.
    Sized(ReadAs(Px("d16"), UnsignedShortNorm, GL::DEPTH_COMPONENT16), GL::DEPTH_COMPONENT, GL::UNSIGNED_SHORT, 2),
    Sized(ReadAs(Px("d32"), UnsignedIntegerNorm, GL::DEPTH_COMPONENT24), GL::DEPTH_COMPONENT, GL::UNSIGNED_INT, 4),
    Sized(ReadAs(Px("d32"), UnsignedIntegerNorm, GL::DEPTH_COMPONENT32), GL::DEPTH_COMPONENT, GL::UNSIGNED_INT, 4),
    Sized(ReadAs(Px("d32"), SignedFloat, GL::DEPTH_COMPONENT32F), GL::DEPTH_COMPONENT, GL::FLOAT, 4),
    Sized(ReadAs(Px("s8"), UnsignedByteNorm, GL::STENCIL_INDEX1), GL::STENCIL_INDEX, GL::UNSIGNED_BYTE, 1),
    Sized(ReadAs(Px("s8"), UnsignedByteNorm, GL::STENCIL_INDEX4), GL::STENCIL_INDEX, GL::UNSIGNED_BYTE, 1),
    Sized(ReadAs(Px("s8"), UnsignedByteNorm, GL::STENCIL_INDEX8), GL::STENCIL_INDEX, GL::UNSIGNED_BYTE, 1),
    Sized(ReadAs(Px("d24s8"), UnsignedIntegerNorm, GL::DEPTH24_STENCIL8), GL::DEPTH_STENCIL, GL::UNSIGNED_INT_24_8, 4),
    Sized(ReadAs(Px("d32x24s8"), SignedFloat, GL::DEPTH32F_STENCIL8), GL::DEPTH_STENCIL,
          GL::FLOAT_32_UNSIGNED_INT_24_8_REV, 4),

    // Unsized base formats, read by type.
    Unsized(GL::STENCIL_INDEX, GL::UNSIGNED_BYTE, Px("s8"), UnsignedByteNorm),
    Unsized(GL::DEPTH_COMPONENT, GL::UNSIGNED_SHORT, Px("d16"), UnsignedShortNorm),
    Unsized(GL::DEPTH_COMPONENT, GL::UNSIGNED_INT, Px("d32"), UnsignedIntegerNorm),
    Unsized(GL::DEPTH_COMPONENT, GL::FLOAT, Px("d32"), SignedFloat),
    VORLUNE_GL_UNSIZED_PLAIN(RED, "r8", "r16", "r32", Lin),
    VORLUNE_GL_UNSIZED_PLAIN(ALPHA, "a8", "a16", "a32", Lin),
    VORLUNE_GL_UNSIZED_PLAIN(RGB, "r8g8b8", "r16g16b16", "r32g32b32", Lin),
    Unsized(GL::RGB, GL::UNSIGNED_BYTE_3_3_2, Px("r3g3b2"), UnsignedByteNorm),
    Unsized(GL::RGB, GL::UNSIGNED_SHORT_5_6_5, Px("r5g6b5"), UnsignedShortNorm),
    Unsized(GL::RGB, GL::UNSIGNED_INT_10F_11F_11F_REV, Px("b10g11r11"), UnsignedFloat),
    VORLUNE_GL_UNSIZED_PLAIN(RGBA, "r8g8b8a8", "r16g16b16a16", "r32g32b32a32", Lin),
    Unsized(GL::RGBA, GL::HALF_FLOAT, Px("r16g16b16a16"), SignedFloat),
    Unsized(GL::RGBA, GL::UNSIGNED_SHORT_4_4_4_4, Px("r4g4b4a4"), UnsignedShortNorm),
    Unsized(GL::RGBA, GL::UNSIGNED_SHORT_5_5_5_1, Px("r5g5b5a1"), UnsignedShortNorm),
    Unsized(GL::RGBA, GL::UNSIGNED_INT_2_10_10_10_REV, Px("a2b10g10r10"), UnsignedIntegerNorm),
    Unsized(GL::RGBA, GL::HALF_FLOAT_OES, Px("r16g16b16a16"), SignedFloat),
    VORLUNE_GL_UNSIZED_PLAIN(LUMINANCE, "l8", "l16", "l32", Lin),
    VORLUNE_GL_UNSIZED_PLAIN(LUMINANCE_ALPHA, "l8a8", "l16a16", "l32a32", Lin),
    VORLUNE_GL_UNSIZED_PLAIN(RG, "r8g8", "r16g16", "r32g32", Lin),
    Unsized(GL::DEPTH_STENCIL, GL::UNSIGNED_INT_24_8, Px("d24s8"), UnsignedIntegerNorm),
    Unsized(GL::DEPTH_STENCIL, GL::FLOAT_32_UNSIGNED_INT_24_8_REV, Px("d32x24s8"), SignedFloat),
    VORLUNE_GL_UNSIZED_PLAIN(SRGB_ALPHA, "r8g8b8a8", "r16g16b16a16", "r32g32b32a32", SRGB),
};

#undef VORLUNE_GL_UNSIZED_PLAIN

} // namespace

// Exposes every row, in declaration order, as a read-only span. The array lives at namespace scope
// with static storage, so the span stays valid for the whole run.
std::span<const OpenGLFormatRow> GetOpenGLFormatRows() { return OpenGLRows; }

// Write-side lookup: the pixel type, channel type and colour space choose one row, and the five
// outputs are copied from it. For r8g8b8a8 with UnsignedByteNorm, the colour space decides between
// GL_RGBA8 and GL_SRGB8_ALPHA8, both with base format GL_RGBA, type GL_UNSIGNED_BYTE and typeSize
// 1.
bool GetOpenGLFormat(PixelType pixelType, uint32_t channelType, uint32_t colourSpace, uint32_t& internalFormat,
                     uint32_t& baseInternalFormat, uint32_t& format, uint32_t& type, uint32_t& typeSize)
{
    // FindWriteRow receives the whole table and the three keys and does the selection. This
    // function only copies fields out of the row it returns.
    const OpenGLFormatRow* row = FindWriteRow<OpenGLFormatRow>(OpenGLRows, pixelType, channelType, colourSpace);
    // On failure the function returns before any assignment, so all five outputs keep whatever the
    // caller passed in.
    if (row == nullptr)
        return false;
    // apiFormat is the sized or compressed internal format, or GL_BGRA for the one row that names
    // its own internal format.
    internalFormat = row->apiFormat;
    baseInternalFormat = row->baseInternalFormat;
    // For a compressed row, format and type are both 0 and the next line gives typeSize 1. For an
    // uncompressed row, format and type are the transfer pair.
    format = row->format;
    type = row->type;
    typeSize = row->typeSize;
    return true;
}

// Read-side lookup that turns an internal format and transfer type back into pixel type, channel
// type and colour space. For example, GL_COMPRESSED_SIGNED_RG11_EAC gives EAC_RG11 with
// SignedByteNorm whatever the type. GL_LUMINANCE_ALPHA with GL_HALF_FLOAT satisfies no row,
// because that base format is listed only with the six plain integer types.
bool GetFormatFromOpenGL(PixelType& pixelType, uint32_t& channelType, uint32_t& colourSpace, uint32_t internalFormat,
                         uint32_t, uint32_t type)
{
    // The lambda captures internalFormat and type by value and is handed to FindReadRow.
    // FindReadRow decides which of the rows that satisfy the lambda is returned.
    const OpenGLFormatRow* row = FindReadRow<OpenGLFormatRow>(OpenGLRows, [=](const OpenGLFormatRow& r) {
        // Unkeyed rows (compressed and sized) need only the internal format to match. Keyed rows
        // also need the type: GL_DEPTH_COMPONENT with GL_UNSIGNED_SHORT reads as d16, and with
        // GL_FLOAT as d32 SignedFloat. GL_DEPTH_COMPONENT with GL_BYTE matches no row.
        return r.apiFormat == internalFormat && (!r.keyedByType || r.type == type);
    });
    // No matching row: return before touching the three outputs, so they keep the caller's values.
    if (row == nullptr)
        return false;
    // ReadBack fills pixelType, channelType and colourSpace from the chosen row. This is the only
    // place the outputs change.
    ReadBack(*row, pixelType, channelType, colourSpace);
    return true;
}

} // namespace keltexture
