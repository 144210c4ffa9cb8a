// Loading and saving by file extension. Every reader parses a whole file
// image held in memory and every writer builds the whole file in memory; the
// file system is touched only by ReadWholeFile and SaveFileAtomically.
#include "Containers/BasisFile.h"
#include "Containers/Formats.h"
#include "Core/FileIO.h"
#include "Containers/ImageFile.h"
#include "Texture.h"
#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"
#include "Core/KeptMemory.h"
#include "Core/Utilities.h"

#include <cstring>

#include <stdexcept>
#include <string_view>

namespace keltexture
{

namespace
{
// Fills `texture` from a whole file image; false when the bytes are refused.
using ContainerReader = bool (*)(CKELTexture& texture, const uint8_t* bytes, uint64_t length);
// Builds the whole file into `bytes`; `path` is the file it will be saved as.
using ContainerWriter = bool (*)(const CKELTexture& texture, const std::string& path, std::vector<uint8_t>& bytes);

struct ReaderEntry
{
    std::string_view extension;
    ContainerReader read;
    DataOffsetGuess guess = nullptr;
};
struct WriterEntry
{
    std::string_view extension;
    ContainerWriter write;
    // Whether the writer only appends to its bytes through ByteWriter and
    // never reads them back, so that its texels may be left out of them (see
    // TailDeferral); the Basis writer sums its bytes afterwards.
    bool defersTexels = false;
};

bool ReadKEL(CKELTexture& texture, const uint8_t* bytes, uint64_t length)
{
    return texture.ReadKELFile(bytes, length);
}

// Where the texels of a one-level texture start, read from the file's head
// (see DataOffsetGuess): after the version-3 header and its meta data; after
// the KTX 1.1 key/value data and the first imageSize field; at the first
// level of the KTX 2.0 level index; after the DDS header and its DX10
// extension.
uint64_t GuessKELDataOffset(const uint8_t* head, uint64_t length)
{
    return length < TextureHeaderSize ? 0 : TextureHeaderSize + LoadU32(head + TextureHeaderSize - 4);
}

uint64_t GuessKTXDataOffset(const uint8_t* head, uint64_t length)
{
    constexpr uint64_t KTX1HeadBytes = 64, KTX2LevelIndex = 80;
    if (length >= KTX1HeadBytes && head[5] == '1')
        return KTX1HeadBytes + LoadU32(head + KTX1HeadBytes - 4) + 4;
    if (length >= KTX2LevelIndex + 8 && head[5] == '2')
        return LoadU64(head + KTX2LevelIndex);
    return 0;
}

uint64_t GuessDDSDataOffset(const uint8_t* head, uint64_t length)
{
    constexpr uint64_t Header = 4 + 124, FourCC = 84, DX10Extension = 20;
    const bool dx10 = length >= FourCC + 4 && std::memcmp(head + FourCC, "DX10", 4) == 0;
    return Header + (dx10 ? DX10Extension : 0);
}

bool WriteKEL(const CKELTexture& texture, const std::string&, std::vector<uint8_t>& bytes)
{
    return texture.WriteKELFile(bytes);
}

bool WriteKTX1(const CKELTexture& texture, const std::string&, std::vector<uint8_t>& bytes)
{
    return texture.WriteKTX1File(bytes);
}

bool WriteKTX2(const CKELTexture& texture, const std::string&, std::vector<uint8_t>& bytes)
{
    return texture.WriteKTX2File(bytes);
}

bool WriteDDS(const CKELTexture& texture, const std::string&, std::vector<uint8_t>& bytes)
{
    return texture.WriteDDSFile(bytes);
}

bool WriteASTC(const CKELTexture& texture, const std::string&, std::vector<uint8_t>& bytes)
{
    return texture.WriteASTCFile(bytes);
}

bool WriteBasis(const CKELTexture& texture, const std::string&, std::vector<uint8_t>& bytes)
{
    return texture.WriteBasisFile(bytes);
}

// The array is named after the file: its name without folders, cut before
// its first full stop.
bool WriteCHeader(const CKELTexture& texture, const std::string& path, std::vector<uint8_t>& bytes)
{
    const std::string name = GetFileName(path);
    return texture.WriteCHeaderFile(bytes, name.substr(0, name.find('.')));
}

// Readers by lower-cased extension. Extensions listed without a reader name
// container formats the library cannot read: their files are refused, not
// handed to the image decoder. Every unlisted extension goes to the decoder.
constexpr ReaderEntry Readers[] = {
    {"kel", ReadKEL, GuessKELDataOffset}, {"ktx", ReadKTXFile, GuessKTXDataOffset},
    {"ktx2", ReadKTXFile, GuessKTXDataOffset}, {"astc", ReadASTCFile}, {"basis", ReadBasisFile},
    {"dds", ReadDDSFile, GuessDDSDataOffset},
};

// Writers by lower-cased extension; listed without a writer: cannot be saved.
// Every unlisted extension saves the version-3 container with ".kel" appended.
constexpr WriterEntry Writers[] = {
    {"kel", WriteKEL, true}, {"ktx", WriteKTX1, true}, {"ktx2", WriteKTX2, true}, {"astc", WriteASTC, true},
    {"basis", WriteBasis}, {"dds", WriteDDS, true}, {"h", WriteCHeader},
};

// Bytes beyond texels and meta data that a container's headers usually take.
constexpr uint64_t SaveHeadroom = 65536;

template <class Entry, size_t N>
const Entry* FindEntry(const Entry (&table)[N], const std::string& extension)
{
    for (const Entry& entry : table)
        if (entry.extension == extension)
            return &entry;
    return nullptr;
}
} // namespace

CKELTexture::CKELTexture(const std::string& filePath)
{
    const ReaderEntry* entry = FindEntry(Readers, ToLowerCase(GetFileExtension(filePath, "")));
    if (entry != nullptr && entry->read == nullptr)
        return;
    FileBytes bytes;
    if (!ReadWholeFile(filePath, bytes, MaxLoadedFileSize, entry != nullptr ? entry->guess : nullptr))
        return;
    // A reader that fails leaves the texture empty, never half filled. Texel
    // data found whole in the file's bytes is kept there, not copied.
    CKELTexture loaded;
    const FileBytesLoan loan(bytes);
    const bool read = entry != nullptr ? entry->read(loaded, bytes.data, bytes.size)
                                       : ReadImageFile(loaded, bytes.data, bytes.size);
    if (read && !loaded.IsEmpty())
        *this = std::move(loaded);
}

bool CKELTexture::SaveToFile(const std::string& filePath) const
{
    // A path that names no file (a folder's) is refused before ".kel" is
    // appended to it, which would make it name a hidden file in the folder.
    if (!NamesAFile(filePath))
        return false;
    const WriterEntry* entry = FindEntry(Writers, ToLowerCase(GetFileExtension(filePath, "")));
    if (entry != nullptr && entry->write == nullptr)
        return false;
    const std::string target = entry != nullptr ? filePath : filePath + ".kel";
    const ContainerWriter write = entry != nullptr ? entry->write : WriteKEL;
    const bool defersTexels = entry == nullptr || entry->defersTexels;
    // Room for the texels and the usual headers and meta data, offered huge
    // pages; a writer that needs more grows it (ByteWriter). As large as the
    // texture, it is had as working memory: it waits while room is handed over
    // to the ASTC kit on another thread, and what the library keeps for reuse
    // is given back when it cannot be had (Core/KeptMemory.h).
    std::vector<uint8_t> bytes;
    ReserveWorkingMemory(bytes, size_t(GetBufferSize() + metaDataSize + SaveHeadroom));
    AdviseHugePages(bytes.data(), bytes.capacity());
    // Texels a container writes last go from the texture to the file without
    // a copy in between.
    DeferredTail tail;
    try
    {
        const TailDeferral deferral(defersTexels ? &bytes : nullptr, tail);
        if (!write(*this, target, bytes))
            return false;
    }
    catch (const std::runtime_error&)
    {
        return false;
    }
    return SaveFileAtomically(target, bytes.data(), bytes.size(), tail.data, tail.size);
}

} // namespace keltexture
