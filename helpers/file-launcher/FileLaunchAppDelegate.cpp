/*
 * Passes opened files to the application through the connector and opens each one locally when the
 * application reports it downloaded. URLs that arrive before launch has finished wait in
 * cachedURLs_; later a single file is requested at once, while several wait in openUrls_ until the
 * application asks for them. haveOpenedFiles_ remembers the requests, so a report about any other
 * path is answered as not found. One mutex guards these lists and the alert times, and it is not
 * held while the connector or the environment is called.
 */
#include "helpers/file-launcher/FileLaunchAppDelegate.h"

#include "app/shared/integration/OpenWithConnector.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/text/Normalization.h"
#include "platform/text/PercentEncoding.h"

namespace {

// A file URL's path, or the text itself when it is a plain path; none for anything else.
std::optional<std::string> pathOf(const std::string& url) {
    static const std::string scheme = "file://";
    if (url.rfind(scheme, 0) != 0) {
        // A plain path is returned undecoded: a percent sign in it belongs to the file name.
        if (!url.empty() && url.front() == '/') return url;
        return std::nullopt;
    }
    std::string rest = url.substr(scheme.size());
    // file://localhost/path or file:///path
    if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    auto decoded = platform::PercentEncoding::decode(rest);
    if (!decoded || decoded->empty()) return std::nullopt;
    return decoded;
}

}  // namespace

FileLaunchAppDelegate::FileLaunchAppDelegate(OpenWithConnector& connector, Environment environment,
                                             std::shared_ptr<platform::Queue> urlQueue)
    : connector_(connector), env_(std::move(environment)), handleUrlsQueue_(std::move(urlQueue)),
      alive_(std::make_shared<bool>(true)) {}

FileLaunchAppDelegate::~FileLaunchAppDelegate() {
    if (alertObserver_) platform::NotificationCenter::defaultCenter().removeObserver(alertObserver_);
    connector_.setHandler(nullptr);
    // Blocks on this queue use the object without an alive check, so the empty sync waits for
    // those ahead of it before the members go.
    if (handleUrlsQueue_) handleUrlsQueue_->sync([] {});
}

void FileLaunchAppDelegate::applicationWillFinishLaunching(std::shared_ptr<platform::Queue> portQueue) {
    alertObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        OpenWithConnector::kShowAlertNotification, nullptr,
        [this](const platform::Notification&) { showNoNetworkAlert(); }, this);
    connector_.connectPort(std::move(portQueue));
    // A call that finds this expired is answered without touching the object.
    std::weak_ptr<bool> alive = alive_;
    connector_.setHandler([this, alive](const std::optional<std::string>& text, int32_t id) -> std::string {
        if (alive.expired()) return id == OpenWithMessageIdFileDownloaded && text ? kReplyNotFound : kReplyOpenWith;
        return handleMainAppMessage(text, id);
    });
}

void FileLaunchAppDelegate::applicationDidFinishLaunching() {
    {
        std::lock_guard lock(mutex_);
        hasLaunched_ = true;
        preAlertTime_ = 0;
        prePauseAlertTime_ = 0;
    }
    connector_.sendMessageWithCurrentId(OpenWithConnector::kLaunchedText);
    std::weak_ptr<bool> alive = alive_;
    // hasLaunched_ is set by now, so openURLs handles these URLs instead of caching them again.
    // They are swapped out first because openURLs locks the same non-recursive mutex.
    platform::Queue::main()->after(kCachedURLsDelay, [this, alive] {
        if (alive.expired()) return;
        std::vector<std::string> cached;
        {
            std::lock_guard lock(mutex_);
            cached.swap(cachedURLs_);
        }
        if (!cached.empty()) openURLs(cached);
    });
}

void FileLaunchAppDelegate::openURLs(const std::vector<std::string>& urls) {
    {
        std::lock_guard lock(mutex_);
        if (!hasLaunched_) {
            cachedURLs_.insert(cachedURLs_.end(), urls.begin(), urls.end());
            return;
        }
    }
    if (urls.size() > 1) {
        // Several files are announced, not sent. The list is filled before the message goes out,
        // so a quick answer already finds the files there.
        handleUrlsQueue_->async([this, urls] {
            {
                std::lock_guard lock(mutex_);
                openUrls_.insert(openUrls_.end(), urls.begin(), urls.end());
            }
            connector_.sendMessage(kRequestOpenFilesText, OpenWithMessageIdRequestOpenFiles);
        });
        return;
    }
    if (urls.size() == 1)
        if (auto path = pathOf(urls.front())) requestOpen(*path);
}

