#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

// An open-addressing hash index over entries its owner keeps by position (0, 1, 2 …): each slot
// holds a position + 1 (0 is empty), found by linear probing; hashes are not stored but asked of
// the owner when the table grows or shifts. Four bytes a slot, at most four fifths full. It
// guards nothing itself: its owner does.
class FlatIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    FlatIndex() = default;
    FlatIndex(FlatIndex&& other) noexcept { *this = std::move(other); }
    FlatIndex& operator=(FlatIndex&& other) noexcept {
        if (this != &other) {
            slots_ = std::move(other.slots_);
            mask_ = std::exchange(other.mask_, 0);
            used_ = std::exchange(other.used_, 0);
        }
        return *this;
    }

    // The position whose entry `same(position)` accepts, among those stored under hash.
    template <typename Same>
    uint32_t find(size_t hash, Same&& same) const {
        if (!slots_) return kNone;
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const uint32_t v = slots_[i];
            if (v == 0) return kNone;
            if (same(v - 1)) return v - 1;
        }
    }

    // Adds a position not stored yet; `hashOf(position)` answers the hash of any stored one.
    template <typename HashOf>
    void insert(size_t hash, uint32_t position, HashOf&& hashOf) {
        if ((size_t(used_) + 1) * 5 > capacity() * 4) grow(hashOf);
        place(hash, position);
        ++used_;
    }

    // Removes a stored position; the entry at `last` (the highest position) takes its place in
    // the owner's storage, so its slot is renumbered unless it is the one removed.
    template <typename HashOf>
    void eraseMovingLast(size_t hash, uint32_t position, uint32_t last, HashOf&& hashOf) {
        size_t hole = slotOf(hash, position);
        // Backward shift: later members of the run move up into the hole when their home allows.
        for (size_t i = (hole + 1) & mask_; slots_[i] != 0; i = (i + 1) & mask_) {
            const size_t home = hashOf(slots_[i] - 1) & mask_;
            if (((i - home) & mask_) >= ((i - hole) & mask_)) {
                slots_[hole] = slots_[i];
                hole = i;
            }
        }
        slots_[hole] = 0;
        --used_;
        if (last != position) slots_[slotOf(hashOf(last), last)] = position + 1;
    }

    // Room for count positions in all, so that adding up to them never grows the table: the
    // capacity the table would reach by growing to count, set at once.
    template <typename HashOf>
    void reserve(size_t count, HashOf&& hashOf) {
        size_t size = capacity() ? capacity() : 8;
        while (count * 5 > size * 4) size *= 2;
        if (size > capacity()) rebuild(size, hashOf);
    }

    void clear() {
        slots_.reset();
        mask_ = 0;
        used_ = 0;
    }

private:
    size_t capacity() const { return slots_ ? mask_ + 1 : 0; }
    size_t slotOf(size_t hash, uint32_t position) const {
        size_t i = hash & mask_;
        while (slots_[i] != position + 1) i = (i + 1) & mask_;
        return i;
    }
    void place(size_t hash, uint32_t position) {
        size_t i = hash & mask_;
        while (slots_[i] != 0) i = (i + 1) & mask_;
        slots_[i] = position + 1;
    }
    template <typename HashOf>
    void grow(HashOf&& hashOf) {
        rebuild(capacity() ? capacity() * 2 : 8, hashOf);
    }
    template <typename HashOf>
    void rebuild(size_t size, HashOf&& hashOf) {
        const size_t oldSize = capacity();
        auto old = std::move(slots_);
        slots_.reset(new uint32_t[size]());
        mask_ = static_cast<uint32_t>(size - 1);
        for (size_t i = 0; old && i < oldSize; ++i)
            if (old[i] != 0) place(hashOf(old[i] - 1), old[i] - 1);
    }

    std::unique_ptr<uint32_t[]> slots_;
    uint32_t mask_ = 0;
    uint32_t used_ = 0;
};
