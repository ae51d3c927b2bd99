/*
 * Ties failed-item records to their table columns and turns reason codes into text for the user.
 * getMsgFromCode asks messageKeyForCode for a key, looks the key up in the localization table and,
 * for one code, fills in a number. The two path setters differ: the server path is converted to
 * Unicode form D, while the local path is stored as given. binding() connects columns straight to
 * the fields, so a value loaded through it does not pass through those setters.
 */
#include "app/store/KQFailItemInfo.h"

#include <fmt/format.h>

#include <map>
#include <regex>

#include "app/store/KQAccessDBSource.h"
#include "app/store/UploadLimit.h"
#include "platform/foundation/Localization.h"
#include "platform/text/Normalization.h"

namespace {
// A missing value stays missing, so none and an empty path remain two different states.
OptionalText decomposed(const OptionalText& v) { return v ? OptionalText(platform::Normalization::nfd(*v)) : std::nullopt; }

constexpr const char* kUnknown = "sync fail unknown";

// Codes 39 and 41 have no entry because messageKeyForCode answers them before it looks here.
// Several codes share one key, such as 18, 22 and 33. The strings are lookup keys, so changing
// their spelling here alone breaks the link to the localized text.
const std::map<int64_t, const char*>& messageKeys() {
    static const std::map<int64_t, const char*> keys = {
        {0, kUnknown},
        {1, kUnknown},
        {2, "sync fail file not exist"},
        {3, "tray_syncerror_samefolder"},
        {4, "Duplicated File Exist"},
        {5, "Exist Protected File"},
        {6, kUnknown},
        {7, "Can Not Upload Folder"},
        {8, kUnknown},
        {9, "hybrid_syncerror_otheruse"},
        {10, "tray_syncerror_usingfolder"},
        {11, "tray_syncerror_uploadfile"},
        {12, "Not Exist Shared Folder"},
        {13, "Auth Fail"},
        {14, "Server Internal Error"},
        {15, "System Error"},
        {16, "sync fail not login"},
        {17, "alert_name_inline_totalpath"},
        {18, "alert_desc_singlepath"},
        {19, "Upload Quota File Size Error (Description)"},
        {20, "Upload Quota Error (Description)"},
        {21, "tray_syncerror_parentfolder"},
        {22, "alert_desc_singlepath"},
        {23, "tray_syncerror_changename"},
        {24, "sync fail skip"},
        {25, "sync fail read only"},
        {26, "sync fail no copyright to download"},
        {27, "sync fail no copyright to upload"},
        {28, "sync fail logout"},
        {29, "sync fail kqdrive connection error"},
        {30, "IDS_DOWNLOAD_VIRUS_FILE"},
        {31, "IDS_DOWNLOAD_VIRUS_FILE"},
        {32, "IDS_SYNC_CONFIRM_READONLY_FOLDER_WARN"},
        {33, "alert_desc_singlepath"},
        {34, "tray_syncerror_spcharacter"},
        {35, "sync fail local no space"},
        {36, "server response not consensus"},
        {37, "file write to client error"},
        {38, "read file from server error"},
        {40, kUnknown},
        {42, "conflict skip-file describe text"},
        {43, "error_sync_buildtree"},
        {44, "file name has prefix '.'"},
        {45, "sync fail locked file"},
        {100, kUnknown},
        {101, "GENERAL_Noti_Network_issue"},
        {103, "hybrid_onlinefile_nameerror"},
        {105, "tray_syncerror_usingtrash"},
        {106, "error_move_permission_folder"},
        {110, "alert_name_inline_totalpath"},
        {111, "IDS_ERROR_CHECK_SYNC_CAUSE2"},
        {112, "sync_error_resourcenotexist"},
        {113, "IDS_MIGRATE_ERROR_MOVEFAILED"},
        {114, "error_external_limit"},
        {115, "IDS_ERROR_FILE_IN_UPLOAD"},
        {116, "error_sync_copy_fail"},
        {118, "IDS_SYNC_FAIL_LOG_ALREADY"},
        {3111, "IDS_SHARE_MSGBOX_FAIL_SHARED_NOT_EXIST"},
        {4118, "error_foldershare_remove"},
    };
    return keys;
}

// Puts the number into the first integer or object placeholder of a format text.
std::string formatWithNumber(const std::string& format, int64_t number) {
    // Matches %lld, %ld, %li, %d, %i and %@, but not positional forms such as %1$@. The expression
    // is built once and reused.
    static const std::regex placeholder("%(lld|ld|li|d|i|@)");
    std::smatch m;
    // A text without a placeholder comes back unchanged, and only the first placeholder is
    // replaced: with 10, "Limit %lld MB, %@" becomes "Limit 10 MB, %@".
    if (!std::regex_search(format, m, placeholder)) return format;
    return m.prefix().str() + std::to_string(number) + m.suffix().str();
}
}  // namespace

