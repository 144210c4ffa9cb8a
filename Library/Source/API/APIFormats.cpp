// The graphics-API format entries of the C-style header API. Setters work on
// copies of the header's fields and commit them only when the mapping knows
// the format, so a failed call leaves the header as it was. A null header has
// no format: getters give 0 or false, setters false.

#include "API/APIGuard.h"
#include "API/APIHandles.h"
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
    bool preMultiplied;
};

// Runs `lookup` on copies of the header's fields and installs them only when
// it succeeds. The channel type goes through SetChannelType, so a
// PerChannelType block left from the old format cannot contradict the new one.
// It goes first: it is the one step that allocates, and when memory runs
// short it fails before any field has changed.
template <typename Lookup>
bool SetFormatFrom(TextureHeaderHandle handle, Lookup lookup)
{
    return CatchAll(false, [&] {
        return OnHandle(handle, false, [&](TextureHeader& header) {
            FormatFields fields{header.pixelFormat, header.channelType, header.colourSpace,
                                header.IsPreMultiplied()};
            if (!lookup(fields))
                return false;
            header.SetChannelType(fields.channelType);
            header.pixelFormat = fields.pixelFormat;
            header.colourSpace = fields.colourSpace;
            SetHeaderFlag(header, TextureHeader::FlagPremultiplied, fields.preMultiplied);
            return true;
        });
    });
}

// The record of the header's format: false, with the record zeroed when it is
// given, for a null header or record or a format OpenGL does not know.
bool GetOpenGLRecord(TextureHeaderHandle handle, OpenGLFormatRecord* glFormat, bool baseInternalFormat)
{
    WriteIfGiven(glFormat, OpenGLFormatRecord{});
    if (glFormat == nullptr)
        return false;
    return OnHandle(handle, false, [&](const TextureHeader& header) {
        uint32_t internalFormat = 0, baseFormat = 0, format = 0, type = 0, typeSize = 0;
        if (!GetOpenGLFormat(header.pixelFormat, header.channelType, header.colourSpace, internalFormat,
                             baseFormat, format, type, typeSize))
            return false;
        *glFormat = {baseInternalFormat ? baseFormat : internalFormat, format, type};
        return true;
    });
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
    return OnHandle(handle, 0u, [](const TextureHeader& header) {
        uint32_t vkFormat = 0;
        return GetVulkanFormat(header.pixelFormat, header.channelType, header.colourSpace, vkFormat) ? vkFormat
                                                                                                      : 0u;
    });
}

uint32_t GetTextureD3DFormat(TextureHeaderHandle handle)
{
    return OnHandle(handle, 0u, [](const TextureHeader& header) {
        uint32_t d3dFormat = 0;
        // Direct3D 9 formats carry no colour space.
        return GetD3DFormat(header.pixelFormat, header.channelType, 0, d3dFormat) ? d3dFormat : 0u;
    });
}

uint32_t GetTextureDXGIFormat(TextureHeaderHandle handle)
{
    return OnHandle(handle, 0u, [](const TextureHeader& header) {
        uint32_t dxgiFormat = 0;
        return GetDXGIFormat(header.pixelFormat, header.channelType, header.colourSpace, dxgiFormat) ? dxgiFormat
                                                                                                     : 0u;
    });
}

bool SetTextureD3DFormat(TextureHeaderHandle header, uint32_t d3dFormat)
{
    return SetFormatFrom(header, [&](FormatFields& f) {
        return GetFormatFromD3D(f.pixelFormat, f.channelType, f.colourSpace, f.preMultiplied, d3dFormat);
    });
}

bool SetTextureDXGIFormat(TextureHeaderHandle header, uint32_t dxgiFormat)
{
    return SetFormatFrom(header, [&](FormatFields& f) {
        return GetFormatFromDXGI(f.pixelFormat, f.channelType, f.colourSpace, dxgiFormat);
    });
}

bool SetTextureOGLFormat(TextureHeaderHandle header, OpenGLFormatRecord glFormat)
{
    return SetFormatFrom(header, [&](FormatFields& f) {
        return GetFormatFromOpenGL(f.pixelFormat, f.channelType, f.colourSpace, glFormat.internalFormat,
                                   glFormat.format, glFormat.type);
    });
}

bool SetTextureVulkanFormat(TextureHeaderHandle header, uint32_t vkFormat)
{
    return SetFormatFrom(header, [&](FormatFields& f) {
        return GetFormatFromVulkan(f.pixelFormat, f.channelType, f.colourSpace, vkFormat);
    });
}
