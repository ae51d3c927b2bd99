// The engine's pass: tree build, first decision, job loop, routing of decided nodes, pause,
// resume and stop, and the delegate answers of the tree manager and the decision.
#include <chrono>
#include <thread>

#include "app/api/FileStorageRequest.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQJobInfo.h"
#include "app/core/KQPreferences.h"
#include "app/core/KQSyncFailReasons.h"
#include "app/localfs/shared/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/ConflictPrompt.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/sync/engine/KQCoreSyncManager.h"
#include "app/sync/nodes/KQMergeFile.h"
#include "app/sync/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/sync/nodes/TreePaths.h"
#include "app/transport/KQHTTPNetWorkMannager.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/fs/FileManager.h"

// The engine as the tree manager's and the decision's delegate, and as the conflict prompt's
// engine. The tree and the decision hold their delegates weakly: the engine keeps this one.
struct KQCoreSyncEngine::Delegates final : KQBuildTreeNodeDelegate,
                                           KQDetermineDelegate,
                                           EngineStateSource,
                                           ConflictPrompt::Engine {
    explicit Delegates(KQCoreSyncEngine& e) : engine(e) {}
    KQCoreSyncEngine& engine;
    // A build failure of reasons 4, 5 and 7 asks for a new, full pass; the failed build then
    // ends at its next running test, as it would find the engine after a nested pass.
    std::atomic<bool> rerunPass{false};

    bool isSyncEngineRunning() const override { return engine.isSyncEngineRunning() && !rerunPass.load(); }
    bool isSyncEngineStoped() const override { return engine.isSyncEngineStoped(); }
    void addOperationSyncTask(const std::shared_ptr<KQMergeBase>& node) override { engine.addOperationSyncTask(node); }
    void buildTreeCompleted(const std::shared_ptr<KQMergeRootFolder>& root) override { engine.buildTreeCompleted(root); }
    void buildTreeFailed(KQBuildTreeFailReason reason, const std::optional<std::string>& path,
                         const platform::Error* error) override {
        engine.buildTreeFailed(reason, path, error);
    }
    std::string buildTreeWithRootPath() override { return engine.buildTreeWithRootPath(); }
    bool isFinishCacheTreeForSync() override { return engine.isFinishCacheTreeForSync(); }
    void determineTask(const std::shared_ptr<KQMergeBase>& node) override { engine.determineTask(node); }
    void placeHolderDetermineTask(const std::shared_ptr<KQMergeBase>& node) override {
        engine.placeHolderDetermineTask(node);
    }
    void determinTaskCompleted() override { engine.determinTaskCompleted(); }
    std::string determinWithSyncRootPath() override { return engine.determinWithSyncRootPath(); }
};

namespace {

using Clock = std::chrono::steady_clock;


std::string errorText(const platform::Error* error) {
    return error ? error->domain() + " " + std::to_string(error->code()) : std::string("(no error)");
}

bool hasSuffix(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void setFinderStatus(const std::shared_ptr<KQMergeBase>& node, uint16_t status) {
    if (auto path = node->getFullPath(KQMergeBase::kPathLocal))
        KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, status, false, false);
}

std::vector<KQFileInformationDB> rowsUnderServerPath(const std::shared_ptr<KQMergeBase>& folder) {
    auto db = KQSyncDataBaseMgr::shareManager().getDBMgr();
    if (!db) return {};
    return db->getRelateFilesFromFileInfoDB(folder->getFullPath(KQMergeBase::kPathServer)).value_or(
        std::vector<KQFileInformationDB>{});
}

}  // namespace

std::shared_ptr<KQCoreSyncEngine::Delegates> KQCoreSyncEngine::delegates() {
    std::lock_guard lock(fieldsMutex_);
    if (!delegates_) delegates_ = std::make_shared<Delegates>(*this);
    return delegates_;
}

