// Nodes, folders and the root: positions, paths, badges, read-only state and the child maps.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "app/sync/engine/ControllerIntake.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/sync/tree/ServerItem.h"
#include "platform/text/Normalization.h"

// The lower layers reach the controller as the application wires it.
const bool kEngineIntakeInstalled = (installControllerAsSyncEngineIntake(), true);

namespace {

// The root carries both base paths, so a node's full path on either side can be built by walking
// up its parents. Parents hold their children through shared pointers. The link back up does not
// keep a parent alive, so a test has to keep its tree in scope for as long as it asks for full
// paths.
struct Tree {
    std::shared_ptr<KQMergeRootFolder> root = std::make_shared<KQMergeRootFolder>();
    Tree() {
        root->setLocalPath("/home/u/Sync");
        root->setServerPath("/");
    }
    // The name goes in before the node is added, because the parent files a child under the name
    // it has at that moment and does not store one without a name. The node is returned even when
    // the parent did not store it, so callers can test duplicates and empty names too.
    template <typename T>
    std::shared_ptr<T> add(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name) {
        auto node = std::make_shared<T>();
        node->setName(name);
        parent->addSubItem(node);
        return node;
    }
};

}  // namespace

TEST(KQMergeNode, NewNodesStartAsTheModelSays) {
    KQMergeFile file;
    EXPECT_EQ(file.storeState(), kKQStoreOnline);
    EXPECT_EQ(file.syncType(), kKQSyncTargetUnknown);
    EXPECT_EQ(file.priority(), 1u);
    EXPECT_EQ(file.syncJob(), kKQSyncJobNoJob);
    EXPECT_EQ(file.fileSyncState(), 0);
    EXPECT_EQ(file.mExistState(), 0);
    EXPECT_EQ(file.fileNO(), 0);
    EXPECT_FALSE(file.isDir());
    EXPECT_TRUE(KQMergeFolder().isDir());
    EXPECT_TRUE(KQMergeRootFolder().isRoot());

    // Positions are bits: 1 is local, 2 is the server, and 3 is both at once. Setting needs a
    // single position, while a query may combine them and is true as soon as one of them is
    // present.
    file.setExistPos(3, true);  // not a single position: ignored
    EXPECT_EQ(file.mExistState(), 0);
    file.setExistPos(KQMergeBase::kPositionServer, true);
    EXPECT_TRUE(file.isExist(3));  // local or server
    EXPECT_FALSE(file.isExist(KQMergeBase::kPositionLocal));
}

// Two setFileInfo calls give the same node a size and a date for the local side (1) and the server
// side (2), and isSame then compares them. Dates count in milliseconds: .25 and .2504 both come to
// 250 ms and match, while .1 and .9 give 100 and 900 ms and differ. A date with no fraction
// matches any moment in its own second, whichever side it is on, but 1700000000.9 does not match
// 1700000001.0, which stands for the next second. A missing date equals date 0.
TEST(KQMergeNode, SameContentComparesMillisecondsAndSizes) {
    struct Case {
        std::optional<double> a, b;
        uint64_t sizeA, sizeB;
        bool same;
    } cases[] = {
        {1700000000.1, 1700000000.9, 5, 5, false},   // two versions within one second
        {1700000000.25, 1700000000.2504, 5, 5, true},  // the same millisecond
        {1700000000.0, 1700000000.9, 5, 5, true},    // a whole-second date stands for its second
        {1700000000.9, 1700000000.0, 5, 5, true},
        {1700000000.9, 1700000001.0, 5, 5, false},
        {std::nullopt, 0.0, 5, 5, true},
        {1.0, 1.0, 5, 6, false},
    };
    for (const auto& c : cases) {
        KQMergeFile file;
        // The inner Date and nullopt need the explicit optional type, since the two branches of
        // the conditional have no common type otherwise.
        file.setFileInfo("f", c.sizeA, c.a ? std::optional<platform::Date>(platform::Date(*c.a)) : std::nullopt, 1);
        file.setFileInfo("f", c.sizeB, c.b ? std::optional<platform::Date>(platform::Date(*c.b)) : std::nullopt, 2);
        EXPECT_EQ(file.isSame(1, 2), c.same);
    }
    KQMergeFile file;
    // A combined position such as 3 names no single side, so the comparison answers false.
    EXPECT_FALSE(file.isSame(1, 3));
    file.setFileInfo("x", 9, platform::Date(1), 3);  // name only, position 3 stores nothing
    EXPECT_EQ(file.name(), "x");
    EXPECT_EQ(file.mExistState(), 0);
    file.setFileInfo("y", 9, platform::Date(1), 0);  // nothing at all
    EXPECT_EQ(file.name(), "x");
    // The match is exact and case-sensitive. "Detected" gives 0, the same answer as no value at
    // all, so 0 covers unknown text as well as absent text.
    EXPECT_EQ(KQMergeFile::getVirusTypeByStringValue("detected"), 1);
    EXPECT_EQ(KQMergeFile::getVirusTypeByStringValue("checking"), 2);
    EXPECT_EQ(KQMergeFile::getVirusTypeByStringValue("Detected"), 0);
    EXPECT_EQ(KQMergeFile::getVirusTypeByStringValue(std::nullopt), 0);
}

