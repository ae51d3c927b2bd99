// Changes under a confined root never pass through a symbolic link: a folder swapped for a link
// makes each call fail and leaves the link's target exactly as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <string>

#include "platform/fs/ConfinedRoots.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"
#include "tests/platform/fs/FsTestUtil.h"
#include "tests/support/TempHome.h"

using namespace platform;
using plexo::test::readText;
using plexo::test::writeText;
namespace fs = std::filesystem;

namespace {

// Bytes, mode and user attributes of every item under a folder (links as their target text).
std::string snapshot(const fs::path& folder) {
    // Two of these texts are equal only if paths, modes, file contents and attributes agree, so
    // one string comparison detects a change in any of them.
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st;
        ::lstat(entry.path().c_str(), &st);
        // The mode comes from lstat and so describes a link itself, not what it points to;
        // contents are read for regular files only.
        out += entry.path().string() + " " + std::to_string(st.st_mode) + "\n";
        if (S_ISREG(st.st_mode)) out += readText(entry.path()) + "\n";
        char names[1024];
        ssize_t n = ::llistxattr(entry.path().c_str(), names, sizeof names);
        // The names arrive in one buffer, each ended by a zero byte. "user.mark" takes 10 bytes,
        // so i moves from 0 to 10 and the loop ends there if it is the only name. A failed listing
        // gives -1 and skips the loop.
        for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
            char value[256];
            ssize_t v = ::lgetxattr(entry.path().c_str(), names + i, value, sizeof value);
            // A failed read gives a negative length, which is turned into an empty value so that
            // no uninitialised bytes enter the text.
            out += std::string(names + i) + "=" + std::string(value, v > 0 ? static_cast<size_t>(v) : 0) + "\n";
        }
    }
    return out;
}

// Sets up a confined root and a sibling folder outside it, both inside one temporary directory.
// The order of the fields matters: root and outside are built from dir, and members are
// initialised in the order they are declared.
class ConfinedRootsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "d");
        fs::create_directories(outside / "d");
        writeText((outside / "d/f").string(), "outside");
        ::chmod((outside / "d/f").c_str(), 0644);
        // Gives the outside file an attribute that a stray call could remove or overwrite, which
        // the snapshot would then show.
        ASSERT_EQ(::setxattr((outside / "d/f").c_str(), "user.mark", "o", 1, 0), 0);
        ConfinedRoots::set({root.string()});
    }
    // The list of roots is static state shared by the whole process, so it is emptied before
    // another test runs.
    void TearDown() override { ConfinedRoots::clear(); }
    // Expects a relative path: joining an absolute one with / would discard root. Dot-dot parts
    // are kept as written, which one of the cases below relies on.
    std::string in(const std::string& relative) const { return (root / relative).string(); }

    plexo::test::TempDir dir;
    fs::path root = dir.path() / "root";
    fs::path outside = dir.path() / "outside";
};

}  // namespace

TEST_F(ConfinedRootsTest, RootsAreMatchedByWholeComponents) {
    // Of the three entries one survives: the trailing slash is cut off, while the relative path
    // and "/" are left out.
    ConfinedRoots::set({root.string() + "/", "relative", "/"});
    EXPECT_EQ(ConfinedRoots::all(), std::vector<std::string>{root.string()});
    EXPECT_EQ(ConfinedRoots::rootOf(in("a/b")), root.string());
    // The root itself does not count as lying beneath the root, only items below it do.
    EXPECT_FALSE(ConfinedRoots::rootOf(root.string()));
    // ".../rootx/a" begins with the same characters as ".../root" but is a different folder, so a
    // plain text prefix must not match.
    EXPECT_FALSE(ConfinedRoots::rootOf(root.string() + "x/a"));
    EXPECT_FALSE(ConfinedRoots::rootOf("/elsewhere/a"));
}

