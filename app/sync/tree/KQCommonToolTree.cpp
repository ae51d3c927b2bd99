/*
 * Questions about sharing, permission and user role are answered by walking upwards, either over
 * parent paths looked up in the tree or over parent links from a node. The extension filter needs
 * no node, only the name and the administrator's list.
 */
#include "app/sync/tree/KQCommonToolTree.h"

#include "app/core/KQCommonTool.h"
#include "app/core/SyncEngineIntake.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "platform/text/CaseMapping.h"

bool KQCommonToolTree::parentRootFolderIsShareWithPath(const std::string& path) {
    for (const auto& parent : KQCommonTool::parentPaths(path)) {
        auto folder = std::dynamic_pointer_cast<KQMergeFolder>(KQTreeNodeManger::getTreeNodeWithPath(parent, true));
        // A parent that is missing or isn't a folder ends the search, even if a higher one is
        // shared.
        if (!folder) return false;
        if (folder->isMySharedRootFolder()) return true;
    }
    return false;
}

bool KQCommonToolTree::selfOrparentRootFolderIsSetPermission(const std::shared_ptr<KQMergeBase>& node) {
    for (std::shared_ptr<KQMergeBase> n = node; n; n = n->parent()) {
        if (auto e = n->extension(); e && e->localIsSetPermission()) return true;
    }
    return false;
}

std::optional<std::string> KQCommonToolTree::userRoleForPublicFolderNode(const std::shared_ptr<KQMergeBase>& node) {
    for (std::shared_ptr<KQMergeBase> n = node; n; n = n->parent()) {
        // The nearest role wins, so a folder's own role hides those above it.
        if (auto e = n->extension(); e && e->plexoUserRole()) return e->plexoUserRole();
    }
    return std::nullopt;
}

bool KQCommonToolTree::isFileForbidByServer(const std::string& pathOrName) {
    auto list = SyncEngineIntake::current().adminFilterList();
    if (!list || list->empty()) return false;
    std::string lower = platform::CaseMapping::lower(pathOrName);
    for (const auto& extension : *list) {
        // The added dot makes this match whole extensions: with "exe" listed, "Setup.EXE" is
        // forbidden but "myexe" is not.
        if (lower.ends_with("." + extension)) return true;
    }
    return false;
}
