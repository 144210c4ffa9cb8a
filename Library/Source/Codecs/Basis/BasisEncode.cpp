// The Basis Universal encoding driver and the front of our Basis kit: the
// quality presets, the kit's job pool, the walk over the source images in
// slice order (array member, face, MIP level, depth slice) and the assembly
// of the .basis file (the file layout of the Basis Universal .basis format;
// ETC1S data as the KTX 2.0 specification's BasisLZ appendix defines it).
#include "Codecs/Basis/BasisEncode.h"

#include "Codecs/Basis/ETC1SEncoder.h"
#include "Codecs/Basis/UASTCDecoder.h"
#include "Codecs/Basis/UASTCEncoder.h"
#include "Core/ThreadStart.h"
#include "Core/KeptMemory.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace keltexture
{

namespace
{
// Indexed by VorluneCompressorQuality, BASISULowest to BASISUBest.
constexpr BasisQualityPreset QualityPresets[] = {
    {1, 0, 0, 0},
    {64, 1, 0, 0},
    {128, 2, 0, 0},
    {255, 3, 0, 0},
    {-1, 4, BasisMaxClusters, BasisMaxClusters},
};
// This is the index of the {128, 2, 0, 0} row, used for any quality past the table.
constexpr uint32_t NormalQuality = 2;
} // namespace

BasisQualityPreset GetBasisQualityPreset(uint32_t quality)
{
    return QualityPresets[quality < std::size(QualityPresets) ? quality : NormalQuality];
}

void RunBasisJobs(const BasisEncoderParams& params, uint32_t count, const std::function<void(uint32_t)>& job)
{
    std::atomic<uint32_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&] {
        // Jobs are handed out by an atomic counter: each thread takes the next index until one
        // reaches count. Indices past count from several threads just end their loops.
        for (uint32_t i; (i = next.fetch_add(1)) < count;)
        {
            try
            {
                job(i);
            }
            catch (...)
            {
                // Only the first exception is kept; the mutex stops two failing threads from
                // racing on it.
                std::lock_guard<std::mutex> lock(failureLock);
                if (!failure)
                    failure = std::current_exception();
                // Setting next to count makes every later fetch_add return count or more, so no
                // new job starts. Jobs already running on other threads still finish.
                next = count;
            }
        }
    };
    {
        CScopedThreads helpers;
        // The calling thread counts as one of the pool's threads. For example, 8 threads and 3
        // jobs start 2 helpers. A thread count of 0 starts none, and the caller still runs every
        // job.
        const uint32_t threads = std::min(params.threads, count);
        // This is the hooks' helper index whose start is made to fail, or -1 when no hooks are
        // given.
        const int32_t failStart = params.hooks != nullptr ? params.hooks->failThreadStart : -1;
        // The loop starts threads - 1 helpers. At the first start that fails it stops, and the
        // pool runs with the helpers it already has.
        for (uint32_t i = 0; i + 1 < threads; ++i)
            if (!helpers.TryStart(CFaultyStart(work, FaultOfStart(i, failStart))))
                break;
        // The caller works alongside its helpers. The block closes, ending the helpers object,
        // before failure is read.
        work();
    }
    if (failure)
        std::rethrow_exception(failure);
}

