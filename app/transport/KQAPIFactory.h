/*
 * Offers the endpoint paths as static functions over one process-wide instance that holds the
 * resource location. Set the location with setupFactory before fetching paths; the getters return
 * a path without a host, and the caller puts the server's base URL in front. For a single request
 * to another location, rewrite the full URL and leave the shared value alone.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

// The classic endpoint paths, each with the kind of resource-location segment it takes, and
// the moving of a finished URL to another resource location.
class KQAPIFactory {
public:
    // Tells where the location goes: behind "/service", in front of "/file", or nowhere for kNone.
    enum LocationType : int64_t { kNone = 0, kService = 1, kFile = 2 };

    static KQAPIFactory& factory();
    // Changes the location for the whole process, not for one connector.
    static void setupFactory(int64_t location);

    void setResourceLocation(int64_t location) { resourceLocation_ = location; }
    int64_t resourceLocation() const { return resourceLocation_; }

    // type is a LocationType value held in an int64_t; an unknown value is treated like kNone.
    std::optional<std::string> generateAPI(const std::optional<std::string>& path, int64_t type) const;
    std::string seviceTypeAPI(const std::string& path) const;
    std::string fileTypeAPI(const std::string& path) const;

    static std::string getCheckUploadPath();
    static std::string getServerTimePath();
    static std::string postShareFolderListPath();
    static std::string postSharingFolderListPath();
    static std::string getGroupInfoPath();
    static std::string propfindCommandPath();
    static std::string mkcolCommandPath();
    static std::string putCommandPath();
    static std::string getCommandPath();
    static std::string lockCommandPath();
    static std::string unlockCommandPath();
    static std::string moveCommandPath();
    static std::string refreshCookiePath();
    static std::string postGetFolderSize();
    static std::string postGetFilesSize();
    static std::string getLegacyInfo();
    static std::string postRemoveShare();
    static std::string postCancelShare();
    static std::string parallelMultiUpload();
    static std::string syncFileCopy();
    static std::string syncFolderListPath();
    static std::string syncNewFilesListPath();
    static std::string syncNewUpdateListPath();
    static std::string getResourceList();
    static std::string deletePermission();
    static std::string companyFolderList();
    static std::string documentViewerWithResourceKey(const std::string& resourceKey);

    // Takes the location as an argument and ignores the one stored in the factory.
    static std::string requestUrlWithResourceLocation(int64_t location, const std::string& originUrl);

    // The push broker by environment name, and its port.
    static std::string mqttServerHost(const std::optional<std::string>& environment);
    static int64_t mqttServerPort(const std::optional<std::string>& environment);
    // False only where the broker setting names a plain scheme.
    static bool mqttServerIsSecure(const std::optional<std::string>& environment);

private:
    KQAPIFactory() = default;
    static std::string path(const char* path, int64_t type);
    // Atomic because paths may be built on one thread while another changes the location. 0 means
    // that no location segment is added.
    std::atomic<int64_t> resourceLocation_{0};
};
