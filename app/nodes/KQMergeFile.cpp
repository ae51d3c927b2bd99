/*
 * Keeps a file's size and date at three positions and compares them, and derives its badge number.
 * A position maps to an array slot, and one without a slot is ignored or answers 0, none or false.
 * Sizes and dates are atomics used without the node lock, while the lock details sit in the base
 * class's rare fields under that lock.
 */
#include "app/nodes/KQMergeFile.h"

#include <cmath>

void KQMergeFile::setFileInfo(const std::string& name, uint64_t size, const std::optional<platform::Date>& date,
                              int32_t position) {
    if (position <= 0) return;
    if (this->name().empty()) setName(name);
    int i = slot(position);
    if (i < 0) return;
    sizes_[i].store(size);
    dates_[i].store(date ? date->timeIntervalSince1970() : kNoDate);
    // Set last, so a thread that sees the position's bit finds the size and date already stored.
    setExistPos(position, true);
}

void KQMergeFile::setFileInfo(const std::string& name, const std::string& resourceNo, uint64_t size,
                              const std::optional<platform::Date>& date, int32_t position) {
    if (position <= 0) return;
    if (this->resourceNo().empty()) setResourceNo(resourceNo);
    setFileInfo(name, size, date, position);
}

uint64_t KQMergeFile::getSize(int32_t position) const {
    int i = slot(position);
    return i < 0 ? 0 : sizes_[i].load();
}

std::optional<platform::Date> KQMergeFile::getDate(int32_t position) const {
    int i = slot(position);
    if (i < 0) return std::nullopt;
    double seconds = dates_[i].load();
    // NaN marks a missing date and is unequal even to itself, so == could not find it.
    if (std::isnan(seconds)) return std::nullopt;
    return platform::Date(seconds);
}

void KQMergeFile::setSize(int32_t position, uint64_t size) {
    int i = slot(position);
    if (i >= 0) sizes_[i].store(size);
}

void KQMergeFile::setDate(int32_t position, const std::optional<platform::Date>& date) {
    int i = slot(position);
    if (i >= 0) dates_[i].store(date ? date->timeIntervalSince1970() : kNoDate);
}

bool KQMergeFile::isSame(int32_t a, int32_t b) const {
    if (slot(a) < 0 || slot(b) < 0) return false;
    return getSize(a) == getSize(b) && isSameDate(getDate(a), getDate(b));
}

bool KQMergeFile::isSameDate(const std::optional<platform::Date>& a, const std::optional<platform::Date>& b) {
    auto milliseconds = [](const std::optional<platform::Date>& date) -> int64_t {
        double s = date ? date->timeIntervalSince1970() : 0;
        return s <= 0 ? 0 : static_cast<int64_t>(std::llround(s * 1000.0));
    };
    // To the millisecond where both dates carry one; a date in whole seconds (a row's date, or
    // the modification time an upload sent, which the server keeps) stands for its whole second.
    const int64_t x = milliseconds(a), y = milliseconds(b);
    if (x == y) return true;
    // Times 5000 and 5321 match, as both lie in second 5 and one is whole; 5100 and 5321 do not.
    if (x / 1000 != y / 1000) return false;
    return x % 1000 == 0 || y % 1000 == 0;
}

int64_t KQMergeFile::getVirusTypeByStringValue(const std::optional<std::string>& text) {
    if (text == "detected") return 1;
    if (text == "checking") return 2;
    return 0;
}

uint16_t KQMergeFile::getFinderIconState() const {
    uint16_t state = KQMergeBase::getFinderIconState();
    // Malware and restriction replace the store state; lock and link add a bit to it, so a locked
    // file in the cache state gives 2 | 32 = 34. The first match wins, so a locked link shows only
    // the lock.
    if (virusType() == 1) return 4096;
    if (isRestirctedFile()) return 256;
    if (isLocked()) return state | 32;
    if (isLink()) return state | 128;
    return state;
}

std::shared_ptr<const KQFileLockDetailInfo> KQMergeFile::fileLockInfo() const {
    std::lock_guard lock(nodeLock());
    const Rare* r = rareIfAny();
    return r ? r->fileLockInfo : nullptr;
}

void KQMergeFile::setFileLockInfo(std::shared_ptr<const KQFileLockDetailInfo> info) {
    // Declared before the lock, so the previous details are released after the unlock.
    std::shared_ptr<const KQFileLockDetailInfo> old;
    std::lock_guard lock(nodeLock());
    if (!info && !rareIfAny()) return;
    old.swap(rare().fileLockInfo);
    rare().fileLockInfo = std::move(info);
}
