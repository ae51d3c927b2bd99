/*
 * Checks when the deletion of a synced item may go on, and when an item counts as present, absent
 * or unknown. The table test builds a new root for each row, takes its identity, changes the disk,
 * arms a fault if the row has one, and only then asks mayDelete. That order counts: the identity
 * must describe the root as it was before the change. The second test asks presenceOf about paths
 * whose parent folders have gone too.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/localfs/LocalDeletionCheck.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ScopedFileSystem.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;

namespace {

// Each case changes a synced root holding Docs/a.txt, then asks about the deletion of an item.
struct Case {
    const char* what;
    const char* asked;  // relative to the root
    void (*change)(const fs::path& root);
    bool mayDelete;
    // Left empty, the kind of the deleted item is not told, and anything found at the path keeps
    // it from being deleted. With a kind given, only an item of that kind counts as being back.
    std::optional<bool> isFolder = std::nullopt;
    // A read that fails while the question is asked: only "not there" confirmed is an absence.
    struct Fault {
        plexo::test::FileCall call;
        int err;
        const char* pathPart;
        // Counts matching calls from 1. With 2 on a removed a.txt, the first look truly finds
        // nothing and the second one, meant to confirm it, fails.
        int nth = 0;  // 0: every such call
    };
    std::optional<Fault> fault = std::nullopt;
};

// Only four rows expect true. Removing Docs shows the rule: asked about Docs, the answer is true
// because the root that held it is still there; asked about Docs/a.txt, it is false because its
// own folder is missing.
TEST(LocalDeletionCheckTest, ADeletionGoesOnOnlyWhileItsRootAndFolderAreThereAndItIsSurelyMissing) {
    const Case cases[] = {
        {"a file removed", "Docs/a.txt", [](const fs::path& r) { fs::remove(r / "Docs/a.txt"); }, true},
        {"a file that is back", "Docs/a.txt", [](const fs::path&) {}, false},
        {"a file whose folder went too", "Docs/a.txt", [](const fs::path& r) { fs::remove_all(r / "Docs"); }, false},
        {"the folder itself", "Docs", [](const fs::path& r) { fs::remove_all(r / "Docs"); }, true},
        {"the root removed", "Docs", [](const fs::path& r) { fs::remove_all(r); }, false},
        {"the root replaced by an empty folder", "Docs",
         [](const fs::path& r) {
             // Moving the old root aside rather than removing it keeps its inode in use, so the
             // new folder at the same path cannot be given the same number.
             fs::rename(r, r.string() + ".away");
             fs::create_directories(r);
         },
         false},
        {"outside the root", "../elsewhere", [](const fs::path&) {}, false},
        // An item of the other kind at the path is another item: the deletion stands.
        {"a folder replaced by a file", "Docs",
         [](const fs::path& r) {
             // The folder has to go first, since a directory cannot be opened as an output stream.
             fs::remove_all(r / "Docs");
             std::ofstream(r / "Docs") << "now a file";
         },
         true, true},
        {"a file replaced by a folder", "Docs/a.txt",
         [](const fs::path& r) {
             fs::remove(r / "Docs/a.txt");
             fs::create_directories(r / "Docs/a.txt");
         },
         true, false},
        {"a folder that is back", "Docs", [](const fs::path&) {}, false, true},
        {"a file whose facts fail with EIO", "Docs/a.txt", [](const fs::path&) {}, false, std::nullopt,
         Case::Fault{plexo::test::FileCall::Stat, EIO, "a.txt"}},
        {"a file whose facts fail with EACCES", "Docs/a.txt", [](const fs::path&) {}, false, std::nullopt,
         Case::Fault{plexo::test::FileCall::Stat, EACCES, "a.txt"}},
        {"a file once said missing that its folder still holds", "Docs/a.txt", [](const fs::path&) {}, false,
         std::nullopt, Case::Fault{plexo::test::FileCall::Stat, ENOENT, "a.txt", 1}},
        {"a removed file whose folder does not open", "Docs/a.txt",
         [](const fs::path& r) { fs::remove(r / "Docs/a.txt"); }, false, std::nullopt,
         Case::Fault{plexo::test::FileCall::Open, EACCES, "Docs"}},
        {"a removed file whose folder is not searched", "Docs/a.txt",
         [](const fs::path& r) { fs::remove(r / "Docs/a.txt"); }, false, std::nullopt,
         Case::Fault{plexo::test::FileCall::Stat, EACCES, "a.txt", 2}},
        {"a removed folder whose parent does not open", "Docs", [](const fs::path& r) { fs::remove_all(r / "Docs"); },
         false, true, Case::Fault{plexo::test::FileCall::Open, EIO, "Root"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new home for each row keeps one row's removals and renames out of the next.
        plexo::test::TempHome home;
        const fs::path root = home.home() / "Root";
        fs::create_directories(root / "Docs");
        std::ofstream(root / "Docs/a.txt") << "a";
        const auto identity = LocalDeletionCheck::identityOf(root.string());
        ASSERT_TRUE(identity.valid);
        c.change(root);
        plexo::test::FaultInjectingFileSystem faults;
        if (c.fault) faults.failCall(c.fault->call, c.fault->nth, c.fault->err, c.fault->pathPart);
        // Declared after faults, so it ends first and the installed file system does not outlive
        // the object it refers to.
        plexo::test::ScopedFileSystem installed(faults);
        // Normalizing works on the text alone: Root/../elsewhere becomes a sibling of Root, so the
        // check gets a path without dots that lies outside the root.
        EXPECT_EQ(LocalDeletionCheck::mayDelete(identity, (root / c.asked).lexically_normal().string(), c.isFolder),
                  c.mayDelete);
    }
}

}  // namespace

namespace {

// An item whose folder went with it is surely gone as far up as a folder confirms it; one whose
// ancestors cannot be read is unknown.
TEST(LocalDeletionCheckTest, AnItemIsGoneWithTheFolderThatHeldIt) {
    plexo::test::TempHome home;
    const fs::path root = home.home() / "Root";
    fs::create_directories(root / "Docs/Deep");
    const std::string deep = (root / "Docs/Deep").string();
    EXPECT_EQ(LocalDeletionCheck::presenceOf(deep), LocalDeletionCheck::Presence::Present);
    // Moves Docs out with Deep inside it. Neither is left under Root, so Deep's direct parent
    // cannot confirm its absence, but Root can.
    fs::rename(root / "Docs", home.home() / "Moved");
    EXPECT_EQ(LocalDeletionCheck::presenceOf(deep), LocalDeletionCheck::Presence::Absent);
    EXPECT_EQ(LocalDeletionCheck::presenceOf((root / "Docs/Deep/x.txt").string()), LocalDeletionCheck::Presence::Absent);
    plexo::test::FaultInjectingFileSystem faults;
    // Root is the nearest folder left that could confirm Docs is gone. Once it cannot be opened,
    // the same path that was Absent above becomes Unknown.
    faults.failCall(plexo::test::FileCall::Open, 1, EIO, "Root");
    plexo::test::ScopedFileSystem installed(faults);
    EXPECT_EQ(LocalDeletionCheck::presenceOf(deep), LocalDeletionCheck::Presence::Unknown);
}

}  // namespace
