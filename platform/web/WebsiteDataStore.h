#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/CookieJar.h"

namespace platform::web {

// The default website data store: the cookies web views share, and the removal of stored web
// data by type.
class WebsiteDataStore {
public:
    static constexpr const char* kDiskCache = "WKWebsiteDataTypeDiskCache";
    static constexpr const char* kMemoryCache = "WKWebsiteDataTypeMemoryCache";
    static constexpr const char* kOfflineWebApplicationCache = "WKWebsiteDataTypeOfflineWebApplicationCache";
    static constexpr const char* kCookies = "WKWebsiteDataTypeCookies";
    static constexpr const char* kSessionStorage = "WKWebsiteDataTypeSessionStorage";
    static constexpr const char* kLocalStorage = "WKWebsiteDataTypeLocalStorage";
    static constexpr const char* kWebSQLDatabases = "WKWebsiteDataTypeWebSQLDatabases";
    static constexpr const char* kIndexedDBDatabases = "WKWebsiteDataTypeIndexedDBDatabases";
    static constexpr const char* kFetchCache = "WKWebsiteDataTypeFetchCache";
    static constexpr const char* kServiceWorkerRegistrations = "WKWebsiteDataTypeServiceWorkerRegistrations";
    static constexpr const char* kFileSystem = "WKWebsiteDataTypeFileSystem";
    static constexpr const char* kSearchFieldRecentSearches = "WKWebsiteDataTypeSearchFieldRecentSearches";
    static constexpr const char* kMediaKeys = "WKWebsiteDataTypeMediaKeys";

    static WebsiteDataStore& defaultDataStore();

    // The cookies of the web views (and the process's shared cookie storage).
    const std::shared_ptr<CookieJar>& httpCookieStore() const { return cookies_; }

    // Removes the data of the given types; the headless store holds only cookies, so the
    // cookie type clears them. The completion runs on the main queue.
    void removeData(const std::vector<std::string>& types, std::function<void()> completion);
    // Told the types of each removal, on the caller's thread, before the completion is queued.
    using RemovalObserver = std::function<void(const std::vector<std::string>& types)>;
    void setRemovalObserver(RemovalObserver observer);

private:
    WebsiteDataStore();
    std::shared_ptr<CookieJar> cookies_;
    mutable std::mutex mutex_;
    RemovalObserver removalObserver_;
};

}  // namespace platform::web
