// Folder jobs run against the emulator: disk, server, tree, rows and badges after each job.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "app/core/KQCommonDef.h"
#include "app/core/shared/KQSyncDefines.h"
#include "app/localfs/shared/KQFinderExtensionHelper.h"
#include "app/store/KQFailItemInfo.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/sync/tree/KQMergeFolder.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/ReadyTree.h"
#include "tests/support/SignedInFixture.h"

namespace fs = std::filesystem;

namespace {
constexpr int32_t L = 1, S = 2, D = 4;

class FolderJobsTest : public plexo::test::SignedInFixture {
public:
    void SetUp() override {
        SignedInFixture::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(fs::path(KQPreferences::userConfigPath()).parent_path());
        if (!fs::exists(KQPreferences::userConfigPath()))
            platform::PropertyList::writeFile(KQPreferences::userConfigPath(), platform::Value(platform::Value::Dictionary{}));
        KQPreferences::setUrlFormatRootDirectory(syncRoot);
        KQCoreSyncController::sharedInstance().setIsSyncEngineStoped(false);
        KQFinderExtensionHelper::setDelivery([this](const std::string& path, uint16_t status) {
            std::lock_guard lock(mutex);
            badges[path] = status;
        });
        tree = std::make_shared<KQMergeRootFolder>();
        tree->setLocalPath(syncRoot);
        tree->setServerPath("/");
        personal = folder(tree, KQCommonDef::kPersonalRootName, L | S | D, rootKey);
        ready = std::make_unique<plexo::test::ScopedReadyTree>(syncRoot, tree);
        my = root(KQCommonDef::kPersonalRootName);
    }
    void TearDown() override {
        ready.reset();
        KQFinderExtensionHelper::setDelivery(nullptr);
        KQCoreSyncController::sharedInstance().takeServerJobs();
        SignedInFixture::TearDown();
    }

    std::shared_ptr<KQMergeFolder> folder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name,
                                          int32_t bits, const std::string& key = "") {
        auto node = std::make_shared<KQMergeFolder>();
        node->setName(name);
        node->setResourceKey(key);
        for (int32_t bit : {L, S, D})
            if (bits & bit) node->setExistPos(bit, true);
        node->setSyncType(kKQSyncTargetPersonal);
        parent->addSubItem(node);
        return node;
    }
    std::shared_ptr<KQMergeFolder> scheduled(const std::string& name, int32_t bits, int64_t job,
                                             const std::string& key = "") {
        auto node = folder(personal, name, bits, key);
        node->setStoreState(kKQStoreLocal);
        node->setSyncInfo(job, kKQFileSyncStateSchedule);
        return node;
    }
    bool run(const std::shared_ptr<KQMergeFolder>& node) {
        return onBackground([node] { KQDispatchSyncAction().syncFolderTask(node); });
    }
    std::optional<uint16_t> badgeOf(const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = badges.find(path);
        if (it == badges.end()) return std::nullopt;
        return it->second;
    }
    bool onServer(const std::string& drivePath) {
        json item = controlGet("/_control/item", {{"user", userId}, {"path", drivePath}});
        return item.is_object() && item.contains("resourceKey");
    }
    std::string mkdirOnServer(const std::string& name) {
        return act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", name}})["resourceKey"].get<std::string>();
    }
    bool inTree(const std::string& name) {
        bool found = false;
        personal->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& f, bool&) {
            if (f->name() == name) found = true;
        });
        return found;
    }

    std::mutex mutex;
    std::map<std::string, uint16_t> badges;
    std::shared_ptr<KQMergeRootFolder> tree;
    std::shared_ptr<KQMergeFolder> personal;
    std::unique_ptr<plexo::test::ScopedReadyTree> ready;
    std::string my;
};
}  // namespace

