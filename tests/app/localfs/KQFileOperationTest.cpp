// Root folders and synced sub-roots made on a real temporary sync root: display-name folders,
// folder flags, the shared-root icon, and nothing written outside the root or through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/localfs/KQFileOperation.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "platform/foundation/PropertyList.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"
#include "tests/app/core/KQCoreTestSupport.h"
#include "tests/support/ScopedEnv.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

class KQFileOperationTest : public InTempHome {
protected:
    void SetUp() override {
        // Must run first, since the paths below are built from the temporary home.
        InTempHome::SetUp();
        KQPreferences::setUserIDNum(std::string("1"));
        fs::create_directories(KQPreferences::newPersonalLogDirectory());
        root = (home().home() / "PlexoDrive").string();
        platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                          Value(Value::Dictionary{{"_URLFormat", Value(root)}}));
        resources = home().root() / "resources";
        fs::create_directories(resources);
        // Each file contains its own language code, so a test can tell which source a copied file
        // came from. The names here are lower case, while the copies are expected as zh_CN and
        // zh_TW.
        for (const char* code : {"en", "zh_cn", "zh_tw", "ja"})  // "ko" missing: skipped
            std::ofstream(resources / (std::string(code) + ".strings")) << "\"My Drive\" = \"" << code << "\";";
        std::ofstream(resources / KQFileOperation::kSharedFolderIcon) << "icns";
        resourcesFolder = std::make_unique<plexo::test::ScopedEnv>("PLEXO_RESOURCES_DIR", resources.string());
        // Knows a single folder, by its full name with the suffix. Any other name gets no display
        // name, which the tests use for the unknown group Other1.
        KQCommonTool::setGroupNameLookup([](const std::string& n) -> std::optional<std::string> {
            if (n == "Sales12345.localized") return "Sales";
            return std::nullopt;
        });
    }
    void TearDown() override {
        // Undone in reverse: the environment variable and the process-wide lookup go before the
        // temporary home, so neither carries over into a later test.
        resourcesFolder.reset();
        KQCommonTool::setGroupNameLookup(nullptr);
        InTempHome::TearDown();
    }
    static bool folderFlag(const std::string& p) { return KQFileExtraTool::getSparsefileFlagForFolder(p); }
    static bool rootFlag(const std::string& p) { return KQFileExtraTool::getPlacefolderRootfolderFlag(p); }
    // Tells whether the attribute is there, not what it holds; the shared-folder test compares the
    // value separately.
    static bool hasIcon(const std::string& p) {
        return platform::ExtendedAttributes::get(p, kq_xattr::kCustomIcon).has_value();
    }
    std::string at(const std::string& rest) const { return root + "/" + rest; }
    std::string root;
    fs::path resources;
    std::unique_ptr<plexo::test::ScopedEnv> resourcesFolder;
};

}  // namespace

// Only the root exists at the start, so one call has to make both the group root and the group
// folder, each with its flags and display-name files.
TEST_F(KQFileOperationTest, AGroupFolderMakesItsRootFolderOnTheWay) {
    ASSERT_TRUE(fs::create_directories(root));
    const std::string groupRoot = at(KQCommonDef::kGroupRootName);
    const std::string sales = groupRoot + "/Sales12345.localized";
    EXPECT_TRUE(KQFileOperation::createDirectoryAndIcon(sales, root));

    EXPECT_TRUE(rootFlag(groupRoot));
    EXPECT_TRUE(folderFlag(groupRoot));
    EXPECT_FALSE(hasIcon(groupRoot));
    for (const char* name : {"en.strings", "zh_CN.strings", "zh_TW.strings", "ja.strings"})
        EXPECT_TRUE(fs::is_regular_file(groupRoot + "/.localized/" + name)) << name;
    EXPECT_FALSE(fs::exists(groupRoot + "/.localized/ko.strings"));
    // The content "zh_tw" shows that the copy was made from the lower-case source file.
    EXPECT_EQ(platform::FileManager::contents(groupRoot + "/.localized/zh_TW.strings"), "\"My Drive\" = \"zh_tw\";");

    EXPECT_TRUE(folderFlag(sales));
    EXPECT_TRUE(rootFlag(sales));  // its display-name file was written
    // The key is the folder name without its .localized suffix, and the value is what the lookup
    // returned.
    EXPECT_EQ(platform::FileManager::contents(sales + "/.localized/en.strings"), "\"Sales12345\"=\"Sales\";");

    // Again: nothing changes.
    fs::remove(groupRoot + "/.localized/ja.strings");
    EXPECT_TRUE(KQFileOperation::createDirectoryAndIcon(sales, root));
    EXPECT_FALSE(fs::exists(groupRoot + "/.localized/ja.strings"));
}

