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
#include "tests/support/ScopedEnv.h"

namespace {

// The table is read from the built bundle, so a change to the strings reaches these tests only
// after the bundle has been built again.
const std::filesystem::path kTable =
    std::filesystem::path(PLEXO_BUNDLE_DIR) / "Resources" / "en.lproj" / "Localizable.strings";

// The values each key's caller fills in, in order: "" for a plain text, T a text, N a number.
// Keys reached through tables of the code (failed-item reasons, share-link errors, the guide
// window's look) are checked through those tables as well.
const std::map<std::string, std::string>& usedKeys() {
    // Each letter stands for one value in the order the caller passes it, so "TNT" is text,
    // number, text. Some keys are listed under more than one heading, such as
    // mount_link_message_copy2. The map keeps a single entry per key without a warning, so
    // repeated rows must carry the same letters. A new lookup in the code needs a row here as well
    // as a text in the table; when a caller's values change, its letters have to change with them.
    static const std::map<std::string, std::string> keys = {
        {"IDS_DRIVE_NAME", ""}, {"KQChooseSyncFolderPopWindow_KQAlertWindow_CommonWindowTitle", ""},
        {"finder_personal_folder", ""}, {"finder_shared_folder", ""}, {"IDS_PLEXO_VIRTUAL_FOLDER_NAME2", ""},
        {"finder_company_folder", ""}, {"coediting_sync copy file component", ""},
        {"OK", ""}, {"sync_database_damaged", ""}, {"KQDrive Login", ""}, {"ok btn title", ""}, {"cancel btn title", ""}, {"SYNC_alert_cancel", ""}, {"yes title btn", ""},
        {"no title btn", ""}, {"Do not ask again", ""},
        // sign-in chain, session events and the menu's rows
        {"mig_status_ongoing", ""}, {"tray_syncinfo_checking", ""}, {"tray_syncinfo_nofolder", ""}, {"sync folder changed alert title", ""},
        {"sync folder changed alert content", ""}, {"sync folder changed alert set button", ""},
        {"sync folder changed alert cancel button", ""}, {"com_login_autologout", ""}, {"readOnly error title", ""},
        {"readOnly error content", ""}, {"readOnly error button", ""}, {"IDS_WEB_LOGIN_ERROR14", "T"},
        {"incorrect username or password", ""}, {"user id unable", ""}, {"no internet, cannot login", ""},
        {"use real ID error", ""}, {"Policy auth error", ""}, {"no connection info", ""},
        {"Cannot connect to KQDrive server", ""}, {"login user max count", ""}, {"login_svcauth_denied_title", ""},
        {"IDS_WEB_LOGIN_ERROR_DEFAULT", ""}, {"tray_syncinfo_network", ""}, {"tray_syncinfo_notstable", ""},
        {"tray_syncinfo_exception", ""}, {"tray_syncinfo_quitApp", ""}, {"Notice_key", ""},
        // notices and updates
        {"upgrade_failed_wrong_version", ""},
        {"Downloading update...", ""}, {"Installing update...", ""}, {"KQUpdaterDocument update status description label", ""}, {"no internet, cannot run", ""},
        // file history (the page asks for some of them)
        {"exp.action.history", ""}, {"personal folder", ""}, {"exp.history.empty", ""},
        // the history page's own texts, asked for by the page
        {"exp.history.you", ""}, {"exp.history.someone", ""}, {"exp.history.type.CREATE", ""}, {"exp.history.type.UPDATE", ""},
        {"exp.history.type.DELETE", ""}, {"exp.history.type.MOVE", ""}, {"exp.history.type.RENAME", ""},
        {"exp.history.type.COPY", ""}, {"exp.history.type.RESTORE", ""}, {"exp.history.type.OTHER", ""},
        {"Notice_key", ""}, {"Notice_All", ""}, {"No Notice", ""}, {"IDS_UPDATER_INFOBOX_TITLE2", ""}, {"IDS_LATER", ""}, {"notice_update", ""}, {"notice_details", ""}, {"updateTitle", ""}, {"newexp_choose_update_title", ""}, {"newexp_choose_update_subtitle", ""}, {"newexp_update_guidetext1", ""}, {"newexp_update_guidetext2", ""}, {"newexp_update_guidetext3", ""}, {"newexp_update_guidetext4", ""}, {"newexp_update_guidetext5", ""}, {"bt_choose_update_skip", ""}, {"bt_update_now", ""}, {"newexp_update_title", ""}, {"newexp_update_subtitle", ""}, {"newexp_update_alert_reinstall", ""}, {"bt_cancel", ""}, {"bt_confirm", ""},
        // conditional access
        {"exp_conditional_access_title", ""}, {"exp_conditional_access_re", ""}, {"exp_conditional_access_sub", "T"},
        {"IDS_LOGIN_SWITCH_ACCOUNT", ""},
        // failed items
        {"Failed items", ""}, {"KQFailedItemsDocument headerCell title uploadtime", ""}, {"tray_syncfail_item", ""},
        {"KQFailedItemsDocument headerCell title failuretype", ""}, {"KQFailedItemsDocument Delete all button", ""},
        {"KQFailedItemsDocument run sync button", ""}, {"KQFailedItemsDocument plcaeHolder textfield", ""},
        {"KQFailedItemsDocument policyButton", ""}, {"fail text description", ""}, {"view_detail", ""},
        {"tray_syncfail_info", "N"}, {"tray_syncfail_info_one", ""}, {"KQFailedItemsDocument headerCell title help", ""},
        // share link
        {"finder_menu_link_manage", ""}, {"mount_link_manage_title", ""}, {"mount_link_manage_settings", ""}, {"link_manage_access", ""}, {"mount_link_manage_authority", ""}, {"mount_link_manage_expiration", ""}, {"link_manage_option_password", ""}, {"link_manage_option_download", ""}, {"mount_link_manage_copy", ""}, {"mount_link_manage_delete", ""}, {"link_manage_access_public", ""}, {"link_manage_access_otp", ""}, {"link_manage_access_company", ""}, {"link_manage_permission_updownload", ""}, {"link_manage_permission_upload", ""}, {"link_manage_permission_view", ""}, {"link_manage_permission_read", ""}, {"link_manage_permission_edit", ""}, {"link_manage_option_expire_on", ""}, {"link_manage_option_expire_on_day", "T"}, {"link_manage_option_expire_off", ""}, {"link_manage_option_password_on", ""}, {"link_manage_option_password_off", ""}, {"mount_link_manage_delete_alert_title", ""}, {"mount_link_manage_delete_alert_text", ""}, {"mount_link_manage_delete_alert_ok", ""}, {"mount_link_manage_delete_alert_cancel", ""}, {"mount_link_message_copy1", ""}, {"mount_link_message_copy2", "T"},
        // conflict question and view
        {"conflict view describe text", ""}, {"conflict view describe text-database is not exist", ""},
        {"jump the action", ""}, {"cover all recently files", ""}, {"conflict file name", ""}, {"my local pc file", ""},
        {"plexo drive file of server", ""}, {"all action use this config", ""}, {"file size of conflict file", ""},
        {"modify time of conflict file", ""},
        // the move to the newer application and the removal of this one
        {"alert_new_exp_delete", ""}, {"alert_cancel", ""}, {"alert_confirm", ""}, {"new_exp_delete_success", ""},
        {"new_exp_delete_fail", ""},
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
        // file-manager context menu
        {"fill store", ""}, {"fill free", ""}, {"rclick_file_info_lock", ""}, {"file lock", ""},
        {"finder_menu_sendmail", ""}, {"finder_menu_permissionmanage", ""}, {"finder_menu_authsett", ""},
        {"finder_menu_seemembers", ""}, {"finder_menu_removeshare", ""}, {"finder_menu_cancelshare", ""},
        {"finder_menu_managesharemembers", ""}, {"finder_menu_share", ""}, {"finder_menu_restorever", ""},
        {"finder_menu_docview", ""}, {"finder_menu_link_manage", ""}, {"finder_menu_link_share", ""},
        {"finder_menu_link_history", ""}, {"exp.action.history", ""},
        {"mount_link_message_copy1", ""}, {"mount_link_message_copy2", "T"}, {"finder_menu_alert_removeshare", "T"},
        {"IDS_SHLEXT_SUBMENU_SHARE_RECEIVED_CANCEL", ""}, {"finder_menu_alert_no", ""},
        {"finder_menu_alert_yes", ""}, {"finder_menu_alert_removeauth_title", "T"}, {"finder_menu_alert_removeauth_description", "T"},
        {"finder_menu_alert_cancelshare", "T"}, {"SYNC_alert_ok", ""},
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
        // preferences window and its pages
        {"hybrid_setting_general_default", ""}, {"ZMB StatusItems Sync Settings", ""}, {"hybrid_noti_filenoti", ""},
        {"hybrid_setting_info", ""}, {"zp_guide_banner", ""}, {"hybrid_setting_general_login", ""},
        {"hybrid_auto_launch", ""}, {"hybrid_kickout", ""}, {"KQPreferenceDocument start textfield", ""},
        {"hybird_Hide Dock Button title", ""}, {"hybrid_Hide Dock describle", ""}, {"Hide Dock describle", ""},
        {"hybrid_storagesense_setting", ""}, {"hybrid_storagesense_guide", ""}, {"hybrid_storagesense_days", "N"}, {"hybrid_storagesense_one_day", ""},
        {"hybrid_noti_lockinfo", ""}, {"hybrid_noti_uploadinfo", ""}, {"hybrid_noti_remindinfo", ""},
        {"KQPreferenceDocument loginlist title textfield", ""}, {"hybrid_setting_general_onelogin", ""},
        {"ID_TRAY_LOGOUT_KQDRIVE", ""}, {"hybrid_button_apply", ""},
        {"KQPreferenceDocument cancel button title", ""}, {"Setting_Guide_01", ""},
        {"hybrid_foldersetting_files", "T"}, {"hybrid_foldersetting_nofolder", ""},
        {"tab_empty_Message Room Folder", ""}, {"hybrid_foldersetting_unable_apply", ""}, {"kqDrive", ""},
        {"zp_guide_title", ""}, {"zp_guide_golink", ""}, {"zp_guide_no1", ""}, {"zp_guide_no2", ""},
        {"zp_guide_no3", ""}, {"zp_guide_no4", ""}, {"zp_guide_no5", ""}, {"zp_guide_no6", ""}, {"zp_guide_no7", ""},
        {"zp_guide_no8", ""}, {"zp_guide_no9", ""}, {"hybrid_info_basicinfo", ""}, {"hybrid_info_info", ""},
        {"hybrid_info_osinfo", ""}, {"hybrid_info_version", ""}, {"hybrid_info_diskinfo", ""},
        {"hybrid_info_mydriveinfo", ""}, {"hybrid_info_mypcinfo", ""}, {"hybrid_info_mydrivecapa", "TTT"},
        {"hybrid_info_secondmydrivecapa", "T"}, {"hybrid_info_mypccapa", "TTT"}, {"hybrid_info_copy", ""},
        {"hybrid_information_copy", ""}, {"logchain_send_log", ""}, {"logchain_sending", ""},
        {"logchain_send_success", ""}, {"logchain_send_failed", ""}, {"logchain_send_logout", ""},
        {"notice_version", ""}, {"IDS_NOTICE_AVAILABLE", ""}, {"hybrid_info_update", ""},
        {"hybrid_info_license", ""}, {"hybrid_popup_setting", ""}, {"Setting_save_tabmoving", ""},
        {"login_warning_auto_login", ""}, {"hybrid_autologin_checkoff", ""}, {"hybrid_foldersetting_choose", ""},
        {"uncheck_tips_syncing_content", ""}, {"uncheck_tips_syncing_subcontent", ""},
        {"IDS_WARING_UNCHECK_REASON_FAILED", ""}, {"SYNC_alert_drive_change_text", ""},
    };
    // Built once, on the first call, and handed out by reference, so the tests can call this
    // inside their loops without copying the map.
    return keys;
}

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as they are on disk, so nothing is translated before parsing or
    // matching. A file that can't be opened yields an empty string and no error, which is why the
    // first test checks that the table exists before it looks at the content.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> table() {
    // A table that doesn't parse comes back as an empty map. The first test reports the malformed
    // file itself; the others then see it as a table without texts.
    auto parsed = platform::Localization::parseStrings(readFile(kTable));
    return parsed.value_or(std::map<std::string, std::string>{});
}

