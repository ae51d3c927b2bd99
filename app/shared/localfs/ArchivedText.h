#pragma once

#include <string>

#include "app/shared/core/KQBaseCoding.h"

// A text kept in an attribute as an archive (resource keys, the root owner's user id).
class ArchivedText : public KQBaseCoding {
public:
    ArchivedText() = default;
    explicit ArchivedText(std::string v) : value(std::move(v)) {}
    const char* codingClassName() const override { return "ArchivedText"; }
    void codeFields(Coder& coder) override { coder.field("value", value); }

    std::string value;
};
