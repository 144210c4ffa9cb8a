// KELTC HDR: floating-point RGB in two 8-bit KELTC layers per surface. The
// base layer (4 bpp) holds h = (16 log2 L + 255) / 2 of the luminance
// L = R/4 + G/2 + B/4 split over red and green (floor and ceiling), so log2 L
// is kept in steps of 1/16; the extra layer (2 or 4 bpp) holds the colour
// divided by the luminance that the compressed base layer decodes to, so it
// also makes up for the base layer's coding error.
#include "Codecs/KELTC/KELTCCodec.h"

#include "Texture.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace keltexture
{

namespace
{

// Three 32-bit channels named r, g and b and no alpha; the source texture's pixel format must
// equal it exactly.
const PixelType FloatRGB('r', 'g', 'b', 0, 32, 32, 32, 0);

// Negative values and NaN count as 0.
float Positive(float value) { return value > 0.0f ? value : 0.0f; }

// round(value x scale x 255) limited to 0-255, halves away from zero.
uint8_t ScaleToByte(float value, float scale)
{
    const float scaled = value * scale * 255.0f;
    // Values at or above 255 saturate before the cast; below that, 2 at scale 0.25 gives 127.5,
    // which rounds to 128.
    return scaled >= 255.0f ? 255 : uint8_t(std::lround(scaled));
}

// The layers' image sizes for a surface: each side rounded up.
KELTCHDRLayers MakeLayers(uint32_t width, uint32_t height, bool is6bpp, bool secondGeneration)
{
    // The base layer is always 4 bpp; its sides are padded to multiples of 4 in the second
    // generation and of 8 in the first.
    const uint32_t baseStep = secondGeneration ? 4 : 8;
    // A 2 bpp extra layer (6 bpp in all) doubles the horizontal step: a 10 x 6 second-generation
    // surface gets a 12 x 8 base and a 16 x 8 extra layer.
    const uint32_t extraStepX = (secondGeneration ? 4 : 8) * (is6bpp ? 2 : 1);
    auto roundUp = [](uint32_t v, uint32_t step) { return uint32_t((uint64_t(v) + step - 1) / step * step); };
    KELTCHDRLayers layers;
    layers.baseWidth = roundUp(width, baseStep);
    layers.baseHeight = roundUp(height, baseStep);
    layers.extraWidth = roundUp(width, extraStepX);
    layers.extraHeight = roundUp(height, baseStep);
    layers.extraIs2bpp = is6bpp;
    return layers;
}

// Fills a padded layer image from a per-texel function over the surface;
// padding columns and rows tile the surface.
template <class Texel>
void FillLayer(WorkingVector<uint8_t>& image, uint32_t paddedWidth, uint32_t paddedHeight, uint32_t width,
               uint32_t height, const Texel& texel)
{
    // Every texel is then written, with x % width and y % height making padding columns and rows
    // repeat the surface from its start.
    image.assign(size_t(paddedWidth) * paddedHeight * 4, 0);
    for (uint32_t y = 0; y < paddedHeight; ++y)
        for (uint32_t x = 0; x < paddedWidth; ++x)
            texel(x % width, y % height, &image[(size_t(y) * paddedWidth + x) * 4]);
}
} // namespace

KELTCColour EncodeKELTCHDRLuminance(const float* rgb)
{
    float luminance = 0.25f * Positive(rgb[0]) + 0.5f * Positive(rgb[1]) + 0.25f * Positive(rgb[2]);
    // Black would send log2 to minus infinity, so the luminance is raised to at least 1e-6.
    if (!(luminance >= 1e-6f))
        luminance = 1e-6f;
    // h spans 0 to 255 for log2 L from -255/16 to 255/16; L = 1 gives h = 127.5 and L = 2 gives
    // 135.5.
    float h = (16.0f * std::log2(luminance) + 255.0f) * 0.5f;
    h = h > 255.0f ? 255.0f : h < 0.0f ? 0.0f : h;
    // Splitting h into floor and ceiling keeps the half step: 127.5 becomes red 127 and green 128,
    // whose sum 255 decodes to exp2(0) = 1.
    return {uint8_t(std::floor(h)), uint8_t(std::ceil(h)), 0, 255};
}

float DecodeKELTCHDRLuminance(const uint8_t* base)
{
    // Only red plus green matter: for red 135 and green 136, (271 - 255) / 16 = 1, so L = 2.
    return std::exp2(float(int32_t(base[0]) + int32_t(base[1]) - 255) * 0.0625f);
}

KELTCColour EncodeKELTCHDRColour(const float* rgb, float luminance)
{
    // The ratios carry the luminance weights, so grey, where each channel equals L, gives 64, 128,
    // 64; a red above 4 L or a green above 2 L saturates at 255.
    return {ScaleToByte(Positive(rgb[0]) / luminance, 0.25f), ScaleToByte(Positive(rgb[1]) / luminance, 0.5f),
            ScaleToByte(Positive(rgb[2]) / luminance, 0.25f), 255};
}

KELTCHDRLayers GetKELTCHDRLayers(uint32_t width, uint32_t height, bool is6bpp, bool secondGeneration)
{
    return MakeLayers(width, height, is6bpp, secondGeneration);
}

// Base layer at 4 bpp, half a byte per texel: 12 x 8 takes 48 bytes.
uint64_t KELTCHDRLayers::GetBaseBytes() const { return uint64_t(baseWidth) * baseHeight / 2; }

uint64_t KELTCHDRLayers::GetExtraBytes() const
{
    // A 2 bpp extra layer takes a quarter byte per texel, so 16 x 8 takes 32 bytes; a 4 bpp one
    // takes half a byte.
    return uint64_t(extraWidth) * extraHeight / (extraIs2bpp ? 4 : 2);
}

// `output` receives the base layer, followed at GetBaseBytes() by the extra layer.
bool EncodeKELTCHDRSurface(const float* rgb, uint8_t* output, uint32_t width, uint32_t height, uint32_t quality,
                           bool is6bpp, bool secondGeneration, uint32_t maxThreads, KELTCError* error)
{
    SetKELTCError(error, KELTCError::None);
    if (rgb == nullptr || output == nullptr)
        return SetKELTCError(error, KELTCError::NullPointer), false;
    if (width == 0 || height == 0)
        return SetKELTCError(error, KELTCError::SurfaceTooSmall), false;
    const KELTCHDRLayers layers = MakeLayers(width, height, is6bpp, secondGeneration);
    // extraHeight equals baseHeight, so the three sides checked cover both layers.
    if (layers.baseWidth > KELTCMaxImageSide || layers.baseHeight > KELTCMaxImageSide ||
        layers.extraWidth > KELTCMaxImageSide)
        return SetKELTCError(error, KELTCError::SurfaceTooLarge), false;
    auto texelOf = [&](uint32_t x, uint32_t y) { return rgb + (size_t(y) * width + x) * 3; };

    WorkingVector<uint8_t> base;
    FillLayer(base, layers.baseWidth, layers.baseHeight, width, height, [&](uint32_t x, uint32_t y, uint8_t* out) {
        const KELTCColour texel = EncodeKELTCHDRLuminance(texelOf(x, y));
        std::copy_n(texel.data(), 4, out);
    });
    // The base layer is coded at 4 bpp whatever the surface's total rate.
    if (!EncodeKELTC(base.data(), output, layers.baseWidth, layers.baseHeight, secondGeneration, false, quality,
                     maxThreads, error))
        return false;
    // The extra layer divides by the luminance the coded base layer gives.
    if (!UnpackKELTCImage(output, layers.GetBaseBytes(), base.data(), layers.baseWidth, layers.baseHeight,
                          secondGeneration, false, error))
        return false;

    // `base` now holds the decoded base layer in place of the luminance texels it was filled with,
    // so each extra texel's ratio absorbs that layer's coding error; this fill must follow that
    // decode.
    WorkingVector<uint8_t> extra;
    FillLayer(extra, layers.extraWidth, layers.extraHeight, width, height, [&](uint32_t x, uint32_t y, uint8_t* out) {
        // x and y stay inside the surface and the base layer is at least as wide and tall, so the
        // lookup stays within it.
        const KELTCColour texel = EncodeKELTCHDRColour(
            texelOf(x, y), DecodeKELTCHDRLuminance(&base[(size_t(y) * layers.baseWidth + x) * 4]));
        std::copy_n(texel.data(), 4, out);
    });
    return EncodeKELTC(extra.data(), output + layers.GetBaseBytes(), layers.extraWidth, layers.extraHeight,
                       secondGeneration, is6bpp, quality, maxThreads, error);
}

bool DecompressKELTCHDR(const uint8_t* data, size_t dataSize, float* output, uint32_t width, uint32_t height,
                        bool is6bpp, bool secondGeneration, KELTCError* error)
{
    SetKELTCError(error, KELTCError::None);
    if (data == nullptr || output == nullptr)
        return SetKELTCError(error, KELTCError::NullPointer), false;
    if (width == 0 || height == 0)
        return SetKELTCError(error, KELTCError::SurfaceTooSmall), false;
    const KELTCHDRLayers layers = MakeLayers(width, height, is6bpp, secondGeneration);
    // Both layers must be present before anything is unpacked.
    if (dataSize < layers.GetBaseBytes() + layers.GetExtraBytes())
        return SetKELTCError(error, KELTCError::InputTooShort), false;
    WorkingVector<uint8_t> base(size_t(layers.baseWidth) * layers.baseHeight * 4);
    WorkingVector<uint8_t> extra(size_t(layers.extraWidth) * layers.extraHeight * 4);
    if (!UnpackKELTCImage(data, layers.GetBaseBytes(), base.data(), layers.baseWidth, layers.baseHeight,
                          secondGeneration, false, error) ||
        !UnpackKELTCImage(data + layers.GetBaseBytes(), layers.GetExtraBytes(), extra.data(), layers.extraWidth,
                          layers.extraHeight, secondGeneration, is6bpp, error))
        return false;
    // Only the surface is written; padding texels of both layers are skipped.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const float luminance = DecodeKELTCHDRLuminance(&base[(size_t(y) * layers.baseWidth + x) * 4]);
            const uint8_t* e = &extra[(size_t(y) * layers.extraWidth + x) * 4];
            float* out = output + (size_t(y) * width + x) * 3;
            // 4, 2 and 4 undo the encoder's 0.25, 0.5 and 0.25 scales: byte 64 on red with L = 1
            // gives about 1.004.
            out[0] = float(e[0]) / 255.0f * 4.0f * luminance;
            out[1] = float(e[1]) / 255.0f * 2.0f * luminance;
            out[2] = float(e[2]) / 255.0f * 4.0f * luminance;
        }
    return true;
}