// Keys of the failed-item reasons, the share-link errors and the guide window.
std::set<std::string> tableKeys() {
    std::set<std::string> keys;
    // Instead of repeating the reason table here, this asks for the key of every code from -2 to
    // 5000, that is 5003 codes, each for job values 0 and 2. Codes without a message return
    // nothing and are skipped, and the set folds the many codes that share a key. A reason with a
    // code outside this range would go unnoticed, so the bounds have to grow with the table.
    for (int64_t code = -2; code <= 5000; ++code)
        for (int64_t job : {0, 2}) {
            if (auto key = KQFailItemInfo::messageKeyForCode(code, job)) keys.insert(*key);
        }
    // These codes are texts and can't be swept like the numbers above, so they are listed by hand.
    // A new share-link error code has to be added here for its key to be checked.
    for (const char* code : {"ACCESS_DENIED", "INVALID_PARAMETER", "NOT_FOUND", "TOO_MANY_ITEMS", "UNAUTHORIZED",
                             "URL_LINK_ALREADY_EXIST", "URL_LINK_INACCESSIBLE_OR_DELETED", "WRITE_PERMISSION_NEEDED"})
        keys.insert(KQAlertManager::shareLinkErrorKey(code));
    const auto look = KQSystemExtensionGuideDocument::look();
    // A std::string is built from each of the four pointers, so none of them may be null.
    for (const char* key : {look.titleKey, look.descriptionKey, look.linkKey, look.confirmKey}) keys.insert(key);
    return keys;
}

