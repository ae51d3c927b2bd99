#include "app/core/KQPreferences.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "app/core/CIni.h"
#include "app/core/FileUtil.h"
#include "app/core/KQCommonDef.h"
#include "app/core/KQDevice.h"
#include "app/core/KQFileManager.h"
#include "app/core/KQStringHelper.h"
#include "app/log/KQLog.h"
#include "app/core/QFKeychain.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/FileManager.h"
#include "platform/system/LoginItem.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/TextCollator.h"
#include "platform/text/Utf8.h"

using platform::Value;

namespace {

constexpr const char* kFixedRootName = "ZELTA PLEXO Drive";
constexpr const char* kOldRootName = "PlexoDrive";
constexpr const char* kCommonNoticeListKey = "-ReadNoticeListKey";
constexpr const char* kKeychainDomain = "kqdrive";

// Serialises every read-modify-write of the per-user file in this process.
std::recursive_mutex gConfigMutex;

std::mutex gDBUserMutex;
std::string gDBUserID;

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
void flush() { defaults().synchronize(); }

std::string appendPathComponent(const std::string& base, const std::string& component) {
    if (base.empty()) return component;
    if (base.back() == '/') return base + component;
    return base + "/" + component;
}

// The per-user file as last read. Hot paths (every file event) read settings from it, so it is
// read again only when its path (the signed-in user), identity, size or modification time has
// changed, or after this process wrote it.
class ConfigCache {
public:
    using Config = std::shared_ptr<const KQPreferences::Dictionary>;

    Config get(const std::string& path) {
        const uint64_t generation = generation_.load(std::memory_order_acquire);
        if (tScope.depth > 0 && tScope.looked && tScope.generation == generation && tScope.path == path)
            return tScope.config;
        Config config = look(path);
        if (tScope.depth > 0) tScope = {tScope.depth, true, generation, path, config};
        return config;
    }

    void invalidate() {
        generation_.fetch_add(1, std::memory_order_acq_rel);
        std::lock_guard lock(mutex_);
        valid_ = false;
        config_.reset();
    }

    static void enterScope() { ++tScope.depth; }
    static void leaveScope() {
        if (--tScope.depth == 0) tScope = {};
    }

private:
    // What one thread's read scope saw.
    struct Scope {
        int depth = 0;
        bool looked = false;
        uint64_t generation = 0;
        std::string path;
        Config config;
    };
    static thread_local Scope tScope;

    Config look(const std::string& path) {
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) return nullptr;
        {
            std::lock_guard lock(mutex_);
            if (valid_ && path == path_ && sameFile(st)) return config_;
        }
        // Stamped before the read: a change made meanwhile makes the next look read again.
        auto value = platform::PropertyList::readFile(path);
        Config config;
        if (value && value->isDictionary()) config = std::make_shared<const KQPreferences::Dictionary>(*value->dictionaryPtr());
        std::lock_guard lock(mutex_);
        path_ = path;
        stamp_ = st;
        config_ = config;
        valid_ = true;
        return config;
    }

    bool sameFile(const struct stat& st) const {
        return st.st_dev == stamp_.st_dev && st.st_ino == stamp_.st_ino && st.st_size == stamp_.st_size &&
               st.st_mtim.tv_sec == stamp_.st_mtim.tv_sec && st.st_mtim.tv_nsec == stamp_.st_mtim.tv_nsec &&
               st.st_ctim.tv_sec == stamp_.st_ctim.tv_sec && st.st_ctim.tv_nsec == stamp_.st_ctim.tv_nsec;
    }

    std::atomic<uint64_t> generation_{0};  // bumped by every write of this process
    std::mutex mutex_;
    bool valid_ = false;
    std::string path_;
    struct stat stamp_ {};
    Config config_;
};

thread_local ConfigCache::Scope ConfigCache::tScope;

ConfigCache& configCache() {
    static ConfigCache* cache = new ConfigCache();  // used until the process ends
    return *cache;
}

std::optional<Value> configValue(const std::string& key) {
    auto config = configCache().get(KQPreferences::userConfigPath());
    if (!config) return std::nullopt;
    auto it = config->find(key);
    if (it == config->end() || it->second.isNull()) return std::nullopt;
    return it->second;
}

bool configBool(const std::string& key, bool fallback) {
    auto v = configValue(key);
    return v ? v->boolValue(fallback) : fallback;
}

