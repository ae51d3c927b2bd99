#include "app/api/KQLoginDevice.h"

#include "app/api/ModelCoder.h"

KQLoginDevice KQLoginDevice::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQLoginDevice m;
    m.clientKey_ = r.string("clientKey");
    m.clientIp_ = r.string("clientIp");
    m.loginDate_ = r.int64("loginDate");
    return m;
}

std::optional<KQLoginDevice> KQLoginDevice::decode(const nlohmann::json& json) { return ModelCoder::decode<KQLoginDevice>(json); }
