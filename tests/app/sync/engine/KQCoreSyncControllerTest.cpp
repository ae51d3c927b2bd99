// The sync controller's pass lifecycle against the emulator, the user's real database and a
// sync root in a temporary home: the restart timer, stop-then-start, the last-sync time and the
// logout teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/KQJobInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/KQCoreSyncManager.h"
#include "app/sync/engine/SessionServices.h"
#include "app/sync/engine/SyncPassLine.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/ControllerTiming.h"
#include "tests/support/PassLineTimers.h"
#include "tests/support/SignedInFixture.h"
#include "tests/support/ServerJobRecorder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Upper limit for one wait. A condition that holds earlier ends the wait at once, so only a
// failing test takes this long.
constexpr auto kBound = 20s;

// Runs the main queue until the test holds or the bound passes.
bool pumpUntil(const std::function<bool()>& done, Clock::duration bound = kBound) {
    // Controller work posted to the main queue runs only while someone drains it, and here that is
    // the test thread. Each round drains first and checks afterwards, so the check sees what the
    // drained blocks did.
    auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        platform::Queue::drainMain();
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One more drain and check, so that something finished during the last sleep still counts.
    platform::Queue::drainMain();
    return done();
}

void pumpFor(Clock::duration duration) {
    // The condition never holds, so this pumps for the full time. It is used to show that nothing
    // more happens, such as a late second pass.
    pumpUntil([] { return false; }, duration);
}

// Counts one notification (and the menu states it carries) on the thread it arrives on.
class NotificationCount {
public:
    explicit NotificationCount(const std::string& name) {
        // The observer captures this, so the object must stay where it is until the destructor
        // removes the token.
        token_ = platform::NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const platform::Notification& n) {
            std::lock_guard lock(mutex_);
            ++count_;
            // A notification without a menu state raises the count but adds no state, so the two
            // can differ.
            auto it = n.userInfo.find(KQCoreSyncController::kProgressStateKey);
            if (it != n.userInfo.end()) states_.push_back(it->second.intValue());
        });
    }
    ~NotificationCount() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Returns a copy, since another notification may arrive as soon as the lock is released.
    std::vector<int64_t> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }

private:
    // Mutable because the const getters lock it too.
    mutable std::mutex mutex_;
    int count_ = 0;
    std::vector<int64_t> states_;
    platform::NotificationCenter::ObserverToken token_ = 0;
};

// The line the controller's passes run in, with its timers seen; the controller is made around
// it before anything else makes one.
struct TestPassLine {
    // Has to stay declared before line: members are initialised in declaration order, and line
    // calls timers.maker().
    plexo::test::PassLineTimers timers;
    std::shared_ptr<SyncPassLine> line = std::make_shared<SyncPassLine>(timers.maker());
};
// The first call creates the controller around this line and later calls return the same one. It
// must come before the first use of sharedInstance, or the controller's passes would run in a line
// the tests can't see.
TestPassLine& testPassLine() {
    static TestPassLine* made = [] {
        auto* made = new TestPassLine;  // lives for the process, as the controller does
        KQCoreSyncController::makeShared({}, made->line);
        return made;
    }();
    return *made;
}
SyncPassLine& passLine() { return *testPassLine().line; }
// Running means waiting to add a pass: the timer ends once it has added one, given up or found
// nothing to start.
bool restartTimerRunning() { return testPassLine().timers.running(SyncPassLine::Timer::Restart); }
bool taskTimerRunning() { return testPassLine().timers.running(SyncPassLine::Timer::TaskCount); }

// An operation in the pass queue that stands for a pass: it ends once released (or, with
// honoursStop, once the engine is stopped), whatever the queue asks.
struct StandInPass {
    // The flags are shared with the operation, which may still be running when this object goes
    // out of scope.
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);
    void add(bool honoursStop, std::function<void()> atEnd = {}) {
        // Captures copies of the shared flags instead of this, for the same reason.
        passLine().queue().addOperationWithBlock([release = release, ended = ended, started = started, honoursStop, atEnd] {
            started->store(true);
            // Even a pass that nobody releases ends after a minute, so a failing test can't block
            // the queue's thread for good.
            auto end = Clock::now() + 60s;
            while (!release->load() && Clock::now() < end) {
                // Stands for a pass that cooperates with a stop. Without honoursStop the operation
                // behaves like a stuck one, which the give-up and logout tests need.
                if (honoursStop && KQCoreSyncController::sharedInstance().isSyncEngineStoped()) break;
                std::this_thread::sleep_for(2ms);
            }
            // Runs before ended is set, so whoever sees ended can rely on atEnd being finished.
            if (atEnd) atEnd();
            ended->store(true);
        });
        // Running before anything cancels it: a cancelled operation that has not started never runs.
        auto end = Clock::now() + kBound;
        while (!started->load() && Clock::now() < end) std::this_thread::sleep_for(1ms);
    }
};

