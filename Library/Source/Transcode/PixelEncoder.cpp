#include "Transcode/PixelEncoder.h"

#include <algorithm>
#include <cstring>

namespace keltexture
{

namespace
{
// One slot of a texel layout: the channel it holds and its width in bits.
struct Slot
{
    uint32_t id;
    uint32_t width;
};

// The layout a format is described by: its slots, size and channel types.
struct LayoutSettings
{
    uint64_t pixelFormat = 0;
    Slot slots[8] = {};
    uint32_t slotCount = 0;
    uint32_t channelCount = 0;
    uint32_t bitsPerTexel = 0;
    std::array<uint32_t, 4> types = {};
    // Block-compressed targets are described by the uncompressed layout the
    // block codec reads or writes.
    bool codecLayout = false;
};

void SetSlots(LayoutSettings& s, std::initializer_list<Slot> slots)
{
    for (const Slot& slot : slots)
        s.slots[s.slotCount++] = slot;
}

void SetUncompressed(LayoutSettings& s, PixelType format)
{
    s.pixelFormat = format.PixelTypeID;
    s.channelCount = GetChannelCount(format);
    s.bitsPerTexel = GetBitsPerPixel(format);
    // Every one of the four slots is checked, so that a channel after a gap is
    // refused rather than silently dropped.
    for (unsigned i = 0; i < 4; ++i)
        s.slots[s.slotCount++] = {GetChannelIdFromLetter(format.ChannelLetter(i)), format.ChannelBits(i)};
}

void SetCodecLayout(LayoutSettings& s, PixelType layout, uint32_t type)
{
    SetUncompressed(s, layout);
    s.types.fill(type);
    s.codecLayout = true;
}

// The channel type of the 8-bit RGBA layout a block codec reads. The codecs
// read one unsigned byte per channel, whatever type the caller asked for; only
// BC4 and BC5 also code signed bytes. A requested 8-bit type of the right
// signedness is kept, any other becomes the normalised byte of that
// signedness, so that a wider or signed type never reinterprets the bytes.
uint32_t GetByteCodecLayoutType(uint64_t id, uint32_t requested)
{
    const bool signedCodec = id == VorlunePixelFormatBC4 || id == VorlunePixelFormatBC5;
    const bool isSigned = signedCodec && IsVariableTypeSigned(requested);
    if (requested <= UnsignedFloat && GetVariableTypeBits(requested) == 8 && IsVariableTypeSigned(requested) == isSigned)
        return requested;
    return isSigned ? SignedByteNorm : UnsignedByteNorm;
}

// False for format numbers the library does not know.
bool GetLayoutSettings(const TextureHeader& header, LayoutSettings& s)
{
    const PixelType format = header.pixelFormat;
    header.GetChannelTypes(s.types);
    if (IsUncompressed(format))
    {
        SetUncompressed(s, format);
        return true;
    }
    const uint64_t id = format.PixelTypeID;
    s.pixelFormat = id;
    switch (id)
    {
    case UYVY:
        SetSlots(s, {{ChannelChromaU, 8}, {ChannelLuma0, 8}, {ChannelChromaV, 8}, {ChannelLuma1, 8}});
        break;
    case YUY2:
        SetSlots(s, {{ChannelLuma0, 8}, {ChannelChromaU, 8}, {ChannelLuma1, 8}, {ChannelChromaV, 8}});
        break;
    case RGBG8888:
        SetSlots(s, {{ChannelRed, 8}, {ChannelGreen, 8}, {ChannelBlue, 8}, {ChannelSecondGreen, 8}});
        break;
    case GRGB8888:
        SetSlots(s, {{ChannelGreen, 8}, {ChannelRed, 8}, {ChannelSecondGreen, 8}, {ChannelBlue, 8}});
        break;
    case RGBM:
    case RGBD:
        SetSlots(s, {{ChannelRed, 8}, {ChannelGreen, 8}, {ChannelBlue, 8}, {ChannelSharedScale, 8}});
        break;
    case SharedExponentR9G9B9E5:
        SetSlots(s, {{ChannelSharedScale, 5}, {ChannelBlue, 9}, {ChannelGreen, 9}, {ChannelRed, 9}});
        s.types.fill(UnsignedInteger);
        s.channelCount = 4;
        s.bitsPerTexel = 32;
        return true;
    case BW1bpp:
        // Slot i holds texel 7 - i: the first slot is the most significant bit.
        for (uint32_t i = 0; i < 8; ++i)
            s.slots[s.slotCount++] = {ChannelBit0 + 7 - i, 1};
        s.types.fill(UnsignedByte);
        s.channelCount = 8;
        s.bitsPerTexel = 8;
        return true;
    case ETC1: case ETC2_RGB: case ETC2_RGBA: case ETC2_RGB_A1: case EAC_R11: case EAC_RG11:
        SetCodecLayout(s, StandardPixelTypeRGBA32, IsVariableTypeSigned(header.channelType) ? SignedFloat : UnsignedFloat);
        return true;
    case KELTCI_HDR_6bpp: case KELTCI_HDR_8bpp: case KELTCII_HDR_6bpp: case KELTCII_HDR_8bpp:
        SetCodecLayout(s, PixelType('r', 'g', 'b', 0, 32, 32, 32, 0), SignedFloat);
        return true;
    default:
        if (id >= NumCompressedPixelFormats)
            return false;
        if (IsASTCFormat(id) && header.channelType == SignedFloat)
            SetCodecLayout(s, StandardPixelTypeRGBA16, SignedFloat);
        else
            SetCodecLayout(s, StandardPixelTypeRGBA8, GetByteCodecLayoutType(id, header.channelType));
        return true;
    }
    // The pair formats and RGBM / RGBD: four bytes per texel group.
    s.types.fill(UnsignedByte);
    s.channelCount = 4;
    s.bitsPerTexel = 32;
    return true;
}

// The structural checks of the slots: the first error found, or 0.
uint32_t CheckSlots(const LayoutSettings& s)
{
    bool seen[NumChannelIds] = {};
    bool gap = false;
    for (uint32_t i = 0; i < s.slotCount; ++i)
    {
        const Slot& slot = s.slots[i];
        if (slot.id == ChannelNone)
        {
            gap = true;
            if (slot.width != 0)
                return CPixelEncoder::WidthWithoutChannel;
            continue;
        }
        if (seen[slot.id])
            return CPixelEncoder::DuplicateChannel;
        if (gap)
            return CPixelEncoder::ChannelAfterGap;
        if (slot.width == 0)
            return CPixelEncoder::ZeroWidthChannel;
        seen[slot.id] = true;
    }
    return 0;
}

bool IsSupportedChannel(uint32_t type, uint32_t width)
{
    if (type > UnsignedFloat || width > 32)
        return false;
    if (type == SignedFloat)
        return width == 16 || width == 32;
    if (type == UnsignedFloat)
        return width == 10 || width == 11 || width == 16 || width == 32;
    return !(IsVariableTypeSigned(type) && width < 2);
}

// A channel that is a whole element of the texel: as wide as its type's
// storage, or a 16-bit float.
bool IsLaneWidth(uint32_t type, uint32_t width)
{
    return GetVariableTypeBits(type) == width || (IsVariableTypeFloat(type) && width == 16);
}

// Decides between a lane and a packed layout, or refuses the layout. Lanes
// need every channel at the full width of one common element size; any other
// layout is one little-endian word of a size the helpers can load and store.
bool ChooseLaneLayout(const LayoutSettings& s, bool& lanes)
{
    uint32_t channels = 0;
    uint32_t laneWidth = 0;
    lanes = true;
    for (uint32_t i = 0; i < s.slotCount; ++i)
    {
        const Slot& slot = s.slots[i];
        if (slot.id == ChannelNone)
            continue;
        const uint32_t type = s.types[i % 4];
        if (!IsSupportedChannel(type, slot.width))
            return false;
        ++channels;
        if (!IsLaneWidth(type, slot.width) || (laneWidth != 0 && laneWidth != slot.width))
            lanes = false;
        laneWidth = slot.width;
    }
    if (channels == 0)
        return false;
    if (lanes)
        return s.bitsPerTexel <= 128;
    // Float lanes cannot be fields of a word.
    for (uint32_t i = 0; i < s.slotCount; ++i)
        if (s.slots[i].id != ChannelNone && s.types[i % 4] >= SignedFloat && s.slots[i].width >= 16)
            return false;
    const uint32_t b = s.bitsPerTexel;
    return b == 8 || b == 16 || b == 24 || b == 32 || b == 64;
}
// Whether every channel of a layout whose channels all share one whole-element
// width (8, 16 or 32 bits, an array of lanes such as r8g8b8a8) has a type of
// that width. A 16-bit type on 8-bit channels would otherwise turn the texel
// into one packed word with its channels in reverse order. Layouts of mixed or
// narrower widths (r5g6b5, r10g10b10a2) are packed words by nature and pass.
bool TypesFitLaneWidths(const LayoutSettings& s)
{
    uint32_t width = 0;
    for (uint32_t i = 0; i < s.slotCount; ++i)
    {
        const Slot& slot = s.slots[i];
        if (slot.id == ChannelNone)
            continue;
        if (width != 0 && slot.width != width)
            return true;
        width = slot.width;
    }
    if (width != 8 && width != 16 && width != 32)
        return true;
    for (uint32_t i = 0; i < s.slotCount; ++i)
        if (s.slots[i].id != ChannelNone && !IsLaneWidth(s.types[i % 4], s.slots[i].width))
            return false;
    return true;
}
} // namespace

CPixelEncoder::CPixelEncoder(const TextureHeader& sourceHeader, const TranscoderOptions& options)
{
    ParseFormat(sourceHeader, true);

    TextureHeader target(sourceHeader);
    target.pixelFormat = options.pixelFormat;
    target.SetPerChannelType(options.channelType);
    target.colourSpace = options.colourSpace;
    const uint64_t targetId = options.pixelFormat.PixelTypeID;
    if (targetId == RGBM || targetId == RGBD)
    {
        const float range = options.maxRange >= 1.0f ? options.maxRange : 1.0f; // NaN too
        target.AddMetaData(MetaDataBlock(VorluneFourCC, MaxRange, &range, sizeof(range)));
    }
    ParseFormat(target, false);
}

void CPixelEncoder::ParseFormat(const TextureHeader& header, bool isSource)
{
    PixelFormatDescriptor& d = isSource ? source : destination;
    plan.reset();
    d = PixelFormatDescriptor();
    if (!isSource)
        destinationTexture.reset();
    // Shared-exponent texels always hold linear values (an sRGB source is
    // linearised as it is written), so they are read as linear whatever the
    // header's colour space says.
    d.colourSpace = header.pixelFormat.PixelTypeID == SharedExponentR9G9B9E5 ? uint32_t(Linear) : header.colourSpace;

    LayoutSettings s;
    // A block-compressed source holds blocks, not the texels of its codec
    // layout: it must be decoded first.
    if (!GetLayoutSettings(header, s) || (isSource && s.codecLayout))
    {
        flags |= UnsupportedLayout;
        return;
    }
    if (s.bitsPerTexel % 8 != 0)
    {
        flags |= PartialByteTexel;
        return;
    }
    if (const uint32_t error = CheckSlots(s))
    {
        flags |= error;
        return;
    }
    bool lanes = false;
    // Sources keep their stored reading; a conversion only refuses to write
    // a layout whose types do not fit its channels.
    if (!ChooseLaneLayout(s, lanes) || (!isSource && !TypesFitLaneWidths(s)))
    {
        flags |= UnsupportedLayout;
        return;
    }

    d.bitsPerTexel = uint8_t(s.bitsPerTexel);
    d.channelCount = uint8_t(s.channelCount);
    d.pixelFormat = s.pixelFormat;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < s.slotCount; ++i)
    {
        const Slot& slot = s.slots[i];
        if (slot.id != ChannelNone)
        {
            auto c = std::make_unique<ChannelDescriptor>();
            c->variableType = int32_t(s.types[i % 4]);
            c->channelId = slot.id;
            c->bitOffset = uint8_t(offset);
            c->bitWidth = uint8_t(slot.width);
            c->shift = uint8_t(s.bitsPerTexel - offset - slot.width);
            c->lane = lanes;
            c->laneOrMask = lanes ? i : ((uint64_t(1) << slot.width) - 1) << c->shift;
            d.channels[slot.id] = std::move(c);
        }
        offset += slot.width;
    }

