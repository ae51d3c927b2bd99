// Applying server change jobs to the tree (not built yet).
#include "app/core/KQJobInfo.h"
#include "app/sync/tree/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"

std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::applyJob_Server(const std::shared_ptr<KQJobInfo>&) { return nullptr; }
std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::applyJob_ServerFolder(const std::shared_ptr<KQJobInfo>&) { return nullptr; }
std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::applyJob_ServerFile(const std::shared_ptr<KQJobInfo>&) { return nullptr; }
std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::applyJob_restoreServerFolder(const std::shared_ptr<KQJobInfo>&) { return nullptr; }
std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::findItemWithServerPath(const std::optional<std::string>&, int64_t) { return nullptr; }
std::shared_ptr<KQMergeFile> KQTreeNodeDetermine::findItemFile(const std::shared_ptr<KQMergeFolder>&, const std::optional<std::string>&) { return nullptr; }
std::shared_ptr<KQMergeFolder> KQTreeNodeDetermine::getNodeIfHappenedRename(const std::shared_ptr<KQMergeBase>&, const std::shared_ptr<KQJobInfo>&) { return nullptr; }
void KQTreeNodeDetermine::refreshNode(const std::shared_ptr<KQMergeBase>&, const nlohmann::json&) {}
void KQTreeNodeDetermine::getShareLinkInfo(const std::shared_ptr<KQMergeBase>&, std::function<void(const KQFileLinkShare&)>) {}
std::shared_ptr<KQMergeFolder> KQTreeNodeDetermine::composeNodeByInfo(const std::shared_ptr<KQJobInfo>&, const std::shared_ptr<KQMergeFolder>&, const std::string&) { return nullptr; }
std::shared_ptr<KQMergeFile> KQTreeNodeDetermine::composeFileByInfo(const std::shared_ptr<KQJobInfo>&, const std::shared_ptr<KQMergeFolder>&, const std::string&) { return nullptr; }
bool KQTreeNodeDetermine::setAttributesByServer(const std::shared_ptr<KQMergeFile>&, const std::string&) { return false; }
std::shared_ptr<KQMergeFolder> KQTreeNodeDetermine::handleServerPermissionChanage(const std::shared_ptr<KQJobInfo>&) { return nullptr; }
bool KQTreeNodeDetermine::updatePermission(const std::shared_ptr<KQMergeBase>&, const nlohmann::json&) { return false; }
void KQTreeNodeDetermine::updateSubItemPermission(const std::shared_ptr<KQMergeFolder>&) {}
void KQTreeNodeDetermine::handleLockedFileReadonlyProperty(const std::shared_ptr<KQMergeBase>&, bool) {}
void KQTreeNodeDetermine::sendNotification(const std::string&) {}
int64_t KQTreeNodeDetermine::getFinderStatusByParent(const std::shared_ptr<KQMergeFolder>& parent, int64_t action) {
    if (parent && parent->storeState() == kKQStoreLocal) return kKQStoreLocal;
    return action == kKQChangeEventServerAdd || action == kKQChangeEventServerRestore ? kKQStoreOnline : kKQStoreCache;
}
