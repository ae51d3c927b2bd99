/*
 * Decodes the profile and writes it back under the same keys. Its eight texts are optional and
 * only the executive flag is required.
 */
#include "app/api/KQUserConfigDetail.h"

#include "app/api/ModelCoder.h"

KQUserConfigDetail KQUserConfigDetail::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQUserConfigDetail m;
    m.name_ = r.optString("name");
    m.department_ = r.optString("department");
    m.position_ = r.optString("position");
    m.company_ = r.optString("company");
    m.profileImage_ = r.optString("profileImage");
    m.level_ = r.optString("level");
    m.i18nName_ = r.optString("i18nName");
    m.nickName_ = r.optString("nickName");
    // An object holding just "executive": true is enough to decode: the eight texts stay empty,
    // and encode() then gives back that one key.
    m.executive_ = r.boolean("executive");
    return m;
}

std::optional<KQUserConfigDetail> KQUserConfigDetail::decode(const nlohmann::json& json) { return ModelCoder::decode<KQUserConfigDetail>(json); }

// Each key must match the one read in decodeOrThrow, or the value is lost when the output is
// decoded again.
nlohmann::ordered_json KQUserConfigDetail::encode() const {
    ModelCoder::Writer w;
    w.put("name", name_);
    w.put("department", department_);
    w.put("position", position_);
    w.put("company", company_);
    w.put("profileImage", profileImage_);
    w.put("level", level_);
    w.put("i18nName", i18nName_);
    w.put("nickName", nickName_);
    w.put("executive", executive_);
    return w.take();
}

std::optional<platform::Value::Dictionary> KQUserConfigDetail::dictionary() const { return ModelCoder::dictionary(encode()); }
