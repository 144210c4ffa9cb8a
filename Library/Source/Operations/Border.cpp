// Border: level 0 of every array member and face surrounded by a mirrored
// border, the edge line repeated and the image mirrored beyond it (the
// pattern of "symmetric" padding), in a new texture of one MIP level that
// records the widths in its BorderData. A border wider than the image keeps
// mirroring back and forth, with period twice the image size.
//
// Each output row that lies beside the image is built once from its source
// row (the image row in the middle, the border columns mirrored from it);
// every row of the border above, below, in front and behind is then a copy
// of the finished row it mirrors.
#include "Operations/Operations.h"
#include "Operations/TexelBytes.h"

#include <cstring>

namespace keltexture
{

uint32_t MirroredIndex(uint64_t i, uint32_t border, uint32_t size)
{
    const int64_t period = 2 * int64_t(size);
    const int64_t offset = (int64_t(i) - int64_t(border)) % period;
    const int64_t m = offset < 0 ? offset + period : offset;
    return uint32_t(m < int64_t(size) ? m : period - 1 - m);
}

namespace
{

struct BorderGeometry
{
    uint32_t size[3];     // the source surface
    uint32_t border[3];   // lines added on each side
    uint32_t bordered[3]; // the output surface
};

template <typename Bytes>
void FillBorderedSurface(const uint8_t* source, uint8_t* destination, const BorderGeometry& g, Bytes bytes)
{
    const size_t texelBytes = bytes;
    const uint32_t w = g.size[0], h = g.size[1], d = g.size[2];
    const uint32_t bx = g.border[0], by = g.border[1], bz = g.border[2];
    const size_t sourceRow = size_t(w) * texelBytes, outputRow = size_t(g.bordered[0]) * texelBytes;
    auto row = [&](uint64_t y, uint64_t z) { return destination + (z * g.bordered[1] + y) * outputRow; };

    for (uint32_t z = 0; z < d; ++z)
        for (uint32_t y = 0; y < h; ++y)
        {
            uint8_t* out = row(by + uint64_t(y), bz + uint64_t(z));
            uint8_t* image = out + size_t(bx) * texelBytes;
            std::memcpy(image, source + (size_t(z) * h + y) * sourceRow, sourceRow);
            for (uint32_t x = 0; x < bx; ++x)
            {
                std::memcpy(out + size_t(x) * texelBytes, image + size_t(MirroredIndex(x, bx, w)) * texelBytes,
                            bytes);
                const uint64_t right = uint64_t(bx) + w + x;
                std::memcpy(out + right * texelBytes, image + size_t(MirroredIndex(right, bx, w)) * texelBytes,
                            bytes);
            }
        }

    for (uint32_t z = 0; z < g.bordered[2]; ++z)
    {
        const bool besideImage = z >= bz && z - bz < d;
        const uint64_t fromZ = bz + uint64_t(MirroredIndex(z, bz, d));
        for (uint32_t y = 0; y < g.bordered[1]; ++y)
            if (!besideImage || y < by || y - by >= h)
                std::memcpy(row(y, z), row(by + uint64_t(MirroredIndex(y, by, h)), fromZ), outputRow);
    }
}

} // namespace

OperationFailure BorderTexture(CKELTexture& texture, uint32_t borderX, uint32_t borderY, uint32_t borderZ)
{
    if (const OperationFailure failure = CheckTypedTexture(texture); failure != OperationFailure::None)
        return failure;
    if (borderX == 0 && borderY == 0 && borderZ == 0)
        return OperationFailure::None;

    BorderGeometry geometry{{texture.GetWidth(0), texture.GetHeight(0), texture.GetDepth(0)},
                            {borderX, borderY, borderZ},
                            {}};
    for (int axis = 0; axis < 3; ++axis)
    {
        const uint64_t bordered = geometry.size[axis] + 2 * uint64_t(geometry.border[axis]);
        if (bordered > UINT32_MAX)
            return OperationFailure::TooLarge;
        geometry.bordered[axis] = uint32_t(bordered);
    }
    const bool hasSurfaces = texture.numArrayMembers > 0 && texture.numFaces > 0;
    if (hasSurfaces && texture.numMipMaps == 0)
        return OperationFailure::NoSourceData;
    // A texel is N values of the variable type (CheckTypedTexture), so its
    // bits make whole bytes.
    const size_t texelBytes = GetBitsPerPixel(texture.pixelFormat) / 8;

    TextureHeader header(texture);
    header.width = geometry.bordered[0];
    header.height = geometry.bordered[1];
    header.depth = geometry.bordered[2];
    header.numMipMaps = 1;
    CKELTexture result;
    if (!AllocateResult(header, result))
        return OperationFailure::TooLarge;

    for (uint32_t member = 0; member < texture.numArrayMembers; ++member)
        for (uint32_t face = 0; face < texture.numFaces; ++face)
        {
            const uint8_t* source = texture.GetDataPointer(0, member, face);
            uint8_t* destination = result.GetDataPointer(0, member, face);
            if (source == nullptr || destination == nullptr)
                return OperationFailure::NoSourceData;
            VisitTexelBytes(texelBytes,
                            [&](auto bytes) { FillBorderedSurface(source, destination, geometry, bytes); });
        }
    // The block goes on the result: a shortage while adding it leaves the
    // texture as it was.
    result.SetBorder(borderX, borderY, borderZ);
    texture = std::move(result);
    return OperationFailure::None;
}

bool CKELTexture::Border(uint32_t borderX, uint32_t borderY, uint32_t borderZ)
{
    return BorderTexture(*this, borderX, borderY, borderZ) == OperationFailure::None;
}

} // namespace keltexture
