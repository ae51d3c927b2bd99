/*
 * Translates one file item between its JSON form and a typed object. Decoding fills a local object
 * through a ModelCoder reader and returns it only when every field has been read; encoding writes
 * the same keys in the same order. The choice between a required and an optional reader here must
 * agree with the member's type in the header.
 */
#include "app/api/KQFile.h"

#include "app/api/ModelCoder.h"

// An exception from any reader call leaves this function before the return, so a caller never
// receives a half-filled item.
KQFile KQFile::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFile m;
    m.fileId_ = r.string("fileId");
    m.parentFileId_ = r.string("parentFileId");
    m.domainId_ = r.int64("domainId");
    m.fileName_ = r.string("fileName");
    m.parentFileName_ = r.optString("parentFileName");
    m.fileSize_ = r.int64("fileSize");
    m.fileType_ = r.string("fileType");
    m.childFolderCount_ = r.int64("childFolderCount");
    m.hasComments_ = r.boolean("hasComments");
    m.hasExif_ = r.boolean("hasExif");
    m.hasThumbnail_ = r.boolean("hasThumbnail");
    m.hasPermission_ = r.boolean("hasPermission");
    // Kept optional so that an absent value stays distinct from a 0 that was sent.
    m.permissionField_ = r.optInt64("permissionField");
    m.permissionType_ = r.string("permissionType");
    m.resourceLocation_ = r.int64("resourceLocation");
    m.statuses_ = r.optStrings("statuses");
    m.createdTime_ = r.string("createdTime");
    m.modifiedTime_ = r.string("modifiedTime");
    m.updateUser_ = r.string("updateUser");
    m.downloadUrl_ = r.optString("downloadUrl");
    m.driveType_ = r.string("driveType");
    m.shareDriveId_ = r.optString("shareDriveId");
    m.collaboDriveId_ = r.optString("collaboDriveId");
    m.collaboDriveType_ = r.optString("collaboDriveType");
    m.shared_ = r.boolean("shared");
    m.hasLink_ = r.boolean("hasLink");
    m.isRoot_ = r.boolean("isRoot");
    m.storage_ = r.string("storage");
    return m;
}

std::optional<KQFile> KQFile::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFile>(json); }

// The ordered JSON type keeps insertion order, so the order of these calls is the order of the
// keys. When downloadUrl is empty, updateUser is followed directly by driveType; with all seven
// optionals empty, 21 of the 28 keys remain.
nlohmann::ordered_json KQFile::encode() const {
    ModelCoder::Writer w;
    w.put("fileId", fileId_);
    w.put("parentFileId", parentFileId_);
    w.put("domainId", domainId_);
    w.put("fileName", fileName_);
    w.put("parentFileName", parentFileName_);
    w.put("fileSize", fileSize_);
    w.put("fileType", fileType_);
    w.put("childFolderCount", childFolderCount_);
    w.put("hasComments", hasComments_);
    w.put("hasExif", hasExif_);
    w.put("hasThumbnail", hasThumbnail_);
    w.put("hasPermission", hasPermission_);
    w.put("permissionField", permissionField_);
    w.put("permissionType", permissionType_);
    w.put("resourceLocation", resourceLocation_);
    w.put("statuses", statuses_);
    w.put("createdTime", createdTime_);
    w.put("modifiedTime", modifiedTime_);
    w.put("updateUser", updateUser_);
    w.put("downloadUrl", downloadUrl_);
    w.put("driveType", driveType_);
    w.put("shareDriveId", shareDriveId_);
    w.put("collaboDriveId", collaboDriveId_);
    w.put("collaboDriveType", collaboDriveType_);
    w.put("shared", shared_);
    w.put("hasLink", hasLink_);
    w.put("isRoot", isRoot_);
    w.put("storage", storage_);
    return w.take();
}

// Each call encodes the whole item again; keep the result when several values are needed from it.
std::optional<platform::Value::Dictionary> KQFile::dictionary() const { return ModelCoder::dictionary(encode()); }
