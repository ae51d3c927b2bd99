// Stand-in: the least form of the tree manager (path lookups of one current tree); the sync tree replaces it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/sync/tree/KQMergeFolder.h"

// Finds nodes of the current sync tree by their local path.
class KQTreeNodeManger {
public:
    // The tree whose top folder lies at rootPath; a null root clears it.
    static void setCurrentTree(const std::string& rootPath, const std::shared_ptr<KQMergeFolder>& root);
    // The node at the local path, none when the tree holds none.
    static std::shared_ptr<KQMergeBase> getTreeNodeWithPath(const std::string& path);
    // The same, for a folder when asked or when the path is a directory.
    static std::shared_ptr<KQMergeBase> getTreeNodeWithPath(const std::string& path, bool isDirectory);
    // The local path of the current tree's top folder; "" without a tree.
    static std::string currentRootPath();
};
