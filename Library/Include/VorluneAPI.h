// The flat C-style API of the library: free functions over opaque handles,
// with plain integers, floats, fixed records and character buffers as
// arguments and results. C programs and the Python module call the library
// through it (the module also includes the API's internal guard header,
// API/APIGuard.h, to tell a shortage of memory from other failures), so
// every entry checks what it is given before touching memory.
//
// Conventions
// - Creators return a null handle on failure.
// - Null is never dereferenced. An entry given a null handle, or a null
//   pointer where it needs one, fails: it returns its failure value (a null
//   handle, 0 or false) and sets the outputs it was given to their failure
//   values (null, 0, zeros). An entry without a result does nothing, except
//   that the getters among them still write each output given to them
//   (zeros for a null header) and skip null ones. The Destroy and Release
//   entries ignore null. Where null means something else (no data, an empty
//   order), the entry says so.
// - A texture is also a header: GetTextureHeader gives the same object seen
//   as its header, and every header entry works on it. That header handle
//   must not be destroyed on its own.
// - Header setters change only the field they name; a texture's buffer is
//   never resized by them. Every entry that touches texture data (data
//   pointers, buffer access, saving, operations) first checks that the
//   header still describes the buffer, and fails (null / false) if not.
// - No exception leaves an entry. When memory runs short (or anything else
//   inside the library throws), the entry returns its failure value: a null
//   handle, false or 0; an entry without a result returns having changed
//   nothing. The arguments are then as they were: a failed operation leaves
//   the texture and a failed save leaves any file at the path untouched.
// - All symbols have hidden visibility in the static library, so a module
//   that links it does not export these generic names.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VorluneTextureHeaderObject* TextureHeaderHandle;
typedef struct VorluneTextureObject* TextureHandle;
// A retained reference to a texture's data buffer (see RetainTextureBuffer).
typedef struct VorluneTextureBufferObject* TextureBufferHandle;

// The parameters of CreateTextureHeader. Note width before height here.
typedef struct TextureHeaderParams
{
    uint64_t pixelFormat;
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t numMipMaps;
    uint32_t numArrayMembers;
    uint32_t numFaces;
    uint32_t colourSpace; // VorluneColourSpace
    uint32_t channelType; // VorluneVariableType
    bool preMultiplied;
} TextureHeaderParams;

// One orientation value per axis: x 0 Right / 1 Left, y 0 Down / 2 Up,
// z 0 In / 4 Out (VorluneOrientation).
typedef struct TextureOrientationRecord
{
    uint32_t x;
    uint32_t y;
    uint32_t z;
} TextureOrientationRecord;

typedef struct OpenGLFormatRecord
{
    uint32_t internalFormat;
    uint32_t format;
    uint32_t type;
} OpenGLFormatRecord;

// A meta-data block as passed across the API. For AddMetaData `data` holds
// `dataSize` bytes that are copied; GetMetaDataBlock fills it with a buffer
// from the caller's allocator.
typedef struct MetaDataBlockRecord
{
    uint32_t devFOURCC;
    uint32_t key;
    uint32_t dataSize;
    uint8_t* data;
} MetaDataBlockRecord;

// Returns a writable buffer of at least `size` bytes, or null.
typedef void* (*MetaDataAllocator)(uint32_t size);

// The options record of Transcode, tagged with its own size so that callers
// built against either version work: 44 bytes without maxThreads, 48 with it.
// Laid out with 4-byte alignment, exactly as in the table of offsets that the
// static_asserts below check.
#pragma pack(push, 4)
typedef struct PackedTranscoderOptions
{
    uint32_t sizeOfStruct;   // 0: 44 or 48; any other value is refused
    uint64_t pixelFormat;    // 4: target PixelType
    uint32_t channelType[4]; // 12: target VorluneVariableType of each channel
    uint32_t colourspace;    // 28: target VorluneColourSpace
    uint32_t quality;        // 32: VorluneCompressorQuality of the target codec
    bool doDither;           // 36: dither when reducing precision
    uint8_t unused[3];       // 37
    float maxRange;          // 40: range scale of RGBM and RGBD targets
    uint32_t maxThreads;     // 44: only when sizeOfStruct is 48; 0 lets the transcoder choose
} PackedTranscoderOptions;
#pragma pack(pop)

