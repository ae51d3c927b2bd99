// The notice manager against the emulator's notice host: fetch, read list, badge, popup rules.
#include <atomic>
#include <mutex>

#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/session/KQLoginManager.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/KQNoticeManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/app/facade/FacadeFixture.h"
#include "tests/support/FreshNoticeManager.h"

using nlohmann::json;

namespace {

// Milliseconds, the unit of a notice's curServerTime and updateTime. The test clock and the
// seven-day skip check count in seconds, hence their plain 86400.
constexpr double kDay = 86400000.0;

// The tests' "now", in seconds; read by the manager the tests drive.
std::atomic<double> gNowSeconds{1.8e9};

// The manager the tests drive: made once with the tests' clock and, as the process's own, kept
// for the life of the process since queued answers still reach it.
KQNoticeManager& testManager() {
    // The lambda reads the atomic at each call, so a test moves the manager's clock by storing to
    // gNowSeconds, with no new manager needed.
    static auto* manager = new KQNoticeManager([] { return platform::Date(gNowSeconds.load()); });
    return *manager;
}

// What the manager asked of the windows.
struct RecordingPresenter : KQNoticeManager::Presenter {
    // Guards the four lists below. It is not recursive, so a test must not hold it while draining
    // the queue or calling popupCount().
    std::mutex mutex;
    std::vector<std::string> popups;  // "<type> <uuid> <with continuation>"
    std::vector<std::string> details;
    std::vector<std::pair<std::string, std::string>> updaters;
    // Gets one entry per popup, an empty function included, so an index here matches the same
    // index in popups.
    std::vector<std::function<void()>> continuations;
    int forced = 0, refreshes = 0, stops = 0;
    bool updaterOpen = false;

