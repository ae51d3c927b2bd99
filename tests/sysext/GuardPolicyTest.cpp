// The guard's parts without the kernel: the client over the injection backend, the rule table
// on real files with real attributes, message 100, the log file and the clean-up.
#include <gtest/gtest.h>

#include "tests/sysext/GuardTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <atomic>

#include "platform/ipc/Connection.h"

#include "app/localfs/KQSparseFileManager.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "platform/endpointsecurity/Client.h"
#include "platform/fs/ExtendedAttributes.h"
#include "sysext/GuardService.h"
#include "sysext/KQAuthorisationPolicy.h"
#include "sysext/KQPlaceholderCleanup.h"
#include "sysext/KQSystemExtensionManager.h"
#include "sysext/SESystemLog.h"
#include "tests/support/InjectionBackend.h"
#include "tests/support/TempHome.h"

namespace {
namespace fs = std::filesystem;
namespace es = platform::es;
using namespace std::chrono_literals;

using guard_test::eventually;
using guard_test::readFile;

// The length is given because the literal holds zero bytes: built from a plain C string, the value
// would end after its first byte.
const std::string kOne("\1\0\0\0", 4);

// Builds a message that comes from another program unless the test names an executable. For a
// rename, destination is the target folder and name the item's name in it. The action keeps its
// default; tests that report something already done set it to Notify.
es::Message message(es::EventType type, const std::string& path, const std::string& destination = "",
                    const std::string& name = "", const std::string& exe = "/usr/bin/mv") {
    es::Message m;
    m.event = type;
    m.path = path;
    m.destination = destination;
    m.newName = name;
    m.process.executable = exe;
    return m;
}

TEST(GuardClient, AnswersEveryHeldOperationOnceAndInTime) {
    auto backend = std::make_unique<plexo::test::InjectionBackend>();
    auto state = backend->state();
    std::vector<es::Message> seen;
    std::mutex mutex;
    // The handler only records what reaches it and never answers, so such an operation stays held
    // until the test responds or the 50 ms deadline passes.
    auto client = es::Client::create(
        std::move(backend),
        [&](const es::Message& m) {
            std::lock_guard lock(mutex);
            seen.push_back(m);
        },
        nullptr, 50ms);
    ASSERT_TRUE(client);
    client->subscribe({es::EventType::AuthOpen});
    ASSERT_TRUE(client->mutePathPrefix("/home/u/Helper.app"));

    // Not subscribed, or from a muted program: allowed without the handler.
    auto unsubscribed = state->inject(message(es::EventType::AuthRename, "/r/a", "/r", "b"));
    auto muted = state->inject(message(es::EventType::AuthOpen, "/r/a", "", "", "/home/u/Helper.app/Contents/x"));
    // True stands for allowed. Neither message may reach the handler, which the later check that
    // seen holds exactly one message confirms.
    EXPECT_EQ(state->answer(unsubscribed, 1s), true);
    EXPECT_EQ(state->answer(muted, 1s), true);
    // The prefix ends on a component: a sibling whose name begins the same is not muted.
    auto sibling = state->inject(message(es::EventType::AuthOpen, "/r/a", "", "", "/home/u/Helper.app2/x"));
    // Nobody answers it: the deadline allows it, and a late answer is not sent again.
    EXPECT_EQ(state->answer(sibling, 2s), true);
    // The handler is late: the client is not healthy until its answer comes.
    EXPECT_FALSE(client->decisionsInTime());
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), 1u);
        // seen[0] is the sibling's open. The deadline has already answered it, so the response is
        // refused; it still counts as the handler's decision coming back, which makes the client
        // healthy again.
        EXPECT_FALSE(client->respondFlags(seen[0], es::kNoFlags));
    }
    EXPECT_TRUE(client->decisionsInTime());
    EXPECT_EQ(state->answerCount(sibling), 1u);

    auto denied = state->inject(message(es::EventType::AuthOpen, "/r/b"));
    // The handler may not have run yet when inject() returns, so seen[1] is read only after the
    // wait. The response then has to come before the 50 ms deadline, or the open would be allowed
    // and the answer below would be true.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return seen.size() == 2;
    }));
    {
        std::lock_guard lock(mutex);
        // Granting no flags is a denial, so the answer to this open is false.
        EXPECT_TRUE(client->respondFlags(seen[1], es::kNoFlags));
    }
    EXPECT_EQ(state->answer(denied, 1s), false);
    // Nothing is held any more: a second answer is refused and none goes out again.
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(client->respondFlags(seen[1], es::kAllFlags));
    }
    EXPECT_EQ(state->answerCount(denied), 1u);

    // Notifications are never answered.
    es::Message after = message(es::EventType::AuthOpen, "/r/c");
    after.action = es::ActionType::Notify;
    auto notified = state->inject(after);
    // Twice the 50 ms deadline: an answer from the deadline would have gone out by now too.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(state->answerCount(notified), 0u);
}