TEST_F(ConfinedRootsTest, ChangesBeneathTheRootWorkAsBefore) {
    // This variable hides the namespace alias of the same name, yet fs::exists further down still
    // compiles: a name before :: is looked up among namespaces and types only.
    FileSystem& fs = FileSystem::current();
    // The flag asks for missing parents too: only "d" exists, and both "x" and "y" are created.
    ASSERT_TRUE(FileManager::createDirectory(in("d/x/y"), true));
    ASSERT_TRUE(FileManager::writeAtomically(in("d/x/y/f"), "data"));
    EXPECT_EQ(readText(in("d/x/y/f")), "data");
    EXPECT_TRUE(ExtendedAttributes::set(in("d/x/y/f"), "mark", "1", nullptr, LinkMode::Follow));
    EXPECT_EQ(ExtendedAttributes::get(in("d/x/y/f"), "mark"), "1");
    EXPECT_TRUE(ExtendedAttributes::remove(in("d/x/y/f"), "mark", nullptr, LinkMode::Follow));
    EXPECT_TRUE(FileManager::setPermissions(in("d/x/y/f"), 0400));
    EXPECT_EQ(FileManager::permissions(in("d/x/y/f")), 0400u);
    // The file is read-only by now. Moving and unlinking still work because they need write
    // permission on the folders, not on the file.
    EXPECT_TRUE(FileManager::moveItem(in("d/x/y/f"), in("d/g")));
    EXPECT_EQ(fs.unlink(in("d/g")), 0);
    EXPECT_TRUE(FileManager::removeItem(in("d/x")));
    EXPECT_FALSE(fs::exists(in("d/x")));
}

TEST_F(ConfinedRootsTest, AFolderSwappedForALinkMakesEveryChangeFail) {
    // "d" becomes a link to the outside folder, as another program may do at any moment.
    fs::remove(root / "d");
    // The link replaces a folder in the middle of the path, while "leaf" on the next line is a
    // link as the last component; the two can be resolved by different code and are both tried.
    fs::create_directory_symlink(outside / "d", root / "d");
    fs::create_symlink(outside / "d/f", root / "leaf");
    // And a link further down: "e/inner" leads outside as well.
    fs::create_directories(root / "e");
    // Here the first component is a real folder and only the second is a link, so checking just
    // the first step below the root would not be enough.
    fs::create_directory_symlink(outside / "d", root / "e/inner");
    // Taken before the first call, as the state that all the attempts together must leave
    // unchanged.
    const std::string before = snapshot(outside);
    FileSystem& fs = FileSystem::current();
    // Lies outside the root and is an ordinary file, so a rename or move from it can fail only
    // because of its destination.
    writeText((dir.path() / "staged").string(), "staged");

    // call answers true when the change went through, whatever the wrapped function returns: a
    // descriptor of 0 or more, a result of 0, or true.
    struct Case {
        const char* name;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {"open for writing", [&] { return fs.open(in("d/f"), O_WRONLY | O_TRUNC | O_CLOEXEC) >= 0; }},
        {"create", [&] { return fs.open(in("d/new"), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) >= 0; }},
        {"atomic replace", [&] { return FileManager::writeAtomically(in("d/f"), "x"); }},
        {"rename into", [&] { return fs.rename((dir.path() / "staged").string(), in("d/f")) == 0; }},
        {"move replacing", [&] { return FileManager::moveReplacing((dir.path() / "staged").string(), in("d/f")); }},
        {"folder", [&] { return FileManager::createDirectory(in("d/sub/deeper"), true); }},
        {"unlink", [&] { return fs.unlink(in("d/f")) == 0; }},
        {"remove item", [&] { return FileManager::removeItem(in("d/f")); }},
        {"mark", [&] { return ExtendedAttributes::set(in("d/f"), "readonly", "1", nullptr, LinkMode::Follow); }},
        {"mark removed", [&] { return ExtendedAttributes::remove(in("d/f"), "mark", nullptr, LinkMode::Follow); }},
        {"mode", [&] { return FileManager::setPermissions(in("d/f"), 0444); }},
        {"mark on a link", [&] { return ExtendedAttributes::set(in("leaf"), "readonly", "1", nullptr, LinkMode::Follow); }},
        {"mode of a link", [&] { return FileManager::setPermissions(in("leaf"), 0444); }},
        {"open below a deeper link", [&] { return fs.open(in("e/inner/f"), O_WRONLY | O_TRUNC | O_CLOEXEC) >= 0; }},
        {"mark below a deeper link", [&] { return ExtendedAttributes::set(in("e/inner/f"), "readonly", "1", nullptr, LinkMode::Follow); }},
        {"through dot-dot", [&] { return fs.open(in("../outside/d/f"), O_WRONLY | O_TRUNC | O_CLOEXEC) >= 0; }},
    };
    // Expectations do not stop the loop, so each case is tried and named even after another has
    // failed.
    for (const auto& c : cases) EXPECT_FALSE(c.call()) << c.name;
    // A false result is not enough: a call might empty or alter the target first and then report
    // failure.
    EXPECT_EQ(snapshot(outside), before);
    // Reading is not a change: it may still follow.
    EXPECT_EQ(readText(in("d/f")), "outside");
}
