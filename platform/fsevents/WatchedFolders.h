#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// The folders a backend watches: kernel key (watch descriptor or file handle) <-> path, with
// whole-subtree renames and removals.
template <typename Key>
class WatchedFolders {
public:
    // Records `key` at `path`; false when exactly this was already recorded.
    bool add(const Key& key, const std::string& path) {
        auto k = byKey_.find(key);
        if (k != byKey_.end()) {
            if (k->second == path) return false;
            byPath_.erase(k->second);
        }
        auto p = byPath_.find(path);
        if (p != byPath_.end() && !(p->second == key)) byKey_.erase(p->second);
        byKey_[key] = path;
        byPath_[path] = key;
        return true;
    }

    const std::string* pathOf(const Key& key) const {
        auto it = byKey_.find(key);
        return it == byKey_.end() ? nullptr : &it->second;
    }

    const Key* keyOf(const std::string& path) const {
        auto it = byPath_.find(path);
        return it == byPath_.end() ? nullptr : &it->second;
    }

    void eraseKey(const Key& key) {
        auto it = byKey_.find(key);
        if (it == byKey_.end()) return;
        byPath_.erase(it->second);
        byKey_.erase(it);
    }

    // Every entry at or below `dir`.
    std::vector<std::pair<std::string, Key>> entriesUnder(const std::string& dir) const {
        std::vector<std::pair<std::string, Key>> result;
        for (auto it = byPath_.lower_bound(dir); it != byPath_.end(); ++it) {
            if (it->first.compare(0, dir.size(), dir) != 0) break;
            if (below(it->first, dir)) result.emplace_back(it->first, it->second);
        }
        return result;
    }

    // Moves every entry at or below `from` to the same place below `to`.
    void rename(const std::string& from, const std::string& to) {
        auto moved = entriesUnder(from);
        for (const auto& [path, key] : moved) byPath_.erase(path);
        for (const auto& [path, key] : moved) {
            std::string target = to + path.substr(from.size());
            auto p = byPath_.find(target);
            if (p != byPath_.end()) byKey_.erase(p->second);
            byPath_[target] = key;
            byKey_[key] = target;
        }
    }

    // Removes and returns the keys at or below `dir`.
    std::vector<Key> removeTree(const std::string& dir) {
        std::vector<Key> keys;
        for (const auto& [path, key] : entriesUnder(dir)) {
            byPath_.erase(path);
            byKey_.erase(key);
            keys.push_back(key);
        }
        return keys;
    }

    size_t size() const { return byKey_.size(); }

private:
    static bool below(const std::string& path, const std::string& dir) {
        if (path.size() == dir.size()) return true;
        return (!dir.empty() && dir.back() == '/') || path[dir.size()] == '/';
    }

    std::unordered_map<Key, std::string> byKey_;
    std::map<std::string, Key> byPath_;
};

}  // namespace platform
