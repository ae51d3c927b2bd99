#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQLaunchServiceXattr.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/nodes/KQFileSharedProperty.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/ControllerIntake.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/nodes/KQPermissionHelper.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"
#include "tests/app/localfs/Unprivileged.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ScopedFileSystem.h"

// The lower layers reach the controller as the application wires it.
const bool kEngineIntakeInstalled = (installControllerAsSyncEngineIntake(), true);

namespace fs = std::filesystem;
using platform::ExtendedAttributes;

namespace {

std::string makeFile(const fs::path& path, const std::string& content = "data") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
    return path.string();
}

uint32_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {PLEXO_LOCALFS_PEER};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int status = plexo::test::runCommand(argv, &out);
    EXPECT_EQ(status, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out.substr(out.find_last_of('\n') + 1);  // the answer line; diagnostics come before it
}

}  // namespace

TEST(KQAttributes, EveryAttributeRoundTripsAcrossProcesses) {
    plexo::test::TempHome home;
    const std::string file = makeFile(home.tmpDir() / "root/doc.txt");
    const std::string folder = (home.tmpDir() / "root/folder").string();
    fs::create_directories(folder);

    // Written here, read by another process.
    ASSERT_TRUE(KQSharePropertyHelper::saveResourcekey("RK-1", file));
    ASSERT_TRUE(KQFileTypeManager::setPath(file, true));
    KQFileTypeManager::setFileMalware(file);
    KQFileSharedProperty share;
    KQFileMemberShare member;
    member.setOwnerId(std::string("42"));
    member.setIsRoot(true);
    member.setOwnership(std::string("R"));
    share.setMemberShare(member);
    ASSERT_TRUE(KQSharePropertyHelper::saveSharePropertyToPath(file, &share));
    ASSERT_TRUE(KQFileExtraTool::addSparsefileFlagKeyForFolder(folder));
    ASSERT_TRUE(KQFileExtraTool::addPlacefolderRootfolderFlag(folder));
    ASSERT_TRUE(KQFileExtraTool::pendingExtraPermissionFlag(folder, true));
    EXPECT_EQ(peer({"read", file}), "sparse=0 root=0 readonly=0 locked=0 key=RK-1 ro=01000000 malware=01000000 share=42:root:ro");
    EXPECT_EQ(peer({"read", folder}), "sparse=1 root=1 readonly=1 locked=0 key=none ro=none malware=none share=none");

    // Every name lives in the user namespace, unchanged after the prefix.
    char buffer[8];
    EXPECT_EQ(::getxattr(file.c_str(), ("user." + std::string(kq_xattr::kReadOnly)).c_str(), buffer, sizeof buffer), 4);
    EXPECT_GT(::getxattr((folder + "/").c_str(), "user.kqdrive_folder_sparsefile_flag_zeltaplexo", nullptr, 0), 0);

    // Written by another process, read here.
    const std::string other = makeFile(home.tmpDir() / "root/other.txt");
    const std::string otherFolder = (home.tmpDir() / "root/otherFolder").string();
    fs::create_directories(otherFolder);
    peer({"write", other, "7"});
    peer({"write", otherFolder, "8", "folder"});
    EXPECT_TRUE(KQFileExtraTool::getReadonlyPermissionInfo(other));
    EXPECT_TRUE(KQFileExtraTool::isLockedByOther(other));
    auto read = KQSharePropertyHelper::getShareProperty(other);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->memberShare()->ownerId(), "7");
    EXPECT_TRUE(read->memberShare()->isRoot());
    EXPECT_TRUE(KQFileExtraTool::getSparsefileFlagForFolder(otherFolder));
    EXPECT_TRUE(KQFileExtraTool::getPlacefolderRootfolderFlag(otherFolder + "/"));

    // Group extension and removal.
    KQMergeExtension extension;
    const nlohmann::json rootShare = {{"isRoot", true}};
    const auto rootProperty = KQFileSharedProperty::sharePropertyMemberShare(&rootShare, nullptr);
    extension.loadShareTypeWithProperty(&rootProperty);  // a root member share sets the flag
    extension.setPlexoUserRole(std::string("M"));
    KQSharePropertyHelper::updateExtraAttribute(file, nullptr, &extension);
    EXPECT_FALSE(KQSharePropertyHelper::getShareProperty(file));
    auto group = KQSharePropertyHelper::getGroupExtension(file);
    ASSERT_TRUE(group);
    EXPECT_TRUE(group->localIsSetPermission());
    EXPECT_EQ(group->plexoUserRole(), std::optional<std::string>("M"));
    EXPECT_FALSE(KQSharePropertyHelper::deleteExtrShareProperty(std::nullopt));

    // A file marked as just put in place on this thread gets its given values only; other paths,
    // and the same path once the mark is gone, lose what has no value.
    const std::string second = makeFile(home.tmpDir() / "second.bin");
    KQSharePropertyHelper::updateExtraAttribute(second, nullptr, &extension);
    {
        KQSharePropertyHelper::NewFileScope placed(file);
        KQSharePropertyHelper::updateExtraAttribute(file, nullptr, nullptr);
        EXPECT_TRUE(KQSharePropertyHelper::getGroupExtension(file));
        KQSharePropertyHelper::updateExtraAttribute(second, nullptr, nullptr);
        EXPECT_FALSE(KQSharePropertyHelper::getGroupExtension(second));
    }
    KQSharePropertyHelper::updateExtraAttribute(file, nullptr, nullptr);
    EXPECT_FALSE(KQSharePropertyHelper::getGroupExtension(file));
}

