#include "app/api/KQSharedList.h"

#include "app/api/KQModelCoder.h"

KQSharedList KQSharedList::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    KQModelCoder::Reader r(json, path);
    KQSharedList m;
    m.totalCount_ = r.uint64("totalCount");
    m.list_ = r.models<KQSharedListDetail>("list");
    return m;
}

std::optional<KQSharedList> KQSharedList::decode(const nlohmann::json& json) { return KQModelCoder::decode<KQSharedList>(json); }
