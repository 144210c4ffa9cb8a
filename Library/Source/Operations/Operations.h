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

} // namespace keltexture
