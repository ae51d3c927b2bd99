// Sync location checks, volume kinds and the root move, on real folders of a temporary home.
#include "app/ui/preferences/KQSyncLocation.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using Loc = KQSyncLocation;
using Outcome = Loc::Outcome;

namespace {

constexpr const char* kRoot = "ZELTA PLEXO Drive";

class SyncLocation : public ::testing::Test {
protected:
    plexo::test::TempHome home;
    fs::path base() const { return home.home(); }
    std::string at(const std::string& rel) const { return (base() / rel).string(); }
};

}  // namespace

TEST_F(SyncLocation, Picks) {
    fs::create_directories(base() / "Docs" / kRoot);
    fs::create_directories(base() / "Old" / kRoot / "inner");
    fs::create_directories(base() / "Fresh");
    const std::string current = at(std::string("Old/") + kRoot);
    struct Case {
        std::string picked;
        std::optional<std::string> currentRoot;
        Outcome outcome;
        bool existed;
    };
    const Case cases[] = {
        {at("Old"), current, Outcome::Unchanged, false},  // the folder holding the current root
        {current, current, Outcome::Unchanged, false},
        {at("Fresh"), current, Outcome::ConfirmChange, false},
        {at("Fresh"), std::nullopt, Outcome::Accept, false},
        {at("Docs"), current, Outcome::AskUseExisting, true},
        {current + "/inner", current, Outcome::InsideCurrentRoot, false},
        {at(".hidden"), current, Outcome::CannotSync, false},
        {"/usr/share", current, Outcome::CannotSync, false},
        {"/etc", current, Outcome::CannotSync, false},
        {"/", current, Outcome::CannotSync, false},
    };
    for (const auto& c : cases) {
        const auto d = Loc::checkPick(c.picked, current, c.currentRoot, kRoot, kRoot);
        EXPECT_EQ(d.outcome, c.outcome) << c.picked;
        if (c.outcome != Outcome::Unchanged && c.outcome != Outcome::CannotSync) {
            EXPECT_EQ(d.rootExisted, c.existed) << c.picked;
        }
    }
    // The current root picked while the page already points elsewhere: its own name, existing.
    const auto same = Loc::checkPick(current, at("Fresh/x"), current, kRoot, kRoot);
    EXPECT_EQ(same.outcome, Outcome::SamePath);
    EXPECT_EQ(same.rootPath, current);
    // The inside-the-root refusal leaves what is at the path alone.
    EXPECT_TRUE(fs::exists(base() / "Old" / kRoot / "inner"));
    // The user's own folders are never system places, even below a system folder's name.
    EXPECT_FALSE(Loc::isSystemPlace(at("usr")));
    EXPECT_FALSE(Loc::isSystemPlace("/usrdata/x"));
}

TEST_F(SyncLocation, DevicePrefixAndVolume) {
    EXPECT_EQ(KQDiskHelper::getDevicePrefixPath(std::string("/a/b/c/d")), "/a/b");
    EXPECT_EQ(KQDiskHelper::getDevicePrefixPath(std::string("/a")), "/a");
    EXPECT_EQ(KQDiskHelper::getDevicePrefixPath(std::string("")), "/");
    EXPECT_FALSE(KQDiskHelper::getDevicePrefixPath(std::nullopt));
    EXPECT_EQ(KQDiskHelper::getVolumeType("/proc/self"), KQDiskHelper::Ordinary);
}

TEST_F(SyncLocation, MovingTheRootAndSizes) {
    const fs::path old = base() / "A" / kRoot;
    fs::create_directories(old / "sub");
    { std::ofstream(old / "sub" / "f.txt") << "12345"; }
    fs::create_symlink("sub/f.txt", old / "link");
    EXPECT_EQ(KQPathHelper::folderSizeAtPath((old / "none").string()), 0);
    const int64_t linkSize = static_cast<int64_t>(fs::read_symlink(old / "link").string().size());
    EXPECT_EQ(KQPathHelper::folderSizeAtPath(old.string()),
              5 + linkSize + KQPathHelper::fileSizeAtPath((old / "sub").string()));

    // The new root was made (empty) before the move: the old root's content ends up there.
    const fs::path fresh = base() / "B" / kRoot;
    fs::create_directories(fresh);
    ASSERT_TRUE(KQPathHelper::changeSyncRootMoveFiles(fresh.string(), old.string()));
    EXPECT_TRUE(fs::exists(fresh / "sub" / "f.txt"));
    EXPECT_FALSE(fs::exists(old));

    // A destination with content refuses the move and both stay as they were.
    const fs::path busy = base() / "C" / kRoot;
    fs::create_directories(busy);
    { std::ofstream(busy / "mine.txt") << "x"; }
    EXPECT_FALSE(KQPathHelper::changeSyncRootMoveFiles(busy.string(), fresh.string()));
    EXPECT_TRUE(fs::exists(busy / "mine.txt"));
    EXPECT_TRUE(fs::exists(fresh / "sub" / "f.txt"));
    EXPECT_FALSE(KQPathHelper::moveSubFiles("", busy.string()));
}

// The folder chooser opens at the location, the nearest existing folder above it, or the home.
TEST_F(SyncLocation, ChooserStartsAtTheLocationOrTheHome) {
    fs::create_directories(base() / "Docs" / kRoot);
    const struct {
        std::string syncPath;
        std::string start;
    } cases[] = {
        {at(std::string("Docs/") + kRoot), at(std::string("Docs/") + kRoot)},
        {at(std::string("Gone/") + kRoot), base().string()},
        {at(std::string("Docs/Later/") + kRoot), at("Docs")},
        {"", base().string()},
        {"relative/path", base().string()},
    };
    for (const auto& c : cases) EXPECT_EQ(Loc::chooserStartFolder(c.syncPath), c.start) << c.syncPath;
}
