#pragma once

#include <optional>
#include <string>

#include "app/core/shared/KQBaseCoding.h"
#include "app/sync/tree/KQFileMemberShare.h"

// The member share and link share kept on a node; archived into the share-property
// attribute. The member share travels as its own archive text.
class KQFileSharedProperty : public KQBaseCoding {
public:
    const char* codingClassName() const override { return "KQFileSharedProperty"; }
    void codeFields(KQCoder& coder) override;
    // As the base, and also refused (object unchanged) when the member share does not decode.
    bool initWithCoder(const std::string& archive);

    KQFileMemberShare& memberShare() { return memberShare_; }
    const KQFileMemberShare& memberShare() const { return memberShare_; }
    const std::optional<std::string>& linkShare() const { return linkShare_; }
    void setLinkShare(const std::optional<std::string>& link) { linkShare_ = link; }

private:
    bool nestedRefused_ = false;
    KQFileMemberShare memberShare_;
    std::optional<std::string> linkShare_;
};
