// What the entries of the C-style API share: the conversions between opaque
// handles and library objects, and the reading of size-tagged records.
#pragma once

#include "Texture.h"
#include "TranscoderOptions.h"
#include "VorluneAPI.h"

namespace keltexture
{

// A header handle points at a TextureHeader; a texture handle at a
// CKELTexture, which is its own header (single inheritance, same address).
inline TextureHeader* ToHeader(TextureHeaderHandle handle) { return reinterpret_cast<TextureHeader*>(handle); }
inline TextureHeaderHandle ToHandle(TextureHeader* header) { return reinterpret_cast<TextureHeaderHandle>(header); }
inline CKELTexture* ToTexture(TextureHandle handle) { return reinterpret_cast<CKELTexture*>(handle); }
inline TextureHandle ToHandle(CKELTexture* texture) { return reinterpret_cast<TextureHandle>(texture); }

inline void SetHeaderFlag(TextureHeader& header, uint32_t flag, bool on)
{
    header.flags = on ? header.flags | flag : header.flags & ~flag;
}

// The texture behind a handle when its header still describes its buffer,
// else null. Every entry that reads or writes texture data goes through this,
// because header setters can change the header without resizing the buffer.
inline CKELTexture* ToMatchingTexture(TextureHandle handle)
{
    CKELTexture* texture = ToTexture(handle);
    return texture != nullptr && texture->HeaderMatchesBuffer() ? texture : nullptr;
}

// The core options of a PackedTranscoderOptions record of either size,
// reading only the bytes the record's own size names: a 44-byte record gives
// maxThreads 0 and its memory beyond byte 44 is never touched. False, with
// `options` untouched, for a null record or any other size.
bool UnpackTranscoderOptions(const PackedTranscoderOptions* record, TranscoderOptions& options);

} // namespace keltexture