// A switch whose absent value is stored as true.
bool configBoolStoringTrue(const std::string& key) {
    std::lock_guard lock(gConfigMutex);
    if (auto v = configValue(key)) return v->boolValue(true);
    KQPreferences::setUserConfigForKey(key, Value(true));
    return true;
}

std::optional<std::string> configString(const std::string& key) {
    auto v = configValue(key);
    if (!v) return std::nullopt;
    if (auto s = v->asString()) return s;
    return v->debugDescription();
}

void setOptionalString(const std::string& key, const std::optional<std::string>& value) {
    if (value) defaults().setString(key, *value);
    else defaults().removeObject(key);
}

bool writeConfig(const KQPreferences::Dictionary& config) {
    std::string path = KQPreferences::userConfigPath();
    if (path.empty()) return false;
    configCache().invalidate();
    bool ok = platform::PropertyList::writeFile(path, Value(config));
    configCache().invalidate();
    return ok;
}

std::string describe(const KQPreferences::Dictionary& d) { return Value(d).debugDescription(); }

// A single path component that cannot leave its folder.
bool isSafeComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The user's downloads folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads).
std::string downloadsFolder() {
    auto home = platform::KnownFolders::home();
    std::ifstream in(platform::KnownFolders::preferences() / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOWNLOAD_DIR=";
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) return (home / value.substr(std::min<size_t>(6, value.size()))).string();
        if (!value.empty() && value.front() == '/') return value;
    }
    return (home / "Downloads").string();
}

std::string bundleIdentifier() { return KQDevice::bundleInfoValue("CFBundleIdentifier").value_or("PlexoDriveApp"); }

std::filesystem::path bundleContents() { return platform::Localization::main().resourcesDirectory().parent_path(); }

std::string applicationPath() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : std::filesystem::weakly_canonical(exe, ec).string();
}

// Whether the application's own (older) start-at-login entry runs this program.
bool entryRuns(const std::filesystem::path& entry, const std::string& program) {
    std::ifstream in(entry);
    const std::string exec = "Exec=" + platform::LoginItem::execLine({program});
    for (std::string line; std::getline(in, line);) {
        if (line == exec) return true;
    }
    return false;
}

std::vector<std::string> sortedNames(const Value::Array& list) {
    std::vector<std::string> names;
    for (const auto& v : list) {
        if (auto s = v.asString()) names.push_back(*s);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return platform::TextCollator::localizedCompare(a, b, "") < 0;
    });
    return names;
}

}  // namespace

// ---- process start ----

void KQPreferences::load() {
    if (!defaults().objectForKey(kUploadNotiEnable)) defaults().setBool(kUploadNotiEnable, true);
    if (!defaults().objectForKey(kAutoRunInitialized)) {
        setAutoRunEnabledSM(true);
    } else if (defaults().boolForKey(kAutoRunInitialized) && !defaults().boolForKey(kAutoRunUpgraded)) {
        setAutoRunEnabledSM(true);
    }
}

// ---- the per-user file ----

std::optional<KQPreferences::Dictionary> KQPreferences::getCurrentUserConfig() {
    auto config = configCache().get(userConfigPath());
    if (!config) return std::nullopt;
    return *config;
}

KQPreferences::ConfigReadScope::ConfigReadScope() { ConfigCache::enterScope(); }
KQPreferences::ConfigReadScope::~ConfigReadScope() { ConfigCache::leaveScope(); }

std::string KQPreferences::userConfigPath() {
    auto id = getUserIDNum();
    if (!id || !isValidUserID(*id)) return "";
    // Built again only when the user or the folders' environment changes: hot paths ask for it
    // with every file event.
    struct Built {
        std::string id, dataHome, home, path;
    };
    static std::mutex mutex;
    static Built built;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::lock_guard lock(mutex);
    if (built.path.empty() || built.id != *id || built.dataHome != (dataHome ? dataHome : "") ||
        built.home != (home ? home : "")) {
        built = {*id, dataHome ? dataHome : "", home ? home : "", newLogDirectory() + "/" + *id + "/config.plist"};
    }
    return built.path;
}

void KQPreferences::setUserConfigForKey(const std::string& key, const std::optional<Value>& value) {
    if (key.empty() || !value || value->isNull()) return;
    std::lock_guard lock(gConfigMutex);
    if (auto config = getCurrentUserConfig()) {
        (*config)[key] = *value;
        writeConfig(*config);
    } else {
        defaults().set(previousKey(key), *value);
    }
}

