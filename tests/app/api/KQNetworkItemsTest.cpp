// The drive facade against the emulator: items, sharing and locks, account facts and sizes.
#include <atomic>
#include <mutex>

#include "app/api/KQNetwork.h"
#include "app/sync/engine/ControllerIntake.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/transport/KQErrorCodeInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/app/api/ApiEmulatorFixture.h"

using platform::Value;
using plexo::test::ApiEmulatorFixture;
using Dictionary = KQNetwork::Dictionary;

// The lower layers reach the controller as the application wires it.
const bool kEngineIntakeInstalled = (installControllerAsSyncEngineIntake(), true);

namespace {

// One outcome of an asynchronous operation. The state lives as long as the blocks that fill
// it, so a late block never touches a finished test's stack.
template <class T> struct Outcome {
    // The counter is atomic so that wait() can poll it without the lock. The mutex covers the
    // remaining fields while a block may still be writing them.
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        std::optional<platform::Error> error;
        std::atomic<int> calls{0};
        bool onMainThread = false;
    };
    // Must stay declared ahead of the three references below: members are initialised in order of
    // declaration, and the references bind to what this pointer owns.
    std::shared_ptr<State> state = std::make_shared<State>();
    std::optional<T>& value = state->value;
    std::optional<platform::Error>& error = state->error;
    bool& onMainThread = state->onMainThread;

    // Raises the counter as its last step, still under the lock, so a waiter that sees the count
    // and then takes the mutex finds value and onMainThread filled.
    std::function<void(const T&)> success() {
        return [s = state](const T& v) {
            std::lock_guard lock(s->mutex);
            s->value = v;
            s->onMainThread = platform::Queue::current() == platform::Queue::main();  // on the main queue
            ++s->calls;
        };
    }
    // Fills error and leaves value empty, so a test can tell from value alone whether the
    // operation succeeded.
    KQNetwork::Failure failure() {
        return [s = state](const platform::Error& e) {
            std::lock_guard lock(s->mutex);
            s->error = e;
            s->onMainThread = platform::Queue::current() == platform::Queue::main();  // on the main queue
            ++s->calls;
        };
    }
    // Waits for the outcome; afterwards the fields may be read without the lock.
    bool wait() {
        bool ok = ApiEmulatorFixture::waitFor([this] { return state->calls.load() > 0; });
        // A block may still be inside its critical section when the counter is seen. Taking the
        // mutex once waits for it to leave, which is what makes the later reads without a lock
        // sound.
        std::lock_guard lock(state->mutex);
        return ok;
    }
};

using DictOutcome = Outcome<std::optional<Dictionary>>;

// Gives an empty string for a missing dictionary as well as for a missing key, so one check for
// non-empty text covers both.
std::string text(const std::optional<Dictionary>& d, const std::string& key) {
    if (!d) return "";
    auto it = d->find(key);
    return it == d->end() ? "" : it->second.stringValue();
}

class KQNetworkTest : public ApiEmulatorFixture {
protected:
    // No main thread here: the operations wait for their answers, and a blocking wait on the
    // main thread is a programming error. waitFor drains the main queue.
    std::string createFolder(const std::string& parent, const std::string& name) {
        DictOutcome made;
        KQNetwork::createFolderWithResourceLocation(location_, parent, name, made.success(), made.failure());
        EXPECT_TRUE(made.wait());
        // There are two layers here: made.value tells that the success block ran, and *made.value
        // that it was handed a dictionary. Both must hold before a key is read.
        EXPECT_TRUE(made.value && *made.value) << (made.error ? made.error->description() : "");
        // Failure yields an empty id, because the checks above do not stop the test. A caller that
        // depends on the folder has to check for that.
        return text(made.value ? *made.value : std::nullopt, "fileId");
    }
    // Puts the file on the server through the emulator's own upload action and not through
    // KQNetwork, so a test can prepare content apart from the operations it examines. The key is
    // empty if the answer has none.
    std::string uploadFile(const std::string& parent, const std::string& name, const std::string& content) {
        auto item = act({{"op", "upload"}, {"parent", parent}, {"name", name}, {"content", content}});
        return item.value("resourceKey", "");
    }
};

