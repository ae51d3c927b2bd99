/*
 * Maps the drive settings of a company between JSON and a typed object. Reading goes through a
 * ModelCoder reader that fills a local object field by field; writing repeats the same keys in the
 * same order, and the dictionary form is derived from the written JSON. A new setting therefore
 * needs a matching line in both directions.
 */
#include "app/api/KQDomainSetting.h"

#include "app/api/ModelCoder.h"

KQDomainSetting KQDomainSetting::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQDomainSetting m;
    // The three link settings are the optional part of this object; the other fields use the
    // required readers, as their plain members have no state for "absent".
    m.driveLink_ = r.optModel<KQDomainLinkSetting>("driveLink");
    m.collaboDriveLink_ = r.optModel<KQDomainLinkSetting>("collaboDriveLink");
    m.shareDriveLink_ = r.optModel<KQDomainLinkSetting>("shareDriveLink");
    m.maxLinkValidityPeriod_ = r.int64("maxLinkValidityPeriod");
    m.restrictedExtensions_ = r.strings("restrictedExtensions");
    m.revisionKeepPeriod_ = r.int64("revisionKeepPeriod");
    m.trashEmptyCycle_ = r.int64("trashEmptyCycle");
    m.useDrive_ = r.boolean("useDrive");
    m.useMessage_ = r.boolean("useMessage");
    m.useDocEditor_ = r.boolean("useDocEditor");
    m.useOcr_ = r.boolean("useOcr");
    m.useVideoEncoding_ = r.boolean("useVideoEncoding");
    m.useCadViewer_ = r.boolean("useCadViewer");
    m.useCommonStorageInUser_ = r.boolean("useCommonStorageInUser");
    m.shareDriveCreatePermission_ = r.string("shareDriveCreatePermission");
    m.migrationToolPermission_ = r.string("migrationToolPermission");
    m.useFileComment_ = r.boolean("useFileComment");
    m.useCustomLinkPage_ = r.boolean("useCustomLinkPage");
    return m;
}

std::optional<KQDomainSetting> KQDomainSetting::decode(const nlohmann::json& json) { return ModelCoder::decode<KQDomainSetting>(json); }

nlohmann::ordered_json KQDomainSetting::encode() const {
    ModelCoder::Writer w;
    // Nested settings go through putModel rather than put. With all three empty, the output begins
    // at maxLinkValidityPeriod and holds 15 of the 18 keys.
    w.putModel("driveLink", driveLink_);
    w.putModel("collaboDriveLink", collaboDriveLink_);
    w.putModel("shareDriveLink", shareDriveLink_);
    w.put("maxLinkValidityPeriod", maxLinkValidityPeriod_);
    w.put("restrictedExtensions", restrictedExtensions_);
    w.put("revisionKeepPeriod", revisionKeepPeriod_);
    w.put("trashEmptyCycle", trashEmptyCycle_);
    w.put("useDrive", useDrive_);
    w.put("useMessage", useMessage_);
    w.put("useDocEditor", useDocEditor_);
    w.put("useOcr", useOcr_);
    w.put("useVideoEncoding", useVideoEncoding_);
    w.put("useCadViewer", useCadViewer_);
    w.put("useCommonStorageInUser", useCommonStorageInUser_);
    w.put("shareDriveCreatePermission", shareDriveCreatePermission_);
    w.put("migrationToolPermission", migrationToolPermission_);
    w.put("useFileComment", useFileComment_);
    w.put("useCustomLinkPage", useCustomLinkPage_);
    return w.take();
}

// Goes by way of encode(), so both forms share one set of keys and the same treatment of empty
// optionals.
std::optional<platform::Value::Dictionary> KQDomainSetting::dictionary() const { return ModelCoder::dictionary(encode()); }
