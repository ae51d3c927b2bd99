/*
 * Reads four required switches from JSON into a link setting and writes them back under the same
 * keys, either as ordered JSON or as a dictionary built from that JSON.
 */
#include "app/api/KQDomainLinkSetting.h"

#include "app/api/ModelCoder.h"

KQDomainLinkSetting KQDomainLinkSetting::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQDomainLinkSetting m;
    m.useOfficeLink_ = r.boolean("useOfficeLink");
    m.useSecurityLink_ = r.boolean("useSecurityLink");
    m.usePublicLink_ = r.boolean("usePublicLink");
    m.usePasswordLink_ = r.boolean("usePasswordLink");
    return m;
}

std::optional<KQDomainLinkSetting> KQDomainLinkSetting::decode(const nlohmann::json& json) { return ModelCoder::decode<KQDomainLinkSetting>(json); }

nlohmann::ordered_json KQDomainLinkSetting::encode() const {
    ModelCoder::Writer w;
    w.put("useOfficeLink", useOfficeLink_);
    w.put("useSecurityLink", useSecurityLink_);
    w.put("usePublicLink", usePublicLink_);
    w.put("usePasswordLink", usePasswordLink_);
    return w.take();
}

// Built from a fresh encode() on each call, so a key added there reaches the dictionary without a
// change here.
std::optional<platform::Value::Dictionary> KQDomainLinkSetting::dictionary() const { return ModelCoder::dictionary(encode()); }
