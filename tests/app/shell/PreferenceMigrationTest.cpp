/*
 * Tests the one-time copy of preferences from the former application's property list into the
 * current defaults. Each test starts with a known current user name and no migrated flag, may
 * write a former file, runs the migration and compares the defaults. The flag decides whether a
 * later launch tries again: it is set after a readable file, even an empty one, and stays unset
 * when the file is absent or cannot be read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/shell/KQMigrationController.h"
#include "app/log/KQLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/core/KQCoreTestSupport.h"
#include "tests/support/TempHome.h"

namespace {

using Dictionary = platform::Value::Dictionary;

class PreferenceMigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The standard defaults are one shared object, so keys left by an earlier test, above all
        // the migrated flag, would change the result of the next.
        for (const char* key : {"LastUsername", "DockHideEnabled", "Only", KQMigrationController::kMigratedKey})
            defaults().removeObject(key);
        defaults().setString("LastUsername", "now@example.com");
        defaults().synchronize();
    }
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
    static std::string former() {
        return KQMigrationController::getPrefencePath(KQMigrationController::kFormerBundleIdentifier);
    }
    static void writeFormer(const Dictionary& values) {
        std::filesystem::create_directories(std::filesystem::path(former()).parent_path());
        // A failed assertion in this helper ends only the helper, not the test that called it.
        ASSERT_TRUE(platform::PropertyList::writeFile(former(), platform::Value(values)));
    }
    static void migrate() {
        KQMigrationController::migrateUserDefaultsDataFromBundle(KQMigrationController::kFormerBundleIdentifier);
    }

    plexo::test::TempHome home;
    CapturedLog log;
    const std::string category = KQLogCategoryName(kKQLogCategoryFileMigration);
};

}  // namespace

TEST_F(PreferenceMigrationTest, TheFormerFileLiesInThePreferencesFolder) {
    EXPECT_EQ(former(), (home.configHome() / "com.vantorix.zeltaplexodrive.plist").string());
    EXPECT_FALSE(KQMigrationController::getPrefenceData(std::nullopt));
    EXPECT_FALSE(KQMigrationController::getPrefenceData(std::string("com.example.absent")));
}

TEST_F(PreferenceMigrationTest, WithoutAFormerFileNothingIsCopiedAndTheFlagStaysUnset) {
    migrate();
    // No bundle identifier is treated like an absent file: nothing is copied, flagged or logged.
    KQMigrationController::migrateUserDefaultsDataFromBundle(std::nullopt);
    EXPECT_EQ(defaults().stringForKey("LastUsername"), "now@example.com");
    // Asks for the object and not for the bool, as boolForKey() would also answer false for a flag
    // stored as false.
    EXPECT_FALSE(defaults().objectForKey(KQMigrationController::kMigratedKey));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PreferenceMigrationTest, EveryFormerKeyIsCopiedOnceAndTheFormerValuesWin) {
    // One value each of string, bool and integer, so the copy has to keep the types. LastUsername
    // also exists in the current defaults, which shows that the former value replaces it.
    writeFormer({{"LastUsername", platform::Value(std::string("old@example.com"))},
                 {"DockHideEnabled", platform::Value(true)},
                 {"Only", platform::Value(int64_t{7})}});
    migrate();
    EXPECT_EQ(defaults().stringForKey("LastUsername"), "old@example.com");
    EXPECT_TRUE(defaults().boolForKey("DockHideEnabled"));
    EXPECT_EQ(defaults().integerForKey("Only"), 7);
    EXPECT_TRUE(defaults().boolForKey(KQMigrationController::kMigratedKey));
    // Written to the current file, not only held in memory.
    auto stored = platform::PropertyList::readFile(defaults().filePath());
    // Stops here if the file could not be read or is no dictionary, as the next line looks a key
    // up in it.
    ASSERT_TRUE(stored && stored->dictionaryPtr());
    EXPECT_EQ((*stored)["LastUsername"].stringValue(), "old@example.com");
    // The former file stays as it was.
    EXPECT_TRUE(std::filesystem::exists(former()));

    // A later launch reads nothing.
    writeFormer({{"LastUsername", platform::Value(std::string("older@example.com"))}});
    defaults().setString("LastUsername", "now@example.com");
    migrate();
    EXPECT_EQ(defaults().stringForKey("LastUsername"), "now@example.com");
}

TEST_F(PreferenceMigrationTest, AnEmptyFormerFileOnlySetsTheFlag) {
    // Writes a valid property list with an empty dictionary. That is a successful read, unlike the
    // file of zero bytes in the next test.
    writeFormer({});
    migrate();
    EXPECT_TRUE(defaults().boolForKey(KQMigrationController::kMigratedKey));
    EXPECT_EQ(defaults().stringForKey("LastUsername"), "now@example.com");
}

TEST_F(PreferenceMigrationTest, AFormerFileThatIsNoPropertyListIsTriedAgainAtEveryLaunch) {
    std::filesystem::create_directories(home.configHome());
    for (const char* content : {"not a property list", ""}) {
        // Opening the stream truncates the file, so the second round really leaves it empty.
        std::ofstream(former()) << content;
        migrate();
        EXPECT_FALSE(defaults().objectForKey(KQMigrationController::kMigratedKey)) << content;
        EXPECT_EQ(defaults().stringForKey("LastUsername"), "now@example.com");
    }
    const auto failed = "migrationPrefenceDataWithBundleId dictionaryWithContentsOfURL failed,error : ";
    EXPECT_TRUE(log.contains(category, failed)) << (log.lines().empty() ? "" : log.lines().front().second);
    EXPECT_TRUE(log.contains(category, ", path : " + former()));
    // Once it can be read, it is copied.
    writeFormer({{"Only", platform::Value(int64_t{1})}});
    // This works only because the failed attempts left the flag unset. Had they set it, the
    // repaired file would be ignored for good.
    migrate();
    EXPECT_EQ(defaults().integerForKey("Only"), 1);
    EXPECT_TRUE(defaults().boolForKey(KQMigrationController::kMigratedKey));
}
