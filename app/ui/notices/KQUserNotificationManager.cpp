#include "app/ui/notices/KQUserNotificationManager.h"

#include <cmath>
#include <thread>

#include <QCoreApplication>

#include "app/core/DMPublicOCClass.h"
#include "app/core/KQDevice.h"
#include "app/core/KQPublicMethod.h"
#include "app/core/TimingSetting.h"
#include "app/core/ui-text/StringMetrics.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/KQSyncFileHandleHelper.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Date.h"
#include "platform/notify/DesktopNotifier.h"

namespace {
constexpr double kBodyFontSize = 13;
double now() { return platform::Date::now().timeIntervalSince1970(); }

std::vector<std::string> splitOn(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
        pieces.push_back(text.substr(start, at - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

// The first n code points of UTF-8 text.
std::string firstCharacters(const std::string& text, size_t n) {
    size_t i = 0;
    for (size_t count = 0; i < text.size() && count < n; ++count) {
        const auto c = static_cast<unsigned char>(text[i]);
        i += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    }
    return text.substr(0, std::min(i, text.size()));
}

size_t characterCount(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
}  // namespace

bool KQCacheUserNotificationObject::isStartDateOverTime(int64_t seconds) const {
    return std::llabs(static_cast<int64_t>(std::trunc(now() - startDate))) >= seconds;
}

KQUserNotificationManager& KQUserNotificationManager::defaultCenter() {
    static auto* manager = new KQUserNotificationManager();  // lives until the process ends
    return *manager;
}

KQUserNotificationManager::KQUserNotificationManager() : queue_(platform::Queue::create("com.kqdrive.user.notification")) {}

KQUserNotificationManager::Timings KQUserNotificationManager::timings() {
    const Timings d;
    return {timingSetting(kNoticeStepKey, d.step, 0), timingSetting(kNoticeAutoDisappearKey, d.autoDisappear, 0)};
}

void KQUserNotificationManager::setDelegate(std::weak_ptr<KQUserNotificationActionDelegate> delegate) {
    std::lock_guard lock(settingsMutex_);
    delegate_ = std::move(delegate);
}

// On queue_.
platform::DesktopNotifier* KQUserNotificationManager::notifier() {
    std::lock_guard lock(notifierMutex_);
    if (!notifier_) {
        platform::Error error;
        notifier_ = platform::DesktopNotifier::create({}, platform::Queue::global(), &error);
        if (!notifier_) {
            KQLOG_ERROR(kKQLogCategoryNotice, "no desktop notifications: {}", error.description());
            return nullptr;
        }
        platform::DesktopNotifier::Handlers handlers;
        handlers.actionInvoked = [this](uint32_t id, const std::string& key) { onAction(id, key); };
        notifier_->setHandlers(handlers);
    }
    return notifier_.get();
}

void KQUserNotificationManager::post(const std::string& identifier, const std::string& title, const std::string& body,
                                     std::vector<std::pair<std::string, std::string>> actions,
                                     std::function<void(bool ok)> posted) {
    queue_->async([this, identifier, title, body, actions = std::move(actions), posted = std::move(posted)] {
        auto* center = notifier();
        bool ok = false;
        if (center) {
            platform::DesktopNotifier::Notification note;
            note.appName = KQDevice::sharedDevice().productName();
            note.title = title;
            note.body = body;
            note.soundName = "message-new-instant";  // the default sound
            note.actions = actions;
            platform::Error error;
            const uint32_t id = center->post(note, &error);
            if (id == 0) {
                KQLOG_ERROR(kKQLogCategoryNotice, "{}", error.description());
            } else {
                std::lock_guard lock(notifierMutex_);
                serverIds_[identifier] = id;
                if (!actions.empty()) buttonNotices_[id] = true;
                ok = true;
            }
        }
        if (posted) posted(ok);
    });
}

std::string KQUserNotificationManager::deliverMessageWithTitle(const std::optional<std::string>& title,
                                                               const std::string& infoText, bool autoDisappear) {
    const std::string identifier = DMPublicOCClass::generateNewGuid();
    post(identifier, title.value_or(KQDevice::sharedDevice().productName()), infoText, {},
         [this, identifier, autoDisappear](bool ok) {
             if (!ok || !autoDisappear) return;
             queue_->after(std::chrono::duration_cast<platform::Duration>(timings().autoDisappear),
                           [this, identifier] { removeDeliveredNotification(identifier); });
         });
    return identifier;
}

std::string KQUserNotificationManager::deliverMessageWithTitle(const std::string& title, const std::string& subTitle,
                                                               const std::string& infoText,
                                                               const std::string& actionButton,
                                                               const std::string& otherButton, const UserInfo& userInfo) {
    const std::string identifier = DMPublicOCClass::generateNewGuid();
    // The freedesktop notice has no subtitle: it leads the body.
    const std::string body = subTitle.empty() ? infoText : subTitle + "\n" + infoText;
    auto key = userInfo.find(kUserNotificationInfoKey);
    const bool isButtonNotice = key == userInfo.end() || key->second == 0;
    post(identifier, title, body, {{kNormalAction, actionButton}, {kOtherAction, otherButton}},
         [this, identifier, isButtonNotice](bool ok) {
             {
                 std::lock_guard lock(notifierMutex_);
                 auto id = serverIds_.find(identifier);
                 if (id != serverIds_.end()) buttonNotices_[id->second] = isButtonNotice;
             }
             if (!ok || !isButtonNotice) return;
             KQCacheUserNotificationObject shown;
             shown.userNotificationIdentifier = identifier;
             shown.startDate = now();
             {
                 std::lock_guard lock(mLockForAutoClearNotification);
                 didShowedNotificationAry.push_back(shown);
             }
             if (!isCheckingAutoDisappear_.exchange(true))
                 platform::Queue::global()->async([this] { automaticallyDisappearNotification(); });
         });
    return identifier;
}

void KQUserNotificationManager::removeDeliveredNotification(const std::string& identifier) {
    queue_->async([this, identifier] {
        uint32_t id = 0;
        {
            std::lock_guard lock(notifierMutex_);
            auto it = serverIds_.find(identifier);
            if (it == serverIds_.end()) return;
            id = it->second;
            serverIds_.erase(it);
            buttonNotices_.erase(id);
        }
        if (auto* center = notifier()) center->close(id);
    });
}

void KQUserNotificationManager::automaticallyDisappearNotification() {
    const auto disappear = std::chrono::duration_cast<std::chrono::seconds>(timings().autoDisappear).count();
    while (true) {
        std::this_thread::sleep_for(timings().step);
        std::optional<KQCacheUserNotificationObject> first;
        {
            std::lock_guard lock(mLockForAutoClearNotification);
            if (didShowedNotificationAry.empty()) break;
            first = didShowedNotificationAry.front();
        }
        const bool due = disappear > 0 ? first->isStartDateOverTime(disappear)
                                       : now() - first->startDate >= timings().autoDisappear.count() / 1000.0;
        if (!due) continue;
        removeDeliveredNotification(first->userNotificationIdentifier);
        std::lock_guard lock(mLockForAutoClearNotification);
        if (!didShowedNotificationAry.empty() &&
            didShowedNotificationAry.front().userNotificationIdentifier == first->userNotificationIdentifier)
            didShowedNotificationAry.erase(didShowedNotificationAry.begin());
    }
    isCheckingAutoDisappear_ = false;
    // A notice recorded while the loop was ending starts it again.
    std::lock_guard lock(mLockForAutoClearNotification);
    if (!didShowedNotificationAry.empty() && !isCheckingAutoDisappear_.exchange(true))
        platform::Queue::global()->async([this] { automaticallyDisappearNotification(); });
}

void KQUserNotificationManager::sendUserNotification(const KQCacheUserNotificationObject& notice) {
    if (notice.locktype != 1 && notice.locktype != 2) return;
    {
        std::lock_guard lock(mLock);
        (notice.locktype == 1 ? mFileLockNotiAry : mFileUnlockNotiAry).push_back(notice);
    }
    auto& alive = notice.locktype == 1 ? isLockAlive_ : isUnlockAlive_;
    if (!alive.exchange(true)) {
        const int32_t type = notice.locktype;
        platform::Queue::global()->async([this, type] { delayReceiveServerFileLockNotification(type); });
    }
}

void KQUserNotificationManager::delayReceiveServerFileLockNotification(int32_t type) {
    auto& alive = type == 1 ? isLockAlive_ : isUnlockAlive_;
    auto& pending = type == 1 ? mFileLockNotiAry : mFileUnlockNotiAry;
    auto count = [&] {
        std::lock_guard lock(mLock);
        return pending.size();
    };
    const auto step = timings().step;
    size_t previous = count();
    std::this_thread::sleep_for(step);
    while (count() > 0) {
        if (count() == 1) {
            scheduledShowMultiNotifications(type);
            std::this_thread::sleep_for(step);
            continue;
        }
        // Two or more: shown once a whole step passed without a new one.
        if (count() == previous) scheduledShowMultiNotifications(type);
        previous = count();
        std::this_thread::sleep_for(step);
    }
    alive = false;
    // A notice queued while the loop was ending starts the loop again.
    if (count() > 0 && !alive.exchange(true))
        platform::Queue::global()->async([this, type] { delayReceiveServerFileLockNotification(type); });
}

void KQUserNotificationManager::scheduledShowMultiNotifications(int32_t type) {
    std::optional<KQCacheUserNotificationObject> first;
    size_t n = 0;
    {
        std::lock_guard lock(mLock);
        auto& pending = type == 1 ? mFileLockNotiAry : mFileUnlockNotiAry;
        if (pending.empty()) return;
        first = pending.front();
        n = pending.size();
        pending.clear();
    }
    postNotification(*first, n);
}

void KQUserNotificationManager::postNotification(const KQCacheUserNotificationObject& first, size_t count) {
    if (first.locktype != 1 && first.locktype != 2) return;
    const bool lock = first.locktype == 1;
    const std::string title = localizedText(count > 1 ? (lock ? "noti_lock_s" : "noti_unlock_s") : (lock ? "noti_lock" : "noti_unlock"));
    const std::string subtitle = fillLocalizedFormat(localizedText("noti_lock_user"), {first.handleByUserName});
    std::string body;
    if (count > 1) {
        body = fillLocalizedFormat(localizedText("noti_lock_file_s"), {first.fileName, std::to_string(count - 1)});
        const double width = getInfotextOfUserNotificationAlertWidth();
        if (bodyWidth(body) >= width) body = adjustStringOmit(body, first.fileName, width);
    } else {
        body = fillLocalizedFormat(localizedText("noti_lock_file"), {first.fileName});
    }
    deliverMessageWithTitle(title, subtitle, body, localizedText("noti_lock_close"), localizedText("noti_lock_notioff"));
}

void KQUserNotificationManager::removeAllLockTypeUserNotification() {
    std::vector<KQCacheUserNotificationObject> shown;
    {
        std::lock_guard lock(mLockForAutoClearNotification);
        shown.swap(didShowedNotificationAry);
    }
    for (const auto& notice : shown) removeDeliveredNotification(notice.userNotificationIdentifier);
}

void KQUserNotificationManager::clearAllUserNotification() {
    removeAllLockTypeUserNotification();
    std::lock_guard lock(mLock);
    mFileLockNotiAry.clear();
    mFileUnlockNotiAry.clear();
    isLockAlive_ = false;
    isUnlockAlive_ = false;
}

void KQUserNotificationManager::onAction(uint32_t id, const std::string& key) {
    {
        std::lock_guard lock(notifierMutex_);
        auto it = buttonNotices_.find(id);
        if (it == buttonNotices_.end() || !it->second) return;
    }
    std::shared_ptr<KQUserNotificationActionDelegate> delegate;
    {
        std::lock_guard lock(settingsMutex_);
        delegate = delegate_.lock();
    }
    if (delegate) delegate->didReceiveButtonClickAction(key == kOtherAction);
}

double KQUserNotificationManager::getInfotextOfUserNotificationAlertWidth() {
    return KQPublicMethod::compareVersion(KQDevice::sharedDevice().systemVersion(), "10.12.0") < 0 ? 200.0 : 226.0;
}

double KQUserNotificationManager::bodyWidth(const std::string& text) {
    if (QCoreApplication::instance()) return StringMetrics::getStringRect(text, kBodyFontSize, std::nullopt).width;
    return 7.0 * static_cast<double>(characterCount(text));  // no fonts without the application: a typical width
}

std::string KQUserNotificationManager::adjustStringOmit(const std::optional<std::string>& text,
                                                        const std::optional<std::string>& name, double width) {
    if (!text || !name || name->empty() || width <= 0) return text.value_or("");
    const auto pieces = splitOn(*text, *name);
    const std::string& before = pieces.front();
    const std::string& after = pieces.back();
    const double room = width - bodyWidth(before) - bodyWidth(after);
    if (room <= 0) return *text;
    return before + getOmitString(*name, room) + after;
}

std::string KQUserNotificationManager::getOmitString(const std::string& text, double width) {
    std::string cut = firstCharacters(text, characterCount(text) * 3 / 4);
    while (!cut.empty() && bodyWidth(cut) > width) cut = firstCharacters(cut, characterCount(cut) * 3 / 4);
    return cut + "...";
}

void KQUserNotificationManager::installAsNoticeDelivery() {
    KQSyncFileHandleHelper::setNoticeDelivery([](const KQSyncFileHandleHelper::Notice& notice) {
        std::optional<std::string> title;
        if (notice.titleKey) title = fillLocalizedFormat(localizedText(*notice.titleKey), notice.titleArgs);
        defaultCenter().deliverMessageWithTitle(title, fillLocalizedFormat(localizedText(notice.bodyKey), notice.bodyArgs),
                                                notice.autoDisappear);
    });
}
