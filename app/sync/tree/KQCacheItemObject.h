#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>

// A map from a key to one value, made on first use and dropped by clear. It guards nothing
// itself: its owner does.
class KQCacheItemObject {
public:
    // Nothing for a none key or a none or null value.
    void cache(const nlohmann::json* value, const std::optional<std::string>& key);
    // The same, taking the value over.
    void cache(nlohmann::json&& value, const std::optional<std::string>& key);
    const nlohmann::json* getValueForkey(const std::optional<std::string>& key) const;
    void clear() { cacheData_.reset(); }

private:
    std::unique_ptr<std::map<std::string, nlohmann::json>> cacheData_;
};
