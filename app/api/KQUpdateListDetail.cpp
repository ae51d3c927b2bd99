/*
 * Decodes one entry of KQUpdateList's "updateList" from a JSON object.
 */
#include "app/api/KQUpdateListDetail.h"

#include "app/api/ModelCoder.h"

KQUpdateListDetail KQUpdateListDetail::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQUpdateListDetail m;
    m.resourceKey_ = r.string("resourceKey");
    m.ownerId_ = r.string("ownerId");
    m.shareNo_ = r.int64("shareNo");
    // The only optional value here, though KQSyncListDetail and KQUserConfig require the same key;
    // callers must test it before use.
    m.resourceLocation_ = r.optInt64("resourceLocation");
    m.resourceNo_ = r.uint64("resourceNo");
    m.resourceName_ = r.string("resourceName");
    m.updateDate_ = r.uint64("updateDate");
    m.createDate_ = r.uint64("createDate");
    return m;
}

std::optional<KQUpdateListDetail> KQUpdateListDetail::decode(const nlohmann::json& json) { return ModelCoder::decode<KQUpdateListDetail>(json); }
