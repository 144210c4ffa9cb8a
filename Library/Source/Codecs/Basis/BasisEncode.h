// The Basis Universal encoding driver: CompressBasis turns an RGBA8 texture
// into BASISU_ETC1S or BASISU_UASTC data. Our Basis kit encodes the source
// images into a .basis file in memory, on a job pool of its own that lives for
// the call, and the file is spread over the destination by
// CopyBasisFileToTexture, which also builds the ETC1S global data.
#pragma once

#include "Containers/BasisFile.h"
#include "Texture.h"
#include "Core/KeptMemory.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace keltexture
{

// The settings a VorluneCompressorQuality of the Basis Universal family
// stands for. Both columns are set whatever the target; the encoder reads
// the one for its format. An ETC1S quality level of -1 means none: the
// cluster caps alone size the codebooks.
struct BasisQualityPreset
{
    int32_t etc1sQualityLevel;
    uint32_t uastcPackLevel;
    uint32_t maxEndpointClusters, maxSelectorClusters; // 0: sized by the quality level
};
// BASISULowest to BASISUBest; any other value is BASISUNormal.
BasisQualityPreset GetBasisQualityPreset(uint32_t quality);

// The largest codebooks an ETC1S file holds.
constexpr uint32_t BasisMaxClusters = 16128;

// For tests: what goes wrong on purpose during an encode.
struct BasisEncodeHooks
{
    // The helper thread (0 the first) whose start fails in every run of the
    // job pool, raising std::system_error as when the system has no thread
    // left to give; -1 for none.
    int32_t failThreadStart = -1;
};

// What our Basis kit is asked to do.
struct BasisEncoderParams
{
    bool uastc = false;
    bool perceptual = true; // weigh colour errors by luma (non-linear sources)
    int32_t qualityLevel = 128;
    uint32_t packLevel = 2;
    uint32_t maxEndpointClusters = 0, maxSelectorClusters = 0;
    uint32_t threads = 1; // the job pool's threads, the caller one of them
    const BasisEncodeHooks* hooks = nullptr;
};

// One source image: width x height RGBA8 texels, rows top first, with the
// slice description it gets in the file.
struct BasisSourceImage
{
    const uint8_t* rgba = nullptr;
    uint32_t width = 0, height = 0;
    uint32_t imageIndex = 0, levelIndex = 0;
    // The bytes the image's slices may take in the destination.
    uint64_t shareBytes = 0;
};

// Why a texture could not be encoded.
enum class BasisEncodeError
{
    None,
    NotBasis,         // the target is neither BASISU_ETC1S nor BASISU_UASTC
    BadSource,        // not RGBA8 texels, or no buffer
    BadDestination,   // not a texture of the target format shaped like the source
    TooLarge,         // sizes or counts the file cannot hold
    SliceTooLong,     // an ETC1S image does not fit its share even with the smallest codebooks
    CopyFailed,       // the file does not spread over the destination
    OutOfMemory,
};

// Runs `job(i)` for i in [0, count) on the job pool of `params`: up to
// `params.threads` threads, the calling thread one of them; returns when all
// have finished. When a thread cannot be started the pool runs with those it
// has (the calling thread at least); which thread runs a job does not change
// its result. The first exception a job throws is rethrown here.
void RunBasisJobs(const BasisEncoderParams& params, uint32_t count, const std::function<void(uint32_t)>& job);

// Our Basis kit: encodes the images, in slice order, into a whole .basis
// file whose header has its texture type and image count set. ETC1S slices
// must fit the `shareBytes` of their image (colour and alpha together): the
// codebooks shrink until they do.
BasisEncodeError EncodeBasisFile(const BasisEncoderParams& params, BasisFileHeader header,
                                 const std::vector<BasisSourceImage>& images, std::vector<uint8_t>& file);

// Encodes `source` (RGBA8 texels) into `destination`, a texture of `format`
// with the source's shape and a buffer. Returns the destination's data size,
// 0 on failure (the destination may then be partly written).
uint32_t CompressBasis(const CKELTexture& source, CKELTexture& destination, PixelType format, uint32_t quality,
                       uint32_t maxThreads);
// The same, saying why it failed.
BasisEncodeError EncodeBasisTexture(const CKELTexture& source, CKELTexture& destination, PixelType format,
                                    uint32_t quality, uint32_t maxThreads, const BasisEncodeHooks* hooks = nullptr);

} // namespace keltexture