// The placeholders of a format in the order they take the values: '@' text, 'N' number;
// "bad" when a '%' starts nothing the filler knows, or positions are mixed, missing or doubled.
std::string placeholders(const std::string& format) {
    // Group 1 is the optional position as in "%2$@", which starts at 1, so "%0$@" does not match.
    // Group 2 is the conversion letter. Length prefixes such as "ll" are accepted and ignored,
    // because only the kind matters. The last alternative takes "%%" as a unit, so its second sign
    // can't be read as the start of another placeholder.
    static const std::regex conversion("%(?:([1-9][0-9]*)\\$)?(?:l|ll|h|q)?([@diu])|%%");
    // Kinds by value index, counted from 0. For "%2$@ of %1$lld" it holds 0 = 'N' and 1 = '@', and
    // the result is "N@": the order of the values, not the order in the sentence, which a
    // translation may change.
    std::map<int, char> byPosition;
    int next = 0;
    bool positional = false, sequential = false;
    size_t consumed = 0;
    for (std::sregex_iterator it(format.begin(), format.end(), conversion), end; it != end; ++it) {
        // The search silently steps over anything it doesn't match, so the text between two
        // matches has to be checked for a stray '%'. In "50% of %@" the first sign starts no known
        // conversion, lies in the gap before "%@", and makes the format bad.
        if (format.substr(consumed, static_cast<size_t>(it->position()) - consumed).find('%') != std::string::npos)
            return "bad";
        consumed = static_cast<size_t>(it->position() + it->length());
        // An escaped percent sign takes no value. The skip comes after consumed has moved on, so
        // the sign isn't reported as stray by the next check.
        if (it->str() == "%%") continue;
        const char kind = (*it)[2].str() == "@" ? '@' : 'N';
        // Without an explicit position the placeholders take the values in turn: 0, 1, 2. A
        // written position overrides this and is shifted down by one, so "%1$@" means index 0.
        int position = next++;
        if ((*it)[1].matched) {
            positional = true;
            position = std::stoi((*it)[1].str()) - 1;
        } else {
            sequential = true;
        }
        // emplace() refuses an index that is already present, so "%1$@ and %1$@" is bad: one value
        // would be shown twice.
        if (!byPosition.emplace(position, kind).second) return "bad";
    }
    // The loop checks only the text before each match, so the rest after the last one is examined
    // here. For a format with no match at all that is the whole string. Mixing "%@" with "%1$@" is
    // refused as well, since the two ways of counting could point at the same value.
    if (format.find('%', consumed) != std::string::npos || (positional && sequential)) return "bad";
    std::string out;
    // The indexes must run from 0 without a gap. "%1$@ %3$@" stores indexes 0 and 2; the size is
    // 2, index 1 is not found, and the format is bad because the second value would never be
    // shown.
    for (int i = 0; i < static_cast<int>(byPosition.size()); ++i) {
        auto found = byPosition.find(i);
        if (found == byPosition.end()) return "bad";
        out += found->second;
    }
    return out;
}

