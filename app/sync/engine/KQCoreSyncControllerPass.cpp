// The controller's pass lifecycle: launch, restart timer, pause, task counting, logout.
#include "app/sync/engine/KQCoreSyncController.h"

#include <malloc.h>

#include <atomic>
#include <thread>

#include "app/core/KQPreferences.h"
#include "app/shared/core/AppHooks.h"
#include "app/localfs/KQWatchFileSystemMgr.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/log/KQLog.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncManager.h"
#include "app/sync/engine/KQSyncEngineOperation.h"
#include "app/sync/engine/SessionServices.h"
#include "app/sync/engine/SyncRootMove.h"
#include "app/sync/engine/SyncRootRecord.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/sync/tree/SyncServices.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQResourceConfig.h"
#include "app/transport/KQUserInfo.h"
#include "platform/db/Database.h"
#include "platform/dispatch/Queue.h"
#include "platform/fs/FileManager.h"

namespace {
constexpr auto kCategory = kKQLogCategorySyncControl;
// Failed items of a personal drive the user no longer has.
constexpr int32_t kFailCodeNoPersonalFolder = 111;
// Step of the bounded waits.
constexpr auto kWaitStep = std::chrono::milliseconds(10);

// Guards gNoticeClearer, which is set from outside and read by the hook check and by logout().
std::mutex gNoticeClearerMutex;
std::function<void()> gNoticeClearer;
const bool gNoticeHook = AppHooks::add("user notice clearer", [] {
    std::lock_guard lock(gNoticeClearerMutex);
    return static_cast<bool>(gNoticeClearer);
});

// Gives the memory a finished pass freed back to the system: the database's idle page caches
// and the pages the allocator keeps otherwise.
void trimFreedMemory(const std::weak_ptr<KQDBMgr>& weakDb) {
    // The weak pointer lets a delayed trim run after logout without keeping the database manager
    // alive; if it is gone, only the allocator is trimmed.
    if (auto db = weakDb.lock(); db && db->dbManager())
        if (auto database = db->dbManager()->dataBase()) database->releaseMemory();
    ::malloc_trim(0);
}

// Once more when the last pass's own-change marks expired: they pin pages freed around them.
std::atomic<bool> gSettlePending{false};
std::atomic<std::chrono::steady_clock::rep> gLastPassEnd{0};

// Reschedules itself until the own-change window plus 500 ms has passed since the latest pass end.
// gLastPassEnd is read anew on every run, so a pass ending in the meantime pushes the trim back
// without a second chain of timers.
void trimWhenSettled(std::weak_ptr<KQDBMgr> db) {
    const auto settled = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(gLastPassEnd.load())) +
                         OwnChangeRegistry::kOwnChangeWindow + std::chrono::milliseconds(500);
    const auto now = std::chrono::steady_clock::now();
    if (now < settled) {
        platform::Queue::global()->after(settled - now, [db] { trimWhenSettled(db); });
        return;
    }
    // Cleared before the trim, so that a pass ending during the trim can start a new chain instead
    // of being missed.
    gSettlePending.store(false);
    trimFreedMemory(db);
}

// Off the caller's locks, one trim at a time.
void returnFreedMemory(const std::shared_ptr<KQDBMgr>& db) {
    // Collapses a burst of calls into one queued trim. The flag is reset before the work starts,
    // so a call arriving during a trim queues another one.
    static std::atomic<bool> pending{false};
    std::weak_ptr<KQDBMgr> weakDb = db;
    if (!pending.exchange(true)) {
        platform::Queue::global()->async([weakDb] {
            pending.store(false);
            trimFreedMemory(weakDb);
        });
    }
    // The time is stored before the flag is tested: if a chain is already waiting, it finds the
    // new end time on its next run and waits longer.
    gLastPassEnd.store(std::chrono::steady_clock::now().time_since_epoch().count());
    if (!gSettlePending.exchange(true)) trimWhenSettled(weakDb);
}

// Trailing slashes are dropped first, so "/home/u/Drive//" gives "Drive". The lone "/" keeps its
// slash in the loop and gives an empty name.
std::string lastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string describe(const std::optional<platform::Date>& date) {
    return date ? fmt::format("{:.3f}", date->timeIntervalSince1970()) : std::string("(null)");
}

