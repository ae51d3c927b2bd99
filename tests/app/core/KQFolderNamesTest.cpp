// Display-name files of group, public and shared folders and the per-user name tables, on real
// folders of a temporary sync root.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "platform/foundation/PropertyList.h"
#include "platform/fs/FileManager.h"
#include "platform/text/Normalization.h"
#include "tests/app/core/KQCoreTestSupport.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

// Prepares user number 1 with a sync root named PlexoDrive in the temporary home. The display
// names that KQCommonTool looks up come from the two maps, so a test makes a name known by adding
// it to groups or shares, and a name left out counts as unknown.
class KQFolderNamesTest : public InTempHome {
protected:
    void SetUp() override {
        InTempHome::SetUp();
        // The user number is set before the log directory and the config path are asked for, so
        // that both are worked out for this user.
        KQPreferences::setUserIDNum(std::string("1"));
        fs::create_directories(KQPreferences::newPersonalLogDirectory());
        root = (home().home() / "PlexoDrive").string();
        platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                          Value(Value::Dictionary{{"_URLFormat", Value(root)}}));
        // The lookup captures the fixture and searches the map at each call, so a test can add a
        // name between two calls and see the difference.
        KQCommonTool::setGroupNameLookup([this](const std::string& n) -> std::optional<std::string> {
            auto it = groups.find(n);
            return it == groups.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
        KQCommonTool::setShareNameLookup([this](const std::string& n) -> std::optional<std::string> {
            auto it = shares.find(n);
            return it == shares.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
    }
    // The lookups are kept outside the fixture and hold its address. They are cleared here, before
    // the object is destroyed, so that no later test calls into freed memory.
    void TearDown() override {
        KQCommonTool::setGroupNameLookup(nullptr);
        KQCommonTool::setShareNameLookup(nullptr);
        InTempHome::TearDown();
    }
    // Creates the folder with its parents and returns the path, so that a test can do both in one
    // line.
    std::string made(const std::string& path) {
        fs::create_directories(path);
        return path;
    }
    // Returns the raw bytes of the display-name file, because the tests compare the written line
    // exactly, including its Unicode form.
    std::optional<std::string> names(const std::string& folder) {
        return platform::FileManager::contents(folder + "/.localized/en.strings");
    }
    std::string groupRoot() const { return root + "/" + KQCommonDef::kGroupRootName; }
    std::string shareRoot() const { return root + "/" + KQCommonDef::kShareRootName; }
    std::string root;
    std::map<std::string, std::string> groups, shares;
};

}  // namespace

TEST_F(KQFolderNamesTest, GroupPublicAndSharedFoldersGetOneDecomposedLine) {
    // The lookup key is the full folder name with its ending, while the key in the written file is
    // without it: Sales12345.localized is looked up and "Sales12345"="Sales"; is written.
    groups["Sales12345.localized"] = "Sales";
    groups["Caf\xC3\xA9" "7.localized"] = "Caf\xC3\xA9";
    groups["Docs9.localized"] = "Docs";
    shares["Plans@3kF9a1B.localized"] = "Plans";

    const std::string sales = made(groupRoot() + "/Sales12345.localized");
    EXPECT_TRUE(KQCommonTool::createGroupLocalConfigFile(sales));
    EXPECT_EQ(names(sales), "\"Sales12345\"=\"Sales\";");

    const std::string cafe = made(groupRoot() + "/Caf\xC3\xA9" "7.localized");
    EXPECT_TRUE(KQCommonTool::createGroupLocalConfigFile(cafe));
    // The lookup name and the display name use the composed letter (C3 A9), but the file has e
    // followed by the combining accent (CC 81) on both sides of the equals sign.
    EXPECT_EQ(names(cafe), "\"Cafe\xCC\x81" "7\"=\"Cafe\xCC\x81\";");

    const std::string docs = made(root + "/" + KQCommonDef::kPublicRootName + "/Docs9.localized");
    EXPECT_TRUE(KQCommonTool::createPublicLocalConfigFile(docs));
    EXPECT_EQ(names(docs), "\"Docs9\"=\"Docs\";");
    EXPECT_FALSE(KQCommonTool::createGroupLocalConfigFile(docs));  // not under the group root

    // The shared root is found in decomposed form too.
    const std::string plans = made(shareRoot() + "/Plans@3kF9a1B.localized");
    EXPECT_TRUE(KQCommonTool::createShareLocalConfigFile(platform::Normalization::nfd(plans)));
    // The written key keeps the part after the @; only the ending is removed.
    EXPECT_EQ(names(plans), "\"Plans@3kF9a1B\"=\"Plans\";");

    // A name without the ending is its own key.
    groups["Plain1"] = "Plain";
    const std::string plain = made(groupRoot() + "/Plain1");
    EXPECT_TRUE(KQCommonTool::createGroupLocalConfigFile(plain));
    EXPECT_EQ(names(plain), "\"Plain1\"=\"Plain\";");
}

TEST_F(KQFolderNamesTest, DisplayNamesEscapeQuotesBackslashesAndLineEnds) {
    // The text has one of each special character: quote, backslash, line feed and carriage return.
    // Each becomes a backslash and one character, so the entry stays on one line and a quote in
    // the name does not end the string early.
    EXPECT_EQ(KQCommonTool::displayNameLine("k", "a\"b\\c\nd\re"), "\"k\"=\"a\\\"b\\\\c\\nd\\re\";");
    shares["Q@1.localized"] = "say \"hi\"\n";
    const std::string q = made(shareRoot() + "/Q@1.localized");
    EXPECT_TRUE(KQCommonTool::createShareLocalConfigFile(q));
    EXPECT_EQ(names(q), "\"Q@1\"=\"say \\\"hi\\\"\\n\";");
}

TEST_F(KQFolderNamesTest, OnlyFoldersDirectlyInsideTheRootWithARealMarker) {
    // The name is known from the start, so the refusals below come from the place or the marker
    // and not from a failed lookup.
    groups["Sales12345.localized"] = "Sales";
    CapturedLog log;
    const std::string deep = made(groupRoot() + "/Sales12345.localized/Q1");
    EXPECT_FALSE(KQCommonTool::createGroupLocalConfigFile(deep));
    // A refused folder is left untouched: not even the marker folder is created.
    EXPECT_FALSE(fs::exists(deep + "/.localized"));
    // A trailing slash is not trimmed; the path is refused although the folder itself would
    // qualify.
    EXPECT_FALSE(KQCommonTool::createGroupLocalConfigFile(groupRoot() + "/Sales12345.localized/"));
    EXPECT_FALSE(KQCommonTool::createLocalSpecialConfigFile(std::nullopt, groupRoot()));
    EXPECT_FALSE(KQCommonTool::createLocalSpecialConfigFile(root + "/elsewhere/x", groupRoot()));

    // A file where the marker folder belongs.
    const std::string sales = made(groupRoot() + "/Sales12345.localized");
    ASSERT_TRUE(platform::FileManager::createFile(sales + "/.localized"));
    EXPECT_FALSE(KQCommonTool::createGroupLocalConfigFile(sales));
    EXPECT_TRUE(log.contains("build tree", "file exist but should be folder: " + sales));

    // A marker that is a link to a folder elsewhere is not written through.
    const std::string outside = made((home().root() / "outside").string());
    const std::string linked = made(groupRoot() + "/Linked2.localized");
    // With a known name, the link is the one thing left that can stop the write.
    groups["Linked2.localized"] = "Linked";
    fs::create_directory_symlink(outside, linked + "/.localized");
    EXPECT_FALSE(KQCommonTool::createGroupLocalConfigFile(linked));
    // The return value alone would not show a write that went through the link, so the target
    // folder is checked too.
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(KQFolderNamesTest, AnOldFileIsReplacedOnlyWhenANameIsKnown) {
    const std::string sales = made(groupRoot() + "/Sales12345.localized");
    fs::create_directories(sales + "/.localized");
    ASSERT_TRUE(platform::FileManager::writeAtomically(sales + "/.localized/en.strings", "\"Sales12345\"=\"Old\";"));
    CapturedLog log;
    // No name is known yet, so the call fails and must leave the old line in place instead of
    // emptying the file.
    EXPECT_FALSE(KQCommonTool::createGroupLocalConfigFile(sales));
    EXPECT_EQ(names(sales), "\"Sales12345\"=\"Old\";");
    groups["Sales12345.localized"] = "Sales";
    EXPECT_TRUE(KQCommonTool::createGroupLocalConfigFile(sales));
    EXPECT_EQ(names(sales), "\"Sales12345\"=\"Sales\";");

    const std::string unknown = made(shareRoot() + "/Gone@9.localized");
    EXPECT_FALSE(KQCommonTool::createShareLocalConfigFile(unknown));
    // The log line gives the folder name in both forms, with the ending as fullName and without it
    // as shareNameAndNo.
    EXPECT_TRUE(log.contains("file migration", "path:" + unknown + "/.localized/en.strings fullName:Gone@9.localized "
                                               "shareNameAndNo:Gone@9"));
}

TEST_F(KQFolderNamesTest, NameTablesArePrettyJSONWrittenWhole) {
    // Asking for the path also creates the file, which is why it exists below before anything has
    // been written to it.
    const std::string group = KQCommonTool::groupConfig();
    EXPECT_EQ(group, KQCommonTool::groupConfig());
    EXPECT_TRUE(fs::exists(group));
    EXPECT_EQ(fs::path(group).filename(), "GroupConfig.txt");
    EXPECT_EQ(fs::path(KQCommonTool::shareConfig()).filename(), "ShareConfig.txt");
    EXPECT_FALSE(KQCommonTool::loadGroupConfig());  // empty file: no table

    // A missing table is refused, whereas an empty object is a valid table and is written as {}.
    EXPECT_FALSE(KQCommonTool::writeGroupConfigTofile(std::nullopt));
    EXPECT_TRUE(KQCommonTool::writeGroupConfigTofile(nlohmann::json::object()));
    EXPECT_EQ(platform::FileManager::contents(group), "{}");
    // In nlohmann::json a braced list whose elements are all pairs starting with a string becomes
    // an object, so this is a table keyed by 12345 and not an array.
    nlohmann::json table = {{"12345", {{"groupIdName", "Sales12345.localized"}, {"name", "Sales"}, {"groupFolderType", ""}}}};
    EXPECT_TRUE(KQCommonTool::writeGroupConfigTofile(table));
    // The file has to match dump(4) byte for byte. This works because the library keeps object
    // keys sorted, so the same table gives the same text.
    EXPECT_EQ(platform::FileManager::contents(group), table.dump(4));
    EXPECT_EQ(KQCommonTool::loadGroupConfig(), table);
    EXPECT_TRUE(KQCommonTool::writeShareConfigTofile(nlohmann::json{{"@1", {{"shareIdName", "x"}}}}));
    // A line break and four blanks before the key show that the share table is indented like the
    // group table.
    EXPECT_NE(platform::FileManager::contents(KQCommonTool::shareConfig())->find("\n    \"@1\""), std::string::npos);
}
