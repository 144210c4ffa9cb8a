// ASTC compression and decompression of whole textures through Arm's ASTC
// encoder (astcenc 4.x), for every 2D and 3D block size, LDR and HDR.
//
// Layouts on the library side: RGBA 8-bit texels, or RGBA half floats when
// the texture's channel type is SignedFloat (the HDR profile). Each surface
// (MIP level, array member, face) is handed to the kit as one image holding
// all of its depth slices.
#pragma once

#include "Texture.h"

#include <astcenc.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keltexture
{

// Compresses every surface of `source` into `destination`, which the caller
// has built with the target ASTC format, the source's shape and a buffer of
// its data size. The work of each surface is shared by the calling thread and
// up to maxThreads - 1 tasks on the global thread pool (0: every worker).
// Returns the bytes written, 0 on failure (blocks of surfaces finished before
// the failure stay in the destination).
uint32_t CompressASTC(const CKELTexture& source, CKELTexture& destination, uint32_t quality,
                      uint32_t maxThreads);

// The kit entry points the drivers use. The drivers take them from a table so
// that a test can stand in for the kit and make any one call fail.
struct ASTCKit
{
    decltype(&astcenc_config_init) configInit;
    decltype(&astcenc_context_alloc) contextAlloc;
    decltype(&astcenc_context_free) contextFree;
    decltype(&astcenc_compress_image) compressImage;
    decltype(&astcenc_compress_reset) compressReset;
    decltype(&astcenc_decompress_image) decompressImage;
    decltype(&astcenc_decompress_reset) decompressReset;
};

// The real kit.
const ASTCKit& GetASTCKit();

// The address space a new context of the real kit for `threadCount` threads
// needs, with some room to spare: the drivers make sure it can be had before
// they let the kit make one, since the kit does not check all of its own
// allocations.
size_t GetASTCKitContextBytes(uint32_t threadCount);

uint32_t CompressASTC(const CKELTexture& source, CKELTexture& destination, uint32_t quality,
                      uint32_t maxThreads, const ASTCKit& kit);
// Decodes every surface on up to `maxThreads` pool workers (0: all of them);
// the texels are the same for every thread count.
uint32_t DecompressASTC(const CKELTexture& astcTexture, CKELTexture& destination, const ASTCKit& kit,
                        uint32_t maxThreads = 0);

// The kit's colour profile for a texture: HDR for SignedFloat data, else LDR
// sRGB or LDR linear by the colour space.
astcenc_profile GetASTCProfile(const TextureHeader& header);
// The kit's search preset for a VorluneCompressorQuality value; values
// outside 0..4 get the medium preset.
float GetASTCPreset(uint32_t quality);

// One surface's texels as the kit's image: four channels of 8-bit or
// half-float texels, tightly packed slices one after another in the texture's
// own buffer, which the kit reads (compressing) or writes (decompressing) in
// place.
struct ASTCImagePlanes
{
    std::vector<void*> slices;
    astcenc_image image{};
};

// Points the image at the width x height x depth texels at `texels`.
void PointASTCImage(ASTCImagePlanes& planes, uint8_t* texels, uint32_t width, uint32_t height, uint32_t depth,
                    bool halfFloat);

} // namespace keltexture
