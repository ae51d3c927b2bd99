/*
 * Drives a pass of the sync engine from building the tree to applying changes until a stop. run
 * builds the tree, lets the decision offer jobs through determineTask, and then stays in
 * startSyncLoop, where applyJobs takes queued changes and applySubFiles turns the changed nodes
 * into work. Both roads end in addOperationSyncTask, which parks, prompts or hands over to the job
 * manager. Pause and resume share syncPauseTaskAry_ with the pass under pauseMonitor_. As delegate
 * of the tree and the decision, the object must be owned by a shared pointer before run is called.
 */
#include "app/sync/engine/SyncPass.h"

#include <chrono>
#include <thread>

#include "app/core/KQCommonTool.h"
#include "app/core/KQJobInfo.h"
#include "app/core/KQPreferences.h"
#include "app/core/KQSyncFailReasons.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/store/KQDBMgr.h"
#include "app/sync/tree/SyncFailedItems.h"
#include "app/sync/tree/SyncServices.h"
#include "app/sync/engine/ConflictPrompt.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/sync/engine/KQCoreSyncManager.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/nodes/TreePaths.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/fs/FileManager.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string errorText(const platform::Error* error) {
    return error ? error->domain() + " " + std::to_string(error->code()) : std::string("(no error)");
}

bool hasSuffix(const std::string& text, const std::string& suffix) {
    // The size is compared first, since the subtraction would wrap for a shorter text. For
    // "a.rtfd" and ".rtfd" the comparison starts at 6 - 5 = 1.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void setFinderStatus(const std::shared_ptr<KQMergeBase>& node, uint16_t status) {
    if (auto path = node->getFullPath(KQMergeBase::kPathLocal))
        KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, status, false, false);
}

std::vector<KQFileInformationDB> rowsUnderServerPath(const std::shared_ptr<KQMergeBase>& folder) {
    auto db = syncDatabase();
    if (!db) return {};
    return db->getRelateFilesFromFileInfoDB(folder->getFullPath(KQMergeBase::kPathServer)).value_or(
        std::vector<KQFileInformationDB>{});
}

}  // namespace

SyncPass::SyncPass(KQCoreSyncEngine& engine) : engine_(engine) {}

SyncPass::~SyncPass() = default;

ConflictPrompt& SyncPass::conflictPrompt() {
    // Created on first use under the mutex, so callers on different threads get the same prompt.
    std::lock_guard lock(promptMutex_);
    if (!conflictPrompt_) conflictPrompt_ = ConflictPrompt::create(*this);
    return *conflictPrompt_;
}

// ---- the pass ----

void SyncPass::run() {
    // A failed incremental build runs a new, full pass; it is built as a loop rather than a
    // nested call: every pass that asked for one runs its own remaining steps afterwards, with
    // the engine then stopped, as the nested pass would have left it.
    auto d = shared_from_this();
    int deferredTails = 0;
    for (;;) {
        engine_.markPassStarted();
        KQCoreSyncController::sharedInstance().noteSyncPassStarted();
        auto& manager = engine_.jobs();
        if (manager.operationQueueSuspended()) manager.setOperationQueueSuspended(false);
        if (auto setup = engine_.environment()->setupSyncPath) setup(engine_.rootPath());
        onSyncStateChanage(KQCoreSyncEngine::kSyncStateSyncing);
        onSyncStateChanage(KQCoreSyncEngine::kSyncStateStarted);
        auto& tree = engine_.tree();
        // Set before the build, because buildTreeFailed is reached through this delegate and may
        // ask for another round.
        tree.setDelegate(d);
        // Lowered before the build, so that only a failure of this round is seen after it.
        rerunPass_.store(false);
        tree.buildCacheTree();
        // Reads and lowers the flag in one step. While it is up isSyncEngineRunning answers false,
        // and left up it would do so for the rest of the pass.
        if (!rerunPass_.exchange(false)) break;
        ++deferredTails;
    }
    // One failed build followed by a good one gives deferredTails 1 and two turns here. The first
    // turn stays in startSyncLoop until the engine is stopped; the second then finds it stopped
    // and its startSyncLoop returns at once.
    for (int tail = 0; tail <= deferredTails; ++tail) {
        auto root = engine_.tree().getRootNode();
        auto& determine = engine_.decision();
        determine.setDelegate(d);
        const auto start = Clock::now();
        if (root) determine.startDetermineNode(root);
        KQLOG_INFO(kKQLogCategoryBuildTree, "determine spend {} second",
                   std::chrono::duration<double>(Clock::now() - start).count());
        KQLogInfo(kKQLogCategoryBuildTree, "start sync loop");
        if (auto db = syncDatabase())
            KQLOG_INFO(kKQLogCategoryBuildTree, "files: {} in all, personal {}, shared {}, group {}, public {}",
                       db->getTotalFileCount(), db->getFileCount(kKQSyncTargetPersonal),
                       db->getFileCount(kKQSyncTargetShare), db->getFileCount(kKQSyncTargetGroup),
                       db->getFileCount(kKQSyncTargetPublic));
        // Returns when the engine is stopped, so the finished state is announced at the end of the
        // pass and not when the first jobs are done.
        startSyncLoop();
        onSyncStateChanage(KQCoreSyncEngine::kSyncStateFinished);
        KQLogInfo(kKQLogCategoryBuildTree, "sync completed, sync proccess complete");
    }
}

