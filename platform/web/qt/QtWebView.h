#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "platform/net/Cookie.h"
#include "platform/web/WebView.h"

#include <QWebEngineView>
class QWidget;

namespace platform::web {

class QtWebPage;

// A web view on Qt WebEngine. Every view shares one in-memory profile whose cookie store is
// kept in step with the default data store's cookie jar: the page's cookies go to the jar as
// the engine stores them, and the jar's cookies (and removals) reach the engine before each
// load. The navigation delegate hears what it hears from the headless view: an action for the
// first request and every redirect hop, the main frame's answer once it arrived, 102 when its
// delegate refused a redirect or the answer, -999 for a load stopped or replaced, and the end of
// the page's process when the engine's render process ended abnormally.
class QtWebView : public WebView, public std::enable_shared_from_this<QtWebView> {
public:
    // Called once before the application object is made: the engine's process flags (no
    // sandbox only when running as root, which the sandbox refuses).
    static void prepareEngine();
    // The engine's flags from the ones given: "--no-sandbox" added for root; a remote-debugging
    // port only in debug builds.
    static std::string engineFlags(const std::string& given, bool root, bool debugBuild);

    static std::shared_ptr<QtWebView> create(QWidget* parent = nullptr);
    ~QtWebView() override;

    void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) override;
    void setCustomUserAgent(const std::string& userAgent) override;
    void load(const HTTPRequest& request) override;
    void stopLoading() override;
    std::optional<std::string> url() const override;
    void evaluateJavaScript(const std::string& script) override;
    void goBack() override;
    void reload() override;

    // The widget to place in a window (owned by its parent once placed).
    QWebEngineView* widget() const { return view_; }
    // Load progress 0-100, with the change of it.
    int progress() const { return progress_; }
    void setProgressHandler(std::function<void(int)> handler) { progressHandler_ = std::move(handler); }
    // A script whose result (as text) comes back on the main thread.
    void evaluateJavaScript(const std::string& script, std::function<void(std::string)> result);
    // The page's alert and confirm panels; without handlers an alert is dismissed and a
    // confirm answers no.
    void setAlertHandler(std::function<void(const std::string&)> handler) { alertHandler_ = std::move(handler); }
    void setConfirmHandler(std::function<bool(const std::string&)> handler) { confirmHandler_ = std::move(handler); }
    // After the engine's cookies changed: every cookie the jar holds.
    void setCookiesChangedHandler(std::function<void(const std::vector<Cookie>&)> handler);

private:
    friend class QtWebPage;
    QtWebView() = default;
    std::shared_ptr<NavigationDelegate> delegate() const { return delegate_.lock(); }
    void loadingChanged(int status, const std::string& url, int errorDomain, int errorCode);
    void syncCookiesToEngine();

    QPointer<QWebEngineView> view_;
    QtWebPage* page_ = nullptr;
    QPointer<QObject> pageAlive_;
    std::weak_ptr<NavigationDelegate> delegate_;
    std::optional<std::string> url_;
    bool loading_ = false;
    bool awaitingStart_ = false;   // a load was asked for; what ends before it starts is the old one
    bool reported_ = false;        // the current load's end was told already
    int progress_ = 0;
    std::function<void(int)> progressHandler_;
    std::function<void(const std::string&)> alertHandler_;
    std::function<bool(const std::string&)> confirmHandler_;
    std::shared_ptr<std::function<void(const std::vector<Cookie>&)>> cookiesChanged_;
};

}  // namespace platform::web
