/*
 * Packs a key into 16 bytes whose last byte tells two layouts apart: 0 to 15 is the size of an
 * inline key, kLong marks a block from SmallBlocks. A long key owns its block and hands it back
 * with the size it was allocated with. A move copies the raw bytes and empties the source, so the
 * block is released once.
 */
#include "app/nodes/ChildKey.h"

#include <cstring>

#include "app/nodes/SmallBlocks.h"

ChildKey::ChildKey(std::string_view text) {
    if (text.size() <= 15) {
        if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());  // an empty view may hold no pointer
        bytes_[15] = static_cast<unsigned char>(text.size());
        return;
    }
    char* block = SmallBlocks::allocate(text.size());
    std::memcpy(block, text.data(), text.size());
    const auto size = static_cast<uint32_t>(text.size());
    std::memcpy(bytes_, &block, sizeof block);
    std::memcpy(bytes_ + 8, &size, sizeof size);
    bytes_[15] = kLong;
}

ChildKey::ChildKey(ChildKey&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[15] = 0;  // now empty and short
}

ChildKey& ChildKey::operator=(ChildKey&& other) noexcept {
    if (this != &other) {
        release();
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.bytes_[15] = 0;
    }
    return *this;
}

ChildKey::~ChildKey() { release(); }

void ChildKey::release() {
    if (!isLong()) return;
    char* block;
    uint32_t size;
    std::memcpy(&block, bytes_, sizeof block);
    std::memcpy(&size, bytes_ + 8, sizeof size);
    SmallBlocks::release(block, size);
    bytes_[15] = 0;
}

// An inline view points into the key itself, so it does not follow the key when that is moved.
std::string_view ChildKey::view() const {
    if (!isLong()) return {reinterpret_cast<const char*>(bytes_), bytes_[15]};
    const char* block;
    uint32_t size;
    std::memcpy(&block, bytes_, sizeof block);
    std::memcpy(&size, bytes_ + 8, sizeof size);
    return {block, static_cast<size_t>(size)};
}
