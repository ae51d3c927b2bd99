#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"

// The signed-in user's profile. Immutable; decoded strictly (see ModelCoder).
class KQUserConfigDetail {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQUserConfigDetail decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQUserConfigDetail> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    const std::optional<std::string>& name() const { return name_; }
    const std::optional<std::string>& department() const { return department_; }
    const std::optional<std::string>& position() const { return position_; }
    const std::optional<std::string>& company() const { return company_; }
    const std::optional<std::string>& profileImage() const { return profileImage_; }
    const std::optional<std::string>& level() const { return level_; }
    const std::optional<std::string>& i18nName() const { return i18nName_; }
    const std::optional<std::string>& nickName() const { return nickName_; }
    bool executive() const { return executive_; }

private:
    KQUserConfigDetail() = default;
    std::optional<std::string> name_;
    std::optional<std::string> department_;
    std::optional<std::string> position_;
    std::optional<std::string> company_;
    std::optional<std::string> profileImage_;
    std::optional<std::string> level_;
    std::optional<std::string> i18nName_;
    std::optional<std::string> nickName_;
    bool executive_ = false;
};
