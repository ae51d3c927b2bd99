/*
 * Reads code and message as required JSON strings in that order, so when both are absent the error
 * names code; decode answers none instead.
 */
#include "app/api/KQVerifyPhoneNumberModel.h"

#include "app/api/ModelCoder.h"

KQVerifyPhoneNumberModel KQVerifyPhoneNumberModel::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQVerifyPhoneNumberModel m;
    m.code_ = r.string("code");
    m.message_ = r.string("message");
    return m;
}

std::optional<KQVerifyPhoneNumberModel> KQVerifyPhoneNumberModel::decode(const nlohmann::json& json) {
    return ModelCoder::decode<KQVerifyPhoneNumberModel>(json);
}
