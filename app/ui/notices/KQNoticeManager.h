#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/api/KQNoticeModel.h"
#include "platform/foundation/Date.h"

// The notices of one fetch and the update notice that applies to this version.
struct KQNoticeInfo {
    std::vector<KQNoticeModel> noticeList;
    std::optional<KQNoticeModel> firstUpdateNotice;
};

// The maker's newer drive application: whether it is installed, and whether its offer may show.
class KQCheckApp {
public:
    static constexpr const char* kNewDriveBundleId = "com.zcloud.zpdrivepc";
    // The pattern the skip time is written in (calendar year).
    static constexpr const char* kSkipTimePattern = "yyyy-MM-d HH:mm:ss";
    static bool isNewDriveExist();
    // `now` is the asking manager's time.
    static bool isEnableNewDrivePopup(bool forced, const platform::Date& now);
    // The skip time as stored, read in the local zone; none when unreadable. A text written with
    // the week-based year (a late-December day carrying the next year) reads as the day it was.
    static std::optional<platform::Date> skipTimeFromText(const std::string& text, const platform::Date& now);
};

// The process-wide owner of service notices: fetches them, keeps the read list, badges the
// unread count, pops up what must pop up and decides when an update is offered or started.
class KQNoticeManager {
public:
    // What the windows do for the manager; the composition root installs it.
    class Presenter {
    public:
        virtual ~Presenter() = default;
        // The detail window of a plain notice (no parent window, no update buttons).
        virtual void showNoticeDetail(const KQNoticeModel& notice) = 0;
        // The update popup ("KQNoticePopupDocumentType") or the newer-application offer
        // ("KQUpdateNewDriveDocumentType") with its continuation (none from the hourly check).
        virtual void openUpdatePopup(const std::string& documentType, const KQNoticeModel& notice,
                                     std::function<void()> cancelUpdateBlock) = 0;
        // Pauses sync, closes the push session and reduces the menu for a mandatory update.
        virtual void updateForceUpdateState() = 0;
        // Every open notice window takes the new list.
        virtual void refreshNoticeWindows(const std::vector<KQNoticeModel>& list,
                                          const std::optional<KQNoticeModel>& latestUpdateNotice) = 0;
        // The updater window is open already.
        virtual bool isUpdaterOpen() = 0;
        // Opens the updater window on the two package addresses.
        virtual void openUpdater(const std::string& downloadLink, const std::string& backupLink) = 0;
        // Stops synchronisation before an update.
        virtual void stopSync() = 0;
    };

    static constexpr const char* kBadgeStatusChangedNotification = "KQNBadgeStatusChangedNotification";
    static constexpr const char* kSeparator = "<>";
    static constexpr double kRequestInterval = 3600;
    static constexpr double kBlockingWaitSeconds = 30;

    static KQNoticeManager& shareNoticeManager();
    // "Now" for expiry and the skip wait comes from the clock (the system's when empty).
    using Clock = std::function<platform::Date()>;
    explicit KQNoticeManager(Clock clock = {});
    KQNoticeManager(const KQNoticeManager&) = delete;
    KQNoticeManager& operator=(const KQNoticeManager&) = delete;
    // The badge notification's object: one of these two.
    static const bool kBadgeOn;
    static const bool kBadgeOff;

    // 0 signed out, 1 the check made while signing in, 2 signed in. The completion runs on the
    // request layer's queue.
    void getNoticeInfoWithLoginState(int64_t loginState, std::function<void(const std::optional<KQNoticeInfo>&)> done);
    void requestNoticeList();
    std::optional<KQNoticeModel> getUpdateNoticeBeforeLogin();
    std::optional<KQNoticeModel> getFirstUpdateNotice();
    bool shouldShowNoticePop(const std::optional<KQNoticeModel>& notice);
    void showNoticeDetailPopIfNeededWithLoginState(int64_t loginState, const KQNoticeModel& notice);
    bool downLoadAndInstall(const std::optional<KQNoticeModel>& notice, bool shouldReCheckNotice);
    // The same with the check of the latest notice made on a global queue; the rest and `done`
    // run on the main queue.
    void downLoadAndInstallAfterCheck(const std::optional<KQNoticeModel>& notice, std::function<void(bool started)> done);
    // The sign-in check; `continueSignIn` goes on with the sign-in.
    void checkAtSignIn(std::function<void()> continueSignIn, std::function<void()> disableLoginItem,
                       std::function<void()> forceUpdateFound);
    void startRequestTimer();
    bool isForceUpdateOn() const { return isForceUpdate_.load(); }
    static std::string appName() { return "gZelta_Drive"; }

    void addNoticePopupShowedInfo(const std::optional<std::string>& readId);
    void clearNoticePopupShowedInfo();
    bool updateNoticeWasDisplayed(const KQNoticeModel& notice);
    std::vector<std::string> noticePopupShowedList();
    static bool isTimeInSameDayAsTimeInterval(double ms1, double ms2);
    void refreshNoticeUIWithNoticelist(const std::vector<KQNoticeModel>& list,
                                       const std::optional<KQNoticeModel>& latestUpdateNotice);

    void loadReadNoticeList();
    void addReadNotice(const KQNoticeModel& notice);
    bool isReadNotice(const KQNoticeModel& notice);
    bool isExpiredNotice(const KQNoticeModel& notice) const;
    static bool isLowVersionNotice(const KQNoticeModel& notice);
    // The application version compares lower than the notice's.
    static bool isVersionAboveApp(const std::optional<std::string>& version);
    static std::string noticeStrFromNotice(const KQNoticeModel& notice);
    static std::optional<std::string> getNoticeList();
    void saveNoticeListStr(const std::string& list);
    std::string readNoticeList() const;
    int64_t unReadNoticeCount() const { return unReadNoticeCount_.load(); }
    void setUnReadNoticeCount(int64_t count);
    double lastUpdateNoticePopupTime() const { return lastUpdateNoticePopupTime_.load(); }
    void setLastUpdateNoticePopupTime(double ms) { lastUpdateNoticePopupTime_.store(ms); }

    void setPresenter(std::shared_ptr<Presenter> presenter);

private:
    // Opens the updater for the notice, or for the checked latest one when it is newer.
    bool installNotice(KQNoticeModel notice, bool shouldReCheckNotice, const std::optional<KQNoticeModel>& checked);
    platform::Date now() const;
    std::shared_ptr<Presenter> presenter() const;
    std::optional<KQNoticeModel> blockingFetch(int64_t loginState, bool processed);

    const Clock clock_;
    mutable std::mutex mutex_;
    std::string readNoticeList_;
    std::shared_ptr<Presenter> presenter_;
    std::mutex popupMutex_;
    std::vector<std::string> noticePopupShowedList_;
    std::atomic<int64_t> unReadNoticeCount_{0};
    std::atomic<double> lastUpdateNoticePopupTime_{0};
    std::atomic<bool> isForceUpdate_{false};
    std::atomic<bool> timerStarted_{false};
};
