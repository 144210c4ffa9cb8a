// Direct3D 9 and DXGI format tables.
//
// Direct3D 9 names its channels from the most significant bit of the texel
// down (D3DFMT_A8R8G8B8 is the word 0xAARRGGBB), so its multi-channel formats
// map to the packed layouts that the UnsignedIntegerNorm channel type gives;
// the float formats, whose channels are whole lanes, map to the memory-order
// layouts (D3DFMT_G16R16F is r16g16 with SignedFloat). The signed formats name
// their channels U, V, W, Q: red, green, blue, alpha. DXGI names its channels
// from the least significant bit up (DXGI_FORMAT_B5G6R5_UNORM has blue in bits
// 0-4), which for whole-byte channels is memory order.
#include "GraphicsAPI/FormatTables.h"

namespace keltexture
{

namespace
{

constexpr ChannelTypeSet ByteNorm = Types({UnsignedByteNorm, UnsignedIntegerNorm});
constexpr ChannelTypeSet ShortNorm = Types({UnsignedShortNorm, UnsignedIntegerNorm});

constexpr APIFormatRow D3DRows[] = {
    // The RGB forms of the first-generation KELTC blocks share the RGBA codes.
    WriteAs(KELTCI_2bpp_RGB, AnyType, D3DFMT::KTC2),
    MapTypes(KELTCI_2bpp_RGBA, AnyType, UnsignedByteNorm, D3DFMT::KTC2),
    WriteAs(KELTCI_4bpp_RGB, AnyType, D3DFMT::KTC4),
    MapTypes(KELTCI_4bpp_RGBA, AnyType, UnsignedByteNorm, D3DFMT::KTC4),
    MapTypes(DXT1, AnyType, UnsignedByteNorm, D3DFMT::DXT1),
    MapTypes(DXT2, AnyType, UnsignedByteNorm, D3DFMT::DXT2),
    MapTypes(DXT3, AnyType, UnsignedByteNorm, D3DFMT::DXT3),
    MapTypes(DXT4, AnyType, UnsignedByteNorm, D3DFMT::DXT4),
    MapTypes(DXT5, AnyType, UnsignedByteNorm, D3DFMT::DXT5),
    MapTypes(UYVY, AnyType, UnsignedByteNorm, D3DFMT::UYVY),
    MapTypes(YUY2, AnyType, UnsignedByteNorm, D3DFMT::YUY2),
    MapTypes(RGBG8888, AnyType, UnsignedByteNorm, D3DFMT::R8G8_B8G8),
    MapTypes(GRGB8888, AnyType, UnsignedByteNorm, D3DFMT::G8R8_G8B8),

    // One-channel formats: a byte or short lane and the packed word agree.
    MapTypes(Px("a8"), ByteNorm, UnsignedIntegerNorm, D3DFMT::A8),
    MapTypes(Px("l8"), ByteNorm, UnsignedIntegerNorm, D3DFMT::L8),
    MapTypes(Px("l16"), ShortNorm, UnsignedIntegerNorm, D3DFMT::L16),
    Map(Px("r16"), SignedFloat, D3DFMT::R16F),
    Map(Px("r32"), SignedFloat, D3DFMT::R32F),

    // Packed words, most significant channel first.
    MapTypes(Px("a4l4"), ByteNorm, UnsignedIntegerNorm, D3DFMT::A4L4),
    Map(Px("a8l8"), UnsignedIntegerNorm, D3DFMT::A8L8),
    Map(Px("g8r8"), SignedIntegerNorm, D3DFMT::V8U8),
    Map(Px("g16r16"), UnsignedIntegerNorm, D3DFMT::G16R16),
    Map(Px("g16r16"), SignedIntegerNorm, D3DFMT::V16U16),
    Map(Px("l6g5r5"), SignedIntegerNorm, D3DFMT::L6V5U5),
    MapTypes(Px("r3g3b2"), ByteNorm, UnsignedIntegerNorm, D3DFMT::R3G3B2),
    MapTypes(Px("r5g6b5"), ShortNorm, UnsignedIntegerNorm, D3DFMT::R5G6B5),
    Map(Px("r8g8b8"), UnsignedIntegerNorm, D3DFMT::R8G8B8),
    Map(Px("a8b8g8r8"), SignedIntegerNorm, D3DFMT::Q8W8V8U8),
    Map(Px("a2b10g10r10"), UnsignedIntegerNorm, D3DFMT::A2B10G10R10),
    Map(Px("a2b10g10r10"), SignedIntegerNorm, D3DFMT::A2W10V10U10),
    Map(Px("a16b16g16r16"), UnsignedIntegerNorm, D3DFMT::A16B16G16R16),
    MapTypes(Px("a8r3g3b2"), ShortNorm, UnsignedIntegerNorm, D3DFMT::A8R3G3B2),
    MapTypes(Px("a4r4g4b4"), ShortNorm, UnsignedIntegerNorm, D3DFMT::A4R4G4B4),
    MapTypes(Px("x4r4g4b4"), ShortNorm, UnsignedIntegerNorm, D3DFMT::X4R4G4B4),
    MapTypes(Px("a1r5g5b5"), ShortNorm, UnsignedIntegerNorm, D3DFMT::A1R5G5B5),
    MapTypes(Px("x1r5g5b5"), ShortNorm, UnsignedIntegerNorm, D3DFMT::X1R5G5B5),
    Map(Px("a8r8g8b8"), UnsignedIntegerNorm, D3DFMT::A8R8G8B8),
    Map(Px("x8r8g8b8"), UnsignedIntegerNorm, D3DFMT::X8R8G8B8),
    Map(Px("a2r10g10b10"), UnsignedIntegerNorm, D3DFMT::A2R10G10B10),
    Map(Px("x8l8g8r8"), SignedIntegerNorm, D3DFMT::X8L8V8U8),
    ReadAs(Px("a8b8g8r8"), UnsignedIntegerNorm, D3DFMT::A8B8G8R8),
    ReadAs(Px("x8b8g8r8"), UnsignedIntegerNorm, D3DFMT::X8B8G8R8),
    ReadAs(Px("a16b16g16r16"), SignedIntegerNorm, D3DFMT::Q16W16V16U16),

    // Float formats: whole lanes in memory order, red first.
    Map(Px("r16g16"), SignedFloat, D3DFMT::G16R16F),
    Map(Px("r32g32"), SignedFloat, D3DFMT::G32R32F),
    Map(Px("r16g16b16a16"), SignedFloat, D3DFMT::A16B16G16R16F),
    Map(Px("r32g32b32a32"), SignedFloat, D3DFMT::A32B32G32R32F),
};

constexpr ChannelTypeSet UnsignedBlock = Types({UnsignedByteNorm, UnsignedIntegerNorm});
constexpr ChannelTypeSet SignedBlock = Types({SignedByteNorm, SignedIntegerNorm});
constexpr SpaceMatch Lin = SpaceMatch::Linear;
constexpr SpaceMatch SRGB = SpaceMatch::SRGB;

constexpr APIFormatRow DXGIRows[] = {
    // Block formats take the byte and the integer norm channel types (what the
    // other readers and this one answer) and read back as the integer one.
    MapTypes(DXT1, UnsignedBlock, UnsignedIntegerNorm, DXGI::BC1_UNORM, Lin),
    MapTypes(DXT1, UnsignedBlock, UnsignedIntegerNorm, DXGI::BC1_UNORM_SRGB, SRGB),
    MapTypes(DXT3, UnsignedBlock, UnsignedIntegerNorm, DXGI::BC2_UNORM, Lin),
    MapTypes(DXT3, UnsignedBlock, UnsignedIntegerNorm, DXGI::BC2_UNORM_SRGB, SRGB),
    MapTypes(DXT5, UnsignedBlock, UnsignedIntegerNorm, DXGI::BC3_UNORM, Lin),
    MapTypes(DXT5, UnsignedBlock, UnsignedIntegerNorm, DXGI::BC3_UNORM_SRGB, SRGB),
    MapTypes(VorlunePixelFormatBC4, UnsignedBlock, UnsignedIntegerNorm, DXGI::BC4_UNORM),
    MapTypes(VorlunePixelFormatBC4, SignedBlock, SignedIntegerNorm, DXGI::BC4_SNORM),
    MapTypes(VorlunePixelFormatBC5, UnsignedBlock, UnsignedIntegerNorm, DXGI::BC5_UNORM),
    MapTypes(VorlunePixelFormatBC5, SignedBlock, SignedIntegerNorm, DXGI::BC5_SNORM),
    ReadAs(VorlunePixelFormatBC6, SignedFloat, DXGI::BC6H_SF16),
    ReadAs(VorlunePixelFormatBC7, UnsignedIntegerNorm, DXGI::BC7_UNORM),
    ReadAs(VorlunePixelFormatBC7, UnsignedIntegerNorm, DXGI::BC7_UNORM_SRGB, SRGB),
    MapTypes(BW1bpp, AnyType, UnsignedByteNorm, DXGI::R1_UNORM),
    MapTypes(RGBG8888, AnyType, UnsignedByteNorm, DXGI::R8G8_B8G8_UNORM),
    MapTypes(GRGB8888, AnyType, UnsignedByteNorm, DXGI::G8R8_G8B8_UNORM),
    ReadAs(SharedExponentR9G9B9E5, SignedFloat, DXGI::R9G9B9E5_SHAREDEXP),
    ReadAs(YUY2, UnsignedIntegerNorm, DXGI::YUY2),

    Map(Px("a8"), UnsignedByteNorm, DXGI::A8_UNORM),
    Map(Px("r8"), UnsignedByteNorm, DXGI::R8_UNORM),
    Map(Px("r8"), UnsignedByte, DXGI::R8_UINT),
    Map(Px("r8"), SignedByteNorm, DXGI::R8_SNORM),
    Map(Px("r8"), SignedByte, DXGI::R8_SINT),
    Map(Px("r16"), SignedFloat, DXGI::R16_FLOAT),
    Map(Px("r16"), UnsignedShortNorm, DXGI::R16_UNORM),
    Map(Px("r16"), UnsignedShort, DXGI::R16_UINT),
    Map(Px("r16"), SignedShortNorm, DXGI::R16_SNORM),
    Map(Px("r16"), SignedShort, DXGI::R16_SINT),
    Map(Px("r32"), SignedFloat, DXGI::R32_FLOAT),
    Map(Px("r32"), UnsignedInteger, DXGI::R32_UINT),
    Map(Px("r32"), SignedInteger, DXGI::R32_SINT),
    Map(Px("r8g8"), UnsignedByteNorm, DXGI::R8G8_UNORM),
    Map(Px("r8g8"), UnsignedByte, DXGI::R8G8_UINT),
    Map(Px("r8g8"), SignedByteNorm, DXGI::R8G8_SNORM),
    Map(Px("r8g8"), SignedByte, DXGI::R8G8_SINT),
    Map(Px("r16g16"), SignedFloat, DXGI::R16G16_FLOAT),
    Map(Px("r16g16"), UnsignedShortNorm, DXGI::R16G16_UNORM),
    Map(Px("r16g16"), UnsignedShort, DXGI::R16G16_UINT),
    Map(Px("r16g16"), SignedShortNorm, DXGI::R16G16_SNORM),
    Map(Px("r16g16"), SignedShort, DXGI::R16G16_SINT),
    Map(Px("r32g32"), SignedFloat, DXGI::R32G32_FLOAT),
    Map(Px("r32g32"), UnsignedInteger, DXGI::R32G32_UINT),
    Map(Px("r32g32"), SignedInteger, DXGI::R32G32_SINT),
    // An unsigned float format; SignedFloat is still accepted from callers
    // that label it so.
    Map(Px("b10g11r11"), UnsignedFloat, DXGI::R11G11B10_FLOAT),
    WriteAs(Px("b10g11r11"), Types({SignedFloat}), DXGI::R11G11B10_FLOAT),
    Map(Px("r5g6b5"), UnsignedShortNorm, DXGI::B5G6R5_UNORM),
    Map(Px("r32g32b32"), SignedFloat, DXGI::R32G32B32_FLOAT),
    Map(Px("r32g32b32"), UnsignedInteger, DXGI::R32G32B32_UINT),
    Map(Px("r32g32b32"), SignedInteger, DXGI::R32G32B32_SINT),
    Map(Px("a4r4g4b4"), UnsignedShortNorm, DXGI::B4G4R4A4_UNORM),
    Map(Px("a1r5g5b5"), UnsignedShortNorm, DXGI::B5G5R5A1_UNORM),
    Map(Px("b8g8r8a8"), UnsignedByteNorm, DXGI::B8G8R8A8_UNORM, Lin),
    Map(Px("b8g8r8a8"), UnsignedByteNorm, DXGI::B8G8R8A8_UNORM_SRGB, SRGB),
    Map(Px("b8g8r8x8"), UnsignedByteNorm, DXGI::B8G8R8X8_UNORM, Lin),
    Map(Px("b8g8r8x8"), UnsignedByteNorm, DXGI::B8G8R8X8_UNORM_SRGB, SRGB),
    // Red in the low ten bits of the word: the packed a2b10g10r10 layout.
    Map(Px("a2b10g10r10"), UnsignedIntegerNorm, DXGI::R10G10B10A2_UNORM),
    Map(Px("a2b10g10r10"), UnsignedInteger, DXGI::R10G10B10A2_UINT),
    Map(Px("r8g8b8a8"), UnsignedByteNorm, DXGI::R8G8B8A8_UNORM, Lin),
    Map(Px("r8g8b8a8"), UnsignedByteNorm, DXGI::R8G8B8A8_UNORM_SRGB, SRGB),
    Map(Px("r8g8b8a8"), UnsignedByte, DXGI::R8G8B8A8_UINT),
    Map(Px("r8g8b8a8"), SignedByteNorm, DXGI::R8G8B8A8_SNORM),
    Map(Px("r8g8b8a8"), SignedByte, DXGI::R8G8B8A8_SINT),
    Map(Px("r16g16b16a16"), SignedFloat, DXGI::R16G16B16A16_FLOAT),
    Map(Px("r16g16b16a16"), UnsignedShortNorm, DXGI::R16G16B16A16_UNORM),
    Map(Px("r16g16b16a16"), UnsignedShort, DXGI::R16G16B16A16_UINT),
    Map(Px("r16g16b16a16"), SignedShortNorm, DXGI::R16G16B16A16_SNORM),
    Map(Px("r16g16b16a16"), SignedShort, DXGI::R16G16B16A16_SINT),
    Map(Px("r32g32b32a32"), SignedFloat, DXGI::R32G32B32A32_FLOAT),
    Map(Px("r32g32b32a32"), UnsignedInteger, DXGI::R32G32B32A32_UINT),
    Map(Px("r32g32b32a32"), SignedInteger, DXGI::R32G32B32A32_SINT),
    // Palette formats: alpha and index nibbles, named from the high nibble.
    ReadAs(Px("a4i4"), UnsignedByteNorm, DXGI::AI44),
    ReadAs(Px("i4a4"), UnsignedByteNorm, DXGI::IA44),
};

} // namespace

std::span<const APIFormatRow> GetD3DFormatRows() { return D3DRows; }
std::span<const APIFormatRow> GetDXGIFormatRows() { return DXGIRows; }

bool GetD3DFormat(PixelType pixelType, uint32_t channelType, uint32_t, uint32_t& d3dFormat)
{
    return WriteAPIFormat(D3DRows, pixelType, channelType, Linear, d3dFormat);
}

bool GetFormatFromD3D(PixelType& pixelType, uint32_t& channelType, uint32_t& colourSpace, bool& preMultiplied,
                      uint32_t d3dFormat)
{
    if (!ReadAPIFormat(D3DRows, d3dFormat, pixelType, channelType, colourSpace))
        return false;
    preMultiplied = d3dFormat == D3DFMT::DXT2 || d3dFormat == D3DFMT::DXT4;
    return true;
}

bool GetDXGIFormat(PixelType pixelType, uint32_t channelType, uint32_t colourSpace, uint32_t& dxgiFormat)
{
    return WriteAPIFormat(DXGIRows, pixelType, channelType, colourSpace, dxgiFormat);
}

bool GetFormatFromDXGI(PixelType& pixelType, uint32_t& channelType, uint32_t& colourSpace, uint32_t dxgiFormat)
{
    return ReadAPIFormat(DXGIRows, dxgiFormat, pixelType, channelType, colourSpace);
}

} // namespace keltexture
