// Root lists, share-link settings, lock details, unlocks, transfers and the user-configuration
// requests through the blocking facade against the emulator, from a background queue.
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "app/core/CallSyncAPIFinishedDelegate.h"
#include "app/api/FileStorageRequest.h"
#include "app/api/KQNetwork.h"
#include "app/api/KQNetwork.h"
#include "app/api/StorageNetwork.h"
#include "app/core/KQCommonDef.h"
#include "app/nodes/KQMergeFile.h"
#include "app/transport/KQAPIFactory.h"
#include "app/transport/KQFileLockDetailInfo.h"
#include "app/transport/SafeName.h"
#include "tests/app/facade/FacadeFixture.h"

using nlohmann::json;
using plexo::test::FacadeFixture;
namespace fs = std::filesystem;

namespace {

// A delegate that notes what the facade reports during transfers. The callbacks can arrive on
// another thread than the test's, so the notes are written under a lock; the tests read them once
// the blocking call has returned.
class Recorder : public CallSyncAPIFinishedDelegate {
public:
    void callAPIFinishedReturnStatus(int64_t status, const std::shared_ptr<KQMergeBase>&,
                                     const std::string& callMethod) override {
        // The status and the command path are kept as a pair, so a test can check both the outcome
        // and the kind of transfer it was reported for.
        std::lock_guard lock(mutex);
        calls.emplace_back(status, callMethod);
    }
    void updateParentFolderForSparseFileDownload(const std::string& path) override {
        std::lock_guard lock(mutex);
        placeholders.push_back(path);
    }
    // The local file is no longer what the download was decided on.
    bool mayReplaceLocalFile(const std::string&) override { return !refuse; }
    // Decides the answer of mayReplaceLocalFile. It is read without the lock, so it has to be set
    // before the transfer starts.
    bool refuse = false;
    std::mutex mutex;
    std::vector<std::pair<int64_t, std::string>> calls;
    std::vector<std::string> placeholders;
};

// Tests of root lists, locks and transfers, run as user 1001, with a second user 1002 to own and
// share things.
class FacadeRootsTest : public FacadeFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        // Downloads of the storage layer are placed inside the test's private home, so nothing is
        // left in the real user's folders.
        StorageNetwork::configure({home.cacheHome() / "plexodrive/downloads"});
        signIn("1001");
        // Created directly and not through signIn, so the cookies, userId and rootKey remain those
        // of 1001, and act still works for 1001 unless told otherwise.
        control("/_control/users", {{"idNo", "1002"}, {"loginId", "other"}});
    }
    // Counts the registry's entries below one root name. The count check first makes an unknown
    // root give 0 without adding an empty entry through the index operator.
    size_t registryEntries(const std::string& root) {
        auto map = KQResourceConfig::sharedInstance().resourceLocationMap();
        return map.count(root) ? map[root].size() : 0;
    }
    // Builds a node with just a name and a key; an empty key stands for an item the server does
    // not know yet.
    std::shared_ptr<KQMergeFile> node(const std::string& name, const std::string& key) {
        auto n = std::make_shared<KQMergeFile>();
        n->setName(name);
        n->setResourceKey(key);
        return n;
    }
};

}  // namespace