const std::string& KQFailItemInfo::tableName() {
    static const std::string name = "tb_sync_failItem";
    return name;
}

const std::string& KQFailItemInfo::tableNewName() {
    static const std::string name = "tbn_sync_failItem";
    return name;
}

std::string KQFailItemInfo::databaseKey() { return KQAccessDBSource::databaseKey(); }

// The local path keeps its spelling: it names a file on disk, where two Unicode forms are two files.
void KQFailItemInfo::setLocalPath(const OptionalText& v) { localPath_ = v; }
void KQFailItemInfo::setServerPath(const OptionalText& v) { serverPath_ = decomposed(v); }

// Built on the first call and shared by all records; the language makes that first initialisation
// thread-safe. The quoted names are the column names, so a renamed field needs no change to the
// table, but a renamed string does.
const platform::db::TableBinding<KQFailItemInfo>& KQFailItemInfo::binding() {
    using R = KQFailItemInfo;
    static const auto b = [] {
        platform::db::TableBinding<R> t;
        t.primaryKey("id", &R::ID_)
            .integer("syncNo", &R::syncNo_)
            .integer("syncType", &R::syncType_)
            .integer("errCode", &R::errCode_)
            .integer("isDir", &R::isDir_)
            .text("localPath", &R::localPath_)
            .text("serverPath", &R::serverPath_)
            .text("resourceKey", &R::resourceKey_)
            .text("parentResourceKey", &R::parentResourceKey_)
            .real("lastTime", &R::lastTime_)
            .integer("fileNumber", &R::fileNumber_)
            .integer("flag", &R::flag_)
            .index("failInfoIndex_rsk", "resourceKey");
        return t;
    }();
    return b;
}

// Code 39 returns none, and 41 picks its key by job: 2 or 13 gives the download key, any other job
// the upload key. The map answers the rest. A code it lacks, such as 46, gets the unknown-failure
// key, so 39 is the only code without one.
std::optional<std::string> KQFailItemInfo::messageKeyForCode(int64_t code, int64_t syncJob) {
    if (code == 39) return std::nullopt;
    if (code == 41) return (syncJob == 2 || syncJob == 13) ? "download fitler file" : "upload fitler file";
    auto it = messageKeys().find(code);
    return std::string(it == messageKeys().end() ? kUnknown : it->second);
}

std::optional<std::string> KQFailItemInfo::getMsgFromCode(int64_t code, int64_t syncJob) {
    auto key = messageKeyForCode(code, syncJob);
    if (!key) return std::nullopt;
    std::string text = platform::Localization::main().localizedString(*key, "Localizable", std::string());
    // An empty lookup result is replaced by the key itself, so the user sees some text rather than
    // a blank.
    if (text.empty()) text = *key;
    // Code 19 alone gets the upload size limit filled in; other texts are returned with their
    // placeholders untouched.
    if (code == 19) return formatWithNumber(text, UploadLimit::fileUploadLimitSize());
    return text;
}

// Prints the address of the object and none of its fields, so two records with equal content give
// different text.
std::string KQFailItemInfo::description() const {
    return fmt::format("<KQFailItemInfo: {}>", static_cast<const void*>(this));
}