#define VORLUNE_TRANSCODER_OPTIONS_SIZE_V1 44u
#define VORLUNE_TRANSCODER_OPTIONS_SIZE_V2 48u

// ---------------------------------------------------------------------------
// Texture headers: creation and lifetime

// RGBA8888, 1 x 1 x 1, one MIP level, array member and face, sRGB,
// UnsignedByteNorm, not premultiplied. Does nothing for null.
void SetDefaultTextureHeaderParams(TextureHeaderParams* params);
// A new header without meta data; null when params is null.
TextureHeaderHandle CreateTextureHeader(const TextureHeaderParams* params);
// A deep copy, meta data included; null for a null header.
TextureHeaderHandle CopyTextureHeader(TextureHeaderHandle header);
void DestroyTextureHeader(TextureHeaderHandle header);

// ---------------------------------------------------------------------------
// Texture headers: getters. A null header gives 0, false, or zeros in the
// outputs.

uint32_t GetTextureBitsPerPixel(TextureHeaderHandle header);
uint32_t GetPixelFormatBitsPerPixel(uint64_t pixelFormat);
// Channels named by the pixel format's letters; 0 for compressed formats.
uint32_t GetTextureChannelCount(TextureHeaderHandle header);
uint32_t GetTextureChannelType(TextureHeaderHandle header);
uint32_t GetColourSpace(TextureHeaderHandle header);
// Dimensions of a MIP level; 0 past the last level.
uint32_t GetTextureWidth(TextureHeaderHandle header, uint32_t mipLevel);
uint32_t GetTextureHeight(TextureHeaderHandle header, uint32_t mipLevel);
uint32_t GetTextureDepth(TextureHeaderHandle header, uint32_t mipLevel);
// Texels of one level (mipLevel -1: all levels), for one or all array members
// and faces; 0xFFFFFFFF for formats whose bits per pixel is 0 (ASTC), 0 for a
// null header.
uint32_t GetTextureSize(TextureHeaderHandle header, int32_t mipLevel, bool allSurfaces, bool allFaces);
// Bytes of the same selection.
uint32_t GetTextureDataSize(TextureHeaderHandle header, int32_t mipLevel, bool allSurfaces, bool allFaces);
// Writes the orientation into the record when it is given: 0, 0, 0 (Right,
// Down, In) for a null header.
void GetTextureOrientation(TextureHeaderHandle header, TextureOrientationRecord* orientation);
// The OpenGL (internal format, format, type) of the header's format; false,
// with a given record zeroed, when there is none or header or record is null.
bool GetTextureOpenGLFormat(TextureHeaderHandle header, OpenGLFormatRecord* glFormat);
// The same with the unsized base internal format, as OpenGL ES takes it.
bool GetTextureOpenGLESFormat(TextureHeaderHandle header, OpenGLFormatRecord* glFormat);
// VkFormat, D3DFORMAT (number or four-character code) and DXGI_FORMAT of the
// header's format; 0 when there is none.
uint32_t GetTextureVulkanFormat(TextureHeaderHandle header);
uint32_t GetTextureD3DFormat(TextureHeaderHandle header);
uint32_t GetTextureDXGIFormat(TextureHeaderHandle header);
// The smallest dimensions a texture of the format can have (its block size),
// written to each of x, y, z that is given; 0, 0, 0 for a null header.
void GetTextureFormatMinDims(TextureHeaderHandle header, uint32_t* x, uint32_t* y, uint32_t* z);
void GetPixelFormatMinimumDimensions(uint64_t pixelFormat, uint32_t* x, uint32_t* y, uint32_t* z);
// True when a channel of the format is not exactly as wide as the variable
// type (packed layouts such as RGB565). The raw id bytes are read, so every
// compressed number but 0 counts as packed.
bool PixelFormatHasPackedData(uint64_t pixelFormat, uint32_t channelType);
// The id of an uncompressed format of `count` (1 to 4) channels: the letter
// of each VorluneChannelName in bytes 0-3 (0 for NoChannel and unknown names)
// and its width in bits in bytes 4-7; the bytes of absent channels stay 0.
// 0 for any other count or a null array.
uint64_t CreatePixelFormatID(uint32_t count, const uint32_t* channelNames, const uint8_t* widths);
uint32_t GetTextureMetaDataSize(TextureHeaderHandle header);
bool GetTextureIsPreMultiplied(TextureHeaderHandle header);
bool GetTextureIsFileCompressed(TextureHeaderHandle header);
bool GetTextureIsBumpMap(TextureHeaderHandle header);
// The scale of the BumpData block; 0 when absent.
float GetTextureBumpMapScale(TextureHeaderHandle header);
// The channel order of the BumpData block, up to 4 characters, zero-filled
// into the 5-character buffer; all zeros when absent or the header is null.
// Nothing is written to a null buffer.
void GetTextureBumpMapOrder(TextureHeaderHandle header, char order[5]);
uint32_t GetNumTextureAtlasMembers(TextureHeaderHandle header);
// The floats of the TextureAtlasCoords block inside the header, and their
// count (never more than the block holds); null and 0 when absent, and null
// when count is null. Valid until the header's meta data changes or the
// header is destroyed.
float* GetTextureAtlasData(TextureHeaderHandle header, uint32_t* count);
uint32_t GetTextureNumMipMapLevels(TextureHeaderHandle header);
uint32_t GetTextureNumFaces(TextureHeaderHandle header);
uint32_t GetTextureNumArrayMembers(TextureHeaderHandle header);
// For a texture with more than one face, the CubeMapOrder block's characters
// (up to 6), zero-filled into the 7-character buffer; otherwise all zeros.
// Nothing is written to a null buffer.
void GetTextureCubeMapOrder(TextureHeaderHandle header, char order[7]);
uint64_t GetTexturePixelFormat(TextureHeaderHandle header);
bool TextureHasPackedChannelData(TextureHeaderHandle header);
// The BorderData block, written to each of x, y, z that is given; 0, 0, 0
// when absent.
void GetTextureBorder(TextureHeaderHandle header, uint32_t* x, uint32_t* y, uint32_t* z);

