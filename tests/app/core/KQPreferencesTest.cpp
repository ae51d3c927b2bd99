/*
 * Pins down the settings store: folder paths, the per-user config.plist, the shared defaults and
 * the older keys kept there under a user name. The tests work in a temporary home, set values
 * through KQPreferences and then read the files or defaults directly to see what was stored. The
 * user id picks the folder and file, whereas the last user name picks the prefix of the older
 * keys, so the two are set separately. While the per-user file is missing, per-user settings go to
 * the prefixed keys; signing in with addUsername moves older values into the file once its folder
 * exists.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/core/KQPreferences.h"
#include "app/core/QFKeychain.h"
#include "platform/foundation/PropertyList.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"
#include "platform/fs/PathName.h"
#include "tests/app/core/KQCoreTestSupport.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ScopedFileSystem.h"
#include "tests/support/ScopedEnv.h"

using platform::Value;
namespace fs = std::filesystem;

namespace {

// The helpers find the per-user file through userConfigPath, which follows the user id set last.
// writeUserFile signs in 12345 again, whatever id was current, while userFile reads the file of
// the current id.
class KQPreferencesTest : public InTempHome {
protected:
    std::string logRoot() const { return (home().dataHome() / "ZPDrive/PlexoDrive_Log.localized").string(); }
    // Signs "in" user id 12345 and makes the per-user folder, without a settings file yet.
    std::string makeUserFolder(const std::string& id = "12345") {
        KQPreferences::setUserIDNum(id);
        // Only the folder is made. Tests that need the fallback or the move at sign-in depend on
        // config.plist still being absent at this point.
        fs::create_directories(logRoot() + "/" + id);
        return logRoot() + "/" + id;
    }
    // Makes the per-user file with the given content.
    void writeUserFile(const Value::Dictionary& content) {
        makeUserFolder();
        // makeUserFolder has to run first: it sets the id without which userConfigPath is empty,
        // and it makes the folder that the write needs.
        ASSERT_TRUE(platform::PropertyList::writeFile(KQPreferences::userConfigPath(), Value(content)));
    }
    // Reads from disk, past anything KQPreferences keeps in memory. A missing file also gives an
    // empty dictionary, so an empty result does not prove that the file exists.
    Value::Dictionary userFile() {
        auto v = platform::PropertyList::readFile(KQPreferences::userConfigPath());
        return v && v->isDictionary() ? *v->dictionaryPtr() : Value::Dictionary{};
    }
};

}  // namespace

TEST_F(KQPreferencesTest, FolderLayoutHasTheExactNames) {
    EXPECT_EQ(KQPreferences::newLogDirectory(), logRoot());
    // No user id yet: no per-user folder, file or database folder.
    EXPECT_EQ(KQPreferences::newPersonalLogDirectory(), "");
    EXPECT_EQ(KQPreferences::userConfigPath(), "");
    EXPECT_FALSE(KQPreferences::getDataBaseDirectory());

    KQPreferences::setUserIDNum(std::string("12345"));
    EXPECT_EQ(KQPreferences::newPersonalLogDirectory(), logRoot() + "/12345");
    EXPECT_EQ(KQPreferences::userConfigPath(), logRoot() + "/12345/config.plist");
    EXPECT_EQ(KQDBCurrentUserID(), "12345");
    EXPECT_EQ(KQPreferences::getDataBaseDirectory(), logRoot() + "/12345");
    // The database id is held apart from the signed-in id and wins over it while set. An empty
    // text unsets it, and the id 12345 answers again.
    KQDBSetCurrentUserID("678");
    EXPECT_EQ(KQPreferences::getDataBaseDirectory(), logRoot() + "/678");
    KQDBSetCurrentUserID("");
    EXPECT_EQ(KQDBCurrentUserID(), "12345");
    // None of the path operations makes a folder.
    EXPECT_FALSE(fs::exists(logRoot()));

    // A user id that is not decimal digits never becomes a path.
    for (const char* bad : {"../12", "12/34", "", "1 2", "-1"}) {
        // The id becomes a folder name, so one like ../12 would point outside the log folder.
        // Refusal shows as an empty path, the same answer as with no id.
        KQPreferences::setUserIDNum(std::string(bad));
        EXPECT_EQ(KQPreferences::newPersonalLogDirectory(), "") << bad;
        EXPECT_EQ(KQPreferences::userConfigPath(), "") << bad;
    }
    // The database id goes through the same kind of check, but here the refusal is an absent value
    // instead of an empty text.
    KQDBSetCurrentUserID("../x");
    EXPECT_FALSE(KQPreferences::getDataBaseDirectory());
    // Unsets the database id again, so that it no longer hides the signed-in one.
    KQDBSetCurrentUserID("");

    std::string documents = (home().home() / "Documents").string();
    EXPECT_EQ(KQPreferences::oldLogDirectory(), documents + "/PlexoDrive_Log.localized/Sync Log");
    // The old personal folder is named after the last user name, not the numeric id. A name of
    // ".." would climb out of the log folder and gives an empty path.
    defaults().setString(KQPreferences::kLastUsername, "amy");
    EXPECT_EQ(KQPreferences::oldPersonalLogDirectory(), documents + "/PlexoDrive_Log.localized/Sync Log/amy");
    defaults().setString(KQPreferences::kLastUsername, "..");
    EXPECT_EQ(KQPreferences::oldPersonalLogDirectory(), "");
}

TEST_F(KQPreferencesTest, SyncRootAndTheRootFolders) {
    // Nothing stored.
    EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "");
    // With an empty root the shared folder keeps its leading slash while the other two come out as
    // bare names, so callers cannot treat the three alike before a root is stored.
    EXPECT_EQ(KQPreferences::getShareFolderRootDirectory(), "/Shared folder.localized");
    EXPECT_EQ(KQPreferences::getGroupFolderRootDirectory(), "Group Folder.localized");
    EXPECT_EQ(KQPreferences::getPublicFolderRootDirectory(), "Shared Drive.localized");
    EXPECT_EQ(KQPreferences::getLocationRootName(), "ZELTA PLEXO Drive");

    // The file must exist, even empty; otherwise the setter below would write to the fallback key
    // in the defaults and userFile would show nothing.
    writeUserFile({});
    KQPreferences::setUrlFormatRootDirectory(std::string("/u/amy/Downloads/ZELTA PLEXO Drive"));
    EXPECT_EQ(userFile()["_URLFormat"], Value("/u/amy/Downloads/ZELTA PLEXO Drive"));
    EXPECT_EQ(KQPreferences::getShareFolderRootDirectory(), "/u/amy/Downloads/ZELTA PLEXO Drive/Shared folder.localized");
    EXPECT_EQ(KQPreferences::getGroupFolderRootDirectory(), "/u/amy/Downloads/ZELTA PLEXO Drive/Group Folder.localized");
    EXPECT_EQ(KQPreferences::getPublicFolderRootDirectory(), "/u/amy/Downloads/ZELTA PLEXO Drive/Shared Drive.localized");

    // Only a last component that is exactly PlexoDrive is taken as the root name. A trailing slash
    // is ignored, but a different case or any other name gives the fixed name.
    struct Case {
        const char* root;
        const char* name;
    } cases[] = {
        {"/u/amy/Downloads/PlexoDrive/", "PlexoDrive"},
        {"/u/amy/Downloads/PlexoDrive", "PlexoDrive"},
        {"/u/amy/Downloads/plexodrive", "ZELTA PLEXO Drive"},
        {"/u/amy/Downloads/Other", "ZELTA PLEXO Drive"},
    };
    for (const auto& c : cases) {
        KQPreferences::setUrlFormatRootDirectory(std::string(c.root));
        EXPECT_EQ(KQPreferences::getLocationRootName(), c.name) << c.root;
    }
    KQPreferences::removeUrlFormatRootDirectory();
    // Removing the root deletes the entry itself instead of storing an empty text.
    EXPECT_EQ(userFile().count("_URLFormat"), 0u);
    EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "");

    EXPECT_EQ(KQPreferences::fixedLocationRootName(), "ZELTA PLEXO Drive");
    EXPECT_EQ(KQPreferences::fixedLocationRootNameUppercaseString(), "ZELTA PLEXO DRIVE");
    EXPECT_EQ(KQPreferences::getOldLocationRootName(), "PlexoDrive");
    EXPECT_EQ(KQPreferences::getOldLocationRootNameUppercaseString(), "PLEXODRIVE");
}

TEST_F(KQPreferencesTest, DefaultSyncRootInTheDownloadsFolder) {
    // Without a user-dirs.dirs file the Downloads folder under the home directory is used.
    EXPECT_EQ(KQPreferences::defaultKQDriveRootDirectory(), (home().home() / "Downloads/ZELTA PLEXO Drive").string());
    // A downloads folder inside an application container stands for the user's own.
    fs::create_directories(home().configHome());
    // The part from /Library/Containers through /Data is cut out, so
    // /Users/amy/Library/Containers/x/Data/Downloads becomes /Users/amy/Downloads before the
    // drive's name is added.
    std::ofstream(home().configHome() / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"/Users/amy/Library/Containers/x/Data/Downloads\"\n";
    EXPECT_EQ(KQPreferences::defaultKQDriveRootDirectory(), "/Users/amy/Downloads/ZELTA PLEXO Drive");
    // Opening the stream truncates the file, so this entry replaces the container one. The result
    // shows that $HOME is expanded and that the file is read again on the next call.
    std::ofstream(home().configHome() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    EXPECT_EQ(KQPreferences::defaultKQDriveRootDirectory(), (home().home() / "Fetched/ZELTA PLEXO Drive").string());
}

TEST_F(KQPreferencesTest, FallbackKeysWhileThePerUserFileIsMissing) {
    // No user id is set in this test, so there is no per-user file, and the keys are built from
    // this name.
    defaults().setString(KQPreferences::kLastUsername, "amy");
    KQPreferences::setAutoLoginEnabled(true);
    EXPECT_EQ(defaults().objectForKey("amy-AutoLoginEnabled"), Value(true));
    EXPECT_TRUE(KQPreferences::isAutoLoginEnabled());

    KQPreferences::setUrlFormatRootDirectory(std::string("/r"));
    // The prefix is joined differently from key to key: a dash before AutoLoginEnabled, nothing
    // before _URLFormat, whose own name starts with the underscore, and nothing before
    // basetimeIsNeedClear. The texts must stay exact, or values already stored are no longer
    // found.
    EXPECT_EQ(defaults().objectForKey("amy_URLFormat"), Value("/r"));
    EXPECT_EQ(KQPreferences::getUrlFormatRootDirectory(), "/r");
    EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "");  // no fallback here

    // Write-only fallback keys are never read back.
    KQPreferences::setAutoRelaunchEnabled(true);
    EXPECT_EQ(defaults().objectForKey("amy-AutoRelaunchEnable"), Value(true));
    EXPECT_FALSE(KQPreferences::isAutoRelaunchEnabled());
    KQPreferences::setBaseTimeSyncFlag();
    EXPECT_EQ(defaults().objectForKey("amybasetimeIsNeedClear"), Value(14));
    // Still true although 14 was just stored, because the fallback copy is not consulted; with 14
    // in the per-user file the answer is false.
    EXPECT_TRUE(KQPreferences::getBaseTimeIsNeedClear());

    // Absent switches that default to on are stored on first read.
    EXPECT_TRUE(KQPreferences::isLockNotificationEnable());
    EXPECT_EQ(defaults().objectForKey("amy-LockNotificationEnable"), Value(true));

    defaults().setString("amy-ReadNoticeListKey", "n1<>n2");
    EXPECT_EQ(KQPreferences::getUserNoticeList(), "n1<>n2");

    // The signed-out state: no last user, so the fallback keys have no prefix.
    defaults().removeObject(KQPreferences::kLastUsername);
    EXPECT_EQ(KQPreferences::previousKey("ReadNoticeListKey"), "-ReadNoticeListKey");
    defaults().setString("_URLFormat", "/global");
    EXPECT_EQ(KQPreferences::getUrlFormatRootDirectory(), "/global");
    // The list common to all users is kept under the key with an empty name, the same text that
    // previousKey returned just above.
    KQPreferences::saveCommonNoticeList(std::string("c1"));
    EXPECT_EQ(KQPreferences::getCommonNoticeList(), "c1");
    EXPECT_EQ(defaults().objectForKey("-ReadNoticeListKey"), Value("c1"));
}

TEST_F(KQPreferencesTest, PerUserSwitchesAndTheirDefaults) {
    writeUserFile({});
    // These reads answer with built-in values and store nothing, so the file must still be empty
    // after them. The three notification and alert switches that follow behave differently.
    EXPECT_FALSE(KQPreferences::isAutoLoginEnabled());
    EXPECT_FALSE(KQPreferences::isAutoRelaunchEnabled());
    EXPECT_TRUE(KQPreferences::isSupportAutoLogin());
    EXPECT_FALSE(KQPreferences::isAutoKickOutEnabled());
    EXPECT_FALSE(KQPreferences::isUsedDrive());
    EXPECT_FALSE(KQPreferences::isAlreadyMigrationPersonalFiles());
    EXPECT_EQ(KQPreferences::storageSenseTime(), 0);
    EXPECT_FALSE(KQPreferences::getTimeShowPopupNewDrive());
    EXPECT_TRUE(userFile().empty());

    // Read-once defaults land in the file.
    EXPECT_TRUE(KQPreferences::isLockNotificationEnable());
    EXPECT_TRUE(KQPreferences::isUpdateSyncNotificationEnable());
    EXPECT_TRUE(KQPreferences::isDeleteAlertEnable());
    auto file = userFile();
    EXPECT_EQ(file["LockNotificationEnable"], Value(true));
    EXPECT_EQ(file["kUpdateSyncNotificationEnable"], Value(true));
    EXPECT_EQ(file["kDeleteAlertEnable"], Value(true));

    KQPreferences::setAutoLoginEnabled(true);
    KQPreferences::setAutoRelaunchEnabled(true);
    KQPreferences::setIsSupportAutoLogin(false);
    KQPreferences::setAutoKickOutEnabled(true);
    KQPreferences::setDeleteAlertEnable(false);
    KQPreferences::setMigrationPersonalFilesFlag(true);
    KQPreferences::setStorageSenseTime(30);
    KQPreferences::saveUserNoticeList(std::string("a<>b"));
    KQPreferences::setTimeShowPopupNewDrive();
    // userFile returns a copy, so it has to be fetched again to see what the setters wrote.
    file = userFile();
    EXPECT_EQ(file["AutoLoginEnabled"], Value(true));
    EXPECT_EQ(file["AutoRelaunchEnable"], Value(true));
    // Several stored keys differ from the method names, as here, where isSupportAutoLogin reads
    // isShowAutoLogin. Renaming a key would cut off the settings already on disk.
    EXPECT_EQ(file["isShowAutoLogin"], Value(false));
    EXPECT_EQ(file["AutoKickOutEnabled"], Value(true));
    EXPECT_EQ(file["kDeleteAlertEnable"], Value(false));
    EXPECT_EQ(file["KQHybridDrivePersonalFolderMigrationKey"], Value(true));
    EXPECT_EQ(file["KQStorageSenseTimeKey"], Value(30));
    EXPECT_EQ(file["ReadNoticeListKey"], Value("a<>b"));
    EXPECT_TRUE(KQPreferences::isAutoLoginEnabled());
    EXPECT_FALSE(KQPreferences::isSupportAutoLogin());
    EXPECT_FALSE(KQPreferences::isDeleteAlertEnable());
    EXPECT_EQ(KQPreferences::storageSenseTime(), 30);
    EXPECT_EQ(KQPreferences::getUserNoticeList(), "a<>b");
    auto shown = KQPreferences::getTimeShowPopupNewDrive();
    ASSERT_TRUE(shown);
    // Only the length is compared, since the stored time differs from run to run.
    EXPECT_EQ(shown->size(), std::string("yyyy.MM.dd HH:mm:ss").size());

    // The older name of the used-drive flag still counts.
    writeUserFile({{"KQHybridDriveIsFirstUsedKey", Value(true)}});
    EXPECT_TRUE(KQPreferences::isUsedDrive());
    // The auto-login fallback also answers when the file lacks the key.
    defaults().setString(KQPreferences::kLastUsername, "amy");
    defaults().setBool("amy-AutoLoginEnabled", true);
    EXPECT_TRUE(KQPreferences::isAutoLoginEnabled());
}

TEST_F(KQPreferencesTest, BaseTimeFlagIsClearedOnlyBy14) {
    // stored is the number placed in the file; nullopt means a file without the key, which asks
    // for clearing just like 13 and 0.
    struct Case {
        std::optional<int> stored;
        bool needClear;
    } cases[] = {{std::nullopt, true}, {13, true}, {14, false}, {0, true}};
    for (const auto& c : cases) {
        // Built afresh for each row, so the row without a number does not inherit the entry of
        // another one.
        Value::Dictionary content;
        if (c.stored) content["basetimeIsNeedClear"] = Value(*c.stored);
        writeUserFile(content);
        EXPECT_EQ(KQPreferences::getBaseTimeIsNeedClear(), c.needClear) << c.stored.value_or(-1);
    }
    KQPreferences::setBaseTimeSyncFlag();
    EXPECT_EQ(userFile()["basetimeIsNeedClear"], Value(14));
}

TEST_F(KQPreferencesTest, GlobalValues) {
    KQPreferences::setDomainID(std::string("d-1"));
    KQPreferences::setDockHideEnabled(true);
    KQPreferences::setShareFolderUploadNotiEnable(true);
    KQPreferences::setSystemExtensionGuideDisplayed(true);
    EXPECT_EQ(KQPreferences::getDomainID(), "d-1");
    EXPECT_TRUE(KQPreferences::isDockHideEnabled());
    EXPECT_TRUE(KQPreferences::isShareFolderUploadNotiEnabled());
    EXPECT_TRUE(KQPreferences::systemExtensionGuideDisplayed());
    // The exact spelling of this key is part of the stored data; with a different one, a value
    // saved earlier would not be found.
    EXPECT_EQ(defaults().objectForKey("SystemExtensionGuideDisplaed"), Value(true));
    EXPECT_TRUE(KQPreferences::existInUserDefaults("DomainID"));
    EXPECT_FALSE(KQPreferences::existInUserDefaults("Nothing"));
    // Flushed settings are in the defaults file at once.
    auto stored = platform::PropertyList::readFile(defaults().filePath());
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["DomainID"], Value("d-1"));

    // The first reads, made on several threads at once, agree on one stored key.
    std::vector<std::string> firstReads(8);
    {
        std::vector<std::thread> readers;
        for (auto& read : firstReads) readers.emplace_back([&read] { read = KQPreferences::getClientKey(); });
        for (auto& t : readers) t.join();
    }
    // Read after all threads have ended. A thread that had made a key of its own, later
    // overwritten by another, would differ from this one.
    std::string key = KQPreferences::getClientKey();
    for (const auto& read : firstReads) EXPECT_EQ(read, key);
    // all_of is true for an empty range, so the digit check below means something only together
    // with this one.
    EXPECT_FALSE(key.empty());
    EXPECT_TRUE(std::all_of(key.begin(), key.end(), ::isdigit));
    EXPECT_EQ(KQPreferences::getClientKey(), key);

    std::string now = KQPreferences::getCurrentTime();
    // The form is yyyy.MM.dd HH:mm:ss, 19 characters long, with the first dot at index 4 and the
    // first colon at index 13.
    EXPECT_EQ(now.size(), 19u);
    EXPECT_EQ(now[4], '.');
    EXPECT_EQ(now[13], ':');
}

TEST_F(KQPreferencesTest, RecentNamesKeepThreeInTheReadBackOrder) {
    // Passwords of names that drop out are deleted from the keychain (where one answers).
    bool keychain = QFKeychain::setPassword("pw-amy", "amy", "kqdrive") && QFKeychain::setPassword("pw-bob", "bob", "kqdrive");
    defaults().setArray(KQPreferences::kRecentUsernames, {Value("amy"), Value("bob"), Value("cat")});

    // The list is full with three names, so adding a fourth drops the first one, amy, and appends
    // dan.
    KQPreferences::addUsername(std::string("dan"));
    EXPECT_EQ(defaults().arrayForKey(KQPreferences::kRecentUsernames),
              (Value::Array{Value("bob"), Value("cat"), Value("dan")}));
    EXPECT_EQ(KQPreferences::lastUsername(), "dan");
    if (keychain) {
        // Deleting reports false when there is nothing to delete, which shows that addUsername
        // already removed the password.
        EXPECT_FALSE(QFKeychain::deletePasswordForUsername("amy", "kqdrive"));  // already gone
    }

    // bob is already in the list, so he moves to the end and nobody drops out.
    KQPreferences::addUsername(std::string("bob"));
    EXPECT_EQ(defaults().arrayForKey(KQPreferences::kRecentUsernames),
              (Value::Array{Value("cat"), Value("dan"), Value("bob")}));
    // Read back sorted, not in the stored order.
    EXPECT_EQ(KQPreferences::recentUsernames(), (std::vector<std::string>{"bob", "cat", "dan"}));

    // amy: the list read back is [bob, cat, dan], so bob drops out although he signed in last.
    KQPreferences::addUsername(std::string("amy"));
    EXPECT_EQ(defaults().arrayForKey(KQPreferences::kRecentUsernames),
              (Value::Array{Value("cat"), Value("dan"), Value("amy")}));
    if (keychain) {
        EXPECT_FALSE(QFKeychain::deletePasswordForUsername("bob", "kqdrive"));
    }

    KQPreferences::removeLastUser();
    // The getter gives an empty text for a missing user; the next check makes sure that the key is
    // really gone and not just emptied.
    EXPECT_EQ(KQPreferences::lastUsername(), "");
    EXPECT_FALSE(defaults().objectForKey(KQPreferences::kLastUsername));
}

TEST_F(KQPreferencesTest, SignInMovesOlderKeysIntoTheNewFile) {
    CapturedLog log;
    // Makes the folder but no file, the state in which addUsername moves the older keys.
    makeUserFolder("77");
    defaults().setString("amy_URLFormat", "/r");
    defaults().setInteger("amybasetimeIsNeedClear", 14);
    // In this older key the user name comes last, so a single prefix rule would miss it.
    defaults().setBool("isShowAutoLogin-amy", false);
    defaults().setInteger("amy-KQStorageSenseTimeKey", 7);
    defaults().setString("amy-ReadNoticeListKey", "x");
    defaults().setBool("LockNotificationEnable", false);  // a switch kept for all users

    KQPreferences::addUsername(std::string("amy"));

    auto file = userFile();
    EXPECT_EQ(file["_URLFormat"], Value("/r"));
    EXPECT_EQ(file["basetimeIsNeedClear"], Value(14));
    EXPECT_EQ(file["isShowAutoLogin"], Value(false));
    EXPECT_EQ(file["KQStorageSenseTimeKey"], Value(7));
    EXPECT_EQ(file["ReadNoticeListKey"], Value("x"));
    // No older key existed for this switch, nor for the two checked last, so they get their
    // defaults. LockNotificationEnable has false from the shared key, which wins over its default
    // of true.
    EXPECT_EQ(file["AutoKickOutEnabled"], Value(false));
    EXPECT_EQ(file["LockNotificationEnable"], Value(false));
    EXPECT_EQ(file["kUpdateSyncNotificationEnable"], Value(true));
    EXPECT_EQ(file["kDeleteAlertEnable"], Value(true));
    // Moved values must not stay behind in the defaults. This includes LockNotificationEnable,
    // which had no user name in its key.
    for (const char* older : {"amy_URLFormat", "amybasetimeIsNeedClear", "isShowAutoLogin-amy",
                              "amy-KQStorageSenseTimeKey", "amy-ReadNoticeListKey", "LockNotificationEnable"}) {
        EXPECT_FALSE(defaults().objectForKey(older)) << older;
    }
    EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "/r");
    EXPECT_TRUE(log.contains("local plist", "🍓🍓 write config"));
    EXPECT_TRUE(log.contains("local plist", "migrate userconfig plist success"));
    EXPECT_TRUE(log.contains("local plist", "get userconfig"));

    // Once the file exists, a later sign-in leaves it alone.
    defaults().setString("amy_URLFormat", "/other");
    KQPreferences::addUsername(std::string("amy"));
    EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "/r");
}

TEST_F(KQPreferencesTest, OlderKeysStayWhenTheNewFileCannotBeWritten) {
    CapturedLog log;
    KQPreferences::setUserIDNum(std::string("77"));  // no per-user folder yet
    defaults().setString("amy_URLFormat", "/r");
    KQPreferences::addUsername(std::string("amy"));
    // The older keys may be removed only after the new file has been written. Here the write
    // fails, so the value stays in the defaults and the getter still finds it through the
    // fallback.
    EXPECT_TRUE(log.contains("local plist", "migrate userconfig plist fail"));
    EXPECT_EQ(defaults().objectForKey("amy_URLFormat"), Value("/r"));
    EXPECT_EQ(KQPreferences::getUrlFormatRootDirectory(), "/r");

    // A later sign-in, once the folder exists, moves them.
    makeUserFolder("77");
    KQPreferences::addUsername(std::string("amy"));
    EXPECT_EQ(userFile()["_URLFormat"], Value("/r"));
    EXPECT_FALSE(defaults().objectForKey("amy_URLFormat"));
}

TEST_F(KQPreferencesTest, OlderKeysStayWhenWritingTheNewFileFails) {
    CapturedLog log;
    makeUserFolder("77");
    defaults().setString("amy_URLFormat", "/r");
    // Unlike in the test before, the folder exists and the write itself fails, as on a full disk
    // (ENOSPC). Declared before the scoped installation, this object is destroyed after it, so it
    // is never in use once gone.
    plexo::test::FaultInjectingFileSystem faults;
    plexo::test::ScopedFileSystem installed(faults);
    // The first write fails, and the fault is tied to the bare name of the per-user file so that
    // it hits the settings being moved.
    faults.failCall(plexo::test::FileCall::Write, 1, ENOSPC, platform::lastComponent(KQPreferences::userConfigPath()));
    KQPreferences::addUsername(std::string("amy"));
    EXPECT_TRUE(log.contains("local plist", "migrate userconfig plist fail"));
    EXPECT_FALSE(log.contains("local plist", "migrate userconfig plist success"));
    EXPECT_EQ(defaults().objectForKey("amy_URLFormat"), Value("/r"));
    // Shows that the sign-in got as far as a write through this file system; otherwise the failure
    // in the log could have had some other cause.
    EXPECT_GE(faults.calls(plexo::test::FileCall::Write), 1);
}

TEST_F(KQPreferencesTest, SignInWithoutOlderKeysWritesTheSwitchDefaults) {
    makeUserFolder();
    KQPreferences::addUsername(std::string("amy"));
    // The whole file is compared, so nothing beyond these four switches may be written. The
    // remaining settings keep answering with their built-in defaults.
    EXPECT_EQ(userFile(), (Value::Dictionary{{"AutoKickOutEnabled", Value(false)},
                                             {"LockNotificationEnable", Value(true)},
                                             {"kUpdateSyncNotificationEnable", Value(true)},
                                             {"kDeleteAlertEnable", Value(true)}}));
}

TEST_F(KQPreferencesTest, ResumeRecords) {
    auto temp = home().tmpDir() / "part1";
    fs::create_directories(home().tmpDir());
    std::ofstream(temp) << "partial";
    KQPreferences::addResumeInfo(temp.string(), "key1");
    // A second record for the same key is ignored: getTempPath below still gives the first path,
    // and the list holds key1 once.
    KQPreferences::addResumeInfo("/elsewhere", "key1");
    KQPreferences::addResumeInfo("/t2", "key2");
    // A record whose path names a folder: the folder and what it holds stay.
    auto folder = home().tmpDir() / "not-a-partial";
    fs::create_directories(folder);
    std::ofstream(folder / "precious") << "keep";
    KQPreferences::addResumeInfo(folder.string(), "key3");
    EXPECT_EQ(KQPreferences::getTempPath("key1"), temp.string());
    EXPECT_EQ(KQPreferences::getTempPath("nope"), "");
    EXPECT_TRUE(KQPreferences::isResourceKeyExist("key2"));
    // Each record is a pair with the key first and the path second, the reverse of the argument
    // order of addResumeInfo. The pairs stay in the order in which they were added.
    EXPECT_EQ(defaults().arrayForKey(KQPreferences::kDownloadInfoKey),
              (Value::Array{Value(Value::Array{Value("key1"), Value(temp.string())}),
                            Value(Value::Array{Value("key2"), Value("/t2")}),
                            Value(Value::Array{Value("key3"), Value(folder.string())})}));

    KQPreferences::removeResumeInfo("key2");
    EXPECT_FALSE(KQPreferences::isResourceKeyExist("key2"));
    // A key without a record changes nothing: the stored file is not written again.
    const auto stored = defaults().filePath();
    // Writing a property list puts a new file in place of the old one, which changes the file
    // number. An equal number after the call therefore means that nothing was written.
    const auto inodeBefore = platform::FileManager::facts(stored.string())->fileNumber;
    KQPreferences::removeResumeInfo("never-recorded");
    EXPECT_EQ(platform::FileManager::facts(stored.string())->fileNumber, inodeBefore);
    EXPECT_EQ(defaults().arrayForKey(KQPreferences::kDownloadInfoKey),
              (Value::Array{Value(Value::Array{Value("key1"), Value(temp.string())}),
                            Value(Value::Array{Value("key3"), Value(folder.string())})}));
    // Resetting deletes the partial files named by the records but leaves a folder alone, then
    // stores an empty list instead of removing the key.
    KQPreferences::resetResumeInfo();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(fs::exists(folder / "precious"));
    EXPECT_EQ(defaults().arrayForKey(KQPreferences::kDownloadInfoKey), Value::Array{});
}

TEST_F(KQPreferencesTest, UploadUrlsOfUnfinishedUploads) {
    writeUserFile({});
    auto kept = home().tmpDir() / "kept.bin";
    fs::create_directories(home().tmpDir());
    std::ofstream(kept) << "x";
    // An empty or absent address is not recorded, and the call does not even create an empty
    // table, so uploadingInformations has no value yet.
    KQPreferences::saveUploadUrl(std::string(""), kept.string());
    KQPreferences::saveUploadUrl(std::nullopt, kept.string());
    EXPECT_FALSE(KQPreferences::uploadingInformations());

    KQPreferences::saveUploadUrl(std::string("https://u/1"), kept.string());
    // No file exists at this path, which makes the record a leftover.
    KQPreferences::saveUploadUrl(std::string("https://u/2"), std::string("/gone/file"));
    EXPECT_EQ(KQPreferences::uploadUrlForFile(kept.string()), "https://u/1");
    // An empty file path finds nothing, even though records are present.
    EXPECT_FALSE(KQPreferences::uploadUrlForFile(std::string("")));
    // Drops the records whose local file is gone: /gone/file goes, while kept.bin stays with its
    // address.
    KQPreferences::clearDirtyUploadUrls();
    EXPECT_EQ(KQPreferences::uploadingInformations(), (Value::Dictionary{{kept.string(), Value("https://u/1")}}));
    KQPreferences::deleteUploadUrlForFile(kept.string());
    // After the last record is deleted the table remains as an empty dictionary, unlike the absent
    // value at the start.
    EXPECT_EQ(KQPreferences::uploadingInformations(), Value::Dictionary{});
}

TEST_F(KQPreferencesTest, ConcurrentWritersKeepEachOthersKeys) {
    writeUserFile({});
    auto writer = [](const std::string& prefix) {
        // Each call reads the file, adds one key and writes the file back. Without a lock held
        // across all of that, one thread would write back a copy that lacks the other's latest
        // key.
        for (int i = 0; i < 40; ++i) KQPreferences::setUserConfigForKey(prefix + std::to_string(i), Value(i));
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    auto file = userFile();
    // Two writers with 40 different keys each must leave 80 entries; a lost update would show as a
    // smaller count.
    EXPECT_EQ(file.size(), 80u);
    EXPECT_EQ(file["a39"], Value(39));
    EXPECT_EQ(file["b39"], Value(39));
}

TEST_F(KQPreferencesTest, DevelopmentFlagOfTheGlobalConfigurationFile) {
    auto file = home().dataHome() / "PDrive/ZPDriveConfig.plist";
    // Reading the flag has a side effect: if the configuration file does not exist, an empty one
    // is created, folder included. An empty file counts as not set.
    EXPECT_FALSE(KQPreferences::isAlphaVersion());
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);

    // The flag sits one level down, inside the KQDRIVE_COMMON dictionary, and a change to the file
    // shows on the next read.
    Value::Dictionary content{{"KQDRIVE_COMMON", Value(Value::Dictionary{{"IS_ALPHA_VERSION", Value(true)}})}};
    ASSERT_TRUE(platform::PropertyList::writeFile(file, Value(content)));
    EXPECT_TRUE(KQPreferences::isAlphaVersion());
}

TEST_F(KQPreferencesTest, StartAtLoginThroughTheHelperEntry) {
    auto autostart = home().configHome() / "autostart";
    // The first start with nothing stored turns on the upload notices and start at login, writes
    // the helper's desktop entry and stores a mark that this has been done.
    KQPreferences::load();
    EXPECT_TRUE(KQPreferences::isShareFolderUploadNotiEnabled());
    EXPECT_TRUE(KQPreferences::isAutoRunEnabled());
    EXPECT_EQ(defaults().objectForKey(KQPreferences::kAutoRunUpgraded), Value(true));
    EXPECT_TRUE(fs::exists(autostart / "PlexoDriveApp.AutoRunHelper.desktop"));

    // Turning it off deletes the desktop entry. The flag and the file are checked together because
    // they must agree.
    KQPreferences::setAutoRunEnabledSM(false);
    EXPECT_FALSE(KQPreferences::isAutoRunEnabled());
    EXPECT_FALSE(fs::exists(autostart / "PlexoDriveApp.AutoRunHelper.desktop"));
    // Turned off by the user: the next start leaves it off.
    KQPreferences::load();
    EXPECT_FALSE(KQPreferences::isAutoRunEnabled());
    EXPECT_FALSE(fs::exists(autostart / "PlexoDriveApp.AutoRunHelper.desktop"));
}

TEST_F(KQPreferencesTest, LocalizedFolderNamesNeedAnUpdateWhenTheTableChanges) {
    auto resources = home().root() / "Resources";
    fs::create_directories(resources);
    // Points the resource lookup at the temporary folder for this test only.
    plexo::test::ScopedEnv folder("PLEXO_RESOURCES_DIR", resources.string());
    EXPECT_FALSE(KQPreferences::isFolderLocalizedUpdateNeeded());  // no table

    auto writeTable = [&](const std::u16string& text) {
        // The table is written as UTF-16 little-endian: the mark FF FE first, then the low byte of
        // each character before the high byte, so a becomes 61 00.
        std::string bytes("\xFF\xFE", 2);
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before the next call reads it.
        std::ofstream(resources / "en.strings", std::ios::binary) << bytes;
    };
    writeTable(u"\"a\" = \"b\";");
    // The first look at a table reports an update and stores its hash, so the call itself changes
    // the answer: asked again with the same table, it says no.
    EXPECT_TRUE(KQPreferences::isFolderLocalizedUpdateNeeded());
    auto hash = defaults().stringForKey(KQPreferences::kLocalizedHash);
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->size(), 64u);
    EXPECT_FALSE(KQPreferences::isFolderLocalizedUpdateNeeded());
    // b and c make tables of equal length, so only a comparison of the content can notice the
    // change.
    writeTable(u"\"a\" = \"c\";");
    EXPECT_TRUE(KQPreferences::isFolderLocalizedUpdateNeeded());
}

// The settings hot paths read are kept in memory, and read again when the file changes (by this
// process, by another writer, in place or replaced) or the signed-in user changes.
TEST_F(KQPreferencesTest, KeptSettingsFollowTheFileAndTheUser) {
    writeUserFile({{"_URLFormat", Value("/first")}});
    EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "/first");
    // A setter has to refresh or drop the kept copy as well as write the file, or the next read
    // would still give /first.
    KQPreferences::setUrlFormatRootDirectory(std::string("/second"));  // this process
    EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "/second");
    // Another writer replacing the file.
    ASSERT_TRUE(platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                                  Value(Value::Dictionary{{"_URLFormat", Value("/third")}})));
    EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "/third");
    // Another writer rewriting it in place: a later time stamp.
    auto xml = [](const char* root) {
        // Spelled out by hand because PropertyList::writeFile would replace the file, and this
        // step needs the same file with new content.
        return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>_URLFormat</key><string>") +
               root + "</string></dict></plist>\n";
    };
    std::ofstream(KQPreferences::userConfigPath(), std::ios::trunc) << xml("/fourth");
    // Moves the time stamp five seconds ahead, so that the change is visible even if both writes
    // fall within one tick of the file system's clock.
    fs::last_write_time(KQPreferences::userConfigPath(), fs::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "/fourth");
    // The file gone, then another user's.
    fs::remove(KQPreferences::userConfigPath());
    // With the file gone, the kept value must go too; the last known root is not an acceptable
    // answer.
    EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "");
    // Signs in another user, so the path itself changes and the settings must come from the new
    // file.
    makeUserFolder("777");
    ASSERT_TRUE(platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                                  Value(Value::Dictionary{{"_URLFormat", Value("/other user")}})));
    EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "/other user");
}

// A read scope looks at the file once: another writer's change shows after the scope, this
// process's own writes and another user's file at once.
TEST_F(KQPreferencesTest, ReadScopeLooksAtTheFileOnce) {
    writeUserFile({{"_URLFormat", Value("/first")}});
    {
        // The scope lasts until the closing brace of this block; the reads inside it share one
        // look at the file.
        KQPreferences::ConfigReadScope scope;
        EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "/first");
        ASSERT_TRUE(platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                                      Value(Value::Dictionary{{"_URLFormat", Value("/outside")}})));
        EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "/first");
        // A write by this process must not hide behind the scope, so the kept copy follows it at
        // once and /outside never shows.
        KQPreferences::setUrlFormatRootDirectory(std::string("/own"));
        EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "/own");
        makeUserFolder("777");
        // User 777 has a folder but no file, so the answer is empty; a root kept from user 12345
        // would be wrong here.
        EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "");
    }
    // Back to the first user, now without a scope, so a change made straight in the file is seen
    // on the next read.
    makeUserFolder("12345");
    ASSERT_TRUE(platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                                  Value(Value::Dictionary{{"_URLFormat", Value("/after")}})));
    EXPECT_EQ(KQPreferences::getLocationSyncRootPath(), "/after");
}
