#include "app/usage/KQClick.h"

#include <mutex>

#include "app/shared/core/AppHooks.h"
#include "app/shared/core/HookSlot.h"
#include "app/log/KQLog.h"
#include "app/usage/KQClyxManager.h"

namespace {

using When = KQClick::When;

HookSlot<std::function<bool()>>& pausedCheck() {
    static HookSlot<std::function<bool()>> slot;
    return slot;
}
const bool gPausedCheckHook = AppHooks::add("click pause check", [] { return KQClick::hasSyncPausedCheck(); });

std::string fill(const std::string& text, const std::string& page, const std::string& event) {
    std::string out = text;
    for (const std::string* value : {&page, &event}) {
        auto at = out.find("%@");
        if (at == std::string::npos) break;
        out.replace(at, 2, *value);
    }
    return out;
}

}  // namespace

const std::vector<KQClick::Hook>& KQClick::hooks() {
    static const std::vector<Hook> table{
        {"KQLoginListDocument", "okBtnPressed:", "newOkBtnPressed:", "managelogin", "confirm", When::Sender, false, ""},
        {"KQLoginListDocument", "kickOutWithUserInfo:", "newKickOutWithUserInfo:", "managelogin", "logout", When::Always,
         false, "newKickOutWithUserInfo %@ %@"},
        {"KQAppDelegate", "openKQDrivePath:", "newOpenKQDrivePath:", "menu", "synfolder", When::Sender, false, ""},
        {"KQAppDelegate", "openKQDrivelink:", "newOpenKQDrivelink:", "menu", "drive", When::Sender, false, ""},
        {"KQAppDelegate", "showFailureItems:", "newShowFailureItems:", "menu", "viewfailtem", When::Sender, false, ""},
        {"KQAppDelegate", "showSetting:", "newShowSetting:", "menu", "setting", When::Sender, false, ""},
        {"KQAppDelegate", "reSynchronize:", "newReSynchronize:", "menu", "resync", When::Sender, false, ""},
        {"KQAppDelegate", "showHelpPage:", "newShowHelpPage:", "menu", "helpcennter", When::Sender, false, ""},
        {"KQAppDelegate", "loginKQDrive:", "newLoginKQDrive:", "menu", "login", When::Sender, false,
         "newLoginKQDrive %@ %@"},
        {"KQAppDelegate", "loginOutKQDrive:", "newLoginOutKQDrive:", "menu", "logout", When::Sender, false,
         "newLoginOutKQDrive %@ %@"},
        {"KQAppDelegate", "showNoticeList:", "newShowNoticeList:", "menu", "noti", When::Sender, false, ""},
        {"KQAppDelegate", "pauseSync:", "newPauseSync:", "menu", "", When::Sender, false, "newPauseSync %@ %@"},
        {"KQAppDelegate", "quitApp:", "newQuitApp:", "menu", "quit", When::Sender, false, "newQuitApp %@ %@"},
        {"KQFinderMenuAction", "doMenuActionWithPaths:andAction:", "newDoMenuActionWithPaths:andAction:", "result", "",
         When::Always, false, ""},
        {"KQFailedItemsDocument", "showPolicy:", "newShowPolicy:", "failpopup", "helpcenter", When::Sender, false, ""},
        {"KQFailedItemsDocument", "clear:", "newClear:", "failpopup", "deleteitem", When::Sender, false, ""},
        {"KQPreferenceDocument", "toggleOption:", "newToggleOption:", "", "", When::Sender, true, ""},
        {"KQPreferenceDocument", "okButttonClick:", "newOkButttonClick:", "sync", "savesync", When::Sender, false, ""},
        {"KQPreferenceDocument", "cancelButtonClick:", "newCancelButtonClick:", "sync", "selectcancel", When::Sender,
         false, ""},
        {"KQPreferenceDocument", "guideBtnPressed:", "newGuideBtnPressed:", "sync", "helpcenter", When::Sender, false,
         ""},
        {"KQPreferenceDocument", "kickOutWithUserInfo:", "newKickOutWithUserInfo:", "setinfo", "logout", When::Always,
         false, "newKickOutWithUserInfo %@ %@"},
        {"KQSyncSettingView", "pathChooseBtnPressed:", "newPathChooseBtnPressed:", "sync", "selectfolder",
         When::Sender, false, ""},
        {"KQSyncSettingView", "panelHandleAction:forOpenPanel:", "newPanelHandleAction:forOpenPanel:", "sync", "",
         When::Always, true, ""},
        {"KQSetSelectView", "didSelectType:", "newDidSelectType:", "LNB", "", When::Always, false, ""},
        {"KQDriveInfoView", "copyButtonClicked:", "newCopyButtonClicked:", "infotab", "copyinfo", When::Sender, false,
         ""},
        {"KQDriveInfoView", "sendLogButtonClicked:", "newSendLogButtonClicked:", "infotab", "sendlog", When::Sender,
         false, ""},
    };
    return table;
}