// Observers get these notifications on the main thread whichever thread posts them. From the main
// thread itself the post is made directly, before this function returns.
void postOnMain(const std::string& name, const platform::UserInfo& info = {}) {
    auto& center = platform::NotificationCenter::defaultCenter();
    if (platform::Queue::isMainThread())
        center.post(name, nullptr, info);
    else
        center.postOnMainThread(name, nullptr, info);
}

// Takes the lock within the bound (polling try_lock, which every thread checker follows).
bool lockWithin(std::unique_lock<std::recursive_timed_mutex>& lock, std::chrono::milliseconds bound) {
    // The bound is checked only after a failed attempt, so a zero bound still makes one try. On
    // false the caller does not own the lock and must give up or go on without it.
    auto end = std::chrono::steady_clock::now() + bound;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(kWaitStep);
    }
    return true;
}

}  // namespace

void KQCoreSyncController::setUserNotificationClearer(std::function<void()> clearer) {
    std::lock_guard lock(gNoticeClearerMutex);
    gNoticeClearer = std::move(clearer);
}

// May be called repeatedly, as processAfterLoginFinish() does on each start. The once flag keeps
// the observers from being registered twice, which would run every handler twice.
void KQCoreSyncController::init() {
    std::call_once(initOnce_, [this] {
        auto* engine = &syncEngine();
        // Connects addJobToSyncEngine() side and engine through a sink; it is set first, before
        // the observers and the job cache can bring work in.
        setJobSink([engine](const std::shared_ptr<KQJobInfo>& job) { engine->addJob(job); });
        {
            std::lock_guard lock(stateMutex_);
            fileWatchMgr_ = std::make_shared<KQWatchFileSystemMgr>();
        }
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(kSyncConfigDataNeedReloadNotification, nullptr,
                           [this](const platform::Notification& n) { reloadSyncConfig(&n); }, this);
        center.addObserver(kSyncTaskNumberChangeNotification, nullptr,
                           [this](const platform::Notification& n) { syncTaskNumberChanged(&n); }, this);
        center.addObserver(KQWatchFileSystemMgr::kDissmissSyncLocationNotification, nullptr,
                           [this](const platform::Notification&) {
                               // syncRootLost() waits for the controller lock and for the pass to
                               // end, so it is moved off the thread that delivers the
                               // notification.
                               platform::Queue::global()->async([this] { syncRootLost(); });
                           }, this);
        // Called for its side effect: the first call builds the job cache and attaches its
        // observer.
        cacheManager();
    });
}

// Order for a start after login: observers and sink first, then the database interval used while
// syncing, then the launch, and last the timer that refreshes the task count.
void KQCoreSyncController::processAfterLoginFinish() {
    init();
    KQSyncDataBaseMgr::shareManager().setDBTimeInterval(kSyncingDBTimeInterval);
    startSync();
    timerLaunch();
}

// The two database checks run on the calling thread before the launch is queued, so the pass
// starts from the corrected sync time and failed-item rows.
void KQCoreSyncController::startSync() {
    checkBaseTime();
    checkPersonalFolderOff();
    platform::Queue::global()->async([this] {
        std::unique_lock lock(syncLock_, std::defer_lock);
        // The lock is held for the whole launch, including its server request. A launch that
        // cannot get it in time is dropped, not queued again.
        if (!lockWithin(lock, timing().lockWait)) {
            KQLOG_ERROR(kCategory, "launch abandoned: the controller stayed busy");
            return;
        }
        launchSyncEngine();
    });
}

void KQCoreSyncController::checkBaseTime() {
    // Does nothing unless the preferences ask for a reset. The last sync time is then cleared, and
    // a database that is absent or refuses the write leaves the request standing.
    if (!KQPreferences::getBaseTimeIsNeedClear()) return;
    auto db = syncDatabase();
    // Marked done only once the reset really happened, so a later start retries it.
    if (db && db->setLastSyncTime(std::nullopt, true)) KQPreferences::setBaseTimeSyncFlag();
}

void KQCoreSyncController::checkPersonalFolderOff() {
    // Acts only for users without a personal folder: the folder is removed together with the
    // failed items recorded for it.
    if (KQUserInfo::singleUserInfo().isUserivatefolder()) return;
    removePrivateFolder();
    if (auto db = syncDatabase(); db && db->dbManager()) db->dbManager()->removeFailItemsByErrCode(kFailCodeNoPersonalFolder);
}

