#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"

// The signed-in user's drive options. Immutable; decoded strictly (see ModelCoder).
class KQUserConfigDrive {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQUserConfigDrive decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQUserConfigDrive> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    bool isReadOnly() const { return isReadOnly_; }
    bool useRevision() const { return useRevision_; }
    bool sendFolderShareNotification() const { return sendFolderShareNotification_; }
    bool sendFileLockNotification() const { return sendFileLockNotification_; }
    bool sendCommentNotification() const { return sendCommentNotification_; }
    bool sendMentionNotification() const { return sendMentionNotification_; }
    bool isDriveAdministrator() const { return isDriveAdministrator_; }
    const std::string& storage() const { return storage_; }

private:
    KQUserConfigDrive() = default;
    bool isReadOnly_ = false;
    bool useRevision_ = false;
    bool sendFolderShareNotification_ = false;
    bool sendFileLockNotification_ = false;
    bool sendCommentNotification_ = false;
    bool sendMentionNotification_ = false;
    bool isDriveAdministrator_ = false;
    std::string storage_;
};