TEST_F(FacadeRootsTest, SharedFoldersLoadInFullAndRefreshTheRegistry) {
    // The folder belongs to 1002 and is shared with 1001, which is what makes it appear in the
    // signed-in user's shared list.
    json folder = act({{"user", "1002"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Plans"}});
    act({{"user", "1002"}, {"op", "share"}, {"key", folder["resourceKey"]}, {"member", "1001"}, {"ownership", "W"}});
    std::optional<json> shared;
    int failures = 0;
    ASSERT_TRUE(onBackground([&] { shared = KQServerDataModel::getShareFolderAllFiles([&](const platform::Error*) { ++failures; }); }));
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->size(), 1u);
    EXPECT_EQ(failures, 0);
    // Loading the list also updates the registry, so the shared folder can be found there
    // afterwards.
    EXPECT_EQ(registryEntries(KQCommonDef::kShareRootName), 1u);
    json sent = requests("api", "/service/shared/list");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["sort"], "name");
    EXPECT_EQ(sent[0]["params"]["pagingRow"], "200");

    // A failed page: the block runs once, nothing is returned, the registry keeps its maps.
    fault({{"path", "/service/shared/list"}, {"status", 500}});
    ASSERT_TRUE(onBackground([&] { shared = KQServerDataModel::getShareFolderAllFiles([&](const platform::Error* e) {
        // The failure block takes a pointer and must cope with null: a page answered with status
        // 500 brings no error object.
        EXPECT_EQ(e, nullptr);
        ++failures;
    }); }));
    EXPECT_FALSE(shared);
    EXPECT_EQ(failures, 1);
    // The registry is replaced after a complete load, so a failed one leaves the earlier entry
    // usable.
    EXPECT_EQ(registryEntries(KQCommonDef::kShareRootName), 1u);
}

TEST_F(FacadeRootsTest, GroupRootsBecomeClassicGroupItemsAndRefreshTheRegistry) {
    control("/_control/groups", {{"id", "@team"}, {"name", "Team"}, {"type", "GROUP"},
                                 {"members", {{"1001", {{"permission", "W"}, {"role", "ADMIN"}}}}}});
    control("/_control/groups", {{"id", "@room"}, {"name", "Room"}, {"type", "MESSAGE"}, {"members", {{"1001", "R"}}}});
    // One synced group the list shows, two it does not know.
    KQServerDataModel::setSyncedGroupTopicsProvider(
        [] { return std::vector<std::optional<std::string>>{std::string("@team"), std::nullopt, std::string("@gone")}; });
    std::optional<json> roots;
    platform::Error error;
    ASSERT_TRUE(onBackground([&] { roots = KQServerDataModel::getGroupRootFolders(&error); }));
    ASSERT_TRUE(roots) << error.description();
    // The two groups of the list; the extra request for "@gone" adds nothing.
    ASSERT_EQ(roots->size(), 2u);
    // The order of the two groups is not relied on, so the team is picked by its id.
    json team = (*roots)[0]["groupId"] == "@team" ? (*roots)[0] : (*roots)[1];
    EXPECT_EQ(team["groupFolderName"], "Team");
    // The newer fields are translated to the classic ones: type GROUP becomes "D" and role ADMIN
    // becomes "M".
    EXPECT_EQ(team["groupFolderType"], "D");
    EXPECT_EQ(team["plexoUserRole"], "M");
    EXPECT_EQ(team["resourceType"], "folder");
    EXPECT_EQ(team["ownership"], "W");
    EXPECT_TRUE(team["resourceKey"].is_string());
    EXPECT_FALSE(team.contains("resourceNo"));
    EXPECT_EQ(registryEntries(KQCommonDef::kGroupRootName), 2u);
    json sent = requests("api", "/v1/collabo-drives");
    ASSERT_EQ(sent.size(), 2u);  // the list, then the one hidden id
    EXPECT_EQ(sent[1]["params"]["collaboDriveIds"], "@gone");

    // A failed list without error out-parameter (as the registry's refresh calls it).
    fault({{"path", "/v1/collabo-drives"}, {"status", 500}});
    ASSERT_TRUE(onBackground([&] { roots = KQServerDataModel::getGroupRootFolders(nullptr); }));
    EXPECT_FALSE(roots);
    // Both entries survive the failed refresh, so paths below these roots can still be looked up.
    EXPECT_EQ(registryEntries(KQCommonDef::kGroupRootName), 2u);
    // An answer without "collaboDrives": none and no error.
    fault({{"path", "/v1/collabo-drives"}, {"status", 200}, {"body", "{}"}});
    // Cleared first, because the check below is that this call reports no error; a caller
    // therefore cannot rely on the error alone to notice a missing list.
    error = platform::Error();
    ASSERT_TRUE(onBackground([&] { roots = KQServerDataModel::getGroupRootFolders(&error); }));
    EXPECT_FALSE(roots);
    EXPECT_TRUE(error.domain().empty());
}

TEST_F(FacadeRootsTest, HiddenGroupsAreAskedForInChunksOfAHundred) {
    // Topics @g0 to @g249. The list of visible groups passed below is empty, so none is filtered
    // out and 250 ids have to be asked for.
    KQServerDataModel::setSyncedGroupTopicsProvider([] {
        std::vector<std::optional<std::string>> topics;
        for (int i = 0; i < 250; ++i) topics.push_back("@g" + std::to_string(i));
        return topics;
    });
    std::optional<json> hidden;
    ASSERT_TRUE(onBackground([&] { hidden = KQServerDataModel::getLocalGroupRootFolders(json::array(), nullptr); }));
    ASSERT_TRUE(hidden);
    json sent = requests("api", "/v1/collabo-drives");
    ASSERT_EQ(sent.size(), 3u);
    std::vector<size_t> sizes;
    for (const auto& r : sent) {
        std::string ids = r["params"]["collaboDriveIds"];
        // The ids are joined by commas, so 99 commas mean 100 ids.
        sizes.push_back(std::count(ids.begin(), ids.end(), ',') + 1);
    }
    // 250 ids split into two full chunks and a rest of 50, sent in that order.
    EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
}

TEST(KQServerDataModelGroupItem, TypesAndRolesMapOrDisappear) {
    struct Case {
        json type, role;
        const char* groupType;
        const char* userRole;
    };
    // A null expectation means that the key must be absent from the item. An empty type counts as
    // "O" and MESSAGE keeps its name, while the unknown type OTHER and the role GUEST are left out
    // rather than passed through.
    const Case cases[] = {{"", "MEMBER", "O", "U"},        {"EXT_GROUP", "ADMIN", "E", "M"},
                          {"ORGUNIT", "GUEST", "G", nullptr}, {"MESSAGE", nullptr, "MESSAGE", nullptr},
                          {"OTHER", "MEMBER", nullptr, "U"}};
    for (const auto& c : cases) {
        json drive{{"collaboDriveId", "@x"}, {"collaboDriveName", "X"}, {"rootFileId", "rk1"}, {"resourceNo", 4},
                   {"type", c.type}, {"myRole", c.role}, {"createdTime", "2024-01-02T03:04:05+00:00"}};
        json item = KQServerDataModel::groupRootItem(drive);
        if (c.groupType) EXPECT_EQ(item["groupFolderType"], c.groupType) << c.type;
        else EXPECT_FALSE(item.contains("groupFolderType")) << c.type;
        if (c.userRole) EXPECT_EQ(item["plexoUserRole"], c.userRole);
        else EXPECT_FALSE(item.contains("plexoUserRole"));
        // The input carries a resourceNo of 4, so its absence shows that it was removed on
        // purpose.
        EXPECT_FALSE(item.contains("resourceNo"));
        // The ISO text becomes seconds since 1970: 2024-01-02 00:00 UTC is 1704153600, and 3 h 4
        // min 5 s add 11045, which gives 1704164645.
        EXPECT_EQ(item["createdTime"], 1704164645);
        EXPECT_EQ(item["collaboDriveName"], "X");  // the object is kept whole
    }
}

TEST_F(FacadeRootsTest, SharedDriveRootsAndShareLinkSettings) {
    control("/_control/public", {{"id", "@company"}, {"name", "Company"}, {"members", {{"1001", "W"}}}});
    control("/_control/groups", {{"id", "@room"}, {"name", "Room"}, {"type", "MESSAGE"}, {"members", {{"1001", "W"}}}});
    // sharedLinks starts out filled, so finding it empty later proves that the call returned none.
    std::optional<json> roots, roomLinks, groupLinks, sharedLinks = json::object();
    platform::Error error;
    ASSERT_TRUE(onBackground([&] {
        roots = KQServerDataModel::getPublicRootFolders(&error);
        // The room's settings are loaded with the last argument true and then false; the check on
        // permitted keys below applies to the first form.
        roomLinks = KQServerDataModel::loadGroupShareLinkConfig(std::string("@room"), "/", true);
        groupLinks = KQServerDataModel::loadGroupShareLinkConfig(std::string("@room"), "/", false);
        sharedLinks = KQServerDataModel::loadSharedShareLinkConfig(std::string(""), "/");
    }));
    ASSERT_TRUE(roots) << error.description();
    ASSERT_EQ(roots->size(), 1u);
    EXPECT_EQ(registryEntries(KQCommonDef::kPublicRootName), 1u);
    ASSERT_TRUE(roomLinks);
    EXPECT_TRUE((*roomLinks)["useLink"] == "Y" || (*roomLinks)["useLink"] == "N");
    // Keys outside this set must not get through, so a field newly passed on by the facade fails
    // here until it is added.
    for (const auto& [key, value] : roomLinks->items())
        EXPECT_TRUE(key == "useLink" || key == "isShareLinkAvailable" || key == "isPasswordLinkAvailable" ||
                    key == "isSecurityLinkAvailable" || key == "isOfficeLinkAvailable" || key == "maxLinkExpiredDays")
            << key;
    ASSERT_TRUE(groupLinks);
    EXPECT_TRUE(groupLinks->is_object());
    EXPECT_FALSE(sharedLinks);
    // An empty folder id is turned away before a request is made.
    EXPECT_TRUE(requests("api", "/v1/shared-folders/*").empty());

    fault({{"path", "/service/addon/public-group/list"}, {"code", "4101"}, {"message", "denied"}});
    ASSERT_TRUE(onBackground([&] { roots = KQServerDataModel::getPublicRootFolders(&error); }));
    EXPECT_FALSE(roots);
    EXPECT_EQ(error.code(), 4101);
    // As with the other roots, a refused list leaves the registry's entry in place.
    EXPECT_EQ(registryEntries(KQCommonDef::kPublicRootName), 1u);
}

TEST_F(FacadeRootsTest, LockDetailsAndUnlock) {
    json file = act({{"op", "upload"}, {"parentPath", "/"}, {"name", "doc.txt"}, {"content", "hello"}});
    const std::string key = file["resourceKey"];
    // Locked by the signed-in user, which is why the holder expected below is 1001.
    act({{"op", "lock"}, {"key", key}});
    std::shared_ptr<KQFileLockDetailInfo> lock, none;
    int64_t unlocked = -1, noKey = -1;
    ASSERT_TRUE(onBackground([&] {
        lock = KQServerDataModel::getFileLockInfo(node("doc.txt", key));
        // Without a key there is nothing to ask the server for, and the result is a null pointer.
        none = KQServerDataModel::getFileLockInfo(node("doc.txt", ""));
        unlocked = KQServerDataModel::unlockServerFile(key, "/doc.txt");
        // A missing key gives 1, the same code as a refusal by the server below, so callers cannot
        // tell the two apart by it.
        noKey = KQServerDataModel::unlockServerFile(std::nullopt, "/doc.txt");
    }));
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->isLocked);
    EXPECT_EQ(lock->lockUserId, "1001");
    EXPECT_EQ(lock->resourceName, "doc.txt");
    EXPECT_GT(lock->lockDate, 0);
    EXPECT_FALSE(none);
    EXPECT_EQ(unlocked, 0);
    EXPECT_EQ(noKey, 1);
    // Asked of the emulator directly, so the unlock is confirmed by the server's state and not
    // just by the return code.
    json item = controlGet("/_control/item", {{"user", userId}, {"key", key}});
    EXPECT_EQ(item["isLocked"], false) << item.dump();

    // Unlocked now: the lock answer has no holder.
    ASSERT_TRUE(onBackground([&] { lock = KQServerDataModel::getFileLockInfo(node("doc.txt", key)); }));
    ASSERT_TRUE(lock);
    // An unlocked file still yields an object, with no holder and a date of 0. A null pointer is
    // left to mean that the details could not be had.
    EXPECT_FALSE(lock->isLocked);
    EXPECT_FALSE(lock->lockUserId);
    EXPECT_EQ(lock->lockDate, 0);

    struct Case {
        json fault;
        int64_t expected;
    };
    // The expected value also selects the call: 1 runs the unlock, -1 the lock query, whose
    // failure shows as a null pointer and not as a code.
    const Case cases[] = {{{{"path", "/service/file/unlock"}, {"code", "1078"}, {"message", "locked"}}, 1},
                          {{{"path", "/rl/*"}, {"status", 500}}, -1}};
    for (const auto& c : cases) {
        fault(c.fault);
        // A value that neither outcome uses, so a call that did not run cannot pass as a result.
        int64_t code = -2;
        ASSERT_TRUE(onBackground([&] {
            if (c.expected == 1) code = KQServerDataModel::unlockServerFile(key, "/doc.txt");
            else lock = KQServerDataModel::getFileLockInfo(node("doc.txt", key));
        }));
        if (c.expected == 1) EXPECT_EQ(code, 1);
        else EXPECT_FALSE(lock);
        clearFaults();
    }
}

