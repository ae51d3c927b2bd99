#include "app/core/FileUtil.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include "platform/foundation/KnownFolders.h"
#include "platform/fs/FileManager.h"
#include "platform/text/Utf8.h"

namespace {
void console(const char* function, int line, const std::string& what) {
    std::fprintf(stderr, "🍀%s [Line:%d] [thread:%p] 🍀error: fore directory failed%s\n", function, line,
                 reinterpret_cast<void*>(pthread_self()), what.c_str());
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
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        console(__PRETTY_FUNCTION__, __LINE__, " as unknown reason");
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace FileUtil