    void showNoticeDetail(const KQNoticeModel& n) override {
        std::lock_guard l(mutex);
        details.push_back(n.noticeUuid());
    }
    void openUpdatePopup(const std::string& type, const KQNoticeModel& n, std::function<void()> block) override {
        std::lock_guard l(mutex);
        // The suffix tells whether the caller passed a continuation: "+" for one that can be run,
        // "-" for an empty function.
        popups.push_back(type + " " + n.noticeUuid() + (block ? " +" : " -"));
        continuations.push_back(block);
        // What the popup records when it shows the notice.
        testManager().addNoticePopupShowedInfo(n.readId());
        // The popup time is the server's, taken from the notice and not from gNowSeconds. The
        // once-a-day rule therefore moves on only when a test raises curServerTime.
        testManager().setLastUpdateNoticePopupTime(n.curServerTime());
    }
    void updateForceUpdateState() override { ++forced; }
    void refreshNoticeWindows(const std::vector<KQNoticeModel>&, const std::optional<KQNoticeModel>&) override {
        ++refreshes;
    }
    bool isUpdaterOpen() override { return updaterOpen; }
    void openUpdater(const std::string& a, const std::string& b) override {
        std::lock_guard l(mutex);
        updaters.emplace_back(a, b);
    }
    void stopSync() override { ++stops; }
};

class KQNoticeManagerTest : public plexo::test::FacadeFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the sign-in would run on a half-built fixture.
        if (HasFatalFailure()) return;
        signInWithSettings("2001");
        // The clock and the manager outlive a single test, so both are put back before the new
        // presenter is attached.
        gNowSeconds = 1.8e9;
        plexo::test::freshNoticeManager(manager());
        presenter = std::make_shared<RecordingPresenter>();
        manager().setPresenter(presenter);
        badge = platform::NotificationCenter::defaultCenter().addObserver(
            KQNoticeManager::kBadgeStatusChangedNotification, nullptr,
            [this](const platform::Notification& n) {
                std::lock_guard l(badgeMutex);
                // The notification's object points to a bool, which is copied here while the
                // notification is being delivered.
                badges.push_back(*static_cast<const bool*>(n.object));
            });
        KQAlertManager::shared().clear();
        // With an empty presenter alerts stay in the queue, where a test can count them.
        KQAlertManager::shared().setPresenter({});
    }
    void TearDown() override {
        // The observer captured this fixture, so it has to go before the fixture does; a later
        // badge change would otherwise call into a destroyed object.
        platform::NotificationCenter::defaultCenter().removeObserver(badge);
        manager().setPresenter(nullptr);
        KQLoginManager::defaultManager().setLoginState(0);
        KQAlertManager::shared().clear();
        FacadeFixture::TearDown();
    }
    static KQNoticeManager& manager() { return testManager(); }

    // endSeconds is given in seconds and sent in milliseconds. The default 2e9 lies after the
    // tests' now of 1.8e9, so the notice is live, while 1.7e9 makes it expired. curServerTime is
    // copied from serverTime at this call, so JSON built earlier keeps its old day.
    json notice(const std::string& uuid, int64_t type, int64_t popupType, double endSeconds = 2e9) {
        return json{{"noticeUuid", uuid},     {"title", "T " + uuid}, {"detailUrl", "https://n.example/d"},
                    {"startTime", 1.7e12},    {"endTime", endSeconds * 1000}, {"updateTime", 1000},
                    {"popupType", popupType}, {"activeStatus", 1},    {"processStatus", 1},
                    {"curServerTime", serverTime}, {"noticeType", type}};
    }
    json update(const std::string& uuid, const std::string& version, int64_t popupType = 1) {
        json n = notice(uuid, 2, popupType);
        n["updateVersion"] = version;
        n["downloadLinkUrl"] = "https://dl.example/main";
        n["downloadLinkUrlBackup"] = "https://dl.example/backup";
        return n;
    }
    void serve(const json& notices) { control("/_control/settings", {{"notices", notices}}); }

    std::optional<KQNoticeInfo> fetch(int64_t state) {
        // The outer optional tells whether the callback ran, the inner one is its answer. Both
        // this and the flag are shared with the callback, since an answer arriving after the wait
        // gave up would otherwise write to dead locals.
        auto got = std::make_shared<std::optional<std::optional<KQNoticeInfo>>>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        manager().getNoticeInfoWithLoginState(state, [got, done](const std::optional<KQNoticeInfo>& info) {
            *got = info;
            *done = true;
        });
        EXPECT_TRUE(pump([&] { return done->load(); }));
        // The condition never holds, so this simply drains the main queue for 200 ms more and lets
        // refreshes and popups that follow the answer arrive before the test looks.
        pump([] { return false; }, 200);
        // A missing callback and an empty answer both come back as nullopt; the expectation above
        // is what tells a timeout apart.
        return got->value_or(std::nullopt);
    }
    // Runs the main queue until the condition holds.
    static bool pump(const std::function<bool()>& cond, int ms = 20000) {
        // Each round drains, checks, then sleeps 5 ms, so the default 20000 gives 4000 rounds. The
        // bound is a minimum, since the time spent draining comes on top.
        for (int i = 0; i < ms / 5; ++i) {
            platform::Queue::drainMain();
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return cond();
    }
    size_t popupCount() {
        std::lock_guard l(presenter->mutex);
        return presenter->popups.size();
    }

    std::shared_ptr<RecordingPresenter> presenter;
    // The same instant as gNowSeconds, in milliseconds. It falls 8 hours into a UTC day, so adding
    // kDay lands at the same hour of the next one.
    double serverTime = 1.8e12;
    platform::NotificationCenter::ObserverToken badge = 0;
    std::mutex badgeMutex;
    std::vector<bool> badges;
};

}  // namespace

