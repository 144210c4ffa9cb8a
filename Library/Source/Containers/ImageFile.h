// Ordinary image files (PNG, JPEG, BMP, TGA, GIF, HDR, PSD, PPM/PGM, PIC)
// brought into the texture model through the stb_image decoder, and the
// sizes the image files the library writes can hold.
#pragma once

#include "Texture.h"

#include <cstdint>
#include <string>

namespace keltexture
{

// Decodes a whole image file held in memory, recognising its kind by content.
// The image keeps its channel count (1 to 4, as r, rg, rgb, rgba): 8-bit
// images become UnsignedByte sRGB, 16-bit PNG and PSD images UnsignedShort
// sRGB, Radiance HDR images 32-bit float RGB, linear. Rows run top to bottom.
// False (texture untouched) when the decoder refuses the bytes.
bool ReadImageFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length);

// Whether an image file of the kind `extension` names ("png" or empty, "jpg",
// "jpeg", "bmp", "tga", "hdr"; lower case) can hold width x height texels of
// `components` bytes each, as the stb_image_write encoders write it. TGA and
// JPEG keep each side in 16 bits; PNG keeps them in 31 bits, and the Radiance
// header as decimal text. The BMP encoder stores the file size (header and
// rows padded to four bytes) through an int. False for other extensions.
bool ImageFileCanHold(const std::string& extension, uint32_t width, uint32_t height, uint32_t components);

} // namespace keltexture
