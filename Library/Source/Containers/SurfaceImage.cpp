// Writing one 2D surface of a texture as an ordinary image file.
#include "Containers/BasisGlobalData.h"
#include "Containers/ImageFile.h"
#include "Core/FileIO.h"
#include "Core/KeptMemory.h"
#include "Texture.h"
#include "Core/Utilities.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <stb/stb_image_write.h>
#include <vector>

namespace keltexture
{

namespace
{
const PixelType RGB8('r', 'g', 'b', 0, 8, 8, 8, 0);
const PixelType RGB32('r', 'g', 'b', 0, 32, 32, 32, 0);
const PixelType RGBA32('r', 'g', 'b', 'a', 32, 32, 32, 32);

bool HasAlpha(PixelType format)
{
    if (IsUncompressed(format))
    {
        for (unsigned i = 0; i < 4; ++i)
            if (format.ChannelLetter(i) == 'a')
                return true;
        return false;
    }
    const uint64_t id = format.PixelTypeID;
    return id == KELTCI_2bpp_RGBA || id == KELTCI_4bpp_RGBA || id == KELTCII_2bpp || id == KELTCII_4bpp ||
           (id >= DXT2 && id <= DXT5) || id == ETC2_RGBA || id == ETC2_RGB_A1 ||
           (id >= ASTC_4x4 && id <= BASISU_UASTC);
}

// Radiance HDR stores non-negative values below 2^128 (an 8-bit mantissa per
// channel and a shared exponent of at most 127). The encoder converts other
// floats to bytes out of range, so NaN and negative values are written as 0
// and larger ones, infinity included, as the largest value it can store.
WorkingVector<float> ToRadianceRange(const float* values, size_t count)
{
    const float largest = std::nextafter(std::ldexp(1.0f, 127), 0.0f);
    WorkingVector<float> stored(values, values + count);
    for (float& value : stored)
        value = value > 0.0f ? std::min(value, largest) : 0.0f; // NaN compares false
    return stored;
}

// The encoded file as the writers hand it over, piece by piece. An exception
// must not pass through a writer (the PNG writer would lose the buffer it
// holds), so a shortage is noted here and raised once the writer returns.
struct EncodedFile
{
    WorkingVector<uint8_t> bytes;
    bool outOfMemory = false;
};

void AppendBytes(void* context, void* data, int size)
{
    auto* file = static_cast<EncodedFile*>(context);
    if (file->outOfMemory)
        return;
    const auto* first = static_cast<const uint8_t*>(data);
    try
    {
        file->bytes.insert(file->bytes.end(), first, first + size);
    }
    catch (const std::bad_alloc&)
    {
        file->outOfMemory = true;
    }
}
} // namespace

bool CKELTexture::SaveSurfaceToImageFile(const std::string& filePath, uint32_t mipLevel, uint32_t arrayMember,
                                         uint32_t face, uint32_t zSlice) const
{
    if (!HeaderMatchesBuffer() || mipLevel >= numMipMaps || arrayMember >= numArrayMembers || face >= numFaces ||
        zSlice >= GetDepth(mipLevel))
        return false;
    const std::string extension = ToLowerCase(GetFileExtension(filePath, ""));
    const bool isHDR = extension == "hdr";
    if (!(isHDR || extension.empty() || extension == "png" || extension == "jpg" || extension == "jpeg" ||
          extension == "bmp" || extension == "tga"))
        return false;

    const uint32_t width = GetWidth(mipLevel), height = GetHeight(mipLevel);
    const bool unsigned8 = channelType == UnsignedByte || channelType == UnsignedByteNorm;
    bool convert;
    TranscoderOptions options;
    if (isHDR)
    {
        convert = !(channelType == SignedFloat && (pixelFormat == RGB32 || pixelFormat == RGBA32));
        options.pixelFormat = RGB32;
        options.channelType = {SignedFloat, SignedFloat, SignedFloat, SignedFloat};
        options.colourSpace = colourSpace;
    }
    else
    {
        convert = !(colourSpace == sRGB && unsigned8 && (pixelFormat == RGB8 || pixelFormat == StandardPixelTypeRGBA8));
        options.pixelFormat = HasAlpha(pixelFormat) ? StandardPixelTypeRGBA8 : RGB8;
        options.channelType = {UnsignedByte, UnsignedByte, UnsignedByte, UnsignedByte};
        options.colourSpace = sRGB;
    }
    options.quality = 3;
    options.doDither = false;
    options.maxRange = 0.0f;
    options.maxThreads = 0;

    const uint8_t* pixels = nullptr;
    int components = 0;
    CKELTexture converted;
    if (convert)
    {
        // Formats with three-dimensional blocks (3D ASTC) code every slice of
        // a surface together: convert the whole surface, then pick the slice.
        uint32_t bx, by, bz;
        GetMinimumDimensions(pixelFormat, bx, by, bz);
        const uint32_t depth = bz > 1 ? GetDepth(mipLevel) : 1;
        const uint8_t* surface = GetDataPointer(mipLevel, arrayMember, face, bz > 1 ? 0 : zSlice);
        TextureHeader sliceHeader(pixelFormat, height, width, depth, 1, 1, 1, colourSpace, channelType, false);
        // An ETC1S image decodes with the texture's codebooks and tables and
        // its own descriptor: the one-image texture carries just those.
        if (pixelFormat.PixelTypeID == BASISU_ETC1S)
        {
            MetaDataBlock single;
            if (!ExtractBasisImageGlobalData(*this, mipLevel, arrayMember, face, zSlice, single) ||
                !sliceHeader.AddMetaData(single))
                return false;
        }
        const uint64_t available = GetBufferSize() - uint64_t(surface - GetData());
        converted = CKELTexture(sliceHeader, surface, available);
        if (converted.IsEmpty() || !converted.Transcode(options))
            return false;
        components = int(GetChannelCount(options.pixelFormat));
        pixels = converted.GetData();
        if (bz > 1)
            pixels += uint64_t(zSlice) * width * height * uint64_t(GetBitsPerPixel(options.pixelFormat) / 8);
    }
    else
    {
        pixels = GetDataPointer(mipLevel, arrayMember, face, zSlice);
        components = int(GetChannelCount(pixelFormat));
    }
    if (pixels == nullptr)
        return false;
    // The encoders work out buffer sizes as rows x (row bytes + 1) in int;
    // past INT_MAX that wraps (a 1 x 2^30 RGB surface asked for 0 bytes and
    // then wrote 3 GiB into them), so such surfaces are refused, as are
    // surfaces the chosen file cannot hold (a TGA or JPEG side above 65535
    // would wrap in its 16-bit field).
    const uint64_t rowBytes = uint64_t(width) * unsigned(components) * (isHDR ? sizeof(float) : 1);
    if (uint64_t(height) * (rowBytes + 1) > uint64_t(INT_MAX) ||
        !ImageFileCanHold(extension, width, height, uint32_t(components)))
        return false;

    // Encode in memory, then write the file atomically: a failed encode or
    // write leaves no partial file and any old file in place.
    EncodedFile file;
    const int w = int(width), h = int(height);
    int encoded = 0;
    if (extension.empty() || extension == "png")
        encoded = stbi_write_png_to_func(AppendBytes, &file, w, h, components, pixels, 0);
    else if (extension == "jpg" || extension == "jpeg")
        encoded = stbi_write_jpg_to_func(AppendBytes, &file, w, h, components, pixels, 100);
    else if (extension == "bmp")
        encoded = stbi_write_bmp_to_func(AppendBytes, &file, w, h, components, pixels);
    else if (extension == "tga")
        encoded = stbi_write_tga_to_func(AppendBytes, &file, w, h, components, pixels);
    else
    {
        const WorkingVector<float> stored = ToRadianceRange(reinterpret_cast<const float*>(pixels),
                                                          size_t(width) * height * unsigned(components));
        encoded = stbi_write_hdr_to_func(AppendBytes, &file, w, h, components, stored.data());
    }
    if (file.outOfMemory)
        throw std::bad_alloc();
    return encoded != 0 && !file.bytes.empty() && SaveFileAtomically(filePath, file.bytes.data(), file.bytes.size());
}

} // namespace keltexture
