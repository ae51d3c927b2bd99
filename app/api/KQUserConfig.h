#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQDomainSetting.h"
#include "app/api/KQUserConfigDetail.h"
#include "app/api/KQUserConfigDrive.h"
#include "app/api/KQUserConfigServiceFuntion.h"
#include "platform/foundation/Value.h"

// The signed-in user's configuration, decoded from the whole answer of the current-user
// request (not from an answer wrapper). Immutable; decoded strictly (see ModelCoder).
class KQUserConfig {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQUserConfig decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQUserConfig> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    const std::string& userId() const { return userId_; }
    const std::optional<std::string>& userName() const { return userName_; }
    const std::optional<std::string>& userEmail() const { return userEmail_; }
    int64_t tenantId() const { return tenantId_; }
    int64_t domainId() const { return domainId_; }
    const std::string& locale() const { return locale_; }
    const std::optional<std::string>& timeZone() const { return timeZone_; }
    const std::optional<std::string>& gnbReloadTime() const { return gnbReloadTime_; }
    int64_t resourceLocation() const { return resourceLocation_; }
    bool isDomainAdministrator() const { return isDomainAdministrator_; }
    const std::optional<KQUserConfigDetail>& userDetail() const { return userDetail_; }
    const std::optional<KQUserConfigDrive>& drive() const { return drive_; }
    const std::optional<std::vector<int64_t>>& accessibleResourceLocations() const { return accessibleResourceLocations_; }
    const std::optional<KQDomainSetting>& domainSetting() const { return domainSetting_; }
    const std::optional<KQUserConfigServiceFuntion>& serviceFunction() const { return serviceFunction_; }

private:
    KQUserConfig() = default;
    std::string userId_;
    std::optional<std::string> userName_;
    std::optional<std::string> userEmail_;
    int64_t tenantId_ = 0;
    int64_t domainId_ = 0;
    std::string locale_;
    std::optional<std::string> timeZone_;
    std::optional<std::string> gnbReloadTime_;
    int64_t resourceLocation_ = 0;
    bool isDomainAdministrator_ = false;
    std::optional<KQUserConfigDetail> userDetail_;
    std::optional<KQUserConfigDrive> drive_;
    std::optional<std::vector<int64_t>> accessibleResourceLocations_;
    std::optional<KQDomainSetting> domainSetting_;
    std::optional<KQUserConfigServiceFuntion> serviceFunction_;
};
