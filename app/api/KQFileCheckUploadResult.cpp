/*
 * Reads the upload check's answer from JSON into a read-only object. It only decodes: there is no
 * encoder, and the upload address parts are stored separately, without being joined or checked
 * here.
 */
#include "app/api/KQFileCheckUploadResult.h"

#include "app/api/ModelCoder.h"

KQFileCheckUploadResult KQFileCheckUploadResult::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFileCheckUploadResult m;
    m.fileId_ = r.string("fileId");
    m.offset_ = r.int64("offset");
    m.uploadUrl_ = r.string("uploadUrl");
    m.uploadPath_ = r.string("uploadPath");
    m.uploadQuery_ = r.string("uploadQuery");
    return m;
}

std::optional<KQFileCheckUploadResult> KQFileCheckUploadResult::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFileCheckUploadResult>(json); }
