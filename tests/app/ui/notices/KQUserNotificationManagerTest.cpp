// Desktop notifications through python3-dbusmock's notification daemon on a private session
// bus: lock notices batched after a quiet step, each kind on its own loop, button clicks to the
// delegate, removal after the notice time, and the shortening of names in a notice's body.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app/ui/notices/KQToastManager.h"
#include "app/ui/notices/KQUserNotificationManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/NotificationServer.h"

namespace {
using namespace std::chrono_literals;
using plexo::test::MockNotificationServer;
using plexo::test::PrivateSessionBus;

struct RecordingDelegate : KQUserNotificationActionDelegate {
    void didReceiveButtonClickAction(bool isAction) override { (isAction ? yes : no)++; }
    std::atomic<int> yes{0}, no{0};
};

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class KQUserNotificationManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new plexo::test::TempDir("plexo-notices");
        bus = new PrivateSessionBus();
        server = new MockNotificationServer(*dir);
        auto& defaults = platform::UserDefaults::standard();
        defaults.setInteger(KQUserNotificationManager::kNoticeStepKey, 100);
        defaults.setInteger(KQUserNotificationManager::kNoticeAutoDisappearKey, 600);
    }
    static void TearDownTestSuite() {
        platform::UserDefaults::standard().removeObject(KQUserNotificationManager::kNoticeStepKey);
        platform::UserDefaults::standard().removeObject(KQUserNotificationManager::kNoticeAutoDisappearKey);
        delete server;
        delete bus;
        delete dir;
    }
    void SetUp() override {
        ASSERT_TRUE(bus->ready());
        ASSERT_TRUE(server->ready());
        shownBefore += shownNow();  // the mock numbers notices from one, for good
        server->mock("ClearCalls");
        delegate = std::make_shared<RecordingDelegate>();
        KQUserNotificationManager::defaultCenter().setDelegate(delegate);
    }
    void TearDown() override {
        KQUserNotificationManager::defaultCenter().clearAllUserNotification();
        std::this_thread::sleep_for(200ms);  // the removals it asked for
    }

    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    static std::string notifies() { return server->callsOf("Notify"); }
    // Each Notify call as the mock prints it begins with the application's name.
    static constexpr const char* kNotice = "[<'PlexoDrive'>, <uint32";
    static size_t shownNow() { return occurrences(notifies(), kNotice); }
    static KQCacheUserNotificationObject lockNotice(int32_t type, const std::string& file) {
        KQCacheUserNotificationObject n;
        n.locktype = type;
        n.fileName = file;
        n.handleByUserName = "kim";
        return n;
    }

    static inline plexo::test::TempDir* dir = nullptr;
    static inline PrivateSessionBus* bus = nullptr;
    static inline MockNotificationServer* server = nullptr;
    static inline size_t shownBefore = 0;
    std::shared_ptr<RecordingDelegate> delegate;
};

// One lock notice: one notice with its title, user, file and the two buttons.
TEST_F(KQUserNotificationManagerTest, OneLockNoticeIsShownAfterAQuietStep) {
    auto& center = KQUserNotificationManager::defaultCenter();
    center.sendUserNotification(lockNotice(1, "plan.xlsx"));
    center.sendUserNotification(lockNotice(7, "ignored.txt"));  // neither lock nor unlock
    ASSERT_TRUE(waitFor([] { return shownNow() > 0; }));
    std::this_thread::sleep_for(300ms);
    const std::string calls = notifies();
    EXPECT_EQ(occurrences(calls, kNotice), 1u) << calls;
    EXPECT_NE(calls.find("<'noti_lock'>, <'noti_lock_user\\nnoti_lock_file'>, <['normal', 'noti_lock_close', "
                         "'action', 'noti_lock_notioff']>"),
              std::string::npos)
        << calls;
}

// A burst of lock notices is one notice once a quiet step passed; an unlock notice queued
// while the lock loop runs is shown too (each kind has its own loop).
TEST_F(KQUserNotificationManagerTest, BurstsAreOneNoticeAndKindsDoNotWaitForEachOther) {
    auto& center = KQUserNotificationManager::defaultCenter();
    for (const char* file : {"a.doc", "b.doc", "c.doc"}) {
        center.sendUserNotification(lockNotice(1, file));
        std::this_thread::sleep_for(30ms);
    }
    center.sendUserNotification(lockNotice(2, "u.doc"));
    ASSERT_TRUE(waitFor([] { return shownNow() >= 2; })) << notifies();
    std::this_thread::sleep_for(400ms);
    const std::string calls = notifies();
    EXPECT_EQ(occurrences(calls, kNotice), 2u) << calls;
    EXPECT_NE(calls.find("<'noti_lock_s'>, <'noti_lock_user\\nnoti_lock_file_s'>"), std::string::npos) << calls;
    EXPECT_NE(calls.find("<'noti_unlock'>"), std::string::npos) << calls;
}

