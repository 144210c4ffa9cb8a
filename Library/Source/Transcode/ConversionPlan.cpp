/*
 * Compiles a conversion between two non-special layouts into one step per destination channel, so
 * that per-texel work becomes table lookups and bit moves. Create resolves each channel's source
 * and precomputes encoded raw bits: a constant, a table over the source channel's raw bits,
 * weighted colour tables for luminance, a float clamp, or a direct or helper-driven decode. When
 * every step is a constant, table or clamp, PrepareFastSteps flattens the steps for the templated
 * ConvertFast loops, and ChooseLaneKernel may hand whole runs to lane-wise loops. Convert
 * dispatches on the resulting path.
 */
#include "Transcode/ConversionPlan.h"

#include "Transcode/ChannelHelperTemplates.h"

#include <bit>

namespace keltexture
{

namespace
{
// Tables index a channel's raw bits: up to 16 bits (65536 entries). Those of
// 8 bits or less cost next to nothing; wider ones are built when the texture
// has at least this many texels per table entry.
constexpr uint32_t MaxTableBits = 16;
constexpr uint32_t AlwaysTableBits = 8;
constexpr uint64_t TexelsPerTableEntry = 4;

// Whether a table over `bits`-bit indices pays for a texture of `texelCount` texels.
bool TablePays(uint32_t bits, uint64_t texelCount)
{
    // Example: a 10-bit channel needs at least 4 * 1024 = 4096 texels before its table is built,
    // and a 16-bit one needs 262144; widths of 8 bits or fewer always qualify.
    return bits <= AlwaysTableBits || (bits <= MaxTableBits && texelCount / TexelsPerTableEntry >= (uint64_t(1) << bits));
}

bool IsFloatLane(const ChannelDescriptor& c)
{
    // Only 32-bit float lanes can use the FloatToUnsigned mode, whose loop reinterprets the loaded
    // bits directly as a float.
    return c.lane && c.bitWidth == 32 && (c.variableType == SignedFloat || c.variableType == UnsignedFloat);
}

bool IsUnsignedIntegerChannel(const ChannelDescriptor& c)
{
    // Accepts even variable types from 0 up to UnsignedInteger. Together with IsFloatLane, this
    // gates the FloatToUnsigned mode.
    return c.variableType >= 0 && c.variableType <= int32_t(UnsignedInteger) && (c.variableType & 1) == 0;
}

// The raw bits of a source channel, from its lane or from the texel word.
inline uint32_t LoadFrom(const ChannelDescriptor& c, const uint8_t* texel, uint64_t word)
{
    // For a packed channel, laneOrMask masks the field in place within the little-endian word, and
    // shift then brings its lowest bit down to bit 0. A lane is read at laneOrMask times the lane
    // size; widths other than 8 and 16 read four bytes.
    if (!c.lane)
        return uint32_t((word & c.laneOrMask) >> c.shift);
    switch (c.bitWidth)
    {
    case 8: return texel[c.laneOrMask];
    case 16: return uint32_t(LoadLittleEndian(texel + 2 * c.laneOrMask, 2));
    default: return uint32_t(LoadLittleEndian(texel + 4 * c.laneOrMask, 4));
    }
}

inline void StoreLane(const ChannelDescriptor& c, uint8_t* texel, uint32_t raw)
{
    switch (c.bitWidth)
    {
    // The store counterpart of LoadFrom's lane case, used only when the destination is not packed.
    case 8: texel[c.laneOrMask] = uint8_t(raw); break;
    case 16: StoreLittleEndian(texel + 2 * c.laneOrMask, 2, raw); break;
    default: StoreLittleEndian(texel + 4 * c.laneOrMask, 4, raw); break;
    }
}

bool IsPackedLayout(const PixelFormatDescriptor& d)
{
    // All channels of a layout agree on lane versus packed, so the first present descriptor
    // decides; a descriptor with no channels counts as a lane layout.
    for (const auto& c : d.channels)
        if (c)
            return !c->lane;
    return false;
}
} // namespace

std::unique_ptr<ConversionPlan> ConversionPlan::Create(const PixelFormatDescriptor& source,
                                                       const PixelFormatDescriptor& destination, uint64_t texelCount,
                                                       LanePaths paths)
{
    // Special formats need their subclass helpers, so Create returns null for them.
    if (IsSpecialFormat(PixelType(source.pixelFormat)) || IsSpecialFormat(PixelType(destination.pixelFormat)))
        return nullptr;
    std::unique_ptr<ConversionPlan> plan(new ConversionPlan(source, destination));
    plan->sourcePacked = IsPackedLayout(source);
    plan->destinationPacked = IsPackedLayout(destination);
    // Packed texels move as a single word of 1, 2, 3, 4 or 8 bytes; any other packed size gets no
    // plan.
    if ((plan->sourcePacked && !IsPackedWordSize(source.bitsPerTexel / 8u)) ||
        (plan->destinationPacked && !IsPackedWordSize(destination.bitsPerTexel / 8u)))
        return nullptr;
    const bool spacesDiffer = source.colourSpace != destination.colourSpace;

    // Id 0 carries nothing, so the scan starts at 1. Each destination channel that is present
    // yields exactly one step, in ascending id order.
    for (uint32_t id = 1; id < NumChannelIds; ++id)
    {
        const ChannelDescriptor* to = destination.GetChannel(id);
        if (to == nullptr)
            continue;
        Step step;
        step.to = to;
        step.convertColour = spacesDiffer && IsColourChannel(id);
        step.source = ResolveChannelSource(source, id);
        // Colour conversion followed by encoding into the destination channel's raw bits. Every
        // precomputed value goes through this same path as the Direct case, so the tables hold
        // exactly what a per-texel conversion would write; a failed encoding rejects the whole
        // plan.
        const auto finish = [&](ChannelValue value, uint32_t& raw) {
            if (step.convertColour)
                value = ConvertColourSpace(value, source.colourSpace, destination.colourSpace);
            return EncodeChannelValue(*to, value, raw);
        };

        if (step.source.how == ChannelSource::Luminance)
        {
            // Luminance tables are used only when every colour channel present, and also the
            // widest colour width, pass TablePays. Otherwise luminance is left to the source
            // helper, which ConvertGeneral then has to advance along with the texels.
            if (PrepareLuminance(step, source, texelCount))
            {
                step.mode = Step::Luminance;
                // step.value covers a source with no red, green or blue, where luminanceBits is 0
                // and the table is empty; it holds the encoding of a kind-0 value.
                if (!finish(ChannelValue(), step.value)) // the value when no colour is present
                    return nullptr;
                for (uint32_t l = 0; l < step.table.size(); ++l)
                    if (!finish(ChannelValue::Unsigned(l, step.luminanceBits), step.table[l]))
                        return nullptr;
            }
            else
            {
                step.mode = Step::General;
                plan->needsHelper = true;
            }
        }
        else if (step.source.how == ChannelSource::Constant || source.GetChannel(step.source.id) == nullptr)
        {
            // A constant, or a channel neither side can supply (reads as kind 0).
            step.mode = Step::Constant;
            // A channel that ResolveChannelSource names as Read but the source lacks encodes as a
            // kind-0 value, computed once like any constant.
            const ChannelValue value = step.source.how == ChannelSource::Constant ? step.source.constant : ChannelValue();
            if (!finish(value, step.value))
                return nullptr;
        }
        else
        {
            step.from = source.GetChannel(step.source.id);
            const uint32_t bits = step.from->bitWidth;
            if (TablePays(bits, texelCount))
            {
                step.mode = Step::Table;
                // Example: an 8-bit source channel gets a 256-entry table, each entry holding the
                // encoded destination bits for that raw value, so the texel loop is a single
                // lookup.
                step.table.resize(size_t(1) << bits);
                for (uint32_t raw = 0; raw < step.table.size(); ++raw)
                    if (!finish(ChannelValueFromRaw(*step.from, raw), step.table[raw]))
                        return nullptr;
            }
            else if (IsFloatLane(*step.from) && IsUnsignedIntegerChannel(*to) && !step.convertColour)
            {
                // A 32-bit float lane is too wide for a table. When the destination is an unsigned
                // integer and no colour conversion intervenes, the float is clamped and scaled
                // straight to the destination's maximum, which is kept in step.value.
                step.mode = Step::FloatToUnsigned;
                step.value = MaxOfBits(to->bitWidth);
            }
            else
                step.mode = Step::Direct;
        }
        plan->steps.push_back(std::move(step));
    }
    // PrepareFastSteps decides whether the fast loops apply, and only in that case may a lane
    // kernel replace them.
    plan->lanePaths = paths;
    plan->PrepareFastSteps();
    if (plan->fast)
        plan->ChooseLaneKernel();
    return plan;
}

bool ConversionPlan::PrepareLuminance(Step& step, const PixelFormatDescriptor& source, uint64_t texelCount)
{
    // Records in step.colours each colour channel the source has, null where it is absent, and
    // takes the widest width as the common luminance precision.
    uint32_t bits = 0;
    for (int c = 0; c < 3; ++c)
        if ((step.colours[c] = source.GetChannel(LuminanceColours[c])) != nullptr)
        {
            if (!TablePays(step.colours[c]->bitWidth, texelCount))
                return false;
            bits = std::max<uint32_t>(bits, step.colours[c]->bitWidth);
        }
    if (!TablePays(bits, texelCount))
        return false;
    step.luminanceBits = bits;
    // Example: red 5, green 6 and blue 5 bits give luminanceBits 6 and a 64-entry table, with red
    // and blue rescaled to 6 bits before weighting. With no colour channels, bits is 0 and the
    // table stays empty.
    step.table.resize(bits == 0 ? 0 : size_t(1) << bits);
    for (int c = 0; c < 3; ++c)
        if (const ChannelDescriptor* from = step.colours[c])
        {
            // The same products the helpers form, so that the sums agree to the bit.
            step.weighted[c].resize(size_t(1) << from->bitWidth);
            for (uint32_t raw = 0; raw < step.weighted[c].size(); ++raw)
                step.weighted[c][raw] = LuminanceWeights[c] * ChannelValueFromRaw(*from, raw).GetUnsigned(bits);
        }
    return true;
}

namespace
{
uint32_t LaneBytes(const PixelFormatDescriptor& d)
{
    // Lane size in bytes, taken from the first present channel. A result of 0 marks a packed
    // layout, or one with no channels, and the fast templates treat it as word mode.
    for (const auto& c : d.channels)
        if (c)
            return c->lane ? c->bitWidth / 8u : 0;
    return 0;
}
} // namespace

void ConversionPlan::PrepareFastSteps()
{
    sourceLaneBytes = LaneBytes(sourceLayout);
    destinationLaneBytes = LaneBytes(destinationLayout);
    // Stops at the first Direct, Luminance or General step and leaves fast false, since those
    // steps need per-texel decoding that a FastStep cannot express.
    for (Step& step : steps)
    {
        if (step.mode == Step::Constant)
        {
            // A table of one entry that every texel reads.
            step.table.assign(1, step.value);
            // A zero mask makes every lookup use index 0, so a constant costs the same as a table
            // step inside the loop.
            fastSteps.push_back({step.table.data(), 0, 0, 0, 0});
        }
        else if (step.mode == Step::Table || step.mode == Step::FloatToUnsigned)
        {
            const ChannelDescriptor& from = *step.from;
            // For a lane the offset is a byte offset, the lane index times the lane bytes; for a
            // packed texel it is the field's shift. A FloatToUnsigned step carries no table and
            // uses top, the destination maximum taken from step.value.
            const uint32_t fromOffset = from.lane ? uint32_t(from.laneOrMask) * sourceLaneBytes : from.shift;
            fastSteps.push_back({step.mode == Step::Table ? step.table.data() : nullptr, fromOffset,
                                 MaxOfBits(from.bitWidth), 0, step.value});
        }
        else
            return;
        const ChannelDescriptor& to = *step.to;
        // The destination offset follows the same rule: a byte offset for lanes, or the field's
        // shift within a packed word.
        fastSteps.back().toOffset = to.lane ? uint32_t(to.laneOrMask) * destinationLaneBytes : to.shift;
    }
    fast = true;
    path = Path::Fast;
}

void ConversionPlan::ChooseLaneKernel()
{
    // Both loops need every destination lane made from the source lane of the
    // same place, so that the texels are one flat run of lanes.
    if (sourceLaneBytes == 0 || destinationLaneBytes == 0)
        return;
    // Example: RGBA of 32-bit floats to RGBA8 gives lanes = 128 / 32 = 4, four steps, and 32 / 8 =
    // 4 * 1 destination bytes, so the shape check passes.
    const uint32_t lanes = sourceLayout.bitsPerTexel / (8u * sourceLaneBytes);
    if (steps.size() != lanes || destinationLayout.bitsPerTexel / 8u != lanes * destinationLaneBytes)
        return;
    // A constant step, whose from is null, or any reordering of lanes disqualifies the run.
    for (const Step& step : steps)
        if (step.from == nullptr || step.from->laneOrMask != step.to->laneOrMask)
            return;

    // Float lanes to 8-bit or 16-bit unsigned lanes.
    if (sourceLaneBytes == 4 && (destinationLaneBytes == 1 || destinationLaneBytes == 2))
    {
        // Each step must clamp to the full lane maximum, 255 or 65535, for the float loops to
        // reproduce it.
        for (const Step& step : steps)
            if (step.mode != Step::FloatToUnsigned || step.value != MaxOfBits(8 * destinationLaneBytes))
                return;
        path = Path::FloatLanes;
        return;
    }

    // 8-bit or 16-bit lanes to float lanes, when every table holds exactly
    // what the widening loop computes (unsigned normalised lanes without a
    // colour conversion do; whatever else a table holds keeps the table).
    if ((sourceLaneBytes == 1 || sourceLaneBytes == 2) && destinationLaneBytes == 4)
    {
        const uint32_t top = MaxOfBits(8 * sourceLaneBytes);
        for (const Step& step : steps)
        {
            // Each table must be full size and hold, bit for bit, UnormToFloat of its index. A
            // colour conversion or a non-normalised source changes some entry, and the plan then
            // keeps the table path.
            if (step.mode != Step::Table || step.table.size() != size_t(top) + 1)
                return;
            for (uint32_t raw = 0; raw <= top; ++raw)
                if (step.table[raw] != std::bit_cast<uint32_t>(UnormToFloat(raw, top)))
                    return;
        }
        path = Path::UnormLanes;
    }
}

bool ConversionPlan::WritesEveryByte() const
{
    const uint32_t destinationBytes = destinationLayout.bitsPerTexel / 8u;
    // A packed destination is stored as a whole word per texel. A lane destination is fully
    // written only when the steps cover every lane; for example, four one-byte lanes with three
    // steps leave one byte untouched.
    return fast && (destinationLaneBytes == 0 || fastSteps.size() * destinationLaneBytes == destinationBytes);
}

template <uint32_t SourceLaneBytes, uint32_t DestinationLaneBytes, uint32_t StepCount>
void ConversionPlan::ConvertFast(const uint8_t* source, uint8_t* destination, uint32_t count) const
{
    const uint32_t sourceBytes = sourceLayout.bitsPerTexel / 8u;
    const uint32_t destinationBytes = destinationLayout.bitsPerTexel / 8u;
    // An array cannot have zero length, so the generic instantiation still declares one unused
    // element.
    FastStep local[StepCount == 0 ? 1 : StepCount];
    const FastStep* begin = fastSteps.data();
    const FastStep* end = begin + fastSteps.size();
    // With StepCount 0, begin and end stay on the plan's own fastSteps, whatever their count.
    if constexpr (StepCount != 0)
    {
        // A local copy of a fixed number of steps: the loop below unrolls and
        // keeps them in registers.
        for (uint32_t i = 0; i < StepCount; ++i)
            local[i] = fastSteps[i];
        begin = local;
        end = local + StepCount;
    }
    for (uint32_t n = 0; n < count; ++n)
    {
        uint64_t sourceWord = 0;
        // A packed source is loaded once per texel as a word, and each step then shifts its own
        // field down.
        if constexpr (SourceLaneBytes == 0)
            sourceWord = LoadLittleEndian(source, sourceBytes);
        uint64_t word = 0;
        for (const FastStep* step = begin; step != end; ++step)
        {
            uint32_t bits;
            if constexpr (SourceLaneBytes == 0)
                bits = uint32_t(sourceWord >> step->fromOffset);
            else
                bits = uint32_t(LoadLittleEndian(source + step->fromOffset, SourceLaneBytes));
            // The mask trims the higher fields of a packed word and is 0 for a constant. A null
            // table marks a FloatToUnsigned step, whose loaded bits are the float itself.
            const uint32_t raw = step->table != nullptr ? step->table[bits & step->fromMask]
                                                        : UnitFloatToUnsigned(std::bit_cast<float>(bits), step->top);
            if constexpr (DestinationLaneBytes == 0)
                word |= uint64_t(raw) << step->toOffset;
            else
                StoreLittleEndian(destination + step->toOffset, DestinationLaneBytes, raw);
        }
        if constexpr (DestinationLaneBytes == 0)
            StoreLittleEndian(destination, destinationBytes, word);
        source += sourceBytes;
        destination += destinationBytes;
    }
}

template <uint32_t SourceLaneBytes, uint32_t DestinationLaneBytes>
void ConversionPlan::ConvertFastSteps(const uint8_t* source, uint8_t* destination, uint32_t count) const
{
    // One to four steps get unrolled instantiations; any other count uses the generic loop over
    // fastSteps.
    switch (fastSteps.size())
    {
    case 1: ConvertFast<SourceLaneBytes, DestinationLaneBytes, 1>(source, destination, count); break;
    case 2: ConvertFast<SourceLaneBytes, DestinationLaneBytes, 2>(source, destination, count); break;
    case 3: ConvertFast<SourceLaneBytes, DestinationLaneBytes, 3>(source, destination, count); break;
    case 4: ConvertFast<SourceLaneBytes, DestinationLaneBytes, 4>(source, destination, count); break;
    default: ConvertFast<SourceLaneBytes, DestinationLaneBytes, 0>(source, destination, count); break;
    }
}

template <uint32_t SourceLaneBytes>
void ConversionPlan::ConvertFastTo(const uint8_t* source, uint8_t* destination, uint32_t count) const
{
    switch (destinationLaneBytes)
    {
    case 1: ConvertFastSteps<SourceLaneBytes, 1>(source, destination, count); break;
    case 2: ConvertFastSteps<SourceLaneBytes, 2>(source, destination, count); break;
    case 4: ConvertFastSteps<SourceLaneBytes, 4>(source, destination, count); break;
    // The instantiation with lane size 0 handles packed destinations.
    default: ConvertFastSteps<SourceLaneBytes, 0>(source, destination, count); break;
    }
}

void ConversionPlan::Convert(const uint8_t* source, uint8_t* destination, uint32_t count) const
{
    switch (path)
    {
    case Path::General:
        ConvertGeneral(source, destination, count);
        return;
    case Path::FloatLanes:
    case Path::UnormLanes:
    {
        // The lane loops treat the run as one flat array of count times lanes-per-texel lanes;
        // ChooseLaneKernel has already checked that this count matches on both sides.
        const size_t lanes = size_t(count) * (sourceLayout.bitsPerTexel / (8u * sourceLaneBytes));
        using Loop = void (*)(const uint8_t*, uint8_t*, size_t, LanePaths);
        const Loop loop = path == Path::UnormLanes ? (sourceLaneBytes == 1 ? Unorm8ToFloats : Unorm16ToFloats)
                                                   : (destinationLaneBytes == 1 ? FloatsToUnorm8 : FloatsToUnorm16);
        loop(source, destination, lanes, lanePaths);
        return;
    }
    case Path::Fast:
        break;
    }
    switch (sourceLaneBytes)
    {
    case 1: ConvertFastTo<1>(source, destination, count); break;
    case 2: ConvertFastTo<2>(source, destination, count); break;
    case 4: ConvertFastTo<4>(source, destination, count); break;
    // A source lane size of 0 selects the packed-word load.
    default: ConvertFastTo<0>(source, destination, count); break;
    }
}

void ConversionPlan::ConvertGeneral(const uint8_t* source, uint8_t* destination, uint32_t count) const
{
    const uint32_t sourceBytes = sourceLayout.bitsPerTexel / 8u;
    const uint32_t destinationBytes = destinationLayout.bitsPerTexel / 8u;
    const uint32_t fromSpace = sourceLayout.colourSpace;
    const uint32_t toSpace = destinationLayout.colourSpace;
    // Only luminance needs the helper's evaluation; it reads through a source
    // helper that walks along with the plan.
    ChannelHelper helper(&sourceLayout, const_cast<uint8_t*>(source));
    for (uint32_t n = 0; n < count; ++n)
    {
        // A lane source needs no word, because LoadFrom reads its lanes directly from the texel.
        const uint64_t sourceWord = sourcePacked ? LoadLittleEndian(source, sourceBytes) : 0;
        uint64_t word = 0;
        for (const Step& step : steps)
        {
            uint32_t raw = 0;
            switch (step.mode)
            {
            case Step::Constant:
                raw = step.value;
                break;
            case Step::Table:
                // A channel of width w has raw bits below 2^w, which is exactly the table's size.
                raw = step.table[LoadFrom(*step.from, source, sourceWord)];
                break;
            case Step::FloatToUnsigned:
                raw = UnitFloatToUnsigned(std::bit_cast<float>(LoadFrom(*step.from, source, sourceWord)), step.value);
                break;
            case Step::Luminance:
            {
                if (step.luminanceBits == 0)
                {
                    raw = step.value;
                    break;
                }
                // Example: 6-bit colours whose weighted terms total 20.3 give 20.8 after adding
                // 0.5, which truncates to 20, so the result is table[20]; sums past 63 saturate to
                // 63.
                double sum = 0.5;
                for (int c = 0; c < 3; ++c)
                    if (step.colours[c] != nullptr)
                        sum += step.weighted[c][LoadFrom(*step.colours[c], source, sourceWord)];
                raw = step.table[SaturateToUnsigned(sum, MaxOfBits(step.luminanceBits))];
                break;
            }
            case Step::Direct:
            case Step::General:
            {
                // Direct decodes the channel's own raw bits. General asks the helper, which
                // supplies defaults and computes luminance from its current texel.
                ChannelValue value = step.mode == Step::Direct
                                         ? ChannelValueFromRaw(*step.from, LoadFrom(*step.from, source, sourceWord))
                                         : ChannelHelper::ChannelValueOf(helper, step.source);
                if (step.convertColour)
                    value = ConvertColourSpace(value, fromSpace, toSpace);
                // A value the destination channel cannot encode skips the write: a lane keeps its
                // old bytes, and a packed field stays 0.
                if (!EncodeChannelValue(*step.to, value, raw))
                    continue;
                break;
            }
            }
            if (destinationPacked)
                word |= (uint64_t(raw) << step.to->shift) & step.to->laneOrMask;
            else
                StoreLane(*step.to, destination, raw);
        }
        if (destinationPacked)
            StoreLittleEndian(destination, destinationBytes, word);
        // The helper is advanced only when some step reads through it. The qualified call runs the
        // base version, which is the class the helper was built as.
        if (needsHelper)
            helper.ChannelHelper::NextTexel();
        source += sourceBytes;
        destination += destinationBytes;
    }
}

} // namespace keltexture
