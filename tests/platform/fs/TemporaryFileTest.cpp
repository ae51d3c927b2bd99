/*
 * Checks that a temporary file gets a private folder of its own, takes writes, and is gone
 * together with that folder once the owning object leaves its scope, while a file moved to its
 * final place stays. Both tests keep the object in an inner block and look at the disk after the
 * block has ended.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/fs/FileManager.h"
#include "platform/fs/TemporaryFile.h"
#include "tests/platform/fs/FsTestUtil.h"
#include "tests/support/TempHome.h"

using namespace platform;

TEST(TemporaryFile, LivesInAPrivateFolderUnderTheTemporaryFolder) {
    plexo::test::TempHome home;
    std::string path, folder;
    {
        Error e;
        auto t = TemporaryFile::create("upload", "", &e);
        ASSERT_TRUE(t) << e.description();
        path = t->path();
        folder = t->directory();
        // Searching backwards from position 0 can match at index 0 alone, so this is a prefix
        // test.
        EXPECT_EQ(folder.rfind(home.tmpDir().string() + "/upload-", 0), 0u) << folder;
        EXPECT_EQ(path.rfind(folder + "/", 0), 0u);
        EXPECT_EQ(FileManager::permissions(folder).value_or(0), 0700u);
        EXPECT_EQ(FileManager::permissions(path).value_or(0), 0600u);
        ASSERT_TRUE(t->write("part one, "));
        ASSERT_TRUE(t->write("part two"));
        ASSERT_TRUE(t->close());
        EXPECT_EQ(plexo::test::readText(path), "part one, part two");
    }
    EXPECT_FALSE(FileManager::exists(path));
    EXPECT_FALSE(FileManager::exists(folder));
}

TEST(TemporaryFile, MovesToItsPlaceInAGivenFolder) {
    plexo::test::TempDir dir;
    std::string folder;
    {
        // The name tries to climb out of the given folder; the new folder must still lie directly
        // in it, under the plexo- prefix.
        auto t = TemporaryFile::create("../evil", dir.path().string());
        ASSERT_TRUE(t);
        folder = t->directory();
        EXPECT_EQ(folder.rfind(dir.path().string() + "/plexo-", 0), 0u) << folder;
        ASSERT_TRUE(t->write("done"));
        Error e;
        ASSERT_TRUE(t->moveTo((dir.path() / "final").string(), &e)) << e.description();
    }
    EXPECT_EQ(plexo::test::readText((dir.path() / "final").string()), "done");
    EXPECT_FALSE(FileManager::exists(folder));
    Error e;
    // A missing parent folder is not created on the way; the call gives no object and fills in the
    // error.
    EXPECT_FALSE(TemporaryFile::create("x", (dir.path() / "missing").string(), &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileNoSuchFile));
}