TEST_F(KQNetworkTest, ItemsAreCreatedRenamedMovedCopiedAndDeleted) {
    // A decomposed name is sent precomposed.
    std::string folder = createFolder(rootKey_, "Cafe\xCC\x81");
    ASSERT_FALSE(folder.empty());
    auto item = control("GET", "/_control/item?user=" + idNo_ + "&key=" + folder);
    // The name went in as "Cafe" followed by the combining acute accent, bytes CC 81. The server
    // must hold the single character é, bytes C3 A9, in its place.
    EXPECT_EQ(item.json.value("path", ""), "/Caf\xC3\xA9/");

    std::string target = createFolder(rootKey_, "Target");
    std::string file = uploadFile(folder, "a.txt", "hello");

    DictOutcome renamed;
    KQNetwork::renameFileWithResourceLocation(location_, file, "b.txt", renamed.success(), renamed.failure());
    ASSERT_TRUE(renamed.wait());
    ASSERT_TRUE(renamed.value && *renamed.value);
    EXPECT_EQ(text(*renamed.value, "fileName"), "b.txt");

    Outcome<bool> moved;
    KQNetwork::moveFileWithResourceLocation(location_, file, target, moved.success(), moved.failure());
    ASSERT_TRUE(moved.wait());
    // value_or(false) makes a failure and a success call that carries false fail alike.
    EXPECT_TRUE(moved.value.value_or(false)) << (moved.error ? moved.error->description() : "");

    DictOutcome copied;
    // The source now lies in Target, and the copy goes back to the first folder. Each of the two
    // folders then holds one file, which the count of sub-files below relies on.
    KQNetwork::copyFileWithFileId(file, folder, "c.txt", "", false, true, false, copied.success(),
                                            copied.failure());
    ASSERT_TRUE(copied.wait());
    ASSERT_TRUE(copied.value && *copied.value) << (copied.error ? copied.error->description() : "");
    std::string copy = text(*copied.value, "fileId");
    EXPECT_FALSE(copy.empty());
    EXPECT_EQ(serverContent(copy), "hello");

    // Blocking and asynchronous file information.
    platform::Error error;
    // The blocking form returns an empty optional on failure and describes the reason through the
    // error pointer. The size of 5 is the length of "hello", unchanged by the rename and the move.
    auto info = KQNetwork::getFileInfoWithResourceKey(file, location_, &error);
    ASSERT_TRUE(info) << error.description();
    EXPECT_EQ(info->resourceSize(), 5);
    Outcome<KQFileInfo> async;
    KQNetwork::asyncGetFileInfoWithResourceKey(file, location_, async.success(), async.failure());
    ASSERT_TRUE(async.wait());
    ASSERT_TRUE(async.value) << (async.error ? async.error->description() : "");
    EXPECT_EQ(async.value->resourceKey(), file);
    EXPECT_EQ(async.value->resourceSize(), 5);

    // The root itself ("/") and its child folders, files of two folders.
    auto folders = KQNetwork::getAllSubFoldersListWithResourceKey(rootKey_, "/", &error);
    ASSERT_TRUE(folders) << error.description();
    // Three entries: the root itself, the folder with the accent, and Target.
    EXPECT_EQ(folders->size(), 3u);
    // A stopped engine ends the walk before the first page, as a success.
    KQCoreSyncController::sharedInstance().syncEngine().markStopped();
    auto stopped = KQNetwork::getAllSubFoldersListWithResourceKey(rootKey_, "/", &error);
    // The engine belongs to a shared controller, so its state outlives this call. It is set
    // running again before the assertions, as a failing ASSERT leaves the test at once and would
    // keep the engine stopped for later tests.
    KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->empty());
    auto files = KQNetwork::getAllSubFiles(location_, {folder, target}, &error);
    ASSERT_TRUE(files) << error.description();
    // b.txt in Target and c.txt in the first folder.
    EXPECT_EQ(files->size(), 2u);

    Outcome<bool> deleted;
    KQNetwork::deleteFileWithResourceLocation(location_, copy, deleted.success(), deleted.failure());
    ASSERT_TRUE(deleted.wait());
    EXPECT_TRUE(deleted.value.value_or(false));

    // Deleting it again: the REST name of the error reaches the fail-reason mapping.
    Outcome<bool> again;
    KQNetwork::deleteFileWithResourceLocation(location_, copy, again.success(), again.failure());
    ASSERT_TRUE(again.wait());
    ASSERT_TRUE(again.error);
    // The outer error wraps the one from the REST answer. The underlying error has the HTTP status
    // as its code, and it is the one that the fail-reason mapping takes.
    ASSERT_TRUE(again.error->underlying());
    EXPECT_EQ(again.error->underlying()->code(), 404);
    EXPECT_EQ(KQErrorCodeInfo::returnSyncFailCodeBasedError(again.error->underlying(), true), 118);

    // A missing item in a wrapped answer: domain is the message, code the server's code.
    auto missing = KQNetwork::getFileInfoWithResourceKey("rk0nothing", location_, &error);
    EXPECT_FALSE(missing);
    // This answer is judged by the code in its wrapper, so the error carries the server's 1001 and
    // not an HTTP status such as the 404 above.
    EXPECT_EQ(error.code(), 1001);
}

