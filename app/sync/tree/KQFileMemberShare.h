/*
 * Holds the three plain values of a member share and ties each to an archive key in one
 * codeFields, which serves encoding and decoding alike.
 */
#pragma once

#include <string>

#include "app/core/shared/KQBaseCoding.h"

// The member share of a shared item.
class KQFileMemberShare : public KQBaseCoding {
public:
    const char* codingClassName() const override { return "KQFileMemberShare"; }
    void codeFields(KQCoder& coder) override {
        // Stored archives carry these keys, so a changed key would no longer match them.
        coder.field("_isRoot", isRoot_);
        coder.field("_isReadOnly", isReadOnly_);
        coder.field("_ownerId", ownerId_);
    }

    bool isRoot() const { return isRoot_; }
    void setIsRoot(bool v) { isRoot_ = v; }
    bool isReadOnly() const { return isReadOnly_; }
    void setIsReadOnly(bool v) { isReadOnly_ = v; }
    const std::string& ownerId() const { return ownerId_; }
    void setOwnerId(const std::string& v) { ownerId_ = v; }

private:
    bool isRoot_ = false;
    bool isReadOnly_ = false;
    std::string ownerId_;
};
