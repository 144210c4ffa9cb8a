// Loading and saving by file extension. Every reader parses a whole file
// image held in memory and every writer builds the whole file in memory; the
// file system is touched only by ReadWholeFile and SaveFileAtomically.
#include "Containers/BasisFile.h"
#include "Containers/Formats.h"
#include "Core/FileIO.h"
#include "Containers/ImageFile.h"
#include "Texture.h"
#include "Core/Utilities.h"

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
};
struct WriterEntry
{
    std::string_view extension;
    ContainerWriter write;
};

bool ReadKEL(CKELTexture& texture, const uint8_t* bytes, uint64_t length)
{
    return texture.ReadKELFile(bytes, length);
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
    {"kel", ReadKEL}, {"ktx", ReadKTXFile}, {"ktx2", ReadKTXFile}, {"astc", ReadASTCFile}, {"basis", ReadBasisFile},
    {"dds", ReadDDSFile},
};

// Writers by lower-cased extension; listed without a writer: cannot be saved.
// Every unlisted extension saves the version-3 container with ".kel" appended.
constexpr WriterEntry Writers[] = {
    {"kel", WriteKEL}, {"ktx", WriteKTX1}, {"ktx2", WriteKTX2}, {"astc", WriteASTC},
    {"basis", WriteBasis}, {"dds", WriteDDS}, {"h", WriteCHeader},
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
    if (!ReadWholeFile(filePath, bytes))
        return;
    // A reader that fails leaves the texture empty, never half filled.
    CKELTexture loaded;
    const bool read = entry != nullptr ? entry->read(loaded, bytes.data.get(), bytes.size)
                                       : ReadImageFile(loaded, bytes.data.get(), bytes.size);
    if (read && !loaded.IsEmpty())
        *this = std::move(loaded);
}

bool CKELTexture::SaveToFile(const std::string& filePath) const
{
    const WriterEntry* entry = FindEntry(Writers, ToLowerCase(GetFileExtension(filePath, "")));
    if (entry != nullptr && entry->write == nullptr)
        return false;
    const std::string target = entry != nullptr ? filePath : filePath + ".kel";
    const ContainerWriter write = entry != nullptr ? entry->write : WriteKEL;
    // Room for the texels and the usual headers and meta data, offered huge
    // pages; a writer that needs more grows it.
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(GetBufferSize() + metaDataSize + SaveHeadroom));
    AdviseHugePages(bytes.data(), bytes.capacity());
    try
    {
        if (!write(*this, target, bytes))
            return false;
    }
    catch (const std::runtime_error&)
    {
        return false;
    }
    return SaveFileAtomically(target, bytes);
}

} // namespace keltexture
