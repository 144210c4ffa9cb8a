// Basis Universal .basis files: the packed little-endian 77-byte header, the
// 23-byte slice descriptions, their CRC-16 sums, and the walk that spreads a
// file's slices over a texture (building the SupercompressionGlobalData block
// for ETC1S). The reader checks every length and offset against the file and
// the texture's shares before it allocates anything.
#pragma once

#include "Texture.h"

#include <cstdint>
#include <vector>

namespace keltexture
{

constexpr uint32_t BasisHeaderSize = 77;
constexpr uint32_t BasisSliceDescSize = 23;
constexpr uint16_t BasisSignature = 0x4273; // the bytes 's', 'B'
constexpr uint16_t BasisFileVersion = 0x13;
// origWidth and origHeight are 16-bit fields; 24-bit counts and indices.
constexpr uint32_t BasisMaxDimension = 0xFFFF;
constexpr uint32_t BasisMaxCount24 = 0xFFFFFF;

enum class BasisTexFormat : uint8_t
{
    ETC1S = 0,
    UASTC4x4 = 1
};

enum class BasisTexType : uint8_t
{
    Image2D = 0,
    Array2D = 1,
    CubemapArray = 2,
    VideoFrames = 3,
    Volume = 4
};

// basisFlags bits.
constexpr uint16_t BasisFlagETC1S = 0x01;
constexpr uint16_t BasisFlagYFlipped = 0x02;
constexpr uint16_t BasisFlagHasAlphaSlices = 0x04;
constexpr uint16_t BasisFlagUsesGlobalCodebook = 0x08;
constexpr uint16_t BasisFlagSRGB = 0x10;

// sliceFlags bits. An ETC1S slice of a video file without the I-frame bit is
// a P-frame, which only decodes on top of the frame before it. basisu sets
// the I-frame bit on the first frame of a video in either format and leaves
// it clear on the frames after it, but UASTC slices always stand alone: in a
// UASTC file the bit says nothing about how a slice decodes.
constexpr uint8_t BasisSliceHasAlpha = 0x01;
constexpr uint8_t BasisSliceIsIFrame = 0x02;

struct BasisFileHeader
{
    uint16_t signature = BasisSignature;
    uint16_t version = BasisFileVersion;
    uint16_t headerSize = BasisHeaderSize;
    uint16_t headerCRC16 = 0;
    uint32_t dataSize = 0;
    uint16_t dataCRC16 = 0;
    uint32_t totalSlices = 0; // 24 bits
    uint32_t totalImages = 0; // 24 bits
    uint8_t texFormat = 0;
    uint16_t flags = 0;
    uint8_t texType = 0;
    uint32_t usPerFrame = 0; // 24 bits
    uint32_t reserved = 0;
    uint32_t userData0 = 0;
    uint32_t userData1 = 0;
    uint16_t totalEndpoints = 0;
    uint32_t endpointCodebookOffset = 0;
    uint32_t endpointCodebookSize = 0; // 24 bits
    uint16_t totalSelectors = 0;
    uint32_t selectorCodebookOffset = 0;
    uint32_t selectorCodebookSize = 0; // 24 bits
    uint32_t tablesOffset = 0;
    uint32_t tablesSize = 0;
    uint32_t sliceDescOffset = 0;
    uint32_t extendedOffset = 0;
    uint32_t extendedSize = 0;
};

struct BasisSliceDesc
{
    uint32_t imageIndex = 0; // 24 bits
    uint8_t levelIndex = 0;
    uint8_t flags = 0;
    uint16_t origWidth = 0;
    uint16_t origHeight = 0;
    uint16_t numBlocksX = 0;
    uint16_t numBlocksY = 0;
    uint32_t fileOffset = 0;
    uint32_t fileSize = 0;
    uint16_t dataCRC16 = 0;
};

// Why a .basis file was refused, or could not be written.
enum class BasisFileError
{
    None,
    TooShort,             // shorter than the header
    BadSignature,         // signature, version or header size
    HeaderChecksum,       // headerCRC16 does not match
    DataSizeMismatch,     // dataSize is not the bytes after the header
    DataChecksum,         // dataCRC16 does not match
    UnknownFormat,        // texFormat, or its ETC1S flag, is not understood
    UnknownTextureType,   // texType outside 0 to 4
    NoImages,             // no images or no slices
    SectionOutsideFile,   // codebooks, tables or slice descriptions
    GlobalCodebook,       // codebooks kept outside the file (flag or selector bits)
    SliceOutsideFile,     // a slice's bytes pass the end of the file
    BadSliceDescription,  // block counts that do not match the size, empty slices
    SliceOrder,           // slices not in image, level order, missing or left over
    ImageSizeMismatch,    // a slice whose size is not its image's at its level
    AlphaSliceMismatch,   // alpha slices that do not pair with colour slices
    CubemapImageCount,    // a cube-map file whose images are not whole cubes
    PFrame,               // video frames coded against the frame before
    SliceTooLongForShare, // more bytes than the image's share of its surface
    UnsupportedTexture,   // writing: format, shape or size the file cannot hold
    MissingGlobalData,    // writing ETC1S: no or too small global data
};

// CRC-16 with polynomial 0x1021, initial value 0xFFFF, bits most significant
// first, final XOR 0xFFFF (the CRC-16/GENIBUS parameters).
uint16_t ComputeBasisCRC16(const uint8_t* bytes, uint64_t length);

// A .basis file held in memory whose header, sums and sections were checked.
struct BasisFileView
{
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    BasisFileHeader header;
    std::vector<BasisSliceDesc> slices;
};

// Parses the header and slice descriptions and checks the signature, both
// sums, the data size and that every section and slice lies inside the file.
BasisFileError ParseBasisFile(const uint8_t* bytes, uint64_t length, BasisFileView& file);

// Spreads the slices of a parsed file over `texture`, which has its header
// and buffer: member, face, level and depth slice in turn (outermost first),
// one slice per image, or a colour and an alpha slice for ETC1S with alpha.
// For ETC1S it also builds the texture's SupercompressionGlobalData block.
// Every slice is checked (order, image and level, sizes, share) before a byte
// is copied; on failure the texture is unchanged.
BasisFileError CopyBasisFileToTexture(const BasisFileView& file, CKELTexture& texture, uint64_t expectedImages);

// Loads a whole .basis file image into `texture` (left as it was on failure).
BasisFileError LoadBasisFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length);
bool ReadBasisFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length);

// Builds the .basis file of a BASISU_ETC1S or BASISU_UASTC texture into
// `bytes`: the header, the ETC1S codebooks and tables, the slices, then the
// slice descriptions.
BasisFileError BuildBasisFile(const CKELTexture& texture, std::vector<uint8_t>& bytes);

// The texture type, image count, format and format flag of the file a
// BASISU_ETC1S or BASISU_UASTC texture is written as; false for shapes the
// file cannot describe (a volume with MIP levels, members or faces).
bool DescribeBasisTexture(const TextureHeader& texture, BasisFileHeader& header);

// One slice of a file being assembled: its description and its bytes.
struct BasisFileSlice
{
    BasisSliceDesc desc;
    const uint8_t* data;
};

// Lays out a .basis file from a header whose fixed fields, texture type,
// image count, flags and (ETC1S) codebook counts and sizes are set: the
// header, the ETC1S codebooks and tables from `codebooks`, the slices in
// order, then their descriptions. The section offsets, slice offsets, slice
// sums, sizes and both header sums are filled in here.
BasisFileError AssembleBasisFile(BasisFileHeader header, const uint8_t* codebooks,
                                 std::vector<BasisFileSlice>& slices, std::vector<uint8_t>& bytes);

} // namespace keltexture