// Runs with syncLock_ held. It stops the old pass, fixes the base time, checks the root in several
// ways and finally arms the restart timer; the new pass itself is started later by restartTick().
// Each failed check returns before the timer is armed, so no new pass follows.
void KQCoreSyncController::launchSyncEngine() {
    stopSyncTask();
    {
        // A move of the sync root runs, or one a killed process left could not be settled.
        std::lock_guard gate(SyncRootMove::gate());
        if (!SyncRootMove::mayStartPass()) {
            KQLOG_WARN(kCategory, "sync not started: the sync root is being moved");
            return;
        }
    }
    const double askedAt = platform::Date::now().timeIntervalSince1970();
    auto base = syncRemote().getServerTime();
    // Stored even when the server gave no time. An old base is thus not reused, and
    // syncTaskAllCompleted() then saves nothing for this pass.
    setStartSyncBasetime(base);
    if (base) {
        // The answer was made somewhere between asking and hearing it: take the middle.
        const double heardAt = platform::Date::now().timeIntervalSince1970();
        // Asked at 100.0 and heard at 100.4, the middle is 100.2; a server time of 105.2 then
        // gives an offset of 5.0 seconds. Without an answer the former offset stays.
        setServerClockOffset(base->timeIntervalSince1970() - (askedAt + heardAt) / 2);
    }
    KQLOG_INFO(kCategory, "already stop sync task with base time: {}", describe(base));

    auto root = KQPreferences::getLocationSyncRootPath();
    syncEngine().setRootPath(root);
    auto directory = KQPreferences::getUrlFormatRootDirectory();
    if (!directory || !platform::FileManager::exists(*directory)) {
        KQLOG_ERROR(kCategory, "root path not exist, abort sync: {}", directory.value_or("(null)"));
        return;
    }
    if (root.empty() || !platform::FileManager::exists(root)) {
        KQLOG_ERROR(kCategory, "root path not exist, abort sync: {}", root);
        return;
    }
    auto rootName = KQPreferences::getLocationRootName();
    // Guards against a root preference that points to a folder other than the one named in the
    // preferences. Only the last component is compared, so "/a/Drive" and "/b/Drive" both pass for
    // "Drive".
    if (lastPathComponent(root) != rootName) {
        KQLOG_ERROR(kCategory, "sync cancelled for invalid sync path! syncPath: {}, locationRootName: {}", root, rootName);
        return;
    }
    // Another file system or folder at the root's path (a disk not mounted) is read not at all.
    if (!isRootTheSynced(root)) return;
    // A root folder gone while the client did not watch (deleted, or the root's file system not
    // mounted) is not a folder of deleted items: its rows go and the user is asked again.
    int64_t lostTarget = kKQSyncTargetUnknown;
    // The callback notes which sync target was lost, so that the notification can name it to its
    // observers.
    if (checkRootFolderMissing([&](int64_t target, bool) { lostTarget = target; }, true)) {
        KQLOG_ERROR(kCategory, "root folder missing, sync not started: {}", root);
        postOnMain(KQWatchFileSystemMgr::kFirstLayerRootFolderChange, {{"syncType", platform::Value(lostTarget)}});
        return;
    }
    commitTopicsBy(KQSyncDataBaseMgr::getSyncSettingList());
    KQLOG_INFO(kCategory, "syncThreadQueueOp {}", passLine_->queue().operationCount());
    // Only arms the timer. The old pass may still be winding down, and restartTick() adds the new
    // one when the pass line is free.
    stopOperationQueueAndaddNewOp(true, passLine_->takeLaunchNumber(), root);
}