// ---------------------------------------------------------------------------
// Texture headers: setters. None of them resizes a texture's buffer. A null
// header is left alone (false from those with a result).

void SetTextureChannelType(TextureHeaderHandle header, uint32_t channelType);
void SetTextureColourSpace(TextureHeaderHandle header, uint32_t colourSpace);
void SetTexturePixelFormat(TextureHeaderHandle header, uint64_t pixelFormat);
// The six setters of a dimension or count do nothing for a value of 0: no
// texture has a side or count of 0, and the sizes would read a dimension of 0
// as 1, so the header would mean two things. The header stays as it was.
void SetTextureWidth(TextureHeaderHandle header, uint32_t width);
void SetTextureHeight(TextureHeaderHandle header, uint32_t height);
void SetTextureDepth(TextureHeaderHandle header, uint32_t depth);
void SetTextureNumArrayMembers(TextureHeaderHandle header, uint32_t numArrayMembers);
void SetTextureNumMIPLevels(TextureHeaderHandle header, uint32_t numMipMaps);
void SetTextureNumFaces(TextureHeaderHandle header, uint32_t numFaces);
void SetTextureIsFileCompressed(TextureHeaderHandle header, bool isFileCompressed);
void SetTextureIsPreMultiplied(TextureHeaderHandle header, bool isPreMultiplied);
// The three values are combined bitwise, so a value given on the wrong axis
// sets that other axis's flag.
void SetTextureOrientation(TextureHeaderHandle header, TextureOrientationRecord orientation);
// Set pixel format, channel type and colour space (and for D3D the
// premultiplied flag) from a graphics-API format. False, with the header
// unchanged, when the format is not known.
bool SetTextureD3DFormat(TextureHeaderHandle header, uint32_t d3dFormat);
bool SetTextureDXGIFormat(TextureHeaderHandle header, uint32_t dxgiFormat);
bool SetTextureOGLFormat(TextureHeaderHandle header, OpenGLFormatRecord glFormat);
bool SetTextureVulkanFormat(TextureHeaderHandle header, uint32_t vkFormat);
// An 8-byte BumpData block: the scale and up to 4 order characters (none for
// a null order).
void SetTextureBumpMap(TextureHeaderHandle header, float scale, const char* order);
// Replaces the TextureAtlasCoords block by `count` floats from `data`; a
// count of 0 removes it (containers cannot store a block without data). Null
// data with a count above 0 changes nothing.
void SetTextureAtlas(TextureHeaderHandle header, const float* data, uint32_t count);
// Replaces the CubeMapOrder block by the first (at most 6) characters of
// order; an empty (or null) order removes it.
void SetTextureCubeMapOrder(TextureHeaderHandle header, const char* order);
void SetTextureBorder(TextureHeaderHandle header, uint32_t x, uint32_t y, uint32_t z);

