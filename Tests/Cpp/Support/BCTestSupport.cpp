/*
 * Loads test images and decodes DDS files by running a Python interpreter with Pillow, so results
 * come from a decoder outside the library. Every ScratchFile path lies in one per-process folder,
 * which is created on first use and removed with its contents when the process ends; each
 * ScratchFile also deletes its own file when destroyed. LoadTestImage and DecodeWithPillow write
 * their input to scratch files, run a short script whose output begins with a small header, and
 * parse that header back. MakeDDS builds the DDS bytes that DecodeWithPillow reads.
 */
#include "Support/BCTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace vorlunetest
{

namespace
{

// This process's scratch folder, removed with whatever is left in it when the
// process ends.
struct ScratchFolderOwner
{
    std::filesystem::path path;

    ScratchFolderOwner()
    {
        // The process id keeps test processes running in parallel out of each other's folders.
        path = std::filesystem::temp_directory_path() / ("vorlune-tests-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
    }
    ~ScratchFolderOwner()
    {
        // The error_code overload keeps a failed removal from throwing in a destructor at exit.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& ScratchFolder()
{
    // A function-local static is built once, on first call, and destroyed at exit, which removes
    // the folder.
    static const ScratchFolderOwner folder;
    return folder.path;
}

// Writes little-endian: 0x01020304 becomes bytes 04 03 02 01. The caller must have offset + 4
// within the vector.
void Put32(Bytes& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = uint8_t(value >> (8 * i));
}

// Single-quotes for the shell: each ' becomes '\'' (close, escaped quote, reopen), so it's becomes
// 'it'\''s'.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
    {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

} // namespace

ScratchFile::ScratchFile(const std::string& suffix)
{
    // The atomic counter gives distinct names across threads (f0.dds, f1.raw, ...); only the path
    // is made here, not the file.
    static std::atomic<uint32_t> counter{0};
    std::string name = "f";
    name += std::to_string(counter++);
    name += suffix;
    path = ScratchFolder() / name;
}

ScratchFile::~ScratchFile()
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

Bytes ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // Reads the whole file; a missing file yields an empty vector.
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool RunPython(const std::string& script, const std::vector<std::string>& arguments)
{
    std::string command = Quote(VORLUNE_TEST_PYTHON);
    command += " -c ";
    command += Quote(script);
    for (const std::string& argument : arguments)
    {
        command += ' ';
        command += Quote(argument);
    }
    // True only when the shell reports exit status 0.
    return std::system(command.c_str()) == 0;
}

RGBAImage LoadTestImage(const std::string& name)
{
    ScratchFile raw(".raw");
    const std::string script =
        "import sys, struct\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGBA')\n"
        "open(sys.argv[2], 'wb').write(struct.pack('<II', *im.size) + im.tobytes())\n";
    RGBAImage image;
    if (!RunPython(script, {std::string(VORLUNE_TEST_DATA_DIR) + "/" + name, raw.Path().string()}))
        return image;
    Bytes bytes = ReadFileBytes(raw.Path());
    if (bytes.size() < 8)
        return image;
    std::memcpy(&image.width, bytes.data(), 4);
    std::memcpy(&image.height, bytes.data() + 4, 4);
    image.rgba.assign(bytes.begin() + 8, bytes.end());
    // A 3 x 2 image needs 24 bytes after the header; on any mismatch the image is reset to empty,
    // which callers treat as failure.
    if (image.rgba.size() != uint64_t(image.width) * image.height * 4)
        image = {};
    return image;
}

Bytes MakeDDS(const Bytes& blocks, uint32_t width, uint32_t height, const char* fourCC, uint32_t dxgiFormat)
{
    // The 4-byte magic plus the 124-byte header make 128; the DX10 extension adds 20.
    const size_t headerSize = 128 + (dxgiFormat ? 20 : 0);
    Bytes dds(headerSize, 0);
    std::memcpy(dds.data(), "DDS ", 4);
    Put32(dds, 4, 124);
    Put32(dds, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000); // caps, height, width, pixel format, linear size
    Put32(dds, 12, height);
    Put32(dds, 16, width);
    // The linear size field holds the byte count of all the blocks.
    Put32(dds, 20, uint32_t(blocks.size()));
    Put32(dds, 76, 32);  // pixel format size
    Put32(dds, 80, 0x4); // DDPF_FOURCC
    std::memcpy(dds.data() + 84, dxgiFormat ? "DX10" : fourCC, 4);
    Put32(dds, 108, 0x1000); // DDSCAPS_TEXTURE
    if (dxgiFormat)
    {
        Put32(dds, 128, dxgiFormat);
        Put32(dds, 132, 3); // 2D texture
        Put32(dds, 140, 1); // array size
    }
    dds.insert(dds.end(), blocks.begin(), blocks.end());
    return dds;
}

Bytes DecodeWithPillow(const Bytes& dds, uint32_t& channels)
{
    ScratchFile in(".dds"), out(".raw");
    WriteFileBytes(in.Path(), dds);
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "im.load()\n"
        "open(sys.argv[2], 'wb').write(bytes([len(im.getbands())]) + im.tobytes())\n";
    if (!RunPython(script, {in.Path().string(), out.Path().string()}))
        return {};
    Bytes bytes = ReadFileBytes(out.Path());
    if (bytes.empty())
        return {};
    // The first output byte is the band count; channels is written only on success.
    channels = bytes[0];
    bytes.erase(bytes.begin());
    return bytes;
}

} // namespace vorlunetest