// Applies a new folder selection: stops the pass, rebuilds the selection rows, removes the
// unchecked folders, creates the chosen ones and starts a new pass. It is the counterpart of
// launchSyncEngine() for a changed selection and takes the same lock.
void KQCoreSyncController::startSyncWithSelectedPaths(const std::vector<nlohmann::json>& selectedPaths,
                                                      const std::vector<std::string>& canceled) {
    // The lock is held across server requests: never on the main thread.
    if (platform::Queue::isMainThread()) {
        // Both lists are captured by value, because the caller's references may be gone by the
        // time the queue runs the block.
        platform::Queue::global()->async([this, selectedPaths, canceled] { startSyncWithSelectedPaths(selectedPaths, canceled); });
        return;
    }
    std::unique_lock lock(syncLock_, std::defer_lock);
    if (!lockWithin(lock, timing().lockWait)) {
        KQLOG_ERROR(kCategory, "new selection abandoned: the controller stayed busy");
        return;
    }
    if (!isUserLogin()) return;
    updateAppMainMenuState(kSyncStateSyncing);
    std::string cancelled;
    for (const auto& path : canceled) cancelled += (cancelled.empty() ? "" : ", ") + path;
    KQLOG_INFO(kCategory, "will sync with configs:{},{},{}", nlohmann::json(selectedPaths).dump(),
               "will delete with unchecked list", cancelled);
    // The pass is told to stop before rows and folders change below, so that it does not go on
    // working with the old selection.
    stopSyncTask();
    {
        std::lock_guard gate(SyncRootMove::gate());
        if (!SyncRootMove::mayStartPass()) {
            KQLOG_WARN(kCategory, "new selection not applied: the sync root is being moved");
            return;
        }
    }
    KQSyncDataBaseMgr::shareManager().clearUnCompleteData();
    auto root = KQPreferences::getLocationSyncRootPath();
    syncEngine().setRootPath(root);
    // Nothing is made in, or trashed from, a root that is not the one synchronised.
    if (!root.empty() && !isRootTheSynced(root)) return;
    // A filter result without a value counts as an empty selection, and the steps below then run
    // with no entries.
    auto list = filterValidSyncList(selectedPaths).value_or(std::vector<SelectionEntry>{});
    KQLOG_INFO(kCategory, "will clear database");
    clearDatabaseData();
    KQLOG_INFO(kCategory, "already update database");
    // One set of rows feeds the database, the folder creation and the topics, so the three agree
    // on what is selected.
    auto rows = getLocalSyncPathListBy(list);
    KQLOG_INFO(kCategory, "will update database");
    updateLocalSyncPathListInDB(rows);
    KQLOG_INFO(kCategory, "already update database");
    deleteCanceledSyncFiles(canceled, root);
    createFolderWithSyncList(rows);
    KQLOG_INFO(kCategory, "already delete cancled folders");
    commitTopicsBy(std::make_shared<const std::vector<KQLocalSyncInfo>>(rows));
    auto rootName = KQPreferences::getLocationRootName();
    // Checked at the end, after the selection has been stored. A root with the wrong name
    // therefore keeps the new selection but gets no pass, and the menu shows the invalid root.
    if (!root.empty() && lastPathComponent(root) == rootName) {
        stopOperationQueueAndaddNewOp(true, passLine_->takeLaunchNumber(), root);
        timerLaunch();
    } else {
        updateAppMainMenuState(kSyncStateInvalidRoot);
        KQLOG_ERROR(kCategory, "sync cancelled for invalid sync path! syncPath: {}, locationRootName: {}", root, rootName);
    }
}

// ---- the watcher: started and stopped from the restart queue and the launching threads ----

void KQCoreSyncController::startWatching(const std::string& root) {
    // watchMutex_ keeps a start and a stop from overlapping when the restart queue and a launching
    // thread act at once. Before init() there is no watcher and the call does nothing.
    std::lock_guard lock(watchMutex_);
    if (auto watcher = fileWatchMgr()) watcher->startWatchPaths({root});
}

void KQCoreSyncController::stopWatching() {
    std::lock_guard lock(watchMutex_);
    if (auto watcher = fileWatchMgr()) watcher->stopWatch();
}

// ---- the restart timer ----

void KQCoreSyncController::cancelSyncOpTimer() {
    // The timer is taken out of the field under the lock but cancelled outside it, so stateMutex_
    // is not held while the timer code runs.
    std::shared_ptr<platform::TimerSource> timer;
    {
        std::lock_guard lock(stateMutex_);
        timer.swap(syncOpTimer_);
    }
    if (timer) timer->cancel();
}

// Used by a tick to end its own timer. The field is cleared only if it still holds that timer; a
// newer request may have replaced it meanwhile and must stay reachable for cancelSyncOpTimer().
void KQCoreSyncController::dropSyncOpTimer(const std::shared_ptr<platform::TimerSource>& timer) {
    timer->cancel();
    std::lock_guard lock(stateMutex_);
    if (syncOpTimer_ == timer) syncOpTimer_.reset();
}

void KQCoreSyncController::cancelTaskRefreshTimer() {
    std::shared_ptr<platform::TimerSource> timer;
    {
        std::lock_guard lock(stateMutex_);
        timer.swap(taskRefreshTimer_);
    }
    if (timer) timer->cancel();
}