void SyncPass::startSyncLoop() {
    if (engine_.isSyncEngineStoped()) {
        KQLogInfo(kKQLogCategorySyncLoop, "engine is stoped, quit start SyncLoop");
        return;
    }
    platform::Queue::main()->after(std::chrono::duration_cast<platform::Duration>(KQCoreSyncEngine::kFirstTaskNumberDelay), [] {
        platform::NotificationCenter::defaultCenter().post(KQCoreSyncEngine::kTaskNumberChangeNotification);
    });
    while (!engine_.isSyncEngineStoped()) {
        // True means a job was applied and the next one is tried at once; false also covers a job
        // that was dropped or has to wait, and then the loop pauses.
        if (applyJobs()) continue;
        // A job still waiting for its item's operation is retried every 100 ms; with nothing
        // queued the loop sleeps until a job comes, then still the 100 ms after which it would
        // have seen it (the changes of one file operation arrive together).
        if (!engine_.hasQueuedJob()) engine_.waitForJob();
        std::this_thread::sleep_for(KQCoreSyncEngine::kLoopIdleSleep);
    }
    KQLogInfo(kKQLogCategorySyncLoop, "sync loop ended!");
}

static std::shared_ptr<KQMergeBase> applyJobToTree(const std::shared_ptr<const SyncEnvironment>& environment,
                                                   KQTreeNodeDetermine& determine,
                                                   const std::shared_ptr<KQJobInfo>& job, bool isServer) {
    // The environment's applyJob goes ahead of the decision's own methods, and both run with the
    // environment's services installed on this thread.
    SyncServices::Scope scope(servicesOf(environment));
    if (environment->applyJob) return environment->applyJob(job, isServer);
    return isServer ? determine.applyJob_Server(job) : determine.applyJob_Local(job);
}

// Handles one queued change, local when it has a local path and otherwise from the server. A job
// leaves the queue through removeObjectFromJobQueue once it is applied or ignored; the returns
// that skip that call leave it for a later try.
bool SyncPass::applyJobs() {
    auto job = engine_.getJobFromQueue();
    if (engine_.isSyncEngineStoped()) {
        KQLogInfo(kKQLogCategorySyncLoop, "engine is stoped, applyjobs abort");
        return false;
    }
    if (!job) return false;
    if (job->localPath()) {
        // Without its parent in the tree the item has no place to go, so the job moves to the tail
        // and lets others, perhaps the parent's, run first.
        if (!engine_.isParentNodeEixst(*job)) {
            engine_.addJobQueueTail(job);
            return false;
        }
        engine_.handleSubSprsefileCountProperty(*job);
        if (engine_.isHiddenPath(job->localPath())) {
            engine_.removeObjectFromJobQueue(job);
            return false;
        }
        // An operation already queued for the item would work on a node that changes under it, so
        // the job waits for a later turn.
        if (engine_.isInSyncTaskQueue(*job, false)) return false;
        auto node = applyJobToTree(engine_.environment(), engine_.decision(), job, false);
        // A local add passes false, which keeps the upload branch of applySubFiles from loading
        // the folder's local children.
        applySubFiles(node, job->eventType() != kKQChangeEventLocalAdd);
        engine_.removeObjectFromJobQueue(job);
        return true;
    }
    if (engine_.isInSyncTaskQueue(*job, true) || engine_.isExistSubTaskInQueue(*job)) return false;
    if (job->serverPath() && KQCommonTool::isIgnoreSyncFile(TreePaths::lastComponent(*job->serverPath()))) {
        engine_.removeObjectFromJobQueue(job);
        return false;
    }
    auto node = applyJobToTree(engine_.environment(), engine_.decision(), job, true);
    // Copied before applySubFiles, since that can hand the node to a job thread.
    if (node) node->setIsHandleGroupRemovePermissionNoti(job->isHandleGroupRemovePermissionNoti());
    // The tree change stays; the job is applied again once the children's work has left.
    if (node && node->isDir() && node->syncJob() == kKQSyncJobNoJob && engine_.isSubFilesInQueue(node)) return false;
    applySubFiles(node, true);
    engine_.removeObjectFromJobQueue(job);
    return true;
}