TEST_F(FacadeRootsTest, ClassicDownloadReplacesTheLocalFileInOneStep) {
    json file = act({{"op", "upload"}, {"parentPath", "/"}, {"name", "a.txt"}, {"content", "new content"}});
    const std::string key = file["resourceKey"];
    fs::path dir = home.root() / "sync";
    fs::create_directories(dir);
    const fs::path local = dir / "a.txt", temp = home.tmpDir() / "a.download";
    fs::create_directories(temp.parent_path());
    // The temporary stream closes at the end of the statement, so the old content is on disk
    // before the download starts.
    std::ofstream(local) << "old";
    auto n = node("a.txt", key);
    Recorder recorder;
    // Reports just this file as a placeholder, which is what later makes the delegate receive its
    // path.
    KQServerDataModel::setPlaceholderCheck([&](const std::string& path) { return path == local.string(); });
    const platform::Date when(1700000000);
    int64_t code = -1;
    ASSERT_TRUE(onBackground([&] {
        code = KQServerDataModel::downloadFileMergeFile(n, temp.string(), local.string(), key, &recorder, when);
    }));
    EXPECT_EQ(code, 0);
    std::ifstream in(local);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "new content");
    // The temporary file has taken the place of the local one, so nothing remains under its own
    // name.
    EXPECT_FALSE(fs::exists(temp));
    // "new content" has 11 bytes; the node's local size is updated to match the file now on disk.
    EXPECT_EQ(n->getSize(KQMergeBase::kPositionLocal), 11);
    struct stat st {};
    ASSERT_EQ(::stat(local.c_str(), &st), 0);
    // The file at the path may have a new inode after the replacement, so the node must hold the
    // number of the present file.
    EXPECT_EQ(n->fileNO(), static_cast<int64_t>(st.st_ino));
    // The file clock may count from another epoch than the system clock, so the difference of both
    // clocks' current readings is subtracted. With readings of 100 and 300 the difference is -200,
    // and a file time of 50 becomes 250. Two seconds of tolerance absorb rounding.
    EXPECT_NEAR(std::chrono::duration_cast<std::chrono::seconds>(
                    fs::last_write_time(local).time_since_epoch() -
                    (fs::file_time_type::clock::now().time_since_epoch() -
                     std::chrono::system_clock::now().time_since_epoch()))
                    .count(),
                1700000000, 2);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], std::make_pair(int64_t(0), KQAPIFactory::getCommandPath()));
    // The item was a placeholder before: the delegate hears of it with the local path.
    EXPECT_EQ(recorder.placeholders, std::vector<std::string>{local.string()});
    // The check refers to a local variable of this test, so it is removed before that variable
    // goes away.
    KQServerDataModel::setPlaceholderCheck({});
}

