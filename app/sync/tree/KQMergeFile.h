// Stand-in: the least form of the file node the sync tree needs so far; the sync tree replaces it.
#pragma once

#include "app/sync/tree/KQMergeBase.h"

// A file node.
class KQMergeFile : public KQMergeBase {
public:
    bool isLocked = false;
    int64_t virusType = 0;

    // Size and modification date at a position (1 local, 2 server).
    int64_t getSize(int32_t position) const { return position == kPositionLocal ? localSize_ : serverSize_; }
    void setSize(int32_t position, int64_t size) { (position == kPositionLocal ? localSize_ : serverSize_) = size; }
    std::optional<platform::Date> getDate(int32_t position) const {
        return position == kPositionLocal ? localDate_ : serverDate_;
    }
    void setDate(int32_t position, const std::optional<platform::Date>& date) {
        (position == kPositionLocal ? localDate_ : serverDate_) = date;
    }

private:
    int64_t localSize_ = 0;
    int64_t serverSize_ = 0;
    std::optional<platform::Date> localDate_;
    std::optional<platform::Date> serverDate_;
};
