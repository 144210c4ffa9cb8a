// The ten enumerations of the module, each followed by the export of its
// members to the module scope. ColourSpace and ResizeMode both export Linear;
// ResizeMode comes later, so the module attribute Linear is ResizeMode.Linear.
// Where values repeat, the first name registered is the value's own name.
#include "Bindings.h"

#include "VorluneEnums.h"

namespace vorlune
{

namespace
{

// pybind11 gives an arithmetic enumeration its bitwise operators and mixed
// comparisons with ints only when the C++ enum converts to its underlying
// type implicitly, which a scoped enum does not. These are the same operators:
// both sides are taken as ints and the results are ints or bools.
void MakeIntegerArithmetic(py::object cls)
{
    // Installs on the class a method named `name` whose self and `other` are both turned into
    // Python ints by py::int_ before `op` runs, so the result is a plain int or bool and never an
    // enumeration member.
    const auto binary = [&cls](const char* name, py::object (*op)(const py::int_&, const py::int_&)) {
        // Assigning through cls.attr sets the class attribute directly, replacing any attribute of
        // that name the class already had.
        cls.attr(name) = py::cpp_function(
            [op](const py::object& a, const py::object& b) { return op(py::int_(a), py::int_(b)); },
            py::name(name), py::is_method(cls), py::arg("other"));
    };
    // The reflected forms serve expressions such as `4 & Orientation.Up`, where the int's own
    // operator gives up on the member. Since &, | and ^ are commutative, they reuse the same
    // operation with the operands in the order received.
    binary("__and__", [](const py::int_& a, const py::int_& b) -> py::object { return a & b; });
    binary("__rand__", [](const py::int_& a, const py::int_& b) -> py::object { return a & b; });
    binary("__or__", [](const py::int_& a, const py::int_& b) -> py::object { return a | b; });
    binary("__ror__", [](const py::int_& a, const py::int_& b) -> py::object { return a | b; });
    binary("__xor__", [](const py::int_& a, const py::int_& b) -> py::object { return a ^ b; });
    binary("__rxor__", [](const py::int_& a, const py::int_& b) -> py::object { return a ^ b; });
    // Each comparison wraps its result in py::bool_ so that all operations fit the one
    // function-pointer type `binary` takes; the result is a Python True or False.
    binary("__lt__", [](const py::int_& a, const py::int_& b) -> py::object { return py::bool_(a < b); });
    binary("__gt__", [](const py::int_& a, const py::int_& b) -> py::object { return py::bool_(a > b); });
    binary("__le__", [](const py::int_& a, const py::int_& b) -> py::object { return py::bool_(a <= b); });
    binary("__ge__", [](const py::int_& a, const py::int_& b) -> py::object { return py::bool_(a >= b); });
    // Inversion takes no `other`, so it is bound directly rather than through `binary`; as with
    // any Python int, inverting 1 gives -2.
    cls.attr("__invert__") = py::cpp_function([](const py::object& a) -> py::object { return ~py::int_(a); },
                                              py::name("__invert__"), py::is_method(cls));
}

} // namespace

// export_values copies each member into the module namespace, so a later enumeration that exports
// an existing name replaces the module attribute. The order of these registrations therefore
// decides which class such a name belongs to.
void RegisterEnums(py::module_& m)
{
    // These members are given by bare names, unlike Axis, Orientation, CompressorQuality,
    // ResizeMode and LegacyApi, whose enumerators are qualified with their enum type.
    py::enum_<VorluneMetaData>(m, "MetaData")
        .value("TextureAtlasCoords", TextureAtlasCoords)
        .value("BumpData", BumpData)
        .value("CubeMapOrder", CubeMapOrder)
        .value("TextureOrientation", TextureOrientation)
        .value("BorderData", BorderData)
        .value("Padding", Padding)
        .value("PerChannelType", PerChannelType)
        .value("SupercompressionGlobalData", SupercompressionGlobalData)
        .value("MaxRange", MaxRange)
        .export_values();

    // Rotate and Flip in KELTexture.cpp pass an Axis to the library as uint32_t.
    py::enum_<VorluneAxis>(m, "Axis")
        .value("X", VorluneAxis::X)
        .value("Y", VorluneAxis::Y)
        .value("Z", VorluneAxis::Z)
        .export_values();

    // Flags, one per axis (0 is the opposite direction on every axis), so
    // this one enumeration supports the bitwise operators.
    py::enum_<VorluneOrientation> orientation(m, "Orientation", py::arithmetic());
    // The operators become attributes of the class itself, so they also apply to the members added
    // below.
    MakeIntegerArithmetic(orientation);
    // With the operators installed, `Orientation.Left | Orientation.Up` gives a plain int that
    // combines both flags, not an Orientation member.
    orientation.value("Left", VorluneOrientation::Left)
        .value("Right", VorluneOrientation::Right)
        .value("Up", VorluneOrientation::Up)
        .value("Down", VorluneOrientation::Down)
        .value("Out", VorluneOrientation::Out)
        .value("In", VorluneOrientation::In)
        .export_values();

    // Transcode passes the chosen colour space to the library as a uint32_t in its options record.
    // ColourSpace.Linear stays reachable through the class even after the module attribute is
    // replaced.
    py::enum_<VorluneColourSpace>(m, "ColourSpace")
        .value("Linear", Linear)
        .value("sRGB", sRGB)
        .export_values();

    // NoChannel and Unspecified are both registered members like any other channel name.
    py::enum_<VorluneChannelName>(m, "ChannelName")
        .value("NoChannel", NoChannel)
        .value("Red", Red)
        .value("Green", Green)
        .value("Blue", Blue)
        .value("Alpha", Alpha)
        .value("Luminance", Luminance)
        .value("Intensity", Intensity)
        .value("Depth", Depth)
        .value("Stencil", Stencil)
        .value("Unspecified", Unspecified)
        .export_values();

    // 12 to 15 (BC4 to BC7) and 59 (unset) have no member. BC1-BC3 follow
    // DXT5 so that 7, 9 and 11 keep their DXT names.
    py::enum_<VorlunePixelFormat>(m, "PixelFormat")
        .value("KELTCI_2bpp_RGB", KELTCI_2bpp_RGB)
        .value("KELTCI_2bpp_RGBA", KELTCI_2bpp_RGBA)
        .value("KELTCI_4bpp_RGB", KELTCI_4bpp_RGB)
        .value("KELTCI_4bpp_RGBA", KELTCI_4bpp_RGBA)
        .value("KELTCII_2bpp", KELTCII_2bpp)
        .value("KELTCII_4bpp", KELTCII_4bpp)
        .value("ETC1", ETC1)
        .value("DXT1", DXT1)
        .value("DXT2", DXT2)
        .value("DXT3", DXT3)
        .value("DXT4", DXT4)
        .value("DXT5", DXT5)
        .value("BC1", BC1)
        .value("BC2", BC2)
        .value("BC3", BC3)
        .value("UYVY", UYVY)
        .value("YUY2", YUY2)
        .value("BW1bpp", BW1bpp)
        .value("SharedExponentR9G9B9E5", SharedExponentR9G9B9E5)
        .value("RGBG8888", RGBG8888)
        .value("GRGB8888", GRGB8888)
        .value("ETC2_RGB", ETC2_RGB)
        .value("ETC2_RGBA", ETC2_RGBA)
        .value("ETC2_RGB_A1", ETC2_RGB_A1)
        .value("EAC_R11", EAC_R11)
        .value("EAC_RG11", EAC_RG11)
        .value("ASTC_4x4", ASTC_4x4)
        .value("ASTC_5x4", ASTC_5x4)
        .value("ASTC_5x5", ASTC_5x5)
        .value("ASTC_6x5", ASTC_6x5)
        .value("ASTC_6x6", ASTC_6x6)
        .value("ASTC_8x5", ASTC_8x5)
        .value("ASTC_8x6", ASTC_8x6)
        .value("ASTC_8x8", ASTC_8x8)
        .value("ASTC_10x5", ASTC_10x5)
        .value("ASTC_10x6", ASTC_10x6)
        .value("ASTC_10x8", ASTC_10x8)
        .value("ASTC_10x10", ASTC_10x10)
        .value("ASTC_12x10", ASTC_12x10)
        .value("ASTC_12x12", ASTC_12x12)
        .value("ASTC_3x3x3", ASTC_3x3x3)
        .value("ASTC_4x3x3", ASTC_4x3x3)
        .value("ASTC_4x4x3", ASTC_4x4x3)
        .value("ASTC_4x4x4", ASTC_4x4x4)
        .value("ASTC_5x4x4", ASTC_5x4x4)
        .value("ASTC_5x5x4", ASTC_5x5x4)
        .value("ASTC_5x5x5", ASTC_5x5x5)
        .value("ASTC_6x5x5", ASTC_6x5x5)
        .value("ASTC_6x6x5", ASTC_6x6x5)
        .value("ASTC_6x6x6", ASTC_6x6x6)
        .value("BASISU_ETC1S", BASISU_ETC1S)
        .value("BASISU_UASTC", BASISU_UASTC)
        .value("RGBM", RGBM)
        .value("RGBD", RGBD)
        .value("KELTCI_HDR_6bpp", KELTCI_HDR_6bpp)
        .value("KELTCI_HDR_8bpp", KELTCI_HDR_8bpp)
        .value("KELTCII_HDR_6bpp", KELTCII_HDR_6bpp)
        .value("KELTCII_HDR_8bpp", KELTCII_HDR_8bpp)
        .export_values();

    // Transcode stores the single VariableType it is given into every entry of the options
    // record's channelType array.
    py::enum_<VorluneVariableType>(m, "VariableType")
        .value("UnsignedByteNorm", UnsignedByteNorm)
        .value("SignedByteNorm", SignedByteNorm)
        .value("UnsignedByte", UnsignedByte)
        .value("SignedByte", SignedByte)
        .value("UnsignedShortNorm", UnsignedShortNorm)
        .value("SignedShortNorm", SignedShortNorm)
        .value("UnsignedShort", UnsignedShort)
        .value("SignedShort", SignedShort)
        .value("UnsignedIntegerNorm", UnsignedIntegerNorm)
        .value("SignedIntegerNorm", SignedIntegerNorm)
        .value("UnsignedInteger", UnsignedInteger)
        .value("SignedInteger", SignedInteger)
        .value("SignedFloat", SignedFloat)
        .value("UnsignedFloat", UnsignedFloat)
        .value("Invalid", Invalid)
        .export_values();

    // One number per codec family; the target format's codec reads it.
    using Q = VorluneCompressorQuality;
    // Transcode's quality argument defaults to the value 3 of this enumeration, shown under
    // whichever name holds that value.
    py::enum_<Q>(m, "CompressorQuality")
        .value("KELTCFastest", Q::KELTCFastest)
        .value("KELTCFast", Q::KELTCFast)
        .value("KELTCLow", Q::KELTCLow)
        .value("KELTCNormal", Q::KELTCNormal)
        .value("KELTCHigh", Q::KELTCHigh)
        .value("KELTCVeryHigh", Q::KELTCVeryHigh)
        .value("KELTCThorough", Q::KELTCThorough)
        .value("KELTCBest", Q::KELTCBest)
        .value("ETCFast", Q::ETCFast)
        .value("ETCNormal", Q::ETCNormal)
        .value("ETCSlow", Q::ETCSlow)
        .value("ASTCVeryFast", Q::ASTCVeryFast)
        .value("ASTCFast", Q::ASTCFast)
        .value("ASTCMedium", Q::ASTCMedium)
        .value("ASTCThorough", Q::ASTCThorough)
        .value("ASTCExhaustive", Q::ASTCExhaustive)
        .value("BASISULowest", Q::BASISULowest)
        .value("BASISULow", Q::BASISULow)
        .value("BASISUNormal", Q::BASISUNormal)
        .value("BASISUHigh", Q::BASISUHigh)
        .value("BASISUBest", Q::BASISUBest)
        .export_values();

    // Resize, GenerateMIPMaps and EquiRectToCubeMap pass a ResizeMode to the library as uint32_t;
    // each member carries its own docstring.
    py::enum_<VorluneResizeMode>(m, "ResizeMode")
        .value("Nearest", VorluneResizeMode::Nearest, "Nearest filtering")
        .value("Linear", VorluneResizeMode::Linear, "Linear filtering")
        .value("Cubic", VorluneResizeMode::Cubic, "Cubic filtering, uses Catmull-Rom splines")
        .export_values();

    // Only the legacy SaveToFile overload uses this enumeration, passing it as uint32_t to
    // SaveToLegacyFile.
    py::enum_<VorluneLegacyApi>(m, "LegacyApi")
        .value("OGLES", VorluneLegacyApi::OGLES, "OpenGL ES 1.x")
        .value("OGLES2", VorluneLegacyApi::OGLES2, "OpenGL ES 2.0")
        .value("D3DM", VorluneLegacyApi::D3DM, "Direct 3D M")
        .value("OGL", VorluneLegacyApi::OGL, "Open GL")
        .value("DX9", VorluneLegacyApi::DX9, "DirextX 9")
        .value("DX10", VorluneLegacyApi::DX10, "DirectX 10")
        .value("OVG", VorluneLegacyApi::OVG, "Open VG")
        .value("MGL", VorluneLegacyApi::MGL, "Open Maya Render API")
        .export_values();
}

} // namespace vorlune