TEST_F(KQNetworkTest, ShareLinksAndLocks) {
    std::string file = uploadFile(rootKey_, "shared.txt", "x");

    DictOutcome none;
    KQNetwork::getShareLinkWithFileId(file, location_, none.success(), none.failure());
    ASSERT_TRUE(none.wait());
    // A file without a link is reported as a failure, not as a success with an empty dictionary.
    // The REST name of the error is kept in the underlying error's info under "code".
    ASSERT_TRUE(none.error);
    ASSERT_TRUE(none.error->underlying());
    EXPECT_EQ(none.error->underlying()->info("code"), "NOT_FOUND");

    DictOutcome created;
    KQNetwork::createShareLinkWithFileId(file, "PUBLIC", 7, location_, created.success(), created.failure());
    ASSERT_TRUE(created.wait());
    ASSERT_TRUE(created.value && *created.value) << (created.error ? created.error->description() : "");
    EXPECT_EQ(text(*created.value, "linkType"), "PUBLIC");
    EXPECT_FALSE(text(*created.value, "linkUrl").empty());

    DictOutcome read;
    KQNetwork::getShareLinkWithFileId(file, location_, read.success(), read.failure());
    ASSERT_TRUE(read.wait());
    ASSERT_TRUE(read.value && *read.value);
    // Reading must find the link that was just created; an equal URL shows that no second link was
    // made.
    EXPECT_EQ(text(*read.value, "linkUrl"), text(*created.value, "linkUrl"));

    Outcome<bool> removed;
    KQNetwork::deleteShareLinkWithFileId(file, location_, removed.success(), removed.failure());
    ASSERT_TRUE(removed.wait());
    EXPECT_TRUE(removed.value.value_or(false));

    DictOutcome locked;
    KQNetwork::lockFileWithResourceLocation(location_, file, locked.success(), locked.failure());
    ASSERT_TRUE(locked.wait());
    ASSERT_TRUE(locked.value && *locked.value) << (locked.error ? locked.error->description() : "");
    DictOutcome lockInfo;
    KQNetwork::lockFileInfoWithResourceLocation(location_, file, lockInfo.success(), lockInfo.failure());
    ASSERT_TRUE(lockInfo.wait());
    ASSERT_TRUE(lockInfo.value && *lockInfo.value);
    EXPECT_EQ(text(*lockInfo.value, "fileId"), file);
    // The first star opens the outcome and the second the optional dictionary inside it. lockUser
    // is a nested object and not plain text, so text() would not do here.
    EXPECT_TRUE((**lockInfo.value)["lockUser"].isDictionary());

    // A lock answer that is not a JSON object is a mapping error.
    fault({{"host", "api"}, {"path", "/rl/" + std::to_string(location_) + "/v1/files/" + file + "/lock"}, {"body", "[1]"},
           {"status", 200}});
    // "[1]" is valid JSON with status 200, so neither the parser nor the status check can refuse
    // it. The failure comes from its shape alone.
    DictOutcome array;
    KQNetwork::lockFileInfoWithResourceLocation(location_, file, array.success(), array.failure());
    ASSERT_TRUE(array.wait());
    ASSERT_TRUE(array.error);
    EXPECT_EQ(array.error->code(), static_cast<int64_t>(RequestError::Kind::Mapping));
    // An empty failure block drops the failure.
    fault({{"host", "api"}, {"path", "/rl/" + std::to_string(location_) + "/v1/files/" + file + "/lock"}, {"status", 500}});
    // One 500 is set up for two requests. The request that meets it has no failure block and adds
    // nothing, while the other gets the real lock answer, so the count ends at 1.
    std::atomic<int> calls{0};
    KQNetwork::lockFileInfoWithResourceLocation(
        location_, file, [&](const std::optional<Dictionary>&) { ++calls; }, nullptr);
    KQNetwork::lockFileInfoWithResourceLocation(
        location_, file, [&](const std::optional<Dictionary>&) { ++calls; }, nullptr);
    EXPECT_TRUE(waitFor([&] { return calls.load() == 1; }));
}