// Replaces a pending request with a new one and lets a timer poll until the previous pass is over.
// With addNew false the tick only sees the old pass out; opNum serves for the name of the new
// operation.
void KQCoreSyncController::stopOperationQueueAndaddNewOp(bool addNew, int64_t opNum,
                                                         const std::optional<std::string>& syncPath) {
    // Only the newest request survives.
    cancelSyncOpTimer();
    auto timer = passLine_->makeTimer(SyncPassLine::Timer::Restart, syncOpQueue_);
    timer->setTimer(platform::Duration::zero(), timing().restartTick);
    // The handler holds the timer weakly: a strong pointer would make the timer own itself through
    // its handler and never be freed. It also lets a cancelled timer's late tick do nothing.
    std::weak_ptr<platform::TimerSource> weakTimer = timer;
    timer->setEventHandler([this, weakTimer, addNew, opNum, syncPath] {
        auto self = weakTimer.lock();
        if (self && !self->isCancelled()) restartTick(self, addNew, opNum, syncPath);
    });
    {
        std::lock_guard lock(stateMutex_);
        // Stored before resume(), since the first tick comes without delay and dropSyncOpTimer()
        // must find the timer in the field.
        syncOpTimer_ = timer;
    }
    timer->resume();
}

bool KQCoreSyncController::isPreviousPassOver() const {
    return passLine_->isFree();
}

// One poll of the restart timer. If the pass line is free, it closes the request or starts the new
// pass; otherwise it repeats the stop orders and counts the tick until the limit is reached.
void KQCoreSyncController::restartTick(const std::shared_ptr<platform::TimerSource>& timer, bool addNew, int64_t opNum,
                                       const std::optional<std::string>& syncPath) {
    if (isPreviousPassOver()) {
        if (!addNew) {
            KQLOG_INFO(kCategory, "close op");
            dropSyncOpTimer(timer);
            passLine_->resetWaitTicks();
            return;
        }
        if (!isUserLogin()) {
            dropSyncOpTimer(timer);
            return;
        }
        auto db = syncDatabase();
        // Unlike the other refusals, a closed database keeps the timer, so the request survives
        // until the database is open.
        if (!db || !db->dbIsOpen()) {
            postOnMain(kSyncStopOperationFailedNotification);
            return;  // asked again at the next tick
        }
        // The root is checked again because time has passed since the launch, and a disk may have
        // been unmounted while the old pass was ending.
        if (syncPath && !isRootTheSynced(*syncPath)) {
            dropSyncOpTimer(timer);
            passLine_->resetWaitTicks();
            return;
        }
        // No pass starts while the sync root moves: it either starts before the move waits for
        // the pass to end, or after the move is over (the launch then sets it up again).
        std::lock_guard gate(SyncRootMove::gate());
        if (!SyncRootMove::mayStartPass()) {
            KQLOG_WARN(kCategory, "pass not started: the sync root is being moved");
            dropSyncOpTimer(timer);
            passLine_->resetWaitTicks();
            return;
        }
        KQPreferences::clearDirtyUploadUrls();
        // Watching begins before the operation is queued, so local changes made while the pass
        // runs are seen.
        if (syncPath) startWatching(*syncPath);
        auto operation = std::make_shared<KQSyncEngineOperation>(fmt::format("Opration{}", opNum));
        operation->setSyncEngine(&syncEngine());
        syncingFiles_.removeAllObjects();
        KQLOG_INFO(kCategory, "add new op {}, time spent: {}", operation->name(), passLine_->waitTicks());
        // The pass joins the line while the move gate is still held. A root move that comes next
        // therefore finds it there and has to wait for it.
        passLine_->addPass(operation);
        dropSyncOpTimer(timer);
        passLine_->resetWaitTicks();
        return;
    }
    // Reached only while the old pass still runs. Stop and cancel are repeated on every tick.
    int64_t ticks = passLine_->countWaitTick();
    KQLOG_INFO(kCategory, "stop time {}, CallStacks {}", ticks, syncOpQueue_->label());
    stopWatching();
    syncEngine().stopSyncEngine();
    passLine_->queue().cancelAllOperations();
    // Only the tick whose count equals the limit gives up; the ones before it just wait for the
    // next.
    if (ticks != timing().restartTickLimit) return;
    KQLOG_INFO(kCategory, "try max time {}, need show failed", ticks);
    passLine_->resetWaitTicks();
    postOnMain(kSyncStopOperationFailedNotification);
    // After giving up, the last sync time is cleared, so the next pass does not build on a time
    // from work that never ended properly. The request is dropped as well: a new start has to be
    // asked for.
    if (auto db = syncDatabase()) db->setLastSyncTime(std::nullopt, true);
    KQPreferences::setBaseTimeSyncFlag();
    jobManager().resetSyncCount();
    cancelTaskRefreshTimer();
    dropSyncOpTimer(timer);
}