std::string KQPreferences::previousKey(const std::string& key) {
    std::string u = lastUsername();
    if (key == kURLFormat || key == kBaseTimeIsNeedClear) return u + key;
    return u + "-" + key;
}

// ---- per-user switches ----

bool KQPreferences::isAutoLoginEnabled() {
    if (auto v = configValue(kAutoLoginEnabled)) return v->boolValue();
    return defaults().boolForKey(previousKey(kAutoLoginEnabled));
}
void KQPreferences::setAutoLoginEnabled(bool on) { setUserConfigForKey(kAutoLoginEnabled, Value(on)); }

bool KQPreferences::isAutoRelaunchEnabled() { return configBool(kAutoRelaunchEnable, false); }
void KQPreferences::setAutoRelaunchEnabled(bool on) { setUserConfigForKey(kAutoRelaunchEnable, Value(on)); }

bool KQPreferences::isSupportAutoLogin() { return configBool(kIsShowAutoLogin, true); }
void KQPreferences::setIsSupportAutoLogin(bool on) { setUserConfigForKey(kIsShowAutoLogin, Value(on)); }

bool KQPreferences::isAutoKickOutEnabled() { return configBool(kAutoKickOutEnabled, false); }
void KQPreferences::setAutoKickOutEnabled(bool on) { setUserConfigForKey(kAutoKickOutEnabled, Value(on)); }

bool KQPreferences::isLockNotificationEnable() { return configBoolStoringTrue(kLockNotificationEnable); }
void KQPreferences::setLockNotificationEnable(bool on) { setUserConfigForKey(kLockNotificationEnable, Value(on)); }

bool KQPreferences::isUpdateSyncNotificationEnable() { return configBoolStoringTrue(kUpdateSyncNotificationEnable); }
void KQPreferences::setUpdateSyncNotificationEnable(bool on) {
    setUserConfigForKey(kUpdateSyncNotificationEnable, Value(on));
}

bool KQPreferences::isDeleteAlertEnable() { return configBoolStoringTrue(kDeleteAlertEnable); }
void KQPreferences::setDeleteAlertEnable(bool on) { setUserConfigForKey(kDeleteAlertEnable, Value(on)); }

bool KQPreferences::isUsedDrive() {
    return configBool(kDriveIsFirstUsedKey, false) || configBool(kHybridDriveIsFirstUsedKey, false);
}
void KQPreferences::setUsedDrive(bool on) { setUserConfigForKey(kDriveIsFirstUsedKey, Value(on)); }

bool KQPreferences::isAlreadyMigrationPersonalFiles() { return configBool(kPersonalFolderMigrationKey, false); }
void KQPreferences::setMigrationPersonalFilesFlag(bool on) {
    setUserConfigForKey(kPersonalFolderMigrationKey, Value(on));
}

int32_t KQPreferences::storageSenseTime() {
    auto v = configValue(kStorageSenseTimeKey);
    return v ? static_cast<int32_t>(v->intValue()) : 0;
}
void KQPreferences::setStorageSenseTime(int32_t days) { setUserConfigForKey(kStorageSenseTimeKey, Value(days)); }

bool KQPreferences::getBaseTimeIsNeedClear() {
    auto v = configValue(kBaseTimeIsNeedClear);
    return !(v && v->intValue() == 14);
}
void KQPreferences::setBaseTimeSyncFlag() { setUserConfigForKey(kBaseTimeIsNeedClear, Value(14)); }

std::optional<std::string> KQPreferences::getTimeShowPopupNewDrive() { return configString(kTimeShowPopupNewDrive); }
// Local time with the calendar year (never the week-based one).
void KQPreferences::setTimeShowPopupNewDrive() {
    setUserConfigForKey(kTimeShowPopupNewDrive, Value(platform::Date::now().format("yyyy-MM-d HH:mm:ss")));
}

std::optional<std::string> KQPreferences::getUserNoticeList() {
    if (auto s = configString(kReadNoticeListKey)) return s;
    // Without a last user name the older key would be the common list's own key.
    if (lastUsername().empty()) return std::nullopt;
    return defaults().stringForKey(previousKey(kReadNoticeListKey));
}
void KQPreferences::saveUserNoticeList(const std::optional<std::string>& list) {
    if (list) setUserConfigForKey(kReadNoticeListKey, Value(*list));
}

// ---- global values ----

