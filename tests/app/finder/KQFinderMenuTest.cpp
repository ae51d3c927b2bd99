// The context menu a selection gets and the commands behind its entries, on a tree built from
// the emulator, with the real database and real files.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/core/KQCommonDef.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/finder/KQFinderMenuAction.h"
#include "app/finder/KQFinderMenuShow.h"
#include "app/finder/KQFolderIconManager.h"
#include "app/localfs/KQFileOperation.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/nodes/KQFileMemberShare.h"
#include "app/nodes/KQFileSharedProperty.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/transport/KQUserInfo.h"
#include "app/ui/documents/KQDocumentController.h"
#include "app/ui/notices/KQAlertManager.h"
#include "platform/desktop/DesktopMetadata.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/foundation/Localization.h"
#include "platform/fs/FileManager.h"
#include "tests/support/BundleResources.h"
#include "tests/support/ReadyTree.h"
#include "tests/support/SignedInFixture.h"
#include "tests/support/ScopedEnv.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr int32_t L = KQMergeBase::kPositionLocal;
constexpr int32_t S = KQMergeBase::kPositionServer;
constexpr int32_t D = KQMergeBase::kPositionDB;
// The same folder has two spellings: requests to the server say "/Team/", while the tree and the
// disk use this form, with the personal root's name in front.
const std::string kTeam = std::string("/") + KQCommonDef::kPersonalRootName + "/Team";

// Opens no real window: showWindows only raises a counter, which is static and so shared by the
// instances the registered factory makes.
class HistoryDocument : public KQDocument {
public:
    void showWindows() override { ++shown; }
    void close() override {}
    static inline int shown = 0;
};

// Signs in, then puts one Team folder on the server, in the tree and on disk, and records what the
// commands hand to the user interface: badge statuses, web pages and share windows. Tests start a
// command with run(), which works on a background thread, so whatever the hooks write is guarded
// by the mutex. The nodes live in a shared manager, which is why both SetUp and TearDown clean it.
class FinderMenuTest : public plexo::test::SignedInFixture {
public:
    void SetUp() override {
        SignedInFixture::SetUp();
        // A fatal failure inside the base SetUp returns from that function only, so without this
        // check the rest would go on with no signed-in session.
        if (HasFatalFailure()) return;
        // The map keeps the last status delivered for a path; an earlier one is overwritten, so
        // tests can check where a badge ended but not the steps it took.
        KQFinderExtensionHelper::setDelivery([this](const std::string& path, uint16_t status) {
            std::lock_guard lock(mutex);
            badges[path] = status;
        });
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
        auto& user = KQUserInfo::singleUserInfo();
        user.setIsUserivatefolder(true);
        user.setIsSupportSendMail(true);
        user.setIsSupportVerBack(true);
        KQFinderMenuShow::setViewerFormatList(std::vector<std::string>{"PDF", "DOCX"});
        KQFinderMenuAction::Presenters presenters;
        presenters.openWebPage = [this](const std::string& url) {
            std::lock_guard lock(mutex);
            pages.push_back(url);
        };
        presenters.showShareLink = [this](const json& answer, const std::string& path, bool manage) {
            std::lock_guard lock(mutex);
            shareWindows.push_back({answer, path, manage});
        };
        KQFinderMenuAction::setPresenters(presenters);
        treeDelegate = std::make_shared<plexo::test::TestTreeDelegate>();
        treeDelegate->rootPath = syncRoot;
        treeDelegate->stopOnFailure = false;
        // The manager is shared by the tests of this process: nodes left from an earlier one go
        // first, then the new delegate with this test's root is set, and buildTeam loads the tree
        // last.
        manager().clean();
        manager().setDelegate(treeDelegate);
        buildTeam();
    }
    void TearDown() override {
        // The presenters and the badge delivery capture this fixture, while the classes holding
        // them are static and outlive it. They are cleared here so that a later call cannot reach
        // a destroyed object.
        KQFinderMenuAction::setPresenters({});
        KQFinderMenuShow::setViewerFormatList(std::nullopt);
        manager().clean();
        manager().setDelegate(nullptr);
        KQFinderExtensionHelper::setDelivery(nullptr);
        SignedInFixture::TearDown();
    }
    static KQTreeNodeManger& manager() { return KQTreeNodeManger::shareManager(); }

