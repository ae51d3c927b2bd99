/*
 * Turns one JSON object into a list entry by reading key after key through a ModelCoder::Reader
 * into a default-built object, which is then returned by value. The exception-free variant goes
 * through the shared ModelCoder template, so its caller learns that decoding failed but not which
 * key was at fault.
 */
#include "app/api/KQFileListDetail.h"

#include "app/api/ModelCoder.h"

KQFileListDetail KQFileListDetail::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFileListDetail m;
    m.resourceNo_ = r.uint64("resourceNo");
    m.resourceKey_ = r.string("resourceKey");
    m.resourcePath_ = r.string("resourcePath");
    m.resourceType_ = r.string("resourceType");
    m.resourceSize_ = r.uint64("resourceSize");
    m.createDate_ = r.uint64("createDate");
    m.updateDate_ = r.uint64("updateDate");
    m.accessDate_ = r.uint64("accessDate");
    m.folderType_ = r.string("folderType");
    m.resourceLocation_ = r.int64("resourceLocation");
    m.copyright_ = r.string("copyright");
    // Together with memberShare and linkShare, this is one of three values that may be empty after
    // a successful decode. The other reads fill plain members.
    m.updateUser_ = r.optString("updateUser");
    m.childFolderCount_ = r.int64("childFolderCount");
    m.isProtected_ = r.boolean("isProtected");
    m.virus_ = r.string("virus");
    m.isThumbnail_ = r.boolean("isThumbnail");
    m.isUploaded_ = r.boolean("isUploaded");
    m.isPasswordLocked_ = r.boolean("isPasswordLocked");
    m.isUrlLink_ = r.boolean("isUrlLink");
    m.memberShare_ = r.optModel<KQListMemberShare>("memberShare");
    m.linkShare_ = r.optModel<KQListLinkShare>("linkShare");
    m.isLocked_ = r.boolean("isLocked");
    return m;
}

std::optional<KQFileListDetail> KQFileListDetail::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFileListDetail>(json); }
