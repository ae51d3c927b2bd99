// The blocking facade's server time, folder children and change lists against the emulator,
// called from a background queue as the sync code calls them.
#include <atomic>

#include "tests/app/facade/FacadeFixture.h"

using nlohmann::json;
using plexo::test::FacadeFixture;

namespace {

// Tests of the listing calls; each starts signed in as user 1001 with the key of that user's root
// folder at hand.
class FacadeListsTest : public FacadeFixture {
protected:
    void SetUp() override {
        // The base set-up comes first: it checks that the emulator runs and points the host
        // settings at it, which signIn depends on.
        FacadeFixture::SetUp();
        signIn("1001");
        // signIn leaves rootKey empty when the emulator's answer has no such field, and the
        // listings below would then be refused for a missing key.
        ASSERT_FALSE(rootKey.empty());
    }
    // Makes `count` folders under the personal root, one connection per request.
    void makeFolders(int count, const std::string& prefix = "f") {
        // The index becomes part of the name (f0, f1, ...), so a test can check positions in a
        // listing as well as its size.
        for (int i = 0; i < count; ++i) {
            auto c = client("control");
            json body{{"user", userId}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", prefix + std::to_string(i)}};
            auto r = c.Post("/_control/act", body.dump(), "application/json");
            ASSERT_TRUE(r && r->status == 200) << i;
        }
    }
    // Reads the clock of the emulator, not of this process, so the result can serve as a base time
    // for change lists. Seconds become whole milliseconds, 12.5 s giving 12500; a missing time
    // gives 0.
    int64_t serverNowMs() {
        std::optional<platform::Date> t;
        EXPECT_TRUE(onBackground([&] { t = KQServerDataModel::getServerTime(); }));
        return t ? static_cast<int64_t>(t->timeIntervalSince1970() * 1000) : 0;
    }
};

}  // namespace

TEST_F(FacadeListsTest, ServerTimeArrivesAsADateAndIsNoneOnFailure) {
    std::optional<platform::Date> time;
    ASSERT_TRUE(onBackground([&] { time = KQServerDataModel::getServerTime(); }));
    ASSERT_TRUE(time);
    EXPECT_NEAR(time->timeIntervalSince1970(), platform::Date::now().timeIntervalSince1970(), 600);

    fault({{"path", "/service/sync/getServerTime"}, {"status", 500}});
    // Emptied first, so that the value of the successful call above cannot be mistaken for the
    // result of the failed one.
    time.reset();
    ASSERT_TRUE(onBackground([&] { time = KQServerDataModel::getServerTime(); }));
    EXPECT_FALSE(time);
}

TEST_F(FacadeListsTest, FolderChildrenArriveInFullAcrossCursorPages) {
    // More folders than one page carries: the listing below takes two requests to fetch all 2050.
    makeFolders(2050);
    std::optional<json> children;
    platform::Error error;
    ASSERT_TRUE(onBackground([&] { children = KQServerDataModel::getResourceList(rootKey, int64_t{1}, &error); }));
    ASSERT_TRUE(children) << error.description();
    EXPECT_TRUE(error.domain().empty());
    ASSERT_EQ(children->size(), 2050u);
    // The first and last positions show that the second page was appended behind the first and
    // that the order was kept.
    EXPECT_EQ((*children)[0]["resourceName"], "f0");
    EXPECT_EQ((*children)[2049]["resourceName"], "f2049");
    // Two pages: the second carried the first page's cursor.
    json sent = requests("api", "/service/sync/resource/list");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0]["params"].contains("cursor"));
    EXPECT_TRUE(sent[1]["params"].contains("cursor"));
}

TEST_F(FacadeListsTest, FolderChildrenFailWithoutKeyOrOnARefusedPage) {
    // Starts out holding an empty array, so the check for no value proves that the call itself
    // returned none rather than an empty list.
    std::optional<json> children = json::array();
    platform::Error error;
    ASSERT_TRUE(onBackground([&] { children = KQServerDataModel::getResourceList(std::nullopt, int64_t{1}, &error); }));
    EXPECT_FALSE(children);
    EXPECT_EQ(error.code(), 100);
    EXPECT_EQ(error.domain(), "get resource file list failed, resource key is null");
    // The missing key is found before anything is sent, so the emulator has no request on record.
    EXPECT_TRUE(requests("api", "/service/sync/resource/list").empty());

    struct Case {
        json fault;
        int64_t code;
    };
    // A refusal in the answer's envelope keeps its code, the text "4101" arriving as the number
    // 4101. For the HTTP failure and the dropped connection a code of 0 here means that just the
    // presence of an error is checked.
    const Case cases[] = {
        {{{"path", "/service/sync/resource/list"}, {"code", "4101"}, {"message", "no access"}}, 4101},
        {{{"path", "/service/sync/resource/list"}, {"status", 500}}, 0},
        {{{"path", "/service/sync/resource/list"}, {"action", "drop"}}, 0},
    };
    for (const auto& c : cases) {
        fault(c.fault);
        children = json::array();
        // A fresh error for each case, since the previous case's domain would otherwise satisfy
        // the check below.
        error = platform::Error();
        // The second argument is a path here and a number in the calls above; the facade accepts
        // either form.
        ASSERT_TRUE(onBackground([&] { children = KQServerDataModel::getResourceList(rootKey, "/", &error); }));
        EXPECT_FALSE(children) << c.fault.dump();
        EXPECT_FALSE(error.domain().empty()) << c.fault.dump();
        if (c.code) {
            EXPECT_EQ(error.code(), c.code);
        }
    }
}

