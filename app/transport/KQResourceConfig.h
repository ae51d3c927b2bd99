#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shared/core/KQSyncDefines.h"

// Resource location and storage kind of the second-level folders under the shared-folder,
// group and shared-drive roots, from the server's root lists. A lookup that misses answers the
// user's own values and starts a refresh of that root list in the background.
class KQResourceConfig {
public:
    using Map = std::map<std::string, std::map<std::string, int64_t>>;
    using StorageMap = std::map<std::string, std::map<std::string, bool>>;
    // Loads one root list again (the blocking facade stores it back through
    // saveResourceConfigWithServerList). Runs on a global queue.
    using Refresher = std::function<void(KQSyncTarget target)>;

    static KQResourceConfig& sharedInstance();

    static int64_t resourceLocationForPath(const std::optional<std::string>& path);
    static bool isCloudStorageForPath(const std::optional<std::string>& path);
    static int64_t resourceLocationForResourceKey(const std::optional<std::string>& resourceKey);
    static int64_t resourceLocationForResourceKey(const std::optional<std::string>& resourceKey,
                                                  const std::optional<std::string>& path);
    static void saveResourceConfigWithServerList(const nlohmann::json& list, int64_t target);
    static void saveSharedResourceMapForServerList(const nlohmann::json& list);
    static void saveGroupResourceMapForServerList(const nlohmann::json& list);
    static void savePublicResourceMapForServerList(const nlohmann::json& list);
    static void clearConfig();

    Map resourceLocationMap() const;
    StorageMap storageTypeMap() const;

    static void setRefresher(Refresher refresher);

private:
    KQResourceConfig() = default;
    static const bool hooksRegistered_;
    static void fill(const nlohmann::json& list, int64_t target);
    // The root and the second-level key of a path, or none for the personal root, a root
    // itself or an empty path.
    static std::optional<std::pair<std::string, std::string>> keyOfPath(const std::optional<std::string>& path);
    static void startRefresh(const std::string& root);

    mutable std::mutex locationLock_;
    Map resourceLocationMap_;
    mutable std::mutex storageLock_;
    StorageMap storageTypeMap_;
    std::mutex hookLock_;
    Refresher refresher_;
};
