// The wrapper behind the Python class KELTextureHeader: one header handle of
// the C-style API, owned or (for a texture) borrowed from the texture.
#pragma once

#include "VorluneAPI.h"

#include <string>

namespace vorlune
{

class KELTextureHeader
{
public:
    // RGBA8888, 1 x 1 x 1, sRGB, UnsignedByteNorm.
    KELTextureHeader();
    explicit KELTextureHeader(const TextureHeaderParams& params);
    // A deep copy, meta data included; a copy of an empty object is empty.
    KELTextureHeader(const KELTextureHeader& other);
    KELTextureHeader(KELTextureHeader&& other) noexcept;
    KELTextureHeader& operator=(const KELTextureHeader& other) = delete;
    KELTextureHeader& operator=(KELTextureHeader&& other) = delete;
    virtual ~KELTextureHeader();

    // Null for an empty object, whose methods answer neutral values.
    TextureHeaderHandle GetHeaderHandle() const { return header; }

    // "(<className> -> w: .., h: .., d: .., pixel format: .., mip levels: ..,
    // array members: .., faces: ..)"
    std::string Describe(const char* className) const;

protected:
    // An object that has no handle yet (the texture fills `header` itself).
    struct NoHandle
    {
    };
    explicit KELTextureHeader(NoHandle) {}

    TextureHeaderHandle header = nullptr;
};

} // namespace vorlune
