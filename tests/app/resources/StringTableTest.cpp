// The application's string table as the build puts it into the bundle: a text for every key the
// code looks up, and formats whose placeholders match the values their callers fill in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/store/KQFailItemInfo.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "app/ui/systemextension/KQSystemExtensionGuideDocument.h"
#include "platform/foundation/Localization.h"

namespace {

const std::filesystem::path kTable =
    std::filesystem::path(PLEXO_BUNDLE_DIR) / "Resources" / "en.lproj" / "Localizable.strings";

// The values each key's caller fills in, in order: "" for a plain text, T a text, N a number.
// Keys reached through tables of the code (failed-item reasons, share-link errors, the guide
// window's look) are checked through those tables as well.
const std::map<std::string, std::string>& usedKeys() {
    static const std::map<std::string, std::string> keys = {
        {"IDS_DRIVE_NAME", ""}, {"KQChooseSyncFolderPopWindow_KQAlertWindow_CommonWindowTitle", ""},
        {"finder_personal_folder", ""}, {"finder_shared_folder", ""}, {"IDS_PLEXO_VIRTUAL_FOLDER_NAME2", ""},
        {"finder_company_folder", ""}, {"coediting_sync copy file component", ""},
        {"OK", ""}, {"sync_database_damaged", ""}, {"KQDrive Login", ""}, {"ok btn title", ""}, {"cancel btn title", ""}, {"SYNC_alert_cancel", ""}, {"yes title btn", ""},
        {"no title btn", ""}, {"Do not ask again", ""},
        // conflict question and view
        {"conflict view describe text", ""}, {"conflict view describe text-database is not exist", ""},
        {"jump the action", ""}, {"cover all recently files", ""}, {"conflict file name", ""}, {"my local pc file", ""},
        {"plexo drive file of server", ""}, {"all action use this config", ""}, {"file size of conflict file", ""},
        {"modify time of conflict file", ""},
        // removal of this application
        {"alert_confirm", ""}, {"new_exp_delete_success", ""}, {"new_exp_delete_fail", ""},
        // conflict-copy tip
        {"ZMB top menu title", ""}, {"coediting_sync copy file_message", "T"},
        {"coediting_sync copy file_message_name", ""}, {"coediting_sync copy file_message_person", ""},
        {"coediting_sync copy file_message_time", ""}, {"coediting_sync copy file_message_locatoin", ""},
        // mass-delete question
        {"hybrid_delete_checkpopup_single", "T"}, {"hybrid_delete_checkpopup", "TN"}, {"alert_logout_delete", ""},
        // standard questions
        {"no shared folder title", ""}, {"no shared folder content", ""}, {"wether or not sync set", ""},
        {"load_system_extension_title", ""}, {"load_system_extension_message", "T"},
        {"load_system_extension_button_ok", ""}, {"load_system_extension_button_open", ""},
        {"full disk alert title", ""}, {"full disk alert message", "TT"}, {"full disk alert button confirm", ""},
        {"Setting_Alert_01", ""}, {"IDS_SYNCING_GUIDE", ""}, {"hybrid_sync_change_popup", ""},
        {"hybrid_folder_notchange", ""}, {"hybrid_folder_notchange2", ""}, {"Hybrid_Offline_OnlineCopy_Popup", ""},
        {"your choose folder can't sync", ""}, {"hybrid_foldersetting_location", ""}, {"Setting_Close_Alert", ""},
        {"Setting_Close_NotSaving", ""}, {"Hybrid_setting_multilogout", ""},
        // guide window
        {"alert_systemconfig_setting_title", ""}, {"alert_systemconfig_setting_sub", ""},
        {"alert_systemconfig_setting_sub2", ""},
        // queued alerts
        {"mount_alert_name", ""}, {"IDS_UNKNOWN_ERROR", ""}, {"link_share_err_param", ""},
        {"finder_menu_alert_maliciousfile3", ""}, {"finder_menu_alert_restricted1", ""},
        {"finder_menu_alert_maliciousfile4", ""}, {"finder_menu_alert_restricted2", ""}, {"IDS_NOTICE_10files", ""},
        {"file lock fail limit 10 files", ""}, {"file lock fail already locked", ""},
        {"file lock fail already unlocked", ""}, {"file lock fail revision", ""},
        {"finder_menu_alert_cancelsharefail_title", ""}, {"finder_menu_alert_cancelsharefail", ""},
        {"IDS_SHARE_MSGBOX_FAIL_SHARED_NOT_EXIST_TITLE", ""}, {"error_foldershare_instance", ""},
        {"alt_filedl_notenoughspace", ""}, {"exp.history.share.nonexistdelete", ""},
        // sign-out by the service
        {"IDS_KICKOUT", ""}, {"IDS_KICKOUT_ADMIN", ""}, {"alert_kickout_change_account", ""},
        {"alert _CHANGE_PASSWORD", ""},
        // desktop notices
        {"noti_lock", ""}, {"noti_lock_s", ""}, {"noti_unlock", ""}, {"noti_unlock_s", ""}, {"noti_lock_user", "T"},
        {"noti_lock_file", "T"}, {"noti_lock_file_s", "TN"}, {"noti_lock_close", ""}, {"noti_lock_notioff", ""},
        {"kqdrive_shared_cancel_title", "T"}, {"kqdrive_shared_cancel_message", ""},
        {"IDS_SHARE_TOOLTIP_SHARED_PROPOSAL", "TT"}, {"IDS_FOLDER_CHANGE_TIPE", "T"},
        {"IDS_Folder_Permission_Change", "T"},
        // uploads by others, in the English order of the values
        {"IDS_SHARE_TOOLTIP_FILE_ADD", "TTT"}, {"IDS_SHARE_TOOLTIP_MORE_FILE_ADD", "TNT"},
        {"IDS_SHARE_TOOLTIP_MORE_FOLDER_FILE_ADD", "TTNN"}, {"IDS_SHARE_TOOLTIP_MORE_USER_FOLDER_FILE_ADD", "TNNTN"},
        // shared-folder update window
        {"mig_popup_maintitle", ""}, {"mig_popup_subtitle1", ""}, {"mig_popup_subtitle2", ""},
        {"mig_popup_subtitle4", ""},
        // the upload limit goes into the first number placeholder
        {"Upload Quota File Size Error (Description)", "N"},
        // tray menu and its status row
        {"ZMB StatusItem Open KQDrive in Finder", ""}, {"tray_driveweb", ""}, {"tray_syncinfo_syncerror", ""},
        {"ZMB StatusItem Login", ""}, {"Log In...", ""}, {"ZMB StatusItem Logout", ""}, {"tray_exit_xq", ""},
        {"pause sync", ""}, {"start sync", ""}, {"ZMB Main Quit KQdrive", ""}, {"Notice_key", ""},
        {"hybrid_helpcenter", ""}, {"Preference", ""}, {"finder_menu_resynchronize", ""}, {"%@'s KQDrive", "T"},
        {"logout tooltip", ""}, {"Local location not set yet", ""}, {"tray_syncinfo_sync", ""}, {"sync finish", ""},
        {"IDS_SYNC_INIT_PROGRESS_FAIL", ""}, {"tray_syncinfo_nofolder", ""}, {"choose folders", ""},
        {"tray_syncinfo_network", ""}, {"tray_syncinfo_notstable", ""}, {"System_setting_status", ""},
        {"sync pause", ""}, {"sync_force_update", ""}, {"tray_syncinfo_exception", ""}, {"tray_syncinfo_quitApp", ""},
        {"mig_status_ongoing", ""},
        // other signed-in devices
        {"client loginTime", ""},
    };
    return keys;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> table() {
    auto parsed = platform::Localization::parseStrings(readFile(kTable));
    return parsed.value_or(std::map<std::string, std::string>{});
}

// Keys of the failed-item reasons, the share-link errors and the guide window.
std::set<std::string> tableKeys() {
    std::set<std::string> keys;
    for (int64_t code = -2; code <= 5000; ++code)
        for (int64_t job : {0, 2}) {
            if (auto key = KQFailItemInfo::messageKeyForCode(code, job)) keys.insert(*key);
        }
    for (const char* code : {"ACCESS_DENIED", "INVALID_PARAMETER", "NOT_FOUND", "TOO_MANY_ITEMS", "UNAUTHORIZED",
                             "URL_LINK_ALREADY_EXIST", "URL_LINK_INACCESSIBLE_OR_DELETED", "WRITE_PERMISSION_NEEDED"})
        keys.insert(KQAlertManager::shareLinkErrorKey(code));
    const auto look = KQSystemExtensionGuideDocument::look();
    for (const char* key : {look.titleKey, look.descriptionKey, look.linkKey, look.confirmKey}) keys.insert(key);
    return keys;
}

// The placeholders of a format in the order they take the values: '@' text, 'N' number;
// "bad" when a '%' starts nothing the filler knows, or positions are mixed, missing or doubled.
std::string placeholders(const std::string& format) {
    static const std::regex conversion("%(?:([1-9][0-9]*)\\$)?(?:l|ll|h|q)?([@diu])|%%");
    std::map<int, char> byPosition;
    int next = 0;
    bool positional = false, sequential = false;
    size_t consumed = 0;
    for (std::sregex_iterator it(format.begin(), format.end(), conversion), end; it != end; ++it) {
        if (format.substr(consumed, static_cast<size_t>(it->position()) - consumed).find('%') != std::string::npos)
            return "bad";
        consumed = static_cast<size_t>(it->position() + it->length());
        if (it->str() == "%%") continue;
        const char kind = (*it)[2].str() == "@" ? '@' : 'N';
        int position = next++;
        if ((*it)[1].matched) {
            positional = true;
            position = std::stoi((*it)[1].str()) - 1;
        } else {
            sequential = true;
        }
        if (!byPosition.emplace(position, kind).second) return "bad";
    }
    if (format.find('%', consumed) != std::string::npos || (positional && sequential)) return "bad";
    std::string out;
    for (int i = 0; i < static_cast<int>(byPosition.size()); ++i) {
        auto found = byPosition.find(i);
        if (found == byPosition.end()) return "bad";
        out += found->second;
    }
    return out;
}

// Keys the application's sources hand to a lookup as literals.
std::set<std::string> keysInSources() {
    static const std::regex direct("\\b(?:localizedText|localizedString|localized)\\(\\s*\"((?:[^\"\\\\]|\\\\.)*)\"");
    static const std::regex viaText("\\btext\\(\\s*\"((?:[^\"\\\\]|\\\\.)*)\"");
    std::set<std::string> keys;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(PLEXO_SOURCE_DIR) / "app")) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string source = readFile(entry.path());
        if (source.find("ocaliz") == std::string::npos) continue;  // no lookup in this file
        for (std::sregex_iterator it(source.begin(), source.end(), direct), end; it != end; ++it) keys.insert((*it)[1]);
        // A file whose text() helper is a lookup.
        if (source.find("std::string text(const char* key) { return localizedText(key); }") != std::string::npos)
            for (std::sregex_iterator it(source.begin(), source.end(), viaText), end; it != end; ++it)
                keys.insert((*it)[1]);
    }
    return keys;
}

