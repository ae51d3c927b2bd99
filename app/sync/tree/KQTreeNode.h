#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

// A map from a key to a set of values. It guards nothing itself: its owner does.
class KQTreeNode {
public:
    using Set = std::set<std::string>;
    void setNodeValue(const std::optional<std::string>& value, const std::optional<std::string>& key);
    void setNodeValues(const std::optional<Set>& values, const std::optional<std::string>& key);
    // The stored set itself (changeable in place), none for a missing or none key.
    Set* getNodeObjectForKey(const std::optional<std::string>& key);
    void removeNodeObjectForKey(const std::optional<std::string>& key);
    void removeAllObjects() { nodeColledtion_.clear(); }
    size_t count() const { return nodeColledtion_.size(); }

private:
    std::map<std::string, Set> nodeColledtion_;
};
