// Online-only items: placeholders made by the first sync, opened for download, freed again,
// deleted on either side, and never uploaded over the server file they stand for.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <ctime>
#include <stdexcept>

#include "app/integration/KQOpenWithBridge.h"
#include "app/shared/integration/OpenWithConnector.h"
#include "app/sync/intake/SyncCommandPort.h"
#include "platform/fs/FileSystem.h"
#include "tests/e2e/LocalChangeRecorder.h"
#include "tests/e2e/OutsideState.h"
#include "tests/e2e/SyncWorld.h"
#include "tests/support/DeleteAlertRecorder.h"
#include "tests/support/ScopedFileSystem.h"

namespace fs = std::filesystem;

namespace plexo::e2e {
namespace {

// Menu action codes as the file-manager menu sends them.
constexpr int32_t kMenuStore = 0;
constexpr int32_t kMenuFree = 1;

// What a user's programs do to a placeholder: touch it, write into it in place (the zeros a
// program read from it), copy it with its attributes. Run in another process; a failure throws.
void setModified(const std::string& path, time_t when) {
    // The first entry is the access time and the second the modification time; both get the same
    // whole second.
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path);
}

void writeZerosInPlace(const std::string& path, size_t count) {
    // Opened without O_TRUNC or O_CREAT, so the inode, its size and its extended attributes stay,
    // and a missing file is an error instead of a new empty file.
    int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) throw std::runtime_error("open " + path);
    const std::string zeros(count, '\0');
    // The outcome is kept in a variable so that the descriptor is closed before a failure throws.
    // A short write counts as a failure too.
    const bool written = ::pwrite(fd, zeros.data(), zeros.size(), 0) == static_cast<ssize_t>(zeros.size());
    ::close(fd);
    if (!written) throw std::runtime_error("pwrite " + path);
}

void copyWithAttributes(const std::string& from, const std::string& to) {
    // This overload throws if the target already exists. The loop below then carries the extended
    // attributes across one by one.
    fs::copy_file(from, to);
    char names[4096];
    ssize_t length = ::listxattr(from.c_str(), names, sizeof names);
    // listxattr fills the buffer with names laid end to end, each closed by a NUL, so the step is
    // the name's length plus one. For "user.a" and "user.bc" the length is 15: `at` goes 0, 7, 15
    // and the loop stops.
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        ssize_t size = ::getxattr(from.c_str(), names + at, value, sizeof value);
        // A value that does not fit the 4096-byte buffer makes getxattr return -1, which throws
        // here, so a copy never carries a truncated attribute.
        if (size < 0 || ::setxattr(to.c_str(), names + at, value, static_cast<size_t>(size), 0) != 0)
            throw std::runtime_error(std::string("xattr ") + (names + at));
    }
}

class OnlineOnlyTest : public SyncWorld {
protected:
    // A synced drive holding /Docs/a.txt and /b.bin, brought down as placeholders.
    void syncDrive() {
        // The folder has to exist before the next call names it as the parent of a.txt.
        act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "Docs"}});
        act({{"op", "upload"}, {"parentPath", "/Docs"}, {"name", "a.txt"}, {"content", "alpha"}});
        act({{"op", "upload"}, {"parentPath", "/"}, {"name", "b.bin"}, {"content", std::string(70000, 'b')}});
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle());
        ASSERT_TRUE(waitUntilSubscribed());
        // An exact, ordered comparison: both files must start as placeholders, or the later waits
        // for a change of state would prove nothing.
        ASSERT_EQ(placeholders(localTree(my())), (std::vector<std::string>{"/Docs/a.txt", "/b.bin"}));
    }

    static std::string menu(int32_t action, const std::string& path) {
        return SyncCommandPort::handle(SyncCommandPort::Sender::FileManagerMenu, action, path);
    }
    static std::string open(const std::string& path) {
        return KQOpenWithBridge::recieveOpenWIthAppMessage(path, OpenWithMessageIdOpenFile);
    }

    // A path missing from the tree also answers false. Waiting for `!isPlaceholder` therefore ends
    // as well when the file is gone, which is why the tests check its hash or the whole tree
    // afterwards.
    bool isPlaceholder(const std::string& relative) const {
        auto local = localTree(my());
        auto it = local.find(relative);
        return it != local.end() && it->second.placeholder;
    }
    // Waits (bounded) for `done`, then for the controller to settle.
    bool settle(const std::function<bool()>& done) { return pumpUntil(done, 90s) && waitUntilIdle(); }

};