// While a folder carries a local rename, the full paths of the nodes below it go through its
// previous name. Here the folder is already called "B", yet the child resolves to ".../A/x" on
// both sides.
TEST(KQMergeNode, FullPathsTakeThePreviousNameOfAFolderRenamedLocally) {
    Tree t;
    auto my = t.add<KQMergeFolder>(t.root, "My Drive.localized");
    auto folder = t.add<KQMergeFolder>(my, "B");
    folder->setOrgName(std::string("A"));
    folder->setSyncJob(kKQSyncJobRenameLocal);
    auto child = t.add<KQMergeFile>(folder, "x");
    EXPECT_EQ(child->getFullPath(1), "/home/u/Sync/My Drive.localized/A/x");
    EXPECT_EQ(child->getFullPath(2), "/My Drive.localized/A/x");
    // The previous name stands in only when the folder is an ancestor. Asked for its own path, the
    // folder gives "B", and relative paths use the current name throughout.
    EXPECT_EQ(folder->getFullPath(1), "/home/u/Sync/My Drive.localized/B");
    EXPECT_EQ(child->getRelativePath(), "/My Drive.localized/B/x");
    EXPECT_EQ(t.root->getRelativePath(), "/");

    // Server paths come out decomposed, local ones as the disk names them; the rename's
    // previous name is kept decomposed.
    auto accented = t.add<KQMergeFile>(my, "Caf\xC3\xA9");
    // The composed letter C3 A9 becomes a plain "e" followed by the combining accent CC 81 in the
    // server path. The local path keeps the bytes of the name as they were set, so the two strings
    // differ for the same node and must not be compared byte by byte.
    EXPECT_EQ(accented->getFullPath(2), "/My Drive.localized/Cafe\xCC\x81");
    EXPECT_EQ(accented->getFullPath(1), "/home/u/Sync/My Drive.localized/Caf\xC3\xA9");
    folder->setOrgName(std::string("\xC3\xA9"));
    EXPECT_EQ(folder->orgName(), std::string("e\xCC\x81"));

    // Detached: no full path, the names it still has for the relative path.
    auto lone = std::make_shared<KQMergeFile>();
    lone->setName("lone");
    {
        // This folder is owned by the inner block alone and is destroyed at its end. The child
        // survives through the outer pointer, but its parent is gone, which is why "gone" does not
        // appear in the relative path below.
        auto dropped = std::make_shared<KQMergeFolder>();
        dropped->setName("gone");
        dropped->addSubItem(lone);
    }
    EXPECT_FALSE(lone->getFullPath(1));
    EXPECT_FALSE(lone->getFullPath(2));
    EXPECT_EQ(lone->getRelativePath(), "/lone");
}

