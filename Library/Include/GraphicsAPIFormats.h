// Pure lookups between the library's format description (pixel type, channel
// type, colour space) and the format numbers of OpenGL / OpenGL ES, Direct3D 9,
// DXGI and Vulkan. The container readers and writers and the C-style API use
// them; the enumerant values are in GraphicsAPIEnums.h.
//
// Every function returns true when a row matches and then writes all of its
// outputs. On false no output is written, so a caller that passes its header's
// own fields keeps them, and a caller that wants 0 for "no format" initialises
// its variables to 0 first.
//
// Uncompressed layouts follow the library's texel rule: a channel exactly as
// wide as its channel type's storage (8, 16 or 32 bits; 16-bit float counts)
// sits in memory order; narrower channels are packed into one little-endian
// word with the first letter in the most significant bits. So r8g8b8a8 with
// UnsignedByteNorm is bytes R, G, B, A, while a8r8g8b8 with UnsignedIntegerNorm
// is the 32-bit word 0xAARRGGBB (bytes B, G, R, A).
#pragma once

#include "GraphicsAPIEnums.h"
#include "PixelFormat.h"

#include <cstdint>

namespace keltexture
{

// OpenGL: the sized internal format, the unsized base internal format (what
// OpenGL ES takes as internal format), the transfer format and type, and the
// size in bytes of one element of that type. Compressed formats answer format
// and type 0 and typeSize 1.
bool GetOpenGLFormat(PixelType pixelType, uint32_t channelType, uint32_t colourSpace, uint32_t& internalFormat,
                     uint32_t& baseInternalFormat, uint32_t& format, uint32_t& type, uint32_t& typeSize);

// Keyed by internalFormat alone, or by internalFormat and type for the unsized
// base formats (GL_RGBA, GL_LUMINANCE, ...); format is not read.
bool GetFormatFromOpenGL(PixelType& pixelType, uint32_t& channelType, uint32_t& colourSpace, uint32_t internalFormat,
                         uint32_t format, uint32_t type);

// Direct3D 9: a D3DFORMAT number or a four-character code. Direct3D 9 has no
// colour-space variants, so the third argument is not read.
bool GetD3DFormat(PixelType pixelType, uint32_t channelType, uint32_t ignored, uint32_t& d3dFormat);

// The colour space read back is always linear; preMultiplied becomes true for
// DXT2 and DXT4 and false for every other match (untouched on false).
bool GetFormatFromD3D(PixelType& pixelType, uint32_t& channelType, uint32_t& colourSpace, bool& preMultiplied,
                      uint32_t d3dFormat);

bool GetDXGIFormat(PixelType pixelType, uint32_t channelType, uint32_t colourSpace, uint32_t& dxgiFormat);
bool GetFormatFromDXGI(PixelType& pixelType, uint32_t& channelType, uint32_t& colourSpace, uint32_t dxgiFormat);

bool GetVulkanFormat(PixelType pixelType, uint32_t channelType, uint32_t colourSpace, uint32_t& vkFormat);
bool GetFormatFromVulkan(PixelType& pixelType, uint32_t& channelType, uint32_t& colourSpace, uint32_t vkFormat);

} // namespace keltexture