// False both for a missing database manager and for a closed database.
bool databaseOpen() {
    auto db = KQSyncDataBaseMgr::shareManager().getDBMgr();
    return db && db->dbIsOpen();
}

// Runs the real controller with short timers and a login status the test can switch. The
// controller, its pass line and the settings are shared by all tests of the process, so each test
// must leave the line free and the timers stopped.
class KQCoreSyncControllerTest : public plexo::test::SignedInFixture {
public:
    void SetUp() override {
        // Comes first, so that the controller is already tied to the observed line when the base
        // class sets up the session.
        testPassLine();
        SignedInFixture::SetUp();
        if (HasFatalFailure()) return;
        // The user's settings file, where the sync root and the base-time flag live.
        std::filesystem::create_directories(std::filesystem::path(KQPreferences::userConfigPath()).parent_path());
        // An empty settings file, so no sync root or base-time flag from before is read.
        ASSERT_TRUE(platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                                      platform::Value(platform::Value::Dictionary{})));
        KQPreferences::setUrlFormatRootDirectory(syncRoot);
        // Reads the root back, since a root that wasn't accepted would make the start tests fail
        // for the wrong reason.
        ASSERT_EQ(KQPreferences::getLocationSyncRootPath(), syncRoot);
        KQCoreSyncController::Timing timing;
        // With a limit of 6 the restart timer gives up after about 120 ms (6 ticks of 20 ms). The
        // waits below are far longer, so a logout that runs into one shows up in the time checks.
        timing.restartTick = 20ms;
        timing.restartTickLimit = 6;
        timing.taskTick = 20ms;
        timing.loginStatusWait = 2s;
        timing.lockWait = 10s;
        timing.passEndWait = 10s;
        plexo::test::setControllerTiming(timing);
        // The provider reads the atomic on each call, so a test changes the status by assigning to
        // loginStatus, whichever thread asks.
        SessionServices::setLoginStatusProvider([this] { return loginStatus.load(); });
        controller().init();
        addSyncedFolder("/My Drive.localized", "/My Drive.localized", 0);
        // The counters belong to a process-wide manager and could still hold an earlier test's
        // jobs.
        KQCoreSyncManager::defaultManager().resetSyncCount();
    }
    void TearDown() override {
        auto& c = controller();
        // false asks for the stop without a new pass, so number and root don't matter.
        c.stopOperationQueueAndaddNewOp(false, 0, std::nullopt);
        c.stopSyncTask();
        // The line must be free and the timer gone before logout and the removal of the home; a
        // pass still running would work on files and a database that are disappearing.
        EXPECT_TRUE(pumpUntil([] { return passLine().isFree(); }));
        EXPECT_TRUE(pumpUntil([] { return !restartTimerRunning(); }));
        // The log-out action and the two hooks below may capture a test's local variables, which
        // no longer exist. They are removed before logout so it can't call them.
        SessionServices::setLogOutAction({});
        SessionServices::setMainMenuRefresher({});
        KQCoreSyncController::setUserNotificationClearer({});
        c.logout();
        // Captures this fixture, so it is dropped before the fixture is destroyed, but only after
        // logout, which may still ask for the status.
        SessionServices::setLoginStatusProvider({});
        plexo::test::clearControllerTiming();
        SignedInFixture::TearDown();
        // Settings written during the test reach this test's home, not the next one's.
        platform::UserDefaults::standard().synchronize();
    }

    static KQCoreSyncController& controller() { return KQCoreSyncController::sharedInstance(); }
    // The names of the operations in the pass queue.
    static std::vector<std::string> passNames() {
        std::vector<std::string> names;
        // An operation is listed from the time it is added until it has ended, so a running pass
        // is included.
        for (const auto& op : passLine().queue().operations()) names.push_back(op->name());
        return names;
    }
    // The odd spelling belongs to the operation's name; tests compare it letter by letter.
    static std::string passName(int64_t number) { return "Opration" + std::to_string(number); }
    // nullopt means no time is stored, while 0.0 is a stored time that was reset. The give-up test
    // checks for the latter.
    std::optional<double> lastSyncTime() const {
        auto t = db->getLastSyncTime();
        if (!t) return std::nullopt;
        return t->timeIntervalSince1970();
    }

    // 2 is signed in, 1 a session kept while offline, 0 not signed in. Only 2 lets a pass start.
    std::atomic<int> loginStatus{2};
};