    json upload(const std::string& parentPath, const std::string& name, const std::string& content) {
        return act({{"op", "upload"}, {"parentPath", parentPath}, {"name", name}, {"content", content}});
    }
    // Order matters: the items are created on the server, the folder is registered as synced, the
    // tree is loaded, and then the local copies are written by hand and the nodes told about them.
    // No download takes place here, so the local state is whatever the last loop sets.
    void buildTeam() {
        act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "Team"}});
        act({{"op", "mkdir"}, {"parentPath", "/Team/"}, {"name", "sub"}});
        for (const char* name : {"a.pdf", "b.txt", "c.txt"}) items[name] = upload("/Team/", name, name);
        addSyncedFolder(kTeam, kTeam, kKQSyncTargetPersonal);
        // An ASSERT inside the lambda leaves only the lambda: a failed load skips buildCacheTree,
        // and control comes back to the checks that follow.
        ASSERT_TRUE(onBackground([&] {
            manager().setup();
            ASSERT_TRUE(manager().loadLocalAllSubItemsOld());
            manager().buildCacheTree();
        }));
        auto my = manager().getPersonalRootNode();
        team = my ? my->getSubFolderByNameHash("Team") : nullptr;
        ASSERT_TRUE(team);
        // create_directories also makes the Team folder on the way to sub. The streams below need
        // it, because an ofstream does not create missing parent folders.
        fs::create_directories(path("sub"));
        for (const char* name : {"a.pdf", "b.txt", "c.txt"}) {
            auto f = file(name);
            ASSERT_TRUE(f) << name;
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement. Its content is its own name, the same as what was uploaded.
            std::ofstream(path(name)) << name;
            // The three files start as present locally and in the database, in the cache state.
            // The sub folder gets no such marks, so tests that set its icon add the local one
            // themselves.
            f->setExistPos(L, true);
            f->setExistPos(D, true);
            f->setStoreState(kKQStoreCache);
        }
    }
    // kTeam begins with a slash, so no separator is needed after syncRoot; path("sub") ends in
    // "/Team/sub".
    std::string path(const std::string& name) const { return syncRoot + kTeam + "/" + name; }
    // Looks the node up afresh on each call. The result is null when the path has no node or when
    // its node is not a KQMergeFile, so the helper suits the three files and not sub.
    std::shared_ptr<KQMergeFile> file(const std::string& name) {
        return std::dynamic_pointer_cast<KQMergeFile>(KQTreeNodeManger::getTreeNodeWithPath(path(name)));
    }
    // Reduces a menu to pairs of action code and optional status, in menu order. An entry without
    // the status key gives an empty optional, which differs from a status of 0. No menu at all
    // gives an empty list, so a test that must tell it from a menu without entries checks menuFor
    // directly.
    static std::vector<std::pair<int64_t, std::optional<int>>> codes(const std::optional<json>& menu) {
        std::vector<std::pair<int64_t, std::optional<int>>> out;
        if (!menu) return out;
        for (const auto& item : (*menu)["kFinderMenuItemInfoKey"]) {
            std::optional<int> status;
            if (item.contains("kFinderMenuItemCurrentStatus")) status = item["kFinderMenuItemCurrentStatus"].get<int>();
            out.emplace_back(item["kFinderMenuItemActionKey"].get<int64_t>(), status);
        }
        return out;
    }
    // Passes the selection as the text of a JSON array, the form needShowMenu takes, and checks
    // that a returned menu carries exactly that text back. An empty result means that the
    // selection gets no menu.
    std::optional<json> menuFor(const std::vector<std::string>& names) {
        json paths = json::array();
        for (const auto& n : names) paths.push_back(path(n));
        std::optional<json> menu;
        EXPECT_TRUE(onBackground([&] { menu = KQFinderMenuShow::needShowMenu(paths.dump()); }));
        if (menu) {
            EXPECT_EQ((*menu)["kFinderPathKey"], paths.dump());
        }
        return menu;
    }
    // Runs the command itself on a background thread. Work it leaves on other queues is not waited
    // for here: tests that depend on it drain the main queue or poll until a deadline.
    void run(const std::vector<std::string>& names, int64_t action) {
        std::vector<std::string> paths;
        for (const auto& n : names) paths.push_back(path(n));
        ASSERT_TRUE(onBackground([&] { KQFinderMenuAction::doMenuActionWithPaths(paths, action); }));
    }
    json serverItem(const std::string& name) {
        return controlGet("/_control/item", {{"user", userId}, {"path", "/Team/" + name}});
    }

    struct ShareWindow {
        json answer;
        std::string path;
        bool manage;
    };
    std::shared_ptr<plexo::test::TestTreeDelegate> treeDelegate;
    std::shared_ptr<KQMergeFolder> team;
    std::map<std::string, json> items;
    std::mutex mutex;
    std::map<std::string, uint16_t> badges;
    std::vector<std::string> pages;
    std::vector<ShareWindow> shareWindows;
};

