/*
 * Picks a surface decoder by codec family and gives back null for any family it does not handle;
 * every encoder lookup gives null and both ASTC texture entries return 0 without touching either
 * texture.
 */
#include "TranscodeCodecs.h"

#include "BCCodec.h"
#include "ETCDecoder.h"

namespace keltexture
{

SurfaceDecoder GetSurfaceDecoder(CodecFamily family)
{
    switch (family)
    {
    case CodecFamily::ETC:
    case CodecFamily::EAC:
        // ETC and EAC share one decoder: the lambda fits DecompressETC to the SurfaceDecoder
        // signature by dropping its final uint32_t argument.
        return [](const uint8_t* blocks, uint8_t* output, uint32_t width, uint32_t height, PixelType format,
                  bool isSigned, uint32_t) { return DecompressETC(blocks, output, width, height, format, isSigned); };
    case CodecFamily::BC1to3:
    case CodecFamily::BC4to7:
        return DecompressBC;
    default:
        return nullptr;
    }
}

SurfaceEncoder GetSurfaceEncoder(CodecFamily family)
{
    switch (family)
    {
    default:
        return nullptr;
    }
}

uint64_t DecodeASTCTexture(const CKELTexture&, CKELTexture&)
{
    return 0;
}

uint64_t EncodeASTCTexture(const CKELTexture&, CKELTexture&, uint32_t, uint32_t)
{
    return 0;
}

} // namespace keltexture
