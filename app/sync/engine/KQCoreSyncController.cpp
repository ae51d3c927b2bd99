#include "app/sync/engine/KQCoreSyncController.h"

#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/sync/engine/KQCoreSyncManager.h"

#include "app/core/shared/AppHooks.h"
#include "app/core/TimingSetting.h"

namespace {
std::atomic<int64_t> gPassCounter{0};
const bool gEnvironmentHook = AppHooks::add("sync environment", [] {
    auto environment = KQCoreSyncController::sharedInstance().environment();
    return environment && environment->isComplete();
});

std::mutex gSharedMutex;
std::atomic<KQCoreSyncController*> gShared{nullptr};
}  // namespace

KQCoreSyncController& KQCoreSyncController::sharedInstance() {
    if (auto* controller = gShared.load(std::memory_order_acquire)) return *controller;
    return makeShared(KQCoreSyncEngine::Parts{});
}

KQCoreSyncController& KQCoreSyncController::makeShared(KQCoreSyncEngine::Parts parts) {
    std::lock_guard lock(gSharedMutex);
    // Lives for the process.
    if (!gShared.load()) gShared.store(new KQCoreSyncController(parts), std::memory_order_release);
    return *gShared.load();
}

KQCoreSyncController::KQCoreSyncController(KQCoreSyncEngine::Parts parts)
    : parts_(parts.orProcess()), syncOpQueue_(platform::Queue::create(kSyncOpQueueLabel)) {
    syncThreadQueue_.setMaxConcurrentOperationCount(1);
}

KQCoreSyncController::Timing KQCoreSyncController::timing() {
    // A stored 0 (or less) leaves the value here.
    constexpr int64_t kMinimum = 1;
    const Timing given;
    Timing timing;
    timing.restartTick = timingSetting(kRestartTickKey, given.restartTick, kMinimum);
    timing.restartTickLimit = countSetting(kRestartTickLimitKey, given.restartTickLimit, kMinimum);
    timing.taskTick = timingSetting(kTaskTickKey, given.taskTick, kMinimum);
    timing.loginStatusWait = timingSetting(kLoginStatusWaitKey, given.loginStatusWait, kMinimum);
    timing.lockWait = timingSetting(kLockWaitKey, given.lockWait, kMinimum);
    timing.passEndWait = timingSetting(kPassEndWaitKey, given.passEndWait, kMinimum);
    return timing;
}

std::shared_ptr<platform::TimerSource> KQCoreSyncController::syncOpTimer() const {
    std::lock_guard lock(stateMutex_);
    return syncOpTimer_;
}

std::shared_ptr<platform::TimerSource> KQCoreSyncController::taskRefreshTimer() const {
    std::lock_guard lock(stateMutex_);
    return taskRefreshTimer_;
}

std::optional<platform::Date> KQCoreSyncController::startSyncBasetime() const {
    std::lock_guard lock(stateMutex_);
    return startSyncBasetime_;
}

void KQCoreSyncController::setStartSyncBasetime(const std::optional<platform::Date>& date) {
    std::lock_guard lock(stateMutex_);
    startSyncBasetime_ = date;
}

std::shared_ptr<KQWatchFileSystemMgr> KQCoreSyncController::fileWatchMgr() const {
    std::lock_guard lock(stateMutex_);
    return fileWatchMgr_;
}

std::optional<std::vector<nlohmann::json>> KQCoreSyncController::sharedList() const {
    std::lock_guard lock(stateMutex_);
    return sharedList_;
}

void KQCoreSyncController::setSharedList(const std::optional<std::vector<nlohmann::json>>& list) {
    std::lock_guard lock(stateMutex_);
    sharedList_ = list;
}

int64_t KQCoreSyncController::passCounter() { return gPassCounter.load(); }
int64_t KQCoreSyncController::incrementPassCounter() { return ++gPassCounter; }

void KQCoreSyncController::syncOperationDealloced() { isOperationDealloc_.store(true); }

KQCoreSyncEngine& KQCoreSyncController::syncEngine() {
    if (auto* engine = engine_.load()) return *engine;
    std::lock_guard lock(mutex_);
    if (!engine_.load()) {
        auto* engine = new KQCoreSyncEngine(environment_, parts_);  // lives for the process
        // The job manager takes no operation while this engine is stopped.
        jobManager().setSyncStoppedCheck([engine] { return engine->isSyncStoped(); });
        engine_.store(engine);
    }
    return *engine_.load();
}

void KQCoreSyncController::setEnvironment(std::shared_ptr<const SyncEnvironment> environment) {
    std::lock_guard lock(mutex_);
    environment_ = environment;
    if (auto* engine = engine_.load()) engine->setEnvironment(std::move(environment));
}

std::shared_ptr<const SyncEnvironment> KQCoreSyncController::environment() const {
    std::lock_guard lock(mutex_);
    return environment_;
}

bool KQCoreSyncController::isSyncEngineStoped() const {
    auto* engine = engine_.load();
    return engine && engine->isSyncStoped();
}

bool KQCoreSyncController::isSyncEnginePaused() const {
    auto* engine = engine_.load();
    return engine && engine->isSyncPaused();
}

bool KQCoreSyncController::isReadyForSync() const {
    auto* engine = engine_.load();
    return engine && engine->isReadyForSync();
}

void KQCoreSyncController::addJobToSyncEngine(const std::shared_ptr<KQJobInfo>& job) {
    if (!job) return;
    JobSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = jobSink_;
    }
    if (sink) sink(job);
}

KQCoreSyncController::JobSink KQCoreSyncController::setJobSink(JobSink sink) {
    std::lock_guard lock(mutex_);
    std::swap(jobSink_, sink);
    return sink;
}