using Codes = std::vector<std::pair<int64_t, std::optional<int>>>;
// Spells a missing status in the expected lists, so that {3, none} reads apart from {0, 2}.
const std::optional<int> none;

TEST_F(FinderMenuTest, ASyncedFileGetsItsEntriesInMenuOrder) {
    // Share a link (the domain allows links), mail, lock, versions, viewer, history, keep, free.
    EXPECT_EQ(codes(menuFor({"a.pdf"})),
              (Codes{{17, none}, {4, none}, {3, none}, {13, none}, {14, none}, {21, none}, {0, 2}, {1, 2}}));
    // A file kept on the device (Local) gets both entries with status 1.
    file("b.txt")->setStoreState(kKQStoreLocal);
    const Codes kept = codes(menuFor({"b.txt"}));
    // Guards the iterator arithmetic below: with fewer than two entries, end() - 2 would lie
    // before the beginning.
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(Codes(kept.end() - 2, kept.end()), (Codes{{1, 1}, {19, 1}}));
    // A virus file has no menu.
    file("c.txt")->setVirusType(1);
    EXPECT_FALSE(menuFor({"c.txt"}));
}

// Two files with the same status give entries carrying that status, for example Cache with Cache
// gives {1, 2} then {0, 2}. Local with Online gives both entries without a status. Codes are
// compared in order, and the order here differs from the single cached file above, where 0 comes
// before 1.
TEST_F(FinderMenuTest, ASelectionIsDecidedByTheSetOfItsStatuses) {
    struct Case {
        int64_t a, b;
        Codes entries;
    } cases[] = {
        {kKQStoreOnline, kKQStoreOnline, {{0, 4}}},
        {kKQStoreLocal, kKQStoreLocal, {{1, 1}, {19, 1}}},
        {kKQStoreCache, kKQStoreCache, {{1, 2}, {0, 2}}},
        {kKQStoreLocal, kKQStoreOnline, {{1, none}, {0, none}}},  // 1 + 4 once summed to 2n... not a status
    };
    // Both nodes are set again on each pass, so no case depends on the one before it.
    for (const auto& c : cases) {
        file("b.txt")->setStoreState(c.a);
        file("c.txt")->setStoreState(c.b);
        const Codes got = codes(menuFor({"b.txt", "c.txt"}));
        // Lock and mail come first; the store and free entries end the menu.
        ASSERT_GE(got.size(), c.entries.size());
        EXPECT_EQ(Codes(got.end() - static_cast<long>(c.entries.size()), got.end()), c.entries) << c.a << "," << c.b;
        // Neither file is locked yet, so the lock entry, code 3, leads. The index is valid because
        // the expected lists are not empty and the menu was found to be at least as long.
        EXPECT_EQ(got[0], (std::pair<int64_t, std::optional<int>>{3, none}));
    }
    // One locked, one not: no lock entry at all.
    file("b.txt")->setIsLocked(true);
    const Codes mixed = codes(menuFor({"b.txt", "c.txt"}));
    EXPECT_EQ(std::count_if(mixed.begin(), mixed.end(), [](auto& e) { return e.first == 2 || e.first == 3; }), 0);
}

