// Click statistics and click hooks: the vocabulary, the request the statistics host receives,
// and when a hooked action reports.
#include <mutex>

#include "app/core/KQDevice.h"
#include "app/log/KQLog.h"
#include "app/usage/ClyxApi.h"
#include "app/usage/KQClick.h"
#include "app/usage/KQClyxManager.h"
#include "tests/app/facade/FacadeFixture.h"
#include "tests/support/HostSettingNames.h"

using nlohmann::json;
using plexo::test::FacadeFixture;

namespace {

class RecordingSink : public LogFileSink {
public:
    void logInfo(const std::string& category, const std::string& message) override { add("info", category, message); }
    void logError(const std::string& category, const std::string& message) override { add("error", category, message); }
    void logFatal(const std::string& category, const std::string& message) override { add("fatal", category, message); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex);
        return records;
    }

private:
    void add(const char* level, const std::string& category, const std::string& message) {
        std::lock_guard lock(mutex);
        records.push_back(std::string(level) + "|" + category + "|" + message);
    }
    std::mutex mutex;
    std::vector<std::string> records;
};

constexpr double kClickTime = 1700000000.1234565;

class ClickTest : public FacadeFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        signIn("1001");
        KQLogSetFileSink(&sink);
        std::lock_guard current(currentMutex());
        currentTest() = this;
    }
    void TearDown() override {
        {
            std::lock_guard current(currentMutex());
            currentTest() = nullptr;
        }
        KQClick::setSyncPausedCheck(nullptr);
        KQLogSetFileSink(nullptr);
        FacadeFixture::TearDown();
    }
    json clicks() {
        auto list = controlGet("/_control/statistics");
        return list.is_array() ? list : json::array();
    }
    // Waits for `count` recorded clicks.
    json awaitClicks(size_t count) {
        for (int i = 0; i < 1000 && clicks().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return clicks();
    }
    std::vector<std::string> run(const std::string& cls, const std::string& action, bool sender, int64_t value = 0) {
        {
            std::lock_guard lock(mutex);
            sequence.clear();
        }
        KQClick::perform(cls, action, sender, [this] {
            std::lock_guard lock(mutex);
            sequence.push_back("action");
        }, value);
        std::lock_guard lock(mutex);
        return sequence;
    }

    RecordingSink sink;
    std::mutex mutex;
    std::vector<std::string> sequence;
    // The process's manager, whose clock stamps every click with one time and marks in the
    // running test's sequence when the click was reported.
    static KQClyxManager& sharedManager() {
        static KQClyxManager& made = KQClyxManager::makeShared([] {
            std::lock_guard current(currentMutex());
            if (ClickTest* test = currentTest()) {
                std::lock_guard lock(test->mutex);
                test->sequence.push_back("report");
            }
            return kClickTime;
        });
        return made;
    }
    static std::mutex& currentMutex() {
        static std::mutex m;
        return m;
    }
    static ClickTest*& currentTest() {
        static ClickTest* test = nullptr;
        return test;
    }
    KQClyxManager& manager = sharedManager();
};

using Seq = std::vector<std::string>;

}  // namespace

TEST(ClyxVocabularyTest, PagesEventsAndAreas) {
    struct Case {
        const char *page, *event, *wantPage, *wantEvent, *area;
    } cases[] = {
        {"menu", "quit", "menu", "quit", "menulist"},
        {"menu", "helpcennter", "menu", "helpcennter", "menulist"},
        {"menu", "unknown", "menu", "none", "menulist"},
        {"nosuchpage", "quit", "menu", "none", "menulist"},
        {"Menu", "quit", "menu", "none", "menulist"},  // names are compared exactly
        {"sync", "savesync", "sync", "savesync", "confirm"},
        {"sync", "selectfolder", "sync", "selectfolder", "select"},
        {"sync", "helpcenter", "sync", "helpcenter", "link"},
        {"setinfo", "logout", "setinfo", "logout", "logout_bt"},
        {"setinfo", "login", "setinfo", "login", "toggle"},
        {"failpopup", "deleteitem", "failpopup", "deleteitem", "delete_bt"},
        {"infotab", "copyinfo", "infotab", "copyinfo", "copy_bt"},
        {"syncpopup", "other", "syncpopup", "none", "popup"},
        {"xqqaguide", "failunaccessjp", "xqqaguide", "failunaccessjp", "link"},
    };
    for (const auto& c : cases) {
        auto l = KQClyxManager::lookup(c.page, c.event);
        EXPECT_EQ(l.page, c.wantPage) << c.page << "/" << c.event;
        EXPECT_EQ(l.event, c.wantEvent) << c.page << "/" << c.event;
        EXPECT_EQ(l.area, c.area) << c.page << "/" << c.event;
    }
    // The two areas of one page differ.
    EXPECT_NE(KQClyxManager::lookup("managelogin", "confirm").area, KQClyxManager::lookup("managelogin", "logout").area);
    EXPECT_EQ(KQClyxManager::microseconds(1.0000005), "1000001");
    EXPECT_EQ(KQClyxManager::microseconds(kClickTime), "1700000000123457");
    EXPECT_EQ(ClyxApi::escape("a b!*'\"();@+$,%#[]:/?&=-_.~\xC3\xA9"),
              "a%20b%21%2A%27%22%28%29%3B%40%2B%24%2C%25%23%5B%5D:/?&=-_.~%C3%A9");
}

