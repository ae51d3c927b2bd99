/*
 * Drives a Qt WebEngine page behind the WebView interface and mirrors the engine's cookies into
 * the default data store's jar. A load first pushes the jar into the shared profile, then asks the
 * page to navigate; the page puts the navigation to the delegate, and the engine's loading signals
 * return through loadingChanged, which tells the delegate how the load ended. The flags loading_,
 * awaitingStart_ and reported_ tie these steps together so that a load's end is told once. Cookies
 * the engine adds or removes take the other way: into engine_, then the jar, then the observers.
 * prepareEngine edits environment variables, so it has to run before the engine reads them.
 */
#include "platform/web/qt/QtWebView.h"

#include <unistd.h>

#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdlib>
#include <map>
#include <tuple>

#include "platform/web/WebsiteDataStore.h"

namespace platform::web {

namespace {

using CookieKey = std::tuple<std::string, std::string, std::string>;  // name, domain, path

std::string text(const QString& s) { return s.toStdString(); }
std::string text(const QByteArray& s) { return s.toStdString(); }

// The engine names a host-only cookie by its host, a domain cookie with a leading dot.
Cookie fromEngine(const QNetworkCookie& c) {
    Cookie cookie;
    cookie.name = text(c.name());
    cookie.value = text(c.value());
    std::string domain = text(c.domain());
    // ".example.com" gives hostOnly false and the domain "example.com"; "example.com" gives
    // hostOnly true and stays as it is. With the dot gone, hostOnly alone tells the two forms
    // apart, and toEngine needs it to put the dot back.
    cookie.hostOnly = domain.empty() || domain.front() != '.';
    if (!cookie.hostOnly) domain.erase(0, 1);
    cookie.domain = domain;
    cookie.path = c.path().isEmpty() ? "/" : text(c.path());
    // A session cookie leaves expires unset, and toEngine relies on that to hand it back without
    // an expiry date.
    if (!c.isSessionCookie()) {
        cookie.expires = Cookie::TimePoint(std::chrono::milliseconds(c.expirationDate().toMSecsSinceEpoch()));
    }
    cookie.secure = c.isSecure();
    cookie.httpOnly = c.isHttpOnly();
    switch (c.sameSitePolicy()) {
    case QNetworkCookie::SameSite::Strict: cookie.sameSite = "Strict"; break;
    case QNetworkCookie::SameSite::Lax: cookie.sameSite = "Lax"; break;
    case QNetworkCookie::SameSite::None: cookie.sameSite = "None"; break;
    default: break;
    }
    return cookie;
}

// The inverse of fromEngine. Deletions go through here too, so name, dotted domain and path must
// come out as the engine knows them, or it would not find the cookie to delete.
QNetworkCookie toEngine(const Cookie& cookie) {
    QNetworkCookie c(QByteArray::fromStdString(cookie.name), QByteArray::fromStdString(cookie.value));
    // A host-only cookie is given without a domain and takes its origin's host.
    if (!cookie.hostOnly) c.setDomain(QString::fromStdString("." + cookie.domain));
    c.setPath(QString::fromStdString(cookie.path));
    if (cookie.expires) {
        c.setExpirationDate(QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(cookie.expires->time_since_epoch()).count()));
    }
    c.setSecure(cookie.secure);
    c.setHttpOnly(cookie.httpOnly);
    if (cookie.sameSite == "Strict") c.setSameSitePolicy(QNetworkCookie::SameSite::Strict);
    else if (cookie.sameSite == "Lax") c.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
    else if (cookie.sameSite == "None") c.setSameSitePolicy(QNetworkCookie::SameSite::None);
    return c;
}

// The address a cookie is set or deleted for. A host-only cookie takes its host from here, as
// toEngine leaves its domain out; a Secure cookie gets https because a plain http origin may not
// set one.
QUrl origin(const Cookie& cookie) {
    return QUrl(QString::fromStdString((cookie.secure ? "https://" : "http://") + cookie.domain + "/"));
}

// A cookie found equal here is not sent again by pushJar, so a load whose jar matches engine_
// writes nothing to the engine.
bool sameCookie(const Cookie& a, const Cookie& b) {
    return a.name == b.name && a.value == b.value && a.domain == b.domain && a.path == b.path &&
           a.hostOnly == b.hostOnly && a.expires == b.expires && a.secure == b.secure && a.httpOnly == b.httpOnly;
}

// The one profile of every web view, in memory only: the jar is where cookies are kept.
class EngineCookies {
public:
    static EngineCookies& shared() {
        // Created on first use and never deleted: the signal handlers capture this object, and a
        // profile has to outlive the pages made on it.
        static auto* cookies = new EngineCookies();
        return *cookies;
    }
    QWebEngineProfile* profile() const { return profile_; }
    // Observers of the engine's cookie changes, held weakly.
    void observe(std::weak_ptr<std::function<void(const std::vector<Cookie>&)>> observer) { observers_.push_back(std::move(observer)); }

