// Flip and rotate: every surface mirrored in place along an axis, or turned a
// quarter turn about one into a new texture. Texels are opaque runs of bytes,
// so packed layouts (5-6-5 in 16 bits) move like any other. Flips along y and
// z exchange whole rows and slices with memcpy. A rotation about x keeps every
// row whole; rotations about y and z are transposes, walked in square tiles
// so that the source rows read and the destination rows written by one tile
// stay in the first-level cache.
#include "Operations/Operations.h"
#include "Operations/TexelBytes.h"

#include <algorithm>
#include <cstring>

namespace keltexture
{

namespace
{

// Exchanges two runs of bytes that do not overlap, through a stack buffer.
void SwapRuns(uint8_t* a, uint8_t* b, size_t count)
{
    uint8_t buffer[4096];
    while (count > 0)
    {
        const size_t n = std::min(count, sizeof(buffer));
        std::memcpy(buffer, a, n);
        std::memcpy(a, b, n);
        std::memcpy(b, buffer, n);
        a += n;
        b += n;
        count -= n;
    }
}

template <typename Bytes>
void ReverseRows(uint8_t* rows, size_t rowCount, uint32_t width, Bytes bytes)
{
    if (width < 2)
        return;
    const size_t rowBytes = size_t(width) * bytes;
    uint8_t texel[MaxTexelBytes];
    for (size_t row = 0; row < rowCount; ++row)
    {
        uint8_t* left = rows + row * rowBytes;
        uint8_t* right = left + rowBytes - bytes;
        for (uint32_t x = 0; x < width / 2; ++x, left += bytes, right -= bytes)
        {
            std::memcpy(texel, left, bytes);
            std::memcpy(left, right, bytes);
            std::memcpy(right, texel, bytes);
        }
    }
}

// Where each texel of a rotated surface comes from: destination texel
// (i, j, k) of a surface of `size` is source texel number
// origin + i x step[0] + j x step[1] + k x step[2].
struct RotationPlan
{
    uint32_t size[3];
    int64_t origin;
    int64_t step[3];
};

// The clockwise turns (see RotateTexture) and their inverses, for a source
// surface of w x h x d texels:
//   X clockwise:  (x, y, z) -> (x, d - 1 - z, y)    counter: (x, z, h - 1 - y)
//   Y clockwise:  (x, y, z) -> (z, y, w - 1 - x)    counter: (d - 1 - z, y, x)
//   Z clockwise:  (x, y, z) -> (h - 1 - y, x, z)    counter: (y, w - 1 - x, z)
RotationPlan PlanRotation(uint32_t w, uint32_t h, uint32_t d, uint32_t axis, bool clockwise)
{
    const int64_t row = w, slice = int64_t(w) * h;
    switch (axis)
    {
    case uint32_t(VorluneAxis::X):
        return clockwise ? RotationPlan{{w, d, h}, slice * (d - 1), {1, -slice, row}}
                         : RotationPlan{{w, d, h}, row * (h - 1), {1, slice, -row}};
    case uint32_t(VorluneAxis::Y):
        return clockwise ? RotationPlan{{d, h, w}, row - 1, {slice, row, -1}}
                         : RotationPlan{{d, h, w}, slice * (d - 1), {-slice, row, 1}};
    default:
        return clockwise ? RotationPlan{{h, w, d}, row * (h - 1), {-row, 1, slice}}
                         : RotationPlan{{h, w, d}, row - 1, {row, -1, slice}};
    }
}

// Texels per side of a transpose tile: 32 rows of 32 texels of up to 16
// bytes are 16 KiB, within the first-level cache with room to spare.
constexpr uint32_t TransposeTile = 32;

// One axis of the destination: its length, and the bytes one step along it
// moves in the destination and in the source.
struct CopyAxis
{
    uint32_t size;
    ptrdiff_t destinationStep;
    ptrdiff_t sourceStep;
};

template <typename Bytes>
void CopyRun(const uint8_t* from, uint8_t* to, uint32_t count, ptrdiff_t sourceStep, Bytes bytes)
{
    if (sourceStep == ptrdiff_t(bytes))
        std::memcpy(to, from, size_t(count) * bytes);
    else
        for (uint32_t s = 0; s < count; ++s, to += bytes, from += sourceStep)
            std::memcpy(to, from, bytes);
}

template <typename Bytes>
void CopyRotated(const uint8_t* source, uint8_t* destination, const RotationPlan& plan, Bytes bytes)
{
    const ptrdiff_t texelBytes = ptrdiff_t(bytes);
    // Axes of length 1 take no steps; the others, fastest in the destination
    // first. The first then moves one texel in the destination, and one of
    // them moves one texel (forward or back) in the source.
    CopyAxis axes[3];
    uint32_t count = 0;
    ptrdiff_t destinationStep = texelBytes;
    for (int i = 0; i < 3; ++i)
    {
        if (plan.size[i] > 1)
            axes[count++] = {plan.size[i], destinationStep, ptrdiff_t(plan.step[i]) * texelBytes};
        destinationStep *= plan.size[i];
    }
    while (count < 3)
        axes[count++] = {1, 0, 0};
    source += plan.origin * texelBytes;

    // The fastest destination axis runs along source rows (rotations about
    // x, and surfaces that are one texel wide in the turned plane): one run
    // per destination row.
    const CopyAxis& fast = axes[0];
    if (fast.sourceStep == texelBytes || fast.sourceStep == -texelBytes)
    {
        for (uint32_t k = 0; k < axes[2].size; ++k)
            for (uint32_t j = 0; j < axes[1].size; ++j)
                CopyRun(source + j * axes[1].sourceStep + k * axes[2].sourceStep,
                        destination + j * axes[1].destinationStep + k * axes[2].destinationStep, fast.size,
                        fast.sourceStep, bytes);
        return;
    }

    // Otherwise a transpose in the plane of the fastest destination axis and
    // the axis that runs along source rows, for each index of the third.
    const int along = (axes[1].sourceStep == texelBytes || axes[1].sourceStep == -texelBytes) ? 1 : 2;
    const CopyAxis& row = axes[along];
    const CopyAxis& outer = axes[3 - along];
    for (uint32_t k = 0; k < outer.size; ++k)
        for (uint32_t i0 = 0; i0 < fast.size; i0 += TransposeTile)
            for (uint32_t r0 = 0; r0 < row.size; r0 += TransposeTile)
            {
                const uint32_t fastCount = std::min(TransposeTile, fast.size - i0);
                const uint32_t rowEnd = r0 + std::min(TransposeTile, row.size - r0);
                for (uint32_t r = r0; r < rowEnd; ++r)
                    CopyRun(source + k * outer.sourceStep + r * row.sourceStep + i0 * fast.sourceStep,
                            destination + k * outer.destinationStep + r * row.destinationStep +
                                i0 * fast.destinationStep,
                            fastCount, fast.sourceStep, bytes);
            }
}

// The checks flip and rotate make, in order: an uncompressed format, a known
// axis, whole-byte texels, and a header that describes the buffer.
OperationFailure CheckMovableTexels(const CKELTexture& texture, uint32_t axis, size_t& texelBytes)
{
    if (!IsUncompressed(texture.pixelFormat))
        return OperationFailure::Compressed;
    if (axis > uint32_t(VorluneAxis::Z))
        return OperationFailure::BadArgument;
    texelBytes = WholeTexelBytes(GetBitsPerPixel(texture.pixelFormat));
    if (texelBytes == 0)
        return OperationFailure::PartialByteTexels;
    if (!HeaderDescribesBuffer(texture))
        return OperationFailure::BufferMismatch;
    return OperationFailure::None;
}

bool HasSurfaces(const TextureHeader& header)
{
    return header.numArrayMembers > 0 && header.numFaces > 0 && header.numMipMaps > 0;
}

bool IsMovableTexelSize(size_t texelBytes) { return texelBytes > 0 && texelBytes < MaxTexelBytes; }

} // namespace

bool FlipSurface(uint8_t* surface, size_t texelBytes, uint32_t width, uint32_t height, uint32_t depth,
                 uint32_t axis)
{
    if (surface == nullptr || axis > uint32_t(VorluneAxis::Z) || !IsMovableTexelSize(texelBytes))
        return false;
    const size_t rowBytes = size_t(width) * texelBytes;
    const size_t sliceBytes = rowBytes * height;
    switch (axis)
    {
    case uint32_t(VorluneAxis::X):
        VisitTexelBytes(texelBytes, [&](auto bytes) { ReverseRows(surface, size_t(height) * depth, width, bytes); });
        break;
    case uint32_t(VorluneAxis::Y):
        for (uint32_t z = 0; z < depth; ++z)
            for (uint32_t y = 0; y < height / 2; ++y)
                SwapRuns(surface + z * sliceBytes + y * rowBytes, surface + z * sliceBytes + (height - 1 - y) * rowBytes,
                         rowBytes);
        break;
    default:
        for (uint32_t z = 0; z < depth / 2; ++z)
            SwapRuns(surface + z * sliceBytes, surface + (depth - 1 - z) * sliceBytes, sliceBytes);
        break;
    }
    return true;
}

bool RotateSurface(const uint8_t* source, uint8_t* destination, size_t texelBytes, uint32_t width,
                   uint32_t height, uint32_t depth, uint32_t axis, bool clockwise)
{
    if (source == nullptr || destination == nullptr || axis > uint32_t(VorluneAxis::Z) ||
        !IsMovableTexelSize(texelBytes))
        return false;
    if (width == 0 || height == 0 || depth == 0)
        return true;
    const RotationPlan plan = PlanRotation(width, height, depth, axis, clockwise);
    VisitTexelBytes(texelBytes, [&](auto bytes) { CopyRotated(source, destination, plan, bytes); });
    return true;
}

OperationFailure FlipTexture(CKELTexture& texture, uint32_t axis)
{
    size_t texelBytes = 0;
    if (const OperationFailure failure = CheckMovableTexels(texture, axis, texelBytes);
        failure != OperationFailure::None)
        return failure;
    if (!HasSurfaces(texture))
        return OperationFailure::NoSourceData;
    const bool done = ForEachSurface(texture, 0, texture.numMipMaps, [&](const SurfaceView& surface) {
        return FlipSurface(surface.data, texelBytes, surface.width, surface.height, surface.depth, axis);
    });
    return done ? OperationFailure::None : OperationFailure::NoSourceData;
}

OperationFailure RotateTexture(CKELTexture& texture, uint32_t axis, bool clockwise)
{
    size_t texelBytes = 0;
    if (const OperationFailure failure = CheckMovableTexels(texture, axis, texelBytes);
        failure != OperationFailure::None)
        return failure;

    // Level 0's sizes as the header reports them; every smaller level then
    // has exactly the exchanged sizes of the old one.
    TextureHeader header(texture);
    const uint32_t width = texture.GetWidth(0), height = texture.GetHeight(0), depth = texture.GetDepth(0);
    switch (axis)
    {
    case uint32_t(VorluneAxis::X): header.height = depth, header.depth = height; break;
    case uint32_t(VorluneAxis::Y): header.width = depth, header.depth = width; break;
    default: header.width = height, header.height = width; break;
    }
    CKELTexture result;
    if (!AllocateResult(header, result))
        return OperationFailure::TooLarge;
    if (!HasSurfaces(texture))
    {
        // Nothing to turn: the texture still takes the turned shape.
        texture = std::move(result);
        return OperationFailure::NoSourceData;
    }
    const bool done = ForEachSurface(texture, 0, texture.numMipMaps, [&](const SurfaceView& surface) {
        return RotateSurface(surface.data, result.GetDataPointer(surface.mipLevel, surface.arrayMember, surface.face),
                             texelBytes, surface.width, surface.height, surface.depth, axis, clockwise);
    });
    if (!done)
        return OperationFailure::NoSourceData;
    texture = std::move(result);
    return OperationFailure::None;
}

bool CKELTexture::Flip(VorluneAxis axis) { return FlipTexture(*this, uint32_t(axis)) == OperationFailure::None; }

bool CKELTexture::Rotate(VorluneAxis axis, bool clockwise)
{
    return RotateTexture(*this, uint32_t(axis), clockwise) == OperationFailure::None;
}

} // namespace keltexture
