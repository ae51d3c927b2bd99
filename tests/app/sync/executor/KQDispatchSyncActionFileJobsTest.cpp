// File jobs against the emulator: disk, attributes, rows, failed items and badges after each job.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/core/AlertQueue.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/store/KQFailItemInfo.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/sync/engine/KQCoreSyncManager.h"
#include "app/sync/engine/SyncEnvironment.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/SyncFailedItems.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/sync/tree/SyncServices.h"
#include "app/transport/KQAPIFactory.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/fs/FileSystem.h"
#include "tests/support/LocalUpdateTap.h"
#include "tests/support/Process.h"
#include "tests/support/SignedInFixture.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ScopedFileSystem.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {
// Bit masks that are or-ed together: L | S | D names the local, server and database positions at
// once, while mExistState() & (L | D) leaves the server's bit out of a comparison.
constexpr int32_t L = KQMergeBase::kPositionLocal, S = KQMergeBase::kPositionServer, D = KQMergeBase::kPositionDB;

// Reads in binary mode, so the bytes compare exactly. A path that cannot be opened gives an empty
// string, the same as an empty file, so tests that care about absence ask fs::exists instead.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs single file jobs against a small merge tree: a root folder at the sync root and the
// personal folder below it. A test hangs a node there with node(), gives it a server copy, a local
// file and a database row through the helpers, calls run(), and then compares disk, rows and
// server. Badges, local updates, alerts and download notices arrive through callbacks that fill
// the lists below under the mutex.
class FileJobsTest : public plexo::test::SignedInFixture {
public:
    // The base goes first, because syncRoot, rootKey and the signed-in user are used below. A
    // fatal assertion inside the base leaves just that function, so the check after it keeps this
    // set-up from going on with a half-built fixture.
    void SetUp() override {
        SignedInFixture::SetUp();
        if (HasFatalFailure()) return;
        // The paths in this class are built from syncRoot, so the stored preference has to name
        // the same folder before a job runs.
        ASSERT_EQ(KQPreferences::getLocationSyncRootPath(), syncRoot);
        // The engine is marked as started before any job is run; the second engines and the child
        // process further down keep the same order.
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
        // Set again for each test, so the deletion tests that turn it off do not carry their value
        // into the next one.
        KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
        // The map keeps the last status delivered for a path. Tests therefore see the badge a job
        // ended with, not the ones it passed through.
        KQFinderExtensionHelper::setDelivery([this](const std::string& path, uint16_t status) {
            std::lock_guard lock(mutex);
            badges[path] = status;
        });
        // Unlike the badges, local updates are appended. Comparing this list with a single path
        // proves both that the path was reported and that it was reported once.
        localTap.emplace([this](const plexo::test::LocalUpdate& update) {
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
        // One millisecond makes the delayed notice fall due well inside the roughly 100 ms for
        // which run() keeps draining the main queue.
        hooks.downloadReadyDelay = std::chrono::milliseconds(1);
        KQDispatchSyncAction::setFileJobHooks(hooks);
        tree = std::make_shared<KQMergeRootFolder>();
        tree->setLocalPath(syncRoot);
        tree->setServerPath("/");
        personal = std::make_shared<KQMergeFolder>();
        personal->setFolderInfo(KQCommonDef::kPersonalRootName, L | S | D);
        personal->setExistPos(S, true);
        personal->setExistPos(D, true);
        // Uploads of files directly below this folder need its key as their parent key. The test
        // of failed transfers shows the opposite case: a parent folder without one ends in
        // kReasonNoParentKey.
        personal->setResourceKey(rootKey);
        personal->setStoreState(kKQStoreLocal);
        tree->addSubItem(personal);
    }
    // The callbacks capture this fixture, so they are taken out before its members go away and
    // before the base undoes the sign-in.
    void TearDown() override {
        KQDispatchSyncAction::setFileJobHooks({});
        KQFinderExtensionHelper::setDelivery({});
        localTap.reset();
        AlertQueue::install({});
        SignedInFixture::TearDown();
    }

    // The name may hold a subpath: "locked/inside.txt" gives the path of a file one folder down.
    // On the server the same personal root is "/", so "gone.txt" here is "/gone.txt" there.
    std::string pathOf(const std::string& name) const { return root(KQCommonDef::kPersonalRootName) + "/" + name; }
    // Makes a scheduled file node directly under the personal folder. It has no facts at any
    // position yet: serverFile() adds the server's, writeLocal() the disk's and saveAsSynced() the
    // database's, so what a test leaves out is what the job's decision did not see.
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
        // The server's answer is returned as well, since a test may need its updateDate. If the
        // answer has no resourceKey the node gets an empty key and no exception is thrown.
        json item = act({{"op", "upload"}, {"parentPath", "/"}, {"name", f->name()}, {"content", content}});
        f->setResourceKey(item.value("resourceKey", ""));
        // The date is a fixed one, not the time of the upload, so that a placeholder's
        // modification date can be compared with a known value. Tests in which the server copy is
        // to be replaced or deleted overwrite it with the real updateDate.
        f->setFileInfo(f->name(), content.size(), platform::Date(1700000000), S);
        return item;
    }
    // Writes the file and then reads its date and file number back from the disk, so the node's
    // local facts match what a job will find. The temporary stream is closed at the end of its
    // statement, which puts the bytes on disk before the facts are read.
    void writeLocal(const std::shared_ptr<KQMergeFile>& f, const std::string& content) {
        std::ofstream(pathOf(f->name()), std::ios::binary) << content;
        auto facts = platform::FileManager::facts(pathOf(f->name()));
        f->setFileInfo(f->name(), content.size(), platform::Date(facts->modificationDate), L);
        f->setFileNO(static_cast<int64_t>(facts->fileNumber));
    }
    // Copies the local size and date to the database position and stores the row, so the node
    // looks unchanged since its last sync. It has to follow writeLocal(), whose facts it copies.
    // Calling writeLocal() once more afterwards makes the node look edited.
    void saveAsSynced(const std::shared_ptr<KQMergeFile>& f) {
        f->setFileInfo(f->name(), f->getSize(L), f->getDate(L), D);
        ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(f));
    }
    // Runs the job on a background thread and then drains the main queue from here. The loop makes
    // 20 rounds with 5 ms between them, so work delayed by up to about 100 ms still lands before
    // the caller checks. The node keeps its cleared job, so running it again needs a new
    // setSyncJob().
    void run(const std::shared_ptr<KQMergeFile>& f) {
        ASSERT_TRUE(onBackground([&] { KQDispatchSyncAction().syncFileTask(f); }));
        // The delayed download notice and badge run on the main queue.
        for (int i = 0; i < 20; ++i) {
            platform::Queue::drainMain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The row is looked up by the node's relative path, so this tells whether the path has a row,
    // not whether the row's contents match the node.
    bool hasRow(const std::shared_ptr<KQMergeBase>& n) {
        return db->queryItemRelativePathFromFileInformationDB(n->getRelativePath()).has_value();
    }
    // No record gives nullopt. Tests that write value_or(-1) and compare with -1 are asking for
    // the absence of a failure.
    std::optional<int64_t> failedReason(const std::string& path) {
        auto item = db->getFailItemByPath(path);
        if (!item) return std::nullopt;
        return item->errCode();
    }
    // A path that got no badge gives nullopt. It therefore fails a comparison with
    // FinderFileStatusNone, which has to have been delivered, but passes a check that the badge is
    // not the failed one.
    std::optional<uint16_t> badgeOf(const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = badges.find(path);
        if (it == badges.end()) return std::nullopt;
        return it->second;
    }
    // Looks at the path itself and does not follow a symbolic link.
    bool hasAttribute(const std::string& path, const char* name) {
        return platform::ExtendedAttributes::get(path, name, nullptr, platform::LinkMode::NoFollow).has_value();
    }
    // Takes the path as the server knows it, starting at "/". A deleted item is recognised by an
    // answer without a resourceKey.
    json serverItem(const std::string& path) { return controlGet("/_control/item", {{"user", userId}, {"path", path}}); }
    // Returns an empty string when no response came back, so a comparison with expected content
    // fails instead of crashing on a null result.
    std::string serverContent(const std::string& key) {
        auto r = client("control").Get(("/_control/content?key=" + key).c_str());
        return r ? r->body : std::string();
    }

    // Guards badges, localChanges, alerts and downloaded, which callbacks may fill from other
    // threads. A test that reads one of the lists directly takes the lock itself, whereas
    // badgeOf() takes it inside and must not be called while it is held.
    std::mutex mutex;
    std::map<std::string, uint16_t> badges;
    std::vector<std::string> localChanges;
    // Optional so that listening starts in SetUp and ends at a chosen moment in TearDown, before
    // the base is torn down.
    std::optional<plexo::test::LocalUpdateTap> localTap;
    std::vector<std::string> alerts;
    std::vector<std::string> downloaded;
    std::shared_ptr<KQMergeRootFolder> tree;
    std::shared_ptr<KQMergeFolder> personal;
};
}  // namespace

// Each job ends with its disk, attributes, rows, failed items and badge.
TEST_F(FileJobsTest, EveryFileJobEndsAsItsJobSays) {
    // One row of the table: given prepares disk, server and database after the node exists and
    // before the job runs, and check looks at what is special to that job once the common end
    // state has been compared.
    struct Case {
        const char* name;
        int64_t job;
        int64_t store;
        std::function<void(const std::shared_ptr<KQMergeFile>&)> given;
        std::function<void(const std::shared_ptr<KQMergeFile>&)> check;
    };
    // The cases share one tree, database and set of recorded callbacks, and are kept apart by
    // their distinct file names. The lambdas capture the fixture by reference, which is fine
    // because the table does not outlive the test.
    const Case cases[] = {
        {"up.txt", kKQSyncJobUpload, kKQStoreLocal, [&](auto f) { writeLocal(f, "local bytes"); },
         [&](auto f) {
             EXPECT_FALSE(f->resourceKey().empty());
             EXPECT_EQ(serverContent(f->resourceKey()), "local bytes");
             // The node began without facts at any position; writeLocal() added the local one, and
             // the finished upload has to add the server and the database.
             EXPECT_EQ(f->mExistState(), L | S | D);
             EXPECT_EQ(f->uploadCount(), 1);
             EXPECT_EQ(f->priority(), 3u);
             EXPECT_TRUE(hasRow(f));
             EXPECT_EQ(badgeOf(pathOf("up.txt")), FinderFileStatusLocal);
         }},
        {"force.txt", kKQSyncJobForceUpload, kKQStoreLocal,
         [&](auto f) {
             // The server copy as the decision saw it: an upload replaces only that one.
             json item = serverFile(f, "old");
             // updateDate is in milliseconds and the node's date in seconds, so 1700000000123
             // becomes 1700000000.123. Dividing by 1000.0 and not 1000 keeps the fraction, which
             // an exact comparison with the server's date needs.
             f->setDate(S, platform::Date(item.value("updateDate", int64_t{0}) / 1000.0));
             writeLocal(f, "forced content");
         },
         [&](auto f) {
             EXPECT_EQ(serverContent(f->resourceKey()), "forced content");
             EXPECT_TRUE(hasRow(f));
         }},
        {"down.txt", kKQSyncJobDownload, kKQStoreLocal, [&](auto f) { serverFile(f, "server bytes"); },
         [&](auto f) {
             EXPECT_EQ(readAll(pathOf("down.txt")), "server bytes");
             // The mask limits the comparison to the two positions that the download itself has to
             // add; serverFile() had already given the node its server facts.
             EXPECT_EQ(f->mExistState() & (L | D), L | D);
             EXPECT_TRUE(hasRow(f));
             EXPECT_EQ(badgeOf(pathOf("down.txt")), FinderFileStatusLocal);
             std::lock_guard lock(mutex);
             // The list is not cleared between cases. A single entry is right here because the
             // cases before this one in the table are uploads; moving a downloading case ahead of
             // it would break the comparison.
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
             // The placeholder reports the full size of the server's file, 10 bytes for
             // "0123456789", while isSparseFileOf marks it as a file without its content. A
             // download job with the online store state thus ends in a placeholder.
             EXPECT_EQ(fs::file_size(p), 10u);
             EXPECT_TRUE(KQFileTypeManager::isSparseFileOf(p));
             EXPECT_TRUE(hasAttribute(p, kq_xattr::kOpenWith));
             // This is the fixed server date that serverFile() gave the node, so the placeholder
             // carries the server's date and not the time it was made.
             EXPECT_EQ(platform::FileManager::facts(p)->modificationDate, 1700000000);
             EXPECT_TRUE(hasRow(f));
             EXPECT_EQ(badgeOf(p), FinderFileStatusOnline);
         }},
        {"holder.txt", kKQSyncJobCreatePlacheHolder, kKQStoreOnline, [&](auto f) { serverFile(f, "abcdef"); },
         [&](auto f) {
             const std::string p = pathOf("holder.txt");
             EXPECT_EQ(fs::file_size(p), 6u);
             // The key is stored on the file itself, which is how a placeholder can later be
             // matched to its server item from the path alone.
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
             // The server copy as the decision saw it: a deletion removes only that one.
             json item = serverFile(f, "bye");
             // As with the forced upload, the exact server date is needed: with the fixed date
             // from serverFile() the server's copy would not look like the one the decision saw.
             f->setDate(S, platform::Date(item.value("updateDate", int64_t{0}) / 1000.0));
             writeLocal(f, "bye");
             saveAsSynced(f);
         },
         [&](auto f) {
             EXPECT_FALSE(serverItem("/gone.txt").contains("resourceKey"));
             EXPECT_FALSE(hasRow(f));
             // A finished deletion also takes the node out of its parent, so that the tree no
             // longer offers the file to a later pass.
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
             // A local deletion moves the file to the trash under the data home, so the user can
             // still get it back. Checking that the path is gone would not tell this from a real
             // removal.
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
             // Freeing keeps the file's name and its size of 13 bytes but gives up the content:
             // the local file turns into a placeholder and the store state goes from local to
             // online.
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
    // The node's parent, job and store state are set before given runs, because the helpers build
    // their paths from the node's name and the rows from its place in the tree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = node(c.name, c.job, c.store);
        c.given(f);
        run(f);
        // The end state common to the whole table: the job is cleared, the node is not failed, and
        // no failure is on record for its path.
        EXPECT_EQ(f->syncJob(), kKQSyncJobNoJob);
        EXPECT_NE(f->fileSyncState(), kKQFileSyncStateFail);
        EXPECT_EQ(failedReason(pathOf(c.name)).value_or(-1), -1);
        c.check(f);
    }
}

TEST_F(FileJobsTest, NotEnoughFreeSpaceRefusesTheDownloadWithoutARequest) {
    KQDispatchSyncAction::FileJobHooks hooks;
    // Reports room for the margin and 9 bytes more. A file of 10 bytes therefore misses by one,
    // and one of 9 bytes fits exactly, which pins the comparison at its boundary.
    hooks.freeSpace = [] { return std::optional<uint64_t>(KQDispatchSyncAction::kDownloadSpaceMargin + 9); };
    KQDispatchSyncAction::setFileJobHooks(hooks);
    auto big = node("big.txt", kKQSyncJobDownload);
    serverFile(big, "0123456789");  // 10 bytes: one more than the space left over the margin
    auto fits = node("fits.txt", kKQSyncJobDownload);
    serverFile(fits, "012345678");  // exactly enough
    // Comes after both server files are made, so that whatever the log holds later was sent by the
    // job.
    clearRequests();
    run(big);
    EXPECT_EQ(big->fileSyncState(), kKQFileSyncStateFail);
    EXPECT_EQ(failedReason(pathOf("big.txt")), 35);
    EXPECT_EQ(badgeOf(pathOf("big.txt")), FinderFileStatusFailed);
    // The refusal has to come before any traffic, so the file, storage and API hosts are each
    // checked for an empty log.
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

// A download writes the file's row once, with the content already in place under its name.
TEST_F(FileJobsTest, ADownloadWritesItsRowOnceWithTheFileInPlace) {
    auto f = node("once.txt", kKQSyncJobDownload);
    serverFile(f, "row after data");
    std::vector<std::string> seenAtWrite;
    // Called when a row is being written, and reads the file from disk at that very moment. Had
    // the row been written before the file was put in place, the recorded text would be empty or
    // old; had it been written twice, the list would hold two entries.
    KQSyncDataBaseMgr::setExtensionInfoSaver([&](const std::shared_ptr<KQMergeBase>& saved) {
        if (saved->name() == "once.txt") seenAtWrite.push_back(readAll(pathOf("once.txt")));
    });
    run(f);
    // The saver captures locals of this test by reference, so it is removed before they go out of
    // scope.
    KQSyncDataBaseMgr::setExtensionInfoSaver(nullptr);
    EXPECT_EQ(seenAtWrite, std::vector<std::string>{"row after data"});
    EXPECT_EQ(f->fileSyncState(), kKQFileSyncStateSuccess);
    auto row = db->queryItemRelativePathFromFileInformationDB(f->getRelativePath());
    ASSERT_TRUE(row);
    // "row after data" is 14 bytes long, so the row describes the downloaded content.
    EXPECT_EQ(row->fileSize(), 14);
}

// A placeholder appears with the share attribute of its node, and one written over an old
// placeholder keeps none of the old one's attributes.
TEST_F(FileJobsTest, APlaceholderAppearsWithItsNodesShareAttributeAndNoStaleOnes) {
    auto shared = node("shared.txt", kKQSyncJobCreatePlacheHolder);
    serverFile(shared, "abc");
    KQFileMemberShare member;
    member.setOwnership(std::string("R"));
    KQFileSharedProperty property;
    property.setMemberShare(member);
    // The share property is put on the node before the job runs. The job has to carry it over to
    // the file, from where it is read back below.
    shared->setSharePropery(std::make_shared<const KQFileSharedProperty>(property));
    run(shared);
    auto stored = KQSharePropertyHelper::getShareProperty(pathOf("shared.txt"));
    ASSERT_TRUE(stored && stored->memberShare());
    EXPECT_EQ(stored->memberShare()->ownership().value_or(""), "R");
    EXPECT_EQ(KQSharePropertyHelper::getResourcekeyByPath(pathOf("shared.txt")), shared->resourceKey());

    auto plain = node("plain.txt", kKQSyncJobCreatePlacheHolder);
    serverFile(plain, "abcd");
    // The old placeholder differs in both ways that matter: it has 2 bytes where the new one must
    // have 4, and the next line gives it a share attribute that its node does not have. A job that
    // just resized the file would leave that attribute behind.
    ASSERT_EQ(KQSparseFileManager::createSparseFileWith(pathOf("plain.txt"), 2), kKQSparseFileCreated);
    ASSERT_TRUE(KQSharePropertyHelper::saveSharePropertyToPath(pathOf("plain.txt"), &property));
    run(plain);
    EXPECT_EQ(fs::file_size(pathOf("plain.txt")), 4u);
    EXPECT_FALSE(KQSharePropertyHelper::getShareProperty(pathOf("plain.txt")));
    EXPECT_EQ(KQSharePropertyHelper::getResourcekeyByPath(pathOf("plain.txt")), plain->resourceKey());
    EXPECT_TRUE(hasAttribute(pathOf("plain.txt"), kq_xattr::kOpenWith));
    EXPECT_TRUE(hasRow(plain));
}

// A placeholder job clears the failed record of its own path only, and a placeholder made under
// a folder marked read-only carries the read-only marker (its row is written all the same).
TEST_F(FileJobsTest, APlaceholderClearsOnlyItsOwnFailedRecordAndTakesItsFoldersReadOnlyMark) {
    // Stores a failed placeholder record for a path directly in the database, as an earlier pass
    // could have left it.
    auto addFailure = [&](const std::string& path) {
        KQFailItemInfo item;
        item.setLocalPath(path);
        item.setErrCode(102);
        item.setSyncNo(kKQSyncJobCreatePlacheHolder);
        ASSERT_TRUE(db->addFailItem(&item));
    };
    auto locked = std::make_shared<KQMergeFolder>();
    locked->setFolderInfo("locked", L | S | D);
    locked->setSyncType(kKQSyncTargetPersonal);
    personal->addSubItem(locked);
    fs::create_directories(pathOf("locked"));
    // The folder is marked before the job runs, since the placeholder takes the mark from its
    // folder at the time it is made.
    KQFileTypeManager::setPath(pathOf("locked"), true);
    // Built by hand because node() hangs its files directly under the personal folder, and this
    // one has to sit in the marked folder.
    auto inLocked = std::make_shared<KQMergeFile>();
    inLocked->setName("inside.txt");
    inLocked->setSyncInfo(kKQSyncJobCreatePlacheHolder, kKQFileSyncStateSchedule);
    inLocked->setStoreState(kKQStoreOnline);
    inLocked->setSyncType(kKQSyncTargetPersonal);
    locked->addSubItem(inLocked);
    // No file with this key was uploaded. The placeholder is made from what the node holds, here
    // the key, a size of 5 and a date, without the content having to exist on the server.
    inLocked->setResourceKey("k-inside");
    inLocked->setFileInfo("inside.txt", 5, platform::Date(1700000000), S);

    auto open = node("open.txt", kKQSyncJobCreatePlacheHolder, kKQStoreOnline);
    serverFile(open, "open");
    struct Case {
        std::shared_ptr<KQMergeFile> file;
        std::string path;
        bool readOnly;
    };
    const Case cases[] = {{open, pathOf("open.txt"), false}, {inLocked, pathOf("locked/inside.txt"), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        addFailure(c.path);
        // The neighbour's path begins with the whole path of the file under test, so a clean-up
        // that matched by prefix would remove both records and be caught here.
        addFailure(c.path + ".other");
        run(c.file);
        EXPECT_EQ(c.file->syncJob(), kKQSyncJobNoJob);
        EXPECT_TRUE(fs::exists(c.path));
        EXPECT_TRUE(hasRow(c.file));
        EXPECT_EQ(KQFileTypeManager::isSetReadOnlyAttrForPath(c.path), c.readOnly);
        EXPECT_FALSE(failedReason(c.path));
        EXPECT_EQ(failedReason(c.path + ".other"), 102);
    }
    KQFileTypeManager::setPath(pathOf("locked/inside.txt"), false);
    KQFileTypeManager::setPath(pathOf("locked"), false);
}

TEST_F(FileJobsTest, AFileEditedDuringItsUploadIsUploadedAgain) {
    auto f = node("edit.txt", kKQSyncJobUpload);
    // The 13 bytes of "first version" are what the upload reads. The 22 bytes written later must
    // not reach the first row, or the edit would look synced although the server does not have it.
    writeLocal(f, "first version");
    // The answer from storage is held back for 1500 ms and the editor writes after 700 ms. The
    // edit thus falls after the upload has read the file and before it finishes, which is the
    // window this test is about.
    fault({{"host", "storage"}, {"path", "/up/*"}, {"delayMs", 1500}});
    std::thread editor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        std::ofstream(pathOf("edit.txt"), std::ios::binary) << "second, longer version";
    });
    run(f);
    // Joined before the checks, so that the edit is complete and the thread no longer uses the
    // fixture.
    editor.join();
    clearFaults();
    // The row holds what the upload read, so the edit stays a local change.
    auto row = db->queryItemRelativePathFromFileInformationDB(f->getRelativePath());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->fileSize(), 13);
    {
        std::lock_guard lock(mutex);
        // The finished upload notices that the file has changed and reports its path as a local
        // update, which is what leads to a second upload.
        EXPECT_EQ(localChanges, std::vector<std::string>{pathOf("edit.txt")});
    }
    // The first run cleared the job, so it is set again here in place of the decision that the
    // reported update would bring about.
    f->setSyncJob(kKQSyncJobUpload);
    run(f);
    EXPECT_EQ(serverContent(f->resourceKey()), "second, longer version");
    EXPECT_EQ(db->queryItemRelativePathFromFileInformationDB(f->getRelativePath())->fileSize(), 22);
}

// A file the user wrote where a placeholder was to be (re)written stays as it is.
TEST_F(FileJobsTest, AUserFileAtAPlaceholdersPathIsNeverTruncated) {
    for (int64_t job : {kKQSyncJobCreatePlacheHolder, kKQSyncJobDownload}) {
        SCOPED_TRACE(job);
        // The job's number goes into the name, so the two rounds work on different files and
        // nodes.
        const std::string name = "mine" + std::to_string(job) + ".txt";
        auto f = node(name, job, kKQStoreOnline);
        serverFile(f, "server content that is longer");
        // Written straight to the disk and not through writeLocal(), so the node knows nothing of
        // a local file: the user made it after the decision was taken.
        std::ofstream(pathOf(name), std::ios::binary) << "my own words";
        {
            std::lock_guard lock(mutex);
            // Cleared just before the job, so that the comparison below holds for this round
            // alone.
            localChanges.clear();
        }
        run(f);
        EXPECT_EQ(readAll(pathOf(name)), "my own words");
        EXPECT_FALSE(KQFileTypeManager::isSparseFileOf(pathOf(name)));
        // Leaving the user's file alone is not a failure. The job ends and the path is reported as
        // a local change, so that a new decision can be taken with the file in view.
        EXPECT_EQ(f->syncJob(), kKQSyncJobNoJob);
        std::lock_guard lock(mutex);
        EXPECT_EQ(localChanges, std::vector<std::string>{pathOf(name)});
    }
}

// A local file whose facts cannot be read may be anything (a user's edit among others): neither a
// placeholder nor a download takes its place, seen by the decision or not.
TEST_F(FileJobsTest, AFileThatCannotBeReadIsNeverReplaced) {
    static auto* faults = new plexo::test::FaultInjectingFileSystem();
    for (int64_t job : {kKQSyncJobCreatePlacheHolder, kKQSyncJobDownload}) {
        // The unseen round has no local facts on the node, as if the file had turned up later. The
        // seen round gives it the right size of 12 bytes with a date of 0. Neither may lead to a
        // replacement.
        for (bool seen : {false, true}) {
            SCOPED_TRACE(testing::Message() << job << (seen ? " seen" : " unseen"));
            const std::string name = "unread" + std::to_string(job) + (seen ? "s" : "u") + ".txt";
            auto f = node(name, job, kKQStoreOnline);
            serverFile(f, "server content that is longer");
            std::ofstream(pathOf(name), std::ios::binary) << "my own words";
            if (seen) f->setFileInfo(name, 12, platform::Date(0), L);
            faults->clearFaults();
            // An I/O error from stat is not the same as a file that does not exist. A job that
            // took every failed stat for an absent file would write over the user's words here.
            faults->failCall(plexo::test::FileCall::Stat, 0, EIO, name);
            {
                // The faulty file system is in place just while the job runs, so the checks
                // afterwards look at the real file.
                plexo::test::ScopedFileSystem scoped(*faults);
                run(f);
            }
            faults->clearFaults();
            EXPECT_EQ(readAll(pathOf(name)), "my own words");
            EXPECT_FALSE(KQFileTypeManager::isSparseFileOf(pathOf(name)));
        }
    }
}

TEST_F(FileJobsTest, ARefusedNameIsRecordedBeforeAnyWork) {
    auto f = node("what?.txt", kKQSyncJobUpload);
    writeLocal(f, "x");
    // Cleared before the run, so the empty log below shows that the name was refused before
    // anything was asked of the API.
    clearRequests();
    run(f);
    EXPECT_EQ(f->fileSyncState(), kKQFileSyncStateFail);
    EXPECT_EQ(f->syncJob(), kKQSyncJobNoJob);
    EXPECT_EQ(failedReason(pathOf("what?.txt")), 34);
    EXPECT_EQ(badgeOf(pathOf("what?.txt")), FinderFileStatusFailed);
    EXPECT_TRUE(requests("api", "*").empty());
    // The refused node must not stay in the list of files being synced, where it would look like a
    // job still under way.
    EXPECT_FALSE(KQCoreSyncController::sharedInstance().syncingFiles().firstObject());
}

// A placeholder copied inside the sync root becomes a server-side copy; one lying where its
// row says is left alone; a failed copy keeps the source's row and the user's copy.
TEST_F(FileJobsTest, APlaceholderCopyIsCopiedOnTheServer) {
    // The source is set up as a placeholder in its recorded place: a sparse file of 14 bytes, the
    // length of "source content", carrying its key, with local and database facts and a saved row.
    auto source = node("src.txt", kKQSyncJobNoJob, kKQStoreOnline);
    serverFile(source, "source content");
    ASSERT_EQ(KQSparseFileManager::createSparseFileWith(pathOf("src.txt"), 14), 0);
    KQSharePropertyHelper::saveResourcekey(source->resourceKey(), pathOf("src.txt"));
    source->setFileInfo("src.txt", 14, platform::Date(1700000000), L | D);
    ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(source));

    // Makes what a copy in the file manager would leave: a second placeholder with the source's
    // key under another name. The type and the key are written by hand, because copy_file is not
    // relied on to carry extended attributes. The row that the key leads to names a different
    // path, which marks this file as a copy.
    auto makeCopy = [&](const std::string& name) {
        fs::copy_file(pathOf("src.txt"), pathOf(name));
        KQFileTypeManager::setFile(pathOf(name), KQFileTypeManager::kTypeSparseFile);
        KQSharePropertyHelper::saveResourcekey(source->resourceKey(), pathOf(name));
        return node(name, kKQSyncJobUpload, kKQStoreOnline);
    };
    // At its recorded place: nothing is sent.
    source->setSyncJob(kKQSyncJobUpload);
    clearRequests();
    run(source);
    EXPECT_EQ(source->fileSyncState(), kKQFileSyncStateSuccess);
    EXPECT_TRUE(requests("api", "*").empty());

    auto copy = makeCopy("copy.txt");
    run(copy);
    EXPECT_EQ(copy->fileSyncState(), kKQFileSyncStateSuccess);
    ASSERT_FALSE(copy->resourceKey().empty());
    // The copy has to become an item of its own. With the source's key still on it, two local
    // files would stand for one server item.
    EXPECT_NE(copy->resourceKey(), source->resourceKey());
    EXPECT_EQ(serverContent(copy->resourceKey()), "source content");
    EXPECT_EQ(KQSharePropertyHelper::getResourcekeyByPath(pathOf("copy.txt")), copy->resourceKey());
    EXPECT_TRUE(hasRow(copy));

    // The copy request's path is taken from the log of the successful copy and then used for the
    // fault, so the test does not have to spell out the endpoint.
    std::string copyPath;
    for (const auto& r : requests("api", "*"))
        if (r.value("path", "").find("/copy") != std::string::npos) copyPath = r.value("path", "");
    ASSERT_FALSE(copyPath.empty());
    fault({{"host", "api"}, {"path", copyPath}, {"status", 500}, {"count", -1}});
    auto second = makeCopy("second.txt");
    run(second);
    clearFaults();
    EXPECT_EQ(second->fileSyncState(), kKQFileSyncStateFail);
    EXPECT_TRUE(fs::exists(pathOf("second.txt")));
    // The failed copy and its source carry the same key. Cleaning up after the failure by key
    // would take the source's row with it, and this check guards against that.
    EXPECT_TRUE(hasRow(source));
    EXPECT_TRUE(failedReason(pathOf("second.txt")));
}

TEST_F(FileJobsTest, AFailedLocalDeletionIsAlwaysRecordedOnce) {
    KQUserInfo::singleUserInfo().setIsUserivatefolder(false);
    auto f = node("stuck.txt", kKQSyncJobDeleteLocal);
    writeLocal(f, "stays");
    saveAsSynced(f);
    // Kept for the process: a thread that took the file system while it was installed (the
    // log writer, the database's queue) may still be in one of its calls after the scope.
    static auto* faults = new plexo::test::FaultInjectingFileSystem();
    faults->clearFaults();
    // A removal may move the file to the trash with a rename or unlink it. Both are refused for
    // this name, so there is no route left by which the deletion could succeed.
    faults->failCall(plexo::test::FileCall::Rename, 0, EACCES, "stuck.txt");
    faults->failCall(plexo::test::FileCall::Unlink, 0, EACCES, "stuck.txt");
    {
        plexo::test::ScopedFileSystem scoped(*faults);
        run(f);
    }
    faults->clearFaults();
    EXPECT_TRUE(fs::exists(pathOf("stuck.txt")));
    EXPECT_EQ(f->fileSyncState(), kKQFileSyncStateFail);
    EXPECT_TRUE(failedReason(pathOf("stuck.txt")));
    EXPECT_EQ(badgeOf(pathOf("stuck.txt")), FinderFileStatusFailed);
    auto all = db->getFailItems().value_or(std::vector<KQFailItemInfo>{});
    // Counting records by path tells one record from two. failedReason() would look the same in
    // both cases.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [&](const KQFailItemInfo& i) { return i.localPath() == pathOf("stuck.txt"); }),
              1);
}

