// The texture object: a header plus one data buffer holding every MIP level,
// array member, face and depth slice, in that order (outermost first).
#pragma once

#include "TextureHeader.h"
#include "TranscoderOptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keltexture
{

class CKELTexture : public TextureHeader
{
public:
    // An empty texture: no buffer, data size 0.
    CKELTexture() = default;
    // A texture of the header's shape. The buffer is zero-filled, or filled
    // from `source` when given. A header that IsValid() refuses, or a source
    // shorter than the data size, gives an empty texture.
    explicit CKELTexture(const TextureHeader& header);
    // The same shape with a buffer whose bytes are not set: only for callers
    // that write every byte before anything reads it (saves clearing large
    // buffers twice, and lets the threads that fill them touch them first).
    struct UninitialisedBuffer
    {
    };
    CKELTexture(const TextureHeader& header, UninitialisedBuffer);
    CKELTexture(const TextureHeader& header, const uint8_t* source, uint64_t sourceLength);
    // Loads a file; the lower-cased extension picks the reader and every
    // other extension goes to the image decoder. A file that cannot be read
    // leaves an empty texture (no buffer).
    explicit CKELTexture(const std::string& filePath);
    // A version-3 or legacy container held in memory. Nothing past `length`
    // is read; a malformed image leaves an empty texture.
    CKELTexture(const uint8_t* memory, uint64_t length);

    CKELTexture(const CKELTexture& other);
    CKELTexture& operator=(const CKELTexture& other);
    CKELTexture(CKELTexture&& other) noexcept;
    // Takes header, meta data and buffer of `other`; `other` is left empty.
    // Moving a texture into itself changes nothing.
    CKELTexture& operator=(CKELTexture&& other) noexcept;
    ~CKELTexture() = default;

    // The first byte of a depth slice of a surface, or null when any index is
    // out of range or there is no buffer. 3D-block formats address the start
    // of the surface for every slice.
    uint8_t* GetDataPointer(uint32_t mipLevel = 0, uint32_t arrayMember = 0, uint32_t face = 0,
                            uint32_t zSlice = 0);
    const uint8_t* GetDataPointer(uint32_t mipLevel = 0, uint32_t arrayMember = 0, uint32_t face = 0,
                                  uint32_t zSlice = 0) const;

    uint8_t* GetData() { return data.get(); }
    const uint8_t* GetData() const { return data.get(); }
    // Bytes of the buffer (0 exactly when there is no buffer).
    uint64_t GetBufferSize() const { return dataSize; }
    bool IsEmpty() const { return data == nullptr; }
    // The buffer with shared ownership, so that a view of it outlives a later
    // replacement of the texture's buffer.
    std::shared_ptr<uint8_t[]> GetDataBuffer() const { return data; }

    // True when the buffer exists and holds exactly what the header describes;
    // every operation, save and data access checks this first, since header
    // setters can change the header without resizing the buffer.
    bool HeaderMatchesBuffer() const;

    // Installs a new buffer of `size` bytes (null buffer with size 0 empties).
    void SetDataBuffer(std::shared_ptr<uint8_t[]> buffer, uint64_t size);
    // Drops the buffer, leaving an empty texture with the header as it is.
    void ReleaseData();

    // Saves with the writer the lower-cased extension names: "kel" writes the
    // version-3 container, and a path with any other extension (or none)
    // gets ".kel" appended. The save is atomic: a failed save leaves no new
    // file and an existing file at the path untouched. Every save refuses a
    // path that names no file: an empty one, one that ends in '/', "." or
    // "..", and an existing folder.
    bool SaveToFile(const std::string& filePath) const;
    // A version-2 legacy container for one legacy graphics API, saved
    // atomically; false when the format has no number for that API.
    bool SaveToLegacyFile(const std::string& filePath, VorluneLegacyApi api) const;

    // The version-3 container (reading also takes the legacy containers) as
    // a whole file image. Reading leaves the texture as it was on failure;
    // writing builds every byte of the file into `bytes` (unspecified on
    // failure).
    bool ReadKELFile(const uint8_t* bytes, uint64_t length);
    bool WriteKELFile(std::vector<uint8_t>& bytes) const;

    // Converts the texture to the options' format, channel types and colour
    // space: decode a block-compressed source, dither when asked, convert the
    // texels, encode a block-compressed target. All or nothing: on failure the
    // texture is left exactly as it was. Never throws.
    bool Transcode(const TranscoderOptions& options);
    // Sets channels of this texture to channels of `source` (which may be
    // this texture): pair j writes destination channel destinationChannels[j]
    // (VorluneChannelName values held as int32) from source channel
    // sourceChannels[j], converting between the two storage types. Both
    // formats must be uncompressed with channels as wide as their variable
    // types and no bits under a letter that names no channel
    // (HasTypeSizedTexels), and both textures must have the same shape. On
    // failure the texture is unchanged.
    bool CopyChannels(const CKELTexture& source, uint32_t numChannels, const int32_t* destinationChannels,
                      const int32_t* sourceChannels);
    // Decodes a block-compressed texture into its uncompressed layout; the
    // bytes written, 0 on failure (the texture is then unchanged). The block
    // decoders use at most `maxThreads` pool workers (0: all of them, 1: the
    // calling thread only); the result does not depend on it.
    uint32_t Decompress(uint32_t maxThreads = 0);
    // Encodes the texture, already in the target codec's layout (RGBA8 for
    // BC1 to BC5; RGBA8, or RGBA half floats for HDR, for ASTC), into the
    // options' block format; the bytes written, 0 for any other layout. The
    // result is installed only when every byte of it was written.
    uint32_t Compress(const TranscoderOptions& options);
    // Converts between uncompressed and packed special layouts (or into a
    // block codec's layout); 0 on success, else the encoder's error flags.
    uint32_t TranscodeUncompressed(const TranscoderOptions& options);

    // Writes one 2D surface as a PNG (also for a path without extension),
    // JPEG, BMP, TGA or Radiance HDR image, converting a copy to 8-bit sRGB
    // RGB(A) or float RGB first when needed. Atomic; false on any failure.
    bool SaveSurfaceToImageFile(const std::string& filePath, uint32_t mipLevel = 0, uint32_t arrayMember = 0,
                                uint32_t face = 0, uint32_t zSlice = 0) const;

    // Image operations. Each checks the texture first (an uncompressed format
    // whose channels are as wide as the variable type, no bits under a letter
    // that names no channel, a header that still describes the buffer) and
    // returns false, with the texture unchanged, when a check fails (Flip and
    // Rotate check less, below). They run on the calling thread.

    // Multiplies red, green and blue by alpha as a fraction of the channel
    // type's largest value (the largest finite float for float textures),
    // in place on every surface, then sets the premultiplied flag; true at
    // once when the flag is already set. Needs red, green, blue and alpha.
    bool PreMultiplyAlpha();

    // Resamples level 0 of every array member and face to the new size with
    // nearest, linear or cubic filtering; the result has one MIP level and
    // its BorderData scaled in proportion. True at once, whatever the mode,
    // when the size is unchanged. Built aside and installed when complete.
    bool Resize(uint32_t newWidth, uint32_t newHeight, uint32_t newDepth, VorluneResizeMode resizeMode);
    // Places level 0 of every array member and face at the offset on a new
    // canvas of transparent black; parts outside are dropped. One MIP level
    // remains; BorderData is scaled as by Resize. A zero size fails; the same
    // size at offset 0 returns true at once.
    bool ResizeCanvas(uint32_t newWidth, uint32_t newHeight, uint32_t newDepth, int32_t xOffset, int32_t yOffset,
                      int32_t zOffset);
    // Rebuilds the MIP chain from level 0, each level resampled from the one
    // above; mipMapsToDo levels (0 means 1), capped at the full chain, so
    // 0xFFFFFFFF gives the full chain. With one level the mode is not read.
    bool GenerateMIPMaps(VorluneResizeMode filterMode, uint32_t mipMapsToDo);

    // Flip and rotate move texels as opaque runs of bytes, so they take any
    // uncompressed format whose bits per pixel are a non-zero multiple of 8,
    // packed layouts (5-6-5 in 16 bits) included. Axes: X, Y or Z.

    // Mirrors every level of every array member and face along the axis, in
    // place; false for a texture with no surface.
    bool Flip(VorluneAxis axis);
    // Turns every surface a quarter turn about the axis into a new texture
    // (X exchanges height and depth, Y width and depth, Z width and height),
    // keeping the MIP count and the meta data, BorderData unchanged. Seen
    // looking along the axis toward its positive end (for Z into the image,
    // x right and y down), `clockwise` turns clockwise: X takes +y toward +z,
    // Y +z toward +x, Z +x toward +y. All or nothing; a texture with no
    // surface takes the turned header and the result is false.
    bool Rotate(VorluneAxis axis, bool clockwise);
    // Surrounds level 0 of every array member and face with borderX columns
    // left and right, borderY rows above and below and borderZ slices in
    // front and behind, mirrored from the image with the edge line repeated
    // (wider borders than the image keep mirroring, period twice its size).
    // One MIP level remains and BorderData records the three widths; all
    // three 0 returns true with nothing changed.
    bool Border(uint32_t borderX, uint32_t borderY, uint32_t borderZ);

    // Gives every texel whose alpha is below 8/255 of the channel type's
    // largest value the mean red, green and blue of the texels at or above
    // it within 8 texels on each axis (0 when there are none), in place on
    // every surface; alpha and opaque texels stay. Needs red, green, blue
    // and alpha.
    bool Bleed();
    // Writes values[k] into the channel channels[k] names (VorluneChannelName
    // values held as int32) of every texel, entries applied in order: Red,
    // Green, Blue and Alpha their own channel, Luminance and Intensity every
    // channel but alpha, Unspecified the alpha channel; other names and
    // channels the format lacks write nothing. No scaling and no saturation:
    // integers keep their low bits, floats are truncated through a signed
    // integer (out of range or NaN gives its most negative value). In place.
    bool SetChannels(uint32_t count, const int32_t* channels, const uint32_t* values);
    bool SetChannels(uint32_t count, const int32_t* channels, const float* values);
    // Replaces the texture by the normal map of the height in each texel's
    // first channel: RGBA 32-bit float, SignedFloat, same shape, colour space
    // and flags. The first four characters of channelOrder (any case) place
    // x, y, z and h (the height) into r, g, b, a; unnamed channels hold 1.0.
    // Sets BumpData to (fScale, lower-cased order). A zero fScale fails.
    bool GenerateNormalMap(float fScale, const std::string& channelOrder);
    // Tints every MIP level from 1 for debugging: the grey value of each
    // texel goes into the channels of the level's colour (red, green, blue,
    // cyan, magenta, yellow, repeating), 0 into the others; alpha and level
    // 0 stay. False for a texture with a single level.
    bool ColourMIPMaps();

    // Environment maps. Same checks as the image operations.

    // Turns an equirectangular panorama (level 0 exactly twice as wide as
    // high) into a cube map of six (width / 4)-texel faces, sampled with the
    // filter (Nearest, Linear or Cubic); one level, one array member.
    bool EquiRectToCubeMap(VorluneResizeMode filter);

    // Replace a cube map (six faces or more, square, depth 1) by its diffuse
    // irradiance or its GGX-prefiltered specular radiance as float cube maps
    // with a MIP chain; a single-level source first gets its full chain.
    // They run as tasks on the global thread pool.
    bool GenerateDiffuseIrradianceCubeMap(uint32_t sampleCount, uint32_t mapSize);
    bool GeneratePreFilteredSpecularCubeMap(uint32_t sampleCount, uint32_t mapSize, uint32_t numMipLevelsToDiscard,
                                            bool zeroRoughnessIsExternal);

    // The same header and the same buffer (shared, not copied): a starting
    // point for work that replaces buffers rather than writing into them.
    CKELTexture ShareData() const;

    // Container writers. Each builds the whole file into `bytes` and returns
    // false (bytes unspecified) for a texture the format cannot hold.
    // KTX 1.1: every level, member and face, rows of uncompressed formats
    // padded to 4 bytes.
    bool WriteKTX1File(std::vector<uint8_t>& bytes) const;
    // KTX 2.0: the VkFormat and its data-format descriptor; BASISU_UASTC as
    // UASTC blocks, BASISU_ETC1S supercompressed with BasisLZ from its
    // SupercompressionGlobalData block. Arrays of volumes and cube maps that
    // are volumes or not square are refused, as the reader refuses them.
    bool WriteKTX2File(std::vector<uint8_t>& bytes) const;
    // Basis Universal .basis file of a BASISU_ETC1S (from its
    // SupercompressionGlobalData block) or BASISU_UASTC texture: arrays of 2D
    // images, arrays of cube maps, or one volume of one MIP level.
    bool WriteBasisFile(std::vector<uint8_t>& bytes) const;
    // DDS: bit masks or a four-character code where Direct3D 9 has the
    // format, otherwise (and for arrays) the DXGI extension header.
    bool WriteDDSFile(std::vector<uint8_t>& bytes) const;
    // ASTC file: level 0 of the first member and face of an ASTC texture.
    bool WriteASTCFile(std::vector<uint8_t>& bytes) const;
    // C source defining `arrayName` (made a valid C identifier) as the bytes
    // of the version-3 container file of this texture.
    bool WriteCHeaderFile(std::vector<uint8_t>& bytes, const std::string& arrayName) const;

    // Fills the allocated buffer from the image data of a KTX file, which
    // starts at `bytes` and has `length` bytes; `fileArrayElements` is the
    // array count as the file states it (0 for a non-array texture). False
    // when the data ends early, and for isKTX2: KTX 2.0 level data is placed
    // by the KTX 2.0 reader from the file's level index.
    bool ReadKTXImageData(const uint8_t* bytes, uint64_t length, uint32_t fileArrayElements, bool isKTX2);

    // Allocates `size` bytes, zero unless `zeroFill` is false (then the caller
    // writes every byte). Buffers of 4 MiB and more start on a 2 MiB boundary;
    // zeroed ones are fresh pages from the operating system, which cost memory
    // only once written, and the others may be a freed buffer reused. Throws
    // std::bad_alloc on failure.
    static std::shared_ptr<uint8_t[]> AllocateBuffer(uint64_t size, bool zeroFill = true);

    // Decodes this ASTC texture into `destination`, built by the caller with
    // this shape and RGBA 8-bit texels, or RGBA half floats when the channel
    // type is SignedFloat, on up to `maxThreads` pool workers (0: all of
    // them). Returns the bytes written, 0 on failure.
    uint32_t DecompressASTC(CKELTexture& destination, uint32_t maxThreads = 0) const;

private:
    std::shared_ptr<uint8_t[]> data;
    uint64_t dataSize = 0;
};

} // namespace keltexture
