#pragma once

#include <functional>

class StatusMenuModel;

// What the tray menu asks of the shell's own steps.
struct StatusMenuShellHooks {
    std::function<void()> openLoginDocument;    // the login page (the sign-in chain)
    std::function<void()> ssoLoginOut;          // the user's sign-out of the session
    std::function<void()> logoutDidFinish;      // the clean-up after every logout
    std::function<void()> stopMigrateTimer;     // clears the migration window's timer (default: the delegate's)
    std::function<void()> relaunchApplication;  // restarts the process
    std::function<void()> openDriveWeb;         // the drive web page, signed in (default: openDriveWebPage)
    std::function<void()> terminate;            // ends the application (default: quits the Qt loop)
};

// Builds the tray menu in its signed-out state, with its titles, and shows the tray icon.
// Call once on the main thread with the QApplication running, at the end of launch. The
// menu's refresh operations are then reached through StatusMenuModel::installed().
StatusMenuModel& installStatusMenu(StatusMenuShellHooks hooks);
// Fills the delegate's menu hooks: the menu is built by awakeFromNib with these shell hooks,
// and launch and reopen reach its login, folder and language operations.
void installStatusMenuHooks(StatusMenuShellHooks hooks);
// The drive web page of the current domain in the browser, signed in through a transfer code.
void openDriveWebPage();