// A failed transfer ends once: the node failed with its job cleared, one record holding the
// transfer's code, the failed badge.
TEST_F(FileJobsTest, AFailedTransferEndsOnceWithItsCode) {
    // This folder has a local position and no resource key, so an upload below it has no parent to
    // name to the server.
    auto unknown = std::make_shared<KQMergeFolder>();  // a folder the server has no key for
    unknown->setFolderInfo("unknown", L);
    unknown->setSyncType(kKQSyncTargetPersonal);
    personal->addSubItem(unknown);
    fs::create_directories(pathOf("unknown"));
    auto orphan = std::make_shared<KQMergeFile>();
    orphan->setName("orphan.txt");
    orphan->setSyncInfo(kKQSyncJobUpload, kKQFileSyncStateSchedule);
    orphan->setStoreState(kKQStoreLocal);
    orphan->setSyncType(kKQSyncTargetPersonal);
    unknown->addSubItem(orphan);
    std::ofstream(pathOf("unknown/orphan.txt"), std::ios::binary) << "x";

    auto refused = node("refused.txt", kKQSyncJobDownload);
    serverFile(refused, "server bytes");
    struct Case {
        std::shared_ptr<KQMergeFile> file;
        std::string path;
        std::optional<int64_t> code;  // none: whatever the request layer maps the answer to
    };
    const Case cases[] = {{orphan, pathOf("unknown/orphan.txt"), kReasonNoParentKey},
                          {refused, pathOf("refused.txt"), std::nullopt}};
    // Set before the loop, although it concerns just the download: the orphan fails for want of a
    // parent key and is expected to record that code, not a server error.
    fault({{"host", "file"}, {"path", "/file/download.api"}, {"status", 500}, {"count", -1}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        run(c.file);
        EXPECT_EQ(c.file->fileSyncState(), kKQFileSyncStateFail);
        EXPECT_EQ(c.file->syncJob(), kKQSyncJobNoJob);
        const auto reason = failedReason(c.path);
        ASSERT_TRUE(reason);
        if (c.code) {
            EXPECT_EQ(*reason, *c.code);
        }
        EXPECT_EQ(badgeOf(c.path), FinderFileStatusFailed);
        auto all = db->getFailItems().value_or(std::vector<KQFailItemInfo>{});
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const KQFailItemInfo& i) { return i.localPath() == c.path; }),
                  1);
    }
    clearFaults();
    // The old file did not exist, so a failed download must leave nothing under the final name,
    // not even a partial file.
    EXPECT_FALSE(fs::exists(pathOf("refused.txt")));
}

