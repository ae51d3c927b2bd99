// Moving an older layout's personal items into "My Drive.localized": real files, database rows
// and attributes in a temporary home.
#include <filesystem>
#include <fstream>

#include "app/core/KQPreferences.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/migration/KQFilesMigrationHelper.h"
#include "platform/foundation/PropertyList.h"
#include "tests/app/core/KQCoreTestSupport.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

class MigrationTest : public InTempHome {
protected:
    void SetUp() override {
        InTempHome::SetUp();
        KQPreferences::setUserIDNum(std::string("1001"));
        fs::create_directories(KQPreferences::newPersonalLogDirectory());
        root = (home().home() / "PlexoDrive").string();
        fs::create_directories(root);
        setRoot(root);
        db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("tester"), std::string("1001"));
        ASSERT_TRUE(db);
        KQPreferences::setMigrationPersonalFilesFlag(false);
    }
    void TearDown() override {
        db.reset();
        KQSyncDataBaseMgr::clear();
        InTempHome::TearDown();
    }
    void setRoot(const std::string& path) {
        platform::PropertyList::writeFile(KQPreferences::userConfigPath(), Value(Value::Dictionary{{"_URLFormat", Value(path)}}));
    }
    void pair(int64_t target, const std::string& local, const std::string& server) {
        KQLocalSyncInfo info;
        info.setLocalPath(local);
        info.setServerPath(server);
        info.setIsDir(1);
        info.setSyncInfoType(target);
        ASSERT_TRUE(db->addConfigInfo(&info));
    }
    void record(const std::string& parent, const std::string& relative) {
        KQFileInformationDB row;
        row.setParentPath(parent);
        row.setRelativePath(relative);
        row.setFileName(fs::path(relative).filename().string());
        row.setSyncInfoType(0);
        row.setResourceKey("rk" + relative);
        ASSERT_TRUE(db->insertFileInformationDB(&row));
    }
    void file(const std::string& rel, const std::string& content = "x") {
        fs::create_directories(fs::path(root + rel).parent_path());
        std::ofstream(root + rel) << content;
    }
    std::string personal() const { return root + "/My Drive.localized"; }

    std::string root;
    std::shared_ptr<KQDBMgr> db;
};

}  // namespace

TEST_F(MigrationTest, MovesPersonalItemsAndRewritesPairsAndRows) {
    pair(0, root, "/");
    pair(0, root + "/Docs", "/Docs");
    file("/Docs/a.txt", "aaa");
    file("/top.txt");
    file("/.DS_Store");
    fs::create_directories(root + "/Shared folder.localized/S");
    fs::create_symlink("/etc", root + "/outside");
    record("/Docs", "/Docs/a.txt");
    ASSERT_TRUE(db->setLastSyncTime(platform::Date(1700000000), false));
    KQFailItemInfo failed;
    failed.setLocalPath(root + "/Docs/a.txt");
    failed.setErrCode(1);
    ASSERT_TRUE(db->addFailItem(&failed));

    ASSERT_TRUE(KQFilesMigrationHelper::startMigrationFileTask());
    EXPECT_TRUE(fs::exists(personal() + "/Docs/a.txt"));
    EXPECT_TRUE(fs::exists(personal() + "/top.txt"));
    EXPECT_FALSE(fs::exists(root + "/top.txt"));
    EXPECT_TRUE(fs::exists(root + "/.DS_Store"));                   // never moves
    EXPECT_TRUE(fs::exists(root + "/Shared folder.localized/S"));  // nor do the other roots
    // The link moved as a link, pointing where it did.
    EXPECT_TRUE(fs::is_symlink(personal() + "/outside"));
    EXPECT_EQ(fs::read_symlink(personal() + "/outside"), "/etc");
    EXPECT_TRUE(fs::exists(personal() + "/.localized"));

    auto pairs = db->getConfigInfoList();
    ASSERT_TRUE(pairs);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : *pairs) got.emplace_back(*p.localPath(), *p.serverPath());
    EXPECT_NE(std::find(got.begin(), got.end(), std::pair{personal() + "/Docs", std::string("/My Drive.localized/Docs")}),
              got.end());
    auto rows = db->getAllFileInformationDB();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].relativePath(), std::optional<std::string>("/My Drive.localized/Docs/a.txt"));
    EXPECT_EQ((*rows)[0].parentPath(), std::optional<std::string>("/My Drive.localized/Docs"));
    // The next pass builds the whole tree.
    EXPECT_EQ(db->getLastSyncTime()->timeIntervalSince1970(), 0);
    EXPECT_FALSE(db->getFailItemByPath(root + "/Docs/a.txt"));
    EXPECT_TRUE(KQPreferences::isAlreadyMigrationPersonalFiles());
    EXPECT_TRUE(KQFileExtraTool::getPlacefolderRootfolderFlag(root));

    // A second run does nothing.
    file("/late.txt");
    EXPECT_TRUE(KQFilesMigrationHelper::startMigrationFileTask());
    EXPECT_TRUE(fs::exists(root + "/late.txt"));
}

TEST_F(MigrationTest, NameTakenInThePersonalRootFailsAndKeepsTheFlagClear) {
    pair(0, root, "/");
    file("/a.txt");
    file("/b.txt");
    file("/My Drive.localized/b.txt", "already");
    record("/", "/b.txt");
    EXPECT_FALSE(KQFilesMigrationHelper::startMigrationFileTask());
    EXPECT_FALSE(KQPreferences::isAlreadyMigrationPersonalFiles());
    EXPECT_TRUE(fs::exists(root + "/b.txt"));
    auto rows = db->getAllFileInformationDB();
    EXPECT_EQ((*rows)[0].relativePath(), std::optional<std::string>("/b.txt"));  // unchanged
}

TEST_F(MigrationTest, RootsWithoutPersonalPairsEmptyOrMissing) {
    // Only other kinds of pairs: the flag is set, nothing moves.
    pair(2, root + "/Group Folder.localized/G", "/Group Folder.localized/G");
    file("/stay.txt");
    EXPECT_TRUE(KQFilesMigrationHelper::startMigrationFileTask());
    EXPECT_TRUE(KQPreferences::isAlreadyMigrationPersonalFiles());
    EXPECT_TRUE(fs::exists(root + "/stay.txt"));

    // An empty root with a personal pair: the personal root is made.
    KQPreferences::setMigrationPersonalFilesFlag(false);
    fs::remove(root + "/stay.txt");
    pair(0, root, "/");
    EXPECT_TRUE(KQFilesMigrationHelper::startMigrationFileTask());
    EXPECT_TRUE(fs::is_directory(personal()));
    EXPECT_TRUE(KQPreferences::isAlreadyMigrationPersonalFiles());

    // A root that is set but missing answers YES and leaves the migration for later.
    KQPreferences::setMigrationPersonalFilesFlag(false);
    setRoot(root + "-unplugged");
    EXPECT_TRUE(KQFilesMigrationHelper::startMigrationFileTask());
    EXPECT_FALSE(KQPreferences::isAlreadyMigrationPersonalFiles());
}

TEST_F(MigrationTest, APersonalRootThatIsALinkIsNotMovedInto) {
    pair(0, root, "/");
    const std::string elsewhere = (home().home() / "elsewhere").string();
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, personal());
    file("/a.txt");
    EXPECT_FALSE(KQFilesMigrationHelper::startMigrationFileTask());
    EXPECT_TRUE(fs::exists(root + "/a.txt"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}
