/*
 * Converts a folder's member-share data to and from JSON, with the dictionary form built from the
 * encoded result.
 */
#include "app/api/KQFolderMemberShare.h"

#include "app/api/ModelCoder.h"

KQFolderMemberShare KQFolderMemberShare::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFolderMemberShare m;
    // Ownership, permissionId and shareNo can each be empty independently, so finding one gives no
    // assurance about the others.
    m.ownership_ = r.optString("ownership");
    m.permissionId_ = r.optUInt64("permissionId");
    m.shareNo_ = r.optUInt64("shareNo");
    // The one plain value of the four: it holds true or false, with no separate unknown state.
    m.isRoot_ = r.boolean("isRoot");
    return m;
}

std::optional<KQFolderMemberShare> KQFolderMemberShare::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFolderMemberShare>(json); }

nlohmann::ordered_json KQFolderMemberShare::encode() const {
    ModelCoder::Writer w;
    w.put("ownership", ownership_);
    w.put("permissionId", permissionId_);
    w.put("shareNo", shareNo_);
    w.put("isRoot", isRoot_);
    return w.take();
}

std::optional<platform::Value::Dictionary> KQFolderMemberShare::dictionary() const { return ModelCoder::dictionary(encode()); }
