// Owning wrappers for the handles of the C-style API, for tests.
#pragma once

#include "VorluneAPI.h"
#include "VorluneEnums.h"

#include <memory>

// Lets a HeaderPtr call DestroyTextureHeader when it goes out of scope, so a test that stops on a
// failed assertion still releases the handle.
struct HeaderDeleter
{
    void operator()(VorluneTextureHeaderObject* header) const { DestroyTextureHeader(header); }
};
struct TextureDeleter
{
    void operator()(VorluneTextureObject* texture) const { DestroyTexture(texture); }
};
using HeaderPtr = std::unique_ptr<VorluneTextureHeaderObject, HeaderDeleter>;
using TexturePtr = std::unique_ptr<VorluneTextureObject, TextureDeleter>;

constexpr uint64_t RGBA8888 = 0x0808080861626772ull;
constexpr uint32_t OwnCode = 0x034C454B;

// Fields not set here keep the values from SetDefaultTextureHeaderParams. The result of
// CreateTextureHeader is wrapped as it is, so a null return gives an empty HeaderPtr.
inline HeaderPtr MakeHeader(uint64_t format, uint32_t width, uint32_t height, uint32_t depth = 1,
                            uint32_t mips = 1, uint32_t members = 1, uint32_t faces = 1)
{
    TextureHeaderParams params;
    SetDefaultTextureHeaderParams(&params);
    params.pixelFormat = format;
    params.width = width;
    params.height = height;
    params.depth = depth;
    params.numMipMaps = mips;
    params.numArrayMembers = members;
    params.numFaces = faces;
    return HeaderPtr(CreateTextureHeader(&params));
}