TEST_F(ClickTest, KnownClickSendsOneQueryInKeyOrder) {
    // A cookie of another host stays home.
    auto cookies = KQLoginCookieManager::getCookies().value_or(std::vector<platform::Cookie>{});
    platform::Cookie foreign;
    foreign.name = "FOREIGN";
    foreign.value = "x";
    foreign.domain = "elsewhere.invalid";
    cookies.push_back(foreign);
    KQLoginCookieManager::setCookies(cookies);

    manager.addEventWithPage("menu", "quit");
    json got = awaitClicks(1);
    ASSERT_EQ(got.size(), 1u);
    const std::string query = got[0].value("query", "");
    const std::string app = KQClyxManager::appName();
    std::string appNoSpaces;
    for (char c : app)
        if (c != ' ') appNoSpaces += c;
    const std::string want = "sn=menu&t=ev&app=" + ClyxApi::escape(appNoSpaces) + "&ni=" +
                             ClyxApi::escape(KQDevice::getUUID()) + "&nt=0.0.1_url&ln=quit&e_cat=" +
                             ClyxApi::escape(KQDevice::sharedDevice().systemLanguage()) +
                             "&e_act=menulist&va=1700000000123457&service=drive";
    EXPECT_EQ(query, want);
    EXPECT_EQ(query.find(' '), std::string::npos);
    EXPECT_EQ(got[0]["path"], "/m");
    EXPECT_EQ(app.find("drive"), std::string::npos) << app;

    json sent = requests("statistics", "/m");
    ASSERT_EQ(sent.size(), 1u);
    const std::string cookieNames = sent[0]["headers"].value("cookie", "");
    EXPECT_NE(cookieNames.find("PLEXO_SES"), std::string::npos) << cookieNames;
    EXPECT_EQ(cookieNames.find("FOREIGN"), std::string::npos) << cookieNames;
    EXPECT_EQ(sent[0]["headers"].value("user-agent", "").rfind("yebApps(macOS ", 0), 0u);
}

TEST_F(ClickTest, UnknownPairsAreLoggedNotSentAndEmptyOnesLeaveNoTrace) {
    manager.addEventWithPage("", "quit");
    manager.addEventWithPage("menu", "");
    EXPECT_TRUE(sink.lines().empty());
    for (auto [page, event] : {std::pair{"syncpopup", "other"}, {"menu", "unknown"}, {"nosuchpage", "x"}})
        manager.addEventWithPage(page, event);
    auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("error|clyx|build param fail please check(\"", 0), 0u) << line;
        EXPECT_NE(line.find("\", \"ev\", \""), std::string::npos) << line;
    }
    // A known click afterwards is the only one that arrives.
    manager.addEventWithPage("file", "notilock");
    json got = awaitClicks(1);
    settle();
    EXPECT_EQ(clicks().size(), 1u);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["params"]["sn"], "file");
}

TEST_F(ClickTest, StagePrefixLeavesTheHost) {
    // The setting names the emulator behind a "stage-" prefix that the click drops.
    platform::Value::Dictionary hosts;
    for (auto role : HostTable::allRoles())
        if (const char* kind = plexo::test::emulatorKind(role); *kind) hosts[plexo::test::hostSettingName(role)] = emu.url(kind);
    hosts[plexo::test::hostSettingName(HostTable::kClickStatistics)] =
        "http://stage-" + emu.url("statistics").substr(std::string("http://").size());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        KQDomainConfig::deploymentFilePath(),
        platform::Value(platform::Value::Dictionary{{HostTable::kHostsKey, platform::Value(hosts)}})));
    KQDomainConfig::load();
    EXPECT_EQ(ClyxApi::rewrittenBase(), emu.url("statistics") + "/");
    manager.addEventWithPage("result", "resync");
    ASSERT_EQ(awaitClicks(1).size(), 1u);
}