ConflictPrompt& KQCoreSyncEngine::conflictPrompt() {
    auto d = delegates();
    std::lock_guard lock(fieldsMutex_);
    if (!conflictPrompt_) conflictPrompt_ = ConflictPrompt::create(*d);
    return *conflictPrompt_;
}


// ---- the pass ----

void KQCoreSyncEngine::proccessSync() {
    // A failed incremental build runs a new, full pass; it is built as a loop rather than a
    // nested call: every pass that asked for one runs its own remaining steps afterwards, with
    // the engine then stopped, as the nested pass would have left it.
    auto d = delegates();
    int deferredTails = 0;
    for (;;) {
        markPassStarted();
        KQCoreSyncController::sharedInstance().noteSyncPassStarted();
        auto& manager = KQCoreSyncManager::defaultManager();
        if (manager.operationQueueSuspended()) manager.setOperationQueueSuspended(false);
        if (auto setup = environment()->setupSyncPath) setup(rootPath());
        onSyncStateChanage(kSyncStateSyncing);
        onSyncStateChanage(kSyncStateStarted);
        auto& tree = KQTreeNodeManger::shareManager();
        tree.setDelegate(d);
        d->rerunPass.store(false);
        tree.buildCacheTree();
        if (!d->rerunPass.exchange(false)) break;
        ++deferredTails;
    }
    for (int tail = 0; tail <= deferredTails; ++tail) {
        auto root = KQTreeNodeManger::shareManager().getRootNode();
        auto& determine = KQTreeNodeDetermine::shareManager();
        determine.setDelegate(d);
        const auto start = Clock::now();
        if (root) determine.startDetermineNode(root);
        KQLOG_INFO(kKQLogCategoryBuildTree, "determine spend {} second",
                   std::chrono::duration<double>(Clock::now() - start).count());
        KQLogInfo(kKQLogCategoryBuildTree, "start sync loop");
        if (auto db = KQSyncDataBaseMgr::shareManager().getDBMgr())
            KQLOG_INFO(kKQLogCategoryBuildTree, "files: {} in all, personal {}, shared {}, group {}, public {}",
                       db->getTotalFileCount(), db->getFileCount(kKQSyncTargetPersonal),
                       db->getFileCount(kKQSyncTargetShare), db->getFileCount(kKQSyncTargetGroup),
                       db->getFileCount(kKQSyncTargetPublic));
        startSyncLoop();
        onSyncStateChanage(kSyncStateFinished);
        KQLogInfo(kKQLogCategoryBuildTree, "sync completed, sync proccess complete");
    }
}

void KQCoreSyncEngine::startSyncLoop() {
    if (isSyncEngineStoped()) {
        KQLogInfo(kKQLogCategorySyncLoop, "engine is stoped, quit start SyncLoop");
        return;
    }
    platform::Queue::main()->after(std::chrono::duration_cast<platform::Duration>(kFirstTaskNumberDelay), [] {
        platform::NotificationCenter::defaultCenter().post(kTaskNumberChangeNotification);
    });
    while (!isSyncEngineStoped()) {
        if (applyJobs()) continue;
        // A job still waiting for its item's operation is retried every 100 ms; with nothing
        // queued the loop sleeps until a job comes, then still the 100 ms after which it would
        // have seen it (the changes of one file operation arrive together).
        if (!hasQueuedJob()) waitForJob();
        std::this_thread::sleep_for(kLoopIdleSleep);
    }
    KQLogInfo(kKQLogCategorySyncLoop, "sync loop ended!");
}

static std::shared_ptr<KQMergeBase> applyJobToTree(const SyncEnvironment& environment,
                                                   const std::shared_ptr<KQJobInfo>& job, bool isServer) {
    if (environment.applyJob) return environment.applyJob(job, isServer);
    auto& determine = KQTreeNodeDetermine::shareManager();
    return isServer ? determine.applyJob_Server(job) : determine.applyJob_Local(job);
}

