/*
 * Reads one page of folder items from JSON, decoding each list element as its own model.
 * totalCount is stored as received and not compared with the list's length.
 */
#include "app/api/KQFileList.h"

#include "app/api/ModelCoder.h"

KQFileList KQFileList::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFileList m;
    m.resourceKey_ = r.string("resourceKey");
    m.totalCount_ = r.int64("totalCount");
    m.resourceLocation_ = r.int64("resourceLocation");
    m.list_ = r.models<KQFileListDetail>("list");
    return m;
}

std::optional<KQFileList> KQFileList::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFileList>(json); }