TEST_F(ClickTest, HooksReportBeforeOrAfterTheirAction) {
    struct Case {
        const char *cls, *action;
        bool sender;
        int64_t value;
        Seq order;
    } cases[] = {
        {"KQAppDelegate", "quitApp:", true, 0, {"report", "action"}},
        {"KQAppDelegate", "quitApp:", false, 0, {"action"}},
        {"KQLoginListDocument", "kickOutWithUserInfo:", false, 0, {"report", "action"}},
        {"KQFinderMenuAction", "doMenuActionWithPaths:andAction:", false, 0, {"action"}},
        {"KQFinderMenuAction", "doMenuActionWithPaths:andAction:", false, 1, {"action"}},
        {"KQFinderMenuAction", "doMenuActionWithPaths:andAction:", false, 20, {"report", "action"}},
        {"KQPreferenceDocument", "toggleOption:", true, 104, {"action", "report"}},
        {"KQPreferenceDocument", "toggleOption:", true, 99, {"action"}},
        {"KQPreferenceDocument", "toggleOption:", false, 104, {"action"}},
        {"KQSyncSettingView", "panelHandleAction:forOpenPanel:", false, 1, {"action", "report"}},
        {"KQSetSelectView", "didSelectType:", false, 4, {"report", "action"}},
        {"KQAppDelegate", "notHooked:", true, 0, {"action"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.cls, c.action, c.sender, c.value), c.order) << c.cls << " " << c.action << " " << c.value;

    const auto* finder = KQClick::find("KQFinderMenuAction", "doMenuActionWithPaths:andAction:");
    EXPECT_EQ(KQClick::pageAndEvent(*finder, 20, false), (std::pair<std::string, std::string>{"result", "resync"}));
    const auto* toggle = KQClick::find("KQPreferenceDocument", "toggleOption:");
    EXPECT_EQ(KQClick::pageAndEvent(*toggle, 104, false), (std::pair<std::string, std::string>{"file", "notilock"}));
    const auto* panel = KQClick::find("KQSyncSettingView", "panelHandleAction:forOpenPanel:");
    EXPECT_EQ(KQClick::pageAndEvent(*panel, 1, false).second, "selectconfirm");
    EXPECT_EQ(KQClick::pageAndEvent(*panel, 0, false).second, "selectcancel");
    const auto* side = KQClick::find("KQSetSelectView", "didSelectType:");
    for (int64_t option : {0, 4}) EXPECT_EQ(KQClick::pageAndEvent(*side, option, false).second, "setinfo");
    EXPECT_EQ(KQClick::pageAndEvent(*side, 2, false).second, "setfilenoti");

    // Pausing and resuming report their own events, and their records name them.
    for (bool paused : {false, true}) {
        KQClick::setSyncPausedCheck([paused] { return paused; });
        EXPECT_EQ(run("KQAppDelegate", "pauseSync:", true), (Seq{"report", "action"}));
    }
    std::vector<std::string> records;
    for (const auto& line : sink.lines())
        if (line.find("newPauseSync") != std::string::npos || line.find("newQuitApp") != std::string::npos)
            records.push_back(line);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[0].find("<-[KQAppDelegate(KQClick) newQuitApp:]>"), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("newQuitApp menu quit"), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("newPauseSync menu stopsync"), std::string::npos) << records[1];
    EXPECT_NE(records[2].find("newPauseSync menu sync"), std::string::npos) << records[2];

    // Every pair a hook can report is in the vocabulary.
    for (const auto& hook : KQClick::hooks())
        for (int64_t value : {0, 1, 2, 3, 4, 13, 14, 16, 17, 18, 20, 21, 100, 101, 102, 103, 104, 105, 106, 107})
            for (bool paused : {false, true}) {
                auto [page, event] = KQClick::pageAndEvent(hook, value, paused);
                if (page.empty() || event.empty()) continue;
                EXPECT_EQ(KQClyxManager::lookup(page, event).event, event) << hook.action << " " << value;
            }
}
