// Read-only shared and group folders, and a file locked by another user: local writes there
// never change the server, and nothing the user wrote is lost.
#include <fstream>
#include <thread>

#include "app/facade/KQServerDataModel.h"
#include "app/store/KQFailItemInfo.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/sync/intake/SyncCommandPort.h"
#include "app/transport/KQCommonData.h"
#include "tests/e2e/LocalChangeRecorder.h"
#include "tests/e2e/OutsideState.h"
#include "tests/e2e/SyncWorld.h"
#include "tests/support/DeleteAlertRecorder.h"

namespace fs = std::filesystem;

namespace plexo::e2e {
namespace {

constexpr int32_t kMenuStore = 0;
constexpr int64_t kNoWritePermission = kReasonNoPermission;

class PermissionsTest : public SyncWorld {
protected:
    // The local folder of a synced shared or group folder, relative to the sync root.
    struct Synced {
        std::string relative;
        std::string local;
    };

    // Signs the session's cookies in without starting anything, as the preferences window is
    // signed in when it lists the folders to choose from.
    void signInForLists() {
        json login = control("/_control/login", {{"user", kUser}, {"ip", "127.0.0.1"}});
        ASSERT_TRUE(login.contains("cookieHeader")) << login.dump();
        KQLoginCookieManager::setCookies(plexo::test::cookiesFromLogin(login));
    }

    // The other user's folder `name`, populated and shared with the user with `ownership`,
    // synced with the personal drive until idle.
    void shareAndSync(const std::string& name, const std::string& ownership, Synced& folder, std::string* topic = nullptr);

    // Adds the folder shared by the other user (the only one) as a synced folder.
    Synced syncSharedFolder(const std::string& shareRootKey, const std::string& topic) {
        std::string name;
        std::thread([&] {
            auto shared = KQServerDataModel::getShareFolderAllFiles();
            if (shared && shared->is_array() && shared->size() == 1u)
                name = KQCommonData::sharedInstance().getShareNameAndIDWithDic((*shared)[0]).value_or("");
        }).join();
        EXPECT_FALSE(name.empty());
        return addRow(std::string("/") + KQCommonDef::kShareRootName + "/" + name, kKQSyncTargetShare, shareRootKey, topic);
    }

    Synced syncGroupFolder(const std::string& groupRootKey, const std::string& groupId) {
        std::string name;
        std::thread([&] {
            auto groups = KQServerDataModel::getGroupRootFolders();
            if (groups && groups->is_array())
                for (const auto& g : *groups)
                    if (g.value("groupId", "") == groupId)
                        name = KQCommonData::sharedInstance().getGroupNameAndIdWithDic(g).value_or("");
        }).join();
        EXPECT_FALSE(name.empty());
        return addRow(std::string("/") + KQCommonDef::kGroupRootName + "/" + name, kKQSyncTargetGroup, groupRootKey, groupId);
    }

    Synced addRow(const std::string& relative, int64_t target, const std::string& key, const std::string& topic) {
        KQLocalSyncInfo row;
        row.setLocalPath(syncRoot + relative);
        row.setServerPath(relative);
        row.setSyncInfoType(target);
        row.setIsDir(1);
        row.setResourceKey(key);
        row.setTopic(topic);
        EXPECT_TRUE(db->addConfigInfo(&row).has_value());
        KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
        return {relative, syncRoot + relative};
    }

    static std::string store(const std::string& path) {
        return SyncCommandPort::handle(SyncCommandPort::Sender::FileManagerMenu, kMenuStore, path);
    }
    bool settle(const std::function<bool()>& done) { return pumpUntil(done, 90s) && waitUntilIdle(); }

