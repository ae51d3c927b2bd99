/*
 * Turns one client's JSON object into a model and hands the entries under "list" to
 * KQSyncListDetail.
 */
#include "app/api/KQSyncList.h"

#include "app/api/ModelCoder.h"

KQSyncList KQSyncList::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQSyncList m;
    m.clientHost_ = r.string("clientHost");
    m.clientIp_ = r.string("clientIp");
    m.clientKey_ = r.string("clientKey");
    // May stay empty, unlike the updateDate of a KQSyncListDetail entry, which is required.
    m.updateDate_ = r.optUInt64("updateDate");
    m.list_ = r.models<KQSyncListDetail>("list");
    return m;
}

std::optional<KQSyncList> KQSyncList::decode(const nlohmann::json& json) { return ModelCoder::decode<KQSyncList>(json); }