TEST_F(KQNetworkTest, AccountQuotaSizesAndRegistrations) {
    platform::Error error;
    auto quota = KQNetwork::getStorageAndReturnError(&error);
    ASSERT_TRUE(quota) << error.description();
    EXPECT_GE(quota->usedQuota(), 0);

    // Sizes: none, one request, and chunks of ten whose sum comes on the main queue.
    std::vector<std::string> keys;
    // File i holds i + 1 bytes, so the sizes run from 1 to 11 and add up to 66. Eleven keys are
    // one more than a chunk takes, which forces a second chunk.
    for (int i = 0; i < 11; ++i) keys.push_back(uploadFile(rootKey_, "f" + std::to_string(i), std::string(i + 1, 'x')));
    Outcome<int64_t> empty;
    KQNetwork::getFileSize({}, empty.success(), empty.failure());
    // Read without a wait: for an empty list the success block has already run when getFileSize
    // returns.
    EXPECT_EQ(empty.value, 0);
    Outcome<int64_t> few;
    KQNetwork::getFileSize({keys[0], keys[1]}, few.success(), few.failure());
    ASSERT_TRUE(few.wait());
    // The first two files have 1 and 2 bytes.
    EXPECT_EQ(few.value, 3);
    // Clears the recorded requests, so that the count below covers this one operation and not the
    // uploads or the earlier size queries.
    control("DELETE", "/_control/requests");
    Outcome<int64_t> many;
    KQNetwork::getFileSize(keys, many.success(), many.failure());
    ASSERT_TRUE(many.wait());
    EXPECT_EQ(many.value, 66) << (many.error ? many.error->description() : "");
    EXPECT_TRUE(many.onMainThread);
    // One request for the first ten keys and one for the eleventh.
    EXPECT_EQ(requests("/service/").size(), 2u);

    // One failing chunk is retried by itself.
    fault({{"host", "api"}, {"path", "/service/file/getFileSize"}, {"status", 500}, {"count", 2}});
    fault({{"host", "api"}, {"path", "/service/rl/" + std::to_string(location_) + "/file/getFileSize"}, {"status", 500},
           {"count", 2}});
    Outcome<int64_t> retried;
    KQNetwork::getFileSize(keys, retried.success(), retried.failure());
    ASSERT_TRUE(retried.wait());
    // The total is again 66 after the retries, so no chunk is left out and none is added twice.
    EXPECT_EQ(retried.value, 66) << (retried.error ? retried.error->description() : "");

    Outcome<int64_t> folderSize;
    KQNetwork::getFolderSize({rootKey_}, folderSize.success(), folderSize.failure());
    ASSERT_TRUE(folderSize.wait());
    // The root holds just the eleven files uploaded above, so its folder size equals their sum.
    EXPECT_EQ(folderSize.value, 66) << (folderSize.error ? folderSize.error->description() : "");

    Outcome<std::vector<KQLoginDevice>> devices;
    KQNetwork::getLoginListWithSuccess(devices.success(), devices.failure());
    ASSERT_TRUE(devices.wait());
    // Checks that the list decodes, and leaves open how many devices it holds.
    ASSERT_TRUE(devices.value) << (devices.error ? devices.error->description() : "");

    Outcome<std::vector<KQSyncList>> registrations;
    KQNetwork::getSyncListWithType("mac", "key", registrations.success(), registrations.failure());
    ASSERT_TRUE(registrations.wait());
    // With nothing registered the answer must be a success with an empty list; a failure would
    // leave value unset and not pass.
    EXPECT_TRUE(registrations.value && registrations.value->empty());

    DictOutcome groups;
    KQNetwork::groupFolderListWithCollaboDriveIds(std::nullopt, groups.success(), groups.failure());
    ASSERT_TRUE(groups.wait());
    ASSERT_TRUE(groups.value && *groups.value) << (groups.error ? groups.error->description() : "");
    // arrayPtr() is non-null if the key holds an array, even an empty one, so this checks the
    // shape and not the content.
    EXPECT_TRUE((**groups.value)["collaboDrives"].arrayPtr());

    // Kick-out of every other client: both blocks come on the main queue.
    Outcome<bool> kicked;
    KQNetwork::kickout("this-client", std::nullopt, std::string("A"), kicked.success(), kicked.failure());
    ASSERT_TRUE(kicked.wait());
    EXPECT_TRUE(kicked.value.value_or(false)) << (kicked.error ? kicked.error->description() : "");
    EXPECT_TRUE(kicked.onMainThread);
}