// Turns a changed node into operations. A file gets one; a folder is handled by its job, and
// several branches load the missing part of the tree and let the decision offer the children
// through determineTask. The branches are tried in order, and those that end in a return shut out
// the later ones.
void SyncPass::applySubFiles(const std::shared_ptr<KQMergeBase>& node, bool isNeedLoadLocal) {
    if (engine_.isSyncEngineStoped()) {
        KQLogInfo(kKQLogCategorySyncLoop, "syncEngine stoped, not applySubFiles");
        return;
    }
    if (!node) return;
    if (!node->isDir()) {
        addOperationSyncTask(node);
        return;
    }
    auto folder = std::static_pointer_cast<KQMergeFolder>(node);
    auto& tree = engine_.tree();
    auto& determine = engine_.decision();
    const int64_t job = folder->syncJob();
    if (job == kKQSyncJobServerFolderChange && (folder->isGroupRoot() || folder->isPublicRoot())) {
        tree.updateSubRootFolderInGroupAndPublic(folder, [](const std::shared_ptr<KQMergeBase>& failed, bool,
                                                            const platform::Error* error) {
            KQLogError(kKQLogCategoryDetermineMqtt, "update group/public root folders failed: " + errorText(error));
            SyncFailedItems::add(failed, kKQSyncJobServerFolderChange, kReasonServerError);
        });
        folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& sub, bool& stop) {
            if (engine_.isSyncEngineStoped()) {
                stop = true;
                return;
            }
            // A subfolder known locally and in the database but gone from the server is deleted
            // locally. One without a database record is not, as nothing shows that it was ever on
            // the server.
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
        // Any call of the callback counts as a failure. The children are then not decided, since
        // what is known of them may be incomplete.
        bool failed = false;
        tree.loadChildrenItems(folder, [&failed](const std::shared_ptr<KQMergeBase>& item, bool,
                                                 const platform::Error* error) {
            failed = true;
            KQLogError(kKQLogCategorySyncLoop, "load folder first layer child failed!\npath: " + item->getRelativePath() +
                                                   "\nerror: " + errorText(error));
            SyncFailedItems::add(item, kKQSyncJobServerFolderChange, kReasonNoParentKey);
        });
        if (!failed) determine.determineNodeForChildren(folder);
        folder->setSyncJob(kKQSyncJobNoJob);
        return;
    }
    if (job == kKQSyncJobLocalRetrySync) {
        onSyncStateChanage(KQCoreSyncEngine::kSyncStateSyncing);
        onSyncStateChanage(KQCoreSyncEngine::kSyncStateResync);
        // Local items and database rows are loaded first and the server list after them, so that
        // determineNode has all three sides to compare.
        tree.loadTreeLocalAllSubItemsUnderNode(folder, rowsUnderServerPath(folder));
        if (tree.loadServerListForNode(folder)) {
            determine.determineNode(folder);
            // Twice: once the first statuses are out and once the executor had a moment.
            auto main = platform::Queue::main();
            // The second refresh comes no sooner than 100 + 500 = 600 ms from now; both hold the
            // folder by shared pointer.
            main->after(std::chrono::milliseconds(100), [this, folder, main] {
                forceRefreshChildrenIcons(folder);
                main->after(std::chrono::milliseconds(500), [this, folder] { forceRefreshChildrenIcons(folder); });
            });
        } else {
            auto path = folder->getFullPath(KQMergeBase::kPathLocal);
            KQLogError(kKQLogCategoryDetermineMonitor, "resync load server data failed: " + path.value_or(""));
            SyncFailedItems::add(folder, kKQSyncJobLocalRetrySync, kReasonBuildTree);
            setFinderStatus(folder, FinderFileStatusFailed);
            // Nothing below the folder gets decided, so the failed status is sent by walking the
            // disk instead of the tree, leaving out special hidden files.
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
        platform::NotificationCenter::defaultCenter().post(KQCoreSyncEngine::kTaskNumberChangeNotification);
        return;
    }
    if (job == kKQSyncJobDownload) {
        // A folder that is not on disk has no local items to load; the server list alone then
        // feeds the decision.
        if (folder->isExist(KQMergeBase::kPositionLocal))
            tree.loadTreeLocalAllSubItemsUnderNode(folder, rowsUnderServerPath(folder));
        tree.loadServerListForNode(folder);
        determine.determineNode(folder);
        return;
    }
    // The folder has no job of its own but is scheduled, so its next level is built and the
    // decision looks at what lies below.
    if (job == kKQSyncJobNoJob && folder->fileSyncState() == kKQFileSyncStateSchedule) {
        tree.buildNextTreeNode(folder);
        determine.determineNode(folder);
        return;
    }
    if (job == kKQSyncJobFolderTypeFileDownload) {
        engine_.addSubItemInTaskInQueue(folder, kKQSyncJobDownload);
        addOperationSyncTask(folder);
    }
    if (hasSuffix(folder->name(), ".rtfd") && folder->syncJob() == kKQSyncJobNoJob) {
        tree.buildNextTreeNode(folder);
        determine.determineNode(folder);
        return;
    }
    const int64_t current = folder->syncJob();
    // The folder itself is not queued here; determineNode offers what has to be done through
    // determineTask.
    if (current == kKQSyncJobUpload) {
        if (isNeedLoadLocal) tree.buildNextTreeNode(folder);
        determine.determineNode(folder);
        return;
    }
    if (current == kKQSyncJobFree || current == kKQSyncJobStore || current == kKQSyncJobCache) {
        addOperationSyncTask(folder);
        engine_.addSubItemInTaskInQueue(folder, current);
        if (current != kKQSyncJobCache) return;
    }
    if (folder->syncJob() != kKQSyncJobNoJob) addOperationSyncTask(folder);
}

// Last gate in front of the job manager, shared by the decision's callbacks and applySubFiles. The
// operation holds the node weakly, so a node the tree lets go meanwhile runs no action.
void SyncPass::addOperationSyncTask(const std::shared_ptr<KQMergeBase>& node) {
    if (!node || engine_.isSyncEngineStoped()) return;
    auto operation = std::make_shared<KQCoreSyncOperation>(node, runJobWithin(engine_.environment()));
    // The pause is tested before the conflict, so a conflict found during a pause is parked too
    // and its prompt waits for addPauseAryInSyncQueue.
    if (engine_.isSyncPaused()) {
        std::lock_guard lock(pauseMonitor_);
        syncPauseTaskAry_.push_back(operation);
        return;
    }
    if (!node->isDir() && node->syncJob() == kKQSyncJobConflict) {
        conflictPrompt().waitForConflictAnswer(node);
        return;
    }
    if (!engine_.isSyncEngineStoped()) engine_.jobs().addSyncOperation(operation);
}

void SyncPass::onSyncStateChanage(int64_t state) {
    platform::UserInfo info{{KQCoreSyncEngine::kProgressStateKey, platform::Value(state)}};
    auto& center = platform::NotificationCenter::defaultCenter();
    // Observers are told on the main thread either way: a caller there posts directly, others have
    // the post carried over.
    if (platform::Queue::isMainThread())
        center.post(KQCoreSyncEngine::kSyncStateChangedNotification, nullptr, info);
    else
        center.postOnMainThread(KQCoreSyncEngine::kSyncStateChangedNotification, nullptr, info);
}

// ---- pause, resume, stop ----

void SyncPass::pauseSyncTask(bool pause) {
    if (pause)
        processPauseSync();
    else
        recoverSync();
}

void SyncPass::processPauseSync() {
    // The flag goes up before the queues are suspended, so operations offered from here on are
    // parked instead of piling up in the queues.
    engine_.setPause(true);
    auto& manager = engine_.jobs();
    if (!manager.operationQueueSuspended()) manager.setOperationQueueSuspended(true);
}

void SyncPass::recoverSync() {
    engine_.setPause(false);
    onSyncStateChanage(KQCoreSyncEngine::kSyncStateSyncing);
    onSyncStateChanage(KQCoreSyncEngine::kSyncStateStarted);
    auto& manager = engine_.jobs();
    if (!manager.operationQueueSuspended()) return;
    manager.setOperationQueueSuspended(false);
    bool parked = false;
    {
        std::lock_guard lock(pauseMonitor_);
        parked = !syncPauseTaskAry_.empty();
    }
    if (parked) addPauseAryInSyncQueue();
}

void SyncPass::addPauseAryInSyncQueue() {
    // Taken out under the list's monitor; offered outside it, so no path holds the list's and
    // the job manager's monitors at once.
    std::vector<std::shared_ptr<KQCoreSyncOperation>> parked;
    {
        std::lock_guard lock(pauseMonitor_);
        // The swap leaves an empty list behind, so a new pause during the loop below parks into it
        // and does not disturb the iteration.
        parked.swap(syncPauseTaskAry_);
    }
    // Remembers the conflict prompted last, to skip its direct repeats. Parked as A, A, B, A with
    // A in conflict, the first A prompts, the second is skipped, B clears the memory and the last
    // A prompts again if it is still in conflict.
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
        if (engine_.isSyncEngineStoped()) break;
        engine_.jobs().addSyncOperation(operation);
    }
}

