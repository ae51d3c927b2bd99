/*
 * Values are copied or moved into a map that is created by the first usable entry, and a later
 * value under the same key replaces the earlier one.
 */
#include "app/sync/tree/KQCacheItemObject.h"

void KQCacheItemObject::cache(const nlohmann::json* value, const std::optional<std::string>& key) {
    if (!value || value->is_null() || !key) return;
    if (!cacheData_) cacheData_ = std::make_unique<std::map<std::string, nlohmann::json>>();
    (*cacheData_)[*key] = *value;
}

void KQCacheItemObject::cache(nlohmann::json&& value, const std::optional<std::string>& key) {
    if (value.is_null() || !key) return;
    if (!cacheData_) cacheData_ = std::make_unique<std::map<std::string, nlohmann::json>>();
    (*cacheData_)[*key] = std::move(value);
}

const nlohmann::json* KQCacheItemObject::getValueForkey(const std::optional<std::string>& key) const {
    if (!key || !cacheData_) return nullptr;
    auto it = cacheData_->find(*key);
    // The pointer leads into the map itself and is valid only while that entry exists.
    return it == cacheData_->end() ? nullptr : &it->second;
}