TEST(KQAttributes, PlaceholderTypeAndResourceKey) {
    plexo::test::TempHome home;
    const std::string file = makeFile(home.tmpDir() / "p.bin");
    const std::string plain = makeFile(home.tmpDir() / "plain.bin");
    const std::string folder = (home.tmpDir() / "dir").string();
    fs::create_directories(folder);

    EXPECT_FALSE(KQFileTypeManager::isSparseFileOf(plain));
    EXPECT_EQ(KQFileTypeManager::getTypeOfFile(plain), 1);
    ASSERT_TRUE(KQFileTypeManager::setFile(file, 0));
    EXPECT_EQ(ExtendedAttributes::get(file, kq_xattr::kPlaceholder), KQFileTypeManager::int32Bytes(0));
    EXPECT_TRUE(KQFileTypeManager::isSparseFileOf(file));
    EXPECT_EQ(KQFileTypeManager::getTypeOfFile(file), 0);
    EXPECT_FALSE(KQSharePropertyHelper::getResourcekeyByPath(file));  // still the 4-byte type

    const std::string longKey(3000, 'k');
    ASSERT_TRUE(KQSharePropertyHelper::saveResourcekey(longKey, file));
    EXPECT_TRUE(KQFileTypeManager::isSparseFileOf(file));
    EXPECT_EQ(KQSharePropertyHelper::getResourcekeyByPath(file), longKey);
    EXPECT_FALSE(KQSharePropertyHelper::saveResourcekey(std::nullopt, file));

    EXPECT_FALSE(KQFileTypeManager::setFile(folder, 0));  // never on a folder
    const std::string link = (home.tmpDir() / "link-to-dir").string();
    fs::create_directory_symlink(folder, link);
    EXPECT_FALSE(KQFileTypeManager::setFile(link, 0));  // nor through a link to one
    EXPECT_FALSE(ExtendedAttributes::get(folder, kq_xattr::kPlaceholder));
    EXPECT_TRUE(KQFileTypeManager::setFile(file, 1));
    EXPECT_FALSE(KQFileTypeManager::isSparseFileOf(file));
    EXPECT_TRUE(KQFileTypeManager::setFile(plain, 1));  // nothing to remove is success
    EXPECT_FALSE(KQFileTypeManager::setFile((home.tmpDir() / "missing").string(), 1));  // a real failure

    EXPECT_EQ(KQFileTypeManager::typeKeyWith(0), "SPFE");
    EXPECT_EQ(KQFileTypeManager::typeKeyWith(1), "NOFE");
    EXPECT_EQ(KQFileTypeManager::typeKeyWith(7), "");
    EXPECT_EQ(KQFileTypeManager::typeWith("xxSPFExNOFE"), 1);
    EXPECT_EQ(KQFileTypeManager::typeWith("SPFE"), 0);
    EXPECT_EQ(KQFileTypeManager::typeWith("other"), 1);
}

