// Changes made on the local disk with real file operations reach the drive: while the client
// runs (the watcher sees them) and while it is stopped (the next pass finds them).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "app/facade/KQServerDataModel.h"
#include "app/sync/engine/ConflictPrompt.h"
#include "app/transport/KQCommonData.h"
#include "app/ui/notices/KQDeleteAlertManager.h"
#include "tests/e2e/SyncWorld.h"
#include "tests/support/DeleteGuardTap.h"

namespace fs = std::filesystem;

namespace plexo::e2e {
namespace {

const std::string kMy = std::string("/") + KQCommonDef::kPersonalRootName;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LocalChangesTest : public SyncWorld {
public:
    void SetUp() override {
        SyncWorld::SetUp();
        // A few deletions at a time: the mass-delete guard lets them through.
        deleteGuard_.emplace(KQDeleteAlertManager::share(), [](plexo::test::DeleteGuardTap::Deletion d) { d.complete(true); });
        // Local changes alone never make a conflict: any prompt is recorded (and skipped).
        ConflictPrompt::setAlertPresenter([this](const ConflictAlertRequest& request) {
            conflicts.push_back(request.view.localFileInfo);
            return ConflictPrompt::kResponseSkip;
        });
    }
    void TearDown() override {
        SyncWorld::TearDown();
        ConflictPrompt::setAlertPresenter({});
        deleteGuard_.reset();
        KQDeleteAlertManager::share().reset();
    }

    // A converged personal drive, uploaded from local files (no placeholders).
    void convergedStart() {
        writeFile(my() + "/A/one.txt", "one");
        writeFile(my() + "/A/Sub/two.txt", std::string(70000, '2'));
        writeFile(my() + "/A/Sub/Inner/three.txt", "three");
        fs::create_directories(my() + "/B");
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle());
        expectConverged("the first sync");
    }

    // After a local change: waits (bounded) until the drive shows what is expected and the
    // client is idle again. Quick jobs may finish between two state posts, so the drive is
    // what tells that the change was taken up.
    void settle(const std::string& what, const Snapshot& expected) {
        const auto end = Clock::now() + 20s;
        while (Clock::now() < end && serverTree() != expected) pumpFor(200ms);
        ASSERT_TRUE(waitUntilIdle()) << what;
    }

    void expectConverged(const std::string& what) {
        Snapshot server = serverTree();
        Snapshot local = localTree(my());
        EXPECT_EQ(treeDifferences(local, server), "") << what << "\nlocal:\n" << printSnapshot(local) << "server:\n"
                                                      << printSnapshot(server);
        EXPECT_EQ(placeholders(local), std::vector<std::string>{}) << what;
        EXPECT_EQ(rowDifferences(kMy), "") << what;
        EXPECT_EQ(failedItems(), std::vector<std::string>{}) << what;
        EXPECT_EQ(conflicts, std::vector<std::string>{}) << what;
    }
    std::vector<std::string> conflicts;  // main thread