// The child half of the kill test: signs in as told and downloads until it is killed.
TEST(FileJobsChild, DownloadsUntilKilled) {
    const char* spec = std::getenv("PLEXO_FILEJOBS_CHILD");
    // In a normal run of the test binary the variable is not set and the test is skipped. The kill
    // test sets it when it starts this same binary as a child.
    if (!spec) GTEST_SKIP() << "run by FileJobsTest.AKilledDownloadLeavesTheOldFile";
    // The variable holds the path of a JSON file, not the JSON itself.
    json given = json::parse(readAll(spec));
    // The child runs without the fixture, so it has to claim the main queue, load the
    // configuration and restore the session itself. The cookies come from a login answer that the
    // parent passed on, so both processes act for the same user.
    platform::Queue::setMainThreadToCurrent();
    KQDomainConfig::load();
    KQLoginCookieManager::setCookies(plexo::test::cookiesFromLogin(given["login"]));
    KQPreferences::setUserIDNum(given.value("user", ""));
    KQUserInfo::singleUserInfo().setResourcelocation(given.value("location", int64_t{1}));
    KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
    auto tree = std::make_shared<KQMergeRootFolder>();
    tree->setLocalPath(given.value("syncRoot", ""));
    tree->setServerPath("/");
    auto personal = std::make_shared<KQMergeFolder>();
    personal->setFolderInfo(KQCommonDef::kPersonalRootName, L | S | D);
    personal->setResourceKey(given.value("rootKey", ""));
    tree->addSubItem(personal);
    auto f = std::make_shared<KQMergeFile>();
    f->setName(given.value("name", ""));
    f->setResourceKey(given.value("key", ""));
    f->setFileInfo(f->name(), given.value("size", uint64_t{0}), platform::Date(1700000000), S);
    // The node is told of the old local file, so the job is a download over a file its decision
    // knew about and not one that meets an unexpected file.
    f->setFileInfo(f->name(), given.value("localSize", uint64_t{0}), platform::Date(1600000000), L);
    f->setStoreState(kKQStoreLocal);
    f->setSyncJob(kKQSyncJobDownload);
    personal->addSubItem(f);
    // The semaphore is shared with the queued block, which may still signal it after this function
    // has stopped waiting.
    auto done = std::make_shared<platform::Semaphore>(0);
    platform::Queue::global()->async([f, done] {
        KQDispatchSyncAction().syncFileTask(f);
        done->signal();
    });
    // The 60 seconds are an upper limit that keeps a forgotten child from running on; the parent
    // kills it after about 2.5 seconds.
    done->wait(std::chrono::seconds(60));
}

