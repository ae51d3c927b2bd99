// The controller's change doors: watcher changes through the job cache, user commands with their
// failed-item and badge resets, and the refusal of paths outside the sync root.
#include <gtest/gtest.h>

#include <optional>

#include <fstream>
#include <mutex>

#include "app/core/KQJobInfo.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/store/KQFailItemInfo.h"
#include "app/sync/engine/ControllerIntake.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/intake/KQCacheManager.h"
#include "app/sync/intake/SyncCommandPort.h"
#include "platform/ipc/RemotePort.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/SignedInFixture.h"
#include "tests/support/ServerJobRecorder.h"

namespace {
constexpr auto kWait = std::chrono::milliseconds(2000);

// Each test drives the shared controller and reads what comes out in three places: jobs in
// serverJobs, badge deliveries in badges, and failed-item rows in db. The controller outlives the
// fixture, so what SetUp installs on it has to come off again in TearDown.
class ChangeIntakeTest : public plexo::test::SignedInFixture {
public:
    void SetUp() override {
        SignedInFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone. Without this check
        // the code below would go on with a sync root that was not set up.
        if (HasFatalFailure()) return;
        // The sync root is a per-user setting: its file must exist before it can be stored.
        std::filesystem::create_directories(std::filesystem::path(KQPreferences::userConfigPath()).parent_path());
        // An existing settings file is left as it is; an empty dictionary is written just when
        // there is none.
        if (!std::filesystem::exists(KQPreferences::userConfigPath()))
            platform::PropertyList::writeFile(KQPreferences::userConfigPath(), platform::Value(platform::Value::Dictionary{}));
        KQPreferences::setUrlFormatRootDirectory(syncRoot);
        // Read back through the getter, because the path checks under test compare against the
        // stored root. A root that was not stored would make the refusals pass for the wrong
        // reason.
        ASSERT_EQ(KQPreferences::getLocationSyncRootPath(), syncRoot);
        // The engine has to count as running before commands arrive: the menu test shows that a
        // stopped engine drops the job.
        controller().syncEngine().markPassStarted();
        // Held in an optional so that the recorder starts after the base fixture is up and ends
        // before it is torn down.
        serverJobs.emplace();
        // The callback captures this, so it is valid just until TearDown removes it. The lock lets
        // a delivery come from another thread while the test counts badges.
        KQFinderExtensionHelper::setDelivery([this](const std::string& path, uint16_t status) {
            std::lock_guard lock(badgeMutex);
            badges.emplace_back(path, status);
        });
    }
    void TearDown() override {
        // Removed first, so that no late badge reaches a fixture that is going away.
        KQFinderExtensionHelper::setDelivery(nullptr);
        serverJobs.reset();
        SignedInFixture::TearDown();
    }
    std::optional<plexo::test::ServerJobRecorder> serverJobs;  // from SetUp to TearDown
    static KQCoreSyncController& controller() { return KQCoreSyncController::sharedInstance(); }
    // Whatever the job cache still holds (taken out of it).
    static std::vector<JobInfoRef> bufferedJobs() {
        std::vector<JobInfoRef> jobs;
        controller().cacheManager().drain([&](const JobInfoRef& job) { jobs.push_back(job); });
        return jobs;
    }
    // The assertion ends just this helper, not the test that called it; the test goes on with the
    // failure recorded.
    void addFailed(const std::string& path, int64_t code) {
        KQFailItemInfo item;
        item.setLocalPath(path);
        item.setErrCode(code);
        ASSERT_TRUE(db->addFailItem(&item));
    }
    bool hasFailed(const std::string& path) { return db->dbManager()->getFailItemByPath(path).has_value(); }
    // A snapshot under the same lock as the delivery. Tests compare two counts instead of
    // expecting a fixed number.
    size_t badgeCount() {
        std::lock_guard lock(badgeMutex);
        return badges.size();
    }

    std::mutex badgeMutex;
    std::vector<std::pair<std::string, uint16_t>> badges;
};
}  // namespace

