/*
 * Checks how errno values turn into Error objects, first through FileError::fromErrno with a table
 * of cases and then through FileManager calls that fail in a temporary folder. The table fixes two
 * rules: the code can depend on whether the access was a read or a write, and posixCode gets the
 * errno back whichever domain was chosen. The second test shows that FileManager calls end up on
 * the expected side of that split.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/fs/FileError.h"
#include "platform/fs/FileManager.h"
#include "tests/support/TempHome.h"

using namespace platform;

TEST(FileError, MapsErrnoOntoTheFileCodes) {
    struct Case {
        int err;
        FileAccess access;
        const char* domain;
        int64_t code;
    };
    // ENOENT shows the split: a read gives FileReadNoSuchFile, a write FileNoSuchFile.
    // ENAMETOOLONG keeps its POSIX code for both.
    const Case cases[] = {
        {ENOENT, FileAccess::Read, Error::kCocoaDomain, CocoaError::FileReadNoSuchFile},
        {ENOENT, FileAccess::Write, Error::kCocoaDomain, CocoaError::FileNoSuchFile},
        {ENOTDIR, FileAccess::Read, Error::kCocoaDomain, CocoaError::FileReadNoSuchFile},
        {EACCES, FileAccess::Read, Error::kCocoaDomain, CocoaError::FileReadNoPermission},
        {EACCES, FileAccess::Write, Error::kCocoaDomain, CocoaError::FileWriteNoPermission},
        {EPERM, FileAccess::Write, Error::kCocoaDomain, CocoaError::FileWriteNoPermission},
        {EEXIST, FileAccess::Write, Error::kCocoaDomain, CocoaError::FileWriteFileExists},
        {ENOSPC, FileAccess::Write, Error::kCocoaDomain, CocoaError::FileWriteOutOfSpace},
        {EDQUOT, FileAccess::Write, Error::kCocoaDomain, CocoaError::FileWriteOutOfSpace},
        {EROFS, FileAccess::Write, Error::kCocoaDomain, CocoaError::FileWriteVolumeReadOnly},
        {EFBIG, FileAccess::Read, Error::kCocoaDomain, CocoaError::FileReadTooLarge},
        {EIO, FileAccess::Read, Error::kCocoaDomain, CocoaError::FileReadUnknown},
        {EIO, FileAccess::Write, Error::kCocoaDomain, CocoaError::FileWriteUnknown},
        {ENAMETOOLONG, FileAccess::Read, Error::kPOSIXDomain, POSIXError::NameTooLong},
        {ENAMETOOLONG, FileAccess::Write, Error::kPOSIXDomain, POSIXError::NameTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("errno " + std::to_string(c.err));
        Error e = FileError::fromErrno(c.err, c.access, "/x/y");
        EXPECT_EQ(e.domain(), c.domain);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.info(Error::kFilePathKey).value_or(""), "/x/y");
        EXPECT_EQ(FileError::posixCode(e), c.err);
        // In the Cocoa domain the code no longer is the errno, so the errno has to survive in the
        // underlying error. The pointer check is an ASSERT because the next line dereferences it.
        if (e.domain() == Error::kCocoaDomain) {
            ASSERT_NE(e.underlying(), nullptr);
            EXPECT_TRUE(e.underlying()->is(Error::kPOSIXDomain, c.err));
        }
    }
}

TEST(FileError, RealCallsReportTheMappedErrors) {
    plexo::test::TempDir dir;
    const std::string base = dir.path().string();
    Error e;

    EXPECT_FALSE(FileManager::contents(base + "/missing", &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileReadNoSuchFile));

    EXPECT_FALSE(FileManager::writeAtomically(base + "/no/such/folder/file", "x", &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileNoSuchFile));

    EXPECT_FALSE(FileManager::removeItem(base + "/missing", &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileNoSuchFile));

    // A name of 300 bytes is over the 255 that common Linux file systems accept, so creating the
    // folder fails with ENAMETOOLONG.
    EXPECT_FALSE(FileManager::createDirectory(base + "/" + std::string(300, 'n'), true, &e));
    EXPECT_TRUE(e.is(Error::kPOSIXDomain, POSIXError::NameTooLong)) << e.description();
}
