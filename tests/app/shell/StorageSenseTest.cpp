// Storage sense on real files of a temporary sync root and the real per-user database; file
// times are set with utimensat and "now" is moved forward, so nothing waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/shell/KQAppDelegate.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "platform/foundation/PropertyList.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"
#include "tests/app/core/KQCoreTestSupport.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

constexpr int64_t kCache = 2;
constexpr double kDay = 86400;
// A whole-second date well in the past: the recorded modification date of every file.
constexpr double kRecorded = 1600000000;

class StorageSenseTest : public InTempHome {
protected:
    void SetUp() override {
        InTempHome::SetUp();
        KQPreferences::setUserIDNum(std::string("1001"));
        fs::create_directories(KQPreferences::newPersonalLogDirectory());
        root = (home().home() / "PlexoDrive").string();
        fs::create_directories(root + "/My Drive.localized");
        platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                          Value(Value::Dictionary{{"_URLFormat", Value(root)}}));
        db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("tester"), std::string("1001"));
        ASSERT_TRUE(db);
        // Birth times are the real now: a month ahead they are a month old.
        now = platform::Date::now().timeIntervalSince1970() + 30 * kDay;
    }
    void TearDown() override {
        db.reset();
        KQSyncDataBaseMgr::clear();
        InTempHome::TearDown();
    }
    // A delegate whose storage sense reads the test's now.
    KQAppDelegate sensing() const {
        return KQAppDelegate([this] { return platform::Date(now); });
    }
    // A Cache file opened `openedDaysAgo` days before now, with its row.
    std::string cached(const std::string& name, double openedDaysAgo, const std::string& content = "0123456789",
                       int64_t rowSize = -1, double rowTime = kRecorded) {
        const std::string rel = "/My Drive.localized/" + name;
        const std::string path = root + rel;
        std::ofstream(path) << content;
        struct timespec times[2] = {{static_cast<time_t>(now - openedDaysAgo * kDay), 0},
                                    {static_cast<time_t>(kRecorded), 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        KQFileInformationDB row;
        row.setRelativePath(rel);
        row.setFileName(name);
        row.setResourceKey("rk-" + name);
        row.setFileSize(rowSize < 0 ? static_cast<int64_t>(content.size()) : rowSize);
        row.setFileTime(KQCommonTool::dateToString(platform::Date(rowTime)));
        row.setStoreState(kCache);
        EXPECT_TRUE(db->insertFileInformationDB(&row));
        return path;
    }
    std::optional<KQFileInformationDB> row(const std::string& name) {
        return db->queryItemRelativePathFromFileInformationDB("/My Drive.localized/" + name);
    }
    std::string root;
    double now = 0;
    std::shared_ptr<KQDBMgr> db;
};

}  // namespace

TEST_F(StorageSenseTest, OnlyUnchangedFilesLeftUnopenedLongEnoughBecomePlaceholders) {
    KQPreferences::setStorageSenseTime(14);
    const std::string recent = cached("recent.txt", 13);
    const std::string old = cached("old.txt", 15);
    const std::string resized = cached("resized.txt", 40, "0123456789", 11);
    const std::string touched = cached("touched.txt", 40, "0123456789", -1, kRecorded + 1);
    KQFileInformationDB missingRow;
    missingRow.setRelativePath(std::string("/My Drive.localized/missing.txt"));
    missingRow.setFileTime(KQCommonTool::dateToString(platform::Date(kRecorded)));
    missingRow.setStoreState(kCache);
    ASSERT_TRUE(db->insertFileInformationDB(&missingRow));
    // A link in the place of a cached file is not freed (nor what it points at).
    const fs::path outside = home().root() / "outside.txt";
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, root + "/My Drive.localized/link.txt");
    KQFileInformationDB linkRow;
    linkRow.setRelativePath(std::string("/My Drive.localized/link.txt"));
    linkRow.setFileTime(KQCommonTool::dateToString(platform::Date(kRecorded)));
    linkRow.setStoreState(kCache);
    ASSERT_TRUE(db->insertFileInformationDB(&linkRow));

    sensing().checkStorageSence();

    for (const auto& kept : {recent, resized, touched}) {
        EXPECT_FALSE(KQSparseFileManager::isSparseFile(kept)) << kept;
        EXPECT_EQ(platform::FileManager::contents(kept), "0123456789") << kept;
    }
    EXPECT_EQ(row("recent.txt")->storeState(), kCache);
    EXPECT_EQ(row("missing.txt")->storeState(), kCache);
    EXPECT_EQ(platform::FileManager::contents(outside.string()), "keep");
    EXPECT_TRUE(fs::is_symlink(root + "/My Drive.localized/link.txt"));

    ASSERT_TRUE(KQSparseFileManager::isSparseFile(old));
    auto facts = platform::FileManager::facts(old);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->size, 10u);
    EXPECT_EQ(static_cast<int64_t>(facts->modificationDate), static_cast<int64_t>(kRecorded));
    auto freed = row("old.txt");
    ASSERT_TRUE(freed);
    EXPECT_EQ(freed->storeState(), 1);
    EXPECT_EQ(freed->systemFileNumber(), static_cast<int64_t>(facts->fileNumber));
    EXPECT_EQ(KQSharePropertyHelper::getResourcekeyByPath(old), "rk-old.txt");
    EXPECT_FALSE(platform::ExtendedAttributes::get(old, kq_xattr::kOpenWith));
}

TEST_F(StorageSenseTest, OffChangesNothingAndLastAccessFallsBackToZero) {
    KQPreferences::setStorageSenseTime(0);
    const std::string old = cached("old.txt", 100);
    sensing().checkStorageSence();
    EXPECT_FALSE(KQSparseFileManager::isSparseFile(old));
    EXPECT_EQ(row("old.txt")->storeState(), kCache);

    KQAppDelegate app;
    EXPECT_GE(app.getLastAccessTime(old), now - 100 * kDay);
    EXPECT_EQ(app.getLastAccessTime(root), 0);  // a folder cannot be opened for writing
    EXPECT_EQ(app.getLastAccessTime(root + "/none"), 0);
}