TEST(GuardService, TheUnitRunsTheGuardUnderTheWatchdogAndRestartsIt) {
    // The path holds a space and quotes, so the expected ExecStart value is quoted as a whole with
    // each inner quote escaped by a backslash. Unquoted, systemd would split the command at the
    // space.
    auto unit = GuardService::unitText("/opt/Plexo Drive/guard \"x\"");
    for (const char* line : {"Type=notify\n", "WatchdogSec=5\n", "Restart=on-failure\n",
                             "ExecStart=\"/opt/Plexo Drive/guard \\\"x\\\"\"\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
}

TEST(GuardClient, FailedStartIsReported) {
    auto backend = std::make_unique<plexo::test::InjectionBackend>();
    // Has to be set before create(), which takes the backend over and starts it.
    backend->state()->startResult = es::NewClientResult::ErrNotPermitted;
    es::NewClientResult result{};
    EXPECT_FALSE(es::Client::create(std::move(backend), [](const es::Message&) {}, &result));
    EXPECT_EQ(result, es::NewClientResult::ErrNotPermitted);
}

// Lays out a real sync root in a temporary home, with placeholders, a flagged folder, a read-only
// folder and a malware-marked file, and next to it a folder outside, a similarly named sibling and
// the user's Trash. Each test gets a fresh tree, but the clean-up object and the log are shared by
// the process and are put back in TearDown.
class GuardPolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = (home.root() / "Drive").string();
        outside = (home.root() / "Outside").string();
        // Its path begins with the same characters as root, so a plain string comparison would
        // take Drive2 for a part of Drive.
        sibling = (home.root() / "Drive2").string();
        trash = (home.home() / ".local/share/Trash/files").string();
        for (auto dir : {root + "/Sub", root + "/Shared folder.localized", root + "/Folder", root + "/Locked", outside,
                         sibling, trash})
            fs::create_directories(dir);
        placeholder = root + "/Sub/p.docx";
        ASSERT_EQ(KQSparseFileManager::createSparseFileWith(placeholder, 100), 0);
        ASSERT_EQ(KQSparseFileManager::createSparseFileWith(root + "/Folder/q.docx", 100), 0);
        // Folder gets the flag and Sub does not, though both hold a placeholder.
        ASSERT_TRUE(KQFileExtraTool::addSparsefileFlagKeyForFolder(root + "/Folder"));
        ASSERT_TRUE(platform::ExtendedAttributes::set(root + "/Locked", kq_xattr::kReadOnly, kOne));
        // The temporary stream closes at the end of the statement, so the file exists when the
        // attribute is set on the next line.
        std::ofstream(root + "/Sub/bad.exe") << "x";
        ASSERT_TRUE(platform::ExtendedAttributes::set(root + "/Sub/bad.exe", kq_xattr::kMalware, kOne));
        // The signed-in state: both lists name the root. Signing out empties rootPaths and leaves
        // storePaths filled.
        roots.rootPaths = roots.storePaths = {root};
        roots.userHome = home.home().string();
        // The clean-up waits before each kind of work; 10 ms keeps the tests that wait for its
        // results short.
        KQPlaceholderCleanup::Delays fast;
        fast.trash = fast.erase = fast.eraseRetry = fast.readOnlyStep = fast.folderFlag = 10ms;
        KQPlaceholderCleanup::shared().setDelays(fast);
    }
    void TearDown() override {
        // Waits for an empty block on the clean-up's queue before the delays change and, after
        // TearDown, the folders vanish along with home.
        KQPlaceholderCleanup::shared().queue()->sync([] {});
        KQPlaceholderCleanup::shared().setDelays({});
        // The log's folders are static state; without the reset the next test would start with
        // folders that no longer exist.
        SESystemLog::reset();
    }

    // Declared first, so it is destroyed last and its folders outlive the other members.
    plexo::test::TempHome home;
    std::string root, outside, sibling, trash, placeholder;
    KQGuardRoots roots;
};

