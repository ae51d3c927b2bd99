#include "app/api/KQSharedList.h"

#include "app/api/ModelCoder.h"

KQSharedList KQSharedList::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQSharedList m;
    m.totalCount_ = r.uint64("totalCount");
    m.list_ = r.models<KQSharedListDetail>("list");
    return m;
}

std::optional<KQSharedList> KQSharedList::decode(const nlohmann::json& json) { return ModelCoder::decode<KQSharedList>(json); }