// Tells whether the root may be used and, if not, acts on it: the watcher stops, the user is told
// once and a later check is armed. Only the answer Other refuses the root; Missing passes here and
// is left to the callers' own existence checks.
bool KQCoreSyncController::isRootTheSynced(const std::string& root) {
    const auto check = SyncRootRecord::check(syncDatabase(), root);
    if (check != SyncRootRecord::Check::Other) {
        if (rootNoticeShown_.exchange(false)) KQLOG_INFO(kCategory, "the synchronised sync root is back: {}", root);
        return true;
    }
    // Nothing of it is read: no pass, no watcher, no row changed.
    stopWatching();
    // The exchange returns the old value, so of several threads or repeated checks only the first
    // shows the notice. It is shown again only after the flag was reset.
    if (!rootNoticeShown_.exchange(true)) {
        updateAppMainMenuState(kSyncStateInvalidRoot);
        postOnMain(kSyncRootNotSyncedNotification);
    }
    armRootRecheck();
    return false;
}

void KQCoreSyncController::armRootRecheck() {
    // One recheck at a time: further calls return while one is waiting.
    if (rootRecheckArmed_.exchange(true)) return;
    platform::Queue::global()->after(std::chrono::duration_cast<platform::Duration>(timing().rootRecheck), [this] {
        rootRecheckArmed_.store(false);
        // The recheck ends quietly if the notice was withdrawn in the meantime, by a good check or
        // by logout(), or if nobody is logged in.
        if (!rootNoticeShown_.load() || !isUserLogin()) return;
        const std::string root = KQPreferences::getLocationSyncRootPath();
        const auto check = SyncRootRecord::check(syncDatabase(), root);
        // Missing keeps waiting here too, unlike in isRootTheSynced(): a folder that is absent has
        // not come back.
        if (check == SyncRootRecord::Check::Other || check == SyncRootRecord::Check::Missing) {
            armRootRecheck();
            return;
        }
        KQLOG_INFO(kCategory, "the synchronised sync root is back, sync starts again: {}", root);
        rootNoticeShown_.store(false);
        // Goes through the full start again. That is harmless for the parts already set up, as
        // init() runs once and timerLaunch() keeps an existing timer.
        processAfterLoginFinish();
    });
}

// Gives the stop orders but does not wait; callers that need the pass to be over follow with
// waitForPassEnd(). A pending restart timer is left alone, so a caller that wants no new pass must
// cancel it too.
void KQCoreSyncController::stopSyncTask() {
    stopWatching();
    syncEngine().stopSyncEngine();
    passLine_->queue().cancelAllOperations();
    KQLOG_INFO(kCategory, "Stop SyncTask has op {}", passLine_->queue().operationCount());
    passLine_->resetWaitTicks();
}

// Brings passes and job operations to rest before the root is moved. False means that something
// still ran at the end of the bound, so the root must not be moved then.
bool KQCoreSyncController::quietForRootMove() {
    cancelSyncOpTimer();
    stopSyncTask();
    // The deadline is taken before the first wait, so both waits share it: with a bound of 10
    // seconds and a pass that ends after 7, the job operations have 3 left.
    const auto end = std::chrono::steady_clock::now() + timing().passEndWait;
    if (!waitForPassEnd(timing().passEndWait)) return false;
    // Running job operations finish on their queues' threads (a download may still be putting
    // its file in place).
    while (jobManager().operationsInFlight() > 0) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (platform::Queue::isMainThread()) platform::Queue::drainMain();
        std::this_thread::sleep_for(kWaitStep);
    }
    return true;
}

