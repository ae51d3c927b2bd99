/*
 * Archives the group and share fields of a folder and derives a role number, a share number and a
 * permission flag from them. Encoding and decoding go through one field list, so its keys name the
 * stored data. The share property is passed in by the caller and only read during the call.
 */
#include "app/nodes/KQMergeExtension.h"

#include <cstdlib>

#include "app/nodes/KQFileSharedProperty.h"

void KQMergeExtension::codeFields(Coder& coder) {
    coder.field("_localIsSetPermission", localIsSetPermission_);
    coder.field("_isExternalGroup", isExternalGroup_);
    coder.field("_groupFolderType", groupFolderType_);
    coder.field("_plexoUserRole", plexoUserRole_);
    coder.field("_groupId", groupId_);
    coder.field("_ownerIdc", ownerIdc_);
    coder.field("_ownerid", ownerid_);
    coder.field("_shareNo", shareNo_);
    coder.field("_originShareNo", originShareNo_);
    coder.field("_indentity", indentity_);
    // The decoded values of these two are discarded, so the next archive holds NO and 0 whatever
    // the old one said.
    if (coder.mode() == Coder::Mode::Decode) {
        isExternalGroup_ = false;
        indentity_ = 0;
    }
}

int64_t KQMergeExtension::indentity() const {
    if (plexoUserRole_ == "M") return 0;
    if (plexoUserRole_ == "S") return 1;
    return 2;
}

void KQMergeExtension::loadShareTypeWithProperty(const KQFileSharedProperty* property) {
    localIsSetPermission_ = property && property->memberShare() && property->memberShare()->isRoot();
}

std::optional<int64_t> KQMergeExtension::loadShareNoWithShareProperty(const KQFileSharedProperty* property,
                                                                      bool isGroup) const {
    // strtoll turns "42" into 42 and text without leading digits into 0, which is returned as it
    // is instead of originShareNo_.
    if (isGroup && property && property->memberShare() && property->memberShare()->permissionId())
        return std::strtoll(property->memberShare()->permissionId()->c_str(), nullptr, 10);
    return originShareNo_;
}

std::string KQMergeExtension::description() const {
    auto s = [](const std::optional<std::string>& v) { return v.value_or(""); };
    return "groupFolderType=" + s(groupFolderType_) + "&plexoUserRole=" + s(plexoUserRole_) + "&groupId=" + s(groupId_) +
           "&ownerIdc=" + s(ownerIdc_) + "&shareNo=" + (originShareNo_ ? std::to_string(*originShareNo_) : "");
}