    // The jar's state into the engine: what the jar dropped goes, what it holds is set.
    void pushJar() {
        const auto& jar = WebsiteDataStore::defaultDataStore().httpCookieStore();
        // Name, domain and path identify a cookie; the value is not part of the key, so a changed
        // value is the same key with other content. If the jar holds a=2 and b=1 while the engine
        // holds a=1 and c=1, all for one domain and path, c is deleted, then a and b are set.
        std::map<CookieKey, Cookie> wanted;
        for (const auto& c : jar->allCookies()) wanted[{c.name, c.domain, c.path}] = c;
        // engine_ is only read in this method: it records what the engine reported through its
        // signals, not what was asked of it.
        for (const auto& [key, held] : engine_) {
            if (!wanted.count(key)) profile_->cookieStore()->deleteCookie(toEngine(held), origin(held));
        }
        for (const auto& [key, c] : wanted) {
            auto it = engine_.find(key);
            if (it == engine_.end() || !sameCookie(it->second, c)) profile_->cookieStore()->setCookie(toEngine(c), origin(c));
        }
    }

private:
    EngineCookies() : profile_(new QWebEngineProfile()) {
        auto* store = profile_->cookieStore();
        // The engine keeps only cookies of the hosts that set them (RFC 6265); those reach the jar.
        QObject::connect(store, &QWebEngineCookieStore::cookieAdded, [this](const QNetworkCookie& added) {
            Cookie c = fromEngine(added);
            // Without a domain, origin could not build an address to send the cookie back for, so
            // it enters neither engine_ nor the jar.
            if (c.domain.empty()) return;
            // engine_ is updated before the observers run, so a load started by one of them finds
            // this cookie already held and does not send it back.
            engine_[{c.name, c.domain, c.path}] = c;
            WebsiteDataStore::defaultDataStore().httpCookieStore()->setCookie(c);
            changed();
        });
        QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, [this](const QNetworkCookie& removed) {
            Cookie c = fromEngine(removed);
            auto it = engine_.find({c.name, c.domain, c.path});
            // A replaced cookie is removed before its successor is added: only the one held goes.
            if (it == engine_.end() || it->second.value != c.value) return;
            engine_.erase(it);
            const auto& jar = WebsiteDataStore::defaultDataStore().httpCookieStore();
            // The value is compared because the jar may be ahead: when pushJar replaces a=1 by
            // a=2, the removal of a=1 arrives while the jar already holds a=2, which must stay.
            for (const auto& held : jar->allCookies()) {
                if (held.name == c.name && held.domain == c.domain && held.path == c.path && held.value == c.value) {
                    jar->deleteCookie(c.name, c.domain, c.path);
                }
            }
            changed();
        });
        // Comes after the connections because the store reports what it loads through cookieAdded.
        store->loadAllCookies();
    }
    void changed() {
        const auto all = WebsiteDataStore::defaultDataStore().httpCookieStore()->allCookies();
        // Works on a copy, since an observer may register another one and so grow observers_
        // during the loop. The lock keeps a handler alive for its own call even if it is replaced
        // meanwhile.
        auto observers = observers_;
        for (const auto& weak : observers) {
            if (auto o = weak.lock()) (*o)(all);
        }
        std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
    }
    QWebEngineProfile* profile_;
    std::map<CookieKey, Cookie> engine_;
    std::vector<std::weak_ptr<std::function<void(const std::vector<Cookie>&)>>> observers_;
};

