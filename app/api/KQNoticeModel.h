#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// When a notice pops up (the integer travels in "popupType").
enum class KQNoticePopupType : int64_t {
    KQNoticePopupTypeNone = 0,
    KQNoticePopupTypeAlways = 1,
    KQNoticePopupTypeAtSignIn = 2,
};

// One service notice or update offer, decoded strictly; times are milliseconds since 1970.
class KQNoticeModel {
public:
    static KQNoticeModel decodeOrThrow(const nlohmann::json& json, const std::string& path);
    static std::optional<KQNoticeModel> decode(const nlohmann::json& json);

    const std::string& noticeUuid() const { return noticeUuid_; }
    void setNoticeUuid(const std::string& v) { noticeUuid_ = v; }
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(const std::optional<std::string>& v) { title_ = v; }
    const std::string& detailUrl() const { return detailUrl_; }
    void setDetailUrl(const std::string& v) { detailUrl_ = v; }
    const std::optional<std::string>& downloadLinkUrl() const { return downloadLinkUrl_; }
    void setDownloadLinkUrl(const std::optional<std::string>& v) { downloadLinkUrl_ = v; }
    const std::optional<std::string>& downloadLinkUrlBackup() const { return downloadLinkUrlBackup_; }
    void setDownloadLinkUrlBackup(const std::optional<std::string>& v) { downloadLinkUrlBackup_ = v; }
    double startT() const { return startT_; }
    void setStartT(double v) { startT_ = v; }
    double endT() const { return endT_; }
    void setEndT(double v) { endT_ = v; }
    double updateTime() const { return updateTime_; }
    void setUpdateTime(double v) { updateTime_ = v; }
    const std::optional<std::string>& popupContent() const { return popupContent_; }
    void setPopupContent(const std::optional<std::string>& v) { popupContent_ = v; }
    KQNoticePopupType popupType() const { return popupType_; }
    void setPopupType(KQNoticePopupType v) { popupType_ = v; }
    int64_t activeStatus() const { return activeStatus_; }
    void setActiveStatus(int64_t v) { activeStatus_ = v; }
    int64_t processStatus() const { return processStatus_; }
    void setProcessStatus(int64_t v) { processStatus_ = v; }
    double curServerTime() const { return curServerTime_; }
    void setCurServerTime(double v) { curServerTime_ = v; }
    const std::optional<std::vector<int64_t>>& callApiTimes() const { return callApiTimes_; }
    void setCallApiTimes(const std::optional<std::vector<int64_t>>& v) { callApiTimes_ = v; }
    const std::optional<std::string>& updateVersion() const { return updateVersion_; }
    void setUpdateVersion(const std::optional<std::string>& v) { updateVersion_ = v; }
    int64_t noticeType() const { return noticeType_; }
    void setNoticeType(int64_t v) { noticeType_ = v; }
    bool isNewNotice() const { return isNewNotice_; }
    void setIsNewNotice(bool v) { isNewNotice_ = v; }

    // Seconds since 1970.
    double startTime() const { return startT_ / 1000; }
    double endTime() const { return endT_ / 1000; }
    bool isUpdateNotice() const { return noticeType_ == 2 || noticeType_ == 4; }
    bool forceUpdate() const { return updateCondition_ && *updateCondition_ == 1; }
    bool popupNewDrive() const { return isNewDrive_ && *isNewDrive_ == 1; }
    // "<noticeUuid>-<updateTime>", the time in its shortest round-trip form with a fraction.
    std::string readId() const;
    std::string noticeDetailUrl() const;
    // The shortest decimal text that reads back as the value, ".0" after whole values.
    static std::string shortestDecimal(double value);

private:
    KQNoticeModel() = default;
    std::string noticeUuid_;
    std::optional<std::string> title_;
    std::string detailUrl_;
    std::optional<std::string> downloadLinkUrl_;
    std::optional<std::string> downloadLinkUrlBackup_;
    double startT_ = 0;
    double endT_ = 0;
    double updateTime_ = 0;
    std::optional<std::string> popupContent_;
    KQNoticePopupType popupType_ = KQNoticePopupType::KQNoticePopupTypeNone;
    int64_t activeStatus_ = 0;
    int64_t processStatus_ = 0;
    double curServerTime_ = 0;
    std::optional<std::vector<int64_t>> callApiTimes_;
    std::optional<std::string> updateVersion_;
    int64_t noticeType_ = 0;
    std::optional<int64_t> updateCondition_;
    std::optional<int64_t> isNewDrive_;
    bool isNewNotice_ = false;
};
