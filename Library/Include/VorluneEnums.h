// Public enumerations shared by the core library, the C-style API and the
// Python module. They live at global scope so that every layer names them the
// same way.
//
// The header is also C11, for callers of VorluneAPI.h. C has no enums with a
// fixed underlying type and no scoped enums, so there each type name is a
// typedef of the integer the API takes (VorlunePixelFormat is uint64_t,
// the others uint32_t), its enumerators are plain constants of the same
// values, and the enumerators of the scoped enums carry their type's name as
// a prefix (VorluneAxis_X, VorluneResizeMode_Linear). C++ sees the enums and
// constants unchanged.
#pragma once

#ifdef __cplusplus
#include <cstdint>
#define VORLUNE_ENUM(name, type) enum name : type
#define VORLUNE_SCOPED_ENUM(name, type) enum class name : type
#define VORLUNE_SCOPED(name, enumerator) enumerator
#define VORLUNE_CONSTANT(type, name, value) constexpr type name = value;
#else
#include <stdint.h>
#define VORLUNE_ENUM(name, type) \
    typedef type name;           \
    enum
#define VORLUNE_SCOPED_ENUM(name, type) VORLUNE_ENUM(name, type)
#define VORLUNE_SCOPED(name, enumerator) name##_##enumerator
#define VORLUNE_CONSTANT(type, name, value) \
    enum                                    \
    {                                       \
        name = value                        \
    };
#endif

// Compressed and special pixel-format numbers (a PixelType whose upper 32 bits
// are zero). 59 is the "unset" value a default header carries.
VORLUNE_ENUM(VorlunePixelFormat, uint64_t)
{
    KELTCI_2bpp_RGB = 0,
    KELTCI_2bpp_RGBA = 1,
    KELTCI_4bpp_RGB = 2,
    KELTCI_4bpp_RGBA = 3,
    KELTCII_2bpp = 4,
    KELTCII_4bpp = 5,
    ETC1 = 6,
    DXT1 = 7,
    BC1 = 7,
    DXT2 = 8,
    DXT3 = 9,
    BC2 = 9,
    DXT4 = 10,
    DXT5 = 11,
    BC3 = 11,
    // 12 to 15 are BC4, BC5, BC6 and BC7; they have no enum names.
    UYVY = 16,
    YUY2 = 17,
    BW1bpp = 18,
    SharedExponentR9G9B9E5 = 19,
    RGBG8888 = 20,
    GRGB8888 = 21,
    ETC2_RGB = 22,
    ETC2_RGBA = 23,
    ETC2_RGB_A1 = 24,
    EAC_R11 = 25,
    EAC_RG11 = 26,
    ASTC_4x4 = 27,
    ASTC_5x4 = 28,
    ASTC_5x5 = 29,
    ASTC_6x5 = 30,
    ASTC_6x6 = 31,
    ASTC_8x5 = 32,
    ASTC_8x6 = 33,
    ASTC_8x8 = 34,
    ASTC_10x5 = 35,
    ASTC_10x6 = 36,
    ASTC_10x8 = 37,
    ASTC_10x10 = 38,
    ASTC_12x10 = 39,
    ASTC_12x12 = 40,
    ASTC_3x3x3 = 41,
    ASTC_4x3x3 = 42,
    ASTC_4x4x3 = 43,
    ASTC_4x4x4 = 44,
    ASTC_5x4x4 = 45,
    ASTC_5x5x4 = 46,
    ASTC_5x5x5 = 47,
    ASTC_6x5x5 = 48,
    ASTC_6x6x5 = 49,
    ASTC_6x6x6 = 50,
    BASISU_ETC1S = 51,
    BASISU_UASTC = 52,
    RGBM = 53,
    RGBD = 54,
    KELTCI_HDR_6bpp = 55,
    KELTCI_HDR_8bpp = 56,
    KELTCII_HDR_6bpp = 57,
    KELTCII_HDR_8bpp = 58,
    NumCompressedPixelFormats = 59
};

// Numbers of the unnamed BC formats, for code that must refer to them.
VORLUNE_CONSTANT(uint64_t, VorlunePixelFormatBC4, 12)
VORLUNE_CONSTANT(uint64_t, VorlunePixelFormatBC5, 13)
VORLUNE_CONSTANT(uint64_t, VorlunePixelFormatBC6, 14)
VORLUNE_CONSTANT(uint64_t, VorlunePixelFormatBC7, 15)

VORLUNE_ENUM(VorluneVariableType, uint32_t)
{
    UnsignedByteNorm = 0,
    SignedByteNorm = 1,
    UnsignedByte = 2,
    SignedByte = 3,
    UnsignedShortNorm = 4,
    SignedShortNorm = 5,
    UnsignedShort = 6,
    SignedShort = 7,
    UnsignedIntegerNorm = 8,
    SignedIntegerNorm = 9,
    UnsignedInteger = 10,
    SignedInteger = 11,
    SignedFloat = 12,
    UnsignedFloat = 13,
    NumVarTypes = 14,
    Invalid = 255
};

VORLUNE_ENUM(VorluneColourSpace, uint32_t)
{
    Linear = 0,
    sRGB = 1,
    NumColourSpaces = 2
};