void FileLaunchAppDelegate::requestOpen(const std::string& path) {
    connector_.sendMessage(path, OpenWithMessageIdOpenFile);
    std::lock_guard lock(mutex_);
    // The NFD key lets a report that spells é as one code point match a request that spelled it as
    // two. Repeated requests for a path share one entry.
    haveOpenedFiles_[platform::Normalization::nfd(path)] = 1;
}

// Takes one URL per lock so that requestOpen, which locks the mutex itself, runs with it free.
// Text that is neither a path nor a file URL is dropped.
void FileLaunchAppDelegate::sendQueuedURLs() {
    for (;;) {
        std::string url;
        {
            std::lock_guard lock(mutex_);
            if (openUrls_.empty()) return;
            url = openUrls_.front();
            openUrls_.erase(openUrls_.begin());
        }
        if (auto path = pathOf(url)) requestOpen(*path);
    }
}

std::string FileLaunchAppDelegate::handleMainAppMessage(const std::optional<std::string>& text, int32_t messageId) {
    // Tested ahead of the negative ids, so a relaunch is honoured whatever the sign of its number.
    if (messageId == OpenWithMessageIdRelaunch) {
        if (env_.relaunch) env_.relaunch();
        return kReplyRelaunch;
    }
    if (messageId < 0) return kReplyOpenWith;
    switch (messageId) {
    case OpenWithMessageIdSyncPaused: showSyncPausedAlert(); return kReplyOpenWith;
    case OpenWithMessageIdRequestOpenFiles:
        // Queued so that the reply does not wait for the sends.
        handleUrlsQueue_->async([this] { sendQueuedURLs(); });
        return kReplyOpenWith;
    case OpenWithMessageIdForbidden: presentAlert("IDS_DRIVE_NAME", "finder_menu_alert_restricted3"); return kReplyOpenWith;
    case OpenWithMessageIdNotReady: presentAlert("IDS_DRIVE_NAME", "sync.download.err"); return kReplyOpenWith;
    case OpenWithMessageIdCannotOpen: showNoNetworkAlert(); return kReplyOpenWith;
    case OpenWithMessageIdFileDownloaded: {
        if (!text) return kReplyOpenWith;
        {
            std::lock_guard lock(mutex_);
            auto it = haveOpenedFiles_.find(platform::Normalization::nfd(*text));
            if (it == haveOpenedFiles_.end()) return kReplyNotFound;
            // A report uses up its request: a second one for the same path is answered as not
            // found unless the file was requested again.
            haveOpenedFiles_.erase(it);
        }
        if (env_.openFile) env_.openFile(*text);
        return kReplyOpenWith;
    }
    default: return kReplyOpenWith;
    }
}

void FileLaunchAppDelegate::throttledAlert(double& last, const std::string& messageKey) {
    const double now = env_.now ? env_.now() : 0;
    bool show;
    {
        std::lock_guard lock(mutex_);
        show = now - last > kAlertThrottleMs;
        // The time is stored even when nothing shows, so repeats keep the alert back: of calls at
        // 10000, 11000 and 12000 ms only the first shows, each later gap being 1000.
        last = now;
    }
    if (show) presentAlert("IDS_DRIVE_NAME", messageKey);
}

void FileLaunchAppDelegate::showNoNetworkAlert() { throttledAlert(preAlertTime_, "hybrid_popup_nonetwork"); }

void FileLaunchAppDelegate::showSyncPausedAlert() { throttledAlert(prePauseAlertTime_, "hybrid_syncstop_nodownload"); }

void FileLaunchAppDelegate::presentAlert(const std::string& titleKey, const std::string& messageKey) {
    auto localize = env_.localized;
    std::string title = localize ? localize(titleKey) : titleKey;
    std::string message = localize ? localize(messageKey) : messageKey;
    // The block gets its own copy of the callback and texts, so it does not depend on this object
    // still existing.
    auto present = env_.presentAlert;
    if (!present) return;
    platform::Queue::main()->async([present, title, message] { present(title, message); });
}

void FileLaunchAppDelegate::applicationWillTerminate() { connector_.invalidate(); }

bool FileLaunchAppDelegate::hasLaunched() const {
    std::lock_guard lock(mutex_);
    return hasLaunched_;
}
