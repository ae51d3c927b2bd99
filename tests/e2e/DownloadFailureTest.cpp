// A download that cannot be put in place on this disk (the final rename fails, the disk is full,
// the root is read-only) leaves no temporary file, is told as a failed item with its reason, and
// comes down at the next pass once the disk takes it.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app/core/KQPreferences.h"
#include "app/store/KQFailItemInfo.h"
#include "app/transport/KQHTTPNetWorkMannager.h"
#include "platform/fs/FileSystem.h"
#include "tests/e2e/LocalChangeRecorder.h"
#include "tests/e2e/SyncWorld.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ScopedFileSystem.h"

namespace fs = std::filesystem;

namespace plexo::e2e {
namespace {

const std::string kOtherDevice = "other-device";

class DownloadFailureTest : public SyncWorld {
protected:
    // A synced drive holding /doc.txt as a real local file (uploaded from here).
    void syncedDoc() {
        writeFile(my() + "/doc.txt", "first words");
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle());
        ASSERT_TRUE(waitUntilSubscribed());
        ASSERT_EQ(treeDifferences(localTree(my()), serverTree()), "");
        letOwnChangesPass(*this);
    }
    // Another device edits /doc.txt; the push makes the client download it.
    void editedElsewhere(const std::string& content) {
        act({{"op", "modify"}, {"path", "/doc.txt"}, {"content", content}, {"clientKey", kOtherDevice}});
    }

    std::vector<KQFailItemInfo> failed() const {
        return db ? db->getFailItems().value_or(std::vector<KQFailItemInfo>{}) : std::vector<KQFailItemInfo>{};
    }
    std::optional<int64_t> failedReason(const std::string& path) const {
        for (const auto& f : failed())
            if (f.localPath() == path) return f.errCode();
        return std::nullopt;
    }
    // Files left in the client's private download folder.
    static std::vector<std::string> leftInDownloads() {
        std::vector<std::string> left;
        const fs::path folder = KQPreferences::newPersonalLogDirectory() + "/Downloads";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) left.push_back(entry.path().filename().string());
        return left;
    }
    std::string localContent(const std::string& path) const {
        auto local = localTree(my());
        auto it = local.find(path);
        return it == local.end() ? std::string("(missing)") : it->second.hash;
    }
};

TEST_F(DownloadFailureTest, AFailedFinalRenameLeavesNoTemporaryFileAndAFailedItemThenConverges) {
    syncedDoc();
    for (int err : {EIO, ENOSPC}) {
        SCOPED_TRACE(err);
        plexo::test::FaultInjectingFileSystem faults;
        faults.failCall(plexo::test::FileCall::Rename, 0, err, my() + "/doc.txt");
        plexo::test::ScopedFileSystem installed(faults);
        const std::string content = "edited on another device " + std::to_string(err);
        editedElsewhere(content);
        ASSERT_TRUE(pumpUntil([&] { return failedReason(my() + "/doc.txt").has_value(); }, 30s));
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_GT(faults.calls(plexo::test::FileCall::Rename), 0);
        // A full disk is the free-space reason; another failed move of the storage server's
        // download is its move failure.
        EXPECT_EQ(failedReason(my() + "/doc.txt"), err == ENOSPC ? 35 : 20);
        EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});
        // The local file is as it was before.
        EXPECT_EQ(fileHash(my() + "/doc.txt"), sha256(err == EIO ? "first words" : "edited on another device 5"));
        faults.clearFaults();
        // The next pass (the next sign-in) brings it down.
        restartSync();
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(fileHash(my() + "/doc.txt"), sha256(content));
        EXPECT_EQ(failedReason(my() + "/doc.txt"), std::nullopt);
        letOwnChangesPass(*this);
    }
}

// The personal root mounted read-only over itself (needs root; root ignores permission bits).
struct ReadOnlyMount {
    std::string at;
    bool mounted = false;
    explicit ReadOnlyMount(std::string path) : at(std::move(path)) {
        if (::geteuid() != 0 || ::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
        mounted = true;
        if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) release();
    }
    void release() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
        mounted = false;
    }
    ~ReadOnlyMount() { release(); }
};

TEST_F(DownloadFailureTest, AReadOnlyRootThatBecomesWritableGetsTheServerFileAtTheNextPass) {
    syncedDoc();
    ReadOnlyMount readOnly(my());
    if (!readOnly.mounted) GTEST_SKIP() << "no read-only mount (needs root): " << std::strerror(errno);
    ASSERT_NE(::access((my() + "/doc.txt").c_str(), W_OK), 0);
    editedElsewhere("written elsewhere");
    act({{"op", "upload"}, {"parentPath", "/"}, {"name", "new.txt"}, {"content", "brand new"}, {"clientKey", kOtherDevice}});
    ASSERT_TRUE(pumpUntil([&] { return failedReason(my() + "/doc.txt").has_value(); }, 30s));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});
    EXPECT_EQ(fileHash(my() + "/doc.txt"), sha256("first words"));
    stopSync();
    readOnly.release();
    startSync();
    ASSERT_TRUE(waitUntilIdle());
    Snapshot local = localTree(my());
    EXPECT_EQ(treeDifferences(local, serverTree()), "") << printSnapshot(local);
    EXPECT_EQ(fileHash(my() + "/doc.txt"), sha256("written elsewhere"));
    EXPECT_EQ(failed().size(), 0u);
}

// A real full disk: the transfer's own folder is a tiny file system of its own (needs root).
TEST_F(DownloadFailureTest, AFullDiskDuringADownloadIsAFailedItemWithTheFreeSpaceReason) {
    syncedDoc();
    const fs::path transfers = KQHTTPNetWorkMannager::sharedManager().sessionManager().downloadDirectory();
    fs::create_directories(transfers);
    if (::geteuid() != 0 || ::mount("plexo-full", transfers.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "no tiny file system to fill (needs root): " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{transfers};
    const std::string big(256 * 1024, 'x');
    editedElsewhere(big);
    ASSERT_TRUE(pumpUntil([&] { return failedReason(my() + "/doc.txt").has_value(); }, 30s));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(failedReason(my() + "/doc.txt"), 35);
    EXPECT_EQ(fileHash(my() + "/doc.txt"), sha256("first words"));
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});
}

}  // namespace
}  // namespace plexo::e2e
