/*
 * Checks the three record types of the store on their own, without opening a database: what their
 * setters change, their defaults, the table layout their bindings declare, their text form and the
 * messages for failure codes. Records are filled through setters or by field name and read back
 * through getters or through the column functions of the binding, which take the value from the
 * record. The message tests depend on process-wide state, namely environment variables and the
 * upload limit provider, and put it back when done.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/store/KQFailItemInfo.h"
#include "app/store/KQFileInformationDB.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/store/UploadLimit.h"
#include "tests/app/store/KQStoreTestSupport.h"
#include "tests/support/ScopedEnv.h"

namespace {
const std::string kComposed = "/Caf\xC3\xA9";      // e with acute, one code point
// Both constants show the same text but differ in their bytes, so a plain comparison tells whether
// a setter has converted the path.
const std::string kDecomposed = "/Cafe\xCC\x81";   // e followed by the combining accent
}  // namespace

// A number set by hand has no effect on reading: with id 7, setting 3 still reads 7.
TEST(KQRecordsTest, SyncNumberAlwaysReadsAsTheId) {
    KQLocalSyncInfo info;
    info.setID(7);
    EXPECT_EQ(info.syncNo(), 7);
    info.setSyncNo(3);
    EXPECT_EQ(info.syncNo(), 7);
    // The row written from the record carries the id in the sync-number column.
    const auto& cols = KQLocalSyncInfo::binding().columns();
    // The column is taken by position, so its name is checked first; otherwise a reordered table
    // would make the next check look at another field.
    ASSERT_EQ(cols[1].name, "syncNo");
    info.setSyncNo(3);
    // The column function returns a variant. std::get throws if it holds another type than
    // int64_t, so this also checks the stored type.
    EXPECT_EQ(std::get<int64_t>(cols[1].get(info)), 7);
}

TEST(KQRecordsTest, PathSettersStoreFormDAndKeepNull) {
    KQLocalSyncInfo pair;
    pair.setLocalPath(kComposed);
    // Null must stay null and not become an empty path, because the store treats a missing path as
    // a reason to refuse the pair.
    pair.setServerPath(std::nullopt);
    EXPECT_EQ(pair.localPath(), kDecomposed);
    EXPECT_FALSE(pair.serverPath().has_value());
    pair.setResourceKey(kComposed);  // not a path: kept unchanged
    EXPECT_EQ(pair.resourceKey(), kComposed);

    KQFileInformationDB file;
    file.setFileName(kComposed);
    file.setRelativePath(kComposed);
    file.setParentPath(kComposed);
    // A time text is not a path, so the same bytes come back unconverted.
    file.setFileTime(kComposed);
    EXPECT_EQ(file.fileName(), kDecomposed);
    EXPECT_EQ(file.relativePath(), kDecomposed);
    EXPECT_EQ(file.parentPath(), kDecomposed);
    EXPECT_EQ(file.fileTime(), kComposed);

    KQFailItemInfo failed;
    failed.setLocalPath(kComposed);
    failed.setServerPath(kComposed);
    failed.setParentResourceKey(kComposed);
    EXPECT_EQ(failed.localPath(), kComposed);  // a file on disk: its own spelling
    EXPECT_EQ(failed.serverPath(), kDecomposed);
    EXPECT_EQ(failed.parentResourceKey(), kComposed);
}

TEST(KQRecordsTest, DefaultsOfTheThreeRecords) {
    // Text fields of a file row start as empty strings, while those of the other two records
    // checked below start as null. The state and type also start with values other than zero.
    KQFileInformationDB file;
    EXPECT_EQ(file.fileName(), "");
    EXPECT_EQ(file.relativePath(), "");
    EXPECT_EQ(file.resourceKey(), "");
    EXPECT_EQ(file.storeState(), 1);
    EXPECT_EQ(file.syncInfoType(), 4);
    EXPECT_EQ(file.uploadCount(), 0);
    EXPECT_EQ(file.ID(), 0);

    KQLocalSyncInfo pair;
    EXPECT_EQ(pair.ID(), 0);
    EXPECT_FALSE(pair.localPath().has_value());
    KQFailItemInfo failed;
    EXPECT_EQ(failed.flag(), 0);
    EXPECT_FALSE(failed.resourceKey().has_value());
    // Each record's id is its table's auto-increment key (the only key column).
    auto idIsTheKey = [](const auto& binding) {
        const auto& cols = binding.columns();
        return std::count_if(cols.begin(), cols.end(), [](const auto& c) { return c.primaryKey; }) == 1 &&
               std::any_of(cols.begin(), cols.end(), [](const auto& c) { return c.primaryKey && c.name == "id"; });
    };
    EXPECT_TRUE(idIsTheKey(KQLocalSyncInfo::binding()));
    EXPECT_TRUE(idIsTheKey(KQFileInformationDB::binding()));
    EXPECT_TRUE(idIsTheKey(KQFailItemInfo::binding()));
}

TEST(KQRecordsTest, TablesIndexesAndColumnOrder) {
    EXPECT_EQ(KQLocalSyncInfo::tableNewName(), "tbn_sync_conf_local_info");
    EXPECT_EQ(KQLocalSyncInfo::tableName(), "tb_sync_conf_local_info");
    EXPECT_EQ(KQFileInformationDB::tableNewName(), "tbn_file_info");
    EXPECT_EQ(KQFailItemInfo::tableNewName(), "tbn_sync_failItem");
    // Keeps the declared order, so the comparisons below fail on a moved column as well as on a
    // missing or additional one.
    auto names = [](const auto& binding) {
        std::vector<std::string> out;
        for (const auto& c : binding.columns()) out.push_back(c.name);
        return out;
    };
    EXPECT_EQ(names(KQLocalSyncInfo::binding()),
              (std::vector<std::string>{"id", "syncNo", "isDir", "localPath", "serverPath", "resourceKey", "syncInfoType",
                                        "lastTime", "topic", "sharedFolderId"}));
    EXPECT_EQ(names(KQFileInformationDB::binding()),
              (std::vector<std::string>{"id", "fileName", "fileTime", "relativePath", "parentPath", "resourceKey",
                                        "systemFileNumber", "fileSize", "isFolder", "isLocked", "storeState",
                                        "syncInfoType", "virusType", "uploadCount"}));
    EXPECT_EQ(names(KQFailItemInfo::binding()),
              (std::vector<std::string>{"id", "syncNo", "syncType", "errCode", "isDir", "localPath", "serverPath",
                                        "resourceKey", "parentResourceKey", "lastTime", "fileNumber", "flag"}));
    ASSERT_EQ(KQFileInformationDB::binding().indexes().size(), 2u);
    // Taken by position, after the size check has made sure that a second index exists.
    EXPECT_EQ(KQFileInformationDB::binding().indexes()[1].suffix, "fileInfoIndex_rlp");
    EXPECT_EQ(KQFileInformationDB::binding().indexes()[1].column, "relativePath");
}

TEST(KQRecordsTest, DescriptionsCopyAndKeyValueAccess) {
    KQLocalSyncInfo pair;
    // Null paths are left out, whereas the two numbers are written even when they are zero. A time
    // of zero adds no line.
    EXPECT_EQ(pair.description(), "syncno : 0\r\nsyncType : 0\r\n");
    pair.setLocalPath(std::string("/l"));
    pair.setLastTime(86400);
    // 86400 seconds are one day after the start of 1970, and the text is in UTC whatever the local
    // zone is.
    EXPECT_EQ(pair.description(), "localpath : /l\r\nsyncno : 0\r\nsyncType : 0\r\ntime : 1970-01-02 00:00:00 +0000");

    KQFileInformationDB file;
    file.setID(12);
    file.setRelativePath(std::string("/a.txt"));
    file.setStoreState(3);
    // The expected text stops before the value of the state, so the wording for state 3 is left
    // open.
    EXPECT_NE(file.description().find("\nrelativePath: /a.txt, date: , size: 0, storeState: "), std::string::npos);
    // A copy keeps the id too, so it stands for the same row and not for a new one.
    KQFileInformationDB copy = file;
    EXPECT_EQ(copy, file);
    EXPECT_EQ(copy.ID(), 12);

    plexo::test::CapturedLog log;
    // Setting by name goes through the same conversion as the setter: the composed letter is
    // stored as e and the accent.
    file.setValue(std::string("/b\xC3\xA9"), "relativePath");
    EXPECT_EQ(file.relativePath(), "/be\xCC\x81");
    file.setValue(int64_t(5), "ID");
    EXPECT_EQ(file.ID(), 5);
    // Taken just before the call, so equality shows that an unknown name changes no field; the
    // name is merely logged.
    KQFileInformationDB before = file;
    file.setValue(int64_t(1), "noSuchField");
    EXPECT_EQ(file, before);
    EXPECT_TRUE(log.contains("UndefinedKey noSuchField for fileInfo"));
    EXPECT_TRUE(log.contains("tree node"));
}

TEST(KQRecordsTest, MessageKeysOfTheReasonCodes) {
    // A null key means that the code has no message, which differs from the key for an unknown
    // failure.
    struct Case {
        int64_t code;
        int64_t job;
        std::optional<std::string> key;
    };
    // Code 41 is the one tried with several jobs: 2 and 13 give the download text, 0 and 1 the
    // upload text. Keys are compared letter by letter and looked up in string tables, so their
    // spelling has to stay as it is.
    const Case cases[] = {
        {39, 0, std::nullopt},
        {41, 2, "download fitler file"},
        {41, 13, "download fitler file"},
        {41, 0, "upload fitler file"},
        {41, 1, "upload fitler file"},
        {6, 0, "sync fail unknown"},
        {8, 0, "sync fail unknown"},
        {40, 0, "sync fail unknown"},
        {100, 0, "sync fail unknown"},
        {4119, 0, "sync fail unknown"},
        {-3, 0, "sync fail unknown"},
        {18, 0, "alert_desc_singlepath"},
        {22, 0, "alert_desc_singlepath"},
        {33, 0, "alert_desc_singlepath"},
        {17, 0, "alert_name_inline_totalpath"},
        {110, 0, "alert_name_inline_totalpath"},
        {30, 0, "IDS_DOWNLOAD_VIRUS_FILE"},
        {31, 0, "IDS_DOWNLOAD_VIRUS_FILE"},
        {45, 0, "sync fail locked file"},
        {4118, 0, "error_foldershare_remove"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KQFailItemInfo::messageKeyForCode(c.code, c.job), c.key) << c.code;
        // Without string tables the key itself is the text.
        EXPECT_EQ(KQFailItemInfo::getMsgFromCode(c.code, c.job), c.key) << c.code;
    }
}

TEST(KQRecordsTest, UploadLimitFormatsIntoItsTextAndOnlyCodeOneRetries) {
    plexo::test::TempDir dir;
    auto lproj = dir.path() / "en.lproj";
    std::filesystem::create_directories(lproj);
    {
        std::FILE* f = std::fopen((lproj / "Localizable.strings").c_str(), "w");
        std::fputs("\"Upload Quota File Size Error (Description)\" = \"Files over %ld GB cannot be uploaded\";\n", f);
        // Closing writes out the buffered text; the lookup below could otherwise find an empty
        // table.
        std::fclose(f);
    }
    {
        // Both variables hold until the end of this block. The folder leads to the table written
        // above and the language selects en.lproj in it.
        plexo::test::ScopedEnv folder("PLEXO_RESOURCES_DIR", dir.path().string());
        plexo::test::ScopedEnv language("LANGUAGE", "en");
        // Without a provider the limit counts as 0, which still yields a complete sentence. With
        // the provider below, %ld becomes 4.
        EXPECT_EQ(KQFailItemInfo::getMsgFromCode(19, 0), "Files over 0 GB cannot be uploaded");
        UploadLimit::setProvider([] { return int64_t(4); });
        EXPECT_EQ(KQFailItemInfo::getMsgFromCode(19, 0), "Files over 4 GB cannot be uploaded");
        // The provider is static and would otherwise go on answering 4 in later tests.
        UploadLimit::setProvider(nullptr);
    }

    KQFailItemInfo item;
    // Code 100, the retry mark, is not an automatic retry here; of the four codes tried, that is
    // code 1.
    for (int64_t code : {0, 1, 45, 100}) {
        item.setErrCode(code);
        EXPECT_EQ(item.isAutoRetry(), code == 1) << code;
    }
    item.setLocalPath(std::string("/x"));
    EXPECT_EQ(item.getKeyPath(), "/x");
}
