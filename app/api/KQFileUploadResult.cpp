/*
 * Reads an upload answer in which all five values go into plain, non-optional members.
 */
#include "app/api/KQFileUploadResult.h"

#include "app/api/ModelCoder.h"

KQFileUploadResult KQFileUploadResult::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFileUploadResult m;
    m.resourceCid_ = r.string("resourceCid");
    // JSON keys are matched case-sensitively, so the capital first letter, unlike the other keys
    // here, has to stay.
    m.InjectionUploaded_ = r.string("InjectionUploaded");
    m.accessKey_ = r.string("accessKey");
    m.streamLength_ = r.int64("streamLength");
    m.resourceSize_ = r.int64("resourceSize");
    return m;
}

std::optional<KQFileUploadResult> KQFileUploadResult::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFileUploadResult>(json); }