TEST_F(GuardPolicyTest, PathsCompareOnComponentsAndTrashesAreRealTrashes) {
    EXPECT_TRUE(KQAuthorisationPolicy::isUnder(root + "/Sub", root));
    // A root counts as under itself, and a trailing slash makes no difference.
    EXPECT_TRUE(KQAuthorisationPolicy::isUnder(root, root + "/"));
    EXPECT_FALSE(KQAuthorisationPolicy::isUnder(sibling + "/x", root));
    EXPECT_FALSE(KQAuthorisationPolicy::isUnderRootPath(sibling, roots));
    // This folder directly in the root counts as the root folder itself, while an ordinary
    // subfolder does not. The rule table accordingly expects R4b for a move to either the root or
    // this folder.
    EXPECT_TRUE(KQAuthorisationPolicy::isInRootFolder(root + "/Shared folder.localized", roots));
    EXPECT_FALSE(KQAuthorisationPolicy::isInRootFolder(root + "/Sub", roots));

    EXPECT_TRUE(KQAuthorisationPolicy::isInTrash(trash, roots.userHome));
    // Matches the files folder of the Trash itself; an item in it is in the Trash but is not that
    // folder.
    EXPECT_TRUE(KQAuthorisationPolicy::isTrashFilesFolder(trash, roots.userHome));
    EXPECT_FALSE(KQAuthorisationPolicy::isTrashFilesFolder(trash + "/x", roots.userHome));
    // A folder merely named like a trash, inside the root, is no Trash.
    EXPECT_FALSE(KQAuthorisationPolicy::isInTrash(root + "/.Trash/files", roots.userHome));
    // This is the kind of name a volume's Trash has at the top of a mount, but the sync root is
    // not a mount point.
    EXPECT_FALSE(KQAuthorisationPolicy::isInTrash(root + "/.Trash-0/files", roots.userHome));
    EXPECT_FALSE(KQAuthorisationPolicy::isInTrash(root + "/my.Trash", roots.userHome));
}

TEST_F(GuardPolicyTest, TheRuleTableDecidesOperationsOfOtherPrograms) {
    // One operation and the rule expected to decide it. A create has no source, only the folder
    // and the new name; an unlink has only a source.
    struct Case {
        es::EventType type;
        std::string source, destination, name;
        bool signedIn;
        std::string rule;
    };
    using T = es::EventType;
    // Rows that differ in one value show what picks the rule. Moving the placeholder from Sub to
    // Folder gives R4c, but to Locked it gives R3, since the read-only mark on the destination
    // comes first. Signed out, renaming it within Sub is still allowed by R4f, while taking it
    // outside is refused by R4g.
    const std::vector<Case> cases = {
        {T::AuthRename, placeholder, root + "/Folder", "p.docx", true, "R4c"},
        {T::AuthRename, placeholder, root, "p.docx", true, "R4b"},
        {T::AuthRename, placeholder, root + "/Shared folder.localized", "p.docx", true, "R4b"},
        {T::AuthRename, placeholder, outside, "p.docx", true, "R4d"},
        {T::AuthRename, placeholder, sibling, "p.docx", true, "R4d"},
        {T::AuthRename, placeholder, root + "/Sub", "renamed.docx", false, "R4f"},
        {T::AuthRename, placeholder, outside, "p.docx", false, "R4g"},
        {T::AuthRename, placeholder, root + "/Locked", "p.docx", true, "R3"},
        {T::AuthRename, root + "/Folder", outside, "Folder", true, "R5c"},
        {T::AuthRename, root + "/Sub/bad.exe", outside, "bad.exe", true, "R1b"},
        {T::AuthRename, root + "/Sub", root + "/Folder", "Sub", true, "R6"},
        {T::AuthClone, placeholder, outside, "p.docx", true, "C4"},
        {T::AuthClone, placeholder, root, "p.docx", true, "C5"},
        {T::AuthClone, placeholder, root + "/Folder", "p.docx", true, "C7"},
        {T::AuthClone, placeholder, root + "/Folder", "p.docx", false, "C2"},
        {T::AuthClone, placeholder, root + "/Locked", "p.docx", true, "C1"},
        {T::AuthCreate, "", root + "/Locked", "new.txt", true, "K1"},
        {T::AuthCreate, "", outside, "new.txt", true, "K2"},
        {T::AuthCreate, "", root + "/Sub", "new.txt", true, "K3"},
        {T::AuthUnlink, root + "/Sub/x", "", "", true, "U1"},
    };
    for (const auto& c : cases) {
        // A copy for each row, so clearing the paths for a signed-out row does not reach the next
        // one. storePaths stays filled, which is how the root is still recognised in those rows.
        KQGuardRoots r = roots;
        if (!c.signedIn) r.rootPaths.clear();
        auto decision =
            KQAuthorisationPolicy::authorizeFileOperation(message(c.type, c.source, c.destination, c.name), r);
        EXPECT_EQ(decision.rule, c.rule) << c.source << " -> " << c.destination;
        // Lists the rules that allow; a row with any other rule is expected to be denied. A new
        // row whose rule allows needs that rule added here as well.
        EXPECT_EQ(decision.allow, c.rule == "R4c" || c.rule == "R4f" || c.rule == "R6" || c.rule == "C7" ||
                                      c.rule == "K2" || c.rule == "K3" || c.rule == "U1")
            << c.rule;
    }
}

