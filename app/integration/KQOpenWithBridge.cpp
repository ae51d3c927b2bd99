#include "app/integration/KQOpenWithBridge.h"

#include <atomic>

#include "app/core/KQCommonTool.h"
#include "app/shared/core/KQAgentGlobalInfo.h"
#include "app/shared/integration/OpenWithConnector.h"
#include "app/localfs/KQLaunchServiceXattr.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/KQCommonToolTree.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/SessionServices.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/foundation/Localization.h"
#include "platform/fs/FileManager.h"
#include "platform/system/LoginItem.h"
#include "platform/system/ProcessList.h"
#include "platform/system/Subprocess.h"
#include "platform/text/Normalization.h"

namespace {

// Every item below `from` is at `to` with the same kind, and files with the same bytes.
bool sameItems(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!platform::FileManager::isDirectory(to.string())) return false;
    bool same = true;
    const std::string root = from.string();
    platform::FileManager::walk(root, [&](const std::string& path, const platform::ItemFacts& facts, int) {
        const std::string other = (to / std::filesystem::path(path).lexically_relative(root)).string();
        auto there = platform::FileManager::facts(other);
        same = there && there->type == facts.type && (facts.type != platform::ItemType::File || there->size == facts.size);
        if (same && facts.type == platform::ItemType::File)
            same = platform::FileManager::contents(path) == platform::FileManager::contents(other);
        return same ? platform::WalkAction::Continue : platform::WalkAction::Stop;
    });
    return same;
}

constexpr const char* kHelperBundleName = "PlexoDriveApp.FileLaunchHelper";
constexpr const char* kHelperProgram = "Contents/MacOS/PlexoDriveApp.FileLaunchHelper";

// Registers the installed helper with the desktop so opened files can be handed to it.
void writeDesktopEntry(const std::filesystem::path& executable) {
    const auto entry = KQOpenWithBridge::desktopEntry(executable);
    if (!entry) {
        KQLogError(kKQLogCategorySyncControl, "desktop entry of the file-launch helper not written: its path holds a line break");
        return;
    }
    const auto folder = platform::KnownFolders::applicationSupport() / "applications";
    platform::FileManager::createDirectory(folder.string(), true);
    platform::Error error;
    if (!platform::FileManager::writeAtomically((folder / (std::string(kHelperBundleName) + ".desktop")).string(), *entry,
                                                &error))
        KQLogError(kKQLogCategorySyncControl, "desktop entry of the file-launch helper not written: " + error.description());
}

// No link anywhere between the sync root and the path, and the path itself a regular file.
bool isPlainFileBelowRoot(const std::string& path) {
    if (!KQCoreSyncController::isPathInSyncRoot(path)) return false;
    auto facts = platform::FileManager::facts(path);
    if (!facts || facts->type != platform::ItemType::File) return false;
    for (auto parent = std::filesystem::path(path).parent_path(); parent.has_relative_path();
         parent = parent.parent_path()) {
        auto up = platform::FileManager::facts(parent.string());
        if (!up || up->type == platform::ItemType::Symlink) return false;
    }
    return true;
}

std::atomic<bool> gLaunchRetried{false};

}  // namespace

std::optional<std::string> KQOpenWithBridge::desktopEntry(const std::filesystem::path& executable) {
    const std::string path = executable.string();
    if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return std::nullopt;
    return "[Desktop Entry]\nType=Application\nName=" + std::string(KQAgentGlobalInfo::openWithName()) +
           "\nExec=" + platform::LoginItem::execLine({path}) + " %F\nNoDisplay=true\nTerminal=false\n";
}

std::filesystem::path KQOpenWithBridge::bundledHelperPath() {
    return platform::Localization::bundleResourcesDirectory().parent_path() / "Helpers" /
           (std::string(kHelperBundleName) + ".app");
}

std::filesystem::path KQOpenWithBridge::installedHelperPath() {
    return platform::KnownFolders::home() / KQAgentGlobalInfo::relativePackagePath() /
           (std::string(KQAgentGlobalInfo::openWithName()) + ".app");
}

std::filesystem::path KQOpenWithBridge::installedHelperExecutable() { return installedHelperPath() / kHelperProgram; }

void KQOpenWithBridge::launchOpenWIthApp() {
    auto launch = [] {
        int error = 0;
        return platform::Subprocess::launch({installedHelperExecutable().string()}, {}, &error) ? 0 : (error ? error : ENOENT);
    };
    if (int error = launch()) {
        KQLogError(kKQLogCategorySyncControl, "openwith launched failed: " +
                                          platform::Error(platform::Error::kPOSIXDomain, error).description());
        if (gLaunchRetried.exchange(true)) return;
        platform::Queue::global()->after(kLaunchRetryDelay, [launch] {
            if (int again = launch())
                KQLogError(kKQLogCategorySyncControl, "openwith launched-retry failed: " +
                                                  platform::Error(platform::Error::kPOSIXDomain, again).description());
        });
    }
}

void KQOpenWithBridge::connectToOpenWith() {
    copyOpenWithProcess();
    // Only this user's installed helper may talk to us.
    platform::PortOptions options;
    options.peers.executable = installedHelperExecutable().string();
    OpenWithConnector::configure(OpenWithConnector::Side::Application, options);
    OpenWithConnector::connect();
    OpenWithConnector::observeFinderMessage([](const std::optional<std::string>& text, int32_t messageId) {
        KQLogInfo(kKQLogCategorySyncControl, text.value_or(std::string()));
        return recieveOpenWIthAppMessage(text, messageId);
    });
    relaunchOpenWithApplication();
}

