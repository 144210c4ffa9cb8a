// The KELTexture wrapper and its Python class: construction, data views and
// saving. The header methods come from the base class.
#include "KELTexture.h"

#include "Bindings.h"
#include "VorluneEnums.h"

#include <stdexcept>

namespace vorlune
{

// Takes ownership of `adopted`. The base class is built with NoHandle so that it makes no header
// of its own, and the header pointer is then borrowed from the texture. With a null handle the
// object is an empty texture and its header stays as the base constructor left it.
KELTexture::KELTexture(TextureHandle adopted) : KELTextureHeader(NoHandle{}), texture(adopted)
{
    // The header is borrowed from the texture, not owned, which is why the destructor clears it
    // after destroying the texture.
    if (texture)
        header = GetTextureHeader(texture);
}

// Makes a deep copy through CopyTexture. If the copy fails because memory ran short, OrMemoryError
// throws bad_alloc; any other failure leaves an empty texture. Copying an empty texture never
// calls the library.
KELTexture::KELTexture(const KELTexture& other)
    : KELTexture(other.texture ? OrMemoryError(CopyTexture(other.texture)) : nullptr)
{
}

// Takes both pointers and clears them in `other`, so the moved-from object's destructor finds
// nothing to destroy and each handle has exactly one owner.
KELTexture::KELTexture(KELTexture&& other) noexcept : KELTextureHeader(NoHandle{}), texture(other.texture)
{
    header = other.header;
    other.texture = nullptr;
    other.header = nullptr;
}

// Storage the size of exactly one KELTexture starts out as a valid empty texture before any
// constructor runs on it. Storage of any other size, such as for a larger derived type, is
// returned raw.
void* KELTexture::operator new(size_t size)
{
    void* storage = ::operator new(size);
    // The constructor that then runs on this storage overwrites the empty texture; the empty one
    // owns no handle, so nothing is lost.
    if (size == sizeof(KELTexture))
        ::new (storage) KELTexture(nullptr);
    return storage;
}

KELTexture::~KELTexture()
{
    // The header belongs to the texture: destroying the texture frees both,
    // and the base destructor then finds nothing left to free.
    if (texture)
    {
        DestroyTexture(texture);
        texture = nullptr;
        header = nullptr;
    }
}

namespace
{

// The texture's data from a surface to the end of all data, as a writable
// uint8 view. The view holds its own reference to the buffer, so it stays
// valid when an operation installs a new buffer or the texture is destroyed.
py::array_t<uint8_t> DataView(const KELTexture& self, uint32_t mipLevel, uint32_t arrayMember, uint32_t face,
                              uint32_t zSlice)
{
    // These values are filled in while the lock is held and used after it is released, so that the
    // NumPy objects are built outside the guard's scope.
    const uint8_t* surface = nullptr;
    uint8_t* start = nullptr;
    uint64_t size = 0;
    TextureBufferHandle buffer = nullptr;
    {
        // HeldHeader keeps the interpreter lock and gives it up only if it has to wait for this
        // texture's lock.
        const HeldHeader held(self);
        const TextureHandle texture = self.GetTextureHandle();
        // A null pointer covers both an empty texture and a surface index the library rejects;
        // either case gives an empty array.
        surface = texture ? GetTextureDataPtr(texture, mipLevel, arrayMember, face, zSlice) : nullptr;
        if (!surface)
            return py::array_t<uint8_t>(0);
        // Retains the whole buffer and reports where it starts and how long it is. A shortage
        // raises MemoryError; any other failure gives an empty array.
        buffer = OrMemoryError(RetainTextureBuffer(texture, &start, &size));
        if (!buffer)
            return py::array_t<uint8_t>(0);
    }
    // The capsule releases the buffer when the last array over it goes; until
    // it is made, the buffer is released here if making it fails.
    auto release = [](void* retained) { ReleaseTextureBuffer(static_cast<TextureBufferHandle>(retained)); };
    py::capsule owner;
    try
    {
        owner = py::capsule(buffer, release);
    }
    catch (...)
    {
        // If making the capsule failed, nothing else owns the retained reference, so it is
        // released before the exception is passed on.
        release(buffer);
        throw;
    }
    // The surface must lie inside [start, start + size). Otherwise an empty array is returned, and
    // the capsule leaving scope releases the retained buffer.
    if (surface < start || uint64_t(surface - start) >= size)
        return py::array_t<uint8_t>(0);
    // For example, a buffer of 1000 bytes with the surface 600 bytes in gives an offset of 600 and
    // an array of 400 bytes.
    const uint64_t offset = uint64_t(surface - start);
    // The array is one-dimensional with a stride of 1 byte and runs to the end of all data, not
    // only to the end of this surface. Because `owner` is its base, the buffer lives as long as
    // any view of it.
    return py::array_t<uint8_t>({py::ssize_t(size - offset)}, {py::ssize_t(1)}, start + offset, owner);
}

// Builds the texture with the header's lock held for reading and the interpreter lock released;
// the array's data may be read inside the lambda because the argument keeps it alive.
KELTexture FromHeaderAndData(const KELTextureHeader& header, const InArray<uint8_t>& textureData)
{
    // Taken before the interpreter lock is released, because the lambda must not touch Python
    // objects.
    const uint64_t length = ElementCount(textureData);
    return WithoutGIL<Access::Read>(header, [&] {
        const TextureHeaderHandle h = header.GetHeaderHandle();
        // An empty header gives an empty texture without checking the array.
        if (!h)
            return KELTexture(nullptr);
        // The array must hold at least the size GetTextureDataSize reports for these arguments; a
        // longer array is accepted and its full length is passed on. The invalid_argument reaches
        // Python as ValueError.
        if (length < GetTextureDataSize(h, -1, true, true))
            throw std::invalid_argument("'textureData' holds fewer bytes than the header's data size");
        // A shortage raises MemoryError; any other failure of CreateTexture gives an empty
        // texture.
        return KELTexture(OrMemoryError(CreateTexture(h, textureData.data(), length)));
    });
}

// Bytes that do not hold a whole container, cut short ones among them, give
// an empty texture, as a file that cannot be loaded does; the call is given
// the array's length and reads nothing past it.
KELTexture FromContainerImage(const InArray<uint8_t>& rawData)
{
    const uint64_t length = ElementCount(rawData);
    // No existing object is involved, so only the interpreter lock is released and no object lock
    // is taken.
    return WithoutGIL([&] { return KELTexture(OrMemoryError(CreateTextureFromData(rawData.data(), length))); });
}

// A deep copy made without the interpreter lock.
KELTexture CopyOf(const KELTexture& other)
{
    // The copy constructor runs under the source's shared lock, so other readers of the source can
    // run at the same time.
    return WithoutGIL<Access::Read>(other, [&] { return KELTexture(other); });
}

// A texture method that forwards to one C-style API operation: False
// without a texture, else the operation's result (MemoryError when memory ran
// short). The operation runs without the interpreter lock, holding the
// texture's own lock.
template <typename... Args>
auto TextureOperation(bool (*operation)(TextureHandle, Args...))
{
    // The returned lambda takes the texture followed by the operation's own arguments, so pybind11
    // shows the same parameters as the C-style entry.
    return [operation](const KELTexture& self, Args... args) {
        return WithoutGIL<Access::Change>(self, [&] {
            const TextureHandle texture = self.GetTextureHandle();
            // Without a texture, the && stops before the operation is called. A false result is
            // checked for a shortage here, on the thread that made the call, as OrMemoryError
            // requires.
            return texture != nullptr && OrMemoryError(operation(texture, args...));
        });
    };
}

// SetChannels with values of one type: the two arrays must hold as many
// items, checked before the texture is; then False without a texture, else
// the C-style entry's result. Pybind tries the uint32 form first, and without
// conversion only an int32 and a float32 array reach the float form, so
// lists of numbers go to the integer form.
template <typename Value>
auto SetChannelsOf(bool (*operation)(TextureHandle, uint32_t, const int32_t*, const Value*))
{
    // Pybind11 deduces the Python signature from this lambda: the texture, then one int32 array
    // and one array of `Value`.
    return [operation](const KELTexture& self, const InArray<int32_t>& channels, const InArray<Value>& values) {
        // Both counts are checked while the interpreter lock is still held and before the texture
        // is locked, so a mismatch raises ValueError even for an empty texture.
        const size_t count = ElementCount(channels);
        if (count != ElementCount(values))
            throw std::invalid_argument("Number of items in 'channels' != number of items in 'values'");
        // The check keeps the uint32_t cast below from truncating the count.
        if (count > UINT32_MAX)
            throw std::invalid_argument("'channels' holds more than 4294967295 items");
        return WithoutGIL<Access::Change>(self, [&] {
            const TextureHandle texture = self.GetTextureHandle();
            return texture != nullptr &&
                   OrMemoryError(operation(texture, uint32_t(count), channels.data(), values.data()));
        });
    };
}

} // namespace

// Each __init__ overload is tried in the order registered, so the order of these definitions
// decides which form a given argument reaches.
void RegisterTexture(py::module_& m)
{
    using T = KELTexture;
    // __str__ returns this name unchanged, and __repr__ passes it to Describe.
    constexpr const char* className = "vorlune::KELTexture";
    // Constructors install their object themselves (Bindings.h, Install).
    const py::detail::is_new_style_constructor newStyle;

    // Registering KELTextureHeader as the base lets the header's methods work on a texture, and
    // lets a texture be passed wherever a header is taken.
    py::class_<T, KELTextureHeader>(m, "KELTexture")
        .def(
            "__init__",
            Constructor(+[](const KELTextureHeader& header) {
                // A KELTexture also matches the header parameter of this first overload, so it
                // would never reach the CopyOf overload; this check makes KELTexture(texture) copy
                // the data rather than start a new texture from the header alone.
                if (const auto* texture = dynamic_cast<const T*>(&header))
                    return CopyOf(*texture);
                return WithoutGIL<Access::Read>(header, [&] {
                    const TextureHeaderHandle h = header.GetHeaderHandle();
                    // With no data and a length of 0, CreateTexture makes a texture with the
                    // header's layout. An empty header gives an empty texture.
                    return T(h ? OrMemoryError(CreateTexture(h, nullptr, 0)) : nullptr);
                });
            }),
            newStyle, "Creates a new texture based on a KELTextureHeader", py::arg("header"))
        .def("__init__", Constructor(&FromHeaderAndData), newStyle,
             "Creates a new texture based on a KELTextureHeader and copies the supplied texture data.",
             py::arg("header"), py::arg("textureData"))
        .def("__init__", Constructor(&FromContainerImage), newStyle,
             "Creates a new texture from raw data that includes a header structure,\n"
             "meta data and texture data as laid out in a file.\n"
             "This functionality is primarily for user defined file loading.\n"
             "Header may be any version of the KEL file format.",
             py::arg("rawData"))
        .def(
            "__init__",
            Constructor(+[](const FilePath& filePath) {
                // The path is checked while the interpreter lock is held, so an embedded NUL
                // raises ValueError before any loading; `path` points into filePath's bytes, which
                // outlive the call.
                const char* path = CheckedPath(filePath);
                // A file that cannot be loaded gives an empty texture, not an exception, unless
                // memory ran short.
                return WithoutGIL([&] { return T(OrMemoryError(CreateTextureFromFile(path))); });
            }),
            newStyle,
            "Creates a new texture from a file.\n"
            "Accepted file formats are: KEL, KTX, KTX2, ASTC, DDS, BASIS,\n"
            "PNG, JPEG, BMP, TGA, GIF, HDR, PSD, PPM, PGM and PIC",
            py::arg("filePath"))
        .def("__init__", Constructor(&CopyOf), newStyle, "Creates a copy of the supplied texture.",
             py::arg("rhsTexture"))
        .def("__str__", [](const T&) { return className; })
        .def("__repr__", [](const T& self) { return self.Describe(className); })
        .def("__copy__", [](const T& self) { return NewInstance(CopyOf(self)); })
        .def("__deepcopy__", [](const T& self, py::dict) { return NewInstance(CopyOf(self)); }, py::arg("memo"))

        .def("GetTextureData", DataView, "Returns a numpy array containing the texture's data.",
             py::arg("MIPLevel") = 0u, py::arg("arrayMember") = 0u, py::arg("faceNumber") = 0u,
             py::arg("ZSlice") = 0u)
        .def(
            "AddPaddingMetaData",
            [](const T& self, uint32_t padding) {
                // This is a short call: it holds the texture's lock exclusively and keeps the
                // interpreter lock.
                const HeldHeader held(self);
                if (const TextureHandle texture = self.GetTextureHandle())
                {
                    AddPaddingMetaData(texture, padding);
                    // AddPaddingMetaData returns no result, so the shortage flag is checked
                    // straight after the call, while the texture is still held.
                    RaiseIfShortOfMemory();
                }
            },
            "Pads the texture data to a boundary value equal to \"padding\".\n"
            "For example setting padding = 8 will align the start of the texture data to an 8 byte boundary.\n"
            "NB: This should be called immediately before saving as the value is worked out\n"
            "based on the current meta data size.",
            py::arg("padding"))
        .def(
            "SaveToFile",
            [](const T& self, const FilePath& filePath) {
                // Checked before the interpreter lock is released, because CheckedPath may raise a
                // Python-side ValueError.
                const char* path = CheckedPath(filePath);
                return WithoutGIL<Access::Read>(self, [&] {
                    const TextureHandle texture = self.GetTextureHandle();
                    // Saving only reads the texture, so Access::Read lets several saves of one
                    // texture run at once. An empty texture gives False.
                    return texture && OrMemoryError(SaveToFile(texture, path));
                });
            },
            "Saves the texture to a given file path. File type will be determined by the extension present in the "
            "string.\n"
            "Valid extensions are: KEL, KTX, KTX2, ASTC, DDS, BASIS and h.\n"
            "If no extension is present the KEL format will be selected.\n"
            "Unsupported formats will result in failure.\n"
            "ASTC files only support ASTC texture formats.\n"
            "BASIS files only support Basis Universal texture formats.",
            py::arg("filePath"))
        .def(
            "SaveToFile",
            [](const T& self, const FilePath& filePath, VorluneLegacyApi api) {
                const char* path = CheckedPath(filePath);
                return WithoutGIL<Access::Read>(self, [&] {
                    const TextureHandle texture = self.GetTextureHandle();
                    // The legacy API reaches the library as its integer value.
                    return texture && OrMemoryError(SaveToLegacyFile(texture, path, uint32_t(api)));
                });
            },
            "Saves the texture to a file, stripping any extensions specified and appending.kel.\n"
            "This function is for legacy support only and saves out to KEL Version 2 file.\n"
            "The target api must be specified in order to save to this format.",
            py::arg("filePath"), py::arg("api"))
        .def(
            "SaveSurfaceToImageFile",
            [](const T& self, const FilePath& filePath, uint32_t mipLevel, uint32_t arrayMember, uint32_t face,
               uint32_t zSlice) {
                const char* path = CheckedPath(filePath);
                return WithoutGIL<Access::Read>(self, [&] {
                    const TextureHandle texture = self.GetTextureHandle();
                    // An empty texture or a surface the library refuses gives False; only a
                    // shortage raises.
                    return texture &&
                           OrMemoryError(SaveSurfaceToImageFile(texture, path, mipLevel, arrayMember, face, zSlice));
                });
            },
            "Saves out a single surface to a given image file.\n"
            "The file type is determined by the extension present in the filepath string.\n"
            "Supported file types are PNG, JPG, BMP, TGA and HDR.\n"
            "If no extension is present then the PNG format will be selected.\n"
            "Unsupported formats will result in failure.",
            py::arg("filePath"), py::arg("MIPLevel") = 0u, py::arg("arrayMember") = 0u, py::arg("face") = 0u,
            py::arg("ZSlice") = 0u)
        .def(
            "Resize",
            [](const T& self, uint32_t newWidth, uint32_t newHeight, uint32_t newDepth, VorluneResizeMode resizeMode) {
                // The enumeration is converted to uint32_t because the C-style Resize takes a
                // number; the wrapper from TextureOperation is built anew on each call.
                return TextureOperation(Resize)(self, newWidth, newHeight, newDepth, uint32_t(resizeMode));
            },
            "Resizes the texture to new specified dimensions.", py::arg("newWidth"), py::arg("newHeight"),
            py::arg("newDepth"), py::arg("resizeMode"))
        .def("ResizeCanvas", TextureOperation(ResizeCanvas),
             "Resizes the canvas of a texture to new specified dimensions.\n"
             "Offset area is filled with transparent black colour.",
             py::arg("newWidth"), py::arg("newHeight"), py::arg("newDepth"), py::arg("xOffset"), py::arg("yOffset"),
             py::arg("zOffset"))
        .def(
            "Rotate",
            [](const T& self, VorluneAxis axis, bool clockwise) {
                // `clockwise` is passed through unchanged after the axis.
                return TextureOperation(Rotate)(self, uint32_t(axis), clockwise);
            },
            "Rotates a texture by 90 degrees around the given axis.", py::arg("axis"), py::arg("clockwise"))
        .def(
            "Flip", [](const T& self, VorluneAxis axis) { return TextureOperation(Flip)(self, uint32_t(axis)); },
            "Flips a texture on a given axis.", py::arg("axis"))
        .def("Border", TextureOperation(Border), "Adds a mirrored border to a texture.", py::arg("borderX"),
             py::arg("borderY"), py::arg("borderZ"))
        .def("PreMultiplyAlpha", TextureOperation(PreMultiplyAlpha),
             "Multiplies the colour channels of a texture by its alpha channel.")
        .def("Bleed", TextureOperation(Bleed), "Allows a texture's colours to run into any fully transparent areas.")
        .def("SetChannels", SetChannelsOf<uint32_t>(SetChannels),
             "Sets the specified channels to the integer values specified in \"values\".", py::arg("channels"),
             py::arg("values"))
        .def("SetChannels", SetChannelsOf<float>(SetChannelsFloat),
             "Sets the specified channels to the float values specified in \"values\".", py::arg("channels"),
             py::arg("values"))
        .def(
            "CopyChannels",
            [](const T& self, const T& sourceTexture, const InArray<int32_t>& destinationChannels,
               const InArray<int32_t>& sourceChannels) {
                // The counts are compared with the interpreter lock held and before either texture
                // is locked.
                if (ElementCount(destinationChannels) != ElementCount(sourceChannels))
                    throw std::invalid_argument(
                        "Number of items in 'destinationChannels' != number of items in 'sourceChannels'");
                const size_t count = ElementCount(destinationChannels);
                // The check keeps the uint32_t cast inside `copy` from truncating the count.
                if (count > UINT32_MAX)
                    throw std::invalid_argument("'destinationChannels' holds more than 4294967295 items");
                // Runs without the interpreter lock, holding both textures'
                // locks (one lock when the texture copies into itself). Unlike
                // the other long calls it writes the destination's buffer in
                // place, so arrays from GetTextureData see the new values.
                auto copy = [&] {
                    // Both handles are read only while both locks are held, so neither can change
                    // in the middle of the copy.
                    const TextureHandle texture = self.GetTextureHandle();
                    const TextureHandle source = sourceTexture.GetTextureHandle();
                    return texture != nullptr && source != nullptr &&
                           OrMemoryError(CopyChannels(texture, source, uint32_t(count), destinationChannels.data(),
                                                      sourceChannels.data()));
                };
                // Locking the same lock twice through scoped_lock would deadlock, so a copy within
                // one texture takes its lock once.
                if (&self == &sourceTexture)
                    return WithoutGIL<Access::Change>(self, copy);
                // scoped_lock takes both locks together, so two threads copying between the same
                // two textures in opposite directions do not deadlock.
                return WithoutGIL<Access::Change>(self, copy, sourceTexture);
            },
            "Copies the specified channels from \"textureSource\" into \"textureDestination\".\n"
            "\"textureSource\" is not modified so it is possible to use the same texture as both input and output.\n"
            "When using the same texture as source and destination, channels are preserved between swaps\n"
            "e.g. copying Red to Green and then Green to Red will result in the two channels trading places "
            "correctly.\n"
            "Channels in \"destinationChannels\" are set to the value of the channels in \"sourceChannels\".",
            py::arg("sourceTexture"), py::arg("destinationChannels"), py::arg("sourceChannels"))
        .def(
            "GenerateNormalMap",
            [](const T& self, float fScale, const std::string& channelOrder) {
                // c_str stays valid for the whole call, because channelOrder is the outer lambda's
                // parameter and outlives the WithoutGIL call.
                return TextureOperation(GenerateNormalMap)(self, fScale, channelOrder.c_str());
            },
            "Generates a Normal Map from a given height map. Assumes the red channel has the height values.\n"
            "By default outputs to red / green / blue = x / y / z, this can be overridden by specifying a channel "
            "order in channelOrder.\n"
            "The channels specified will output to red / green / blue / alpha in that order. So \"xyzh\" maps x "
            "to red, y to green, z to blue\n"
            "and h to alpha. 'h' is used to specify that the original height map data should be preserved in the "
            "given channel.",
            py::arg("fScale"), py::arg("channelOrder"))
        .def(
            "GenerateMIPMaps",
            [](const T& self, VorluneResizeMode filterMode, int32_t mipMapsToDo) {
                // The default of -1 becomes 4294967295 after the cast to uint32_t, and that is the
                // value the library receives.
                return TextureOperation(GenerateMIPMaps)(self, uint32_t(filterMode), uint32_t(mipMapsToDo));
            },
            "Generates the MIP-map levels of a texture from its first level.", py::arg("filterMode"),
            py::arg("mipMapsToDo") = -1)
        .def("ColourMIPMaps", TextureOperation(ColourMIPMaps),
             "Colours a texture's MIPMap levels with different colours for debugging purposes.\n"
             "MIP levels are coloured in the following repeating pattern : Red, Green, Blue, Cyan, Magentaand Yellow")
        .def(
            "Transcode",
            [](const T& self, uint64_t pixelFormat, VorluneVariableType channelType, VorluneColourSpace colourspace,
               VorluneCompressorQuality quality, bool doDither, float maxRange, uint32_t maxThreads) {
                // Value-initialisation zeroes every field the lines below leave unset, and
                // sizeOfStruct records which layout of the record is filled in.
                PackedTranscoderOptions record{};
                record.sizeOfStruct = VORLUNE_TRANSCODER_OPTIONS_SIZE_V2;
                record.pixelFormat = pixelFormat;
                // Every channel gets the one type that was passed.
                for (uint32_t& type : record.channelType)
                    type = uint32_t(channelType);
                record.colourspace = uint32_t(colourspace);
                record.quality = uint32_t(quality);
                record.doDither = doDither;
                record.maxRange = maxRange;
                record.maxThreads = maxThreads;
                // A shortage of memory gives False here, not MemoryError, as
                // it always has: the transcoder reports every failure so.
                return WithoutGIL<Access::Change>(self, [&] {
                    const TextureHandle texture = self.GetTextureHandle();
                    // An empty texture gives False without calling Transcode.
                    return texture && Transcode(texture, &record);
                });
            },
            "Transcodes a texture from its original format into the specified format.\n"
            "Will either quantise or dither to lower precisions based on \"doDither\".\n"
            "\"quality\" specifies the quality for compressed formats: KELTC, ETC,\n"
            "ASTC, and BASISU. Higher quality generally means a longer computation time.",
            py::arg("pixelFormat"), py::arg("channelType"), py::arg("colourspace"),
            py::arg("quality") = VorluneCompressorQuality(3), py::arg("doDither") = false, py::arg("maxRange") = 1.0f,
            py::arg("maxThreads") = 0u)
        .def(
            "EquiRectToCubeMap",
            [](const T& self, VorluneResizeMode filter) {
                // As with Resize, the filter mode reaches the library as a uint32_t.
                return TextureOperation(EquiRectToCubeMap)(self, uint32_t(filter));
            },
            "Creates a cubemap with six faces from an equirectangular \nprojected texture.The input must have an "
            "aspect ratio of 2:1,\ni.e.the width must be exactly twice the height.",
            py::arg("filter"))
        .def("GenerateDiffuseIrradianceCubeMap", TextureOperation(GenerateDiffuseIrradianceCubeMap),
             "Generates a mipmapped diffuse irradiance texture from a cubemap\nenvironment map, to be "
             "used\tprimarily with physically based rendering (PBR) techniques.\nThe texture must be a cubemap, "
             "the width must equal height, and the depth must equal 1.",
             py::arg("sampleCount"), py::arg("mapSize"))
        .def("GeneratePreFilteredSpecularCubeMap", TextureOperation(GeneratePreFilteredSpecularCubeMap),
             "Generates a prefiltered specular irradiance texture from a\ncubemap environment map, to be "
             "used\tprimarily with physically based rendering (PBR) techniques.\nEach Mip level of the specular "
             "map is blurred by a roughness value between 0 and 1.\nThe texture must be a cubemap, the width must "
             "equal height, and the depth must equal 1.",
             py::arg("sampleCount"), py::arg("mapSize"), py::arg("numMipLevelsToDiscard"),
             py::arg("zeroRoughnessIsExternal"));
}

} // namespace vorlune
