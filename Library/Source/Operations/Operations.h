// The image operations with the reason they fail for. The CKELTexture
// methods of the same names call these and return only whether the reason is
// OperationFailure::None; tests assert on the reason itself.
#pragma once

#include "Operations/TexelFrame.h"
#include "Core/KeptMemory.h"

#include <string>
#include <vector>

namespace keltexture
{

// Multiplies red, green and blue of every texel by its alpha as a fraction
// of the largest value of the storage type, in place, then sets the
// premultiplied flag. A texture already flagged passes untouched.
OperationFailure PreMultiplyTexture(CKELTexture& texture);

// Resamples level 0 of every array member and face to the new size (one MIP
// level in the result) in passes that at most halve or double each axis.
OperationFailure ResizeTexture(CKELTexture& texture, uint32_t newWidth, uint32_t newHeight, uint32_t newDepth,
                               VorluneResizeMode mode);

// Rebuilds the MIP chain below level 0, each level from the one above it;
// mipMapsToDo 0xFFFFFFFF (and anything beyond the chain) makes the full chain.
OperationFailure GenerateMIPMapChain(CKELTexture& texture, VorluneResizeMode mode, uint32_t mipMapsToDo);
// The same chain built into `result`, with `texture` left as it is: for
// operations that sample a chain and must not change their source when they
// fail later. `result` is unspecified on failure.
OperationFailure BuildMIPMapChain(const CKELTexture& texture, VorluneResizeMode mode, uint32_t mipMapsToDo,
                                  CKELTexture& result);

// Places level 0 of every array member and face at the offset on a new
// canvas of transparent black (one MIP level in the result).
OperationFailure ResizeTextureCanvas(CKELTexture& texture, uint32_t newWidth, uint32_t newHeight,
                                     uint32_t newDepth, int32_t xOffset, int32_t yOffset, int32_t zOffset);

// A width, height and depth.
struct Size3
{
    uint32_t width, height, depth;
    bool operator==(const Size3&) const = default;
    uint64_t Texels() const { return uint64_t(width) * height * depth; }
};

// The sizes a resize passes through, the new size last: each axis doubles
// toward a larger new size or halves (rounded down) toward a smaller one.
std::vector<Size3> ResizePasses(Size3 oldSize, Size3 newSize);

// The header of a resize result: `old` with the new size, one MIP level and
// its BorderData scaled by new size / old size per axis, rounded down
// ((0, 0, 0) when `old` has none or a block shorter than three values).
TextureHeader ResizedHeader(const TextureHeader& old, uint32_t newWidth, uint32_t newHeight, uint32_t newDepth);

// Flip, rotate and border move texels as opaque runs of bytes. Axes are
// VorluneAxis values: 0 X, 1 Y, 2 Z; any other fails before data is touched.

// Mirrors every surface (every level of every array member and face) along
// the axis, in place. Any uncompressed format of whole-byte texels, packed
// layouts included. A texture with no surface fails (NoSourceData).
OperationFailure FlipTexture(CKELTexture& texture, uint32_t axis);

// Turns every surface a quarter turn about the axis into a new texture with
// the two other dimensions exchanged (X: height and depth, Y: width and
// depth, Z: width and height); MIP count, meta data and BorderData are kept.
// Seen looking along the axis toward its positive end (for Z: into the image,
// x right and y down), `clockwise` turns clockwise: X takes +y toward +z,
// Y takes +z toward +x, Z takes +x toward +y; counter-clockwise is the
// inverse turn. A texture with no surface takes the new header and fails
// (NoSourceData).
OperationFailure RotateTexture(CKELTexture& texture, uint32_t axis, bool clockwise);

// One surface of width x height x depth texels of `texelBytes` bytes each
// mirrored in place, or turned into `destination` (of the exchanged sizes,
// not overlapping the source). False for a null surface or a bad axis, with
// nothing written; `texelBytes` is 1 to MaxTexelBytes - 1.
bool FlipSurface(uint8_t* surface, size_t texelBytes, uint32_t width, uint32_t height, uint32_t depth,
                 uint32_t axis);
bool RotateSurface(const uint8_t* source, uint8_t* destination, size_t texelBytes, uint32_t width,
                   uint32_t height, uint32_t depth, uint32_t axis, bool clockwise);

// Surrounds level 0 of every array member and face with a mirrored border of
// borderX columns left and right, borderY rows above and below and borderZ
// slices in front and behind (the edge line repeated, then the image
// mirrored; wider borders continue the pattern with period twice the size).
// One MIP level remains, and BorderData records the three widths. All three 0
// passes with nothing changed; a size past 32 bits fails (TooLarge).
OperationFailure BorderTexture(CKELTexture& texture, uint32_t borderX, uint32_t borderY, uint32_t borderZ);

// The source line an output line of a bordered axis holds: the mirror of
// output index i for a border of `border` lines around `size` lines (size at
// least 1), periodic with period 2 x size.
uint32_t MirroredIndex(uint64_t i, uint32_t border, uint32_t size);

// Colour bleeding, constant channels, coloured MIP levels and normal maps.

// Gives every transparent texel (alpha below BleedThreshold<T>) the mean red,
// green and blue of the opaque texels within 8 texels of it on each axis,
// summed in single precision, in place on every surface; 0 when it has no
// opaque neighbour. Alpha and opaque texels are never written. Needs red,
// green, blue and alpha. With `runningSums`, 8-bit textures sum their boxes
// with exact integer running sums instead of afresh for each texel: the same
// result bit for bit (every partial sum stays below 2^24), in O(1) per texel.
OperationFailure BleedTexture(CKELTexture& texture, bool runningSums = true);

// The alpha below which a texel is transparent: 8/255 of the largest value of
// T, formed in single precision and truncated toward zero for integers.
template <typename T>
constexpr T BleedThreshold()
{
    return T(StorageTraits<T>::LargestAsFloat * (8.0f / 255.0f));
}

// Writes values[k] into the positions that channels[k] names (VorluneChannelName
// values held as int32), for k = 0..count-1 in order, in every texel of every
// surface. Red, Green, Blue and Alpha name their own position, Luminance and
// Intensity every position but alpha, Unspecified the alpha position; other
// names, and channels the format lacks, write nothing. Values are converted
// without scaling or saturation (ChannelValueFromInteger/-FromFloat). The
// arrays may be null only when count is 0.
OperationFailure SetTextureChannels(CKELTexture& texture, uint32_t count, const int32_t* channels,
                                    const uint32_t* values);
OperationFailure SetTextureChannels(CKELTexture& texture, uint32_t count, const int32_t* channels,
                                    const float* values);

// An integer value in storage type T: the low bits for 8- and 16-bit types,
// the 32 bits as they are for 32-bit types, the nearest float for float.
template <typename T>
T ChannelValueFromInteger(uint32_t value)
{
    if constexpr (std::is_floating_point_v<T>)
        return float(value);
    else
        return T(value); // keeps the low bits (modular since C++20)
}

// A float value in storage type T: truncated toward zero to a signed 32-bit
// intermediate (64-bit for uint32) whose low bits are kept; a value outside
// the intermediate's range, and NaN, give its most negative value (so 0 in
// 8-, 16-bit and uint32 channels, -2147483648 in int32). Float is unchanged.
template <typename T>
T ChannelValueFromFloat(float value)
{
    if constexpr (std::is_floating_point_v<T>)
        return value;
    else if constexpr (std::is_same_v<T, uint32_t>)
    {
        const bool fits = value >= -0x1p63f && value < 0x1p63f; // false for NaN
        return uint32_t(fits ? int64_t(value) : INT64_MIN);
    }
    else
    {
        const bool fits = value >= -0x1p31f && value < 0x1p31f;
        return T(fits ? int32_t(value) : INT32_MIN);
    }
}

// Replaces every MIP level i from 1 of every array member and face by the
// grey value of each texel (the mean of its non-alpha channels) in the
// positions that ColourTakesGrey names for the level, 0 in the others; level
// 0 and alpha stay. Fails when the texture has no level 1.
OperationFailure ColourTextureMIPLevels(CKELTexture& texture);

// Whether position j (0..3) receives the grey value in MIP level i: the
// levels cycle through red, green, blue, cyan, magenta and yellow, position 0
// playing red, 1 green, 2 blue, and a non-alpha position 3 grey in the last
// three.
constexpr bool ColourTakesGrey(uint32_t level, uint32_t position)
{
    return (level % 3 == position) != (level % 6 >= 3);
}

// Replaces the texture by the normal map of the height held in the first
// channel of every texel: four float channels r, g, b, a (NormalMapFormat,
// SignedFloat, colour space and flags kept) filled by `channelOrder`, whose
// first four characters (lower-cased) place x, y, z and h (the height) into
// slots 0..3; other slots hold 1.0. Neighbours wrap around within each row
// and slice. Records (fScale, order) as BumpData. A zero fScale fails.
OperationFailure GenerateTextureNormalMap(CKELTexture& texture, float fScale, const std::string& channelOrder);

constexpr PixelType NormalMapFormat = StandardPixelTypeRGBA32;

} // namespace keltexture