const KQClick::Hook* KQClick::find(const std::string& className, const std::string& action) {
    for (const auto& hook : hooks())
        if (className == hook.className && action == hook.action) return &hook;
    return nullptr;
}

std::string KQClick::finderMenuEvent(int64_t actionCode) {
    switch (actionCode) {
        case 2: return "fileinfo";
        case 3: return "filelock";
        case 4: return "sendmail";
        case 13: return "recover";
        case 14: return "viewer";
        case 16: return "manage";
        case 17: return "send";
        case 18: return "history";
        case 20: return "resync";
        case 21: return "actionhistory";
        default: return "";
    }
}

std::pair<std::string, std::string> KQClick::toggleOptionClick(int64_t tag) {
    switch (tag) {
        case 100: return {"setinfo", "autostart"};
        case 101: return {"setinfo", "login"};
        case 102: return {"setinfo", "autologout"};
        case 103: return {"setinfo", "notiupdate"};
        case 104: return {"file", "notilock"};
        case 105: return {"file", "notiupdate"};
        case 106: return {"setinfo", "changeonline"};
        case 107: return {"file", "notidelete"};
        default: return {"", ""};
    }
}

std::string KQClick::sideListEvent(int64_t option) {
    switch (option) {
        case 1: return "syncset";
        case 2: return "setfilenoti";
        case 3: return "setmyinfo";
        default: return "setinfo";
    }
}

std::pair<std::string, std::string> KQClick::pageAndEvent(const Hook& hook, int64_t value, bool paused) {
    const std::string action = hook.action;
    if (action == "toggleOption:") return toggleOptionClick(value);
    if (action == "pauseSync:") return {hook.page, paused ? "sync" : "stopsync"};
    if (action == "doMenuActionWithPaths:andAction:") return {hook.page, finderMenuEvent(value)};
    if (action == "panelHandleAction:forOpenPanel:") return {hook.page, value == 1 ? "selectconfirm" : "selectcancel"};
    if (action == "didSelectType:") return {hook.page, sideListEvent(value)};
    return {hook.page, hook.event};
}

void KQClick::setSyncPausedCheck(std::function<bool()> check) { pausedCheck().set(std::move(check)); }
bool KQClick::hasSyncPausedCheck() { return static_cast<bool>(pausedCheck().get()); }

void KQClick::perform(const std::string& className, const std::string& action, bool hasSender,
                      const std::function<void()>& body, int64_t value) {
    const Hook* hook = find(className, action);
    if (!hook) {
        if (body) body();
        return;
    }
    bool paused = false;
    if (action == "pauseSync:") {
        auto check = pausedCheck().get();
        paused = check && check();
    }
    auto report = [&] {
        if (hook->when == When::Sender && !hasSender) return;
        auto [page, event] = pageAndEvent(*hook, value, paused);
        KQClyxManager::shared().addEventWithPage(page, event);
        if (*hook->logText) {
            const std::string function = std::string("-[") + hook->className + "(KQClick) " + hook->replacement + "]";
            KQLogInfo(kKQLogCategoryClyx,
                      KQLogFormatString(KQLogPrefix(function.c_str(), __LINE__), fill(hook->logText, page, event)));
        }
    };
    if (hook->reportsAfter) {
        if (body) body();
        report();
        return;
    }
    report();
    if (body) body();
}