    if (isSource)
    {
        d.metaData = &header.metaData;
        uint64_t bytes = 0;
        sourceTexelCount = header.GetDataSize64(bytes) ? bytes * 8 / s.bitsPerTexel : 0;
        return;
    }
    // A failed description elsewhere makes the texture useless: skip its buffer.
    if (flags != 0)
        return;
    TextureHeader layoutHeader(header);
    if (s.codecLayout)
    {
        layoutHeader.pixelFormat = PixelType(s.pixelFormat);
        layoutHeader.SetPerChannelType(s.types);
    }
    // The conversion writes every byte of the destination (its runs cover
    // each level, padded rows of the pair and one-bit layouts included).
    destinationTexture = std::make_unique<CKELTexture>(layoutHeader, CKELTexture::UninitialisedBuffer{});
    d.metaData = &destinationTexture->metaData;
    if (source.pixelFormat != NumCompressedPixelFormats)
        plan = ConversionPlan::Create(source, destination, sourceTexelCount);
}

uint32_t CPixelEncoder::GetRunAlignment() const
{
    return std::max(GetTexelGroupSize(source.pixelFormat), GetTexelGroupSize(destination.pixelFormat));
}

void CPixelEncoder::EncodeTexels(const uint8_t* sourceTexels, uint8_t* destinationTexels, uint64_t count) const
{
    if (flags != 0)
        return;
    // Helpers count in 32 bits; longer runs go in pieces that keep texel groups whole.
    constexpr uint64_t MaxPiece = uint64_t(1) << 30;
    while (count > 0)
    {
        const uint64_t n = std::min(count, MaxPiece);
        if (plan)
        {
            plan->Convert(sourceTexels, destinationTexels, uint32_t(n));
            sourceTexels += GetRunBytes(source, n);
            destinationTexels += GetRunBytes(destination, n);
            count -= n;
            continue;
        }
        // The source helper only reads through its pointer.
        const auto sourceHelper = CreateChannelHelper(&source, const_cast<uint8_t*>(sourceTexels));
        const auto destinationHelper = CreateChannelHelper(&destination, destinationTexels);
        destinationHelper->ConvertTexels(*sourceHelper, uint32_t(n));
        sourceTexels += GetRunBytes(source, n);
        destinationTexels += GetRunBytes(destination, n);
        count -= n;
    }
}

} // namespace keltexture
