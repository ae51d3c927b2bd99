#include "app/api/KQNoticeListResult.h"

#include "app/api/ModelCoder.h"

KQNoticeListResult KQNoticeListResult::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQNoticeListResult m;
    m.notices_ = r.models<KQNoticeModel>("notices");
    m.count_ = r.int64("count");
    return m;
}

std::optional<KQNoticeListResult> KQNoticeListResult::decode(const nlohmann::json& json) {
    return ModelCoder::decode<KQNoticeListResult>(json);
}
