// Read-only tables the library builds once, as it loads, and never destroys
// (Core/NeverDestroyed.h): the container file-format lists, the codec family
// of every compressed format number and the ASTC block footprints.
#pragma once

#include "PixelFormat.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace keltexture
{

struct FileFormat
{
    std::vector<std::string> extensions; // without the full stop
    std::string description;
    std::string filter; // "Description (*.ext1 *.ext2)"

    FileFormat(std::vector<std::string> extensions, std::string description);
};

struct FileFormatList
{
    std::vector<FileFormat> formats;
    std::string filters; // every filter, joined by ";;"

    explicit FileFormatList(std::vector<FileFormat> formats);
};

enum class CodecFamily : uint32_t
{
    None = 0,
    KELTC = 1,     // formats 0-5
    KELTCHDR = 2,  // 55-58
    ETC = 3,       // 6, 22, 23, 24
    EAC = 4,       // 25, 26
    BC1to3 = 5,    // 7-11
    BC4to7 = 6,    // 12-15
    ASTC = 7,      // 27-50
    BasisUniversal = 8, // 51, 52
    YUV = 9,       // 16, 17
    RGBG = 10,     // 20, 21
    OneBit = 11    // 18
};

struct ASTCBlockSize
{
    uint8_t x;
    uint8_t y;
    uint16_t z;
};

const FileFormatList& GetFileFormatList();
const FileFormatList& GetLegacyFileFormatList();
const std::map<uint32_t, CodecFamily>& GetCodecFamilyMap();
const std::map<uint32_t, ASTCBlockSize>& GetASTCBlockSizeMap();

// Family of a format; None for every uncompressed id (upper 32 bits set) and
// for numbers the map does not hold.
CodecFamily GetCodecFamily(PixelType format);
// Block footprint of an ASTC format number; false for any other number.
bool GetASTCBlockSize(PixelType format, ASTCBlockSize& size);

// Builds every table and the global thread pool, and starts the pool's
// workers, in a fixed order. The tables are built at load already, and any
// one that could not be built then is built on its first use, so calling
// this is optional; it never throws.
void InitialiseStartupTables();

} // namespace keltexture