// Each job on either side: what the disk, the server, the node, its row and its badge end with.
TEST_F(FolderJobsTest, JobsEndWithDiskServerRowAndBadge) {
    struct Case {
        const char* name;
        int64_t job;
        int32_t bits;
        bool localBefore, serverBefore;
        bool localAfter, serverAfter, inTreeAfter, rowAfter;
        int32_t state;  // node state after the job
        std::optional<uint16_t> badge;
    };
    const std::vector<Case> cases = {
        {"Up", kKQSyncJobUpload, L, true, false, true, true, true, true, kKQFileSyncStateSuccess, FinderFileStatusLocal},
        {"Vanished", kKQSyncJobUpload, L, false, false, false, false, true, false, kKQFileSyncStateSuccess, std::nullopt},
        {"Down", kKQSyncJobDownload, S, false, true, true, true, true, true, kKQFileSyncStateSuccess, FinderFileStatusLocal},
        {"Stored", kKQSyncJobStore, S, false, true, true, true, true, true, kKQFileSyncStateSuccess, FinderFileStatusLocal},
        {"There", kKQSyncJobDownload, L | S | D, true, true, true, true, true, true, kKQFileSyncStateSuccess,
         FinderFileStatusLocal},
        {"GoneLocally", kKQSyncJobDeleteServer, S | D, false, true, false, false, false, false, kKQFileSyncStateSuccess,
         FinderFileStatusNone},
        {"GoneOnServer", kKQSyncJobDeleteLocal, L | D, true, false, false, false, false, false, kKQFileSyncStateSuccess,
         FinderFileStatusNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = my + "/" + c.name;
        if (c.localBefore) {
            fs::create_directories(path);
            std::ofstream(path + "/inside.txt") << "x";
        }
        std::string key = c.serverBefore ? mkdirOnServer(c.name) : "";
        auto node = scheduled(c.name, c.bits, c.job, key);
        if (c.bits & D) ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node));
        ASSERT_TRUE(run(node));

        EXPECT_EQ(fs::is_directory(path), c.localAfter);
        EXPECT_EQ(onServer(std::string("/") + c.name + "/"), c.serverAfter);
        EXPECT_EQ(inTree(c.name), c.inTreeAfter);
        EXPECT_EQ(node->fileSyncState(), c.state);
        EXPECT_EQ(node->syncJob(), kKQSyncJobNoJob);
        EXPECT_EQ(node->isExist(L), c.localAfter);
        EXPECT_EQ(node->isExist(D), c.rowAfter);
        if (c.serverAfter) {
            EXPECT_FALSE(node->resourceKey().empty());
            EXPECT_EQ(db->getFileInformationDBWithResourcekey(node->resourceKey()).has_value(), c.rowAfter);
        }
        EXPECT_EQ(badgeOf(path), c.badge);
        EXPECT_FALSE(db->getFailItemByPath(path));
    }
    // The deleted local folder went to the Trash, its content with it.
    EXPECT_TRUE(fs::exists(home.home() / ".local/share/Trash/files/GoneOnServer/inside.txt"));
}

TEST_F(FolderJobsTest, StoreStateJobsSetStateBadgeAndRow) {
    struct Case {
        const char* name;
        int64_t job;
        int64_t store;
        uint16_t badge;
    };
    for (const auto& c : std::vector<Case>{{"F", kKQSyncJobFree, kKQStoreOnline, FinderFileStatusOnline},
                                           {"C", kKQSyncJobCache, kKQStoreCache, FinderFileStatusCache},
                                           {"T", kKQSyncJobFolderTypeFileDownload, kKQStoreCache,
                                            FinderFileStatusCache}}) {
        SCOPED_TRACE(c.name);
        fs::create_directories(my + "/" + c.name);
        auto node = scheduled(c.name, L | S, c.job, "key-" + std::string(c.name));
        ASSERT_TRUE(run(node));
        EXPECT_EQ(node->storeState(), c.store);
        EXPECT_EQ(node->fileSyncState(), kKQFileSyncStateSuccess);
        EXPECT_EQ(node->priority(), 1u);
        EXPECT_EQ(badgeOf(my + "/" + c.name), c.badge);
        EXPECT_TRUE(db->getFileInformationDBWithResourcekey(node->resourceKey()));
    }
}

TEST_F(FolderJobsTest, FailedServerDeleteDropsNodeAndRowAndRecordsTheFailure) {
    const std::string key = mkdirOnServer("Kept");
    auto node = scheduled("Kept", S | D, kKQSyncJobDeleteServer, key);
    ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node));
    fault({{"method", "DELETE"}, {"path", "/*"}, {"status", 500}, {"count", -1}});
    ASSERT_TRUE(run(node));
    clearFaults();
    EXPECT_TRUE(onServer("/Kept/"));
    EXPECT_FALSE(inTree("Kept"));
    EXPECT_FALSE(db->getFileInformationDBWithResourcekey(key));
    EXPECT_EQ(node->fileSyncState(), kKQFileSyncStateFail);
    EXPECT_TRUE(db->getFailItemByPath(my + "/Kept"));
}

TEST_F(FolderJobsTest, UnscheduledAndIgnoredFoldersAreLeftAlone) {
    fs::create_directories(my + "/Idle");
    auto idle = folder(personal, "Idle", L);
    idle->setSyncInfo(kKQSyncJobUpload, kKQFileSyncStateSuccess);
    fs::create_directories(my + "/.DS_Store");
    auto ignored = scheduled(".DS_Store", L, kKQSyncJobUpload);
    clearRequests();
    ASSERT_TRUE(run(idle));
    ASSERT_TRUE(run(ignored));
    EXPECT_EQ(idle->syncJob(), kKQSyncJobUpload);
    EXPECT_EQ(ignored->syncJob(), kKQSyncJobUpload);
    EXPECT_EQ(ignored->fileSyncState(), kKQFileSyncStateSchedule);
    EXPECT_TRUE(requests("api", "/*").empty());
    EXPECT_FALSE(onServer("/Idle/"));
}
