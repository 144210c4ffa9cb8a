// The graphics-API format entries of the C-style header API. Setters work on
// copies of the header's fields and commit them only when the mapping knows
// the format, so a failed call leaves the header as it was.

#include "APIHandles.h"
#include "GraphicsAPIFormats.h"

using namespace keltexture;

namespace
{

// The fields a reverse mapping reads and writes.
struct FormatFields
{
    PixelType pixelFormat;
    uint32_t channelType;
    uint32_t colourSpace;
};

FormatFields FieldsOf(const TextureHeader& header)
{
    return {header.pixelFormat, header.channelType, header.colourSpace};
}

// Installs what a mapping produced. The channel type goes through
// SetChannelType, so a PerChannelType block left from the old format
// cannot contradict the new one.
void Commit(TextureHeader& header, const FormatFields& fields)
{
    header.pixelFormat = fields.pixelFormat;
    header.SetChannelType(fields.channelType);
    header.colourSpace = fields.colourSpace;
}

bool GetOpenGLRecord(TextureHeaderHandle handle, OpenGLFormatRecord* glFormat, bool baseInternalFormat)
{
    const TextureHeader& header = *ToHeader(handle);
    uint32_t internalFormat = 0, baseFormat = 0, format = 0, type = 0, typeSize = 0;
    *glFormat = OpenGLFormatRecord{};
    if (!GetOpenGLFormat(header.pixelFormat, header.channelType, header.colourSpace, internalFormat,
                         baseFormat, format, type, typeSize))
        return false;
    *glFormat = {baseInternalFormat ? baseFormat : internalFormat, format, type};
    return true;
}

} // namespace

bool GetTextureOpenGLFormat(TextureHeaderHandle header, OpenGLFormatRecord* glFormat)
{
    return GetOpenGLRecord(header, glFormat, false);
}

bool GetTextureOpenGLESFormat(TextureHeaderHandle header, OpenGLFormatRecord* glFormat)
{
    return GetOpenGLRecord(header, glFormat, true);
}

uint32_t GetTextureVulkanFormat(TextureHeaderHandle handle)
{
    const TextureHeader& header = *ToHeader(handle);
    uint32_t vkFormat = 0;
    return GetVulkanFormat(header.pixelFormat, header.channelType, header.colourSpace, vkFormat)
               ? vkFormat
               : 0;
}

uint32_t GetTextureD3DFormat(TextureHeaderHandle handle)
{
    const TextureHeader& header = *ToHeader(handle);
    uint32_t d3dFormat = 0;
    // Direct3D 9 formats carry no colour space.
    return GetD3DFormat(header.pixelFormat, header.channelType, 0, d3dFormat) ? d3dFormat : 0;
}

uint32_t GetTextureDXGIFormat(TextureHeaderHandle handle)
{
    const TextureHeader& header = *ToHeader(handle);
    uint32_t dxgiFormat = 0;
    return GetDXGIFormat(header.pixelFormat, header.channelType, header.colourSpace, dxgiFormat)
               ? dxgiFormat
               : 0;
}

bool SetTextureD3DFormat(TextureHeaderHandle handle, uint32_t d3dFormat)
{
    TextureHeader& header = *ToHeader(handle);
    FormatFields fields = FieldsOf(header);
    bool preMultiplied = header.IsPreMultiplied();
    if (!GetFormatFromD3D(fields.pixelFormat, fields.channelType, fields.colourSpace, preMultiplied, d3dFormat))
        return false;
    Commit(header, fields);
    SetHeaderFlag(header, TextureHeader::FlagPremultiplied, preMultiplied);
    return true;
}

bool SetTextureDXGIFormat(TextureHeaderHandle handle, uint32_t dxgiFormat)
{
    TextureHeader& header = *ToHeader(handle);
    FormatFields fields = FieldsOf(header);
    if (!GetFormatFromDXGI(fields.pixelFormat, fields.channelType, fields.colourSpace, dxgiFormat))
        return false;
    Commit(header, fields);
    return true;
}

bool SetTextureOGLFormat(TextureHeaderHandle handle, OpenGLFormatRecord glFormat)
{
    TextureHeader& header = *ToHeader(handle);
    FormatFields fields = FieldsOf(header);
    if (!GetFormatFromOpenGL(fields.pixelFormat, fields.channelType, fields.colourSpace, glFormat.internalFormat,
                             glFormat.format, glFormat.type))
        return false;
    Commit(header, fields);
    return true;
}

bool SetTextureVulkanFormat(TextureHeaderHandle handle, uint32_t vkFormat)
{
    TextureHeader& header = *ToHeader(handle);
    FormatFields fields = FieldsOf(header);
    if (!GetFormatFromVulkan(fields.pixelFormat, fields.channelType, fields.colourSpace, vkFormat))
        return false;
    Commit(header, fields);
    return true;
}