// Keys the application's sources hand to a lookup as literals.
std::set<std::string> keysInSources() {
    // Finds a literal that directly follows the opening parenthesis, with spaces or line breaks
    // allowed in between. The inner group steps over escaped characters, so a \" doesn't end the
    // key early. Keys are captured as written in the source, with escapes left in place. A key
    // that reaches the lookup through a variable or a table is not found this way and depends on
    // usedKeys() or tableKeys().
    static const std::regex direct("\\b(?:localizedText|localizedString|localized)\\(\\s*\"((?:[^\"\\\\]|\\\\.)*)\"");
    // The same pattern for calls to a short helper named text(). The name is too common to search
    // for everywhere, so it is applied only to files that define the helper as a lookup.
    static const std::regex viaText("\\btext\\(\\s*\"((?:[^\"\\\\]|\\\\.)*)\"");
    std::set<std::string> keys;
    // Walks the application's sources only, with their subfolders; keys used solely in tests or in
    // the platform layer are not collected.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(PLEXO_SOURCE_DIR) / "app")) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string source = readFile(entry.path());
        // The first letter is left out so that both "localizedText" and "Localization" match. This
        // plain search spares files without a lookup the much slower regular expressions.
        if (source.find("ocaliz") == std::string::npos) continue;  // no lookup in this file
        // The iterators point into source, so the string has to stay alive and unchanged while
        // they run.
        for (std::sregex_iterator it(source.begin(), source.end(), direct), end; it != end; ++it) keys.insert((*it)[1]);
        // A file whose text() helper is a lookup.
        if (source.find("std::string text(const char* key) { return localizedText(key); }") != std::string::npos)
            for (std::sregex_iterator it(source.begin(), source.end(), viaText), end; it != end; ++it)
                keys.insert((*it)[1]);
    }
    return keys;
}

