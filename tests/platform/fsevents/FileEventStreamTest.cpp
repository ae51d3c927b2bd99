/*
 * Runs the same cases against the fanotify and inotify backends by making real changes in scratch
 * folders and waiting for the events they cause. The stream calls back on its own thread;
 * Collector stores each batch under a mutex and wakes the test thread, which waits until a
 * condition holds for the events so far. A Collector has to be declared before its stream, because
 * locals are destroyed in reverse order and the callback keeps a pointer to it. Two more tests
 * cover the choice of backend by environment variable and the fanotify cases run as an ordinary
 * user.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/ScopedEnv.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fsevents/FileEventStream.h"
#include "tests/support/FileEventBackendName.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fe = platform::file_event;
using Backend = FileEventStream::Backend;

namespace {

// Asks for events on single files, a first batch without delay, and word of losing the root. The
// folder mode test passes the no-defer flag alone and so gets bare folder paths.
constexpr uint32_t kDefaultFlags = fe::kCreateFileEvents | fe::kCreateNoDefer | fe::kCreateWatchRoot;

// Gathers every batch a stream delivers.
class Collector {
public:
    FileEventStream::Callback callback() {
        return [this](const std::vector<FileEvent>& batch) {
            // The hook runs before the lock is taken, so it may block for long while the test
            // thread still reads what was gathered. Its batch becomes visible to the waiting
            // functions after the hook has returned.
            if (onBatch) onBatch(batch);
            std::lock_guard lock(mutex_);
            batches_.push_back(batch);
            cv_.notify_all();
        };
    }

    // Waits until `done` holds for all events so far, or the time-out passes.
    bool waitFor(const std::function<bool(const std::vector<FileEvent>&)>& done,
                 std::chrono::milliseconds timeout = 10s) {
        // The condition is tested at once and again after each wake-up, under the lock and on a
        // fresh copy of all events. It must not call events() or batches(), which would lock the
        // same mutex again. False means the time ran out first.
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return done(flatten()); });
    }

    // Events are kept for the Collector's whole life, so an earlier match satisfies this at once.
    // To wait for a repeat of the same event, count or search by position with waitFor.
    bool waitForPath(const std::string& path, uint32_t flags, std::chrono::milliseconds timeout = 10s) {
        return waitFor([&](const std::vector<FileEvent>& all) { return find(all, path, flags) >= 0; }, timeout);
    }

    std::vector<FileEvent> events() {
        std::lock_guard lock(mutex_);
        return flatten();
    }

    std::vector<std::vector<FileEvent>> batches() {
        std::lock_guard lock(mutex_);
        return batches_;
    }

    // Index of the first event with this path carrying all of `flags`, or -1.
    static int find(const std::vector<FileEvent>& all, const std::string& path, uint32_t flags) {
        for (size_t i = 0; i < all.size(); ++i) {
            // Further flags on the event do no harm: created, modified and file together match a
            // search for created and file. With flags 0 the path alone decides.
            if (all[i].path == path && (all[i].flags & flags) == flags) return static_cast<int>(i);
        }
        return -1;
    }

    // Optional hook called on the stream thread. It is read without the lock, so set it before the
    // stream starts.
    std::function<void(const std::vector<FileEvent>&)> onBatch;

private:
    // Callers hold the mutex. Joining the batches lets positions and ids be compared across batch
    // borders.
    std::vector<FileEvent> flatten() const {
        std::vector<FileEvent> all;
        for (const auto& b : batches_) all.insert(all.end(), b.begin(), b.end());
        return all;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::vector<FileEvent>> batches_;
};

void writeFile(const fs::path& path, const std::string& text, bool append = false) {
    // The file is created if absent and closed on return, so one call can cause several changes:
    // creation, writing and closing.
    std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
    out << text;
}

// Tries a real start, since whether fanotify is allowed depends on the kernel and the user's
// rights. start() returns an error or nothing, so an empty result means it works.
bool fanotifyUsable() {
    plexo::test::TempDir dir("plexo-fsev-probe");
    FileEventStream probe({dir.path().string()}, 0.1, kDefaultFlags, [](const std::vector<FileEvent>&) {},
                          Backend::Fanotify);
    return !probe.start().has_value();
}

class FileEventStreamTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running at all.
        if (GetParam() == Backend::Fanotify && !fanotifyUsable()) GTEST_SKIP() << "fanotify is refused here";
    }

    // Uses EXPECT because ASSERT cannot leave a function that returns a value; after a failed
    // start the caller still gets the stream.
    std::unique_ptr<FileEventStream> startStream(Collector& collector, uint32_t flags = kDefaultFlags,
                                                 double latency = 0.05) {
        auto stream = std::make_unique<FileEventStream>(std::vector<std::string>{root()}, latency, flags,
                                                        collector.callback(), GetParam());
        auto err = stream->start();
        EXPECT_FALSE(err.has_value()) << (err ? err->description() : "");
        // Shows that the wanted backend is really in use, so a silent change to the other one
        // cannot make a case pass.
        EXPECT_EQ(stream->backend(), GetParam());
        return stream;
    }

    std::string root() const { return dir_.path().string(); }
    std::string at(const std::string& rel) const { return (dir_.path() / rel).string(); }

    plexo::test::TempDir dir_{"plexo-fsev"};
};

TEST_P(FileEventStreamTest, ReportsCreateModifyAndDeleteOfFilesAndFolders) {
    Collector c;
    auto stream = startStream(c);
    writeFile(at("a.txt"), "one");
    fs::create_directory(at("folder"));
    ASSERT_TRUE(c.waitForPath(at("a.txt"), fe::kCreated | fe::kIsFile));
    ASSERT_TRUE(c.waitForPath(at("folder"), fe::kCreated | fe::kIsDir));
    writeFile(at("a.txt"), "two", true);
    ASSERT_TRUE(c.waitFor([&](const std::vector<FileEvent>& all) {
        // The search starts behind the creation event, so a modified flag carried by that event
        // itself does not count: created at index 2 means looking from 3 on.
        int created = Collector::find(all, at("a.txt"), fe::kCreated);
        for (size_t i = created + 1; i < all.size(); ++i)
            if (all[i].path == at("a.txt") && (all[i].flags & fe::kModified)) return true;
        return false;
    }));
    // Changes the mode and not the content, so it has to arrive as a metadata change.
    fs::permissions(at("a.txt"), fs::perms::owner_read, fs::perm_options::replace);
    ASSERT_TRUE(c.waitForPath(at("a.txt"), fe::kInodeMetaModified | fe::kIsFile));
    fs::remove(at("a.txt"));
    fs::remove(at("folder"));
    ASSERT_TRUE(c.waitForPath(at("a.txt"), fe::kRemoved | fe::kIsFile));
    ASSERT_TRUE(c.waitForPath(at("folder"), fe::kRemoved | fe::kIsDir));

    auto all = c.events();
    // Ids must rise strictly over the whole run, across batches as well as within one.
    for (size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i].id, all[i - 1].id);
    EXPECT_LT(Collector::find(all, at("a.txt"), fe::kCreated), Collector::find(all, at("a.txt"), fe::kRemoved));
}

// A name that changes its kind: the removal is told with the kind of the item removed, never
// with that of the item standing there by the time the event is read.
TEST_P(FileEventStreamTest, AnItemReplacedByOneOfTheOtherKindIsRemovedAsWhatItWas) {
    writeFile(at("was-a-file"), "file");
    fs::create_directory(at("was-a-folder"));
    Collector c;
    auto stream = startStream(c);
    fs::remove(at("was-a-file"));
    fs::create_directory(at("was-a-file"));
    fs::remove(at("was-a-folder"));
    writeFile(at("was-a-folder"), "folder");
    // The new item at each name is made after the old one was removed, so once its creation has
    // arrived the removal must be among the events.
    ASSERT_TRUE(c.waitForPath(at("was-a-file"), fe::kCreated | fe::kIsDir));
    ASSERT_TRUE(c.waitForPath(at("was-a-folder"), fe::kCreated | fe::kIsFile));
    auto all = c.events();
    const int file = Collector::find(all, at("was-a-file"), fe::kRemoved);
    const int folder = Collector::find(all, at("was-a-folder"), fe::kRemoved);
    ASSERT_GE(file, 0);
    ASSERT_GE(folder, 0);
    // The mask keeps just the kind bits, so an event marked as both file and folder fails too.
    EXPECT_EQ(all[file].flags & fe::kItemTypeMask, fe::kIsFile);
    EXPECT_EQ(all[folder].flags & fe::kItemTypeMask, fe::kIsDir);
}

TEST_P(FileEventStreamTest, RenameInsideGivesTwoEventsWithConsecutiveIds) {
    writeFile(at("old.txt"), "x");
    fs::create_directories(at("dir/inner"));
    Collector c;
    auto stream = startStream(c);
    fs::rename(at("old.txt"), at("new.txt"));
    fs::rename(at("dir"), at("moved"));
    // This rename is the last change made, so the events of the first one should be in by the time
    // it shows up.
    ASSERT_TRUE(c.waitForPath(at("moved"), fe::kRenamed | fe::kIsDir));
    auto all = c.events();
    struct Case {
        std::string from, to;
        uint32_t type;
    };
    for (const Case& k : {Case{at("old.txt"), at("new.txt"), fe::kIsFile}, Case{at("dir"), at("moved"), fe::kIsDir}}) {
        int i = Collector::find(all, k.from, fe::kRenamed | k.type);
        ASSERT_GE(i, 0) << k.from;
        // Both halves must be there before the next element is read.
        ASSERT_LT(i + 1, static_cast<int>(all.size()));
        EXPECT_EQ(all[i + 1].path, k.to);
        EXPECT_TRUE(all[i + 1].flags & fe::kRenamed);
        // Consecutive ids are what marks two events as one rename: if the old path has id 7, the
        // new path has id 8.
        EXPECT_EQ(all[i + 1].id, all[i].id + 1);
    }
    // The renamed folder is followed under its new name, down to its sub-folders.
    writeFile(at("moved/inner/f"), "y");
    EXPECT_TRUE(c.waitForPath(at("moved/inner/f"), fe::kCreated | fe::kIsFile));
    // Flags 0 match any event, so this rules out every kind of report under the old name.
    EXPECT_EQ(Collector::find(c.events(), at("dir/inner/f"), 0), -1);
}

TEST_P(FileEventStreamTest, MovesInAndOutAreSingleRenamesNeverReadAsPairs) {
    // This folder is not watched, so the stream sees one half of each move across the border.
    plexo::test::TempDir outside("plexo-fsev-out");
    writeFile(outside.path() / "in.txt", "x");
    fs::create_directories(outside.path() / "tree/sub");
    writeFile(at("out.txt"), "y");
    Collector c;
    auto stream = startStream(c);
    // The moves follow each other directly, which puts an arrival next to a departure that has
    // nothing to do with it.
    fs::rename(outside.path() / "in.txt", at("in.txt"));
    fs::rename(at("out.txt"), outside.path() / "out.txt");
    fs::rename(outside.path() / "tree", at("tree"));
    ASSERT_TRUE(c.waitForPath(at("tree"), fe::kRenamed | fe::kIsDir));
    // A folder moved in is followed too.
    writeFile(at("tree/sub/late"), "z");
    ASSERT_TRUE(c.waitForPath(at("tree/sub/late"), fe::kCreated));

    auto all = c.events();
    for (const std::string& p : {at("in.txt"), at("out.txt"), at("tree")}) {
        int i = Collector::find(all, p, fe::kRenamed);
        ASSERT_GE(i, 0) << p;
        if (i + 1 < static_cast<int>(all.size())) {
            // Readers pair renames by consecutive ids, so a single one needs a gap behind it: 7
            // followed by 8 would look like a pair, 7 followed by 9 does not.
            EXPECT_NE(all[i + 1].id, all[i].id + 1) << p;
        }
    }
    EXPECT_EQ(Collector::find(all, (outside.path() / "out.txt").string(), 0), -1);
    EXPECT_EQ(Collector::find(all, at("tree/sub"), fe::kCreated), -1);  // moved in, not created
}

TEST_P(FileEventStreamTest, SeveralRootsAreWatchedAndMovesBetweenThemArePairs) {
    fs::create_directories(at("one/inner"));
    fs::create_directory(at("two"));
    writeFile(at("one/x"), "x");
    Collector c;
    // A root inside another adds nothing: its changes are reported once.
    FileEventStream stream({at("one"), at("two"), at("one/inner")}, 0.05, kDefaultFlags, c.callback(), GetParam());
    ASSERT_FALSE(stream.start().has_value());
    // Source and target lie under different roots of one stream, so both halves are seen and must
    // be joined as within a single root.
    fs::rename(at("one/x"), at("two/x"));
    writeFile(at("one/inner/f"), "y");
    ASSERT_TRUE(c.waitForPath(at("one/inner/f"), fe::kCreated));
    ASSERT_TRUE(c.waitForPath(at("two/x"), fe::kRenamed));
    auto all = c.events();
    int from = Collector::find(all, at("one/x"), fe::kRenamed);
    ASSERT_GE(from, 0);
    ASSERT_LT(from + 1, static_cast<int>(all.size()));
    EXPECT_EQ(all[from + 1].path, at("two/x"));
    EXPECT_EQ(all[from + 1].id, all[from].id + 1);
    int created = 0;
    // Adds one for each matching event. Collector::find stops at the first match and would hide a
    // second report through the nested root.
    for (const auto& e : all) created += e.path == at("one/inner/f") && (e.flags & fe::kCreated);
    EXPECT_EQ(created, 1);
}

TEST_P(FileEventStreamTest, NestedFoldersCreatedQuicklyAreAllSeenAndWatched) {
    Collector c;
    auto stream = startStream(c);
    // The folders are made one right after the other, so an inner one can exist before the outer
    // one is watched. It must still be reported as created.
    fs::create_directories(at("a/b/c"));
    writeFile(at("a/b/c/file"), "x");
    for (const auto& [path, type] : std::vector<std::pair<std::string, uint32_t>>{
             {at("a"), fe::kIsDir}, {at("a/b"), fe::kIsDir}, {at("a/b/c"), fe::kIsDir}, {at("a/b/c/file"), fe::kIsFile}}) {
        EXPECT_TRUE(c.waitForPath(path, fe::kCreated | type)) << path;
    }
    // These changes come after the first reports and show that the deepest folder is now watched,
    // not merely found once by a scan.
    writeFile(at("a/b/c/file"), "more", true);
    fs::create_directory(at("a/b/c/d"));
    EXPECT_TRUE(c.waitForPath(at("a/b/c/file"), fe::kModified));
    EXPECT_TRUE(c.waitForPath(at("a/b/c/d"), fe::kCreated | fe::kIsDir));
}

// Every file of a burst is reported, or a loss is flagged; never a silent gap. With the consumer
// stalled the kernel queue overflows, which must come out as a loss marker.
TEST_P(FileEventStreamTest, BurstOfFilesIsSeenCompletelyOrFlaggedAsDropped) {
    constexpr int kFiles = 20000;
    for (bool stall : {false, true}) {
        SCOPED_TRACE(stall ? "stalled consumer" : "live consumer");
        plexo::test::TempDir burst("plexo-fsev-burst");
        Collector c;
        std::mutex gateMutex;
        std::condition_variable gateCv;
        // In the live round the gate is open from the start and the hook passes straight through;
        // in the stalled round it is shut until the files are made.
        bool released = !stall;
        bool entered = false;
        c.onBatch = [&](const std::vector<FileEvent>&) {
            std::unique_lock lock(gateMutex);
            entered = true;
            gateCv.notify_all();
            // The time limit keeps the stream thread from waiting for ever when a failed assertion
            // leaves the test before the gate is opened.
            gateCv.wait_for(lock, 30s, [&] { return released; });
        };
        FileEventStream stream({burst.path().string()}, 0.05, kDefaultFlags, c.callback(), GetParam());
        ASSERT_FALSE(stream.start().has_value());
        // Causes the batch that is held in the hook during the stalled round. Without it nothing
        // would enter the callback before the burst.
        writeFile(burst.path() / "first", "");
        if (stall) {
            // The stream thread is now held inside the callback.
            std::unique_lock lock(gateMutex);
            ASSERT_TRUE(gateCv.wait_for(lock, 10s, [&] { return entered; }));
        }
        for (int i = 0; i < kFiles; ++i) {
            int fd = ::open((burst.path() / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        // Made when the queue is already full: only a rescan after the overflow finds it.
        fs::create_directories(burst.path() / "late/deep");
        {
            // The flag changes under the mutex, so the waiting thread cannot miss it between
            // testing it and going to sleep.
            std::lock_guard lock(gateMutex);
            released = true;
        }
        gateCv.notify_all();
        auto complete = [&](const std::vector<FileEvent>& all) {
            // A set counts a path once, however often its creation is reported. A loss marker ends
            // the wait at once, since the missing files may then never be reported one by one.
            std::set<std::string> seen;
            for (const auto& e : all) {
                if (e.flags & fe::kLossMask) return true;
                if (e.flags & fe::kCreated) seen.insert(e.path);
            }
            return seen.size() >= static_cast<size_t>(kFiles) + 1;
        };
        ASSERT_TRUE(c.waitFor(complete, 30s));
        auto all = c.events();
        bool lossFlagged = false;
        for (const auto& e : all) {
            if (e.flags & fe::kLossMask) {
                lossFlagged = true;
                // A loss is told for the root as a whole, with the order to scan below it, because
                // the lost events can no longer name their paths.
                EXPECT_EQ(e.path, burst.path().string());
                EXPECT_TRUE(e.flags & fe::kMustScanSubdirs);
            }
        }
        // Stays 0 when the limit cannot be read, and the check below is then left out. A limit of
        // 16384 is below the 20000 files, so the stalled round must show a loss; a limit of 65536
        // demands nothing.
        int queueLimit = 0;
        std::ifstream limit(GetParam() == Backend::Inotify ? "/proc/sys/fs/inotify/max_queued_events"
                                                           : "/proc/sys/fs/fanotify/max_queued_events");
        limit >> queueLimit;
        if (stall && queueLimit > 0 && queueLimit < kFiles) {
            EXPECT_TRUE(lossFlagged);
        }
        // After a loss the stream keeps going, folders made meanwhile included.
        writeFile(burst.path() / "after", "");
        writeFile(burst.path() / "late/deep/after", "");
        EXPECT_TRUE(c.waitForPath((burst.path() / "after").string(), fe::kCreated));
        EXPECT_TRUE(c.waitForPath((burst.path() / "late/deep/after").string(), fe::kCreated));
        stream.stop();
    }
}

TEST_P(FileEventStreamTest, LosingTheRootIsReportedAsRootChanged) {
    for (bool deleteIt : {false, true}) {
        SCOPED_TRACE(deleteIt ? "root deleted" : "root moved away");
        plexo::test::TempDir parent("plexo-fsev-parent");
        // The root is a child of the scratch folder, so it can be deleted or renamed while its
        // parent stays.
        const fs::path watched = parent.path() / "root";
        fs::create_directories(watched / "sub");
        Collector c;
        FileEventStream stream({watched.string()}, 0.05, kDefaultFlags, c.callback(), GetParam());
        ASSERT_FALSE(stream.start().has_value());
        if (deleteIt) {
            fs::remove_all(watched);
        } else {
            fs::rename(watched, parent.path() / "elsewhere");
        }
        ASSERT_TRUE(c.waitForPath(watched.string(), fe::kRootChanged));
        // Nothing of the moved tree is reported under the old path afterwards.
        if (!deleteIt) writeFile(parent.path() / "elsewhere/sub/x", "x");
        // The root coming back is announced and watched again.
        fs::create_directories(watched);
        ASSERT_TRUE(c.waitFor([&](const std::vector<FileEvent>& all) {
            int n = 0;
            // The loss gives the first such event and the return the second. Waiting for the path
            // alone would be satisfied by the first.
            for (const auto& e : all) n += e.path == watched.string() && (e.flags & fe::kRootChanged);
            return n >= 2;
        }));
        writeFile(watched / "back", "x");
        // This file is written after the one in the moved tree, so a wrong report for that one
        // should have arrived by the time of the check below.
        EXPECT_TRUE(c.waitForPath((watched / "back").string(), fe::kCreated));
        auto all = c.events();
        EXPECT_EQ(Collector::find(all, (watched / "sub/x").string(), 0), -1);
        stream.stop();
    }
}

TEST_P(FileEventStreamTest, IgnoreSelfDropsOwnChangesWithFanotifyOnly) {
    Collector c;
    auto stream = startStream(c, kDefaultFlags | fe::kCreateIgnoreSelf);
    const bool canIgnore = GetParam() == Backend::Fanotify;
    EXPECT_EQ(stream->ignoresSelf(), canIgnore);
    writeFile(at("mine"), "x");
    fs::create_directories(at("mine-dir/inner"));
    // The change has to come from another process, as the stream may leave out those of this one.
    std::string touch = plexo::test::findProgram("touch");
    ASSERT_FALSE(touch.empty());
    ASSERT_EQ(plexo::test::runCommand({touch, at("theirs")}), 0);
    // Made after this process's own changes, so their events, if they are reported, should not lag
    // far behind.
    ASSERT_TRUE(c.waitForPath(at("theirs"), fe::kCreated));
    if (!canIgnore) {
        ASSERT_TRUE(c.waitForPath(at("mine"), fe::kCreated));  // inotify cannot tell
    }
    auto all = c.events();
    // One line covers both outcomes: with fanotify the path must be absent, with inotify it must
    // be present.
    EXPECT_EQ(Collector::find(all, at("mine"), 0) >= 0, !canIgnore);
    EXPECT_EQ(Collector::find(all, at("mine-dir/inner"), 0) >= 0, !canIgnore);
    // A folder made by this process is still followed for changes of others.
    ASSERT_EQ(plexo::test::runCommand({touch, at("mine-dir/inner/theirs")}), 0);
    EXPECT_TRUE(c.waitForPath(at("mine-dir/inner/theirs"), fe::kCreated));
}

// No defer: the first change after a quiet period comes alone, the next ones are gathered.
TEST_P(FileEventStreamTest, FirstChangeComesAloneAndFollowersAreGathered) {
    Collector c;
    std::atomic<int> delivered{0};
    // The followers are made while the first batch is being handled, so they fall inside the
    // gathering window whatever the machine's load.
    c.onBatch = [&](const std::vector<FileEvent>&) {
        // fetch_add returns the former count, 0 for the first batch alone. Without this the
        // followers would be made again for their own batch.
        if (delivered.fetch_add(1) != 0) return;
        for (int i = 1; i <= 4; ++i) {
            fs::create_directory(at("d" + std::to_string(i)));
            std::this_thread::sleep_for(10ms);
        }
    };
    // The sleeps between the followers add up to about 40 ms, well within a latency of 0.3 s.
    auto stream = startStream(c, kDefaultFlags, 0.3);
    fs::create_directory(at("d0"));
    ASSERT_TRUE(c.waitForPath(at("d4"), fe::kCreated));
    auto batches = c.batches();
    ASSERT_GE(batches.size(), 2u);
    // The other folders do not exist until this batch is being handled, so it can hold just the
    // one event.
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_EQ(batches[0][0].path, at("d0"));
    ASSERT_EQ(batches[1].size(), 4u);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(batches[1][i - 1].path, at("d" + std::to_string(i)));
}

TEST_P(FileEventStreamTest, RootGivenAsSymbolicLinkIsFollowedUnderTheGivenPath) {
    fs::create_directories(at("real/sub"));
    fs::create_directory_symlink(at("real"), at("link"));
    Collector c;
    // The added slash must not show up in reported paths: link/sub/f is expected, not link//sub/f.
    FileEventStream stream({at("link") + "/"}, 0.05, kDefaultFlags, c.callback(), GetParam());
    auto err = stream.start();
    ASSERT_FALSE(err.has_value()) << err->description();
    // The change is made through the real folder, so the stream has to translate the path back to
    // the one it was given.
    writeFile(at("real/sub/f"), "x");
    EXPECT_TRUE(c.waitForPath(at("link/sub/f"), fe::kCreated | fe::kIsFile));
}

TEST_P(FileEventStreamTest, FolderModeReportsTheFolderThatChanged) {
    fs::create_directory(at("sub"));
    Collector c;
    // Leaves out the flag for file events, so the changed file is not named, but the folder that
    // holds it.
    auto stream = startStream(c, fe::kCreateNoDefer);
    writeFile(at("sub/f"), "x");
    writeFile(at("top"), "x");
    EXPECT_TRUE(c.waitForPath(at("sub"), 0));
    EXPECT_TRUE(c.waitForPath(root(), 0));
    // The waits above accept any flags, as 0 asks for none; this shows that the flags really are
    // 0.
    for (const auto& e : c.events()) EXPECT_EQ(e.flags, 0u) << e.path;
}

TEST_P(FileEventStreamTest, StopsFromAnyThreadAndRestartsWithGrowingIds) {
    Collector c;
    // Atomic because the test thread sets it while the stream thread may read it. The pointer
    // below is filled in before the first change is made, and so before a callback needs it.
    std::atomic<bool> stopInside{false};
    FileEventStream* self = nullptr;
    c.onBatch = [&](const std::vector<FileEvent>&) {
        if (stopInside) {
            // A stop from inside the callback cannot wait for the thread it runs on, so it returns
            // false and the stream ends after the callback has returned.
            EXPECT_FALSE(self->stop());
        }
    };
    auto stream = startStream(c);
    self = stream.get();
    writeFile(at("one"), "");
    ASSERT_TRUE(c.waitForPath(at("one"), fe::kCreated));
    uint64_t firstId = c.events().back().id;
    bool stopped = false;
    // The result is written on the other thread and read after join, so it needs no lock.
    std::thread other([&] { stopped = stream->stop(); });
    other.join();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(stream->isRunning());

    ASSERT_FALSE(stream->start().has_value());
    // A second start of a running stream is refused as busy and must not disturb it: the next
    // change is still reported.
    auto again = stream->start();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->is(Error::kPOSIXDomain, POSIXError::Busy));
    stopInside = true;
    writeFile(at("two"), "");
    ASSERT_TRUE(c.waitForPath(at("two"), fe::kCreated));
    // Ids go on rising over a stop and restart instead of beginning anew.
    EXPECT_GT(c.events().back().id, firstId);
    // The stop inside the callback does not wait for the end, so this polls for up to 5 s, 500
    // times 10 ms.
    for (int i = 0; i < 500 && stream->isRunning(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(stream->isRunning());

    // Unlike a stop, this is final: a later start is refused as invalid.
    stream->invalidate();
    auto afterInvalidate = stream->start();
    ASSERT_TRUE(afterInvalidate.has_value());
    EXPECT_TRUE(afterInvalidate->is(Error::kPOSIXDomain, POSIXError::Invalid));
}

TEST_P(FileEventStreamTest, BadInputGivesClearErrors) {
    writeFile(at("plain-file"), "x");
    auto noop = [](const std::vector<FileEvent>&) {};
    struct Case {
        const char* what;
        std::vector<std::string> roots;
        double latency;
        uint32_t flags;
        bool callback;
        int64_t code;
    };
    // Each row breaks one rule and is valid otherwise, so the expected code belongs to that rule.
    // Not-a-number has its own row because a comparison such as latency < 0 is false for it.
    const Case cases[] = {
        {"missing root", {at("missing")}, 0.1, kDefaultFlags, true, POSIXError::NoSuchFile},
        {"root is a file", {at("plain-file")}, 0.1, kDefaultFlags, true, POSIXError::NotADirectory},
        {"one of two roots missing", {root(), at("gone/deeper")}, 0.1, kDefaultFlags, true, POSIXError::NoSuchFile},
        {"no roots", {}, 0.1, kDefaultFlags, true, POSIXError::Invalid},
        {"empty root", {""}, 0.1, kDefaultFlags, true, POSIXError::Invalid},
        {"negative latency", {root()}, -1, kDefaultFlags, true, POSIXError::Invalid},
        {"latency not a number", {root()}, std::nan(""), kDefaultFlags, true, POSIXError::Invalid},
        {"unknown flags", {root()}, 0.1, 0x1000000, true, POSIXError::Invalid},
        {"no callback", {root()}, 0.1, kDefaultFlags, false, POSIXError::Invalid},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        FileEventStream stream(k.roots, k.latency, k.flags, k.callback ? FileEventStream::Callback(noop) : nullptr,
                               GetParam());
        // Bad arguments are accepted by the constructor and reported by start(), which must leave
        // the stream not running.
        auto err = stream.start();
        ASSERT_TRUE(err.has_value());
        EXPECT_TRUE(err->is(Error::kPOSIXDomain, k.code)) << err->description();
        EXPECT_FALSE(err->localizedDescription().empty());
        EXPECT_FALSE(stream.isRunning());
        // Stopping a stream that did not start counts as success.
        EXPECT_TRUE(stream.stop(1s));
    }
}

TEST(FileEventStreamChoice, AutomaticUsesTheEnvironmentsChoice) {
    plexo::test::TempDir dir("plexo-fsev-choice");
    for (const auto& [value, expected] :
         std::vector<std::pair<const char*, Backend>>{{"inotify", Backend::Inotify}, {"fanotify", Backend::Fanotify}}) {
        ::setenv("PLEXO_FSEVENTS_BACKEND", value, 1);
        // No backend is passed, so the variable decides. It is unset right after the start, before
        // a skip or a failed assertion can leave the loop.
        FileEventStream stream({dir.path().string()}, 0.1, kDefaultFlags, [](const std::vector<FileEvent>&) {});
        auto err = stream.start();
        ::unsetenv("PLEXO_FSEVENTS_BACKEND");
        // This skip ends the whole test, but inotify stands first in the list and has been checked
        // by then.
        if (expected == Backend::Fanotify && err) GTEST_SKIP() << "fanotify is refused here";
        ASSERT_FALSE(err.has_value()) << err->description();
        EXPECT_EQ(stream.backend(), expected);
    }
}

// Users are not root: the fanotify backend runs the same cases as an ordinary user (the suite
// run again by this program under another user id).
TEST(FileEventStreamAsUser, FanotifyCasesPassWithoutPrivileges) {
    // Keeps the program from launching itself again and again, as the run started below has this
    // variable set.
    if (std::getenv("PLEXO_FSEVENTS_AS_USER")) GTEST_SKIP() << "already the unprivileged run";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
    std::string setpriv = plexo::test::findProgram("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "setpriv is missing";
    // The suite's own scratch folder is private to root, so the other user gets a private
    // folder of its own directly below /tmp.
    char pattern[] = "/tmp/plexo-fsev-user-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Declared as soon as the folder exists, so that a skip or a failed assertion below removes it
    // too. The error code keeps remove_all from throwing inside a destructor.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } base{pattern};
    constexpr uid_t kNobody = 65534;
    // mkdtemp makes a folder open to its owner alone, so the other user can use it only after it
    // changes hands.
    ASSERT_EQ(::chown(pattern, kNobody, kNobody), 0);
    // The link is resolved here, because handed on as it is, it would mean setpriv and not this
    // program.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string output;
    // A trial run that lists the tests without running them. It separates a program the other user
    // cannot execute, which is skipped, from a case that fails.
    if (plexo::test::runCommand({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", self,
                                 "--gtest_list_tests"},
                                &output) != 0) {
        GTEST_SKIP() << "this test program cannot be run by another user from where it was built";
    }
    // The variables go through this process's environment: setpriv runs the program itself, which
    // works where a helper such as env could not reach a build folder below a private home.
    int status;
    {
        plexo::test::ScopedEnv asUser("PLEXO_FSEVENTS_AS_USER", "1");
        plexo::test::ScopedEnv tmp("PLEXO_TEST_TMP", base.path.c_str());
        // The filter relies on the prefix and the backend names given where the suite is
        // instantiated below. They have to change together, as a filter that matches nothing runs
        // no case.
        status = plexo::test::runCommand({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", self,
                                          "--gtest_filter=Backends/FileEventStreamTest.*/fanotify"},
                                         &output);
    }
    EXPECT_EQ(status, 0) << output;
    // Skipped cases do not make the run fail, so the output is searched for the skip message of
    // SetUp. The two texts must stay the same for this note to appear.
    if (output.find("fanotify is refused here") != std::string::npos) {
        std::cout << "fanotify is refused to ordinary users on this kernel; inotify serves them\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, FileEventStreamTest, ::testing::Values(Backend::Fanotify, Backend::Inotify),
                         [](const auto& info) { return std::string(plexo::test::fileEventBackendName(info.param)); });

}  // namespace
