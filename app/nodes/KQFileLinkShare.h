/*
 * Declares a value of three fields, filled either from a JSON dictionary or, through codeFields,
 * from an archive.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "app/shared/core/KQBaseCoding.h"

// The link share of an item: a share link exists.
class KQFileLinkShare : public KQBaseCoding {
public:
    static KQFileLinkShare initWithDictionary(const nlohmann::json& dictionary);
    const char* codingClassName() const override { return "KQFileLinkShare"; }
    // One list serves encoding and decoding, so a field added here takes part in both.
    void codeFields(Coder& coder) override;
    std::string description() const;

    bool isSecurity() const { return isSecurity_; }
    void setIsSecurity(bool v) { isSecurity_ = v; }
    int64_t shareNo() const { return shareNo_; }
    void setShareNo(int64_t v) { shareNo_ = v; }
    const std::optional<std::string>& linkType() const { return linkType_; }
    void setLinkType(const std::optional<std::string>& v) { linkType_ = v; }

private:
    bool isSecurity_ = false;
    int64_t shareNo_ = 0;
    // Unset when the dictionary gives no string; description() then prints (null).
    std::optional<std::string> linkType_;
};