TEST(KQAttributes, ArchivesFromOtherProcessesAreDecodedStrictly) {
    plexo::test::TempHome home;
    const std::string file = makeFile(home.tmpDir() / "f");
    struct Case {
        const char* name;
        std::string value;
    };
    const std::vector<Case> refused = {
        {"another class", R"({"$class":"ArchivedNumber","value":1})"},
        {"a wrong type", R"({"$class":"KQReadonlyObj","_readonly":5})"},
        {"an unknown field", R"({"$class":"KQReadonlyObj","_readonly":"R","extra":1})"},
        {"not JSON", "\x01\x02garbage"},
    };
    for (const auto& c : refused) {
        ASSERT_TRUE(ExtendedAttributes::set(file, kq_xattr::kPermission, c.value)) << c.name;
        EXPECT_FALSE(KQFileExtraTool::getReadonlyPermissionInfo(file)) << c.name;
    }
    ASSERT_TRUE(ExtendedAttributes::set(file, kq_xattr::kShareProperty,
                                        R"({"$class":"KQFileSharedProperty","_memberShare":"{\"$class\":\"X\"}"})"));
    EXPECT_FALSE(KQSharePropertyHelper::getShareProperty(file));  // a bad nested record refuses the whole

    // Values larger than an archive may be (tmpfs keeps large values; /tmp here does not).
    const std::string shm = "/dev/shm/plexo-localfs-" + std::to_string(getpid());
    std::ofstream(shm) << "x";
    std::string huge = R"({"$class":"KQReadonlyObj","_readonly":")" + std::string(70 * 1024, 'R') + "\"}";
    if (ExtendedAttributes::set(shm, kq_xattr::kPermission, huge)) {
        EXPECT_FALSE(KQFileExtraTool::getReadonlyPermissionInfo(shm));
    }
    fs::remove(shm);
}

TEST(KQAttributes, FolderFlagsAndPermissionRecord) {
    plexo::test::TempHome home;
    const std::string folder = (home.tmpDir() / "f").string();
    fs::create_directories(folder);
    const std::string file = makeFile(home.tmpDir() / "file");

    EXPECT_FALSE(KQFileExtraTool::getSparsefileFlagForFolder(folder));
    ASSERT_TRUE(KQFileExtraTool::addSparsefileFlagKeyForFolder(folder));
    auto withoutSlash = ExtendedAttributes::get(folder, kq_xattr::kFolderPlaceholderFlag);
    ASSERT_TRUE(KQFileExtraTool::addSparsefileFlagKeyForFolder(folder + "/"));
    EXPECT_EQ(ExtendedAttributes::get(folder, kq_xattr::kFolderPlaceholderFlag), withoutSlash);
    EXPECT_TRUE(KQFileExtraTool::getSparsefileFlagForFolder(folder + "/"));
    EXPECT_FALSE(KQFileExtraTool::addSparsefileFlagKeyForFolder(file));  // folders only
    EXPECT_FALSE(KQFileExtraTool::addSparsefileFlagKeyForFolder(""));     // never "/"
    EXPECT_FALSE(KQFileExtraTool::addPlacefolderRootfolderFlag(""));
    EXPECT_FALSE(ExtendedAttributes::get("/", kq_xattr::kFolderPlaceholderFlag));

    KQFileExtraTool::removePlacefolderRootfolderFlag(folder);  // queued; removing nothing is harmless
    ASSERT_TRUE(KQFileExtraTool::addPlacefolderRootfolderFlag(folder));
    KQFileExtraTool::removePlacefolderRootfolderFlag(folder);
    KQFileExtraTool::addSparsefileFlagKeyForFolder(folder);  // runs after the removal on the same queue
    EXPECT_FALSE(KQFileExtraTool::getPlacefolderRootfolderFlag(folder));

    EXPECT_TRUE(KQFileExtraTool::pendingExtraPermissionFlag(file, false));  // nothing to remove
    ASSERT_TRUE(KQFileExtraTool::pendingExtraPermissionFlag(file, true, true));
    EXPECT_TRUE(KQFileExtraTool::getReadonlyPermissionInfo(file));
    EXPECT_TRUE(KQFileExtraTool::isLockedByOther(file));
    EXPECT_TRUE(KQFileExtraTool::pendingExtraPermissionFlag(file, false));
    EXPECT_FALSE(KQFileExtraTool::getReadonlyPermissionInfo(file));
    EXPECT_FALSE(KQFileExtraTool::isLockedByOther(file));
}

