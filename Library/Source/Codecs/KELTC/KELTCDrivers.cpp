// KELTC drivers: one entry per direction that picks the generation and bit
// rate from the format.
#include "Codecs/KELTC/KELTCCodec.h"

#include "PixelFormat.h"

namespace keltexture
{

namespace
{
void SetError(KELTCError* error, KELTCError value)
{
    if (error != nullptr)
        *error = value;
}

bool Is2bppFormat(uint64_t format)
{
    return format == KELTCI_2bpp_RGB || format == KELTCI_2bpp_RGBA || format == KELTCII_2bpp;
}
} // namespace

uint32_t DecompressKELTC(const uint8_t* blocks, size_t blocksSize, uint8_t* output, uint32_t width, uint32_t height,
                         uint64_t format, KELTCError* error)
{
    SetError(error, KELTCError::None);
    if (format > KELTCII_4bpp)
        return SetError(error, KELTCError::UnsupportedFormat), 0;
    const bool is2bpp = Is2bppFormat(format);
    const uint64_t bytes = uint64_t(width) * height * 4;
    if (bytes > 0xFFFFFFFFu)
        return SetError(error, KELTCError::SurfaceTooLarge), 0;
    if (format >= KELTCII_2bpp)
        return UnpackKELTCImage(blocks, blocksSize, output, width, height, true, is2bpp, error) ? uint32_t(bytes) : 0;
    return DecompressKELTCI(blocks, blocksSize, output, width, height, is2bpp ? 2 : 4, error) != 0 ? uint32_t(bytes) : 0;
}

} // namespace keltexture
