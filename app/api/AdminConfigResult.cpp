/*
 * Fills one function-authority record from a JSON object through ModelCoder's reader; decode is
 * the variant that returns an optional instead of the bare record.
 */
#include "app/api/AdminConfigResult.h"

#include "app/api/ModelCoder.h"

AdminConfigResult AdminConfigResult::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    AdminConfigResult m;
    m.functionAuth_ = r.boolean("functionAuth");
    m.functionCode_ = r.string("functionCode");
    m.userIdNo_ = r.string("userIdNo");
    return m;
}

std::optional<AdminConfigResult> AdminConfigResult::decode(const nlohmann::json& json) {
    return ModelCoder::decode<AdminConfigResult>(json);
}
