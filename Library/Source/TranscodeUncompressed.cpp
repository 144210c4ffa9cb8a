#include "Texture.h"

namespace keltexture
{

// Placeholder until the pixel encoder lands: refuses every conversion.
uint32_t CKELTexture::TranscodeUncompressed(const TranscoderOptions&)
{
    return 64;
}

} // namespace keltexture
