#pragma once

#include <optional>
#include <string>

#include "app/nodes/KQMergeBase.h"
#include "platform/foundation/Date.h"

// A file node: size and modification date at each position, and the server's lock and malware
// state.
class KQMergeFile : public KQMergeBase {
public:
    KQMergeFile() : KQMergeBase(false, false) {}

    // Nothing for a position of 0 or less; otherwise names a nameless node, and for position 1,
    // 2 or 4 stores size and date there and sets its bit.
    void setFileInfo(const std::string& name, uint64_t size, const std::optional<platform::Date>& date, int32_t position);
    // The same, and keeps the resource number when the node has none yet.
    void setFileInfo(const std::string& name, const std::string& resourceNo, uint64_t size,
                     const std::optional<platform::Date>& date, int32_t position);
    // Size and date at position 1, 2 or 4 (0 and none elsewhere).
    uint64_t getSize(int32_t position) const;
    std::optional<platform::Date> getDate(int32_t position) const;
    // Stores at position 1, 2 or 4 without touching the existence bits (position first).
    void setSize(int32_t position, uint64_t size);
    void setDate(int32_t position, const std::optional<platform::Date>& date);
    // Same size and same date at both positions (1, 2 or 4; a missing date counts as 0).
    bool isSame(int32_t a, int32_t b) const;
    // The same millisecond; a date in whole seconds matches any date within its second.
    static bool isSameDate(const std::optional<platform::Date>& a, const std::optional<platform::Date>& b);
    // "detected" 1, "checking" 2, anything else 0.
    static int64_t getVirusTypeByStringValue(const std::optional<std::string>& text);
    uint16_t getFinderIconState() const override;

    int64_t virusType() const { return virusType_.load(); }
    void setVirusType(int64_t v) { virusType_.store(static_cast<int32_t>(v)); }
    bool isLocked() const { return flag(kFlagFileLocked); }
    void setIsLocked(bool v) { setFlag(kFlagFileLocked, v); }
    bool isRestirctedFile() const { return flag(kFlagFileRestricted); }
    void setIsRestirctedFile(bool v) { setFlag(kFlagFileRestricted, v); }
    std::shared_ptr<const KQFileLockDetailInfo> fileLockInfo() const;
    void setFileLockInfo(std::shared_ptr<const KQFileLockDetailInfo> info);

private:
    static int slot(int32_t position) { return position == 1 ? 0 : position == 2 ? 1 : position == 4 ? 2 : -1; }
    std::atomic<int32_t> virusType_{0};
    std::atomic<uint64_t> sizes_[3] = {0, 0, 0};  // Local, Server, DB
    std::atomic<double> dates_[3] = {kNoDate, kNoDate, kNoDate};  // seconds since 1970; NaN: none
    static constexpr double kNoDate = __builtin_nan("");
};