TEST_F(FacadeListsTest, GroupChildrenCarryTheGroupId) {
    makeFolders(2);
    std::optional<json> children;
    ASSERT_TRUE(onBackground([&] {
        children = KQServerDataModel::returnServerGroupSubFolderWithRsk(rootKey, "/", std::string("@team"));
    }));
    ASSERT_TRUE(children);
    ASSERT_EQ(children->size(), 2u);
    // The id passed as the last argument is found on each returned child.
    for (const auto& item : *children) EXPECT_EQ(item["groupId"], "@team");
    std::optional<json> none = json::array();
    ASSERT_TRUE(onBackground([&] {
        none = KQServerDataModel::returnServerGroupSubFolderWithRsk(std::nullopt, "/", std::string("@team"));
    }));
    EXPECT_FALSE(none);
}

TEST_F(FacadeListsTest, ChangeListPagesToTheEndAndMovesTheBaseTime) {
    // One millisecond earlier than the server's time, so that changes stamped in that same
    // millisecond still lie after the base.
    const int64_t before = serverNowMs() - 1;
    makeFolders(2100);
    // The call takes base by reference and moves it forward; before keeps the starting value for
    // the comparisons below.
    int64_t base = before;
    std::optional<json> changes;
    platform::Error error;
    ASSERT_TRUE(onBackground([&] { changes = KQServerDataModel::getUpdateListV2("root", 1, base, &error); }));
    ASSERT_TRUE(changes) << error.description();
    // Every new folder and the root itself, over three pages of at most 1000.
    EXPECT_EQ(changes->size(), 2101u);
    json sent = requests("api", "/service/v2/sync/updateList");
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i]["params"]["startNum"], std::to_string(i));
        EXPECT_EQ(sent[i]["params"]["pagingRow"], "1000");
        // Each page asks with the original base time. Moving it between pages would change the set
        // being paged through and could skip entries.
        EXPECT_EQ(sent[i]["params"]["baseTime"], std::to_string(before));
    }
    EXPECT_GT(base, before);

    // From the new base time nothing has changed: one empty page.
    int64_t next = base;
    ASSERT_TRUE(onBackground([&] { changes = KQServerDataModel::getUpdateListV2("root", 1, next, nullptr); }));
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->empty());
    // Equality is allowed, as an empty answer need not move the time on.
    EXPECT_GE(next, base);
}

TEST_F(FacadeListsTest, AStoppedEngineEndsTheChangeListAfterOnePage) {
    makeFolders(1200);
    KQServerDataModel::setSyncEngineStoppedCheck([] { return true; });
    int64_t base = 0;
    std::optional<json> changes;
    ASSERT_TRUE(onBackground([&] { changes = KQServerDataModel::getUpdateListV2("root", 1, base, nullptr); }));
    ASSERT_TRUE(changes);
    // The stop is not a failure: the first page of 1000 is still fetched and returned, and the
    // remaining folders are left out.
    EXPECT_EQ(changes->size(), 1000u);
    EXPECT_EQ(requests("api", "/service/v2/sync/updateList").size(), 1u);
}

TEST_F(FacadeListsTest, AFailedLaterPageLeavesTheBaseTimeAndSignalsTheFailure) {
    makeFolders(1100);
    // The engine check runs before every page on the calling thread: it arms a fault for page 1.
    std::atomic<int> pages{0};
    KQServerDataModel::setSyncEngineStoppedCheck([&] {
        // The counter is compared before it is raised, so the second check, made ahead of page 1,
        // arms the fault. Page 0 has by then been fetched, which makes this a failure halfway
        // through the list.
        if (pages++ == 1) fault({{"path", "/service/v2/sync/updateList"}, {"code", "1001"}, {"message", "gone"}});
        return false;
    });
    // The failure must be visible with and without an error out-parameter: in both rounds the
    // result is none, and with the parameter the code and message arrive too.
    for (bool withError : {true, false}) {
        pages = 0;
        int64_t base = 5;
        std::optional<json> changes = json::array();
        platform::Error error;
        ASSERT_TRUE(onBackground(
            [&] { changes = KQServerDataModel::getUpdateListV2("root", 1, base, withError ? &error : nullptr); }));
        EXPECT_FALSE(changes) << withError;
        // An unchanged base lets the caller ask again from the same time, so the changes of the
        // page that had arrived are not lost.
        EXPECT_EQ(base, 5) << withError;
        if (withError) {
            EXPECT_EQ(error.code(), 1001);
            EXPECT_EQ(error.domain(), "gone");
        }
    }
}

