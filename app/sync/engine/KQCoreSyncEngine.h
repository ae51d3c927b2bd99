#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>

#include "app/sync/engine/EngineStateSource.h"

class KQJobInfo;
class KQMergeBase;
class KQMergeFolder;

// The sync engine's three state flags and the queries over them. Each flag is read and written
// atomically from any thread.
class KQCoreSyncEngine : public EngineStateSource {
public:
    bool isSyncEngineRunning() const override { return !isstop_.load(); }
    bool isSyncEngineStoped() const { return isstop_.load(); }
    bool isSyncStoped() const { return isstop_.load(); }
    bool isSyncPaused() const { return pause_.load(); }
    bool isReadyForSync() const { return isReady_.load(); }
    bool isFinishCacheTreeForSync() const { return isReady_.load(); }

    // Writers used by the pass: a start clears stop and pause together; the first decision's
    // end marks the tree ready; a stop (also a failed build) clears pause and ready.
    void markPassStarted() {
        pause_.store(false);
        isstop_.store(false);
    }
    void markReady() { isReady_.store(true); }
    void markStopped() {
        isReady_.store(false);
        pause_.store(false);
        isstop_.store(true);
    }
    void markBuildFailed() {
        isReady_.store(false);
        isstop_.store(true);
    }
    void setPause(bool pause) { pause_.store(pause); }

    // ---- queue checks and subtree marking (pass thread; built with the job manager) ----
    bool isParentNodeEixst(const KQJobInfo& job) const;
    bool isInSyncTaskQueue(const KQJobInfo& job, bool isServerEvent) const;
    bool checkMoveItemIsInQueue(const KQJobInfo& job) const;
    bool checkCopyItemIsInQueue(const KQJobInfo& job, bool isServer) const;
    bool isExistTaskInQueueUnderNode(const std::shared_ptr<KQMergeFolder>& folder) const;
    bool isSubFilesInQueue(const std::shared_ptr<KQMergeBase>& node) const;
    bool isExistSubTaskInQueue(const KQJobInfo& job) const;
    void handleSubSprsefileCountProperty(const KQJobInfo& job) const;
    void addSubItemInTaskInQueue(const std::shared_ptr<KQMergeFolder>& folder, int64_t action);
    static int64_t getShouldbeState(int64_t action);
    // Wraps the node in a job operation and offers it to the job manager; nothing for no node
    // or a stopped engine, and a file conflict waits for the conflict prompt instead.
    void addOperationSyncTask(const std::shared_ptr<KQMergeBase>& node);
    // Message 100 to the system extension. The sync-info form (after a completed build) does
    // nothing without a sync path or a user name; the stop form goes at every stop, without
    // connecting first.
    static constexpr uint64_t kSystemExtensionMessageId = 100;
    void sendSyncInfoToSystenExtension(const std::optional<std::string>& syncPath,
                                       const std::optional<std::string>& groupPath,
                                       const std::optional<std::string>& userName);
    void sendStopSyncToSystemExtension();
    // After a completed build: sends the sync info for the root with the signed-in user's id, on
    // a global queue of default priority.
    void postSyncInfoToSystemExtension(const std::string& syncPath);
    // The two texts.
    static std::string syncInfoText(const std::string& syncPath, const std::optional<std::string>& groupPath,
                                    const std::string& userName);
    static std::string stopSyncText();
    // The application's connector to the extension, installed by the composition root.
    struct SystemExtensionLink {
        std::function<void()> connect;
        std::function<void(const std::string& text, uint64_t msgId)> sendMessageToSE;
    };
    static void setSystemExtensionLink(SystemExtensionLink link);

private:
    static void sendSyncInfo(const std::optional<std::string>& syncPath, const std::optional<std::string>& groupPath,
                             const std::optional<std::string>& userName);
    std::atomic<bool> isstop_{true};
    std::atomic<bool> pause_{false};
    std::atomic<bool> isReady_{false};
};
