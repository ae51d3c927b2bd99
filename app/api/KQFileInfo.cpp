/*
 * Converts the full record of a file or folder between JSON and a typed object, including its
 * optional link and member sharing records. One function reads each key into a local object and
 * another writes the same keys back in the same order; the dictionary form is built on the written
 * JSON. Changing a key on one side only would break the round trip.
 */
#include "app/api/KQFileInfo.h"

#include "app/api/ModelCoder.h"

KQFileInfo KQFileInfo::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFileInfo m;
    m.resourceKey_ = r.string("resourceKey");
    m.resourcePath_ = r.string("resourcePath");
    m.resourceNo_ = r.int64("resourceNo");
    m.resourceType_ = r.string("resourceType");
    m.fileType_ = r.string("fileType");
    m.resourceSize_ = r.int64("resourceSize");
    // The three dates are integers here, whereas KQFile reads its times as strings, so values
    // cannot be passed between the two models without conversion.
    m.createDate_ = r.int64("createDate");
    m.updateDate_ = r.int64("updateDate");
    m.accessDate_ = r.int64("accessDate");
    // Optional in this model although KQFile requires a key of the same name; code that handles
    // both must allow for a missing user here.
    m.updateUser_ = r.optString("updateUser");
    m.storage_ = r.string("storage");
    m.downloadUrl_ = r.optString("downloadUrl");
    m.resourceLocation_ = r.int64("resourceLocation");
    m.copyright_ = r.string("copyright");
    m.folderType_ = r.string("folderType");
    m.totalFolderCount_ = r.int64("totalFolderCount");
    m.totalFileCount_ = r.int64("totalFileCount");
    m.parentKey_ = r.optString("parentKey");
    m.isLocked_ = r.boolean("isLocked");
    m.isProtected_ = r.boolean("isProtected");
    m.virus_ = r.string("virus");
    m.isThumbnail_ = r.boolean("isThumbnail");
    m.isUploaded_ = r.boolean("isUploaded");
    m.isPasswordLocked_ = r.boolean("isPasswordLocked");
    m.isExif_ = r.boolean("isExif");
    m.linkShare_ = r.optModel<KQListLinkShare>("linkShare");
    m.memberShare_ = r.optModel<KQListMemberShare>("memberShare");
    return m;
}

std::optional<KQFileInfo> KQFileInfo::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFileInfo>(json); }

// With all five optionals empty, 22 of the 27 keys are written and isExif is the last one, because
// both sharing records come at the end.
nlohmann::ordered_json KQFileInfo::encode() const {
    ModelCoder::Writer w;
    w.put("resourceKey", resourceKey_);
    w.put("resourcePath", resourcePath_);
    w.put("resourceNo", resourceNo_);
    w.put("resourceType", resourceType_);
    w.put("fileType", fileType_);
    w.put("resourceSize", resourceSize_);
    w.put("createDate", createDate_);
    w.put("updateDate", updateDate_);
    w.put("accessDate", accessDate_);
    w.put("updateUser", updateUser_);
    w.put("storage", storage_);
    w.put("downloadUrl", downloadUrl_);
    w.put("resourceLocation", resourceLocation_);
    w.put("copyright", copyright_);
    w.put("folderType", folderType_);
    w.put("totalFolderCount", totalFolderCount_);
    w.put("totalFileCount", totalFileCount_);
    w.put("parentKey", parentKey_);
    w.put("isLocked", isLocked_);
    w.put("isProtected", isProtected_);
    w.put("virus", virus_);
    w.put("isThumbnail", isThumbnail_);
    w.put("isUploaded", isUploaded_);
    w.put("isPasswordLocked", isPasswordLocked_);
    w.put("isExif", isExif_);
    // The sharing records are model objects, so they use putModel, matching optModel on the
    // reading side.
    w.putModel("linkShare", linkShare_);
    w.putModel("memberShare", memberShare_);
    return w.take();
}

// The sharing records are included too, since the conversion starts from the complete encoded
// object.
std::optional<platform::Value::Dictionary> KQFileInfo::dictionary() const { return ModelCoder::dictionary(encode()); }
