#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/menu/KQTrayMenuSyncStatusView.h"

namespace platform {
class TimerSource;
}

// The tray menu's state and rules: which items are shown and enabled, their titles, the tray
// icon and tooltip, the status row, the syncing icon timer, and what every item does. The
// delegate's menu operations keep their names here; the tray only draws this model and
// forwards clicks. Main thread only.
class StatusMenuModel {
public:
    // Items are addressed by tag, never by position.
    enum Tag : int {
        kOpenFolder = 100,
        kDriveWeb = 101,
        kFailureItems = 103,
        kLogin = 108,
        kLogout = 109,
        kQuit = 111,
        kPauseSync = 112,
        kMainQuit = 115,  // the application menu's quit
        kNotice = 120,
        kStatusRow = 121,
        kHelp = 122,
        kPreference = 123,
        kResynchronize = 124,
        kEnvAlpha = 911,
        kEnvStage = 912,
        kEnvReal = 913,
    };
    struct Item {
        int tag = 0;
        std::string title;
        bool hidden = false;
        bool enabled = true;
        bool unreadMarker = false;  // the notice item's inline "badge_new" image
    };
    // The first running file of the pass: its name and the larger of its local and server sizes.
    struct RunningFile {
        std::string name;
        uint64_t size = 0;
    };

    // Status icons by meaning.
    static constexpr const char* kImageLogin = "status_login";
    static constexpr const char* kImageLogout = "logout";
    static constexpr const char* kImageSyncProcess1 = "sync processing_1";
    static constexpr const char* kImageSyncProcess2 = "sync processing_2";
    static constexpr const char* kImageSyncSuccess = "sync complete";
    static constexpr const char* kImageSyncFail = "sync failure";
    static constexpr const char* kImagePause = "sync pause";
    static constexpr const char* kImageNetworkError = "sync_networkError";
    static constexpr std::chrono::milliseconds kIconTimerInterval{900};

    // Document types the menu opens.
    static constexpr const char* kFailedItemsDocumentType = "KQFailedItemsDocumentType";
    static constexpr const char* kNoticeListDocumentType = "KQNoticeListDocumentType";
    static constexpr const char* kNoPermissionDocumentType = "KQNoPermissionDocumentType";
    static constexpr const char* kPreferenceDocumentType = "KQPreferenceDocumentType";

    // What the menu reads of the application and what its actions do there.
    struct Services {
        // Facts.
        std::function<std::string(const std::string& key)> localized;
        std::function<bool(const std::string& image)> imageExists;
        std::function<int64_t()> loginStatus;
        // Sets the delegate's login status without touching the session manager's state.
        std::function<void(int64_t)> setLoginStatusOnly;
        std::function<std::string()> userName;      // the signed-in account name
        std::function<std::string()> lastUsername;  // the last signed-in user
        std::function<std::optional<std::string>()> rootFormat;  // the stored root format
        std::function<std::string()> syncRootPath;               // empty when none is set
        std::function<bool(const std::optional<std::string>&)> syncPathExists;
        std::function<bool()> isSyncListEmpty;
        std::function<size_t()> syncSettingCount;
        std::function<bool()> hasFailedItems;
        std::function<bool()> isSyncEnginePaused;
        std::function<bool()> isIpRestrict;
        std::function<std::optional<std::string>()> currentIp;
        // None when the first running node is not a named file.
        std::function<std::optional<RunningFile>()> firstRunningFile;
        std::function<std::string(uint64_t bytes)> formatSize;

        // Effects.
        std::function<void(const std::string& path)> openFolder;
        std::function<void(const std::string& message, const std::string& button)> alert;
        std::function<void()> openDriveWeb;
        // Opens a window document with display; the IP is handed to the no-permission window.
        std::function<void(const std::string& type, const std::optional<std::string>& currentIp)> openDocument;
        std::function<void()> processAfterLoginFinish;
        std::function<void(bool pause)> pauseSyncTask;
        std::function<void(const std::string& url)> openURL;
        std::function<std::string()> helpCenterURL;
        std::function<std::string()> systemSettingURL;
        // The sign-in steps of the login item (the pending notice first, the held cookies, the
        // login page).
        std::function<void()> openLogin;
        std::function<void()> ssoLoginOut;
        std::function<void()> cleanUpLastUserCookies;
        std::function<void()> stopSync;  // the sync controller's logout
        std::function<void()> logoutDidFinish;
        // Stops the shared-folder migration window's minimum-time timer when one is set.
        std::function<void()> stopMigrateTimer;
        std::function<void()> closeAllDocuments;
        std::function<void()> terminate;
        std::function<void()> closePushSession;
        // Whether the guard or full-disk access is missing (its alert shown); answered on the
        // main queue through the callback.
        std::function<void(std::function<void(bool missing)>)> checkPermissionForHybrid;
        std::function<void(const std::string& env)> changeConfigEnv;
        std::function<void()> relaunchApplication;
        // Closes the open menu (the row's click cancels tracking).
        std::function<void()> cancelMenuTracking;
        // Counts a menu click for the statistics before the action (sender present).
        std::function<void(const std::string& action, bool hasSender, const std::function<void()>& body)> click;
        std::function<void(const std::string& line)> logUserAction;
        std::function<void(const std::string& line)> logLogin;
    };

