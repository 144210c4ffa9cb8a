#include "Support/FileTestSupport.h"
#include "Core/FileIO.h"
#include "Texture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace keltexture;
namespace fs = std::filesystem;

namespace
{
std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}
} // namespace

// A save through a symbolic link replaces the file at the end of the links
// and keeps every link; the temporary file goes beside that file.
TEST(SaveFileAtomically, ReplacesTheTargetOfSymbolicLinks)
{
    testsupport::TempFolder folder;
    fs::create_directory(folder.path / "elsewhere");
    const fs::path target = folder.path / "elsewhere" / "real.kel";
    testsupport::WriteFileBytes(target.string(), Bytes("old"));
    fs::create_symlink("elsewhere/real.kel", folder.path / "relative.kel");
    fs::create_symlink(target, folder.path / "absolute.kel");
    fs::create_symlink("relative.kel", folder.path / "chain.kel");
    fs::create_symlink("elsewhere/new.kel", folder.path / "dangling.kel");

    const struct
    {
        const char* link;
        fs::path saved;
    } cases[] = {
        {"relative.kel", target},
        {"absolute.kel", target},
        {"chain.kel", target},
        {"dangling.kel", folder.path / "elsewhere" / "new.kel"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.link);
        const std::string contents = std::string("through ") + c.link;
        ASSERT_TRUE(SaveFileAtomically(folder.File(c.link), Bytes(contents)));
        EXPECT_TRUE(fs::is_symlink(folder.path / c.link));
        EXPECT_EQ(testsupport::ReadFileBytes(c.saved.string()), Bytes(contents));
        EXPECT_EQ(testsupport::ReadFileBytes(folder.File(c.link)), Bytes(contents));
    }
    // No temporary file is left in either folder.
    EXPECT_EQ(folder.List(), (std::vector<std::string>{"absolute.kel", "chain.kel", "dangling.kel", "elsewhere",
                                                       "relative.kel"}));
    std::vector<std::string> inside;
    for (const auto& entry : fs::directory_iterator(folder.path / "elsewhere"))
        inside.push_back(entry.path().filename().string());
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(inside, (std::vector<std::string>{"new.kel", "real.kel"}));

    // Links that lead round in a circle lead nowhere.
    fs::create_symlink("loop-b.kel", folder.path / "loop-a.kel");
    fs::create_symlink("loop-a.kel", folder.path / "loop-b.kel");
    EXPECT_FALSE(SaveFileAtomically(folder.File("loop-a.kel"), Bytes("x")));
    EXPECT_TRUE(fs::is_symlink(folder.path / "loop-a.kel"));
}

// Any atomic replace splits hard links: the saved name gets the new file.
TEST(SaveFileAtomically, SplitsHardLinks)
{
    testsupport::TempFolder folder;
    testsupport::WriteFileBytes(folder.File("a.kel"), Bytes("old"));
    fs::create_hard_link(folder.path / "a.kel", folder.path / "b.kel");
    ASSERT_TRUE(SaveFileAtomically(folder.File("a.kel"), Bytes("new")));
    EXPECT_EQ(testsupport::ReadFileBytes(folder.File("a.kel")), Bytes("new"));
    EXPECT_EQ(testsupport::ReadFileBytes(folder.File("b.kel")), Bytes("old"));
}

namespace
{
// Runs `read` while a thread of its own writes `bytes` into the named pipe at
// `path` and closes it; returns what `read` returned. The writer waits for a
// reader without blocking, so a reader that never opens the pipe fails the
// test instead of hanging it, and a reader that stops early makes its writes
// fail instead of raising SIGPIPE.
template <class Read>
auto ThroughPipe(const std::string& path, const std::vector<uint8_t>& bytes, Read read)
{
    std::atomic<bool> done{false};
    std::thread writer([&] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        int fd = -1;
        while (fd < 0 && !done)
            if ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, 0);
        for (size_t at = 0; at < bytes.size();)
        {
            const ssize_t written = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (written <= 0)
                break;
            at += size_t(written);
        }
        ::close(fd);
    });
    auto result = read();
    done = true;
    writer.join();
    return result;
}
} // namespace

// A character device never ends (/dev/zero) or is no file at all: it is
// refused at once, also behind a link with an image's name. Reading
// /dev/zero up to the size limit used to take a minute and gigabytes.
TEST(ReadWholeFile, RefusesCharacterDevices)
{
    testsupport::TempFolder folder;
    fs::create_symlink("/dev/zero", folder.path / "zero.png");
    for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/null"), folder.File("zero.png")})
    {
        SCOPED_TRACE(path);
        FileBytes bytes;
        EXPECT_FALSE(ReadWholeFile(path, bytes));
        EXPECT_EQ(bytes.data, nullptr);
        EXPECT_TRUE(CKELTexture(path).IsEmpty());
    }
}

// A pipe is read to its end, through as many buffer growths as it takes, and
// refused once it passes the size limit.
TEST(ReadWholeFile, ReadsPipesToTheirEndWithinTheSizeLimit)
{
    testsupport::TempFolder folder;
    const std::string pipe = folder.File("pipe.kel");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct
    {
        size_t size;
        uint64_t maxSize;
        bool reads;
    } cases[] = {
        {0, 100, true}, {1000, 1000, true}, {1000, 999, false}, {300000, MaxLoadedFileSize, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> sent(c.size);
        for (size_t i = 0; i < sent.size(); ++i)
            sent[i] = uint8_t(i * 7 + i / 251);
        FileBytes bytes;
        EXPECT_EQ(ThroughPipe(pipe, sent, [&] { return ReadWholeFile(pipe, bytes, c.maxSize); }), c.reads);
        if (c.reads)
            EXPECT_EQ(std::vector<uint8_t>(bytes.data, bytes.data + bytes.size), sent);
        else
            EXPECT_EQ(bytes.size, 0u);
    }

    // A texture of a few hundred kilobytes loads through the pipe by its name.
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, 200, 300));
    for (uint64_t i = 0; i < texture.GetBufferSize(); ++i)
        texture.GetData()[i] = uint8_t(i * 13 + i / 7);
    std::vector<uint8_t> file;
    ASSERT_TRUE(texture.WriteKELFile(file));
    const CKELTexture loaded = ThroughPipe(pipe, file, [&] { return CKELTexture(pipe); });
    ASSERT_FALSE(loaded.IsEmpty());
    EXPECT_EQ(loaded.width, 300u);
    ASSERT_EQ(loaded.GetBufferSize(), texture.GetBufferSize());
    EXPECT_EQ(0, std::memcmp(loaded.GetData(), texture.GetData(), texture.GetBufferSize()));
}
