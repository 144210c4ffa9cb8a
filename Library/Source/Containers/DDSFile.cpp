// DirectDraw Surface files: "DDS ", the 124-byte header with its 32-byte
// pixel-format block, the 20-byte DX10 extension header when the block says
// "DX10", then the texel data: for each array member, each face, every MIP
// level from the largest down. Direct3D 9 formats travel as bit masks or a
// number or code in dwFourCC; everything else as a DXGI format, and so do
// arrays and the sRGB textures that a DXGI format describes exactly. Every
// texture the reader makes is written back in a form that reads the same.
#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"
#include "Core/FileIO.h"
#include "Containers/Formats.h"
#include "GraphicsAPI/FormatTables.h"
#include "GraphicsAPIFormats.h"

#include <algorithm>

namespace keltexture
{

namespace
{
constexpr uint32_t DDSMagic = MakeFourCC('D', 'D', 'S', ' ');
constexpr uint32_t DX10FourCC = MakeFourCC('D', 'X', '1', '0');
constexpr uint32_t DDSHeaderSize = 124;
constexpr uint32_t DDSPixelFormatSize = 32;
constexpr uint32_t DX10HeaderSize = 20;
constexpr uint64_t DDSFileStart = 4 + DDSHeaderSize;

// DDS_HEADER.dwFlags
constexpr uint32_t DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_PIXELFORMAT = 0x1000, DDSD_MIPMAPCOUNT = 0x20000, DDSD_LINEARSIZE = 0x80000;
constexpr uint32_t DDSD_DEPTH = 0x800000;
// DDS_HEADER.dwCaps and dwCaps2
constexpr uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
constexpr uint32_t DDSCAPS2_CUBEMAP_ALLFACES = 0xFE00; // the cube-map bit and all six face bits
constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;
// DDS_PIXELFORMAT.dwFlags
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40;
constexpr uint32_t DDPF_LUMINANCE = 0x20000, DDPF_BUMPLUMINANCE = 0x40000, DDPF_BUMPDUDV = 0x80000;
// DDS_HEADER_DXT10
constexpr uint32_t DimensionTexture1D = 2, DimensionTexture2D = 3, DimensionTexture3D = 4;
constexpr uint32_t MiscTextureCube = 0x4;

// How a mask layout treats DDPF_ALPHAPIXELS when it is read.
enum class AlphaFlag : uint8_t
{
    Any,      // not looked at
    Required, // must be set, and the alpha mask must match
    Absent    // must be clear (tells X1R5G5B5 from A1R5G5B5 and the like)
};

struct MaskLayout
{
    uint32_t d3dFormat;
    uint32_t flags; // written as is; the group flag without ALPHAPIXELS is what reading tests
    uint32_t bitCount;
    AlphaFlag alpha;
    uint32_t r, g, b, a; // a zero mask is not compared when reading
};

// The Direct3D 9 formats that travel as bit masks, read and written alike.
constexpr MaskLayout MaskLayouts[] = {
    {D3DFMT::R3G3B2, 0x40, 8, AlphaFlag::Any, 0xE0, 0x1C, 0x3, 0},
    {D3DFMT::A4R4G4B4, 0x41, 16, AlphaFlag::Required, 0xF00, 0xF0, 0xF, 0xF000},
    {D3DFMT::A8R3G3B2, 0x41, 16, AlphaFlag::Required, 0xE0, 0x1C, 0x3, 0xFF00},
    {D3DFMT::A1R5G5B5, 0x41, 16, AlphaFlag::Required, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {D3DFMT::R5G6B5, 0x40, 16, AlphaFlag::Absent, 0xF800, 0x7E0, 0x1F, 0},
    {D3DFMT::X1R5G5B5, 0x40, 16, AlphaFlag::Absent, 0x7C00, 0x3E0, 0x1F, 0},
    {D3DFMT::X4R4G4B4, 0x40, 16, AlphaFlag::Absent, 0xF00, 0xF0, 0xF, 0},
    {D3DFMT::R8G8B8, 0x40, 24, AlphaFlag::Any, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT::A8R8G8B8, 0x41, 32, AlphaFlag::Required, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {D3DFMT::A2B10G10R10, 0x41, 32, AlphaFlag::Required, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {D3DFMT::A2R10G10B10, 0x41, 32, AlphaFlag::Required, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {D3DFMT::G16R16, 0x40, 32, AlphaFlag::Absent, 0xFFFF, 0xFFFF0000, 0, 0},
    // The byte-order RGBA and the alpha-less 32-bit forms, as other tools
    // write them.
    {D3DFMT::A8B8G8R8, 0x41, 32, AlphaFlag::Required, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {D3DFMT::X8R8G8B8, 0x40, 32, AlphaFlag::Absent, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT::X8B8G8R8, 0x40, 32, AlphaFlag::Absent, 0xFF, 0xFF00, 0xFF0000, 0},
    {D3DFMT::X8L8V8U8, 0x40000, 32, AlphaFlag::Any, 0xFF, 0xFF00, 0xFF0000, 0},
    {D3DFMT::L6V5U5, 0x40000, 16, AlphaFlag::Any, 0x1F, 0x3E0, 0xFC00, 0},
    {D3DFMT::Q8W8V8U8, 0x80000, 32, AlphaFlag::Any, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {D3DFMT::A2W10V10U10, 0x80001, 32, AlphaFlag::Any, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {D3DFMT::V16U16, 0x80000, 32, AlphaFlag::Any, 0xFFFF, 0xFFFF0000, 0, 0},
    {D3DFMT::V8U8, 0x80000, 16, AlphaFlag::Any, 0xFF, 0xFF00, 0, 0},
    {D3DFMT::L8, 0x20000, 8, AlphaFlag::Any, 0xFF, 0, 0, 0},
    {D3DFMT::L16, 0x20000, 16, AlphaFlag::Any, 0xFFFF, 0, 0, 0},
    {D3DFMT::A8L8, 0x20001, 16, AlphaFlag::Required, 0xFF, 0, 0, 0xFF00},
    {D3DFMT::A4L4, 0x20001, 8, AlphaFlag::Required, 0xF, 0, 0, 0xF0},
    {D3DFMT::A8, 0x2, 8, AlphaFlag::Any, 0, 0, 0, 0xFF},
};

// The Direct3D 9 formats that travel as a number or code in dwFourCC.
constexpr uint32_t FourCCFormats[] = {
    D3DFMT::A16B16G16R16, D3DFMT::Q16W16V16U16, D3DFMT::R16F, D3DFMT::G16R16F, D3DFMT::A16B16G16R16F,
    D3DFMT::R32F, D3DFMT::G32R32F, D3DFMT::A32B32G32R32F, D3DFMT::DXT1, D3DFMT::DXT2, D3DFMT::DXT3, D3DFMT::DXT4,
    D3DFMT::DXT5, D3DFMT::KTC2, D3DFMT::KTC4, D3DFMT::YUY2, D3DFMT::UYVY,
};

// Codes that other tools write for BC4 and BC5 without the DX10 header.
struct FourCCAlias
{
    uint32_t fourCC;
    uint32_t dxgiFormat;
};
constexpr FourCCAlias DXGIFourCCAliases[] = {
    {MakeFourCC('A', 'T', 'I', '1'), DXGI::BC4_UNORM}, {MakeFourCC('B', 'C', '4', 'U'), DXGI::BC4_UNORM},
    {MakeFourCC('B', 'C', '4', 'S'), DXGI::BC4_SNORM}, {MakeFourCC('A', 'T', 'I', '2'), DXGI::BC5_UNORM},
    {MakeFourCC('B', 'C', '5', 'U'), DXGI::BC5_UNORM}, {MakeFourCC('B', 'C', '5', 'S'), DXGI::BC5_SNORM},
};

bool MaskMatches(uint32_t mask, uint32_t fileMask) { return mask == 0 || mask == fileMask; }

// The mask layout the pixel-format block describes, or null.
const MaskLayout* FindMaskLayout(const uint8_t* pixelFormat)
{
    const uint32_t flags = LoadU32(pixelFormat + 4);
    const uint32_t bitCount = LoadU32(pixelFormat + 12);
    const uint32_t r = LoadU32(pixelFormat + 16), g = LoadU32(pixelFormat + 20);
    const uint32_t b = LoadU32(pixelFormat + 24), a = LoadU32(pixelFormat + 28);
    const bool alphaPixels = (flags & DDPF_ALPHAPIXELS) != 0;
    // The groups are tested in this order: a block with several group flags
    // is taken by the first that has a matching layout.
    for (const uint32_t group : {DDPF_RGB, DDPF_BUMPLUMINANCE, DDPF_BUMPDUDV, DDPF_LUMINANCE, DDPF_ALPHA})
    {
        if ((flags & group) == 0)
            continue;
        for (const MaskLayout& layout : MaskLayouts)
        {
            if ((layout.flags & ~DDPF_ALPHAPIXELS) != group || layout.bitCount != bitCount ||
                !MaskMatches(layout.r, r) || !MaskMatches(layout.g, g) || !MaskMatches(layout.b, b) ||
                !MaskMatches(layout.a, a))
                continue;
            if ((layout.alpha == AlphaFlag::Required && !alphaPixels) ||
                (layout.alpha == AlphaFlag::Absent && alphaPixels))
                continue;
            return &layout;
        }
    }
    return nullptr;
}

const MaskLayout* FindMaskLayout(uint32_t d3dFormat)
{
    for (const MaskLayout& layout : MaskLayouts)
        if (layout.d3dFormat == d3dFormat)
            return &layout;
    return nullptr;
}

bool IsFourCCFormat(uint32_t d3dFormat)
{
    return d3dFormat != 0 &&
           std::find(std::begin(FourCCFormats), std::end(FourCCFormats), d3dFormat) != std::end(FourCCFormats);
}

// The Direct3D 9 format of a texture: the one GetD3DFormat gives, else one
// that reads back as exactly this pixel format and channel type (the
// byte-order A8B8G8R8 and X8B8G8R8 and the signed Q16W16V16U16, which the
// reader makes but GetD3DFormat never answers); 0 when there is none.
uint32_t D3D9FormatOf(const TextureHeader& header)
{
    uint32_t d3dFormat = 0;
    if (GetD3DFormat(header.pixelFormat, header.channelType, 0, d3dFormat))
        return d3dFormat;
    for (const APIFormatRow& row : GetD3DFormatRows())
    {
        PixelType pixelType;
        uint32_t channelType = 0, colourSpace = 0;
        bool preMultiplied = false;
        if (GetFormatFromD3D(pixelType, channelType, colourSpace, preMultiplied, row.apiFormat) &&
            pixelType == header.pixelFormat && channelType == header.channelType)
            return row.apiFormat;
    }
    return 0;
}

// True when the DXGI format reads back as exactly the texture's pixel format,
// channel type and colour space.
bool DXGIReadsBackAs(uint32_t dxgiFormat, const TextureHeader& header)
{
    PixelType pixelType;
    uint32_t channelType = 0, colourSpace = 0;
    return GetFormatFromDXGI(pixelType, channelType, colourSpace, dxgiFormat) && pixelType == header.pixelFormat &&
           channelType == header.channelType && (colourSpace == sRGB) == (header.colourSpace == sRGB);
}

// The DXGI format of a texture: the one GetDXGIFormat gives, else one that
// reads back as exactly this texture (R9G9B9E5, YUY2 with its DXGI channel
// type, AI44 and IA44, which GetDXGIFormat never gives). BC6H and BC7 have
// rows in the DXGI table but no data size in the library, so a DDS file that
// names them is refused and loads as an empty texture.
bool DXGIFormatOf(const TextureHeader& header, uint32_t& dxgiFormat)
{
    if (GetDXGIFormat(header.pixelFormat, header.channelType, header.colourSpace, dxgiFormat))
        return true;
    for (const APIFormatRow& row : GetDXGIFormatRows())
        if (DXGIReadsBackAs(row.apiFormat, header))
        {
            dxgiFormat = row.apiFormat;
            return true;
        }
    return false;
}

// Sets the format from the pixel-format block of a file without the DX10
// header: a number or code in dwFourCC, or a mask layout.
bool ReadD3D9Format(const uint8_t* pixelFormat, TextureHeader& header)
{
    bool preMultiplied = false;
    if ((LoadU32(pixelFormat + 4) & DDPF_FOURCC) != 0)
    {
        const uint32_t fourCC = LoadU32(pixelFormat + 8);
        for (const FourCCAlias& alias : DXGIFourCCAliases)
            if (alias.fourCC == fourCC)
                return GetFormatFromDXGI(header.pixelFormat, header.channelType, header.colourSpace, alias.dxgiFormat);
        if (!GetFormatFromD3D(header.pixelFormat, header.channelType, header.colourSpace, preMultiplied, fourCC))
            return false;
    }
    else
    {
        const MaskLayout* layout = FindMaskLayout(pixelFormat);
        if (layout == nullptr ||
            !GetFormatFromD3D(header.pixelFormat, header.channelType, header.colourSpace, preMultiplied,
                              layout->d3dFormat))
            return false;
    }
    header.flags = preMultiplied ? TextureHeader::FlagPremultiplied : 0;
    return true;
}
} // namespace

bool ReadDDSFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length)
{
    ByteReader reader(bytes, length);
    uint32_t magic = 0;
    if (!reader.ReadU32(magic) || magic != DDSMagic)
        return false;
    const uint8_t* head = reader.Take(DDSHeaderSize);
    if (head == nullptr || LoadU32(head) != DDSHeaderSize)
        return false;
    const uint32_t flags = LoadU32(head + 4);
    const uint8_t* pixelFormat = head + 72;
    const uint32_t caps2 = LoadU32(head + 108);

    CKELTexture loaded;
    loaded.height = LoadU32(head + 8);
    loaded.width = LoadU32(head + 12);
    // A depth of 0 is taken as 1, like a missing depth.
    loaded.depth = (flags & DDSD_DEPTH) != 0 ? std::max<uint32_t>(1, LoadU32(head + 20)) : 1;
    // Some writers set the flag with a count of 0, meaning the one level.
    loaded.numMipMaps = (flags & DDSD_MIPMAPCOUNT) != 0 ? std::max<uint32_t>(1, LoadU32(head + 24)) : 1;
    loaded.numArrayMembers = 1;
    // A cube map holds all six faces; DDS can flag fewer, which a texture
    // cannot hold.
    const uint32_t cubeBits = caps2 & DDSCAPS2_CUBEMAP_ALLFACES;
    if (cubeBits != 0 && cubeBits != DDSCAPS2_CUBEMAP_ALLFACES)
        return false;
    loaded.numFaces = cubeBits != 0 ? 6 : 1;

    const bool hasDX10 =
        (LoadU32(pixelFormat + 4) & DDPF_FOURCC) != 0 && LoadU32(pixelFormat + 8) == DX10FourCC;
    if (hasDX10)
    {
        const uint8_t* dx10 = reader.Take(DX10HeaderSize);
        if (dx10 == nullptr)
            return false;
        const uint32_t dimension = LoadU32(dx10 + 4);
        if (dimension == DimensionTexture1D)
            loaded.height = loaded.depth = 1;
        else if (dimension == DimensionTexture2D)
            loaded.depth = 1;
        else if (dimension != DimensionTexture3D)
            return false;
        if ((LoadU32(dx10 + 8) & MiscTextureCube) != 0)
            loaded.numFaces = 6;
        loaded.numArrayMembers = std::max<uint32_t>(1, LoadU32(dx10 + 12));
        if (!GetFormatFromDXGI(loaded.pixelFormat, loaded.channelType, loaded.colourSpace, LoadU32(dx10)))
            return false;
    }
    else if (!ReadD3D9Format(pixelFormat, loaded))
        return false;

    if (!AllocateFileTextureData(loaded, reader.Remaining()))
        return false;
    // A single surface stays in the bytes of a loaded file.
    if (loaded.numMipMaps == 1 && loaded.numArrayMembers == 1 && loaded.numFaces == 1)
        if (std::shared_ptr<uint8_t[]> borrowed = BorrowFileBytes(bytes + reader.Position(), loaded.GetBufferSize()))
        {
            loaded.SetDataBuffer(std::move(borrowed), loaded.GetBufferSize());
            texture = std::move(loaded);
            return true;
        }
    if (!ForEachSurfaceMemberFirst(loaded, [&](uint32_t level, uint32_t member, uint32_t face) {
            uint8_t* target = loaded.GetDataPointer(level, member, face, 0);
            return target != nullptr && reader.ReadBytes(target, loaded.GetDataSize(int32_t(level), false, false));
        }))
        return false;
    texture = std::move(loaded);
    return true;
}

bool CKELTexture::WriteDDSFile(std::vector<uint8_t>& bytes) const
{
    bytes.clear();
    // DDS holds one face or a whole cube map.
    if (!HeaderMatchesBuffer() || (numFaces != 1 && numFaces != 6))
        return false;

    uint32_t pixelFormatFlags = DDPF_FOURCC;
    uint32_t fourCC = DX10FourCC;
    uint32_t bitCount = 0, masks[4] = {};
    bool useDX10 = true;
    uint32_t dxgiFormat = 0;
    const bool hasDXGI = DXGIFormatOf(*this, dxgiFormat);
    // Direct3D 9 formats have no colour space: an sRGB texture that the DX10
    // header describes exactly keeps it that way.
    if (numArrayMembers < 2 && !(colourSpace == sRGB && hasDXGI && DXGIReadsBackAs(dxgiFormat, *this)))
    {
        const uint32_t d3dFormat = D3D9FormatOf(*this);
        if (const MaskLayout* layout = FindMaskLayout(d3dFormat))
        {
            // Readers key on dwFourCC, so it stays 0 for a mask layout.
            pixelFormatFlags = layout->flags;
            fourCC = 0;
            bitCount = GetBitsPerPixel(pixelFormat);
            masks[0] = layout->r, masks[1] = layout->g, masks[2] = layout->b, masks[3] = layout->a;
            useDX10 = false;
        }
        else if (IsFourCCFormat(d3dFormat))
        {
            fourCC = d3dFormat;
            useDX10 = false;
        }
    }
    // A format without a DXGI number cannot be stored the DX10 way.
    if (useDX10 && !hasDXGI)
        return false;

    const bool hasLevels = numMipMaps > 0;
    const bool volume = hasLevels && depth > 1;
    const bool cube = numFaces == 6;
    const uint32_t fileWidth = hasLevels ? std::max<uint32_t>(1, width) : 0;

    uint32_t headerFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    if (numMipMaps >= 2)
        headerFlags |= DDSD_MIPMAPCOUNT;
    if (volume)
        headerFlags |= DDSD_DEPTH;
    // Formats given by number (block formats and the packed special formats
    // such as YUY2 or RGBG) state the size of all their data; layouts given
    // by channels state the bytes of one row of level 0.
    const bool byNumber = !IsUncompressed(pixelFormat);
    headerFlags |= byNumber ? DDSD_LINEARSIZE : DDSD_PITCH;
    const uint32_t pitchOrLinearSize =
        byNumber ? uint32_t(GetBufferSize()) : uint32_t((uint64_t(GetBitsPerPixel(pixelFormat)) * fileWidth + 7) / 8);
    uint32_t caps = DDSCAPS_TEXTURE;
    if (cube)
        caps |= DDSCAPS_COMPLEX;
    if (numMipMaps >= 2)
        caps |= DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
    uint32_t caps2 = 0;
    if (cube)
        caps2 |= DDSCAPS2_CUBEMAP_ALLFACES;
    if (volume)
        caps2 |= DDSCAPS2_VOLUME;

    ByteWriter writer(bytes);
    writer.Reserve(DDSFileStart + DX10HeaderSize + GetBufferSize());
    writer.WriteU32(DDSMagic);
    writer.WriteU32(DDSHeaderSize);
    writer.WriteU32(headerFlags);
    writer.WriteU32(hasLevels ? std::max<uint32_t>(1, height) : 0);
    writer.WriteU32(fileWidth);
    writer.WriteU32(pitchOrLinearSize);
    writer.WriteU32(hasLevels ? std::max<uint32_t>(1, depth) : 0);
    writer.WriteU32(numMipMaps);
    writer.WriteZeros(44); // dwReserved1
    writer.WriteU32(DDSPixelFormatSize);
    writer.WriteU32(pixelFormatFlags);
    writer.WriteU32(fourCC);
    writer.WriteU32(bitCount);
    for (const uint32_t mask : masks)
        writer.WriteU32(mask);
    writer.WriteU32(caps);
    writer.WriteU32(caps2);
    writer.WriteZeros(12); // dwCaps3, dwCaps4, dwReserved2

    if (useDX10)
    {
        uint32_t dimension = DimensionTexture1D;
        if (hasLevels && depth > 1)
            dimension = DimensionTexture3D;
        else if (hasLevels && height > 1)
            dimension = DimensionTexture2D;
        writer.WriteU32(dxgiFormat);
        writer.WriteU32(dimension);
        writer.WriteU32(cube ? MiscTextureCube : 0);
        writer.WriteU32(numArrayMembers);
        writer.WriteU32(0);
    }

    return ForEachSurfaceMemberFirst(*this, [&](uint32_t level, uint32_t member, uint32_t face) {
        const uint8_t* source = GetDataPointer(level, member, face, 0);
        if (source == nullptr)
            return false;
        writer.WriteBytes(source, GetDataSize(int32_t(level), false, false));
        return true;
    });
}

} // namespace keltexture
