// The engine's job intake: filters, rewrites, splits and queues the change jobs handed over.
#include <chrono>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQJobInfo.h"
#include "app/core/KQSyncFailReasons.h"
#include "app/store/KQFailItemInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/tree/SyncServices.h"
#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/nodes/TreePaths.h"
#include "platform/text/Normalization.h"

namespace {

// An empty string stands for "no name at all", as for "/" or an empty path; isNeedSplitEvents
// relies on it being different from every real name.
std::string firstComponent(const std::string& path) {
    auto parts = TreePaths::components(path);
    return parts.empty() ? std::string() : parts.front();
}

// "/" counts as one component, then every name.
size_t componentCount(const std::string& path) {
    // With the leading slash counted, "/a/b" gives 1 + 2 = 3 and "/a/b/c" gives 4, while the
    // relative "a/b" gives 2.
    return (!path.empty() && path.front() == '/' ? 1 : 0) + TreePaths::components(path).size();
}

KQPathRelation serverRelation(const std::optional<std::string>& path, const KQJobInfo& job) {
    return KQTreeNodeManger::compareServerSyncList(path, !job.isFolder(), job.syncType());
}

// Contains means that the path lies above a synced entry without being inside one. A folder moved
// to such a place is not itself wanted there, so it counts as outside just as an unrelated path
// does.
bool outside(KQPathRelation relation) {
    return relation == kKQPathRelationContains || relation == kKQPathRelationUnrelated;
}

}  // namespace

// The job is changed in place, so the caller's object may carry other paths and another event type
// afterwards. One call queues nothing, the job itself, or several jobs. While the engine is
// stopped jobs are dropped, not kept for the next start.
void KQCoreSyncEngine::addJob(const std::shared_ptr<KQJobInfo>& job) {
    if (!job || isSyncStoped()) return;
    // This has to come before the comparisons below: they look the paths up in the sync list, and
    // a Group or Public path needs its group name inserted first.
    preProcessingJobInfo(job);
    if (shouldFilterJobEvent(*job)) return;
    KQPathRelation relation = kKQPathRelationUnrelated;
    switch (job->eventType()) {
        case kKQChangeEventServerAdd:
        case kKQChangeEventServerRestore:
        case kKQChangeEventServerRename:
        case kKQChangeEventServerFolderUpdate:
        case kKQChangeEventServerResourceUpdate:
        case kKQChangeEventServerPermissionUpdate:
        case kKQChangeEventServerRefreshParent:
            relation = serverRelation(job->serverPath(), *job);
            if (relation == kKQPathRelationUnrelated) return;
            break;
        case kKQChangeEventLocalUserDownload:
        case kKQChangeEventLocalUserStore:
        case kKQChangeEventLocalResync:
            relation = KQTreeNodeManger::compareLocalSyncList(job->localPath(), !job->isFolder(), job->syncType());
            if (relation == kKQPathRelationUnrelated) return;
            break;
        case kKQChangeEventServerDelete:
            relation = serverRelation(job->serverPath(), *job);
            // A share deletion passes even when the list does not know the path, provided the path
            // has exactly three components: "/a/b" (the slash and two names) is kept, "/a/b/c" is
            // dropped.
            if (relation == kKQPathRelationUnrelated &&
                !(job->syncType() == kKQSyncTargetShare && job->serverPath() && componentCount(*job->serverPath()) == 3))
                return;
            break;
        // Both ends decide. With neither end in the sync list the move is dropped; with only the
        // destination in it the item arrives, with only the source in it the item goes, and with
        // both it stays a move.
        case kKQChangeEventServerMove: {
            const auto source = serverRelation(job->serverPath(), *job);
            const auto dest = serverRelation(job->destPath(), *job);
            const bool sourceUnrelated = source == kKQPathRelationUnrelated;
            const bool destOutside = job->isFolder() ? outside(dest) : dest == kKQPathRelationUnrelated;
            if (sourceUnrelated && destOutside) return;
            if (sourceUnrelated) {
                // The source was never synced, so there is nothing to move from. The job becomes
                // an add at the destination, and serverPath must take that path because an add is
                // located by it.
                job->setEventType(kKQChangeEventServerAdd);
                job->setServerPath(job->destPath());
            } else if (destOutside) {
                // serverPath still names the source, which is the item to delete.
                job->setEventType(kKQChangeEventServerDelete);
            } else if (job->isFolder() && source == kKQPathRelationContains) {
                // The moved folder lies above synced entries. A retry record is written for it in
                // addition to the move, which is still queued below.
                nextLoginWillRetrySync(*job);
            }
            break;
        }
        case kKQChangeEventLocalRename:
        case kKQChangeEventLocalMove:
            // A rename out of a hidden name, such as a temporary file given its final name, is an
            // arrival. Since localPath then equals destPath, the split check below sees the same
            // first name twice and answers false.
            if (job->destPath() && isHiddenPath(job->localPath())) {
                job->setLocalPath(job->destPath());
                job->setEventType(kKQChangeEventLocalMoveIn);
            }
            // A move from one top folder of the root to another is carried out as a copy followed
            // by a deletion of the old path. The copy is queued first because it still needs the
            // source. Both jobs go straight to the queue, without a second round of filtering.
            if (isNeedSplitEvents(*job)) {
                job->setEventType(kKQChangeEventLocalCopy);
                auto deletion = KQJobInfo::make();
                deletion->setLocalPath(job->localPath());
                deletion->setDestPath(job->localPath());
                deletion->setSyncType(job->syncType());
                deletion->setIsFolder(job->isFolder());
                deletion->setEventType(kKQChangeEventLocalDelete);
                enqueueForSyncJob(job);
                enqueueForSyncJob(deletion);
                return;
            }
            break;
        default: break;
    }
    const int32_t event = job->eventType();
    if (event == kKQChangeEventServerAdd || event == kKQChangeEventServerRestore) {
        // The added folder only lies above synced entries. Other server events with this relation,
        // such as a rename or a permission change, still go on to the queue.
        if (relation == kKQPathRelationContains) return;
    } else if ((event == kKQChangeEventLocalDelete || event == kKQChangeEventLocalMoveOut) &&
               relation == kKQPathRelationContains) {
        handleLocalDelSyncList(job);
        return;
    }
    enqueueForSyncJob(job);
}

