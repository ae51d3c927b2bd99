#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/KQJobInfo.h"
#include "app/ui/notices/KQToolTipsDetail.h"
#include "app/ui/notices/KQUserNotificationManager.h"

namespace platform {
class TimerSource;
}

// One uploader of the running upload summary.
struct KQUploadUserInfo {
    std::string name;
    std::vector<std::string> files;    // in arrival order, repeats kept
    std::vector<std::string> folders;  // each name once, in arrival order
};

// Turns what other users do on the server into desktop notices: folder notices at once, lock
// notices through the notification manager's batching, and one upload summary replaced every
// refresh while uploads keep coming and removed when they stop.
class KQToastManager : public KQUserNotificationActionDelegate {
public:
    static constexpr std::chrono::milliseconds kDefaultRefresh{5000};

    static KQToastManager& sharedManager();
    // The process's manager refreshes the summary every kDefaultRefresh.
    explicit KQToastManager(std::chrono::milliseconds refresh);
    ~KQToastManager() override;
    KQToastManager(const KQToastManager&) = delete;
    KQToastManager& operator=(const KQToastManager&) = delete;
    // A notice for one push event (actions 10-15).
    void toastTooltips(const KQToolTipsDetail& detail);
    // The upload summary and lock notices for a server change the controller took in (the
    // change record is not passed: none).
    void toastUserNotification(const KQServerUpdateInfo& info, const void* serverChange);
    // Adds one upload to the summary.
    void evaluateNotiWith(const KQServerUpdateInfo& info);
    // The summary text, none without an uploader.
    std::optional<std::string> getDisplayMessage();
    void updateUserNotification();
    // "en_US" as the device's language.
    bool isSystemLanguageEnglish();
    static std::optional<std::string> getFullPathWithShareID(const std::optional<std::string>& shareId,
                                                             const std::optional<std::string>& path);
    static std::optional<std::string> getFullPathWithOwinerId(const std::optional<std::string>& groupId,
                                                              const std::optional<std::string>& path);
    void didReceiveButtonClickAction(bool isAction) override;

    // Ends the running summary (logout).
    void clear();

private:
    KQUploadUserInfo* searchUserInfoWith(const std::string& name);  // under mutex_
    std::optional<std::string> displayMessageLocked();
    void startTimerLocked();
    static std::shared_ptr<KQToastManager> self();

    std::mutex mutex_;
    std::vector<KQUploadUserInfo> uploadNotiUsers_;
    int64_t filesCount_ = 0;
    int64_t lastTotal_ = 1;
    std::shared_ptr<platform::TimerSource> timer_;
    std::optional<std::string> noti_;  // identifier of the summary notice last shown
    std::optional<std::string> systemLanguage_;
    const std::chrono::milliseconds refresh_;
};