std::vector<std::shared_ptr<KQCoreSyncOperation>> SyncPass::syncPauseTaskAry() const {
    std::lock_guard lock(pauseMonitor_);
    return syncPauseTaskAry_;
}

void SyncPass::dropParkedOperations() {
    std::lock_guard lock(pauseMonitor_);
    syncPauseTaskAry_.clear();
}

// ---- the tree manager's delegate ----

bool SyncPass::isSyncEngineRunning() const { return engine_.isSyncEngineRunning() && !rerunPass_.load(); }

bool SyncPass::isSyncEngineStoped() const { return engine_.isSyncEngineStoped(); }

bool SyncPass::isFinishCacheTreeForSync() { return engine_.isFinishCacheTreeForSync(); }

std::string SyncPass::buildTreeWithRootPath() { return KQPreferences::getLocationSyncRootPath(); }

void SyncPass::buildTreeCompleted(const std::shared_ptr<KQMergeRootFolder>& root) {
    auto path = root ? root->getFullPath(KQMergeBase::kPathLocal) : std::nullopt;
    KQLogInfo(kKQLogCategoryBuildTree, "build tree completed: " + path.value_or("(null)"));
    if (path) engine_.postSyncInfoToSystemExtension(*path);
}

void SyncPass::buildTreeFailed(KQBuildTreeFailReason reason, const std::optional<std::string>& path,
                               const platform::Error* error) {
    // Cleared for every failure, before the reasons part ways.
    if (auto db = syncDatabase()) db->setLastSyncTime(std::nullopt, true);
    const int64_t code = error ? error->code() : 0;
    const bool noPersonalFolder = code == 1006 || code == 4101;
    if (reason == ChangeListFailed || reason == TooManyChanges || reason == ServerChangeListFailed) {
        KQLogError(kKQLogCategoryBuildTree, "smart build tree failed, start full build tree, error: " + errorText(error));
        if (noPersonalFolder && !KQUserInfo::singleUserInfo().isUserivatefolder() && path)
            SyncFailedItems::addPath(*path, kKQSyncJobBuildTree, kReasonAccessDenied);
        // run reads this flag after buildCacheTree returns and starts another round;
        // markBuildFailed is left out because the pass is not over.
        rerunPass_.store(true);
        return;
    }
    KQLogInfo(kKQLogCategoryBuildTree, "build tree failed with error: " + errorText(error));
    engine_.markBuildFailed();
    // Code 258 wins over the other two cases. Code 4101 gives kReasonAccessDenied, and a missing
    // error counts as 0 and gives kReasonBuildTree.
    const KQSyncFailCode failure = code == 258        ? kReasonNameRefusedBySystem
                                   : noPersonalFolder ? kReasonAccessDenied
                                                      : kReasonBuildTree;
    if (path) SyncFailedItems::addPath(*path, kKQSyncJobBuildTree, failure);
}

