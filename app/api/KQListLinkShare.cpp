#include "app/api/KQListLinkShare.h"

#include "app/api/ModelCoder.h"

KQListLinkShare KQListLinkShare::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQListLinkShare m;
    m.shareNo_ = r.uint64("shareNo");
    m.linkType_ = r.string("linkType");
    m.isSecurity_ = r.boolean("isSecurity");
    return m;
}

std::optional<KQListLinkShare> KQListLinkShare::decode(const nlohmann::json& json) { return ModelCoder::decode<KQListLinkShare>(json); }

nlohmann::ordered_json KQListLinkShare::encode() const {
    ModelCoder::Writer w;
    w.put("shareNo", shareNo_);
    w.put("linkType", linkType_);
    w.put("isSecurity", isSecurity_);
    return w.take();
}

std::optional<platform::Value::Dictionary> KQListLinkShare::dictionary() const { return ModelCoder::dictionary(encode()); }
