// Cube-map geometry as the environment-map convolutions see it: the face
// convention, the direction of a face texel, and the 24 edge functions that
// continue a face across each of its edges onto its neighbour.
//
// Follows the common cube-map convention of the graphics APIs (faces +X, -X,
// +Y, -Y, +Z, -Z), with face coordinates taken at texel corners:
//
//   u = (x / S - 0.5) * 2,  v = (y / S - 0.5) * 2   for texel (x, y) of an S x S face
//
//   face 0 +X: (1, -v, -u)    face 1 -X: (-1, -v, u)
//   face 2 +Y: (u, 1, v)      face 3 -Y: (u, -1, -v)
//   face 4 +Z: (u, -v, 1)     face 5 -Z: (-u, -v, -1)
//
// Edges are numbered alike on every face: 0 left (x < 0), 1 right (x >= width),
// 2 bottom (y >= height), 3 top (y < 0).
#pragma once

#include <array>
#include <cstdint>

namespace keltexture
{

enum CubeEdge : uint32_t
{
    CubeEdgeLeft = 0,
    CubeEdgeRight = 1,
    CubeEdgeBottom = 2,
    CubeEdgeTop = 3,
    NumCubeEdges = 4,
};

constexpr uint32_t NumCubeFaces = 6;

// A face's (u, v) to its unnormalised direction; the component along the
// face's own axis is always +-1.
using CubeFaceDirectionFunction = std::array<float, 3> (*)(float u, float v);

// Moves a position that lies past one edge of a face onto the neighbouring
// face, rewriting x and y, and returns the neighbour's face index. How far the
// position lay past the edge plays no part; the running coordinate must lie
// inside the face. Faces are square.
using WrapCubeEdgeFunction = int32_t (*)(int32_t& x, int32_t& y, uint32_t width, uint32_t height);

// The six face-direction functions in face order.
const std::array<CubeFaceDirectionFunction, NumCubeFaces>& GetCubeFaceDirectionTable();

// The 24 edge functions; the entry of face f and edge e is 4 * f + e.
const std::array<WrapCubeEdgeFunction, NumCubeFaces * NumCubeEdges>& GetCubeEdgeTable();

// Unit direction of texel (x, y) of a face of size x size texels (size >= 1,
// face 0-5), normalised in single precision.
std::array<float, 3> GetCubeTexelDirection(uint32_t x, uint32_t y, uint32_t face, uint32_t size);

} // namespace keltexture
