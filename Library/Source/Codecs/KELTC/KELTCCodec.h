// The KELTC codec: first generation (2 and 4 bpp, RGB and RGBA, one block
// layout) and second generation (2 and 4 bpp), and the HDR formats built from
// two such layers.
//
// Layouts on the library side: RGBA8 texels, rows without padding; the HDR
// formats take and give RGB 32-bit float texels. Encoders pad surfaces that
// are off the block grid (second generation and HDR only; first-generation
// sizes must be whole blocks) and decoders crop to the size asked for. Blocks
// of the first generation are in Morton order where it fills the block grid
// (see KELTCBlock.h), otherwise and for the second generation in raster
// order. The class compressors (KELTCFastest, KELTCFast) give the same bytes
// for every thread count. The high-quality compressor (KELTCLow and up) cuts
// the image into bands of block rows, one per worker thread, and optimises
// each band on its own, so its bytes may follow the thread count (they do
// from KELTCNormal up); the same count always gives the same bytes. A null
// pointer asks an encoder for the size only.
#pragma once

#include "Codecs/KELTC/KELTCBlock.h"

#include <cstddef>
#include <cstdint>

namespace keltexture
{

class CKELTexture;

// Why a KELTC call failed; the public results stay a byte count or a bool.
enum class KELTCError
{
    None,
    NullPointer,
    UnsupportedFormat,  // not a KELTC format, or a bit rate other than 2 and 4
    SurfaceTooSmall,    // below one block in width or height
    SurfaceTooLarge,    // a side above the decoder's limit or a size past 32 bits
    InputTooShort,      // fewer block bytes than the surface needs
    OffBlockGrid,       // a first-generation size that is not whole blocks
    NotPowerOfTwo,      // a first-generation HDR level that is not a power of two
    QualityNotAvailable,// a compressor quality this build does not have
    CompressorFailed,   // the high-quality compressor's worker bands failed
    AllocationFailed,
};

inline void SetKELTCError(KELTCError* error, KELTCError value)
{
    if (error != nullptr)
        *error = value;
}

// Largest side, in texels, the unpacker decodes.
constexpr uint32_t KELTCMaxImageSide = 16384;

// Bytes of a KELTC block grid that covers width x height texels (each side
// rounded up to whole blocks).
uint64_t GetKELTCGridBytes(uint32_t width, uint32_t height, bool is2bpp);

// First-generation decoder, one tile per block. Decodes the block grid that
// covers width x height texels (sides rounded up to whole blocks) and writes
// its top-left width x height texels as RGBA8. `blocksSize` is the number of
// bytes readable at `blocks`; it may exceed the grid. Returns the grid's
// bytes, 0 when bitsPerPixel is not 2 or 4, a side is below one block (8 x 4
// texels at 2 bpp, 4 x 4 at 4 bpp), or the input is too short.
uint32_t DecompressKELTCI(const uint8_t* blocks, size_t blocksSize, uint8_t* output, uint32_t width,
                          uint32_t height, uint32_t bitsPerPixel, KELTCError* error = nullptr);

// Decoder of either generation, texel by texel: the second generation's
// decoder, and the decoder of the HDR layers. Decodes the grid covering
// width x height texels and writes its top-left width x height texels as
// RGBA8. False for an empty or too large size (sides above
// KELTCMaxImageSide), too short an input, or a failed allocation.
bool UnpackKELTCImage(const uint8_t* blocks, size_t blocksSize, uint8_t* output, uint32_t width, uint32_t height,
                      bool secondGeneration, bool is2bpp, KELTCError* error = nullptr);

// Decodes one surface of a KELTC format (KELTCI_2bpp_RGB to KELTCII_4bpp) to
// width x height RGBA8 texels, through the decoder of its generation. Returns
// width x height x 4, 0 on failure.
uint32_t DecompressKELTC(const uint8_t* blocks, size_t blocksSize, uint8_t* output, uint32_t width, uint32_t height,
                         uint64_t format, KELTCError* error = nullptr);

// Encodes width x height RGBA8 texels (whole blocks) with the compressor of
// `quality`: KELTCFastest and KELTCFast are the class compressors (0 and 8
// iterations), except KELTCFastest at second-generation 4 bpp, which is the
// one-pass block coder. KELTCLow and above run the high-quality compressor at
// level quality - 2 (levels above 6 run as 6). Second-generation sides above
// KELTCMaxImageSide, which the unpacker does not decode, fail at every
// quality.
bool EncodeKELTC(const uint8_t* pixels, uint8_t* output, uint32_t width, uint32_t height, bool secondGeneration,
                 bool is2bpp, uint32_t quality, uint32_t maxThreads, KELTCError* error = nullptr);

// Encodes one RGBA8 surface into `format` (KELTCI_2bpp_RGB to KELTCII_4bpp).
// Returns the block bytes of the padded surface (sides rounded up to whole
// blocks); with a null pointer only that count. First-generation sizes must be
// whole blocks; second-generation surfaces are padded by repeating their last
// columns and rows. The RGB formats code the alpha they are given: callers
// make it opaque. 0 on failure.
uint32_t CompressKELTC(const uint8_t* pixels, uint8_t* output, uint32_t width, uint32_t height, uint64_t format,
                       uint32_t quality, uint32_t maxThreads, KELTCError* error = nullptr);

// The two layer images of one HDR surface: the base layer (4 bpp) and the
// extra layer (2 bpp for the 6 bpp formats, 4 bpp for the 8 bpp ones), each
// at the surface's size rounded up (first generation: 8 x 8, extra layer at
// 2 bpp 16 x 8; second generation: 4 x 4, extra layer at 2 bpp 8 x 4). A
// surface's data is the base layer's blocks followed by the extra layer's.
struct KELTCHDRLayers
{
    uint32_t baseWidth, baseHeight, extraWidth, extraHeight;
    bool extraIs2bpp;
    uint64_t GetBaseBytes() const;
    uint64_t GetExtraBytes() const;
};

KELTCHDRLayers GetKELTCHDRLayers(uint32_t width, uint32_t height, bool is6bpp, bool secondGeneration);

// One texel of each layer before compression: the base layer's
// (floor h, ceil h, 0, 255), the luminance a decoded base texel stands for,
// and the extra layer's colour divided by that luminance, scaled by 1/4, 1/2
// and 1/4 into bytes.
KELTCColour EncodeKELTCHDRLuminance(const float* rgb);
float DecodeKELTCHDRLuminance(const uint8_t* base);
KELTCColour EncodeKELTCHDRColour(const float* rgb, float luminance);

// Encodes width x height RGB float texels into both layers at `quality`.
// Negative values and NaN count as 0; luminance is kept from about 1.6e-5 to
// 6.3e4. False when a layer fails to encode.
bool EncodeKELTCHDRSurface(const float* rgb, uint8_t* output, uint32_t width, uint32_t height, uint32_t quality,
                           bool is6bpp, bool secondGeneration, uint32_t maxThreads, KELTCError* error = nullptr);

// Decodes one HDR surface of `dataSize` bytes to width x height RGB float
// texels.
bool DecompressKELTCHDR(const uint8_t* data, size_t dataSize, float* output, uint32_t width, uint32_t height,
                        bool is6bpp, bool secondGeneration, KELTCError* error = nullptr);

// Encodes every surface of `source` (RGB 32-bit float, depth 1) into
// `destination`, which the caller has built with the target HDR format, the
// source's shape and a buffer of its data size. First-generation levels must
// be powers of two in both directions. Returns the bytes written, 0 on
// failure (surfaces finished before the failure stay in the destination).
uint32_t CompressKELTCHDR(const CKELTexture& source, CKELTexture& destination, uint32_t quality, uint32_t maxThreads,
                          KELTCError* error = nullptr);

} // namespace keltexture
