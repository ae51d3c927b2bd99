#include "app/shell/URLSchemeEntry.h"

#include "app/log/KQLog.h"
#include "app/session/KQLoginSDK.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/foundation/Localization.h"
#include "platform/fs/FileManager.h"
#include "platform/system/LoginItem.h"
#include "platform/system/Subprocess.h"

std::string URLSchemeEntry::mimeType() { return std::string("x-scheme-handler/") + KQLoginSDK::kURLScheme; }

std::optional<std::string> URLSchemeEntry::contents(const std::filesystem::path& executable) {
    if (executable.string().find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return std::nullopt;
    return "[Desktop Entry]\nType=Application\nName=PlexoDriveApp\nExec=" +
           platform::LoginItem::execLine({executable.string()}) + " %u\nMimeType=" + mimeType() + ";\nNoDisplay=true\nTerminal=false\n";
}

std::filesystem::path URLSchemeEntry::path() {
    return platform::KnownFolders::applicationSupport() / "applications" / kFileName;
}

std::filesystem::path URLSchemeEntry::bundleExecutable() {
    return platform::Localization::bundleResourcesDirectory().parent_path() / "MacOS" / "PlexoDriveApp";
}

bool URLSchemeEntry::install(const std::filesystem::path& executable) {
    const auto entry = contents(executable);
    if (!entry) {
        KQLogError(kKQLogCategoryLogin, "URL scheme entry not written: the program's path holds a line break");
        return false;
    }
    const auto folder = path().parent_path();
    platform::FileManager::createDirectory(folder.string(), true);
    platform::Error error;
    if (!platform::FileManager::writeAtomically(path().string(), *entry, &error)) {
        KQLogError(kKQLogCategoryLogin, "URL scheme entry not written: " + error.description());
        return false;
    }
    // The desktop's cache of handlers per type; without its tool the entry is found on the next scan.
    for (const char* tool : {"/usr/bin/update-desktop-database", "/bin/update-desktop-database"}) {
        if (!std::filesystem::exists(tool)) continue;
        platform::Subprocess::run({tool, folder.string()});
        break;
    }
    return true;
}
