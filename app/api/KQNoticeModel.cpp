#include "app/api/KQNoticeModel.h"

#include <cstdio>
#include <cstdlib>

#include "app/api/ModelCoder.h"
#include "app/core/KQDevice.h"

KQNoticeModel KQNoticeModel::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQNoticeModel m;
    m.noticeUuid_ = r.string("noticeUuid");
    m.title_ = r.optString("title");
    m.detailUrl_ = r.string("detailUrl");
    m.downloadLinkUrl_ = r.optString("downloadLinkUrl");
    m.downloadLinkUrlBackup_ = r.optString("downloadLinkUrlBackup");
    m.startT_ = r.number("startTime");
    m.endT_ = r.number("endTime");
    m.updateTime_ = r.number("updateTime");
    m.popupContent_ = r.optString("popupContent");
    const int64_t popup = r.int64("popupType");
    if (popup < 0 || popup > 2) throw ModelCoder::mismatch(path.empty() ? "popupType" : path + ".popupType", "a popup type");
    m.popupType_ = static_cast<KQNoticePopupType>(popup);
    m.activeStatus_ = r.int64("activeStatus");
    m.processStatus_ = r.int64("processStatus");
    m.curServerTime_ = r.number("curServerTime");
    if (json.contains("callApiTimes") && !json["callApiTimes"].is_null()) {
        const auto& times = json["callApiTimes"];
        if (!times.is_array()) throw ModelCoder::mismatch("callApiTimes", "an array");
        std::vector<int64_t> out;
        for (const auto& t : times) {
            if (!t.is_number_integer()) throw ModelCoder::mismatch("callApiTimes", "an integer");
            out.push_back(t.get<int64_t>());
        }
        m.callApiTimes_ = std::move(out);
    }
    m.updateVersion_ = r.optString("updateVersion");
    m.noticeType_ = r.int64("noticeType");
    m.updateCondition_ = r.optInt64("updateCondition");
    m.isNewDrive_ = r.optInt64("isNewDrive");
    return m;
}

std::optional<KQNoticeModel> KQNoticeModel::decode(const nlohmann::json& json) {
    return ModelCoder::decode<KQNoticeModel>(json);
}

std::string KQNoticeModel::shortestDecimal(double value) {
    char buffer[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) break;
    }
    std::string text = buffer;
    // Exponent forms are written out in full, as the decimal text is.
    if (text.find_first_of("eE") != std::string::npos) {
        std::snprintf(buffer, sizeof buffer, "%.1f", value);
        text = buffer;
    }
    if (text.find('.') == std::string::npos && text.find_first_of("ni") == std::string::npos) text += ".0";
    return text;
}

std::string KQNoticeModel::readId() const { return noticeUuid_ + "-" + shortestDecimal(updateTime_); }

std::string KQNoticeModel::noticeDetailUrl() const {
    std::string language = KQDevice::sharedDevice().systemLanguage();
    const auto cut = language.find_first_of("_-");
    if (cut != std::string::npos) language = language.substr(0, cut);
    return detailUrl_ + "?noticeUuid=" + noticeUuid_ + "&language=" + language + "&os=dmac";
}
