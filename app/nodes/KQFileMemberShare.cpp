/*
 * Builds member shares from two JSON shapes, a dictionary of their own or a whole item, and codes,
 * copies and prints them. Both builders leave the permission fields to setPermissonIDNNo, which
 * treats an explicit null differently from a missing key. The item builder also works out from the
 * folder numbers whether the item is the root of the share.
 */
#include "app/nodes/KQFileMemberShare.h"

#include "app/nodes/ShareValue.h"

using namespace ShareValue;

namespace {
std::optional<std::string> stringField(const nlohmann::json& d, const char* key) {
    auto* v = present(d, key);
    return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}
std::string orEmpty(const std::optional<std::string>& s) { return s.value_or(""); }
std::string number(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : std::string("(null)"); }
}  // namespace

void KQFileMemberShare::codeFields(Coder& coder) {
    coder.field("_isRoot", isRoot_);
    coder.field("_shareNo", shareNo_);
    coder.field("_commentCount", commentCount_);
    coder.field("_ownership", ownership_);
    coder.field("_ownerId", ownerId_);
    coder.field("_permissionId", permissionId_);
    coder.field("_permissionFolderNo", permissionFolderNo_);
    coder.field("_sharedFolderId", sharedFolderId_);
}

KQFileMemberShare KQFileMemberShare::initWithDictionary(const nlohmann::json& d) {
    KQFileMemberShare share;
    // Without a share number the field stays unset, which is kept distinct from 0.
    if (auto* v = present(d, "shareNo")) share.shareNo_ = integerValue(v);
    share.commentCount_ = integerValue(present(d, "commentCount"));
    share.isRoot_ = truthValue(present(d, "isRoot"));
    share.ownership_ = stringField(d, "ownership");
    share.ownerId_ = stringField(d, "ownerId");
    share.sharedFolderId_ = stringField(d, "sharedFolderId");
    share.setPermissonIDNNo(d);
    return share;
}

KQFileMemberShare KQFileMemberShare::initWithItemDictionary(const nlohmann::json& item) {
    KQFileMemberShare share;
    // A null share number: nothing else is read.
    if (item.is_object() && item.contains("shareNo") && item["shareNo"].is_null()) return share;
    if (auto* v = present(item, "shareNo")) share.shareNo_ = integerValue(v);
    share.ownership_ = stringField(item, "ownership");
    // Set but empty, since the item's owner is not read here; after the early return above it is
    // unset instead.
    share.ownerId_ = std::string();
    share.sharedFolderId_ = stringField(item, "sharedFolderId");
    share.setPermissonIDNNo(item);
    // With a permissionId, permissionFolderNo 12 and resourceNo 12, the item carries its own
    // permission and is the root, whatever isShareRoot says. With resourceNo 15 the flag decides.
    if (present(item, "permissionId") &&
        integerValue(present(item, "permissionFolderNo")) == integerValue(present(item, "resourceNo"))) {
        share.isRoot_ = true;
        return share;
    }
    share.isRoot_ = truthValue(present(item, "isShareRoot"));
    return share;
}

void KQFileMemberShare::setPermissonIDNNo(const nlohmann::json& d) {
    // contains() has to come first: operator[] on a const json object requires the key to exist.
    bool permissionNull = d.is_object() && d.contains("permissionId") && d["permissionId"].is_null();
    if (!permissionNull) {
        // A null or unreadable id keeps the one already held, so a second call can replace an id
        // but not clear it.
        if (auto id = text(present(d, "permissionId"))) permissionId_ = id;
    }
    bool folderNull = d.is_object() && d.contains("permissionFolderNo") && d["permissionFolderNo"].is_null();
    // An explicit null leaves the number as it was, while a missing key still stores what
    // integerValue gives for it.
    if (!folderNull) permissionFolderNo_ = integerValue(present(d, "permissionFolderNo"));
}

// The root flag, comment count and shared folder id are not carried over: the copy has false, 0
// and unset there.
KQFileMemberShare KQFileMemberShare::duplicate() const {
    KQFileMemberShare copy;
    copy.shareNo_ = shareNo_;
    copy.ownerId_ = ownerId_;
    copy.ownership_ = ownership_;
    copy.permissionId_ = permissionId_;
    copy.permissionFolderNo_ = permissionFolderNo_;
    return copy;
}

std::string KQFileMemberShare::description() const {
    return "shareNo=" + number(shareNo_) + "&commentCount=" + std::to_string(commentCount_) +
           "&isRoot=" + (isRoot_ ? "1" : "0") + "&ownership=" + orEmpty(ownership_) + "&ownerId=" + orEmpty(ownerId_) +
           "&permissionId=" + orEmpty(permissionId_) + "&permissionFolderNo=" + number(permissionFolderNo_);
}