// ---------------------------------------------------------------------------
// Texture headers: meta data

// Copies code, key and size of the block into `block` (0, 0, 0 when absent
// or the header is null). When the block has data, asks `allocator` for
// dataSize bytes, copies the data there, stores the buffer in block->data and
// returns true; the caller owns that buffer. False, with block->data null,
// when the block is absent or empty, or the allocator is null or returns
// null (code, key and size are still filled in then, so a null allocator
// asks for the size alone). False when block is null.
bool GetMetaDataBlock(TextureHeaderHandle header, uint32_t devFOURCC, uint32_t key,
                      MetaDataBlockRecord* block, MetaDataAllocator allocator);
bool TextureHasMetaData(TextureHeaderHandle header, uint32_t devFOURCC, uint32_t key);
// Stores a copy of the block, replacing one under the same code and key.
// False (nothing changed) for a null header or block, a block with a size
// but no data, or when the header's meta-data size would pass 32 bits.
bool AddMetaData(TextureHeaderHandle header, const MetaDataBlockRecord* block);
void RemoveMetaData(TextureHeaderHandle header, uint32_t devFOURCC, uint32_t key);

// ---------------------------------------------------------------------------
// Textures: creation and lifetime

// A texture with a deep copy of the header and a buffer of its data size,
// filled from `data` when given (which must hold at least the data size in
// `dataLength` bytes) and zero-filled when data is null. Null when the header
// is null, the data is too short, or the header describes no data (a width,
// height, depth, MIP count, array member count or face count of 0) or 4 GiB
// or more.
TextureHandle CreateTexture(TextureHeaderHandle header, const uint8_t* data, uint64_t dataLength);
// A texture loaded from a file; null when it cannot be loaded or holds no
// data, or the path is null.
TextureHandle CreateTextureFromFile(const char* filePath);
// A texture from a container image of `length` bytes in memory; null as
// above, and for null data.
TextureHandle CreateTextureFromData(const uint8_t* data, uint64_t length);
// The bytes a complete container image needs as far as its header tells
// (header, meta-data area and data section; of a version-3 BASISU_ETC1S image
// only header and meta data): more than `length` means the image is cut off.
// 4 when fewer than 4 bytes are given (data may then be null); 0 when the
// bytes start no container, or data is null and length 4 or more.
uint64_t GetContainerImageSize(const uint8_t* data, uint64_t length);
// A deep copy of header, meta data and buffer; null for a null texture.
TextureHandle CopyTexture(TextureHandle texture);
void DestroyTexture(TextureHandle texture);
// The texture seen as its header; null for a null texture.
TextureHeaderHandle GetTextureHeader(TextureHandle texture);

// ---------------------------------------------------------------------------
// Textures: data access

// The first byte of a depth slice of a surface; null when an index is out of
// range or the header no longer matches the buffer. Valid until the next
// operation on the texture or its destruction.
uint8_t* GetTextureDataPtr(TextureHandle texture, uint32_t mipLevel, uint32_t arrayMember, uint32_t face,
                           uint32_t zSlice);
// A shared reference to the texture's whole data buffer, for views that must
// outlive a later replacement of the buffer (operations that reshape the
// texture install a new one) or the texture itself. Writes *data and *size
// (the buffer's bytes). Null, with *data null and *size 0, when the texture
// is null or has no buffer or its header no longer matches it, and when data
// or size is null (the other is still written). Each non-null handle must
// be given to ReleaseTextureBuffer exactly once.
TextureBufferHandle RetainTextureBuffer(TextureHandle texture, uint8_t** data, uint64_t* size);
void ReleaseTextureBuffer(TextureBufferHandle buffer);

// Adds a Padding meta-data block (zero bytes) so that the data of a version-3
// container written next starts at a multiple of `padding` (for a power of
// two). Any Padding block is removed first; none is added when no padding is
// needed. A padding below 2 or a null texture does nothing.
void AddPaddingMetaData(TextureHandle texture, uint32_t padding);

// ---------------------------------------------------------------------------
// Textures: saving (the writer is chosen by the file extension). False for a
// null texture or path, and for a path that names no file (empty, ending in
// '/', "." or "..", or an existing folder): nothing is written then.

