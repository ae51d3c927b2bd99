#include "app/api/KQFileUploadResult.h"

#include "app/api/KQModelCoder.h"

KQFileUploadResult KQFileUploadResult::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    KQModelCoder::Reader r(json, path);
    KQFileUploadResult m;
    m.resourceCid_ = r.string("resourceCid");
    m.InjectionUploaded_ = r.string("InjectionUploaded");
    m.accessKey_ = r.string("accessKey");
    m.streamLength_ = r.int64("streamLength");
    m.resourceSize_ = r.int64("resourceSize");
    return m;
}

std::optional<KQFileUploadResult> KQFileUploadResult::decode(const nlohmann::json& json) { return KQModelCoder::decode<KQFileUploadResult>(json); }