TEST_F(FacadeRootsTest, ClassicDownloadFailuresBecomeFailCodes) {
    json file = act({{"op", "upload"}, {"parentPath", "/"}, {"name", "b.txt"}, {"content", "x"}});
    const std::string key = file["resourceKey"];
    const fs::path local = home.root() / "sync/b.txt", temp = home.tmpDir() / "b.download";
    fs::create_directories(temp.parent_path());
    Recorder none;
    int64_t noNode = -1, noPath = -1;
    ASSERT_TRUE(onBackground([&] {
        // A missing node and an empty local path are refused with 2 before the transfer begins,
        // and the delegate hears nothing of either.
        noNode = KQServerDataModel::downloadFileMergeFile(nullptr, temp.string(), local.string(), key, &none, {});
        noPath = KQServerDataModel::downloadFileMergeFile(node("b.txt", key), temp.string(), "", key, &none, {});
    }));
    EXPECT_EQ(noNode, 2);
    EXPECT_EQ(noPath, 2);
    EXPECT_TRUE(none.calls.empty());

    struct Case {
        bool privateFolder;
        json fault;
        int64_t expected;
    };
    // The same 404 means different things: 2 while the personal folder is enabled, 111 once it is
    // switched off. A dropped connection gives 1.
    const Case cases[] = {
        {true, {{"path", "/file/download.api"}, {"status", 404}}, 2},
        {false, {{"path", "/file/download.api"}, {"status", 404}}, 111},
        {true, {{"path", "/file/download.api"}, {"action", "drop"}}, 1},
    };
    for (const auto& c : cases) {
        // The setting is changed on the emulator, not in KQUserInfo, so the expected codes depend
        // on the facade learning the server's current value.
        control("/_control/users/1001", {{"usePrivateFolder", c.privateFolder}});
        fault(c.fault);
        Recorder recorder;
        int64_t code = -1;
        ASSERT_TRUE(onBackground([&] {
            code = KQServerDataModel::downloadFileMergeFile(node("b.txt", key), temp.string(), local.string(), key,
                                                            &recorder, {});
        }));
        EXPECT_EQ(code, c.expected) << c.fault.dump();
        // Once a transfer has started, the delegate is told exactly once, with the same code that
        // the call returns.
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].first, c.expected);
        clearFaults();
    }

    // A lost answer ends in the time-out code, told to the delegate as well.
    shortenWaits(std::chrono::milliseconds(1500));
    // The answer is held for 6000 ms, beyond the shortened wait of 1500 ms, so the call ends by
    // itself.
    fault({{"path", "/file/download.api"}, {"delayMs", 6000}});
    Recorder recorder;
    int64_t code = -1;
    ASSERT_TRUE(onBackground([&] {
        code = KQServerDataModel::downloadFileMergeFile(node("b.txt", key), temp.string(), local.string(), key,
                                                        &recorder, {});
    }));
    EXPECT_EQ(code, 101);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].first, 101);
    // Four requests reached this path: one for each of the three cases and the delayed one. Its
    // late answer is waited for before the recorder and the temporary folders go away.
    awaitAnswers("file", "/file/download.api", 4);
}

