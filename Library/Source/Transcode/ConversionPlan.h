// A conversion between two plain uncompressed layouts, worked out once per
// pair of layouts so that each texel costs a few loads, table lookups and
// stores instead of a walk through the channel helpers.
//
// The results are bit-identical to the helpers': every constant and table
// entry is computed by the helpers' own decoding, colour conversion and
// encoding, and channels no table covers go through those same functions
// texel by texel.
#pragma once

#include "Transcode/ChannelHelpers.h"
#include "Transcode/LaneKernels.h"
#include "Core/KeptMemory.h"

#include <memory>
#include <vector>

namespace keltexture
{

class ConversionPlan
{
public:
    // Null when either side is a packed special format, whose helpers do the
    // work. Tables over channels wider than 8 bits are built only when
    // `texelCount` texels repay them. `paths` chooses whether the vector
    // loops of LaneKernels.h may serve the layouts they cover.
    static std::unique_ptr<ConversionPlan> Create(const PixelFormatDescriptor& source,
                                                  const PixelFormatDescriptor& destination, uint64_t texelCount,
                                                  LanePaths paths = LanePaths::Fastest);

    // Converts `count` texels; the plan is read-only, so any number of threads
    // may convert disjoint runs at once.
    void Convert(const uint8_t* source, uint8_t* destination, uint32_t count) const;

    // Whether Convert writes every byte of its destination texels, so that
    // callers need not clear them first.
    bool WritesEveryByte() const;

    // The loops Convert runs, for tests that check each against the others.
    enum class Path : uint8_t
    {
        General,    // step by step through the steps' modes
        Fast,       // the compact loops over tables and float steps
        FloatLanes, // every float lane to the unsigned lane of the same place
        UnormLanes, // every 8-bit or 16-bit unsigned lane to the float lane of the same place
    };
    Path GetPath() const { return path; }
    // The same conversion through the general loop, whatever the path.
    void ConvertGeneral(const uint8_t* source, uint8_t* destination, uint32_t count) const;

private:
    // How one destination channel is produced.
    struct Step
    {
        enum Mode : uint8_t
        {
            Constant,        // `value` holds the raw bits
            Table,           // table[raw bits of `from`]
            FloatToUnsigned, // a float lane to an unsigned integer of maximum `value`
            Direct,          // decode `from`, convert, encode
            Luminance,       // weighted colour tables summed, then `table`
            General          // the helpers' evaluation of `source` (luminance)
        };
        Mode mode = Constant;
        bool convertColour = false;
        const ChannelDescriptor* from = nullptr;
        const ChannelDescriptor* to = nullptr;
        uint32_t value = 0;
        ChannelSource source;
        WorkingVector<uint32_t> table;
        // Luminance: each present colour channel with its weighted values,
        // and the bit width the colours are brought to.
        const ChannelDescriptor* colours[3] = {};
        WorkingVector<double> weighted[3];
        uint32_t luminanceBits = 0;
    };

    static bool PrepareLuminance(Step& step, const PixelFormatDescriptor& source, uint64_t texelCount);

    // The compact form of a Table, Constant or FloatToUnsigned step that the
    // fast loops read: where the source bits are, where the result goes.
    struct FastStep
    {
        const uint32_t* table; // null for FloatToUnsigned
        uint32_t fromOffset;   // lane layouts: byte offset; packed: shift
        uint32_t fromMask;     // 0 for constants: they read entry 0
        uint32_t toOffset;     // lane layouts: byte offset; packed: shift
        uint32_t top;          // FloatToUnsigned: the largest value
    };

    ConversionPlan(const PixelFormatDescriptor& source, const PixelFormatDescriptor& destination)
        : sourceLayout(source), destinationLayout(destination)
    {
    }

    void PrepareFastSteps();
    void ChooseLaneKernel();
    // StepCount 1 to 4 fixes the number of steps so the compiler unrolls
    // them; 0 reads it at run time.
    template <uint32_t SourceLaneBytes, uint32_t DestinationLaneBytes, uint32_t StepCount>
    void ConvertFast(const uint8_t* source, uint8_t* destination, uint32_t count) const;
    template <uint32_t SourceLaneBytes, uint32_t DestinationLaneBytes>
    void ConvertFastSteps(const uint8_t* source, uint8_t* destination, uint32_t count) const;
    template <uint32_t SourceLaneBytes>
    void ConvertFastTo(const uint8_t* source, uint8_t* destination, uint32_t count) const;

    const PixelFormatDescriptor& sourceLayout;
    const PixelFormatDescriptor& destinationLayout;
    WorkingVector<Step> steps;
    bool sourcePacked = false;
    bool destinationPacked = false;
    bool needsHelper = false;
    // Set when every step is a table, a constant or a float-to-unsigned step.
    WorkingVector<FastStep> fastSteps;
    bool fast = false;
    // Lane width in bytes of each side, 0 for a packed word.
    uint32_t sourceLaneBytes = 0;
    uint32_t destinationLaneBytes = 0;
    Path path = Path::General;
    LanePaths lanePaths = LanePaths::Fastest;
};

} // namespace keltexture
