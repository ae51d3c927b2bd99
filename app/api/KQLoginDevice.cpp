#include "app/api/KQLoginDevice.h"

#include "app/api/KQModelCoder.h"

KQLoginDevice KQLoginDevice::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    KQModelCoder::Reader r(json, path);
    KQLoginDevice m;
    m.clientKey_ = r.string("clientKey");
    m.clientIp_ = r.string("clientIp");
    m.loginDate_ = r.int64("loginDate");
    return m;
}

std::optional<KQLoginDevice> KQLoginDevice::decode(const nlohmann::json& json) { return KQModelCoder::decode<KQLoginDevice>(json); }
