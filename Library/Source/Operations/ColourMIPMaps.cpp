// Coloured MIP levels, a debugging aid that shows which level a renderer
// samples: every level from 1 becomes the grey value of its texels placed
// into the channels of that level's colour, cycling through red, green, blue,
// cyan, magenta and yellow. The colours follow texel positions (position 0
// plays red), not channel letters; the alpha position is never written.
#include "Operations/Operations.h"

namespace keltexture
{

namespace
{

// One surface of MIP level `level`: the grey value of each texel is the mean
// of its non-alpha values, summed in position order and divided in single
// precision (integers then truncated toward zero, a 32-bit mean that rounds
// one past the largest value held at it). A texel with one non-alpha value
// keeps that value exactly where its position takes the grey. False only for
// a null surface.
template <typename T, uint32_t N>
bool ColourMIPLevel(const SurfaceView& surface, uint32_t level, int32_t alphaPosition)
{
    if (surface.data == nullptr)
        return false;
    bool grey[N] = {};
    uint32_t colourCount = 0;
    uint32_t onlyColour = 0;
    for (uint32_t p = 0; p < N; ++p)
        if (int32_t(p) != alphaPosition)
        {
            grey[p] = ColourTakesGrey(level, p);
            onlyColour = p;
            ++colourCount;
        }
    if (colourCount == 0)
        return true;
    Pixel<T, N>* texels = surface.Texels<T, N>();
    const uint32_t texelCount = surface.TexelCount();
    const float divisor = float(colourCount);
    for (uint32_t i = 0; i < texelCount; ++i)
    {
        T* values = texels[i].channels;
        T g;
        if (colourCount == 1)
            g = values[onlyColour];
        else
        {
            float sum = 0.0f;
            for (uint32_t p = 0; p < N; ++p)
                if (int32_t(p) != alphaPosition)
                    sum += float(values[p]);
            const float mean = sum / divisor;
            if constexpr (std::is_floating_point_v<T>)
                g = mean;
            else
                g = ClampToStorage<T>(double(mean));
        }
        for (uint32_t p = 0; p < N; ++p)
            if (int32_t(p) != alphaPosition)
                values[p] = grey[p] ? g : T(0);
    }
    return true;
}

} // namespace

OperationFailure ColourTextureMIPLevels(CKELTexture& texture)
{
    if (const OperationFailure failure = CheckTypedTexture(texture); failure != OperationFailure::None)
        return failure;
    ChannelMap channels{};
    GetChannelIndices(texture.pixelFormat, channels);
    const uint32_t channelCount = GetChannelCount(texture.pixelFormat);
    if (texture.numMipMaps < 2 || texture.numArrayMembers == 0 || texture.numFaces == 0)
        return OperationFailure::NoSurfaces;
    const bool done = ForEachSurface(texture, 1, texture.numMipMaps, [&](const SurfaceView& surface) {
        return VisitTexelInstance(texture.channelType, channelCount, [&]<typename T, uint32_t N>() {
            return ColourMIPLevel<T, N>(surface, surface.mipLevel, channels[Alpha]);
        });
    });
    return done ? OperationFailure::None : OperationFailure::NoSourceData;
}

bool CKELTexture::ColourMIPMaps() { return ColourTextureMIPLevels(*this) == OperationFailure::None; }

} // namespace keltexture
