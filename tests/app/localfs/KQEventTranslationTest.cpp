/*
 * Feeds hand-made batches of raw file events through the translation from event arrays to records,
 * then checks the records as short strings. Some outcomes depend on the disk as well as on the
 * flags, so several tests create real files or folders before they translate. The later tests
 * check effects beside the returned records: reports to the delete guard, folder flags on disk,
 * and calls to a receiver. The last test runs a live stream on a queue, with a receiver that
 * throws, and changes files from a second process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/localfs/KQWatchFileSystemOperation.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/ui/notices/KQDeleteAlertManager.h"
#include "tests/support/DeleteAlertRecorder.h"
#include "tests/support/DeleteGuardTap.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/fsevents/FileEventFlags.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"
#include "tests/support/WatchProbe.h"

namespace fe = platform::file_event;
namespace fs = std::filesystem;

namespace {

// One event of a batch. The id matters as much as the flags, because two renames pair up only when
// their ids are consecutive.
struct Raw {
    std::string path;
    uint32_t flags;
    uint64_t id;
};

// Splits the batch into three parallel arrays, the shape the translation takes: index i in each of
// them describes the same event. The arrays live until the call returns, which is long enough
// because the records come back by value.
std::vector<KQFileSystemEventObject> translate(const std::vector<Raw>& batch) {
    std::vector<std::string> paths;
    std::vector<uint32_t> flags;
    std::vector<uint64_t> ids;
    for (const auto& r : batch) {
        paths.push_back(r.path);
        flags.push_back(r.flags);
        ids.push_back(r.id);
    }
    return KQTranslateFileEvents(batch.size(), paths.data(), flags.data(), ids.data());
}

// A record as "code org>dest" plus "F" for a folder and "T" for a temporary item.
std::string show(const KQFileSystemEventObject& r) {
    std::string s = std::to_string(r.event()) + " ";
    // The origin is optional, so a record with one path prints without ">": "16 /w/b" against "4
    // /w/a>/w/b" for a pair.
    if (r.orgPath()) s += *r.orgPath() + ">";
    s += r.destPath();
    if (r.isFolder()) s += " F";
    if (r.isTemp()) s += " T";
    return s;
}

std::vector<std::string> showAll(const std::vector<KQFileSystemEventObject>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(show(r));
    return out;
}

// Counts calls apart from storing the last batch, since an empty vector alone could not tell a
// call with no records from no call at all.
class ReceiverProbe : public FileEventReceiver {
public:
    void notifyFolderChange(const std::vector<KQFileSystemEventObject>& events) override {
        ++calls;
        last = events;
    }
    int calls = 0;
    std::vector<KQFileSystemEventObject> last;
};

}  // namespace

// The leading numbers in the expected strings are event codes: 0 other, 1 removed, 2 created, 4
// renamed pair, 8 moved in, 16 modified, 32 moved out, 64 cloned, 128 root changed. A code is one
// value per record, so created plus removed gives 2, not 3.
TEST(KQEventTranslation, BatchesBecomeRecords) {
    plexo::test::TempDir dir;
    const std::string root = dir.path().string();
    const std::string present = root + "/present.txt";
    // The temporary stream closes at the end of this statement, so the file is on disk before any
    // batch is translated. A lone rename carries the same flags whether the item came or went; its
    // existence decides between 8 here and 32 for the missing path.
    std::ofstream(present) << "x";
    const std::string gone = root + "/gone.txt";
    const uint32_t C = fe::kCreated, R = fe::kRenamed, D = fe::kRemoved, M = fe::kModified, F = fe::kIsFile,
                   K = fe::kCloned;

    struct Case {
        const char* name;
        std::vector<Raw> batch;
        std::vector<std::string> expected;
    };
    // Ids decide pairing: 10 then 11 gives one record "4 /w/a>/w/b", while 10 then 12 gives two
    // separate ones. In the first clone case the source at index 0 finds its copy at index 2 and
    // uses up that event and the later one on /w/src, so just /w/other is left to report. When the
    // copy comes first it has already made its own record by the time the source finds it, hence
    // two records.
    const std::vector<Case> cases = {
        {"only .DS_Store", {{root + "/.DS_Store", C | F, 1}, {root + "/a/.DS_Store", M | F, 2}}, {}},
        {"created+rename then next id: a pair whatever the second's flags",
         {{"/w/a", C | R | F, 10}, {"/w/b", M | F, 11}},
         {"4 /w/a>/w/b"}},
        {"created+rename alone: moved in", {{"/w/a", C | R | F, 10}, {"/w/b", M | F, 12}}, {"8 /w/a", "16 /w/b"}},
        {"rename then rename with next id: a pair", {{"/w/a", R | F, 5}, {"/w/b", R | F, 6}}, {"4 /w/a>/w/b"}},
        {"rename then next id without rename: first gives nothing",
         {{"/w/a", R | F, 5}, {"/w/b", M | F, 6}},
         {"16 /w/b"}},
        {"lone rename of a present item: moved in", {{present, R | F, 3}}, {"8 " + present}},
        {"lone rename of a missing item: moved out", {{gone, R | F, 3}}, {"32 " + gone}},
        {"moved symbolic link: nothing", {{"/w/l", R | fe::kIsSymlink, 3}}, {}},
        {".DS_Store given a name: the new name stands alone, the next pair stays whole",
         {{root + "/.DS_Store", R | F, 1}, {present, R | F, 2}, {"/w/a", R | F, 3}, {"/w/b", R | F, 4}},
         {"8 " + present, "4 /w/a>/w/b"}},
        {"a name given to .DS_Store: an ordinary pair", {{present, R | F, 1}, {root + "/.DS_Store", R | F, 2}},
         {"4 " + present + ">" + root + "/.DS_Store"}},
        {"created and removed: created", {{"/w/a", C | D | F, 1}}, {"2 /w/a"}},
        {"created and modified: created", {{"/w/a", C | M | F, 1}}, {"2 /w/a"}},
        {"removed and modified: removed", {{"/w/a", D | M | F, 1}}, {"1 /w/a"}},
        {"folder removed", {{"/w/d", D | fe::kIsDir, 1}}, {"1 /w/d F"}},
        {"metadata only: other", {{"/w/a", fe::kInodeMetaModified | F, 1}}, {"0 /w/a"}},
        {"root changed", {{"/w", fe::kRootChanged, 1}}, {"128 /w>/w"}},
        {"clone source then copy: one clone record, nothing for the copy",
         {{"/w/src", K | F, 1}, {"/w/other", M | F, 2}, {"/w/copy", C | F | K, 3}, {"/w/src", M | F, 4}},
         {"64 /w/src>/w/copy T", "16 /w/other"}},
        {"clone whose copy is the source path: created",
         {{"/w/same", K | F, 1}, {"/w/same", C | F | K, 2}},
         {"2 /w/same T"}},
        {"clone without a copy: nothing", {{"/w/src", K | F, 1}, {"/w/x", M | F, 2}}, {"16 /w/x"}},
        {"copy before its source: the copy makes its created record, the source still finds it",
         {{"/w/copy", C | F | K, 1}, {"/w/src", K | F, 2}},
         {"2 /w/copy T", "64 /w/src>/w/copy T"}},
    };
    // A failed expectation does not stop the loop, so one run reports each broken case by its
    // name.
    for (const auto& c : cases) EXPECT_EQ(showAll(translate(c.batch)), c.expected) << c.name;
}

// Searching for the copy of /w/src passes over the .DS_Store at index 1 and stops at index 2.
// Indexes 0 and 3 are marked for the source path, 2 and 4 for the copy, and 5 stays free for
// another clone.
TEST(KQEventTranslation, FindCloneTargetMarksCopyAndLaterEventsOfBothPaths) {
    const uint32_t copy = fe::kCreated | fe::kIsFile | fe::kCloned;
    std::vector<std::string> paths = {"/w/src", "/w/.DS_Store", "/w/c", "/w/src", "/w/c", "/w/x"};
    std::vector<uint32_t> flags = {fe::kCloned | fe::kIsFile, copy, copy, fe::kModified, fe::kModified, copy};
    // One mark per event, owned by the caller and carried from search to search; that is what
    // keeps two sources from claiming the same copy.
    std::vector<int32_t> consumed(paths.size(), 0);
    EXPECT_EQ(KQFSEventFindCloneTarget(consumed.data(), 0, paths.size(), flags.data(), paths.data(), "/w/src"), 2);
    EXPECT_EQ(consumed, (std::vector<int32_t>{1, 0, 1, 1, 1, 0}));
    // The next search skips the consumed copy and takes the next one.
    EXPECT_EQ(KQFSEventFindCloneTarget(consumed.data(), 0, paths.size(), flags.data(), paths.data(), "/w/y"), 5);
    EXPECT_EQ(KQFSEventFindCloneTarget(consumed.data(), 0, paths.size(), flags.data(), paths.data(), "/w/z"), -1);
    // A start equal to the event count leaves nothing to look at and gives -1, the same answer as
    // a search that finds no free copy.
    EXPECT_EQ(KQFSEventFindCloneTarget(consumed.data(), 6, paths.size(), flags.data(), paths.data(), "/w/z"), -1);
}

// Both batches yield no records, so the guard's count is the sole difference between them: it
// stays 0 after the kernel drop and becomes 1 after the user drop.
TEST(KQEventTranslation, LostEventsTellTheGuardOnlyForUserSideLoss) {
    plexo::test::DeleteAlertRecorder recorder;
    plexo::test::DeleteGuardTap guard(LocalDeleteGuard::current());
    EXPECT_TRUE(translate({{"/w", fe::kKernelDropped | fe::kMustScanSubdirs | fe::kIsDir, 1}}).empty());
    EXPECT_EQ(guard.lostReports(), 0);
    EXPECT_TRUE(translate({{"/w", fe::kUserDropped | fe::kMustScanSubdirs, 2}}).empty());
    EXPECT_EQ(guard.lostReports(), 1);
}

// Translation has a side effect on disk: a created folder is flagged alone, while a folder moved
// in is flagged together with the tree below it.
TEST(KQEventTranslation, NewAndMovedInFoldersGetTheFolderFlag) {
    plexo::test::TempDir dir;
    const std::string created = (dir.path() / "new").string();
    const std::string moved = (dir.path() / "moved").string();
    // The subfolder exists before translation, so the later check proves that it was left alone
    // rather than that it was absent.
    fs::create_directories(created + "/below");
    fs::create_directories(moved + "/a/b");
    fs::create_directories(moved + "/c");
    // The records are dropped because the flags on disk are what counts here. The moved folder is
    // last in the batch, so its rename has no partner and is taken as a move in.
    translate({{created, fe::kCreated | fe::kIsDir, 1}, {moved, fe::kCreated | fe::kRenamed | fe::kIsDir, 5}});
    EXPECT_TRUE(KQFileExtraTool::getSparsefileFlagForFolder(created));
    EXPECT_FALSE(KQFileExtraTool::getSparsefileFlagForFolder(created + "/below"));  // the new folder only
    for (const char* sub : {"", "/a", "/a/b", "/c"})
        EXPECT_TRUE(KQFileExtraTool::getSparsefileFlagForFolder(moved + sub)) << sub;
}

// The callback gets the operation as its context pointer and reaches the receiver through it. A
// batch holding just .DS_Store translates to nothing but is still handed over.
TEST(KQEventTranslation, CallbackHandsEveryBatchToTheReceiverAlsoWhenEmpty) {
    ReceiverProbe probe;
    KQWatchFileSystemOperation operation({"/w"}, &probe);
    std::vector<std::string> paths = {"/w/.DS_Store"};
    std::vector<uint32_t> flags = {fe::kCreated | fe::kIsFile};
    std::vector<uint64_t> ids = {1};
    KQFSEventStreamCallback(nullptr, &operation, 1, paths.data(), flags.data(), ids.data());
    EXPECT_EQ(probe.calls, 1);
    EXPECT_TRUE(probe.last.empty());
    KQFSEventStreamCallback(nullptr, nullptr, 1, paths.data(), flags.data(), ids.data());  // no receiver: no call
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(KQFileSystemEventObject(4, std::string("/a"), "/b", true).description(),
              "orgpath:/a, destpath:/b, isfolder:1, event:4");
}

namespace {
// Throws from every batch and counts the batches that named a path.
class ThrowingReceiver : public FileEventReceiver {
public:
    // The inner block frees the mutex before the notify and the throw. Paths are stored and the
    // waiter is woken first, because nothing after the throw would run.
    void notifyFolderChange(const std::vector<KQFileSystemEventObject>& events) override {
        {
            std::lock_guard lock(mutex);
            for (const auto& e : events) seen.push_back(e.destPath());
        }
        cv.notify_all();
        throw std::runtime_error("receiver failed");
    }
    // Looks through the paths seen so far, so an event that arrived before the wait began still
    // counts. Returns false if the path has not come by the timeout.
    bool waitFor(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] {
            for (const auto& p : seen)
                if (p == path) return true;
            return false;
        });
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> seen;
};
}  // namespace

TEST(KQEventTranslation, AFailingBatchDoesNotEndTheStream) {
    plexo::test::TempDir dir;
    const std::string root = dir.path().string();
    // Declared before the queue and the operation, and so destroyed after them: the operation
    // holds a plain pointer to it.
    ThrowingReceiver receiver;
    platform::OperationQueue queue;
    auto operation = std::make_shared<KQWatchFileSystemOperation>(std::vector<std::string>{root}, &receiver);
    queue.addOperation(operation);
    // Changes made before the stream is live could go unseen, so the test goes no further until a
    // probe path has reached the receiver.
    ASSERT_TRUE(plexo::test::waitUntilWatching(
        root, [&](const std::string& probe, std::chrono::milliseconds each) { return receiver.waitFor(probe, each); },
        std::chrono::seconds(30)));
    // Another process makes the changes: the stream may leave out this process's own.
    for (const char* name : {"/first.txt", "/second.txt"}) {
        std::string out;
        ASSERT_EQ(plexo::test::runCommand({PLEXO_LOCALFS_PEER, "append", root + name, "x"}, &out), 0) << out;
        // Seeing the second file shows that delivery went on after the throw for the first.
        EXPECT_TRUE(receiver.waitFor(root + name)) << name;
    }
    // Cancelling and waiting for the teardown come before the end of the scope, where the receiver
    // and the watched folder go away.
    operation->cancel();
    EXPECT_TRUE(operation->waitUntilTornDown(std::chrono::seconds(30)));
}