TEST_F(FacadeRootsTest, ClassicDownloadKeepsTheLocalFileWhenTheAnswerIsNotTheContent) {
    json file = act({{"op", "upload"}, {"parentPath", "/"}, {"name", "c.txt"}, {"content", "new content"}});
    const std::string key = file["resourceKey"];
    const fs::path local = home.root() / "sync/c.txt", temp = home.tmpDir() / "c.download";
    fs::create_directories(local.parent_path());
    fs::create_directories(temp.parent_path());
    struct Case {
        json fault;
        int64_t expected;
    };
    // The first two are answers that carry an error code instead of the file, and the code may be
    // a number or a text: 2001 becomes 116 and "1001" becomes 21. The last has no fault, so the
    // right content arrives and the delegate's refusal decides.
    const Case cases[] = {
        {{{"code", 2001}}, 116},                  // session expired
        {{{"code", "1001"}}, 21},                 // not found, as an envelope
        {{{"action", "malformed"}}, 1},           // not the item's size
        {{{"body", "short"}}, 1},
        {json(), CallSyncAPIFinishedDelegate::kStatusLocalFileChanged},  // the content, over a changed file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        { std::ofstream(local) << "old"; }
        if (!c.fault.is_null()) {
            // The cases are constant, so the host and path they share are added to a copy.
            json f = c.fault;
            f["host"] = "file";
            f["path"] = "/file/download.api";
            fault(f);
        }
        auto n = node("c.txt", key);
        n->setExistPos(KQMergeBase::kPositionServer, true);
        // The server's size is what the received body is measured against: 11 bytes are expected,
        // so "short" with its 5 is rejected instead of being taken for the file.
        n->setSize(KQMergeBase::kPositionServer, 11);
        Recorder recorder;
        // Refuses in the case without a fault, where the content itself gives no reason to stop.
        recorder.refuse = c.fault.is_null();
        int64_t code = -1;
        ASSERT_TRUE(onBackground([&] {
            code = KQServerDataModel::downloadFileMergeFile(n, temp.string(), local.string(), key, &recorder, {});
        }));
        EXPECT_EQ(code, c.expected);
        std::ifstream in(local);
        // Whatever went wrong, the old file is untouched and the temporary one is gone, so a later
        // attempt starts afresh.
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "old");
        EXPECT_FALSE(fs::exists(temp));
        clearFaults();
    }
}

