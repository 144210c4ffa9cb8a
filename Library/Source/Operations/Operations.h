// The image operations with the reason they fail for. The CKELTexture
// methods of the same names call these and return only whether the reason is
// OperationFailure::None; tests assert on the reason itself.
#pragma once

#include "Operations/TexelFrame.h"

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

// Writes into `header` (the new shape already set) the BorderData of `old`
// scaled by new size / old size per axis, rounded down; (0, 0, 0) when `old`
// has none or a block shorter than three values.
void RescaleBorderData(const TextureHeader& old, TextureHeader& header);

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

} // namespace keltexture
