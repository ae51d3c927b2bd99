// The file history window with the real page, the web channel and the emulator's activities.
#include <QApplication>

#include <regex>

#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/ui/documents/KQDocumentController.h"
#include "app/ui/history/HistoryWindow.h"
#include "app/ui/history/KQFileHistoryDocument.h"
#include "app/ui/items/WindowDocument.h"
#include "platform/web/qt/QtWebView.h"
#include "tests/app/ui/notices/ScreenshotSupport.h"
#include "tests/app/ui/notices/WindowLoop.h"
#include "tests/support/ReadyTree.h"
#include "tests/support/SignedInFixture.h"

using nlohmann::json;

namespace {

// Opens the real history page against the emulator and looks into it by running scripts there. The
// page loads and answers asynchronously, so the helpers keep the window loop turning: eval() makes
// a script's callback into a return value, and until() repeats a condition until it holds or its
// time is up. The test builds a local tree whose file carries the key of an uploaded one, then
// checks the page, the requests it causes and the messages it sends.
class HistoryWindowTest : public plexo::test::SignedInFixture {
protected:
    static void SetUpTestSuite() {
        plexo::test::ensureWebApplication();
        plexo::test::useBundleStrings();
        registerHistoryWindow();
    }
    static void settle(int ms = 50) { plexo::test::settleWindows(ms); }
    // A script's result in the page, as text.
    static std::string eval(KQFileHistoryDocument* w, const std::string& script) {
        std::optional<std::string> result;
        w->webView()->evaluateJavaScript(script, [&](std::string r) { result = r; });
        for (int i = 0; i < 1000 && !result; ++i) settle(10);
        return result.value_or("<none>");
    }
    static bool until(const std::function<bool()>& cond, int ms = 30000) { return plexo::test::settleUntil(cond, ms); }
};

}  // namespace

TEST_F(HistoryWindowTest, ThePageGetsTheItemAndItsActivitiesInPieces) {
    const std::string key =
        act({{"op", "upload"}, {"parentPath", "/"}, {"name", "report.docx"}, {"content", "x"}}).value("resourceKey", "");
    ASSERT_FALSE(key.empty());
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath(syncRoot);
    root->setServerPath("/");
    auto my = std::make_shared<KQMergeFolder>();
    my->setName("My Drive.localized");
    my->setSyncType(0);
    root->addSubItem(my);
    auto file = std::make_shared<KQMergeFile>();
    file->setName("report.docx");
    // The key from the upload ties the local node to the file on the server; the activities
    // request below is recognised by it.
    file->setResourceKey(key);
    file->setSyncType(0);
    my->addSubItem(file);
    plexo::test::ScopedReadyTree tree(syncRoot, root);

    // The folder has a node but the file name has none, so the lookup fails and no window is made.
    EXPECT_FALSE(showFileHistory(syncRoot + "/My Drive.localized/none.txt")) << "no node, no window";
    ASSERT_TRUE(showFileHistory(syncRoot + "/My Drive.localized/report.docx"));
    auto document = KQDocumentController::getDocumentByType(KQFileHistoryDocument::kDocumentType);
    auto* window = std::dynamic_pointer_cast<WindowDocument<KQFileHistoryDocument>>(document)->window();
    // The single child is the upload's activity. The page fills in some time after the window
    // opens, so the checks below have to wait for this.
    ASSERT_TRUE(until([&] { return eval(window, "document.getElementById('list').children.length") == "1"; }));
    EXPECT_EQ(eval(window, "document.getElementById('name').textContent"), "report.docx");
    EXPECT_EQ(eval(window, "document.getElementById('root').textContent"), "My Drive");
    // The activity reads as words: what was done, by whom, when (no kind code, user number or raw time).
    const std::string entry = eval(window, "document.getElementById('list').textContent");
    EXPECT_NE(entry.find(localizedText("exp.history.type.UPDATE")), std::string::npos) << entry;
    EXPECT_NE(entry.find(localizedText("exp.history.you")), std::string::npos) << entry;
    EXPECT_EQ(entry.find("UPDATE"), std::string::npos) << entry;
    // Matches the middle of an ISO time such as 2027-01-31T00:00, which would mean that the raw
    // value was shown.
    EXPECT_FALSE(std::regex_search(entry, std::regex("[0-9]T[0-9]"))) << entry;
    auto sent = requests("api", "/rl/*");
    // Without this flag the loop would pass just as well if no activities request had been sent.
    bool asked = false;
    for (const auto& r : sent)
        if (r.value("path", "").find(key + "/activities") != std::string::npos) {
            asked = true;
            EXPECT_EQ(r["params"]["count"], "20");
        }
    EXPECT_TRUE(asked);
    settle(300);
    EXPECT_TRUE(plexo::test::saveScreenshot(window, "file_history"));

    // A long answer with quotes and line breaks arrives whole, in order.
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "a'b\"c\\d\n";  // 40,000 units: three pieces
    // The names hang on window so that later scripts still find them, and the closing 1 gives the
    // script a plain value to return.
    eval(window, "window.got = []; window.probe = function (x) { got.push(x); }; 1");
    window->jsCallString("probe", text);
    // Three pieces of 16000, 16000 and 8000 units plus 'END' make four calls.
    ASSERT_TRUE(until([&] { return eval(window, "got.length") == "4"; }));
    EXPECT_EQ(eval(window, "got[3]"), "END");
    // The comparison runs inside the page: the JSON dump serves as a JavaScript literal, so only
    // "true" has to travel back.
    EXPECT_EQ(eval(window, "got.slice(0, 3).join('') === " + json(text).dump()), "true");

    // Messages: a text body that is no JSON asks for 0 entries; a non-object one is ignored.
    clearRequests();
    window->didReceiveScriptMessage("getActivityList", json("not json"), true);
    window->didReceiveScriptMessage("getActivityList", json("[1]"), true);
    // An ignored message gives no sign to wait for, so the test allows a fixed time in which a
    // wrong request could show up.
    settle(500);
    int zero = 0;
    for (const auto& r : requests("api", "/rl/*"))
        if (r.value("path", "").find("/activities") != std::string::npos) {
            ++zero;
            EXPECT_EQ(r["params"]["count"], "0");
        }
    // One request for two messages: "not json" asked with count 0, while "[1]" parses as an array
    // and sent nothing.
    EXPECT_EQ(zero, 1);
    KQDocumentController::closeAllDocuments();
    settle(100);
}
