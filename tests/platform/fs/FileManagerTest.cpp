/*
 * Runs FileManager against real files in a temporary folder: facts, folder creation, copies,
 * moves, removal, walks, permissions, atomic writes and replacing moves. The copy and move tests
 * build one sample tree with makeTree and pass the result to expectTree, so both functions must
 * change together. Moves between file systems are tried on a second real file system where there
 * is one, and also by making the rename fail with EXDEV. Many tests also check what a refused or
 * stopped call leaves on disk, besides its error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/SparseFile.h"
#include "tests/platform/fs/FsTestUtil.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ScopedFileSystem.h"
#include "tests/support/TempHome.h"

using namespace platform;
using plexo::test::readText;
using plexo::test::writeText;

namespace {

// Gives each test a temporary folder of its own, with at() turning a relative name into a path
// below it. Names such as "a" or "f" can therefore be used again in other tests.
class FileManagerTest : public ::testing::Test {
protected:
    plexo::test::TempDir dir;
    std::string at(const std::string& rel) const { return (dir.path() / rel).string(); }

    // A small tree: a file with a mode and an attribute, a nested folder, a link and a sparse file.
    void makeTree(const std::string& root) {
        // Creating the deepest folder also creates root and root/sub, which the writes below need.
        ASSERT_TRUE(FileManager::createDirectory(root + "/sub/deeper"));
        writeText(root + "/a.txt", "alpha");
        ASSERT_TRUE(FileManager::setPermissions(root + "/a.txt", 0640));
        // The value starts with a NUL byte, so its length 2 is given explicitly. Code that treated
        // it as a C string would store or copy an empty value, and expectTree would notice.
        ASSERT_TRUE(ExtendedAttributes::set(root + "/a.txt", "tag", std::string("\0v", 2)));
        ASSERT_TRUE(ExtendedAttributes::set(root + "/sub", "folder-tag", "f"));
        writeText(root + "/sub/deeper/b.txt", "beta");
        // The target is relative to the folder of the link, so root/sub/link leads to root/a.txt.
        // In a copied tree the same text leads to the copy's own a.txt.
        ASSERT_EQ(::symlink("../a.txt", (root + "/sub/link").c_str()), 0);
        ASSERT_TRUE(SparseFile::create(root + "/sparse.bin", 8 << 20, true));
        // The date comes after the text, because a later write would set it to the current time.
        // The quarter second shows whether a copy keeps more than whole seconds.
        ASSERT_TRUE(FileManager::setModificationDate(root + "/a.txt", 1500000000.25));
    }

    // Compares a tree with what makeTree built. It can be called on the source as well as on a
    // copy, because it changes nothing.
    void expectTree(const std::string& root) {
        EXPECT_EQ(readText(root + "/a.txt"), "alpha");
        EXPECT_EQ(FileManager::permissions(root + "/a.txt").value_or(0), 0640u);
        EXPECT_EQ(ExtendedAttributes::get(root + "/a.txt", "tag").value_or(""), std::string("\0v", 2));
        EXPECT_EQ(ExtendedAttributes::get(root + "/sub", "folder-tag").value_or(""), "f");
        EXPECT_EQ(readText(root + "/sub/deeper/b.txt"), "beta");
        // facts() describes the link itself unless told to follow it, so a copy that had put the
        // target's content here would show up as a file.
        auto link = FileManager::facts(root + "/sub/link");
        ASSERT_TRUE(link);
        EXPECT_EQ(link->type, ItemType::Symlink);
        auto sparse = FileManager::facts(root + "/sparse.bin");
        ASSERT_TRUE(sparse);
        EXPECT_EQ(sparse->size, 8u << 20);
        // The file is 8 MiB long but must occupy less than 1 MiB. A copy that wrote the holes out
        // as zeros would have the right size and content and still fail here.
        EXPECT_LT(sparse->allocatedSize, 1u << 20);
        EXPECT_NEAR(FileManager::facts(root + "/a.txt")->modificationDate, 1500000000.25, 1e-6);
    }
};

}  // namespace

TEST_F(FileManagerTest, FactsDescribeTheItemItself) {
    // std::time drops the fraction of the second, and file times can come from a coarser clock, so
    // two seconds of slack keep the comparisons below from failing by chance.
    const double before = static_cast<double>(std::time(nullptr)) - 2;
    writeText(at("f"), "12345");
    // The hard link is a second name for the same inode, which is why linkCount is expected to be
    // 2. The symbolic link made next does not count.
    ASSERT_EQ(::link(at("f").c_str(), at("hard").c_str()), 0);
    ASSERT_EQ(::symlink("f", at("l").c_str()), 0);
    ASSERT_TRUE(FileManager::createDirectory(at("d")));

    struct stat st;
    ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
    auto f = FileManager::facts(at("f"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, ItemType::File);
    EXPECT_EQ(f->size, 5u);
    EXPECT_EQ(f->fileNumber, st.st_ino);
    EXPECT_EQ(f->linkCount, 2u);
    // st_mode also carries the file type, and the mask 07777 leaves the permission, setuid, setgid
    // and sticky bits that facts() reports.
    EXPECT_EQ(f->mode, st.st_mode & 07777);
    EXPECT_GE(f->modificationDate, before);
    EXPECT_GE(f->creationDate, before);
    EXPECT_GE(f->accessDate, before);

    auto l = FileManager::facts(at("l"));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->type, ItemType::Symlink);
    EXPECT_NE(l->fileNumber, f->fileNumber);
    // With LinkMode::Follow the link "l" gives the inode of "f", while the default mode above gave
    // the link's own.
    EXPECT_EQ(FileManager::facts(at("l"), nullptr, LinkMode::Follow)->fileNumber, f->fileNumber);
    EXPECT_EQ(FileManager::facts(at("d"))->type, ItemType::Directory);
    EXPECT_TRUE(FileManager::isDirectory(at("d")));
    EXPECT_FALSE(FileManager::isDirectory(at("f")));
    EXPECT_TRUE(FileManager::exists(at("l")));

    Error e;
    EXPECT_FALSE(FileManager::facts(at("missing"), &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileReadNoSuchFile));
}

TEST_F(FileManagerTest, CreatesFoldersWithTheirParents) {
    Error e;
    EXPECT_TRUE(FileManager::createDirectory(at("x/y/z"), true, &e)) << e.description();
    EXPECT_TRUE(FileManager::isDirectory(at("x/y/z")));
    EXPECT_TRUE(FileManager::createDirectory(at("x/y"), true));  // already there
    // The flag decides about an existing folder: with parents allowed it counts as success,
    // without them it is FileWriteFileExists. A plain file at the path is an error even with the
    // flag on.
    EXPECT_FALSE(FileManager::createDirectory(at("x/y"), false, &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileWriteFileExists));
    EXPECT_FALSE(FileManager::createDirectory(at("p/q"), false, &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileNoSuchFile));
    writeText(at("file"), "");
    EXPECT_FALSE(FileManager::createDirectory(at("file"), true, &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileWriteFileExists));
    EXPECT_FALSE(FileManager::createDirectory(at("file/below"), true, &e));
}

TEST_F(FileManagerTest, CopiesTreesKeepingModesAttributesLinksAndHoles) {
    makeTree(at("src"));
    Error e;
    ASSERT_TRUE(FileManager::copyItem(at("src"), at("dst"), &e)) << e.description();
    expectTree(at("dst"));
    expectTree(at("src"));
    // A copy onto an existing item is refused. The target must still hold its text afterwards, so
    // nothing may be truncated before the check.
    EXPECT_FALSE(FileManager::copyItem(at("src/a.txt"), at("dst/a.txt"), &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileWriteFileExists));
    EXPECT_EQ(readText(at("dst/a.txt")), "alpha");
}

TEST_F(FileManagerTest, MovesNeverReplaceAndWorkAcrossFileSystems) {
    writeText(at("one"), "1");
    writeText(at("two"), "2");
    Error e;
    EXPECT_FALSE(FileManager::moveItem(at("one"), at("two"), &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileWriteFileExists));
    EXPECT_EQ(readText(at("two")), "2");
    ASSERT_TRUE(FileManager::moveItem(at("one"), at("three")));
    EXPECT_FALSE(FileManager::exists(at("one")));
    EXPECT_EQ(readText(at("three")), "1");
    EXPECT_FALSE(FileManager::moveItem(at("missing"), at("four"), &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileNoSuchFile));

    const std::string other = plexo::test::otherFileSystemFolder(dir.path().string());
    // GTEST_SKIP returns from the test at once, so the checks that need only one file system stand
    // before it.
    if (other.empty()) GTEST_SKIP() << "no second file system here";
    std::string pattern = other + "/plexo-move-XXXXXX";
    // mkdtemp replaces the six X characters in place, which is why pattern is a mutable string and
    // holds the real folder name from here on.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    makeTree(at("tree"));
    ASSERT_TRUE(FileManager::moveItem(at("tree"), pattern + "/tree", &e)) << e.description();
    EXPECT_FALSE(FileManager::exists(at("tree")));
    expectTree(pattern + "/tree");
    // Moving the tree back tries the other direction too, and leaves the folder on the second file
    // system empty.
    ASSERT_TRUE(FileManager::moveItem(pattern + "/tree", at("back"), &e)) << e.description();
    expectTree(at("back"));
    // This folder lies outside dir, so the test removes it itself.
    EXPECT_TRUE(FileManager::removeItem(pattern));
}

// A move across file systems (the rename answers EXDEV) that cannot finish: the source keeps
// or gets back every item, and the complete copy stays.
TEST_F(FileManagerTest, AMoveAcrossFileSystemsThatStopsLeavesTheSourceWhole) {
    using Outcome = FileManager::MoveOutcome;
    struct Case {
        const char* name;
        bool refuseRemoval;       // beforeRemovingSource answers false
        const char* undeletable;  // below the source; empty: every item can go
        Outcome outcome;
    };
    const Case cases[] = {
        {"the removal stops at a nested file", false, "/sub/deeper/b.txt", Outcome::SourceRestored},
        {"the removal is refused", true, "", Outcome::SourceKept},
        {"nothing stops it", false, "", Outcome::Moved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string from = at(std::string("src-") + c.name), to = at(std::string("dst-") + c.name);
        makeTree(from);
        plexo::test::FaultInjectingFileSystem faults;
        plexo::test::ScopedFileSystem installed(faults);
        // Failing the rename with EXDEV is the answer a real move between file systems gets. It
        // sends moveTree to copying and then removing, although both paths are on the same file
        // system here.
        faults.failCall(plexo::test::FileCall::Rename, 1, EXDEV, "\n" + to);
        // The count 0 makes every matching unlink fail, so trying again cannot get past b.txt. By
        // then other items of the source may be gone, and these have to be put back for
        // SourceRestored.
        if (*c.undeletable) faults.failCall(plexo::test::FileCall::Unlink, 0, EPERM, from + c.undeletable);
        Error e;
        EXPECT_EQ(FileManager::moveTree(from, to, &e, [&] { return !c.refuseRemoval; }), c.outcome);
        // The copy must be whole in all three cases, since removal of the source starts only after
        // copying is done.
        expectTree(to);
        if (c.outcome != Outcome::Moved) expectTree(from);
        EXPECT_EQ(FileManager::exists(from), c.outcome != Outcome::Moved);
    }
    // A put-back never replaces what is there.
    makeTree(at("copy"));
    ASSERT_TRUE(FileManager::createDirectory(at("kept/sub")));
    writeText(at("kept/a.txt"), "mine");
    // "kept" already has a.txt and an empty sub. Its a.txt stays as it is, while sub is entered
    // and filled with what it lacks, down to sub/deeper/b.txt.
    ASSERT_TRUE(FileManager::copyMissingItems(at("copy"), at("kept")));
    EXPECT_EQ(readText(at("kept/a.txt")), "mine");
    EXPECT_EQ(readText(at("kept/sub/deeper/b.txt")), "beta");
    EXPECT_TRUE(FileManager::exists(at("kept/sparse.bin")));
}

TEST_F(FileManagerTest, RemovesTreesWithoutFollowingLinks) {
    ASSERT_TRUE(FileManager::createDirectory(at("outside")));
    writeText(at("outside/keep"), "k");
    ASSERT_TRUE(FileManager::createDirectory(at("doomed/inner")));
    writeText(at("doomed/inner/f"), "f");
    // The link inside the doomed folder points to a folder that must survive. Removal has to
    // unlink the link and not descend through it.
    ASSERT_EQ(::symlink(at("outside").c_str(), at("doomed/inner/to-outside").c_str()), 0);

    std::vector<std::string> seen;
    FileManager::setWillRemoveHandler([&](const std::string& p) { seen.push_back(p); });
    Error e;
    EXPECT_TRUE(FileManager::removeItem(at("doomed"), &e)) << e.description();
    // The handler refers to the local vector seen, so it has to be taken out before the test
    // returns; a later removal would otherwise write to a dead object.
    FileManager::setWillRemoveHandler(nullptr);
    EXPECT_FALSE(FileManager::exists(at("doomed")));
    EXPECT_EQ(readText(at("outside/keep")), "k");
    // The handler runs once for the item passed to removeItem, not for the things inside it.
    EXPECT_EQ(seen, std::vector<std::string>{at("doomed")});
}

TEST_F(FileManagerTest, WalksInOrderWithoutFollowingLinks) {
    ASSERT_TRUE(FileManager::createDirectory(at("root/b/skip")));
    ASSERT_TRUE(FileManager::createDirectory(at("root/c")));
    writeText(at("root/a"), "");
    writeText(at("root/b/skip/hidden"), "");
    writeText(at("root/c/x"), "");
    // From root/c the link ".." leads back to root, so a walk that followed links would go round
    // in circles.
    ASSERT_EQ(::symlink("..", at("root/c/loop").c_str()), 0);

    std::vector<std::pair<std::string, int>> visited;
    EXPECT_TRUE(FileManager::walk(at("root"), [&](const std::string& p, const ItemFacts& f, int depth) {
        // Cuts off the root path and the slash after it, so that "root/b/skip" is recorded as
        // "b/skip". Direct children of the root have depth 0.
        visited.emplace_back(p.substr(at("root").size() + 1), depth);
        if (p == at("root/b/skip")) return WalkAction::SkipChildren;
        if (p == at("root/c/loop")) {
            EXPECT_EQ(f.type, ItemType::Symlink);
        }
        return WalkAction::Continue;
    }));
    // Siblings come in name order, and the content of a folder comes straight after it. "b/skip"
    // is listed because SkipChildren applies only to what is below it, and so "b/skip/hidden" is
    // absent.
    const std::vector<std::pair<std::string, int>> expected = {
        {"a", 0}, {"b", 0}, {"b/skip", 1}, {"c", 0}, {"c/loop", 1}, {"c/x", 1}};
    EXPECT_EQ(visited, expected);

    int count = 0;
    EXPECT_FALSE(FileManager::walk(at("root"), [&](const std::string&, const ItemFacts&, int) {
        // Stop on the second item ends the walk there: count stays at 2 and walk returns false.
        return ++count == 2 ? WalkAction::Stop : WalkAction::Continue;
    }));
    EXPECT_EQ(count, 2);

    std::vector<std::string> failed;
    // A root that cannot be read is reported to the second callback with its path and error. The
    // item callback has nothing to visit, and the walk returns false.
    EXPECT_FALSE(FileManager::walk(
        at("nowhere"), [](const std::string&, const ItemFacts&, int) { return WalkAction::Continue; },
        [&](const std::string& p, const Error& e) {
            EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileReadNoSuchFile));
            failed.push_back(p);
            return false;
        }));
    EXPECT_EQ(failed, std::vector<std::string>{at("nowhere")});
}

TEST_F(FileManagerTest, PermissionsAndDates) {
    writeText(at("f"), "x");
    // 0444 takes away the owner's write bit, yet the change to 0777 after it must work, because
    // chmod asks for ownership and not for write permission.
    for (uint32_t mode : {0600u, 0755u, 0444u, 0777u}) {
        ASSERT_TRUE(FileManager::setPermissions(at("f"), mode));
        EXPECT_EQ(FileManager::permissions(at("f")).value_or(0), mode);
    }
    ASSERT_TRUE(FileManager::setModificationDate(at("f"), 1234567890.5));
    EXPECT_NEAR(FileManager::facts(at("f"))->modificationDate, 1234567890.5, 1e-6);
    Error e;
    EXPECT_FALSE(FileManager::setPermissions(at("missing"), 0600, &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileNoSuchFile));
}

TEST_F(FileManagerTest, AtomicWritesReplaceWholeFilesAndLeaveNothingBehind) {
    Error e;
    ASSERT_TRUE(FileManager::writeAtomically(at("settings.plist"), "first", &e)) << e.description();
    EXPECT_EQ(FileManager::contents(at("settings.plist")).value_or(""), "first");
    EXPECT_EQ(FileManager::permissions(at("settings.plist")).value_or(0), 0644u);
    ASSERT_TRUE(FileManager::setPermissions(at("settings.plist"), 0600));
    // The length 7 takes in the NUL after the six letters of "second", so the content must be
    // handled by length.
    ASSERT_TRUE(FileManager::writeAtomically(at("settings.plist"), std::string("second\0", 7)));
    EXPECT_EQ(FileManager::contents(at("settings.plist")).value_or(""), std::string("second\0", 7));
    // An atomic write puts a new file in the place of the old one, so the mode 0600 set above
    // survives only if it is carried over. A file that did not exist before gets 0644.
    EXPECT_EQ(FileManager::permissions(at("settings.plist")).value_or(0), 0600u);

    // Walks the whole folder to show that no staged file is left beside the target.
    std::vector<std::string> names;
    FileManager::walk(dir.path().string(), [&](const std::string& p, const ItemFacts&, int) {
        names.push_back(p);
        return WalkAction::Continue;
    });
    EXPECT_EQ(names, std::vector<std::string>{at("settings.plist")});
}

namespace {
// Counts the symbolic links in /proc/self/fd, one for each open descriptor. The iterator's own
// descriptor is counted too, but equally in both calls, so the comparison holds.
size_t openDescriptors() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.is_symlink() ? 1 : 0;
    return n;
}
}  // namespace

TEST_F(FileManagerTest, ReplacingMovesReleaseTheReplacedFilesAfterwardsAndKeepNoDescriptor) {
    // Releases still pending from earlier work could change the descriptor count later, so they
    // are finished before the starting value is taken.
    FileManager::waitForReplacedFilesReleased();
    const size_t before = openDescriptors();
    // More replacements than may wait for the release thread: the rest are released at once.
    constexpr int kFiles = 600;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        writeText(at(name), std::string(8192, 'o'));
        ASSERT_TRUE(ExtendedAttributes::set(at(name), "mark", std::string(400, 'm')));
        writeText(at(name + ".new"), "new " + std::to_string(i));
    }
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        Error e;
        ASSERT_TRUE(FileManager::moveReplacing(at(name + ".new"), at(name), &e)) << e.description();
        ASSERT_EQ(readText(at(name)), "new " + std::to_string(i));
        // The mark belonged to the replaced file. The new file never had it and must not inherit
        // it.
        EXPECT_FALSE(ExtendedAttributes::get(at(name), "mark"));
    }
    // A refused replacement leaves both items as they were.
    ASSERT_TRUE(FileManager::createDirectory(at("folder/inside")));
    writeText(at("loose"), "loose");
    // A file cannot be renamed over a folder, so the call fails.
    EXPECT_FALSE(FileManager::moveReplacing(at("loose"), at("folder")));
    EXPECT_EQ(readText(at("loose")), "loose");
    EXPECT_TRUE(FileManager::isDirectory(at("folder/inside")));
    // Pending releases have to finish first here as well, or the count could include descriptors
    // that are still about to be closed.
    FileManager::waitForReplacedFilesReleased();
    EXPECT_EQ(openDescriptors(), before);
}
