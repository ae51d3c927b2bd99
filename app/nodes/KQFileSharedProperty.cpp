/*
 * Joins an optional member share and an optional link share into one archivable value. Each share
 * is encoded to its own text and stored as a string field, so decoding has two levels. A failure
 * at the inner level is noted in nestedRefused_, because codeFields returns nothing, and
 * initWithCoder turns it into a refusal of the whole archive.
 */
#include "app/nodes/KQFileSharedProperty.h"

namespace {
bool usable(const nlohmann::json* d) { return d && !d->is_null(); }

template <typename T>
void nested(Coder& coder, const char* name, std::optional<T>& value, bool& refused) {
    std::optional<std::string> text;
    if (coder.mode() == Coder::Mode::Encode && value) text = value->encodeWithCoder();
    coder.field(name, text);
    // If no text came back, the share keeps its value and nothing is refused; only text that fails
    // to decode counts as a refusal.
    if (coder.mode() != Coder::Mode::Decode || !text) return;
    auto decoded = KQBaseCoding::unarchive<T>(*text);
    if (decoded)
        value = *decoded;
    else
        refused = true;
}
}  // namespace

KQFileSharedProperty KQFileSharedProperty::sharePropertyMemberShare(const nlohmann::json* memberShare,
                                                                    const nlohmann::json* linkShare) {
    KQFileSharedProperty property;
    if (usable(memberShare)) property.memberShare_ = KQFileMemberShare::initWithDictionary(*memberShare);
    if (usable(linkShare)) property.linkShare_ = KQFileLinkShare::initWithDictionary(*linkShare);
    return property;
}

KQFileSharedProperty KQFileSharedProperty::sharePropertyItem(const nlohmann::json& item, const nlohmann::json* linkShare) {
    KQFileSharedProperty property;
    property.memberShare_ = KQFileMemberShare::initWithItemDictionary(item);
    if (usable(linkShare)) property.linkShare_ = KQFileLinkShare::initWithDictionary(*linkShare);
    return property;
}

void KQFileSharedProperty::codeFields(Coder& coder) {
    nested(coder, "_memberShare", memberShare_, nestedRefused_);
    nested(coder, "_linkShare", linkShare_, nestedRefused_);
}

bool KQFileSharedProperty::initWithCoder(const std::string& archive) {
    // The fields are overwritten while decoding runs: a good member share may already be in place
    // when the link share is refused. This copy puts both back.
    KQFileSharedProperty copy = *this;
    // Cleared first, or a refusal from an earlier call would fail this one too.
    nestedRefused_ = false;
    if (!KQBaseCoding::initWithCoder(archive)) return false;
    if (!nestedRefused_) return true;
    *this = copy;
    return false;
}

std::string KQFileSharedProperty::description() const {
    if (memberShare_ && linkShare_) return memberShare_->description() + "&" + linkShare_->description();
    if (memberShare_) return memberShare_->description();
    if (linkShare_) return linkShare_->description();
    return "";
}