bool KQOpenWithBridge::copyOpenWithProcess() {
    const auto installed = installedHelperPath();
    platform::FileManager::createDirectory(installed.parent_path().string(), true);
    const auto bundled = bundledHelperPath();
    if (!platform::FileManager::isDirectory(bundled.string())) {
        KQLogError(kKQLogCategorySyncControl, "agent process is not found from bundle resources");
        return false;
    }
    // A running helper whose program file was replaced runs a deleted file, and its peer check
    // fails: an installed copy equal to the bundle's stays.
    if (!sameItems(bundled, installed)) {
        platform::FileManager::removeItem(installed.string());
        platform::Error error;
        if (!platform::FileManager::copyItem(bundled.string(), installed.string(), &error)) {
            KQLogError(kKQLogCategorySyncControl, "copy agent process error, " + error.description());
            return false;
        }
    }
    // The helper answers only the program that installed it.
    const auto self = platform::ProcessList::executableOf();
    if (!self.empty()) platform::FileManager::writeAtomically((installed / kApplicationPathFile).string(), self);
    writeDesktopEntry(installedHelperExecutable());
    return true;
}

void KQOpenWithBridge::relaunchOpenWithApplication() {
    OpenWithConnector::sharedInstance().sendMessage(kRelaunchText, OpenWithMessageIdRelaunch);
}

std::string KQOpenWithBridge::recieveOpenWIthAppMessage(const std::optional<std::string>& text, int32_t messageId) {
    const bool request = messageId == OpenWithMessageIdOpenFile || messageId == OpenWithMessageIdRequestOpenFiles;
    if (!request) return text ? kReplySuccess : kReplyInvalidPath;
    auto& connector = OpenWithConnector::sharedInstance();
    auto& controller = KQCoreSyncController::sharedInstance();
    if (SessionServices::loginStatus() != KQCoreSyncController::kLoginStatusLoggedIn) {
        cannotOpenFileForPath(text.value_or(std::string()));
        return kReplyLoggedOut;
    }
    if (!controller.isReadyForSync()) {
        connector.sendMessage(text, OpenWithMessageIdNotReady);
        return kReplyNotReady;
    }
    if (controller.isSyncEnginePaused()) {
        connector.sendMessage(text, OpenWithMessageIdSyncPaused);
        return kReplyPaused;
    }
    if (messageId == OpenWithMessageIdRequestOpenFiles) {
        connector.sendMessage(text, OpenWithMessageIdRequestOpenFiles);
        return kReplyRequestOpenFiles;
    }
    if (!text) return kReplyInvalidPath;
    const std::string path = platform::Normalization::nfd(*text);
    const std::string name = std::filesystem::path(path).filename().string();
    if (KQCommonToolTree::isFileForbidByServer(name)) {
        connector.sendMessage(text, OpenWithMessageIdForbidden);
        return kReplyFinish;
    }
    // Only a placeholder of our own sync root, reached without links, is brought down.
    if (!isPlainFileBelowRoot(path) || !KQSparseFileManager::isPlaceholder(path)) {
        KQLogWarn(kKQLogCategorySyncControl, "file-launch helper asked for a file that is not a placeholder of the sync root");
        return kReplyInvalidPath;
    }
    KQCoreSyncController::createDownLoadTaskByOpenWith(path);
    return kReplyFinish;
}

void KQOpenWithBridge::fileDownLoadSuccess(const std::string& path) {
    if (path.empty()) return;
    OpenWithConnector::sharedInstance().sendMessage(path, OpenWithMessageIdFileDownloaded);
}

void KQOpenWithBridge::cannotOpenFileForPath(const std::string& text) {
    OpenWithConnector::sharedInstance().sendMessage(text, OpenWithMessageIdCannotOpen);
}

bool KQOpenWithBridge::pendingOpenWithAttribute(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    return KQLaunchServiceXattr::updateLaunchServiceXattr(*path);
}

bool KQOpenWithBridge::removeOpenWithAttribute(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    return KQLaunchServiceXattr::removeLaunchServiceXattr(*path);
}

void KQOpenWithBridge::pendingAllChildrenOpenWithAttribute(const KQMergeFolder* folder) {
    if (!folder) return;
    for (const auto& file : folder->subFiles()) {
        if (file->storeState() != kKQStoreOnline) continue;
        auto path = file->getFullPath(1);
        if (!path) continue;
        pendingOpenWithAttribute(path);
        KQSharePropertyHelper::saveResourcekey(file->resourceKey(), path);
    }
    for (const auto& sub : folder->subFolders()) pendingAllChildrenOpenWithAttribute(sub.get());
}

bool KQOpenWithBridge::removeAllChildrenOpenWithAttribute(const std::optional<std::string>& folder) {
    if (!folder || folder->empty()) return false;
    bool unmarked = true;
    platform::FileManager::walk(
        *folder,
        [&unmarked](const std::string& path, const platform::ItemFacts& facts, int) {
            if (facts.type == platform::ItemType::File && KQSparseFileManager::isPlaceholder(path) &&
                !KQLaunchServiceXattr::removeLaunchServiceXattr(path)) {
                KQLogError(kKQLogCategoryXattr, "removeOpenWithAttribute failed:" + path);
                unmarked = false;
            }
            return platform::WalkAction::Continue;
        },
        [folder, &unmarked](const std::string& path, const platform::Error& error) {
            KQLogError(kKQLogCategoryXattr,
                       "removeAllChildrenOpenWithAttribute, get content files error : " + error.description());
            // Only the top folder's listing decides the answer.
            if (path == *folder) unmarked = false;
            return true;
        });
    return unmarked;
}
