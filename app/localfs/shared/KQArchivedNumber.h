#pragma once

#include <cstdint>

#include "app/core/shared/KQBaseCoding.h"

// An integer number kept in an attribute as an archive (the folder flags hold the number 1).
class KQArchivedNumber : public KQBaseCoding {
public:
    KQArchivedNumber() = default;
    explicit KQArchivedNumber(int64_t v) : value(v) {}
    const char* codingClassName() const override { return "KQArchivedNumber"; }
    void codeFields(KQCoder& coder) override { coder.field("value", value); }

    int64_t value = 0;
};
