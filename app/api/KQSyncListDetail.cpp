/*
 * Decodes one entry of KQSyncList's "list"; all six values are required.
 */
#include "app/api/KQSyncListDetail.h"

#include "app/api/ModelCoder.h"

KQSyncListDetail KQSyncListDetail::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQSyncListDetail m;
    m.syncNo_ = r.uint64("syncNo");
    m.localPathKey_ = r.string("localPathKey");
    m.resourceKey_ = r.string("resourceKey");
    m.autoSync_ = r.boolean("autoSync");
    m.updateDate_ = r.uint64("updateDate");
    // Read as signed, while syncNo and updateDate are unsigned, so keep the Reader call matched to
    // the field's type.
    m.resourceLocation_ = r.int64("resourceLocation");
    return m;
}

std::optional<KQSyncListDetail> KQSyncListDetail::decode(const nlohmann::json& json) { return ModelCoder::decode<KQSyncListDetail>(json); }
