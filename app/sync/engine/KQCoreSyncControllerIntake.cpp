// The controller's change doors: watcher changes and server notices through the job cache, user
// commands straight to the engine.
#include <optional>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQJobInfo.h"
#include "app/core/KQPreferences.h"
#include "app/shared/core/AppHooks.h"
#include "app/shared/core/HookSlot.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/store/KQDBMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/intake/KQCacheManager.h"
#include "app/sync/tree/SyncServices.h"
#include "platform/fs/FileManager.h"

namespace {
// 1904-01-01 00:00:00 UTC in seconds since 1970.
constexpr double kHFSEpoch = -2082844800.0;
constexpr double kSecondsPerDay = 86400.0;

// Finder menu action codes that reach the controller.
constexpr int64_t kFinderMenuActionCodeFileStore = 0;
constexpr int64_t kFinderMenuActionCodeFileFree = 1;
constexpr int64_t kFinderMenuActionCodeFileStoreToCache = 19;
constexpr int64_t kFinderMenuActionCodeResynchronize = 20;

// Failed-item reasons a new local change clears: same-name folder, duplicated file.
constexpr int64_t kFailCodeSameFolder = 3;
constexpr int64_t kFailCodeDuplicatedFile = 4;

// Holds the optional listener for raw server notices. setServerNoticeSink() fills the slot and
// onServerUpdate() reads it for each notice, so an empty slot only means that nobody is told; the
// job path does not depend on it.
HookSlot<KQCoreSyncController::ServerNoticeSink> gServerNoticeSink;
const bool gNoticeHook = AppHooks::add("server notice sink", [] { return static_cast<bool>(gServerNoticeSink.get()); });

// The cache is built on first use and never deleted, so threads that still run while the process
// exits cannot reach a destroyed object. Both lambdas look the controller up through
// sharedInstance() when they run, so building the cache does not itself need the controller.
KQCacheManager& sharedJobCache() {
    static KQCacheManager* cache = [] {
        auto* c = new KQCacheManager([] { return KQCoreSyncController::sharedInstance().isSyncEngineStoped(); });
        c->setObserver([](const std::string& keyPath) {
            KQCoreSyncController::sharedInstance().observeValueForKeyPath(keyPath);
        });
        return c;
    }();
    return *cache;
}

// Linux files carry no HFS type code.
uint32_t hfsTypeCode(const platform::ItemFacts&) { return 0; }
}  // namespace

// Turns one watcher change into a job and parks it in the job cache instead of handing it to the
// engine directly. The job is filled in before isCopyingFileEvent() looks at it, because that test
// reads the event type, folder flag and local path from the job.
void KQCoreSyncController::onLocalUpdateWithPath(const std::string& path, const std::optional<std::string>& destPath,
                                                 KQChangeEvent eventType, KQSyncTarget syncTarget, bool isFolder) {
    auto job = KQJobInfo::make();
    job->setLocalPath(path);
    job->setDestPath(destPath);
    job->setEventType(eventType);
    job->setSyncType(syncTarget);
    job->setIsFolder(isFolder);
    // An event of a copy still being written ends here, before the failed-item row is touched, so
    // an unfinished file neither clears an earlier failure nor becomes a job.
    if (isCopyingFileEvent(*job)) return;
    if (auto db = syncDatabase(); db && db->dbManager()) {
        // Only the two name-clash reasons are cleared, since a new local change may have resolved
        // them. A row with another error code stays, and the job is cached either way.
        auto failed = db->dbManager()->getFailItemByPath(path);
        if (failed && (failed->errCode() == kFailCodeSameFolder || failed->errCode() == kFailCodeDuplicatedFile))
            db->dbManager()->removeFailItemByPath(path);
    }
    sharedJobCache().addJobToCache(job);
}

void KQCoreSyncController::setServerNoticeSink(ServerNoticeSink sink) { gServerNoticeSink.set(std::move(sink)); }

void KQCoreSyncController::onServerUpdate(const KQServerUpdateInfo* info, const void* serverChange) {
    if (!info) return;
    // The sink gets the notice before the job is built, so it also hears of notices for which
    // jobInfoWithServerUpdate() gives no job.
    if (auto sink = gServerNoticeSink.get()) sink(*info, serverChange);
    auto job = KQJobInfo::jobInfoWithServerUpdate(info);
    if (job) sharedJobCache().addJobToCache(job);
}

// Called by the cache's observer with the key that changed. Only the server cache key drains the
// cache, and each drained job goes to addJobToSyncEngine(); other keys are ignored.
void KQCoreSyncController::observeValueForKeyPath(const std::string& keyPath) {
    if (keyPath != KQCacheManager::kServerCacheKey) return;
    sharedJobCache().drain([this](const JobInfoRef& job) { addJobToSyncEngine(job); });
}

KQCacheManager& KQCoreSyncController::cacheManager() { return sharedJobCache(); }