TEST_F(GuardPolicyTest, TrashedPlaceholdersAndFoldersAreTidiedAfterTheFact) {
    // Another program moved a placeholder to the Trash: it is deleted.
    std::string trashed = trash + "/p.docx";
    // The move is really made before the message is handled, because a notification reports
    // something that has already happened. The clean-up finds the item by joining the destination
    // folder and the name.
    fs::rename(placeholder, trashed);
    es::Message moved = message(es::EventType::AuthRename, placeholder, trash, "p.docx");
    // The action is what sets this apart from a held rename, which could still be refused.
    moved.action = es::ActionType::Notify;
    EXPECT_EQ(KQAuthorisationPolicy::authorizeFileOperation(moved, roots).rule, "R4a");
    EXPECT_TRUE(eventually([&] { return !fs::exists(trashed); }));

    // A placeholder folder in the Trash loses its placeholders; ordinary files stay.
    std::ofstream(root + "/Folder/keep.txt") << "mine";
    std::string folder = trash + "/Folder";
    fs::rename(root + "/Folder", folder);
    es::Message folderMoved = message(es::EventType::AuthRename, root + "/Folder", trash, "Folder");
    folderMoved.action = es::ActionType::Notify;
    EXPECT_EQ(KQAuthorisationPolicy::authorizeFileOperation(folderMoved, roots).rule, "R5a");
    // Waits for the placeholder to go before looking at keep.txt, so that file is checked after
    // the clean-up has been at work in the folder.
    EXPECT_TRUE(eventually([&] { return !fs::exists(folder + "/q.docx"); }));
    EXPECT_EQ(readFile(folder + "/keep.txt"), "mine");
    // Removing the folder's flag has a delay of its own, so it gets a separate wait.
    EXPECT_TRUE(eventually([&] { return !KQFileExtraTool::getSparsefileFlagForFolder(folder); }));

    // A copy of a read-only file made outside the roots loses the mark.
    std::string copy = outside + "/copy.txt";
    std::ofstream(copy) << "c";
    // Sets the mark by hand, as a copy that keeps extended attributes would carry it over.
    ASSERT_TRUE(platform::ExtendedAttributes::set(copy, kq_xattr::kReadOnly, kOne));
    es::Message created = message(es::EventType::AuthCreate, "", outside, "copy.txt");
    created.action = es::ActionType::Notify;
    // The same rule as for a held create outside the roots. It allows the operation, and for a
    // notification the mark is then taken off the new file.
    EXPECT_EQ(KQAuthorisationPolicy::authorizeFileOperation(created, roots).rule, "K2");
    EXPECT_TRUE(eventually([&] { return !KQAuthorisationPolicy::isReadOnlyItem(copy); }));
}