bool SaveToFile(TextureHandle texture, const char* filePath);
// A legacy (version-2) container for the given VorluneLegacyApi.
bool SaveToLegacyFile(TextureHandle texture, const char* filePath, uint32_t api);
// One 2D surface as a PNG (also without extension), JPEG, BMP, TGA or HDR image.
bool SaveSurfaceToImageFile(TextureHandle texture, const char* filePath, uint32_t mipLevel, uint32_t arrayMember,
                            uint32_t face, uint32_t zSlice);

// ---------------------------------------------------------------------------
// Textures: operations

// Converts the texture to the record's format, channel types and colour space
// (decoding and encoding block formats as needed). A record whose
// sizeOfStruct is neither 44 nor 48 is refused; a 44-byte record means
// maxThreads 0, and a null record or texture fails. On failure the texture is
// unchanged.
bool Transcode(TextureHandle texture, const PackedTranscoderOptions* options);

// Image operations: each calls the texture's method of the same name with
// the arguments unchanged and returns its result. A null texture, or one whose
// header no longer describes its buffer, is refused with false.
//
// Every operation here but Flip and Rotate (CopyChannels and the environment
// maps included) takes only formats whose channels are exactly as wide as the
// channel type: 8 bits for the byte types, 16 for the short types, 32 for the
// integer and float types. Others, 16-bit float channels and packed layouts
// such as 5:6:5 or 10:10:10:2 among them, are refused with false and the
// texture unchanged; a Transcode to 32-bit float channels makes them usable.
// The operations that scale by "the largest value" of a channel type
// (PreMultiplyAlpha, Bleed, GenerateNormalMap, CopyChannels) use the largest
// finite float (about 3.4e38) for float channels, not 1.0.

// Multiplies red, green and blue by alpha (as a fraction of the channel
// type's largest value) in place and sets the premultiplied flag; true at
// once when the flag is set. Otherwise the texture needs red, green, blue and
// alpha channels (luminance + alpha is not enough): false, unchanged,
// without them. Float colours in 0..1 come out almost 0 (1.0 at alpha 1.0
// gives about 2.9e-39).
bool PreMultiplyAlpha(TextureHandle texture);
// Resamples level 0 of every array member and face to the new size
// (VorluneResizeMode 0 Nearest, 1 Linear, 2 Cubic); one MIP level remains.
bool Resize(TextureHandle texture, uint32_t newWidth, uint32_t newHeight, uint32_t newDepth, uint32_t resizeMode);
// Places level 0 at the offset on a new canvas of transparent black.
bool ResizeCanvas(TextureHandle texture, uint32_t newWidth, uint32_t newHeight, uint32_t newDepth, int32_t xOffset,
                  int32_t yOffset, int32_t zOffset);
// Rebuilds the MIP chain from level 0; 0xFFFFFFFF makes the full chain.
bool GenerateMIPMaps(TextureHandle texture, uint32_t filterMode, uint32_t mipMapsToDo);

// Flip and rotate take any uncompressed format of whole-byte texels (packed
// layouts included); axis is a VorluneAxis (0 X, 1 Y, 2 Z), any other fails.
// Mirrors every surface along the axis in place.
bool Flip(TextureHandle texture, uint32_t axis);
// Turns every surface a quarter turn about the axis, exchanging the other two
// dimensions; clockwise as seen looking toward the axis's positive end (for Z
// into the image, x right, y down). On failure the texture is unchanged.
bool Rotate(TextureHandle texture, uint32_t axis, bool clockwise);
// Adds a mirrored border around level 0 of every array member and face; one
// MIP level remains and BorderData records the widths.
bool Border(TextureHandle texture, uint32_t borderX, uint32_t borderY, uint32_t borderZ);

