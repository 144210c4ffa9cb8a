// Texels as opaque runs of bytes, for the operations that move texels without
// reading them (flip, rotate, border). The texel size is fixed at compile time
// for the sizes uncompressed formats usually have, so that copying one texel
// is a plain load and store; any other whole-byte size runs the same kernels
// with a size known only at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace keltexture
{

// Four channels of at most 255 bits each: the largest whole-byte texel a
// pixel format can describe is 127 bytes.
constexpr size_t MaxTexelBytes = 128;

// Calls visit(bytes) with bytes a std::integral_constant<size_t, B> for the
// common sizes and a plain size_t otherwise, and returns its result. Kernels
// take the size as a template parameter (`auto bytes` or `typename Bytes`)
// and use it where they would use a size_t.
template <typename Visitor>
decltype(auto) VisitTexelBytes(size_t bytes, Visitor&& visit)
{
    switch (bytes)
    {
    case 1: return visit(std::integral_constant<size_t, 1>{});
    case 2: return visit(std::integral_constant<size_t, 2>{});
    case 3: return visit(std::integral_constant<size_t, 3>{});
    case 4: return visit(std::integral_constant<size_t, 4>{});
    case 6: return visit(std::integral_constant<size_t, 6>{});
    case 8: return visit(std::integral_constant<size_t, 8>{});
    case 12: return visit(std::integral_constant<size_t, 12>{});
    case 16: return visit(std::integral_constant<size_t, 16>{});
    default: return visit(bytes);
    }
}

// The whole-byte texel size of a pixel format's bits per pixel, or 0 when the
// bits are zero or not a multiple of 8 (a texel that is not a run of bytes).
constexpr size_t WholeTexelBytes(uint32_t bitsPerPixel)
{
    return bitsPerPixel % 8 == 0 ? bitsPerPixel / 8 : 0;
}

} // namespace keltexture
