/*
 * Stands in for the application behind the tray menu: tests set plain fields of App, and
 * services() wraps them in callbacks that read a field when called or append a line to calls or
 * log. The callbacks refer to the App they were built from, so it must outlive the model, and a
 * field changed between two refreshes is seen by the next one. Status changes and pausing write
 * back into App as well, so a later query sees what an earlier action did.
 */
#pragma once
// The application as the tray menu's tests see it: the facts the menu reads and a record of
// what its actions did.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/ui/menu/StatusMenuModel.h"

namespace menutest {

using M = StatusMenuModel;
using Row = KQTrayMenuSyncStatusView;

// The application as the menu sees it, and what its actions did there.
struct App {
    // The tests use 0 for signed out and 2 for signed in. With 1, progress updates are ignored, as
    // they are with 0 tasks.
    int64_t loginStatus = 0;
    std::string user = "kim@example.com";
    std::string lastUser = "last@example.com";
    std::optional<std::string> rootFormat = std::string("/home/kim/Drive");
    std::string rootPath = "/home/kim/Drive";
    bool rootExists = true;
    size_t syncSettings = 2;
    bool failedItems = false;
    bool paused = false;
    bool ipRestricted = false;
    std::optional<M::RunningFile> running;
    std::optional<std::string> env;
    bool permissionMissing = false;
    std::set<std::string> missingImages;
    // Holds the effects in order, while log holds the text lines. Keeping them apart lets a test
    // compare either list exactly.
    std::vector<std::string> calls;
    std::vector<std::string> log;
};

// A key without an entry comes back unchanged, so tests expect the raw key, such as "sync pause",
// wherever the table is silent.
inline std::string localized(const std::string& key) {
    static const std::map<std::string, std::string> table = {
        {"tray_syncinfo_sync", "Syncing"}, {"%@'s KQDrive", "%@'s Drive"}, {"ZMB StatusItem Login", "Sign In"},
        {"pause sync", "Pause"}, {"start sync", "Resume"}, {"sync finish", "Up to date"}};
    auto it = table.find(key);
    return it == table.end() ? key : it->second;
}

inline M::Services services(App& app) {
    M::Services s;
    s.localized = localized;
    s.imageExists = [&app](const std::string& name) { return !app.missingImages.count(name); };
    s.loginStatus = [&app] { return app.loginStatus; };
    s.setLoginStatusOnly = [&app](int64_t v) {
        app.loginStatus = v;
        app.calls.push_back("status " + std::to_string(v));
    };
    s.userName = [&app] { return app.user; };
    s.lastUsername = [&app] { return app.lastUser; };
    s.rootFormat = [&app] { return app.rootFormat; };
    s.syncRootPath = [&app] { return app.rootPath; };
    // The path's text is not looked at: no path gives false, and any path gives rootExists.
    s.syncPathExists = [&app](const std::optional<std::string>& p) { return p && app.rootExists; };
    s.isSyncListEmpty = [&app] { return app.syncSettings == 0; };
    s.syncSettingCount = [&app] { return app.syncSettings; };
    s.hasFailedItems = [&app] { return app.failedItems; };
    s.isSyncEnginePaused = [&app] { return app.paused; };
    s.isIpRestrict = [&app] { return app.ipRestricted; };
    s.currentIp = [] { return std::optional<std::string>("10.0.0.7"); };
    s.firstRunningFile = [&app] { return app.running; };
    // Rounds up to whole kilobytes: 2048 gives 3071 / 1024 = 2, and 5000 gives 6023 / 1024 = 5.
    s.formatSize = [](uint64_t bytes) { return std::to_string((bytes + 1023) / 1024) + "KB"; };
    // Each callback below takes its own copy of this lambda. The copies share the one App
    // reference, so they still work after services() has returned.
    auto record = [&app](std::string what) { app.calls.push_back(std::move(what)); };
    s.openFolder = [record](const std::string& p) { record("open " + p); };
    s.alert = [record](const std::string& m, const std::string& b) { record("alert " + m + " / " + b); };
    s.openDriveWeb = [record] { record("web"); };
    s.openDocument = [record](const std::string& type, const std::optional<std::string>& ip) {
        record("doc " + type + (ip ? " " + *ip : ""));
    };
    s.processAfterLoginFinish = [record] { record("sync pass"); };
    s.pauseSyncTask = [&app, record](bool pause) {
        app.paused = pause;
        record(pause ? "pause" : "resume");
    };
    s.openURL = [record](const std::string& url) { record("url " + url); };
    s.helpCenterURL = [] { return std::string("https://help.example/"); };
    s.systemSettingURL = [] { return std::string("https://guide.example/"); };
    s.openLogin = [record] { record("login page"); };
    s.ssoLoginOut = [record] { record("sso logout"); };
    s.cleanUpLastUserCookies = [record] { record("clean cookies"); };
    s.stopSync = [record] { record("stop sync"); };
    s.logoutDidFinish = [record] { record("logout finished"); };
    s.stopMigrateTimer = [record] { record("stop migrate timer"); };
    s.closeAllDocuments = [record] { record("close windows"); };
    s.terminate = [record] { record("terminate"); };
    s.closePushSession = [record] { record("close push"); };
    // Answers before returning, so any delay a test sees comes from the model and not from this
    // check.
    s.checkPermissionForHybrid = [&app](std::function<void(bool)> done) { done(app.permissionMissing); };
    s.changeConfigEnv = [&app, record](const std::string& env) {
        app.env = env;
        record("env " + env);
    };
    s.relaunchApplication = [record] { record("relaunch"); };
    s.cancelMenuTracking = [record] { record("close menu"); };
    // The count is recorded before the body runs, so it precedes the action's own calls. Without a
    // sender the body still runs, uncounted.
    s.click = [record](const std::string& action, bool sender, const std::function<void()>& body) {
        if (sender) record("count " + action);
        body();
    };
    s.logUserAction = [&app](const std::string& line) { app.log.push_back(line); };
    s.logLogin = [&app](const std::string& line) { app.log.push_back(line); };
    return s;
}

}  // namespace menutest
