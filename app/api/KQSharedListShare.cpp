#include "app/api/KQSharedListShare.h"

#include "app/api/ModelCoder.h"

KQSharedListShare KQSharedListShare::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQSharedListShare m;
    m.shareNo_ = r.uint64("shareNo");
    m.ownership_ = r.string("ownership");
    m.ownerId_ = r.string("ownerId");
    m.commentCount_ = r.uint64("commentCount");
    m.ownerName_ = r.string("ownerName");
    m.isRoot_ = r.boolean("isRoot");
    return m;
}

std::optional<KQSharedListShare> KQSharedListShare::decode(const nlohmann::json& json) { return ModelCoder::decode<KQSharedListShare>(json); }
