// Test support for the block codecs: images read through Pillow, DDS files
// written around raw blocks, and Pillow as an independent DDS decoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlunetest
{

using Bytes = std::vector<uint8_t>;

struct RGBAImage
{
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes rgba; // width x height x 4, rows top to bottom
};

// A file path inside this process's scratch folder; the file is removed when
// the object goes.
class ScratchFile
{
public:
    explicit ScratchFile(const std::string& suffix);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
};

Bytes ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);

// Runs the test interpreter on a script with arguments; true on exit code 0.
bool RunPython(const std::string& script, const std::vector<std::string>& arguments);

// An image file from the test data folder as RGBA8 (empty on failure).
RGBAImage LoadTestImage(const std::string& name);

// DDS file around the blocks of one 2D surface: a legacy FourCC ("DXT1",
// "ATI2", ...) or, with dxgiFormat not 0, the DX10 extension header.
Bytes MakeDDS(const Bytes& blocks, uint32_t width, uint32_t height, const char* fourCC, uint32_t dxgiFormat = 0);

// A DDS file decoded by Pillow: its mode's channels per texel (L: 1, RGB: 3,
// RGBA: 4) in `channels`; empty on failure.
Bytes DecodeWithPillow(const Bytes& dds, uint32_t& channels);

} // namespace vorlunetest