NavigationType navigationType(QWebEnginePage::NavigationType type) {
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked: return NavigationType::linkActivated;
    case QWebEnginePage::NavigationTypeFormSubmitted: return NavigationType::formSubmitted;
    case QWebEnginePage::NavigationTypeBackForward: return NavigationType::backForward;
    case QWebEnginePage::NavigationTypeReload: return NavigationType::reload;
    // Redirects and typed addresses end up here too; acceptNavigationRequest tests for redirects
    // on the engine's own type.
    default: return NavigationType::other;
    }
}

bool isWebAddress(const QUrl& url) { return url.scheme() == "http" || url.scheme() == "https"; }

}  // namespace

// The page: its navigation requests and panels go to the owning view.
class QtWebPage : public QWebEnginePage {
public:
    QtWebPage(QtWebView& owner, QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent), owner_(owner) {}

protected:
    // The engine asks here before a navigation goes on, and false refuses it. The delegate sees
    // the address, the POST method for a form, the kind of navigation and whether it is the main
    // frame's, but no headers or body. Without a delegate the navigation is accepted.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        auto d = owner_.delegate();
        if (!d) return true;
        HTTPRequest request(text(url.toString(QUrl::FullyEncoded)));
        if (type == NavigationTypeFormSubmitted) request.method = "POST";
        const bool allowed =
            d->decidePolicyForNavigationAction({request, navigationType(type), isMainFrame}) == NavigationPolicy::allow;
        // A refused redirect ends the load under way as the refused answer does.
        if (!allowed && type == NavigationTypeRedirect && isMainFrame && !owner_.reported_) {
            // Set before the delegate is called: the engine's own end signal for this load then
            // stops at reported_ in loadingChanged instead of telling a second error.
            owner_.reported_ = true;
            d->didFailProvisionalNavigation(Error(kWebKitErrorDomain, kFrameLoadInterruptedByPolicyChange));
        }
        return allowed;
    }
    void javaScriptAlert(const QUrl&, const QString& message) override {
        if (owner_.alertHandler_) owner_.alertHandler_(text(message));
    }
    bool javaScriptConfirm(const QUrl&, const QString& message) override {
        return owner_.confirmHandler_ ? owner_.confirmHandler_(text(message)) : false;
    }
    // A new window is never opened here: its first address goes to the delegate, web addresses only.
    QWebEnginePage* createWindow(WebWindowType) override {
        // The engine needs a page to open the window's address in, and only that page learns the
        // address, through urlChanged. This one has no widget and serves just to catch it; as a
        // child of the current page it goes with that page if no address ever comes.
        auto* opener = new QWebEnginePage(profile(), this);
        std::weak_ptr<NavigationDelegate> weak = owner_.delegate_;
        connect(opener, &QWebEnginePage::urlChanged, opener, [opener, weak](const QUrl& url) {
            if (url.isEmpty()) return;
            if (auto d = weak.lock(); d && isWebAddress(url)) {
                // The full qualification is needed: inside this class the plain name
                // NavigationType means the enum inherited from QWebEnginePage.
                d->didRequestNewWindow({HTTPRequest(text(url.toString(QUrl::FullyEncoded))), platform::web::NavigationType::linkActivated, false});
            }
            opener->triggerAction(QWebEnginePage::Stop);
            // Deleted later, not at once, because this code runs inside a signal of the very page
            // being deleted.
            opener->deleteLater();
        });
        return opener;
    }

private:
    QtWebView& owner_;
};

// Splits at spaces, filters, and joins again with single spaces. For root in a release build, "--a
// --remote-debugging-port=9 --b" becomes "--a --b --no-sandbox": the empty piece between the two
// spaces and the port flag are dropped, and the sandbox flag goes to the end.
std::string QtWebView::engineFlags(const std::string& given, bool root, bool debugBuild) {
    std::vector<std::string> flags;
    bool sandboxOff = false;
    for (size_t at = 0; at < given.size();) {
        const size_t end = std::min(given.find(' ', at), given.size());
        const std::string flag = given.substr(at, end - at);
        at = end + 1;
        if (flag.empty()) continue;
        if (!debugBuild && flag.rfind("--remote-debugging-", 0) == 0) continue;
        sandboxOff |= flag == "--no-sandbox";
        flags.push_back(flag);
    }
    // prepareEngine writes the result back to the variable it was read from, so a second run, or a
    // child process inheriting it, finds the flag there and must not add another.
    if (root && !sandboxOff) flags.push_back("--no-sandbox");
    std::string out;
    for (const auto& flag : flags) out += (out.empty() ? "" : " ") + flag;
    return out;
}