TEST_F(GuardPolicyTest, OpensOfPlaceholdersAreForTheApplicationOnly) {
    es::Message open = message(es::EventType::AuthOpen, placeholder);
    // Refused because the message carries no signing id; authorizeOpen gets no roots and decides
    // from the item and the process alone.
    EXPECT_FALSE(KQAuthorisationPolicy::authorizeOpen(open).allow);
    open.process.signingId = "PlexoDriveApp";
    EXPECT_TRUE(KQAuthorisationPolicy::authorizeOpen(open).allow);
    // The whole id has to match: one that merely begins with the application's id is another
    // program.
    open.process.signingId = "PlexoDriveApp.Other";
    EXPECT_FALSE(KQAuthorisationPolicy::authorizeOpen(open).allow);

    // The mark refuses opens for writing only, so the same message passes once its access is Read.
    es::Message readOnly = message(es::EventType::AuthOpen, root + "/Locked");
    readOnly.access = es::AccessMode::Write;
    EXPECT_FALSE(KQAuthorisationPolicy::authorizeOpen(readOnly).allow);
    readOnly.access = es::AccessMode::Read;
    EXPECT_TRUE(KQAuthorisationPolicy::authorizeOpen(readOnly).allow);
    EXPECT_TRUE(KQAuthorisationPolicy::authorizeOpen(message(es::EventType::AuthOpen, outside)).allow);
}

TEST_F(GuardPolicyTest, MessageHundredSetsRootsAndLogFolder) {
    KQSystemExtensionManager::Options options;
    options.socket.serviceName = "guard-test";
    options.socket.location = {platform::ServiceLocation::Scope::User, home.root() / "sock"};
    // With the injection backend the manager runs without kernel marks, so the test does not need
    // root.
    options.controller.backend = [] { return std::make_unique<plexo::test::InjectionBackend>(); };
    std::string error;
    auto manager = KQSystemExtensionManager::create(options, &error);
    ASSERT_TRUE(manager) << error;
    ASSERT_TRUE(manager->start());
    auto logs = home.root() / "logs";
    fs::create_directories(logs);
    // The folders of this test belong to this user, which matters because roots are taken only
    // from a sender who owns them.
    const uid_t me = ::geteuid();
    // Hides the fixture's member of the same name. It drains the controller's queue first, so a
    // message just handled has taken effect before the roots are read.
    auto roots = [&] {
        manager->es().drain();
        return manager->es().roots(me);
    };
    // Wraps result into a signed-in message as raw JSON text: info("{}") ends in "result":{}}.
    auto info = [&](const std::string& result) {
        return R"({"loginStatus":1,"logPath":")" + logs.string() + R"(","result":)" + result + "}";
    };
    std::string group = (home.root() / "Group").string();
    fs::create_directories(group);

    // An empty group path adds no root, so the list holds the sync path alone.
    manager->handleMessage(info(R"({"syncPath":")" + root + R"(","grouppath":""})"), 100, me);
    EXPECT_EQ(roots().rootPaths, std::vector<std::string>{root});
    EXPECT_NE(readFile(logs / "system extension.log").find("set log path: " + (logs / "system extension.log").string()),
              std::string::npos);
    manager->handleMessage(info(R"({"syncPath":")" + root + R"(","grouppath":")" + group + R"("})"), 100, me);
    // The group folder comes before the sync path, whatever their order in the message.
    EXPECT_EQ(roots().rootPaths, (std::vector<std::string>{group, root}));

    // Ignored, or leaving the roots as they are.
    for (const std::string& text : {info(R"({"syncPath":1})"), std::string(R"({"loginStatus":1})"), std::string("[1]"),
                                   std::string("{not json")}) {
        // In turn: a sync path that is a number, a sign-in without a result, JSON that is not an
        // object, and text that is not JSON. After each one both roots are still there.
        manager->handleMessage(text, 100, me);
        EXPECT_EQ(roots().rootPaths.size(), 2u) << text;
    }
    // Neither counts as a sign-out: the first has the right text under another message number, the
    // second has the right number but no text.
    manager->handleMessage(R"({"loginStatus":0})", 101, me);
    manager->handleMessage(std::nullopt, 100, me);
    EXPECT_EQ(roots().rootPaths.size(), 2u);
    // Roots the sender does not own: the message changes nothing; another user's sign-out
    // changes only that user's entry.
    manager->handleMessage(info(R"({"syncPath":")" + root + R"("})"), 100, me + 1);
    manager->handleMessage(R"({"loginStatus":0})", 100, me + 1);
    EXPECT_EQ(roots().rootPaths.size(), 2u);
    // An empty store for the other user shows that the refused roots were not kept for that user
    // either.
    EXPECT_TRUE(manager->es().roots(me + 1).storePaths.empty());
    // The owner is found through the roots, so an item below one belongs to the user who sent it,
    // and a folder in no root has no owner.
    EXPECT_EQ(manager->es().ownerOf(root + "/Sub/p.docx"), me);
    EXPECT_EQ(manager->es().ownerOf(outside), std::nullopt);

    // A sign-in replaces the whole list: without a group path, the two roots become one.
    manager->handleMessage(info(R"({"syncPath":")" + root + R"("})"), 100, me);
    manager->handleMessage(R"({"loginStatus":"1"})", 100, me);  // the string counts as signed out
    EXPECT_TRUE(roots().rootPaths.empty());
    // Signing out keeps the store, so placeholders below it can still be recognised. It holds root
    // alone because the last sign-in had already dropped the group folder.
    EXPECT_EQ(roots().storePaths, std::vector<std::string>{root});
    // Signed in again but without a sync path: the roots stay as they are, which here means empty.
    manager->handleMessage(info("{}"), 100, me);
    EXPECT_TRUE(roots().rootPaths.empty());
}

