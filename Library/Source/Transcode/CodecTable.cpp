/*
 * Maps each codec family to the per-surface decoder and encoder the transcode dispatch calls.
 * Codecs whose own signatures differ are adapted through lambdas without captures, which convert
 * to the plain SurfaceDecoder and SurfaceEncoder pointer types. A family with no case gets a null
 * pointer. Of the whole-texture entry points, three forward straight to their codecs; Basis
 * decoding instead walks every array member, face and mip level itself, writing into a result
 * texture whose surfaces the caller has already laid out.
 */
#include "Transcode/CodecTable.h"

#include "Codecs/ASTC/ASTCCodec.h"
#include "Codecs/BC/BCCodec.h"
#include "Codecs/Basis/BasisCodec.h"
#include "Codecs/ETC/ETCDecoder.h"
#include "Codecs/ETC/ETCEncoder.h"
#include "Codecs/KELTC/KELTCCodec.h"
#include "Core/KeptMemory.h"

#include <vector>

namespace keltexture
{

namespace
{
// The block bytes a surface of a per-surface format holds at width x height
// (both at least the format's minimum dimensions): the data-size rule of the
// texture header for one slice.
uint64_t GetSurfaceBlockBytes(PixelType format, uint32_t width, uint32_t height)
{
    // Rounds each dimension up to a multiple of the dimensions GetMinimumDimensions reports.
    // Example: minimum dimensions 4 x 4 at 4 bits per pixel, with a 5 x 3 surface, round to 8 x 4
    // and give 8 * 4 * 4 / 8 = 16 bytes.
    uint32_t bx, by, bz;
    GetMinimumDimensions(format, bx, by, bz);
    const uint64_t w = (uint64_t(width) + bx - 1) / bx * bx, h = (uint64_t(height) + by - 1) / by * by;
    return w * h * GetBitsPerPixel(format) / 8;
}
} // namespace

SurfaceDecoder GetSurfaceDecoder(CodecFamily family)
{
    switch (family)
    {
    case CodecFamily::ETC:
    case CodecFamily::EAC:
        return DecompressETC;
    case CodecFamily::BC1to3:
    case CodecFamily::BC4to7:
        return DecompressBC;
    case CodecFamily::KELTC:
        // The KELTC decoder needs the block data size, which the pointer signature does not carry,
        // so it is computed here from the format and dimensions; the signedness and thread count
        // are dropped.
        return [](const uint8_t* blocks, uint8_t* output, uint32_t width, uint32_t height, PixelType format, bool,
                  uint32_t) {
            return DecompressKELTC(blocks, GetSurfaceBlockBytes(format, width, height), output, width, height,
                                   format.PixelTypeID);
        };
    case CodecFamily::KELTCHDR:
        // RGB float texels; the decoder pads its layers itself, so it gets
        // the level's own size.
        return [](const uint8_t* blocks, uint8_t* output, uint32_t width, uint32_t height, PixelType format, bool,
                  uint32_t) -> uint32_t {
            const uint64_t id = format.PixelTypeID;
            // Three 32-bit floats per texel. The size is checked against 32 bits because the
            // decoder type returns uint32_t, and a size that does not fit reports failure as 0,
            // just as a failed decode does.
            const uint64_t bytes = uint64_t(width) * height * 12;
            if (bytes > 0xFFFFFFFFu ||
                !DecompressKELTCHDR(blocks, GetKELTCHDRDataSize(width, height, id), reinterpret_cast<float*>(output),
                                    width, height, id == KELTCI_HDR_6bpp || id == KELTCII_HDR_6bpp,
                                    id == KELTCII_HDR_6bpp || id == KELTCII_HDR_8bpp))
                return 0;
            return uint32_t(bytes);
        };
    default:
        return nullptr;
    }
}

// Only the HDR KELTC decoder qualifies, matching its lambda above, which passes the level's own
// width and height to GetKELTCHDRDataSize.
bool DecoderPadsItself(CodecFamily family)
{
    return family == CodecFamily::KELTCHDR;
}

SurfaceEncoder GetSurfaceEncoder(CodecFamily family)
{
    switch (family)
    {
    case CodecFamily::ETC:
    case CodecFamily::EAC:
        return [](const uint8_t* texels, uint8_t* output, uint32_t width, uint32_t height, PixelType format,
                  bool isSigned, uint32_t quality, uint32_t colourSpace, uint32_t maxThreads) {
            // The texels are read as floats, which matches the RGBA 32-bit float layout that
            // GetSurfaceEncoderTexels names for ETC and EAC.
            return CompressETC(reinterpret_cast<const float*>(texels), output, width, height, quality, format,
                               colourSpace, isSigned, maxThreads);
        };
    case CodecFamily::BC1to3:
    case CodecFamily::BC4to7:
        // The BC encoder takes no quality and no colour space, so those two arguments are ignored.
        return [](const uint8_t* texels, uint8_t* output, uint32_t width, uint32_t height, PixelType format,
                  bool isSigned, uint32_t, uint32_t, uint32_t maxThreads) {
            return CompressBC(texels, output, width, height, format, isSigned, maxThreads);
        };
    case CodecFamily::KELTC:
        return [](const uint8_t* texels, uint8_t* output, uint32_t width, uint32_t height, PixelType format, bool,
                  uint32_t quality, uint32_t, uint32_t maxThreads) -> uint32_t {
            const uint64_t id = format.PixelTypeID;
            if (id != KELTCI_2bpp_RGB && id != KELTCI_4bpp_RGB)
                return CompressKELTC(texels, output, width, height, id, quality, maxThreads);
            // The RGB formats are coded from opaque texels.
            WorkingVector<uint8_t> opaque(texels, texels + size_t(width) * height * 4);
            // In RGBA8 every fourth byte starting at index 3 is alpha, so this makes each texel
            // opaque. It works on a copy, which leaves the caller's texels untouched.
            for (size_t i = 3; i < opaque.size(); i += 4)
                opaque[i] = 255;
            return CompressKELTC(opaque.data(), output, width, height, id, quality, maxThreads);
        };
    default:
        // Basis Universal has no surface encoder in this build.
        return nullptr;
    }
}

PixelType GetSurfaceEncoderTexels(CodecFamily family)
{
    // This is the layout the texels handed to the family's SurfaceEncoder must already have.
    return family == CodecFamily::ETC || family == CodecFamily::EAC ? StandardPixelTypeRGBA32 : StandardPixelTypeRGBA8;
}

uint64_t DecodeASTCTexture(const CKELTexture& source, CKELTexture& result, uint32_t maxThreads)
{
    return source.DecompressASTC(result, maxThreads);
}

uint64_t DecodeBasisTexture(const CKELTexture& source, CKELTexture& result)
{
    uint64_t total = 0;
    // Member is the outermost loop, then face, then level. A null surface pointer or a decoder
    // result of 0 for any single surface fails the whole texture with 0, even after earlier
    // surfaces were written.
    for (uint32_t member = 0; member < source.numArrayMembers; ++member)
        for (uint32_t face = 0; face < source.numFaces; ++face)
            for (uint32_t level = 0; level < source.numMipMaps; ++level)
            {
                uint8_t* out = result.GetDataPointer(level, member, face, 0);
                const uint32_t written = out == nullptr ? 0
                                                        : DecompressBasis(source, out, source.pixelFormat, level,
                                                                          member, face);
                if (written == 0)
                    return 0;
                total += written;
            }
    return total;
}

uint64_t EncodeKELTCHDRTexture(const CKELTexture& source, CKELTexture& result, uint32_t quality, uint32_t maxThreads)
{
    return CompressKELTCHDR(source, result, quality, maxThreads);
}

uint64_t EncodeASTCTexture(const CKELTexture& source, CKELTexture& result, uint32_t quality, uint32_t maxThreads)
{
    return CompressASTC(source, result, quality, maxThreads);
}

} // namespace keltexture
