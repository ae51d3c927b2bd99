/*
 * Tests the replaceable FileSystem layer under FileManager, and the fault-injecting wrapper used
 * to make single calls fail. The fixture installs a wrapper for the process, so FileManager calls
 * pass through it and are counted, while writeText and readText use standard streams and go round
 * it. The tests arm a fault, make a FileManager call, and then check the error, the old content
 * and the number of entries in the folder. Others cover a file system installed for one thread,
 * the loss of unsynced data, and several threads sharing one wrapper.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"
#include "tests/platform/fs/FsTestUtil.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ScopedFileSystem.h"
#include "tests/support/TempHome.h"

using namespace platform;
using plexo::test::FaultInjectingFileSystem;
using plexo::test::FileCall;
using plexo::test::ScopedFileSystem;
using plexo::test::readText;
using plexo::test::writeText;
namespace fs = std::filesystem;

namespace {

// Member order matters: faults is built before installed, which refers to it, and is destroyed
// after it. The wrapper therefore outlives its installation.
class FileSystemTest : public ::testing::Test {
protected:
    plexo::test::TempDir dir;
    FaultInjectingFileSystem faults;
    ScopedFileSystem installed{faults};
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
    // Counts direct children only, which is enough to notice a staged file left beside its target.
    size_t entryCount() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), {})); }
};

}  // namespace

TEST_F(FileSystemTest, FailsTheNthWriteOnlyAndLeavesTheOldContent) {
    for (auto name : {"a", "b", "c"}) writeText(path(name), "old");
    // Each atomic write here makes one Write call, so the second one belongs to "b". The setup
    // with writeText is not counted, which is why the total at the end is 3.
    faults.failCall(FileCall::Write, 2, ENOSPC);
    Error error;
    EXPECT_TRUE(FileManager::writeAtomically(path("a"), "new a"));
    EXPECT_FALSE(FileManager::writeAtomically(path("b"), "new b", &error));
    EXPECT_EQ(FileError::posixCode(error), ENOSPC);
    EXPECT_TRUE(FileManager::writeAtomically(path("c"), "new c"));
    EXPECT_EQ(readText(path("a")), "new a");
    EXPECT_EQ(readText(path("b")), "old");
    EXPECT_EQ(readText(path("c")), "new c");
    EXPECT_EQ(entryCount(), 3u) << "no staged file is left behind";
    EXPECT_EQ(faults.calls(FileCall::Write), 3);
}

TEST_F(FileSystemTest, EachKindFailsTheCallerWithItsError) {
    writeText(path("item"), "old");
    struct Case {
        FileCall kind;
        std::function<bool(Error*)> call;
    };
    const std::vector<Case> cases = {
        {FileCall::Open, [&](Error* e) { return FileManager::writeAtomically(path("item"), "new", e); }},
        {FileCall::Fsync, [&](Error* e) { return FileManager::writeAtomically(path("item"), "new", e); }},
        {FileCall::Rename, [&](Error* e) { return FileManager::writeAtomically(path("item"), "new", e); }},
        {FileCall::Rename, [&](Error* e) { return FileManager::moveItem(path("item"), path("moved"), e); }},
        {FileCall::Unlink, [&](Error* e) { return FileManager::removeItem(path("item"), e); }},
        {FileCall::SetXattr, [&](Error* e) { return ExtendedAttributes::set(path("item"), "tag", "v", e); }},
        {FileCall::Stat, [&](Error* e) { return FileManager::facts(path("item"), e).has_value(); }},
        {FileCall::List, [&](Error* e) { return FileManager::contentsOfDirectory(dir.path().string(), e).has_value(); }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Counting starts when the fault is set. Rename shows this: it is failed in two cases one
        // after the other, both times with 1, and each time the next rename is the one that fails.
        faults.failCall(cases[i].kind, 1, EIO);
        Error error;
        EXPECT_FALSE(cases[i].call(&error)) << "case " << i;
        EXPECT_EQ(FileError::posixCode(error), EIO) << "case " << i;
        EXPECT_EQ(readText(path("item")), "old") << "case " << i;
        // One entry means that neither a staged file nor the target "moved" was left behind by the
        // failed call.
        EXPECT_EQ(entryCount(), 1u) << "case " << i;
    }
    EXPECT_FALSE(ExtendedAttributes::get(path("item"), "tag"));
    // A fired fault is spent: the same calls now succeed.
    EXPECT_TRUE(ExtendedAttributes::set(path("item"), "tag", "v"));
    EXPECT_TRUE(FileManager::writeAtomically(path("item"), "new"));
    EXPECT_EQ(readText(path("item")), "new");
}

// A file system installed for one thread serves that thread only; the process's one serves the
// others, and FileSystem::process() reaches it even from inside the thread's.
TEST_F(FileSystemTest, AThreadsFileSystemServesThatThreadOnly) {
    writeText(path("item"), "old");
    // The fixture has installed faults for the process, so mine forwards to faults whatever it
    // does not fail itself.
    FaultInjectingFileSystem mine(FileSystem::process());
    mine.failCall(FileCall::Stat, 0, EACCES, "item");
    mine.failCall(FileCall::Unlink, 0, EACCES, "item");
    {
        // From here to the end of the block, only this thread goes through mine.
        ThreadFileSystem scope(&mine);
        EXPECT_EQ(&FileSystem::current(), &mine);
        EXPECT_FALSE(FileManager::exists(path("item")));
        EXPECT_FALSE(FileManager::removeItem(path("item")));
        bool seenElsewhere = false;
        std::thread other([&] { seenElsewhere = FileManager::exists(path("item")) && &FileSystem::current() == &faults; });
        // The join comes before seenElsewhere is read, since nothing else orders the two threads.
        other.join();
        EXPECT_TRUE(seenElsewhere);
        // Unfailed calls pass through to the process's one.
        EXPECT_TRUE(FileManager::writeAtomically(path("other"), "new"));
    }
    EXPECT_EQ(&FileSystem::current(), &faults);
    EXPECT_TRUE(FileManager::exists(path("item")));
    EXPECT_EQ(readText(path("item")), "old");
    EXPECT_EQ(readText(path("other")), "new");
    EXPECT_EQ(mine.calls(FileCall::Unlink), 1);
    EXPECT_GE(faults.calls(FileCall::Rename), 1);  // the atomic write, forwarded
    // Two exists() calls reach faults: the one in the other thread and the one after the block.
    // Those refused by mine are not needed for this count.
    EXPECT_GE(faults.calls(FileCall::Stat), 2);
}

TEST_F(FileSystemTest, PathFilterAndEveryCall) {
    // The last argument limits the fault to paths containing that text, so "free.txt" in the same
    // folder can still be written. With the count 0 the fault is not used up, and clearFaults has
    // to end it.
    faults.failCall(FileCall::Open, 0, EACCES, "locked");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(FileManager::writeAtomically(path("locked.txt"), "x"));
    EXPECT_TRUE(FileManager::writeAtomically(path("free.txt"), "x"));
    faults.clearFaults();
    EXPECT_TRUE(FileManager::writeAtomically(path("locked.txt"), "x"));
}

TEST_F(FileSystemTest, DropsWhatWasNotSynced) {
    // In this test the local name fs hides the namespace alias fs.
    FileSystem& fs = FileSystem::current();
    ASSERT_TRUE(FileManager::writeAtomically(path("replaced"), "kept"));

    int fd = fs.open(path("partly"), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fs.writeAll(fd, "synced", 6), 0);
    ASSERT_EQ(fs.fsync(fd), 0);
    // The five bytes after the fsync bring the file to 11, but only the first 6 were synced. The
    // close that follows does not count as a sync, so dropping cuts the file back to "synced".
    ASSERT_EQ(fs.writeAll(fd, " lost", 5), 0);
    fs.close(fd);

    fd = fs.open(path("never"), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fs.writeAll(fd, "lost", 4), 0);
    fs.close(fd);

    writeText(path("untouched"), "outside the wrapper");
    faults.dropUnsyncedWrites();
    EXPECT_EQ(readText(path("replaced")), "kept");
    EXPECT_EQ(readText(path("partly")), "synced");
    // "never" was written and closed without any fsync, so none of its 4 bytes may remain.
    EXPECT_EQ(readText(path("never")), "");
    EXPECT_EQ(readText(path("untouched")), "outside the wrapper");
}

TEST_F(FileSystemTest, ReplaceWithFlushesAndRenamesAStagedFile) {
    writeText(path("db"), "old");
    writeText(path("db.tmp"), "new");
    faults.failCall(FileCall::Rename, 1);
    EXPECT_FALSE(FileManager::replaceItem(path("db.tmp"), path("db")));
    EXPECT_EQ(readText(path("db")), "old");
    // The failed attempt left db.tmp where it was, so the same staged file can be used for a
    // second try.
    EXPECT_TRUE(FileManager::replaceItem(path("db.tmp"), path("db")));
    EXPECT_EQ(readText(path("db")), "new");
    EXPECT_FALSE(fs::exists(path("db.tmp")));
    EXPECT_GE(faults.calls(FileCall::Fsync), 2) << "the staged file and the folder";
}

// A plain TEST without the fixture, because the fixture would already have installed its wrapper
// and the POSIX default could not be seen.
TEST(FileSystemCurrent, DefaultsToPosixAndRestores) {
    EXPECT_EQ(&FileSystem::current(), &FileSystem::posix());
    {
        FaultInjectingFileSystem faults;
        ScopedFileSystem installed(faults);
        EXPECT_EQ(&FileSystem::current(), &faults);
    }
    EXPECT_EQ(&FileSystem::current(), &FileSystem::posix());
}

TEST_F(FileSystemTest, ThreadsShareOneWrapper) {
    faults.failCall(FileCall::Write, 0, EIO, "refused");
    // Atomic because all four threads add to it.
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                std::string name = (i % 2 ? "refused-" : "kept-") + std::to_string(t) + "-" + std::to_string(i);
                if (!FileManager::writeAtomically(path(name), name)) ++refused;
            }
        });
    for (auto& t : threads) t.join();
    // Each thread makes 20 writes, and the 10 with odd i are refused: 4 x 10 = 40 failures.
    // Refused calls are counted as well, giving 80 writes, and 40 files remain with no staged ones
    // beside them.
    EXPECT_EQ(refused.load(), 40);
    EXPECT_EQ(faults.calls(FileCall::Write), 80);
    EXPECT_EQ(entryCount(), 40u);
}