// The application and the file-launch helper of a user are trusted with that user's items only.
TEST_F(GuardPolicyTest, AUsersApplicationAndHelperOpenOnlyThatUsersPlaceholders) {
    // Shared with the backend that the factory below makes, so the test can inject opens after the
    // manager has taken that backend over. It is null until the factory has run.
    std::shared_ptr<plexo::test::InjectionBackend::State> state;
    KQSystemExtensionManager::Options options;
    options.socket.serviceName = "guard-test";
    options.socket.location = {platform::ServiceLocation::Scope::User, home.root() / "sock"};
    // A root-owned program stands for the installed application.
    options.controller.applicationExecutable = "/usr/bin/true";
    options.controller.backend = [&state] {
        auto backend = std::make_unique<plexo::test::InjectionBackend>();
        state = backend->state();
        return backend;
    };
    std::string error;
    auto manager = KQSystemExtensionManager::create(options, &error);
    ASSERT_TRUE(manager) << error;
    ASSERT_TRUE(manager->start());
    // Checked before the table, since otherwise a refusal there could just mean that the program
    // was not accepted as the application.
    ASSERT_TRUE(manager->es().applicationVerified());
    const uid_t me = ::geteuid();
    manager->handleMessage(R"({"loginStatus":1,"result":{"syncPath":")" + root + R"("}})", 100, me);
    // The opens below depend on the root being in place, so the queue is drained before the first
    // one.
    manager->es().drain();
    // Built from the home of this user, so the path belongs to one user. The test makes no file
    // there; the message carries the path as text.
    const std::string helper =
        KQESController::openWithPath(KQSystemExtensionManager::homeOf(me)) + "/Contents/MacOS/helper";
    std::string stray = outside + "/stray.docx";
    ASSERT_EQ(KQSparseFileManager::createSparseFileWith(stray, 10), 0);
    struct Case {
        std::string path, exe;
        uid_t uid;
        bool allowed;
    };
    const Case cases[] = {
        {placeholder, "/usr/bin/true", me, true},        // the owner's application
        {placeholder, "/usr/bin/true", me + 1, false},   // another user's application
        {placeholder, helper, me, true},                 // the owner's helper
        {placeholder, helper, me + 1, false},            // the same path run by another user
        {placeholder, "/usr/bin/cat", me, false},        // another program of the owner
        {stray, "/usr/bin/true", me, false},             // no root holds it: nobody's application
    };
    for (const auto& c : cases) {
        // Only the path, the program and the user differ between rows. Going through inject() runs
        // the whole way from a held open to its answer, not just the policy.
        auto m = message(es::EventType::AuthOpen, c.path, "", "", c.exe);
        m.process.uid = c.uid;
        auto id = state->inject(m);
        EXPECT_EQ(state->answer(id, 5s), c.allowed) << c.path << " " << c.exe << " uid " << c.uid;
    }
}