std::optional<std::string> KQPreferences::getCommonNoticeList() { return defaults().stringForKey(kCommonNoticeListKey); }
void KQPreferences::saveCommonNoticeList(const std::optional<std::string>& list) {
    setOptionalString(kCommonNoticeListKey, list);
}

std::optional<std::string> KQPreferences::getDomainID() { return defaults().stringForKey(kDomainID); }
void KQPreferences::setDomainID(const std::optional<std::string>& id) {
    setOptionalString(kDomainID, id);
    flush();
}

std::optional<std::string> KQPreferences::getUserIDNum() { return defaults().stringForKey(kUserIDNum); }
void KQPreferences::setUserIDNum(const std::optional<std::string>& id) {
    setOptionalString(kUserIDNum, id);
    flush();
}

bool KQPreferences::isDockHideEnabled() { return defaults().boolForKey(kDockHideEnabled); }
void KQPreferences::setDockHideEnabled(bool on) {
    defaults().setBool(kDockHideEnabled, on);
    flush();
}

bool KQPreferences::isShareFolderUploadNotiEnabled() { return defaults().boolForKey(kUploadNotiEnable); }
void KQPreferences::setShareFolderUploadNotiEnable(bool on) { defaults().setBool(kUploadNotiEnable, on); }

bool KQPreferences::systemExtensionGuideDisplayed() { return defaults().boolForKey(kSystemExtensionGuideDisplayed); }
void KQPreferences::setSystemExtensionGuideDisplayed(bool on) {
    defaults().setBool(kSystemExtensionGuideDisplayed, on);
    flush();
}

bool KQPreferences::isAutoRunEnabled() { return defaults().boolForKey(kAutoRunInitialized); }

void KQPreferences::setAutoRunEnabledSM(bool on) {
    if (!defaults().boolForKey(kAutoRunUpgraded)) {
        setAutoRunEnabled(false);
        defaults().setBool(kAutoRunUpgraded, true);
    }
    std::string helperId = bundleIdentifier() + ".AutoRunHelper";
    if (on) {
        auto helper = bundleContents() / "Library/LoginItems" / (helperId + ".app") / "Contents/MacOS" / helperId;
        platform::LoginItem::enable(helperId, {helper.string()}, helperId);
    } else {
        platform::LoginItem::disable(helperId);
    }
    defaults().setBool(kAutoRunInitialized, on);
    flush();
}

void KQPreferences::setAutoRunEnabled(bool on) {
    std::string app = applicationPath();
    const std::string id = bundleIdentifier();
    auto entry = platform::LoginItem::entryPath(id);
    std::error_code ec;
    bool found = !entry.empty() && std::filesystem::exists(entry, ec) && entryRuns(entry, app);
    if (found && !on) platform::LoginItem::disable(id);
    if (!found && on && !app.empty()) platform::LoginItem::enable(id, {app}, id);
    defaults().setBool(kAutoRunInitialized, on);
    flush();
}

// ---- sign-in names ----

std::string KQPreferences::lastUsername() { return defaults().stringForKey(kLastUsername).value_or(""); }

std::optional<std::vector<std::string>> KQPreferences::recentUsernames() {
    auto list = defaults().arrayForKey(kRecentUsernames);
    if (!list) return std::nullopt;
    return sortedNames(*list);
}

void KQPreferences::addUsername(const std::optional<std::string>& name) {
    if (!name) return;
    std::vector<std::string> names;
    if (auto read = recentUsernames()) {
        names = *read;
        names.erase(std::remove(names.begin(), names.end(), *name), names.end());
        names.push_back(*name);
        if (names.size() >= 4) {
            names.erase(names.begin(), names.end() - 3);
            // The names dropped follow the alphabetical order of the list read back.
            for (const auto& old : *read) {
                if (std::find(names.begin(), names.end(), old) == names.end()) {
                    QFKeychain::deletePasswordForUsername(old, kKeychainDomain, nullptr);
                }
            }
        }
    } else {
        names = {*name};
    }
    Value::Array stored(names.begin(), names.end());
    defaults().setArray(kRecentUsernames, stored);
    defaults().setString(kLastUsername, *name);
    flush();
    migrateUserConfig();
}

void KQPreferences::removeLastUser() {
    defaults().removeObject(kLastUsername);
    flush();
}

// ---- other operations ----

std::string KQPreferences::getCurrentTime() { return platform::Date::now().format("yyyy.MM.dd HH:mm:ss"); }

