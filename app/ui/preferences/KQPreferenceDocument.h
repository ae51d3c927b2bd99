#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQStorage.h"
#include "app/session/LoginEntry.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/ui/documents/KQDocumentController.h"

// The preferences window's document: which pages it offers, the switches and the storage-sense
// choice with their settings, the other signed-in devices, applying the sync-folder page, and
// the record of the user's actions written when the window closes. It holds no widgets: the
// window (Qt) implements Window, the sync-folder page implements SyncPage. Main thread.
class KQPreferenceDocument : public KQDocument, public std::enable_shared_from_this<KQPreferenceDocument> {
public:
    static constexpr const char* kClassName = "KQPreferenceDocument";
    static constexpr double kSideListWidth = 155;
    static constexpr double kWindowWidth = 675, kWindowHeight = 614;
    static constexpr int kDeviceRowHeight = 44;
    static constexpr int kFirstResponse = 1000;
    enum Page : int { General = 0, SyncSetting = 1, FileNoti = 2, Info = 3, Faq = 4 };
    enum Tag : int {
        AutoRun = 100, AutoLogin = 101, AutoKickOut = 102, HideDock = 103,
        LockNoti = 104, UpdateNoti = 105, StorageSense = 106, DeleteNoti = 107,
    };
    static const std::vector<int32_t>& storageSenseDays();  // 1, 14, 30, 60

    // The canned alerts and sheets the document asks for; the window shows them and answers
    // 1000 for the first button.
    enum class Alert {
        AutoLoginOn, AutoLoginOff,   // one button, answer ignored
        AutoKickOutOthers,           // confirm signing every other session out
        SystemExtensionConfig,       // full disk access missing
        UnSelectedPath, InvalidPath, MovefilesFailed,
        SettingChanged,              // "hybrid_popup_setting": apply the changed settings?
        UnSelectedFolder,            // apply with no folder?
        ChangedFolder,               // dismiss the changes?
        LeaveWithChanges,            // "Setting_save_tabmoving"
    };
    class Window {
    public:
        virtual ~Window() = default;
        virtual void show() = 0;
        virtual void closeWindow() = 0;
        virtual void showAlert(Alert alert, std::function<void(int response)> done) = 0;
        // A switch the document turned back (a declined question).
        virtual void setSwitch(int tag, bool on) = 0;
        virtual void devicesChanged() = 0;
        // The quota arrived.
        virtual void storageChanged() {}
        // The user configuration said the personal folder is now on or off.
        virtual void personalFolderChanged() {}
        virtual void openUrl(const std::string& url) = 0;
    };
    // What the document reads of the sync-folder page.
    class SyncPage {
    public:
        virtual ~SyncPage() = default;
        virtual std::string syncPath() const = 0;
        virtual nlohmann::json selectedFolders() const = 0;
        virtual std::vector<std::string> deletedFolders() const = 0;
        // The page's own checks and questions; false keeps the window open.
        virtual bool enableSynchronized() = 0;
        virtual bool isEmptySyncConfiguration() const = 0;
        virtual void rallBackLastStatus() = 0;
    };
    using WindowFactory = std::function<std::unique_ptr<Window>(KQPreferenceDocument&)>;
    static void setWindowFactory(WindowFactory factory);
    // The registry makes documents of this class through it (the composition root calls it).
    static void registerDocumentClass();

    KQPreferenceDocument();
    ~KQPreferenceDocument() override;

    // ---- KQDocument ----
    void makeWindowControllers() override;
    void showWindows() override;
    void close() override;
    void setToolbarIdentify(const std::string& page) override { toolbarIdentify_ = page; }
    const std::string& toolbarIdentify() const { return toolbarIdentify_; }

    // ---- Opening and pages ----
    // The account's quota; none unless signed in or when the request fails (blocking).
    static std::optional<KQStorage> loadCapacityInfo();
    // Asks for it off the main thread; the window hears when it is stored.
    void requestCapacityInfo();
    // Refreshes whether the user has a personal folder, off the main thread.
    void refreshPersonalFolder();
    const std::optional<KQStorage>& storage() const { return storage_; }
    // Reads the saved rows and names the opening page (information when signed out or an update
    // is forced, else the sync settings).
    int windowDidLoad();
    static bool onlyInformation();
    static const char* identifierForType(int page);
    int currentSelectType() const { return currentSelectType_; }
    void setCurrentSelectType(int page) { currentSelectType_ = page; }
    // Refreshes what a page shows each time it is shown (the devices list for general).
    void prepareContentForToolbarItemIdentifier(const std::string& identifier);
    void setSyncPage(SyncPage* page) { syncPage_ = page; }
    const std::vector<KQLocalSyncInfo>& configList() const { return configList_; }

    // ---- Switches ----
    // The switch with the tag now in the state; tags outside 100-107 do nothing.
    void toggleOption(int tag, bool on);
    void storageSenceButtonPressed(int32_t days);
    static bool switchState(int tag);
    // The day shown by the pop-up: the stored one, else the first.
    static int storageSenseItem();

    // ---- Other devices ----
    void requestLoginList();
    void loginListChanged();
    void kickOutWithUserInfo(const LoginEntry& device);
    const std::vector<LoginEntry>& loginArr() const { return loginArr_; }
    bool isGettingLoginList() const { return isGettingLoginList_; }
    int devicesTableHeight() const;

    // ---- Sync settings ----
    void okButttonClick();
    void cancelButtonClick();
    // True when a question is up; its answer goes to the block.
    bool changeSelectTypeClick(std::function<void(int response)> completion);
    void guideBtnPressed();
    bool settingChanged(const std::optional<std::string>& path, const std::optional<nlohmann::json>& selected) const;
    bool compareSyncListWhetherChange(const std::optional<nlohmann::json>& selected) const;
    bool startSyncWithSyncPath(const std::string& path, const nlohmann::json& selected,
                               const std::vector<std::string>& deleted);
    // Creates the folder (with its parents; an existing one counts) and marks it as this user's
    // sync root.
    static bool createRootFolder(const std::optional<std::string>& path);
    static bool markRootFolder(const std::string& path);
    // Whether the guard has full-disk access, asked before apply starts sync (the wiring hands
    // it the guard's own check; none installed, the guard is asked directly).
    static void setFullDiskAccessCheck(std::function<bool()> check);

    // ---- Action log ----
    // Appends "<now>, <text>".
    void appendLog(const std::string& text);
    const std::vector<std::string>& logArray() const { return logArray_; }
    // "User UI action:" and one line per action, as written at close.
    static std::string logRecord(const std::vector<std::string>& lines);

private:
    void closeNow();
    void installLoginList(const std::vector<LoginEntry>& list);
    std::weak_ptr<KQPreferenceDocument> weakSelf() { return weak_from_this(); }

    std::unique_ptr<Window> window_;
    SyncPage* syncPage_ = nullptr;
    std::string toolbarIdentify_;
    std::vector<KQLocalSyncInfo> configList_;
    std::vector<std::string> logArray_;
    std::optional<KQStorage> storage_;
    std::vector<LoginEntry> loginArr_;
    bool isGettingLoginList_ = false;
    int currentSelectType_ = SyncSetting;
    int32_t selectedDays_ = 1;
    bool closed_ = false;
};
