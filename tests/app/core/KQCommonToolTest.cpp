/*
 * Checks the helpers that classify paths and names, turn file errors into failure codes, format
 * sizes and dates, and clean up empty folders. The fixture writes a configuration for user 1 with
 * the sync root /r, and the path tests rely on that root. Tests that ask about parents or roles
 * build a small merge tree and make it ready first. The extension test changes the shared
 * controller and has to put its list back. The log test forks, since it redirects the standard
 * error of a whole process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/sync/engine/ControllerIntake.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQFileSharedProperty.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQCommonToolTree.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "tests/support/ReadyTree.h"
#include "platform/foundation/PropertyList.h"
#include "tests/app/core/KQCoreTestSupport.h"

// The lower layers reach the controller as the application wires it.
const bool kEngineIntakeInstalled = (installControllerAsSyncEngineIntake(), true);

using platform::Value;
namespace fs = std::filesystem;

namespace {

// A per-user file whose sync root is /r.
class KQCommonToolTest : public InTempHome {
protected:
    // The steps build on each other: the temporary home, then the user number, then the folder,
    // and last the configuration that names /r as root.
    void SetUp() override {
        InTempHome::SetUp();
        KQPreferences::setUserIDNum(std::string("1"));
        fs::create_directories(KQPreferences::newPersonalLogDirectory());
        platform::PropertyList::writeFile(KQPreferences::userConfigPath(), Value(Value::Dictionary{{"_URLFormat", Value("/r")}}));
    }
};

// The same number means different things in the two domains, so the rows below always name the
// domain with the code.
platform::Error cocoa(int64_t code) { return platform::Error(platform::Error::kCocoaDomain, code); }
platform::Error posix(int64_t code) { return platform::Error(platform::Error::kPOSIXDomain, code); }

}  // namespace

TEST_F(KQCommonToolTest, RootKindOfAPath) {
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> prefix;
        // The kind is decided by the first component below the prefix, matched whole: "My
        // Drive.localized2" is unknown. A trailing "/" on the path and on the prefix does no harm.
        KQSyncTarget target;
    } cases[] = {
        {"/r/Shared folder.localized", "/r", kKQSyncTargetShare},
        {"/r/Shared folder.localized/", "/r/", kKQSyncTargetShare},
        {"/r/Shared folder.localizedX/a", "/r", kKQSyncTargetUnknown},
        {"/r/My Drive.localized/a/b", "/r", kKQSyncTargetPersonal},
        {"/r/My Drive.localized2", "/r", kKQSyncTargetUnknown},
        {"/r/Group Folder.localized/team/doc", "/r", kKQSyncTargetGroup},
        {"/r/Shared Drive.localized/x", "/r", kKQSyncTargetPublic},
        {"/other/My Drive.localized/a", "/r", kKQSyncTargetUnknown},
        {"", "/r", kKQSyncTargetUnknown},
        {std::nullopt, "/r", kKQSyncTargetUnknown},
        {"/r/My Drive.localized", std::nullopt, kKQSyncTargetUnknown},
    };
    // A path outside the prefix, an empty path and a missing path or prefix all give the unknown
    // kind.
    for (const auto& c : cases) {
        EXPECT_EQ(KQCommonTool::judgeTypeFolder(c.path, c.prefix), c.target) << c.path.value_or("(none)");
    }
    EXPECT_EQ(KQCommonTool::getRootSelectPath(0), "/My Drive.localized");
    EXPECT_EQ(KQCommonTool::getRootSelectPath(1), "/Shared folder.localized");
    EXPECT_EQ(KQCommonTool::getRootSelectPath(2), "/Group Folder.localized");
    EXPECT_EQ(KQCommonTool::getRootSelectPath(3), "/Shared Drive.localized");
    // Indexes 0 to 3 name the four root folders; the next one up falls back to "/".
    EXPECT_EQ(KQCommonTool::getRootSelectPath(4), "/");
}

TEST_F(KQCommonToolTest, RootRelativePathsAndTheFirstLayer) {
    EXPECT_EQ(KQCommonTool::syncTruePathWithLocalPath("/r/My Drive.localized/a"), "/My Drive.localized/a");
    // A path outside the root comes back unchanged.
    EXPECT_EQ(KQCommonTool::syncTruePathWithLocalPath("/x/a"), "/x/a");
    // The shared, group and public forms cut the root folder's own name as well, so the result
    // starts at the item below it.
    EXPECT_EQ(KQCommonTool::syncSharedTruePathWithLocalPath("/r/Shared folder.localized/T@1.localized"), "/T@1.localized");
    EXPECT_EQ(KQCommonTool::syncGroupTruePathWithLocalPath("/r/Group Folder.localized/g/d"), "/g/d");
    EXPECT_EQ(KQCommonTool::syncPublicTruePathWithLocalPath("/r/Shared Drive.localized/p"), "/p");

    struct Case {
        const char* path;
        // The same numbering as for the root folders above: 1 shared, 2 group, 3 public. With 0 or
        // 4 the answer is false even for a direct child.
        int64_t target;
        bool firstLayer;
    } cases[] = {
        {"/r/Group Folder.localized/team", 2, true},
        {"/r/Group Folder.localized/team/doc", 2, false},
        {"/r/Group Folder.localized/", 2, false},
        {"/r/Shared folder.localized/T@1.localized", 1, true},
        {"/r/Shared Drive.localized/p", 3, true},
        {"/r/My Drive.localized/a", 0, false},
        {"/r/Group Folder.localized/team", 4, false},
    };
    // First layer means exactly one name below the root folder: "team" is, "team/doc" and an empty
    // name after the "/" are not.
    for (const auto& c : cases) {
        EXPECT_EQ(KQCommonTool::isUnderRootFolderFirstLayer(std::string(c.path), std::string("/r"), c.target), c.firstLayer)
            << c.path;
    }
    EXPECT_FALSE(KQCommonTool::isUnderRootFolderFirstLayer(std::nullopt, std::string("/r"), 2));
    // A root path ending in "/" doubles the separator, so nothing is under it.
    EXPECT_FALSE(KQCommonTool::isUnderRootFolderFirstLayer(std::string("/r/Group Folder.localized/team"),
                                                           std::string("/r/"), 2));

    struct Layer {
        const char* path;
        bool yes;
    } layers[] = {{"/p/name", true}, {"/p/", false}, {"/p/name/", false}, {"/p//name", false},
                  {"/p/a/b", false}, {"/q/name", false}, {"/p/a/p/b", false}};
    // One non-empty name must follow the prefix, with no further "/". In "/p/a/p/b" the prefix
    // comes up a second time, and cutting there instead would wrongly leave just "b".
    for (const auto& l : layers) EXPECT_EQ(KQCommonTool::isFirstLayerUnderPath(l.path, "/p/"), l.yes) << l.path;
}

TEST_F(KQCommonToolTest, IgnoredHiddenAndRefusedNames) {
    struct Ignore {
        const char* path;
        bool ignored;
    } ignores[] = {
        {"/r/My Drive.localized/a/.DS_Store", true},
        {"/r/My Drive.localized/a/Icon\r", true},
        {"/x/KQDrive.localized", true},
        {"/r/My Drive.localized/.localized/en.strings", true},
        {"/r/My Drive.localized", false},
        {"/r/My Drive.localized/a/Icon", false},
        {"/r/My Drive.localized/a/.DS_Store2", false},
        // The root's text deeper down is not cut out of the path.
        {"/r/My Drive.localized/r/.localized/en.strings", true},
    };
    // Names match whole, so ".DS_Store2" and "Icon" without its carriage return are kept. Anything
    // below a ".localized" folder is ignored, while a folder whose name merely ends in
    // ".localized" is not.
    for (const auto& c : ignores) EXPECT_EQ(KQCommonTool::isIgnoreSyncFile(c.path), c.ignored) << c.path;
    EXPECT_FALSE(KQCommonTool::isSpecialHiddenFile(std::nullopt));
    // This test also holds outside the sync root.
    EXPECT_TRUE(KQCommonTool::isSpecialHiddenFile(std::string("/elsewhere/.localized/x")));

    EXPECT_TRUE(KQCommonTool::isSpecialName(".DS_Store"));
    EXPECT_TRUE(KQCommonTool::isSpecialName(".localized"));
    // The comparison is case-sensitive.
    EXPECT_FALSE(KQCommonTool::isSpecialName(".Localized"));

    for (const char* name : {"a:b", "a\\b", "a|b", "a*b", "a/b", "a<b", "a>b", "a\"b", "a?b"}) {
        EXPECT_TRUE(KQCommonTool::hasSpecialLetters(name)) << name;
    }
    // The full-width question mark and colon look like refused characters but are allowed, as are
    // accented letters, kana and an empty name.
    for (const char* name : {"a-b_c.txt", "r\u00e9sum\u00e9 \u30d5\u30a1\u30a4\u30eb.txt", "a\uff1fb\uff1a", ""})
        EXPECT_FALSE(KQCommonTool::hasSpecialLetters(name)) << name;

    struct Temp {
        const char* name;
        bool temporary;
    } temps[] = {{"~$report.docx", true}, {"report.docx.sb-1a2B3c", true}, {"0A1B2C3D", false},
                 {"/0A1B2C3D", true}, {"report~$.docx", false}, {"report.sb-", false},
                 // Linux editors and save mechanisms
                 {"notes.txt~", true}, {"~", false}, {"a~b.txt", false}, {".goutputstream-K3X1Z2", true},
                 {".goutputstream-", false}, {".#notes.txt", true}, {"#notes.txt#", true}, {"#", false},
                 {"##", false}, {"issue#1.txt", false}, {".~lock.report.odt#", true}, {".notes.txt.swp", true},
                 {"notes.txt.swp", true}, {".notes.txt.swo", true}, {"notes.swo", false}, {".notes.txt.swx", true},
                 {"notes.txt.kate-swp", true}, {"swp", false}, {".swp", false}};
    // Each pattern is tied to its place. "~$" counts only at the start, and ".sb-" and
    // ".goutputstream-" need something after them. "##" is too short for the form between two "#".
    // A ".swo" ending counts for a hidden name only, but "notes.txt.swp" is temporary without the
    // dot. Eight hexadecimal digits count only with a "/" before them.
    for (const auto& t : temps) EXPECT_EQ(KQCommonTool::regexSpecialRule(std::string(t.name)), t.temporary) << t.name;
    EXPECT_FALSE(KQCommonTool::regexSpecialRule(std::nullopt));
}

TEST_F(KQCommonToolTest, ExtensionsTheAdministratorForbids) {
    auto& controller = KQCoreSyncController::sharedInstance();
    // The controller is shared by the whole test program, so the list is cleared before the test
    // and again at its end. With no list nothing is forbidden.
    controller.setAdminFilterList(std::nullopt);
    EXPECT_FALSE(KQCommonToolTree::isFileForbidByServer("/x/SETUP.EXE"));
    controller.setAdminFilterList(std::vector<std::string>{"exe"});
    // The file's extension is lowered before it is looked up, so "EXE" matches the entry "exe".
    EXPECT_TRUE(KQCommonToolTree::isFileForbidByServer("/x/SETUP.EXE"));
    EXPECT_TRUE(KQCommonToolTree::isFileForbidByServer("setup.exe"));
    // Only the last extension counts, and in the next check a name that ends in "exe" without a
    // dot has none.
    EXPECT_FALSE(KQCommonToolTree::isFileForbidByServer("/x/setup.exe.txt"));
    EXPECT_FALSE(KQCommonToolTree::isFileForbidByServer("/x/setupexe"));
    controller.setAdminFilterList(std::vector<std::string>{"EXE"});
    // The entries themselves are not lowered: an entry "EXE" is compared with "exe" and matches
    // neither spelling of the file.
    EXPECT_FALSE(KQCommonToolTree::isFileForbidByServer("/x/SETUP.EXE"));
    EXPECT_FALSE(KQCommonToolTree::isFileForbidByServer("/x/setup.exe"));
    controller.setAdminFilterList(std::nullopt);
}

TEST_F(KQCommonToolTest, FailureCodesOfFileErrors) {
    // 400 units is the longest path accepted: "/" and 399 letters fit, and one letter more is too
    // long.
    std::string p400 = "/" + std::string(399, 'a');
    std::string p401 = "/" + std::string(400, 'a');
    // Too long even without its last name: the parent alone has 401 units.
    std::string longParent = "/" + std::string(400, 'b') + "/f";
    // Length counts UTF-16 units: 200 two-unit characters make 400.
    std::string wide400;
    // Each character takes four bytes, so the text has 800 bytes but 400 units. Counting bytes
    // would report 17 for it instead of 23.
    for (int i = 0; i < 200; ++i) wide400 += "\xF0\x9F\x98\x80";
    struct Case {
        std::optional<platform::Error> error;
        std::optional<std::string> dest;
        // The code depends on the error and often on the destination. Cocoa 514 gives 17 for a
        // path over 400 units and 23 otherwise, but 513 stays 25 even for the long path. For
        // ENAMETOOLONG the name decides: 34 for a refused character, 44 for a special name, and 18
        // for others or with no destination.
        KQSyncFailCode code;
    } cases[] = {
        {std::nullopt, std::nullopt, 0},
        {cocoa(514), p401, 17},
        {cocoa(514), p400, 23},
        {cocoa(514), wide400, 23},
        {cocoa(514), std::nullopt, 23},
        {cocoa(513), p401, 25},
        {cocoa(512), p401, 17},
        {cocoa(512), p400, 1},
        {cocoa(640), std::nullopt, 35},
        {cocoa(4), std::nullopt, 1},
        {posix(ENAMETOOLONG), std::string("/x/a:b"), 34},
        {posix(ENAMETOOLONG), std::string("/x/.localized"), 44},
        {posix(ENAMETOOLONG), std::string("/x/short"), 18},
        {posix(ENAMETOOLONG), std::nullopt, 18},
        {posix(EACCES), longParent, 17},
        {posix(EACCES), std::string("/x/short"), 1},
        {platform::Error(platform::Error::kURLDomain, -1001), std::string("/x"), 1},
    };
    for (const auto& c : cases) {
        // A row without an error is passed as a null pointer, and the expected code for it is 0.
        const platform::Error* e = c.error ? &*c.error : nullptr;
        EXPECT_EQ(KQCommonTool::getFailCodeByError(e, c.dest), c.code)
            << (e ? e->description() : "nil") << " " << c.dest.value_or("(none)").size();
    }
}

TEST_F(KQCommonToolTest, SizeAndDateTexts) {
    // The factor 1024LL makes the products 64-bit; in plain int the terabyte row would overflow.
    struct Size {
        int64_t bytes;
        const char* binary;
    } sizes[] = {{-1, "0.00KB"},
                 {0, "0.00KB"},
                 {1536, "1.50KB"},
                 {1048576, "1.00MB"},
                 {1024LL * 1024 * 1024, "1.00GB"},
                 {1024LL * 1024 * 1024 * 1024, "1.00TB"},
                 {1024LL * 1024 * 1024 * 1024 * 1024, "1024.00TB"}};
    // The units step by 1024, so 1536 bytes are 1.50KB. A negative size shows as zero, and TB is
    // the last unit, so 1024 TB stays in TB.
    for (const auto& s : sizes) EXPECT_EQ(KQCommonTool::sizeToString(s.bytes), s.binary) << s.bytes;

    struct Disk {
        int64_t bytes;
        const char* decimal;
    } disks[] = {{1000000, "1000.00KB"}, {1000001, "1.00MB"}, {999999, "1000.00KB"}, {-5000, "-5.00KB"},
                 {2500000000LL, "2.50GB"}};
    // Here the units step by 1000, and only above the limit: 1000000 is still 1000.00KB and
    // 1000001 is 1.00MB. 999999 is 999.999 KB and rounds to the same text as the limit. A negative
    // number keeps its sign, unlike in the binary form.
    for (const auto& d : disks) EXPECT_EQ(KQCommonTool::diskSizeToString(d.bytes), d.decimal) << d.bytes;

    auto date = KQCommonTool::stringToDate(std::string("2024.03.05 07:08:09"));
    ASSERT_TRUE(date);
    // Going to a date and back keeps the expectation free of the machine's time zone.
    EXPECT_EQ(KQCommonTool::dateToString(date), "2024.03.05 07:08:09");
    // A text in another layout gives no date at all, and the same goes for an empty one.
    EXPECT_FALSE(KQCommonTool::stringToDate(std::string("2024-03-05")));
    EXPECT_FALSE(KQCommonTool::stringToDate(std::string("")));
    EXPECT_EQ(KQCommonTool::dateToString(std::nullopt), "");

    EXPECT_EQ(KQCommonTool::getValidString(Value("x")), "x");
    // A value of another type is not converted: the number 3 gives an empty text and not "3".
    EXPECT_EQ(KQCommonTool::getValidString(Value(3)), "");
    EXPECT_EQ(KQCommonTool::getValidString(Value()), "");
}

TEST_F(KQCommonToolTest, UserAgentTexts) {
    // With fixed version, system and model the whole text can be compared.
    EXPECT_EQ(std::string(KQCommonTool::kDriveUserAgentProduct) + "/" +
                  KQCommonTool::userAgentSuffix("3.5.0.120", "13.4.1", "MacBookPro18,3"),
              "ZeltaPlexoDrive-PLEXO/3.5.0.120 (OSX 13.4.1; MacBookPro18,3)");
    std::string agent = KQCommonTool::userAgent();
    // The version, system and model differ between machines, so only the fixed pieces are checked
    // from here on.
    EXPECT_EQ(agent.rfind("ZeltaPlexoDrive-PLEXO/", 0), 0u) << agent;
    EXPECT_NE(agent.find(" (OSX "), std::string::npos);
    EXPECT_EQ(KQCommonTool::adminUserAgent().rfind("PlexoMobile_Drive_ZeltaPlexo/", 0), 0u);
}

TEST_F(KQCommonToolTest, EmptyFoldersAreRemovedToTheTrash) {
    auto dir = home().root() / "work";
    fs::create_directories(dir / "only-markers");
    // Opening the stream is enough to create an empty file.
    std::ofstream(dir / "only-markers/.DS_Store");
    std::ofstream(dir / "only-markers/Icon\r");
    fs::create_directories(dir / "with-file");
    std::ofstream(dir / "with-file/.DS_Store");
    std::ofstream(dir / "with-file/a.txt");
    fs::create_directories(dir / "empty");

    // The two marker files do not count as content, so this folder is as empty as one with nothing
    // in it.
    EXPECT_TRUE(KQCommonTool::isEmptyFolder((dir / "only-markers").string()));
    EXPECT_TRUE(KQCommonTool::isEmptyFolder((dir / "empty").string()));
    EXPECT_FALSE(KQCommonTool::isEmptyFolder((dir / "with-file").string()));
    // A file and a missing path are not empty folders, so the answer is false for both.
    EXPECT_FALSE(KQCommonTool::isEmptyFolder((dir / "with-file/a.txt").string()));
    EXPECT_FALSE(KQCommonTool::isEmptyFolder((dir / "missing").string()));

    KQCommonTool::deleteParentFolderWhenChildNone((dir / "only-markers").string());
    KQCommonTool::deleteParentFolderWhenChildNone((dir / "with-file").string());
    EXPECT_FALSE(fs::exists(dir / "only-markers"));
    // The folder is moved to the trash and not erased, markers included, so it can still be
    // recovered.
    EXPECT_TRUE(fs::exists(home().dataHome() / "Trash/files/only-markers"));
    EXPECT_TRUE(fs::exists(dir / "with-file"));
}

TEST_F(KQCommonToolTest, TreeTestsWalkUpTheParents) {
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath("/r");
    auto share = std::make_shared<KQMergeFolder>();
    share->setName("Shared folder.localized");
    auto mine = std::make_shared<KQMergeFolder>();
    mine->setName("Mine@1.localized");
    mine->setIsMySharedRootFolder(true);
    auto extension = std::make_shared<KQMergeExtension>();
    const nlohmann::json rootShare = {{"isRoot", true}};
    const auto rootProperty = KQFileSharedProperty::sharePropertyMemberShare(&rootShare, nullptr);
    extension->loadShareTypeWithProperty(&rootProperty);  // a root member share sets the flag
    extension->setPlexoUserRole("M");
    mine->setExtension(extension);
    auto sub = std::make_shared<KQMergeFolder>();
    sub->setName("sub");
    auto file = std::make_shared<KQMergeFile>();
    file->setName("doc.txt");
    root->addSubItem(share);
    share->addSubItem(mine);
    mine->addSubItem(sub);
    sub->addSubItem(file);
    auto plain = std::make_shared<KQMergeFolder>();
    plain->setName("plain");
    root->addSubItem(plain);
    // A named local, so it lasts to the end of the test; the path questions below are answered
    // from this tree.
    plexo::test::ScopedReadyTree tree("/r", root);

    EXPECT_TRUE(KQCommonToolTree::parentRootFolderIsShareWithPath("/r/Shared folder.localized/Mine@1.localized/sub/doc.txt"));
    // The item "x" is not in the tree, but its parent is, and that is enough to start the walk.
    EXPECT_TRUE(KQCommonToolTree::parentRootFolderIsShareWithPath("/r/Shared folder.localized/Mine@1.localized/x"));
    EXPECT_FALSE(KQCommonToolTree::parentRootFolderIsShareWithPath("/r/plain/x"));
    // The walk stops at the first parent the tree does not hold.
    EXPECT_FALSE(KQCommonToolTree::parentRootFolderIsShareWithPath("/r/plain/missing/x"));
    EXPECT_FALSE(KQCommonToolTree::parentRootFolderIsShareWithPath("/"));

    // The file has no extension of its own; the permission is found two levels up.
    EXPECT_TRUE(KQCommonToolTree::selfOrparentRootFolderIsSetPermission(file));
    EXPECT_FALSE(KQCommonToolTree::selfOrparentRootFolderIsSetPermission(plain));
    EXPECT_EQ(KQCommonToolTree::userRoleForPublicFolderNode(file), "M");
    // No folder above "plain" has a role, so the result is no value and not an empty text.
    EXPECT_FALSE(KQCommonToolTree::userRoleForPublicFolderNode(plain));
}

TEST_F(KQCommonToolTest, StandardErrorGoesToTheDocumentsFolder) {
    auto log = home().home() / "Documents/kqDrive-sync/kqDrive-sync.log";
    // Redirecting standard error affects the whole process, so a child does it and the test
    // program keeps its own output.
    pid_t child = fork();
    if (child == 0) {
        KQCommonTool::redirectLogToDocumentFolder();
        std::fputs("to the file\n", stderr);
        // _exit does not flush the C streams, so text still in a buffer would be lost without
        // this.
        std::fflush(stderr);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // The line is only sure to be in the file once the child has ended.
    waitpid(child, &status, 0);
    std::ifstream in(log);
    std::string line;
    // If the log file is missing the read fails and the line stays empty, so the comparison
    // reports it.
    std::getline(in, line);
    EXPECT_EQ(line, "to the file");
}
