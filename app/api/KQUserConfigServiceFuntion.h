#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"

// The services and functions switched on for the user. Immutable; decoded strictly (see ModelCoder).
class KQUserConfigServiceFuntion {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQUserConfigServiceFuntion decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQUserConfigServiceFuntion> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    const std::optional<std::vector<std::string>>& onServices() const { return onServices_; }
    const std::optional<std::vector<std::string>>& onServiceDetails() const { return onServiceDetails_; }
    const std::optional<std::vector<std::string>>& onFunctionCodes() const { return onFunctionCodes_; }
    const std::optional<std::vector<std::string>>& functionValues() const { return functionValues_; }
    bool usePrivateFolder() const { return usePrivateFolder_; }
    bool useExternalGroupFileTransfer() const { return useExternalGroupFileTransfer_; }
    bool useMobileDownload() const { return useMobileDownload_; }
    bool useMobileUpload() const { return useMobileUpload_; }

private:
    KQUserConfigServiceFuntion() = default;
    std::optional<std::vector<std::string>> onServices_;
    std::optional<std::vector<std::string>> onServiceDetails_;
    std::optional<std::vector<std::string>> onFunctionCodes_;
    std::optional<std::vector<std::string>> functionValues_;
    bool usePrivateFolder_ = false;
    bool useExternalGroupFileTransfer_ = false;
    bool useMobileDownload_ = false;
    bool useMobileUpload_ = false;
};