TEST_F(KQNoticeManagerTest, FetchMarksUnreadBadgesAndKeepsTheApplicableUpdate) {
    serve(json::array({notice("p1", 1, 0), notice("old", 1, 0, 1.7e9), update("u1", "999.0"), update("u2", "0.1")}));
    auto info = fetch(2);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->noticeList.size(), 4u);
    EXPECT_TRUE(info->noticeList[0].isNewNotice());
    EXPECT_FALSE(info->noticeList[1].isNewNotice()) << "expired counts as read";
    EXPECT_TRUE(info->noticeList[2].isNewNotice());
    ASSERT_TRUE(info->firstUpdateNotice);
    EXPECT_EQ(info->firstUpdateNotice->noticeUuid(), "u1");
    // p1 and u1 are counted. The expired notice is not, nor is u2, whose version 0.1 is no update
    // for this application.
    EXPECT_EQ(manager().unReadNoticeCount(), 2);
    {
        std::lock_guard l(badgeMutex);
        ASSERT_FALSE(badges.empty());
        EXPECT_TRUE(badges.back());
    }
    EXPECT_EQ(presenter->refreshes, 1);
    // Login state 2 asks the "after" path; the fetch with state 0 further down asks the "before"
    // path.
    auto sent = requests("notice", "/drive/api/after/getnotices");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["app"], "gZelta_Drive");

    // Reading both: the count reaches 0 and the badge goes off; a second read changes nothing.
    manager().addReadNotice(info->noticeList[0]);
    manager().addReadNotice(info->noticeList[2]);
    manager().addReadNotice(info->noticeList[2]);
    EXPECT_EQ(manager().unReadNoticeCount(), 0);
    {
        std::lock_guard l(badgeMutex);
        EXPECT_FALSE(badges.back());
    }
    // An item is the uuid, a colon and the end time in whole seconds, so 2e12 ms becomes
    // 2000000000. Items are joined by "<>" in the order they were read.
    EXPECT_EQ(manager().readNoticeList(), "p1:2000000000<>u1:2000000000");
    auto again = fetch(0);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->noticeList[0].isNewNotice());
    EXPECT_EQ(requests("notice", "/drive/api/before/getnotices").size(), 1u);

    // An empty list or a failure changes nothing.
    serve(json::array());
    EXPECT_FALSE(fetch(2));
    fault({{"host", "notice"}, {"path", "/drive/api/after/getnotices"}, {"status", 500}});
    EXPECT_FALSE(fetch(2));
    EXPECT_EQ(manager().unReadNoticeCount(), 0);
}

TEST_F(KQNoticeManagerTest, ReadListIsPrunedMergedAndComparedItemByItem) {
    // No user name: the common list; with one, the user's list with the common one behind it.
    ASSERT_TRUE(KQPreferences::lastUsername().empty());
    KQPreferences::saveCommonNoticeList(std::string("a:100<>b:1900000000<>c<>d:1:2<>e:x"));
    manager().loadReadNoticeList();
    // Against a now of 1.8e9, a:100 has ended and is dropped, and b ends later and stays. Items
    // without a time (c) or with a second colon (d:1:2) are kept, while e, whose time is not a
    // number, goes.
    EXPECT_EQ(manager().readNoticeList(), "b:1900000000<>c<>d:1:2");
    // Loading also writes the pruned list back to the preferences.
    EXPECT_EQ(KQPreferences::getCommonNoticeList(), "b:1900000000<>c<>d:1:2");

    KQPreferences::addUsername(std::string("user2001"));
    KQPreferences::saveUserNoticeList(std::string("u:1900000001"));
    manager().loadReadNoticeList();
    EXPECT_EQ(manager().readNoticeList(), "u:1900000001<>b:1900000000<>c<>d:1:2");
    EXPECT_EQ(KQPreferences::getUserNoticeList(), "u:1900000001<>b:1900000000<>c<>d:1:2");

    KQPreferences::saveCommonNoticeList(std::nullopt);
    KQPreferences::saveUserNoticeList(std::string("z:100"));
    manager().loadReadNoticeList();
    EXPECT_EQ(manager().readNoticeList(), "");

    // An item inside a longer item does not make its notice read; a changed end time is unread.
    manager().saveNoticeListStr("xp1:2000000000<>p2:1999999999");
    // "p1:2000000000" is contained in the stored "xp1:2000000000", so a plain substring search
    // would wrongly find it. p2 was stored with an end one second earlier than the one served.
    serve(json::array({notice("p1", 1, 0), notice("p2", 1, 0)}));
    auto info = fetch(2);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->noticeList[0].isNewNotice());
    EXPECT_TRUE(info->noticeList[1].isNewNotice());
    EXPECT_EQ(KQNoticeManager::noticeStrFromNotice(info->noticeList[0]), "p1:2000000000");
}

