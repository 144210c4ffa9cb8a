// The pixel encoder: describes the source and destination layouts of a
// conversion once, then converts runs of texels between them. Runs are
// independent, so several threads may call EncodeTexels on one encoder at the
// same time for disjoint runs.
#pragma once

#include "Transcode/ChannelHelpers.h"
#include "Transcode/ConversionPlan.h"
#include "Texture.h"
#include "TranscoderOptions.h"

#include <cstdint>
#include <memory>

namespace keltexture
{

class CPixelEncoder
{
public:
    // Description errors, or-ed into GetFlags(); the first error found in a
    // descriptor stops its description.
    enum DescriptionError : uint32_t
    {
        DuplicateChannel = 1,    // two slots name the same channel
        ZeroWidthChannel = 2,    // a slot names a channel but has width 0
        WidthWithoutChannel = 4, // a slot names no channel but has a width
        ChannelAfterGap = 8,     // a slot names a channel after a slot without one
        PartialByteTexel = 16,   // bits per texel not a multiple of 8
        // A layout the channel helpers cannot code: no channel at all, a
        // channel type above 13, a signed one-bit channel, a channel wider than
        // 32 bits, a float channel of a width its type lacks, packed texels
        // other than 8, 16, 24, 32 or 64 bits, lane texels above 128 bits, a
        // format number above 58, a block-compressed source, or a destination
        // whose channels share one width of 8, 16 or 32 bits (lanes) but not
        // the width of their types.
        UnsupportedLayout = 32,
    };
    // Returned by the texture conversion for a texture without data.
    static constexpr uint32_t EmptyTexture = 64;

    // Describes the source header and the destination the options ask for,
    // and makes the destination texture (its bytes not yet written) when both
    // are usable.
    CPixelEncoder(const TextureHeader& sourceHeader, const TranscoderOptions& options);
    CPixelEncoder(const CPixelEncoder&) = delete;
    CPixelEncoder& operator=(const CPixelEncoder&) = delete;

    // Fills the source or destination descriptor from a header. The source
    // descriptor refers to the header's meta data, which must outlive the
    // encoder; for the destination the texture is made here, and the
    // conversion between the two layouts is prepared.
    void ParseFormat(const TextureHeader& header, bool isSource);

    // Converts `count` texels from `source` to `destination`. Both addresses
    // must start a texel group (a pair or a one-bit byte); the source is read
    // for GetSourceRunBytes(count) bytes and the destination written for
    // GetDestinationRunBytes(count), a partial last group repeating the last
    // texel. Does nothing while GetFlags() is not 0.
    void EncodeTexels(const uint8_t* source, uint8_t* destination, uint64_t count) const;

    uint32_t GetFlags() const { return flags; }
    const PixelFormatDescriptor& GetSourceDescriptor() const { return source; }
    const PixelFormatDescriptor& GetDestinationDescriptor() const { return destination; }
    uint64_t GetSourceRunBytes(uint64_t count) const { return GetRunBytes(source, count); }
    uint64_t GetDestinationRunBytes(uint64_t count) const { return GetRunBytes(destination, count); }
    // Runs that start a multiple of this many texels apart start texel
    // groups on both sides (1, 2 or 8).
    uint32_t GetRunAlignment() const;
    // Whether EncodeTexels writes every destination byte itself, so that
    // the destination need not be cleared first.
    bool WritesEveryByte() const { return plan && plan->WritesEveryByte(); }

    // The destination texture, null when a description failed.
    CKELTexture* GetDestinationTexture() { return destinationTexture.get(); }

private:
    PixelFormatDescriptor source;
    PixelFormatDescriptor destination;
    uint32_t flags = 0;
    std::unique_ptr<CKELTexture> destinationTexture;
    // Texels of the source texture: what decides whether wide tables pay.
    uint64_t sourceTexelCount = 0;
    // The precomputed conversion between two plain layouts; null when the
    // helpers convert (special formats) or a description failed.
    std::unique_ptr<ConversionPlan> plan;
};

} // namespace keltexture