bool KQCoreSyncEngine::applyJobs() {
    auto job = getJobFromQueue();
    if (isSyncEngineStoped()) {
        KQLogInfo(kKQLogCategorySyncLoop, "engine is stoped, applyjobs abort");
        return false;
    }
    if (!job) return false;
    if (job->localPath()) {
        if (!isParentNodeEixst(*job)) {
            addJobQueueTail(job);
            return false;
        }
        handleSubSprsefileCountProperty(*job);
        if (isHiddenPath(job->localPath())) {
            removeObjectFromJobQueue(job);
            return false;
        }
        if (isInSyncTaskQueue(*job, false)) return false;
        auto node = applyJobToTree(*environment(), job, false);
        applySubFiles(node, job->eventType() != kKQChangeEventLocalAdd);
        removeObjectFromJobQueue(job);
        return true;
    }
    if (isInSyncTaskQueue(*job, true) || isExistSubTaskInQueue(*job)) return false;
    if (job->serverPath() && KQCommonTool::isIgnoreSyncFile(TreePaths::lastComponent(*job->serverPath()))) {
        removeObjectFromJobQueue(job);
        return false;
    }
    auto node = applyJobToTree(*environment(), job, true);
    if (node) node->setIsHandleGroupRemovePermissionNoti(job->isHandleGroupRemovePermissionNoti());
    // The tree change stays; the job is applied again once the children's work has left.
    if (node && node->isDir() && node->syncJob() == kKQSyncJobNoJob && isSubFilesInQueue(node)) return false;
    applySubFiles(node, true);
    removeObjectFromJobQueue(job);
    return true;
}

