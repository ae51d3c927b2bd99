/*
 * Keeps sets of strings by key and ignores calls that lack a key or value.
 */
#include "app/sync/tree/KQTreeNode.h"

void KQTreeNode::setNodeValue(const std::optional<std::string>& value, const std::optional<std::string>& key) {
    if (!value || !key) return;
    // Adds to the set, creating it for a new key, whereas setNodeValues replaces the whole set.
    nodeColledtion_[*key].insert(*value);
}

void KQTreeNode::setNodeValues(const std::optional<Set>& values, const std::optional<std::string>& key) {
    if (!values || !key) return;
    nodeColledtion_[*key] = *values;
}

KQTreeNode::Set* KQTreeNode::getNodeObjectForKey(const std::optional<std::string>& key) {
    if (!key) return nullptr;
    auto it = nodeColledtion_.find(*key);
    // The pointer stays valid until its key is removed or the map is cleared.
    return it == nodeColledtion_.end() ? nullptr : &it->second;
}

void KQTreeNode::removeNodeObjectForKey(const std::optional<std::string>& key) {
    if (key) nodeColledtion_.erase(*key);
}