bool KQPreferences::isFolderLocalizedUpdateNeeded() {
    std::ifstream in(platform::Localization::main().resourcesDirectory() / "en.strings", std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() % 2 != 0) return false;
    std::string utf8 = platform::Utf8::fromUtf16Bytes(bytes);
    std::string hash = KQStringHelper::stringBySHA256(utf8);
    if (defaults().stringForKey(kLocalizedHash) == hash) return false;
    defaults().setString(kLocalizedHash, hash);
    return true;
}

std::string KQPreferences::getClientKey() {
    // Callers on several threads at the first read all get the one key that is stored.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto key = defaults().stringForKey(kClientKey)) return *key;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ticks = static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
    std::string key = std::to_string(ticks);
    defaults().setString(kClientKey, key);
    return key;
}

bool KQPreferences::existInUserDefaults(const std::string& key) { return defaults().objectForKey(key).has_value(); }

bool KQPreferences::setPassword(const std::string& password, const std::string& username, const std::string& domain,
                                platform::Error* error) {
    return QFKeychain::setPassword(password, username, domain, error);
}

// ---- resume records ----

namespace {
Value::Array resumeRecords() { return defaults().arrayForKey(KQPreferences::kDownloadInfoKey).value_or(Value::Array{}); }

const Value* recordFor(const Value::Array& records, const std::string& key) {
    for (const auto& r : records) {
        const auto* pair = r.arrayPtr();
        if (pair && pair->size() == 2 && (*pair)[0] == Value(key)) return &r;
    }
    return nullptr;
}
}  // namespace

void KQPreferences::addResumeInfo(const std::string& tempPath, const std::string& resourceKey) {
    auto records = resumeRecords();
    if (recordFor(records, resourceKey)) return;
    records.push_back(Value(Value::Array{Value(resourceKey), Value(tempPath)}));
    defaults().setArray(kDownloadInfoKey, records);
    flush();
}

void KQPreferences::removeResumeInfo(const std::string& resourceKey) {
    auto records = resumeRecords();
    for (auto it = records.begin(); it != records.end(); ++it) {
        const auto* pair = it->arrayPtr();
        if (pair && pair->size() == 2 && (*pair)[0] == Value(resourceKey)) {
            records.erase(it);
            defaults().setArray(kDownloadInfoKey, records);
            flush();
            return;
        }
    }
    // Nothing matched: the stored list stays as it is, without a write.
}

void KQPreferences::resetResumeInfo() {
    for (const auto& r : resumeRecords()) {
        const auto* pair = r.arrayPtr();
        if (!pair || pair->size() != 2 || !(*pair)[1].isString()) continue;
        // A record names a partly downloaded file: a folder standing at its path is never
        // removed with everything in it.
        const std::string path = (*pair)[1].stringValue();
        auto facts = path.empty() ? std::nullopt : platform::FileManager::facts(path);
        if (!facts || facts->type == platform::ItemType::Directory) continue;
        KQFileManager::removeItem(path);
    }
    defaults().setArray(kDownloadInfoKey, Value::Array{});
    flush();
}

std::string KQPreferences::getTempPath(const std::string& resourceKey) {
    auto records = resumeRecords();
    const Value* r = recordFor(records, resourceKey);
    return r ? (*r->arrayPtr())[1].stringValue() : "";
}

bool KQPreferences::isResourceKeyExist(const std::string& resourceKey) {
    return recordFor(resumeRecords(), resourceKey) != nullptr;
}

std::vector<std::string> KQPreferences::resumeTempPaths() {
    std::vector<std::string> paths;
    for (const auto& r : resumeRecords()) {
        const auto* pair = r.arrayPtr();
        if (pair && pair->size() == 2 && (*pair)[1].isString()) paths.push_back((*pair)[1].stringValue());
    }
    return paths;
}

// ---- upload URLs ----

std::optional<KQPreferences::Dictionary> KQPreferences::uploadingInformations() {
    auto v = configValue(kUploadingInformationsKey);
    if (!v || !v->isDictionary()) return std::nullopt;
    return *v->dictionaryPtr();
}

std::optional<std::string> KQPreferences::uploadUrlForFile(const std::optional<std::string>& path) {
    if (KQStringHelper::isEmpty(path)) return std::nullopt;
    auto info = uploadingInformations();
    if (!info) return std::nullopt;
    auto it = info->find(*path);
    if (it == info->end()) return std::nullopt;
    return it->second.asString();
}