TEST_F(KQNoticeManagerTest, UpdatePopupOncePerServerDayAndAgainAfterAChange) {
    // requestNoticeList takes no login state, unlike getNoticeInfoWithLoginState, so the state is
    // set on the shared login manager first.
    KQLoginManager::defaultManager().setLoginState(2);
    serve(json::array({update("u1", "999.0")}));
    manager().requestNoticeList();
    ASSERT_TRUE(pump([&] { return popupCount() == 1; }));
    manager().requestNoticeList();
    // A popup that must not come can only be shown by waiting, so the queue is drained for 1.5 s
    // before counting.
    pump([] { return false; }, 1500);
    EXPECT_EQ(popupCount(), 1u) << "same server day, same notice";

    json changed = update("u1", "999.0");
    changed["updateTime"] = 2000;
    serve(json::array({changed}));
    manager().requestNoticeList();
    ASSERT_TRUE(pump([&] { return popupCount() == 2; }));

    serverTime += kDay;
    // The JSON was built before the day moved, so its server time has to be overwritten by hand.
    changed["curServerTime"] = serverTime;
    serve(json::array({changed}));
    manager().requestNoticeList();
    ASSERT_TRUE(pump([&] { return popupCount() == 3; }));
    EXPECT_EQ(presenter->popups[2], "KQNoticePopupDocumentType u1 -") << "the hourly check sets no continuation";
    EXPECT_FALSE(manager().isForceUpdateOn());

    // Popup type 0 only when mandatory; a mandatory one reduces the application.
    serverTime += kDay;
    // The server day has just moved on, so the missing popup is due to type 0 and not to the
    // once-a-day rule.
    serve(json::array({update("u3", "999.0", 0)}));
    manager().requestNoticeList();
    pump([] { return false; }, 1500);
    EXPECT_EQ(popupCount(), 3u);
    json forced = update("u4", "999.0", 0);
    forced["updateCondition"] = 1;
    serve(json::array({forced}));
    manager().requestNoticeList();
    ASSERT_TRUE(pump([&] { return popupCount() == 4; }));
    EXPECT_EQ(presenter->forced, 1);
    EXPECT_TRUE(manager().isForceUpdateOn());
}

TEST_F(KQNoticeManagerTest, PlainNoticePopsUpByTypeAndLoginState) {
    // Type 0 stays shut, type 1 opens in states 0 and 2, and type 2 opens in state 1 but not in 0
    // or 2.
    struct Case {
        int64_t popupType, loginState;
        bool opens;
    } cases[] = {{0, 1, false}, {1, 0, true}, {1, 2, true}, {2, 1, true}, {2, 2, false}, {2, 0, false}};
    int n = 0;
    for (const auto& c : cases) {
        // The details list grows over the cases, so each case needs its own uuid; a repeated one
        // could match a detail opened earlier.
        const std::string id = "p" + std::to_string(n++);
        serve(json::array({notice(id, 1, c.popupType), notice(id + "b", 1, 1)}));
        ASSERT_TRUE(fetch(c.loginState));
        pump([] { return false; }, 300);
        // Taken only after the drain, because showNoticeDetail locks the same mutex and would
        // block if it ran while the test held it.
        std::lock_guard l(presenter->mutex);
        const bool opened = !presenter->details.empty() && presenter->details.back() == id;
        EXPECT_EQ(opened, c.opens) << c.popupType << " " << c.loginState;
        EXPECT_TRUE(presenter->details.empty() || presenter->details.back() != id + "b") << "only the first";
    }
}

TEST_F(KQNoticeManagerTest, SignInCheckContinuesOrWaitsForThePopup) {
    int continued = 0, disabled = 0, forcedFound = 0;
    auto run = [&] {
        manager().checkAtSignIn([&] { ++continued; }, [&] { ++disabled; }, [&] { ++forcedFound; });
    };
    serve(json::array({notice("p", 1, 0)}));
    run();
    ASSERT_TRUE(pump([&] { return continued == 1; }));

    serve(json::array({update("u1", "999.0")}));
    run();
    ASSERT_TRUE(pump([&] { return popupCount() == 1; }));
    EXPECT_EQ(continued, 1);
    EXPECT_EQ(disabled, 1);
    // Runs the continuation the popup was given, which lets the waiting sign-in go on: continued
    // rises from 1 to 2.
    presenter->continuations.back()();
    EXPECT_EQ(continued, 2);

    // The newer application: shown when its offer is allowed; a mandatory one has no continuation.
    serverTime += kDay;
    json nd = update("n1", "999.0");
    nd["isNewDrive"] = 1;
    nd["updateCondition"] = 1;
    serve(json::array({nd}));
    run();
    ASSERT_TRUE(pump([&] { return popupCount() == 2; }));
    EXPECT_EQ(presenter->popups[1], "KQUpdateNewDriveDocumentType n1 -");
    EXPECT_EQ(forcedFound, 1);
}