    std::optional<int64_t> failCode(const std::string& path) const {
        if (!db || !db->dbManager()) return std::nullopt;
        auto failed = db->dbManager()->getFailItemByPath(path);
        if (!failed) return std::nullopt;
        return failed->errCode();
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Local writes of every kind inside a read-only folder: an added file and folder, an edit of
    // a downloaded file, a rename and a deletion.
    void writeInside(const Synced& folder, const std::string& serverPath, const std::string& owner,
                     const std::string& drive = "") {
        // The user answers yes to the deletion's question: the read-only folder still refuses it.
        plexo::test::DeleteAlertYes guard;
        const Snapshot server = drive.empty() ? serverTree(serverPath, owner) : driveTree(drive);
        const std::string local = folder.local;
        ASSERT_EQ(treeDifferences(localTree(local), server), "") << printSnapshot(localTree(local));

        // Downloaded first, so that an edit has content to change.
        ASSERT_EQ(store(local + "/p.txt"), SyncCommandPort::kReplyFinish);
        ASSERT_TRUE(settle([&] { return !localTree(local)["/p.txt"].placeholder; }));
        // Downloaded into a read-only share, the file loses its write permissions on disk.
        if (drive.empty()) {
            EXPECT_EQ(fs::status(local + "/p.txt").permissions() &
                          (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
                      fs::perms::none);
        }
        const int64_t since = lastRequest();

        letOwnChangesPass(*this);
        LocalChangeRecorder seen;
        ASSERT_TRUE(inAnotherProcess([&] {
            writeFile(local + "/added.txt", "mine");
            fs::create_directory(local + "/newdir");
            fs::permissions(local + "/p.txt", fs::perms::owner_write, fs::perm_options::add);
            writeFile(local + "/p.txt", "edited here");
            fs::rename(local + "/q.txt", local + "/q-renamed.txt");
            fs::remove(local + "/sub/r.txt");
        }));
        ASSERT_TRUE(pumpUntil([&] {
            return seen.saw({local + "/added.txt", local + "/newdir", local + "/p.txt", local + "/q-renamed.txt",
                             local + "/sub/r.txt"});
        }));
        ASSERT_TRUE(waitUntilIdle(90s));

        EXPECT_EQ(drive.empty() ? serverTree(serverPath, owner) : driveTree(drive), server);
        const std::vector<std::string> writes = writeRequests(since);
        if (drive.empty()) {
            EXPECT_EQ(writes, std::vector<std::string>{});
        } else {
            // A group folder's own root counts as writable here (the group list names no
            // permission): writes directly in it reach the server, which refuses each one.
            for (const auto& w : writes) EXPECT_EQ(w.substr(w.size() - 4), " 403") << w;
        }
        // Refused items are failed items ("no write permission"); what the user wrote stays on disk.
        EXPECT_EQ(failCode(local + "/added.txt"), kNoWritePermission);
        EXPECT_EQ(failCode(local + "/p.txt"), kNoWritePermission);
        EXPECT_EQ(read(local + "/added.txt"), "mine");
        EXPECT_EQ(read(local + "/p.txt"), "edited here");
        EXPECT_TRUE(fs::exists(local + "/q-renamed.txt"));
    }

    Snapshot driveTree(const std::string& drive) const { return serverTree("/", kOther, drive); }
};

// The owner's tree: p.txt, q.txt and sub/r.txt below `parent` (of the drive when given).
void populate(const SyncSession& s, const std::string& parent, const std::string& drive = "") {
    auto with = [&](json b) {
        b["user"] = SyncSession::kOther;
        if (!drive.empty()) b["drive"] = drive;
        return s.act(b);
    };
    with({{"op", "upload"}, {"parentPath", parent}, {"name", "p.txt"}, {"content", "owner's p"}});
    with({{"op", "upload"}, {"parentPath", parent}, {"name", "q.txt"}, {"content", "owner's q"}});
    with({{"op", "mkdir"}, {"parentPath", parent}, {"name", "sub"}});
    with({{"op", "upload"}, {"parentPath", (parent == "/" ? "" : parent) + "/sub"}, {"name", "r.txt"}, {"content", "owner's r"}});
}

void PermissionsTest::shareAndSync(const std::string& name, const std::string& ownership, Synced& folder,
                                   std::string* topic) {
    act({{"user", kOther}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", name}});
    populate(*this, "/" + name);
    json share = act({{"user", kOther}, {"op", "share"}, {"path", "/" + name + "/"}, {"member", kUser}, {"ownership", ownership}});
    ASSERT_TRUE(share.contains("shareNo")) << share.dump();
    signInForLists();
    const std::string shareTopic = std::string(kOther) + "_" + std::to_string(share["shareNo"].get<int64_t>());
    if (topic) *topic = shareTopic;
    folder = syncSharedFolder(share.value("rootKey", ""), shareTopic);
    syncPersonalDrive();
    startSync();
    ASSERT_TRUE(waitUntilIdle());
}

TEST_F(PermissionsTest, WritesInAReadOnlySharedFolderNeverReachTheServer) {
    Synced folder;
    ASSERT_NO_FATAL_FAILURE(shareAndSync("Proj", "R", folder));
    writeInside(folder, "/Proj", kOther);
}

TEST_F(PermissionsTest, WritesInAReadOnlyGroupFolderNeverChangeTheServer) {
    json group = control("/_control/groups", {{"id", "@team"}, {"name", "TeamG"}, {"members", {{kUser, "R"}, {kOther, "W"}}}});
    ASSERT_TRUE(group.contains("rootKey")) << group.dump();
    populate(*this, "/", "@team");
    signInForLists();
    Synced folder = syncGroupFolder(group.value("rootKey", ""), "@team");
    syncPersonalDrive();
    startSync();
    ASSERT_TRUE(waitUntilIdle());
    writeInside(folder, "/", kOther, "@team");
}

TEST_F(PermissionsTest, AFileLockedByAnotherUserIsNotOverwrittenAndTheEditStays) {
    Synced folder;
    std::string topic;
    ASSERT_NO_FATAL_FAILURE(shareAndSync("Team", "W", folder, &topic));
    const std::string p = folder.local + "/p.txt";
    ASSERT_EQ(store(p), SyncCommandPort::kReplyFinish);
    ASSERT_TRUE(settle([&] { return !localTree(folder.local)["/p.txt"].placeholder; }));

    ASSERT_TRUE(waitUntilSubscribed(topic));
    act({{"user", kOther}, {"op", "lock"}, {"path", "/Team/p.txt"}});
    ASSERT_TRUE(pumpUntil([&] { return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none; }, 20s))
        << "the lock never reached the client";
    ASSERT_TRUE(waitUntilIdle());
    letOwnChangesPass(*this);
    LocalChangeRecorder seen;
    ASSERT_TRUE(inAnotherProcess([&] {
        fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
        writeFile(p, "my edit while locked");
    }));
    ASSERT_TRUE(pumpUntil([&] { return seen.saw({p}); }));
    ASSERT_TRUE(waitUntilIdle(90s));

    EXPECT_EQ(content(item("/Team/p.txt", kOther).value("resourceKey", "")), "owner's p");
    EXPECT_EQ(read(p), "my edit while locked");
    EXPECT_TRUE(failCode(p).has_value());

    // Once unlocked, a retry of the item brings the edit to the server.
    act({{"user", kOther}, {"op", "unlock"}, {"path", "/Team/p.txt"}});
    ASSERT_TRUE(settle([&] { return content(item("/Team/p.txt", kOther).value("resourceKey", "")) == "my edit while locked"; }));
    EXPECT_EQ(read(p), "my edit while locked");
}

TEST_F(PermissionsTest, AReadOnlyShareReplacedByALinkMarksNothingOutsideTheRoot) {
    Synced folder;
    std::string topic;
    ASSERT_NO_FATAL_FAILURE(shareAndSync("Proj", "R", folder, &topic));
    // Another program puts a link to a folder of its own where the share was.
    const fs::path outside = home().root() / "outside";
    fs::create_directories(outside / "sub");
    for (const char* name : {"p.txt", "q.txt", "sub/r.txt"}) {
        writeFile(outside / name, std::string("not the client's ") + name);
        fs::permissions(outside / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    const std::string before = outsideState(outside);
    ASSERT_TRUE(inAnotherProcess([&] {
        fs::rename(folder.local, home().root() / "moved-aside");
        fs::create_directory_symlink(outside, folder.local);
    }));
    // A change of the share on the server and a new pass: marks and modes are written again.
    ASSERT_TRUE(waitUntilSubscribed(topic));
    act({{"user", kOther}, {"op", "upload"}, {"parentPath", "/Proj"}, {"name", "new.txt"}, {"content", "n"}});
    pumpFor(2s);
    ASSERT_TRUE(waitUntilIdle(90s));
    restartSync();
    ASSERT_TRUE(waitUntilIdle(90s));
    EXPECT_EQ(outsideState(outside), before);
    EXPECT_TRUE(fs::is_symlink(folder.local));
}

}  // namespace
}  // namespace plexo::e2e
