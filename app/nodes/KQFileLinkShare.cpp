/*
 * Reads a link share from JSON, names its fields for the archive and prints them as one line of
 * text.
 */
#include "app/nodes/KQFileLinkShare.h"

#include "app/nodes/ShareValue.h"

KQFileLinkShare KQFileLinkShare::initWithDictionary(const nlohmann::json& d) {
    using namespace ShareValue;
    KQFileLinkShare link;
    link.shareNo_ = integerValue(present(d, "shareNo"));
    link.isSecurity_ = truthValue(present(d, "isSecurity"));
    // A linkType that is not a string, such as a number, is ignored and leaves the field unset.
    if (auto* v = present(d, "linkType"); v && v->is_string()) link.linkType_ = v->get<std::string>();
    return link;
}

void KQFileLinkShare::codeFields(Coder& coder) {
    coder.field("_isSecurity", isSecurity_);
    coder.field("_shareNo", shareNo_);
    coder.field("_linkType", linkType_);
}

std::string KQFileLinkShare::description() const {
    return "shareNo=" + std::to_string(shareNo_) + "&isSecurity=" + (isSecurity_ ? "1" : "0") +
           "&linkType=" + linkType_.value_or("(null)");
}
