// The KELTexture wrapper and its Python class: construction, data views and
// saving. The header methods come from the base class.
#include "KELTexture.h"

#include "Bindings.h"
#include "VorluneEnums.h"

#include <stdexcept>

namespace vorlune
{

KELTexture::KELTexture(TextureHandle adopted) : KELTextureHeader(NoHandle{}), texture(adopted)
{
    if (texture)
        header = GetTextureHeader(texture);
}

KELTexture::KELTexture(const KELTexture& other) : KELTexture(other.texture ? CopyTexture(other.texture) : nullptr) {}

KELTexture::KELTexture(KELTexture&& other) noexcept : KELTextureHeader(NoHandle{}), texture(other.texture)
{
    header = other.header;
    other.texture = nullptr;
    other.header = nullptr;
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
    const TextureHandle texture = self.GetTextureHandle();
    const uint8_t* surface = texture ? GetTextureDataPtr(texture, mipLevel, arrayMember, face, zSlice) : nullptr;
    if (!surface)
        return py::array_t<uint8_t>(0);
    uint8_t* start = nullptr;
    uint64_t size = 0;
    const TextureBufferHandle buffer = RetainTextureBuffer(texture, &start, &size);
    if (!buffer)
        return py::array_t<uint8_t>(0);
    py::capsule owner(buffer, [](void* retained) { ReleaseTextureBuffer(static_cast<TextureBufferHandle>(retained)); });
    const uint64_t offset = uint64_t(surface - start);
    if (surface < start || offset >= size)
        return py::array_t<uint8_t>(0);
    return py::array_t<uint8_t>({py::ssize_t(size - offset)}, {py::ssize_t(1)}, start + offset, owner);
}

KELTexture FromHeaderAndData(const KELTextureHeader& header, const InArray<uint8_t>& textureData)
{
    const TextureHeaderHandle h = header.GetHeaderHandle();
    if (!h)
        return KELTexture(nullptr);
    const uint64_t length = ElementCount(textureData);
    if (length < GetTextureDataSize(h, -1, true, true))
        throw std::invalid_argument("'textureData' holds fewer bytes than the header's data size");
    return KELTexture(CreateTexture(h, textureData.data(), length));
}

} // namespace

void RegisterTexture(py::module_& m)
{
    using T = KELTexture;
    constexpr const char* className = "vorlune::KELTexture";

    py::class_<T, KELTextureHeader>(m, "KELTexture")
        .def(py::init([](const KELTextureHeader& header) {
                 if (const auto* texture = dynamic_cast<const T*>(&header))
                     return T(*texture);
                 const TextureHeaderHandle h = header.GetHeaderHandle();
                 return T(h ? CreateTexture(h, nullptr, 0) : nullptr);
             }),
             "Creates a new texture based on a KELTextureHeader", py::arg("header"))
        .def(py::init(&FromHeaderAndData),
             "Creates a new texture based on a KELTextureHeader and copies the supplied texture data.",
             py::arg("header"), py::arg("textureData"))
        .def(py::init<const T&>(), "Creates a copy of the supplied texture.", py::arg("rhsTexture"))
        .def("__str__", [](const T&) { return className; })
        .def("__repr__", [](const T& self) { return self.Describe(className); })
        .def("__copy__", [](const T& self) { return T(self); })
        .def("__deepcopy__", [](const T& self, py::dict) { return T(self); }, py::arg("memo"))

        .def("GetTextureData", DataView, "Returns a numpy array containing the texture's data.",
             py::arg("MIPLevel") = 0u, py::arg("arrayMember") = 0u, py::arg("faceNumber") = 0u,
             py::arg("ZSlice") = 0u)
        .def(
            "AddPaddingMetaData",
            [](const T& self, uint32_t padding) {
                if (const TextureHandle texture = self.GetTextureHandle())
                    AddPaddingMetaData(texture, padding);
            },
            "Pads the texture data to a boundary value equal to \"padding\".\n"
            "For example setting padding = 8 will align the start of the texture data to an 8 byte boundary.\n"
            "NB: This should be called immediately before saving as the value is worked out\n"
            "based on the current meta data size.",
            py::arg("padding"));
}

} // namespace vorlune
