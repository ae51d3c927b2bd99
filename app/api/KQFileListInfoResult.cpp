/*
 * Converts one file entry between JSON and its typed form, in both directions. Decoding fills a
 * fresh object key by key, and encoding writes the same keys in the same order. The dictionary
 * form is built on top of the encoded JSON, so a key missing from encode is missing there too. A
 * new property therefore has to be added to the decoding, the encoding and the class.
 */
#include "app/api/KQFileListInfoResult.h"

#include "app/api/ModelCoder.h"

KQFileListInfoResult KQFileListInfoResult::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFileListInfoResult m;
    m.resourceName_ = r.string("resourceName");
    m.resourceNo_ = r.int64("resourceNo");
    m.resourceKey_ = r.string("resourceKey");
    m.parentResourceKey_ = r.string("parentResourceKey");
    // May be empty here, whereas KQFileListDetail reads the same key into a plain string.
    m.resourceType_ = r.optString("resourceType");
    m.resourceSize_ = r.int64("resourceSize");
    m.createDate_ = r.int64("createDate");
    m.updateDate_ = r.int64("updateDate");
    m.accessDate_ = r.optInt64("accessDate");
    m.copyright_ = r.string("copyright");
    m.isLocked_ = r.boolean("isLocked");
    m.virus_ = r.string("virus");
    m.isUploaded_ = r.boolean("isUploaded");
    m.linkShare_ = r.optModel<KQLinkShareResult>("linkShare");
    m.resourceLocation_ = r.int64("resourceLocation");
    m.downloadUrl_ = r.optString("downloadUrl");
    return m;
}

std::optional<KQFileListInfoResult> KQFileListInfoResult::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFileListInfoResult>(json); }

nlohmann::ordered_json KQFileListInfoResult::encode() const {
    ModelCoder::Writer w;
    // ordered_json keeps insertion order, so the sequence of these calls sets the key order of the
    // output.
    w.put("resourceName", resourceName_);
    w.put("resourceNo", resourceNo_);
    w.put("resourceKey", resourceKey_);
    w.put("parentResourceKey", parentResourceKey_);
    w.put("resourceType", resourceType_);
    w.put("resourceSize", resourceSize_);
    w.put("createDate", createDate_);
    w.put("updateDate", updateDate_);
    w.put("accessDate", accessDate_);
    w.put("copyright", copyright_);
    w.put("isLocked", isLocked_);
    w.put("virus", virus_);
    w.put("isUploaded", isUploaded_);
    w.putModel("linkShare", linkShare_);
    w.put("resourceLocation", resourceLocation_);
    w.put("downloadUrl", downloadUrl_);
    return w.take();
}

// Encodes afresh on each call, as nothing is cached; keep the result when it is needed repeatedly.
std::optional<platform::Value::Dictionary> KQFileListInfoResult::dictionary() const { return ModelCoder::dictionary(encode()); }
