#include "TranscodeCodecs.h"

namespace keltexture
{

SurfaceDecoder GetSurfaceDecoder(CodecFamily family)
{
    switch (family)
    {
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