// The conditions pile up on one file, so each check shows which of them wins. A link adds 128 to
// the store badge, giving 130. A lock takes the place of the link and gives 2 + 32 = 34. A
// restriction drops everything else and gives 256, and a virus outranks even that with 4096.
TEST(KQMergeNode, BadgesFollowVirusRestrictionLockAndLink) {
    KQMergeFile file;
    file.setStoreState(kKQStoreCache);
    EXPECT_EQ(file.getFinderIconState(), 2);
    auto link = std::make_shared<KQFileSharedProperty>();
    // A default link share is enough: its presence brings the badge, not its contents.
    link->setLinkShare(KQFileLinkShare());
    file.setSharePropery(link);
    EXPECT_EQ(file.getFinderIconState(), 2 | 128);
    file.setIsLocked(true);
    EXPECT_EQ(file.getFinderIconState(), 2 | 32);
    file.setIsRestirctedFile(true);
    EXPECT_EQ(file.getFinderIconState(), 256);
    file.setVirusType(1);
    EXPECT_EQ(file.getFinderIconState(), 4096);
    KQMergeFolder folder;
    // The badge is not the state number: states 1 and 3 map to 4 and 1, and only 0 and 2 keep
    // their value.
    for (auto [state, badge] : {std::pair{1, 4}, {2, 2}, {3, 1}, {0, 0}}) {
        folder.setStoreState(state);
        EXPECT_EQ(folder.getFinderIconState(), badge);
    }
}

// The answer is looked up along the parents: a share root decides from its ownership, and a node
// below takes that over unless its own flag already makes it read-only.
TEST(KQMergeNode, ReadOnlyComesFromShareRootsParentsAndTheOwnFlag) {
    Tree t;
    auto share = t.add<KQMergeFolder>(t.root, "Shared folder.localized");
    auto root = t.add<KQMergeFolder>(share, "Docs");
    auto property = std::make_shared<KQFileSharedProperty>();
    KQFileMemberShare member;
    // Being marked as a share root is what lets the ownership decide. "R" makes the folder and the
    // file below it read-only although neither has its flag set.
    member.setIsRoot(true);
    member.setOwnership(std::string("R"));
    property->setMemberShare(member);
    root->setSharePropery(property);
    auto inside = t.add<KQMergeFile>(root, "a.txt");
    EXPECT_TRUE(root->isReadOnly());
    EXPECT_TRUE(inside->isReadOnly());
    // A share root answers from its own ownership, whatever its flag says.
    root->setReadOnly(true);
    member.setOwnership(std::string("W"));
    property = std::make_shared<KQFileSharedProperty>();
    property->setMemberShare(member);
    root->setSharePropery(property);
    EXPECT_FALSE(root->isReadOnly());
    EXPECT_FALSE(inside->isReadOnly());
    // The node's own flag is enough, even under a share root that is writable.
    inside->setReadOnly(true);
    EXPECT_TRUE(inside->isReadOnly());
}

