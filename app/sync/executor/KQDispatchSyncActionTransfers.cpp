// Uploads, downloads and their completion.
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/sync/tree/KQMergeFile.h"

int64_t KQDispatchSyncAction::uploadFileSession(const std::shared_ptr<KQMergeFile>&) { return 1; }
int64_t KQDispatchSyncAction::downloadFileSession(const std::shared_ptr<KQMergeFile>&) { return 1; }
void KQDispatchSyncAction::callAPIFinishedReturnStatus(int64_t, const std::shared_ptr<KQMergeBase>&, const std::string&) {}
void KQDispatchSyncAction::updateParentFolderForSparseFileDownload(const std::string&) {}
void KQDispatchSyncAction::setDownloadReadyDelayForTesting(std::chrono::milliseconds) {}
void KQDispatchSyncAction::setFileJobHooks(FileJobHooks) {}
