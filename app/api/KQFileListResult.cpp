/*
 * Converts a page of file entries to and from JSON, leaving the individual entries to
 * KQFileListInfoResult.
 */
#include "app/api/KQFileListResult.h"

#include "app/api/ModelCoder.h"

KQFileListResult KQFileListResult::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFileListResult m;
    // Stored as received and not compared here with the list length: a count of 120 beside 50
    // entries keeps both numbers. Loop over fileList by its own size.
    m.count_ = r.int64("count");
    m.storage_ = r.string("storage");
    m.fileList_ = r.models<KQFileListInfoResult>("fileList");
    return m;
}

std::optional<KQFileListResult> KQFileListResult::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFileListResult>(json); }

nlohmann::ordered_json KQFileListResult::encode() const {
    ModelCoder::Writer w;
    w.put("count", count_);
    w.put("storage", storage_);
    w.putModels("fileList", fileList_);
    return w.take();
}

std::optional<platform::Value::Dictionary> KQFileListResult::dictionary() const { return ModelCoder::dictionary(encode()); }
