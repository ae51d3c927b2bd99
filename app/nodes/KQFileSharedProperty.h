#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "app/shared/core/KQBaseCoding.h"
#include "app/nodes/KQFileLinkShare.h"
#include "app/nodes/KQFileMemberShare.h"

// The member share and link share kept on a node; archived into the share-property attribute.
// Each nested share travels as its own archive text.
class KQFileSharedProperty : public KQBaseCoding {
public:
    KQFileSharedProperty() = default;
    // Each share only from a dictionary that is present and not null.
    static KQFileSharedProperty sharePropertyMemberShare(const nlohmann::json* memberShare,
                                                         const nlohmann::json* linkShare);
    // The member share always from the item; the link share only from a present dictionary.
    static KQFileSharedProperty sharePropertyItem(const nlohmann::json& item, const nlohmann::json* linkShare);

    const char* codingClassName() const override { return "KQFileSharedProperty"; }
    void codeFields(Coder& coder) override;
    // As the base, and also refused (object unchanged) when a nested share does not decode.
    bool initWithCoder(const std::string& archive);
    std::string description() const;

    const std::optional<KQFileMemberShare>& memberShare() const { return memberShare_; }
    void setMemberShare(const std::optional<KQFileMemberShare>& v) { memberShare_ = v; }
    const std::optional<KQFileLinkShare>& linkShare() const { return linkShare_; }
    void setLinkShare(const std::optional<KQFileLinkShare>& v) { linkShare_ = v; }

private:
    bool nestedRefused_ = false;
    std::optional<KQFileMemberShare> memberShare_;
    std::optional<KQFileLinkShare> linkShare_;
};