// A job replaces or removes only what its decision saw; anything else stays on both sides.
TEST_F(FileJobsTest, NothingTheDecisionDidNotSeeIsReplacedOrRemoved) {
    // A download over a local file the decision never saw there.
    auto down = node("unseen-here.txt", kKQSyncJobDownload);
    serverFile(down, "server bytes");
    std::ofstream(pathOf("unseen-here.txt")) << "made here meanwhile";
    // An upload over a server version the decision never saw (another size).
    auto up = node("unseen-there.txt", kKQSyncJobForceUpload);
    json seen = serverFile(up, "server version seen");
    up->setDate(S, platform::Date(seen.value("updateDate", int64_t{0}) / 1000.0));
    // Changes the server's copy after the node has recorded its size and date, so the forced
    // upload meets a version that its decision did not see.
    act({{"op", "modify"}, {"path", "/unseen-there.txt"}, {"content", "server version not seen"}});
    writeLocal(up, "local edit");
    // A server deletion of a file edited here since it was synced.
    auto gone = node("edited-here.txt", kKQSyncJobDeleteLocal);
    writeLocal(gone, "synced");
    saveAsSynced(gone);
    gone->setResourceKey("deleted-key");
    // The second write refreshes the node's local facts, while the database position keeps those
    // of "synced". The node now has 12 bytes locally against 6 in the row, which shows an edit
    // since the last sync.
    writeLocal(gone, "edited since");
    for (const auto& f : {down, up, gone}) run(f);

    EXPECT_EQ(readAll(pathOf("unseen-here.txt")), "made here meanwhile");
    EXPECT_EQ(serverContent(down->resourceKey()), "server bytes");
    // The job is turned into a conflict instead of being cleared, which leaves both versions in
    // place until the conflict is dealt with.
    EXPECT_EQ(down->syncJob(), kKQSyncJobConflict);
    EXPECT_EQ(serverContent(up->resourceKey()), "server version not seen");
    EXPECT_EQ(up->syncJob(), kKQSyncJobConflict);
    EXPECT_FALSE(up->isAddIntoQueue());
    // The node takes over the size of the server version it ran into, so that the next decision
    // starts from the present state and not from the outdated one.
    EXPECT_EQ(up->getSize(S), std::string("server version not seen").size());
    EXPECT_EQ(readAll(pathOf("edited-here.txt")), "edited since");
    // An edit wins over the server's deletion: the job becomes an upload. The key is emptied and
    // the server position dropped because the old item is gone, so the file has to go up as a new
    // one.
    EXPECT_EQ(gone->syncJob(), kKQSyncJobUpload);
    EXPECT_TRUE(gone->resourceKey().empty());
    EXPECT_FALSE(gone->isExist(S));
    for (const char* name : {"unseen-here.txt", "unseen-there.txt", "edited-here.txt"})
        EXPECT_EQ(failedReason(pathOf(name)).value_or(-1), -1) << name;
}

