/*
 * Runs the path, attribute, copy, trash and removal helpers on real files in a folder of the
 * temporary home. Most tests create a file, call one helper and then look at the disk, the
 * extended attributes or the captured log for the effect. The read-only marker ties several of
 * them together: KQFileTypeManager stores it as an extended attribute, and moving an item to the
 * trash has to clear it. Trash and removal are called both through KQFileManager and directly
 * through the platform classes, because the hooks have to work on either way.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/core/KQFileManager.h"
#include "app/core/KQFilePath.h"
#include "app/localfs/KQFileTypeManager.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/Trash.h"
#include "platform/system/PrivilegedRunner.h"
#include "tests/app/core/KQCoreTestSupport.h"
#include "tests/support/ProgramsOnPath.h"

namespace fs = std::filesystem;

namespace {
// Gives each test an empty folder d below the temporary home. at() only builds a path in it, so it
// also serves for items that must not exist.
class KQFileHelpersTest : public InTempHome {
protected:
    void SetUp() override {
        // The base class comes first: home() dereferences a pointer that is null until its SetUp
        // has run.
        InTempHome::SetUp();
        dir_ = home().root() / "d";
        fs::create_directories(dir_);
    }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    // The stream is a temporary and closes at the end of the statement, so the content is in the
    // file before the next line of a test runs. An existing file is overwritten.
    void touch(const std::string& name, const std::string& content = "x") const { std::ofstream(dir_ / name) << content; }
    fs::path dir_;
};
}  // namespace

TEST_F(KQFileHelpersTest, ItemFacts) {
    touch("f.txt", "hello");
    fs::create_symlink(dir_ / "f.txt", dir_ / "link");
    EXPECT_EQ(KQFilePath::parent(at("f.txt")), dir_.string());
    EXPECT_EQ(KQFilePath::parent("/a"), "/");
    EXPECT_TRUE(KQFilePath::isFileExist(at("f.txt")));
    EXPECT_TRUE(KQFilePath::isFileExist(at("link")));
    EXPECT_FALSE(KQFilePath::isFileExist(at("missing")));
    EXPECT_TRUE(KQFilePath::isDirectory(dir_.string()));
    EXPECT_FALSE(KQFilePath::isDirectory(at("f.txt")));
    EXPECT_FALSE(KQFilePath::isDirectory(at("missing")));
    EXPECT_EQ(KQFilePath::fileSize(at("f.txt")), 5u);
    // A missing file reports size 0, just like an empty one, so callers need isFileExist to tell
    // them apart. File number and modification time use 0 in the same way.
    EXPECT_EQ(KQFilePath::fileSize(at("missing")), 0u);
    EXPECT_GT(KQFilePath::fileSystemFileNumber(at("f.txt")), 0);
    EXPECT_EQ(KQFilePath::fileSystemFileNumber(at("missing")), 0);
    EXPECT_EQ(KQFilePath::modifyTime(at("missing")), 0);
    EXPECT_GT(KQFilePath::creationTime(at("f.txt")), 0);

    // The braces hold the permission bits and the modification time in seconds. The next two
    // checks make sure that both were applied.
    ASSERT_TRUE(KQFilePath::setFileAttributes(at("f.txt"), {0600, 1700000000.0}));
    EXPECT_DOUBLE_EQ(KQFilePath::modifyTime(at("f.txt")), 1700000000.0);
    EXPECT_EQ(fs::status(dir_ / "f.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The suffix is the text after the last dot, so a.tar.gz gives gz. A name without a dot is
    // returned whole, and .bashrc gives bashrc, where std::filesystem would see no extension at
    // all.
    struct Suffix {
        const char* path;
        const char* suffix;
    } suffixes[] = {{"/d/a.tar.gz", "gz"}, {"/d/.bashrc", "bashrc"}, {"/d/README", "README"}, {"/d/name.", ""}};
    for (const auto& s : suffixes) EXPECT_EQ(KQFilePath::getSuffixName(s.path), s.suffix) << s.path;
}

TEST_F(KQFileHelpersTest, CreateFolderOnlySucceedsForAFolder) {
    platform::Error error;
    // Missing parents are created as well, and a folder that already exists counts as success on
    // the second call.
    EXPECT_TRUE(KQFilePath::createFolder(at("a/b/c"), &error));
    EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
    EXPECT_TRUE(KQFilePath::createFolder(at("a/b/c"), &error));
    // A file standing at the path is no folder.
    touch("file");
    EXPECT_FALSE(KQFilePath::createFolder(at("file"), &error));
    EXPECT_FALSE(error.domain().empty());
    EXPECT_TRUE(fs::is_regular_file(dir_ / "file"));
}

TEST_F(KQFileHelpersTest, RawExtendedAttributes) {
    // /dev/shm keeps attribute values larger than the 4 KB of the temporary folder's file system.
    char templ[] = "/dev/shm/kqfile-XXXXXX";
    // mkstemp writes the generated name into templ, so the path may be copied from it only after
    // this call.
    int fd = mkstemp(templ);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string shm = templ;

    std::string big(5000, '\0');
    // The pattern starts with a zero byte and repeats it every 251 bytes, so code that treated the
    // value as a C string would lose data.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    bool bigSet = KQFilePath::pendingExtraProperty(shm, big, "kq.big");
    EXPECT_TRUE(bigSet);
    // The value is read back only if it was stored, so a failed write is reported once. No ASSERT
    // is used here, so that the unlink below still runs.
    if (bigSet) {
        EXPECT_EQ(KQFilePath::getExtraPropertyWithKey(shm, "kq.big"), big);
    }
    unlink(shm.c_str());

    touch("f");
    // The length of 3 is given because the value has a zero byte in the middle; without it the
    // string would end after the first byte.
    EXPECT_TRUE(KQFilePath::pendingExtraProperty(at("f"), std::string("\x01\x00\x02", 3), "kq.small"));
    EXPECT_EQ(KQFilePath::getExtraPropertyWithKey(at("f"), "kq.small"), std::string("\x01\x00\x02", 3));
    EXPECT_EQ(platform::ExtendedAttributes::get(at("f"), "kq.small"), std::string("\x01\x00\x02", 3));
    EXPECT_FALSE(KQFilePath::pendingExtraProperty(at("f"), std::nullopt, "kq.none"));

    // Both calls fail on an absent attribute, but only the read writes a console line, so the two
    // are captured together.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(KQFilePath::getExtraPropertyWithKey(at("f"), "kq.missing"));
    EXPECT_FALSE(KQFilePath::deleteExtraPropertyWithKey(at("f"), "kq.missing"));
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("get placeholder extension error for path:" + at("f")), std::string::npos);
    // Nothing to remove answers no without a line; a removal that really fails writes one.
    EXPECT_EQ(console.find("remove extra property failed,"), std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(KQFilePath::deleteExtraPropertyWithKey(at("no-such-file"), "kq.missing"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("remove extra property failed,"), std::string::npos);
    EXPECT_TRUE(KQFilePath::deleteExtraPropertyWithKey(at("f"), "kq.small"));
    EXPECT_FALSE(platform::ExtendedAttributes::get(at("f"), "kq.small"));

    // Property-list values through the attribute.
    ASSERT_TRUE(KQFileManager::setExtendedAttribute(platform::Value(42), "kq.plist", at("f")));
    // The reader returns the description text of the stored value, not the value itself, hence the
    // comparison with debugDescription().
    EXPECT_EQ(KQFileManager::getExtendedAttributeForKey("kq.plist", at("f")), platform::Value(42).debugDescription());
    EXPECT_FALSE(KQFileManager::getExtendedAttributeForKey("kq.nothing", at("f")));
}

TEST_F(KQFileHelpersTest, DisplayNameOfTheParentFolder) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
    } cases[] = {
        {"/r/Shared folder.localized/Team@3kF9a1B.localized/f", std::string("Team")},
        {"/r/Group Folder.localized/Sales12345.localized/f", std::string("Sales12345")},
        {"/r/My Drive.localized/f", std::string("My Drive")},
        {"/r/Shared folder.localized/f", std::string("Shared folder")},
        {"/r/Group Folder.localized/f", std::string("Group Folder")},
        {"/r/Shared Drive.localized/f", std::string("Shared Drive")},
        {"/r/plain/f", std::string("plain")},
        {"f", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(KQFilePath::getParentName(c.path), c.name) << c.path;

    touch("a");
    touch("b");
    auto listing = KQFilePath::getParentSubInfos(at("a"));
    ASSERT_TRUE(listing);
    // The quotes are part of the search, so a letter inside some other word of the listing cannot
    // satisfy it.
    EXPECT_NE(listing->find("\"a\""), std::string::npos);
    EXPECT_NE(listing->find("\"b\""), std::string::npos);
    EXPECT_FALSE(KQFilePath::getParentSubInfos((dir_ / "missing/x").string()));
}

TEST_F(KQFileHelpersTest, FreeNamesForCopies) {
    touch("report.txt");
    // The call only proposes a path and creates nothing. The test has to touch the file itself
    // before the name counts as taken.
    EXPECT_EQ(KQFileManager::duplicatePathFor(at("report.txt"), " copy", false), at("report copy.txt"));
    touch("report copy.txt");
    EXPECT_EQ(KQFileManager::duplicatePathFor(at("report.txt"), " copy", false), at("report copy 2.txt"));
    // The source is already a copy, so the copy word is not added twice; the name just gets the
    // next number.
    EXPECT_EQ(KQFileManager::duplicatePathFor(at("report copy.txt"), " copy", false), at("report copy 2.txt"));
    touch("report copy 5.txt");
    // Counting starts from the number of the source: 5 leads to 6, although 2 is still free. Once
    // 6 is taken as well, the answer below is 7.
    EXPECT_EQ(KQFileManager::duplicatePathFor(at("report copy 5.txt"), " copy", false), at("report copy 6.txt"));
    touch("report copy 6.txt");
    EXPECT_EQ(KQFileManager::duplicatePathFor(at("report copy 5.txt"), " copy", false), at("report copy 7.txt"));
    EXPECT_FALSE(KQFileManager::duplicatePathFor(at("missing.txt"), " copy", false));
    // A copy word with pattern characters matches as a pattern but not as text: a plain first copy.
    EXPECT_EQ(KQFileManager::duplicatePathFor(at("report copy.txt"), "(copy)", false), at("report copy(copy).txt"));
    // No extension: nothing is appended.
    touch("notes");
    EXPECT_EQ(KQFileManager::duplicatePathFor(at("notes"), " copy", false), at("notes copy"));
    // Japanese numbering has no blank before the number.
    touch("memo.txt");
    touch("memo\xE3\x81\xAE\xE3\x82\xB3\xE3\x83\x94\xE3\x83\xBC.txt");
    // The last argument selects numbering without a blank. In the expected name the literal is
    // split before the 2, because a hex escape would otherwise take that digit as its own.
    EXPECT_EQ(KQFileManager::duplicatePathFor(at("memo.txt"), "\xE3\x81\xAE\xE3\x82\xB3\xE3\x83\x94\xE3\x83\xBC", true),
              at("memo\xE3\x81\xAE\xE3\x82\xB3\xE3\x83\x94\xE3\x83\xBC" "2.txt"));

    // The earlier call with this file left nothing on disk, so the same name is still free. Only
    // duplicateFileAtPath below makes the copy.
    EXPECT_EQ(KQFileManager::getDuplicateFileAtPath(at("notes")), at("notes copy"));
    EXPECT_FALSE(KQFileManager::getDuplicateFileAtPath(std::nullopt));
    ASSERT_TRUE(KQFileManager::duplicateFileAtPath(at("notes")));
    EXPECT_TRUE(fs::exists(dir_ / "notes copy"));
    EXPECT_FALSE(KQFileManager::isOccupiedFile(at("notes")));
}

TEST_F(KQFileHelpersTest, EveryMoveToTheTrashClearsTheReadOnlyMarker) {
    // The log sink is global and the constructor installs this object in it, so only lines written
    // from here on are collected.
    CapturedLog log;
    // As the application's wiring installs it.
    KQFileManager::setTrashPreparation(KQFileTypeManager::clearReadOnlyMarkerBeforeTrash);
    // The preparation has to be installed before the first move, or the marker would travel into
    // the trash with the file.
    touch("locked.txt");
    ASSERT_TRUE(KQFileTypeManager::setPath(at("locked.txt"), true));
    ASSERT_TRUE(KQFileTypeManager::isSetReadOnlyAttrForPath(at("locked.txt")));

    // Straight through the platform: the wrapper still runs.
    auto trashed = platform::Trash::trashItem(at("locked.txt"));
    ASSERT_TRUE(trashed);
    // The marker is looked up at the path the item has inside the trash, since the old path no
    // longer exists.
    EXPECT_FALSE(KQFileTypeManager::isSetReadOnlyAttrForPath(*trashed));
    EXPECT_TRUE(log.contains("sync action", ""));

    touch("other.txt");
    KQFileTypeManager::setPath(at("other.txt"), true);
    // Receives the path in the trash, which can differ from the original name and so cannot be
    // worked out by the caller.
    std::string where;
    ASSERT_TRUE(KQFileManager::trashItem(at("other.txt"), &where));
    EXPECT_TRUE(fs::exists(where));
    EXPECT_FALSE(KQFileTypeManager::isSetReadOnlyAttrForPath(where));

    EXPECT_FALSE(KQFileManager::trashFileAtPath(std::nullopt));
    EXPECT_FALSE(KQFileManager::trashFileAtPath(std::string("")));
}

TEST_F(KQFileHelpersTest, EveryRemovalIsLoggedWithItsPath) {
    CapturedLog log;
    touch("gone.txt");
    KQFileTypeManager::setPath(at("gone.txt"), true);
    ASSERT_TRUE(platform::FileManager::removeItem(at("gone.txt")));
    EXPECT_FALSE(fs::exists(dir_ / "gone.txt"));
    EXPECT_TRUE(log.contains("sync action", ": " + at("gone.txt")));
    // The path line carries the caller prefix and comes before the stack.
    auto lines = log.lines();
    // An ASSERT, because the lines below index into the vector. The marker was set while the
    // capture was already running, so a log line from that step would take index 0 and break the
    // order checked here.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].second.find("[<Thread:"), 0u);
    EXPECT_NE(lines[0].second.find(": " + at("gone.txt")), std::string::npos);

    touch("gone2.txt");
    EXPECT_TRUE(KQFileManager::removeItem(at("gone2.txt")));
    EXPECT_TRUE(log.contains("sync action", ": " + at("gone2.txt")));
}

TEST_F(KQFileHelpersTest, ReadOnlyMarkerOfAProtectedItem) {
    touch("p.txt");
    ASSERT_TRUE(KQFileTypeManager::setPath(at("p.txt"), true));
    auto value = platform::ExtendedAttributes::get(at("p.txt"), KQFileTypeManager::kReadOnlyKey);
    // The marker value is exactly four bytes, the first of them 1. The length is given because the
    // rest are zeros.
    EXPECT_EQ(value, std::string("\x01\x00\x00\x00", 4));
    // The file is not writable while the marker is removed. Whatever the helper changes on the
    // way, the mode has to be owner-read again afterwards.
    fs::permissions(dir_ / "p.txt", fs::perms::owner_read);
    EXPECT_TRUE(KQFileTypeManager::setPath(at("p.txt"), false));
    EXPECT_FALSE(KQFileTypeManager::isSetReadOnlyAttrForPath(at("p.txt")));
    EXPECT_EQ(fs::status(dir_ / "p.txt").permissions() & fs::perms::all, fs::perms::owner_read);
    // Removing a marker that is not there is no failure.
    EXPECT_TRUE(KQFileTypeManager::setPath(at("p.txt"), false));
    EXPECT_FALSE(KQFileTypeManager::isSetReadOnlyAttrForPath(std::nullopt));
    EXPECT_FALSE(KQFileTypeManager::isSetReadOnlyAttrForPath(at("missing")));
}

TEST_F(KQFileHelpersTest, UserFolders) {
    EXPECT_EQ(KQFileManager::documentPath(), (home().home() / "Documents").string());
    EXPECT_EQ(KQFileManager::documentPath(std::string("a/b")), (home().home() / "Documents/a/b").string());
    // Library-style paths are mapped onto the separate data, config and cache homes. Application
    // Support/ is dropped and the rest goes below the data home, Preferences/ leads to the config
    // home and Caches to the cache home. A path without such a start, like a/b, is appended to the
    // data home as it is.
    EXPECT_EQ(KQFileManager::libPath(), home().dataHome().string());
    EXPECT_EQ(KQFileManager::libPath(std::string("a/b")), home().dataHome().string() + "/a/b");
    EXPECT_EQ(KQFileManager::libPath(std::string("Application Support/ZPDrive/ZPDriveConfig.plist")),
              home().dataHome().string() + "/ZPDrive/ZPDriveConfig.plist");
    EXPECT_EQ(KQFileManager::libPath(std::string("Preferences/x.plist")), home().configHome().string() + "/x.plist");
    EXPECT_EQ(KQFileManager::libPath(std::string("Caches")), home().cacheHome().string());
}

TEST_F(KQFileHelpersTest, ImmutableFlagAndRemovalWithAdministratorRights) {
    touch("plain.txt");
    EXPECT_TRUE(KQFileManager::removeItemWithAdministratorPrivilegesAtPath(at("plain.txt")));
    EXPECT_FALSE(fs::exists(dir_ / "plain.txt"));
    // An item that is already gone counts as removed, so repeating the call does no harm.
    EXPECT_TRUE(KQFileManager::removeItemWithAdministratorPrivilegesAtPath(at("never-there")));

    touch("fixed.txt");
    platform::Error error;
    // Where the flag cannot be set, the test checks the reported error and ends here, so the rest
    // runs only with enough privilege.
    if (!KQFileManager::lockFileAtPath(at("fixed.txt"), &error)) {
        // Changing the flag needs the privilege; without it the call says why.
        EXPECT_FALSE(error.domain().empty());
        return;
    }
    // A user who declines the password request.
    {
        // A script named pkexec on the path answers in place of the real program, so no password
        // dialog appears. Exit status 126 is what pkexec returns when the user dismisses the
        // request.
        plexo::test::ProgramsOnPath programs(home().root() / "bin");
        programs.add("pkexec", "exit 126\n");
        EXPECT_FALSE(KQFileManager::removeItemWithAdministratorPrivilegesAtPath(at("fixed.txt"), &error));
    }
    EXPECT_EQ(error.code(), -128);
    EXPECT_EQ(error.domain(), "The administrator password is required to do this.");
    EXPECT_TRUE(fs::exists(dir_ / "fixed.txt"));
    // The flag has to come off before the removal: an immutable file cannot be deleted, and it
    // would also block the cleanup of the temporary home.
    ASSERT_TRUE(KQFileManager::unlockFileAtPath(at("fixed.txt"), &error));
    EXPECT_TRUE(KQFileManager::removeItem(at("fixed.txt")));
}
