/*
 * Decodes the drive options and writes them back under the same keys. No value is optional, so a
 * decoded object has all eight set from the JSON.
 */
#include "app/api/KQUserConfigDrive.h"

#include "app/api/ModelCoder.h"

KQUserConfigDrive KQUserConfigDrive::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQUserConfigDrive m;
    // The false defaults in the class never stand in for a missing flag: each one is assigned here
    // from a required read.
    m.isReadOnly_ = r.boolean("isReadOnly");
    m.useRevision_ = r.boolean("useRevision");
    m.sendFolderShareNotification_ = r.boolean("sendFolderShareNotification");
    m.sendFileLockNotification_ = r.boolean("sendFileLockNotification");
    m.sendCommentNotification_ = r.boolean("sendCommentNotification");
    m.sendMentionNotification_ = r.boolean("sendMentionNotification");
    m.isDriveAdministrator_ = r.boolean("isDriveAdministrator");
    // Kept as text, the one value here that is not a flag.
    m.storage_ = r.string("storage");
    return m;
}

std::optional<KQUserConfigDrive> KQUserConfigDrive::decode(const nlohmann::json& json) { return ModelCoder::decode<KQUserConfigDrive>(json); }

// With no optionals to leave out, the output has the same eight keys whatever the values; a false
// flag is written as false.
nlohmann::ordered_json KQUserConfigDrive::encode() const {
    ModelCoder::Writer w;
    w.put("isReadOnly", isReadOnly_);
    w.put("useRevision", useRevision_);
    w.put("sendFolderShareNotification", sendFolderShareNotification_);
    w.put("sendFileLockNotification", sendFileLockNotification_);
    w.put("sendCommentNotification", sendCommentNotification_);
    w.put("sendMentionNotification", sendMentionNotification_);
    w.put("isDriveAdministrator", isDriveAdministrator_);
    w.put("storage", storage_);
    return w.take();
}

std::optional<platform::Value::Dictionary> KQUserConfigDrive::dictionary() const { return ModelCoder::dictionary(encode()); }
