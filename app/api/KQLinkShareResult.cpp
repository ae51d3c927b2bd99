/*
 * Converts link-share data to and from JSON; all three values are optional, so even a successfully
 * decoded object may hold none of them.
 */
#include "app/api/KQLinkShareResult.h"

#include "app/api/ModelCoder.h"

KQLinkShareResult KQLinkShareResult::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQLinkShareResult m;
    m.shareNo_ = r.optInt64("shareNo");
    // An optional bool has three states. Testing the optional itself asks only whether a value
    // exists, so one holding false still passes; read the contained value as well.
    m.isSecurity_ = r.optBoolean("isSecurity");
    m.linkType_ = r.optString("linkType");
    return m;
}

std::optional<KQLinkShareResult> KQLinkShareResult::decode(const nlohmann::json& json) { return ModelCoder::decode<KQLinkShareResult>(json); }

nlohmann::ordered_json KQLinkShareResult::encode() const {
    ModelCoder::Writer w;
    w.put("shareNo", shareNo_);
    w.put("isSecurity", isSecurity_);
    w.put("linkType", linkType_);
    return w.take();
}

std::optional<platform::Value::Dictionary> KQLinkShareResult::dictionary() const { return ModelCoder::dictionary(encode()); }