uint32_t CompressKELTCHDR(const CKELTexture& source, CKELTexture& destination, uint32_t quality, uint32_t maxThreads,
                          KELTCError* error)
{
    SetKELTCError(error, KELTCError::None);
    // The target format comes from the destination; the source must be floating-point RGB.
    const uint64_t format = destination.pixelFormat.PixelTypeID;
    if (!IsKELTCHDRFormat(format) || source.pixelFormat != FloatRGB ||
        (source.channelType != SignedFloat && source.channelType != UnsignedFloat))
        return SetKELTCError(error, KELTCError::UnsupportedFormat), 0;
    // Both textures must agree in level count, size, array members and faces, with one depth
    // slice.
    if (source.numMipMaps == 0 || source.depth > 1 || destination.numMipMaps != source.numMipMaps ||
        destination.width != source.width || destination.height != source.height ||
        destination.numArrayMembers != source.numArrayMembers || destination.numFaces != source.numFaces)
        return SetKELTCError(error, KELTCError::UnsupportedFormat), 0;
    const bool secondGeneration = format == KELTCII_HDR_6bpp || format == KELTCII_HDR_8bpp;
    const bool is6bpp = format == KELTCI_HDR_6bpp || format == KELTCII_HDR_6bpp;
    // Quality above KELTCBest is lowered to it.
    quality = std::min(quality, uint32_t(VorluneCompressorQuality::KELTCBest));
    uint64_t total = 0;
    for (uint32_t level = 0; level < source.numMipMaps; ++level)
    {
        const uint32_t width = source.GetWidth(level), height = source.GetHeight(level);
        // The first generation's layers must keep Morton order whole.
        if (!secondGeneration && (!std::has_single_bit(width) || !std::has_single_bit(height)))
            return SetKELTCError(error, KELTCError::NotPowerOfTwo), 0;
        for (uint32_t member = 0; member < source.numArrayMembers; ++member)
            for (uint32_t face = 0; face < source.numFaces; ++face)
            {
                // Each level, array member and face is a separate surface, read and written at
                // depth slice 0; a null pointer ends the whole call.
                const uint8_t* texels = source.GetDataPointer(level, member, face, 0);
                uint8_t* out = destination.GetDataPointer(level, member, face, 0);
                if (texels == nullptr || out == nullptr)
                    return SetKELTCError(error, KELTCError::InputTooShort), 0;
                if (!EncodeKELTCHDRSurface(reinterpret_cast<const float*>(texels), out, width, height, quality, is6bpp,
                                           secondGeneration, maxThreads, error))
                    return 0;
                // Each surface adds the layer bytes GetKELTCHDRDataSize gives for its own level
                // size.
                total += GetKELTCHDRDataSize(width, height, format);
            }
    }
    // The return value saturates at the 32-bit maximum instead of wrapping.
    return uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

} // namespace keltexture
