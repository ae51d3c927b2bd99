/*
 * Creates the process's single controller and, on demand, its single engine, and guards the state
 * that other threads read from them. Both are published through atomic pointers and never deleted,
 * so a reference once obtained stays valid. stateMutex_ covers the base time, the watcher and the
 * shared list, while mutex_ covers the environment, the job sink and the engine's creation.
 */
#include "app/sync/engine/KQCoreSyncController.h"

#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/sync/engine/KQCoreSyncManager.h"

#include "app/shared/core/AppHooks.h"
#include "app/core/TimingSetting.h"

namespace {
std::mutex gSharedMutex;
std::atomic<KQCoreSyncController*> gShared{nullptr};
// The controller was made around a pass line handed in, before anything made one of its own.
std::atomic<bool> gPassLineHandedIn{false};

// Reads gShared rather than calling sharedInstance(), so that asking never creates a controller.
const bool gEnvironmentHook = AppHooks::add("sync environment", [] {
    auto* controller = gShared.load(std::memory_order_acquire);
    auto environment = controller ? controller->environment() : nullptr;
    return environment && environment->isComplete();
});
const bool gPassLineHook = AppHooks::add("sync pass line", [] { return gPassLineHandedIn.load(); });
}  // namespace

KQCoreSyncController& KQCoreSyncController::sharedInstance() {
    // The acquire load pairs with the release store in makeShared, so a caller that sees the
    // pointer also sees a fully built controller without taking the lock.
    if (auto* controller = gShared.load(std::memory_order_acquire)) return *controller;
    return makeShared(KQCoreSyncEngine::Parts{});
}

KQCoreSyncController& KQCoreSyncController::makeShared(KQCoreSyncEngine::Parts parts, std::shared_ptr<SyncPassLine> passLine) {
    std::lock_guard lock(gSharedMutex);
    if (!gShared.load()) {
        // Must come before the next line, after which passLine is never null.
        gPassLineHandedIn.store(passLine != nullptr);
        if (!passLine) passLine = std::make_shared<SyncPassLine>();
        // Lives for the process.
        gShared.store(new KQCoreSyncController(parts, std::move(passLine)), std::memory_order_release);
    }
    return *gShared.load();
}

KQCoreSyncController::KQCoreSyncController(KQCoreSyncEngine::Parts parts, std::shared_ptr<SyncPassLine> passLine)
    : parts_(parts.orProcess()), passLine_(std::move(passLine)), syncOpQueue_(platform::Queue::create(kSyncOpQueueLabel)) {}

KQCoreSyncController::Timing KQCoreSyncController::timing() {
    // A stored 0 (or less) leaves the value here.
    constexpr int64_t kMinimum = 1;
    // Holds the header's initial values as fallbacks, so they are written down in one place only.
    const Timing given;
    Timing timing;
    timing.restartTick = timingSetting(kRestartTickKey, given.restartTick, kMinimum);
    timing.restartTickLimit = countSetting(kRestartTickLimitKey, given.restartTickLimit, kMinimum);
    timing.taskTick = timingSetting(kTaskTickKey, given.taskTick, kMinimum);
    timing.loginStatusWait = timingSetting(kLoginStatusWaitKey, given.loginStatusWait, kMinimum);
    timing.lockWait = timingSetting(kLockWaitKey, given.lockWait, kMinimum);
    timing.passEndWait = timingSetting(kPassEndWaitKey, given.passEndWait, kMinimum);
    timing.rootRecheck = timingSetting(kRootRecheckKey, given.rootRecheck, kMinimum);
    return timing;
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
    // The returned shared_ptr keeps the watcher alive for the caller even if the member changes
    // meanwhile.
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

KQCoreSyncEngine& KQCoreSyncController::syncEngine() {
    if (auto* engine = engine_.load()) return *engine;
    // Creation and setEnvironment share this lock, so an environment either is there for the
    // constructor or finds the engine already stored. The lock is not recursive: neither the
    // constructor nor setSyncStoppedCheck may call back into environment(), addJobToSyncEngine()
    // or this function.
    std::lock_guard lock(mutex_);
    if (!engine_.load()) {
        auto* engine = new KQCoreSyncEngine(environment_, parts_);  // lives for the process
        // The job manager takes no operation while this engine is stopped.
        jobManager().setSyncStoppedCheck([engine] { return engine->isSyncStoped(); });
        // Stored last, because a thread taking the unlocked path above may use the engine at once
        // and needs the stop check in place.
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
    // Reads the pointer instead of calling syncEngine(), so a state query never builds the engine.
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
        // Only the copy is made under the lock. The sink runs outside it and may therefore call
        // back into the controller, but a job already past this block can still reach the old sink
        // after setJobSink has returned.
        std::lock_guard lock(mutex_);
        sink = jobSink_;
    }
    if (sink) sink(job);
}

KQCoreSyncController::JobSink KQCoreSyncController::setJobSink(JobSink sink) {
    std::lock_guard lock(mutex_);
    // After the swap the parameter holds the previous sink, which a caller can keep and set again
    // later.
    std::swap(jobSink_, sink);
    return sink;
}

