/*
 * Converts one child folder between JSON and its typed form. Member-share and link-share objects
 * are handed to their own model types, and either may be empty. Encoding repeats the decoding
 * order, and the dictionary is derived from that encoded JSON.
 */
#include "app/api/KQFolderInfo.h"

#include "app/api/ModelCoder.h"

KQFolderInfo KQFolderInfo::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQFolderInfo m;
    m.copyright_ = r.string("copyright");
    m.createDate_ = r.uint64("createDate");
    m.updateDate_ = r.uint64("updateDate");
    m.memberShare_ = r.optModel<KQFolderMemberShare>("memberShare");
    m.linkShare_ = r.optModel<KQLinkShareResult>("linkShare");
    m.parentResourceKey_ = r.string("parentResourceKey");
    m.resourceKey_ = r.string("resourceKey");
    // Location and access date are optional, so an empty value stays distinct from a real 0.
    m.resourceLocation_ = r.optInt64("resourceLocation");
    // Unsigned, while KQFileListInfoResult keeps its resourceNo signed. In a direct comparison the
    // signed side is converted, so -1 would equal 18446744073709551615.
    m.resourceNo_ = r.uint64("resourceNo");
    m.resourcePath_ = r.string("resourcePath");
    m.accessDate_ = r.optUInt64("accessDate");
    return m;
}

std::optional<KQFolderInfo> KQFolderInfo::decode(const nlohmann::json& json) { return ModelCoder::decode<KQFolderInfo>(json); }

nlohmann::ordered_json KQFolderInfo::encode() const {
    ModelCoder::Writer w;
    w.put("copyright", copyright_);
    w.put("createDate", createDate_);
    w.put("updateDate", updateDate_);
    w.putModel("memberShare", memberShare_);
    w.putModel("linkShare", linkShare_);
    w.put("parentResourceKey", parentResourceKey_);
    w.put("resourceKey", resourceKey_);
    w.put("resourceLocation", resourceLocation_);
    w.put("resourceNo", resourceNo_);
    w.put("resourcePath", resourcePath_);
    w.put("accessDate", accessDate_);
    return w.take();
}

std::optional<platform::Value::Dictionary> KQFolderInfo::dictionary() const { return ModelCoder::dictionary(encode()); }
