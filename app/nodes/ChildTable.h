#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/nodes/ChildKey.h"
#include "app/nodes/FlatIndex.h"

// A folder's children of one kind by key: the entries in one array (in no order; removing one
// moves the last into its place) with a hash index of their positions beside it. About 40 bytes a
// child. It guards nothing itself: its owner does.
//
// Nodes that carry a resource key can also be found by it: a table of at least kKeyIndexFrom
// children searched by key gets a second index (the key's 32-bit hash per entry and a hash index
// of positions, about 9 bytes a child), kept up to date from then on; smaller tables are scanned.
// Where two children share a key, the one with the lowest name key is answered.
template <typename Node>
class ChildTable {
    static constexpr bool kKeyed = requires(const Node& n) { n.resourceKey(); };

public:
    static constexpr size_t kKeyIndexFrom = 64;
    using mapped_type = std::shared_ptr<Node>;
    struct Entry {
        ChildKey first;
        mapped_type second;
    };
    using iterator = Entry*;
    using const_iterator = const Entry*;

    ChildTable() = default;
    ChildTable(ChildTable&&) noexcept = default;
    ChildTable& operator=(ChildTable&&) noexcept = default;

    iterator begin() { return entries_.data(); }
    iterator end() { return entries_.data() + entries_.size(); }
    const_iterator begin() const { return entries_.data(); }
    const_iterator end() const { return entries_.data() + entries_.size(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    iterator find(std::string_view key) { return begin() + position(key); }
    const_iterator find(std::string_view key) const { return begin() + position(key); }

    // Adds a key not stored yet.
    void emplace(ChildKey key, mapped_type node) {
        if (entries_.size() == entries_.capacity()) {
            // An eighth more each time: little room left unused, still amortised constant.
            entries_.reserve(entries_.size() + entries_.size() / 8 + 4);
        }
        const size_t hash = hashOf(key.view());
        entries_.push_back(Entry{std::move(key), std::move(node)});
        const auto at = static_cast<uint32_t>(entries_.size() - 1);
        index_.insert(hash, at, hasher());
        if (keys_) keyInsert(at);
    }

    // Puts another node under a stored key.
    void replace(iterator it, mapped_type node) {
        const auto at = static_cast<uint32_t>(it - begin());
        if (keys_) keyRemove(at, at);
        it->second = std::move(node);
        if (keys_) keyInsert(at);
    }

    void erase(const_iterator it) {
        const auto at = static_cast<uint32_t>(it - begin());
        const auto last = static_cast<uint32_t>(entries_.size() - 1);
        index_.eraseMovingLast(hashOf(it->first.view()), at, last, hasher());
        if (keys_) {
            keyRemove(at, last);
            keys_->hashes[at] = keys_->hashes[last];
            keys_->hashes.pop_back();
        }
        if (at != last) entries_[at] = std::move(entries_[last]);
        entries_.pop_back();
        if (entries_.empty()) clear();
    }

    void clear() {
        std::vector<Entry>().swap(entries_);
        index_.clear();
        keys_.reset();
    }
    void swap(ChildTable& other) noexcept {
        entries_.swap(other.entries_);
        std::swap(index_, other.index_);
        keys_.swap(other.keys_);
    }

    // The child whose resource key is key (the lowest name key among several), or null.
    mapped_type findByResourceKey(const std::string& key) const
        requires kKeyed
    {
        uint32_t best = FlatIndex::kNone;
        auto consider = [&](uint32_t i) {
            if (entries_[i].second->resourceKey() != key) return;
            if (best == FlatIndex::kNone || entries_[i].first.view() < entries_[best].first.view()) best = i;
        };
        if (!keys_ && entries_.size() < kKeyIndexFrom) {
            for (uint32_t i = 0; i < entries_.size(); ++i) consider(i);
        } else {
            if (!keys_) buildKeyIndex();
            const uint32_t hash = keyHashOf(key);
            keys_->index.find(hash, [&](uint32_t i) {
                if (keys_->hashes[i] == hash) consider(i);
                return false;  // every entry of the hash's run is looked at
            });
        }
        return best == FlatIndex::kNone ? nullptr : entries_[best].second;
    }

    // The node stored under key has a new resource key. A node not stored there (or stored
    // under another key) leaves the key index to be built again at the next search.
    void resourceKeyChanged(std::string_view key, const Node* node) {
        if (!keys_) return;
        const size_t at = position(key);
        if (at == entries_.size() || entries_[at].second.get() != node) {
            keys_.reset();
            return;
        }
        keyRemove(static_cast<uint32_t>(at), static_cast<uint32_t>(at));
        keyInsert(static_cast<uint32_t>(at));
    }

private:
    static size_t hashOf(std::string_view key) { return std::hash<std::string_view>()(key); }
    auto hasher() const {
        return [this](uint32_t at) { return hashOf(entries_[at].first.view()); };
    }
    // The key's position, or size() when it is not stored.
    size_t position(std::string_view key) const {
        const uint32_t at = index_.find(hashOf(key), [&](uint32_t i) { return entries_[i].first.view() == key; });
        return at == FlatIndex::kNone ? entries_.size() : at;
    }

    // The resource-key index: hashes[i] is the hash entry i is filed under.
    struct KeyIndex {
        std::vector<uint32_t> hashes;
        FlatIndex index;
    };
    static uint32_t keyHashOf(const std::string& key) {
        return static_cast<uint32_t>(std::hash<std::string_view>()(key));
    }
    auto keyHasher() const {
        return [this](uint32_t at) { return size_t(keys_->hashes[at]); };
    }
    void buildKeyIndex() const {
        keys_ = std::make_unique<KeyIndex>();
        keys_->hashes.reserve(entries_.size());
        for (const auto& entry : entries_) keys_->hashes.push_back(keyHashOf(entry.second->resourceKey()));
        keys_->index.reserve(entries_.size(), keyHasher());
        for (uint32_t i = 0; i < entries_.size(); ++i) keys_->index.insert(keys_->hashes[i], i, keyHasher());
    }
    // Files entry at (the last one) under its node's current key.
    void keyInsert(uint32_t at) {
        if constexpr (kKeyed) {
            const uint32_t hash = keyHashOf(entries_[at].second->resourceKey());
            if (at == keys_->hashes.size())
                keys_->hashes.push_back(hash);
            else
                keys_->hashes[at] = hash;
            keys_->index.insert(hash, at, keyHasher());
        }
    }
    // Takes entry at out of the key index; the entry at last is renumbered to at (the caller
    // moves its hash).
    void keyRemove(uint32_t at, uint32_t last) {
        keys_->index.eraseMovingLast(keys_->hashes[at], at, last, keyHasher());
    }

    std::vector<Entry> entries_;
    FlatIndex index_;
    mutable std::unique_ptr<KeyIndex> keys_;
};