VORLUNE_ENUM(VorluneChannelName, uint32_t)
{
    NoChannel = 0,
    Red = 1,
    Green = 2,
    Blue = 3,
    Alpha = 4,
    Luminance = 5,
    Intensity = 6,
    Depth = 7,
    Stencil = 8,
    Unspecified = 9,
    NumChannelNames = 10
};

// Keys of the meta-data blocks under the library's own code 0x034C454B.
VORLUNE_ENUM(VorluneMetaData, uint32_t)
{
    TextureAtlasCoords = 0,
    BumpData = 1,
    CubeMapOrder = 2,
    TextureOrientation = 3,
    BorderData = 4,
    Padding = 5,
    PerChannelType = 6,
    SupercompressionGlobalData = 7,
    MaxRange = 8,
    NumMetaDataKeys = 9
};

// Scoped so that X, Y, Left, Linear and friends do not collide at global
// scope with each other or with VorluneColourSpace::Linear.
VORLUNE_SCOPED_ENUM(VorluneAxis, uint32_t)
{
    VORLUNE_SCOPED(VorluneAxis, X) = 0,
    VORLUNE_SCOPED(VorluneAxis, Y) = 1,
    VORLUNE_SCOPED(VorluneAxis, Z) = 2
};

VORLUNE_SCOPED_ENUM(VorluneOrientation, uint32_t)
{
    VORLUNE_SCOPED(VorluneOrientation, Left) = 1,
    VORLUNE_SCOPED(VorluneOrientation, Right) = 0,
    VORLUNE_SCOPED(VorluneOrientation, Up) = 2,
    VORLUNE_SCOPED(VorluneOrientation, Down) = 0,
    VORLUNE_SCOPED(VorluneOrientation, Out) = 4,
    VORLUNE_SCOPED(VorluneOrientation, In) = 0
};

VORLUNE_SCOPED_ENUM(VorluneResizeMode, uint32_t)
{
    VORLUNE_SCOPED(VorluneResizeMode, Nearest) = 0,
    VORLUNE_SCOPED(VorluneResizeMode, Linear) = 1,
    VORLUNE_SCOPED(VorluneResizeMode, Cubic) = 2
};

VORLUNE_SCOPED_ENUM(VorluneLegacyApi, uint32_t)
{
    VORLUNE_SCOPED(VorluneLegacyApi, OGLES) = 1,
    VORLUNE_SCOPED(VorluneLegacyApi, OGLES2) = 2,
    VORLUNE_SCOPED(VorluneLegacyApi, D3DM) = 3,
    VORLUNE_SCOPED(VorluneLegacyApi, OGL) = 4,
    VORLUNE_SCOPED(VorluneLegacyApi, DX9) = 5,
    VORLUNE_SCOPED(VorluneLegacyApi, DX10) = 6,
    VORLUNE_SCOPED(VorluneLegacyApi, OVG) = 7,
    VORLUNE_SCOPED(VorluneLegacyApi, MGL) = 8
};

// One small number per codec family; the family of the target format decides
// how it is read.
VORLUNE_SCOPED_ENUM(VorluneCompressorQuality, uint32_t)
{
    VORLUNE_SCOPED(VorluneCompressorQuality, KELTCFastest) = 0,
    VORLUNE_SCOPED(VorluneCompressorQuality, KELTCFast) = 1,
    VORLUNE_SCOPED(VorluneCompressorQuality, KELTCLow) = 2,
    VORLUNE_SCOPED(VorluneCompressorQuality, KELTCNormal) = 3,
    VORLUNE_SCOPED(VorluneCompressorQuality, KELTCHigh) = 4,
    VORLUNE_SCOPED(VorluneCompressorQuality, KELTCVeryHigh) = 5,
    VORLUNE_SCOPED(VorluneCompressorQuality, KELTCThorough) = 6,
    VORLUNE_SCOPED(VorluneCompressorQuality, KELTCBest) = 7,
    VORLUNE_SCOPED(VorluneCompressorQuality, ETCFast) = 0,
    VORLUNE_SCOPED(VorluneCompressorQuality, ETCNormal) = 1,
    VORLUNE_SCOPED(VorluneCompressorQuality, ETCSlow) = 2,
    VORLUNE_SCOPED(VorluneCompressorQuality, ASTCVeryFast) = 0,
    VORLUNE_SCOPED(VorluneCompressorQuality, ASTCFast) = 1,
    VORLUNE_SCOPED(VorluneCompressorQuality, ASTCMedium) = 2,
    VORLUNE_SCOPED(VorluneCompressorQuality, ASTCThorough) = 3,
    VORLUNE_SCOPED(VorluneCompressorQuality, ASTCExhaustive) = 4,
    VORLUNE_SCOPED(VorluneCompressorQuality, BASISULowest) = 0,
    VORLUNE_SCOPED(VorluneCompressorQuality, BASISULow) = 1,
    VORLUNE_SCOPED(VorluneCompressorQuality, BASISUNormal) = 2,
    VORLUNE_SCOPED(VorluneCompressorQuality, BASISUHigh) = 3,
    VORLUNE_SCOPED(VorluneCompressorQuality, BASISUBest) = 4
};

// The four-character code of the library's own meta data ('K','E','L',3).
VORLUNE_CONSTANT(uint32_t, VorluneFourCC, 0x034C454B)

#undef VORLUNE_ENUM
#undef VORLUNE_SCOPED_ENUM
#undef VORLUNE_SCOPED
#undef VORLUNE_CONSTANT
