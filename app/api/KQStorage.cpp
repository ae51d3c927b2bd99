#include "app/api/KQStorage.h"

#include "app/api/ModelCoder.h"

KQStorage KQStorage::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQStorage m;
    m.totalQuota_ = r.int64("totalQuota");
    m.usedQuota_ = r.int64("usedQuota");
    m.unusedQuota_ = r.int64("unusedQuota");
    m.fileMaxSize_ = r.int64("fileMaxSize");
    m.waste_ = r.model<KQStorageWaste>("waste");
    return m;
}

std::optional<KQStorage> KQStorage::decode(const nlohmann::json& json) { return ModelCoder::decode<KQStorage>(json); }