// Gives transparent texels (alpha below 8/255 of the channel type's largest
// value) the mean colour of the opaque texels within 8 texels, in place; 0
// where there are none, as for every texel of float data in 0..1. Needs red,
// green, blue and alpha channels: false, unchanged, without them.
bool Bleed(TextureHandle texture);
// Writes values[k] into channel channels[k] (VorluneChannelName values held
// as int32) of every texel, without scaling or saturation; Luminance and
// Intensity name every channel but alpha. Null arrays with a count above 0
// fail.
bool SetChannels(TextureHandle texture, uint32_t count, const int32_t* channels, const uint32_t* values);
bool SetChannelsFloat(TextureHandle texture, uint32_t count, const int32_t* channels, const float* values);
// Replaces the texture by the RGBA float normal map of the height in its
// first channel, taken as a fraction of the channel type's largest value (so
// float heights in 0..1 give flat normals); channelOrder places x, y, z and h
// (the height, as that fraction) into r, g, b, a and is recorded, lower-cased,
// with fScale as BumpData. A null order fails.
bool GenerateNormalMap(TextureHandle texture, float fScale, const char* channelOrder);
// Replaces every MIP level i from 1 by the grey of each texel (the mean of
// its channels other than alpha, truncated for integer types) in the
// positions of the level's colour, and 0 in the other positions but alpha's:
// red, green, blue, cyan, magenta, yellow for i mod 6 = 0 to 5, so level 1
// is green and level 6 red. Colours go by position in the format, not by
// channel name: positions 0, 1 and 2 play red, green and blue, and a
// position 3 takes the grey for i mod 6 = 3 to 5. Alpha, wherever it
// stands, and level 0 are kept; with alpha first, the levels of i mod 6 = 0
// get no colour. False without a level 1.
bool ColourMIPMaps(TextureHandle texture);

// Turns an equirectangular panorama (width exactly twice the height) into a
// cube map of six (width / 4)-texel faces sampled with the filter
// (VorluneResizeMode 0 Nearest, 1 Linear, 2 Cubic; any other value fails).
bool EquiRectToCubeMap(TextureHandle texture, uint32_t filter);
// Sets channels of `texture` to channels of `source`, which may be the same
// texture: pair j writes the channel destinationChannels[j] of `texture` from
// the channel sourceChannels[j] of `source` (VorluneChannelName values held
// as int32), converting between the two channel types by the ratio of their
// largest values (for float the largest finite float: 1.0 copies into an
// 8-bit channel as 0). Both formats must be uncompressed with every channel as
// wide as the channel type, and both textures must have the same shape.
// Names a side lacks, and pairs whose source yields no value, write nothing.
// Null lists with a count above 0, or a null texture or source, fail. On
// failure `texture` is unchanged.
bool CopyChannels(TextureHandle texture, TextureHandle source, uint32_t count, const int32_t* destinationChannels,
                  const int32_t* sourceChannels);

// Replaces a cube map by its diffuse irradiance (a float cube map with a full
// MIP chain of min(face size, mapSize) texels). Both cube-map filters sum the
// source's texel values as stored, neither scaled to 0..1 nor decoded from
// sRGB, though the result is labelled Linear: Transcode an 8-bit or sRGB
// source to 32-bit float, Linear, first to get radiance.
bool GenerateDiffuseIrradianceCubeMap(TextureHandle texture, uint32_t sampleCount, uint32_t mapSize);

// Replaces a cube map by its GGX-prefiltered specular radiance, one roughness
// per MIP level, the smallest numMipLevelsToDiscard levels left out.
bool GeneratePreFilteredSpecularCubeMap(TextureHandle texture, uint32_t sampleCount, uint32_t mapSize,
                                        uint32_t numMipLevelsToDiscard, bool zeroRoughnessIsExternal);

#ifdef __cplusplus
} // extern "C"

static_assert(sizeof(PackedTranscoderOptions) == 48, "PackedTranscoderOptions is 48 bytes");
static_assert(offsetof(PackedTranscoderOptions, pixelFormat) == 4, "pixelFormat at 4");
static_assert(offsetof(PackedTranscoderOptions, channelType) == 12, "channelType at 12");
static_assert(offsetof(PackedTranscoderOptions, colourspace) == 28, "colourspace at 28");
static_assert(offsetof(PackedTranscoderOptions, quality) == 32, "quality at 32");
static_assert(offsetof(PackedTranscoderOptions, doDither) == 36, "doDither at 36");
static_assert(offsetof(PackedTranscoderOptions, maxRange) == 40, "maxRange at 40");
static_assert(offsetof(PackedTranscoderOptions, maxThreads) == VORLUNE_TRANSCODER_OPTIONS_SIZE_V1,
              "maxThreads begins where the 44-byte form ends");
static_assert(sizeof(TextureOrientationRecord) == 12 && sizeof(OpenGLFormatRecord) == 12, "plain records");
#endif
