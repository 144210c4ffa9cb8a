// Constant tables of the ETC1, ETC2 and EAC block formats, shared by our
// decoder and our encoder kit (Khronos Data Format Specification, ETC1, ETC2
// and EAC sections).
#pragma once

namespace keltexture
{

// Intensity modifiers of the individual and differential modes: table
// codeword -> the small and the large step. Texel index 0 adds the small
// step, 1 the large one, 2 subtracts the small one and 3 the large one.
inline constexpr int ETCIntensityModifiers[8][2] = {
    {2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};

// Distances of the T and H modes, by distance index.
inline constexpr int ETCPaintDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};

// Modifiers of the 8-bit alpha and 11-bit EAC blocks: table index -> one value
// per 3-bit texel index.
inline constexpr int ETCAlphaModifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

} // namespace keltexture
