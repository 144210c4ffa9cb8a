#include "Core/FileIO.h"

#include "Core/ByteWriter.h"

#include "Texture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keltexture
{

namespace
{
// Closes a descriptor when it goes out of scope (unless released first).
struct FileDescriptor
{
    int fd = -1;
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Closes now and reports whether the close succeeded.
    bool Close()
    {
        const int result = ::close(fd);
        fd = -1;
        return result == 0;
    }
};

// One read or write call moves at most this much, well inside ssize_t.
constexpr size_t MaxTransfer = size_t(1) << 30;

bool WriteAll(int fd, const uint8_t* bytes, uint64_t size)
{
    while (size > 0)
    {
        const size_t chunk = size > MaxTransfer ? MaxTransfer : size_t(size);
        const ssize_t written = ::write(fd, bytes, chunk);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= uint64_t(written);
    }
    return true;
}

// The folder part of a path, with its trailing slash ("" for a bare name).
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Links followed before a save gives up, as the system gives up on a loop.
constexpr int MaxLinksFollowed = 40;

// The file a save through `path` must replace: `path` itself, or, when it is
// a symbolic link, the file the chain of links ends at (which need not exist
// yet). False for a chain that loops or cannot be read.
bool ResolveSaveTarget(const std::string& path, std::string& target)
{
    target = path;
    for (int followed = 0; followed <= MaxLinksFollowed; ++followed)
    {
        struct stat status = {};
        if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return true;
        std::string link(size_t(status.st_size > 0 ? status.st_size : 0) + 256, '\0');
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length <= 0 || size_t(length) >= link.size())
            return false;
        link.resize(size_t(length));
        target = link[0] == '/' ? link : FolderOf(target) + link;
    }
    return false;
}
} // namespace

void AdviseHugePages(void* memory, uint64_t size)
{
    constexpr uintptr_t HugePage = uintptr_t(2) << 20;
    if (memory == nullptr || size < 2 * HugePage)
        return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(memory) + HugePage - 1) & ~(HugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + size) & ~(HugePage - 1);
    if (end > start)
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

namespace
{
// A calling thread may first touch these when memory has run short; the
// initial-exec model keeps them in the storage the thread gets when it
// starts, never allocated on that first touch (see TaskDepth in
// ThreadPool.cpp).
[[gnu::tls_model("initial-exec")]] thread_local const FileBytes* loanedBytes = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local DeferredTail* deferredTail = nullptr;

// `count` bytes of storage `shift` bytes into a texture-sized buffer: large
// ones are fresh pages on a 2 MiB boundary, offered huge pages.
void AllocateFileStorage(FileBytes& bytes, uint64_t count, uint64_t shift)
{
    bytes.storage = CKELTexture::AllocateBuffer(count + shift, false);
    bytes.data = bytes.storage.get() + shift;
}
} // namespace

TailDeferral::TailDeferral(const std::vector<uint8_t>* target, DeferredTail& tail) : previous(deferredTail)
{
    tail = DeferredTail{target, nullptr, 0};
    deferredTail = &tail;
}

TailDeferral::~TailDeferral()
{
    deferredTail = previous;
}

DeferredTail* TailDeferral::For(const std::vector<uint8_t>& target)
{
    return deferredTail != nullptr && deferredTail->target == &target ? deferredTail : nullptr;
}

FileBytesLoan::FileBytesLoan(const FileBytes& bytes) : previous(loanedBytes)
{
    loanedBytes = &bytes;
}

FileBytesLoan::~FileBytesLoan()
{
    loanedBytes = previous;
}

std::shared_ptr<uint8_t[]> BorrowFileBytes(const uint8_t* source, uint64_t size)
{
    const FileBytes* bytes = loanedBytes;
    if (bytes == nullptr || source == nullptr || size < MinBorrowedBytes ||
        reinterpret_cast<uintptr_t>(source) % BorrowedAlignment != 0 || source < bytes->data ||
        uint64_t(source - bytes->data) > bytes->size || size > bytes->size - uint64_t(source - bytes->data))
        return nullptr;
    return std::shared_ptr<uint8_t[]>(bytes->storage, const_cast<uint8_t*>(source));
}

