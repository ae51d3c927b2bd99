#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class Error;
}

// The queue of application-modal alerts: shown one at a time on the main queue; an alert whose
// key (title and message) equals one still waiting or showing is dropped. The next alert shows
// once the current one was answered and its button's block ran.
class KQAlertManager {
public:
    static constexpr long kFirstButton = 1000;
    static constexpr long kSecondButton = 1001;
    static constexpr const char* kKeySeparator = "_+-*/_";

    struct Alert {
        std::string title;         // the bold heading
        std::string message;       // the informative text
        std::string buttonTitle;   // first button
        std::string buttonTitle2;  // second button; "" for none
        std::function<void()> block;   // run by the first button
        std::function<void()> block2;  // run by the second button
        std::string msgKey() const { return title + kKeySeparator + message; }
    };
    // Shows the alert modally on the main queue and answers the button pressed (1000, 1001;
    // anything else: the alert is dropped and no block runs). None: alerts wait in the queue.
    using Presenter = std::function<long(const Alert&)>;

    static KQAlertManager& shared();
    void showAlertWithTitle(const std::string& title, const std::string& message, const std::string& buttonTitle,
                            std::function<void()> block);
    void showAlertWithTwoButtonWithTitle(const std::string& title, const std::string& message,
                                         const std::string& firstButtonTitle, const std::string& secondButtonTitle,
                                         std::function<void()> firstBlock, std::function<void()> secondBlock);
    void setPresenter(Presenter presenter);
    // The alerts waiting or showing, oldest first.
    std::vector<Alert> queued() const;
    void clear();
    // Makes this queue the one the lower layers' AlertQueue hands alerts to.
    static void installAsAlertQueue();

    // The alert about a failed item: the action as title, the item's name (shortened past 20
    // characters) and the cause as message. Nothing for an empty action.
    static void showSyncFailedAlertWithItemName(const std::string& itemName, const std::string& action,
                                                const std::string& cause);
    // The item name as the failed-item alert shows it: past 20 characters its first 9, "..."
    // and its last 10.
    static std::string shortenedItemName(const std::string& name);
    // The alert explaining a failed share-link request by the server's code; the block runs on
    // OK only for a known code.
    static void showErrorAlertForShareLinkRequest(const platform::Error& error, std::function<void()> completeBlock);
    // The message key of a share-link error code ("" when the code is unknown).
    static std::string shareLinkErrorKey(const std::string& code);

    // The canned alerts of the file-manager commands.
    static void showCannotSendVirusFile();
    static void showCanNotSendRestrictFile();
    static void showSendFileExceptVirusFile(std::function<void()> block);
    static void showSendFileExceptRestrictFile(std::function<void()> block);
    static void showHandleMoreThanTenAlert();
    static void showLockFileMoreThanTemAlert();
    static void showFileHaveLockedAlert();
    static void showFileHaveUnlockedAlert();
    static void showCanNotVersionBackAlert();
    static void showCancelShareFailAlert();
    static void showRemoveSharedFailedAlert(const std::string& text);
    static void showGroupRootStoreAlert();
    static void showFolderNotAllowChangeAlert();

private:
    KQAlertManager() = default;
    void enqueue(Alert alert);
    void scheduleNext();
    void showFront();

    mutable std::mutex mutex_;
    std::deque<Alert> alerts_;
    bool showing_ = false;
    Presenter presenter_;
};