TEST_F(FinderMenuTest, LockRunsOnTheServerAndMarksTheNode) {
    // Code 3 is the lock command. Its result is checked in three places that could disagree: the
    // node, the server's record and the badge sent to the file manager.
    run({"b.txt"}, 3);
    auto b = file("b.txt");
    EXPECT_TRUE(b->isLocked());
    const json server = serverItem("b.txt");
    EXPECT_TRUE(server.value("isLocked", false)) << server.dump();
    EXPECT_EQ(server.value("lockUser", ""), userId);
    std::lock_guard lock(mutex);
    // Must come before the lookup below: operator[] on a missing path would insert a zero status
    // and hide that no badge was delivered.
    ASSERT_TRUE(badges.count(path("b.txt")));
    EXPECT_EQ(badges[path("b.txt")] & KQFinderExtensionHelper::kLockedBit, KQFinderExtensionHelper::kLockedBit);
}

TEST_F(FinderMenuTest, ShareLinkCreationStoresTheLinkAndShowsIt) {
    run({"a.pdf"}, 17);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The main queue is run by the test's own thread, so the window can only appear if this loop
    // drains it. Draining comes before the lock because the showShareLink hook takes the same
    // mutex, which is not recursive; holding it across drainMain would deadlock. The loop ends
    // quietly at the deadline, and the size check below reports a missing window.
    while (std::chrono::steady_clock::now() < deadline) {
        platform::Queue::drainMain();
        std::lock_guard lock(mutex);
        if (!shareWindows.empty()) break;
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(shareWindows.size(), 1u);
    EXPECT_EQ(shareWindows[0].path, path("a.pdf"));
    EXPECT_FALSE(shareWindows[0].manage);
    auto a = file("a.pdf");
    ASSERT_TRUE(a->sharePropery() && a->sharePropery()->linkShare());
    EXPECT_TRUE(platform::ExtendedAttributes::get(path("a.pdf"), kq_xattr::kShareProperty));
    EXPECT_EQ(badges[path("a.pdf")] & KQFinderExtensionHelper::kLinkBit, KQFinderExtensionHelper::kLinkBit);
}

TEST_F(FinderMenuTest, PagesCarryPercentEncodedKeysAndJobsReachTheController) {
    // The flag is set on the nodes alone; no lock request goes to the server. It puts both files
    // in the state the lock information command is meant for.
    file("a.pdf")->setIsLocked(true);
    file("b.txt")->setIsLocked(true);
    run({"a.pdf", "b.txt"}, 2);
    run({"a.pdf"}, 14);
    run({"b.txt", "c.txt"}, 4);
    run({"c.txt"}, 15);  // no command
    const auto enc = KQFinderMenuAction::encodeKey;
    {
        std::lock_guard lock(mutex);
        // Four commands ran but three pages are expected, in the order of the runs: code 2 joins
        // its keys with an encoded bar, 14 takes one key, 4 repeats the key parameter for each
        // file, and 15 opens nothing.
        ASSERT_EQ(pages.size(), 3u);
        EXPECT_EQ(pages[0], KQFinderMenuAction::webPage("/forward?cmd=shortcut&page=lockInfo/" + enc(file("a.pdf")->resourceKey()) +
                                                        "%7C" + enc(file("b.txt")->resourceKey())));
        EXPECT_EQ(pages[1], KQFinderMenuAction::webPage("/forward?cmd=shortcut&page=documentViewer/" + enc(file("a.pdf")->resourceKey())));
        EXPECT_EQ(pages[2], KQFinderMenuAction::webPage("/passToMail?key=" + enc(file("b.txt")->resourceKey()) + "&key=" +
                                                        enc(file("c.txt")->resourceKey())));
    }
    // The slash is encoded too, so a key stays one segment of the page path, and a space becomes
    // %20 rather than a plus sign.
    EXPECT_EQ(KQFinderMenuAction::encodeKey("a/b c&d|e"), "a%2Fb%20c%26d%7Ce");
    // Keep, free, back to cache and resync become the controller's jobs (folders with a "/"),
    // which first reset the item's badge.
    {
        std::lock_guard lock(mutex);
        // Starts from a status other than 0, so the reset can be seen. Left out, the lookups at
        // the end would create missing entries as 0 and pass without any delivery.
        badges[path("sub")] = badges[path("b.txt")] = 2;
    }
    run({"sub"}, 20);
    run({"b.txt"}, 1);
    // Taken only after both runs, since the badge delivery they cause locks the same mutex.
    std::lock_guard lock(mutex);
    EXPECT_EQ(badges[path("sub")], 0);
    EXPECT_EQ(badges[path("b.txt")], 0);
}

TEST_F(FinderMenuTest, FileHistoryOpensItsDocument) {
    // The factory is registered under the class name, so the command can create the document
    // without knowing this test's class.
    KQDocumentController::registerDocumentClass("KQFileHistoryDocument", [] { return std::make_shared<HistoryDocument>(); });
    run({"a.pdf"}, 21);
    // Runs what the command left on the main queue; the lookup by type comes after it, when the
    // document has been opened.
    platform::Queue::drainMain();
    EXPECT_TRUE(KQDocumentController::getDocumentByType(KQFinderMenuAction::kFileHistoryDocumentType));
    // The controller is static and would otherwise carry the open document into later tests.
    KQDocumentController::closeAllDocuments();
}

TEST_F(FinderMenuTest, FolderIconsFollowTheRulesThroughOneAttribute) {
    plexo::test::TempDir resources{"icons"};
    // Three placeholder files are enough here: this test compares the path stored in the attribute
    // and does not look at the image data.
    for (const char* name : {"mac_read", "mac_sharing", "groupSubFolder"})
        std::ofstream(resources.path() / (std::string(name) + ".icns")) << "icns";
    plexo::test::ScopedEnv icons("PLEXO_RESOURCES_DIR", resources.path().string());
    auto sub = team->getSubFolderByNameHash("sub");
    ASSERT_TRUE(sub);
    sub->setExistPos(L, true);
    const std::string folder = path("sub");
    // A value is planted first so that the removal below can be told from an attribute that was
    // never there.
    platform::ExtendedAttributes::set(folder, kq_xattr::kCustomIcon, "stale");
    // A plain personal folder: the custom icon goes.
    KQFolderIconManager::setIconWithNode(sub);
    EXPECT_FALSE(platform::ExtendedAttributes::get(folder, kq_xattr::kCustomIcon));
    EXPECT_EQ(KQFolderIconManager::getIconTypeWithNode(sub), "Folder");
    // A folder the user shares.
    sub->setIsMySharedRootFolder(true);
    KQFolderIconManager::setIconWithNode(sub);
    EXPECT_EQ(platform::ExtendedAttributes::get(folder, kq_xattr::kCustomIcon),
              (resources.path() / "mac_sharing.icns").string());
    EXPECT_EQ(KQFolderIconManager::getIconTypeWithNode(sub), "SharingFolder");
    // Set explicitly: the plain synced-folder image, not a removal.
    KQFolderIconManager::setIconToDefaultWithNode(sub);
    // The node is still marked as shared by the user, so this also shows that the explicit setter
    // does not follow the rule that chose mac_sharing a moment ago.
    EXPECT_EQ(platform::ExtendedAttributes::get(folder, kq_xattr::kCustomIcon),
              (resources.path() / "groupSubFolder.icns").string());
    EXPECT_FALSE(KQFolderIconManager::getIconTypeWithNode(file("a.pdf")));
}

// Every image the icon rules and setters name ships in the bundle, as an .icns and as the PNG
// the desktop's file managers are given through the item's metadata.
TEST_F(FinderMenuTest, EveryIconShipsAndTheDesktopMetadataNamesItsPicture) {
    // Points at the real bundle, unlike the previous test, because here the images themselves are
    // opened and their first bytes read.
    plexo::test::ScopedEnv icons("PLEXO_RESOURCES_DIR", plexo::test::bundleResources().string());
    for (const char* name : {"mac_rootfolder_zp", "groupRootFolder", "mac_outside", "mac_sharing", "mac_shared", "mac_read",
                             "mac_edit", "mac_permission", "mac_public", "groupSubFolder", "virus"}) {
        std::string file;
        ASSERT_EQ(KQFolderIconManager::imageNamed(name, &file), KQFolderIconManager::Image::Loaded) << name;
        std::ifstream icns(file, std::ios::binary);
        // The buffer serves both reads. If a file cannot be opened it stays as it was, four zero
        // bytes for the first icns or the bytes of an earlier read, so a missing PNG finds "icns"
        // here and fails the comparison.
        std::string head(4, '\0');
        icns.read(head.data(), 4);
        EXPECT_EQ(head, "icns") << file;
        const std::string picture = platform::DesktopMetadata::pictureOf(file);
        ASSERT_EQ(fs::path(picture).extension(), ".png") << name;
        std::ifstream png(picture, std::ios::binary);
        png.read(head.data(), 4);
        // The P is not a hexadecimal digit, so the escape ends after 89 and the literal is the
        // four bytes that begin a PNG file.
        EXPECT_EQ(head, "\x89PNG") << picture;
    }

    auto sub = team->getSubFolderByNameHash("sub");
    sub->setExistPos(L, true);
    const std::string folder = path("sub");
    sub->setIsMySharedRootFolder(true);
    KQFolderIconManager::setIconWithNode(sub);
    // The metadata names the .png, while the custom icon attribute checked in the previous test
    // holds the .icns of the same name.
    EXPECT_EQ(platform::DesktopMetadata::customIcon(folder),
              (plexo::test::bundleResources() / "mac_sharing.png").string());
    sub->setIsMySharedRootFolder(false);
    KQFolderIconManager::setIconWithNode(sub);
    EXPECT_FALSE(platform::DesktopMetadata::customIcon(folder));
    // A malware file gets the warning picture.
    auto pdf = file("a.pdf");
    pdf->setVirusType(1);
    KQFolderIconManager::setFileIconWithNode(pdf);
    EXPECT_EQ(platform::DesktopMetadata::customIcon(path("a.pdf")), (plexo::test::bundleResources() / "virus.png").string());
}

}  // namespace

