// The shared-folder migration against the emulator's shared list, with real folders, share
// attributes and database rows.
#include <filesystem>
#include <fstream>

#include "app/core/KQPreferences.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/migration/KQFilesMigrationHelper.h"
#include "app/nodes/KQFileSharedProperty.h"
#include "app/transport/KQCommonData.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/facade/FacadeFixture.h"

namespace fs = std::filesystem;
using nlohmann::json;
using plexo::test::FacadeFixture;
using Helper = KQFilesMigrationHelper;

namespace {

class ShareMigrationTest : public FacadeFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        signIn("1001");
        platform::UserDefaults::standard().setString(KQPreferences::kLastUsername, "tester");
        fs::create_directories(KQPreferences::newPersonalLogDirectory());
        root = (home.home() / "PlexoDrive").string();
        shared = root + "/Shared folder.localized";
        fs::create_directories(shared);
        platform::PropertyList::writeFile(
            KQPreferences::userConfigPath(),
            platform::Value(platform::Value::Dictionary{{"_URLFormat", platform::Value(root)}}));
        db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("tester"), std::string("1001"));
        ASSERT_TRUE(db);
        KQCommonData::sharedInstance().clearCommonData();
        Helper::saveShareMigarteStepInfo(0);

        // Another user shares "Plans"; the old layout holds it by its plain name.
        control("/_control/users", {{"idNo", "1002"}, {"loginId", "other"}});
        json folder = act({{"user", "1002"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Plans"}});
        act({{"user", "1002"}, {"op", "share"}, {"key", folder["resourceKey"]}, {"member", "1001"}, {"ownership", "W"}});
        std::optional<json> list;
        ASSERT_TRUE(onBackground([&] { list = KQServerDataModel::getShareFolderAllFiles(); }));
        ASSERT_TRUE(list && list->size() == 1u);
        item = (*list)[0];
        fs::create_directories(shared + "/Plans");
        std::ofstream(shared + "/Plans/a.txt") << "a";
        auto property = KQFileSharedProperty::sharePropertyMemberShare(&item["memberShare"], nullptr);
        ASSERT_TRUE(KQSharePropertyHelper::saveSharePropertyToPath(shared + "/Plans", &property));

        // A share the server no longer lists, met by the check before the one to migrate.
        record("/Shared folder.localized", "/Shared folder.localized/Gone", "gone-key", true);
        pair("/Shared folder.localized/Plans", shared + "/Plans");
        record("/Shared folder.localized", "/Shared folder.localized/Plans", item.value("resourceKey", ""), true);
        record("/Shared folder.localized/Plans", "/Shared folder.localized/Plans/a.txt", "rk-a", false);
    }
    void TearDown() override {
        KQCommonData::sharedInstance().clearCommonData();
        db.reset();
        KQSyncDataBaseMgr::clear();
        FacadeFixture::TearDown();
    }
    void pair(const std::string& server, const std::string& local) {
        KQLocalSyncInfo info;
        info.setServerPath(server);
        info.setLocalPath(local);
        info.setIsDir(1);
        info.setSyncInfoType(1);
        ASSERT_TRUE(db->addConfigInfo(&info));
    }
    void record(const std::string& parent, const std::string& rel, const std::string& key, bool folder) {
        KQFileInformationDB row;
        row.setParentPath(parent);
        row.setRelativePath(rel);
        row.setFileName(fs::path(rel).filename().string());
        row.setResourceKey(key);
        row.setIsFolder(folder ? 1 : 0);
        row.setSyncInfoType(1);
        ASSERT_TRUE(db->insertFileInformationDB(&row));
    }
    bool check() {
        bool needed = false;
        EXPECT_TRUE(onBackground([&] { needed = Helper::checkShareFolderNeedMigrate(); }));
        return needed;
    }
    std::vector<std::pair<double, double>> run(bool* ok) {
        std::vector<std::pair<double, double>> reports;
        bool completed = false;
        EXPECT_TRUE(onBackground([&] {
            *ok = Helper::startMigrateShareFolder([&](double t, double c) { reports.emplace_back(t, c); },
                                                  [&](bool success) { completed = success; });
        }));
        EXPECT_EQ(completed, *ok);
        return reports;
    }
    std::string localName() {
        return KQCommonData::sharedInstance().getShareIdAndNameWithShareID(KQCommonData::getShareIDWithDic(item)).value_or("");
    }

    std::string root, shared;
    json item;
    std::shared_ptr<KQDBMgr> db;
};

}  // namespace

