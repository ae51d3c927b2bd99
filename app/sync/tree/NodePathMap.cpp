/*
 * Maps paths to shared nodes, storing each folder text once and each entry as a folder id plus a
 * reference to its name. Set and find split the path at its last "/", turn the folder into its id,
 * then look up the pair of id and name through a hash index that holds entry positions. Folder
 * keys and names live in append-only blocks, so their text stays put until clear drops everything.
 */
#include "app/sync/tree/NodePathMap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {
// Offsets within a block take 16 bits; a longer text gets a block of its own at offset 0.
constexpr size_t kBlockSize = 64 * 1024;
// The block number must fit the upper 16 bits of a name reference.
constexpr size_t kMaxBlocks = 64 * 1024;

// Paths without a "/" have no folder part (and so never meet "/name").
constexpr uint32_t kNoFolder = UINT32_MAX;

// Lengths below this take one byte before the text; longer ones the byte, then four.
constexpr unsigned char kLongLength = 0xFF;

// The folder part and the last component of a path, split at its last "/".
std::pair<std::string_view, std::string_view> split(std::string_view path, bool* hasFolder) {
    auto slash = path.rfind('/');
    *hasFolder = slash != std::string_view::npos;
    if (!*hasFolder) return {std::string_view(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}
}  // namespace

// Copies head and text side by side and never splits them across blocks; what is left of the
// previous block stays unused.
std::string_view NodePathMap::keep(std::string_view text, std::string_view head) {
    const size_t size = head.size() + text.size();
    if (size == 0) return {};
    if (blocks_.empty() || size > blockSize_ - blockUsed_) {
        if (blocks_.size() >= kMaxBlocks) throw std::length_error("path map full");
        blockSize_ = std::max(kBlockSize, size);
        blocks_.emplace_back(new char[blockSize_]);
        blockUsed_ = 0;
    }
    char* at = blocks_.back().get() + blockUsed_;
    if (!head.empty()) std::memcpy(at, head.data(), head.size());
    if (!text.empty()) std::memcpy(at + head.size(), text.data(), text.size());  // an empty view may hold no pointer
    blockUsed_ += size;
    return {at, size};
}

// Packs the block number above the offset: block 2, offset 10 gives 2 << 16 | 10 = 131082. A
// 255-byte name already takes the long form, since 0xFF is the marker. The head makes even an
// empty name occupy a byte.
uint32_t NodePathMap::keepName(std::string_view name) {
    char head[5];
    size_t headSize = 1;
    if (name.size() < kLongLength) {
        head[0] = static_cast<char>(name.size());
    } else {
        head[0] = static_cast<char>(kLongLength);
        const auto size = static_cast<uint32_t>(name.size());
        std::memcpy(head + 1, &size, sizeof size);
        headSize = 5;
    }
    const char* at = keep(name, std::string_view(head, headSize)).data();  // both in one block
    const auto offset = static_cast<uint32_t>(at - blocks_.back().get());
    return static_cast<uint32_t>(blocks_.size() - 1) << 16 | offset;
}

std::string_view NodePathMap::nameAt(uint32_t ref) const {
    const char* at = blocks_[ref >> 16].get() + (ref & 0xFFFF);
    const auto head = static_cast<unsigned char>(*at);
    if (head != kLongLength) return {at + 1, head};
    uint32_t size;
    // Copied bytewise because the length can sit at an unaligned address.
    std::memcpy(&size, at + 1, sizeof size);
    return {at + 5, size};
}

size_t NodePathMap::hashOf(uint32_t folder, std::string_view name) {
    return std::hash<std::string_view>()(name) ^ (size_t(folder) * 0x9e3779b97f4a7c15ull);
}

// Hashes can collide, so folder id and name are both compared, the cheap id first.
uint32_t NodePathMap::position(uint32_t folder, std::string_view name) const {
    return index_.find(hashOf(folder, name), [&](uint32_t at) {
        const Entry& e = entry(at);
        return e.folder == folder && nameAt(e.name) == name;
    });
}

// Must give the same value that set computed when it inserted the entry.
size_t NodePathMap::hashAt(uint32_t at) const {
    const Entry& stored = entry(at);
    return hashOf(stored.folder, nameAt(stored.name));
}

void NodePathMap::reserve(size_t count) {
    index_.reserve(count, [this](uint32_t i) { return hashAt(i); });
}

void NodePathMap::set(const std::string& path, std::shared_ptr<KQMergeBase> node) {
    bool hasFolder;
    auto [folder, name] = split(path, &hasFolder);
    uint32_t id = kNoFolder;
    if (hasFolder) {
        auto f = folders_.find(folder);
        // The key has to view the kept copy, as the caller's path may not outlive this call. Ids
        // count up from 0 in order of first use.
        if (f == folders_.end()) f = folders_.emplace(keep(folder), static_cast<uint32_t>(folders_.size())).first;
        id = f->second;
    }
    const uint32_t at = position(id, name);
    if (at != FlatIndex::kNone) {
        // A known path keeps its position and just gets the new node.
        entry(at).node = std::move(node);
        return;
    }
    if (count_ >= UINT32_MAX - 1) throw std::length_error("path map full");
    if (count_ == chunks_.size() * kChunk) chunks_.emplace_back(new Entry[kChunk]);
    const auto next = static_cast<uint32_t>(count_);
    Entry& e = entry(next);
    e.folder = id;
    // If this throws, count_ is unchanged and the next new path reuses the slot.
    e.name = keepName(name);
    e.node = std::move(node);
    ++count_;
    index_.insert(hashOf(id, name), next, [this](uint32_t i) { return hashAt(i); });
}

std::shared_ptr<KQMergeBase> NodePathMap::find(const std::string& path) const {
    bool hasFolder;
    auto [folder, name] = split(path, &hasFolder);
    uint32_t id = kNoFolder;
    if (hasFolder) {
        auto f = folders_.find(folder);
        // Set registers the folder before adding an entry, so an unknown folder holds no nodes.
        if (f == folders_.end()) return nullptr;
        id = f->second;
    }
    const uint32_t at = position(id, name);
    // A stored null node looks the same as a missing path.
    return at == FlatIndex::kNone ? nullptr : entry(at).node;
}

void NodePathMap::clear() {
    index_.clear();
    chunks_.clear();
    chunks_.shrink_to_fit();
    count_ = 0;
    // Swapped with an empty one so that its bucket array goes too.
    std::unordered_map<std::string_view, uint32_t>().swap(folders_);
    // Folder keys point into these blocks, so the two must be emptied together.
    blocks_.clear();
    blocks_.shrink_to_fit();
    blockSize_ = blockUsed_ = 0;
}
