#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// A map from a key to one value, made on first use and dropped by clear. It guards nothing
// itself: its owner does.
template <class Value = nlohmann::json>
class KQCacheItemObject {
public:
    // Nothing for a none key or a none or null value.
    void cache(const Value* value, const std::optional<std::string>& key) {
        if (!value || isNoValue(*value) || !key) return;
        entries()[*key] = *value;
    }
    void cache(Value&& value, const std::optional<std::string>& key) {
        if (isNoValue(value) || !key) return;
        entries()[*key] = std::move(value);
    }
    const Value* getValueForkey(const std::optional<std::string>& key) const {
        if (!key || !cacheData_) return nullptr;
        auto it = cacheData_->find(*key);
        return it == cacheData_->end() ? nullptr : &it->second;
    }
    void clear() { cacheData_.reset(); }

private:
    static bool isNoValue(const Value& value) {
        if constexpr (std::is_same_v<Value, nlohmann::json>) return value.is_null();
        else return false;
    }
    std::map<std::string, Value>& entries() {
        if (!cacheData_) cacheData_ = std::make_unique<std::map<std::string, Value>>();
        return *cacheData_;
    }
    std::unique_ptr<std::map<std::string, Value>> cacheData_;
};