// A sign-in goes through the restart timer, which adds the pass on one of its ticks. Launch
// numbers show that exactly one launch happened.
TEST_F(KQCoreSyncControllerTest, SignInStartsExactlyOnePassThroughTheRestartTimer) {
    NotificationCount failed(KQCoreSyncController::kSyncStopOperationFailedNotification);
    NotificationCount states(KQCoreSyncController::kSyncStateChangedNotification);
    // The number taken here is the last one before the launch's.
    int64_t before = passLine().takeLaunchNumber();
    controller().processAfterLoginFinish();
    EXPECT_EQ(KQSyncDataBaseMgr::shareManager().timeInterval(), KQCoreSyncController::kSyncingDBTimeInterval);
    ASSERT_TRUE(pumpUntil([] { return !passNames().empty(); }))
        << "no pass was added; ticks " << passLine().waitTicks() << ", timer "
        << (restartTimerRunning() ? "armed" : "none");
    // If before is 7, the pass must be number 8 and the next number taken 9. A second launch would
    // have used up 9 already.
    EXPECT_EQ(passNames(), std::vector<std::string>{passName(before + 1)});
    EXPECT_FALSE(passLine().isFree());
    // The timer has to stop after adding the pass, otherwise a later tick could add another.
    EXPECT_TRUE(pumpUntil([] { return !restartTimerRunning(); })) << "the restart timer outlived the added pass";
    // One launch took one number.
    EXPECT_EQ(passLine().takeLaunchNumber(), before + 2);
    // The launch took the server's time for the pass.
    EXPECT_TRUE(controller().startSyncBasetime());
    // Many ticks later still one pass, and the task-count timer runs.
    pumpFor(200ms);
    // 200 ms is about ten ticks, enough for a second pass to appear if the timer were still armed.
    EXPECT_EQ(passNames().size(), 1u);
    EXPECT_TRUE(taskTimerRunning());
    EXPECT_EQ(failed.count(), 0);
    // The pass itself ran: it posted its start states once.
    auto posted = states.states();
    // Other states may be posted as well; only the start state must appear exactly once.
    EXPECT_EQ(std::count(posted.begin(), posted.end(), KQCoreSyncEngine::kSyncStateStarted), 1);
}

// Follows one job from the controller through a recording sink into the engine's queue, then
// checks that stopping empties the queue.
TEST_F(KQCoreSyncControllerTest, JobsHandedOverReachTheEnginesIntake) {
    auto& engine = controller().syncEngine();
    // The engine is marked started by hand. No pass runs, so nothing takes the job away before the
    // test looks at it.
    engine.markPassStarted();
    auto job = KQJobInfo::make();
    job->setLocalPath(root(KQCommonDef::kPersonalRootName) + "/a.txt");
    job->setEventType(kKQChangeEventLocalAdd);
    job->setSyncType(kKQSyncTargetPersonal);
    {
        // A sink put in front of the engine's sees the job and hands it on once.
        plexo::test::ServerJobRecorder recorder;
        controller().addJobToSyncEngine(job);
        // Shared pointers compare by address, so this is the very job handed in and not an equal
        // copy.
        EXPECT_EQ(recorder.takeJobs(), std::vector<std::shared_ptr<KQJobInfo>>{job});
    }
    // Taking a look leaves the job queued; it has to be removed explicitly on the next line.
    EXPECT_EQ(engine.getJobFromQueue(), job);
    engine.removeObjectFromJobQueue(job);
    EXPECT_FALSE(engine.hasQueuedJob()) << "taken in once";
    engine.enqueueForSyncJob(job);
    ASSERT_TRUE(engine.hasQueuedJob());
    // The job put back above is still waiting, and stopping has to discard it instead of leaving
    // it for the next pass.
    controller().stopSyncTask();
    EXPECT_FALSE(engine.hasQueuedJob());
}

