#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/store/KQDBMgr.h"
#include "platform/dispatch/Queue.h"

class KQMergeBase;

// The process-wide owner of the local sync database: the signed-in user's facade, the cached
// list of synced pairs, the batched writer of item rows and the builders of failed items.
class KQSyncDataBaseMgr {
public:
    using SyncSettingList = std::shared_ptr<const std::vector<KQLocalSyncInfo>>;

    // At most this many rows are written in one transaction.
    static constexpr size_t kBatchLimit = 200;
    // User-default keys of the writer's timing, in milliseconds, read when the manager is made;
    // unset, the defaults below hold.
    static constexpr const char* kFirstPassKey = "KQDBWriterFirstPass";
    static constexpr const char* kRearmKey = "KQDBWriterRearm";
    struct Timing {
        std::chrono::milliseconds firstPass{2000};  // after creation
        std::chrono::milliseconds rearm{500};       // after a pass that found rows
    };
    static constexpr double kIdleInterval = 5.0;        // idle re-check at creation and after sign-out
    static constexpr double kSyncingIdleInterval = 2.0; // while synchronisation runs
    // The timing as the user defaults set it now.
    static Timing timing();

    // Told about every pass of the writer (an empty batch when nothing waited), on the writer's
    // queue, before a failed batch is queued again.
    using BatchObserver = std::function<void(const std::vector<KQFileInformationDB>& batch, bool stored)>;

    static KQSyncDataBaseMgr& shareManager();
    // Makes the process's manager, its writer telling the observer (none: nobody); the
    // composition root calls it before the manager's first use. Once: every later call, like
    // shareManager(), answers the one made.
    static KQSyncDataBaseMgr& makeShared(BatchObserver observer);

    // Class operations.
    static SyncSettingList getSyncSettingList();
    static bool isSetingSyncListEmpty();
    static bool isExistSyncFailedItem();
    static void addFailedPath(const std::string& path, int64_t job, int64_t reasonCode);
    static void addFailDetail(const std::shared_ptr<KQMergeBase>& node, int64_t job, int64_t reasonCode);
    // The same failed items stored into a given database (none: badged only).
    static void addFailedPath(const std::shared_ptr<KQDBMgr>& db, const std::string& path, int64_t job,
                              int64_t reasonCode);
    static void addFailDetail(const std::shared_ptr<KQDBMgr>& db, const std::shared_ptr<KQMergeBase>& node,
                              int64_t job, int64_t reasonCode);
    static void clear();

    // Writes a node's share and group attributes before its row is stored at once; installed by
    // the local file system layer.
    using ExtensionInfoSaver = std::function<void(const std::shared_ptr<KQMergeBase>&)>;
    static void setExtensionInfoSaver(ExtensionInfoSaver saver);

    void setDBTimeInterval(double seconds) { timeInterval_ = seconds; }
    double timeInterval() const { return timeInterval_; }
    std::shared_ptr<KQDBMgr> setupDatabaseWithUser(const std::optional<std::string>& userName,
                                                   const std::optional<std::string>& userID);
    std::shared_ptr<KQDBMgr> getDBMgr() const;
    SyncSettingList reloadSyncConfig();
    KQDBMgr::List<KQFailItemInfo> getFailItems();
    bool removeFailItems();

    static KQFileInformationDB mergeBaseTranslateToFileInfo(const KQMergeBase& node);
    void addNodeInfoToSqlite(const std::shared_ptr<KQMergeBase>& node);
    void enqueueSaveFileToDBTask(std::optional<KQFileInformationDB> info);
    // Queues a node's row for a given database. Rows for the current one follow it as above (at a
    // sign-out they go to the user who queued them); rows for another go there while it lives and
    // stay queued across sign-outs; with none the row is dropped.
    void addNodeInfoToSqlite(const std::shared_ptr<KQDBMgr>& db, const std::shared_ptr<KQMergeBase>& node);
    void clearUnCompleteData();
    bool isCompletedSaveFilesToDB();
    void saveFilesAccessDB();
    bool saveLocalNodeInfoToSqlite(const std::shared_ptr<KQMergeBase>& node);
    // The row alone, for an item whose share and group attributes are already in place.
    bool saveLocalNodeRowToSqlite(const std::shared_ptr<KQMergeBase>& node);
    bool saveLocalNodeInfoToSqlite(const std::shared_ptr<KQMergeBase>& node, const OptionalText& originPath);
    bool deleteLocalNodeFromSqlite(const std::shared_ptr<KQMergeBase>& node);
    // The same node-row writes against a given database (none: false).
    static bool saveNodeInfo(const std::shared_ptr<KQDBMgr>& db, const std::shared_ptr<KQMergeBase>& node);
    static bool saveNodeRow(const std::shared_ptr<KQDBMgr>& db, const std::shared_ptr<KQMergeBase>& node);
    static bool saveFolderRow(const std::shared_ptr<KQDBMgr>& db, const std::shared_ptr<KQMergeBase>& node,
                              const OptionalText& originPath);
    static bool deleteNodeRow(const std::shared_ptr<KQDBMgr>& db, const std::shared_ptr<KQMergeBase>& node);
    bool deleteAllItemsFromFileInfo();
    bool deleteItemFromFileInfoWithPath(const OptionalText& relativePath, bool isFolder);
    void migrationSyncSettingConfigForPersonal();
    void migrationPersonalAllFileInfo();

    KQSyncDataBaseMgr(const KQSyncDataBaseMgr&) = delete;
    KQSyncDataBaseMgr& operator=(const KQSyncDataBaseMgr&) = delete;

private:
    explicit KQSyncDataBaseMgr(BatchObserver observer);
    size_t waitingRowCount() const;
    // Where a queued row goes: none, the database current when it is written.
    using Target = std::optional<std::weak_ptr<KQDBMgr>>;
    struct QueuedRow {
        KQFileInformationDB row;
        Target target;
    };

    void scheduleNextPass(std::chrono::duration<double> delay);
    // Moves up to kBatchLimit rows bound for the target out of the queue, in queue order; the
    // caller holds dbAccessLock_.
    void takeRowsFor(const Target& target, std::vector<KQFileInformationDB>& batch);
    // Runs on the writer's queue: stores every waiting row bound for the current facade into it;
    // rows that cannot be stored there are dropped, never kept for another user's database.
    void flushForSignOut();

    std::shared_ptr<KQDBMgr> dbmgr_;
    mutable std::mutex dbmgrMutex_;
    std::recursive_mutex syncSettingMutex_;
    SyncSettingList syncSettingList_;
    std::shared_ptr<platform::Queue> dbAccessQueue_;
    std::deque<QueuedRow> fileSaveContainer_;  // batches leave from the front
    mutable std::mutex dbAccessLock_;
    std::atomic<double> timeInterval_{kIdleInterval};
    Timing timing_;
    const BatchObserver batchObserver_;
};