TEST(StringTable, TheBundleTableParsesAndHoldsOnlyUsedKeys) {
    ASSERT_TRUE(std::filesystem::exists(kTable)) << kTable;
    ASSERT_TRUE(platform::Localization::parseStrings(readFile(kTable))) << "malformed " << kTable;
    const auto fromTables = tableKeys();
    for (const auto& [key, text] : table())
        EXPECT_TRUE(usedKeys().count(key) || fromTables.count(key)) << "text for a key no code uses: " << key;
}

TEST(StringTable, EveryKeyTheCodeUsesHasAText) {
    const auto texts = table();
    std::set<std::string> keys = tableKeys();
    for (const auto& [key, args] : usedKeys()) keys.insert(key);
    for (const auto& key : keysInSources()) {
        EXPECT_TRUE(usedKeys().count(key) || tableKeys().count(key)) << "key looked up but not listed here: " << key;
        keys.insert(key);
    }
    EXPECT_GT(keys.size(), 100u);
    for (const auto& key : keys) {
        auto found = texts.find(key);
        EXPECT_TRUE(found != texts.end() && !found->second.empty()) << "no text for " << key;
    }
    EXPECT_EQ(texts.at("IDS_DRIVE_NAME"), "PlexoDrive");
}

TEST(StringTable, FormatsTakeExactlyTheValuesTheirCallersPass) {
    const auto texts = table();
    std::set<std::string> plain = tableKeys();
    for (const auto& [key, args] : usedKeys()) {
        SCOPED_TRACE(key);
        auto found = texts.find(key);
        if (found == texts.end()) continue;  // reported above
        std::string expected;
        for (char a : args) expected += a == 'T' ? '@' : 'N';
        std::string got = placeholders(found->second);
        // A number may also be shown through "%@".
        for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
            if (expected[i] == 'N' && got[i] == '@') got[i] = 'N';
        EXPECT_EQ(got, expected) << found->second;
        if (args.empty()) continue;
        // Filled, every value shows once and no placeholder is left.
        std::vector<std::string> values;
        for (size_t i = 0; i < args.size(); ++i) values.push_back("<v" + std::to_string(i) + ">");
        const std::string filled = fillLocalizedFormat(found->second, values);
        for (const auto& v : values) {
            const auto at = filled.find(v);
            EXPECT_TRUE(at != std::string::npos && filled.find(v, at + 1) == std::string::npos) << filled;
        }
        EXPECT_EQ(filled.find('%'), std::string::npos) << filled;
    }
    for (const auto& key : plain) {
        auto found = texts.find(key);
        if (found == texts.end() || usedKeys().count(key)) continue;
        EXPECT_EQ(placeholders(found->second), "") << key << ": " << found->second;
    }
}

// The failed-item text of the upload limit, through the real lookup of the bundle's table.
TEST(StringTable, TheUploadLimitTextCarriesTheLimit) {
    auto& strings = platform::Localization::main();
    const auto previous = strings.resourcesDirectory();
    strings.setResourcesDirectory(kTable.parent_path().parent_path());
    const auto text = KQFailItemInfo::getMsgFromCode(19, 1);
    const auto unknown = KQFailItemInfo::getMsgFromCode(1, 1);
    strings.setResourcesDirectory(previous);
    ASSERT_TRUE(text && unknown);
    EXPECT_EQ(text->find('%'), std::string::npos) << *text;
    EXPECT_NE(text->find_first_of("0123456789"), std::string::npos) << *text;
    EXPECT_NE(*unknown, "sync fail unknown");
}

}  // namespace