TEST_F(KQCoreSyncControllerTest, NotSignedInAddsNoPassAndDropsTheTimer) {
    loginStatus = 1;  // session kept while offline
    // true asks for a new pass after the stop, with 41 as its number. The request is valid in
    // itself, so only the login status can prevent the pass.
    controller().stopOperationQueueAndaddNewOp(true, 41, syncRoot);
    EXPECT_TRUE(pumpUntil([] { return !restartTimerRunning(); }));
    // Five further ticks' worth of time, to catch a pass added late.
    pumpFor(100ms);
    EXPECT_TRUE(passNames().empty());
}

// Each case calls startSyncWithSelectedPaths and compares the posted menu states and whether a
// pass with the next launch number appears.
TEST_F(KQCoreSyncControllerTest, NewSelectionStartsAPassOnlyForAValidRoot) {
    struct Case {
        const char* name;
        int login;
        bool validRoot;
        // The states the controller posts itself, in order; what the engine posts afterwards is
        // not listed.
        std::vector<int64_t> states;
        bool pass;
    };
    const Case cases[] = {
        {"valid root", 2, true, {KQCoreSyncController::kSyncStateSyncing}, true},
        {"invalid root", 2, false, {KQCoreSyncController::kSyncStateSyncing, KQCoreSyncController::kSyncStateInvalidRoot}, false},
        {"not signed in", 0, true, {}, false},
    };
    // The folder does exist, so its refusal as a sync root isn't caused by a missing directory.
    auto otherRoot = (home.home() / "Elsewhere").string();
    std::filesystem::create_directories(otherRoot);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so states of the previous one don't count.
        NotificationCount states(KQCoreSyncController::kSyncStateChangedNotification);
        loginStatus = c.login;
        KQPreferences::setUrlFormatRootDirectory(c.validRoot ? syncRoot : otherRoot);
        int64_t before = passLine().takeLaunchNumber();
        std::atomic<bool> done{false};
        // Runs on its own thread because the login status is read on the main queue, which this
        // thread has to keep draining. Called directly, it would wait for a queue that nobody
        // serves.
        std::thread preferences([&] {
            controller().startSyncWithSelectedPaths({nlohmann::json{{"fullPath", "/My Drive.localized"}}}, {});
            done = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
        preferences.join();
        if (c.pass) {
            EXPECT_TRUE(pumpUntil([&] { return passNames() == std::vector<std::string>{passName(before + 1)}; }));
            EXPECT_TRUE(taskTimerRunning());
        } else {
            // Gives a wrongly started pass time to show up before checking that no number was
            // taken.
            pumpFor(100ms);
            // No launch took a number.
            EXPECT_EQ(passLine().takeLaunchNumber(), before + 1);
            EXPECT_TRUE(passNames().empty());
        }
        pumpFor(20ms);
        auto posted = states.states();
        // The engine's own pass states may follow the controller's.
        posted.resize(std::min(posted.size(), c.states.size()));
        EXPECT_EQ(posted, c.states);
        controller().stopSyncTask();
        // The next case needs an empty line, or its pass would have to wait for this one.
        ASSERT_TRUE(pumpUntil([] { return passLine().isFree(); }));
    }
    loginStatus = 2;
    KQPreferences::setUrlFormatRootDirectory(syncRoot);
}

// Two passes must never overlap: the restart timer keeps ticking and stopping until the old
// operation has left the queue, and only then adds the newest request.
TEST_F(KQCoreSyncControllerTest, StartsTheNextPassOnlyOnceTheOldOneReallyEnded) {
    StandInPass old;
    // Ignores the stop, so the test alone decides when the old pass ends.
    old.add(false);
    controller().stopOperationQueueAndaddNewOp(true, 51, syncRoot);
    // A newer request replaces the waiting one: only its number is used.
    controller().stopOperationQueueAndaddNewOp(true, 52, syncRoot);
    // Three of the six allowed ticks: the timer is clearly waiting but hasn't given up.
    ASSERT_TRUE(pumpUntil([] { return passLine().waitTicks() >= 3; }));
    EXPECT_FALSE(old.ended->load());
    EXPECT_TRUE(controller().isSyncEngineStoped());  // every waiting tick stops again
    for (const auto& name : passNames()) EXPECT_NE(name, passName(52));
    old.release->store(true);
    // Comparing the whole list also shows that the replaced request 51 didn't get a pass.
    ASSERT_TRUE(pumpUntil([] { return passNames() == std::vector<std::string>{passName(52)}; })) << passNames().size();
    // The tick that added the pass then drops its timer and zeroes the counter.
    EXPECT_TRUE(pumpUntil([] { return !restartTimerRunning() && passLine().waitTicks() == 0; }));
}

// A pass that never ends uses up the tick limit. The controller then reports the failure once,
// clears its state and forgets the request, but accepts a later one.
TEST_F(KQCoreSyncControllerTest, GivesUpAfterTheNamedTicksAndAStartLaterWorks) {
    NotificationCount failed(KQCoreSyncController::kSyncStopOperationFailedNotification);
    // A time other than zero, so that the 0.0 below can only come from the give-up.
    ASSERT_TRUE(db->setLastSyncTime(platform::Date(1700000000.0), false));
    controller().timerLaunch();
    ASSERT_TRUE(taskTimerRunning());
    StandInPass stuck;  // ignores the stop flag
    stuck.add(false);
    controller().stopOperationQueueAndaddNewOp(true, 61, syncRoot);
    ASSERT_TRUE(pumpUntil([] { return !restartTimerRunning(); })) << "the restart timer never gave up";
    pumpFor(150ms);
    // Giving up is reported once at the end, unlike the wait for a database, which reports on
    // every tick.
    EXPECT_EQ(failed.count(), 1);
    // The stored time is set back to zero, not left at the old value.
    EXPECT_EQ(lastSyncTime(), 0.0);
    EXPECT_FALSE(KQPreferences::getBaseTimeIsNeedClear());
    // Zeroed so that request 62 below has its full number of ticks and doesn't fail at once.
    EXPECT_EQ(passLine().waitTicks(), 0);
    EXPECT_FALSE(taskTimerRunning());
    stuck.release->store(true);
    // ended is set inside the block, a moment before the queue lets go of the operation, so both
    // have to be awaited.
    ASSERT_TRUE(pumpUntil([&] { return stuck.ended->load() && passLine().queue().operationCount() == 0; }));
    pumpFor(100ms);
    // Request 61 is gone for good; a free line must not bring it back.
    EXPECT_TRUE(passNames().empty()) << "a pass started after the timer gave up";

    controller().stopOperationQueueAndaddNewOp(true, 62, syncRoot);
    EXPECT_TRUE(pumpUntil([] { return passNames() == std::vector<std::string>{passName(62)}; }));
    EXPECT_EQ(failed.count(), 1);
}

// Without a database no pass may start. The timer goes on waiting and keeps the request, so the
// pass begins as soon as the database is there.
TEST_F(KQCoreSyncControllerTest, WaitsForTheDatabaseAndReportsEveryTick) {
    NotificationCount failed(KQCoreSyncController::kSyncStopOperationFailedNotification);
    KQSyncDataBaseMgr::clear();
    controller().stopOperationQueueAndaddNewOp(true, 71, syncRoot);
    // Two reports while nothing else happens show that they come with the ticks and not once at
    // the end.
    ASSERT_TRUE(pumpUntil([&] { return failed.count() >= 2; }));
    EXPECT_TRUE(passNames().empty());
    EXPECT_TRUE(restartTimerRunning());
    // Opens the database for the same user and stores the new handle in the fixture, because the
    // old one belongs to the database dropped above.
    db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("user") + kUser, std::string(kUser));
    ASSERT_TRUE(db);
    EXPECT_TRUE(pumpUntil([] { return passNames() == std::vector<std::string>{passName(71)}; }));
}

