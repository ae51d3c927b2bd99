#pragma once

#include <cstdint>

#include "app/shared/core/KQBaseCoding.h"

// An integer number kept in an attribute as an archive (the folder flags hold the number 1).
class ArchivedNumber : public KQBaseCoding {
public:
    ArchivedNumber() = default;
    explicit ArchivedNumber(int64_t v) : value(v) {}
    const char* codingClassName() const override { return "ArchivedNumber"; }
    void codeFields(Coder& coder) override { coder.field("value", value); }

    int64_t value = 0;
};
