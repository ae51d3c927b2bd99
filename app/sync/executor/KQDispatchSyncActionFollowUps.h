#pragma once

#include <memory>

#include "app/logging/KQLog.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/sync/tree/KQMergeBase.h"
#include "app/sync/tree/KQMergeFolder.h"

// Where the server item and permission operations hand work to the follow-up jobs (a
// download or store of a copied item, an upload at a new place).
// TODO(follow-ups): call the executor's addJobForDownload / addJobForStore /
// addjobForLocalUpload once they exist; until then the work is only logged.
struct KQDispatchSyncActionFollowUps {
    static void addJobForDownload(KQDispatchSyncAction&, const std::shared_ptr<KQMergeFolder>& folder) {
        KQLOG_INFO(kKQLogCategorySyncAction, "follow-up download not queued: {}", folder->getRelativePath());
    }
    static void addJobForStore(KQDispatchSyncAction&, const std::shared_ptr<KQMergeBase>& node) {
        KQLOG_INFO(kKQLogCategorySyncAction, "follow-up store not queued: {}", node->getRelativePath());
    }
    static void addjobForLocalUpload(KQDispatchSyncAction&, const std::shared_ptr<KQMergeBase>& node) {
        KQLOG_INFO(kKQLogCategorySyncAction, "follow-up upload not queued: {}", node->getRelativePath());
    }
};
