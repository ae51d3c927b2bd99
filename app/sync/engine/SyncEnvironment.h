#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/sync/tree/SyncServices.h"

class KQJobInfo;
class KQMergeBase;

// What the sync engine reaches outside itself: the tree that takes a change job, the executor
// that carries out a node's job, the file manager's status relay, the system extension, and the
// services (file system, clock, database) its pass and jobs run against. The composition root builds
// one and hands it to the engine when the engine is made; a test builds an engine of its own
// against another. An empty member: the job goes to the decision (applyJob), nothing runs
// (runJob), nothing is sent (the relay, the extension).
struct SyncEnvironment {
    // Applies a change job (local: isServer NO) to the tree and answers the node that now
    // carries a job, if any. Runs on the pass thread.
    std::function<std::shared_ptr<KQMergeBase>(const std::shared_ptr<KQJobInfo>& job, bool isServer)> applyJob;
    // Carries out the node's job, on a job queue's thread.
    std::function<void(const std::shared_ptr<KQMergeBase>& node)> runJob;
    // The relay's two whole-root messages: the sync root at a pass's start, the clearing at a stop.
    std::function<void(const std::string& rootPath)> setupSyncPath;
    std::function<void()> clearFinderSyncStatus;
    // The connector to the system extension: connect, then send a message with its id.
    std::function<void()> connectToSystemExtension;
    std::function<void(const std::string& text, uint64_t msgId)> sendToSystemExtension;
    // Installed on the pass thread and on each job's thread while the engine's work runs there.
    SyncServices services;

    // Whether every member is there (the composition root fills them all).
    bool isComplete() const {
        return applyJob && runJob && setupSyncPath && clearFinderSyncStatus && connectToSystemExtension &&
               sendToSystemExtension && services.isComplete();
    }
};

// The environment's services, held through the environment itself (no copy).
inline std::shared_ptr<const SyncServices> servicesOf(const std::shared_ptr<const SyncEnvironment>& environment) {
    if (!environment) return nullptr;
    return std::shared_ptr<const SyncServices>(environment, &environment->services);
}

// The environment's runJob with its services installed on the job's thread (none without runJob).
inline std::function<void(const std::shared_ptr<KQMergeBase>&)> runJobWithin(
    const std::shared_ptr<const SyncEnvironment>& environment) {
    if (!environment || !environment->runJob) return {};
    return [environment](const std::shared_ptr<KQMergeBase>& node) {
        SyncServices::Scope scope(servicesOf(environment));
        environment->runJob(node);
    };
}