// ---- the decision's delegate ----

void SyncPass::determineTask(const std::shared_ptr<KQMergeBase>& node) { addOperationSyncTask(node); }

void SyncPass::placeHolderDetermineTask(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    // The job is set before the offer, since placement and start both read it from the node.
    node->setSyncJob(kKQSyncJobCreatePlacheHolder);
    addOperationSyncTask(node);
}

void SyncPass::determinTaskCompleted() { engine_.markReady(); }

std::string SyncPass::determinWithSyncRootPath() { return engine_.rootPath(); }

// ---- Finder statuses below a folder (main thread) ----

void SyncPass::forceRefreshChildrenIcons(const std::shared_ptr<KQMergeFolder>& folder) {
    if (!folder) return;
    auto send = [](const std::shared_ptr<KQMergeBase>& node) {
        auto path = node->getFullPath(KQMergeBase::kPathLocal);
        // False for a path that is gone, which also keeps the recursion below from entering such a
        // folder; for files the answer is ignored.
        if (!path || !platform::FileManager::exists(*path)) return false;
        KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, node->getFinderIconState(), false, false);
        return true;
    };
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<KQMergeFile>& file, bool&) { send(file); });
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& sub, bool&) {
        if (send(sub)) forceRefreshChildrenIcons(sub);
    });
}