TEST_F(KQFileOperationTest, TheRootItselfTheSharedIconAndDeeperFolders) {
    // The root does not exist yet, and passing it as its own parent is valid: it is created and
    // treated as a root folder.
    EXPECT_TRUE(KQFileOperation::createDirectoryAndIcon(root, root));
    EXPECT_TRUE(rootFlag(root));
    EXPECT_TRUE(folderFlag(root));
    EXPECT_TRUE(fs::is_regular_file(root + "/.localized/en.strings"));

    const std::string shared = at(KQCommonDef::kShareRootName);
    EXPECT_TRUE(KQFileOperation::createDirectoryAndIcon(shared, root));
    EXPECT_TRUE(hasIcon(shared));
    // The attribute holds the path of the icon file, not its bytes.
    EXPECT_EQ(platform::ExtendedAttributes::get(shared, kq_xattr::kCustomIcon),
              (resources / KQFileOperation::kSharedFolderIcon).string());

    // Unknown sub-root, then a folder three levels down: folder flag only.
    const std::string deep = at(std::string(KQCommonDef::kGroupRootName) + "/Other1.localized/Q1");
    EXPECT_TRUE(KQFileOperation::createDirectoryAndIcon(deep, root));
    EXPECT_TRUE(folderFlag(deep));
    EXPECT_FALSE(rootFlag(deep));
    EXPECT_FALSE(fs::exists(deep + "/.localized"));
    // Other1 sits at the same depth as Sales12345, but the lookup has no name for it, so it gets
    // no root-folder flag.
    EXPECT_FALSE(rootFlag(at(std::string(KQCommonDef::kGroupRootName) + "/Other1.localized")));

    // A sub-root depth under the personal root gets no root-folder flag.
    const std::string personal = at(std::string(KQCommonDef::kPersonalRootName) + "/Sales12345.localized");
    EXPECT_TRUE(KQFileOperation::createDirectoryAndIcon(personal, root));
    EXPECT_FALSE(rootFlag(personal));
    EXPECT_TRUE(rootFlag(at(KQCommonDef::kPersonalRootName)));
}

// Each refused call must return false and also leave the disk untouched, so the tests look at the
// places where a stray folder would appear.
TEST_F(KQFileOperationTest, NothingOutsideTheRootOrThroughALink) {
    ASSERT_TRUE(fs::create_directories(root));
    const fs::path outside = home().root() / "outside";
    fs::create_directories(outside);
    // The link points to a real folder, so a plain recursive create would follow it and make X1 in
    // there.
    fs::create_directory_symlink(outside, at(KQCommonDef::kGroupRootName));
    EXPECT_FALSE(KQFileOperation::createDirectoryAndIcon(at(std::string(KQCommonDef::kGroupRootName) + "/X1"), root));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(KQFileOperation::createDirectoryAndIcon((outside / "y").string(), root));
    // This path begins with the root's text but resolves to a sibling of the root, so comparing
    // prefixes alone would let it through.
    EXPECT_FALSE(KQFileOperation::createDirectoryAndIcon(root + "/../escape", root));
    EXPECT_FALSE(fs::exists(home().home() / "escape"));
    EXPECT_FALSE(KQFileOperation::createDirectoryAndIcon(std::nullopt, root));
}

TEST_F(KQFileOperationTest, NamesSizesAndTheLocalizedRefresh) {
    // The columns are path, sub-root, top root. "/R" matches the root "/r", so the comparison
    // ignores case. G1 counts as a sub-root under the group folder but not under My Drive, and
    // /r/a/b/c is neither.
    struct Case {
        const char* path;
        bool sub;
        bool top;
    } cases[] = {{"/r", false, true},           {"/R", false, true},
                 {"/r/Group Folder.localized", false, true}, {"/r/Group Folder.localized/G1", true, false},
                 {"/r/My Drive.localized/G1", false, false}, {"/r/a/b/c", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(KQFileOperation::isMyDriveSpecialRootfolder(c.path, "/r"), c.top) << c.path;
        EXPECT_EQ(KQFileOperation::isMyDriveSpecialSubRootfolder(c.path, "/r"), c.sub) << c.path;
    }
    EXPECT_TRUE(KQFileOperation::isShareFolder("/r/Shared folder.localized"));
    EXPECT_TRUE(KQFileOperation::isPublicFolder("/r/Shared Drive.localized"));
    EXPECT_EQ(KQFileOperation::formatFileSize(1023), "1023B");
    // From 1024 up the number is padded to two digits, so one unit reads "01KB", while plain bytes
    // such as 1023 print as they are.
    EXPECT_EQ(KQFileOperation::formatFileSize(1024), "01KB");
    EXPECT_EQ(KQFileOperation::formatFileSize(1048576), "01MB");
    // Twelve times 1073741824 does not fit in 32 bits; the ull suffix keeps the product whole.
    EXPECT_EQ(KQFileOperation::formatFileSize(1073741824ull * 12), "12GB");
    EXPECT_FALSE(KQFileOperation::createDirectory(std::string()));

    ASSERT_TRUE(KQFileOperation::createDirectoryAndIcon(root, root));
    // A file that no resource provides: it shows that removal clears the whole folder, and that
    // the copy afterwards brings back just what the resources hold.
    std::ofstream(root + "/.localized/stale.strings") << "x";
    KQFileOperation::removeFolderLocalized(root);
    EXPECT_FALSE(fs::exists(root + "/.localized"));
    // The .localized folder is gone at this point, so the copy has to create it again before it
    // can write the files.
    KQFileOperation::copyFolderLocalized(root);
    EXPECT_TRUE(fs::is_regular_file(root + "/.localized/en.strings"));
    EXPECT_FALSE(fs::exists(root + "/.localized/stale.strings"));
}
