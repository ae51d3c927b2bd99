// Sizes of synced and selected items against the emulator's size endpoints, and the creation
// of the sync root in a temporary home.
#include "app/store/KQFileInformationDB.h"
#include "app/ui/preferences/KQCoreSyncUtil.h"
#include "platform/fs/FileSystem.h"
#include "tests/app/ui/preferences/PreferencesFixture.h"

#include <fstream>

using nlohmann::json;
using Util = KQCoreSyncUtil;

namespace {

class CoreSyncUtil : public plexo::test::PreferencesFixture {
protected:
    static KQLocalSyncInfo row(const std::string& key, bool dir, const std::string& path) {
        KQLocalSyncInfo info;
        info.setResourceKey(key);
        info.setIsDir(dir ? 1 : 0);
        info.setServerPath(path);
        info.setLocalPath("/My Drive.localized" + path);
        info.setSyncInfoType(0);
        return info;
    }
    int64_t offMain(const std::function<int64_t()>& work) {
        int64_t out = 0;
        EXPECT_TRUE(onBackground([&] { out = work(); }));
        return out;
    }
    // The size endpoints (asked without a resource location).
    static std::string sizePath(const char* which) { return std::string("/service/file/") + which; }
    json sizeCalls(const char* which) { return requests("api", sizePath(which)); }
    size_t sizeRequests(const char* which) { return sizeCalls(which).size(); }
    void failSizes(const char* which) { fault({{"host", "api"}, {"path", sizePath(which)}, {"status", 500}, {"count", -1}}); }
};

}  // namespace

TEST_F(CoreSyncUtil, EntriesFromRowsAndEmptyInputs) {
    EXPECT_TRUE(Util::dictionaryListWithSyncInfoList({}).empty());
    json list = Util::dictionaryListWithSyncInfoList({row("k1", true, "/A/"), row("k2", false, "/b.txt")});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (json{{"fullPath", "/A/"}, {"isFolder", 1}, {"syncType", 0}, {"resourceKey", "k1"}}));
    EXPECT_EQ(list[1]["isFolder"], 0);
    clearRequests();
    EXPECT_EQ(offMain([] { return Util::getFolderSizeWithSyncedConfigureList({}); }), 0);
    EXPECT_EQ(offMain([] { return Util::getSizeWithSelectedItems(json::array()); }), 0);
    EXPECT_EQ(offMain([] { return Util::getFileSizeWithResourceKeyList({}); }), 0);
    EXPECT_EQ(sizeRequests("getFileSize") + sizeRequests("getFolderSize"), 0u);
}

TEST_F(CoreSyncUtil, SelectedEntries) {
    const std::string folder = mkdir("/", "A");
    upload("/A/", "in.txt", "1234567");      // 7
    mkdir("/A/", "Sub");
    upload("/A/Sub/", "deep.txt", "123456789");  // 9, not a loose file of A
    const std::string f1 = upload("/", "one.txt", "12");   // 2
    const std::string f2 = upload("/", "two.txt", "123");  // 3
    clearRequests();
    json entries = json::array({
        {{"resourceKey", f1}, {"isFolder", 0}, {"fullPath", "/one.txt"}},
        {{"resourceKey", f2}, {"isFolder", 0}, {"fullPath", "/two.txt"}},
        {{"resourceKey", folder}, {"isFolder", 1}, {"fullPath", "/A/"}},
        {{"resourceKey", "known"}, {"isFolder", 1}, {"fullPath", "/K/"}, {"resourceSize", 100}},  // never asked
        {{"isFolder", 1}, {"fullPath", "/nokey/"}},
    });
    EXPECT_EQ(offMain([&] { return Util::getSizeWithSelectedItems(entries); }), 2 + 3 + 7 + 9 + 100);
    json files = sizeCalls("getFileSize");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["params"]["resourceKey"].size(), 2u);
    json folders = sizeCalls("getFolderSize");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]["params"]["resourceKey"], folder);

    // The files entry of A: only the files directly in A.
    json loose = json::array({{{"resourceKey", folder}, {"isFolder", 1}, {"fullPath", "/A/<not in folder's files>"}}});
    EXPECT_EQ(offMain([&] { return Util::getSizeWithSelectedItems(loose); }), 7);

    // A failing folder query is asked four times, then fails the whole answer; a failing file
    // query stops before the folders are asked.
    clearRequests();
    failSizes("getFolderSize");
    EXPECT_EQ(offMain([&] { return Util::getSizeWithSelectedItems(entries); }), Util::kSizeFailed);
    EXPECT_EQ(sizeRequests("getFolderSize"), 4u);
    clearFaults();
    clearRequests();
    failSizes("getFileSize");
    EXPECT_EQ(offMain([&] { return Util::getSizeWithSelectedItems(entries); }), Util::kSizeFailed);
    EXPECT_EQ(sizeRequests("getFileSize"), 4u);
    EXPECT_EQ(sizeRequests("getFolderSize"), 0u);
    clearFaults();
}

