/*
 * Shows the history page from the application's resources in a fixed-size web view and answers its
 * messages. The page posts a name and a body through the bridge; the constructor's handler turns
 * the body into JSON and didReceiveScriptMessage picks the method to run. Answers go back as calls
 * to the page's callback functions, with the data as one string argument. The requests for the
 * item and its activities are answered from node_ and do nothing until it is set.
 */
#include "app/ui/history/KQFileHistoryDocument.h"

#include <filesystem>

#include <QJsonDocument>
#include <QFile>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/api/KQNetwork.h"
#include "app/core/KQPreferences.h"
#include "app/log/KQLog.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/transport/KQResourceConfig.h"
#include "app/ui/history/HistoryBridge.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/KQOpenUrlTool.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Localization.h"
#include "platform/system/Workspace.h"
#include "platform/web/qt/QtWebView.h"

using nlohmann::json;

namespace {

// The page stays; anything it tries to open goes to the browser (http and https only).
class HistoryPagePolicy : public platform::web::NavigationDelegate {
public:
    platform::web::NavigationPolicy decidePolicyForNavigationAction(const platform::web::NavigationAction& a) override {
        const std::string& url = a.request.url;
        // The data: addresses must pass because setHtml loads its content as one. Navigation in
        // frames other than the main one also stays in the view.
        if (!a.targetIsMainFrame || url.rfind("file://", 0) == 0 || url.rfind("data:", 0) == 0)
            return platform::web::NavigationPolicy::allow;
        KQOpenUrlTool::openHttpUrl(a.request.url);
        return platform::web::NavigationPolicy::cancel;
    }
    void didRequestNewWindow(const platform::web::NavigationAction& a) override { KQOpenUrlTool::openHttpUrl(a.request.url); }
    std::function<void()> finished;
    void didFinishNavigation() override {
        if (finished) finished();
    }
};

// A ".localized" folder shows its name without the suffix.
std::string displayName(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    const std::string suffix = ".localized";
    // "Photos.localized" becomes "Photos", while a name that is nothing but the suffix is kept
    // whole.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

}  // namespace

KQFileHistoryDocument::KQFileHistoryDocument()
    : queue_([this](const std::string& script, std::function<void()> finished) {
          // Each script is logged when its turn comes, not when it is queued. The runner uses
          // web_, which is created further down, so no script may be run before that.
          log_.push_back(script);
          web_->evaluateJavaScript(script, [finished](std::string) { finished(); });
      }) {
    setWindowTitle(QString::fromStdString(localizedText("exp.action.history")));
    setFixedSize(420, 620);
    QPalette brand = palette();
    brand.setColor(QPalette::Window, QColor(0xF4, 0xF7, 0xFB));
    setPalette(brand);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    web_ = platform::web::QtWebView::create(this);
    auto policy = std::make_shared<HistoryPagePolicy>();
    // The callbacks below can be called after the window is gone; the QPointer is then null and
    // they do nothing.
    QPointer<KQFileHistoryDocument> self(this);
    policy->finished = [self] {
        // Set after every finished navigation, because a newly loaded body doesn't have the
        // attribute.
        if (self) self->evaluateJavaScript("document.body.setAttribute('oncontextmenu', 'event.preventDefault();');");
    };
    policy_ = policy;
    web_->setNavigationDelegate(policy_);
    bridge_ = new HistoryBridge(
        [self](const QString& name, const QVariant& body) {
            if (!self) return;
            // Text is wrapped as a JSON string and parsed later, if its message needs that. Maps
            // and lists are converted through QJsonDocument; anything that can't be parsed becomes
            // a discarded value instead of throwing.
            const bool isText = body.typeId() == QMetaType::QString;
            json parsed = isText ? json(body.toString().toStdString())
                                 : json::parse(QJsonDocument::fromVariant(body).toJson(QJsonDocument::Compact).toStdString(),
                                               nullptr, false);
            self->didReceiveScriptMessage(name.toStdString(), parsed, isText);
        },
        this);
    channel_ = new QWebChannel(this);
    // The page's script finds the object under this name, so the two must agree.
    channel_->registerObject("bridge", bridge_);
    web_->widget()->page()->setWebChannel(channel_);
    layout->addWidget(web_->widget());
}

KQFileHistoryDocument::~KQFileHistoryDocument() {
    // The page's messages end here; the view goes first and takes its page along.
    bridge_->clear();
    // The delegate is removed first, so deleting the view can't call back into it. The bridge and
    // the channel are children of this widget and are deleted after this body, when the page that
    // uses them is already gone.
    web_->setNavigationDelegate({});
    delete web_->widget();
    web_.reset();
}

std::string KQFileHistoryDocument::pagePath() {
    return (platform::Localization::main().resourcesDirectory() / "index.html").string();
}

void KQFileHistoryDocument::showWindows() {
    show();
    raise();
    activateWindow();
    // A page of our own resources, read here and handed to the engine with its address.
    QFile page(QString::fromStdString(pagePath()));
    // The window is already visible at this point; without the file it stays open and the error is
    // logged.
    if (!page.open(QIODevice::ReadOnly)) {
        KQLOG_ERROR(kKQLogCategoryUserAction, "history page missing: {}", pagePath());
        return;
    }
    // The file's address serves as the base, so relative links in the page resolve next to it. The
    // page is loaded anew each time the window is shown.
    web_->widget()->page()->setHtml(QString::fromUtf8(page.readAll()), QUrl::fromLocalFile(page.fileName()));
}

void KQFileHistoryDocument::didReceiveScriptMessage(const std::string& name, const json& body, bool bodyIsText) {
    // Handled before the JSON parsing below, because its body is the plain text of a key.
    if (name == "localize") return localize(body.is_string() ? body.get<std::string>() : "");
    json params = json::object();
    if (bodyIsText) {
        json parsed = json::parse(body.get<std::string>(), nullptr, false);
        // Text that isn't JSON leaves params empty and the message still runs, while valid JSON
        // that isn't an object, such as 5, drops the message.
        if (!parsed.is_discarded()) {
            if (!parsed.is_object()) return;  // parsed to something else: ignored
            params = parsed;
        }
    } else if (body.is_object()) {
        params = body;
    }
    if (name == "showHistory") showHistory();
    else if (name == "locateFile") locateFile(params);
    else if (name == "getActivityList") getActivityList(params);
}

void KQFileHistoryDocument::jsCall(const std::string& function, const json& param) {
    // The page gets JSON text, not an object: {"key":"a"} is sent as f('{\"key\":\"a\"}').
    evaluateJavaScript(history::callScript(function, param.dump()));
}

void KQFileHistoryDocument::jsCallString(const std::string& function, const std::string& text) {
    // The page has to join the pieces until 'END' arrives.
    for (const auto& script : history::piecewiseCalls(function, text)) evaluateJavaScript(script);
}

void KQFileHistoryDocument::localize(const std::string& key) {
    // The key goes back with the value so that the page can tell which request this answers.
    jsCall("localizeCallback", json{{"key", key}, {"value", localizedText(key)}});
}

json KQFileHistoryDocument::itemDescription(const KQMergeBase& node) {
    const bool folder = node.isDir();
    std::string type = "File";
    // Both tests must hold; any other node is described as a file.
    if (folder && dynamic_cast<const KQMergeFolder*>(&node)) type = "Folder";
    // The top folder: below a root folder, or below a shared, group or public root's own folder.
    const int64_t target = node.syncType();
    // For these three types the top folder lies two levels below the root: in root/own/A/file it
    // is A. For the others it lies one level below: in root/A/B/file it is A too.
    const bool twoLevels = target == 1 || target == 2 || target == 3;
    std::shared_ptr<const KQMergeBase> top;
    const KQMergeBase* at = &node;
    std::shared_ptr<const KQMergeBase> hold;
    while (at) {
        auto parent = at->parent();
        auto grand = parent ? parent->parent() : nullptr;
        if (twoLevels ? (grand && grand->isRoot()) : (parent && parent->isRoot())) break;
        // parent() returns a shared pointer, so hold keeps the node alive while the raw pointer at
        // refers to it.
        hold = parent;
        at = parent.get();
    }
    // If the climb runs out of parents, as it does for a root itself, the node counts as its own
    // top folder.
    const KQMergeBase& topFolder = at ? *at : node;
    const std::string topName = displayName(KQPreferences::getLocationSyncRootPath() + topFolder.getRelativePath());
    return json{{"rootResourceName", topFolder.syncType() == 1 ? localizedText("personal folder") : topName},
                {"resourceName", &topFolder == &node ? topName : node.name()},
                {"resourceType", type},
                {"platform", "Mac"},
                {"timezone", platform::Date::systemTimeZoneIdentifier()},
                // The page names the signed-in user's own activities "You".
                {"userNo", KQPreferences::getUserIDNum().value_or("")}};
}

void KQFileHistoryDocument::showHistory() {
    if (node_) jsCall("showHistoryCallback", itemDescription(*node_));
}

// Goes from the resource key to its database row and the row's relative path, then opens the
// folder that holds the item: for "Docs/a.txt" that is Docs in the sync root. A missing key,
// database, row or path ends in the alert instead.
void KQFileHistoryDocument::locateFile(const json& params) {
    std::optional<std::string> key;
    if (params.contains("resourceNo") && params["resourceNo"].is_string()) key = params["resourceNo"].get<std::string>();
    std::optional<std::string> relative;
    if (auto db = KQSyncDataBaseMgr::shareManager().getDBMgr(); db && key)
        if (auto row = db->getFileInformationDBWithResourcekey(key)) relative = row->relativePath();
    if (relative && !relative->empty()) {
        const std::filesystem::path path = KQPreferences::getLocationSyncRootPath() + "/" + *relative;
        platform::Workspace::openFile(path.parent_path().string());
        return;
    }
    KQAlertManager::shared().showAlertWithTitle("", localizedText("exp.history.share.nonexistdelete"), localizedText("OK"), {});
}

void KQFileHistoryDocument::getActivityList(const json& params) {
    if (!node_) return;
    // A missing or non-numeric count becomes 0, and a missing cursor is passed on as no value.
    const int64_t count = params.contains("count") && params["count"].is_number() ? params["count"].get<int64_t>() : 0;
    std::optional<std::string> cursor;
    if (params.contains("cursor") && params["cursor"].is_string()) cursor = params["cursor"].get<std::string>();
    const int64_t location = KQResourceConfig::resourceLocationForPath(node_->getRelativePath());
    QPointer<KQFileHistoryDocument> self(this);
    KQNetwork::getActivityList(
        location, node_->resourceKey(), count, cursor,
        [self](const std::optional<KQNetwork::Dictionary>& answer) {
            // Without an answer the page still gets its callback, first with 'null' and then with
            // 'END'.
            const std::string text = answer ? history::toJson(platform::Value(*answer)).dump() : "null";
            // The page is only spoken to from the main queue. The window may close before the
            // block runs, so self is checked inside it, and the text is copied in.
            platform::Queue::main()->async([self, text] {
                if (self) self->jsCallString("getActivityListCallback", text);
            });
        },
        [](const platform::Error& error) {
            KQLOG_ERROR(kKQLogCategoryUserAction, "get activity list failed: {}", error.localizedDescription());
        });
}
