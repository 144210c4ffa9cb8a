// Ordinary image files (PNG, JPEG, BMP, TGA, GIF, HDR, PSD, PPM/PGM, PIC)
// brought into the texture model through the stb_image decoder.
#pragma once

#include "Texture.h"

#include <cstdint>

namespace keltexture
{

// Decodes a whole image file held in memory, recognising its kind by content.
// The image keeps its channel count (1 to 4, as r, rg, rgb, rgba): 8-bit
// images become UnsignedByte sRGB, 16-bit PNG and PSD images UnsignedShort
// sRGB, Radiance HDR images 32-bit float RGB, linear. Rows run top to bottom.
// False (texture untouched) when the decoder refuses the bytes.
bool ReadImageFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length);

} // namespace keltexture
