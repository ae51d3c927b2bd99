#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"

class OpenWithConnector;

// What the file-launch helper does: it hands each file the user opened to the application for
// its download and opens the file once the application reports it downloaded; refusals from the
// application become alerts. Windows, the opener and the restart are handed in, so the rules
// run without a screen.
class FileLaunchAppDelegate {
public:
    struct Environment {
        // Shows a modal alert (on the main queue).
        std::function<void(const std::string& title, const std::string& message)> presentAlert;
        // Opens a file with the user's default program.
        std::function<bool(const std::string& path)> openFile;
        // Replaces the running program with its file on disk; returns only when that failed.
        std::function<void()> relaunch;
        // The localized text of a key of the helper's strings table.
        std::function<std::string(const std::string& key)> localized;
        // Milliseconds since 1970 (tests set the clock).
        std::function<double()> now;
    };

    static constexpr double kAlertThrottleMs = 1500;
    static constexpr std::chrono::milliseconds kCachedURLsDelay{200};
    static constexpr const char* kRequestOpenFilesText = "requestOpenfiles";
    static constexpr const char* kReplyOpenWith = "open with";
    static constexpr const char* kReplyNotFound = "not find file";
    static constexpr const char* kReplyRelaunch = "openwith relaunch";

    // urlQueue runs the hand-over of several files at once, in order.
    FileLaunchAppDelegate(OpenWithConnector& connector, Environment environment, std::shared_ptr<platform::Queue> urlQueue);
    ~FileLaunchAppDelegate();

    void applicationWillFinishLaunching(std::shared_ptr<platform::Queue> portQueue = nullptr);
    void applicationDidFinishLaunching();
    // Files handed to the helper (paths or file URLs).
    void openURLs(const std::vector<std::string>& urls);
    std::string handleMainAppMessage(const std::optional<std::string>& text, int32_t messageId);
    void sendQueuedURLs();
    void showNoNetworkAlert();
    void showSyncPausedAlert();
    void applicationWillTerminate();

    bool hasLaunched() const;

private:
    void presentAlert(const std::string& titleKey, const std::string& messageKey);
    void throttledAlert(double& last, const std::string& messageKey);
    void requestOpen(const std::string& path);

    OpenWithConnector& connector_;
    Environment env_;
    std::shared_ptr<platform::Queue> handleUrlsQueue_;
    uint64_t alertObserver_ = 0;
    mutable std::mutex mutex_;
    bool hasLaunched_ = false;
    std::map<std::string, int> haveOpenedFiles_;
    std::vector<std::string> cachedURLs_;
    std::vector<std::string> openUrls_;
    double prePauseAlertTime_ = 0;
    double preAlertTime_ = 0;
    std::shared_ptr<bool> alive_;
};