// At the end of a pass the server time taken at its launch becomes the last-sync time, provided
// there is one and the engine wasn't stopped.
TEST_F(KQCoreSyncControllerTest, LastSyncTimeIsTheLaunchTimeServerTimeWhenEveryTaskFinished) {
    constexpr double kStored = 1600000000.0;
    constexpr double kLaunch = 1700000123.0;
    struct Case {
        const char* name;
        // Empty stands for a launch that got no server time.
        std::optional<double> launchTime;
        bool engineStopped;
        double expected;
    };
    const Case cases[] = {
        {"saved", kLaunch, false, kLaunch},
        // Without a launch-time server time nothing is saved (asking now would skip changes
        // made during the pass).
        {"no launch time", std::nullopt, false, kStored},
        {"engine stopped", kLaunch, true, kStored},
    };
    auto& engine = controller().syncEngine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case; otherwise the value saved by the first case would still be
        // there and the other two would compare with the wrong time.
        ASSERT_TRUE(db->setLastSyncTime(platform::Date(kStored), false));
        controller().setStartSyncBasetime(c.launchTime ? std::optional(platform::Date(*c.launchTime)) : std::nullopt);
        // The else branch joins its two calls with a comma, so both belong to it. A third call
        // must be joined the same way or the branches need braces.
        if (c.engineStopped)
            engine.markStopped();
        else
            engine.markPassStarted(), engine.markReady();
        // Called directly, with no pass running, so the launch time and the engine's state are the
        // only inputs that change.
        controller().syncTaskAllCompleted();
        EXPECT_EQ(lastSyncTime(), c.expected);
    }
    engine.markStopped();
}