TEST_F(ChangeIntakeTest, WatcherChangeGoesThroughTheCacheAndClearsNameClashRecords) {
    auto file = root(KQCommonDef::kPersonalRootName) + "/a.txt";
    auto other = root(KQCommonDef::kPersonalRootName) + "/b.txt";
    // The two records differ in their code. The change to the first file removes code 3, the same
    // kind of change to the second leaves code 5.
    addFailed(file, 3);
    addFailed(other, 5);
    controller().onLocalUpdateWithPath(file, std::nullopt, kKQChangeEventLocalModify, kKQSyncTargetPersonal, false);
    controller().onLocalUpdateWithPath(other, std::nullopt, kKQChangeEventLocalModify, kKQSyncTargetPersonal, false);
    auto jobs = serverJobs->takeJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]->localPath(), file);
    EXPECT_EQ(jobs[0]->eventType(), kKQChangeEventLocalModify);
    EXPECT_EQ(jobs[0]->syncType(), kKQSyncTargetPersonal);
    // The recorder already has both jobs, so the cache must have handed them on and kept no copy.
    EXPECT_TRUE(bufferedJobs().empty());
    EXPECT_FALSE(hasFailed(file));
    EXPECT_TRUE(hasFailed(other));  // other reasons stay
}

TEST_F(ChangeIntakeTest, ServerNoticeBecomesAServerAddThroughTheCache) {
    KQServerUpdateInfo info;
    info.act = kKQServerUpdateAct_Add;
    info.isFolder = true;
    info.dest = "/shared/New";
    info.syncType = kKQSyncTargetShare;
    std::vector<std::string> notices;  // the notice is offered before the job is taken in
    // The sink refers to the local list, so it is taken out again below before the list goes out
    // of scope.
    KQCoreSyncController::setServerNoticeSink([&](const KQServerUpdateInfo& notice, const void*) {
        notices.push_back(notice.dest.value_or(""));
        // Looking into the cache empties it. That costs nothing here, since the job must not have
        // been put in yet; a job found at this point would mean the order was reversed.
        EXPECT_TRUE(bufferedJobs().empty());
    });
    controller().onServerUpdate(&info, nullptr);
    // A null notice must produce neither a call to the sink nor a job: both lists below still hold
    // one entry.
    controller().onServerUpdate(nullptr, nullptr);
    KQCoreSyncController::setServerNoticeSink(nullptr);
    EXPECT_EQ(notices, std::vector<std::string>{"/shared/New"});
    auto jobs = serverJobs->takeJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->eventType(), kKQChangeEventServerAdd);
    EXPECT_EQ(jobs[0]->serverPath(), "/shared/New");
}

TEST_F(ChangeIntakeTest, MenuAndHelperCommandsBecomeJobs) {
    auto folder = root(KQCommonDef::kPersonalRootName) + "/Docs";
    auto inside = folder + "/x.txt";
    auto file = root(KQCommonDef::kPersonalRootName) + "/f.txt";
    std::filesystem::create_directories(folder);
    { std::ofstream(file) << "x"; }
    addFailed(folder, 7);
    // No file exists at this path. The reset works on the stored records, so a record under the
    // folder goes without the disk being asked for the item.
    addFailed(inside, 7);

    // The trailing slash is dropped from the job's path: ".../Docs/" goes in, ".../Docs" with
    // isFolder set comes out.
    KQCoreSyncController::finderMenuTask(folder + "/", 19);
    auto jobs = serverJobs->takeJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->localPath(), folder);
    EXPECT_EQ(jobs[0]->eventType(), kKQChangeEventLocalUserCache);
    EXPECT_TRUE(jobs[0]->isFolder());
    EXPECT_EQ(jobs[0]->priority(), 1u);
    EXPECT_EQ(jobs[0]->syncType(), kKQSyncTargetPersonal);
    EXPECT_FALSE(hasFailed(folder));
    // Resetting a folder also resets the records below it, not just the one for the folder itself.
    EXPECT_FALSE(hasFailed(inside));

    addFailed(file, 7);
    KQCoreSyncController::finderMenuTask(file, 1);  // free keeps the records
    jobs = serverJobs->takeJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->eventType(), kKQChangeEventLocalFree);
    EXPECT_TRUE(hasFailed(file));

    KQCoreSyncController::createDownLoadTaskByOpenWith(file);
    KQCoreSyncController::createDownLoadTaskByOpenWith(folder);  // a directory gets its "/"
    jobs = serverJobs->takeJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]->eventType(), kKQChangeEventLocalUserDownload);
    EXPECT_EQ(jobs[0]->priority(), 2u);
    EXPECT_FALSE(jobs[0]->isFolder());
    EXPECT_TRUE(jobs[1]->isFolder());
    // The slash added for a directory marks the job as a folder job; the path the job carries is
    // again without it.
    EXPECT_EQ(jobs[1]->localPath(), folder);

    KQCoreSyncController::finderMenuTask(file, 5);  // not a sync command
    // A command without a path is dropped as quietly as an unknown number: no job and no
    // exception.
    KQCoreSyncController::finderMenuTask(std::nullopt, 0);
    EXPECT_TRUE(serverJobs->takeJobs().empty());

    // With the engine stopped the records and badge are reset, the job is dropped.
    addFailed(file, 7);
    controller().syncEngine().markStopped();
    KQCoreSyncController::finderMenuTask(file, 20);
    // The engine is started again before the jobs are taken, so an empty list also shows that the
    // job was not kept back for later.
    controller().syncEngine().markPassStarted();
    EXPECT_TRUE(serverJobs->takeJobs().empty());
    EXPECT_FALSE(hasFailed(file));
}

