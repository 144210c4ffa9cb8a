// The module-level functions: pixel-format queries through the C-style API
// and two small offset helpers.
#include "Bindings.h"

#include "VorluneAPI.h"
#include "VorluneEnums.h"

#include <array>
#include <pybind11/stl.h>
#include <utility>

namespace vorlune
{

namespace
{

// (channel name, width in bits), as scripts pass them.
using ChannelPair = std::pair<VorluneChannelName, uint8_t>;

// Splits the N (channel name, width) pairs into two parallel arrays, since the C-style API takes
// names and widths separately, and passes N as the channel count; two pairs (a, 8) and (b, 16)
// become names {a, b}, widths {8, 16} and a count of 2.
template <size_t N>
uint64_t PixelFormatID(const std::array<ChannelPair, N>& channels)
{
    std::array<uint32_t, N> names;
    std::array<uint8_t, N> widths;
    for (size_t i = 0; i < N; ++i)
    {
        names[i] = channels[i].first;
        widths[i] = channels[i].second;
    }
    return CreatePixelFormatID(uint32_t(N), names.data(), widths.data());
}

std::string CreateIDDoc(int channels)
{
    // The noun is singular only for one channel, so the one-channel overload reads "from a tuple"
    // and the others read "from tuples".
    return "Creates a " + std::to_string(channels) + " channel 64 bit pixel format ID from " +
           (channels == 1 ? "a tuple" : "tuples") +
           " of [VorluneChannelName, channel width].\nThe channel width should be in the range 1 -> 32";
}

} // namespace

void RegisterModuleFunctions(py::module_& m)
{
    m.def("GetFormatBitsPerPixel", GetPixelFormatBitsPerPixel,
          "Returns the number of bits per pixel for the specified pixel format.", py::arg("u64PixelFormat"));
    m.def(
        "GetFormatMinimumDimensions",
        [](uint64_t u64PixelFormat) {
            // Each dimension starts at 1, so any the API call leaves unwritten reads as 1 in the
            // returned tuple.
            uint32_t x = 1, y = 1, z = 1;
            GetPixelFormatMinimumDimensions(u64PixelFormat, &x, &y, &z);
            return py::make_tuple(x, y, z);
        },
        "Returns the minimum dimensions for a given pixel format as a tuple [x,y,z].", py::arg("u64PixelFormat"));

    // Registered in this order, so overload resolution tries them so.
    m.def(
        "CreatePixelFormatID", [](const ChannelPair& channel) { return PixelFormatID(std::array{channel}); },
        CreateIDDoc(1).c_str(), py::arg("channel"));
    // Each instance takes a fixed-size std::array, so pybind11 matches only a sequence of exactly
    // that many pairs, and the channel count picks the overload.
    m.def("CreatePixelFormatID", PixelFormatID<2>, CreateIDDoc(2).c_str(), py::arg("channel"));
    m.def("CreatePixelFormatID", PixelFormatID<3>, CreateIDDoc(3).c_str(), py::arg("channel"));
    m.def("CreatePixelFormatID", PixelFormatID<4>, CreateIDDoc(4).c_str(), py::arg("channel"));

    // Unsigned 32-bit arithmetic: results past 2^32 - 1 wrap.
    m.def(
        "TextureDataOffset", [](uint32_t x, uint32_t y, uint32_t width) { return x + y * width; },
        "Calculates the offset value into texture data. (2D)", py::arg("x"), py::arg("y"), py::arg("width"));
    m.def(
        "TextureDataOffset",
        [](uint32_t x, uint32_t y, uint32_t z, uint32_t width, uint32_t height) {
            // Row-major within each slice, slices stacked along z: x = 1, y = 2, z = 3, width = 4,
            // height = 5 gives 1 + 4 * (2 + 15) = 69.
            return x + width * (y + z * height);
        },
        "Calculates the offset value into texture data. (3D)", py::arg("x"), py::arg("y"), py::arg("z"),
        py::arg("width"), py::arg("height"));

    m.def(
        "PixelFormatHasPackedData",
        [](uint64_t pixelFormat, VorluneVariableType type) { return PixelFormatHasPackedData(pixelFormat, type); },
        "Returns true if the supplied pixel format is a packed type, such as RGB565.", py::arg("pixelFormat"),
        py::arg("type"));
    // A format counts as compressed when its upper 32 bits are zero, as for BC1 (7); a
    // channel-built ID such as 0x2020202061626772 has nonzero upper bits.
    m.def(
        "PixelFormatIsCompressedType",
        [](uint64_t pixelFormat) { return (pixelFormat & 0xFFFFFFFF00000000ull) == 0; },
        "Return true if the supplied pixel format is a compressed format", py::arg("pixelFormat"));
}

} // namespace vorlune
