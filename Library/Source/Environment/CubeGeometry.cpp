// Cube-face directions and the edge table (see CubeGeometry.h for the
// convention). Both tables are function-local statics: filled once under the
// thread-safe initialisation of statics, read without locks afterwards by the
// convolution tasks on the pool.
#include "Environment/CubeGeometry.h"

#include <cmath>

namespace keltexture
{
namespace
{

std::array<float, 3> DirectionPositiveX(float u, float v) { return {1.0f, -v, -u}; }
std::array<float, 3> DirectionNegativeX(float u, float v) { return {-1.0f, -v, u}; }
std::array<float, 3> DirectionPositiveY(float u, float v) { return {u, 1.0f, v}; }
std::array<float, 3> DirectionNegativeY(float u, float v) { return {u, -1.0f, -v}; }
std::array<float, 3> DirectionPositiveZ(float u, float v) { return {u, -v, 1.0f}; }
std::array<float, 3> DirectionNegativeZ(float u, float v) { return {-u, -v, -1.0f}; }

// One edge function per face and edge. Each replaces the crossing coordinate
// by the neighbour's bordering column or row and carries the running
// coordinate over, reversed where the two edges run opposite ways.
int32_t Last(uint32_t size) { return int32_t(size) - 1; }

// +X
int32_t WrapPositiveXLeft(int32_t& x, int32_t&, uint32_t w, uint32_t) { x = Last(w); return 4; }
int32_t WrapPositiveXRight(int32_t& x, int32_t&, uint32_t, uint32_t) { x = 0; return 5; }
int32_t WrapPositiveXBottom(int32_t& x, int32_t& y, uint32_t w, uint32_t) { y = x; x = Last(w); return 3; }
int32_t WrapPositiveXTop(int32_t& x, int32_t& y, uint32_t w, uint32_t h) { y = Last(h) - x; x = Last(w); return 2; }
// -X
int32_t WrapNegativeXLeft(int32_t& x, int32_t&, uint32_t w, uint32_t) { x = Last(w); return 5; }
int32_t WrapNegativeXRight(int32_t& x, int32_t&, uint32_t, uint32_t) { x = 0; return 4; }
int32_t WrapNegativeXBottom(int32_t& x, int32_t& y, uint32_t, uint32_t h) { y = Last(h) - x; x = 0; return 3; }
int32_t WrapNegativeXTop(int32_t& x, int32_t& y, uint32_t, uint32_t) { y = x; x = 0; return 2; }
// +Y
int32_t WrapPositiveYLeft(int32_t& x, int32_t& y, uint32_t, uint32_t) { x = y; y = 0; return 1; }
int32_t WrapPositiveYRight(int32_t& x, int32_t& y, uint32_t w, uint32_t) { x = Last(w) - y; y = 0; return 0; }
int32_t WrapPositiveYBottom(int32_t&, int32_t& y, uint32_t, uint32_t) { y = 0; return 4; }
int32_t WrapPositiveYTop(int32_t& x, int32_t& y, uint32_t w, uint32_t) { x = Last(w) - x; y = 0; return 5; }
// -Y
int32_t WrapNegativeYLeft(int32_t& x, int32_t& y, uint32_t w, uint32_t h) { x = Last(w) - y; y = Last(h); return 1; }
int32_t WrapNegativeYRight(int32_t& x, int32_t& y, uint32_t, uint32_t h) { x = y; y = Last(h); return 0; }
int32_t WrapNegativeYBottom(int32_t& x, int32_t& y, uint32_t w, uint32_t h) { x = Last(w) - x; y = Last(h); return 5; }
int32_t WrapNegativeYTop(int32_t&, int32_t& y, uint32_t, uint32_t h) { y = Last(h); return 4; }
// +Z
int32_t WrapPositiveZLeft(int32_t& x, int32_t&, uint32_t w, uint32_t) { x = Last(w); return 1; }
int32_t WrapPositiveZRight(int32_t& x, int32_t&, uint32_t, uint32_t) { x = 0; return 0; }
int32_t WrapPositiveZBottom(int32_t&, int32_t& y, uint32_t, uint32_t) { y = 0; return 3; }
int32_t WrapPositiveZTop(int32_t&, int32_t& y, uint32_t, uint32_t h) { y = Last(h); return 2; }
// -Z
int32_t WrapNegativeZLeft(int32_t& x, int32_t&, uint32_t w, uint32_t) { x = Last(w); return 0; }
int32_t WrapNegativeZRight(int32_t& x, int32_t&, uint32_t, uint32_t) { x = 0; return 1; }
int32_t WrapNegativeZBottom(int32_t& x, int32_t& y, uint32_t w, uint32_t h) { x = Last(w) - x; y = Last(h); return 3; }
int32_t WrapNegativeZTop(int32_t& x, int32_t& y, uint32_t w, uint32_t) { x = Last(w) - x; y = 0; return 2; }

} // namespace

const std::array<CubeFaceDirectionFunction, NumCubeFaces>& GetCubeFaceDirectionTable()
{
    static constexpr std::array<CubeFaceDirectionFunction, NumCubeFaces> table = {
        DirectionPositiveX, DirectionNegativeX, DirectionPositiveY,
        DirectionNegativeY, DirectionPositiveZ, DirectionNegativeZ,
    };
    return table;
}

const std::array<WrapCubeEdgeFunction, NumCubeFaces * NumCubeEdges>& GetCubeEdgeTable()
{
    // Entry 4 * face + edge, edges in the order left, right, bottom, top.
    static constexpr std::array<WrapCubeEdgeFunction, NumCubeFaces * NumCubeEdges> table = {
        WrapPositiveXLeft, WrapPositiveXRight, WrapPositiveXBottom, WrapPositiveXTop,
        WrapNegativeXLeft, WrapNegativeXRight, WrapNegativeXBottom, WrapNegativeXTop,
        WrapPositiveYLeft, WrapPositiveYRight, WrapPositiveYBottom, WrapPositiveYTop,
        WrapNegativeYLeft, WrapNegativeYRight, WrapNegativeYBottom, WrapNegativeYTop,
        WrapPositiveZLeft, WrapPositiveZRight, WrapPositiveZBottom, WrapPositiveZTop,
        WrapNegativeZLeft, WrapNegativeZRight, WrapNegativeZBottom, WrapNegativeZTop,
    };
    return table;
}

std::array<float, 3> GetCubeTexelDirection(uint32_t x, uint32_t y, uint32_t face, uint32_t size)
{
    const float s = float(size);
    const float u = (float(x) / s - 0.5f) * 2.0f;
    const float v = (float(y) / s - 0.5f) * 2.0f;
    const std::array<float, 3> d = GetCubeFaceDirectionTable()[face](u, v);
    // One component is +-1, so the length is at least 1.
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float r = 1.0f / length;
    return {d[0] * r, d[1] * r, d[2] * r};
}

} // namespace keltexture