namespace {

// The share is made on the server first, so that there is something to end, and is then repeated
// on the node by hand, because the tree was loaded before it existed.
TEST_F(FinderMenuTest, StopSharingAsksThenEndsTheShareOnServerAndNode) {
    control("/_control/users", {{"idNo", "2002"}, {"name", "member"}});
    const json shared = act({{"op", "share"}, {"path", "/Team/sub/"}, {"member", "2002"}});
    ASSERT_TRUE(shared.contains("shareNo")) << shared.dump();
    auto sub = team->getSubFolderByNameHash("sub");
    sub->setIsMySharedRootFolder(true);
    KQFileSharedProperty property;
    // An empty member share is enough: the test later checks that it is gone, so it has to be
    // present at the start.
    property.setMemberShare(KQFileMemberShare());
    sub->setSharePropery(std::make_shared<KQFileSharedProperty>(property));
    std::vector<KQAlertManager::Alert> asked;
    KQAlertManager::shared().setPresenter([&](const KQAlertManager::Alert& alert) {
        asked.push_back(alert);
        return 1000L;  // the first button: stop sharing
    });
    run({"sub"}, 10);
    // The stop runs on a queue: the flag clears first, the share property and its attribute last.
    const auto stopped = [&] {
        // Both conditions are needed. Waiting for the flag alone could end the loop before the
        // share property and its attribute are written, and the checks below would run too early.
        return !sub->isMySharedRootFolder() && platform::ExtendedAttributes::get(path("sub"), kq_xattr::kShareProperty);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stopped() && std::chrono::steady_clock::now() < deadline) {
        platform::Queue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Removed before the first ASSERT, which may leave the test early: the presenter refers to the
    // local vector and must not outlive it.
    KQAlertManager::shared().setPresenter(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(sub->isMySharedRootFolder());
    ASSERT_TRUE(sub->sharePropery());
    EXPECT_FALSE(sub->sharePropery()->memberShare());
    EXPECT_TRUE(platform::ExtendedAttributes::get(path("sub"), kq_xattr::kShareProperty));
    // The address is built from the folder's resource key. Exactly one request may have reached
    // it, which also rules out a repeated call.
    const json asks = requests("api", "/v1/files/" + sub->resourceKey() + "/share");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].value("method", ""), "DELETE") << asks.dump();
}

}  // namespace

