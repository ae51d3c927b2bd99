/*
 * Keeps a folder's children by name and links them back to it; the folder owns the children, while
 * their parent link is weak, so no ownership cycle arises.
 */
#include "app/sync/tree/KQMergeFolder.h"

void KQMergeFolder::addChild(const std::shared_ptr<KQMergeBase>& child) {
    if (!child) return;
    // The folder must already be held by a shared_ptr, or shared_from_this throws.
    child->setParent(std::static_pointer_cast<KQMergeFolder>(shared_from_this()));
    children_[child->name()] = child;
}

std::shared_ptr<KQMergeBase> KQMergeFolder::child(const std::string& name) const {
    auto it = children_.find(name);
    return it == children_.end() ? nullptr : it->second;
}

void KQMergeFolder::enumerateSubFiles(const std::function<void(const std::shared_ptr<KQMergeBase>&)>& block) const {
    for (const auto& [name, node] : children_)
        if (node && !node->isDir()) block(node);
}

void KQMergeFolder::enumerateSubFolders(const std::function<void(const std::shared_ptr<KQMergeBase>&)>& block) const {
    for (const auto& [name, node] : children_)
        if (node && node->isDir()) block(node);
}
