#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/nodes/FlatIndex.h"

class KQMergeBase;

// Nodes by full path, held compactly: a path is kept as the number of its folder part (each
// folder part stored once) and its last component, their bytes in blocks freed by clear; the
// entries (24 bytes each) sit in fixed-size chunks with a hash index of their positions. It
// guards nothing itself: its owner does.
class NodePathMap {
public:
    NodePathMap() = default;
    NodePathMap(const NodePathMap&) = delete;
    NodePathMap& operator=(const NodePathMap&) = delete;

    // Replaces what the path held.
    void set(const std::string& path, std::shared_ptr<KQMergeBase> node);
    std::shared_ptr<KQMergeBase> find(const std::string& path) const;
    size_t size() const { return count_; }
    // Room in the index for count paths in all (a load that knows how many items to expect).
    void reserve(size_t count);
    void clear();

private:
    struct Entry {
        uint32_t folder = 0;
        uint32_t name = 0;  // where the last component is kept: block << 16 | offset
        std::shared_ptr<KQMergeBase> node;
    };
    static constexpr size_t kChunk = 1024;  // entries a chunk holds

    // The text kept after head, both in one block.
    std::string_view keep(std::string_view text, std::string_view head = {});
    // The last component kept with its length before it, and the reference to it.
    uint32_t keepName(std::string_view name);
    std::string_view nameAt(uint32_t ref) const;
    Entry& entry(uint32_t at) const { return chunks_[at / kChunk][at % kChunk]; }
    static size_t hashOf(uint32_t folder, std::string_view name);
    size_t hashAt(uint32_t at) const;  // of the stored entry
    uint32_t position(uint32_t folder, std::string_view name) const;

    std::unordered_map<std::string_view, uint32_t> folders_;
    std::vector<std::unique_ptr<Entry[]>> chunks_;
    FlatIndex index_;
    size_t count_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t blockSize_ = 0, blockUsed_ = 0;  // of the last block
};
