// The wrapper behind the Python class KELTexture: one texture handle of the
// C-style API; the inherited header handle is the texture's own header.
#pragma once

#include "KELTextureHeader.h"

namespace vorlune
{

class KELTexture : public KELTextureHeader
{
public:
    // Takes ownership of `texture` (which may be null: an empty object).
    explicit KELTexture(TextureHandle texture);
    // A deep copy of header, meta data and data.
    KELTexture(const KELTexture& other);
    KELTexture(KELTexture&& other) noexcept;
    ~KELTexture() override;

    TextureHandle GetTextureHandle() const { return texture; }

    // As for the header class: storage that holds an empty texture.
    static void* operator new(size_t size);
    static void operator delete(void* storage) { ::operator delete(storage); }

private:
    TextureHandle texture = nullptr;
};

} // namespace vorlune