void KQCoreSyncEngine::applySubFiles(const std::shared_ptr<KQMergeBase>& node, bool isNeedLoadLocal) {
    if (isSyncEngineStoped()) {
        KQLogInfo(kKQLogCategorySyncLoop, "syncEngine stoped, not applySubFiles");
        return;
    }
    if (!node) return;
    if (!node->isDir()) {
        addOperationSyncTask(node);
        return;
    }
    auto folder = std::static_pointer_cast<KQMergeFolder>(node);
    auto& tree = KQTreeNodeManger::shareManager();
    auto& determine = KQTreeNodeDetermine::shareManager();
    const int64_t job = folder->syncJob();
    if (job == kKQSyncJobServerFolderChange && (folder->isGroupRoot() || folder->isPublicRoot())) {
        tree.updateSubRootFolderInGroupAndPublic(folder, [](const std::shared_ptr<KQMergeBase>& failed, bool,
                                                            const platform::Error* error) {
            KQLogError(kKQLogCategoryDetermineMqtt, "update group/public root folders failed: " + errorText(error));
            KQSyncDataBaseMgr::addFailDetail(failed, kKQSyncJobServerFolderChange, kReasonServerError);
        });
        folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& sub, bool& stop) {
            if (isSyncEngineStoped()) {
                stop = true;
                return;
            }
            if (sub->isExist(KQMergeBase::kPositionLocal) && sub->isExist(KQMergeBase::kPositionDB) &&
                !sub->isExist(KQMergeBase::kPositionServer)) {
                sub->setSyncJob(kKQSyncJobDeleteLocal);
                sub->setFileSyncState(kKQFileSyncStateSchedule);
            }
            if (sub->fileSyncState() == kKQFileSyncStateSchedule) {
                setFinderStatus(sub, 64);
                addOperationSyncTask(sub);
            }
        });
        folder->setSyncJob(kKQSyncJobNoJob);
        return;
    }
    if (job == kKQSyncJobServerFolderChange) {
        bool failed = false;
        tree.loadChildrenItems(folder, [&failed](const std::shared_ptr<KQMergeBase>& item, bool,
                                                 const platform::Error* error) {
            failed = true;
            KQLogError(kKQLogCategorySyncLoop, "load folder first layer child failed!\npath: " + item->getRelativePath() +
                                                   "\nerror: " + errorText(error));
            KQSyncDataBaseMgr::addFailDetail(item, kKQSyncJobServerFolderChange, kReasonNoParentKey);
        });
        if (!failed) determine.determineNodeForChildren(folder);
        folder->setSyncJob(kKQSyncJobNoJob);
        return;
    }
    if (job == kKQSyncJobLocalRetrySync) {
        onSyncStateChanage(kSyncStateSyncing);
        onSyncStateChanage(kSyncStateResync);
        tree.loadTreeLocalAllSubItemsUnderNode(folder, rowsUnderServerPath(folder));
        if (tree.loadServerListForNode(folder)) {
            determine.determineNode(folder);
            // Twice: once the first statuses are out and once the executor had a moment.
            auto main = platform::Queue::main();
            main->after(std::chrono::milliseconds(100), [this, folder, main] {
                forceRefreshChildrenIcons(folder);
                main->after(std::chrono::milliseconds(500), [this, folder] { forceRefreshChildrenIcons(folder); });
            });
        } else {
            auto path = folder->getFullPath(KQMergeBase::kPathLocal);
            KQLogError(kKQLogCategoryDetermineMonitor, "resync load server data failed: " + path.value_or(""));
            KQSyncDataBaseMgr::addFailDetail(folder, kKQSyncJobLocalRetrySync, kReasonBuildTree);
            setFinderStatus(folder, FinderFileStatusFailed);
            if (path) {
                platform::FileManager::walk(
                    *path,
                    [](const std::string& item, const platform::ItemFacts&, int) {
                        if (!KQCommonTool::isSpecialHiddenFile(item))
                            KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(item, FinderFileStatusFailed, false,
                                                                                   false);
                        return platform::WalkAction::Continue;
                    },
                    [](const std::string& item, const platform::Error& error) {
                        KQLogError(kKQLogCategoryDetermineMonitor,
                                   "load subpaths failed!\npath: " + item + "\nerror: " + errorText(&error));
                        return false;
                    });
            }
            folder->setSyncInfo(kKQSyncJobNoJob, kKQFileSyncStateFail);
        }
        platform::NotificationCenter::defaultCenter().post(kTaskNumberChangeNotification);
        return;
    }
    if (job == kKQSyncJobDownload) {
        if (folder->isExist(KQMergeBase::kPositionLocal))
            tree.loadTreeLocalAllSubItemsUnderNode(folder, rowsUnderServerPath(folder));
        tree.loadServerListForNode(folder);
        determine.determineNode(folder);
        return;
    }
    if (job == kKQSyncJobNoJob && folder->fileSyncState() == kKQFileSyncStateSchedule) {
        tree.buildNextTreeNode(folder);
        determine.determineNode(folder);
        return;
    }
    if (job == kKQSyncJobFolderTypeFileDownload) {
        addSubItemInTaskInQueue(folder, kKQSyncJobDownload);
        addOperationSyncTask(folder);
    }
    if (hasSuffix(folder->name(), ".rtfd") && folder->syncJob() == kKQSyncJobNoJob) {
        tree.buildNextTreeNode(folder);
        determine.determineNode(folder);
        return;
    }
    const int64_t current = folder->syncJob();
    if (current == kKQSyncJobUpload) {
        if (isNeedLoadLocal) tree.buildNextTreeNode(folder);
        determine.determineNode(folder);
        return;
    }
    if (current == kKQSyncJobFree || current == kKQSyncJobStore || current == kKQSyncJobCache) {
        addOperationSyncTask(folder);
        addSubItemInTaskInQueue(folder, current);
        if (current != kKQSyncJobCache) return;
    }
    if (folder->syncJob() != kKQSyncJobNoJob) addOperationSyncTask(folder);
}