// Accepts only absolute paths strictly below the sync root. With root "/home/u/Drive/", the path
// "/home/u/Drive/a" passes, while "/home/u/Drive" itself, "/home/u/Drive/" and "/home/u/Drive2/a"
// do not.
bool KQCoreSyncController::isPathInSyncRoot(const std::string& path) {
    auto root = KQPreferences::getLocationSyncRootPath();
    if (root.empty() || path.empty() || path.front() != '/') return false;
    size_t start = 1;
    // Walks the path component by component and refuses "." and "..", because the prefix test
    // below compares text only: "/home/u/Drive/../x" would otherwise match the root. A name such
    // as "..a" is a normal component and passes.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        auto part = std::string_view(path).substr(start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    // Bytes, not the case-blind relation: on Linux a folder differing in case is another folder.
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string prefix = root + "/";
    // The slash at the end of the prefix keeps sibling folders with a longer name out, and the
    // last condition refuses a doubled slash right after the root.
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] != '/';
}

// Common entry for user commands. A trailing slash is the only sign of a folder, so callers must
// add it: "/r/a/" becomes a folder job for "/r/a", while "/r/a" becomes a file job. False means
// that the path was refused.
bool KQCoreSyncController::addTaskToJobQueue(const std::string& path, KQChangeEvent event) {
    if (!isPathInSyncRoot(path)) return false;
    bool folder = path.size() > 1 && path.back() == '/';
    std::string localPath = folder ? path.substr(0, path.size() - 1) : path;
    auto job = KQJobInfo::make();
    job->setLocalPath(localPath);
    job->setIsFolder(folder);
    job->setEventType(event);
    job->setSyncType(KQCommonTool::judgeTypeFolder(path, KQPreferences::getLocationSyncRootPath()));
    job->setPriority(event == kKQChangeEventLocalUserDownload ? 2 : 1);
    // Free and store commands leave failed-item rows alone. The other events drop the row of the
    // file, or the rows under the folder, before the job is queued.
    if (event != kKQChangeEventLocalFree && event != kKQChangeEventLocalUserStore) {
        if (auto db = syncDatabase()) {
            if (folder)
                db->removeFailItemUnderFolder(localPath);
            else
                db->removeFailItem(localPath);
        }
    }
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(localPath, FinderFileStatusNone, false, false);
    auto& controller = sharedInstance();
    // With the engine stopped no job is queued, yet the answer is still true: the result tells
    // that the path was accepted, not that work was started.
    if (controller.isSyncEngineStoped()) return true;
    controller.addJobToSyncEngine(job);
    return true;
}

void KQCoreSyncController::createDownLoadTaskByOpenWith(const std::optional<std::string>& path) {
    if (!path) return;
    std::string p = *path;
    // Adds the slash by which addTaskToJobQueue() recognises a folder; without it a directory
    // would be queued as a file.
    if (platform::FileManager::isDirectory(p) && (p.empty() || p.back() != '/')) p += "/";
    addTaskToJobQueue(p, kKQChangeEventLocalUserDownload);
}

void KQCoreSyncController::finderMenuTask(const std::optional<std::string>& path, int64_t action) {
    if (!path) return;
    switch (action) {
    case kFinderMenuActionCodeFileStore: addTaskToJobQueue(*path, kKQChangeEventLocalUserStore); break;
    case kFinderMenuActionCodeFileFree: addTaskToJobQueue(*path, kKQChangeEventLocalFree); break;
    case kFinderMenuActionCodeFileStoreToCache: addTaskToJobQueue(*path, kKQChangeEventLocalUserCache); break;
    case kFinderMenuActionCodeResynchronize: addTaskToJobQueue(*path, kKQChangeEventLocalResync); break;
    default: break;
    }
}

// True for a non-zero type code with a creation date on the first day of the 1904 epoch. The range
// is half open: -2082844800 is inside, -2082758400 is already outside. A zero type code or an
// absent date gives false at once.
bool KQCoreSyncController::isFinderCopyInProgress(uint32_t typeCode, std::optional<double> creationDate) {
    if (typeCode == 0 || !creationDate) return false;
    return *creationDate >= kHFSEpoch && *creationDate < kHFSEpoch + kSecondsPerDay;
}

bool KQCoreSyncController::isCopyingFileEvent(const KQJobInfo& job) {
    if (job.eventType() != kKQChangeEventLocalAdd && job.eventType() != kKQChangeEventLocalModify) return false;
    if (job.isFolder() || !job.localPath()) return false;
    auto facts = platform::FileManager::facts(*job.localPath());
    if (!facts) return false;
    std::optional<double> created;
    // A file system that records no birth time leaves the date empty, and isFinderCopyInProgress()
    // then answers false, so the event is kept.
    if (facts->hasBirthTime) created = facts->creationDate;
    return isFinderCopyInProgress(hfsTypeCode(*facts), created);
}
