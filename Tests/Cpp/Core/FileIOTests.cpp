#include "Support/FileTestSupport.h"
#include "Core/FileIO.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
