/*
 * Fetches service notices, works out which are unread, drives the badge and decides whether a
 * popup, the new-drive offer or the updater opens. The repeating request and the sign-in check
 * both go through getNoticeInfoWithLoginState, which hands on an update notice only when its
 * version is above the application's; shouldShowNoticePop then filters that notice before the
 * Presenter is asked for a window. The read list is one text of uuid:endTime entries, kept in
 * memory under mutex_ and written to the preferences on each save. loadReadNoticeList has to run
 * before a fetch for reads stored earlier to count.
 */
#include "app/shared/core/MainThreadWait.h"
#include "app/ui/notices/KQNoticeManager.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/api/KQNetwork.h"
#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/core/KQPublicMethod.h"
#include "app/log/KQLog.h"
#include "app/session/KQLoginManager.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

// Empty pieces are kept, so an empty text gives one empty item and a trailing separator gives a
// last empty item. With "<>" as separator, "a<>b" gives "a" and "b".
std::vector<std::string> splitList(const std::string& text, const std::string& separator) {
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        items.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + separator.size();
    }
    return items;
}

std::string joinList(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
    return out;
}

// The shortest text that reads back as the number, no decimal point for whole values.
std::string shortestNumber(double value) {
    std::string s = KQNoticeModel::shortestDecimal(value);
    // The size test keeps the compare position in range and leaves at least one character:
    // "1700000000.0" becomes "1700000000", while "1.5" stays as it is.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

// A number read like a C string conversion: what does not parse reads 0.
double numberValue(const std::string& text) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // strtod leaves end at the start only when it read nothing, so "12x" gives 12 and "x" gives 0.
    return end == text.c_str() ? 0 : v;
}

std::string appVersion() { return KQDevice::sharedDevice().appVersion(); }

// Each request gets a fresh guid. The failure wrapper captures it, because the error alone does
// not tell which request it belongs to and the log line needs the id that was sent.
void fetchNotices(bool isLogin, std::function<void(const std::vector<KQNoticeModel>&)> success,
                  std::function<void(const platform::Error&, const std::string& guid)> failure) {
    auto& device = KQDevice::sharedDevice();
    const std::string guid = KQDevice::generateNewGuid();
    KQNetwork::getNoticeListWithIsLogin(isLogin, KQNoticeManager::appName(), device.systemVersion(), device.appVersion(),
                                        device.systemLanguage(), guid, KQPreferences::getDomainID().value_or(""),
                                        std::move(success),
                                        [failure, guid](const platform::Error& error) { failure(error, guid); });
}

}  // namespace

const bool KQNoticeManager::kBadgeOn = true;
const bool KQNoticeManager::kBadgeOff = false;

// ---- the newer application ----

