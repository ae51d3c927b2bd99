// File jobs against the emulator: disk, attributes, rows, failed items and badges after each job.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/core/AlertQueue.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/shared/KQFinderExtensionHelper.h"
#include "app/localfs/shared/KQXattrNames.h"
#include "app/store/KQFailItemInfo.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/sync/tree/KQMergeFile.h"
#include "app/sync/tree/KQMergeFolder.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/SignedInFixture.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {
constexpr int32_t L = KQMergeBase::kPositionLocal, S = KQMergeBase::kPositionServer, D = KQMergeBase::kPositionDB;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class FileJobsTest : public plexo::test::SignedInFixture {
public:
    void SetUp() override {
        SignedInFixture::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(fs::path(KQPreferences::userConfigPath()).parent_path());
        if (!fs::exists(KQPreferences::userConfigPath()))
            platform::PropertyList::writeFile(KQPreferences::userConfigPath(), platform::Value(platform::Value::Dictionary{}));
        KQPreferences::setUrlFormatRootDirectory(syncRoot);
        ASSERT_EQ(KQPreferences::getLocationSyncRootPath(), syncRoot);
        KQCoreSyncController::sharedInstance().setIsSyncEngineStoped(false);
        KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
        KQDispatchSyncAction::setDownloadReadyDelayForTesting(std::chrono::milliseconds(1));
        KQFinderExtensionHelper::setDelivery([this](const std::string& path, uint16_t status) {
            std::lock_guard lock(mutex);
            badges[path] = status;
        });
        KQCoreSyncController::sharedInstance().setLocalUpdateObserver(
            [this](const KQCoreSyncController::LocalUpdate& update) {
                std::lock_guard lock(mutex);
                localChanges.push_back(update.path);
            });
        AlertQueue::install([this](const std::string&, const std::string& message, const std::string&,
                                   std::function<void()>) {
            std::lock_guard lock(mutex);
            alerts.push_back(message);
        });
        KQDispatchSyncAction::FileJobHooks hooks;
        hooks.fileDownLoadSuccess = [this](const std::string& path) {
            std::lock_guard lock(mutex);
            downloaded.push_back(path);
        };
        KQDispatchSyncAction::setFileJobHooks(hooks);
        tree = std::make_shared<KQMergeRootFolder>();
        tree->setLocalPath(syncRoot);
        tree->setServerPath("/");
        personal = std::make_shared<KQMergeFolder>();
        personal->setFolderInfo(KQCommonDef::kPersonalRootName, L | S | D);
        personal->setExistPos(S, true);
        personal->setExistPos(D, true);
        personal->setResourceKey(rootKey);
        personal->setStoreState(kKQStoreLocal);
        tree->addSubItem(personal);
    }
    void TearDown() override {
        KQDispatchSyncAction::setFileJobHooks({});
        KQDispatchSyncAction::setDownloadReadyDelayForTesting({});
        KQFinderExtensionHelper::setDelivery({});
        KQCoreSyncController::sharedInstance().setLocalUpdateObserver({});
        AlertQueue::install({});
        SignedInFixture::TearDown();
    }

    std::string pathOf(const std::string& name) const { return root(KQCommonDef::kPersonalRootName) + "/" + name; }
    std::shared_ptr<KQMergeFile> node(const std::string& name, int64_t job, int64_t store = kKQStoreLocal) {
        auto f = std::make_shared<KQMergeFile>();
        f->setName(name);
        f->setSyncJob(job);
        f->setFileSyncState(kKQFileSyncStateSchedule);
        f->setStoreState(store);
        f->setSyncType(kKQSyncTargetPersonal);
        personal->addSubItem(f);
        return f;
    }
    // A file the server holds, known to the node at its server position.
    json serverFile(const std::shared_ptr<KQMergeFile>& f, const std::string& content) {
        json item = act({{"op", "upload"}, {"parentPath", "/"}, {"name", f->name()}, {"content", content}});
        f->setResourceKey(item.value("resourceKey", ""));
        f->setFileInfo(f->name(), content.size(), platform::Date(1700000000), S);
        return item;
    }
    void writeLocal(const std::shared_ptr<KQMergeFile>& f, const std::string& content) {
        std::ofstream(pathOf(f->name()), std::ios::binary) << content;
        auto facts = platform::FileManager::facts(pathOf(f->name()));
        f->setFileInfo(f->name(), content.size(), platform::Date(facts->modificationDate), L);
        f->setFileNO(static_cast<int64_t>(facts->fileNumber));
    }
    void saveAsSynced(const std::shared_ptr<KQMergeFile>& f) {
        f->setFileInfo(f->name(), f->getSize(L), f->getDate(L), D);
        ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(f));
    }
    void run(const std::shared_ptr<KQMergeFile>& f) {
        ASSERT_TRUE(onBackground([&] { KQDispatchSyncAction().syncFileTask(f); }));
        // The delayed download notice and badge run on the main queue.
        for (int i = 0; i < 20; ++i) {
            platform::Queue::drainMain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool hasRow(const std::shared_ptr<KQMergeBase>& n) {
        return db->queryItemRelativePathFromFileInformationDB(n->getRelativePath()).has_value();
    }
    std::optional<int64_t> failedReason(const std::string& path) {
        auto item = db->getFailItemByPath(path);
        if (!item) return std::nullopt;
        return item->errCode();
    }
    std::optional<uint16_t> badgeOf(const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = badges.find(path);
        if (it == badges.end()) return std::nullopt;
        return it->second;
    }
    bool hasAttribute(const std::string& path, const char* name) {
        return platform::ExtendedAttributes::get(path, name, nullptr, platform::LinkMode::NoFollow).has_value();
    }
    json serverItem(const std::string& path) { return controlGet("/_control/item", {{"user", userId}, {"path", path}}); }
    std::string serverContent(const std::string& key) {
        auto r = client("control").Get(("/_control/content?key=" + key).c_str());
        return r ? r->body : std::string();
    }

    std::mutex mutex;
    std::map<std::string, uint16_t> badges;
    std::vector<std::string> localChanges;
    std::vector<std::string> alerts;
    std::vector<std::string> downloaded;
    std::shared_ptr<KQMergeRootFolder> tree;
    std::shared_ptr<KQMergeFolder> personal;
};
}  // namespace