bool ReadWholeFile(const std::string& path, FileBytes& bytes, uint64_t maxSize, DataOffsetGuess guess)
{
    bytes = FileBytes();
    // A character device (a terminal, /dev/zero, /dev/urandom) is no file:
    // it may never end, and merely opening one can wait on hardware. It is
    // refused before it is opened, and checked again once it is.
    struct stat status = {};
    if (::stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode))
        return false;
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        return false;
    if (::fstat(file.fd, &status) != 0 || S_ISDIR(status.st_mode) || S_ISCHR(status.st_mode))
        return false;

    // A regular file is read in one go (one byte extra to see its end);
    // anything else (a pipe) grows the buffer as bytes arrive, doubling it,
    // so the memory held stays within a small multiple of the bytes read.
    uint64_t capacity = 65536;
    uint64_t shift = 0;
    if (S_ISREG(status.st_mode))
    {
        if (uint64_t(status.st_size) > maxSize)
            return false;
        capacity = uint64_t(status.st_size) + 1;
        uint8_t head[FileHeadBytes];
        const ssize_t got = guess != nullptr ? ::pread(file.fd, head, sizeof(head), 0) : 0;
        if (got > 0)
            shift = (BorrowedAlignment - guess(head, uint64_t(got)) % BorrowedAlignment) % BorrowedAlignment;
    }
    capacity = capacity > maxSize + 1 ? maxSize + 1 : capacity;
    AllocateFileStorage(bytes, capacity, shift);
    uint64_t used = 0;
    for (;;)
    {
        if (used == capacity)
        {
            if (used > maxSize)
                break;
            const uint64_t grown = used * 2 > maxSize + 1 ? maxSize + 1 : used * 2;
            FileBytes larger;
            AllocateFileStorage(larger, grown, 0);
            std::memcpy(larger.data, bytes.data, size_t(used));
            bytes = std::move(larger);
            capacity = grown;
        }
        const uint64_t room = capacity - used;
        const ssize_t got = ::read(file.fd, bytes.data + used, room > MaxTransfer ? MaxTransfer : size_t(room));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            bytes = FileBytes();
            return false;
        }
        if (got == 0)
            break;
        used += uint64_t(got);
    }
    if (used > maxSize)
    {
        bytes = FileBytes();
        return false;
    }
    bytes.size = used;
    return true;
}

bool NamesAFile(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    struct stat status = {};
    return !name.empty() && name != "." && name != ".." &&
           !(::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
}

bool SaveFileAtomically(const std::string& path, const uint8_t* bytes, uint64_t size, const uint8_t* tail,
                        uint64_t tailSize)
{
    // Saving through a symbolic link replaces the file it points to and keeps
    // the link; replacing the link itself would leave its target stale.
    std::string target;
    if (!NamesAFile(path) || (bytes == nullptr && size != 0) || (tail == nullptr && tailSize != 0) ||
        !ResolveSaveTarget(path, target))
        return false;

    // A fresh name beside the target, so that the final rename stays on one
    // file system. O_EXCL makes sure no existing file is ever opened.
    const std::string folder = FolderOf(target);
    std::random_device entropy;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt)
    {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), ".vorlune-%08x%08x.tmp", unsigned(entropy()), unsigned(entropy()));
        temporary = folder + suffix;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    FileDescriptor file(fd);

    // Replacing a file keeps its permission bits (best effort).
    struct stat existing = {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        (void)::fchmod(file.fd, existing.st_mode & 07777);

    const bool written = WriteAll(file.fd, bytes, size) && WriteAll(file.fd, tail, tailSize) && ::fsync(file.fd) == 0;
    const bool closed = file.Close();
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace keltexture