TEST_F(OnlineOnlyTest, StoreDownloadsThePlaceholderAndFreeReleasesItAgain) {
    syncDrive();
    // Kept for the end of the test: storing and freeing may change only the local side, so the
    // server tree must still equal this one.
    const Snapshot server = serverTree();
    const std::string b = my() + "/b.bin";

    EXPECT_EQ(menu(kMenuStore, b), SyncCommandPort::kReplyFinish);
    ASSERT_TRUE(settle([&] { return !isPlaceholder("/b.bin"); }));
    Snapshot local = localTree(my());
    EXPECT_FALSE(local["/b.bin"].placeholder);
    EXPECT_EQ(local["/b.bin"].hash, server.at("/b.bin").hash);
    EXPECT_EQ(treeDifferences(local, serverTree()), "");

    EXPECT_EQ(menu(kMenuFree, b), SyncCommandPort::kReplyFinish);
    ASSERT_TRUE(settle([&] { return isPlaceholder("/b.bin"); }));
    local = localTree(my());
    // A freed file still reports the full 70000 bytes of its server file.
    EXPECT_EQ(local["/b.bin"].size, 70000u);
    EXPECT_EQ(treeDifferences(local, serverTree()), "");
    EXPECT_EQ(serverTree(), server);
    EXPECT_EQ(writeRequests(), std::vector<std::string>{});
}

// Runs `swap` once, just before the first change of the file system under `folder`: the moment
// between the client's last look at the path and its write.
class SwapBeforeChange : public platform::FileSystemWrapper {
public:
    SwapBeforeChange(std::string folder, std::function<void()> swap)
        : FileSystemWrapper(platform::FileSystem::posix()), folder_(std::move(folder)), swap_(std::move(swap)) {}
    // Only the destination counts: a rename into the folder triggers the swap, one that moves
    // something out of it does not.
    int rename(const std::string& from, const std::string& to, bool noReplace) override {
        before(to);
        return target().rename(from, to, noReplace);
    }
    int mkdir(const std::string& path, mode_t mode) override {
        before(path);
        return target().mkdir(path, mode);
    }
    int open(const std::string& path, int flags, mode_t mode) override {
        // The access mode is a field of two bits and O_RDONLY is zero, so it has to be masked out
        // and compared. Opens for reading leave the swap unspent.
        if ((flags & O_ACCMODE) != O_RDONLY) before(path);
        return target().open(path, flags, mode);
    }
    bool swapped() const { return done_.load(); }

private:
    void before(const std::string& path) {
        // The added slash keeps out siblings and the folder itself: for "/r/Docs", "/r/Docs/a.txt"
        // matches and "/r/Docs2/x" does not. The exchange runs only after a match, so other paths
        // don't use up the single swap. It sets the flag before `swap_` runs, so concurrent calls
        // can't swap twice, and `swapped()` may already be true while the swap is still under way.
        if (path.rfind(folder_ + "/", 0) != 0 || done_.exchange(true)) return;
        swap_();
    }
    std::string folder_;
    std::function<void()> swap_;
    std::atomic<bool> done_{false};
};