    // write(2) over a file, as an editor saving in place does.
    static void writeWithSyscalls(const std::string& path, const std::string& bytes) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) throw std::runtime_error("open " + path);
        bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        if (!written) throw std::runtime_error("write " + path);
    }
    static void renameTo(const std::string& from, const std::string& to) {
        if (std::rename(from.c_str(), to.c_str()) != 0) throw std::runtime_error("rename " + from);
    }
    // Makes a change the way another program would (see inAnotherProcess).
    void change(const std::string& what, const std::function<void(LocalChangesTest&)>& f) {
        ASSERT_TRUE(inAnotherProcess([&] { f(*this); })) << what;
    }

    // One group of changes, then the expected server tree (as a check of the expected state
    // itself, beyond the three sides agreeing).
    struct Step {
        const char* what;
        std::function<void(LocalChangesTest&)> change;
        std::function<void(Snapshot&)> expect;
    };
    static std::vector<Step> steps() {
        return {
            {"add a file", [](LocalChangesTest& t) { t.writeWithSyscalls(t.my() + "/A/new.txt", "new"); },
             [](Snapshot& s) { s["/A/new.txt"] = {false, 3, sha256("new"), false}; }},
            {"edit it", [](LocalChangesTest& t) { t.writeWithSyscalls(t.my() + "/A/new.txt", "edited, longer"); },
             [](Snapshot& s) { s["/A/new.txt"] = {false, 14, sha256("edited, longer"), false}; }},
            {"delete it", [](LocalChangesTest& t) { fs::remove(t.my() + "/A/new.txt"); },
             [](Snapshot& s) { s.erase("/A/new.txt"); }},
            {"rename a file and a folder with children",
             [](LocalChangesTest& t) {
                 renameTo(t.my() + "/A/one.txt", t.my() + "/A/uno.txt");
                 renameTo(t.my() + "/A/Sub", t.my() + "/A/Renamed");
             },
             [](Snapshot& s) { 
                 moveIn(s, "/A/one.txt", "/A/uno.txt");
                 moveIn(s, "/A/Sub", "/A/Renamed");
             }},
            {"move a file and a folder to another folder",
             [](LocalChangesTest& t) {
                 renameTo(t.my() + "/A/uno.txt", t.my() + "/B/uno.txt");
                 renameTo(t.my() + "/A/Renamed", t.my() + "/B/Renamed");
             },
             [](Snapshot& s) { 
                 moveIn(s, "/A/uno.txt", "/B/uno.txt");
                 moveIn(s, "/A/Renamed", "/B/Renamed");
             }},
            {"copy a folder with children",
             [](LocalChangesTest& t) { fs::copy(t.my() + "/B/Renamed", t.my() + "/A/Copy", fs::copy_options::recursive); },
             [](Snapshot& s) {
                 Snapshot copy;
                 for (const auto& [path, e] : s)
                     if (path.rfind("/B/Renamed", 0) == 0) copy["/A/Copy" + path.substr(10)] = e;
                 s.insert(copy.begin(), copy.end());
             }},
        };
    }
    // Moves an entry and everything below it within a snapshot.
    static void moveIn(Snapshot& s, const std::string& from, const std::string& to) {
        Snapshot moved;
        for (auto it = s.begin(); it != s.end();) {
            if (it->first == from || it->first.rfind(from + "/", 0) == 0) {
                moved[to + it->first.substr(from.size())] = it->second;
                it = s.erase(it);
            } else {
                ++it;
            }
        }
        s.insert(moved.begin(), moved.end());
    }

private:
    std::optional<plexo::test::DeleteGuardTap> deleteGuard_;
};

TEST_F(LocalChangesTest, ChangesWhileRunningReachTheDrive) {
    convergedStart();
    if (HasFatalFailure()) return;
    Snapshot expected = serverTree();
    for (const auto& step : steps()) {
        change(step.what, step.change);
        step.expect(expected);
        settle(step.what, expected);
        if (HasFatalFailure()) return;
        expectConverged(step.what);
        EXPECT_EQ(serverTree(), expected) << step.what;
    }
}

TEST_F(LocalChangesTest, ChangesWhileStoppedAreFoundByTheNextPass) {
    convergedStart();
    if (HasFatalFailure()) return;
    Snapshot expected = serverTree();
    for (const auto& step : steps()) {
        stopSync();
        change(step.what, step.change);
        step.expect(expected);
        startSync();
        settle(step.what, expected);
        if (HasFatalFailure()) return;
        expectConverged(step.what);
        EXPECT_EQ(serverTree(), expected) << step.what;
    }
}

