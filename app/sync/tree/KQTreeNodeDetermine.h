#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/sync/tree/KQDetermineDelegate.h"

class KQMergeBase;
class KQMergeFile;
class KQMergeFolder;

// Turns the three views of every tree node (Local, Server, DB) into one job: sets the node's
// job, sync state and store state, keeps database rows, attributes and badges in step, and
// hands nodes that need work to its delegate.
//
// Runs on the pass thread; the mass-delete guard's answer re-enters the analysis on the main
// thread. Nodes guard their own fields (see KQMergeBase).
class KQTreeNodeDetermine {
public:
    // What the decision asks of the layers above the tree; installed by the composition root.
    struct Hooks {
        std::function<void(const std::shared_ptr<KQMergeBase>&)> setIconWithNode;  // folder icon
        std::function<bool(const std::string&)> pendingOpenWithAttribute;
        std::function<bool(const std::string&)> removeOpenWithAttribute;
        // The mass-delete guard: path, file number, folder flag, logout flag, completion.
        std::function<void(const std::string&, int64_t, bool, bool, std::function<void(bool)>)> deleteAlert;
    };
    static void setHooks(Hooks hooks);

    static KQTreeNodeDetermine& shareManager();

    std::shared_ptr<KQDetermineDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<KQDetermineDelegate>& delegate);

    void startDetermineNode(const std::shared_ptr<KQMergeFolder>& root);
    void determineNode(const std::shared_ptr<KQMergeFolder>& folder);
    void determineNodeForChildren(const std::shared_ptr<KQMergeFolder>& folder);
    void confirmSyncState(const std::shared_ptr<KQMergeFolder>& folder);
    void confirmFolderSyncJob(const std::shared_ptr<KQMergeFolder>& folder);
    void confirmFileSyncJob(const std::shared_ptr<KQMergeFile>& file);
    void handleNodeOccuredAction(const std::shared_ptr<KQMergeBase>& node, const std::string& path);
    using PairBlock = std::function<void(const std::shared_ptr<KQMergeBase>& former,
                                         const std::shared_ptr<KQMergeBase>& current)>;
    int64_t getSyncJobNode(const std::shared_ptr<KQMergeBase>& node, const std::string& path, const PairBlock& block);
    static bool checkDownloadNecessity(const std::shared_ptr<KQMergeBase>& node);
    static void sendLockStateToFinder(const std::shared_ptr<KQMergeBase>& node);

    // ---- re-decision of a reloaded folder's children ----
    void confirmFolderForChildren(const std::shared_ptr<KQMergeFolder>& folder);
    void compareAndConfirmNode(const std::shared_ptr<KQMergeFolder>& folder);
    void compareAndConfirmFile(const std::shared_ptr<KQMergeFile>& file);
    void downloadIfNeeded(const std::shared_ptr<KQMergeBase>& node);

private:
    KQTreeNodeDetermine() = default;
    bool isEngineRunning() const;
    void handOver(const std::shared_ptr<KQMergeBase>& node);
    void handOverPlaceholder(const std::shared_ptr<KQMergeBase>& node);
    void handOverByContentNeed(const std::shared_ptr<KQMergeBase>& node);
    void sendFileBadge(const std::shared_ptr<KQMergeFile>& file, bool clearShareData);
    static Hooks hooks();

    mutable std::mutex mutex_;
    std::weak_ptr<KQDetermineDelegate> delegate_;
};
