// Whole-file reading and atomic file saving. Readers parse from memory, so a
// file and a memory image run the same code; writers build their bytes first
// and save them in one step, so a failed save leaves nothing behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keltexture
{

// Largest file the loaders read into memory: a 4 GiB data section plus up to
// 4 GiB of meta data and headers.
constexpr uint64_t MaxLoadedFileSize = 2 * 0xFFFFFFFFull + 4096;

// A file's bytes as read: storage that is not cleared before the read fills
// it, so a large file costs one pass over its bytes.
struct FileBytes
{
    std::unique_ptr<uint8_t[]> data;
    uint64_t size = 0;
};

// Offers huge pages for the whole 2 MiB pages inside a buffer of 4 MiB or
// more (advice only; smaller buffers are left alone). Fresh memory is cleared
// by the system page by page as it is first written: for a file-sized buffer
// that costs far more in 4 KiB pages than copying the file.
void AdviseHugePages(void* memory, uint64_t size);

// Reads the whole file at `path` into `bytes`. False (bytes emptied) when it
// cannot be opened or read, or holds more than `maxSize` bytes.
bool ReadWholeFile(const std::string& path, FileBytes& bytes, uint64_t maxSize = MaxLoadedFileSize);

// Writes `size` bytes to `path` through a temporary file in the same folder:
// every write, the flush to disk and the close are checked, then the
// temporary is renamed over the target. On any failure the temporary is
// removed and an existing file at `path` is left as it was. A symbolic link
// at `path` stays: the file it leads to is replaced (made when missing). A
// file with several hard links gets a new file under `path` only.
bool SaveFileAtomically(const std::string& path, const uint8_t* bytes, uint64_t size);
inline bool SaveFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return SaveFileAtomically(path, bytes.data(), bytes.size());
}

} // namespace keltexture
