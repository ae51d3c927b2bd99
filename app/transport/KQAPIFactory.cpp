/*
 * Builds the endpoint paths and inserts the shared resource location into those that take one.
 * Each path getter passes a fixed path and its kind to path(), which calls generateAPI on the
 * single factory instance, and that picks the service or the file form. The location is read on
 * each call, so a path fetched before setupFactory keeps the old one. A URL that is already
 * complete can be redirected with requestUrlWithResourceLocation, which does not touch the shared
 * state. The broker functions are separate and map an environment name to a host table role.
 */
#include "app/transport/KQAPIFactory.h"

#include <regex>

#include "app/transport/HostTable.h"
#include "platform/text/PercentEncoding.h"

KQAPIFactory& KQAPIFactory::factory() {
    static auto* instance = new KQAPIFactory;  // never destroyed: request builders may run at exit
    return *instance;
}

void KQAPIFactory::setupFactory(int64_t location) { factory().setResourceLocation(location); }

// Returns nullopt only for a missing path. With location 0, or a type that is neither kService nor
// kFile, the path comes back as it was.
std::optional<std::string> KQAPIFactory::generateAPI(const std::optional<std::string>& path, int64_t type) const {
    if (!path) return std::nullopt;
    if (resourceLocation_ == 0) return path;
    if (type == kService) return seviceTypeAPI(*path);
    if (type == kFile) return fileTypeAPI(*path);
    return path;
}

// Cuts the 8 characters of "/service" and puts the location behind it: at location 3,
// "/service/file/lock" becomes "/service/rl/3/file/lock". The prefix is cut by length and not
// checked, so pass only paths that start with it. The size test matters because substr throws when
// the start lies past the end.
std::string KQAPIFactory::seviceTypeAPI(const std::string& path) const {
    std::string rest = path.size() >= 8 ? path.substr(8) : std::string();
    return "/service/rl/" + std::to_string(resourceLocation_.load()) + rest;
}

// Here the location goes in front: at location 3, "/file/move.api" loses the 5 characters of
// "/file" and becomes "/rl/3/file/move.api". The prefix is again assumed, not checked.
std::string KQAPIFactory::fileTypeAPI(const std::string& path) const {
    std::string rest = path.size() >= 5 ? path.substr(5) : std::string();
    return "/rl/" + std::to_string(resourceLocation_.load()) + "/file" + rest;
}

// The dereference is valid because a path is always given, and generateAPI returns nothing only
// without one. p must not be null, as std::string cannot be built from a null pointer.
std::string KQAPIFactory::path(const char* p, int64_t type) { return *factory().generateAPI(std::string(p), type); }

std::string KQAPIFactory::getCheckUploadPath() { return path("/file/checkupload.api", kFile); }
std::string KQAPIFactory::getServerTimePath() { return path("/service/sync/getServerTime", kService); }
// kNone keeps this path the same at any location, even though it starts with "/service"; the kind,
// not the prefix, decides.
std::string KQAPIFactory::postShareFolderListPath() { return path("/service/shared/list", kNone); }
std::string KQAPIFactory::postSharingFolderListPath() { return path("/service/share/list", kNone); }
std::string KQAPIFactory::getGroupInfoPath() { return path("/service/group/get", kService); }
std::string KQAPIFactory::propfindCommandPath() { return path("/service/file/get", kService); }
std::string KQAPIFactory::mkcolCommandPath() { return path("/file/mkdir.api", kFile); }
std::string KQAPIFactory::putCommandPath() { return path("/file/upload.api", kFile); }
std::string KQAPIFactory::getCommandPath() { return path("/file/download.api", kFile); }
std::string KQAPIFactory::lockCommandPath() { return path("/service/file/lock", kService); }
std::string KQAPIFactory::unlockCommandPath() { return path("/service/file/unlock", kService); }
std::string KQAPIFactory::moveCommandPath() { return path("/file/move.api", kFile); }
std::string KQAPIFactory::refreshCookiePath() { return path("/api/token/expiretime/refresh", kNone); }
std::string KQAPIFactory::postGetFolderSize() { return path("/service/file/getFolderSize", kService); }
std::string KQAPIFactory::postGetFilesSize() { return path("/service/file/getFileSize", kService); }
std::string KQAPIFactory::getLegacyInfo() { return path("/service/addon/file/getLegacyInfo", kService); }
std::string KQAPIFactory::postRemoveShare() { return path("/service/shared/leave", kService); }
std::string KQAPIFactory::postCancelShare() { return path("/service/share/cancel", kService); }
std::string KQAPIFactory::parallelMultiUpload() { return path("/file/parallel-upload.api", kFile); }
std::string KQAPIFactory::syncFileCopy() { return path("/file/copy.api", kFile); }
std::string KQAPIFactory::syncFolderListPath() { return path("/service/sync/folder/list", kService); }
std::string KQAPIFactory::syncNewFilesListPath() { return path("/service/sync/file/list", kService); }
std::string KQAPIFactory::syncNewUpdateListPath() { return path("/service/v2/sync/updateList", kService); }
std::string KQAPIFactory::getResourceList() { return path("/service/sync/resource/list", kService); }
std::string KQAPIFactory::deletePermission() { return path("/service/v2/group/permission/delete", kNone); }
std::string KQAPIFactory::companyFolderList() { return path("/service/addon/public-group/list", kNone); }

std::string KQAPIFactory::documentViewerWithResourceKey(const std::string& resourceKey) {
    // The key is the server's; it is encoded so it stays one path segment.
    return "/forward?cmd=shortcut&page=documentViewer/" +
           platform::PercentEncoding::encode(resourceKey, platform::PercentEncoding::unreserved());
}

// Replaces the number in each "/rl/<digits>/" segment and leaves the rest alone. It does not
// insert a segment: a URL built while the factory was at location 0 has none and stays unchanged.
std::string KQAPIFactory::requestUrlWithResourceLocation(int64_t location, const std::string& originUrl) {
    if (location == 0) return originUrl;
    // Static, so the pattern is compiled once; since C++11 that first initialization is
    // thread-safe. The closing slash is part of the match, which is why the replacement puts it
    // back.
    static const std::regex segment("/rl/[0-9]+/", std::regex::icase);
    return std::regex_replace(originUrl, segment, "/rl/" + std::to_string(location) + "/");
}

namespace {
// One mapping serves both the host and the secure flag, so the two describe the same broker. Names
// are compared exactly, and a missing or unknown one gives production: "kr1-stage" gives
// kBrokerStage, "KR1-stage" gives kBrokerProduction.
HostTable::Role brokerRole(const std::optional<std::string>& environment) {
    std::string env = environment.value_or("");
    if (env == "jp1-alpha" || env == "kr1-alpha") return HostTable::kBrokerAlpha;
    if (env == "jp1-stage") return HostTable::kBrokerStageJp1;
    if (env == "kr1-stage") return HostTable::kBrokerStage;
    return HostTable::kBrokerProduction;
}
}  // namespace

std::string KQAPIFactory::mqttServerHost(const std::optional<std::string>& environment) {
    return HostTable::host(brokerRole(environment));
}

bool KQAPIFactory::mqttServerIsSecure(const std::optional<std::string>& environment) {
    return HostTable::isSecure(brokerRole(environment));
}

// The port does not depend on the environment, so the argument is left unnamed.
int64_t KQAPIFactory::mqttServerPort(const std::optional<std::string>&) { return 443; }