bool KQCheckApp::isNewDriveExist() {
    // A desktop entry named by the bundle identifier in the XDG application folders.
    std::vector<std::filesystem::path> dirs;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // An empty XDG_DATA_HOME counts as unset, and so does an empty XDG_DATA_DIRS below; the
    // defaults then apply. With neither XDG_DATA_HOME nor HOME only the shared folders are
    // searched.
    if (dataHome && *dataHome) dirs.emplace_back(dataHome);
    else if (home) dirs.push_back(std::filesystem::path(home) / ".local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // Empty pieces, as in "/a::/b", are dropped; otherwise they would become paths relative to the
    // working directory.
    for (const auto& d : splitList(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share", ":"))
        if (!d.empty()) dirs.emplace_back(d);
    // The error_code overload keeps exists from throwing on an unreadable folder; such a folder
    // counts as no match and the search goes on.
    std::error_code ec;
    for (const auto& d : dirs)
        if (std::filesystem::exists(d / "applications" / (std::string(kNewDriveBundleId) + ".desktop"), ec)) return true;
    return false;
}

std::optional<platform::Date> KQCheckApp::skipTimeFromText(const std::string& text, const platform::Date& now) {
    auto date = platform::Date::parse(text, kSkipTimePattern);
    if (!date) return std::nullopt;
    // A week-based year runs ahead of the calendar year only in the last days of December.
    if (*date > now + 86400) {
        if (auto month = date->format("MM"); month == "12") {
            const std::string year = date->format("yyyy");
            const std::string earlier = std::to_string(std::stoi(year) - 1) + text.substr(year.size());
            if (auto d = platform::Date::parse(earlier, kSkipTimePattern)) return d;
        }
    }
    return date;
}

bool KQCheckApp::isEnableNewDrivePopup(bool forced, const platform::Date& now) {
    if (forced) return true;
    // Zero stands for "never skipped": a missing or unreadable skip time leaves a gap counted from
    // 1970, which is far above seven days, so the offer may show.
    double last = 0;
    if (auto text = KQPreferences::getTimeShowPopupNewDrive())
        if (auto d = skipTimeFromText(*text, now)) last = d->timeIntervalSince1970();
    // The comparison is strict and works on fractions of a day: a skip exactly 7 days old still
    // holds the offer back, one 7.5 days old does not.
    return (now.timeIntervalSince1970() - last) / 86400 > 7;
}

// ---- the manager ----

KQNoticeManager& KQNoticeManager::shareNoticeManager() {
    // The instance is never deleted. The detached timer thread and the queued blocks keep a bare
    // pointer to it, and that pointer has to stay valid while the process shuts down.
    static auto* manager = new KQNoticeManager();
    return *manager;
}

KQNoticeManager::KQNoticeManager(Clock clock) : clock_(std::move(clock)) {}

platform::Date KQNoticeManager::now() const { return clock_ ? clock_() : platform::Date::now(); }

void KQNoticeManager::setPresenter(std::shared_ptr<Presenter> presenter) {
    std::lock_guard lock(mutex_);
    presenter_ = std::move(presenter);
}

// Hands out a shared copy taken under the lock. Callers use it after the lock is released, so a
// presenter replaced in the meantime lives until the call on it ends, and presenter code may call
// back into methods that take mutex_.
std::shared_ptr<KQNoticeManager::Presenter> KQNoticeManager::presenter() const {
    std::lock_guard lock(mutex_);
    return presenter_;
}

// Turns the raw list into a KQNoticeInfo. `done` gets none for a failed request or an empty list;
// otherwise it gets the list, with firstUpdateNotice set only when that update is newer than the
// application. Callers therefore have to allow for both a missing info and an info without an
// update notice.
void KQNoticeManager::getNoticeInfoWithLoginState(int64_t loginState,
                                                  std::function<void(const std::optional<KQNoticeInfo>&)> done) {
    fetchNotices(
        loginState != 0,
        [this, loginState, done](const std::vector<KQNoticeModel>& received) {
            if (received.empty()) {
                KQLOG_INFO(kKQLogCategoryNotice, "Notice Response, Empty Notice List");
                if (done) done(std::nullopt);
                return;
            }
            // The received list is const, and the new-notice marks have to be set on the copies
            // that go to the windows and to `done`.
            std::vector<KQNoticeModel> list = received;
            int64_t unread = 0;
            std::optional<KQNoticeModel> firstUpdate, firstPlain;
            for (auto& notice : list) {
                // isReadNotice also answers true for expired notices and for updates not above the
                // application's version, so neither kind adds to the unread count.
                notice.setIsNewNotice(!isReadNotice(notice));
                if (notice.isNewNotice()) ++unread;
                if (notice.isUpdateNotice()) {
                    // The first of each kind in list order wins. The copy is taken after the mark
                    // is set, so it carries the right new-notice state.
                    if (!firstUpdate) firstUpdate = notice;
                } else if (!firstPlain) {
                    firstPlain = notice;
                }
            }
            // Runs before the version test below, so open windows receive the first update notice
            // even when it is not newer than the application. For state 0 no window is refreshed.
            if (loginState != 0) refreshNoticeUIWithNoticelist(list, firstUpdate);
            setUnReadNoticeCount(unread);
            if (firstUpdate) {
                const std::string version = firstUpdate->updateVersion().value_or("");
                const std::string title = firstUpdate->title().value_or("");
                // Negative means the application is older than the notice. With application 3.2.0,
                // a notice for 3.3.0 is kept, one for 3.2.0 is dropped silently and one for 3.1.0
                // is dropped with a warning.
                const int order = KQPublicMethod::compareVersion(appVersion(), version);
                if (order < 0) {
                    KQLOG_INFO(kKQLogCategoryNotice, "A new update notice received, noticeTitle: {}, updateVersion: {}",
                               title, version);
                } else {
                    if (order > 0)
                        KQLOG_WARN(kKQLogCategoryNotice,
                                   "The latest update version is lower than the current version, noticeTitle: {}, "
                                   "updateVersion: {}",
                                   title, version);
                    firstUpdate.reset();
                }
            }
            if (firstPlain) {
                // The block holds its own copy of the notice, since the list and the optional are
                // gone by the time it runs.
                platform::Queue::global()->async(
                    [this, loginState, plain = *firstPlain] { showNoticeDetailPopIfNeededWithLoginState(loginState, plain); });
            }
            if (done) done(KQNoticeInfo{list, firstUpdate});
        },
        [done](const platform::Error& error, const std::string& guid) {
            if (done) done(std::nullopt);
            KQLOG_ERROR(kKQLogCategoryNotice, "Get notice failed: {}:{}\nErrorInfo: {}", "x-request-id", guid,
                        error.localizedDescription());
        });
}

// A notice pops up only while unread, and then either because its type is Always or because its
// type is AtSignIn and the state is 1, the value checkAtSignIn passes. The periodic request passes
// 0 or 2 and so never brings up an AtSignIn notice.
void KQNoticeManager::showNoticeDetailPopIfNeededWithLoginState(int64_t loginState, const KQNoticeModel& notice) {
    if (isReadNotice(notice)) return;
    const bool pops = notice.popupType() == KQNoticePopupType::KQNoticePopupTypeAlways ||
                      (notice.popupType() == KQNoticePopupType::KQNoticePopupTypeAtSignIn && loginState == 1);
    if (!pops) return;
    platform::Queue::main()->async([this, notice] {
        if (auto p = presenter()) p->showNoticeDetail(notice);
    });
}

void KQNoticeManager::requestNoticeList() {
    // A login state other than 2 is asked for as signed out, so a sign-in in progress is not
    // mistaken for the sign-in check itself.
    getNoticeInfoWithLoginState(KQLoginManager::defaultManager().loginState() == 2 ? 2 : 0,
                                [this](const std::optional<KQNoticeInfo>& info) {
                                    // shouldShowNoticePop is false for a missing notice, which
                                    // makes the dereference on the next line valid.
                                    if (!info || !shouldShowNoticePop(info->firstUpdateNotice)) return;
                                    const KQNoticeModel notice = *info->firstUpdateNotice;
                                    platform::Queue::main()->async([this, notice] {
                                        auto p = presenter();
                                        if (notice.popupNewDrive()) {
                                            // A mandatory offer passes at once; an optional one
                                            // waits until more than seven days have gone by since
                                            // the stored skip time.
                                            if (!KQCheckApp::isEnableNewDrivePopup(notice.forceUpdate(), now())) return;
                                            if (p) p->openUpdatePopup("KQUpdateNewDriveDocumentType", notice, {});
                                            return;
                                        }
                                        if (p) p->openUpdatePopup("KQNoticePopupDocumentType", notice, {});
                                        if (notice.forceUpdate() && p) p->updateForceUpdateState();
                                        // Reached only for an ordinary update popup, as the
                                        // new-drive branch has returned by then. A later optional
                                        // update notice that gets this far sets the flag back to
                                        // false.
                                        isForceUpdate_ = notice.forceUpdate();
                                    });
                                });
}

// The sign-in goes on by itself when there is nothing to show or the new-drive offer is still
// within its skip time. Otherwise the continuation goes to the popup and the login item callback
// runs right after the popup is requested.
void KQNoticeManager::checkAtSignIn(std::function<void()> continueSignIn, std::function<void()> disableLoginItem,
                                    std::function<void()> forceUpdateFound) {
    // Has to come before the fetch: the answer is compared with the in-memory read list, and
    // without this step notices read in an earlier run would count as unread.
    loadReadNoticeList();
    getNoticeInfoWithLoginState(1, [this, continueSignIn, disableLoginItem,
                                    forceUpdateFound](const std::optional<KQNoticeInfo>& info) {
        std::optional<KQNoticeModel> notice = info ? info->firstUpdateNotice : std::nullopt;
        if (!shouldShowNoticePop(notice)) {
            // The sign-in goes on where the popup's answer would take it: on the main queue.
            if (continueSignIn) platform::Queue::main()->async(continueSignIn);
            return;
        }
        platform::Queue::main()->async([this, notice = *notice, continueSignIn, disableLoginItem, forceUpdateFound] {
            auto p = presenter();
            if (notice.popupNewDrive()) {
                if (!KQCheckApp::isEnableNewDrivePopup(notice.forceUpdate(), now())) {
                    if (continueSignIn) continueSignIn();
                } else {
                    if (p) p->openUpdatePopup("KQUpdateNewDriveDocumentType", notice,
                                              notice.forceUpdate() ? std::function<void()>{} : continueSignIn);
                    if (disableLoginItem) disableLoginItem();
                }
            } else {
                if (p) p->openUpdatePopup("KQNoticePopupDocumentType", notice, continueSignIn);
                if (disableLoginItem) disableLoginItem();
            }
            // A mandatory notice never takes the direct continueSignIn branch above, because
            // isEnableNewDrivePopup is true when forced. This block thus never calls both
            // continueSignIn and forceUpdateFound itself.
            if (notice.forceUpdate() && forceUpdateFound) forceUpdateFound();
        });
    });
}

// Makes an asynchronous fetch synchronous by waiting on a semaphore. With `processed` the answer
// takes the full path, including the unread count, plain popups and the version filter. Without it
// the first update notice is returned whatever its version, and the caller has to compare
// versions. None can mean no such notice, a failed request or a timeout.
std::optional<KQNoticeModel> KQNoticeManager::blockingFetch(int64_t loginState, bool processed) {
    struct Slot {
        std::mutex mutex;
        std::optional<KQNoticeModel> notice;
        platform::Semaphore done{0};
    };
    // Shared ownership matters on timeout: the waiting caller returns, and an answer that arrives
    // later still writes to a living slot and signals a living semaphore.
    auto slot = std::make_shared<Slot>();
    if (processed) {
        getNoticeInfoWithLoginState(loginState, [slot](const std::optional<KQNoticeInfo>& info) {
            {
                std::lock_guard lock(slot->mutex);
                if (info) slot->notice = info->firstUpdateNotice;
            }
            // Signalled after the inner scope has released the mutex, so the woken thread can take
            // it without waiting.
            slot->done.signal();
        });
    } else {
        fetchNotices(
            true,
            [this, slot](const std::vector<KQNoticeModel>& list) {
                std::optional<KQNoticeModel> first;
                for (const auto& n : list)
                    if (n.isUpdateNotice()) {
                        first = n;
                        break;
                    }
                {
                    std::lock_guard lock(slot->mutex);
                    slot->notice = first;
                }
                refreshNoticeUIWithNoticelist(list, first);
                slot->done.signal();
            },
            [slot](const platform::Error& error, const std::string&) {
                KQLOG_ERROR(kKQLogCategoryNotice, "Get latest updateNotice failed with errorInfo:{}",
                            error.localizedDescription());
                // A failure must signal too; otherwise the caller would sit through the whole wait
                // although the answer is known.
                slot->done.signal();
            });
    }
    MainThreadWait::check();
    // The limit is given in seconds: 30 becomes 30000 milliseconds.
    const bool answered = slot->done.wait(std::chrono::milliseconds(static_cast<int64_t>(kBlockingWaitSeconds * 1000)));
    if (!answered) {
        if (processed) KQLOG_ERROR(kKQLogCategoryNotice, "notice request time out");
        return std::nullopt;
    }
    std::lock_guard lock(slot->mutex);
    return slot->notice;
}

std::optional<KQNoticeModel> KQNoticeManager::getUpdateNoticeBeforeLogin() { return blockingFetch(0, true); }

std::optional<KQNoticeModel> KQNoticeManager::getFirstUpdateNotice() { return blockingFetch(2, false); }

// Remembers shown popups for one day only. The day is judged by the notice's server time against
// the last popup time, both in milliseconds; a last time of 0 means nothing was recorded and skips
// the check.
bool KQNoticeManager::shouldShowNoticePop(const std::optional<KQNoticeModel>& notice) {
    if (!notice) return false;
    const double last = lastUpdateNoticePopupTime();
    if (last > 0) {
        if (!isTimeInSameDayAsTimeInterval(last, notice->curServerTime())) {
            // A new day empties the shown list, so a notice displayed yesterday may come up again
            // today.
            clearNoticePopupShowedInfo();
        } else if (updateNoticeWasDisplayed(*notice)) {
            // This test comes before the one for mandatory updates, so even a mandatory notice is
            // held back once it was displayed on the same day.
            KQLOG_INFO(kKQLogCategoryNotice, "updateNoticePopup was displayed, noticeTitle: {}, updateVersion: {}",
                       notice->title().value_or(""), notice->updateVersion().value_or(""));
            return false;
        }
    }
    // A mandatory update shows even when its popup type is None.
    if (notice->forceUpdate() || notice->popupType() != KQNoticePopupType::KQNoticePopupTypeNone) return true;
    KQLOG_INFO(kKQLogCategoryNotice, "noticePopupTypeNone, not show notice popup at this time");
    return false;
}

bool KQNoticeManager::downLoadAndInstall(const std::optional<KQNoticeModel>& given, bool shouldReCheckNotice) {
    if (!given) return false;
    // The recheck blocks the calling thread until the answer or the timeout. If it brings no
    // notice, installNotice goes on with the one that was given.
    return installNotice(*given, shouldReCheckNotice, shouldReCheckNotice ? getFirstUpdateNotice() : std::nullopt);
}

void KQNoticeManager::downLoadAndInstallAfterCheck(const std::optional<KQNoticeModel>& given,
                                                   std::function<void(bool started)> done) {
    if (!given) {
        if (done) done(false);
        return;
    }
    // The check asks the notice host: on a global queue; the updater opens on the main one.
    platform::Queue::global()->async([this, notice = *given, done] {
        // The blocking wait belongs on this global queue; on the main queue it would freeze the
        // windows for as long as the request takes.
        auto latest = getFirstUpdateNotice();
        platform::Queue::main()->async([this, notice, latest, done] {
            const bool started = installNotice(notice, true, latest);
            if (done) done(started);
        });
    });
}

bool KQNoticeManager::installNotice(KQNoticeModel notice, bool shouldReCheckNotice,
                                    const std::optional<KQNoticeModel>& checked) {
    if (shouldReCheckNotice) {
        if (auto latest = checked) {
            // The fetched notice has not been through the version filter, so it is tested here. An
            // equal or missing version also refuses the update and shows the alert.
            if (!isVersionAboveApp(latest->updateVersion())) {
                KQLOG_WARN(kKQLogCategoryNotice,
                           "the latest updateVersion({}) is not higher than current updateVersion({}), cancle update!!",
                           latest->updateVersion().value_or(""), appVersion());
                KQAlertManager::shared().showAlertWithTitle(KQDevice::sharedDevice().productName(),
                                                            localizedText("upgrade_failed_wrong_version"),
                                                            localizedText("OK"), {});
                return false;
            }
            // The parameter is a private copy, so the newer notice, with its own download links,
            // can simply take its place.
            notice = *latest;
        }
    }
    auto p = presenter();
    // An updater already open counts as started: a second call neither stops sync again nor opens
    // another window.
    if (p && p->isUpdaterOpen()) return true;
    // Sync is stopped before the updater opens, so that order has to stay.
    if (p) p->stopSync();
    if (p) p->openUpdater(notice.downloadLinkUrl().value_or(""), notice.downloadLinkUrlBackup().value_or(""));
    return true;
}

void KQNoticeManager::startRequestTimer() {
    // exchange returns the old value, so only the first of several calls, even concurrent ones,
    // starts a thread.
    if (timerStarted_.exchange(true)) return;
    // One thread for the life of the process, as a run loop timer would hold one.
    std::thread([] {
        auto& manager = KQNoticeManager::shareNoticeManager();
        while (true) {
            // Sleeps first, so the first periodic request goes out one full interval (3600
            // seconds) after the start, not at once.
            std::this_thread::sleep_for(std::chrono::duration<double>(kRequestInterval));
            manager.requestNoticeList();
        }
    }).detach();
}

void KQNoticeManager::addNoticePopupShowedInfo(const std::optional<std::string>& readId) {
    if (!readId) return;
    std::lock_guard lock(popupMutex_);
    noticePopupShowedList_.push_back(*readId);
}

void KQNoticeManager::clearNoticePopupShowedInfo() {
    std::lock_guard lock(popupMutex_);
    noticePopupShowedList_.clear();
}

bool KQNoticeManager::updateNoticeWasDisplayed(const KQNoticeModel& notice) {
    // The id is built before the lock is taken, which keeps the locked part down to the search.
    const std::string id = notice.readId();
    std::lock_guard lock(popupMutex_);
    for (const auto& shown : noticePopupShowedList_)
        if (shown == id) return true;
    return false;
}

std::vector<std::string> KQNoticeManager::noticePopupShowedList() {
    std::lock_guard lock(popupMutex_);
    return noticePopupShowedList_;
}

bool KQNoticeManager::isTimeInSameDayAsTimeInterval(double ms1, double ms2) {
    // Days are whole blocks of 86,400,000 ms counted from zero, not local calendar days:
    // 86,399,999 falls in day 0 and 86,400,000 in day 1, though they are one millisecond apart.
    return std::floor(ms1 / 86400000.0) == std::floor(ms2 / 86400000.0);
}

void KQNoticeManager::refreshNoticeUIWithNoticelist(const std::vector<KQNoticeModel>& list,
                                                    const std::optional<KQNoticeModel>& latestUpdateNotice) {
    platform::Queue::main()->async([this, list, latestUpdateNotice] {
        if (auto p = presenter()) p->refreshNoticeWindows(list, latestUpdateNotice);
    });
}

// ---- the read list ----

std::string KQNoticeManager::noticeStrFromNotice(const KQNoticeModel& notice) {
    // The entry as stored and compared, for example "ab12:1700000000". Matching is by exact text,
    // so a notice sent again with another end time counts as unread.
    return notice.noticeUuid() + ":" + shortestNumber(notice.endTime());
}

// Joins the user's entries and the common ones, user first. The separator goes in only when both
// are non-empty, which avoids empty items when the text is split.
std::optional<std::string> KQNoticeManager::getNoticeList() {
    std::optional<std::string> user = KQPreferences::getUserNoticeList();
    std::optional<std::string> common = KQPreferences::getCommonNoticeList();
    if (common && !common->empty()) {
        if (!user || user->empty()) return common;
        return *user + kSeparator + *common;
    }
    return user;
}

// Fills the in-memory list from the preferences, drops expired entries and writes the result back.
// Saving the joined list carries common entries over into the user's list when a last user name is
// known.
void KQNoticeManager::loadReadNoticeList() {
    std::optional<std::string> loaded = getNoticeList();
    if (!loaded || loaded->empty()) {
        std::lock_guard lock(mutex_);
        readNoticeList_.clear();
        return;
    }
    const double nowSeconds = now().timeIntervalSince1970();
    std::vector<std::string> kept;
    for (const auto& item : splitList(*loaded, kSeparator)) {
        const size_t colon = item.find(':');
        const bool oneColon = colon != std::string::npos && item.find(':', colon + 1) == std::string::npos;
        // Only entries with exactly one colon are judged by end time; others are kept as they are.
        // With now at 1700000000, "a:1699999999<>b:1700000500" shrinks to "b:1700000500". An end
        // time that is not a number reads 0 and is dropped.
        if (oneColon && numberValue(item.substr(colon + 1)) < nowSeconds) continue;
        kept.push_back(item);
    }
    saveNoticeListStr(joinList(kept, kSeparator));
}

bool KQNoticeManager::isExpiredNotice(const KQNoticeModel& notice) const {
    return now().timeIntervalSince1970() > notice.endTime();
}

bool KQNoticeManager::isVersionAboveApp(const std::optional<std::string>& version) {
    // A notice without a version never counts as newer, so an update notice lacking one is treated
    // as low version and therefore as read.
    if (!version) return false;
    return KQPublicMethod::compareVersion(appVersion(), *version) < 0;
}

bool KQNoticeManager::isLowVersionNotice(const KQNoticeModel& notice) {
    return notice.isUpdateNotice() && !isVersionAboveApp(notice.updateVersion());
}

// Expired notices and updates the application has already reached are read by definition and never
// need an entry in the list.
bool KQNoticeManager::isReadNotice(const KQNoticeModel& notice) {
    if (isLowVersionNotice(notice) || isExpiredNotice(notice)) return true;
    const std::string item = noticeStrFromNotice(notice);
    const std::string list = readNoticeList();
    if (list.empty()) return false;
    for (const auto& read : splitList(list, kSeparator))
        if (read == item) return true;
    return false;
}

void KQNoticeManager::addReadNotice(const KQNoticeModel& notice) {
    // Leaving early for a read notice prevents a duplicate entry and a second lowering of the
    // unread count.
    if (isReadNotice(notice)) return;
    const std::string item = noticeStrFromNotice(notice);
    std::string list = readNoticeList();
    saveNoticeListStr(list.empty() ? item : list + kSeparator + item);
    setUnReadNoticeCount(unReadNoticeCount() - 1);
}

// Takes mutex_, which is not recursive, so callers must not hold it. The preferences are written
// after the lock is released.
void KQNoticeManager::saveNoticeListStr(const std::string& list) {
    {
        std::lock_guard lock(mutex_);
        readNoticeList_ = list;
    }
    if (KQPreferences::lastUsername().empty()) KQPreferences::saveCommonNoticeList(list);
    else KQPreferences::saveUserNoticeList(list);
}

std::string KQNoticeManager::readNoticeList() const {
    std::lock_guard lock(mutex_);
    return readNoticeList_;
}

void KQNoticeManager::setUnReadNoticeCount(int64_t count) {
    unReadNoticeCount_ = count;
    // The notification carries the address of one of two static constants, so the pointer stays
    // valid however long an observer keeps it. A count of zero or below switches the badge off.
    platform::NotificationCenter::defaultCenter().post(kBadgeStatusChangedNotification,
                                                       count > 0 ? &kBadgeOn : &kBadgeOff);
}