void KQCoreSyncController::syncRootLost() {
    // Nothing of the lost root is synchronised afterwards: no pass starts until sync is set up
    // again, and the next pass over a root that comes back is a first sync (both sides kept).
    cancelSyncOpTimer();
    // Unlike a launch, this goes on without the lock when the wait runs out, because the lost root
    // must be stopped in any case.
    std::unique_lock lock(syncLock_, std::defer_lock);
    const bool locked = lockWithin(lock, timing().lockWait);
    if (!locked) KQLOG_ERROR(kCategory, "sync root lost while the controller stayed busy: stopping anyway");
    KQLOG_WARN(kCategory, "received dissmissSyncLocation notification");
    stopSyncTask();
    // Cancelled a second time: a launch that held the lock during the wait may have armed a new
    // timer after the first cancel.
    cancelSyncOpTimer();
    // Rows the ending pass still writes would outlive the reset.
    if (!waitForPassEnd(timing().passEndWait)) KQLOG_ERROR(kCategory, "sync root lost: the pass has not ended");
    if (auto db = syncDatabase()) {
        if (!db->deleteAllItemsFromFileInfo()) KQLOG_ERROR(kCategory, "file rows of the lost sync root not deleted");
        db->setLastSyncTime(std::nullopt, true);
        SyncRootRecord::forget(db);
    }
}

void KQCoreSyncController::pauseSyncTask(bool pause) {
    syncEngine().pauseSyncTask(pause);
    // While paused, syncTaskNumberChanged() returns early, so the end of the last task may have
    // gone unnoticed. Resuming checks the counters once more.
    if (!pause) syncTaskNumberChanged(nullptr);
}

// ---- queries ----

bool KQCoreSyncController::isUserLogin() const {
    // The status is read on the main thread only. A caller there reads it directly, as waiting for
    // its own queue would block until the timeout.
    if (platform::Queue::isMainThread()) return SessionServices::loginStatus() == kLoginStatusLoggedIn;
    // Status and semaphore are shared with the queued block, since after a timeout it may still
    // run when this function has returned. A timeout counts as not logged in.
    auto status = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<platform::Semaphore>(0);
    platform::Queue::main()->async([status, done] {
        status->store(SessionServices::loginStatus());
        done->signal();
    });
    if (!done->wait(timing().loginStatusWait)) {
        KQLOG_WARN(kCategory, "login status not read: the main thread did not answer");
        return false;
    }
    return status->load() == kLoginStatusLoggedIn;
}

// A paused engine counts as having work. So does a state where all tasks are complete but the
// controller is not ready yet, because more tasks may still come.
bool KQCoreSyncController::isExistSyncTask() const {
    if (isSyncEnginePaused()) return true;
    std::lock_guard lock(jobManager().monitor());
    if (jobManager().isCompletedAllTasks()) return !isReadyForSync();
    return true;
}

// ---- task counting and the menu ----

void KQCoreSyncController::timerLaunch() {
    std::lock_guard lock(stateMutex_);
    // An existing timer is kept, so repeated starts do not add a second one;
    // cancelTaskRefreshTimer() empties the field and allows a new one.
    if (taskRefreshTimer_) return;
    auto timer = passLine_->makeTimer(SyncPassLine::Timer::TaskCount, platform::Queue::global());
    timer->setTimer(platform::Duration::zero(), timing().taskTick);
    timer->setEventHandler([this] { taskNumberUpdate(); });
    taskRefreshTimer_ = timer;
    timer->resume();
}

void KQCoreSyncController::taskNumberUpdate() {
    if (isSyncEngineStoped() || isSyncEnginePaused()) return;
    std::lock_guard lock(jobManager().monitor());
    if (jobManager().isCompletedAllTasks()) return;
    // Pause is tested again because the user may have paused while this thread waited for the
    // monitor; the menu would otherwise jump back to syncing.
    if (!isSyncEnginePaused()) updateAppMainMenuState(kSyncStateSyncing);
    platform::OperationQueue::main().addOperationWithBlock([this] { updateAppMenuSyncState(); });
}

void KQCoreSyncController::syncTaskNumberChanged(const platform::Notification*) {
    // The counters are checked under the job manager's lock, never taken on the main thread.
    if (platform::Queue::isMainThread()) {
        platform::Queue::global()->async([this] { syncTaskNumberChanged(nullptr); });
        return;
    }
    if (isSyncEnginePaused()) return;
    // syncTaskAllCompleted() takes the same monitor again while it is held here, so the monitor
    // has to allow recursive locking by one thread.
    std::lock_guard lock(jobManager().monitor());
    // Completed counters alone are not enough: before the controller is ready they may simply show
    // that no task has been added yet.
    if (isReadyForSync() && jobManager().isCompletedAllTasks()) {
        syncTaskAllCompleted();
        updateAppMainMenuState(kSyncStateFinished);
    }
}

