// Placeholders and cloud folders.
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/sync/tree/KQMergeFile.h"
#include "app/sync/tree/KQMergeFolder.h"

bool KQDispatchSyncAction::handleSparseFile(const std::shared_ptr<KQMergeFile>&) { return false; }
bool KQDispatchSyncAction::createAndUpdateSparseFile(const std::shared_ptr<KQMergeFile>&) { return false; }
bool KQDispatchSyncAction::handleCloudFolder(const std::shared_ptr<KQMergeFolder>&) { return false; }
