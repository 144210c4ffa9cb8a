// The row model shared by the graphics-API format tables: one row per mapping
// between (pixel type, channel types, colour space) and an API format number,
// usable in one or both directions. Writers take the first row that accepts
// the pixel type, channel type and colour space; readers take the first
// readable row with the API number and answer its pixel type, readType and
// colour space.
#pragma once

#include "GraphicsAPIFormats.h"

#include <cstdint>
#include <span>

namespace keltexture
{

// A set of VorluneVariableType values, bit t for type t.
using ChannelTypeSet = uint16_t;

constexpr ChannelTypeSet Types(std::initializer_list<uint32_t> types)
{
    ChannelTypeSet set = 0;
    for (uint32_t type : types)
        set = ChannelTypeSet(set | 1u << type);
    return set;
}

constexpr ChannelTypeSet AnyType = (1u << NumVarTypes) - 1;
constexpr ChannelTypeSet SignedTypes =
    Types({SignedByteNorm, SignedByte, SignedShortNorm, SignedShort, SignedIntegerNorm, SignedInteger, SignedFloat});
constexpr ChannelTypeSet UnsignedTypes = AnyType & ~SignedTypes;

// A row for any channel type takes every value, Invalid included: the type of
// a block-compressed texture says nothing about its blocks.
constexpr bool HasType(ChannelTypeSet set, uint32_t type)
{
    return set == AnyType || (type < NumVarTypes && (set >> type & 1) != 0);
}

// Colour spaces a row is written for. Linear covers every value but sRGB; a
// row read back answers sRGB only when it is an sRGB row.
enum class SpaceMatch : uint8_t
{
    Linear,
    SRGB,
    Any
};

constexpr bool SpaceMatches(SpaceMatch match, uint32_t colourSpace)
{
    return match == SpaceMatch::Any || (match == SpaceMatch::SRGB) == (colourSpace == sRGB);
}

constexpr uint32_t SpaceReadBack(SpaceMatch match) { return match == SpaceMatch::SRGB ? sRGB : Linear; }

// Directions a row serves.
enum RowUse : uint8_t
{
    WriteOnly = 1,
    ReadOnly = 2,
    ReadWrite = 3
};

struct APIFormatRow
{
    uint64_t pixelType;
    ChannelTypeSet writeTypes; // channel types the writer accepts (0 for read-only rows)
    uint8_t readType;          // channel type the reader answers
    SpaceMatch space;
    RowUse use;
    uint32_t apiFormat;
};

// OpenGL rows: apiFormat is the internal format. Rows with keyedByType are
// read by internal format and type together (the unsized base formats).
struct OpenGLFormatRow : APIFormatRow
{
    uint32_t baseInternalFormat;
    uint32_t format;
    uint32_t type;
    uint32_t typeSize;
    bool keyedByType;
};

// Row builders. Map: one channel type, both directions. MapTypes: written for
// a set of channel types, read back as one of them. ReadAs: read only.
// WriteAs: written only (its API number reads back as another row).
constexpr APIFormatRow Map(uint64_t pixelType, uint32_t type, uint32_t api, SpaceMatch space = SpaceMatch::Any)
{
    return {pixelType, Types({type}), uint8_t(type), space, ReadWrite, api};
}

constexpr APIFormatRow MapTypes(uint64_t pixelType, ChannelTypeSet writeTypes, uint32_t readType, uint32_t api,
                                SpaceMatch space = SpaceMatch::Any)
{
    return {pixelType, writeTypes, uint8_t(readType), space, ReadWrite, api};
}

constexpr APIFormatRow ReadAs(uint64_t pixelType, uint32_t type, uint32_t api, SpaceMatch space = SpaceMatch::Linear)
{
    return {pixelType, 0, uint8_t(type), space, ReadOnly, api};
}

constexpr APIFormatRow WriteAs(uint64_t pixelType, ChannelTypeSet writeTypes, uint32_t api,
                               SpaceMatch space = SpaceMatch::Any)
{
    return {pixelType, writeTypes, uint8_t(UnsignedByteNorm), space, WriteOnly, api};
}

// The id of an uncompressed layout spelt by name, as a plain number for tables.
consteval uint64_t Px(const char* name) { return MakePixelType(name).PixelTypeID; }

std::span<const OpenGLFormatRow> GetOpenGLFormatRows();
std::span<const APIFormatRow> GetD3DFormatRows();
std::span<const APIFormatRow> GetDXGIFormatRows();
std::span<const APIFormatRow> GetVulkanFormatRows();

template <class Row>
const Row* FindWriteRow(std::span<const Row> rows, PixelType pixelType, uint32_t channelType, uint32_t colourSpace)
{
    for (const Row& row : rows)
        if ((row.use & WriteOnly) != 0 && row.pixelType == pixelType.PixelTypeID &&
            HasType(row.writeTypes, channelType) && SpaceMatches(row.space, colourSpace))
            return &row;
    return nullptr;
}

template <class Row, class Key>
const Row* FindReadRow(std::span<const Row> rows, Key&& matches)
{
    for (const Row& row : rows)
        if ((row.use & ReadOnly) != 0 && matches(row))
            return &row;
    return nullptr;
}

// Writes the three reader outputs of a row.
inline void ReadBack(const APIFormatRow& row, PixelType& pixelType, uint32_t& channelType, uint32_t& colourSpace)
{
    pixelType = PixelType(row.pixelType);
    channelType = row.readType;
    colourSpace = SpaceReadBack(row.space);
}

// The two directions for tables keyed by the API number alone.
inline bool WriteAPIFormat(std::span<const APIFormatRow> rows, PixelType pixelType, uint32_t channelType,
                           uint32_t colourSpace, uint32_t& apiFormat)
{
    const APIFormatRow* row = FindWriteRow(rows, pixelType, channelType, colourSpace);
    if (row == nullptr)
        return false;
    apiFormat = row->apiFormat;
    return true;
}

inline bool ReadAPIFormat(std::span<const APIFormatRow> rows, uint32_t apiFormat, PixelType& pixelType,
                          uint32_t& channelType, uint32_t& colourSpace)
{
    const APIFormatRow* row = FindReadRow(rows, [apiFormat](const APIFormatRow& r) { return r.apiFormat == apiFormat; });
    if (row == nullptr)
        return false;
    ReadBack(*row, pixelType, channelType, colourSpace);
    return true;
}

} // namespace keltexture