// Returns the very pointer it was given, null included. Only Group and Public jobs are rewritten,
// and an empty or absent path is left alone.
const std::shared_ptr<KQJobInfo>& KQCoreSyncEngine::preProcessingJobInfo(const std::shared_ptr<KQJobInfo>& job) const {
    if (!job || (job->syncType() != kKQSyncTargetGroup && job->syncType() != kKQSyncTargetPublic)) return job;
    if (job->serverPath() && !job->serverPath()->empty())
        job->setServerPath(refactorPathByOwnerid(job->ownerid(), job->serverPath(), job->syncType()));
    if (job->destPath() && !job->destPath()->empty())
        job->setDestPath(refactorPathByOwnerid(job->ownerid(), job->destPath(), job->syncType()));
    return job;
}

// Inserts the owner's group name after the root name: with a root called "R" and a group called
// "Team", "/R/Docs/a" becomes "/R/Team/Docs/a". Every call inserts the name again, so a path must
// go through only once. An unknown owner, another sync type or a path outside the root comes back
// unchanged.
std::optional<std::string> KQCoreSyncEngine::refactorPathByOwnerid(const std::optional<std::string>& ownerid,
                                                                   const std::optional<std::string>& serverPath,
                                                                   int64_t type) const {
    if (!serverPath) return serverPath;
    const char* rootName = type == kKQSyncTargetGroup    ? KQCommonDef::kGroupRootName
                           : type == kKQSyncTargetPublic ? KQCommonDef::kPublicRootName
                                                         : nullptr;
    if (!rootName) return serverPath;
    auto groupRoot = tree().getGroupRootNode();
    auto groupName = groupRoot ? groupRoot->findGroupNameByOwnerIdPredicate(ownerid) : std::nullopt;
    if (!groupName) return serverPath;
    const std::string prefix = std::string("/") + rootName + "/";
    // The prefix is ASCII, so it has the same length in the path as in its decomposed form.
    if (platform::Normalization::nfd(*serverPath).rfind(prefix, 0) != 0 || serverPath->rfind(prefix, 0) != 0)
        return serverPath;
    return prefix + *groupName + "/" + serverPath->substr(prefix.size());
}