TEST_F(KQNetworkTest, WrappedCodesPostTheirNotices) {
    // The observers may run on another thread than the test, hence the atomic counter here and the
    // mutex around ip.
    std::atomic<int> reloads{0};
    std::string ip;
    std::mutex mutex;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto a = center.addObserver(KQNetwork::kReloadPersonalFolderNotification, nullptr,
                                [&](const platform::Notification&) { ++reloads; });
    auto b = center.addObserver("KQSyncIpRetrictNotification", nullptr, [&](const platform::Notification& n) {
        std::lock_guard lock(mutex);
        ip = n.userInfo.count("ip") ? n.userInfo.at("ip").stringValue() : "";
    });
    std::string quotaPath = "/service/rl/" + std::to_string(location_) + "/quota/get";
    // The first two codes are numeric strings and come back as numbers. "x" cannot be read as a
    // number and becomes -1. In all three cases the message ends up as the error's domain.
    struct Case {
        nlohmann::json code;
        std::string message;
        int64_t expected;
    };
    for (const Case& c : {Case{"1006", "off", 1006}, Case{"5202", "not allowed: 10.0.0.1", 5202}, Case{"x", "odd", -1}}) {
        // Both quota paths get the same fault, since either may be the one requested.
        fault({{"host", "api"}, {"path", quotaPath}, {"code", c.code}, {"message", c.message}});
        fault({{"host", "api"}, {"path", "/service/quota/get"}, {"code", c.code}, {"message", c.message}});
        platform::Error error;
        EXPECT_FALSE(KQNetwork::getStorageAndReturnError(&error));
        EXPECT_EQ(error.code(), c.expected);
        EXPECT_EQ(error.domain(), c.message);
        // The path that was not requested still has its fault pending. Without this step it could
        // answer a later case with the wrong code.
        control("DELETE", "/_control/faults");
    }
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return ip == " 10.0.0.1";
    }));
    // Code 1006 alone asks for a reload; 5202 and the unreadable code leave the counter as it is.
    EXPECT_EQ(reloads.load(), 1);
    // The observers hold references to local variables. They must be gone before the test returns,
    // or a later notification would write to a dead stack frame.
    center.removeObserver(a);
    center.removeObserver(b);
}

