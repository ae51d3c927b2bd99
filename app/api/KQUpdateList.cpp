/*
 * Decodes one page of changes, building its entries through KQUpdateListDetail.
 */
#include "app/api/KQUpdateList.h"

#include "app/api/ModelCoder.h"

KQUpdateList KQUpdateList::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQUpdateList m;
    // Stored as sent and not compared with the length of updateList_, so the two can differ.
    m.count_ = r.int64("count");
    m.serverBaseTime_ = r.uint64("serverBaseTime");
    m.updateList_ = r.models<KQUpdateListDetail>("updateList");
    return m;
}

std::optional<KQUpdateList> KQUpdateList::decode(const nlohmann::json& json) { return ModelCoder::decode<KQUpdateList>(json); }
