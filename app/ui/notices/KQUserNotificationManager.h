#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class DesktopNotifier;
class Queue;
}

// One pending lock notice, or one shown button notice.
struct KQCacheUserNotificationObject {
    int32_t locktype = 0;  // 1 lock, 2 unlock
    std::string userNotificationIdentifier;
    double startDate = 0;  // seconds since 1970
    std::string handleByUserName;
    std::string fileName;
    // The age of startDate, in whole seconds, is at least n.
    bool isStartDateOverTime(int64_t seconds) const;
};

// Told which button of an application button notice the user chose.
class KQUserNotificationActionDelegate {
public:
    virtual ~KQUserNotificationActionDelegate() = default;
    // YES for the "action" button, NO for any other response.
    virtual void didReceiveButtonClickAction(bool isAction) = 0;
};

// The single gateway to desktop notifications (org.freedesktop.Notifications): plain notices,
// notices with two buttons that leave the list a few seconds after they appeared, and lock and
// unlock notices batched so that a burst becomes one notice.
class KQUserNotificationManager {
public:
    static constexpr const char* kUserNotificationInfoKey = "KQUserNotificationInfoKey";
    static constexpr const char* kNormalAction = "normal";
    static constexpr const char* kOtherAction = "action";
    using UserInfo = std::map<std::string, int64_t>;

    // The loops' step and how long a notice stays, each read from its user-default key
    // (milliseconds); unset, the defaults below hold.
    static constexpr const char* kNoticeStepKey = "KQUserNotificationStep";
    static constexpr const char* kNoticeAutoDisappearKey = "KQUserNotificationAutoDisappear";
    struct Timings {
        std::chrono::milliseconds step{1000};
        std::chrono::milliseconds autoDisappear{6000};
    };

    static KQUserNotificationManager& defaultCenter();

    // Plain notice (no title: the product name), shown at once; answers its identifier. With
    // autoDisappear it is removed again after the notice time.
    std::string deliverMessageWithTitle(const std::optional<std::string>& title, const std::string& infoText,
                                        bool autoDisappear = false);
    // Notice with two buttons; with the user info {"KQUserNotificationInfoKey": 0} (the default)
    // its clicks reach the delegate and it leaves the list a few seconds after it was shown.
    std::string deliverMessageWithTitle(const std::string& title, const std::string& subTitle,
                                        const std::string& infoText, const std::string& actionButton,
                                        const std::string& otherButton, const UserInfo& userInfo = {{kUserNotificationInfoKey, 0}});
    // Queues a lock (1) or unlock (2) notice for batching; other types are dropped.
    void sendUserNotification(const KQCacheUserNotificationObject& notice);
    // Removes the shown button notices still waiting for removal.
    void removeAllLockTypeUserNotification();
    // Also forgets the pending lock notices (logout).
    void clearAllUserNotification();
    // Removes a delivered notice by its identifier.
    void removeDeliveredNotification(const std::string& identifier);

    // Makes the sync helpers' folder notices desktop notifications.
    static void installAsNoticeDelivery();

    void setDelegate(std::weak_ptr<KQUserNotificationActionDelegate> delegate);

    // Width available to a notification's body, in points.
    static double getInfotextOfUserNotificationAlertWidth();
    // Shortens the name inside the text until the text fits the width.
    static std::string adjustStringOmit(const std::optional<std::string>& text, const std::optional<std::string>& name,
                                        double width);
    // Cuts the text to three quarters, again and again, until it fits, then adds "...".
    static std::string getOmitString(const std::string& text, double width);
    // The width of a text in the notification body's font.
    static double bodyWidth(const std::string& text);

private:
    KQUserNotificationManager();
    platform::DesktopNotifier* notifier();
    void post(const std::string& identifier, const std::string& title, const std::string& body,
              std::vector<std::pair<std::string, std::string>> actions, std::function<void(bool ok)> posted);
    void automaticallyDisappearNotification();
    void delayReceiveServerFileLockNotification(int32_t type);
    void scheduledShowMultiNotifications(int32_t type);
    void postNotification(const KQCacheUserNotificationObject& first, size_t count);
    void onAction(uint32_t id, const std::string& key);
    static Timings timings();

    std::shared_ptr<platform::Queue> queue_;  // posts and removals, in order
    std::mutex notifierMutex_;
    std::unique_ptr<platform::DesktopNotifier> notifier_;
    std::map<std::string, uint32_t> serverIds_;  // identifier -> server id; notifierMutex_
    std::map<uint32_t, bool> buttonNotices_;     // server id -> clicks go to the delegate

    std::mutex mLock;
    std::vector<KQCacheUserNotificationObject> mFileLockNotiAry;
    std::vector<KQCacheUserNotificationObject> mFileUnlockNotiAry;
    // One batching loop per kind, so a notice of one kind never waits behind the other's loop.
    std::atomic<bool> isLockAlive_{false};
    std::atomic<bool> isUnlockAlive_{false};
    std::mutex mLockForAutoClearNotification;
    std::vector<KQCacheUserNotificationObject> didShowedNotificationAry;
    std::atomic<bool> isCheckingAutoDisappear_{false};

    mutable std::mutex settingsMutex_;
    std::weak_ptr<KQUserNotificationActionDelegate> delegate_;
};