TEST_F(CoreSyncUtil, SyncedRows) {
    const std::string folder = mkdir("/", "A");
    upload("/A/", "in.txt", "1234567");
    const std::string known = upload("/", "known.txt", "12");
    const std::string unknown = upload("/", "unknown.txt", "1234");
    KQFileInformationDB info;
    info.setResourceKey(known);
    info.setFileSize(50);  // the database's size wins
    info.setRelativePath(std::string("/My Drive.localized/known.txt"));
    info.setFileName(std::string("known.txt"));
    ASSERT_TRUE(db->insertFileInformationDB(&info));

    clearRequests();
    EXPECT_EQ(offMain([&] { return Util::getFolderSizeWithSyncedConfigureList({row(known, false, "/known.txt")}); }), 50);
    EXPECT_EQ(sizeRequests("getFileSize"), 0u);
    std::vector<KQLocalSyncInfo> rows{row(known, false, "/known.txt"), row(unknown, false, "/unknown.txt"),
                                      row(folder, true, "/A/"), row("", true, "/skipped/")};
    EXPECT_EQ(offMain([&] { return Util::getFolderSizeWithSyncedConfigureList(rows); }), 50 + 4 + 7);
    json files = sizeCalls("getFileSize");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["params"]["resourceKey"], unknown);
    KQLocalSyncInfo loose = row(folder, true, "/A/<not in folder's files>");
    EXPECT_EQ(offMain([&] { return Util::getFolderSizeWithSyncedConfigureList({loose}); }), 7);

    // A query that still fails after its retries fails the sum instead of entering -2 into it.
    failSizes("getFolderSize");
    EXPECT_EQ(offMain([&] { return Util::getFolderSizeWithSyncedConfigureList(rows); }), Util::kSizeFailed);
    clearFaults();
    failSizes("getFileSize");
    EXPECT_EQ(offMain([&] { return Util::getFolderSizeWithSyncedConfigureList(rows); }), Util::kSizeFailed);
    clearFaults();
}

namespace {

// Fails the creation of one folder, as a full or read-only disk would.
class FailingMkdir : public platform::FileSystemWrapper {
public:
    FailingMkdir(platform::FileSystem& target, std::string path) : FileSystemWrapper(target), path_(std::move(path)) {}
    int mkdir(const std::string& path, mode_t mode) override {
        if (path == path_) {
            errno = EACCES;
            return -1;
        }
        return FileSystemWrapper::mkdir(path, mode);
    }

private:
    std::string path_;
};

}  // namespace

TEST_F(CoreSyncUtil, RootFolderCreation) {
    namespace fs = std::filesystem;
    const fs::path base = home.home() / "roots";
    fs::create_directories(base);
    int warnings = 0;
    std::function<void()> pending;
    auto sheet = [&](const std::string& key, std::function<void()> ended) {
        EXPECT_EQ(key, "your choose folder can't sync");
        ++warnings;
        pending = std::move(ended);
    };

    EXPECT_FALSE(Util::createRootFolder("", sheet));
    EXPECT_TRUE(Util::createRootFolder((base / "new" / "Drive").string(), sheet));
    EXPECT_TRUE(fs::is_directory(base / "new" / "Drive"));
    EXPECT_TRUE(Util::createRootFolder((base / "new" / "Drive").string(), sheet));  // an existing folder is fine
    EXPECT_EQ(warnings, 0);

    // A file in the way: the warning, and the file stays.
    { std::ofstream(base / "file") << "data"; }
    EXPECT_FALSE(Util::createRootFolder((base / "file").string(), sheet));
    ASSERT_EQ(warnings, 1);
    pending();
    EXPECT_TRUE(fs::is_regular_file(base / "file"));

    // The last folder cannot be made: the parents made for it go again once the sheet ends,
    // except one the user put a file into meanwhile; a folder that was there stays.
    FailingMkdir failing(platform::FileSystem::current(), (base / "made" / "more" / "Drive").string());
    platform::FileSystem* before = platform::FileSystem::setCurrent(&failing);
    const bool made = Util::createRootFolder((base / "made" / "more" / "Drive").string(), sheet);
    platform::FileSystem::setCurrent(before);
    EXPECT_FALSE(made);
    ASSERT_EQ(warnings, 2);
    EXPECT_TRUE(fs::is_directory(base / "made" / "more"));  // left until the sheet ends
    { std::ofstream(base / "made" / "keep.txt") << "mine"; }
    pending();
    EXPECT_FALSE(fs::exists(base / "made" / "more"));
    EXPECT_TRUE(fs::exists(base / "made" / "keep.txt"));
    EXPECT_TRUE(fs::is_directory(base));
}
