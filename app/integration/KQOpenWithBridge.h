#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

class KQMergeFolder;

// The application's side of the file-launch helper: installs and launches the helper, answers
// its requests over the OpenWithConnector channel, tells it about finished downloads, and sets
// or removes the open-with attribute of placeholders.
class KQOpenWithBridge {
public:
    // Replies to the helper's requests.
    static constexpr const char* kReplyLoggedOut = "logout or no network";
    static constexpr const char* kReplyNotReady = "not ready done";
    static constexpr const char* kReplyPaused = "sync task is pause";
    static constexpr const char* kReplyRequestOpenFiles = "request Open Files";
    static constexpr const char* kReplyInvalidPath = "invalid path";
    static constexpr const char* kReplyFinish = "finish";
    static constexpr const char* kReplySuccess = "success";
    static constexpr const char* kRelaunchText = "relaunch";
    // A failed launch is tried once more after this wait.
    static constexpr std::chrono::milliseconds kLaunchRetryDelay{2000};
    // The file the installed helper reads to know which program its peer must be.
    static constexpr const char* kApplicationPathFile = "Contents/Resources/PlexoDriveApp.path";

    // The helper inside the application bundle, its installed copy below the home folder, and
    // the installed copy's program.
    static std::filesystem::path bundledHelperPath();
    static std::filesystem::path installedHelperPath();
    static std::filesystem::path installedHelperExecutable();
    // The helper's desktop entry for its program; none when the path holds a line break.
    static std::optional<std::string> desktopEntry(const std::filesystem::path& executable);

    // Starts the installed helper; a failure is retried once per process after 2 s.
    static void launchOpenWIthApp();
    // Installs the helper, opens the channel and asks a running helper to restart.
    static void connectToOpenWith();
    // Replaces the installed helper with the copy inside the bundle (and registers it with the
    // desktop); false when there is none or it cannot be copied.
    static bool copyOpenWithProcess();
    static void relaunchOpenWithApplication();
    // The handler of every request from the helper.
    static std::string recieveOpenWIthAppMessage(const std::optional<std::string>& text, int32_t messageId);
    // Tells the helper the download of the path has finished (102); returns at once.
    static void fileDownLoadSuccess(const std::string& path);
    static void cannotOpenFileForPath(const std::string& text);

    // False for no path; otherwise the result of setting (or removing) the attribute.
    static bool pendingOpenWithAttribute(const std::optional<std::string>& path);
    static bool removeOpenWithAttribute(const std::optional<std::string>& path);
    // Every placeholder below the tree folder, depth first: the attribute and its resource key.
    static void pendingAllChildrenOpenWithAttribute(const KQMergeFolder* folder);
    // From every placeholder below the folder, at every depth (links are not followed); false
    // when the folder cannot be listed.
    static bool removeAllChildrenOpenWithAttribute(const std::optional<std::string>& folder);
};
