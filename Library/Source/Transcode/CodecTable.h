// The codec behind each codec family, as the transcode dispatch sees it.
// Families without a codec in this build have no entry and fail cleanly.
#pragma once

#include "Core/StartupTables.h"
#include "Texture.h"

#include <cstdint>

namespace keltexture
{

// Decodes one 2D image of width x height texels from its blocks; the bytes
// written, 0 on failure.
using SurfaceDecoder = uint32_t (*)(const uint8_t* blocks, uint8_t* output, uint32_t width, uint32_t height,
                                    PixelType format, bool isSigned, uint32_t maxThreads);
// Encodes one 2D image whose sizes are at least one block, its texels in the
// layout GetSurfaceEncoderTexels names, at a codec's VorluneCompressorQuality;
// the bytes written.
using SurfaceEncoder = uint32_t (*)(const uint8_t* texels, uint8_t* output, uint32_t width, uint32_t height,
                                    PixelType format, bool isSigned, uint32_t quality, uint32_t colourSpace,
                                    uint32_t maxThreads);

SurfaceDecoder GetSurfaceDecoder(CodecFamily family);
SurfaceEncoder GetSurfaceEncoder(CodecFamily family);
// The texel layout a family's surface encoder reads: RGBA of 32-bit floats
// for ETC and EAC, RGBA8 for the others.
PixelType GetSurfaceEncoderTexels(CodecFamily family);
// True for families whose decoder takes a level's own size however small and
// pads it itself (the caller pads the others to the minimum dimensions).
bool DecoderPadsItself(CodecFamily family);

// Whole-texture ASTC coding into a result the caller has built; bytes written.
uint64_t DecodeASTCTexture(const CKELTexture& source, CKELTexture& result, uint32_t maxThreads);
// Whole-texture Basis Universal decoding to RGBA8 (ETC1S needs the texture's
// global data, so it is not a per-surface codec); bytes written, 0 on failure.
uint64_t DecodeBasisTexture(const CKELTexture& source, CKELTexture& result);
// Whole-texture KELTC HDR encoding from RGB float texels; bytes written.
uint64_t EncodeKELTCHDRTexture(const CKELTexture& source, CKELTexture& result, uint32_t quality, uint32_t maxThreads);
uint64_t EncodeASTCTexture(const CKELTexture& source, CKELTexture& result, uint32_t quality, uint32_t maxThreads);

} // namespace keltexture
