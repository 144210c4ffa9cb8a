// The transcode pipeline and the doors between block-compressed formats and
// the uncompressed layouts: decode, optional dither, texel conversion, encode.
#include "Transcode/Dither.h"
#include "Core/StartupTables.h"
#include "Texture.h"
#include "Core/ThreadPool.h"
#include "Codecs/Basis/BasisEncode.h"
#include "Transcode/CodecTable.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace keltexture
{

namespace
{
// The uncompressed layout a block format decodes to, and its channel type.
struct DecodedLayout
{
    PixelType format;
    uint32_t channelType;
};

// Picks the uncompressed format and channel type that a block format decodes to. The signed cases
// add isSigned (0 or 1) to the unsigned type, so they rely on each signed type coming right after
// its unsigned one. For example, a signed EAC_R11 source gives UnsignedShortNorm + 1.
DecodedLayout GetDecodedLayout(PixelType source, uint32_t sourceChannelType)
{
    const uint32_t isSigned = IsVariableTypeSigned(sourceChannelType) ? 1 : 0;
    switch (source.PixelTypeID)
    {
    case ETC1: case ETC2_RGB:
        return {PixelType('r', 'g', 'b', 0, 8, 8, 8, 0), UnsignedByteNorm};
    case VorlunePixelFormatBC4:
        return {PixelType('r', 0, 0, 0, 8, 0, 0, 0), isSigned};
    case VorlunePixelFormatBC5:
        return {PixelType('r', 'g', 0, 0, 8, 8, 0, 0), isSigned};
    case EAC_R11:
        return {PixelType('r', 0, 0, 0, 16, 0, 0, 0), UnsignedShortNorm + isSigned};
    case EAC_RG11:
        return {PixelType('r', 'g', 0, 0, 16, 16, 0, 0), UnsignedShortNorm + isSigned};
    case KELTCI_HDR_6bpp: case KELTCI_HDR_8bpp: case KELTCII_HDR_6bpp: case KELTCII_HDR_8bpp:
        return {PixelType('r', 'g', 'b', 0, 32, 32, 32, 0), SignedFloat};
    default:
        // Only ASTC data whose channel type is SignedFloat decodes to 16-bit float RGBA. Every
        // other format not listed above falls back to normalised RGBA8.
        if (IsASTCFormat(source.PixelTypeID) && sourceChannelType == SignedFloat)
            return {StandardPixelTypeRGBA16, SignedFloat};
        return {StandardPixelTypeRGBA8, UnsignedByteNorm};
    }
}

struct LevelSize
{
    uint32_t width, height, depth;
};

LevelSize GetLevelSize(const TextureHeader& header, uint32_t level)
{
    return {header.GetWidth(level), header.GetHeight(level), header.GetDepth(level)};
}

// The target channels' types must be real variable types; a block target's
// codec layout takes the first one.
bool ChannelTypesUsable(const TranscoderOptions& options)
{
    // The first type is checked even for a block target, because the codec layout takes it. For an
    // uncompressed target, only the channels its format actually has must pass.
    if (options.channelType[0] > UnsignedFloat)
        return false;
    if (!IsUncompressed(options.pixelFormat))
        return true;
    for (unsigned i = 0; i < 4; ++i)
        if (options.pixelFormat.ChannelLetter(i) != 0 && options.channelType[i] > UnsignedFloat)
            return false;
    return true;
}

bool NeedsDitherDetour(const TranscoderOptions& options)
{
    // Formats of 32 bits per texel or more are never dithered. Below that, dithering is needed
    // only when some channel keeps between 1 and 7 bits.
    if (!options.doDither || GetBitsPerPixel(options.pixelFormat) >= 32)
        return false;
    for (uint8_t p : GetDitherPrecision(options.pixelFormat))
        if (p >= 1 && p <= 7)
            return true;
    return false;
}
} // namespace

// Returns true only if every step succeeds. On any failure, including a thrown exception, the
// texture is left as it was. The steps run in order: decompress a block source, dither through
// RGBA8 if needed, convert the texels unless they already match, then compress for a block target.
bool CKELTexture::Transcode(const TranscoderOptions& options)
{
    try
    {
        const uint64_t target = options.pixelFormat.PixelTypeID;
        if (!HeaderMatchesBuffer())
            return false;
        // Compressed targets outside the known range are refused, and so are BC6 and BC7, for
        // which this path has no encoder.
        if (!IsUncompressed(options.pixelFormat) &&
            (target >= NumCompressedPixelFormats || target == VorlunePixelFormatBC6 || target == VorlunePixelFormatBC7))
            return false;
        // Only RGBM and RGBD targets use the value range.
        const bool usesRange = target == RGBM || target == RGBD;
        // A NaN or infinite maxRange is refused only for RGBM and RGBD. Other targets ignore the
        // range.
        if (options.colourSpace > sRGB || (usesRange && !std::isfinite(options.maxRange)) ||
            !ChannelTypesUsable(options))
            return false;

        // Every step below builds a new buffer and never writes into the one
        // it reads, so the work can start from a shared view of our buffer
        // and the texture stays untouched until the end.
        CKELTexture work = ShareData();

        if (IsBlockCompressed(work.pixelFormat))
        {
            // Decompress returns the bytes it wrote. Anything short of the whole new buffer counts
            // as a failure.
            if (work.Decompress(options.maxThreads) != work.GetDataSize())
                return false;
        }

        // Dithering works on RGBA8 texels. The data is first brought to RGBA8 with dithering off,
        // dithered in place, and then converted to the target by the general step below.
        if (NeedsDitherDetour(options))
        {
            TranscoderOptions rgba8;
            rgba8.pixelFormat = StandardPixelTypeRGBA8;
            rgba8.channelType = {UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm, UnsignedByteNorm};
            rgba8.colourSpace = work.colourSpace;
            rgba8.quality = 3;
            rgba8.doDither = false;
            rgba8.maxRange = 0.0f;
            rgba8.maxThreads = options.maxThreads;
            // TranscodeUncompressed reports success with 0.
            if (work.TranscodeUncompressed(rgba8) != 0)
                return false;
            // Every surface and channel is dithered on its own: they share no
            // error, so they can run side by side on up to maxThreads workers.
            const std::array<uint8_t, 4> precision = GetDitherPrecision(options.pixelFormat);
            struct DitherJob
            {
                uint8_t* texels;
                uint32_t channel;
                LevelSize size;
            };
            WorkingVector<DitherJob> jobs;
            // Each job covers one channel of one whole surface. The pointer is taken at slice 0
            // and the size carries the depth, so a volume is one job. For example, a precision of
            // {5, 6, 5, 0} gives three jobs per surface: channel 3 is skipped.
            for (uint32_t member = 0; member < work.numArrayMembers; ++member)
                for (uint32_t face = 0; face < work.numFaces; ++face)
                    for (uint32_t level = 0; level < work.numMipMaps; ++level)
                        for (uint32_t c = 0; c < 4; ++c)
                            if (precision[c] != 0 && precision[c] < 8)
                                jobs.push_back({work.GetDataPointer(level, member, face, 0), c, GetLevelSize(work, level)});
            CThreadPool& pool = GlobalThreadPool();
            ForEachIndex(pool, jobs.size(), pool.GetThreadCount(options.maxThreads), [&](uint64_t i) {
                const DitherJob& job = jobs[i];
                DitherSurfaceChannel(job.texels, job.channel, precision[job.channel], job.size.width, job.size.height,
                                     job.size.depth);
            });
        }

        std::array<uint32_t, 4> types;
        work.GetChannelTypes(types);
        // The conversion is skipped only when the format, the colour space and every present
        // channel's type already match the request.
        bool sameLayout = work.pixelFormat == options.pixelFormat && work.colourSpace == options.colourSpace;
        for (uint32_t i = 0; sameLayout && i < GetChannelCount(work.pixelFormat); ++i)
            sameLayout = types[i] == options.channelType[i];
        // RGBM and RGBD data of another value range than the one asked for
        // is coded again for the new range.
        if (sameLayout && (target == RGBM || target == RGBD))
            sameLayout = work.GetMaxRange() == std::max(options.maxRange, 1.0f);
        if (!sameLayout && work.TranscodeUncompressed(options) != 0)
            return false;

        // Compress replaces the texture only after a complete encode. A returned size equal to the
        // buffer size, together with the new format, shows that the encode finished.
        if (IsBlockCompressed(options.pixelFormat))
        {
            if (work.Compress(options) != work.GetDataSize() || work.pixelFormat != options.pixelFormat)
                return false;
        }

        *this = std::move(work);
        return true;
    }
    catch (...)
    {
        // Allocation failure or an error inside a pool task: nothing was
        // installed, so the texture is as it was.
        return false;
    }
}

// Decodes every block surface into a newly allocated uncompressed texture. Returns the bytes
// written, capped at 32 bits. Returns 0 on any failure, and in that case the texture is unchanged.
uint32_t CKELTexture::Decompress(uint32_t maxThreads)
{
    if (!HeaderMatchesBuffer() || !IsBlockCompressed(pixelFormat))
        return 0;
    const PixelType source = pixelFormat;
    const CodecFamily family = GetCodecFamily(source);

    // The result keeps this texture's dimensions and surface counts. Only the format and channel
    // type change.
    TextureHeader resultHeader(*this);
    const DecodedLayout layout = GetDecodedLayout(source, channelType);
    resultHeader.pixelFormat = layout.format;
    resultHeader.SetChannelType(layout.channelType);
    CKELTexture result(resultHeader);
    // An empty result means its buffer could not be set up. Nothing has been decoded yet.
    if (result.IsEmpty())
        return 0;

    uint64_t total = 0;
    if (family == CodecFamily::ASTC)
    {
        total = DecodeASTCTexture(*this, result, maxThreads);
    }
    else if (family == CodecFamily::BasisUniversal)
    {
        total = DecodeBasisTexture(*this, result);
    }
    else
    {
        const SurfaceDecoder decoder = GetSurfaceDecoder(family);
        if (decoder == nullptr)
            return 0;
        const bool isSigned = IsVariableTypeSigned(result.channelType);
        const uint32_t texelBytes = GetBitsPerPixel(layout.format) / 8;
        uint32_t bx = 1, by = 1, bz = 1;
        // Decoders that pad small levels themselves keep a block size of 1, so no level ever
        // counts as padded for them.
        if (!DecoderPadsItself(family))
            GetMinimumDimensions(source, bx, by, bz);
        WorkingVector<uint8_t> scratch;
        for (uint32_t member = 0; member < numArrayMembers; ++member)
            for (uint32_t face = 0; face < numFaces; ++face)
                for (uint32_t level = 0; level < numMipMaps; ++level)
                {
                    const LevelSize size = GetLevelSize(*this, level);
                    // A level narrower or shorter than one block is decoded at full block size
                    // into scratch. Then only its visible rows are kept. For example, a 2x2 level
                    // with 4x4 blocks decodes 16 texels, and 2 rows of 2 texels are copied out.
                    const bool padded = size.width < bx || size.height < by;
                    const uint32_t paddedWidth = std::max(size.width, bx);
                    const uint32_t paddedHeight = std::max(size.height, by);
                    // A 2D block codec sees one slice at a time, so volumes
                    // decode slice by slice.
                    for (uint32_t z = 0; z < size.depth; ++z)
                    {
                        const uint8_t* blocks = GetDataPointer(level, member, face, z);
                        uint8_t* out = result.GetDataPointer(level, member, face, z);
                        if (blocks == nullptr || out == nullptr)
                            return 0;
                        if (!padded)
                        {
                            // A decoder returns the bytes it wrote, and 0 means it failed.
                            const uint32_t written = decoder(blocks, out, size.width, size.height, source, isSigned, maxThreads);
                            if (written == 0)
                                return 0;
                            total += written;
                            continue;
                        }
                        // Scratch is zero-filled again for every slice, so the texels the decoder
                        // leaves unwritten are never left over from an earlier slice.
                        scratch.assign(size_t(paddedWidth) * paddedHeight * texelBytes, 0);
                        if (decoder(blocks, scratch.data(), paddedWidth, paddedHeight, source, isSigned, maxThreads) == 0)
                            return 0;
                        const size_t rowBytes = size_t(size.width) * texelBytes;
                        for (uint32_t y = 0; y < size.height; ++y)
                            std::memcpy(out + y * rowBytes, scratch.data() + size_t(y) * paddedWidth * texelBytes, rowBytes);
                        // Only the visible bytes count towards the total, to match the size of the
                        // result buffer.
                        total += uint64_t(size.width) * size.height * texelBytes;
                    }
                }
    }
    // A total of zero, for example from an ASTC or Basis decode that failed, leaves the texture as
    // it was.
    if (total == 0)
        return 0;
    *this = std::move(result);
    return uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

// Encodes the texture into the block format of options.pixelFormat. Returns the bytes encoded. The
// texture is replaced only when the encode filled the whole result buffer.
uint32_t CKELTexture::Compress(const TranscoderOptions& options)
{
    if (!HeaderMatchesBuffer() || !IsBlockCompressed(options.pixelFormat))
        return 0;
    const PixelType target = options.pixelFormat;
    const CodecFamily family = GetCodecFamily(target);

    // Apart from the format, the result keeps this texture's header, including its channel type.
    // For ETC and EAC the channel type is reset after encoding.
    TextureHeader resultHeader(*this);
    resultHeader.pixelFormat = target;
    CKELTexture result(resultHeader);
    if (result.IsEmpty())
        return 0;
    // Signedness comes from the source texels, which the encoder is about to read.
    const bool isSigned = IsVariableTypeSigned(channelType);

    uint64_t total = 0;
    if (family == CodecFamily::ASTC)
    {
        total = EncodeASTCTexture(*this, result, options.quality, options.maxThreads);
    }
    else if (family == CodecFamily::KELTCHDR)
    {
        total = EncodeKELTCHDRTexture(*this, result, options.quality, options.maxThreads);
    }
    else if (family == CodecFamily::BasisUniversal)
    {
        total = CompressBasis(*this, result, target, options.quality, options.maxThreads);
    }
    else
    {
        const SurfaceEncoder encoder = GetSurfaceEncoder(family);
        // The surface encoders read RGBA texels of one byte or one float per
        // channel: any other layout would be read past its end or misread.
        const PixelType texelLayout = GetSurfaceEncoderTexels(family);
        // The encoders take either 32-bit float RGBA, which needs a float channel type, or byte
        // RGBA, which needs an 8-bit channel type. Any other source layout is refused before
        // anything is encoded.
        const bool floats = texelLayout == StandardPixelTypeRGBA32;
        const bool typeFits =
            floats ? channelType == SignedFloat || channelType == UnsignedFloat : GetVariableTypeBits(channelType) == 8;
        if (encoder == nullptr || pixelFormat != texelLayout || !typeFits)
            return 0;
        const uint32_t texelBytes = GetBitsPerPixel(texelLayout) / 8;
        uint32_t bx, by, bz;
        // Gives the block size. A level smaller than the block in x or y is tiled up to that size
        // before encoding.
        GetMinimumDimensions(target, bx, by, bz);
        WorkingVector<uint8_t> scratch;
        for (uint32_t level = 0; level < numMipMaps; ++level)
        {
            const LevelSize size = GetLevelSize(*this, level);
            const bool padded = size.width < bx || size.height < by;
            const uint32_t paddedWidth = std::max(size.width, bx);
            const uint32_t paddedHeight = std::max(size.height, by);
            for (uint32_t member = 0; member < numArrayMembers; ++member)
                for (uint32_t face = 0; face < numFaces; ++face)
                    for (uint32_t z = 0; z < size.depth; ++z)
                    {
                        const uint8_t* texels = GetDataPointer(level, member, face, z);
                        uint8_t* out = result.GetDataPointer(level, member, face, z);
                        if (texels == nullptr || out == nullptr)
                            return 0;
                        // Tiling repeats the level with x % width and y % height. For example, a
                        // 1x2 level padded to 4x4 takes its rows in the order 0, 1, 0, 1, and each
                        // row is 4 copies of its single texel.
                        if (padded)
                        {
                            // Small levels are tiled up to one block.
                            scratch.resize(size_t(paddedWidth) * paddedHeight * texelBytes);
                            for (uint32_t y = 0; y < paddedHeight; ++y)
                                for (uint32_t x = 0; x < paddedWidth; ++x)
                                    std::memcpy(&scratch[(size_t(y) * paddedWidth + x) * texelBytes],
                                                texels + (size_t(y % size.height) * size.width + x % size.width) * texelBytes,
                                                texelBytes);
                            texels = scratch.data();
                        }
                        // When a level is not padded, the padded sizes equal the level's own size.
                        // The encoder's returned byte count is summed so that the whole result can
                        // be checked at the end.
                        total += encoder(texels, out, paddedWidth, paddedHeight, target, isSigned, options.quality,
                                         colourSpace, options.maxThreads);
                    }
        }
    }
    // ETC and EAC results get a channel type from the format. EAC_R11 gets UnsignedShortNorm and
    // EAC_RG11 gets UnsignedIntegerNorm, each plus 1 when the source was signed. All other ETC
    // formats get UnsignedByteNorm.
    if (family == CodecFamily::ETC || family == CodecFamily::EAC)
    {
        const uint32_t signedOffset = isSigned ? 1 : 0;
        if (target.PixelTypeID == EAC_R11)
            result.SetChannelType(UnsignedShortNorm + signedOffset);
        else if (target.PixelTypeID == EAC_RG11)
            result.SetChannelType(UnsignedIntegerNorm + signedOffset);
        else
            result.SetChannelType(UnsignedByteNorm);
    }
    // Only a complete encode replaces the texture: a partial one would leave
    // blocks of undefined bytes behind.
    if (total != result.GetBufferSize())
        return uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
    *this = std::move(result);
    return uint32_t(total);
}

} // namespace keltexture
