/*
 * Drives KQDBMgr, the store's facade for one user, against real database files in a temporary
 * home. A test builds records in memory, passes them through the facade and reads them back, so
 * the checks cover both the answer of a call and the rows it leaves. The facade works on the
 * shared KQDBManager and on values in the user defaults, which outlive a single test; the fixture
 * therefore sets the user id before a facade is made and closes and clears that state afterwards.
 * Calls that cannot be carried out are told from empty results, and several of them are also
 * checked by the log line they write.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core/KQPreferences.h"
#include "app/store/KQAccessDBSource.h"
#include "app/store/KQDBMgr.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/store/KQStoreTestSupport.h"

namespace fs = std::filesystem;

// Holds the temporary home, the log capture and small builders for records. A test makes its own
// KQDBMgr, because some tests need several of them in a row on the same file.
class KQDBMgrTest : public ::testing::Test {
protected:
    // The id goes both to the preferences and to the store's own current-user setting. It must be
    // in place before a facade is made: the database path checked below contains it as the folder
    // 1001.
    void SetUp() override {
        KQPreferences::setUserIDNum(std::string("1001"));
        KQDBSetCurrentUserID("1001");
    }
    // Closing comes first, while the temporary home still exists, since the members are destroyed
    // after TearDown. The two defaults are values that tests here write; a version left behind
    // would change the upgrade decision of the next test.
    void TearDown() override {
        KQDBManager::shareManager()->closeDB();
        auto& d = platform::UserDefaults::standard();
        d.removeObject(KQDBMgr::dbUpgradeVersionKey());
        d.removeObject(KQPreferences::kLastUsername);
    }
    // The folder flag is stored as a number, so true becomes 1 and false becomes 0.
    KQFileInformationDB row(const std::string& relative, const std::string& parent, const std::string& key,
                            bool folder = false) {
        KQFileInformationDB f;
        f.setRelativePath(relative);
        f.setParentPath(parent);
        f.setResourceKey(key);
        f.setIsFolder(folder ? 1 : 0);
        return f;
    }
    // Without a file number the item carries 0, and without a key it carries null. The removal
    // tests below rely on both meaning that the item has no such value.
    KQFailItemInfo failed(const std::string& local, int64_t code, int64_t fileNumber = 0, const OptionalText& key = std::nullopt) {
        KQFailItemInfo f;
        f.setLocalPath(local);
        f.setErrCode(code);
        f.setFileNumber(fileNumber);
        f.setResourceKey(key);
        return f;
    }
    // Gives one text per row, such as "/B/x.txt < /B", so a single comparison covers the path and
    // its parent. Sorting makes the result independent of the order the database returns. When the
    // facade answers none, the result is an empty list.
    std::vector<std::string> relativePaths(KQDBMgr& mgr) {
        std::vector<std::string> out;
        if (auto rows = mgr.getAllFileInformationDB())
            for (const auto& r : *rows) out.push_back(r.relativePath().value_or("") + " < " + r.parentPath().value_or(""));
        std::sort(out.begin(), out.end());
        return out;
    }

    // Members are destroyed in reverse order, so the log capture is uninstalled before the
    // temporary home goes away.
    plexo::test::TempHome home;
    plexo::test::CapturedLog log;
};

TEST_F(KQDBMgrTest, TheFacadeOpensTheUsersFileAndAddsPairs) {
    KQDBMgr mgr(std::string("amy"), std::string("1001"));
    ASSERT_TRUE(mgr.dbIsOpen());
    auto path = KQAccessDBSource::dbSetupPath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->ends_with("/1001/DriveSync.db"));
    EXPECT_TRUE(fs::exists(*path));
    // The record class must name the same database as the access source, otherwise pairs would be
    // looked up under another key than the one the file was opened with.
    EXPECT_EQ(KQAccessDBSource::databaseKey(), "1001,DriveSync");
    EXPECT_EQ(KQLocalSyncInfo::databaseKey(), "1001,DriveSync");
    EXPECT_EQ(KQDBMgr::dbUpgradeVersionKey(), "amy.dbUpgradeVersion");

    KQLocalSyncInfo pair;
    pair.setLocalPath(std::string("/root/Docs"));
    // A pair needs both paths. With the server path still unset the call answers none and logs the
    // reason, and the same record is accepted once the path is filled in.
    EXPECT_FALSE(mgr.addConfigInfo(&pair));
    EXPECT_TRUE(log.contains("localPath or serverPath is empty for class KQLocalSyncInfo"));
    pair.setServerPath(std::string("/Docs"));
    auto id = mgr.addConfigInfo(&pair);
    ASSERT_TRUE(id);
    EXPECT_NE(*id, "0");
    KQLocalSyncInfo same;
    same.setLocalPath(std::string("/root/Docs"));
    same.setServerPath(std::string("/Docs"));
    EXPECT_EQ(mgr.addConfigInfo(&same), id);  // an existing pair answers its own id

    // A write that cannot be made answers none, never "0".
    mgr.closeDB();
    KQLocalSyncInfo later;
    later.setLocalPath(std::string("/root/Later"));
    later.setServerPath(std::string("/Later"));
    EXPECT_FALSE(mgr.addConfigInfo(&later));
    // On a closed database the list is none, which a caller can tell from a list without entries.
    EXPECT_FALSE(mgr.getConfigInfoList());
}

TEST_F(KQDBMgrTest, MovingAFolderRewritesOnlyTheLeadingPath) {
    KQDBMgr mgr(std::string("amy"), std::string("1001"));
    // The names are chosen to catch careless path matching. /AB/z.txt begins with the letters of
    // /A but does not lie below it, and /A/Apple.txt repeats "/A" further on, so replacing each
    // occurrence would turn it into /B/Bpple.txt.
    auto rows = std::vector<KQFileInformationDB>{
        row("/A", "/", "kA", true),          row("/A/x.txt", "/A", "k1"),   row("/A/Apple.txt", "/A", "k2"),
        row("/A/sub", "/A", "k3", true),     row("/A/sub/y.txt", "/A/sub", "k4"),
        row("/AB/z.txt", "/AB", "k5"),
    };
    ASSERT_TRUE(mgr.insertFileInfomations(rows));
    auto moved = row("/B", "/", "kA", true);
    // The moved row has the key of the stored folder and already carries the new path; the old
    // path is passed separately, since the rows below the folder can be found only by it.
    ASSERT_TRUE(mgr.updateFolderInfoToDB(&moved, std::string("/A")));
    EXPECT_EQ(relativePaths(mgr), (std::vector<std::string>{"/AB/z.txt < /AB", "/B < /", "/B/Apple.txt < /B",
                                                            "/B/sub < /B", "/B/sub/y.txt < /B/sub", "/B/x.txt < /B"}));
    // Five matches are the folder row /A and its four descendants. /AB/z.txt is the sixth row and
    // is not counted.
    EXPECT_TRUE(log.contains("queryDataBypath：/A  queryResult：5 count"));

    // Not found by key nor by the new path: only the folder row is written.
    auto unknown = row("/New", "/", "kN", true);
    ASSERT_TRUE(mgr.updateFolderInfoToDB(&unknown, std::string("/B")));
    // Six rows were stored and one is added, which makes seven. The rows below /B keep their
    // paths, although /B was given as the old path.
    EXPECT_EQ(mgr.getTotalFileCount(), 7);
    EXPECT_TRUE(mgr.queryItemRelativePathFromFileInformationDB(std::string("/B/x.txt")));

    // An empty key is refused like a missing record. Both calls write the same log line, hence the
    // count of two.
    auto noKey = row("/C", "/", "", true);
    EXPECT_FALSE(mgr.updateFolderInfoToDB(&noKey, std::string("/B")));
    EXPECT_FALSE(mgr.updateFolderInfoToDB(nullptr, std::string("/B")));
    EXPECT_EQ(log.count("fileInfo or fileInfo.resourceKey or fileInfo.relativePath is empty"), 2u);
    // A row that is not a folder may take the same call. Nothing is stored under its key or old
    // path, and the row is still written.
    auto aFile = row("/f.txt", "/", "kf");
    ASSERT_TRUE(mgr.updateFolderInfoToDB(&aFile, std::string("/old.txt")));
    EXPECT_TRUE(mgr.getFileInformationDBWithResourcekey(std::string("kf")));
}

// Follows five failed items through the removal rules. Two share file number 9, the others have
// none, and codes 45 and 100 mark the two special cases: an item that keeps its code and an item
// waiting to be retried.
TEST_F(KQDBMgrTest, FailedItemRulesOfTheFacade) {
    KQDBMgr mgr(std::string("amy"), std::string("1001"));
    for (auto item : {failed("/f/locked", 45, 9), failed("/f/full", 35, 9, std::string("rk-full")), failed("/f/auto", 1),
                      failed("/f/other", 3, 0, std::string("rk-other")), failed("/f/path", 4)}) {
        ASSERT_TRUE(mgr.addFailItem(&item));
    }
    EXPECT_TRUE(log.contains("failed item | "));
    EXPECT_TRUE(log.contains("add failed item: (null), error code: 45, error msg: sync fail locked file"));

    // Number 0 means that the item has no file number, so it is refused instead of matching the
    // three items stored with 0.
    EXPECT_FALSE(mgr.removeFailItemWithFileNumber(0));
    // Removing by number keeps the rows. Both items with number 9 are still found; /f/full goes
    // from code 35 to 100, while /f/locked stays at 45.
    ASSERT_TRUE(mgr.removeFailItemWithFileNumber(9));
    auto byNumber = mgr.getFailItemsWithFileNumber(9);
    ASSERT_EQ(byNumber->size(), 2u);
    for (const auto& item : *byNumber) EXPECT_EQ(item.errCode(), item.localPath() == "/f/locked" ? 45 : 100);

    // Turns code 1 into the retry mark 100, here for /f/auto. Items with that mark are left out of
    // the visible list, so /f/auto and /f/full disappear from it while the full list still holds
    // five.
    ASSERT_TRUE(mgr.updateSyncFailCodeToRetryCode());
    std::vector<std::string> visible;
    auto shown = mgr.getVisiableItems();
    ASSERT_TRUE(shown);
    for (const auto& item : *shown) visible.push_back(*item.localPath());
    std::sort(visible.begin(), visible.end());
    EXPECT_EQ(visible, (std::vector<std::string>{"/f/locked", "/f/other", "/f/path"}));
    EXPECT_EQ(mgr.getFailItems()->size(), 5u);

    // Dropping the failure of a synced item: by number (retry mark), else key, else path.
    EXPECT_TRUE(mgr.removeFailItemWithFileNumber(0, std::string(), std::string()));
    EXPECT_EQ(mgr.getFailItems()->size(), 5u);
    // The key matches /f/other, so the path is not used and /f/path survives: five items become
    // four.
    ASSERT_TRUE(mgr.removeFailItemWithFileNumber(0, std::string("rk-other"), std::string("/f/path")));
    EXPECT_FALSE(mgr.getFailItemsWithFileNumber(0)->empty());
    EXPECT_EQ(mgr.getFailItems()->size(), 4u);
    // No item has this key, so the path decides and /f/path goes. Left are /f/locked, /f/full and
    // /f/auto.
    ASSERT_TRUE(mgr.removeFailItemWithFileNumber(0, std::string("rk-none"), std::string("/f/path")));
    EXPECT_EQ(mgr.getFailItems()->size(), 3u);
    // A path without a stored failure is success too, since a synced item usually has none to
    // drop.
    EXPECT_TRUE(mgr.removeFailItemWithFileNumber(0, std::nullopt, std::string("/f/gone")));

    ASSERT_TRUE(mgr.removeNotAutoFailItem());  // the locked-file item goes, the retry marks stay
    EXPECT_EQ(mgr.getFailItems()->size(), 2u);
    // The two items left both carry 100, and an empty selection is answered as none.
    EXPECT_FALSE(mgr.getVisiableItems());
    // The items are marked as read first and then the read ones are removed, which empties the
    // table; the full list is then none as well.
    ASSERT_TRUE(mgr.updateFlagToRead());
    ASSERT_TRUE(mgr.removeReadFailItems());
    EXPECT_FALSE(mgr.getFailItems());
}

TEST_F(KQDBMgrTest, LayoutUpgradeDecisionsAndTheUpgradeItself) {
    auto& defaults = platform::UserDefaults::standard();
    {
        // A scope of its own, so this facade is gone before the upgrade cases begin. With neither
        // a stored version nor an older file no upgrade is due; the call still succeeds and writes
        // no version.
        KQDBMgr fresh(std::string("amy"), std::string("1001"));
        EXPECT_FALSE(KQDBMgr::needUpgradeDatabase());
        EXPECT_TRUE(fresh.upgradeDatabase());
        EXPECT_FALSE(defaults.stringForKey(KQDBMgr::dbUpgradeVersionKey()));
        // The boundary is 2.1.0 itself: 2.0.9 and 1.9 are below it and need the upgrade, 2.1.0 and
        // 2.10.0 do not.
        for (auto [stored, need] : std::vector<std::pair<std::string, bool>>{{"2.0.9", true}, {"2.1.0", false}, {"2.10.0", false}, {"1.9", true}}) {
            defaults.setString(KQDBMgr::dbUpgradeVersionKey(), stored);
            EXPECT_EQ(KQDBMgr::needUpgradeDatabase(), need) << stored;
        }
    }

    // A stored older version: the file starts over empty, the older file goes, the version is kept.
    defaults.setString(KQPreferences::kLastUsername, "amy");
    auto old = KQAccessDBSource::oldDbSetupPath();
    ASSERT_TRUE(old);
    fs::create_directories(fs::path(*old).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // upgrade runs. It is no database, as the upgrade is expected to delete the file and carry
    // nothing over.
    std::ofstream(*old) << "older database";
    defaults.setString(KQDBMgr::dbUpgradeVersionKey(), "2.0.9");
    KQDBMgr mgr(std::string("amy"), std::string("1001"));
    KQLocalSyncInfo pair;
    pair.setLocalPath(std::string("/root/Docs"));
    pair.setServerPath(std::string("/Docs"));
    // Stored before the upgrade so that the missing list afterwards shows that the file really
    // started over.
    ASSERT_TRUE(mgr.addConfigInfo(&pair));
    ASSERT_TRUE(mgr.upgradeDatabase());
    EXPECT_FALSE(fs::exists(*old));
    EXPECT_EQ(defaults.stringForKey(KQDBMgr::dbUpgradeVersionKey()), "2.1.0");
    EXPECT_TRUE(mgr.dbIsOpen());
    EXPECT_FALSE(mgr.getConfigInfoList());
    // Adding the same pair again shows that the new file has its tables and accepts writes. It is
    // also the one pair expected after reopening.
    ASSERT_TRUE(mgr.addConfigInfo(&pair));
    mgr.closeDB();
    KQDBMgr reopened(std::string("amy"), std::string("1001"));
    EXPECT_EQ(reopened.getConfigInfoList()->size(), 1u);
    // The version written by the upgrade keeps the next start from emptying the file again.
    EXPECT_FALSE(KQDBMgr::needUpgradeDatabase());

    // No stored version, an older file and another application version: upgrade.
    defaults.removeObject(KQDBMgr::dbUpgradeVersionKey());
    // The first upgrade deleted the older file, so it is created anew to bring about the case
    // without a stored version.
    std::ofstream(*old) << "older database";
    EXPECT_TRUE(KQDBMgr::needUpgradeDatabase());
    fs::remove(*KQAccessDBSource::dbSetupPath());
    reopened.closeDB();
    fs::remove(*KQAccessDBSource::dbSetupPath());
    EXPECT_FALSE(reopened.upgradeDatabase());  // due, but no current file
    EXPECT_TRUE(log.contains("dataBase migration remove dirty database file failed!"));
}

TEST_F(KQDBMgrTest, VersionTextComparison) {
    struct Case {
        std::optional<std::string> a, b;
        bool older;
    };
    // Parts are compared as numbers: 2.10.0 is newer than 2.9.0, though plain text order would put
    // it first. A missing part counts as zero, so 2.1 equals 2.1.0, and a missing version is not
    // older than anything.
    for (const auto& c : std::vector<Case>{{"2.0.9", "2.1.0", true}, {"2.1.0", "2.1.0", false}, {"2.10.0", "2.9.0", false},
                                           {"2.1", "2.1.0", false}, {"1.9.9", "2.0", true}, {std::nullopt, "2.1.0", false}})
        EXPECT_EQ(KQDBMgr::isOlderVersion(c.a, c.b), c.older) << c.a.value_or("none") << " " << c.b.value_or("none");
}
