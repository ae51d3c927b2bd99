// The file jobs of the executor.
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/sync/tree/KQMergeFile.h"

void KQDispatchSyncAction::syncFileTask(const std::shared_ptr<KQMergeFile>&) {}