void KQCoreSyncEngine::addOperationSyncTask(const std::shared_ptr<KQMergeBase>& node) {
    if (!node || isSyncEngineStoped()) return;
    auto operation = std::make_shared<KQCoreSyncOperation>(node, environment()->runJob);
    if (isSyncPaused()) {
        std::lock_guard lock(pauseMonitor_);
        syncPauseTaskAry_.push_back(operation);
        return;
    }
    if (!node->isDir() && node->syncJob() == kKQSyncJobConflict) {
        conflictPrompt().waitForConflictAnswer(node);
        return;
    }
    if (!isSyncEngineStoped()) KQCoreSyncManager::defaultManager().addSyncOperation(operation);
}

void KQCoreSyncEngine::onSyncStateChanage(int64_t state) {
    platform::UserInfo info{{kProgressStateKey, platform::Value(state)}};
    auto& center = platform::NotificationCenter::defaultCenter();
    if (platform::Queue::isMainThread())
        center.post(kSyncStateChangedNotification, nullptr, info);
    else
        center.postOnMainThread(kSyncStateChangedNotification, nullptr, info);
}

// ---- pause, resume, stop ----

void KQCoreSyncEngine::pauseSyncTask(bool pause) {
    if (pause)
        processPauseSync();
    else
        recoverSync();
}

void KQCoreSyncEngine::processPauseSync() {
    setPause(true);
    auto& manager = KQCoreSyncManager::defaultManager();
    if (!manager.operationQueueSuspended()) manager.setOperationQueueSuspended(true);
}

void KQCoreSyncEngine::recoverSync() {
    setPause(false);
    onSyncStateChanage(kSyncStateSyncing);
    onSyncStateChanage(kSyncStateStarted);
    auto& manager = KQCoreSyncManager::defaultManager();
    if (!manager.operationQueueSuspended()) return;
    manager.setOperationQueueSuspended(false);
    bool parked = false;
    {
        std::lock_guard lock(pauseMonitor_);
        parked = !syncPauseTaskAry_.empty();
    }
    if (parked) addPauseAryInSyncQueue();
}

void KQCoreSyncEngine::addPauseAryInSyncQueue() {
    // Taken out under the list's monitor; offered outside it, so no path holds the list's and
    // the job manager's monitors at once.
    std::vector<std::shared_ptr<KQCoreSyncOperation>> parked;
    {
        std::lock_guard lock(pauseMonitor_);
        parked.swap(syncPauseTaskAry_);
    }
    std::shared_ptr<KQMergeBase> lastConflict;
    for (const auto& operation : parked) {
        auto node = operation->baseObjInfo();
        if (node && node == lastConflict) continue;
        if (node && !node->isDir() && node->syncJob() == kKQSyncJobConflict) {
            conflictPrompt().promptParkedConflict(node);
            lastConflict = node;
        } else {
            lastConflict.reset();
        }
        if (isSyncEngineStoped()) break;
        KQCoreSyncManager::defaultManager().addSyncOperation(operation);
    }
}

std::vector<std::shared_ptr<KQCoreSyncOperation>> KQCoreSyncEngine::syncPauseTaskAry() const {
    std::lock_guard lock(pauseMonitor_);
    return syncPauseTaskAry_;
}

void KQCoreSyncEngine::stopSyncEngine() {
    KQLogInfo(kKQLogCategorySyncLoop, "stop sync engine");
    markStopped();
    if (auto clear = environment()->clearFinderSyncStatus) clear();
    KQTreeNodeManger::shareManager().stop();
    sendStopSyncToSystemExtension();
    // An open conflict alert polls the stop flag and ends itself as closed from outside.
    {
        std::lock_guard lock(pauseMonitor_);
        syncPauseTaskAry_.clear();
    }
    {
        std::lock_guard lock(highPriorityMonitor_);
        mHighPriorityJobQueue_.clear();
    }
    {
        std::lock_guard lock(jobQueueLock_);
        mJobQueue_.clear();
    }
    KQCoreSyncManager::defaultManager().cancleAllOperation();
    KQHTTPNetWorkMannager::sharedManager().cancelAllRequestsOperation();
    FileStorageRequest::cancleAllRequests();
}

