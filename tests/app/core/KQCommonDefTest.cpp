/*
 * Checks helpers for paths, disk sizes, account texts and help addresses, then version comparison
 * and the process list. Most cases are rows of a table run by one loop, with the input printed on
 * failure. The first group runs on a fixture over InTempHome, whose home() and defaults() supply
 * the folders and settings the expectations are built from. The process test works on the running
 * program itself and on a child it forks.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/core/KQCommonDef.h"
#include "app/core/KQPublicMethod.h"
#include "tests/app/core/KQCoreTestSupport.h"
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {
// Adds nothing to the base; it only gives these tests a suite name of their own.
class KQCommonDefTest : public InTempHome {};
}  // namespace

TEST_F(KQCommonDefTest, RelationOfTwoPaths) {
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> base;
        // Read from path towards base: Inside means that path lies below base, Contains that base
        // lies below path.
        KQPathRelation relation;
    } cases[] = {
        {"/A/b", "/a/B", kKQPathRelationSame},
        {"/a/b/c", "/a/b", kKQPathRelationInside},
        {"/a", "/a/b", kKQPathRelationContains},
        {"/a/bc", "/a/b", kKQPathRelationUnrelated},
        {"/a/b/", "/a/b", kKQPathRelationInside},  // differ only by the trailing "/"
        {"/a/b", "/a/b/", kKQPathRelationInside},
        {"/A/b/c", "/a/B/", kKQPathRelationInside},
        {"/a/", "/A/b", kKQPathRelationContains},
        {"", "/a", kKQPathRelationContains},  // an empty path counts as "/"
        {"", "", kKQPathRelationSame},
        {"/a b/c", "/a b", kKQPathRelationInside},
        {"/\xC3\x84/b", "/\xC3\xA4", kKQPathRelationInside},  // lower case beyond ASCII
        {"/x/Cafe\xCC\x81/f", "/x/Caf\xC3\xA9", kKQPathRelationInside},  // canonically equivalent
        {std::nullopt, "/a", kKQPathRelationUnrelated},
        {"/a", std::nullopt, kKQPathRelationUnrelated},
    };
    // Matching goes by whole components, so "/a/bc" is unrelated to "/a/b" although the text
    // begins alike. The relation is not symmetric for a trailing "/": whichever side has it, the
    // answer is Inside and not Same.
    for (const auto& c : cases) {
        EXPECT_EQ(KQCommonDef::comparePath(c.path, c.base), c.relation)
            << c.path.value_or("(none)") << " / " << c.base.value_or("(none)");
    }
}

TEST_F(KQCommonDefTest, FoldersThatMayNotBeTheSyncRoot) {
    // "/Applications2" is refused as well, so a match does not have to end at a component
    // boundary. The last entry is refused for a hidden folder inside a user's home.
    for (const char* special : {"/", "/Library/Foo", "/System", "/Applications2", "/Users/u/.hidden"}) {
        EXPECT_TRUE(KQCommonDef::isSpecialFolder(special)) << special;
    }
    EXPECT_TRUE(KQCommonDef::isSpecialFolder(KQCommonDef::getTrashDirectory() + "/files/x"));
    EXPECT_EQ(KQCommonDef::getTrashDirectory(), (home().dataHome() / "Trash").string());
    EXPECT_FALSE(KQCommonDef::isSpecialFolder("/Users/u/Documents"));
    EXPECT_FALSE(KQCommonDef::isSpecialFolder((home().home() / "Sync").string()));
    // Removable USB media are mounted where the sync root may not go.
    for (const auto& media : KQCommonDef::getListOfEjectableMedia()) {
        // With no removable medium mounted the list is empty and this check does not run.
        EXPECT_TRUE(KQCommonDef::isSpecialFolder(media + "/Sync"));
    }
    EXPECT_FALSE(KQCommonDef::isExistSyncUrlPath(std::nullopt));
    EXPECT_TRUE(KQCommonDef::isExistSyncUrlPath(home().home().string()));
    EXPECT_FALSE(KQCommonDef::isExistSyncUrlPath((home().home() / "missing").string()));
    EXPECT_EQ(KQCommonDef::getSyncDrivePath("/proc/self/status"), "/proc");
    // The mount point itself is answered with the file system above it: "/proc" gives "/", while a
    // file below it gives "/proc".
    EXPECT_EQ(KQCommonDef::getSyncDrivePath("/proc"), "/");
}

TEST_F(KQCommonDefTest, DiskAndFolderSizes) {
    EXPECT_GT(KQCommonDef::getLocalDiskSize(), 0);
    // Both figures come from the real disk, so only their order can be checked.
    EXPECT_GE(KQCommonDef::getLocalDiskSize(), KQCommonDef::getFreeDiskSpaceLeft());
    auto dir = home().root() / "sizes";
    fs::create_directories(dir / "a/b");
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before the size is taken.
    std::ofstream(dir / "one") << std::string(100, 'x');
    std::ofstream(dir / "a/b/two") << std::string(23, 'y');
    fs::create_symlink(dir / "one", dir / "link");
    // 100 + 23 bytes, the second file two folders down. The link adds nothing; following it would
    // give 223.
    EXPECT_EQ(KQCommonDef::getMacLocalFolderSize(dir.string()), 123);
    // A missing folder and an empty path count as size 0 and not as an error.
    EXPECT_EQ(KQCommonDef::getMacLocalFolderSize((dir / "missing").string()), 0);
    EXPECT_EQ(KQCommonDef::getMacLocalFolderSize(std::string("")), 0);
}

TEST_F(KQCommonDefTest, AccountTexts) {
    EXPECT_TRUE(KQCommonDef::accountContainBlank("a b"));
    EXPECT_FALSE(KQCommonDef::accountContainBlank("ab"));
    EXPECT_TRUE(KQCommonDef::isValidateEmail(std::string("amy@example.com")));
    EXPECT_FALSE(KQCommonDef::isValidateEmail(std::string("amy.example.com")));
    EXPECT_FALSE(KQCommonDef::isValidateEmail(std::string("a/my@example.com")));
    EXPECT_FALSE(KQCommonDef::isValidateEmail(std::string("a\\my@example.com")));
    EXPECT_FALSE(KQCommonDef::isValidateEmail(std::nullopt));
    // The limit is 90 characters in all: "@" and 89 letters pass, one letter more fails. Nothing
    // is required before the "@".
    EXPECT_TRUE(KQCommonDef::isValidateEmail("@" + std::string(89, 'a')));
    EXPECT_FALSE(KQCommonDef::isValidateEmail("@" + std::string(90, 'a')));
}

TEST_F(KQCommonDefTest, HelpPagesByLanguage) {
    using Page = KQCommonDef::HelpPage;
    // Both hosts are read from the settings, so fixed names here make the whole address
    // predictable.
    defaults().setString(KQCommonDef::kHelpSiteHostKey, "help.test");
    defaults().setString(KQCommonDef::kGuideSiteHostKey, "guide.test");
    struct Case {
        Page page;
        const char* language;
        const char* url;
    } cases[] = {
        {Page::HelpCenter, "ko_KR", "https://help.test/ko"},
        {Page::HelpCenter, "ja_JP", "https://guide.test/jp/"},
        {Page::HelpCenter, "en_US", "https://help.test/en"},
        {Page::SyncSetting, "ko_KR", "https://help.test/ko/use-guides/drive/explorer/sync/"},
        {Page::SyncSetting, "ja_JP", "https://guide.test/jp/drive/drive-guide/explorer/sync/"},
        {Page::SyncSetting, "zh_CN", "https://help.test/en/use-guides/drive/explorer/sync/"},
        {Page::SystemSetting, "ko_KR", "https://help.test/ko/use-guides/drive/explorer/install/"},
        {Page::SystemSetting, "ja_JP", "https://guide.test/jp/drive/drive-guide/explorer/install/"},
        {Page::SystemSetting, "en_US", "https://help.test/en/use-guides/drive/explorer/install/"},
    };
    // Japanese has its own host and path layout, under "jp" and not "ja". A language without pages
    // of its own, such as zh_CN, gets the English ones.
    for (const auto& c : cases) EXPECT_EQ(KQCommonDef::helpPageUrl(c.page, c.language), c.url) << c.language;
    // The language of the machine decides the rest of this address, so only the scheme is checked.
    EXPECT_EQ(KQCommonDef::getUrlHelpCenterByOSLanguage().rfind("https://", 0), 0u);
}

TEST(KQPublicMethod, VersionsAndNames) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {{"3.10.0", "3.9.2", 1}, {"3.9.2", "3.10.0", -1}, {"3.1A", "3.1a", 0}, {"1.0", "1.0", 0},
                 {"1.0", "1.0.1", -1}, {"2.01", "2.1", 0}, {"10", "9", 1}};
    // Components compare as numbers: 10 is above 9, though as text "10" sorts first, and "01"
    // equals "1". A version that runs out of components first is the lower one, and letter case
    // does not count.
    for (const auto& c : cases) EXPECT_EQ(KQPublicMethod::compareVersion(c.a, c.b), c.order) << c.a << " " << c.b;
    EXPECT_TRUE(KQPublicMethod::compareIsEqualWithSource("Team12.localized", "team12.LOCALIZED"));
    EXPECT_FALSE(KQPublicMethod::compareIsEqualWithSource("Team12.localized", "Team13.localized"));
}

TEST(KQPublicMethod, ProcessList) {
    auto self = KQPublicMethod::getProcessNameWithPid(getpid());
    // The name has to equal the file name of the running executable, which the kernel gives
    // through this link.
    EXPECT_EQ(self, fs::read_symlink("/proc/self/exe").filename().string());
    auto list = KQPublicMethod::runningProcesses();
    ASSERT_TRUE(list);
    bool found = false;
    for (const auto& p : *list) {
        EXPECT_FALSE(p.processName.empty());
        // The list holds process numbers as text, so the own number is converted before comparing.
        if (p.processID == std::to_string(getpid())) found = (p.processName == self);
    }
    EXPECT_TRUE(found);

    // A process that has ended has no name and is not listed.
    pid_t child = fork();
    // _exit leaves at once, without running the exit handlers and stream flushes the child
    // inherited from the test program.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    // Until it is waited for, an ended child stays in the process table as a zombie, so the checks
    // below need this call first.
    waitpid(child, &status, 0);
    EXPECT_EQ(KQPublicMethod::getProcessNameWithPid(child), "");
    // Held in a variable: the loop must not walk a list that died with its temporary.
    auto after = KQPublicMethod::runningProcesses();
    ASSERT_TRUE(after);
    for (const auto& p : *after) EXPECT_NE(p.processID, std::to_string(child));
}
