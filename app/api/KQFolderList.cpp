/*
 * Converts a page of child folders to and from JSON, delegating each folder to KQFolderInfo.
 */
#include "app/api/KQFolderList.h"

#include "app/api/ModelCoder.h"

KQFolderList KQFolderList::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFolderList m;
    m.count_ = r.int64("count");
    // Unlike the file list in KQFileListResult, this list is optional. No list and an empty list
    // are different results, so check for a value before iterating.
    m.folderList_ = r.optModels<KQFolderInfo>("folderList");
    m.storage_ = r.string("storage");
    return m;
}

std::optional<KQFolderList> KQFolderList::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFolderList>(json); }

nlohmann::ordered_json KQFolderList::encode() const {
    ModelCoder::Writer w;
    w.put("count", count_);
    w.putModels("folderList", folderList_);
    w.put("storage", storage_);
    return w.take();
}

std::optional<platform::Value::Dictionary> KQFolderList::dictionary() const { return ModelCoder::dictionary(encode()); }
