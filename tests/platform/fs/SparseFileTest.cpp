/*
 * Checks sparse files by comparing two numbers: the size a file reports and the storage it
 * occupies. Files are created without storage, created together with their attributes, or filled
 * with real data and then emptied by punching holes. The crash test kills a child process in the
 * middle of its work and inspects what it left. The limits on storage leave some room, because a
 * file system may need blocks of its own for a file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <string>

#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/SparseFile.h"
#include "tests/platform/fs/FsTestUtil.h"
#include "tests/support/TempHome.h"

using namespace platform;

namespace {

constexpr uint64_t MiB = 1 << 20;

class SparseFileTest : public ::testing::Test {
protected:
    plexo::test::TempDir dir;
    std::string file = (dir.path() / "placeholder.bin").string();

    // Writes real data in whole chunks of 1 MiB, so a size in between would be rounded up. The
    // tests pass multiples of MiB.
    void fill(uint64_t size) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::string chunk(MiB, 'd');
        for (uint64_t done = 0; done < size; done += MiB) ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), ssize_t(MiB));
        // File systems may put off allocating blocks until data is flushed. Without the fsync the
        // allocated size could still be too small when a test reads it.
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    // On failure this gives the largest 64-bit value, so the checks for little storage fail
    // instead of passing.
    uint64_t allocated() { return SparseFile::allocatedSize(file).value_or(~0ull); }
};

}  // namespace

TEST_F(SparseFileTest, CreatedFilesHaveTheirSizeButNoStorage) {
    Error e;
    ASSERT_TRUE(SparseFile::create(file, 64 * MiB, true, &e)) << e.description();
    EXPECT_EQ(FileManager::facts(file)->size, 64 * MiB);
    EXPECT_LT(allocated(), MiB);

    EXPECT_FALSE(SparseFile::create(file, MiB, true, &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileWriteFileExists)) << e.description();
    EXPECT_EQ(FileManager::facts(file)->size, 64 * MiB);

    // The last flag decides about an existing file: true refuses it and leaves its 64 MiB size
    // alone, false replaces it, here with 3 MiB.
    ASSERT_TRUE(SparseFile::create(file, 3 * MiB, false));
    EXPECT_EQ(FileManager::facts(file)->size, 3 * MiB);

    EXPECT_FALSE(SparseFile::create((dir.path() / "no/such/file").string(), MiB, true, &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileNoSuchFile));
    EXPECT_FALSE(SparseFile::allocatedSize((dir.path() / "missing").string(), &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileReadNoSuchFile));
}

TEST_F(SparseFileTest, MarkedFilesAppearWithTheirSizeAndMarkOrNotAtAll) {
    const std::string mark = "plexo.test.mark";
    Error e;
    ASSERT_TRUE(SparseFile::createMarked(file, 5 * MiB, mark, "1", &e)) << e.description();
    EXPECT_EQ(FileManager::facts(file)->size, 5 * MiB);
    EXPECT_LT(allocated(), MiB);
    EXPECT_EQ(ExtendedAttributes::get(file, mark), std::optional<std::string>("1"));

    // Never over an existing item.
    EXPECT_FALSE(SparseFile::createMarked(file, MiB, mark, "2", &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileWriteFileExists)) << e.description();
    EXPECT_EQ(FileManager::facts(file)->size, 5 * MiB);
    EXPECT_EQ(ExtendedAttributes::get(file, mark), std::optional<std::string>("1"));
    EXPECT_FALSE(SparseFile::createMarked((dir.path() / "no/such/file").string(), MiB, mark, "1", &e));

    // Several attributes come together.
    const std::string second = "plexo.test.second", big(700, 'v');
    const std::string other = (dir.path() / "other").string();
    // Passes a list of attributes in place of a single name and value, and a modification date as
    // the last argument. The date must still hold after the attributes are set.
    ASSERT_TRUE(SparseFile::createMarked(other, 3, SparseFile::Attributes{{mark, "k"}, {second, big}}, &e, 0644,
                                         nullptr, 1700000000.0))
        << e.description();
    EXPECT_EQ(FileManager::facts(other)->modificationDate, 1700000000);
    EXPECT_EQ(ExtendedAttributes::get(other, mark), std::optional<std::string>("k"));
    EXPECT_EQ(ExtendedAttributes::get(other, second), std::optional<std::string>(big));

    // A process killed while it makes them leaves only whole files carrying every attribute.
    const std::filesystem::path many = dir.path() / "many";
    std::filesystem::create_directories(many);
    for (int round = 0; round < 5; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop and so never returns into the test framework; only
            // the signal ends it. Each name carries its number and the size is 4096 plus that
            // number, so the parent can check a file without hearing from the child.
            for (int i = 0;; ++i)
                SparseFile::createMarked((many / (std::to_string(round) + "-" + std::to_string(i))).string(), 4096 + i,
                                         SparseFile::Attributes{{mark, "1"}, {second, big}});
        }
        // The waits of 20, 27, 34, 41 and 48 ms let the signal arrive at different points of the
        // work. Waiting for the child afterwards makes sure it has stopped before the folder is
        // read.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(many)) {
        const std::string name = entry.path().filename().string();
        // Takes the number after the dash: "2-7" gives 7, so that file must have 4103 bytes.
        const uint64_t i = std::stoull(name.substr(name.find('-') + 1));
        EXPECT_EQ(entry.file_size(), 4096 + i) << name;
        EXPECT_EQ(ExtendedAttributes::get(entry.path().string(), mark), std::optional<std::string>("1")) << name;
        EXPECT_EQ(ExtendedAttributes::get(entry.path().string(), second), std::optional<std::string>(big)) << name;
        ++seen;
    }
    // Without this check the test would pass if no child had finished a single file.
    EXPECT_GT(seen, 0);
}

TEST_F(SparseFileTest, PunchedHolesFreeStorageAndKeepTheSize) {
    fill(4 * MiB);
    EXPECT_GE(allocated(), 4 * MiB);
    Error e;
    // Offset 1 MiB and length 2 MiB make a hole from 1 MiB up to, but not including, 3 MiB. Of the
    // 4 MiB, 2 MiB of data remain, and 64 KiB are allowed on top for the file system.
    ASSERT_TRUE(SparseFile::punchHole(file, MiB, 2 * MiB, &e)) << e.description();
    EXPECT_EQ(FileManager::facts(file)->size, 4 * MiB);
    EXPECT_LE(allocated(), 2 * MiB + 64 * 1024);
    const std::string data = plexo::test::readText(file);
    ASSERT_EQ(data.size(), 4 * MiB);
    EXPECT_EQ(data[0], 'd');
    EXPECT_EQ(data[MiB], '\0');
    // The last byte of the hole and the first byte behind it are read, so a hole that is off by
    // one at its end would show. Holes read as zeros.
    EXPECT_EQ(data[3 * MiB - 1], '\0');
    EXPECT_EQ(data[3 * MiB], 'd');

    // release() gives up the storage of the whole file while its size stays at 4 MiB.
    ASSERT_TRUE(SparseFile::release(file, &e)) << e.description();
    EXPECT_EQ(FileManager::facts(file)->size, 4 * MiB);
    EXPECT_LT(allocated(), 64 * 1024);
}