// Pausing and resuming with no jobs left must not wait for a job to end: the resume itself
// finishes the sync, saves the time and refreshes the menu.
TEST_F(KQCoreSyncControllerTest, ResumeWithNothingOutstandingFinishesAtOnce) {
    NotificationCount states(KQCoreSyncController::kSyncStateChangedNotification);
    std::atomic<long> refreshes{0};
    SessionServices::setMainMenuRefresher([&](long total, long finish) {
        // With nothing outstanding the menu must be told that as many tasks are finished as there
        // are in total.
        EXPECT_EQ(total, finish);
        ++refreshes;
    });
    constexpr double kLaunch = 1700000456.0;
    controller().setStartSyncBasetime(platform::Date(kLaunch));
    auto& engine = controller().syncEngine();
    engine.markPassStarted();
    engine.markReady();
    controller().pauseSyncTask(true);
    // A pause counts as an existing task even with an empty queue, so this turns false only after
    // the resume.
    EXPECT_TRUE(controller().isExistSyncTask());  // paused
    controller().pauseSyncTask(false);
    ASSERT_TRUE(pumpUntil([&] {
        auto s = states.states();
        // Looks at the last state only, since the pause and resume may post others before it.
        return !s.empty() && s.back() == KQCoreSyncController::kSyncStateFinished;
    }));
    EXPECT_EQ(lastSyncTime(), kLaunch);
    // Awaited separately, because the menu refresh may arrive later than the finished state.
    EXPECT_TRUE(pumpUntil([&] { return refreshes.load() > 0; }));
    EXPECT_FALSE(controller().isExistSyncTask());
    engine.markStopped();
}

// The steps write down what they find when they run, so the list proves both the order and the
// state at each step: session first, then the end of the pass, then the notices after the database
// is closed.
TEST_F(KQCoreSyncControllerTest, LogoutTearsDownInOrder) {
    std::mutex mutex;
    std::vector<std::string> steps;
    // Needs the lock because the end of the pass is recorded on the queue's thread and the other
    // steps elsewhere.
    auto record = [&](std::string step) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
    };
    SessionServices::setLogOutAction([&] {
        record(std::string("session signed out") + (controller().isSyncEngineStoped() ? " after stop" : " before stop"));
    });
    KQCoreSyncController::setUserNotificationClearer([&] {
        // Adds " with database" only if it is still open; the expected plain text therefore shows
        // it was closed earlier.
        record(std::string("notices cleared") + (databaseOpen() ? " with database" : ""));
    });
    controller().setAdminFilterList(std::vector<std::string>{"exe"});
    controller().timerLaunch();
    // Without this the engine could count as stopped already, and "before stop" would say nothing
    // about the order.
    controller().syncEngine().markPassStarted();
    StandInPass pass;
    // This pass ends only once the engine is stopped, so its step shows that logout stopped it and
    // waited.
    pass.add(true, [&] {
        record(std::string("pass ended") + (databaseOpen() ? " with database" : ""));
    });
    ASSERT_TRUE(pass.started->load());

    auto started = Clock::now();
    controller().logout();
    // As long as the controller's own limit for a pass to end. Staying below it means logout saw
    // the pass finish and didn't run into the limit.
    EXPECT_LT(Clock::now() - started, 10s);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(steps, (std::vector<std::string>{"session signed out before stop", "pass ended with database", "notices cleared"}));
    }
    EXPECT_TRUE(controller().isSyncEngineStoped());
    EXPECT_FALSE(databaseOpen());
    // Sign-in switches the database to the syncing interval; logout has to switch it back.
    EXPECT_EQ(KQSyncDataBaseMgr::shareManager().timeInterval(), KQCoreSyncController::kIdleDBTimeInterval);
    EXPECT_FALSE(taskTimerRunning());
    // The restart timer only waited for the old pass: it ends without adding one.
    EXPECT_TRUE(pumpUntil([] { return !restartTimerRunning(); }));
    pumpFor(100ms);
    EXPECT_TRUE(passNames().empty());
}