TEST(KQAttributes, ReadOnlyMarkerRemovalOpensTheModeAndRestoresIt) {
    plexo::test::TempHome home;
    localfs_test::ReachableDir dir;
    const std::string file = makeFile(dir.path() / "ro.txt");
    ASSERT_TRUE(KQFileTypeManager::setPath(file, true));
    EXPECT_TRUE(KQFileTypeManager::isSetReadOnlyAttrForPath(file));
    ASSERT_EQ(::chown(file.c_str(), localfs_test::kNobody, localfs_test::kNobody), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0555), 0);

    // The owner may not change the attributes of a file it cannot write: the mode is opened
    // for the retry and put back to read-only afterwards.
    EXPECT_TRUE(localfs_test::asUnprivileged([&] { return KQFileTypeManager::setPath(file, false); }));
    EXPECT_FALSE(KQFileTypeManager::isSetReadOnlyAttrForPath(file));
    EXPECT_EQ(modeOf(file), 0555u);
    EXPECT_TRUE(KQFileTypeManager::setPath(file, false));  // a missing marker is no failure
    EXPECT_FALSE(KQFileTypeManager::isSetReadOnlyAttrForPath(std::nullopt));

    // Someone else's file: the mode cannot be opened, the removal gives up.
    const std::string foreign = makeFile(dir.path() / "foreign.txt");
    ASSERT_TRUE(KQFileTypeManager::setPath(foreign, true));
    ASSERT_EQ(::chmod(foreign.c_str(), 0444), 0);
    EXPECT_FALSE(localfs_test::asUnprivileged([&] { return KQFileTypeManager::setPath(foreign, false); }));
    EXPECT_TRUE(KQFileTypeManager::isSetReadOnlyAttrForPath(foreign));
}

TEST(KQAttributes, WritableAgainMeansTheEarlierModeNever0777) {
    plexo::test::TempHome home;
    const std::string file = makeFile(home.tmpDir() / "a.txt");
    const std::string folder = (home.tmpDir() / "d").string();
    fs::create_directories(folder);
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(KQPermissionHelper::writePermissionOnPath(file, true));
    EXPECT_EQ(modeOf(file), 0440u);  // write bits cleared, no execute bit added
    ASSERT_TRUE(KQPermissionHelper::writePermissionOnPath(file, false));
    EXPECT_EQ(modeOf(file), 0640u);

    const unsigned mask = KQPermissionHelper::currentUmask();
    ::chmod(file.c_str(), 0555);  // read-only before this process knew it
    ::chmod(folder.c_str(), 0555);
    ASSERT_TRUE(KQPermissionHelper::writePermissionOnPath(file, false));
    ASSERT_TRUE(KQPermissionHelper::writePermissionOnPath(folder, false));
    EXPECT_EQ(modeOf(file), 0644u & ~mask);
    EXPECT_EQ(modeOf(folder), 0755u & ~mask);
    EXPECT_FALSE(KQPermissionHelper::writePermissionOnPath((home.tmpDir() / "none").string(), false));
}