void KQPreferences::saveUploadUrl(const std::optional<std::string>& url, const std::optional<std::string>& path) {
    if (KQStringHelper::isEmpty(url) || KQStringHelper::isEmpty(path)) return;
    std::lock_guard lock(gConfigMutex);
    auto info = uploadingInformations().value_or(Dictionary{});
    info[*path] = Value(*url);
    setUserConfigForKey(kUploadingInformationsKey, Value(info));
}

void KQPreferences::deleteUploadUrlForFile(const std::optional<std::string>& path) {
    if (KQStringHelper::isEmpty(path)) return;
    std::lock_guard lock(gConfigMutex);
    auto info = uploadingInformations().value_or(Dictionary{});
    info.erase(*path);
    setUserConfigForKey(kUploadingInformationsKey, Value(info));
}

void KQPreferences::clearDirtyUploadUrls() {
    std::lock_guard lock(gConfigMutex);
    auto info = uploadingInformations().value_or(Dictionary{});
    for (auto it = info.begin(); it != info.end();) {
        if (!platform::FileManager::exists(it->first)) it = info.erase(it);
        else ++it;
    }
    setUserConfigForKey(kUploadingInformationsKey, Value(info));
}

// ---- migration ----

void KQPreferences::migrateUserConfig() {
    std::lock_guard lock(gConfigMutex);
    if (getCurrentUserConfig()) {
        migrateNotificationConfigs();
        return;
    }
    const std::string u = lastUsername();
    if (u.empty()) return;
    const std::pair<std::string, std::string> olderKeys[] = {
        {u + kURLFormat, kURLFormat},
        {u + kBaseTimeIsNeedClear, kBaseTimeIsNeedClear},
        {u + "-" + kAutoLoginEnabled, kAutoLoginEnabled},
        {std::string(kIsShowAutoLogin) + "-" + u, kIsShowAutoLogin},
        {u + "-" + kAutoRelaunchEnable, kAutoRelaunchEnable},
        {u + "-" + kDriveIsFirstUsedKey, kDriveIsFirstUsedKey},
        {u + "-" + kHybridDriveIsFirstUsedKey, kHybridDriveIsFirstUsedKey},
        {u + "-" + kPersonalFolderMigrationKey, kPersonalFolderMigrationKey},
        {u + "-" + kReadNoticeListKey, kReadNoticeListKey},
        {u + "-" + kStorageSenseTimeKey, kStorageSenseTimeKey},
    };
    Dictionary config;
    std::vector<std::string> moved;
    for (const auto& [older, key] : olderKeys) {
        if (auto v = defaults().objectForKey(older); v && !v->isNull()) {
            config[key] = *v;
            moved.push_back(older);
        }
    }
    std::string path = userConfigPath();
    KQLOG_LOCAL(kKQLogCategoryLocalPlist, "🍓🍓 write config {} to path {}", describe(config), path);
    // The older keys go only once the new file holds their values.
    bool written = writeConfig(config);
    auto readBack = written ? getCurrentUserConfig() : std::nullopt;
    if (!readBack || *readBack != config) {
        KQLOG_INFO(kKQLogCategoryLocalPlist, "migrate userconfig plist fail");
        return;
    }
    for (const auto& older : moved) defaults().removeObject(older);
    flush();
    KQLOG_INFO(kKQLogCategoryLocalPlist, "migrate userconfig plist success");
    migrateNotificationConfigs();
    KQLOG_LOCAL(kKQLogCategoryLocalPlist, "get userconfig {}", describe(getCurrentUserConfig().value_or(Dictionary{})));
}

void KQPreferences::migrateNotificationConfigs() {
    std::lock_guard lock(gConfigMutex);
    if (configValue(kAutoKickOutEnabled)) return;
    const std::pair<const char*, bool> switches[] = {
        {kAutoKickOutEnabled, false},
        {kLockNotificationEnable, true},
        {kUpdateSyncNotificationEnable, true},
        {kDeleteAlertEnable, true},
    };
    for (const auto& [key, fallback] : switches) {
        if (auto v = defaults().objectForKey(key); v && !v->isNull()) {
            setUserConfigForKey(key, Value(v->boolValue()));
            defaults().removeObject(key);
        } else {
            setUserConfigForKey(key, Value(fallback));
        }
    }
}

// ---- folder layout ----

