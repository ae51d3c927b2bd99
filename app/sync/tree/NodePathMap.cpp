#include "app/sync/tree/NodePathMap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {
constexpr size_t kBlockSize = 64 * 1024;

// Paths without a "/" have no folder part (and so never meet "/name").
constexpr uint32_t kNoFolder = UINT32_MAX;

// The folder part and the last component of a path, split at its last "/".
std::pair<std::string_view, std::string_view> split(std::string_view path, bool* hasFolder) {
    auto slash = path.rfind('/');
    *hasFolder = slash != std::string_view::npos;
    if (!*hasFolder) return {std::string_view(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}
}  // namespace

std::string_view NodePathMap::keep(std::string_view text) {
    if (text.empty()) return {};
    if (blocks_.empty() || text.size() > blockSize_ - blockUsed_) {
        blockSize_ = std::max(kBlockSize, text.size());
        blocks_.emplace_back(new char[blockSize_]);
        blockUsed_ = 0;
    }
    char* at = blocks_.back().get() + blockUsed_;
    std::memcpy(at, text.data(), text.size());
    blockUsed_ += text.size();
    return {at, text.size()};
}

void NodePathMap::set(const std::string& path, std::shared_ptr<KQMergeBase> node) {
    bool hasFolder;
    auto [folder, name] = split(path, &hasFolder);
    uint32_t id = kNoFolder;
    if (hasFolder) {
        auto f = folders_.find(folder);
        if (f == folders_.end()) f = folders_.emplace(keep(folder), static_cast<uint32_t>(folders_.size())).first;
        id = f->second;
    }
    auto it = nodes_.find(Key{id, name});
    if (it != nodes_.end()) {
        it->second = std::move(node);
        return;
    }
    nodes_.emplace(Key{id, keep(name)}, std::move(node));
}

std::shared_ptr<KQMergeBase> NodePathMap::find(const std::string& path) const {
    bool hasFolder;
    auto [folder, name] = split(path, &hasFolder);
    uint32_t id = kNoFolder;
    if (hasFolder) {
        auto f = folders_.find(folder);
        if (f == folders_.end()) return nullptr;
        id = f->second;
    }
    auto it = nodes_.find(Key{id, name});
    return it == nodes_.end() ? nullptr : it->second;
}

void NodePathMap::clear() {
    // Swapped with empty ones so that their bucket arrays go too.
    std::unordered_map<Key, std::shared_ptr<KQMergeBase>, KeyHash>().swap(nodes_);
    std::unordered_map<std::string_view, uint32_t>().swap(folders_);
    blocks_.clear();
    blocks_.shrink_to_fit();
    blockSize_ = blockUsed_ = 0;
}
