#include "app/api/KQSharedListDetail.h"

#include "app/api/ModelCoder.h"

KQSharedListDetail KQSharedListDetail::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQSharedListDetail m;
    m.resourceKey_ = r.string("resourceKey");
    m.resourceType_ = r.string("resourceType");
    m.resourcePath_ = r.string("resourcePath");
    m.resourceNo_ = r.uint64("resourceNo");
    m.isProtected_ = r.boolean("isProtected");
    m.isNew_ = r.boolean("isNew");
    m.isUpdated_ = r.boolean("isUpdated");
    m.inviteDate_ = r.uint64("inviteDate");
    m.updateDate_ = r.uint64("updateDate");
    m.childFolderCount_ = r.uint64("childFolderCount");
    m.memberShare_ = r.model<KQSharedListShare>("memberShare");
    m.resourceLocation_ = r.int64("resourceLocation");
    return m;
}

std::optional<KQSharedListDetail> KQSharedListDetail::decode(const nlohmann::json& json) { return ModelCoder::decode<KQSharedListDetail>(json); }