TEST(StringTable, TheBundleTableParsesAndHoldsOnlyUsedKeys) {
    // Both checks are fatal and come in this order because a missing file reads as empty text, and
    // a malformed one would turn into an empty map, over which the loop below would pass without
    // checking anything.
    ASSERT_TRUE(std::filesystem::exists(kTable)) << kTable;
    ASSERT_TRUE(platform::Localization::parseStrings(readFile(kTable))) << "malformed " << kTable;
    // Computed once before the loop, since each call runs through all the failure codes again.
    const auto fromTables = tableKeys();
    // This direction catches leftovers: a text whose last lookup was deleted from the code fails
    // until it is taken out of the table, or its key is listed.
    for (const auto& [key, text] : table())
        EXPECT_TRUE(usedKeys().count(key) || fromTables.count(key)) << "text for a key no code uses: " << key;
}

TEST(StringTable, EveryKeyTheCodeUsesHasAText) {
    const auto texts = table();
    // The keys come from three sides: the tables in the code, the list above and the literals
    // found in the sources. Overlaps fold in the set, so a missing text is reported once per key.
    std::set<std::string> keys = tableKeys();
    for (const auto& [key, args] : usedKeys()) keys.insert(key);
    for (const auto& key : keysInSources()) {
        // A literal found in the sources must be listed too, because the list is where its
        // placeholders are declared; otherwise the format test would never look at it. The key is
        // added to the set in either case, so a missing text is reported along with the missing
        // row.
        EXPECT_TRUE(usedKeys().count(key) || tableKeys().count(key)) << "key looked up but not listed here: " << key;
        keys.insert(key);
    }
    EXPECT_GT(keys.size(), 100u);
    for (const auto& key : keys) {
        auto found = texts.find(key);
        // An empty text counts as missing, as it would show the user nothing. The iterator is
        // tested first, so a key that isn't there is never dereferenced.
        EXPECT_TRUE(found != texts.end() && !found->second.empty()) << "no text for " << key;
    }
    // Pins the one text whose exact wording matters here. at() throws for a missing key, which the
    // test framework reports as a failure.
    EXPECT_EQ(texts.at("IDS_DRIVE_NAME"), "PlexoDrive");
}

