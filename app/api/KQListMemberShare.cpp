#include "app/api/KQListMemberShare.h"

#include "app/api/ModelCoder.h"

KQListMemberShare KQListMemberShare::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQListMemberShare m;
    m.shareNo_ = r.uint64("shareNo");
    m.ownership_ = r.string("ownership");
    m.ownerId_ = r.string("ownerId");
    m.commentCount_ = r.optUInt64("commentCount");
    m.shareUserCount_ = r.uint64("shareUserCount");
    m.isRoot_ = r.optBoolean("isRoot");
    m.permissionId_ = r.optString("permissionId");
    m.groupFolderType_ = r.optString("groupFolderType");
    m.permissionFolderNo_ = r.optUInt64("permissionFolderNo");
    return m;
}

std::optional<KQListMemberShare> KQListMemberShare::decode(const nlohmann::json& json) { return ModelCoder::decode<KQListMemberShare>(json); }

nlohmann::ordered_json KQListMemberShare::encode() const {
    ModelCoder::Writer w;
    w.put("shareNo", shareNo_);
    w.put("ownership", ownership_);
    w.put("ownerId", ownerId_);
    w.put("commentCount", commentCount_);
    w.put("shareUserCount", shareUserCount_);
    w.put("isRoot", isRoot_);
    w.put("permissionId", permissionId_);
    w.put("groupFolderType", groupFolderType_);
    w.put("permissionFolderNo", permissionFolderNo_);
    return w.take();
}

std::optional<platform::Value::Dictionary> KQListMemberShare::dictionary() const { return ModelCoder::dictionary(encode()); }
