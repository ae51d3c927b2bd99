#pragma once

#include <memory>
#include <optional>
#include <string>

class KQMergeBase;

// The common tools' queries on the sync tree: they read nodes, so they live with the tree.
class KQCommonToolTree {
public:
    // Whether a folder above the path (nearest first, up to the first the tree does not hold)
    // is a root folder the user shares.
    static bool parentRootFolderIsShareWithPath(const std::string& path);
    static bool selfOrparentRootFolderIsSetPermission(const std::shared_ptr<KQMergeBase>& node);
    static std::optional<std::string> userRoleForPublicFolderNode(const std::shared_ptr<KQMergeBase>& node);
    // Whether the administrator's filter list forbids the name's extension.
    static bool isFileForbidByServer(const std::string& pathOrName);
};
