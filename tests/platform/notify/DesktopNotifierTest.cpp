/*
 * Tests DesktopNotifier over real D-Bus traffic on a private session bus. Two tests start a mock
 * notification server, post to it, compare the calls it logged and let it emit signals, while
 * Events collects the callbacks that arrive on the notifier's queue. The other two cover failures:
 * no server, a server that stays silent, an unreachable bus and a stopped notifier. Callbacks
 * arrive asynchronously, so the tests wait for them and read the results under the mutex of
 * Events.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/notify/DesktopNotifier.h"
#include "tests/support/NotificationServer.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using namespace platform;
using namespace std::chrono_literals;
using plexo::test::ChildProcess;
using plexo::test::TempDir;
using plexo::test::MockNotificationServer;
using plexo::test::PrivateSessionBus;
using plexo::test::kNotificationWait;

namespace {

// Records what the notifier reports. The callbacks write while the test's own thread reads, so
// every access to the vectors and the counter needs the mutex.
struct Events {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, std::string>> actions;
    std::vector<std::pair<uint32_t, uint32_t>> closes;
    // Number of callbacks that ran while some other queue, or none, was current; the tests expect
    // zero at the end.
    int offQueue = 0;

    // The queue is only compared with the current one here; delivery on it is up to the notifier,
    // which got it in create().
    DesktopNotifier::Handlers handlers(const std::shared_ptr<Queue>& queue) {
        DesktopNotifier::Handlers h;
        h.actionInvoked = [this, queue](uint32_t id, const std::string& key) {
            std::lock_guard<std::mutex> lock(mutex);
            if (Queue::current() != queue) ++offQueue;
            actions.emplace_back(id, key);
            cv.notify_all();
        };
        h.closed = [this, queue](uint32_t id, uint32_t reason) {
            std::lock_guard<std::mutex> lock(mutex);
            if (Queue::current() != queue) ++offQueue;
            closes.emplace_back(id, reason);
            cv.notify_all();
        };
        return h;
    }
    // The predicate runs with the mutex held: it may read the fields directly but must not lock
    // again. Returns false if it still does not hold after kNotificationWait.
    template <typename P>
    bool waitFor(P p) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, kNotificationWait, p);
    }
};

// Sets a value for each argument of the Notify call. The first test spells these values out in its
// expected text, so a change here needs the same change there.
DesktopNotifier::Notification sample() {
    DesktopNotifier::Notification n;
    n.appName = "PlexoDrive";
    n.title = "Upload finished";
    n.body = "3 files are now in the drive";
    n.icon = "folder-remote";
    n.soundName = "complete";
    n.actions = {{"default", "Show"}, {"open-folder", "Open folder"}};
    n.expireTimeout = 8000;
    return n;
}

}  // namespace

TEST(DesktopNotifier, PostsAndClosesThroughTheNotificationServer) {
    // The server and the notifier need the bus, so it is created first and, as the first local,
    // destroyed last.
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.ready());
    TempDir dir;
    MockNotificationServer server(dir);
    ASSERT_TRUE(server.ready()) << "dbusmock did not take the notification name";

    auto queue = Queue::create("test.notify");
    Error error;
    auto notifier = DesktopNotifier::create({}, queue, &error);
    ASSERT_TRUE(notifier) << error.description();
    Events events;
    notifier->setHandlers(events.handlers(queue));

    auto caps = notifier->capabilities(&error);
    ASSERT_TRUE(caps) << error.description();
    EXPECT_NE(std::find(caps->begin(), caps->end(), "body"), caps->end());

    uint32_t id = notifier->post(sample(), &error);
    // Zero is the failure value of post(), which is why the tests check for an id above it before
    // they go on.
    ASSERT_GT(id, 0u) << error.description();
    std::string calls = server.callsOf("Notify");
    // The arguments in the order of the D-Bus call: application, replaced id (0 for a new
    // notification), icon, title, body, actions, hints and expiry in milliseconds. The actions are
    // flattened to key, label, key, label.
    EXPECT_NE(calls.find("[<'PlexoDrive'>, <uint32 0>, <'folder-remote'>, <'Upload finished'>, "
                         "<'3 files are now in the drive'>, <['default', 'Show', 'open-folder', 'Open folder']>, "
                         "<{'sound-name': <'complete'>}>, <8000>]"),
              std::string::npos)
        << calls;

    // A replacement carries the id; a bare notification sends no hints and no actions.
    DesktopNotifier::Notification bare;
    bare.appName = "PlexoDrive";
    bare.title = "Syncing";
    // Naming an existing id asks the server to replace that notification, so post() has to return
    // the same id again.
    bare.replacesId = id;
    EXPECT_EQ(notifier->post(bare, &error), id) << error.description();
    calls = server.callsOf("Notify");
    // The empty lists still carry their D-Bus types, as and a{sv}. An expiry of -1 leaves the time
    // to the server.
    EXPECT_NE(calls.find("[<'PlexoDrive'>, <uint32 " + std::to_string(id) +
                         ">, <''>, <'Syncing'>, <''>, <@as []>, <@a{sv} {}>, <-1>]"),
              std::string::npos)
        << calls;

    uint32_t second = notifier->post(sample(), &error);
    ASSERT_GT(second, id);
    ASSERT_TRUE(notifier->close(second, &error)) << error.description();
    EXPECT_NE(server.callsOf("CloseNotification").find("[<" + std::to_string(second) + ">]"), std::string::npos);
    // The closing comes back as a signal after close() has returned, so it has to be waited for.
    ASSERT_TRUE(events.waitFor([&] { return !events.closes.empty(); }));
    std::lock_guard<std::mutex> lock(events.mutex);
    // The second notification must be the first one reported closed, so the replacement above must
    // not have counted as a closing.
    EXPECT_EQ(events.closes[0].first, second);
    EXPECT_EQ(events.offQueue, 0);
}

TEST(DesktopNotifier, DeliversActionsAndClosingsOfItsOwnNotificationsOnTheQueue) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.ready());
    TempDir dir;
    MockNotificationServer server(dir);
    ASSERT_TRUE(server.ready());

    auto queue = Queue::create("test.notify.signals");
    Error error;
    auto notifier = DesktopNotifier::create({}, queue, &error);
    ASSERT_TRUE(notifier) << error.description();
    Events events;
    notifier->setHandlers(events.handlers(queue));
    uint32_t id = notifier->post(sample(), &error);
    ASSERT_GT(id, 0u) << error.description();
    std::string sid = std::to_string(id);

    // Signals about notifications of other programs are not ours; the server keeps the order,
    // so once ours arrived the foreign one would have been there before it.
    server.emit("ActionInvoked", "us", "[<uint32 4242>, <'default'>]");
    server.emit("ActionInvoked", "us", "[<uint32 " + sid + ">, <'open-folder'>]");
    ASSERT_TRUE(events.waitFor([&] { return !events.actions.empty(); }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        // Exactly one entry shows that the foreign signal, which was emitted earlier, was dropped
        // and not merely late.
        ASSERT_EQ(events.actions.size(), 1u);
        EXPECT_EQ(events.actions[0], std::make_pair(id, std::string("open-folder")));
    }

    // Pairs the reason number sent over D-Bus with the enumerator expected for it. The check below
    // casts the enumerator back, so its value must be the number the handler receives.
    const std::pair<uint32_t, DesktopNotifier::CloseReason> reasons[] = {
        {2, DesktopNotifier::CloseReason::Dismissed}, {1, DesktopNotifier::CloseReason::Expired}};
    for (const auto& [raw, reason] : reasons) {
        SCOPED_TRACE(raw);
        uint32_t nid = notifier->post(sample(), &error);
        ASSERT_GT(nid, 0u) << error.description();
        // Counts in a short locked scope before the signal is emitted. Counting later could miss
        // the new event, and holding the lock any longer would block the callback that adds it.
        size_t before = [&] {
            std::lock_guard<std::mutex> lock(events.mutex);
            return events.closes.size();
        }();
        server.emit("NotificationClosed", "uu", "[<uint32 " + std::to_string(nid) + ">, <uint32 " + std::to_string(raw) + ">]");
        ASSERT_TRUE(events.waitFor([&] { return events.closes.size() > before; }));
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.closes.back(), std::make_pair(nid, static_cast<uint32_t>(reason)));
    }

    // After its closing a notification's signals are no longer delivered.
    server.emit("NotificationClosed", "uu", "[<uint32 " + sid + ">, <uint32 2>]");
    // Two closings came from the loop; the first notification, open until now, makes the third.
    ASSERT_TRUE(events.waitFor([&] { return events.closes.size() == 3; }));
    server.emit("ActionInvoked", "us", "[<uint32 " + sid + ">, <'default'>]");
    // A dropped signal cannot be waited for, so an action on a fresh notification follows it as a
    // marker. If the closed one had been delivered, it would stand at actions[1] in place of this
    // one.
    uint32_t last = notifier->post(sample(), &error);
    server.emit("ActionInvoked", "us", "[<uint32 " + std::to_string(last) + ">, <'default'>]");
    ASSERT_TRUE(events.waitFor([&] { return events.actions.size() == 2; }));
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.actions[1], std::make_pair(last, std::string("default")));
    EXPECT_EQ(events.offQueue, 0);
}

TEST(DesktopNotifier, WithoutAServerCallsFailWithAClearErrorInsteadOfHanging) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.ready());
    // The bus is running, but nothing owns the notification name. No handlers are set, so no queue
    // is needed.
    auto notifier = DesktopNotifier::create({}, nullptr);
    ASSERT_TRUE(notifier);
    Error error;
    EXPECT_EQ(notifier->post(sample(), &error), 0u);
    EXPECT_TRUE(error.is(NotifyError::kDomain, NotifyError::NoServer)) << error.description();
    // The error also keeps the name of the D-Bus error behind it; ServiceUnknown is the bus's
    // answer for a name without an owner.
    EXPECT_EQ(error.info(NotifyError::kDBusErrorNameKey).value_or(""), "org.freedesktop.DBus.Error.ServiceUnknown");
    EXPECT_FALSE(notifier->capabilities(&error));
    EXPECT_TRUE(error.is(NotifyError::kDomain, NotifyError::NoServer));

    // A server that owns the name but never answers runs into the call time-out.
    TempDir dir;
    // The script takes the name and then only sleeps. It runs no main loop, so calls reach it but
    // get no answer.
    ChildProcess silent({"/usr/bin/python3", "-c",
                         "import dbus, time\n"
                         "bus = dbus.SessionBus()\n"
                         "bus.request_name('org.freedesktop.Notifications')\n"
                         "time.sleep(120)\n"},
                        (dir.path() / "silent.log").string());
    // Without this wait the call could come before the script owns the name, and fail for want of
    // a server instead of timing out.
    ASSERT_TRUE(PrivateSessionBus::waitForName(plexo::test::kNotificationService));
    DesktopNotifier::Options options;
    // Both calls below use up the whole time-out, so this part takes about one second.
    options.callTimeout = 500ms;
    auto impatient = DesktopNotifier::create(options, nullptr, &error);
    ASSERT_TRUE(impatient) << error.description();
    EXPECT_EQ(impatient->post(sample(), &error), 0u);
    EXPECT_TRUE(error.is(NotifyError::kDomain, NotifyError::TimedOut)) << error.description();
    EXPECT_FALSE(impatient->close(1, &error));
    EXPECT_TRUE(error.is(NotifyError::kDomain, NotifyError::TimedOut)) << error.description();
}

TEST(DesktopNotifier, UnreachableBusAndStoppedNotifierAreErrors) {
    TempDir dir;
    DesktopNotifier::Options options;
    // The directory is new and holds no socket, so connecting fails; create() itself has to report
    // that, not the first call.
    options.busAddress = "unix:path=" + (dir.path() / "no-bus-here").string();
    Error error;
    EXPECT_FALSE(DesktopNotifier::create(options, nullptr, &error));
    EXPECT_TRUE(error.is(NotifyError::kDomain, NotifyError::BusUnavailable)) << error.description();

    PrivateSessionBus bus;
    ASSERT_TRUE(bus.ready());
    options.busAddress = bus.address();
    auto notifier = DesktopNotifier::create(options, nullptr, &error);
    ASSERT_TRUE(notifier) << error.description();
    notifier->stop();
    // A second stop() must do no harm, and the stopped object must still answer calls with an
    // error.
    notifier->stop();
    EXPECT_EQ(notifier->post(sample(), &error), 0u);
    EXPECT_TRUE(error.is(NotifyError::kDomain, NotifyError::Stopped)) << error.description();
}