namespace {

// Giving up a group permission asks, and only for an item of a group or company folder whose
// member share names the permission and its group does the service drop it and the node forget it.
TEST_F(FinderMenuTest, GivingUpAGroupPermissionAsksThenEndsItOnServerAndNode) {
    const json group = control("/_control/groups", {{"id", "@g7"}, {"name", "Design"}, {"members", {{kUser, "W"}}}});
    ASSERT_TRUE(group.contains("shareNo")) << group.dump();
    // Joins the group's share number and the user's id: a share number of 12 gives "perm12-"
    // followed by kUser. The request sent at the end must carry this same text.
    const std::string permission = "perm" + std::to_string(group["shareNo"].get<int64_t>()) + "-" + kUser;
    auto sub = team->getSubFolderByNameHash("sub");
    KQFileMemberShare member;
    member.setPermissionId(permission);
    member.setOwnerId(std::string("@g7"));
    KQFileSharedProperty property;
    property.setMemberShare(member);
    sub->setSharePropery(std::make_shared<KQFileSharedProperty>(property));
    std::vector<KQAlertManager::Alert> asked;
    KQAlertManager::shared().setPresenter([&](const KQAlertManager::Alert& alert) {
        asked.push_back(alert);
        return 1000L;  // yes
    });
    const std::string relieve = "/service/v2/group/permission/delete";
    // Polls for up to 20 seconds while draining the main queue. It reports nothing when time runs
    // out, so an assertion has to follow each use.
    auto settleUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            platform::Queue::drainMain();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };

