/*
 * Converts the user's configuration between JSON and a model. Both keys are required, so a
 * missing, null or wrongly typed member throws from decodeOrThrow and becomes none in decode;
 * encode writes the same keys, mail first.
 */
#include "app/api/KQUserConfigUse.h"

#include "app/api/ModelCoder.h"

KQUserConfigUse KQUserConfigUse::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQUserConfigUse m;
    m.mail_ = r.boolean("mail");
    m.serviceAuth_ = r.string("serviceAuth");
    return m;
}

std::optional<KQUserConfigUse> KQUserConfigUse::decode(const nlohmann::json& json) { return ModelCoder::decode<KQUserConfigUse>(json); }

nlohmann::ordered_json KQUserConfigUse::encode() const {
    ModelCoder::Writer w;
    w.put("mail", mail_);
    w.put("serviceAuth", serviceAuth_);
    return w.take();
}

std::optional<platform::Value::Dictionary> KQUserConfigUse::dictionary() const { return ModelCoder::dictionary(encode()); }