// Names are composed before they are used as keys, both when a child is stored and when it is
// looked up. The two spellings of the accented letter therefore meet under one key, and in an
// ordinary folder the child stored first keeps it.
TEST(KQMergeFolder, ChildMapsKeyByComposedNamesAndKeepTheFirst) {
    Tree t;
    auto my = t.add<KQMergeFolder>(t.root, "My Drive.localized");
    auto first = t.add<KQMergeFile>(my, "e\xCC\x81.txt");  // decomposed
    auto second = t.add<KQMergeFile>(my, "\xC3\xA9.txt");  // composed: same key
    EXPECT_EQ(my->getFileByNameHash("\xC3\xA9.txt"), first);
    EXPECT_EQ(my->getFileByNameHash("e\xCC\x81.txt"), first);
    // A set parent does not prove that the parent's maps hold the node; code that needs this has
    // to look the child up.
    EXPECT_EQ(second->parent(), my);  // linked, but not in the tree
    EXPECT_EQ(my->subFiles().size(), 1u);
    auto nameless = std::make_shared<KQMergeFile>();
    my->addSubItem(nameless);
    EXPECT_EQ(my->subFiles().size(), 1u);

    // The key is set after the child was stored, and the lookup still finds it, so the folder has
    // to follow later changes of a child's key.
    first->setResourceKey("rk");
    EXPECT_EQ(my->getFileByResourcekeyPredicate(std::string("rk")), first);
    EXPECT_FALSE(my->getFileByResourcekeyPredicate(std::nullopt));
    my->updateSubNodeName("\xC3\xA9.txt", "", false);  // empty new name: nothing
    EXPECT_TRUE(my->getFileByNameHash("\xC3\xA9.txt"));
    my->updateSubNodeName("\xC3\xA9.txt", "new.txt", false);
    EXPECT_EQ(my->getFileByNameHash("new.txt"), first);

    // Enumeration runs in key order and stops when asked.
    for (auto name : {"c", "a", "b"}) t.add<KQMergeFolder>(my, name);
    std::vector<std::string> seen;
    // The stop flag is read after the callback returns. "b" is therefore still recorded, and "c"
    // is not visited although it was added first.
    my->enumerateSubFolders([&](const std::string& key, const std::shared_ptr<KQMergeFolder>&, bool& stop) {
        seen.push_back(key);
        stop = key == "b";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

    // Root folder predicates need the root as parent and the exact name.
    auto deep = t.add<KQMergeFolder>(t.add<KQMergeFolder>(my, "x"), "My Drive.localized");
    // The same name deeper in the tree does not count, because the parent has to be the root
    // itself.
    EXPECT_TRUE(my->isPersonalRoot());
    EXPECT_FALSE(deep->isPersonalRoot());
    EXPECT_FALSE(my->isNotMyFolder());
    auto group = t.add<KQMergeFolder>(t.root, "Group Folder.localized");
    EXPECT_TRUE(group->isNotMyFolder());
}

TEST(KQMergeFolder, RootReplacesChildrenOnceTheSharedRootIsThereAndRemovalsWaitForARunningEngine) {
    auto& controller = KQCoreSyncController::sharedInstance();
    // The controller is shared by the whole process, so its engine state carries over from one
    // test to the next. A test that depends on it sets the state first.
    controller.syncEngine().markPassStarted();
    Tree t;
    auto a1 = t.add<KQMergeFolder>(t.root, "A");
    // Without the shared folder the root behaves like any other folder: the second "A" is linked
    // but the first stays in the map.
    auto a2 = t.add<KQMergeFolder>(t.root, "A");
    EXPECT_EQ(t.root->getSubFolderByNameHash("A"), a1);
    // Adding a folder with this exact name raises the root's flag, and from then on a child with a
    // taken name replaces the stored one. Adding a2 again below therefore puts it in the place of
    // a1.
    auto shared = t.add<KQMergeFolder>(t.root, "Shared folder.localized");
    EXPECT_TRUE(t.root->existSharedFolder());
    t.root->addSubItem(a2);
    EXPECT_EQ(t.root->getSubFolderByNameHash("A"), a2);

    controller.syncEngine().markStopped();
    // With the engine stopped the removal leaves the map as it is, so "A" can still be found.
    t.root->removeSubItem(a2);
    EXPECT_TRUE(t.root->getSubFolderByNameHash("A"));
    t.root->removeSubItem(shared);  // the flag clears even while stopped
    EXPECT_FALSE(t.root->existSharedFolder());
    // The flag and the map can disagree here: the flag is already cleared while the folder is
    // still stored.
    EXPECT_TRUE(t.root->getSubFolderByNameHash("Shared folder.localized"));
    controller.syncEngine().markPassStarted();
    t.root->removeSubItem(a2);
    EXPECT_FALSE(t.root->getSubFolderByNameHash("A"));
    EXPECT_EQ(a2->parent(), t.root);  // the link stays
}

TEST(KQMergeFolder, ServerDataGivesShareAndInheritedGroupData) {
    // The JSON goes through the same parsing as a server answer before the folder takes it. In
    // nlohmann's brace syntax, a list of pairs that each start with a string becomes an object.
    auto take = [](const std::shared_ptr<KQMergeFolder>& folder, const nlohmann::json& answer) {
        KQTreeNodeManger::takeFolderServerData(folder, ServerItem::fromAnswer(answer));
    };
    Tree t;
    auto group = t.add<KQMergeFolder>(t.root, "Group Folder.localized");
    // The sync type is set before any server data is taken, since it decides what is kept: the
    // group folders below get an extension, the personal one does not.
    group->setSyncType(kKQSyncTargetGroup);
    auto top = t.add<KQMergeFolder>(group, "Team@g1.localized");
    top->setSyncType(kKQSyncTargetGroup);
    // The parent takes its data first, because the child below falls back on the parent's
    // extension.
    take(top, {{"plexoUserRole", "M"}, {"groupId", "g1"}, {"shareNo", 9}});
    auto child = t.add<KQMergeFolder>(top, "sub");
    child->setSyncType(kKQSyncTargetGroup);
    // The null role is filled from the parent, giving "M". The share number is not inherited: as a
    // share root the child uses its own permissionId, 345, in place of the parent's 9.
    take(child, {{"memberShare", {{"isRoot", true}, {"permissionId", 345}, {"ownership", "R"}}},
                 {"plexoUserRole", nullptr}});
    ASSERT_TRUE(child->extension());
    EXPECT_EQ(child->extension()->plexoUserRole(), "M");
    EXPECT_EQ(child->extension()->shareNo(), 345);
    EXPECT_TRUE(child->extension()->localIsSetPermission());
    // The search goes through the children of the group folder by their group id and returns the
    // folder's name with its suffix.
    EXPECT_EQ(group->findGroupNameByOwnerIdPredicate(std::string("g1")), "Team@g1.localized");

    auto my = t.add<KQMergeFolder>(t.root, "My Drive.localized");
    my->setSyncType(kKQSyncTargetPersonal);
    auto personal = t.add<KQMergeFolder>(my, "p");
    personal->setSyncType(kKQSyncTargetPersonal);
    take(personal, {{"memberShare", {{"ownership", "W"}}}});
    EXPECT_TRUE(personal->sharePropery());
    EXPECT_FALSE(personal->extension());
    // An explicit null clears the share data taken before.
    take(personal, {{"memberShare", nullptr}});
    EXPECT_FALSE(personal->sharePropery());
}

TEST(KQMergeFolder, SubtreeResetStopsWithTheEngine) {
    auto& controller = KQCoreSyncController::sharedInstance();
    controller.syncEngine().markPassStarted();
    Tree t;
    auto my = t.add<KQMergeFolder>(t.root, "My Drive.localized");
    std::vector<std::shared_ptr<KQMergeFile>> files;
    for (auto name : {"a", "b", "c"}) {
        files.push_back(t.add<KQMergeFile>(my, name));
        // The key and the server position give the reset something to clear; without them the
        // checks below would pass on untouched files.
        files.back()->setResourceKey("k");
        files.back()->setExistPos(2, true);
    }
    // With the engine running, the walk reaches all three files, sets their job, empties their
    // resource key and clears the server position.
    my->setNodeStates(kKQFileSyncStateSchedule, kKQSyncJobDownload, 64);
    for (auto& f : files) {
        EXPECT_EQ(f->syncJob(), kKQSyncJobDownload);
        EXPECT_EQ(f->resourceKey(), "");
        EXPECT_FALSE(f->isExist(2));
    }
    controller.syncEngine().markStopped();
    // The running state is looked at after a node has been handled, not before. File "a" comes
    // first in key order and still gets the upload job, while "b" keeps the download job from the
    // first call.
    my->setNodeStates(kKQFileSyncStateFail, kKQSyncJobUpload, 0);
    EXPECT_EQ(files[0]->syncJob(), kKQSyncJobUpload);  // the first visited, then the walk stops
    EXPECT_EQ(files[1]->syncJob(), kKQSyncJobDownload);
    // The engine is left running, so that a later test in the same process does not start with a
    // stopped one.
    controller.syncEngine().markPassStarted();
}

// Each step writes one of the three texts and then checks all of them, so a write that disturbs a
// neighbour shows at that step. The sequence goes from empty to long and back in mixed order.
TEST(KQMergeNode, NameKeyAndNumberAreKeptApartWhateverTheOrderOfSetting) {
    const std::string longText(300, 'k');
    // The length is passed explicitly, because building the string from the literal alone would
    // stop at the NUL. All three bytes have to survive as a name.
    const std::string withNul("a\0b", 3);
    struct Step {
        int field;  // 0 name, 1 resource key, 2 resource number
        std::string value;
    } steps[] = {
        {1, "rk12345abcdef"}, {0, "Report.docx"}, {2, "42"},     {0, ""},          {0, "Caf\u00e9 \u00fcber.txt"},
        {1, longText},        {2, ""},            {1, ""},       {0, withNul},     {2, "9007199254740993"},
        {1, "k"},             {0, ""},            {2, ""},       {1, ""},          {0, "last"},
        // Around the length up to which the lengths take a byte each.
        {0, std::string(254, 'n')}, {2, std::string(255, '9')}, {1, std::string(254, 'k')}, {2, "7"},
        {0, std::string(255, 'n')}, {0, "short"},
    };
    KQMergeFile file;
    // These start empty like the fields of a new file, so the fields not yet written are checked
    // from the first step on.
    std::string expected[3];
    for (const auto& step : steps) {
        if (step.field == 0) file.setName(step.value);
        if (step.field == 1) file.setResourceKey(step.value);
        if (step.field == 2) file.setResourceNo(step.value);
        expected[step.field] = step.value;
        EXPECT_EQ(file.name(), expected[0]);
        EXPECT_EQ(file.resourceKey(), expected[1]);
        EXPECT_EQ(file.resourceNo(), expected[2]);
    }
}

TEST(KQMergeNode, EachFlagAndStateChangesOnlyItself) {
    KQMergeFile file;
    // The getters and setters all capture the same file by reference, so they work on one shared
    // state. Note that readOnly() reads the node's own flag, whereas isReadOnly() also takes the
    // parents into account.
    struct Flag {
        std::function<bool()> get;
        std::function<void(bool)> set;
    } flags[] = {
        {[&] { return file.isAddIntoQueue(); }, [&](bool v) { file.setIsAddIntoQueue(v); }},
        {[&] { return file.readOnly(); }, [&](bool v) { file.setReadOnly(v); }},
        {[&] { return file.authPermission(); }, [&](bool v) { file.setAuthPermission(v); }},
        {[&] { return file.isIgnoreDeleteEvent(); }, [&](bool v) { file.setIsIgnoreDeleteEvent(v); }},
        {[&] { return file.isHandleGroupRemovePermissionNoti(); },
         [&](bool v) { file.setIsHandleGroupRemovePermissionNoti(v); }},
        {[&] { return file.isLocked(); }, [&](bool v) { file.setIsLocked(v); }},
        {[&] { return file.isRestirctedFile(); }, [&](bool v) { file.setIsRestirctedFile(v); }},
    };
    const size_t n = std::size(flags);
    for (size_t i = 0; i < n; ++i) {
        // One flag is set while the others are clear, and exactly that one may read true. It is
        // cleared again before the next turn, otherwise later rounds would see two flags.
        flags[i].set(true);
        for (size_t j = 0; j < n; ++j) EXPECT_EQ(flags[j].get(), j == i) << i << " " << j;
        flags[i].set(false);
    }
    // The opposite case: with all flags set, clearing the one at index 2 must leave the others
    // standing.
    for (auto& f : flags) f.set(true);
    flags[2].set(false);
    for (size_t j = 0; j < n; ++j) EXPECT_EQ(flags[j].get(), j != 2) << j;

    file.setSyncJob(kKQSyncJobFolderTypeFileDownload);
    file.setStoreState(kKQStoreLocal);
    file.setSyncType(kKQSyncTargetPublic);
    file.setFileSyncState(kKQFileSyncStateIgnore);
    file.setPriority(3);
    file.setUploadCount(2);
    file.setVirusType(2);
    // The value needs more than 32 bits, so a narrower field would lose it. The cast matters too,
    // since shifting a plain int by 40 is undefined.
    file.setFileNO(int64_t(1) << 40);
    file.setExistPos(KQMergeBase::kPositionDB, true);
    EXPECT_EQ(file.syncJob(), kKQSyncJobFolderTypeFileDownload);
    EXPECT_EQ(file.storeState(), kKQStoreLocal);
    EXPECT_EQ(file.syncType(), kKQSyncTargetPublic);
    EXPECT_EQ(file.fileSyncState(), kKQFileSyncStateIgnore);
    EXPECT_EQ(file.priority(), 3u);
    EXPECT_EQ(file.uploadCount(), 2);
    EXPECT_EQ(file.virusType(), 2);
    EXPECT_EQ(file.fileNO(), int64_t(1) << 40);
    EXPECT_EQ(file.mExistState(), KQMergeBase::kPositionDB);
    // Writing the states and counters must not have touched the flags: all are still set except
    // index 2.
    for (size_t j = 0; j < n; ++j) EXPECT_EQ(flags[j].get(), j != 2) << j;
}

TEST(KQMergeFolder, ChildrenOfEveryNameLengthAreFoundRenamedAndListedInKeyOrder) {
    Tree t;
    auto folder = t.add<KQMergeFolder>(t.root, "My Drive.localized");
    // Around the length up to which a key is held inline, and far beyond it.
    const std::vector<std::string> names = {"", "a", std::string(14, 'b'), std::string(15, 'b'), std::string(16, 'b'),
                                            std::string(300, 'z'), "\xC3\xA9t\xC3\xA9", "B", "b"};
    std::map<std::string, std::shared_ptr<KQMergeFile>> expected;
    for (const auto& n : names) {
        auto file = t.add<KQMergeFile>(folder, n);
        // The empty name is left out because the folder does not store such a child. Nine names go
        // in and eight children are expected.
        if (!n.empty()) expected[n] = file;
    }
    EXPECT_EQ(folder->subFiles().size(), expected.size());
    for (const auto& [n, file] : expected) EXPECT_EQ(folder->getFileByNameHash(n), file) << n;
    // Seventeen letters extend the stored names of 14, 15 and 16 letters, so a match on a common
    // beginning alone would be caught here.
    EXPECT_FALSE(folder->getFileByNameHash(std::string(17, 'b')));

    auto listed = [&] {
        std::vector<std::string> keys;
        folder->enumerateSubFiles(
            [&](const std::string& key, const std::shared_ptr<KQMergeFile>&, bool&) { keys.push_back(key); });
        return keys;
    };
    std::vector<std::string> inOrder;
    // std::map sorts by unsigned bytes, and the folder has to list in that same order: "B" comes
    // before "a", and the accented name, which begins with C3, comes last after the "z" name.
    for (const auto& entry : expected) inOrder.push_back(entry.first);
    EXPECT_EQ(listed(), inOrder);
    std::vector<std::shared_ptr<KQMergeFile>> files;
    for (const auto& entry : expected) files.push_back(entry.second);
    EXPECT_EQ(folder->subFiles(), files);

    // Re-keyed from short to long and back; onto a taken name it replaces the child there.
    folder->updateSubNodeName("a", std::string(40, 'a'), false);
    EXPECT_EQ(folder->getFileByNameHash(std::string(40, 'a')), expected["a"]);
    EXPECT_FALSE(folder->getFileByNameHash("a"));
    folder->updateSubNodeName(std::string(300, 'z'), "z", false);
    EXPECT_EQ(folder->getFileByNameHash("z"), expected[std::string(300, 'z')]);
    // "B" is already taken. The renamed child replaces the one stored there, so the folder ends
    // with seven of its eight children.
    folder->updateSubNodeName("z", "B", false);
    EXPECT_EQ(folder->getFileByNameHash("B"), expected[std::string(300, 'z')]);
    EXPECT_EQ(folder->subFiles().size(), expected.size() - 1);
}

// Lookups by resource key answer what a scan of the children in key order answers (the lowest
// name among children sharing a key), through additions, key changes, renames, replacements and
// removals, in folders below and above the size where the key index is built.
TEST(KQMergeFolder, ResourceKeyLookupsAnswerAsAScanInKeyOrder) {
    // Removals have no effect on the maps while the engine is stopped, so the removal steps below
    // need it running.
    KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
    // The fixed seed makes a failure repeatable with the same standard library; the size and step
    // in the message then tell where it happened.
    std::mt19937 random(11);
    for (size_t size : {size_t(8), size_t(300)}) {
        Tree t;
        t.root->setExistSharedFolder(true);  // the root replaces children stored under a name
        // The two folders follow different rules for a taken name: the first keeps the stored
        // child, the root replaces it.
        std::shared_ptr<KQMergeFolder> folders[] = {t.add<KQMergeFolder>(t.root, "My Drive.localized"), t.root};
        for (auto& folder : folders) {
            // This is the reference answer. subFiles() comes in key order, so the first match is
            // the child with the lowest name among those sharing the key.
            auto scan = [&](const std::string& key) -> std::shared_ptr<KQMergeFile> {
                for (auto& file : folder->subFiles())
                    if (file->resourceKey() == key) return file;
                return nullptr;
            };
            // The bounds are inclusive, so this gives 0 to n - 1. With n = 0 the subtraction would
            // wrap around, which is why the branches that pick a file first check that there is
            // one.
            auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
            auto keyOf = [&](size_t n) { return "rk-" + std::to_string(n); };
            for (int step = 0; step < 4000; ++step) {
                auto files = folder->subFiles();
                // Ten equal chances: 0 to 3 add a file, 4 and 5 change a key, 6 renames, 7
                // removes, and 8 and 9 replace a child in the root. Once the folder is full, 0 to
                // 3 fall through to the key change. Where no branch applies, the step is just
                // another lookup.
                const size_t what = pick(10);
                if (files.size() < size && what < 4) {
                    // There are twice as many possible names as places, so names repeat. In the
                    // ordinary folder the newcomer is then not stored, and the key it gets on the
                    // next line must not turn up in lookups.
                    auto file = t.add<KQMergeFile>(folder, "f" + std::to_string(pick(size * 2)));
                    // Few keys are shared by many files: for size 8 there are five, rk-0 to rk-4,
                    // so several children often carry the same one.
                    file->setResourceKey(keyOf(pick(size / 2 + 1)));
                } else if (!files.empty() && what < 6) {
                    files[pick(files.size())]->setResourceKey(keyOf(pick(size / 2 + 1)));
                } else if (!files.empty() && what < 7) {
                    auto file = files[pick(files.size())];
                    const std::string to = "g" + std::to_string(step);
                    // The map is re-keyed first, while the node still has its old name to look it
                    // up by; setting the name first would lose that key. The step number makes the
                    // new name unique, so no other child is replaced.
                    folder->updateSubNodeName(file->name(), to, false);
                    file->setName(to);
                } else if (!files.empty() && what < 8) {
                    folder->removeSubItem(files[pick(files.size())]);
                } else if (!files.empty() && folder == t.root) {
                    // A new node under a stored name replaces the one before it.
                    auto file = std::make_shared<KQMergeFile>();
                    file->setName(files[pick(files.size())]->name());
                    // Here the key is set before the node is added, the reverse of the adding
                    // branch, so a child that arrives with its key is covered as well.
                    file->setResourceKey(keyOf(pick(size / 2 + 1)));
                    folder->addSubItem(file);
                }
                // The range is one wider than the keys handed out. For size 8 it can ask for rk-5,
                // which no file gets, so lookups that find nothing are compared too.
                const std::string key = keyOf(pick(size / 2 + 2));
                ASSERT_EQ(folder->getFileByResourcekeyPredicate(key), scan(key)) << "size " << size << " step " << step;
            }
        }
    }
}
