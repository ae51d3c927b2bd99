/*
 * Reads the total and the group folder entries separately, without checking that totalCount
 * matches the number of entries in the list.
 */
#include "app/api/KQGroupFolderList.h"

#include "app/api/ModelCoder.h"

KQGroupFolderList KQGroupFolderList::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQGroupFolderList m;
    m.totalCount_ = r.uint64("totalCount");
    m.list_ = r.models<KQGroupFolderListDetail>("list");
    return m;
}

std::optional<KQGroupFolderList> KQGroupFolderList::decode(const nlohmann::json& json) { return ModelCoder::decode<KQGroupFolderList>(json); }