// Each job ends with its disk, attributes, rows, failed items and badge.
TEST_F(FileJobsTest, EveryFileJobEndsAsItsJobSays) {
    struct Case {
        const char* name;
        int64_t job;
        int64_t store;
        std::function<void(const std::shared_ptr<KQMergeFile>&)> given;
        std::function<void(const std::shared_ptr<KQMergeFile>&)> check;
    };
    const Case cases[] = {
        {"up.txt", kKQSyncJobUpload, kKQStoreLocal, [&](auto f) { writeLocal(f, "local bytes"); },
         [&](auto f) {
             EXPECT_FALSE(f->resourceKey().empty());
             EXPECT_EQ(serverContent(f->resourceKey()), "local bytes");
             EXPECT_EQ(f->mExistState(), L | S | D);
             EXPECT_EQ(f->uploadCount(), 1);
             EXPECT_EQ(f->priority(), 3u);
             EXPECT_TRUE(hasRow(f));
             EXPECT_EQ(badgeOf(pathOf("up.txt")), FinderFileStatusLocal);
         }},
        {"force.txt", kKQSyncJobForceUpload, kKQStoreLocal,
         [&](auto f) {
             serverFile(f, "old");
             writeLocal(f, "forced content");
         },
         [&](auto f) {
             EXPECT_EQ(serverContent(f->resourceKey()), "forced content");
             EXPECT_TRUE(hasRow(f));
         }},
        {"down.txt", kKQSyncJobDownload, kKQStoreLocal, [&](auto f) { serverFile(f, "server bytes"); },
         [&](auto f) {
             EXPECT_EQ(readAll(pathOf("down.txt")), "server bytes");
             EXPECT_EQ(f->mExistState() & (L | D), L | D);
             EXPECT_TRUE(hasRow(f));
             EXPECT_EQ(badgeOf(pathOf("down.txt")), FinderFileStatusLocal);
             std::lock_guard lock(mutex);
             EXPECT_EQ(downloaded, std::vector<std::string>{pathOf("down.txt")});
         }},
        {"store.txt", kKQSyncJobStore, kKQStoreLocal, [&](auto f) { serverFile(f, "kept"); },
         [&](auto f) {
             EXPECT_EQ(readAll(pathOf("store.txt")), "kept");
             EXPECT_TRUE(hasRow(f));
         }},
        {"online.txt", kKQSyncJobDownload, kKQStoreOnline, [&](auto f) { serverFile(f, "0123456789"); },
         [&](auto f) {
             const std::string p = pathOf("online.txt");
             EXPECT_EQ(fs::file_size(p), 10u);
             EXPECT_TRUE(KQFileTypeManager::isSparseFileOf(p));
             EXPECT_TRUE(hasAttribute(p, kq_xattr::kOpenWith));
             EXPECT_EQ(platform::FileManager::facts(p)->modificationDate, 1700000000);
             EXPECT_TRUE(hasRow(f));
             EXPECT_EQ(badgeOf(p), FinderFileStatusOnline);
         }},
        {"holder.txt", kKQSyncJobCreatePlacheHolder, kKQStoreOnline, [&](auto f) { serverFile(f, "abcdef"); },
         [&](auto f) {
             const std::string p = pathOf("holder.txt");
             EXPECT_EQ(fs::file_size(p), 6u);
             EXPECT_EQ(KQSharePropertyHelper::getResourcekeyByPath(p), f->resourceKey());
             EXPECT_TRUE(hasAttribute(p, kq_xattr::kOpenWith));
             EXPECT_EQ(platform::FileManager::facts(p)->modificationDate, 1700000000);
             EXPECT_EQ(f->mExistState() & (L | D), L | D);
             EXPECT_EQ(f->fileSyncState(), kKQFileSyncStateSuccess);
             EXPECT_TRUE(hasRow(f));
             EXPECT_EQ(badgeOf(p), FinderFileStatusOnline);
         }},
        {"gone.txt", kKQSyncJobDeleteServer, kKQStoreLocal,
         [&](auto f) {
             serverFile(f, "bye");
             writeLocal(f, "bye");
             saveAsSynced(f);
         },
         [&](auto f) {
             EXPECT_FALSE(serverItem("/gone.txt").contains("resourceKey"));
             EXPECT_FALSE(hasRow(f));
             EXPECT_FALSE(personal->getFileByNameHash("gone.txt"));
             EXPECT_EQ(badgeOf(pathOf("gone.txt")), FinderFileStatusNone);
         }},
        {"trash.txt", kKQSyncJobDeleteLocal, kKQStoreLocal,
         [&](auto f) {
             serverFile(f, "t");
             writeLocal(f, "t");
             saveAsSynced(f);
         },
         [&](auto f) {
             EXPECT_FALSE(fs::exists(pathOf("trash.txt")));
             EXPECT_TRUE(fs::exists(home.dataHome() / "Trash/files/trash.txt"));
             EXPECT_FALSE(hasRow(f));
             EXPECT_FALSE(personal->getFileByNameHash("trash.txt"));
             EXPECT_EQ(badgeOf(pathOf("trash.txt")), FinderFileStatusNone);
         }},
        {"free.txt", kKQSyncJobFree, kKQStoreLocal,
         [&](auto f) {
             serverFile(f, "0123456789abc");
             writeLocal(f, "0123456789abc");
             saveAsSynced(f);
         },
         [&](auto f) {
             const std::string p = pathOf("free.txt");
             EXPECT_TRUE(KQFileTypeManager::isSparseFileOf(p));
             EXPECT_EQ(fs::file_size(p), 13u);
             EXPECT_EQ(f->storeState(), kKQStoreOnline);
             EXPECT_EQ(KQSharePropertyHelper::getResourcekeyByPath(p), f->resourceKey());
             EXPECT_EQ(badgeOf(p), FinderFileStatusOnline);
             EXPECT_TRUE(hasRow(f));
         }},
        {"cache.txt", kKQSyncJobCache, kKQStoreCache, [&](auto f) { writeLocal(f, "c"); },
         [&](auto f) {
             EXPECT_TRUE(hasRow(f));
             EXPECT_EQ(badgeOf(pathOf("cache.txt")), FinderFileStatusCache);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = node(c.name, c.job, c.store);
        c.given(f);
        run(f);
        EXPECT_EQ(f->syncJob(), kKQSyncJobNoJob);
        EXPECT_NE(f->fileSyncState(), kKQFileSyncStateFail);
        EXPECT_EQ(failedReason(pathOf(c.name)).value_or(-1), -1);
        c.check(f);
    }
}

TEST_F(FileJobsTest, NotEnoughFreeSpaceRefusesTheDownloadWithoutARequest) {
    KQDispatchSyncAction::FileJobHooks hooks;
    hooks.freeSpace = [] { return std::optional<uint64_t>(KQDispatchSyncAction::kDownloadSpaceMargin + 9); };
    KQDispatchSyncAction::setFileJobHooks(hooks);
    auto big = node("big.txt", kKQSyncJobDownload);
    serverFile(big, "0123456789");  // 10 bytes: one more than the space left over the margin
    auto fits = node("fits.txt", kKQSyncJobDownload);
    serverFile(fits, "012345678");  // exactly enough
    clearRequests();
    run(big);
    EXPECT_EQ(big->fileSyncState(), kKQFileSyncStateFail);
    EXPECT_EQ(failedReason(pathOf("big.txt")), 35);
    EXPECT_EQ(badgeOf(pathOf("big.txt")), FinderFileStatusFailed);
    EXPECT_TRUE(requests("file", "*").empty());
    EXPECT_TRUE(requests("storage", "*").empty());
    EXPECT_TRUE(requests("api", "*").empty());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(alerts.size(), 1u);
    }
    run(fits);
    EXPECT_EQ(readAll(pathOf("fits.txt")), "012345678");
}

TEST_F(FileJobsTest, AFileEditedDuringItsUploadIsUploadedAgain) {
    auto f = node("edit.txt", kKQSyncJobUpload);
    writeLocal(f, "first version");
    fault({{"host", "storage"}, {"path", "/up/*"}, {"delayMs", 1500}});
    std::thread editor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        std::ofstream(pathOf("edit.txt"), std::ios::binary) << "second, longer version";
    });
    run(f);
    editor.join();
    clearFaults();
    // The row holds what the upload read, so the edit stays a local change.
    auto row = db->queryItemRelativePathFromFileInformationDB(f->getRelativePath());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->fileSize(), 13);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(localChanges, std::vector<std::string>{pathOf("edit.txt")});
    }
    f->setSyncJob(kKQSyncJobUpload);
    run(f);
    EXPECT_EQ(serverContent(f->resourceKey()), "second, longer version");
    EXPECT_EQ(db->queryItemRelativePathFromFileInformationDB(f->getRelativePath())->fileSize(), 22);
}

// A file the user wrote where a placeholder was to be (re)written stays as it is.
TEST_F(FileJobsTest, AUserFileAtAPlaceholdersPathIsNeverTruncated) {
    for (int64_t job : {kKQSyncJobCreatePlacheHolder, kKQSyncJobDownload}) {
        SCOPED_TRACE(job);
        const std::string name = "mine" + std::to_string(job) + ".txt";
        auto f = node(name, job, kKQStoreOnline);
        serverFile(f, "server content that is longer");
        std::ofstream(pathOf(name), std::ios::binary) << "my own words";
        {
            std::lock_guard lock(mutex);
            localChanges.clear();
        }
        run(f);
        EXPECT_EQ(readAll(pathOf(name)), "my own words");
        EXPECT_FALSE(KQFileTypeManager::isSparseFileOf(pathOf(name)));
        EXPECT_EQ(f->syncJob(), kKQSyncJobNoJob);
        std::lock_guard lock(mutex);
        EXPECT_EQ(localChanges, std::vector<std::string>{pathOf(name)});
    }
}