TEST(KQAttributes, FolderTreeReadOnlyFollowsTheFolderKind) {
    plexo::test::TempHome home;
    const std::string rootPath = (home.tmpDir() / "sd").string();
    fs::create_directories(rootPath + "/open/inner");
    fs::create_directories(rootPath + "/plain");
    makeFile(rootPath + "/f.txt");
    makeFile(rootPath + "/open/inner/g.txt");

    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath(rootPath);
    root->setServerPath("/sd");
    root->setSyncType(kKQSyncTargetPublic);
    auto file = std::make_shared<KQMergeFile>();
    file->setName("f.txt");
    root->addSubItem(file);
    auto open = std::make_shared<KQMergeFolder>();
    open->setName("open");
    open->setSyncType(kKQSyncTargetPublic);
    auto property = std::make_shared<KQFileSharedProperty>();
    KQFileMemberShare member;
    member.setIsRoot(true);
    member.setOwnership(std::string("W"));
    property->setMemberShare(member);
    open->setSharePropery(property);
    root->addSubItem(open);
    auto inner = std::make_shared<KQMergeFolder>();
    inner->setName("inner");
    inner->setSyncType(kKQSyncTargetPublic);
    open->addSubItem(inner);
    auto plain = std::make_shared<KQMergeFolder>();
    plain->setName("plain");
    plain->setSyncType(kKQSyncTargetPublic);
    root->addSubItem(plain);

    KQFileTypeManager::setFolderReadOnly(root, true);
    EXPECT_TRUE(KQFileTypeManager::isSetReadOnlyAttrForPath(rootPath));
    EXPECT_TRUE(KQFileTypeManager::isSetReadOnlyAttrForPath(rootPath + "/f.txt"));
    EXPECT_TRUE(file->readOnly());
    EXPECT_TRUE(plain->readOnly());
    EXPECT_TRUE(KQFileTypeManager::isSetReadOnlyAttrForPath(rootPath + "/plain"));
    // A member-share root of a shared drive keeps its own permission, and so does its tree.
    EXPECT_FALSE(open->readOnly());
    EXPECT_FALSE(KQFileTypeManager::isSetReadOnlyAttrForPath(rootPath + "/open"));
    EXPECT_FALSE(KQFileTypeManager::isSetReadOnlyAttrForPath(rootPath + "/open/inner"));
    // Nodes below a folder carrying the read-only marker count as read-only.
    EXPECT_TRUE(file->isReadOnly());
    EXPECT_FALSE(inner->isReadOnly());
    // A share root answers from its own ownership alone.
    EXPECT_FALSE(open->isReadOnly());
}

TEST(KQAttributes, FolderFlagsOnWholeTreesStopWithTheEngine) {
    plexo::test::TempHome home;
    const std::string top = (home.tmpDir() / "t").string();
    fs::create_directories(top + "/a/b/c");
    auto& controller = KQCoreSyncController::sharedInstance();
    controller.syncEngine().markStopped();
    EXPECT_FALSE(KQSharePropertyHelper::addSubSparsefileFlagKeyForAllChild(top));
    EXPECT_FALSE(KQFileExtraTool::getSparsefileFlagForFolder(top + "/a"));
    controller.syncEngine().markPassStarted();
    EXPECT_TRUE(KQSharePropertyHelper::addSubSparsefileFlagKeyForAllChild(top));
    EXPECT_FALSE(KQFileExtraTool::getSparsefileFlagForFolder(top));  // children only
    EXPECT_TRUE(KQFileExtraTool::getSparsefileFlagForFolder(top + "/a/b/c"));
    EXPECT_TRUE(KQSharePropertyHelper::recursiveAddSubSparsefileFlagKeyForPath(top));
    EXPECT_TRUE(KQFileExtraTool::getSparsefileFlagForFolder(top));
}

