#include "app/transport/KQResourceConfig.h"

#include <vector>

#include "app/core/KQCommonDef.h"
#include "app/shared/core/AppHooks.h"
#include "app/core/KQPreferences.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/SafeName.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/fs/PathName.h"
#include "platform/text/Normalization.h"

using nlohmann::json;

namespace {

bool isText(const json& item, const char* key) {
    return item.is_object() && item.contains(key) && item[key].is_string() && !item[key].get<std::string>().empty();
}

int64_t intOf(const json& item, const char* key) {
    if (!item.contains(key)) return 0;
    const auto& v = item[key];
    if (v.is_number()) return v.get<int64_t>();
    if (v.is_string()) {
        try {
            return std::stoll(v.get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

}  // namespace

KQResourceConfig& KQResourceConfig::sharedInstance() {
    static KQResourceConfig* instance = new KQResourceConfig();  // lives until exit
    return *instance;
}

const bool KQResourceConfig::hooksRegistered_ = AppHooks::add("resource list refresher", [] {
    auto& self = sharedInstance();
    std::lock_guard lock(self.hookLock_);
    return bool(self.refresher_);
});

void KQResourceConfig::setRefresher(Refresher refresher) {
    auto& self = sharedInstance();
    std::lock_guard lock(self.hookLock_);
    self.refresher_ = std::move(refresher);
}

KQResourceConfig::Map KQResourceConfig::resourceLocationMap() const {
    std::lock_guard lock(locationLock_);
    return resourceLocationMap_;
}

KQResourceConfig::StorageMap KQResourceConfig::storageTypeMap() const {
    std::lock_guard lock(storageLock_);
    return storageTypeMap_;
}

std::optional<std::pair<std::string, std::string>> KQResourceConfig::keyOfPath(const std::optional<std::string>& path) {
    if (!path || path->empty()) return std::nullopt;
    std::string rest = *path;
    const std::string root = KQPreferences::getLocationSyncRootPath();
    if (!root.empty() && rest.rfind(root, 0) == 0) rest = rest.substr(root.size());
    if (!rest.empty() && rest[0] == '/') rest = rest.substr(1);
    if (rest.rfind(KQCommonDef::kPersonalRootName, 0) == 0) return std::nullopt;
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        std::string c = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!c.empty()) components.push_back(c);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (components.size() < 2) return std::nullopt;
    return std::make_pair(components[0], platform::Normalization::nfd(components[0] + "/" + components[1]));
}

void KQResourceConfig::startRefresh(const std::string& root) {
    KQSyncTarget target;
    if (root == KQCommonDef::kShareRootName) target = kKQSyncTargetShare;
    else if (root == KQCommonDef::kGroupRootName) target = kKQSyncTargetGroup;
    else if (root == KQCommonDef::kPublicRootName) target = kKQSyncTargetPublic;
    else return;
    Refresher refresher;
    {
        auto& self = sharedInstance();
        std::lock_guard lock(self.hookLock_);
        refresher = self.refresher_;
    }
    if (!refresher) return;
    platform::Queue::global()->async([refresher, target] { refresher(target); });
}

int64_t KQResourceConfig::resourceLocationForPath(const std::optional<std::string>& path) {
    const int64_t fallback = KQUserInfo::singleUserInfo().resourcelocation();
    auto key = keyOfPath(path);
    if (!key) return fallback;
    int64_t value = 0;
    {
        auto& self = sharedInstance();
        std::lock_guard lock(self.locationLock_);
        auto outer = self.resourceLocationMap_.find(key->first);
        if (outer != self.resourceLocationMap_.end()) {
            auto inner = outer->second.find(key->second);
            if (inner != outer->second.end()) value = inner->second;
        }
    }
    if (value != 0) return value;
    startRefresh(key->first);
    return fallback;
}

bool KQResourceConfig::isCloudStorageForPath(const std::optional<std::string>& path) {
    const bool fallback = KQUserInfo::singleUserInfo().isCloudStorage();
    auto key = keyOfPath(path);
    if (!key) return fallback;
    {
        auto& self = sharedInstance();
        std::lock_guard lock(self.storageLock_);
        auto outer = self.storageTypeMap_.find(key->first);
        if (outer != self.storageTypeMap_.end()) {
            auto inner = outer->second.find(key->second);
            if (inner != outer->second.end()) return inner->second;
        }
    }
    startRefresh(key->first);
    return fallback;
}

int64_t KQResourceConfig::resourceLocationForResourceKey(const std::optional<std::string>& resourceKey) {
    const int64_t fallback = KQUserInfo::singleUserInfo().resourcelocation();
    if (!resourceKey || resourceKey->empty()) return fallback;
    std::optional<std::string> relativePath;
    if (auto db = KQSyncDataBaseMgr::shareManager().getDBMgr()) {
        if (auto row = db->getFileInformationDBWithResourcekey(*resourceKey)) relativePath = row->relativePath();
    }
    if (!relativePath) return fallback;
    return resourceLocationForPath(relativePath);
}

int64_t KQResourceConfig::resourceLocationForResourceKey(const std::optional<std::string>& resourceKey,
                                                         const std::optional<std::string>& path) {
    if (path && !path->empty()) return resourceLocationForPath(path);
    return resourceLocationForResourceKey(resourceKey);
}

void KQResourceConfig::fill(const json& list, int64_t target) {
    std::string root;
    if (target == kKQSyncTargetShare) root = KQCommonDef::kShareRootName;
    else if (target == kKQSyncTargetGroup) root = KQCommonDef::kGroupRootName;
    else root = KQCommonDef::kPublicRootName;
    std::map<std::string, int64_t> locations;
    std::map<std::string, bool> storage;
    for (const auto& item : list) {
        std::string name, id;
        if (target == kKQSyncTargetShare) {
            if (isText(item, "resourcePath"))
                name = platform::Normalization::nfd(platform::lastComponent(item["resourcePath"].get<std::string>()));
            id = KQCommonData::shareUniqueIDConfig(json(KQCommonData::getShareIDWithDic(item))).value_or("");
        } else {
            const char* nameKey = target == kKQSyncTargetGroup ? "groupFolderName" : "name";
            if (isText(item, nameKey)) name = platform::Normalization::nfd(item[nameKey].get<std::string>());
            if (isText(item, "groupId")) id = item["groupId"].get<std::string>();
        }
        // An item without its name or id is left out; the items after it still count.
        if (name.empty() || id.empty()) continue;
        const std::string key = platform::Normalization::nfd(root + "/" + SafeName::compose(name, id, ".localized"));
        locations[key] = intOf(item, "resourceLocation");
        const std::string cloud = target == kKQSyncTargetGroup ? "CLOUD" : "cloud";
        storage[key] = item.is_object() && item.contains("storage") && item["storage"] == cloud;
    }
    auto& self = sharedInstance();
    {
        std::lock_guard lock(self.locationLock_);
        self.resourceLocationMap_[root] = std::move(locations);
    }
    std::lock_guard lock(self.storageLock_);
    self.storageTypeMap_[root] = std::move(storage);
}

void KQResourceConfig::saveResourceConfigWithServerList(const json& list, int64_t target) {
    if (!list.is_array()) return;
    if (target != kKQSyncTargetShare && target != kKQSyncTargetGroup && target != kKQSyncTargetPublic) return;
    fill(list, target);
}

void KQResourceConfig::saveSharedResourceMapForServerList(const json& list) {
    saveResourceConfigWithServerList(list, kKQSyncTargetShare);
}
void KQResourceConfig::saveGroupResourceMapForServerList(const json& list) {
    saveResourceConfigWithServerList(list, kKQSyncTargetGroup);
}
void KQResourceConfig::savePublicResourceMapForServerList(const json& list) {
    saveResourceConfigWithServerList(list, kKQSyncTargetPublic);
}

void KQResourceConfig::clearConfig() {
    auto& self = sharedInstance();
    {
        std::lock_guard lock(self.locationLock_);
        self.resourceLocationMap_.clear();
    }
    std::lock_guard lock(self.storageLock_);
    self.storageTypeMap_.clear();
}