void KQCoreSyncEngine::reloadSyncSettingConfig() { KQTreeNodeManger::shareManager().syncSettingListChanged(); }

void KQCoreSyncEngine::resetConflictConfig() { conflictPrompt().resetConflictConfig(); }
bool KQCoreSyncEngine::isRememberConflictAction() const {
    return const_cast<KQCoreSyncEngine*>(this)->conflictPrompt().isRememberConflictAction();
}
bool KQCoreSyncEngine::isCoverAllFilesWithRecently() const {
    return const_cast<KQCoreSyncEngine*>(this)->conflictPrompt().isCoverAllFilesWithRecently();
}
bool KQCoreSyncEngine::isIgnoreAllFiles() const {
    return const_cast<KQCoreSyncEngine*>(this)->conflictPrompt().isIgnoreAllFiles();
}

// ---- the tree manager's delegate ----

std::string KQCoreSyncEngine::buildTreeWithRootPath() const { return KQPreferences::getLocationSyncRootPath(); }

void KQCoreSyncEngine::buildTreeCompleted(const std::shared_ptr<KQMergeRootFolder>& root) {
    auto path = root ? root->getFullPath(KQMergeBase::kPathLocal) : std::nullopt;
    KQLogInfo(kKQLogCategoryBuildTree, "build tree completed: " + path.value_or("(null)"));
    if (path) postSyncInfoToSystemExtension(*path);
}

void KQCoreSyncEngine::buildTreeFailed(uint64_t reason, const std::optional<std::string>& path,
                                       const platform::Error* error) {
    if (auto db = KQSyncDataBaseMgr::shareManager().getDBMgr()) db->setLastSyncTime(std::nullopt, true);
    const int64_t code = error ? error->code() : 0;
    const bool noPersonalFolder = code == 1006 || code == 4101;
    if (reason == ChangeListFailed || reason == TooManyChanges || reason == ServerChangeListFailed) {
        KQLogError(kKQLogCategoryBuildTree, "smart build tree failed, start full build tree, error: " + errorText(error));
        if (noPersonalFolder && !KQUserInfo::singleUserInfo().isUserivatefolder() && path)
            KQSyncDataBaseMgr::addFailedPath(*path, kKQSyncJobBuildTree, kReasonAccessDenied);
        delegates()->rerunPass.store(true);
        return;
    }
    KQLogInfo(kKQLogCategoryBuildTree, "build tree failed with error: " + errorText(error));
    markBuildFailed();
    const KQSyncFailCode failure = code == 258        ? kReasonNameRefusedBySystem
                                   : noPersonalFolder ? kReasonAccessDenied
                                                      : kReasonBuildTree;
    if (path) KQSyncDataBaseMgr::addFailedPath(*path, kKQSyncJobBuildTree, failure);
}

// ---- the decision's delegate ----

void KQCoreSyncEngine::determineTask(const std::shared_ptr<KQMergeBase>& node) { addOperationSyncTask(node); }

void KQCoreSyncEngine::placeHolderDetermineTask(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    node->setSyncJob(kKQSyncJobCreatePlacheHolder);
    addOperationSyncTask(node);
}

void KQCoreSyncEngine::determinTaskCompleted() { markReady(); }

std::string KQCoreSyncEngine::determinWithSyncRootPath() const { return rootPath(); }

// ---- Finder statuses below a folder (main thread) ----

void KQCoreSyncEngine::forceRefreshChildrenIcons(const std::shared_ptr<KQMergeFolder>& folder) {
    if (!folder) return;
    auto send = [](const std::shared_ptr<KQMergeBase>& node) {
        auto path = node->getFullPath(KQMergeBase::kPathLocal);
        if (!path || !platform::FileManager::exists(*path)) return false;
        KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, node->getFinderIconState(), false, false);
        return true;
    };
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<KQMergeFile>& file, bool&) { send(file); });
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& sub, bool&) {
        if (send(sub)) forceRefreshChildrenIcons(sub);
    });
}
