// Equirectangular (longitude-latitude) panorama to cube map. The panorama's
// vertical axis is the cube map's Y axis; its centre column looks along +Z
// and its left and right edges along -Z, so the seam runs down the middle of
// face 5. Each output texel samples the panorama along the direction through
// its centre, with the nearest, linear or Catmull-Rom filter.
#include "Environment/EnvironmentMaps.h"
#include "Operations/TexelSamplers.h"

#include <array>
#include <cmath>
#include <cstring>

namespace keltexture
{
namespace
{

constexpr double Pi = 3.141592653589793;
constexpr double HalfPi = 1.5707963267948966;

// Directions in the panorama's frame (z up), for face coordinates u, v in
// (0, 2); in cube-map axes (X = y, Y = z, Z = x) they are the usual faces
// +X, -X, +Y, -Y, +Z, -Z.
using PanoramaDirection = std::array<float, 3> (*)(float u, float v);
const std::array<PanoramaDirection, 6>& GetEquiRectFaceDirectionTable()
{
    static constexpr std::array<PanoramaDirection, 6> table = {
        [](float u, float v) { return std::array<float, 3>{1.0f - u, 1.0f, 1.0f - v}; },
        [](float u, float v) { return std::array<float, 3>{u - 1.0f, -1.0f, 1.0f - v}; },
        [](float u, float v) { return std::array<float, 3>{v - 1.0f, u - 1.0f, 1.0f}; },
        [](float u, float v) { return std::array<float, 3>{1.0f - v, u - 1.0f, -1.0f}; },
        [](float u, float v) { return std::array<float, 3>{1.0f, u - 1.0f, 1.0f - v}; },
        [](float u, float v) { return std::array<float, 3>{-1.0f, 1.0f - u, 1.0f - v}; },
    };
    return table;
}

template <typename T, uint32_t N>
void EquiRectToCubeFaces(const Pixel<T, N>* source, Pixel<T, N>* output, uint32_t width, uint32_t height,
                         uint32_t depth, VorluneResizeMode filter)
{
    const uint32_t faceSize = width >> 2;
    const float floatFaceSize = float(faceSize);
    const double halfWidth = double(width) * 0.5;
    for (uint32_t face = 0; face < 6; ++face)
        for (uint32_t row = 0; row < faceSize; ++row)
            for (uint32_t column = 0; column < faceSize; ++column)
            {
                const float c = float(column) + 0.5f;
                const float r = float(row) + 0.5f;
                const float u = (c + c) / floatFaceSize;
                const float v = (r + r) / floatFaceSize;
                const std::array<float, 3> d = GetEquiRectFaceDirectionTable()[face](u, v);
                const float longitude = std::atan2(d[1], d[0]);
                const float sx = float((double(longitude) + Pi) * halfWidth / Pi);
                const float latitude = std::atan2(d[2], std::sqrt(d[1] * d[1] + d[0] * d[0]));
                const float sy = float((HalfPi - double(latitude)) * halfWidth / Pi);
                switch (filter)
                {
                case VorluneResizeMode::Nearest:
                {
                    const uint32_t x = std::min(width - 1, uint32_t(std::max(0.0f, std::floor(sx))));
                    const uint32_t y = std::min(height - 1, uint32_t(std::max(0.0f, std::floor(sy))));
                    std::memcpy(output, source + uint64_t(y) * width + x, sizeof(Pixel<T, N>));
                    break;
                }
                case VorluneResizeMode::Linear: SampleLinear<T, N>(source, output, width, height, depth, sx, sy, 0.0f); break;
                default: SampleCubic<T, N>(source, output, width, height, depth, sx, sy, 0.0f); break;
                }
                ++output;
            }
}

} // namespace

OperationFailure EquiRectToCubeMapTexture(CKELTexture& texture, VorluneResizeMode filter)
{
    if (const OperationFailure reason = CheckTypedTexture(texture); reason != OperationFailure::None)
        return reason;
    // A filter outside the three modes would leave the faces unwritten: refuse
    // it before anything is built.
    if (filter != VorluneResizeMode::Nearest && filter != VorluneResizeMode::Linear && filter != VorluneResizeMode::Cubic)
        return OperationFailure::BadMode;
    const uint32_t width = texture.GetWidth(0);
    const uint32_t height = texture.GetHeight(0);
    const uint32_t depth = texture.GetDepth(0);
    if (width != 2 * uint64_t(height))
        return OperationFailure::BadArgument;
    const uint32_t channelCount = GetChannelCount(texture.pixelFormat);

    TextureHeader header(texture);
    header.width = header.height = width >> 2;
    header.depth = 1;
    header.numArrayMembers = 1;
    header.numFaces = 6;
    header.numMipMaps = 1;
    CKELTexture result;
    if (!AllocateResult(header, result))
        return OperationFailure::TooLarge;
    const uint32_t faceSize = width >> 2;
    if (faceSize > 0)
    {
        // Level 0 of member 0, face 0; a texture with levels but no surface
        // (no member or face) has nothing to sample.
        const uint8_t* source = texture.GetDataPointer(0, 0, 0, 0);
        if (source == nullptr)
            return OperationFailure::NoSourceData;
        VisitTexelInstance(texture.channelType, channelCount, [&]<typename T, uint32_t N>() {
            EquiRectToCubeFaces<T, N>(reinterpret_cast<const Pixel<T, N>*>(source),
                                      reinterpret_cast<Pixel<T, N>*>(result.GetDataPointer()), width, height, depth,
                                      filter);
            return true;
        });
    }
    else if (!result.IsEmpty())
    {
        // The one-texel faces a zero-sized header still holds sample nothing:
        // give them defined contents.
        std::memset(result.GetDataPointer(), 0, result.GetBufferSize());
    }
    texture = std::move(result);
    return OperationFailure::None;
}

bool CKELTexture::EquiRectToCubeMap(VorluneResizeMode filter)
{
    return EquiRectToCubeMapTexture(*this, filter) == OperationFailure::None;
}

} // namespace keltexture