TEST_F(GuardPolicyTest, LogEntriesTheirFolderAndTheirCap) {
    // The newline inside the text is kept as it is, and the entry ends in a carriage return and a
    // newline. Milliseconds follow the seconds after a colon.
    std::regex entry(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}: a\nb\r\n$)");
    auto text = SESystemLog::entryText("a\nb");
    EXPECT_TRUE(std::regex_match(text, entry)) << text;
    // The calendar year, also in the last days of December.
    char year[8];
    std::time_t now = std::time(nullptr);
    // %Y is the calendar year; the week-based %G can already name the next year at the end of
    // December.
    std::strftime(year, sizeof year, "%Y", std::localtime(&now));
    EXPECT_EQ(text.substr(0, 4), year);

    SESystemLog::writeContent("dropped");  // no folder yet
    auto logs = home.root() / "logs";
    // Not created here: the last check of this test finds a log in it, so the log makes the folder
    // itself.
    auto fallback = home.root() / "fallback";
    fs::create_directories(logs);
    SESystemLog::setFallbackFolder(fallback.string());
    setSystemLogFolder(logs.string(), ::geteuid());
    auto file = logs / "system extension.log";
    SESystemLog::writeWarning("w");
    // An entry written before there was a folder is lost, not held back for the first file.
    EXPECT_EQ(readFile(file).find("dropped"), std::string::npos);
    EXPECT_NE(readFile(file).find(": w\r\n"), std::string::npos);

    // At the cap the file stays; one byte more and it starts again.
    fs::resize_file(file, SESystemLog::kSizeCap);
    SESystemLog::writeError("kept");
    // The size is tested before the write: the file stood exactly at the cap, so the entry was
    // appended and took it over.
    EXPECT_GT(fs::file_size(file), SESystemLog::kSizeCap);
    // Now the file is above the cap, so it is started anew and the earlier entry goes with the old
    // content.
    SESystemLog::writeError("fresh");
    auto fresh = readFile(file);
    EXPECT_EQ(fresh.find("kept"), std::string::npos);
    EXPECT_NE(fresh.find("fresh"), std::string::npos);

    // A link in place of the file is not followed; a folder others may write to is not used.
    auto target = home.root() / "target";
    // An empty target makes a write through the link show up as content.
    std::ofstream(target) << "";
    fs::remove(file);
    fs::create_symlink(target, file);
    SESystemLog::writeContent("through a link");
    EXPECT_EQ(readFile(target), "");
    // Takes the link away, so the folder's permissions alone are the reason for the next entry
    // going to the fallback.
    fs::remove(file);
    fs::permissions(logs, fs::perms::others_write, fs::perm_options::add);
    SESystemLog::writeContent("elsewhere");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(readFile(fallback / "system extension.log").find("elsewhere"), std::string::npos);
}

TEST_F(GuardPolicyTest, TheLaunchNoticeGoesToTheConnectionKeptLast) {
    KQSocketListener::Options options;
    options.serviceName = "guard-notice-test";
    options.location = {platform::ServiceLocation::Scope::User, home.root() / "sock"};
    // Names this test's own program as the application, because the connections below come from
    // this very process.
    options.applicationExecutable = fs::read_symlink("/proc/self/exe").string();
    std::string error;
    auto listener = KQSocketListener::create(options, &error);
    ASSERT_TRUE(listener) << error;
    // Nobody connected yet: the notice waits for the next connection.
    listener->esDidLaunch();
    EXPECT_TRUE(listener->isNeedReSendToDrive());

    // One counter per connection, atomic because the handlers run on the connections' queue while
    // the test reads them.
    std::atomic<int> first{0}, second{0};
    auto connect = [&](std::atomic<int>& count) {
        platform::ConnectionOptions connection;
        connection.location = options.location;
        auto c = platform::Connection::toService(options.serviceName, connection, platform::Queue::create("app"));
        c->setMessageHandler([&count](const platform::Message& m, const platform::Connection::Responder& reply) {
            // Counts the launch notice alone, but replies to every message.
            if (m.textMethod() == "endpointSecurityDidLaunch") ++count;
            reply({});
        });
        EXPECT_TRUE(c->connectNow());
        return c;
    };
    auto earlier = connect(first);
    EXPECT_TRUE(eventually([&] { return first.load() == 1; }));  // the re-send, a second later
    // Delivering the notice clears the flag; otherwise the next connection would be sent it again.
    EXPECT_FALSE(listener->isNeedReSendToDrive());
    auto later = connect(second);
    // Gives the listener time to take the later connection as the one it keeps before the earlier
    // one goes away.
    std::this_thread::sleep_for(100ms);
    // The earlier one going away leaves the later one kept.
    earlier->invalidate();
    std::this_thread::sleep_for(100ms);
    listener->esDidLaunch();
    EXPECT_TRUE(eventually([&] { return second.load() == 1; }));
    // Still 1 from the re-send, so the second notice went to the later connection alone.
    EXPECT_EQ(first.load(), 1);
    EXPECT_FALSE(listener->isNeedReSendToDrive());
    later->invalidate();
}

}  // namespace
