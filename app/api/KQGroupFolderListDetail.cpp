/*
 * Builds one group folder entry from JSON, reading identity, quota, link and upload settings in a
 * single pass. No read here is an optional one, so a caller has no empty values to test for. If a
 * read throws, the partly filled object is discarded and the caller gets no entry at all.
 */
#include "app/api/KQGroupFolderListDetail.h"

#include "app/api/ModelCoder.h"

KQGroupFolderListDetail KQGroupFolderListDetail::decodeOrThrow(const nlohmann::json& json, const std::string& path) {
    ModelCoder::Reader r(json, path);
    KQGroupFolderListDetail m;
    m.groupId_ = r.string("groupId");
    m.groupFolderName_ = r.string("groupFolderName");
    m.resourceKey_ = r.string("resourceKey");
    m.resourceType_ = r.string("resourceType");
    m.resourceNo_ = r.uint64("resourceNo");
    m.childFolderCount_ = r.uint64("childFolderCount");
    m.shareNo_ = r.uint64("shareNo");
    m.deptCd_ = r.string("deptCd");
    // The four quota figures are taken over independently. None is calculated from the others, so
    // their sums are not guaranteed by this function.
    m.totalQuota_ = r.uint64("totalQuota");
    m.usedQuota_ = r.uint64("usedQuota");
    m.unusedQuota_ = r.uint64("unusedQuota");
    m.wasteQuota_ = r.uint64("wasteQuota");
    m.wasteCycle_ = r.uint64("wasteCycle");
    m.domainId_ = r.uint64("domainId");
    m.ownership_ = r.string("ownership");
    m.plexoUserRole_ = r.string("plexoUserRole");
    m.createDate_ = r.uint64("createDate");
    m.groupFolderType_ = r.string("groupFolderType");
    m.ownerIdc_ = r.string("ownerIdc");
    m.useLink_ = r.string("useLink");
    m.resourceLocation_ = r.uint64("resourceLocation");
    m.isOfficeLinkAvailable_ = r.boolean("isOfficeLinkAvailable");
    m.isSecurityLinkAvailable_ = r.boolean("isSecurityLinkAvailable");
    m.isShareLinkAvailable_ = r.boolean("isShareLinkAvailable");
    m.isPasswordLinkAvailable_ = r.boolean("isPasswordLinkAvailable");
    m.maxFileSize_ = r.uint64("maxFileSize");
    m.useAutoUpload_ = r.boolean("useAutoUpload");
    // The two expiry limits are read as signed numbers, unlike the other numbers here, so a
    // negative value can be represented and should be considered by callers.
    m.maxLinkExpiredDays_ = r.int64("maxLinkExpiredDays");
    m.maxSecurityLinkExpiredDays_ = r.int64("maxSecurityLinkExpiredDays");
    return m;
}

std::optional<KQGroupFolderListDetail> KQGroupFolderListDetail::decode(const nlohmann::json& json) { return ModelCoder::decode<KQGroupFolderListDetail>(json); }
