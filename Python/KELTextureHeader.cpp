// The KELTextureHeader wrapper and its Python class. Every method forwards to
// one function of the C-style API; an empty object answers neutral values.
#include "KELTextureHeader.h"

#include "Bindings.h"
#include "VorluneEnums.h"

#include <pybind11/stl.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace vorlune
{

namespace
{

// Builds the parameter set that CreateTextureHeader receives when Python passes no arguments.
// SetDefaultTextureHeaderParams fills the struct, so nothing here depends on the struct's own
// initial values.
TextureHeaderParams DefaultParams()
{
    TextureHeaderParams params;
    SetDefaultTextureHeaderParams(&params);
    return params;
}

} // namespace

// Delegates to the parameter constructor. A default header therefore goes through the same
// creation path and the same memory check as one with explicit parameters.
KELTextureHeader::KELTextureHeader() : KELTextureHeader(DefaultParams()) {}

// The new handle goes through OrMemoryError, so a shortage during creation raises MemoryError
// rather than leaving a silently empty object.
KELTextureHeader::KELTextureHeader(const TextureHeaderParams& params)
    : header(OrMemoryError(CreateTextureHeader(&params)))
{
}

// An empty source gives an empty copy. Otherwise CopyTextureHeader makes a separate handle, so
// destroying either object never frees the other's header.
KELTextureHeader::KELTextureHeader(const KELTextureHeader& other)
    : header(other.header ? OrMemoryError(CopyTextureHeader(other.header)) : nullptr)
{
}

// The move takes the handle over without touching the API, which is why it can be noexcept.
KELTextureHeader::KELTextureHeader(KELTextureHeader&& other) noexcept : header(other.header)
{
    // Clearing the source makes its destructor skip DestroyTextureHeader; without this, both
    // objects would destroy the same handle.
    other.header = nullptr;
}

// Storage requested for exactly a KELTextureHeader is handed back already holding an empty object
// (NoHandle), so it never holds raw bytes. Any other size, such as a larger derived class, comes
// back unconstructed; KELTexture declares its own operator new for that case.
void* KELTextureHeader::operator new(size_t size)
{
    void* storage = ::operator new(size);
    if (size == sizeof(KELTextureHeader))
        ::new (storage) KELTextureHeader(NoHandle{});
    return storage;
}

// Only a non-null handle is destroyed. Empty, moved-from and pre-constructed objects own nothing.
KELTextureHeader::~KELTextureHeader()
{
    if (header)
        DestroyTextureHeader(header);
}

// Builds the repr text, reporting width, height and depth of MIP level 0. Each field falls back to
// its neutral value on an empty object, so the repr of an empty header shows zeros and a pixel
// format of NumCompressedPixelFormats.
std::string KELTextureHeader::Describe(const char* className) const
{
    // The handle is tested before every query below, so an empty object never reaches the API.
    const HeldHeader h(*this);
    // The neutral pixel format is cast to uint64_t to match GetTexturePixelFormat's result type;
    // the same type is required by the OnHeader binding further down.
    return std::string("(") + className + " -> w: " + std::to_string(h ? GetTextureWidth(h, 0) : 0) +
           ", h: " + std::to_string(h ? GetTextureHeight(h, 0) : 0) +
           ", d: " + std::to_string(h ? GetTextureDepth(h, 0) : 0) +
           ", pixel format: " + std::to_string(h ? GetTexturePixelFormat(h) : uint64_t(NumCompressedPixelFormats)) +
           ", mip levels: " + std::to_string(h ? GetTextureNumMipMapLevels(h) : 0) +
           ", array members: " + std::to_string(h ? GetTextureNumArrayMembers(h) : 0) +
           ", faces: " + std::to_string(h ? GetTextureNumFaces(h) : 0) + ")";
}

namespace
{

// A method that calls `fn` on the object's header handle and returns its
// result, or `neutral` when the object is empty.
template <typename R, typename... A>
auto OnHeader(R (*fn)(TextureHeaderHandle, A...), R neutral)
{
    // R is deduced from both fn and neutral, so the neutral value must have exactly fn's return
    // type. That is why the bindings pass 0u, false, 0.0f or a uint64_t. A... is taken from fn's
    // own parameters, so pybind11 sees the API's exact argument types.
    return [fn, neutral](const KELTextureHeader& self, A... args) -> R {
        const HeldHeader h(self);
        return h ? fn(h, args...) : neutral;
    };
}

// The same for setters, which do nothing on an empty object.
template <typename... A>
auto OnHeader(void (*fn)(TextureHeaderHandle, A...))
{
    // Unlike the allocating variant, nothing is reported afterwards. Calling such a setter on an
    // empty object is a silent no-op.
    return [fn](const KELTextureHeader& self, A... args) {
        if (const HeldHeader h(self); h)
            fn(h, args...);
    };
}

// The same for setters that write meta data, and so can run short of memory
// (MemoryError, the header as it was): those of a bool result fail with False
// for a value they do not know.
template <typename R, typename... A>
auto OnHeaderAllocating(R (*fn)(TextureHeaderHandle, A...))
{
    // Used for setters whose API call may need memory for meta data. An empty object returns R():
    // False for a bool setter, nothing for a void one.
    return [fn](const KELTextureHeader& self, A... args) -> R {
        const HeldHeader h(self);
        if (!h)
            return R();
        // The compile-time branch lets one template serve both void and bool setters. A void
        // setter can only report a shortage through RaiseIfShortOfMemory after the call. A bool
        // result goes through OrMemoryError, so a False that is not a shortage reaches Python as
        // False.
        if constexpr (std::is_void_v<R>)
        {
            fn(h, args...);
            RaiseIfShortOfMemory();
        }
        else
            return OrMemoryError(fn(h, args...));
    };
}

// A character buffer as a list of one-character strings, every byte (zero
// bytes included) becoming the character of the same code.
template <size_t N>
py::list CharacterList(const std::array<char, N>& chars)
{
    // The list always has N entries, trailing zero bytes included. The 7-byte cube map buffer, for
    // example, yields seven one-character strings even when fewer letters were written.
    py::list list;
    for (char c : chars)
        list.append(py::reinterpret_steal<py::str>(PyUnicode_FromOrdinal(static_cast<unsigned char>(c))));
    return list;
}

// The record starts zeroed, so an empty object yields (0, 0, 0). The bool result of fn is not
// consulted; the tuple holds whatever the record contains after the call.
py::tuple OpenGLTuple(bool (*fn)(TextureHeaderHandle, OpenGLFormatRecord*), const KELTextureHeader& self)
{
    OpenGLFormatRecord record{};
    if (const HeldHeader h(self); h)
        fn(h, &record);
    return py::make_tuple(record.internalFormat, record.format, record.type);
}

// pybind11 only accepts a Python sequence of exactly three integers for the array. An empty object
// short-circuits to False without calling the API.
bool SetOpenGL(const KELTextureHeader& self, const std::array<uint32_t, 3>& format)
{
    const HeldHeader h(self);
    return h && OrMemoryError(SetTextureOGLFormat(h, OpenGLFormatRecord{format[0], format[1], format[2]}));
}

// All three outputs start at neutral, so an empty object yields (neutral, neutral, neutral). The
// format minimum dimensions use 1 and the border uses 0.
py::tuple Triple(void (*fn)(TextureHeaderHandle, uint32_t*, uint32_t*, uint32_t*), const KELTextureHeader& self,
                 uint32_t neutral)
{
    uint32_t x = neutral, y = neutral, z = neutral;
    if (const HeldHeader h(self); h)
        fn(h, &x, &y, &z);
    return py::make_tuple(x, y, z);
}

// Meta-data blocks hold less than 4 GiB (their size is stored in 32 bits).
uint32_t CheckedBlockSize(uint64_t bytes)
{
    // For example, 4,294,967,295 bytes passes, but 4,294,967,296 throws std::invalid_argument,
    // which pybind11 raises as ValueError.
    if (bytes > std::numeric_limits<uint32_t>::max())
        throw std::invalid_argument("meta data of 4 GiB or more cannot be stored");
    return uint32_t(bytes);
}

// The allocator handed to GetMetaDataBlock for the block's copy. nothrow makes a failure come back
// as null, so no C++ exception passes through the API call. The buffer is allocated with new[] so
// that the unique_ptr<uint8_t[]> below frees it with the matching delete[].
void* AllocateBytes(uint32_t size)
{
    return new (std::nothrow) uint8_t[size];
}

// Returns the block as a new NumPy byte array. A zero-length array stands for both an empty object
// and a block that does not exist.
py::array_t<uint8_t> CopyMetaDataBlock(const KELTextureHeader& self, uint32_t key, uint32_t devFOURCC)
{
    // Zero-initialised so that dataSize still reads 0 when the API does not find the block; the
    // failure branch below relies on that.
    MetaDataBlockRecord block{};
    {
        // The inner scope ends the hold on the handle once the API has made its copy, before any
        // Python array is allocated.
        const HeldHeader h(self);
        if (!h)
            return py::array_t<uint8_t>(0);
        // The API takes devFOURCC before key, the reverse of the Python argument order.
        if (!GetMetaDataBlock(h, devFOURCC, key, &block, AllocateBytes))
        {
            // The block was found (its size is filled in) but its copy could
            // not be allocated: a shortage, not a missing block.
            if (block.dataSize != 0)
                throw std::bad_alloc();
            // A failure with dataSize still 0 means no such block.
            return py::array_t<uint8_t>(0);
        }
    }
    // Freed also when making the array raises MemoryError.
    const std::unique_ptr<uint8_t[]> owned(block.data);
    // The array's allocation may raise; the block's buffer is still freed by owned when it does.
    py::array_t<uint8_t> copy(block.dataSize);
    std::memcpy(copy.mutable_data(), owned.get(), block.dataSize);
    return copy;
}

// The size is checked before the empty-object test, so oversized data raises ValueError even on an
// empty object. Zero-length data is ignored and adds no block.
void AddMetaDataBlock(const KELTextureHeader& self, const InArray<uint8_t>& data, uint32_t key, uint32_t devFOURCC)
{
    const uint32_t size = CheckedBlockSize(ElementCount(data));
    const HeldHeader h(self);
    if (!h || size == 0)
        return;
    // The record fields are devFOURCC, key, size and a pointer into the caller's array.
    const MetaDataBlockRecord block{devFOURCC, key, size, const_cast<uint8_t*>(data.data())};
    // OrMemoryError has already turned a shortage into MemoryError, so a False that reaches here
    // is reported as the total meta data reaching 4 GiB.
    if (!OrMemoryError(AddMetaData(h, &block)))
        throw std::invalid_argument("the texture's meta data would reach 4 GiB");
}

// The atlas is handed out as a copy: the block's storage is replaced or freed
// by any later meta-data change, and an array must never outlive its memory.
py::array_t<float> CopyTextureAtlas(const KELTextureHeader& self)
{
    // The atlas is copied into this vector while the handle is held, before any Python allocation
    // happens.
    std::vector<float> atlas;
    {
        const HeldHeader h(self);
        uint32_t count = 0;
        // count is filled by the API. A null result, or an empty object, leaves the vector empty
        // and produces a zero-length array.
        const float* data = h ? GetTextureAtlasData(h, &count) : nullptr;
        if (data)
            atlas.assign(data, data + count);
    }
    // The array is made first and filled after: pybind11's constructor from
    // a pointer copies into a second array without checking that copy, so a
    // shortage there returned no array at all (TypeError) instead of
    // raising MemoryError.
    py::array_t<float> copy(atlas.size());
    // The copy is skipped for an empty atlas, where atlas.data() may be null.
    if (!atlas.empty())
        std::memcpy(copy.mutable_data(), atlas.data(), atlas.size() * sizeof(float));
    return copy;
}

// Sets the atlas from a float array, with its byte size checked against the 32-bit block limit.
void SetAtlas(const KELTextureHeader& self, const InArray<float>& atlasData)
{
    // Widening to uint64_t before multiplying keeps the byte count exact. For example,
    // 1,073,741,823 floats make 4,294,967,292 bytes, which passes and gives back a count of
    // 1,073,741,823. One float more makes exactly 4 GiB and raises ValueError.
    const uint32_t count = CheckedBlockSize(uint64_t(ElementCount(atlasData)) * sizeof(float)) / sizeof(float);
    if (const HeldHeader h(self); h)
    {
        // The atlas is written as meta data, so a shortage is checked for right after the call.
        SetTextureAtlas(h, atlasData.data(), count);
        RaiseIfShortOfMemory();
    }
}

// A copy of the header alone (a texture's header too), meta data included.
KELTextureHeader CopyOf(const KELTextureHeader& other)
{
    // h keeps the source's header held for the duration of the copy below.
    const HeldHeader h(other);
    // Uses the header copy constructor, so a KELTexture argument is copied as its header alone,
    // without its texture data.
    return KELTextureHeader(other);
}

} // namespace

// Registers the KELTextureHeader Python class and binds each method to an API function through the
// helpers above.
void RegisterTextureHeader(py::module_& m)
{
    using H = KELTextureHeader;
    // A single default-argument object, shared by every meta-data method, lets Python callers omit
    // devFOURCC and get VorluneFourCC.
    const auto fourCC = py::arg("devFOURCC") = VorluneFourCC;
    // Constructors install their object themselves (Bindings.h, Install).
    const py::detail::is_new_style_constructor newStyle;

    py::class_<H>(m, "KELTextureHeader")
        .def("__init__", Constructor(+[] { return H(); }), newStyle,
             "Creates a new texture header with default parameters.")
        .def(
            "__init__",
            Constructor(+[](uint64_t pixelFormat, uint32_t width, uint32_t height, uint32_t depth, uint32_t numMipMaps,
                         uint32_t numArrayMembers, uint32_t numFaces, VorluneColourSpace colourSpace,
                         VorluneVariableType channelType, bool preMultiplied) {
                 // Aggregate initialisation follows TextureHeaderParams' member order, so this
                 // list must match that order. For example, KELTextureHeader(fmt, 256, 128) gives
                 // depth, MIP levels, array members and faces of 1, sRGB, UnsignedByteNorm and no
                 // pre-multiplication.
                 const TextureHeaderParams params{pixelFormat, width,       height,      depth,
                                                  numMipMaps,  numArrayMembers, numFaces, colourSpace,
                                                  channelType, preMultiplied};
                 return H(params);
             }),
            newStyle, "Creates a new texture header using the supplied parameters.", py::arg("pixelFormat"),
             py::arg("width"), py::arg("height"), py::arg("depth") = 1u, py::arg("numMipMaps") = 1u,
             py::arg("numArrayMembers") = 1u, py::arg("numFaces") = 1u, py::arg("colourSpace") = sRGB,
             py::arg("channelType") = UnsignedByteNorm, py::arg("preMultiplied") = false)
        .def("__init__", Constructor(&CopyOf), newStyle, "Creates a new texture header from a KELTextureHeader",
             py::arg("rhsTextureHeader"))
        .def("__str__", [](const H&) { return "vorlune::KELTextureHeader"; })
        .def("__repr__", [](const H& self) { return self.Describe("vorlune::KELTextureHeader"); })
        // copy.copy and copy.deepcopy both give a deep copy, as the constructor does.
        .def("__copy__", [](const H& self) { return NewInstance(CopyOf(self)); })
        .def("__deepcopy__", [](const H& self, py::dict) { return NewInstance(CopyOf(self)); }, py::arg("memo"))

        .def("GetTextureBitsPerPixel", OnHeader(GetTextureBitsPerPixel, 0u),
             "Gets the number of bits per pixel for this texture header.")
        .def("GetTextureChannelCount", OnHeader(GetTextureChannelCount, 0u),
             "Gets the number of channels for this texture header.\n"
             "For uncompressed formats, returns the number of channels between 1 and 4.\n"
             "For compressed formats, returns 0")
        .def(
            "GetTextureChannelType",
            [](const H& self) {
                // An empty object reports the channel type Invalid.
                const HeldHeader h(self);
                return VorluneVariableType(h ? GetTextureChannelType(h) : Invalid);
            },
            "Gets the channel type (variable type) of this texture header.")
        .def(
            "GetColourSpace",
            [](const H& self) {
                // An empty object reports NumColourSpaces as its colour space.
                const HeldHeader h(self);
                return VorluneColourSpace(h ? GetColourSpace(h) : NumColourSpaces);
            },
            "Gets the colour space of this texture header.")
        .def("GetTextureWidth", OnHeader(GetTextureWidth, 0u), "Gets the width of the given MIP level.",
             py::arg("mipLevel"))
        .def("GetTextureHeight", OnHeader(GetTextureHeight, 0u), "Gets the height of the given MIP level.",
             py::arg("mipLevel"))
        .def("GetTextureDepth", OnHeader(GetTextureDepth, 0u), "Gets the depth of the given MIP level.",
             py::arg("mipLevel"))
        .def("GetTextureSize", OnHeader(GetTextureSize, 0u),
             "Gets the size in PIXELS of the texture, given various input parameters.\n"
             "The user can retrieve the total size of either all surfaces or a single surface, all faces or a "
             "single face and all MIP levels or a single specified MIP level.",
             py::arg("mipLevel") = -1, py::arg("allSurfaces") = true, py::arg("allFaces") = true)
        .def("GetTextureDataSize", OnHeader(GetTextureDataSize, 0u),
             "Gets the size in BYTES of the texture, given various input parameters.\n"
             "The user can retrieve the size of either all surfaces or a single surface, all faces or a single "
             "face and all MIP - Maps or a single specified MIP level.",
             py::arg("mipLevel") = -1, py::arg("allSurfaces") = true, py::arg("allFaces") = true)
        .def(
            "GetTextureOrientation",
            [](const H& self) {
                // The record starts zeroed, so an empty object yields three orientations of value
                // 0.
                TextureOrientationRecord record{};
                if (const HeldHeader h(self); h)
                    GetTextureOrientation(h, &record);
                return py::make_tuple(VorluneOrientation(record.x), VorluneOrientation(record.y),
                                      VorluneOrientation(record.z));
            },
            "Gets the orientation of the texture along the X, Y and Z axes.")
        .def(
            "GetTextureOpenGLFormat", [](const H& self) { return OpenGLTuple(GetTextureOpenGLFormat, self); },
            "Gets the OpenGL (internal format, format, type) equivalent of the texture's format.")
        .def(
            "GetTextureOpenGLESFormat", [](const H& self) { return OpenGLTuple(GetTextureOpenGLESFormat, self); },
            "Gets the OpenGL ES (internal format, format, type) equivalent of the texture's format.")
        .def("GetTextureVulkanFormat", OnHeader(GetTextureVulkanFormat, 0u),
             "Gets the Vulkan format equivalent of the texture's format, or 0 if there is none.")
        .def("GetTextureD3DFormat", OnHeader(GetTextureD3DFormat, 0u),
             "Gets the Direct3D format equivalent of the texture's format, or 0 if there is none.")
        .def("GetTextureDXGIFormat", OnHeader(GetTextureDXGIFormat, 0u),
             "Gets the DXGI format equivalent of the texture's format, or 0 if there is none.")
        .def(
            "GetTextureFormatMinDims", [](const H& self) { return Triple(GetTextureFormatMinDims, self, 1); },
            "Gets the minimum dimensions (x, y, z) of the texture's pixel format.")
        .def("GetTextureMetaDataSize", OnHeader(GetTextureMetaDataSize, 0u),
             "Gets the total size of the meta data stored in the header.")
        .def("GetTextureIsPreMultiplied", OnHeader(GetTextureIsPreMultiplied, false),
             "Returns whether or not the texture's colour has been pre-multiplied by the alpha values.")
        .def("GetTextureIsFileCompressed", OnHeader(GetTextureIsFileCompressed, false),
             "Returns whether or not the texture is compressed using Vorlune's FILE compression.\n"
             "This is independent of any texture compression.")
        .def("GetTextureIsBumpMap", OnHeader(GetTextureIsBumpMap, false),
             "Returns whether or not the texture is a bump map.")
        .def("GetTextureBumpMapScale", OnHeader(GetTextureBumpMapScale, 0.0f),
             "Gets the bump map scaling value for this texture.\n"
             "If the texture is not a bump map, 0.0f is returned.\n"
             "If the texture is a bump map but no meta data is stored to specify its scale, then 1.0f is "
             "returned.")
        .def("GetNumTextureAtlasMembers", OnHeader(GetNumTextureAtlasMembers, 0u),
             "Works out the number of possible texture atlas members in\n"
             "the texture based on the width, height, depth and data size.")
        .def("GetTextureAtlasData", CopyTextureAtlas, "Gets the texture atlas coordinate meta data.")
        .def("GetTextureNumMipMapLevels", OnHeader(GetTextureNumMipMapLevels, 0u),
             "Gets the number of MIP-Map levels stored in this texture.")
        .def("GetTextureNumFaces", OnHeader(GetTextureNumFaces, 0u),
             "Gets the number of faces stored in this texture.")
        .def("GetTextureNumArrayMembers", OnHeader(GetTextureNumArrayMembers, 0u),
             "Gets the number of array members stored in this texture.")
        .def(
            "GetTextureCubeMapOrder",
            [](const H& self) {
                // Seven zeroed bytes, so the returned list always has seven entries.
                std::array<char, 7> order{};
                if (const HeldHeader h(self); h)
                    GetTextureCubeMapOrder(h, order.data());
                return CharacterList(order);
            },
            "Gets the cube map face order. cubeOrder string will be in the form \"ZzXxYy\"\n"
            "with capitals representing positive and lower case letters representing negative.I.e.Z = Z - "
            "Positive, z = Z - Negative.")
        .def(
            "GetTextureBumpMapOrder",
            [](const H& self) {
                // Five zeroed bytes, so the returned list always has five entries.
                std::array<char, 5> order{};
                if (const HeldHeader h(self); h)
                    GetTextureBumpMapOrder(h, order.data());
                return CharacterList(order);
            },
            "Gets the bump map channel order relative to rgba.\n"
            "For\texample, an RGB texture with bumps mapped to XYZ returns 'xyz'.A BGR texture with bumps in the "
            "order ZYX will also\n"
            "return 'xyz' as the mapping is the same : R = X, G = Y, B = Z. If the letter 'h' is present in the "
            "string, it means that\n"
            "the height map has been stored here. Other characters are possible if the bump map was created "
            "manually, but Vorlune will\n"
            "ignore these characters.They are returned simply for completeness.")
        .def("GetTexturePixelFormat", OnHeader(GetTexturePixelFormat, uint64_t(NumCompressedPixelFormats)),
             "Gets the 64-bit pixel format ID of the texture.")
        .def("TextureHasPackedChannelData", OnHeader(TextureHasPackedChannelData, false),
             "Returns true if the pixel format of the texture is packed. E.g.R5G6B5, R11G11B10, R4G4B4A4 etc.")

        .def(
            "SetTextureChannelType",
            [](const H& self, VorluneVariableType channelType) {
                if (const HeldHeader h(self); h)
                {
                    // The channel type change is followed by a shortage check;
                    // SetTextureColourSpace below has none.
                    SetTextureChannelType(h, channelType);
                    RaiseIfShortOfMemory();
                }
            },
            "Sets the channel type (variable type) of the texture.", py::arg("channelType"))
        .def(
            "SetTextureColourSpace",
            [](const H& self, VorluneColourSpace colourSpace) {
                if (const HeldHeader h(self); h)
                    SetTextureColourSpace(h, colourSpace);
            },
            "Sets the colour space of the texture.", py::arg("colourSpace"))
        .def("SetTextureD3DFormat", OnHeaderAllocating(SetTextureD3DFormat),
             "Sets the pixel format, channel type and colour space from a Direct3D format.", py::arg("d3dFormat"))
        .def("SetTextureDXGIFormat", OnHeaderAllocating(SetTextureDXGIFormat),
             "Sets the pixel format, channel type and colour space from a DXGI format.", py::arg("dxgiFormat"))
        .def("SetTextureOGLFormat", SetOpenGL,
             "Sets the pixel format, channel type and colour space from an OpenGL (internal format, format, "
             "type).",
             py::arg("oglFormat"))
        .def("SetTextureOGLESFormat", SetOpenGL,
             "Sets the pixel format, channel type and colour space from an OpenGL ES (internal format, format, "
             "type).",
             py::arg("oglesFormat"))
        .def("SetTextureVulkanFormat", OnHeaderAllocating(SetTextureVulkanFormat),
             "Sets the pixel format, channel type and colour space from a Vulkan format.",
             py::arg("vulkanFormat"))
        .def("SetTexturePixelFormat", OnHeader(SetTexturePixelFormat), "Sets the 64-bit pixel format ID.",
             py::arg("u64Format"))
        .def("SetTextureWidth", OnHeader(SetTextureWidth), "Sets the texture width; 0 leaves it as it was.",
             py::arg("width"))
        .def("SetTextureHeight", OnHeader(SetTextureHeight), "Sets the texture height; 0 leaves it as it was.",
             py::arg("height"))
        .def("SetTextureDepth", OnHeader(SetTextureDepth), "Sets the texture depth; 0 leaves it as it was.",
             py::arg("depth"))
        .def("SetTextureNumArrayMembers", OnHeader(SetTextureNumArrayMembers),
             "Sets the number of array members; 0 leaves it as it was.", py::arg("numMembers"))
        .def("SetTextureNumMIPLevels", OnHeader(SetTextureNumMIPLevels),
             "Sets the number of MIP-Map levels; 0 leaves it as it was.", py::arg("numMIPLevels"))
        .def("SetTextureNumFaces", OnHeader(SetTextureNumFaces), "Sets the number of faces; 0 leaves it as it was.",
             py::arg("numFaces"))
        .def(
            "SetTextureOrientation",
            [](const H& self, const std::array<VorluneOrientation, 3>& orientation) {
                // Each orientation enum is converted to uint32_t to fill the API's record.
                if (const HeldHeader h(self); h)
                {
                    SetTextureOrientation(h, TextureOrientationRecord{uint32_t(orientation[0]),
                                                                      uint32_t(orientation[1]),
                                                                      uint32_t(orientation[2])});
                    RaiseIfShortOfMemory();
                }
            },
            "Sets the orientation of the texture along the X, Y and Z axes.", py::arg("orientation"))
        .def("SetTextureIsFileCompressed", OnHeader(SetTextureIsFileCompressed),
             "Sets whether or not the texture is compressed using Vorlune's FILE compression.\n"
             "This is independent of any texture compression. Currently unsupported.",
             py::arg("isFileCompressed"))
        .def("SetTextureIsPreMultiplied", OnHeader(SetTextureIsPreMultiplied),
             "Sets whether or not the texture's colour has been pre-multiplied by the alpha values.",
             py::arg("isPreMultiplied"))
        .def(
            "GetTextureBorder", [](const H& self) { return Triple(GetTextureBorder, self, 0); },
            "Gets the border size (width, height, depth) stored in the texture's meta data.")
        .def(
            "SetTextureBumpMap",
            [](const H& self, float bumpScale, const std::string& bumpOrder) {
                if (const HeldHeader h(self); h)
                {
                    // c_str() ends the order at the first zero byte, so any text after an embedded
                    // NUL never reaches the API.
                    SetTextureBumpMap(h, bumpScale, bumpOrder.c_str());
                    RaiseIfShortOfMemory();
                }
            },
            "Sets a texture's bump map data.", py::arg("bumpScale"), py::arg("bumpOrder"))
        .def("SetTextureAtlas", SetAtlas,
             "Sets the texture atlas coordinate meta data for later display.\n"
             "It is up to the user to make sure that this texture atlas data actually makes sense in the context "
             "of the header.",
             py::arg("atlasData"))
        .def(
            "SetTextureCubeMapOrder",
            [](const H& self, const std::string& cubeMapOrder) {
                if (const HeldHeader h(self); h)
                {
                    // As with the bump order, an embedded NUL cuts the order short.
                    SetTextureCubeMapOrder(h, cubeMapOrder.c_str());
                    RaiseIfShortOfMemory();
                }
            },
            "Sets a texture's cube map face order.", py::arg("cubeMapOrder"))
        .def("SetTextureBorder", OnHeaderAllocating(SetTextureBorder),
             "Sets a texture's border size data. This value is subtracted\n"
             "\t\t\tfrom the current texture height, width and depth to get the valid texture data.",
             py::arg("borderWidth"), py::arg("borderHeight"), py::arg("borderDepth"))
        .def(
            "TextureHasMetaData",
            [](const H& self, uint32_t key, uint32_t devFOURCC) {
                // An empty object answers False. The API again takes devFOURCC before key.
                const HeldHeader h(self);
                return h && TextureHasMetaData(h, devFOURCC, key);
            },
            "Returns whether or not the specified meta data exists as part of this texture header.",
            py::arg("key"), fourCC)
        .def("GetMetaDataBlock", CopyMetaDataBlock,
             "Returns a copy of the specified meta data from the texture.\n"
             "If the meta data doesn't exist, an array of size of 0 will be returned.",
             py::arg("key"), fourCC)
        .def("AddMetaData", AddMetaDataBlock, "Adds an arbitrary piece of meta data.", py::arg("data"),
             py::arg("key"), fourCC)
        .def(
            "RemoveMetaData",
            [](const H& self, uint32_t key, uint32_t devFOURCC) {
                // Removing from an empty object, or removing a block that does not exist, raises
                // nothing.
                if (const HeldHeader h(self); h)
                    RemoveMetaData(h, devFOURCC, key);
            },
            "Removes a specified piece of meta data, if it exists.", py::arg("key"), fourCC);
}

} // namespace vorlune
