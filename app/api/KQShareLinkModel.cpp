#include "app/api/KQShareLinkModel.h"

#include "app/api/ModelCoder.h"

KQShareLinkModel KQShareLinkModel::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQShareLinkModel m;
    m.rootFileId_ = r.string("rootFileId");
    m.fileName_ = r.string("fileName");
    m.linkType_ = r.optString("linkType");
    m.useDownload_ = r.optBoolean("useDownload");
    m.permissionType_ = r.optString("permissionType");
    m.linkPermissionType_ = r.optString("linkPermissionType");
    m.storage_ = r.string("storage");
    m.linkUrl_ = r.optString("linkUrl");
    m.expireTime_ = r.optString("expireTime");
    m.securityLinkMembers_ = r.optModels<SecurityLinkMembers>("securityLinkMembers");
    return m;
}

std::optional<KQShareLinkModel> KQShareLinkModel::decode(const nlohmann::json& json) { return ModelCoder::decode<KQShareLinkModel>(json); }

nlohmann::ordered_json KQShareLinkModel::encode() const {
    ModelCoder::Writer w;
    w.put("rootFileId", rootFileId_);
    w.put("fileName", fileName_);
    w.put("linkType", linkType_);
    w.put("useDownload", useDownload_);
    w.put("permissionType", permissionType_);
    w.put("linkPermissionType", linkPermissionType_);
    w.put("storage", storage_);
    w.put("linkUrl", linkUrl_);
    w.put("expireTime", expireTime_);
    w.putModels("securityLinkMembers", securityLinkMembers_);
    return w.take();
}

std::optional<platform::Value::Dictionary> KQShareLinkModel::dictionary() const { return ModelCoder::dictionary(encode()); }
