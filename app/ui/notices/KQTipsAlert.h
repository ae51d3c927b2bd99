#pragma once

#include "app/sync/engine/ConflictPrompt.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/KQDeleteAlertManager.h"

class KQConflictView;
class QWidget;

// The application's tip alerts.
class KQTipsAlert {
public:
    // Object names of the conflict alert's window and buttons.
    static constexpr const char* kConflictAlertName = "conflictAlert";
    static constexpr const char* kSkipButtonName = "jumpTheActionButton";
    static constexpr const char* kCoverButtonName = "coverAllRecentlyFilesButton";

    // Runs the conflict alert modally on the main thread with the view as accessory and answers
    // the response (1000 "jump the action", 1001 "cover all recently files"). Called off the main
    // thread it posts the alert there and answers 0 at once. The alert takes the view.
    static long showConflictAlertWithAccessoryView(KQConflictView* view);
    // The same for an item without a database record.
    static long showConflictAlertWithAccessoryView2(KQConflictView* view);
    // The conflict prompt's answer source: builds the view, runs the fitting alert and ends it
    // when the request says so.
    static long presentConflictAlert(const ConflictAlertRequest& request);
    // Object names of a queued alert's window and buttons.
    static constexpr const char* kQueuedAlertName = "queuedAlert";
    static constexpr const char* kFirstButtonName = "firstButton";
    static constexpr const char* kSecondButtonName = "secondButton";
    // The alert queue's presenter: a modal warning alert on the main thread; answers 1000 or
    // 1001 for its buttons (0 when no window can be shown).
    static long presentQueuedAlert(const KQAlertManager::Alert& alert);

    // Object names of the mass-delete question's window, buttons and check box.
    static constexpr const char* kDeleteAlertName = "deleteAlert";
    static constexpr const char* kRestoreButtonName = "restoreButton";
    static constexpr const char* kLetGoButtonName = "letGoButton";
    static constexpr const char* kSuppressionButtonName = "suppressionButton";
    // The mass-delete guard's answer source: the question as a modal window on the main thread.
    // Without a window system nobody can answer: it answers 0 and the deletions wait.
    static DeleteAlertAnswer presentDeleteAlert(const DeleteAlertRequest& request);

    // Object names of the online-copy alert's window and button.
    static constexpr const char* kOnlineCopyAlertName = "onlineFileCopyOutAlert";
    static constexpr const char* kOkButtonName = "okButton";
    // Tells the user that copying an online-only file out of the sync root copies no content. One
    // alert at a time: a call while one is open (or posted) does nothing. Off the main thread the
    // alert is posted there.
    static void showOnlineFileCopyOutAlert();

    // The standard questions, modal on the main thread; each answers 1000 or 1001. Called off
    // the main thread the alert is posted there and 0 is answered at once.
    static constexpr const char* kTipsAlertName = "tipsAlert";
    static long showShareRootMissedAlert();
    static long showOpenPrivateSecuritySettingAlert();
    static long showFullDiskSettingAlert();
    static long showSystemExtensionConfigAlert();
    static long showContinueSetingAlert();
    static long showUnlinkTipsAlert();
    static void showFolderNotAllowChangeAlert();
    // Sheets of the preferences window; the completion, when given, receives the answer.
    static void popAlertForInvalidPath(QWidget* window);
    static void popAlertForMovefilesFailed(QWidget* window);
    static void popAlertForUnSelectedPath(QWidget* window);
    static void popAlertForUnSelectedFolder(QWidget* window, std::function<void(long)> completionHandler);
    static void popAlertForChangedFolder(QWidget* window, std::function<void(long)> completionHandler);
    static void showAutoKickoutOthersAlertFromWindow(QWidget* window, std::function<void(long)> completeHandler);

private:
    struct Tip {
        std::string message;
        std::string info;
        std::string first;
        std::string second;  // "" for none
        bool activates = false;
    };
    // Runs the tip modally (on the window as a sheet when given); 0 off the main thread.
    static long runTip(const Tip& tip, QWidget* window = nullptr, std::function<void(long)> completion = nullptr);
    static void runOnlineFileCopyOutAlert();
    static long runConflictAlert(const char* messageKey, KQConflictView* view, const std::function<bool()>& shouldEnd);
};
