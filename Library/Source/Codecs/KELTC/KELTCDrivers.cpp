// KELTC drivers: one entry per direction that picks the generation, bit rate
// and compressor from the format and quality.
#include "Codecs/KELTC/KELTCClassCompressor.h"
#include "Codecs/KELTC/KELTCCodec.h"
#include "Codecs/KELTC/HighQuality/HighQualityCompressor.h"

#include "PixelFormat.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <vector>

namespace keltexture
{

namespace
{

// True only for the three 2 bpp IDs listed; every other ID counts as 4 bpp, so callers reject IDs
// above KELTCII_4bpp before asking.
bool Is2bppFormat(uint64_t format)
{
    return format == KELTCI_2bpp_RGB || format == KELTCI_2bpp_RGBA || format == KELTCII_2bpp;
}

// Iterations of the class compressors at the two qualities they serve.
constexpr uint32_t FastestIterations = 0;
constexpr uint32_t FastIterations = 8;
} // namespace

// Returns the size of the RGBA8 output, width x height x 4 bytes (a 16 x 8 surface gives 512), not
// the number of block bytes read; 0 means failure, with the reason in `error`.
uint32_t DecompressKELTC(const uint8_t* blocks, size_t blocksSize, uint8_t* output, uint32_t width, uint32_t height,
                         uint64_t format, KELTCError* error)
{
    SetKELTCError(error, KELTCError::None);
    // Supported IDs run up to KELTCII_4bpp, and the second-generation ones are those from
    // KELTCII_2bpp on, an order the generation test below relies on.
    if (format > KELTCII_4bpp)
        return SetKELTCError(error, KELTCError::UnsupportedFormat), 0;
    const bool is2bpp = Is2bppFormat(format);
    const uint64_t bytes = uint64_t(width) * height * 4;
    if (bytes > 0xFFFFFFFFu)
        return SetKELTCError(error, KELTCError::SurfaceTooLarge), 0;
    if (format >= KELTCII_2bpp)
        return UnpackKELTCImage(blocks, blocksSize, output, width, height, true, is2bpp, error) ? uint32_t(bytes) : 0;
    // First-generation surfaces use the tile decoder, which refuses surfaces smaller than one
    // block.
    return DecompressKELTCI(blocks, blocksSize, output, width, height, is2bpp ? 2 : 4, error) != 0 ? uint32_t(bytes) : 0;
}

bool EncodeKELTC(const uint8_t* pixels, uint8_t* output, uint32_t width, uint32_t height, bool secondGeneration,
                 bool is2bpp, uint32_t quality, uint32_t maxThreads, KELTCError* error)
{
    SetKELTCError(error, KELTCError::None);
    const uint32_t bw = GetKELTCBlockWidth(is2bpp);
    if (pixels == nullptr || output == nullptr)
        return SetKELTCError(error, KELTCError::NullPointer), false;
    // Only whole-block surfaces reach the compressors; CompressKELTC pads second-generation
    // surfaces before calling here.
    if (width == 0 || height == 0 || width % bw != 0 || height % KELTCBlockHeight != 0)
        return SetKELTCError(error, KELTCError::OffBlockGrid), false;
    // Second-generation data is read back through the unpacker, which takes
    // no side above KELTCMaxImageSide: every compressor refuses what it could
    // not decode.
    if (secondGeneration && (width > KELTCMaxImageSide || height > KELTCMaxImageSide))
        return SetKELTCError(error, KELTCError::SurfaceTooLarge), false;
    // Qualities above KELTCFast go to the high-quality compressor, which reports success by
    // returning 0.
    if (quality > uint32_t(VorluneCompressorQuality::KELTCFast))
    {
        HighQualitySettings settings;
        settings.pixels = pixels;
        settings.width = width;
        settings.height = height;
        settings.output = output;
        settings.level = GetHighQualityLevel(quality);
        settings.bitsPerPixel = is2bpp ? 2 : 4;
        settings.secondGeneration = secondGeneration;
        // Second-generation blocks are written in raster order, the order the unpacker reads for
        // that generation.
        settings.linearOrder = secondGeneration;
        settings.maxThreads = maxThreads;
        HighQualityFailure failure = HighQualityFailure::None;
        if (CompressKELTCHighQuality(settings, &failure) == 0)
            return true;
        return SetKELTCError(error, failure == HighQualityFailure::AllocationFailed ? KELTCError::AllocationFailed
                                    : failure == HighQualityFailure::ImageTooLarge  ? KELTCError::SurfaceTooLarge
                                                                                    : KELTCError::CompressorFailed),
               false;
    }
    // The fastest 4 bpp second-generation case takes the single-pass block coder, which takes no
    // iteration count or thread limit.
    if (quality == uint32_t(VorluneCompressorQuality::KELTCFastest) && secondGeneration && !is2bpp)
        return CompressKELTCII4bppFastest(pixels, output, width, height);
    // Quality 0 runs the class compressors with FastestIterations; any other quality up to
    // KELTCFast uses FastIterations.
    const uint32_t iterations = quality == 0 ? FastestIterations : FastIterations;
    if (secondGeneration)
        return CompressKELTCIIFast(pixels, output, width, height, is2bpp, iterations, maxThreads) != 0;
    return CompressKELTCIFast(pixels, output, width, height, is2bpp, iterations, maxThreads) != 0;
}

// Returns the size of the block data, counted over the surface padded to whole blocks, or 0 on
// failure.
uint32_t CompressKELTC(const uint8_t* pixels, uint8_t* output, uint32_t width, uint32_t height, uint64_t format,
                       uint32_t quality, uint32_t maxThreads, KELTCError* error)
{
    SetKELTCError(error, KELTCError::None);
    if (format > KELTCII_4bpp)
        return SetKELTCError(error, KELTCError::UnsupportedFormat), 0;
    const bool is2bpp = Is2bppFormat(format), secondGeneration = format >= KELTCII_2bpp;
    const uint32_t bw = GetKELTCBlockWidth(is2bpp);
    const uint64_t paddedWidth = (uint64_t(width) + bw - 1) / bw * bw;
    const uint64_t paddedHeight = (uint64_t(height) + KELTCBlockHeight - 1) / KELTCBlockHeight * KELTCBlockHeight;
    // For example, a 4 bpp surface padded to 12 x 8 texels needs 12 x 8 x 4 / 8 = 48 bytes.
    const uint64_t bytes = paddedWidth * paddedHeight * (is2bpp ? 2 : 4) / 8;
    if (bytes > 0xFFFFFFFFu)
        return SetKELTCError(error, KELTCError::SurfaceTooLarge), 0;
    // Null buffers make this a size query: the byte count comes back with `error` left at None,
    // and a zero side gives 0 here, before the check below.
    if (pixels == nullptr || output == nullptr)
        return uint32_t(bytes);
    if (width == 0 || height == 0)
        return SetKELTCError(error, KELTCError::SurfaceTooSmall), 0;
    if (paddedWidth == width && paddedHeight == height)
        return EncodeKELTC(pixels, output, width, height, secondGeneration, is2bpp, quality, maxThreads, error)
                   ? uint32_t(bytes)
                   : 0;
    // First-generation data is only made from surfaces already on the block grid.
    if (!secondGeneration)
        return SetKELTCError(error, KELTCError::OffBlockGrid), 0;

    // The padding repeats the last columns and rows as a block: new column c
    // takes column c - (paddedWidth - width). Surfaces narrower than that
    // tile instead.
    const uint32_t pw = uint32_t(paddedWidth), ph = uint32_t(paddedHeight);
    auto sourceOf = [](uint32_t c, uint32_t size, uint32_t padded) {
        if (c < size)
            return c;
        // With size 10 and padded 12, columns 10 and 11 copy 8 and 9; with size 3 and padded 8,
        // columns 3 to 7 read 0, 1, 2, 0, 1.
        return size >= padded - size ? c - (padded - size) : c % size;
    };
    WorkingVector<uint8_t> padded(size_t(pw) * ph * 4);
    for (uint32_t y = 0; y < ph; ++y)
        for (uint32_t x = 0; x < pw; ++x)
        {
            const uint8_t* from = pixels + (size_t(sourceOf(y, height, ph)) * width + sourceOf(x, width, pw)) * 4;
            std::copy_n(from, 4, &padded[(size_t(y) * pw + x) * 4]);
        }
    // Only second-generation surfaces get here, so the generation is passed as true.
    return EncodeKELTC(padded.data(), output, pw, ph, true, is2bpp, quality, maxThreads, error) ? uint32_t(bytes) : 0;
}

} // namespace keltexture