    // The sync icon alternates every iconInterval while a pass runs.
    explicit StatusMenuModel(Services services, std::chrono::milliseconds iconInterval = kIconTimerInterval);
    ~StatusMenuModel();
    StatusMenuModel(const StatusMenuModel&) = delete;
    StatusMenuModel& operator=(const StatusMenuModel&) = delete;

    // The application's one menu (set by installStatusMenu); null before.
    static StatusMenuModel* installed();
    static void setInstalled(StatusMenuModel* model);

    // Called after every change the tray must draw.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    // Building and titles.
    void initMainMenuStatus();
    void configMenuLanguage();

    // Refresh operations.
    void refreshMainMenuAfterLogin();
    void refreshMainMenuAfrerLogout();
    void refreshMainMenuAfterKeepLogin();
    void refreshMainMenuAfterNoPermission();
    void refreshMainMenuAfterNoPermissionPauseSync();
    void refreshMainMenuAfterRootFolderChanged();
    void refreshMainMenuAfterFailureListsChanged();
    void refreshMainMenuWithSyncConfigEmpted(bool empty);
    void refreshMainMenuWithPauseStatue(bool paused);
    void refreshMainMenuShareMigrate(bool finished);
    void refreshMainMeunWithSyncStatus(int64_t state);
    void refreshMainMenuWithSyncProgressInfo(int64_t total, int64_t finish);
    void updateForceUpdateState();
    void setLoginMenuItemEnable(bool enable);
    // The notice item's title, with the unread marker when notices are unread.
    void setNoticeUnread(bool unread);
    // What the shell sets itself: the tray icon, its tooltip, an item's visibility (unknown tags
    // are ignored) and the row's picture and texts.
    void setStatusImage(const std::string& image);
    void setStatusToolTip(const std::string& text);
    void setMenuItemHidden(int tag, bool hidden);
    void setSyncStatusRow(const std::string& image, const std::string& title, const std::string& detail);

    // Supporting operations.
    void showSyncStatusMenuItem(bool show);
    void cancelIconSyncTimer();
    void menuItemClicked(bool hasSender, const std::string& text);
    void openNoPermissionPopup();
    std::string getPathFromLocalRoot() const;
    void doLogoutDrive(const std::function<void()>& block);
    void stopShareFolderMigrate();

    // Menu actions; hasSender is false for an internal call.
    void openKQDrivePath(bool hasSender);
    void openKQDrivelink(bool hasSender);
    void showFailureItems(bool hasSender);
    void showSetting(bool hasSender);
    void showEvnSetting(bool hasSender);
    void reSynchronize(bool hasSender);
    void showHelpPage(bool hasSender);
    void loginKQDrive(bool hasSender);
    void loginOutKQDrive(bool hasSender);
    void showNoticeList(bool hasSender);
    void pauseSync(bool hasSender);
    void quitApp(bool hasSender);
    void clickEnv(int tag);
    // Runs the action of an item's tag with a sender (the tray's click).
    void activate(int tag);

    // What the tray draws.
    // The status menu's items in their order (the row item is not among them).
    std::vector<Item> items() const;
    const Item& item(int tag) const;
    bool isRowItemShown() const { return rowItemShown_; }
    const std::string& icon() const { return icon_; }
    const std::string& toolTip() const { return toolTip_; }
    KQTrayMenuSyncStatusView& row() { return row_; }
    const KQTrayMenuSyncStatusView& row() const { return row_; }
    bool isIconTimerValid() const;
    // One step of the icon timer: swaps the two processing images.
    void iconTimerFired();

private:
    Item& at(int tag);
    void show(int tag, bool shown) { at(tag).hidden = !shown; }
    void enable(int tag, bool on) { at(tag).enabled = on; }
    std::string text(const std::string& key) const;
    bool rootFormatValid() const;
    bool windowGuard();
    // The items, icon and tooltip a signed-in menu shares with the missing-permission one.
    void showSignedInItems();
    void changed();
    // Row contents.
    void rowFinished();
    void rowFailed();
    void rowNoFolder();
    void rowPaused(const std::string& details);

    Services s_;
    std::function<void()> observer_;
    std::map<int, Item> items_;
    std::vector<int> order_;
    Item mainQuit_;
    bool rowItemShown_ = false;
    std::string icon_;
    std::string toolTip_;
    KQTrayMenuSyncStatusView row_;
    std::shared_ptr<platform::TimerSource> iconTimer_;
    std::shared_ptr<bool> iconBlockCancelled_;
    const std::chrono::milliseconds iconInterval_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // the row's click holds it weakly
};
