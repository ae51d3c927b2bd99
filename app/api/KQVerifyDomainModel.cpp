/*
 * Builds the domain answer from two required string members; a numeric returnCode is refused as a
 * type mismatch, which decode turns into none.
 */
#include "app/api/KQVerifyDomainModel.h"

#include "app/api/ModelCoder.h"

KQVerifyDomainModel KQVerifyDomainModel::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQVerifyDomainModel m;
    m.returnCode_ = r.string("returnCode");
    m.returnMessage_ = r.string("returnMessage");
    return m;
}

std::optional<KQVerifyDomainModel> KQVerifyDomainModel::decode(const nlohmann::json& json) {
    return ModelCoder::decode<KQVerifyDomainModel>(json);
}