// The server's deletion of a file whose name a folder took on the disk meanwhile (a second
// notice of one deletion, run after the folder that replaced the file came down): the folder
// stays with everything in it, and nothing is recorded as failed.
TEST_F(FileJobsTest, AFileDeletionLeavesTheFolderThatTookItsName) {
    auto gone = node("became-a-folder", kKQSyncJobDeleteLocal);
    // The node and its row still describe a plain file. The next lines put a folder with content
    // under the same name, so the stale deletion finds something of another kind there.
    writeLocal(gone, "synced");
    saveAsSynced(gone);
    fs::remove(pathOf("became-a-folder"));
    fs::create_directories(pathOf("became-a-folder/Deeper"));
    std::ofstream(pathOf("became-a-folder/Deeper/more.bin")) << "deeper bytes";
    run(gone);
    EXPECT_EQ(readAll(pathOf("became-a-folder/Deeper/more.bin")), "deeper bytes");
    EXPECT_NE(gone->fileSyncState(), kKQFileSyncStateFail);
    EXPECT_EQ(failedReason(pathOf("became-a-folder")).value_or(-1), -1);
}

// Two runs of one server deletion at once: the file is gone under the later run's removal,
// which ends as done instead of recording the vanished file as failed.
TEST_F(FileJobsTest, AFileRemovedUnderItsDeletionIsNoFailure) {
    // Removes the file just before the removal's own rename reaches it, as the other run does.
    class RemovedFirst : public platform::FileSystemWrapper {
    public:
        using FileSystemWrapper::FileSystemWrapper;
        int rename(const std::string& from, const std::string& to, bool noReplace) override {
            // Goes to the wrapped file system directly, so the file is really gone when the rename
            // is passed on, and that rename fails because its source does not exist. Matching on
            // the name leaves the renames of other files alone.
            if (from.find("raced.txt") != std::string::npos) target().unlink(from);
            return FileSystemWrapper::rename(from, to, noReplace);
        }
    };
    auto gone = node("raced.txt", kKQSyncJobDeleteLocal);
    writeLocal(gone, "synced");
    saveAsSynced(gone);
    // Kept for the process, as threads may still be in one of its calls after the scope.
    static auto* removedFirst = new RemovedFirst(platform::FileSystem::posix());
    {
        plexo::test::ScopedFileSystem scoped(*removedFirst);
        run(gone);
    }
    EXPECT_FALSE(fs::exists(pathOf("raced.txt")));
    EXPECT_NE(gone->fileSyncState(), kKQFileSyncStateFail);
    EXPECT_EQ(failedReason(pathOf("raced.txt")).value_or(-1), -1);
    // The badge may be absent or cleared; what matters is that the vanished file does not end up
    // marked as failed.
    EXPECT_NE(badgeOf(pathOf("raced.txt")), FinderFileStatusFailed);
}

