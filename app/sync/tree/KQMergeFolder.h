// Stand-in: the least form of the folder node the sync tree needs so far; the sync tree replaces it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/sync/tree/KQMergeBase.h"

// A folder node with its children by name.
class KQMergeFolder : public KQMergeBase {
public:
    bool isDir() const override { return true; }

    // A root that this user shares.
    bool isMySharedRootFolder = false;

    // Adds the child under its name and makes this folder its parent.
    void addChild(const std::shared_ptr<KQMergeBase>& child);
    std::shared_ptr<KQMergeBase> child(const std::string& name) const;

    // Runs the block over the file (or folder) children, in name order, synchronously.
    void enumerateSubFiles(const std::function<void(const std::shared_ptr<KQMergeBase>&)>& block) const;
    void enumerateSubFolders(const std::function<void(const std::shared_ptr<KQMergeBase>&)>& block) const;

private:
    std::map<std::string, std::shared_ptr<KQMergeBase>> children_;
};