// The "action" button reaches the delegate as YES, a click on the notice or "normal" as NO;
// button notices leave the list after the notice time.
TEST_F(KQUserNotificationManagerTest, ButtonClicksReachTheDelegateAndTheNoticeLeaves) {
    auto& center = KQUserNotificationManager::defaultCenter();
    center.deliverMessageWithTitle("t", "s", "b", "close", "off");
    ASSERT_TRUE(waitFor([] { return shownNow() > 0; }));
    const std::string id = std::to_string(shownBefore + shownNow());
    server->emit("ActionInvoked", "us", "[<uint32 " + id + ">, <'action'>]");
    server->emit("ActionInvoked", "us", "[<uint32 " + id + ">, <'normal'>]");
    server->emit("ActionInvoked", "us", "[<uint32 " + id + ">, <'default'>]");
    ASSERT_TRUE(waitFor([&] { return delegate->yes == 1 && delegate->no == 2; }));
    ASSERT_TRUE(waitFor([] { return server->callsOf("CloseNotification").find("(uint64 ") != std::string::npos; }));
}

// A plain notice with auto-removal leaves after the notice time; one without it stays.
TEST_F(KQUserNotificationManagerTest, PlainNoticesLeaveOnlyWhenAsked) {
    auto& center = KQUserNotificationManager::defaultCenter();
    center.deliverMessageWithTitle(std::nullopt, "stays");
    ASSERT_TRUE(waitFor([] { return notifies().find("'stays'") != std::string::npos; }));
    std::this_thread::sleep_for(900ms);
    EXPECT_EQ(server->callsOf("CloseNotification").find("(uint64 "), std::string::npos);
    center.deliverMessageWithTitle(std::string("T"), "goes", true);
    ASSERT_TRUE(waitFor([] { return server->callsOf("CloseNotification").find("(uint64 ") != std::string::npos; }));
}

// A folder shared with the user is a notice at once, which leaves after the notice time; a
// lock event becomes a batched lock notice.
TEST_F(KQUserNotificationManagerTest, PushEventsBecomeNotices) {
    KQUserNotificationManager::installAsNoticeDelivery();
    auto& toast = KQToastManager::sharedManager();
    toast.toastTooltips(KQToolTipsDetail::tooltipsWithUser("lee", "Budget", 12));
    toast.toastTooltips(KQToolTipsDetail::tooltipsWithUser("lee", "Budget", 99));  // no notice
    ASSERT_TRUE(waitFor([] { return notifies().find("'IDS_SHARE_TOOLTIP_SHARED_PROPOSAL'") != std::string::npos; }));
    ASSERT_TRUE(waitFor([] { return server->callsOf("CloseNotification").find("(uint64 ") != std::string::npos; }));
    EXPECT_EQ(shownNow(), 1u);
}

// Uploads of another user join one summary: the first upload is shown at once, the summary is
// replaced at the next refresh while files keep coming and removed at the first quiet one.
TEST_F(KQUserNotificationManagerTest, TheUploadSummaryIsReplacedAndThenRemoved) {
    platform::Queue::setMainThreadToCurrent();
    KQToastManager toast(400ms);
    auto upload = [&](const std::string& name) {
        KQServerUpdateInfo info;
        info.syncType = 1;
        info.dest = "/Shared folder.localized/Team/" + name;
        toast.evaluateNotiWith(info);
    };
    upload("one.txt");
    upload("two.txt");
    upload("three.txt");
    auto pumpUntil = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < end) {
            platform::Queue::drainMain();
            std::this_thread::sleep_for(10ms);
        }
        return done();
    };
    ASSERT_TRUE(pumpUntil([] { return shownNow() == 1; }));
    EXPECT_NE(notifies().find("<'IDS_SHARE_TOOLTIP_FILE_ADD'>"), std::string::npos) << notifies();
    ASSERT_TRUE(pumpUntil([] { return shownNow() == 2; }));
    EXPECT_NE(notifies().find("<'IDS_SHARE_TOOLTIP_MORE_FILE_ADD'>"), std::string::npos) << notifies();
    // Two removals: the first notice at the refresh, the summary at the quiet one.
    ASSERT_TRUE(pumpUntil([] { return occurrences(server->callsOf("CloseNotification"), ">]") == 2; }))
        << server->callsOf("CloseNotification");
    EXPECT_EQ(shownNow(), 2u);
    EXPECT_FALSE(toast.getDisplayMessage());
}

// Names are cut to three quarters, again and again, until the text fits; the rest stays.
TEST(UserNotificationTextTest, NamesAreShortenedToFit) {
    // Without the application, texts measure 7 points a character.
    EXPECT_EQ(KQUserNotificationManager::getOmitString("a", 1), "...");
    EXPECT_EQ(KQUserNotificationManager::getOmitString("abcdefgh", 100), "abcdef...");
    EXPECT_EQ(KQUserNotificationManager::getOmitString("abcdefghijklmnop", 50), "abcdef...");  // 12, 9, 6
    const std::string text = "kim locked a-very-long-file-name-for-the-notice.xlsx and 2 more";
    const std::string name = "a-very-long-file-name-for-the-notice.xlsx";
    const std::string out = KQUserNotificationManager::adjustStringOmit(text, name, 226);
    EXPECT_EQ(out.rfind("kim locked ", 0), 0u) << out;
    EXPECT_NE(out.find("... and 2 more"), std::string::npos) << out;
    EXPECT_LE(KQUserNotificationManager::bodyWidth(out) - 3 * 7, 226.0) << out;
    EXPECT_EQ(KQUserNotificationManager::adjustStringOmit(text, name, 0), text);
    EXPECT_EQ(KQUserNotificationManager::adjustStringOmit(text, std::nullopt, 226), text);
    EXPECT_EQ(KQUserNotificationManager::adjustStringOmit("x" + std::string(60, 'y'), "x", 226), "x" + std::string(60, 'y'));
}

}  // namespace