bool KQPreferences::isValidUserID(const std::string& id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string KQPreferences::newLogDirectory() {
    return (platform::KnownFolders::applicationSupport() / "ZPDrive/PlexoDrive_Log.localized").string();
}

std::string KQPreferences::newPersonalLogDirectory() {
    auto id = getUserIDNum();
    if (!id || !isValidUserID(*id)) return "";
    return newLogDirectory() + "/" + *id;
}

std::optional<std::string> KQPreferences::getDataBaseDirectory() {
    std::string id = KQDBCurrentUserID();
    if (!isValidUserID(id)) return std::nullopt;
    return newLogDirectory() + "/" + id;
}

std::string KQPreferences::oldLogDirectory() {
    return (platform::KnownFolders::documents() / "PlexoDrive_Log.localized/Sync Log").string();
}

std::string KQPreferences::oldPersonalLogDirectory() {
    std::string name = lastUsername();
    if (!isSafeComponent(name)) return "";
    return oldLogDirectory() + "/" + name;
}

std::string KQPreferences::getLocationSyncRootPath() { return configString(kURLFormat).value_or(""); }

std::optional<std::string> KQPreferences::getUrlFormatRootDirectory() {
    if (auto s = configString(kURLFormat)) return s;
    return defaults().stringForKey(previousKey(kURLFormat));
}

void KQPreferences::setUrlFormatRootDirectory(const std::optional<std::string>& path) {
    if (path) setUserConfigForKey(kURLFormat, Value(*path));
}

void KQPreferences::removeUrlFormatRootDirectory() {
    std::lock_guard lock(gConfigMutex);
    auto config = getCurrentUserConfig();
    if (!config) return;
    config->erase(kURLFormat);
    writeConfig(*config);
}

std::string KQPreferences::defaultKQDriveRootDirectory() {
    std::string downloads = downloadsFolder();
    std::string base = downloads;
    // A downloads folder inside an application container stands for the user's own one.
    if (downloads.find("/Library/Containers/") != std::string::npos) {
        std::vector<std::string> parts;
        std::stringstream in(downloads);
        for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
        base = parts.size() < 3 ? "/" : "/" + parts[1] + "/" + parts[2] + "/" + parts.back();
    }
    return appendPathComponent(base, kFixedRootName);
}

std::string KQPreferences::getLocationRootName() {
    std::string root = getLocationSyncRootPath();
    if (!root.empty() && root.back() == '/') root.pop_back();
    std::string last = root.substr(root.rfind('/') == std::string::npos ? 0 : root.rfind('/') + 1);
    return last == kOldRootName ? kOldRootName : kFixedRootName;
}

std::string KQPreferences::fixedLocationRootName() { return kFixedRootName; }
std::string KQPreferences::fixedLocationRootNameUppercaseString() { return platform::CaseMapping::upper(kFixedRootName); }
std::string KQPreferences::getOldLocationRootName() { return kOldRootName; }
std::string KQPreferences::getOldLocationRootNameUppercaseString() { return platform::CaseMapping::upper(kOldRootName); }

std::string KQPreferences::getShareFolderRootDirectory() {
    return getLocationSyncRootPath() + "/" + KQCommonDef::kShareRootName;
}

std::string KQPreferences::getGroupFolderRootDirectory() {
    return appendPathComponent(getLocationSyncRootPath(), KQCommonDef::kGroupRootName);
}

std::string KQPreferences::getPublicFolderRootDirectory() {
    return appendPathComponent(getLocationSyncRootPath(), KQCommonDef::kPublicRootName);
}

bool KQPreferences::isAlphaVersion() {
    std::string path = FileUtil::ConfigFilePath();
    if (!FileUtil::IsFileExist(path)) {
        std::string again = FileUtil::ConfigFilePath();
        if (!again.empty()) FileUtil::ForceFile(again);
    }
    CIni ini;
    ini.setPath(path);
    return ini.getBool("KQDRIVE_COMMON", "IS_ALPHA_VERSION", false);
}

// ---- database user id ----

void KQDBSetCurrentUserID(const char* userID) {
    std::lock_guard lock(gDBUserMutex);
    gDBUserID = userID ? userID : "";
}

std::string KQDBCurrentUserID() {
    {
        std::lock_guard lock(gDBUserMutex);
        if (!gDBUserID.empty()) return gDBUserID;
    }
    return KQPreferences::getUserIDNum().value_or("");
}
