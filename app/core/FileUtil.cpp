#include "app/core/FileUtil.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/fs/FileManager.h"
#include "platform/text/Utf8.h"

namespace {
void console(const char* function, int line, const std::string& what) {
    platform::consoleAt(function, line, "error: fore directory failed" + what);
}
}  // namespace

namespace FileUtil {

std::optional<std::string> ApplicationSupportFolder() {
    auto home = platform::KnownFolders::home();
    if (home.empty()) return std::nullopt;
    return (platform::KnownFolders::applicationSupport() / "PDrive").string() + "/";
}

std::string ConfigFilePath() {
    auto folder = ApplicationSupportFolder();
    if (!folder) return "";
    if (!IsFileExist(*folder)) ForceDirectory(*folder);
    return *folder + "ZPDriveConfig.plist";
}

bool IsFileExist(const std::string& path) { return !path.empty() && platform::FileManager::exists(path); }

bool ForceDirectory(const std::string& path) {
    if (path.empty()) {
        console(__PRETTY_FUNCTION__, __LINE__, " as dir is empty");
        return false;
    }
    if (!platform::Utf8::isValid(path)) {
        console(__PRETTY_FUNCTION__, __LINE__, " as pat is not valid");
        return false;
    }
    if (platform::FileManager::exists(path)) return true;
    platform::Error error;
    if (platform::FileManager::createDirectory(path, true, &error)) return true;
    if (!error.domain().empty()) console(__PRETTY_FUNCTION__, __LINE__, ": " + error.description());
    else console(__PRETTY_FUNCTION__, __LINE__, " as unknown reason");
    return false;
}

bool ForceFile(const std::string& path) {
    if (path.empty()) {
        console(__PRETTY_FUNCTION__, __LINE__, " as dir is empty");
        return false;
    }
    if (!platform::Utf8::isValid(path)) {
        console(__PRETTY_FUNCTION__, __LINE__, " as pat is not valid");
        return false;
    }
    if (platform::FileManager::exists(path)) return true;
    if (platform::FileManager::createFile(path)) return true;
    console(__PRETTY_FUNCTION__, __LINE__, " as unknown reason");
    return false;
}

}  // namespace FileUtil