TEST_F(FileJobsTest, AKilledDownloadLeavesTheOldFileAndALaterRunCompletesIt) {
    auto f = node("big.bin", kKQSyncJobDownload);
    // One mebibyte of a single letter: easy to compare and clearly different from the 11 bytes of
    // "old content" that must survive the kill.
    std::string content(1 << 20, 'n');
    serverFile(f, content);
    writeLocal(f, "old content");
    const fs::path spec = home.root() / "child.json";
    // Everything the child needs to rebuild the node and the session is passed through this file.
    // localSize is 11, the length of "old content".
    std::ofstream(spec) << json{{"login", control("/_control/login", {{"user", userId}})},
                                {"user", userId},
                                {"location", KQUserInfo::singleUserInfo().resourcelocation()},
                                {"syncRoot", syncRoot},
                                {"rootKey", rootKey},
                                {"name", "big.bin"},
                                {"key", f->resourceKey()},
                                {"size", content.size()},
                                {"localSize", 11}}
                               .dump();
    // The content never comes while the child runs.
    fault({{"host", "storage"}, {"path", "/down/*"}, {"delayMs", 6000}, {"count", -1}});
    // The delays of 6000 ms outlast the 2500 ms wait below, so the transfer is still pending when
    // the child is killed. Storage and both file routes are delayed, so it does not matter which
    // one the download takes.
    fault({{"host", "file"}, {"path", "/file/*"}, {"delayMs", 6000}, {"count", -1}});
    fault({{"host", "file"}, {"path", "/rl/*"}, {"delayMs", 6000}, {"count", -1}});
    ::setenv("PLEXO_FILEJOBS_CHILD", spec.c_str(), 1);
    // Starts the running test binary again with a filter that selects the child test. The variable
    // is set just around this call, so later code in this process does not see it.
    plexo::test::ChildProcess child({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=FileJobsChild.*"},
                                    (home.root() / "child.log").string());
    ::unsetenv("PLEXO_FILEJOBS_CHILD");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // If the child had already ended there would be no download to interrupt, and the test would
    // prove nothing. Its log is printed to show why it stopped.
    ASSERT_TRUE(child.running()) << readAll((home.root() / "child.log").string());
    // The child had reached the transfer: its private download folder is made just before.
    EXPECT_TRUE(fs::is_directory(KQPreferences::newPersonalLogDirectory() + "/Downloads"));
    // SIGKILL cannot be caught, so the child gets no chance to tidy up. What is on disk now is
    // what a sudden end leaves.
    child.stop(SIGKILL);
    clearFaults();
    EXPECT_EQ(readAll(pathOf("big.bin")), "old content");
    // The old file must be alone in the folder: a partial download beside it would be taken for a
    // new local file.
    for (const auto& entry : fs::directory_iterator(root(KQCommonDef::kPersonalRootName)))
        EXPECT_EQ(entry.path().filename(), "big.bin");
    // The child worked on its own node in its own process, so this one still has its download job
    // and can run it as the later attempt.
    run(f);
    EXPECT_EQ(f->fileSyncState(), kKQFileSyncStateSuccess);
    EXPECT_EQ(readAll(pathOf("big.bin")), content);
}

// The sync core's node-row writes go to the calling thread's database: under services that
// name none nothing is written or removed, and the process's rows stay as they were.
TEST_F(FileJobsTest, NodeRowsGoToTheCallingThreadsDatabase) {
    auto f = node("rows.txt", kKQSyncJobNoJob);
    writeLocal(f, "x");
    // Sets the database position on the node without writing a row, so the first hasRow() check
    // below starts from an empty table entry.
    f->setFileInfo(f->name(), f->getSize(L), f->getDate(L), D);
    auto none = std::make_shared<SyncServices>(SyncServices::processDefaults());
    // A database function that returns a null pointer stands for services without a database. The
    // calls have to answer false and must not fall back on the process's database.
    none->database = [] { return std::shared_ptr<KQDBMgr>(); };
    {
        SyncServices::Scope scope(none);
        EXPECT_FALSE(SyncNodeRows::save(f));
        EXPECT_FALSE(SyncNodeRows::saveRow(f));
        EXPECT_FALSE(SyncNodeRows::saveFolder(f, std::nullopt));
    }
    EXPECT_FALSE(hasRow(f));
    EXPECT_TRUE(SyncNodeRows::save(f));
    EXPECT_TRUE(hasRow(f));
    {
        // Now that the row exists, removal is tried under the same services, once by node and once
        // by path. The row has to survive both.
        SyncServices::Scope scope(none);
        EXPECT_FALSE(SyncNodeRows::remove(f));
        EXPECT_FALSE(SyncNodeRows::removeAt(f->getRelativePath(), false));
    }
    EXPECT_TRUE(hasRow(f));
    EXPECT_TRUE(SyncNodeRows::remove(f));
    EXPECT_FALSE(hasRow(f));
}

// A second engine built against a file system that refuses the removal, a fixed clock and a
// counted database: its job fails and keeps the file and its row, the failed item carries the
// engine's time, and the process's file system and clock were never swapped.
TEST_F(FileJobsTest, AnEngineRunsItsJobsAgainstItsOwnFileSystemClockAndDatabase) {
    KQUserInfo::singleUserInfo().setIsUserivatefolder(false);
    auto f = node("refused.txt", kKQSyncJobDeleteLocal);
    writeLocal(f, "stays");
    saveAsSynced(f);
    // Kept for the process: a job thread may still be in one of its calls after the test.
    static auto* refusing = new plexo::test::FaultInjectingFileSystem(platform::FileSystem::process());
    // The wrapper stands over the process's file system, so apart from the two refused calls on
    // this name the job works on the real disk.
    refusing->clearFaults();
    refusing->failCall(plexo::test::FileCall::Rename, 0, EACCES, "refused.txt");
    refusing->failCall(plexo::test::FileCall::Unlink, 0, EACCES, "refused.txt");
    constexpr double kFixedNow = 1600000000;
    // Both flags are shared with functions that job threads call, so they live as long as those
    // functions do and not just as long as this test's stack.
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto environment = std::make_shared<SyncEnvironment>();
    environment->services.files = refusing;
    environment->services.now = [] { return kFixedNow; };
    environment->services.database = [asked] {
        ++*asked;
        return KQSyncDataBaseMgr::shareManager().getDBMgr();
    };
    environment->runJob = [done](const std::shared_ptr<KQMergeBase>& node) {
        if (auto file = std::dynamic_pointer_cast<KQMergeFile>(node)) KQDispatchSyncAction().syncFileTask(file);
        done->store(true);
    };
    // Declared before the manager and the engine that use it. Locals are destroyed in reverse
    // order, so the queues go last.
    KQCoreSyncManager::Queues queues;
    KQCoreSyncManager jobs(queues);
    KQCoreSyncEngine second(environment, {nullptr, nullptr, &jobs});
    second.markPassStarted();
    second.addOperationSyncTask(f);
    // The test does not assume which queue takes the job, so it waits for all three.
    for (auto* queue : {&queues.highPriority, &queues.common, &queues.transfers})
        ASSERT_TRUE(queue->queue().waitUntilAllOperationsAreFinished(std::chrono::seconds(30)));
    second.markStopped();
    for (int i = 0; i < 20; ++i) {
        platform::Queue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Without this check a job that never ran would pass the next ones too, as the file and its
    // row would also be unchanged.
    ASSERT_TRUE(done->load());
    EXPECT_EQ(readAll(pathOf("refused.txt")), "stays");
    EXPECT_TRUE(hasRow(f));
    EXPECT_EQ(f->fileSyncState(), kKQFileSyncStateFail);
    // Shows that the refusal came from the engine's own file system. Either call will do, since a
    // removal may go through the trash or not.
    EXPECT_GE(refusing->calls(plexo::test::FileCall::Rename) + refusing->calls(plexo::test::FileCall::Unlink), 1);
    auto failed = db->getFailItemByPath(pathOf("refused.txt"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->lastTime(), kFixedNow);
    EXPECT_GE(asked->load(), 1);
    EXPECT_EQ(badgeOf(pathOf("refused.txt")), FinderFileStatusFailed);
    // Here the process's answer: the same removal goes through.
    EXPECT_NE(&platform::FileSystem::current(), refusing);
    EXPECT_NE(syncNow(), kFixedNow);
    EXPECT_TRUE(platform::FileManager::removeItem(pathOf("refused.txt")));
}

namespace {
// The request layers behind it, except the transfers it is told to refuse: those answer the
// service's error at once, as a refusing server would, and send nothing.
class RefusingTransfers : public ProcessSyncRemote {
public:
    std::atomic<int> uploads{0}, downloads{0};

protected:
    int64_t sendUploadFileMergeFile(const std::shared_ptr<KQMergeFile>& file, const std::optional<std::string>&,
                                    const std::string&, const std::string&, int64_t,
                                    CallSyncAPIFinishedDelegate* delegate) override {
        ++uploads;
        return refuse(file, KQAPIFactory::putCommandPath(), delegate);
    }
    int64_t sendDownloadFileMergeFile(const std::shared_ptr<KQMergeFile>& file, const std::string&, const std::string&,
                                      const std::optional<std::string>&, CallSyncAPIFinishedDelegate* delegate,
                                      const std::optional<platform::Date>&) override {
        ++downloads;
        return refuse(file, KQAPIFactory::getCommandPath(), delegate);
    }

private:
    static int64_t refuse(const std::shared_ptr<KQMergeFile>& file, const std::string& operation,
                          CallSyncAPIFinishedDelegate* delegate) {
        // The delegate is told before the call returns, on the same thread, and the same code is
        // then returned. A caller must cope with the end of a transfer arriving before it has its
        // return value.
        if (delegate) delegate->callAPIFinishedReturnStatus(kReasonServerError, file, operation);
        return kReasonServerError;
    }
};

// Runs the node's job on the job queues of an engine built against the environment, then `after`
// on the job's thread.
bool runOnEngine(const std::shared_ptr<SyncEnvironment>& environment, const std::shared_ptr<KQMergeFile>& file,
                 std::function<void()> after = {}) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    environment->runJob = [done, after](const std::shared_ptr<KQMergeBase>& node) {
        if (auto f = std::dynamic_pointer_cast<KQMergeFile>(node)) KQDispatchSyncAction().syncFileTask(f);
        // Runs on the job's thread while the engine's services are still in force, so calls made
        // here reach the engine's database and clock and not the process's.
        if (after) after();
        done->store(true);
    };
    KQCoreSyncManager::Queues queues;
    KQCoreSyncManager jobs(queues);
    KQCoreSyncEngine engine(environment, {nullptr, nullptr, &jobs});
    engine.markPassStarted();
    engine.addOperationSyncTask(file);
    for (auto* queue : {&queues.highPriority, &queues.common, &queues.transfers})
        if (!queue->queue().waitUntilAllOperationsAreFinished(std::chrono::seconds(60))) return false;
    engine.markStopped();
    for (int i = 0; i < 20; ++i) {
        platform::Queue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done->load();
}
}  // namespace

// An engine whose remote refuses transfers: the upload and the download each fail after one
// request of the engine's remote, the local file and its row stay as they were, the server's
// copy is untouched, and the process's remote was never swapped.
TEST_F(FileJobsTest, AnEngineWhoseRemoteRefusesTransfersKeepsTheFileAndItsRow) {
    constexpr double kFixedNow = 1600000000;
    auto remote = std::make_shared<RefusingTransfers>();
    auto environment = std::make_shared<SyncEnvironment>();
    environment->services = SyncServices::processDefaults();
    environment->services.now = [] { return kFixedNow; };
    environment->services.remote = remote;
    struct Case {
        const char* name;
        int64_t job;
        const char* local;
        const char* server;
        int uploads, downloads;
    };
    // One remote serves both cases and its counters are not reset, so the expected numbers add up:
    // after the upload they are 1 and 0, after the download 1 and 1.
    const Case cases[] = {{"edited.txt", kKQSyncJobUpload, "the user's edit", "before the edit", 1, 0},
                          {"newer.txt", kKQSyncJobDownload, "the synced copy", "a newer copy", 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = node(c.name, c.job);
        // The server copy as the decision saw it.
        const json item = serverFile(f, c.server);
        f->setDate(S, platform::Date(item.value("updateDate", int64_t{0}) / 1000.0));
        writeLocal(f, c.local);
        saveAsSynced(f);
        ASSERT_TRUE(runOnEngine(environment, f));
        EXPECT_EQ(remote->uploads.load(), c.uploads);
        EXPECT_EQ(remote->downloads.load(), c.downloads);
        // For the upload this is the user's edit and for the download the older synced copy; a
        // refused transfer may touch neither.
        EXPECT_EQ(readAll(pathOf(c.name)), c.local);
        EXPECT_TRUE(hasRow(f));
        EXPECT_EQ(serverContent(item.value("resourceKey", "")), c.server);
        EXPECT_EQ(f->fileSyncState(), kKQFileSyncStateFail);
        auto failed = db->getFailItemByPath(pathOf(c.name));
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->errCode(), kReasonServerError);
        EXPECT_EQ(failed->lastTime(), kFixedNow);
        EXPECT_EQ(badgeOf(pathOf(c.name)), FinderFileStatusFailed);
    }
    EXPECT_EQ(&syncRemote(), &SyncRemote::process());
}

// The classic download ends on the request layer's thread; it puts the file in place through
// the engine's file system: one that refuses the replacement leaves the old file and its row,
// and the failed item carries the engine's time.
TEST_F(FileJobsTest, ADownloadsCompletionReplacesTheFileThroughTheEnginesFileSystem) {
    constexpr double kFixedNow = 1600000000;
    // Kept for the process: a request thread may still be in one of its calls after the test.
    static auto* refusing = new plexo::test::FaultInjectingFileSystem(platform::FileSystem::process());
    refusing->clearFaults();
    // Just the rename is refused, which is the step that puts a finished download in place. The
    // transfer itself goes through, so the failure arises in the completion.
    refusing->failCall(plexo::test::FileCall::Rename, 0, EACCES, "kept.txt");
    auto environment = std::make_shared<SyncEnvironment>();
    environment->services = SyncServices::processDefaults();
    environment->services.files = refusing;
    environment->services.now = [] { return kFixedNow; };
    auto f = node("kept.txt", kKQSyncJobDownload);
    serverFile(f, "the server's newer copy");
    writeLocal(f, "the synced copy");
    saveAsSynced(f);
    ASSERT_TRUE(runOnEngine(environment, f));
    // Proves that the completion used the engine's file system, although it ran on a request
    // thread that the engine did not start.
    EXPECT_GE(refusing->calls(plexo::test::FileCall::Rename), 1);
    EXPECT_EQ(readAll(pathOf("kept.txt")), "the synced copy");
    EXPECT_TRUE(hasRow(f));
    EXPECT_EQ(f->fileSyncState(), kKQFileSyncStateFail);
    auto failed = db->getFailItemByPath(pathOf("kept.txt"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->lastTime(), kFixedNow);
    refusing->clearFaults();
}

// A second engine built against a database of its own (real SQLCipher, another file): the failed
// items of its jobs, from the executor and from the store's builders, and the rows it queues for
// the batched writer land there; the signed-in user's database gets none of them.
TEST_F(FileJobsTest, AnEnginesFailedItemsAndQueuedRowsGoToItsOwnDatabase) {
    plexo::test::TempDir folder{"own-db"};
    auto manager = std::make_shared<KQDBManager>();
    ASSERT_TRUE(manager->openDB((folder.path() / "DriveSync.db").string()));
    // The database object is held by this test and by the environment's function, so the rows can
    // still be read after the engine has gone.
    auto own = std::make_shared<KQDBMgr>(manager);
    auto environment = std::make_shared<SyncEnvironment>();
    environment->services = SyncServices::processDefaults();
    environment->services.database = [own] { return own; };
    environment->services.remote = std::make_shared<RefusingTransfers>();

    auto refused = node("refused.txt", kKQSyncJobUpload);
    const json item = serverFile(refused, "before the edit");
    refused->setDate(S, platform::Date(item.value("updateDate", int64_t{0}) / 1000.0));
    writeLocal(refused, "the user's edit");
    refused->setFileInfo(refused->name(), refused->getSize(L), refused->getDate(L), D);
    // The row goes into the engine's own database and not, as saveAsSynced() would do, into the
    // signed-in user's. This is why hasRow(refused) must be false at the end.
    ASSERT_TRUE(KQSyncDataBaseMgr::saveNodeInfo(own, refused));
    auto locked = node("locked.txt", kKQSyncJobNoJob);
    auto queued = node("queued.txt", kKQSyncJobNoJob);
    writeLocal(queued, "queued");
    queued->setFileInfo(queued->name(), queued->getSize(L), queued->getDate(L), D);
    const std::string lost = pathOf("lost");
    // One failed item comes from the upload job itself. The added function then makes two more and
    // queues a row on the job's thread, where the engine's database is the current one.
    ASSERT_TRUE(runOnEngine(environment, refused, [&] {
        SyncFailedItems::add(locked, kKQSyncJobUpload, kReasonLockedOnServer);
        SyncFailedItems::addPath(lost, kKQSyncJobBuildTree, kReasonAccessDenied);
        SyncNodeRows::queue(queued);
    }));

    struct Expected {
        std::string path;
        int64_t reason;
    };
    for (const auto& e : {Expected{pathOf("refused.txt"), kReasonServerError},
                          Expected{pathOf("locked.txt"), kReasonLockedOnServer}, Expected{lost, kReasonAccessDenied}}) {
        SCOPED_TRACE(e.path);
        auto failed = own->getFailItemByPath(e.path);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->errCode(), e.reason);
        // The same path must have no record in the user's database; a record written to both would
        // pass the check above.
        EXPECT_FALSE(db->getFailItemByPath(e.path));
        EXPECT_EQ(badgeOf(e.path), FinderFileStatusFailed);
    }
    // The queued row is written later by the batched writer, so the test polls every 20 ms, for at
    // most 30 seconds, instead of expecting it at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!own->queryItemRelativePathFromFileInformationDB(queued->getRelativePath()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(own->queryItemRelativePathFromFileInformationDB(queued->getRelativePath()));
    EXPECT_TRUE(KQSyncDataBaseMgr::shareManager().isCompletedSaveFilesToDB());
    EXPECT_FALSE(hasRow(queued));
    EXPECT_FALSE(hasRow(refused));
    // Closed before the temporary folder that holds the database file is removed at the end of the
    // test.
    manager->closeDB();
}

// The blocks of a request run on the request layer's threads inside the services of the thread
// that sent it: its clock, its file system and its remote, whether the request succeeds or fails.
TEST_F(FileJobsTest, ARequestsBlocksSeeTheServicesOfTheThreadThatSentIt) {
    constexpr double kFixedNow = 1600000000;
    // Kept for the process: a request thread may still be in one of its calls after the test.
    static auto* files = new plexo::test::FaultInjectingFileSystem(platform::FileSystem::process());
    auto remote = std::make_shared<ProcessSyncRemote>();
    SyncServices services = SyncServices::processDefaults();
    services.files = files;
    services.now = [] { return kFixedNow; };
    services.remote = remote;
    auto f = node("asked.txt", kKQSyncJobNoJob);
    serverFile(f, "x");
    struct Seen {
        bool success = false;
        double now = 0;
        bool ownFiles = false, ownRemote = false, otherThread = false;
    };
    // The first key exists and leads to the success block; the second does not and leads to the
    // failure block. Both blocks must see the sender's services.
    for (const std::string& key : {f->resourceKey(), std::string("no-such-key")}) {
        SCOPED_TRACE(key);
        // Shared with the request's block, which could still write to it if the wait below gave up
        // first.
        auto seen = std::make_shared<Seen>();
        auto done = std::make_shared<platform::Semaphore>(0);
        const auto location = KQUserInfo::singleUserInfo().resourcelocation();
        ASSERT_TRUE(onBackground([&] {
            // The scope holds the only copy: the request keeps it after the sender has left.
            SyncServices::Scope scope(std::make_shared<const SyncServices>(services));
            const auto sender = std::this_thread::get_id();
            // Records what the block sees while it runs on the request's thread, and signals last,
            // so the results are complete once the wait returns. The sender's thread id is
            // captured beforehand to show that the block really ran elsewhere.
            auto note = [seen, done, sender, remote](bool success) {
                seen->success = success;
                seen->now = syncNow();
                seen->ownFiles = &platform::FileSystem::current() == files;
                seen->ownRemote = &syncRemote() == remote.get();
                seen->otherThread = std::this_thread::get_id() != sender;
                done->signal();
            };
            syncRemote().asyncGetFileInfoWithResourceKey(
                key, location, [note](const KQFileInfo&) { note(true); },
                [note](const platform::Error&) { note(false); });
        }));
        ASSERT_TRUE(done->wait(std::chrono::seconds(30)));
        EXPECT_EQ(seen->success, key == f->resourceKey());
        EXPECT_EQ(seen->now, kFixedNow);
        EXPECT_TRUE(seen->ownFiles);
        EXPECT_TRUE(seen->ownRemote);
        EXPECT_TRUE(seen->otherThread);
    }
    // The scope ended with the background block, and this thread's clock is still the process's.
    EXPECT_NE(syncNow(), kFixedNow);
}
