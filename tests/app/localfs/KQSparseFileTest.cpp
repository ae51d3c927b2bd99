/*
 * Exercises placeholder files, which report the server's size but hold no data, from creation
 * through refresh and freeing to bulk removal. The tests act on real files in a temporary home,
 * call the static functions of KQSparseFileManager and then read the outcome back from disk as
 * size, allocated space and extended attributes. The removal tests hand KQCleanSparseFileHelper a
 * queue of their own, so they can suspend it and wait for it to empty before they look at the
 * disk. The controller is installed as engine intake during static initialisation, before a test
 * runs, and its engine state is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ReadyTree.h"
#include "app/localfs/KQCleanSparseFileHelper.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/sync/engine/ControllerIntake.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/sync/tree/TreeManagerLookup.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/SparseFile.h"
#include "tests/support/TempHome.h"
#include "tests/app/localfs/Unprivileged.h"

// The lower layers reach the controller as the application wires it.
const bool kEngineIntakeInstalled = (installControllerAsSyncEngineIntake(), true);

namespace fs = std::filesystem;
using platform::ExtendedAttributes;

namespace {

// The stream is a temporary that is destroyed at the end of its statement, so the content is
// flushed and closed before the path is returned. Missing parent folders are made first, because
// opening the stream would not create them.
std::string makeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

// Only the presence of the attribute counts here; its value is not looked at.
bool hasOpenWith(const std::string& path) { return ExtendedAttributes::get(path, kq_xattr::kOpenWith).has_value(); }

// A removal queue of the test's own, and a wait for every removal handed to it so far.
std::shared_ptr<platform::Queue> removalQueue() {
    return platform::Queue::create("test placeholder removals", platform::Queue::Kind::Concurrent);
}
// The barrier block runs after the removals queued before it, so its signal means that they have
// finished. The semaphore is shared with the block, which may still run after a wait that gave up
// at 30 seconds. The queue must not be suspended here, or the wait runs out and returns false.
bool drained(platform::Queue& queue) {
    auto done = std::make_shared<platform::Semaphore>(0);
    queue.barrierAsync([done] { done->signal(); });
    return done->wait(std::chrono::seconds(30));
}

}  // namespace

TEST(KQSparseFile, PlaceholdersHaveTheServerSizeAndNoData) {
    plexo::test::TempHome home;
    struct Case {
        const char* name;
        uint64_t size;
    };
    // The ull suffix makes the large size a 64-bit product. Size 0 is a case of its own because an
    // empty placeholder has no hole to be recognised by and still has to count as one.
    for (const Case& c : {Case{"empty", 0}, Case{"small", 10}, Case{"large", 64ull * 1024 * 1024}}) {
        const std::string path = (home.tmpDir() / c.name).string();
        ASSERT_EQ(KQSparseFileManager::createSparseFileWith(path, c.size), kKQSparseFileCreated) << c.name;
        EXPECT_EQ(fs::file_size(path), c.size) << c.name;
        EXPECT_TRUE(KQSparseFileManager::isSparseFile(path)) << c.name;
        EXPECT_TRUE(KQSparseFileManager::isPlaceholder(path)) << c.name;
        EXPECT_EQ(KQSparseFileManager::getTypeOfFile(path), 0) << c.name;
        // An allocation that cannot be read becomes UINT64_MAX and fails the check instead of
        // passing unnoticed. The limit of 1 MiB tells a hole from real data only for the 64 MiB
        // case; the two smaller files would pass it either way.
        EXPECT_LT(platform::SparseFile::allocatedSize(path).value_or(UINT64_MAX), 1024u * 1024u) << c.name;
    }
    // Reading a hole yields zero bytes, so the 10-byte placeholder must read as exactly ten of
    // them, with no error and no short read.
    std::ifstream in((home.tmpDir() / "small").string(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, std::string(10, '\0'));
}

TEST(KQSparseFile, AnExistingItemIsNeverMarkedNorChanged) {
    plexo::test::TempHome home;
    const std::string path = makeFile(home.tmpDir() / "doc.txt", "real content");
    // "real content" is 12 bytes long. The calls here ask for 100, 100 and 5 bytes, so a size that
    // is still 12 at the end shows that none of them resized the file.
    EXPECT_EQ(KQSparseFileManager::createSparseFileWith(path, 100), kKQSparseFileAlreadyExists);
    EXPECT_FALSE(KQSparseFileManager::isSparseFile(path));
    EXPECT_EQ(fs::file_size(path), 12u);
    EXPECT_FALSE(KQSparseFileManager::operateSparseFileWith(kKQSparseFileOperationCreate, path, 100));
    EXPECT_EQ(createSparseFileUseFTruncate(path.c_str(), 5), EEXIST);  // the open never truncates
    EXPECT_EQ(fs::file_size(path), 12u);
}

TEST(KQSparseFile, OperationsCreateRefreshAndFree) {
    plexo::test::TempHome home;
    const std::string path = (home.tmpDir() / "a.bin").string();
    // Neither 0 nor the open-with flag alone selects an operation that makes a file. Both calls
    // answer false and leave the path empty, which the create step below relies on.
    EXPECT_FALSE(KQSparseFileManager::operateSparseFileWith(0, path, 10));
    EXPECT_FALSE(KQSparseFileManager::operateSparseFileWith(kKQSparseFileOperationSetOpenWith, path, 10));
    EXPECT_FALSE(fs::exists(path));

    ASSERT_TRUE(KQSparseFileManager::operateSparseFileWith(kKQSparseFileOperationCreate | kKQSparseFileOperationSetOpenWith,
                                                           path, 10));
    EXPECT_TRUE(hasOpenWith(path));
    // Update: the old placeholder goes, a new one of the new size comes; 4 wins over 1.
    ASSERT_TRUE(KQSparseFileManager::operateSparseFileWith(
        kKQSparseFileOperationUpdate | kKQSparseFileOperationCreate | kKQSparseFileOperationRemoveOpenWith, path, 2048));
    // The size moved from 10 to 2048. A plain create would have been refused because the path was
    // taken, so this also shows that the update branch was chosen.
    EXPECT_EQ(fs::file_size(path), 2048u);
    EXPECT_TRUE(KQSparseFileManager::isSparseFile(path));
    EXPECT_FALSE(hasOpenWith(path));

    // Free: a downloaded 5 MB file becomes a 5 MB placeholder with the open-with attribute.
    const std::string downloaded = makeFile(home.tmpDir() / "dl.bin", std::string(5 * 1024 * 1024, 'z'));
    // The size argument is 0 and yet the result has 5 MB, because freeing takes the size from the
    // file on disk and not from the caller.
    ASSERT_TRUE(KQSparseFileManager::operateSparseFileWith(10, downloaded, 0));
    EXPECT_EQ(fs::file_size(downloaded), 5u * 1024 * 1024);
    EXPECT_TRUE(KQSparseFileManager::isSparseFile(downloaded));
    EXPECT_TRUE(hasOpenWith(downloaded));
    EXPECT_LT(platform::SparseFile::allocatedSize(downloaded).value_or(UINT64_MAX), 1024u * 1024u);

    // Freeing a file that is missing still makes a placeholder, of size 0.
    const std::string missing = (home.tmpDir() / "missing.bin").string();
    EXPECT_TRUE(KQSparseFileManager::fileFreeSpaceWith(missing));
    EXPECT_EQ(fs::file_size(missing), 0u);
    EXPECT_TRUE(KQSparseFileManager::isSparseFile(missing));
}

TEST(KQSparseFile, RefusedOpensAndRemovals) {
    plexo::test::TempHome home;
    localfs_test::ReachableDir dir;
    const std::string locked = (dir.path() / "locked").string();
    fs::create_directories(locked);
    const std::string old = makeFile(locked + "/old.bin", "old");
    ::chmod(locked.c_str(), 0555);

    // Without write permission on the folder: EACCES on the first open is answered at once, and
    // an update whose old file cannot be removed answers -1 and keeps it.
    EXPECT_TRUE(localfs_test::asUnprivileged([&] {
        // Creating or removing an entry needs write permission on the folder, not on the file, so
        // mode 0555 blocks both calls. The body runs unprivileged since root would pass the mode
        // bits. Both results are folded into one bool, and the update is tried only if the first
        // answer was EACCES.
        return createSparseFileUseFTruncate((locked + "/new.bin").c_str(), 10) == EACCES &&
               KQSparseFileManager::updateSparseFileWith(old, 10) == kKQSparseFileFailed;
    }));
    EXPECT_TRUE(fs::exists(old));
    EXPECT_FALSE(fs::exists(locked + "/new.bin"));
    ::chmod(locked.c_str(), 0755);
}

TEST(KQSparseFile, ReadOnlyNodeGivesTheNewPlaceholderTheReadOnlyMarker) {
    plexo::test::TempHome home;
    const std::string rootPath = (home.tmpDir() / "root").string();
    fs::create_directories(rootPath);
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath(rootPath);
    root->setServerPath("/");
    auto file = std::make_shared<KQMergeFile>();
    file->setName("ro.bin");
    // This flag is the only difference between the two nodes besides their names, so the marker
    // checked at the end can come only from the node and not from the folder or the size.
    file->setReadOnly(true);
    root->addSubItem(file);
    auto other = std::make_shared<KQMergeFile>();
    other->setName("rw.bin");
    root->addSubItem(other);
    // The marker depends on finding the node by its path, so the lookup and the ready tree must
    // both be in place before the files are created, and readyTree has to live until then.
    installTreeManagerLookup();
    plexo::test::ScopedReadyTree readyTree(rootPath, root);
    ASSERT_EQ(KQSparseFileManager::createSparseFileWith(rootPath + "/ro.bin", 3), kKQSparseFileCreated);
    ASSERT_EQ(KQSparseFileManager::createSparseFileWith(rootPath + "/rw.bin", 3), kKQSparseFileCreated);
    EXPECT_TRUE(KQFileTypeManager::isSetReadOnlyAttrForPath(rootPath + "/ro.bin"));
    EXPECT_FALSE(KQFileTypeManager::isSetReadOnlyAttrForPath(rootPath + "/rw.bin"));
}

TEST(KQSparseFile, AsynchronousCreationReportsOnItsQueue) {
    plexo::test::TempHome home;
    const std::string path = (home.tmpDir() / "async.bin").string();
    const std::string existing = makeFile(home.tmpDir() / "existing.bin", "content");
    // The completion is told whether the creation failed.
    for (const auto& [target, expectFailed] : {std::pair{path, false}, std::pair{existing, true}}) {
        platform::Semaphore done;
        // Starting from the opposite of the expected value means that a completion which runs
        // without passing on the right flag is noticed. The flag is written before the signal, so
        // it can be read once the wait has returned.
        bool failed = !expectFailed;
        KQSparseFileManager::asyncCreateSparseFileWith(target, 7, [&](bool flag) {
            failed = flag;
            done.signal();
        });
        ASSERT_TRUE(done.wait(std::chrono::seconds(30))) << target;
        EXPECT_EQ(failed, expectFailed) << target;
    }
    EXPECT_TRUE(KQSparseFileManager::isSparseFile(path));
    EXPECT_FALSE(KQSparseFileManager::isSparseFile(existing));
}

TEST(KQSparseFile, BulkRemovalTakesOnlyPlaceholdersAtEveryDepth) {
    plexo::test::TempHome home;
    const std::string top = (home.tmpDir() / "tree").string();
    std::vector<std::string> placeholders, kept;
    for (int i = 0; i < 30; ++i) {
        // The remainder by 3 picks d0 to d2 and odd numbers go one level deeper: 4 lands in d1, 7
        // in d1/sub. The 30 rounds fill six folders with five placeholders and five real files
        // each, so both kinds lie side by side at both depths.
        std::string folder = top + "/d" + std::to_string(i % 3) + (i % 2 ? "/sub" : "");
        fs::create_directories(folder);
        std::string p = folder + "/p" + std::to_string(i);
        ASSERT_TRUE(KQSparseFileManager::operateSparseFileWith(9, p, 100));
        placeholders.push_back(p);
        kept.push_back(makeFile(folder + "/real" + std::to_string(i), "content"));
    }
    auto queue = removalQueue();
    KQCleanSparseFileHelper helper(queue);
    // The engine state belongs to a process-wide singleton, so it has to be set back to started
    // before the second call, which would otherwise remove nothing as well.
    KQCoreSyncController::sharedInstance().syncEngine().markStopped();
    helper.deleteAllSubSparseFile(top);  // nothing while the engine is stopped
    EXPECT_TRUE(fs::exists(placeholders.front()));
    KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();

    helper.deleteAllSubSparseFile(top);
    // The removals run on the queue after deleteAllSubSparseFile has returned, so the disk may be
    // checked only once the queue has drained.
    ASSERT_TRUE(drained(*queue));
    for (const auto& p : placeholders) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    // Folders are walked but not taken away, even where placeholders were removed from them.
    EXPECT_TRUE(fs::is_directory(top + "/d1/sub"));
    helper.deleteSparseFile("");  // nothing
}

TEST(KQSparseFile, ACallerThatStoppedWaitingForASlotGivesNoneBack) {
    plexo::test::TempHome home;
    auto queue = removalQueue();
    KQCleanSparseFileHelper helper(queue, std::chrono::milliseconds(50));
    const std::string marker = "placeholder removal slot wait timed out";
    // Five removals held on the suspended queue take every slot; the sixth caller stops waiting.
    auto round = [&](int n) {
        // The round number is part of each file name, so the second round does not meet paths of
        // the first: r1-0 to r1-5, then r2-0 to r2-5.
        std::vector<std::string> paths;
        for (int i = 0; i < 6; ++i) paths.push_back(makeFile(home.tmpDir() / ("r" + std::to_string(n) + "-" + std::to_string(i)), "x"));
        // With the queue suspended no removal can finish and free its slot. Five calls take the
        // five slots, and the sixth waits 50 ms, writes the marker to stderr and goes on. The
        // capture ends before the queue resumes, so it covers just these six calls.
        queue->suspend();
        testing::internal::CaptureStderr();
        for (const auto& p : paths) helper.deleteSparseFile(p);
        std::string err = testing::internal::GetCapturedStderr();
        queue->resume();
        EXPECT_TRUE(drained(*queue));
        // The sixth file must be gone too: a caller that gave up waiting still hands in its
        // removal, only without owning a slot.
        for (const auto& p : paths) EXPECT_FALSE(fs::exists(p)) << p;
        size_t timeouts = 0;
        for (size_t at = err.find(marker); at != std::string::npos; at = err.find(marker, at + 1)) ++timeouts;
        return timeouts;
    };
    EXPECT_EQ(round(1), 1u);
    // Had the sixth removal of round one given back a slot it never took, six would be free now
    // and this round would count 0 timeouts.
    EXPECT_EQ(round(2), 1u);  // still five slots, not six
}
