#pragma once

#include <string>

#include "app/core/shared/KQBaseCoding.h"

// A text kept in an attribute as an archive (resource keys, the root owner's user id).
class KQArchivedText : public KQBaseCoding {
public:
    KQArchivedText() = default;
    explicit KQArchivedText(std::string v) : value(std::move(v)) {}
    const char* codingClassName() const override { return "KQArchivedText"; }
    void codeFields(KQCoder& coder) override { coder.field("value", value); }

    std::string value;
};