// How Linux programs save: a staging file renamed over the original, the original renamed to a
// backup before the new file is written, swap and lock files beside it. Each save is an edit
// of the same server item, uploaded while running; no temporary or backup name reaches the drive.
TEST_F(LocalChangesTest, LinuxSavesAreEditsOfTheSameItem) {
    convergedStart();
    if (HasFatalFailure()) return;
    const std::string oneKey = item("/A/one.txt").value("resourceKey", ""), twoKey = item("/A/Sub/two.txt").value("resourceKey", "");
    auto entry = [](const std::string& bytes) { return Entry{false, bytes.size(), sha256(bytes), false}; };
    struct Save {
        const char* what;
        std::function<void(LocalChangesTest&)> change;
        std::map<std::string, std::string> edited;  // path -> bytes now on the server
        std::vector<std::string> gone;              // server paths deleted
        std::vector<std::string> ignored;           // local names that stay local
    };
    const std::vector<Save> saves = {
        {"GLib's safe save: a staging file renamed over the file",
         [](LocalChangesTest& t) {
             writeFile(t.my() + "/A/.goutputstream-Q1W2E3", "one, saved by gedit");
             renameTo(t.my() + "/A/.goutputstream-Q1W2E3", t.my() + "/A/one.txt");
         },
         {{"/A/one.txt", "one, saved by gedit"}}, {}, {}},
        {"a staging file of any name renamed over the file",
         [](LocalChangesTest& t) {
             writeFile(t.my() + "/A/one.txt.tmp-84213", "one, saved again");
             renameTo(t.my() + "/A/one.txt.tmp-84213", t.my() + "/A/one.txt");
         },
         {{"/A/one.txt", "one, saved again"}}, {}, {}},
        {"the file renamed to its backup, then written anew (Emacs, Vim)",
         [](LocalChangesTest& t) {
             renameTo(t.my() + "/A/Sub/two.txt", t.my() + "/A/Sub/two.txt~");
             t.writeWithSyscalls(t.my() + "/A/Sub/two.txt", "two, rewritten");
         },
         {{"/A/Sub/two.txt", "two, rewritten"}}, {}, {"/A/Sub/two.txt~"}},
        {"swap, lock and auto-save files beside the file",
         [](LocalChangesTest& t) {
             for (const char* name : {"/A/.one.txt.swp", "/A/#one.txt#", "/A/.~lock.one.txt#", "/A/.#one.txt"})
                 writeFile(t.my() + name, "scratch");
         },
         {}, {}, {"/A/.one.txt.swp", "/A/#one.txt#", "/A/.~lock.one.txt#", "/A/.#one.txt"}},
        {"a synced file renamed over another (the source's deletion passes the guard)",
         [](LocalChangesTest& t) { renameTo(t.my() + "/A/Sub/Inner/three.txt", t.my() + "/A/one.txt"); },
         {{"/A/one.txt", "three"}}, {"/A/Sub/Inner/three.txt"}, {}},
    };
    Snapshot expected = serverTree();
    for (const auto& save : saves) {
        change(save.what, save.change);
        for (const auto& [path, bytes] : save.edited) expected[path] = entry(bytes);
        for (const auto& path : save.gone) expected.erase(path);
        settle(save.what, expected);
        if (HasFatalFailure()) return;
        EXPECT_EQ(serverTree(), expected) << save.what << "\n" << printSnapshot(serverTree());
        EXPECT_EQ(item("/A/one.txt").value("resourceKey", ""), oneKey) << save.what;
        EXPECT_EQ(item("/A/Sub/two.txt").value("resourceKey", ""), twoKey) << save.what;
        change("clean-up", [&](LocalChangesTest& t) {
            for (const auto& path : save.ignored) fs::remove(t.my() + path);
        });
        ASSERT_TRUE(waitUntilIdle()) << save.what;
        expectConverged(save.what);
    }
}

// A folder replaced by a file of the same name: a deletion of the folder and an addition of the
// file, whose content reaches the server. A file replaced by a folder: the folder and its content
// stay on disk and reach the server.
TEST_F(LocalChangesTest, AFolderBecomesAFileAndAFileAFolder) {
    convergedStart();
    if (HasFatalFailure()) return;
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "while running" : "while stopped");
        const std::string folder = running ? "/A/Sub/Inner" : "/A/file-now", file = running ? "/B/one-file" : "/B/folder-now";
        writeFile(my() + folder + "/inside.txt", "inside a folder to become a file");
        writeFile(my() + file, "a file to become a folder");
        Snapshot expected = serverTree();
        expected[folder] = Entry{true, 0, "", false};
        expected[folder + "/inside.txt"] = Entry{false, 32, sha256("inside a folder to become a file"), false};
        expected[file] = Entry{false, 25, sha256("a file to become a folder"), false};
        settle("set-up", expected);
        if (HasFatalFailure()) return;
        if (!running) stopSync();
        change("swap the kinds", [&](LocalChangesTest& t) {
            fs::remove_all(t.my() + folder);
            t.writeWithSyscalls(t.my() + folder, "the folder is a file now");
            fs::remove(t.my() + file);
            writeFile(t.my() + file + "/made.txt", "made in the new folder");
        });
        for (auto it = expected.begin(); it != expected.end();)
            it = it->first == folder || it->first.rfind(folder + "/", 0) == 0 ? expected.erase(it) : std::next(it);
        expected[folder] = Entry{false, 24, sha256("the folder is a file now"), false};
        if (!running) startSync();
        // (The folder's deletion and the file's upload can race; an upload the server refused is
        // made by a later session.)
        for (int session = 0; session < 3 && serverTree()[folder] != expected[folder]; ++session) {
            if (session > 0) restartSync();
            const auto end = Clock::now() + 20s;
            while (Clock::now() < end && serverTree()[folder] != expected[folder]) pumpFor(200ms);
            ASSERT_TRUE(waitUntilIdle());
        }
        Snapshot server = serverTree();
        EXPECT_EQ(server[folder], expected[folder]) << printSnapshot(server);
        EXPECT_FALSE(server.count(folder + "/inside.txt"));
        // The next session keeps both as they are; the new folder's content is never lost.
        restartSync();
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(serverTree()[folder], expected[folder]);
        EXPECT_EQ(readAll(my() + folder), "the folder is a file now");
        EXPECT_EQ(readAll(my() + file + "/made.txt"), "made in the new folder");
        Snapshot after = serverTree();
        EXPECT_EQ(after[file], (Entry{true, 0, "", false})) << printSnapshot(after);
        EXPECT_EQ(after[file + "/made.txt"], (Entry{false, 22, sha256("made in the new folder"), false}));
    }
}