TEST_F(ChangeIntakeTest, PathsOutsideTheSyncRootAreRefusedBeforeAnythingChanges) {
    auto outside = (home.home() / "elsewhere.txt").string();
    // The sync root itself is refused, with or without a slash. The "x/" entry starts with the
    // root's text but is a neighbouring folder, which a bare prefix comparison would accept. The
    // ".." entry starts inside and climbs two levels, out of the root. The "/./" entry is refused
    // although it would resolve to a place inside. Relative and empty paths complete the list.
    const std::string refused[] = {
        outside,
        syncRoot,
        syncRoot + "/",
        syncRoot + "x/" + KQCommonDef::kPersonalRootName + "/a",
        syncRoot + "/" + KQCommonDef::kPersonalRootName + "/../../elsewhere.txt",
        syncRoot + "/./" + KQCommonDef::kPersonalRootName + "/a",
        "relative/" + std::string(KQCommonDef::kPersonalRootName),
        "",
    };
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        // The empty path cannot carry a record of its own, so the outside path serves for that
        // round.
        addFailed(path.empty() ? outside : path, 7);
        // Counted after the record is stored, so that the comparison covers just the three calls
        // below.
        size_t before = badgeCount();
        // This door reports the refusal by its result. The two below return nothing, so their
        // refusal shows in the missing job, the surviving record and the unchanged badge count.
        EXPECT_FALSE(KQCoreSyncController::addTaskToJobQueue(path, kKQChangeEventLocalResync));
        KQCoreSyncController::finderMenuTask(path, 20);
        KQCoreSyncController::createDownLoadTaskByOpenWith(path);
        EXPECT_TRUE(serverJobs->takeJobs().empty());
        // Command 20 removes the record of an accepted path, as the menu test shows. A record that
        // survives it means the path was checked before the reset.
        EXPECT_TRUE(hasFailed(path.empty() ? outside : path));
        EXPECT_EQ(badgeCount(), before);
    }
}