    sub->setSyncType(kKQSyncTargetPersonal);  // not a group item: asked, nothing sent
    run({"sub"}, 6);
    // That nothing was sent can only be checked after the command has got past its question, so
    // the test waits for the alert and then settles before reading the requests.
    settleUntil([&] { return !asked.empty(); });
    settle();
    EXPECT_TRUE(requests("api", relieve).empty());
    // The second run waits for this member share to disappear. If it were already gone, that wait
    // would end at once and prove nothing.
    ASSERT_TRUE(sub->sharePropery()->memberShare());

    sub->setSyncType(kKQSyncTargetGroup);
    run({"sub"}, 6);
    settleUntil([&] { return !sub->sharePropery()->memberShare(); });
    KQAlertManager::shared().setPresenter(nullptr);
    // One question from each run, the personal item included. The count also makes asked[1] below
    // a valid index.
    ASSERT_EQ(asked.size(), 2u);
    auto text = [](const char* key) { return platform::Localization::main().localizedString(key); };
    // Compared with the localized strings rather than fixed words, so the check does not depend on
    // the language in use.
    EXPECT_EQ(asked[1].buttonTitle, text("finder_menu_alert_yes"));
    EXPECT_EQ(asked[1].buttonTitle2, text("finder_menu_alert_no"));
    EXPECT_FALSE(sub->sharePropery()->memberShare());
    EXPECT_TRUE(platform::ExtendedAttributes::get(path("sub"), kq_xattr::kShareProperty));
    const json sent = requests("api", relieve);
    // Two runs but a single request: the personal item sent none, so this one belongs to the group
    // item.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"].value("permissionId", ""), permission) << sent.dump();
    EXPECT_EQ(sent[0]["params"].value("groupId", ""), "@g7");
}

TEST_F(FinderMenuTest, CopyingALinkPutsItAloneOnTheClipboard) {
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so all
    // three are static. The name is a writable array because argv takes char pointers.
    static int argc = 1;
    static char name[] = "KQFinderMenuTest";
    static char* argv[] = {name, nullptr};
    // The clipboard needs an application object, and a process may have one only, so an existing
    // one is reused.
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);  // lives until the process ends
    // Earlier text is put there first, so the final comparison shows that the link replaced it and
    // was not added to it.
    QGuiApplication::clipboard()->setText("old");
    KQFinderMenuAction::copyLinkAndShowNotificationWithShareLink("https://drive.example/l/abc", path("a.pdf"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "https://drive.example/l/abc");
}

}  // namespace