TEST_F(FacadeRootsTest, UploadsGoThroughTheStorageTransfer) {
    const fs::path local = home.root() / "up.txt";
    // Exactly 12 bytes, the size that the server is expected to show at the end.
    std::ofstream(local) << "twelve bytes";
    auto n = node("up.txt", "");
    n->setDate(KQMergeBase::kPositionLocal, platform::Date(1700000000));
    Recorder recorder;
    int64_t code = -1, noParent = -1;
    ASSERT_TRUE(onBackground([&] {
        // An empty parent key fails with 21 and, unlike the refused downloads above, is reported
        // to the delegate.
        noParent = KQServerDataModel::uploadFileMergeFile(n, std::string(""), local.string(), "up.txt", 0, &recorder);
        // The size argument is not used: the on-disk size goes up.
        code = KQServerDataModel::uploadFileMergeFile(n, rootKey, local.string(), "up.txt", 999, &recorder);
    }));
    EXPECT_EQ(noParent, 21);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(recorder.calls.size(), 2u);
    // Uploads are reported under the put command path, which tells them apart from downloads.
    EXPECT_EQ(recorder.calls[0], std::make_pair(int64_t(21), KQAPIFactory::putCommandPath()));
    EXPECT_EQ(recorder.calls[1].first, 0);
    json item = controlGet("/_control/item", {{"user", userId}, {"path", "/up.txt"}});
    // 12 and not 999, so the size was taken from the file.
    EXPECT_EQ(item["resourceSize"], 12);
}

TEST_F(FacadeRootsTest, UserConfigurationDomainSettingAndDocumentViewer) {
    KQUserInfo::singleUserInfo().setIsIpRestrict(true);
    std::optional<KQUserConfig> config;
    bool flagSeenInBlock = false;
    std::optional<json> domain;
    std::optional<std::vector<std::string>> formats;
    // One semaphore serves the requests in turn. Either block signals it once per request, so each
    // wait must follow its own request before the next is sent.
    auto done = std::make_shared<platform::Semaphore>(0);
    KQNetwork::getUserConfigWithSuccess(
        [&](const KQUserConfig& c) {
            config = c;
            // Read inside the block to show that the flag is still set while the caller handles
            // the answer.
            flagSeenInBlock = KQUserInfo::singleUserInfo().isIpRestrict();
            done->signal();
        },
        [&](const platform::Error&) { done->signal(); });
    ASSERT_TRUE(done->wait(std::chrono::seconds(30)));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->userId(), "1001");
    ASSERT_TRUE(config->serviceFunction());
    EXPECT_TRUE(config->serviceFunction()->usePrivateFolder());
    EXPECT_TRUE(flagSeenInBlock);
    // The flag is cleared after the answer block returned, on the callback queue: a barrier
    // there runs only once that completion has finished.
    KQNetwork::callbackQueue()->barrierSync([] {});
    EXPECT_FALSE(KQUserInfo::singleUserInfo().isIpRestrict());

    // The personal-folder flag follows the configuration.
    control("/_control/users/1001", {{"usePrivateFolder", false}});
    // Set to the opposite of the server's value, so the change to false can come from the loaded
    // configuration alone.
    KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
    KQUserInfo::singleUserInfo().setIsIpRestrict(true);
    ASSERT_TRUE(onBackground([] { KQServerDataModel::loadUsePrivateFolder(); }));
    EXPECT_FALSE(KQUserInfo::singleUserInfo().isUserivatefolder());
    // That call clears the flag after its answer block returned: let it land before the next case.
    KQNetwork::callbackQueue()->barrierSync([] {});
    EXPECT_FALSE(KQUserInfo::singleUserInfo().isIpRestrict());

    // A body that is not a configuration: the mapping error; the flag stays set.
    KQUserInfo::singleUserInfo().setIsIpRestrict(true);
    // Valid JSON with a number where the user id should be text, so the failure lies in the
    // mapping and not in the transport.
    fault({{"path", "/v1/users/me"}, {"status", 200}, {"body", "{\"userId\": 5}"}});
    std::optional<platform::Error> error;
    KQNetwork::getUserConfigWithSuccess([&](const KQUserConfig&) { done->signal(); },
                                       [&](const platform::Error& e) {
                                           error = e;
                                           done->signal();
                                       });
    ASSERT_TRUE(done->wait(std::chrono::seconds(30)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), static_cast<int64_t>(RequestError::Kind::Mapping));
    // Without a usable configuration the restriction is not lifted.
    EXPECT_TRUE(KQUserInfo::singleUserInfo().isIpRestrict());

    KQNetwork::getDomainSettingWithSuccess([&](const json& d) { domain = d; done->signal(); },
                                          [&](const platform::Error&) { done->signal(); });
    ASSERT_TRUE(done->wait(std::chrono::seconds(30)));
    ASSERT_TRUE(domain);
    EXPECT_TRUE(domain->is_object());
    // Readable JSON again, but an array where an object is required.
    fault({{"path", "/v1/domain-setting"}, {"status", 200}, {"body", "[1, 2]"}});
    error.reset();
    KQNetwork::getDomainSettingWithSuccess([&](const json&) { done->signal(); },
                                          [&](const platform::Error& e) { error = e; done->signal(); });
    ASSERT_TRUE(done->wait(std::chrono::seconds(30)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), static_cast<int64_t>(RequestError::Kind::Mapping));

    // The document viewer's blocks run on the main thread, which keeps draining here.
    struct ViewerCase {
        const char* body;
        bool ok;
        size_t items;
    };
    // Unknown keys such as "x" are ignored and an empty list is a valid answer, while a missing
    // "items" is a mapping error.
    const ViewerCase viewer[] = {{"{\"items\": [\"docx\", \"pdf\"], \"x\": 1}", true, 2}, {"{\"items\": []}", true, 0},
                                 {"{\"other\": []}", false, 0}};
    for (const auto& c : viewer) {
        fault({{"host", "docviewer"}, {"path", "/api/v1/document-formats"}, {"status", 200}, {"body", c.body}});
        formats.reset();
        error.reset();
        bool onMain = false;
        KQNetwork::documentViewerListWithSuccess(
            [&](const KQDocumentViewer& v) {
                onMain = platform::Queue::isMainThread();
                formats = v.items();
            },
            [&](const platform::Error& e) {
                onMain = platform::Queue::isMainThread();
                error = e;
            });
        // This thread is the main thread, so blocking on the semaphore would keep the blocks from
        // ever running. It drains the queue instead, for up to 3000 rounds of 5 ms, about 15 s.
        for (int i = 0; i < 3000 && !formats && !error; ++i) {
            platform::Queue::drainMain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(onMain) << c.body;
        EXPECT_EQ(formats.has_value(), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(formats->size(), c.items);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), static_cast<int64_t>(RequestError::Kind::Mapping));
        }
    }
    json sent = requests("docviewer", "/api/v1/document-formats");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0]["params"]["service"], "drive");
}

