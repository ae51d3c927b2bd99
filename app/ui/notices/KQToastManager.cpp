#include "app/ui/notices/KQToastManager.h"

#include <algorithm>

#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/tree/KQSyncFileHandleHelper.h"
#include "app/transport/KQCommonData.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"
#include "platform/text/Normalization.h"

namespace {
constexpr const char* kShareRoot = "Shared folder.localized";
constexpr const char* kGroupRoot = "Group Folder.localized";

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string withoutLastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
bool valid(const std::optional<std::string>& text) { return text && !text->empty(); }

std::optional<std::string> insertFolderName(const std::optional<std::string>& path, const std::string& root,
                                            const std::optional<std::string>& name) {
    if (!valid(name) || !path) return std::nullopt;
    const std::string prefix = "/" + root + "/";
    if (path->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return prefix + *name + "/" + path->substr(prefix.size());
}
}  // namespace

std::shared_ptr<KQToastManager> KQToastManager::self() {
    // Held by a shared pointer so the notification manager can hold it weakly; never freed.
    static auto* holder = new std::shared_ptr<KQToastManager>(std::make_shared<KQToastManager>(kDefaultRefresh));
    return *holder;
}

KQToastManager& KQToastManager::sharedManager() { return *self(); }

KQToastManager::KQToastManager(std::chrono::milliseconds refresh) : refresh_(refresh) {}

KQToastManager::~KQToastManager() {
    std::lock_guard lock(mutex_);
    if (timer_) timer_->cancel();  // its handler holds this object
}

void KQToastManager::toastTooltips(const KQToolTipsDetail& detail) {
    KQUserNotificationManager::defaultCenter().setDelegate(self());
    KQCacheUserNotificationObject record;
    record.fileName = detail.sourceName;
    record.handleByUserName = detail.user;
    switch (detail.action) {
    case 12: KQSyncFileHandleHelper::deliverNotificationForAddSharedFolder(detail.sourceName, detail.user); break;
    case 13: KQSyncFileHandleHelper::deliverNotificationForCancelSharedFolder(detail.sourceName); break;
    case 14: KQSyncFileHandleHelper::deliverNotification(detail.sourceName, 0); break;
    case 15: KQSyncFileHandleHelper::deliverNotification(detail.sourceName, 1); break;
    case 10:
    case 11:
        if (!KQPreferences::isLockNotificationEnable()) return;
        record.locktype = detail.action == 10 ? 1 : 2;
        KQUserNotificationManager::defaultCenter().sendUserNotification(record);
        break;
    default: break;
    }
}

std::optional<std::string> KQToastManager::getFullPathWithShareID(const std::optional<std::string>& shareId,
                                                                  const std::optional<std::string>& path) {
    if (!valid(shareId)) return std::nullopt;
    return insertFolderName(path, kShareRoot, KQCommonData::sharedInstance().getShareIdAndNameWithShareID(shareId));
}

std::optional<std::string> KQToastManager::getFullPathWithOwinerId(const std::optional<std::string>& groupId,
                                                                   const std::optional<std::string>& path) {
    if (!valid(groupId)) return std::nullopt;
    return insertFolderName(path, kGroupRoot, KQCommonData::sharedInstance().getGroupIdAndNameWithGroupId(groupId));
}

void KQToastManager::toastUserNotification(const KQServerUpdateInfo& info, const void* /*serverChange*/) {
    std::optional<std::string> path;
    switch (info.syncType) {
    case 0:
        if (info.act != 19 && info.act != 20) return;
        path = info.src;
        break;
    case 1: path = getFullPathWithShareID(info.ownerid, info.dest); break;
    case 2: path = getFullPathWithOwinerId(info.ownerid, info.dest); break;
    default: path = std::string(); break;
    }
    if (!path) return;
    const std::string wanted = platform::Normalization::nfd(*path);
    bool synced = false;
    if (auto list = KQSyncDataBaseMgr::getSyncSettingList())
        for (const auto& row : *list)
            if (row.serverPath() && platform::Normalization::nfd(*row.serverPath()) == wanted) synced = true;
    if (!synced) return;
    if (info.act == 0 && KQPreferences::isShareFolderUploadNotiEnabled() && (info.syncType == 1 || info.syncType == 2))
        evaluateNotiWith(info);
    if (KQPreferences::isLockNotificationEnable() && (info.act == 19 || info.act == 20)) {
        KQUserNotificationManager::defaultCenter().setDelegate(self());
        // Without the change record the file's name comes from the update itself.
        KQCacheUserNotificationObject record;
        record.fileName = lastComponent(info.src.value_or(info.dest.value_or("")));
        record.locktype = info.act == 19 ? 1 : 2;
        KQUserNotificationManager::defaultCenter().sendUserNotification(record);
    }
}

KQUploadUserInfo* KQToastManager::searchUserInfoWith(const std::string& name) {
    for (auto& user : uploadNotiUsers_)
        if (user.name == name) return &user;
    return nullptr;
}

void KQToastManager::evaluateNotiWith(const KQServerUpdateInfo& info) {
    std::lock_guard lock(mutex_);
    // The uploader's name is in the change record, which the controller does not pass.
    const std::string name;
    auto* user = searchUserInfoWith(name);
    if (!user) {
        uploadNotiUsers_.push_back({name, {}, {}});
        user = &uploadNotiUsers_.back();
    }
    const std::string dest = info.dest.value_or("");
    const std::string file = lastComponent(dest);
    std::string folderPath = withoutLastComponent(dest);
    auto& data = KQCommonData::sharedInstance();
    if (endsWith(folderPath, kGroupRoot)) {
        if (auto group = data.getGroupNameWithGroupId(info.ownerid); valid(group)) folderPath += "/" + *group;
    } else if (endsWith(folderPath, kShareRoot)) {
        if (auto share = data.getShareNameWithShareNameAndID(info.ownerid); valid(share)) folderPath += "/" + *share;
    }
    const std::string folder = lastComponent(folderPath);
    if (std::find(user->folders.begin(), user->folders.end(), folder) == user->folders.end()) user->folders.push_back(folder);
    if (!info.isFolder) {
        ++filesCount_;
        user->files.push_back(file);
    }
    if (!timer_) {
        if (auto text = displayMessageLocked()) {
            noti_ = KQUserNotificationManager::defaultCenter().deliverMessageWithTitle(std::nullopt, *text);
            startTimerLocked();
        }
    }
}

void KQToastManager::startTimerLocked() {
    timer_ = platform::TimerSource::create(platform::Queue::main());
    const auto interval = std::chrono::duration_cast<platform::Duration>(refresh_);
    timer_->setEventHandler([this] { updateUserNotification(); });
    timer_->setTimer(interval, interval);
    timer_->resume();
}

void KQToastManager::updateUserNotification() {
    std::lock_guard lock(mutex_);
    if (noti_) KQUserNotificationManager::defaultCenter().removeDeliveredNotification(*noti_);
    noti_.reset();
    if (filesCount_ == lastTotal_) {
        if (timer_) timer_->cancel();
        timer_.reset();
        filesCount_ = 0;
        lastTotal_ = 1;
        uploadNotiUsers_.clear();
        return;
    }
    if (auto text = displayMessageLocked())
        noti_ = KQUserNotificationManager::defaultCenter().deliverMessageWithTitle(std::nullopt, *text);
    lastTotal_ = 0;
    for (const auto& user : uploadNotiUsers_) lastTotal_ += static_cast<int64_t>(user.files.size());
}

bool KQToastManager::isSystemLanguageEnglish() {
    if (!systemLanguage_) systemLanguage_ = KQDevice::sharedDevice().systemLanguage();
    return *systemLanguage_ == "en_US";
}

std::optional<std::string> KQToastManager::getDisplayMessage() {
    std::lock_guard lock(mutex_);
    return displayMessageLocked();
}

std::optional<std::string> KQToastManager::displayMessageLocked() {
    if (uploadNotiUsers_.empty()) return std::nullopt;
    const auto& u = uploadNotiUsers_.front();
    const std::string name = u.name;
    const std::string folder = u.folders.empty() ? "" : u.folders.front();
    const std::string count = std::to_string(filesCount_);
    const bool english = isSystemLanguageEnglish();
    if (uploadNotiUsers_.size() == 1) {
        if (u.files.empty()) return std::nullopt;
        if (u.files.size() == 1) {
            const std::string& file = u.files.front();
            return fillLocalizedFormat(localizedText("IDS_SHARE_TOOLTIP_FILE_ADD"),
                                       english ? std::vector<std::string>{name, file, folder}
                                               : std::vector<std::string>{name, folder, file});
        }
        if (u.folders.size() == 1)
            return fillLocalizedFormat(localizedText("IDS_SHARE_TOOLTIP_MORE_FILE_ADD"),
                                       english ? std::vector<std::string>{name, count, folder}
                                               : std::vector<std::string>{name, folder, count});
        return fillLocalizedFormat(localizedText("IDS_SHARE_TOOLTIP_MORE_FOLDER_FILE_ADD"),
                                   {name, folder, std::to_string(u.folders.size() - 1), count});
    }
    size_t folders = 0;
    for (const auto& user : uploadNotiUsers_) folders += user.folders.size();
    const std::string others = std::to_string(uploadNotiUsers_.size() - 1);
    const std::string otherFolders = std::to_string(folders - 1);
    return fillLocalizedFormat(localizedText("IDS_SHARE_TOOLTIP_MORE_USER_FOLDER_FILE_ADD"),
                               english ? std::vector<std::string>{name, others, count, folder, otherFolders}
                                       : std::vector<std::string>{name, others, folder, otherFolders, count});
}

void KQToastManager::didReceiveButtonClickAction(bool isAction) {
    if (isAction) KQPreferences::setLockNotificationEnable(false);
}

void KQToastManager::clear() {
    std::lock_guard lock(mutex_);
    if (timer_) timer_->cancel();
    timer_.reset();
    if (noti_) KQUserNotificationManager::defaultCenter().removeDeliveredNotification(*noti_);
    noti_.reset();
    filesCount_ = 0;
    lastTotal_ = 1;
    uploadNotiUsers_.clear();
}
