/*
 * Turns one link-recipient object from JSON into an immutable value and back, with ModelCoder
 * doing the reading and writing and the dictionary form built from encode's output.
 */
#include "app/api/SecurityLinkMembers.h"

#include "app/api/ModelCoder.h"

SecurityLinkMembers SecurityLinkMembers::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    SecurityLinkMembers m;
    m.linkUrl_ = r.string("linkUrl");
    // Read as optional: a recipient without an email still decodes, leaving email_ empty.
    m.email_ = r.optString("email");
    return m;
}

std::optional<SecurityLinkMembers> SecurityLinkMembers::decode(const nlohmann::json& json) { return ModelCoder::decode<SecurityLinkMembers>(json); }

nlohmann::ordered_json SecurityLinkMembers::encode() const {
    ModelCoder::Writer w;
    w.put("linkUrl", linkUrl_);
    w.put("email", email_);
    return w.take();
}

std::optional<platform::Value::Dictionary> SecurityLinkMembers::dictionary() const { return ModelCoder::dictionary(encode()); }
