/*
 * Holds a company's drive settings as a read-only value whose instances start in the static
 * decoders, since the constructor is private and there are no setters. Three nested link settings
 * may be absent, while everything else is present after decoding. Callers read through the getters
 * or turn the whole object back into JSON or a dictionary.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQDomainLinkSetting.h"
#include "platform/foundation/Value.h"

// The company's drive settings. Immutable; decoded strictly (see ModelCoder).
class KQDomainSetting {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQDomainSetting decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQDomainSetting> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    // Test the optional before using it: dereferencing an empty one is undefined behaviour, while
    // value() throws std::bad_optional_access. The reference points into this object and must not
    // outlive it.
    const std::optional<KQDomainLinkSetting>& driveLink() const { return driveLink_; }
    const std::optional<KQDomainLinkSetting>& collaboDriveLink() const { return collaboDriveLink_; }
    const std::optional<KQDomainLinkSetting>& shareDriveLink() const { return shareDriveLink_; }
    int64_t maxLinkValidityPeriod() const { return maxLinkValidityPeriod_; }
    // Returned by reference without a copy; copy the vector if it has to live longer than the
    // settings object.
    const std::vector<std::string>& restrictedExtensions() const { return restrictedExtensions_; }
    int64_t revisionKeepPeriod() const { return revisionKeepPeriod_; }
    int64_t trashEmptyCycle() const { return trashEmptyCycle_; }
    bool useDrive() const { return useDrive_; }
    bool useMessage() const { return useMessage_; }
    bool useDocEditor() const { return useDocEditor_; }
    bool useOcr() const { return useOcr_; }
    bool useVideoEncoding() const { return useVideoEncoding_; }
    bool useCadViewer() const { return useCadViewer_; }
    bool useCommonStorageInUser() const { return useCommonStorageInUser_; }
    const std::string& shareDriveCreatePermission() const { return shareDriveCreatePermission_; }
    const std::string& migrationToolPermission() const { return migrationToolPermission_; }
    bool useFileComment() const { return useFileComment_; }
    bool useCustomLinkPage() const { return useCustomLinkPage_; }

private:
    // Private so that outside code cannot build a setting with nothing decoded into it.
    KQDomainSetting() = default;
    // Storing the optional by value needs the complete nested type, which is why its header is
    // included here instead of a forward declaration.
    std::optional<KQDomainLinkSetting> driveLink_;
    std::optional<KQDomainLinkSetting> collaboDriveLink_;
    std::optional<KQDomainLinkSetting> shareDriveLink_;
    // The zero and false initialisers only cover the time before decodeOrThrow assigns the
    // members. In a decoded object a 0 or false came from the JSON.
    int64_t maxLinkValidityPeriod_ = 0;
    std::vector<std::string> restrictedExtensions_;
    int64_t revisionKeepPeriod_ = 0;
    int64_t trashEmptyCycle_ = 0;
    bool useDrive_ = false;
    bool useMessage_ = false;
    bool useDocEditor_ = false;
    bool useOcr_ = false;
    bool useVideoEncoding_ = false;
    bool useCadViewer_ = false;
    bool useCommonStorageInUser_ = false;
    std::string shareDriveCreatePermission_;
    std::string migrationToolPermission_;
    bool useFileComment_ = false;
    bool useCustomLinkPage_ = false;
};