TEST(KQAttributes, OpenWithAttributeHoldsTheHelperPropertyList) {
    plexo::test::TempHome home;
    const std::string file = makeFile(home.tmpDir() / "placeholder");
    ASSERT_TRUE(KQLaunchServiceXattr::updateLaunchServiceXattr(file));
    const fs::path plist = home.home() / "Library/Application Support/ZeltaPlexoDrive/openWith.plist";
    EXPECT_TRUE(fs::exists(plist));
    auto first = ExtendedAttributes::get(file, kq_xattr::kOpenWith);
    ASSERT_TRUE(first);
    EXPECT_NE(first->find("PlexoDriveApp.FileLaunchHelper"), std::string::npos);
    EXPECT_NE(first->find("ZELTA PLEXO Drive FileLauncher.app"), std::string::npos);
    ASSERT_TRUE(KQLaunchServiceXattr::updateLaunchServiceXattr(file));
    EXPECT_EQ(ExtendedAttributes::get(file, kq_xattr::kOpenWith), first);
    EXPECT_TRUE(KQLaunchServiceXattr::removeLaunchServiceXattr(file));
    EXPECT_FALSE(ExtendedAttributes::get(file, kq_xattr::kOpenWith));
    EXPECT_TRUE(KQLaunchServiceXattr::removeLaunchServiceXattr(file));  // nothing left to remove
    EXPECT_FALSE(KQLaunchServiceXattr::removeLaunchServiceXattr((home.tmpDir() / "missing").string()));
}

TEST(KQAttributes, StoringANodeWritesItsShareAndGroupAttributes) {
    plexo::test::TempHome home;
    const std::string rootPath = (home.tmpDir() / "r").string();
    makeFile(rootPath + "/shared.txt");
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath(rootPath);
    root->setServerPath("/");
    auto node = std::make_shared<KQMergeFile>();
    node->setName("shared.txt");
    auto property = std::make_shared<KQFileSharedProperty>();
    KQFileMemberShare member;
    member.setOwnerId(std::string("5"));
    property->setMemberShare(member);
    node->setSharePropery(property);
    auto extension = std::make_shared<KQMergeExtension>();
    extension->setPlexoUserRole(std::string("S"));
    node->setExtension(extension);
    root->addSubItem(node);

    KQSharePropertyHelper::installTreeNodeExtensionSaver();
    KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node);
    EXPECT_FALSE(KQSharePropertyHelper::getShareProperty(rootPath + "/shared.txt"));  // not on disk for the tree yet
    node->setExistPos(kKQExistPositionLocal, true);
    KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node);
    auto stored = KQSharePropertyHelper::getShareProperty(rootPath + "/shared.txt");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->memberShare()->ownerId(), "5");
    EXPECT_EQ(KQSharePropertyHelper::getGroupExtension(rootPath + "/shared.txt")->plexoUserRole(),
              std::optional<std::string>("S"));
    KQSyncDataBaseMgr::setExtensionInfoSaver(nullptr);
}

TEST(KQAttributes, AFailedAttributeWriteReachesTheCaller) {
    plexo::test::TempHome home;
    const std::string file = makeFile(home.tmpDir() / "root/doc.txt");
    plexo::test::FaultInjectingFileSystem faults;
    plexo::test::ScopedFileSystem installed(faults);
    faults.failCall(plexo::test::FileCall::SetXattr, 2, ENOSPC, file);
    EXPECT_TRUE(KQFileTypeManager::setFile(file, KQFileTypeManager::kTypeSparseFile));
    EXPECT_TRUE(KQFileTypeManager::isSparseFileOf(file));
    EXPECT_TRUE(KQFileTypeManager::setFile(file, 1));  // clearing removes, it sets nothing
    testing::internal::CaptureStderr();
    EXPECT_FALSE(KQFileTypeManager::setFile(file, KQFileTypeManager::kTypeSparseFile));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("placeholder extension set error for path:" + file),
              std::string::npos);
    EXPECT_FALSE(KQFileTypeManager::isSparseFileOf(file));
    EXPECT_EQ(faults.calls(plexo::test::FileCall::SetXattr), 2);
}