namespace
{
// Block counts round up to whole 4x4 blocks: a width of 10 gives 3 blocks. EncodeBasisFile bounds
// the width, height and level before these narrowing casts.
BasisSliceDesc DescribeSlice(const BasisSourceImage& image)
{
    BasisSliceDesc desc;
    desc.imageIndex = image.imageIndex;
    desc.levelIndex = uint8_t(image.levelIndex);
    desc.origWidth = uint16_t(image.width);
    desc.origHeight = uint16_t(image.height);
    desc.numBlocksX = uint16_t((image.width + 3) / 4);
    desc.numBlocksY = uint16_t((image.height + 3) / 4);
    return desc;
}

// There is one buffer per image, and one job per block row. For example, a 10x6 image has 3x2
// blocks, so it needs 2 jobs, each writing a different row of the same buffer.
BasisEncodeError EncodeUASTCFile(const BasisEncoderParams& params, BasisFileHeader header,
                                 const std::vector<BasisSourceImage>& images, std::vector<uint8_t>& file)
{
    // One job per block row of every image.
    WorkingVector<WorkingVector<uint8_t>> blocks(images.size());
    WorkingVector<std::pair<uint32_t, uint32_t>> rows;
    for (uint32_t i = 0; i < images.size(); ++i)
    {
        const uint32_t blocksY = (images[i].height + 3) / 4;
        blocks[i].resize(size_t((images[i].width + 3) / 4) * blocksY * UASTCBlockBytes);
        for (uint32_t y = 0; y < blocksY; ++y)
            rows.push_back({i, y});
    }
    RunBasisJobs(params, uint32_t(rows.size()), [&](uint32_t job) {
        const BasisSourceImage& image = images[rows[job].first];
        EncodeUASTCRows(image.rgba, image.width, image.height, blocks[rows[job].first].data(), params.packLevel,
                        rows[job].second, rows[job].second + 1);
    });
    // The slices point into blocks, which stays alive until AssembleBasisFile has copied them.
    std::vector<BasisFileSlice> slices;
    for (uint32_t i = 0; i < images.size(); ++i)
    {
        BasisFileSlice slice{DescribeSlice(images[i]), blocks[i].data()};
        slice.desc.fileSize = uint32_t(blocks[i].size());
        slices.push_back(slice);
    }
    header.texFormat = uint8_t(BasisTexFormat::UASTC4x4);
    header.flags = 0;
    // Any assembly failure is reported as TooLarge.
    return AssembleBasisFile(header, nullptr, slices, file) == BasisFileError::None ? BasisEncodeError::None
                                                                                   : BasisEncodeError::TooLarge;
}

BasisEncodeError EncodeETC1SFile(const BasisEncoderParams& params, BasisFileHeader header,
                                 const std::vector<BasisSourceImage>& images, std::vector<uint8_t>& file)
{
    ETC1SEncodedImages encoded;
    const BasisEncodeError error = EncodeETC1SImages(params, images, encoded);
    if (error != BasisEncodeError::None)
        return error;
    std::vector<BasisFileSlice> slices;
    for (uint32_t i = 0; i < images.size(); ++i)
    {
        // The colour slice of each image comes first. When the encoded set has alpha, every image
        // gets an alpha slice right after its colour slice, with the same description plus
        // BasisSliceHasAlpha.
        BasisFileSlice colour{DescribeSlice(images[i]), encoded.rgbSlices[i].data()};
        colour.desc.fileSize = uint32_t(encoded.rgbSlices[i].size());
        slices.push_back(colour);
        if (encoded.hasAlpha)
        {
            BasisFileSlice alpha{DescribeSlice(images[i]), encoded.alphaSlices[i].data()};
            alpha.desc.flags = BasisSliceHasAlpha;
            alpha.desc.fileSize = uint32_t(encoded.alphaSlices[i].size());
            slices.push_back(alpha);
        }
    }
    header.texFormat = uint8_t(BasisTexFormat::ETC1S);
    header.flags = uint16_t(BasisFlagETC1S | (encoded.hasAlpha ? BasisFlagHasAlphaSlices : 0));
    // The codebook counts are stored as 16 bits in the header.
    header.totalEndpoints = uint16_t(encoded.endpointCount);
    header.totalSelectors = uint16_t(encoded.selectorCount);
    header.endpointCodebookSize = encoded.endpointBytes;
    header.selectorCodebookSize = encoded.selectorBytes;
    header.tablesSize = encoded.tableBytes;
    return AssembleBasisFile(header, encoded.codebooks.data(), slices, file) == BasisFileError::None
               ? BasisEncodeError::None
               : BasisEncodeError::TooLarge;
}
} // namespace

BasisEncodeError EncodeBasisFile(const BasisEncoderParams& params, BasisFileHeader header,
                                 const std::vector<BasisSourceImage>& images, std::vector<uint8_t>& file)
{
    // The file is cleared first, so a refused input or an out-of-memory failure leaves it empty.
    file.clear();
    if (images.empty())
        return BasisEncodeError::BadSource;
    // A null or zero-sized image is reported as TooLarge here, not BadSource. Image indices above
    // BasisMaxCount24 and levels above 255 are refused too.
    for (const BasisSourceImage& image : images)
        if (image.rgba == nullptr || image.width == 0 || image.height == 0 || image.width > BasisMaxDimension ||
            image.height > BasisMaxDimension || image.imageIndex > BasisMaxCount24 || image.levelIndex > 0xFF)
            return BasisEncodeError::TooLarge;
    // Only std::bad_alloc is caught; any other exception from the encoders or the job pool passes
    // through to the caller.
    try
    {
        return params.uastc ? EncodeUASTCFile(params, header, images, file)
                            : EncodeETC1SFile(params, header, images, file);
    }
    catch (const std::bad_alloc&)
    {
        file.clear();
        return BasisEncodeError::OutOfMemory;
    }
}

