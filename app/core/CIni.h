#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// Reads keys of sections from one property-list file: a dictionary of section dictionaries.
class CIni {
public:
    CIni() = default;
    virtual ~CIni() = default;

    void setPath(const std::string& path) { path_ = path; }
    const std::string& path() const { return path_; }
    // The path is set and something exists there.
    bool isValid() const;
    // The value of the key in the section; none when the file, section or key is missing.
    std::optional<platform::Value> getValue(const std::string& section, const std::string& key) const;
    bool getBool(const std::string& section, const std::string& key, bool fallback) const;

private:
    std::string path_;
};
