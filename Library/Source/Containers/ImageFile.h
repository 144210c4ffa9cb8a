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
// False (texture untouched) when the decoder refuses the bytes; throws
// std::bad_alloc (texture untouched) when it fails because memory ran short.
bool ReadImageFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length);

// Whether an allocation of the image decoder failed on this thread since the
// last call; the call clears the note. (StbImplementation.cpp.)
bool TakeImageDecoderShortage() noexcept;

// Softimage PIC files. After a 104-byte big-endian header (the signature
// 0x5380F634 at 0, "PICT" at 88, the width and height as 16-bit values at 92
// and 94) comes a chain of channel packets, four bytes each: a flag that
// another packet follows, the bits per channel (8), the coding, and a mask of
// the channels the packet holds (PICRed, PICGreen, PICBlue, PICAlpha). Every
// row of the image then holds each packet's channels in the packet's coding.
enum PICCoding : uint8_t
{
    PICUncompressed = 0, // every texel's channel bytes
    PICPureRunLength = 1, // a count (up to 255 texels) and one texel
    // A count n below 128 and n + 1 texels; a count n above 128 and one texel
    // for n - 127 texels; a count of 128, a 16-bit count and one texel.
    PICMixedRunLength = 2,
};
constexpr uint8_t PICRed = 0x80, PICGreen = 0x40, PICBlue = 0x20, PICAlpha = 0x10;
constexpr uint64_t PICHeaderSize = 104, PICPacketSize = 4;
constexpr uint32_t PICMaxPackets = 10; // the most the decoder reads

// Whether the bytes start with the signatures the decoder knows PIC files by.
bool IsPICFile(const uint8_t* bytes, uint64_t length);

// The fewest bytes one packet of `coding` holding the `channels` mask needs
// for a row of `width` texels, with the densest packets its coding has.
// UINT64_MAX for a coding the decoder does not know.
uint64_t GetMinimumPICRowBytes(uint8_t coding, uint8_t channels, uint64_t width);

// The fewest bytes a PIC file with the header and packet chain at the start
// of `bytes` can have: the header, the chain, and every row of every packet
// coded as densely as its coding allows. UINT64_MAX when the chain is one the
// decoder refuses (cut short, more than PICMaxPackets packets, channels other
// than 8 bits wide, an unknown coding) or when no packet names a channel
// (nothing in the file would give a texel a value). Meaningful only for bytes
// that pass IsPICFile.
uint64_t GetMinimumPICFileBytes(const uint8_t* bytes, uint64_t length);

// Whether an image file of the kind `extension` names ("png" or empty, "jpg",
// "jpeg", "bmp", "tga", "hdr"; lower case) can hold width x height texels of
// `components` bytes each, as the stb_image_write encoders write it. TGA and
// JPEG keep each side in 16 bits; PNG keeps them in 31 bits, and the Radiance
// header as decimal text. The BMP encoder stores the file size (header and
// rows padded to four bytes) through an int. False for other extensions.
bool ImageFileCanHold(const std::string& extension, uint32_t width, uint32_t height, uint32_t components);

} // namespace keltexture