// The same order with a real pass: the notice clearer serves as a probe that looks at the pass
// line and the database in the middle of the logout.
TEST_F(KQCoreSyncControllerTest, LogoutDuringARealPassClosesTheDatabaseOnlyAfterThePassIsGone) {
    controller().processAfterLoginFinish();
    // Waits until the pass is queued and the engine ready, so that logout meets a pass in progress
    // and not one about to begin.
    ASSERT_TRUE(pumpUntil([] { return !passNames().empty() && controller().isReadyForSync(); }));
    // Both start with the failing value, so the test also fails if the clearer is never called.
    std::atomic<bool> passGoneAtTeardown{false}, databaseOpenAtTeardown{true};
    KQCoreSyncController::setUserNotificationClearer([&] {
        passGoneAtTeardown = passLine().isFree();
        databaseOpenAtTeardown = databaseOpen();
    });
    controller().logout();
    EXPECT_TRUE(passGoneAtTeardown.load());
    EXPECT_FALSE(databaseOpenAtTeardown.load());
    EXPECT_TRUE(pumpUntil([] { return !restartTimerRunning(); }));
    pumpFor(100ms);
    EXPECT_TRUE(passNames().empty());
}

// Neither a main queue that isn't drained nor a pass that doesn't stop may hold the controller up
// for good.
TEST_F(KQCoreSyncControllerTest, WaitsAreBounded) {
    // The login status is read on the main queue; nobody drains it here.
    auto& defaults = platform::UserDefaults::standard();
    // These settings take the place of the fixture's waits. With the fixture's 10 s for the end of
    // a pass, the 5 s check at the end couldn't hold.
    defaults.setInteger(KQCoreSyncController::kLoginStatusWaitKey, 100);
    defaults.setInteger(KQCoreSyncController::kPassEndWaitKey, 200);
    // login starts as true, so the false below must come from the answer.
    std::atomic<bool> answered{false}, login{true};
    std::thread asker([&] {
        login = controller().isUserLogin();
        answered = true;
    });
    // Joining without draining keeps the main queue blocked on purpose. The wait then runs out,
    // and an unknown status is answered as not signed in.
    asker.join();
    EXPECT_TRUE(answered.load());
    EXPECT_FALSE(login.load());
    // Runs the question left over from the first thread before the second one asks.
    platform::Queue::drainMain();
    // With the main queue running it answers.
    answered = false;
    std::thread again([&] {
        login = controller().isUserLogin();
        answered = true;
    });
    // The same call now gets its answer, because this loop drains the queue while the other thread
    // waits.
    EXPECT_TRUE(pumpUntil([&] { return answered.load(); }));
    again.join();
    EXPECT_TRUE(login.load());

    // A pass that ignores the stop: logout still returns, and still closes the database.
    StandInPass stuck;
    // Won't end until released, so logout has to run into its limit.
    stuck.add(false);
    auto started = Clock::now();
    controller().logout();
    EXPECT_LT(Clock::now() - started, 5s);
    // Closed although the pass is still running: the wait only delays the teardown and can't
    // cancel it.
    EXPECT_FALSE(databaseOpen());
    // Lets the operation end; TearDown waits for a free line and would otherwise fail.
    stuck.release->store(true);
}

}  // namespace