TEST_F(KQNetworkTest, BaseAnswersAreJudgedByTheirExpectedCode) {
    std::string file = uploadFile(rootKey_, "base.txt", "x");
    std::string target = createFolder(rootKey_, "T");
    std::atomic<int> reloads{0};
    auto& center = platform::NotificationCenter::defaultCenter();
    auto token = center.addObserver(KQNetwork::kReloadPersonalFolderNotification, nullptr,
                                    [&](const platform::Notification&) { ++reloads; });
    const std::string movePath = "/rl/" + std::to_string(location_) + "/v1/files/" + file + "/move";
    struct Case {
        const char* name;
        int status;
        const char* body;
        bool succeeds;
        int64_t underlyingStatus;  // 0: no underlying error
        int reloads;
    };
    // Two levels are judged. With HTTP status 200 the code in the body decides, and a wrong one
    // gives an error without an underlying error. With any other status here the underlying error
    // carries that status, whether the body is JSON (403) or not (502). Of the four, the denied
    // access alone asks for a reload.
    const Case cases[] = {
        {"base code 200", 200, R"({"code": 200, "message": "success"})", true, 0, 0},
        {"base code 0 is not the move's code", 200, R"({"code": 0})", false, 0, 0},
        {"REST error body on 403", 403, R"({"code": "ACCESS_DENIED", "description": "no"})", false, 403, 1},
        {"not JSON", 502, "<html>", false, 502, 0},
    };
    for (const auto& c : cases) {
        fault({{"host", "api"}, {"method", "POST"}, {"path", movePath}, {"status", c.status}, {"body", c.body}});
        // The counter runs on through all cases, so each one is measured by the difference from
        // its own start.
        int before = reloads.load();
        Outcome<bool> moved;
        KQNetwork::moveFileWithResourceLocation(location_, file, target, moved.success(), moved.failure());
        ASSERT_TRUE(moved.wait()) << c.name;
        EXPECT_EQ(moved.value.has_value(), c.succeeds) << c.name;
        if (!c.succeeds) {
            ASSERT_TRUE(moved.error) << c.name;
            EXPECT_EQ(moved.error->underlying() ? moved.error->underlying()->code() : 0, c.underlyingStatus) << c.name;
        }
        // Read straight after wait(), with no further waiting, so the notification has to be
        // posted by the time the outcome arrives.
        EXPECT_EQ(reloads.load() - before, c.reloads) << c.name;
        control("DELETE", "/_control/faults");
    }
    center.removeObserver(token);
    // The same status and error name as in the denied case, given to the mapping directly, yield
    // 111, against 118 for the missing file in the item test. The temporary pointer lives until
    // the end of the full expression, so the raw pointer stays valid during the call.
    auto forbidden = KQErrorCodeInfo::returnSyncFailCodeBasedError(
        std::make_unique<platform::Error>(platform::Error::kURLDomain, 403,
                                          std::map<std::string, std::string>{{"code", "ACCESS_DENIED"}})
            .get(),
        true);
    EXPECT_EQ(forbidden, 111);
}

}  // namespace
