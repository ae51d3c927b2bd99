#include "app/core/CIni.h"

#include "platform/foundation/PropertyList.h"
#include "platform/fs/FileManager.h"

bool CIni::isValid() const { return !path_.empty() && platform::FileManager::exists(path_); }

std::optional<platform::Value> CIni::getValue(const std::string& section, const std::string& key) const {
    if (!isValid()) return std::nullopt;
    auto root = platform::PropertyList::readFile(path_);
    if (!root || !root->isDictionary()) return std::nullopt;
    const auto& entry = (*root)[section];
    if (!entry.isDictionary()) return std::nullopt;
    const auto* dict = entry.dictionaryPtr();
    auto it = dict->find(key);
    if (it == dict->end()) return std::nullopt;
    return it->second;
}

bool CIni::getBool(const std::string& section, const std::string& key, bool fallback) const {
    auto v = getValue(section, key);
    return v ? v->boolValue(fallback) : fallback;
}