TEST_F(KQNoticeManagerTest, StartingAnUpdateRechecksTheVersion) {
    KQAlertManager::shared().setPresenter({});
    // The served version equals the running one, while the update handed in claims 999.0. A
    // refusal therefore shows that the fetched version decides.
    serve(json::array({update("u1", KQDevice::sharedDevice().appVersion())}));
    auto given = KQNoticeModel::decode(update("g", "999.0"));
    ASSERT_TRUE(given);
    bool started = true;
    // With true the call fetches the notices again before it returns, so it runs off the test's
    // thread; the calls with false below are made directly.
    ASSERT_TRUE(onBackground([&] { started = manager().downLoadAndInstall(given, true); }));
    EXPECT_FALSE(started) << "the fetched version is not above this one";
    ASSERT_EQ(KQAlertManager::shared().queued().size(), 1u);
    EXPECT_TRUE(presenter->updaters.empty());

    fault({{"host", "notice"}, {"path", "/drive/api/after/getnotices"}, {"status", 500}});
    ASSERT_TRUE(onBackground([&] { started = manager().downLoadAndInstall(given, true); }));
    EXPECT_TRUE(started) << "a failed re-check starts the given update";
    ASSERT_EQ(presenter->updaters.size(), 1u);
    EXPECT_EQ(presenter->updaters[0].first, "https://dl.example/main");
    EXPECT_EQ(presenter->stops, 1);

    presenter->updaterOpen = true;
    // The result is still true with an updater already open, though no second one is opened.
    EXPECT_TRUE(manager().downLoadAndInstall(given, false));
    EXPECT_EQ(presenter->updaters.size(), 1u) << "an open updater is not started twice";
    EXPECT_FALSE(manager().downLoadAndInstall(std::nullopt, false));
}

TEST_F(KQNoticeManagerTest, NewerApplicationOfferWaitsSevenDaysAfterASkip) {
    // The real clock, not gNowSeconds, because setTimeShowPopupNewDrive takes no time and stores
    // the current one itself.
    const double now = platform::Date::now().timeIntervalSince1970();
    auto enabled = [](bool forced, double at) { return KQCheckApp::isEnableNewDrivePopup(forced, platform::Date(at)); };
    EXPECT_TRUE(enabled(false, now)) << "never skipped";
    KQPreferences::setTimeShowPopupNewDrive();
    const auto stored = KQPreferences::getTimeShowPopupNewDrive();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->substr(0, 4), platform::Date::now().format("yyyy"));
    EXPECT_FALSE(enabled(false, now));
    EXPECT_TRUE(enabled(true, now));
    // Seven days are 604800 seconds. The 60 seconds on either side absorb the gap between reading
    // now and storing the skip.
    EXPECT_FALSE(enabled(false, now + 7 * 86400 - 60));
    EXPECT_TRUE(enabled(false, now + 7 * 86400 + 60));

    // A week-based year text from the last days of December reads as the day it was written.
    const auto jan2 = *platform::Date::parse("2025-01-02 10:00:00", "yyyy-MM-dd HH:mm:ss");
    // 30 December 2024 lies in the first ISO week of 2025, so a week-based year writes it as
    // 2025-12-30. Read on 2 January 2025 that would be almost a year ahead, and the result is one
    // year earlier.
    auto weekYear = KQCheckApp::skipTimeFromText("2025-12-30 09:00:00", jan2);
    ASSERT_TRUE(weekYear);
    EXPECT_EQ(weekYear->format("yyyy-MM-dd"), "2024-12-30");
    // Text with dots in place of dashes does not fit the expected form and gives no time.
    EXPECT_FALSE(KQCheckApp::skipTimeFromText("2024.12.30 09:00:00", jan2));

    // Days split at multiples of 86400000 ms: 259200000 and 345599999 share a day, and one
    // millisecond later, 345600000, the next begins.
    EXPECT_TRUE(KQNoticeManager::isTimeInSameDayAsTimeInterval(kDay * 3, kDay * 4 - 1));
    EXPECT_FALSE(KQNoticeManager::isTimeInSameDayAsTimeInterval(kDay * 4 - 1, kDay * 4));
}
