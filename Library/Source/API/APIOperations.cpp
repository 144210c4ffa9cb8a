// The C-style API entries that forward to the texture operations. Each runs
// through CatchAll: an exception inside an operation (a shortage of memory)
// gives false, with the texture as it was.
#include "API/APIGuard.h"
#include "API/APIHandles.h"
#include "VorluneAPI.h"

#include <string>

using namespace keltexture;

bool SaveSurfaceToImageFile(TextureHandle texture, const char* filePath, uint32_t mipLevel, uint32_t arrayMember,
                            uint32_t face, uint32_t zSlice)
{
    // && works left to right and stops at the first false, so a null texture or a null path gives
    // false before std::string is built from the path, which would be undefined for null.
    return CatchAll(false, [&] {
        // The texture is reached through a const pointer, so only const members of CKELTexture can
        // be called on it here.
        const CKELTexture* matching = ToMatchingTexture(texture);
        return matching != nullptr && filePath != nullptr &&
               matching->SaveSurfaceToImageFile(std::string(filePath), mipLevel, arrayMember, face, zSlice);
    });
}

bool Transcode(TextureHandle texture, const PackedTranscoderOptions* options)
{
    return CatchAll(false, [&] {
        CKELTexture* matching = ToMatchingTexture(texture);
        // UnpackTranscoderOptions fills this from the record. It refuses a null record and any
        // size other than the V1 or V2 size. Bytes a shorter record lacks read as zero, so
        // maxThreads is 0 for a V1 record.
        TranscoderOptions core;
        // The texture check comes first, so a null texture gives false without the record being
        // read.
        return matching != nullptr && UnpackTranscoderOptions(options, core) && matching->Transcode(core);
    });
}

bool PreMultiplyAlpha(TextureHandle texture)
{
    return CatchAll(false, [&] {
        // This uses ToTexture rather than the ToMatchingTexture of the saving and transcoding
        // entries above; only a null result is refused here.
        CKELTexture* target = ToTexture(texture);
        return target != nullptr && target->PreMultiplyAlpha();
    });
}

bool Resize(TextureHandle texture, uint32_t newWidth, uint32_t newHeight, uint32_t newDepth, uint32_t resizeMode)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        // The plain number is cast to VorluneResizeMode and passed on; GenerateMIPMaps and
        // EquiRectToCubeMap take their filter the same way.
        return target != nullptr && target->Resize(newWidth, newHeight, newDepth, VorluneResizeMode(resizeMode));
    });
}

bool ResizeCanvas(TextureHandle texture, uint32_t newWidth, uint32_t newHeight, uint32_t newDepth, int32_t xOffset,
                  int32_t yOffset, int32_t zOffset)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        return target != nullptr && target->ResizeCanvas(newWidth, newHeight, newDepth, xOffset, yOffset, zOffset);
    });
}

bool GenerateMIPMaps(TextureHandle texture, uint32_t filterMode, uint32_t mipMapsToDo)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        return target != nullptr && target->GenerateMIPMaps(VorluneResizeMode(filterMode), mipMapsToDo);
    });
}

bool Flip(TextureHandle texture, uint32_t axis)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        // The axis arrives as a plain number and is cast to VorluneAxis, as in Rotate below.
        return target != nullptr && target->Flip(VorluneAxis(axis));
    });
}

bool Rotate(TextureHandle texture, uint32_t axis, bool clockwise)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        return target != nullptr && target->Rotate(VorluneAxis(axis), clockwise);
    });
}

bool Border(TextureHandle texture, uint32_t borderX, uint32_t borderY, uint32_t borderZ)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        return target != nullptr && target->Border(borderX, borderY, borderZ);
    });
}

bool Bleed(TextureHandle texture)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        return target != nullptr && target->Bleed();
    });
}

bool SetChannels(TextureHandle texture, uint32_t count, const int32_t* channels, const uint32_t* values)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        return target != nullptr && target->SetChannels(count, channels, values);
    });
}

bool SetChannelsFloat(TextureHandle texture, uint32_t count, const int32_t* channels, const float* values)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        // This calls the same member name as SetChannels above; the float pointer selects the
        // SetChannels overload that takes float values.
        return target != nullptr && target->SetChannels(count, channels, values);
    });
}

bool GenerateNormalMap(TextureHandle texture, float fScale, const char* channelOrder)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        // channelOrder is checked for null alongside the texture, before it is handed to the
        // method.
        return target != nullptr && channelOrder != nullptr && target->GenerateNormalMap(fScale, channelOrder);
    });
}

bool ColourMIPMaps(TextureHandle texture)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        return target != nullptr && target->ColourMIPMaps();
    });
}

bool EquiRectToCubeMap(TextureHandle texture, uint32_t filter)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        return target != nullptr && target->EquiRectToCubeMap(VorluneResizeMode(filter));
    });
}

bool CopyChannels(TextureHandle texture, TextureHandle source, uint32_t count, const int32_t* destinationChannels,
                  const int32_t* sourceChannels)
{
    return CatchAll(false, [&] {
        // The operation itself checks that each header still describes its
        // buffer before it touches data (a texture without surfaces has none).
        CKELTexture* destination = ToTexture(texture);
        // `source` may be the same handle as `texture`. The copy reads each texel whole before
        // writing it, so channels can be swapped in place.
        const CKELTexture* from = ToTexture(source);
        return destination != nullptr && from != nullptr &&
               destination->CopyChannels(*from, count, destinationChannels, sourceChannels);
    });
}

bool GenerateDiffuseIrradianceCubeMap(TextureHandle texture, uint32_t sampleCount, uint32_t mapSize)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        // sampleCount and mapSize are passed on as given; any limits on them are applied by the
        // texture method.
        return target != nullptr && target->GenerateDiffuseIrradianceCubeMap(sampleCount, mapSize);
    });
}

bool GeneratePreFilteredSpecularCubeMap(TextureHandle texture, uint32_t sampleCount, uint32_t mapSize,
                                        uint32_t numMipLevelsToDiscard, bool zeroRoughnessIsExternal)
{
    return CatchAll(false, [&] {
        CKELTexture* target = ToTexture(texture);
        return target != nullptr && target->GeneratePreFilteredSpecularCubeMap(sampleCount, mapSize,
                                                                               numMipLevelsToDiscard,
                                                                               zeroRoughnessIsExternal);
    });
}