void QtWebView::prepareEngine() {
#ifdef NDEBUG
    constexpr bool debugBuild = false;
    // No inspector port in a release build, whatever the environment asks.
    unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
#else
    constexpr bool debugBuild = true;
#endif
    const char* given = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const std::string flags = engineFlags(given ? given : "", geteuid() == 0, debugBuild);
    // Nothing is left when no flags were given, or all were dropped, and the user is not root.
    if (flags.empty()) unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    else setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

std::shared_ptr<QtWebView> QtWebView::create(QWidget* parent) {
    auto self = std::shared_ptr<QtWebView>(new QtWebView());
    self->view_ = new QWebEngineView(parent);
    // The page is a child of the widget, so whoever deletes the widget deletes the page as well.
    // pageAlive_ notices that, while page_ alone would keep pointing at freed memory.
    self->page_ = new QtWebPage(*self, EngineCookies::shared().profile(), self->view_);
    self->pageAlive_ = self->page_;
    self->view_->setPage(self->page_);
    self->view_->setContextMenuPolicy(Qt::NoContextMenu);
    // The handlers hold a plain pointer, as a shared one would keep the view alive through its own
    // page. The destructor makes up for it by disconnecting the page first.
    QtWebView* raw = self.get();
    QObject::connect(self->page_, &QWebEnginePage::loadingChanged, self->view_, [raw](const QWebEngineLoadingInfo& info) {
        raw->loadingChanged(static_cast<int>(info.status()), text(info.url().toString(QUrl::FullyEncoded)),
                            static_cast<int>(info.errorDomain()), info.errorCode());
    });
    QObject::connect(self->page_, &QWebEnginePage::loadProgress, self->view_, [raw](int progress) {
        raw->progress_ = progress;
        if (raw->progressHandler_) raw->progressHandler_(progress);
    });
    // Told once the engine has done with the ended process, so the delegate may load again.
    QObject::connect(
        self->page_, &QWebEnginePage::renderProcessTerminated, self->view_,
        [raw](QWebEnginePage::RenderProcessTerminationStatus, int) {
            if (auto d = raw->delegate()) d->webContentProcessDidTerminate();
        },
        Qt::QueuedConnection);
    return self;
}

QtWebView::~QtWebView() {
    // A window that deleted the widget took the page (its child) with it.
    if (!pageAlive_) page_ = nullptr;
    // Deleting the page can still emit signals, and their handlers would reach into this
    // half-destroyed object.
    if (page_) QObject::disconnect(page_, nullptr, nullptr, nullptr);
    // The widget goes with its page (its child) in the engine's own order; a page deleted under a
    // live widget leaves the widget's destructor a dangling page.
    if (view_) delete view_.data();
    else delete page_;
}

void QtWebView::setCookiesChangedHandler(std::function<void(const std::vector<Cookie>&)> handler) {
    // This view holds the only lasting reference to the handler and EngineCookies a weak one.
    // Setting a new handler or destroying the view therefore ends the old registration, and
    // changed() sweeps out the expired entry.
    cookiesChanged_ = std::make_shared<std::function<void(const std::vector<Cookie>&)>>(std::move(handler));
    EngineCookies::shared().observe(cookiesChanged_);
}

void QtWebView::setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) { delegate_ = std::move(delegate); }

void QtWebView::setCustomUserAgent(const std::string& userAgent) {
    // The profile is shared, so the agent applies to the other views as well.
    page_->profile()->setHttpUserAgent(QString::fromStdString(userAgent));
}