TEST_F(FacadeRootsTest, ServerCopyMoveAndPermissionRelief) {
    json file = act({{"op", "upload"}, {"parentPath", "/"}, {"name", "c.txt"}, {"content", "copy me"}});
    json dest = act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "dest"}});
    const std::string key = file["resourceKey"], destKey = dest["resourceKey"];
    control("/_control/groups", {{"id", "@team"}, {"name", "Team"}, {"type", "GROUP"}, {"members", {{"1001", "W"}}}});
    std::optional<json> roots;
    ASSERT_TRUE(onBackground([&] { roots = KQServerDataModel::getGroupRootFolders(nullptr); }));
    ASSERT_TRUE(roots && roots->size() == 1u);
    json root = controlGet("/_control/item", {{"user", userId}, {"key", (*roots)[0]["resourceKey"].get<std::string>()}});
    // The id of the user's permission on the group root, which the relief below needs; it stays
    // empty when the answer has none, and the check on it then fails with the root printed.
    const std::string permissionId = root["memberShare"].value("permissionId", "");

    int64_t copied = -1, noKey = -1, refused = -1;
    std::optional<std::string> newKey;
    KQServerResult moved;
    bool relieved = false, relievedAgain = true;
    ASSERT_TRUE(onBackground([&] {
        // The optional block receives the key of the copy, which is a new item; the next call
        // shows that the block may be left out.
        copied = KQServerDataModel::copyServerItem(key, destKey, "c2.txt", "/dest/c2.txt", false,
                                                   [&](const std::optional<std::string>& k) { newKey = k; });
        noKey = KQServerDataModel::copyServerItem(std::nullopt, destKey, "c3.txt", "/dest/c3.txt", false);
        // A move keeps the item's key, so the lookup by the same key below finds it at its new
        // path.
        moved = KQServerDataModel::moveItemAtPath(key, destKey, "c.txt", "/dest/c.txt", false);
        relieved = KQServerDataModel::relievePermissionWithPermissionId(permissionId, "@team", "/");
        // The first call has removed the permission, so the same request now fails; starting from
        // true makes that false result meaningful.
        relievedAgain = KQServerDataModel::relievePermissionWithPermissionId(permissionId, "@team", "/");
    }));
    EXPECT_EQ(copied, 0);
    ASSERT_TRUE(newKey);
    EXPECT_EQ(controlGet("/_control/item", {{"user", userId}, {"key", *newKey}})["path"], "/dest/c2.txt");
    EXPECT_EQ(noKey, 1);
    EXPECT_EQ(moved.resultCode, 0);
    EXPECT_TRUE(moved.result);
    EXPECT_EQ(controlGet("/_control/item", {{"user", userId}, {"key", key}})["path"], "/dest/c.txt");
    EXPECT_FALSE(permissionId.empty()) << root.dump();
    EXPECT_TRUE(relieved);
    EXPECT_FALSE(relievedAgain);

    fault({{"path", "/file/copy.api"}, {"code", "1008"}, {"message", "exists"}});
    ASSERT_TRUE(onBackground([&] { refused = KQServerDataModel::copyServerItem(key, destKey, "c2.txt", "/dest/c2.txt", false); }));
    EXPECT_NE(refused, 0);
    // 1 is the code for a missing key, so a refusal by the server has to be a different one.
    EXPECT_NE(refused, 1);
}

