#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/ui/history/HistoryScripts.h"
#include "app/ui/items/ClosingWindow.h"

class HistoryBridge;
class KQMergeBase;
class QWebChannel;
namespace platform::web {
class NavigationDelegate;
class QtWebView;
}

// The activity history of one synced item, drawn by the application's own history page; the
// window answers the page's messages.
class KQFileHistoryDocument : public ClosingWindow {
public:
    static constexpr const char* kDocumentType = "KQFileHistoryDocumentType";
    static constexpr const char* kMessages[] = {"getData", "showHistory", "locateFile", "getActivityList", "localize"};

    KQFileHistoryDocument();
    ~KQFileHistoryDocument() override;
    void setNode(std::shared_ptr<KQMergeBase> node) { node_ = std::move(node); }
    // Shows the window and loads the page again.
    void showWindows();
    // One message of the page; the body as it came (text or object).
    void didReceiveScriptMessage(const std::string& name, const nlohmann::json& body, bool bodyIsText);
    void jsCall(const std::string& function, const nlohmann::json& param);
    void jsCallString(const std::string& function, const std::string& text);
    void evaluateJavaScript(const std::string& script) { queue_.evaluate(script); }
    // The item's description for "showHistoryCallback".
    static nlohmann::json itemDescription(const KQMergeBase& node);
    static std::string pagePath();
    platform::web::QtWebView* webView() const { return web_.get(); }
    // Every script run in the page, in order (kept for the tests).
    const std::vector<std::string>& scriptLog() const { return log_; }

private:
    void localize(const std::string& key);
    void showHistory();
    void locateFile(const nlohmann::json& params);
    void getActivityList(const nlohmann::json& params);
    std::shared_ptr<KQMergeBase> node_;
    std::shared_ptr<platform::web::QtWebView> web_;
    std::shared_ptr<platform::web::NavigationDelegate> policy_;
    HistoryBridge* bridge_ = nullptr;
    QWebChannel* channel_ = nullptr;
    history::ScriptQueue queue_;
    std::vector<std::string> log_;
};
