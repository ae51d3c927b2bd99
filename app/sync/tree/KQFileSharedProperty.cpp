/*
 * Archives a share property with its member share nested as text, and makes decoding
 * all-or-nothing.
 */
#include "app/sync/tree/KQFileSharedProperty.h"

void KQFileSharedProperty::codeFields(KQCoder& coder) {
    std::optional<std::string> member;
    if (coder.mode() == KQCoder::Mode::Encode) member = memberShare_.encodeWithCoder();
    coder.field("_memberShare", member);
    coder.field("_linkShare", linkShare_);
    if (coder.mode() != KQCoder::Mode::Decode || !member) return;
    auto decoded = KQBaseCoding::unarchive<KQFileMemberShare>(*member);
    if (decoded)
        memberShare_ = *decoded;
    else
        nestedRefused_ = true;
}

bool KQFileSharedProperty::initWithCoder(const std::string& archive) {
    KQFileSharedProperty copy = *this;
    // codeFields returns nothing, so it reports a refused member share through this flag; the copy
    // then undoes fields already decoded, such as linkShare_.
    nestedRefused_ = false;
    if (!KQBaseCoding::initWithCoder(archive)) return false;
    if (!nestedRefused_) return true;
    *this = copy;
    return false;
}