// The tree of a group drive as the user sees it on the server.
Snapshot groupTree(const SyncSession& session, const std::string& drive) {
    return session.serverTree("/", SyncSession::kUser, drive);
}

// A converged personal drive and a group folder the user may write, both synced.
class RootsTest : public LocalChangesTest {
public:
    void SetUp() override {
        LocalChangesTest::SetUp();
        if (HasFatalFailure()) return;
        json group = control("/_control/groups", {{"id", "@team"}, {"name", "Team"}, {"members", {{kUser, "W"}}}});
        ASSERT_TRUE(group.contains("rootKey")) << group.dump();
        convergedStart();
        if (HasFatalFailure()) return;
        // The preferences window lists the group folders with their local names, then the
        // user adds the group folder to the selection.
        std::string groupName;
        std::thread([&] {
            auto groups = KQServerDataModel::getGroupRootFolders();
            if (groups && !groups->empty())
                groupName = KQCommonData::sharedInstance().getGroupNameAndIdWithDic((*groups)[0]).value_or("");
        }).join();
        ASSERT_FALSE(groupName.empty());
        const std::string groupRow = std::string("/") + KQCommonDef::kGroupRootName + "/" + groupName;
        KQCoreSyncController::sharedInstance().startSyncWithSelectedPaths(
            {json{{"fullPath", kMy}, {"isFolder", 1}, {"syncType", 0}, {"resourceKey", rootKey}, {"resourcePath", "/"}},
             json{{"fullPath", groupRow}, {"isFolder", 1}, {"syncType", 2}, {"resourceKey", group["rootKey"]}}},
            {});
        team = syncRoot + groupRow;
        ASSERT_TRUE(pumpUntil([&] { return fs::is_directory(team); }, 20s));
        ASSERT_TRUE(waitUntilIdle());
    }

    struct Case {
        const char* what;
        std::function<void()> change;
        Snapshot personal, group;
    };
    std::vector<Case> cases() const {
        const Entry folder{true, 0, "", false};
        const Entry one{false, 3, sha256("one"), false};
        const Entry two{false, 70000, sha256(std::string(70000, '2')), false};
        const Entry three{false, 5, sha256("three"), false};
        const std::string mine = my(), group = team;
        return {
            {"into the group folder",
             [mine, group] {
                 renameTo(mine + "/A/one.txt", group + "/one.txt");
                 renameTo(mine + "/A/Sub", group + "/Sub");
             },
             {{"/A", folder}, {"/B", folder}},
             {{"/one.txt", one}, {"/Sub", folder}, {"/Sub/two.txt", two}, {"/Sub/Inner", folder}, {"/Sub/Inner/three.txt", three}}},
            {"back to the personal drive",
             [mine, group] {
                 renameTo(group + "/one.txt", mine + "/B/one.txt");
                 renameTo(group + "/Sub", mine + "/B/Sub");
             },
             {{"/A", folder}, {"/B", folder}, {"/B/one.txt", one}, {"/B/Sub", folder}, {"/B/Sub/two.txt", two},
              {"/B/Sub/Inner", folder}, {"/B/Sub/Inner/three.txt", three}},
             {}},
        };
    }
    // Waits (bounded) for both drives to show the case, then compares every side.
    void expectCase(const Case& c) {
        const auto end = Clock::now() + 20s;
        while (Clock::now() < end && (serverTree() != c.personal || groupTree(*this, "@team") != c.group)) pumpFor(200ms);
        ASSERT_TRUE(waitUntilIdle()) << c.what;
        EXPECT_EQ(serverTree(), c.personal) << c.what;
        EXPECT_EQ(groupTree(*this, "@team"), c.group) << c.what;
        Snapshot local = localTree(team);
        EXPECT_EQ(treeDifferences(local, c.group), "") << c.what << "\n" << printSnapshot(local);
        expectConverged(c.what);
    }

    std::string team;  // the group folder on disk
};

TEST_F(RootsTest, MovesWhileRunningReachBothDrives) {
    for (const auto& c : cases()) {
        ASSERT_TRUE(inAnotherProcess(c.change)) << c.what;
        expectCase(c);
        if (HasFatalFailure()) return;
    }
}

TEST_F(RootsTest, MovesWhileStoppedAreFoundByTheNextPass) {
    for (const auto& c : cases()) {
        stopSync();
        ASSERT_TRUE(inAnotherProcess(c.change)) << c.what;
        startSync();
        expectCase(c);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace plexo::e2e
