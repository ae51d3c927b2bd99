#include "app/sync/tree/KQFileSharedProperty.h"

void KQFileSharedProperty::codeFields(KQCoder& coder) {
    std::optional<std::string> member;
    if (coder.mode() == KQCoder::Mode::Encode) member = memberShare_.encodeWithCoder();
    coder.field("_memberShare", member);
    coder.field("_linkShare", linkShare_);
    if (coder.mode() == KQCoder::Mode::Encode || !member) return;
    auto decoded = KQBaseCoding::unarchive<KQFileMemberShare>(*member);
    if (!decoded) {
        // Reading the text entry as a number fails the coder: a bad nested archive refuses
        // the whole record.
        int32_t asNumber = 0;
        coder.field("_memberShare", asNumber);
        return;
    }
    if (coder.mode() == KQCoder::Mode::Decode) memberShare_ = *decoded;
}
