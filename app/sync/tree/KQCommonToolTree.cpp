// The tree queries of KQCommonTool: they read nodes, so they live with the tree.
#include "app/core/KQCommonTool.h"
#include "app/sync/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"

bool KQCommonTool::parentRootFolderIsShareWithPath(const std::string& path) {
    for (const auto& parent : parentPaths(path)) {
        auto folder = std::dynamic_pointer_cast<KQMergeFolder>(KQTreeNodeManger::getTreeNodeWithPath(parent, true));
        if (!folder) return false;
        if (folder->isMySharedRootFolder()) return true;
    }
    return false;
}

bool KQCommonTool::selfOrparentRootFolderIsSetPermission(const std::shared_ptr<KQMergeBase>& node) {
    for (std::shared_ptr<KQMergeBase> n = node; n; n = n->parent()) {
        if (auto e = n->extension(); e && e->localIsSetPermission()) return true;
    }
    return false;
}

std::optional<std::string> KQCommonTool::userRoleForPublicFolderNode(const std::shared_ptr<KQMergeBase>& node) {
    for (std::shared_ptr<KQMergeBase> n = node; n; n = n->parent()) {
        if (auto e = n->extension(); e && e->plexoUserRole()) return e->plexoUserRole();
    }
    return std::nullopt;
}
