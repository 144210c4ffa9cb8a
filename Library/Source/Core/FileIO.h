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
// it, so a large file costs one pass over its bytes. The storage is shared,
// so a texture can keep the part of it that holds its texels.
struct FileBytes
{
    std::shared_ptr<uint8_t[]> storage;
    uint8_t* data = nullptr;
    uint64_t size = 0;
};

// Where a container's texel data probably starts, from the file's first
// `length` bytes (at most FileHeadBytes); 0 when unknown. Only a guess for
// placing the bytes in memory: nothing relies on it being right.
constexpr uint64_t FileHeadBytes = 4096;
using DataOffsetGuess = uint64_t (*)(const uint8_t* head, uint64_t length);

// Texel data is taken over from a file's bytes, rather than copied, from this
// size on and when it starts on this boundary.
constexpr uint64_t MinBorrowedBytes = uint64_t(1) << 20;
constexpr uint64_t BorrowedAlignment = 64;

// While one of these is alive, readers on the same thread may take texel data
// that lies inside `bytes` over with BorrowFileBytes.
class FileBytesLoan
{
public:
    explicit FileBytesLoan(const FileBytes& bytes);
    ~FileBytesLoan();
    FileBytesLoan(const FileBytesLoan&) = delete;
    FileBytesLoan& operator=(const FileBytesLoan&) = delete;

private:
    const FileBytes* previous;
};

// The file's own storage for the `size` bytes at `source`, when a loan on
// this thread holds all of them, they are at least MinBorrowedBytes and start
// on a BorrowedAlignment boundary; else null, and the caller copies them.
std::shared_ptr<uint8_t[]> BorrowFileBytes(const uint8_t* source, uint64_t size);

// Offers huge pages for the whole 2 MiB pages inside a buffer of 4 MiB or
// more (advice only; smaller buffers are left alone). Fresh memory is cleared
// by the system page by page as it is first written: for a file-sized buffer
// that costs far more in 4 KiB pages than copying the file.
void AdviseHugePages(void* memory, uint64_t size);

// Reads the whole file at `path` into `bytes`. False (bytes emptied) when it
// cannot be opened or read, is a folder or a character device, or holds more
// than `maxSize` bytes (a pipe is read until it ends or passes that size).
// With `guess`, a regular file is placed so that the offset it guesses from
// the file's head lands on a BorrowedAlignment boundary.
bool ReadWholeFile(const std::string& path, FileBytes& bytes, uint64_t maxSize = MaxLoadedFileSize,
                   DataOffsetGuess guess = nullptr);

// Whether `path` names a file a save may write: not an empty path, not one
// whose last part is empty (it ends in '/'), "." or "..", and not an existing
// folder (or a symbolic link to one). A save to a path that names no file is
// refused before anything is written.
bool NamesAFile(const std::string& path);

// Writes `size` bytes to `path` through a temporary file in the same folder:
// every write, the flush to disk and the close are checked, then the
// temporary is renamed over the target. On any failure the temporary is
// removed and an existing file at `path` is left as it was. A symbolic link
// at `path` stays: the file it leads to is replaced (made when missing). A
// file with several hard links gets a new file under `path` only. A path
// that names no file (NamesAFile) is refused.
// `tail` (`tailSize` bytes) is written after `bytes`.
bool SaveFileAtomically(const std::string& path, const uint8_t* bytes, uint64_t size, const uint8_t* tail = nullptr,
                        uint64_t tailSize = 0);
inline bool SaveFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return SaveFileAtomically(path, bytes.data(), bytes.size());
}

} // namespace keltexture