TEST(StringTable, FormatsTakeExactlyTheValuesTheirCallersPass) {
    const auto texts = table();
    // Keys that come from the code's tables have no letters of their own. They are checked at the
    // end as plain texts, unless usedKeys() lists them too.
    std::set<std::string> plain = tableKeys();
    for (const auto& [key, args] : usedKeys()) {
        SCOPED_TRACE(key);
        auto found = texts.find(key);
        if (found == texts.end()) continue;  // reported above
        std::string expected;
        // Translates the letters into the alphabet of placeholders(): "TN" becomes "@N".
        for (char a : args) expected += a == 'T' ? '@' : 'N';
        // May be "bad", which can't equal an expected string, as that consists of '@' and 'N'
        // only; a broken format therefore fails the comparison below without a check of its own.
        std::string got = placeholders(found->second);
        // A number may also be shown through "%@".
        for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
            if (expected[i] == 'N' && got[i] == '@') got[i] = 'N';
        // Compares number, kind and order in one step: a missing placeholder, an extra one or two
        // of different kinds in swapped positions all make the strings differ. Two texts in
        // swapped positions look the same here, so their order is not covered.
        EXPECT_EQ(got, expected) << found->second;
        // A plain text is finished at this point, as there is nothing to fill in.
        if (args.empty()) continue;
        // Filled, every value shows once and no placeholder is left.
        std::vector<std::string> values;
        // Distinct markers such as "<v0>" and "<v1>" make each value recognisable in the result.
        // The closing bracket keeps one marker from being found inside another, as "<v1" would be
        // in "<v10>". Number values are passed as markers too, since the filler takes texts.
        for (size_t i = 0; i < args.size(); ++i) values.push_back("<v" + std::to_string(i) + ">");
        const std::string filled = fillLocalizedFormat(found->second, values);
        for (const auto& v : values) {
            // The second search starts one character after the first hit, so it finds only a
            // further copy. If the first search fails, the && stops before at + 1 is used.
            const auto at = filled.find(v);
            EXPECT_TRUE(at != std::string::npos && filled.find(v, at + 1) == std::string::npos) << filled;
        }
        // This also means that a format with values can't show a percent sign of its own: after
        // filling, any '%' counts as a placeholder left over.
        EXPECT_EQ(filled.find('%'), std::string::npos) << filled;
    }
    for (const auto& key : plain) {
        auto found = texts.find(key);
        // Missing texts are left to the previous test, and listed keys were compared with their
        // own letters in the loop above. What remains must have no placeholders, because nothing
        // here says which values would fill them. For example, the upload-limit text takes a
        // number and is therefore in the list.
        if (found == texts.end() || usedKeys().count(key)) continue;
        EXPECT_EQ(placeholders(found->second), "") << key << ": " << found->second;
    }
}

// The failed-item text of the upload limit, through the real lookup of the bundle's table.
TEST(StringTable, TheUploadLimitTextCarriesTheLimit) {
    // Declared outside the inner block, so the texts can be checked after the environment setting
    // has gone out of scope.
    std::optional<std::string> text, unknown;
    {
        // The lookup expects the resources folder, not the table: going up twice from
        // Resources/en.lproj/Localizable.strings gives Resources. The setting has to be in place
        // before the first getMsgFromCode() call, and the block ends its life right after the
        // second.
        plexo::test::ScopedEnv folder("PLEXO_RESOURCES_DIR", kTable.parent_path().parent_path().string());
        text = KQFailItemInfo::getMsgFromCode(19, 1);
        unknown = KQFailItemInfo::getMsgFromCode(1, 1);
    }
    // Both results are optional and are dereferenced below, so this check has to be fatal.
    ASSERT_TRUE(text && unknown);
    // Together with the next check this shows that code 19 has its limit filled in: no '%' is left
    // and at least one digit appears. The value itself isn't fixed, so changing the limit doesn't
    // break the test.
    EXPECT_EQ(text->find('%'), std::string::npos) << *text;
    EXPECT_NE(text->find_first_of("0123456789"), std::string::npos) << *text;
    // For code 1 the result must differ from the literal "sync fail unknown", so the test fails if
    // those bare words come back in place of a text from the table.
    EXPECT_NE(*unknown, "sync fail unknown");
}

}  // namespace