void QtWebView::load(const HTTPRequest& request) {
    // A load still under way is replaced, and its delegate hears Cancelled now; the engine's later
    // signal for it is then ignored.
    if (loading_ && !reported_) {
        reported_ = true;
        if (auto d = delegate()) d->didFailProvisionalNavigation(Error(Error::kURLDomain, URLError::Cancelled));
    }
    // Must come before page_->load, so that the first request can carry the jar's cookies.
    EngineCookies::shared().pushJar();
    QWebEngineHttpRequest r(QUrl(QString::fromStdString(request.url)),
                            request.method == "POST" ? QWebEngineHttpRequest::Post : QWebEngineHttpRequest::Get);
    for (const auto& [name, value] : request.headers.fields()) {
        if (name == "Cookie" || name == "User-Agent") continue;  // the profile's own
        r.setHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    if (request.method == "POST") r.setPostData(QByteArray::fromStdString(request.bodyBytes()));
    // Set before the page is asked to load. If A is running when B is loaded, A's stop signal may
    // arrive before B's start; awaitingStart_ makes loadingChanged skip it, and B's start signal
    // clears the flag. Otherwise A's end would be told as B's.
    awaitingStart_ = true;
    loading_ = true;
    reported_ = false;
    // The first action is asked in the page's navigation request, as for a link.
    page_->load(r);
}

void QtWebView::stopLoading() { page_->triggerAction(QWebEnginePage::Stop); }

std::optional<std::string> QtWebView::url() const { return url_; }

void QtWebView::evaluateJavaScript(const std::string& script) { page_->runJavaScript(QString::fromStdString(script)); }

void QtWebView::evaluateJavaScript(const std::string& script, std::function<void(std::string)> result) {
    page_->runJavaScript(QString::fromStdString(script), [result](const QVariant& value) {
        if (result) result(value.toString().toStdString());
    });
}

void QtWebView::goBack() { page_->triggerAction(QWebEnginePage::Back); }

void QtWebView::reload() { page_->triggerAction(QWebEnginePage::Reload); }

// Turns an engine signal into at most one closing message per load. The integers are the engine's
// enum values, cast back or compared here. A start resets the flags, which also covers loads that
// did not come from load(), such as links, reload and goBack.
void QtWebView::loadingChanged(int status, const std::string& url, int errorDomain, int errorCode) {
    const auto st = static_cast<QWebEngineLoadingInfo::LoadStatus>(status);
    if (st == QWebEngineLoadingInfo::LoadStartedStatus) {
        awaitingStart_ = false;
        loading_ = true;
        reported_ = false;
        return;
    }
    // The end of a load replaced before the next one started was told already.
    if (awaitingStart_) return;
    loading_ = false;
    if (reported_) return;
    reported_ = true;
    auto d = delegate();
    if (st == QWebEngineLoadingInfo::LoadStoppedStatus) {
        if (d) d->didFailProvisionalNavigation(Error(Error::kURLDomain, URLError::Cancelled));
        return;
    }
    // A failure in the HTTP domain still means that a server answered: a 404 arrives as a failed
    // load with errorCode 404 and goes to the delegate as a response with status 404. Failures of
    // other kinds have no response and are told as CannotConnectToHost.
    const bool httpAnswer = st == QWebEngineLoadingInfo::LoadSucceededStatus ||
                            errorDomain == static_cast<int>(QWebEngineLoadingInfo::HttpStatusCodeDomain);
    if (!httpAnswer) {
        if (d) d->didFailProvisionalNavigation(Error(Error::kURLDomain, URLError::CannotConnectToHost));
        return;
    }
    HTTPResponse response;
    response.url = url;
    response.status = st == QWebEngineLoadingInfo::LoadSucceededStatus ? 200 : errorCode;
    // The delegate is asked after the engine has finished loading, so cancel does not save the
    // transfer; it turns the outcome into an error and leaves url_ at the last accepted address.
    if (d && d->decidePolicyForNavigationResponse({response, true}) == NavigationPolicy::cancel) {
        d->didFailProvisionalNavigation(Error(kWebKitErrorDomain, kFrameLoadInterruptedByPolicyChange));
        return;
    }
    url_ = url;
    if (d) d->didFinishNavigation();
}

}  // namespace platform::web
