/*
 * Describes one group folder as a read-only set of plain values. Instances come from the two
 * static decode functions or from existing instances, because the constructor is private.
 * Accessors return the stored values unchanged, with no unit conversion or consistency check, so
 * any interpretation belongs to the caller. KQGroupFolderList keeps these entries in a vector.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One group folder of the user. Immutable; decoded strictly (see ModelCoder), every key required.
class KQGroupFolderListDetail {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQGroupFolderListDetail decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQGroupFolderListDetail> decode(const nlohmann::json& json);

    // String accessors return references that stay valid only as long as this entry does;
    // destroying or reallocating the vector that holds it ends them.
    const std::string& groupId() const { return groupId_; }
    const std::string& groupFolderName() const { return groupFolderName_; }
    const std::string& resourceKey() const { return resourceKey_; }
    const std::string& resourceType() const { return resourceType_; }
    uint64_t resourceNo() const { return resourceNo_; }
    // Unsigned, so childFolderCount() - 1 wraps to the largest 64-bit value for a folder with 0
    // children. Test for 0 first.
    uint64_t childFolderCount() const { return childFolderCount_; }
    uint64_t shareNo() const { return shareNo_; }
    const std::string& deptCd() const { return deptCd_; }
    // Compare before subtracting quota values: a total of 100 and a used value of 120 give
    // 18446744073709551596, not -20.
    uint64_t totalQuota() const { return totalQuota_; }
    uint64_t usedQuota() const { return usedQuota_; }
    uint64_t unusedQuota() const { return unusedQuota_; }
    uint64_t wasteQuota() const { return wasteQuota_; }
    uint64_t wasteCycle() const { return wasteCycle_; }
    uint64_t domainId() const { return domainId_; }
    const std::string& ownership() const { return ownership_; }
    const std::string& plexoUserRole() const { return plexoUserRole_; }
    uint64_t createDate() const { return createDate_; }
    const std::string& groupFolderType() const { return groupFolderType_; }
    const std::string& ownerIdc() const { return ownerIdc_; }
    // Text, unlike the bool returned by useAutoUpload, so a caller has to compare its content
    // instead of using it as a condition.
    const std::string& useLink() const { return useLink_; }
    uint64_t resourceLocation() const { return resourceLocation_; }
    bool isOfficeLinkAvailable() const { return isOfficeLinkAvailable_; }
    bool isSecurityLinkAvailable() const { return isSecurityLinkAvailable_; }
    bool isShareLinkAvailable() const { return isShareLinkAvailable_; }
    bool isPasswordLinkAvailable() const { return isPasswordLinkAvailable_; }
    uint64_t maxFileSize() const { return maxFileSize_; }
    bool useAutoUpload() const { return useAutoUpload_; }
    // Signed, unlike the quota and size values; avoid mixing it directly with unsigned numbers,
    // which would turn a negative limit into a huge one.
    int64_t maxLinkExpiredDays() const { return maxLinkExpiredDays_; }
    int64_t maxSecurityLinkExpiredDays() const { return maxSecurityLinkExpiredDays_; }

private:
    // Usable by the static decodeOrThrow because it is a member. The initializers below give
    // numbers and flags a defined value until each is assigned.
    KQGroupFolderListDetail() = default;
    std::string groupId_;
    std::string groupFolderName_;
    std::string resourceKey_;
    std::string resourceType_;
    uint64_t resourceNo_ = 0;
    uint64_t childFolderCount_ = 0;
    uint64_t shareNo_ = 0;
    std::string deptCd_;
    uint64_t totalQuota_ = 0;
    uint64_t usedQuota_ = 0;
    uint64_t unusedQuota_ = 0;
    uint64_t wasteQuota_ = 0;
    uint64_t wasteCycle_ = 0;
    uint64_t domainId_ = 0;
    std::string ownership_;
    std::string plexoUserRole_;
    uint64_t createDate_ = 0;
    std::string groupFolderType_;
    std::string ownerIdc_;
    std::string useLink_;
    uint64_t resourceLocation_ = 0;
    bool isOfficeLinkAvailable_ = false;
    bool isSecurityLinkAvailable_ = false;
    bool isShareLinkAvailable_ = false;
    bool isPasswordLinkAvailable_ = false;
    uint64_t maxFileSize_ = 0;
    bool useAutoUpload_ = false;
    int64_t maxLinkExpiredDays_ = 0;
    int64_t maxSecurityLinkExpiredDays_ = 0;
};