TEST_F(FacadeListsTest, NoCallHangsWhenTheAnswerIsLost) {
    shortenWaits(std::chrono::milliseconds(1500));
    // Answers take 6000 ms while the facade waits 1500 ms, so each call gives up long before its
    // answer comes.
    fault({{"path", "/service/*"}, {"delayMs", 6000}, {"status", 500}, {"count", -1}});
    std::optional<json> children = json::array();
    std::optional<json> changes = json::array();
    std::optional<platform::Date> time = platform::Date::now();
    platform::Error childError, changeError;
    int64_t base = 7;
    // The three calls run one after the other, about 4.5 s in total, well inside the 50 s that
    // onBackground allows.
    ASSERT_TRUE(onBackground([&] {
        time = KQServerDataModel::getServerTime();
        children = KQServerDataModel::getResourceList(rootKey, int64_t{1}, &childError);
        changes = KQServerDataModel::getUpdateListV2("root", 1, base, &changeError);
    }));
    EXPECT_FALSE(time);
    EXPECT_FALSE(children);
    EXPECT_FALSE(changes);
    // Running out of time is reported as a URL time-out, distinct from the status 500 that the
    // delayed answer would have brought.
    EXPECT_TRUE(childError.is(platform::Error::kURLDomain, platform::URLError::TimedOut)) << childError.description();
    EXPECT_TRUE(changeError.is(platform::Error::kURLDomain, platform::URLError::TimedOut));
    EXPECT_EQ(base, 7);
    clearFaults();
    // The three answers are still on their way after the calls gave up. Waiting for them keeps
    // late completions from running into the next test.
    awaitAnswers("api", "/service/*", 3);
}

TEST(KQServerDataModelNames, NamesOfServerPaths) {
    struct Case {
        const char* path;
        const char* type;
        const char* name;
    };
    // A folder's trailing slash is dropped before the last part is taken, so "/a/b/" gives "b";
    // the root "/" has no part left and gives an empty name.
    const Case cases[] = {
        {"/a/b/", "folder", "b"}, {"/a/", "folder", "a"}, {"/", "folder", ""},
        {"/a/b/c.txt", "file", "c.txt"}, {"/c.txt", "file", "c.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(KQServerDataModel::returnNameBasedResourcePath(c.path, c.type), c.name) << c.path;

    json items = json::array({{{"ownership", "N"}}, {{"ownership", nullptr}}, {{"ownership", "W"}}, json::object()});
    // Just the item marked "N" is removed; a null or absent ownership counts as permitted, which
    // leaves three of the four.
    EXPECT_EQ(KQServerDataModel::filterNopermissionItem(items).size(), 3u);

    int calls = 0;
    // Pages count up from 0, and the loop ends after the round that sets stop: here the block sees
    // 0, 1 and 2.
    KQServerDataModel::repeatRequestDataToEnd([&](int64_t page, bool& stop) {
        EXPECT_EQ(page, calls);
        if (++calls == 3) stop = true;
    });
    EXPECT_EQ(calls, 3);
}

TEST_F(FacadeListsTest, OlderChildListsAndTheSharingList) {
    // The tree is /A with folder B and two files inside; sharing A with user 1002 gives the
    // sharing list its single entry.
    json a = act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "A"}});
    act({{"op", "mkdir"}, {"parentPath", "/A/"}, {"name", "B"}});
    act({{"op", "upload"}, {"parentPath", "/A/"}, {"name", "one.txt"}, {"content", "1"}});
    act({{"op", "upload"}, {"parentPath", "/A/"}, {"name", "two.txt"}, {"content", "2"}});
    control("/_control/users", {{"idNo", "1002"}, {"loginId", "other"}});
    act({{"op", "share"}, {"key", a["resourceKey"]}, {"member", "1002"}, {"ownership", "R"}});
    std::optional<json> folders, files, noFiles = json::array(), sharing;
    platform::Error error;
    ASSERT_TRUE(onBackground([&] {
        folders = KQServerDataModel::getAllSubFoldersList(rootKey, "/", &error);
        files = KQServerDataModel::getAllSubFilelist({a["resourceKey"].get<std::string>()}, &error);
        // An empty list of keys gives no value, not an empty array, and the null error pointer is
        // accepted.
        noFiles = KQServerDataModel::getAllSubFilelist({}, nullptr);
        sharing = KQServerDataModel::requstSharingList(0, &error);
    }));
    ASSERT_TRUE(folders);
    EXPECT_GE(folders->size(), 2u);  // A and B, any depth
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 2u);
    EXPECT_FALSE(noFiles);
    ASSERT_TRUE(sharing);
    EXPECT_EQ(sharing->size(), 1u);
    json sent = requests("api", "/service/share/list");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["sort"], "update");
    EXPECT_EQ(sent[0]["params"]["pagingRow"], "1000");
}
