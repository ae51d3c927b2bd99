/*
 * Converts the user's configuration from JSON to a model and back to ordered JSON or a platform
 * dictionary. Decoding hands the nested objects to their own model classes, and encoding writes
 * the same keys, so a new property has to be added on both sides.
 */
#include "app/api/KQUserConfig.h"

#include "app/api/ModelCoder.h"
#include "app/api/ModelIntegers.h"

KQUserConfig KQUserConfig::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    // Only members can create an empty object, as the constructor is private. A throw in any read
    // below leaves the function before m is returned, so callers get no half-filled configuration.
    KQUserConfig m;
    m.userId_ = r.string("userId");
    m.userName_ = r.optString("userName");
    m.userEmail_ = r.optString("userEmail");
    m.tenantId_ = r.int64("tenantId");
    m.domainId_ = r.int64("domainId");
    m.locale_ = r.string("locale");
    m.timeZone_ = r.optString("timeZone");
    m.gnbReloadTime_ = r.optString("gnbReloadTime");
    m.resourceLocation_ = r.int64("resourceLocation");
    m.isDomainAdministrator_ = r.boolean("isDomainAdministrator");
    m.userDetail_ = r.optModel<KQUserConfigDetail>("userDetail");
    m.drive_ = r.optModel<KQUserConfigDrive>("drive");
    // This list is not read through r, so json and path are passed again and must be the same ones
    // r was given.
    m.accessibleResourceLocations_ = ModelIntegers::optInt64s(json, path, "accessibleResourceLocations");
    m.domainSetting_ = r.optModel<KQDomainSetting>("domainSetting");
    m.serviceFunction_ = r.optModel<KQUserConfigServiceFuntion>("serviceFunction");
    return m;
}

std::optional<KQUserConfig> KQUserConfig::decode(const nlohmann::json& json) { return ModelCoder::decode<KQUserConfig>(json); }

// ordered_json keeps insertion order, so the order of these calls sets the order of the keys.
nlohmann::ordered_json KQUserConfig::encode() const {
    ModelCoder::Writer w;
    w.put("userId", userId_);
    w.put("userName", userName_);
    w.put("userEmail", userEmail_);
    w.put("tenantId", tenantId_);
    w.put("domainId", domainId_);
    w.put("locale", locale_);
    w.put("timeZone", timeZone_);
    w.put("gnbReloadTime", gnbReloadTime_);
    w.put("resourceLocation", resourceLocation_);
    w.put("isDomainAdministrator", isDomainAdministrator_);
    w.putModel("userDetail", userDetail_);
    w.putModel("drive", drive_);
    w.put("accessibleResourceLocations", accessibleResourceLocations_);
    w.putModel("domainSetting", domainSetting_);
    w.putModel("serviceFunction", serviceFunction_);
    return w.take();
}

std::optional<platform::Value::Dictionary> KQUserConfig::dictionary() const { return ModelCoder::dictionary(encode()); }
