#pragma once

#include <optional>
#include <string>

#include "app/shared/core/KQBaseCoding.h"

// Why an item was made read-only; archived into the permission attribute.
class KQReadonlyObj : public KQBaseCoding {
public:
    const char* codingClassName() const override { return "KQReadonlyObj"; }
    void codeFields(Coder& coder) override {
        coder.field("_isLockedByOther", isLockedByOther_);
        coder.field("_readonly", readonly_);
    }

    bool isLockedByOther() const { return isLockedByOther_; }
    void setIsLockedByOther(bool locked) { isLockedByOther_ = locked; }
    // "R" when read-only; none otherwise.
    const std::optional<std::string>& readonly() const { return readonly_; }
    void setReadonly(const std::optional<std::string>& value) { readonly_ = value; }

private:
    bool isLockedByOther_ = false;
    std::optional<std::string> readonly_;
};
