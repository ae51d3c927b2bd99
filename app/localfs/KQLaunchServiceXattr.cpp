/*
 * Puts an attribute on a placeholder that names the helper application to open it with, and takes
 * it off again. The value is a property list that plistData writes to a file, reads back and keeps
 * in memory for later calls. Setting and removing both follow symbolic links, so they act on the
 * same item.
 */
#include "app/localfs/KQLaunchServiceXattr.h"

#include <mutex>

#include "app/shared/core/KQAgentGlobalInfo.h"
#include "app/shared/localfs/KQFileExtraPropertyHelper.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/foundation/PropertyList.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"

namespace {
// Guards the two values below, which belong together: gData is valid only for the home folder in
// gHome.
std::mutex gMutex;
std::string gHome;
std::optional<std::string> gData;
}  // namespace

std::optional<std::string> KQLaunchServiceXattr::plistData() {
    std::string home = platform::KnownFolders::home().string();
    std::lock_guard lock(gMutex);
    // A changed home folder makes the kept bytes stale, because the helper's path inside them
    // starts with it.
    if (gData && gHome == home) return gData;
    std::string folder = home + "/" + KQAgentGlobalInfo::relativePackagePath();
    platform::Value::Dictionary dict;
    dict["bundleidentifier"] = platform::Value("PlexoDriveApp.FileLaunchHelper");
    dict["path"] = platform::Value(folder + KQAgentGlobalInfo::openWithName() + ".app");
    dict["version"] = platform::Value(0);
    std::string file = folder + "openWith.plist";
    platform::FileManager::createDirectory(folder, true);
    platform::FileManager::writeAtomically(file, platform::PropertyList::serialize(platform::Value(dict)));
    // Reading the file back is the test of success. On failure the kept values are not touched, so
    // the next call tries again.
    auto bytes = platform::FileManager::contents(file);
    if (!bytes || bytes->empty()) return std::nullopt;
    gHome = home;
    gData = bytes;
    return gData;
}

bool KQLaunchServiceXattr::updateLaunchServiceXattr(const std::string& path) {
    // Setting replaces what the attribute held.
    auto data = plistData();
    // Without a value the item is left as it was.
    if (!data) return false;
    if (platform::ExtendedAttributes::set(path, kq_xattr::kOpenWith, *data, nullptr, platform::LinkMode::Follow))
        return true;
    platform::consoleRepeated("placeholder extension set error for path:", path);
    return false;
}

bool KQLaunchServiceXattr::removeLaunchServiceXattr(const std::string& path) {
    // Nothing to remove counts as removed: a fresh placeholder never carries the attribute.
    platform::Error error;
    if (platform::ExtendedAttributes::remove(path, kq_xattr::kOpenWith, &error, platform::LinkMode::Follow)) return true;
    if (platform::ExtendedAttributes::isMissingAttribute(error)) return true;
    platform::consoleRepeated("remove extra property failed,", error.description());
    return false;
}
