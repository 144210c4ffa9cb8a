#include "Transcode/CodecTable.h"

#include "Codecs/ASTC/ASTCCodec.h"
#include "Codecs/BC/BCCodec.h"
#include "Codecs/ETC/ETCDecoder.h"

namespace keltexture
{

SurfaceDecoder GetSurfaceDecoder(CodecFamily family)
{
    switch (family)
    {
    case CodecFamily::ETC:
    case CodecFamily::EAC:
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
    case CodecFamily::BC1to3:
    case CodecFamily::BC4to7:
        return CompressBC;
    default:
        // ETC and EAC encoding, KELTC and Basis Universal have no encoder in
        // this build.
        return nullptr;
    }
}

uint64_t DecodeASTCTexture(const CKELTexture& source, CKELTexture& result)
{
    return source.DecompressASTC(result);
}

uint64_t EncodeASTCTexture(const CKELTexture& source, CKELTexture& result, uint32_t quality, uint32_t maxThreads)
{
    return CompressASTC(source, result, quality, maxThreads);
}

} // namespace keltexture
