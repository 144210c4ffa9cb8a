// Public enumerations shared by the core library, the C-style API and the
// Python module. They live at global scope so that every layer names them the
// same way.
#pragma once

#include <cstdint>

// Compressed and special pixel-format numbers (a PixelType whose upper 32 bits
// are zero). 59 is the "unset" value a default header carries.
enum VorlunePixelFormat : uint64_t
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
constexpr uint64_t VorlunePixelFormatBC4 = 12;
constexpr uint64_t VorlunePixelFormatBC5 = 13;
constexpr uint64_t VorlunePixelFormatBC6 = 14;
constexpr uint64_t VorlunePixelFormatBC7 = 15;

enum VorluneVariableType : uint32_t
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

enum VorluneColourSpace : uint32_t
{
    Linear = 0,
    sRGB = 1,
    NumColourSpaces = 2
};

enum VorluneChannelName : uint32_t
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
enum VorluneMetaData : uint32_t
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
enum class VorluneAxis : uint32_t
{
    X = 0,
    Y = 1,
    Z = 2
};

enum class VorluneOrientation : uint32_t
{
    Left = 1,
    Right = 0,
    Up = 2,
    Down = 0,
    Out = 4,
    In = 0
};

enum class VorluneResizeMode : uint32_t
{
    Nearest = 0,
    Linear = 1,
    Cubic = 2
};

enum class VorluneLegacyApi : uint32_t
{
    OGLES = 1,
    OGLES2 = 2,
    D3DM = 3,
    OGL = 4,
    DX9 = 5,
    DX10 = 6,
    OVG = 7,
    MGL = 8
};

// One small number per codec family; the family of the target format decides
// how it is read.
enum class VorluneCompressorQuality : uint32_t
{
    KELTCFastest = 0,
    KELTCFast = 1,
    KELTCLow = 2,
    KELTCNormal = 3,
    KELTCHigh = 4,
    KELTCVeryHigh = 5,
    KELTCThorough = 6,
    KELTCBest = 7,
    ETCFast = 0,
    ETCNormal = 1,
    ETCSlow = 2,
    ASTCVeryFast = 0,
    ASTCFast = 1,
    ASTCMedium = 2,
    ASTCThorough = 3,
    ASTCExhaustive = 4,
    BASISULowest = 0,
    BASISULow = 1,
    BASISUNormal = 2,
    BASISUHigh = 3,
    BASISUBest = 4
};

// The four-character code of the library's own meta data ('K','E','L',3).
constexpr uint32_t VorluneFourCC = 0x034C454B;
