// What the entries of the C-style API share: the conversions between opaque
// handles and library objects, the answers to null handles and pointers, and
// the reading of size-tagged records.
#pragma once

#include "Texture.h"
#include "TranscoderOptions.h"
#include "VorluneAPI.h"

#include <type_traits>

namespace keltexture
{

// A header handle points at a TextureHeader; a texture handle at a
// CKELTexture, which is its own header (single inheritance, same address).
inline TextureHeader* ToHeader(TextureHeaderHandle handle) { return reinterpret_cast<TextureHeader*>(handle); }
inline TextureHeaderHandle ToHandle(TextureHeader* header) { return reinterpret_cast<TextureHeaderHandle>(header); }
inline CKELTexture* ToTexture(TextureHandle handle) { return reinterpret_cast<CKELTexture*>(handle); }
inline TextureHandle ToHandle(CKELTexture* texture) { return reinterpret_cast<TextureHandle>(texture); }

// Null handles and pointers. No entry dereferences a handle or pointer before
// checking it: an entry with a result answers null with its failure value
// (null, 0 or false), an entry without one does nothing, and outputs the
// caller did give are set to what the header documents for the failure.
// OnHandle runs `body` on the object behind a non-null handle and returns its
// result, or returns `failure` without running it; WriteIfGiven writes an
// output only when its pointer is not null.
inline TextureHeader* ToObject(TextureHeaderHandle handle) { return ToHeader(handle); }
inline CKELTexture* ToObject(TextureHandle handle) { return ToTexture(handle); }
template <typename Handle>
using ObjectBehind = std::remove_pointer_t<decltype(ToObject(Handle{}))>;

template <typename Handle, typename Body>
std::invoke_result_t<Body&, ObjectBehind<Handle>&> OnHandle(Handle handle,
                                                           std::invoke_result_t<Body&, ObjectBehind<Handle>&> failure,
                                                           Body&& body)
{
    ObjectBehind<Handle>* object = ToObject(handle);
    return object != nullptr ? body(*object) : failure;
}

// The same for a body without a result: nothing is done for a null handle.
template <typename Handle, typename Body>
void OnHandle(Handle handle, Body&& body)
{
    if (ObjectBehind<Handle>* object = ToObject(handle))
        body(*object);
}

template <typename Output, typename Value>
void WriteIfGiven(Output* output, const Value& value)
{
    if (output != nullptr)
        *output = value;
}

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
