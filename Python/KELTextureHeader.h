// The wrapper behind the Python class KELTextureHeader: one header handle of
// the C-style API, owned or (for a texture) borrowed from the texture.
#pragma once

#include "VorluneAPI.h"

#include <cstddef>
#include <shared_mutex>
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

    // Storage that already holds an empty object. A script can make an
    // instance without running __init__ (cls.__new__(cls)); the binding layer
    // then allocates the object's storage with this operator and hands it to
    // methods unconstructed, so it must read as an empty object, not garbage.
    static void* operator new(size_t size);
    static void operator delete(void* storage) { ::operator delete(storage); }

    // "(<className> -> w: .., h: .., d: .., pixel format: .., mip levels: ..,
    // array members: .., faces: ..)"
    std::string Describe(const char* className) const;

    // The lock every method holds while it uses the handle; Bindings.h says
    // how methods take it. A plain member: copies and moves get their own.
    std::shared_mutex& GetLock() const { return lock; }

protected:
    // An object that has no handle yet (the texture fills `header` itself).
    struct NoHandle
    {
    };
    explicit KELTextureHeader(NoHandle) {}

    TextureHeaderHandle header = nullptr;

private:
    mutable std::shared_mutex lock;
};

} // namespace vorlune
