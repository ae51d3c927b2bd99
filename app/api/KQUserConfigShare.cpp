/*
 * Decodes three required share limits and writes them back as JSON or a dictionary.
 */
#include "app/api/KQUserConfigShare.h"

#include "app/api/ModelCoder.h"

KQUserConfigShare KQUserConfigShare::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQUserConfigShare m;
    // The limits are stored as decoded, with no range check here, so callers decide how to treat
    // zero or a negative number.
    m.maxShareFolderCount_ = r.int64("maxShareFolderCount");
    m.maxShareUrlCount_ = r.int64("maxShareUrlCount");
    m.maxShareUserCount_ = r.int64("maxShareUserCount");
    return m;
}

std::optional<KQUserConfigShare> KQUserConfigShare::decode(const nlohmann::json& json) { return ModelCoder::decode<KQUserConfigShare>(json); }

// A limit of 0 is a plain integer, not an empty optional, so its key is still written.
nlohmann::ordered_json KQUserConfigShare::encode() const {
    ModelCoder::Writer w;
    w.put("maxShareFolderCount", maxShareFolderCount_);
    w.put("maxShareUrlCount", maxShareUrlCount_);
    w.put("maxShareUserCount", maxShareUserCount_);
    return w.take();
}

std::optional<platform::Value::Dictionary> KQUserConfigShare::dictionary() const { return ModelCoder::dictionary(encode()); }