// Jobs without a local path are never filtered. The rule on the last name holds for every event
// type. After it, events with one end are judged by destPath, while those with two ends are
// filtered only if both are hidden, so that a rename from a hidden to a visible name still reaches
// addJob's rewrite.
bool KQCoreSyncEngine::shouldFilterJobEvent(const KQJobInfo& job) const {
    if (!job.localPath()) return false;
    if (KQCommonTool::regexSpecialRule(TreePaths::lastComponent(*job.localPath()))) return true;
    switch (job.eventType()) {
        case kKQChangeEventLocalAdd:
        case kKQChangeEventLocalMoveIn:
        case kKQChangeEventLocalDelete:
        case kKQChangeEventLocalModify: return KQCommonTool::isSpecialHiddenFile(job.destPath());
        case kKQChangeEventLocalRename:
        case kKQChangeEventLocalMove:
        case kKQChangeEventLocalCopy:
        case kKQChangeEventLocalCopyAndDelete:
            return KQCommonTool::isSpecialHiddenFile(job.localPath()) && KQCommonTool::isSpecialHiddenFile(job.destPath());
        default: return false;
    }
}

// Compares the first name below the root on both sides. If the header is "/r/G", n is 5, and
// "/r/G/A/x" against "/r/G/B/x" compares "A" with "B": split. A destination too short to hold a
// name gives "", which also splits. Comparing decomposed forms keeps two Unicode spellings of one
// name from looking like two folders.
bool KQCoreSyncEngine::isNeedSplitEvents(const KQJobInfo& job) const {
    if (job.syncType() == kKQSyncTargetPersonal || !job.localPath() || !job.destPath()) return false;
    const size_t n = getPrefixHeaderByType(job.syncType()).size() + 1;
    const std::string& local = *job.localPath();
    const std::string& dest = *job.destPath();
    if (local.size() <= n) return false;
    const std::string from = firstComponent(local.substr(n));
    const std::string to = dest.size() > n ? firstComponent(dest.substr(n)) : std::string();
    return platform::Normalization::nfd(from) != platform::Normalization::nfd(to);
}

void KQCoreSyncEngine::nextLoginWillRetrySync(const KQJobInfo& job) const {
    KQFailItemInfo item;
    item.setResourceKey(job.resourceKey());
    item.setIsDir(job.isFolder() ? 1 : 0);
    item.setLastTime(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    // The job's own target: a fixed Group target would retry the item in the wrong root.
    item.setSyncType(job.syncType());
    item.setErrCode(kReasonHidden);
    // With a local path the record is located by that alone. Otherwise the destination serves for
    // both sides, the local one being the root path with the server path appended.
    if (job.localPath()) {
        item.setLocalPath(job.localPath());
    } else {
        item.setServerPath(job.destPath());
        item.setLocalPath(rootPath() + job.destPath().value_or(""));
    }
    // Without a database no retry is recorded, and the caller is not told.
    if (auto db = syncDatabase()) db->addFailItem(&item);
}

void KQCoreSyncEngine::handleLocalDelSyncList(const std::shared_ptr<KQJobInfo>& job) {
    if (!job) return;
    auto rows = KQSyncDataBaseMgr::getSyncSettingList();
    if (!rows) return;
    for (const auto& row : *rows) {
        if (row.syncInfoType() != job->syncType()) continue;
        // The job's path goes first: the row must lie below it. For a job on "/r/A", a row
        // "/r/A/x" yields a job of its own and a row "/r/B" yields none.
        if (KQCommonDef::comparePath(job->localPath(), row.localPath()) != kKQPathRelationContains) continue;
        auto expanded = KQJobInfo::make();
        expanded->setLocalPath(row.localPath());
        expanded->setEventType(job->eventType());
        expanded->setIsFolder(row.isDir() != 0);
        expanded->setSyncType(job->syncType());
        enqueueForSyncJob(expanded);
    }
}
