/*
 * Decodes the enabled services and functions and writes them back under the same keys. Four text
 * lists are optional, and four flags are required.
 */
#include "app/api/KQUserConfigServiceFuntion.h"

#include "app/api/ModelCoder.h"

KQUserConfigServiceFuntion KQUserConfigServiceFuntion::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQUserConfigServiceFuntion m;
    // An optional list keeps two cases apart: no value, and a list with no entries. Callers have
    // to test for a value before looping over it.
    m.onServices_ = r.optStrings("onServices");
    m.onServiceDetails_ = r.optStrings("onServiceDetails");
    m.onFunctionCodes_ = r.optStrings("onFunctionCodes");
    m.functionValues_ = r.optStrings("functionValues");
    m.usePrivateFolder_ = r.boolean("usePrivateFolder");
    m.useExternalGroupFileTransfer_ = r.boolean("useExternalGroupFileTransfer");
    m.useMobileDownload_ = r.boolean("useMobileDownload");
    m.useMobileUpload_ = r.boolean("useMobileUpload");
    return m;
}

std::optional<KQUserConfigServiceFuntion> KQUserConfigServiceFuntion::decode(const nlohmann::json& json) { return ModelCoder::decode<KQUserConfigServiceFuntion>(json); }

// A list without a value is left out, while one that is present but has no entries is still a
// value and keeps its key.
nlohmann::ordered_json KQUserConfigServiceFuntion::encode() const {
    ModelCoder::Writer w;
    w.put("onServices", onServices_);
    w.put("onServiceDetails", onServiceDetails_);
    w.put("onFunctionCodes", onFunctionCodes_);
    w.put("functionValues", functionValues_);
    w.put("usePrivateFolder", usePrivateFolder_);
    w.put("useExternalGroupFileTransfer", useExternalGroupFileTransfer_);
    w.put("useMobileDownload", useMobileDownload_);
    w.put("useMobileUpload", useMobileUpload_);
    return w.take();
}

// Goes through encode(), so the dictionary starts from the same keys and the same omissions as the
// JSON form.
std::optional<platform::Value::Dictionary> KQUserConfigServiceFuntion::dictionary() const { return ModelCoder::dictionary(encode()); }