BasisEncodeError EncodeBasisTexture(const CKELTexture& source, CKELTexture& destination, PixelType format,
                                    uint32_t quality, uint32_t maxThreads, const BasisEncodeHooks* hooks)
{
    if (format.PixelTypeID != BASISU_ETC1S && format.PixelTypeID != BASISU_UASTC)
        return BasisEncodeError::NotBasis;
    if (!source.HeaderMatchesBuffer() || source.pixelFormat != StandardPixelTypeRGBA8 ||
        (source.channelType != UnsignedByteNorm && source.channelType != UnsignedByte))
        return BasisEncodeError::BadSource;
    if (!destination.HeaderMatchesBuffer() || destination.pixelFormat != format || destination.width != source.width ||
        destination.height != source.height || destination.depth != source.depth ||
        destination.numMipMaps != source.numMipMaps || destination.numArrayMembers != source.numArrayMembers ||
        destination.numFaces != source.numFaces)
        return BasisEncodeError::BadDestination;

    BasisEncoderParams params;
    const BasisQualityPreset preset = GetBasisQualityPreset(quality);
    params.uastc = format.PixelTypeID == BASISU_UASTC;
    // Colour errors are weighed perceptually for every colour space except Linear.
    params.perceptual = source.colourSpace != Linear;
    params.qualityLevel = preset.etc1sQualityLevel;
    params.packLevel = preset.uastcPackLevel;
    params.maxEndpointClusters = preset.maxEndpointClusters;
    params.maxSelectorClusters = preset.maxSelectorClusters;
    // A maxThreads of 0 means one thread per hardware thread. The count is kept at 1 or more,
    // since hardware_concurrency may report 0.
    params.threads = maxThreads != 0 ? maxThreads : std::max(1u, std::thread::hardware_concurrency());
    params.hooks = hooks;

    // The file's texture type only labels it: the copy below walks slices.
    BasisFileHeader header;
    // When the destination cannot be described, the header falls back to a 2D array labelled with
    // the surface count, capped at the 24-bit maximum.
    if (!DescribeBasisTexture(destination, header))
    {
        header.texType = uint8_t(BasisTexType::Array2D);
        header.totalImages = uint32_t(std::min<uint64_t>(destination.GetSurfaceCount(), BasisMaxCount24));
    }

    std::vector<BasisSourceImage> images;
    for (uint32_t member = 0; member < source.numArrayMembers; ++member)
        for (uint32_t face = 0; face < source.numFaces; ++face)
            for (uint32_t level = 0; level < source.numMipMaps; ++level)
            {
                const uint32_t depth = source.GetDepth(level);
                for (uint32_t z = 0; z < depth; ++z)
                {
                    BasisSourceImage image;
                    image.rgba = source.GetDataPointer(level, member, face, z);
                    image.width = source.GetWidth(level);
                    image.height = source.GetHeight(level);
                    // The order is array member, face, then depth slice, using this level's depth.
                    // For example, with 2 faces and depth 1, member 1 face 0 gets index 2. The
                    // level goes in levelIndex.
                    image.imageIndex = (member * source.numFaces + face) * depth + z;
                    image.levelIndex = level;
                    // This uses the same even split of the level over its depth slices that the
                    // decoder uses to bound each slice's share.
                    image.shareBytes = destination.GetDataSize(int32_t(level), false, false) / depth;
                    images.push_back(image);
                }
            }

    std::vector<uint8_t> file;
    const BasisEncodeError encoded = EncodeBasisFile(params, header, images, file);
    if (encoded != BasisEncodeError::None)
        return encoded;
    BasisFileView view;
    // The file is parsed back before it is copied. A failure in either step gives CopyFailed, and
    // the destination may be partly written by then.
    if (ParseBasisFile(file.data(), file.size(), view) != BasisFileError::None ||
        CopyBasisFileToTexture(view, destination, images.size()) != BasisFileError::None)
        return BasisEncodeError::CopyFailed;
    return BasisEncodeError::None;
}

uint32_t CompressBasis(const CKELTexture& source, CKELTexture& destination, PixelType format, uint32_t quality,
                       uint32_t maxThreads)
{
    if (EncodeBasisTexture(source, destination, format, quality, maxThreads) != BasisEncodeError::None)
        return 0;
    // The result is the destination's data size as GetDataSize(-1, true, true) gives it.
    return destination.GetDataSize(-1, true, true);
}

} // namespace keltexture