TEST_F(FacadeRootsTest, SessionExtensionAndBlockedExtensions) {
    auto done = std::make_shared<platform::Semaphore>(0);
    std::optional<json> answer;
    // This call returns at once and answers through one of two blocks. Both signal, so a failure
    // ends the wait early and is caught by the missing answer.
    KQServerDataModel::refreshCookieSuccess(
        [&](const json& a) {
            answer = a;
            done->signal();
        },
        [&](const platform::Error&) { done->signal(); });
    ASSERT_TRUE(done->wait(std::chrono::seconds(30)));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["returnCode"], "00");
    EXPECT_TRUE(answer->contains("remainTime"));

    std::optional<json> blocked;
    // Unlike the session extension this call blocks, so it goes through the background queue.
    ASSERT_TRUE(onBackground([&] { blocked = KQServerDataModel::getAdminFilterFileList(std::string("300")); }));
    ASSERT_TRUE(blocked);
    EXPECT_EQ((*blocked)["returnCode"], "00");
    EXPECT_TRUE(blocked->contains("extensions"));
}

TEST_F(FacadeRootsTest, ARegistryMissRefreshesItsRootListThroughTheFacade) {
    control("/_control/groups", {{"id", "@team"}, {"name", "Team"}, {"type", "GROUP"}, {"members", {{"1001", "W"}}}});
    // Connects the registry to the facade, so that a lookup which finds nothing can load the root
    // list itself.
    KQServerDataModel::installResourceConfigRefresher();
    EXPECT_EQ(registryEntries(KQCommonDef::kGroupRootName), 0u);
    // The returned location is ignored: the lookup is made for its side effect, a refresh that the
    // loop below waits for.
    KQResourceConfig::resourceLocationForPath(std::string("/") + KQCommonDef::kGroupRootName + "/Team/x.txt");
    // The refresh runs in the background, so the registry is polled, for up to 2000 rounds of 10
    // ms, about 20 s.
    for (int i = 0; i < 2000 && registryEntries(KQCommonDef::kGroupRootName) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(registryEntries(KQCommonDef::kGroupRootName), 1u);
    // The registry outlives the test, so the refresher is removed to keep later lookups from
    // starting requests.
    KQResourceConfig::setRefresher({});
}

#ifndef NDEBUG
TEST(KQServerDataModelThreads, ABlockingCallOnTheMainThreadIsAProgrammingError) {
    // This style runs the test program anew for the dying statement instead of continuing from a
    // plain fork, which matters because other threads may be running. The new process therefore
    // marks its own main thread inside the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            platform::Queue::setMainThreadToCurrent();
            KQServerDataModel::getServerTime();
        },
        "main thread");
}
#endif

TEST_F(FacadeRootsTest, DownloadsUnderCloudRootsGoThroughTheStorageTransfer) {
    control("/_control/groups", {{"id", "@team"}, {"name", "Team"}, {"type", "GROUP"}, {"members", {{"1001", "W"}}}});
    json file = act({{"op", "upload"}, {"drive", "@team"}, {"parentPath", "/"}, {"name", "g.txt"}, {"content", "group text"}});
    const std::string key = file["resourceKey"];
    // No signed-in folder layout here, so the sync root is unset and the local path is taken
    // relative to the working folder, which is moved into the private home for this test.
    struct WorkingFolder {
        // The old folder is noted when the object is created, so it must be declared before the
        // change below. The destructor restores it even when a failed assertion leaves the test
        // early.
        fs::path previous = fs::current_path();
        ~WorkingFolder() { fs::current_path(previous); }
    } restore;
    fs::current_path(home.root());
    // The local folder has to carry the name composed from the group's name and id, so that the
    // path can be matched to the group's root.
    const fs::path folder = fs::path(KQCommonDef::kGroupRootName) / SafeName::compose("Team", "@team", ".localized");
    fs::create_directories(folder);
    const fs::path local = folder / "g.txt", temp = home.tmpDir() / "g.download";  // local is relative
    fs::create_directories(temp.parent_path());
    std::optional<json> roots;
    Recorder recorder;
    int64_t code = -1;
    ASSERT_TRUE(onBackground([&] {
        // The root list comes first: it fills the registry, which then recognises the local path
        // as cloud storage when the download chooses its route.
        roots = KQServerDataModel::getGroupRootFolders(nullptr);
        code = KQServerDataModel::downloadFileMergeFile(node("g.txt", key), temp.string(), local.string(), key,
                                                        &recorder, platform::Date(1700000000));
    }));
    ASSERT_TRUE(roots);
    EXPECT_TRUE(KQResourceConfig::isCloudStorageForPath(local.string()));
    EXPECT_EQ(code, 0);
    std::ifstream in(local);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "group text");
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], std::make_pair(int64_t(0), KQAPIFactory::getCommandPath()));
    // The classic download address received nothing, so the content must have come by the storage
    // route, although the delegate was told the same command path.
    EXPECT_TRUE(requests("file", "/file/download.api").empty());
}
