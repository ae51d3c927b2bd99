/*
 * Keeps the application's alerts in one process-wide deque and shows them one after another on the
 * main queue. An alert enters through enqueue, which drops it if its key is already present;
 * scheduleNext then posts showFront unless an alert is showing or no presenter is set. showFront
 * gets the answer, runs the matching block, removes the alert and calls scheduleNext again, so the
 * chain runs until the deque is empty. mutex_ covers the deque, showing_ and the presenter, and is
 * released before a presenter or block runs. The static show functions build their texts and feed
 * this same queue.
 */
#include "app/ui/notices/KQAlertManager.h"

#include "app/core/AlertQueue.h"
#include "app/core/KQDevice.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"

namespace {
// Code points of UTF-8 text, each as its bytes.
std::vector<std::string> characters(const std::string& text) {
    // The lead byte decides the length: from 0xF0 four bytes, from 0xE0 three, from 0xC0 two,
    // otherwise one. A stray continuation byte therefore counts as a character of its own.
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        // A sequence cut off by the end of the text takes just the bytes that are left, so the
        // loop stops exactly at text.size().
        n = std::min(n, text.size() - i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

void queueOneButton(const std::string& title, const std::string& messageKey, std::function<void()> block = nullptr) {
    // Only the message is looked up here; a caller that wants a title passes it already localized.
    KQAlertManager::shared().showAlertWithTitle(title, localizedText(messageKey), localizedText("OK"), std::move(block));
}
}  // namespace

KQAlertManager& KQAlertManager::shared() {
    // Never deleted, because blocks posted to the main queue hold a bare this.
    static auto* manager = new KQAlertManager();
    return *manager;
}

void KQAlertManager::showAlertWithTitle(const std::string& title, const std::string& message,
                                        const std::string& buttonTitle, std::function<void()> block) {
    enqueue({title, message, buttonTitle, "", std::move(block), nullptr});
}

void KQAlertManager::showAlertWithTwoButtonWithTitle(const std::string& title, const std::string& message,
                                                     const std::string& firstButtonTitle,
                                                     const std::string& secondButtonTitle,
                                                     std::function<void()> firstBlock,
                                                     std::function<void()> secondBlock) {
    enqueue({title, message, firstButtonTitle, secondButtonTitle, std::move(firstBlock), std::move(secondBlock)});
}

void KQAlertManager::enqueue(Alert alert) {
    {
        std::lock_guard lock(mutex_);
        const std::string key = alert.msgKey();
        // The scan and the push share one lock, so two threads cannot both add the same alert.
        // Button titles and blocks are not compared: a duplicate goes away with its blocks, and
        // those of the earlier alert count.
        for (const auto& waiting : alerts_)
            if (waiting.msgKey() == key) return;
        alerts_.push_back(std::move(alert));
    }
    // Called once the lock is released, since scheduleNext takes the same non-recursive mutex.
    scheduleNext();
}

void KQAlertManager::setPresenter(Presenter presenter) {
    {
        std::lock_guard lock(mutex_);
        presenter_ = std::move(presenter);
    }
    // Starts the alerts that were queued before a presenter existed.
    scheduleNext();
}

std::vector<KQAlertManager::Alert> KQAlertManager::queued() const {
    std::lock_guard lock(mutex_);
    return {alerts_.begin(), alerts_.end()};
}

void KQAlertManager::clear() {
    std::lock_guard lock(mutex_);
    // While showing_ is set, the front alert belongs to showFront, which pops it after the answer.
    // Erasing it here would make that pop remove a later alert.
    if (showing_ && !alerts_.empty()) {
        alerts_.erase(alerts_.begin() + 1, alerts_.end());  // the one showing ends by its button
        return;
    }
    alerts_.clear();
}

void KQAlertManager::scheduleNext() {
    {
        std::lock_guard lock(mutex_);
        if (showing_ || alerts_.empty() || !presenter_) return;
        // Set under the same lock as the test, so concurrent callers post showFront only once.
        showing_ = true;
    }
    platform::Queue::main()->async([this] { showFront(); });
}

void KQAlertManager::showFront() {
    Alert alert;
    Presenter presenter;
    {
        std::lock_guard lock(mutex_);
        // The presenter can be taken away between the post and this run. Clearing showing_ lets
        // setPresenter start the queue again, with the alert still in it.
        if (alerts_.empty() || !presenter_) {
            showing_ = false;
            return;
        }
        alert = alerts_.front();
        presenter = presenter_;
    }
    // Works on copies without the lock: the answer can take as long as the user likes, and a block
    // may queue another alert, which needs the mutex.
    const long response = presenter(alert);
    // The alert stays queued until its block ran: a block asking for it again is dropped.
    if (response == kFirstButton && alert.block) alert.block();
    if (response == kSecondButton && alert.block2) alert.block2();
    {
        std::lock_guard lock(mutex_);
        // The front is still the alert just shown, since enqueue adds at the back and clear keeps
        // the front while showing_ is set.
        if (!alerts_.empty()) alerts_.pop_front();
        showing_ = false;
    }
    scheduleNext();
}

void KQAlertManager::installAsAlertQueue() {
    AlertQueue::install([](const std::string& title, const std::string& message, const std::string& buttonTitle,
                           std::function<void()> block) {
        shared().showAlertWithTitle(title, message, buttonTitle, std::move(block));
    });
}

std::string KQAlertManager::shortenedItemName(const std::string& name) {
    const auto chars = characters(name);
    // Counts characters, not bytes, so no character is cut in half. A name of 21 characters loses
    // those at index 9 and 10 and becomes 9 + "..." + 10.
    if (chars.size() <= 20) return name;
    std::string out;
    for (size_t i = 0; i < 9; ++i) out += chars[i];
    out += "...";
    for (size_t i = chars.size() - 10; i < chars.size(); ++i) out += chars[i];
    return out;
}

void KQAlertManager::showSyncFailedAlertWithItemName(const std::string& itemName, const std::string& action,
                                                     const std::string& cause) {
    if (action.empty()) return;
    const std::string message = localizedText("mount_alert_name") + "\"" + shortenedItemName(itemName) + "\"\n" + cause;
    shared().showAlertWithTitle(action, message, localizedText("OK"), nullptr);
}

std::string KQAlertManager::shareLinkErrorKey(const std::string& code) {
    static const std::pair<const char*, const char*> table[] = {
        {"ACCESS_DENIED", "mount_link_manage_noauthority_popup"},
        {"INVALID_PARAMETER", "alert_linkexpire_change"},
        {"NOT_FOUND", "mount_link_manage_noauthority_popup"},
        {"TOO_MANY_ITEMS", "link_share_err_member"},
        {"UNAUTHORIZED", "no connection info"},
        {"URL_LINK_ALREADY_EXIST", "link_share_err_exist"},
        {"URL_LINK_INACCESSIBLE_OR_DELETED", "mount_link_manage_noauthority_popup"},
        {"WRITE_PERMISSION_NEEDED", "link_share_err_nopermit_write"},
    };
    // The match is exact, including case.
    for (const auto& [known, key] : table)
        if (code == known) return key;
    return "";
}

void KQAlertManager::showErrorAlertForShareLinkRequest(const platform::Error& error, std::function<void()> completeBlock) {
    // The error is read completely before the post, because the reference need not outlive this
    // call.
    const std::string product = KQDevice::sharedDevice().productName();
    const platform::Error* underlying = error.underlying();
    std::string key = "IDS_UNKNOWN_ERROR";
    bool known = false;
    // Without an underlying error the unknown-error text stays. With one, a missing or unlisted
    // code gives the link_share_err_param text, and only a listed code sets known and so keeps the
    // block.
    if (underlying) {
        auto code = underlying->userInfo().find("code");
        key = shareLinkErrorKey(code == underlying->userInfo().end() ? "" : code->second);
        known = !key.empty();
        if (!known) key = "link_share_err_param";
    }
    platform::Queue::main()->async([product, key, known, completeBlock = std::move(completeBlock)] {
        shared().showAlertWithTitle(product, localizedText(key), localizedText("ok btn title"),
                                    known ? completeBlock : nullptr);
    });
}

// With an empty title the key rests on the message alone, so repeating the command while its alert
// is open adds no second one.
void KQAlertManager::showCannotSendVirusFile() { queueOneButton("", "finder_menu_alert_maliciousfile3"); }
void KQAlertManager::showCanNotSendRestrictFile() { queueOneButton("", "finder_menu_alert_restricted1"); }
void KQAlertManager::showSendFileExceptVirusFile(std::function<void()> block) {
    queueOneButton("", "finder_menu_alert_maliciousfile4", std::move(block));
}
void KQAlertManager::showSendFileExceptRestrictFile(std::function<void()> block) {
    queueOneButton("", "finder_menu_alert_restricted2", std::move(block));
}
void KQAlertManager::showHandleMoreThanTenAlert() { queueOneButton("", "IDS_NOTICE_10files"); }
void KQAlertManager::showLockFileMoreThanTemAlert() { queueOneButton("", "file lock fail limit 10 files"); }
void KQAlertManager::showFileHaveLockedAlert() { queueOneButton("", "file lock fail already locked"); }
void KQAlertManager::showFileHaveUnlockedAlert() { queueOneButton("", "file lock fail already unlocked"); }
void KQAlertManager::showCanNotVersionBackAlert() { queueOneButton("", "file lock fail revision"); }
void KQAlertManager::showCancelShareFailAlert() {
    queueOneButton(localizedText("finder_menu_alert_cancelsharefail_title"), "finder_menu_alert_cancelsharefail");
}
void KQAlertManager::showRemoveSharedFailedAlert(const std::string& text) {
    // The text is shown as the caller passes it; only the title and the button are looked up by
    // key.
    shared().showAlertWithTitle(localizedText("IDS_SHARE_MSGBOX_FAIL_SHARED_NOT_EXIST_TITLE"), text,
                                localizedText("OK"), nullptr);
}
void KQAlertManager::showGroupRootStoreAlert() {
    // This message has no key: the text is shown as it is.
    shared().showAlertWithTitle("", "在该位置上无法执行一直维持在我的PC，请在下属文件夹重新尝试", localizedText("OK"), nullptr);
}
void KQAlertManager::showFolderNotAllowChangeAlert() {
    queueOneButton(KQDevice::sharedDevice().productName(), "hybrid_folder_notchange");
}
