#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "app/nodes/ChildKey.h"
#include "app/nodes/FlatIndex.h"

// A folder's children of one kind by key: the entries in one array (in no order; removing one
// moves the last into its place) with a hash index of their positions beside it. About 40 bytes a
// child. It guards nothing itself: its owner does.
template <typename Node>
class ChildTable {
public:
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
        index_.insert(hash, static_cast<uint32_t>(entries_.size() - 1), hasher());
    }

    void erase(const_iterator it) {
        const auto at = static_cast<uint32_t>(it - begin());
        const auto last = static_cast<uint32_t>(entries_.size() - 1);
        index_.eraseMovingLast(hashOf(it->first.view()), at, last, hasher());
        if (at != last) entries_[at] = std::move(entries_[last]);
        entries_.pop_back();
        if (entries_.empty()) clear();
    }

    void clear() {
        std::vector<Entry>().swap(entries_);
        index_.clear();
    }
    void swap(ChildTable& other) noexcept {
        entries_.swap(other.entries_);
        std::swap(index_, other.index_);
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

    std::vector<Entry> entries_;
    FlatIndex index_;
};