TEST_F(ShareMigrationTest, MovesToRegistryNamesRecordsWhatIsGoneAndFinishes) {
    ASSERT_TRUE(check());
    // The share the server no longer lists became a failed item.
    auto gone = db->getFailItemByPath(shared + "/Gone");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->errCode(), Helper::kMigrateFailCode);

    bool ok = false;
    auto reports = run(&ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(reports, (std::vector<std::pair<double, double>>{{4, 0}, {4, 1}, {4, 2}, {4, 3}}));
    EXPECT_EQ(Helper::getShareMigrateStepInfo(), Helper::kFinished);

    const std::string name = localName();
    ASSERT_NE(name.find('@'), std::string::npos) << name;
    EXPECT_TRUE(fs::exists(shared + "/" + name + "/a.txt"));
    EXPECT_FALSE(fs::exists(shared + "/Plans"));
    auto pairs = db->getConfigInfoListWithTarget(1);
    ASSERT_TRUE(pairs && pairs->size() == 1u);
    EXPECT_EQ((*pairs)[0].serverPath(), std::optional<std::string>("/Shared folder.localized/" + name));
    EXPECT_EQ((*pairs)[0].localPath(), std::optional<std::string>(shared + "/" + name));
    EXPECT_TRUE(db->queryItemRelativePathFromFileInformationDB("/Shared folder.localized/" + name + "/a.txt"));
    auto folderRow = db->queryItemRelativePathFromFileInformationDB("/Shared folder.localized/" + name);
    ASSERT_TRUE(folderRow);
    EXPECT_EQ(folderRow->fileName(), std::optional<std::string>(name));

    // Finished: no further check asks the server.
    const size_t asked = requests("api", "/service/shared/list").size();
    EXPECT_FALSE(check());
    EXPECT_EQ(requests("api", "/service/shared/list").size(), asked);
}

TEST_F(ShareMigrationTest, AFailedListDecidesNothingAndAStoredStepResumes) {
    fault({{"host", "api"}, {"path", "/service/shared/list"}, {"status", 500}, {"count", -1}});
    EXPECT_FALSE(check());
    EXPECT_EQ(Helper::getShareMigrateStepInfo(), 0);
    EXPECT_FALSE(db->getFailItemByPath(shared + "/Gone"));
    bool ok = true;
    run(&ok);
    EXPECT_FALSE(ok);
    clearFaults();

    // A run that stopped after the local moves resumes with the folder pairs.
    Helper::saveShareMigarteStepInfo(Helper::kRewritePairs);
    auto reports = run(&ok);
    ASSERT_TRUE(ok);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (std::pair<double, double>{4, 1}));
    EXPECT_TRUE(fs::exists(shared + "/Plans"));  // not moved by this run
    auto pairs = db->getConfigInfoListWithTarget(1);
    ASSERT_TRUE(pairs && pairs->size() == 1u);
    EXPECT_EQ((*pairs)[0].serverPath(), std::optional<std::string>("/Shared folder.localized/" + localName()));
}

TEST(ShareMigrationPathsTest, PathRules) {
    EXPECT_EQ(Helper::getNewRelativePath("/Shared folder.localized/Plans/a.txt", "Plans@x1.localized"),
              std::optional<std::string>("/Shared folder.localized/Plans@x1.localized/a.txt"));
    EXPECT_EQ(Helper::getNewRelativePath("/Shared folder.localized", "N"), std::optional<std::string>("/Shared folder.localized"));
    EXPECT_EQ(Helper::getNewRelativePath("/My Drive.localized/P/a", "N"), std::optional<std::string>("/My Drive.localized/P/a"));
    EXPECT_FALSE(Helper::getNewRelativePath("", "N"));
    EXPECT_TRUE(Helper::dataHasAlreadyMigrated("/Shared folder.localized/Plans@x1.localized/a.txt", "Plans@x1.localized"));
    EXPECT_FALSE(Helper::dataHasAlreadyMigrated("/Shared folder.localized/Plans/a.txt", "Plans@x1.localized"));
    EXPECT_TRUE(Helper::dataHasAlreadyMigrated("/Shared folder.localized/Plans@x1.localized", "Plans@x1.localized"));
}
