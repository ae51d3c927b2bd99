#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class KQMergeBase;

// Nodes by full path, held compactly: a path is kept as the number of its folder part (each
// folder part stored once) and its last component, their bytes in blocks freed by clear. It
// guards nothing itself: its owner does.
class NodePathMap {
public:
    // Replaces what the path held.
    void set(const std::string& path, std::shared_ptr<KQMergeBase> node);
    std::shared_ptr<KQMergeBase> find(const std::string& path) const;
    size_t size() const { return nodes_.size(); }
    void clear();

private:
    // 16 bytes, and a hash cheap enough not to be cached beside it.
    struct Key {
        const char* data;
        uint32_t size;
        uint32_t folder;
        Key(uint32_t f, std::string_view name) : data(name.data()), size(static_cast<uint32_t>(name.size())), folder(f) {}
        std::string_view name() const { return {data, size}; }
        bool operator==(const Key& o) const { return folder == o.folder && name() == o.name(); }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept {
            return std::hash<std::string_view>()(k.name()) ^ (size_t(k.folder) * 0x9e3779b97f4a7c15ull);
        }
    };
    std::string_view keep(std::string_view text);

    std::unordered_map<std::string_view, uint32_t> folders_;
    std::unordered_map<Key, std::shared_ptr<KQMergeBase>, KeyHash> nodes_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t blockSize_ = 0, blockUsed_ = 0;  // of the last block
};