TEST(KQCoreSyncControllerCopyTest, FinderCopyRuleComparesWithTheHFSEpochInUTC) {
    // 24107 days of 86400 seconds before 1970.
    constexpr double kEpoch = -2082844800.0;  // 1904-01-01 00:00:00 UTC
    struct Case {
        uint32_t typeCode;
        std::optional<double> created;
        bool copying;
    };
    // The rule covers one day, open at its end: second 86399 after the epoch still counts as
    // copying, 86400 does not, nor does one second before the epoch. Type code 0 or a missing
    // creation date rules copying out.
    const Case cases[] = {
        {1, kEpoch, true},           {1, kEpoch + 86399, true}, {1, kEpoch + 86400, false},
        {1, kEpoch - 1, false},      {0, kEpoch, false},        {1, std::nullopt, false},
        {1, 1700000000.0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KQCoreSyncController::isFinderCopyInProgress(c.typeCode, c.created), c.copying)
            << c.typeCode << " " << c.created.value_or(0);

    // Linux files carry no type code: a real file's change is never dropped.
    plexo::test::TempHome home;
    auto path = (home.home() / "new.txt").string();
    std::filesystem::create_directories(home.home());
    { std::ofstream(path) << "x"; }
    KQJobInfo job;
    job.setLocalPath(path);
    job.setEventType(kKQChangeEventLocalModify);
    EXPECT_FALSE(KQCoreSyncController::isCopyingFileEvent(job));
}

TEST_F(ChangeIntakeTest, CommandPortsTakeOnlyThisProductsProgramAndPathsInTheSyncRoot) {
    using namespace std::chrono_literals;
    platform::PortOptions options;
    // The ports live in a directory of this test's own, apart from those of a running application.
    options.location.baseDirectory = home.root() / "run";
    // The test is its own sender, so the port has to expect the program this process runs.
    options.peers.executable = std::filesystem::read_symlink("/proc/self/exe").string();  // the sender's program
    platform::Error error;
    auto menu = SyncCommandPort::create("menu-commands", SyncCommandPort::Sender::FileManagerMenu, options, &error);
    ASSERT_TRUE(menu) << error.description();

    platform::PortOptions client;
    client.location = options.location;
    // Folds the three outcomes into one string: no port to connect to, a send that did not
    // succeed, or the reply text. The checks below can then compare against the reply constants
    // directly.
    auto send = [&](const std::string& name, int32_t id, const std::string& text) {
        auto remote = platform::RemotePort::create(name, client);
        if (!remote) return std::string("<no port>");
        auto r = remote->send(id, platform::Bytes(text.begin(), text.end()), 5s, 5s);
        if (r.status != platform::RemotePort::Status::Success) return std::string("<refused>");
        return std::string(r.reply.begin(), r.reply.end());
    };
    auto file = root(KQCommonDef::kPersonalRootName) + "/doc.txt";
    { std::ofstream(file) << "x"; }
    // Nothing runs a command until the controller is installed as the port's target.
    EXPECT_EQ(send("menu-commands", 20, file), SyncCommandPort::kReplyUnknown);
    EXPECT_TRUE(serverJobs->takeJobs().empty());
    installControllerAsSyncCommandTarget();
    // Same command and same path as before the installation; just the target has changed, and now
    // a job follows.
    EXPECT_EQ(send("menu-commands", 20, file), SyncCommandPort::kReplyFinish);
    auto jobs = serverJobs->takeJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->eventType(), kKQChangeEventLocalResync);

    auto outside = (home.home() / "secret.txt").string();
    addFailed(outside, 7);
    // The path is answered as invalid and its record stays, so the refusal over the port also
    // comes before the reset.
    EXPECT_EQ(send("menu-commands", 20, outside), SyncCommandPort::kReplyInvalidPath);
    // Here the path is good and the number is not a command the port accepts, which gives a
    // different answer from a bad path.
    EXPECT_EQ(send("menu-commands", 3, file), SyncCommandPort::kReplyUnknown);
    EXPECT_TRUE(serverJobs->takeJobs().empty());
    EXPECT_TRUE(hasFailed(outside));

    // A port that expects another program turns this process away; a port naming no program
    // is not made at all.
    platform::PortOptions other = options;
    other.peers.executable = "/bin/true";
    auto strict = SyncCommandPort::create("strict-commands", SyncCommandPort::Sender::FileManagerMenu, other, &error);
    ASSERT_TRUE(strict) << error.description();
    // Not equal to the finish reply is enough: being turned away may show as no connection or as a
    // failed send.
    EXPECT_NE(send("strict-commands", 20, file), SyncCommandPort::kReplyFinish);
    EXPECT_TRUE(serverJobs->takeJobs().empty());
    platform::PortOptions unnamed;
    unnamed.location = options.location;
    EXPECT_FALSE(SyncCommandPort::create("loose-commands", SyncCommandPort::Sender::FileManagerMenu, unnamed));
    menu->invalidate();
    strict->invalidate();
}