// Ends a finished pass: saves its base time, resets the counters and returns memory. The menu
// refresh is queued first, so it happens even when the checks below return early.
void KQCoreSyncController::syncTaskAllCompleted() {
    std::lock_guard lock(jobManager().monitor());
    platform::OperationQueue::main().addOperationWithBlock([this] { updateAppMenuSyncState(); });
    auto& manager = jobManager();
    if (!manager.isCompletedAllTasks()) return;
    auto base = startSyncBasetime();
    // A stopped engine has not covered all changes. Saving the base time would make the next pass
    // skip them, so it is only logged.
    if (isSyncEngineStoped()) {
        KQLOG_ERROR(kCategory, "sync exception, current save basetime: {}", describe(base));
        return;
    }
    // Without the launch-time server time nothing is saved: a time asked for now would skip the
    // server changes made while the pass ran.
    if (!base) {
        KQLOG_WARN(kCategory, "all task finish without a launch-time basetime, nothing saved");
    } else if (auto db = syncDatabase()) {
        // The saved time is the server time from the launch, not from now: a pass launched at
        // 12:00 and finished at 12:20 saves 12:00, so server changes made in between are found
        // next time.
        db->setLastSyncTime(base, false);
        KQLOG_INFO(kCategory, "all task finish with basetime: {}", describe(base));
    }
    manager.resetSyncCount();
    returnFreedMemory(syncDatabase());
}

void KQCoreSyncController::updateAppMainMenuState(int state) {
    postOnMain(kSyncStateChangedNotification, {{kProgressStateKey, platform::Value(state)}});
}

// Passes total and finished counts to the menu. Its callers queue it on the main operation queue
// instead of calling it from their own thread.
void KQCoreSyncController::updateAppMenuSyncState() {
    auto& manager = jobManager();
    SessionServices::refreshMainMenuWithSyncProgressInfo(static_cast<long>(manager.syncTotalCount()),
                                                         static_cast<long>(manager.syncFinishCount()));
}

void KQCoreSyncController::reloadSyncConfig(const platform::Notification*) {
    KQLOG_INFO(kCategory, "recieve reloadSyncConfig notification");
    // The stored configuration is reloaded before the engine rereads its settings, so that the
    // engine does not pick up the old ones.
    KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
    syncEngine().reloadSyncSettingConfig();
}

// ---- logout ----

bool KQCoreSyncController::waitForPassEnd(std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!isPreviousPassOver()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // The pass may be waiting for the main thread (a prompt being closed): keep it running.
        if (platform::Queue::isMainThread()) platform::Queue::drainMain();
        std::this_thread::sleep_for(kWaitStep);
    }
    return true;
}

// Ends the session in a fixed order: log out, stop the pass and wait for it, then close the
// database and clear counters, notices and cached configuration.
void KQCoreSyncController::logout() {
    KQLOG_INFO(kCategory, "coreSyncController logout");
    SessionServices::logOut();
    // Also makes a waiting root recheck end without starting sync again.
    rootNoticeShown_.store(false);
    syncEngine().resetConflictConfig();
    stopSyncTask();
    // With addNew false this replaces a pending restart that would have added a pass, and its
    // ticks keep repeating the stop orders while the wait below runs.
    stopOperationQueueAndaddNewOp(false, 0, std::nullopt);
    // The database closes only once the pass has ended.
    if (!waitForPassEnd(timing().passEndWait)) KQLOG_ERROR(kCategory, "logout: the pass has not ended, closing anyway");
    KQSyncDataBaseMgr::shareManager().setDBTimeInterval(kIdleDBTimeInterval);
    KQSyncDataBaseMgr::clear();
    jobManager().resetSyncCount();
    {
        std::function<void()> clearer;
        {
            std::lock_guard lock(gNoticeClearerMutex);
            // The function is copied and called after the lock is released, so the clearer may
            // itself call setUserNotificationClearer() without blocking on this mutex.
            clearer = gNoticeClearer;
        }
        if (clearer) clearer();
    }
    KQResourceConfig::clearConfig();
    KQCommonData::sharedInstance().clearCommonData();
    setAdminFilterList(std::nullopt);
    KQLogPostSize();
    KQLogCheck();
    cancelTaskRefreshTimer();
}