TEST_F(OnlineOnlyTest, AFolderSwappedForALinkDuringADownloadGetsNothingWrittenThroughIt) {
    syncDrive();
    // A folder of another program's: nothing may appear or change in it.
    const fs::path outside = home().root() / "outside";
    fs::create_directories(outside);
    writeFile(outside / "other.txt", "not the client's");
    fs::permissions(outside / "other.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const std::string before = outsideState(outside);
    // The delay is set after syncDrive, so the first sync is not slowed by it.
    control("/_control/faults", {{"host", "storage"}, {"path", "/down/*"}, {"count", -1}, {"delayMs", 500}});
    const std::string docs = my() + "/Docs";
    // Once the content is in, as it is put in place, "Docs" becomes a link to that folder.
    SwapBeforeChange swapper(docs, [&] {
        // The real folder must move first, since the link takes over its name. Both calls go
        // straight to std::filesystem and not through the wrapper.
        fs::rename(docs, home().root() / "moved-aside");
        fs::create_directory_symlink(outside, docs);
    });
    // Installed only now, because the first sync also writes below "Docs" and would have spent the
    // swap. Being declared after `swapper`, it is destroyed before it.
    plexo::test::ScopedFileSystem installed(swapper);

    EXPECT_EQ(menu(kMenuStore, docs + "/a.txt"), SyncCommandPort::kReplyFinish);
    // Without this check the test would also pass if the client had never tried to write below the
    // folder.
    ASSERT_TRUE(pumpUntil([&] { return swapper.swapped(); }, 30s));
    ASSERT_TRUE(waitUntilIdle(90s));
    EXPECT_EQ(outsideState(outside), before);
    // The original entry went along with the renamed folder and must not be lost either.
    EXPECT_TRUE(fs::exists(home().root() / "moved-aside/a.txt"));
}

TEST_F(OnlineOnlyTest, OpeningThroughTheLaunchHelperDownloadsIt) {
    syncDrive();
    EXPECT_EQ(open(my() + "/Docs/a.txt"), KQOpenWithBridge::kReplyFinish);
    ASSERT_TRUE(settle([&] { return !isPlaceholder("/Docs/a.txt"); }));
    Snapshot local = localTree(my());
    EXPECT_EQ(local["/Docs/a.txt"].hash, sha256("alpha"));
    // Opening one file leaves the other online-only.
    EXPECT_TRUE(local["/b.bin"].placeholder);
    EXPECT_EQ(treeDifferences(local, serverTree()), "");
    // Only placeholders of the sync root, reached without links, are brought down.
    const std::string outside = home().home().string() + "/elsewhere.txt";
    { std::ofstream(outside) << "x"; }
    // The link points back at the sync root, so "/Docs/up/b.bin" reaches a real placeholder. It
    // must be refused for the link in its path alone.
    fs::create_directory_symlink(my(), my() + "/Docs/up");
    // In order: an existing file outside the root, a path climbing out through "..", a file that
    // is no longer a placeholder, and a placeholder reached through a link.
    for (const std::string& refused : {outside, my() + "/../../x", my() + "/Docs/a.txt", my() + "/Docs/up/b.bin"})
        EXPECT_EQ(open(refused), KQOpenWithBridge::kReplyInvalidPath) << refused;
    // Removes the link itself, not the root it points to, so that it does not show up in the tree
    // comparison below.
    fs::remove(my() + "/Docs/up");
    EXPECT_EQ(KQOpenWithBridge::recieveOpenWIthAppMessage(std::nullopt, OpenWithMessageIdOpenFile),
              KQOpenWithBridge::kReplyInvalidPath);
    EXPECT_EQ(KQOpenWithBridge::recieveOpenWIthAppMessage("launched", 31), KQOpenWithBridge::kReplySuccess);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(treeDifferences(localTree(my()), serverTree()), "");
}

TEST_F(OnlineOnlyTest, DeletingAPlaceholderLocallyDeletesTheServerFile) {
    plexo::test::DeleteAlertYes guard;
    syncDrive();
    letOwnChangesPass(*this);
    // Created before the deletion, so that the change can't slip by before anyone records it.
    LocalChangeRecorder seen;
    ASSERT_TRUE(inAnotherProcess([&] { fs::remove(my() + "/Docs/a.txt"); }));
    ASSERT_TRUE(pumpUntil([&] { return seen.saw({my() + "/Docs/a.txt"}); }));
    ASSERT_TRUE(settle([&] { return !serverTree().count("/Docs/a.txt"); }));
    Snapshot local = localTree(my());
    EXPECT_EQ(treeDifferences(local, serverTree()), "");
    // Database rows are keyed with the personal root's name in front, unlike the tree paths, which
    // start below it.
    EXPECT_FALSE(hasRow(std::string("/") + KQCommonDef::kPersonalRootName + "/Docs/a.txt"));
    EXPECT_TRUE(serverTree().count("/b.bin"));
}

TEST_F(OnlineOnlyTest, DeletingOnTheServerRemovesThePlaceholder) {
    syncDrive();
    act({{"user", kUser}, {"op", "delete"}, {"path", "/b.bin"}, {"clientKey", "other-device"}});
    ASSERT_TRUE(settle([&] { return !fs::exists(my() + "/b.bin"); }));
    EXPECT_EQ(treeDifferences(localTree(my()), serverTree()), "");
    EXPECT_FALSE(hasRow(std::string("/") + KQCommonDef::kPersonalRootName + "/b.bin"));
}

TEST_F(OnlineOnlyTest, APlaceholderIsNeverUploadedOverItsServerFile) {
    syncDrive();
    const Snapshot server = serverTree();
    const json before = item("/b.bin");
    // Marks the current end of the request log; the check below counts only writes made after it.
    const int64_t since = lastRequest();
    const std::string b = my() + "/b.bin", a = my() + "/Docs/a.txt";

    // Touched, given an attribute of its own, its mode changed, and written in place with the
    // zeros a program that opened it read (the placeholder attribute stays on the file).
    letOwnChangesPass(*this);
    LocalChangeRecorder seen;
    ASSERT_TRUE(inAnotherProcess([&] {
        // An hour ahead, so the modification time is sure to differ from the one the sync left.
        setModified(b, ::time(nullptr) + 3600);
        if (::setxattr(b.c_str(), "user.tag", "x", 1, 0) != 0) throw std::runtime_error("setxattr");
        fs::permissions(b, fs::perms::owner_read | fs::perms::owner_write);
        // "alpha" is five bytes, so the zeros cover the file exactly and its size stays the same.
        writeZerosInPlace(a, 5);
    }));
    // The write into a.txt is reported; b.bin's attribute changes may make no change of their own.
    ASSERT_TRUE(pumpUntil([&] { return seen.saw({a}); }));
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_EQ(serverTree(), server);
    const json after = item("/b.bin");
    // An unchanged date also rules out an upload of identical bytes, which comparing the content
    // would miss.
    EXPECT_EQ(after.value("updateDate", int64_t{0}), before.value("updateDate", int64_t{0}));
    EXPECT_EQ(content(after.value("resourceKey", "")), std::string(70000, 'b'));
    EXPECT_EQ(content(item("/Docs/a.txt").value("resourceKey", "")), "alpha");
    EXPECT_EQ(writeRequests(since), std::vector<std::string>{});
    EXPECT_EQ(placeholders(localTree(my())), (std::vector<std::string>{"/Docs/a.txt", "/b.bin"}));
}


TEST_F(OnlineOnlyTest, APlaceholderCopiedLocallyBecomesAServerCopyOfItsFile) {
    syncDrive();
    const std::string b = my() + "/b.bin", copy = my() + "/Docs/b-copy.bin";
    letOwnChangesPass(*this);
    LocalChangeRecorder seen;
    // The copy takes the placeholder attribute with it, while its data on disk is not the real
    // content.
    ASSERT_TRUE(inAnotherProcess([&] { copyWithAttributes(b, copy); }));
    ASSERT_TRUE(pumpUntil([&] { return seen.saw({copy}); }));
    ASSERT_TRUE(settle([&] { return serverTree().count("/Docs/b-copy.bin") == 1; }));
    Snapshot server = serverTree();
    // Only the real 70000 bytes give this hash; an upload of the zeros would give another.
    EXPECT_EQ(server.at("/Docs/b-copy.bin").hash, sha256(std::string(70000, 'b')));
    EXPECT_EQ(server.at("/b.bin").hash, sha256(std::string(70000, 'b')));
    EXPECT_EQ(treeDifferences(localTree(my()), server), "");
    // Copied on the server, never uploaded from the zeros on disk.
    for (const auto& w : writeRequests()) EXPECT_EQ(w.find("/up/"), std::string::npos) << w;
}

TEST_F(OnlineOnlyTest, AServerEditOfAnOnlineOnlyFileRewritesItsPlaceholder) {
    syncDrive();
    act({{"op", "modify"}, {"path", "/Docs/a.txt"}, {"content", "a longer alpha"}, {"clientKey", "other-device"}});
    // The new content is 14 bytes against the 5 of "alpha", so the size shows that the placeholder
    // was rewritten.
    ASSERT_TRUE(settle([&] { return localTree(my())["/Docs/a.txt"].size == 14u; }));
    Snapshot local = localTree(my());
    EXPECT_TRUE(local["/Docs/a.txt"].placeholder);
    EXPECT_EQ(treeDifferences(local, serverTree()), "");
}


TEST_F(OnlineOnlyTest, APlaceholderChangedWhileSignedOutIsNotUploadedAtTheNextStart) {
    syncDrive();
    const Snapshot server = serverTree();
    // Sync stops before the logout and the edits come after both, so no running session sees them;
    // the next start has to find them itself.
    stopSyncAtLogout();
    KQLoginManager::defaultManager().logOut();
    const std::string b = my() + "/b.bin", a = my() + "/Docs/a.txt";
    ASSERT_TRUE(inAnotherProcess([&] {
        setModified(b, ::time(nullptr) + 7200);
        writeZerosInPlace(a, 5);
    }));
    // Taken before the new start, so that every write request the session makes is counted.
    const int64_t since = lastRequest();
    // Signed in again: the sign-in sequence opens the user's database before sync starts.
    db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("user") + kUser, std::string(kUser));
    ASSERT_TRUE(db);
    startSync();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(serverTree(), server);
    for (const auto& w : writeRequests(since)) ADD_FAILURE() << "the server was written to: " << w;
    EXPECT_EQ(placeholders(localTree(my())), (std::vector<std::string>{"/Docs/a.txt", "/b.bin"}));
}

}  // namespace
}  // namespace plexo::e2e
