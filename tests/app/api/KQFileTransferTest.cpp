// Uploads (single and in parts) and downloads with resume against the emulator, byte-exact,
// through injected faults.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "app/api/FileStorageRequest.h"
#include "app/api/KQNetwork.h"
#include "app/nodes/KQMergeFile.h"
#include "app/transport/KQAPIFactory.h"
#include "app/transport/HostTable.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQErrorCodeInfo.h"
#include "platform/net/ResumeData.h"
#include "tests/app/api/ApiEmulatorFixture.h"
#include "tests/app/api/CutOffProxy.h"

namespace fs = std::filesystem;
using plexo::test::ApiEmulatorFixture;
using plexo::test::CutOffProxy;

namespace {

// The 64-bit type makes products such as 60 * MiB unsigned 64-bit values, so sizes above 4 GiB
// would not overflow either.
constexpr uint64_t MiB = 1024 * 1024;

// Stands in for the sync as the delegate and keeps the reports in the order they came. Writing is
// locked, so a report may come from another thread; the tests read calls without the lock and
// therefore only after the transfer function has returned.
class Recorder : public CallSyncAPIFinishedDelegate {
public:
    void callAPIFinishedReturnStatus(int64_t status, const std::shared_ptr<KQMergeBase>&,
                                     const std::string& callMethod) override {
        std::lock_guard lock(mutex);
        calls.emplace_back(status, callMethod);
    }
    // The local file is no longer what the download was decided on.
    bool mayReplaceLocalFile(const std::string&) override { return !refuse; }
    // Set before a download starts, it makes mayReplaceLocalFile answer no, so the finished
    // content must not take the place of the local file.
    bool refuse = false;
    std::mutex mutex;
    std::vector<std::pair<int64_t, std::string>> calls;
};

// upload() runs the whole path from the check to the report. check() stops after the first step,
// so that a test can call parallelUpload itself with an announced size of its own choice, or place
// a fault on the address that was just handed out.
class KQFileTransferTest : public ApiEmulatorFixture {
protected:
    // Uploads the file into the root; answers the code and the node.
    int64_t upload(const fs::path& path, std::shared_ptr<KQMergeFile>& node, Recorder* recorder = nullptr,
                   bool resetable = true) {
        // A fresh node each time, so a resourceKey found in it afterwards was set by this upload
        // and not by an earlier one.
        node = std::make_shared<KQMergeFile>();
        node->setName(path.filename().string());
        // file_size throws for a path that does not exist, so an absent file is passed on with
        // size 0 and the upload itself has to report it.
        return FileStorageRequest::uploadMergeFileWithFile(node, rootKey_, path.string(), path.filename().string(),
                                                           fs::exists(path) ? static_cast<int64_t>(fs::file_size(path)) : 0,
                                                           "2024-05-01T10:00:00Z", recorder, resetable);
    }
    // Returns empty text both when the information could not be fetched and when it holds no
    // address, as for a folder.
    std::string downloadUrl(const std::string& key) {
        auto info = KQNetwork::getFileInfoWithResourceKey(key, location_);
        return info && info->downloadUrl() ? *info->downloadUrl() : "";
    }
    // Counts logged requests below /up/ whose path ends in suffix, because the front part of the
    // path differs for each upload. Tests clear the log first, so that the count covers one
    // attempt only.
    size_t countRequests(const std::string& suffix) {
        size_t n = 0;
        // The length is tested before the subtraction: with a path shorter than the suffix the
        // unsigned difference would wrap, and compare would throw out_of_range.
        for (const auto& r : requests("/up/"))
            if (r.value("path", "").size() >= suffix.size() &&
                r.value("path", "").compare(r.value("path", "").size() - suffix.size(), suffix.size(), suffix) == 0)
                ++n;
        return n;
    }
    // The upload check of a new file: its id and storage address.
    std::optional<KQFileCheckUploadResult> check(const std::string& name, int64_t size) {
        auto [result, error] = KQNetwork::checkUpload(rootKey_, location_, name, size, "2024-05-01T10:00:00Z", true);
        // ASSERT cannot be used in a function that returns a value, so this only records the
        // failure with both error levels; the callers assert on the returned optional before they
        // use it.
        EXPECT_TRUE(result) << (error ? error->description() : "")
                            << (error && error->underlying() ? error->underlying()->description() : "");
        return result;
    }
};

// Adds the size parameter to the same fixture, so the round trip uses the helpers above and runs
// once for each value listed below.
class FileRoundTrip : public KQFileTransferTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(FileRoundTrip, UploadsAndDownloadsByteExact) {
    const uint64_t size = GetParam();
    fs::path source = work() / ("data-" + std::to_string(size) + ".bin");
    makeFile(source, size, size + 3);
    // Read before the upload, so both later comparisons are made against the content as it was
    // sent.
    const std::string local = readFile(source);

    Recorder recorder;
    std::shared_ptr<KQMergeFile> node;
    ASSERT_EQ(upload(source, node, &recorder), 0);
    ASSERT_FALSE(node->resourceKey().empty());
    // One upload gives one report, no matter how many requests it took; the larger sizes go
    // through the same check.
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], std::make_pair(int64_t(0), KQAPIFactory::putCommandPath()));
    // 52428800 is 50 * 1024 * 1024. A file of 50 MiB - 1 (52428799 bytes) goes up without an init
    // request, and one of exactly 50 MiB sends a single one.
    EXPECT_EQ(countRequests("/parallel-upload-init.api"), size >= 52428800 ? 1u : 0u);
    // The address of an upload is remembered under the source path while it may still have to be
    // reset; after success no entry may remain.
    EXPECT_FALSE(KQPreferences::uploadUrlForFile(source.string()));
    // Hashes are compared so that a mismatch prints two short texts and not up to 123 MiB of file
    // content.
    EXPECT_EQ(sha256(serverContent(node->resourceKey())), sha256(local));

    fs::path dest = work() / "down" / source.filename();
    fs::path temp = work() / "tmp" / (source.filename().string() + ".download");
    platform::Date modified(1700000000.0);
    ASSERT_EQ(FileStorageRequest::downloadMergeFileWithFile(node, temp.string(), dest.string(), node->resourceKey(),
                                                            modified, &recorder),
              0);
    EXPECT_EQ(recorder.calls.back(), std::make_pair(int64_t(0), KQAPIFactory::getCommandPath()));
    EXPECT_EQ(sha256(readFile(dest)), sha256(local));
    // The content is gathered in temp and ends up at dest; a temporary file left behind would look
    // like a download to be resumed.
    EXPECT_FALSE(fs::exists(temp));
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    // The modification date given to the call is put on the file. It is a whole number of seconds,
    // so comparing tv_sec loses nothing.
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    // The node must hold the inode of the file that finally stands at dest. Size, existence and
    // date of the local position are filled in the same way, so that node and disk agree after the
    // download.
    EXPECT_EQ(node->fileNO(), static_cast<int64_t>(st.st_ino));
    EXPECT_EQ(node->getSize(KQMergeBase::kPositionLocal), static_cast<int64_t>(size));
    EXPECT_TRUE(node->isExist(KQMergeBase::kPositionLocal));
    EXPECT_EQ(node->getDate(KQMergeBase::kPositionLocal), modified);
}

// The values cover the empty file, a single byte and both sides of the 50 MiB limit. The lambda
// names each run by its size, for example bytes52428799, because test names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, FileRoundTrip,
                         ::testing::Values(0, 1, 10 * MiB, 50 * MiB - 1, 50 * MiB, 123 * MiB),
                         [](const auto& info) { return "bytes" + std::to_string(info.param); });

TEST_F(KQFileTransferTest, PartFaultsResetOrResend) {
    fs::path source = work() / "parts.bin";
    makeFile(source, 60 * MiB);
    // succeeds decides which closing request is expected: complete when true, reset when false,
    // and in neither case both.
    struct Case {
        const char* name;
        nlohmann::json fault;
        bool succeeds;
    };
    const Case cases[] = {
        {"a part answered 500", {{"status", 500}}, false},
        {"a part's connection dropped, re-sent once", {{"action", "drop"}}, true},
    };
    for (const auto& c : cases) {
        // Each case does its own check, because the fault below is tied to the path that this
        // check hands out.
        auto checked = check("parts.bin", 60 * MiB);
        ASSERT_TRUE(checked);
        // The case is const, so the fault is finished on a copy. It sets no count and hits one
        // part request: the dropped part gets through when it is sent again, while the answered
        // 500 is not retried.
        nlohmann::json spec = c.fault;
        spec["host"] = "storage";
        spec["path"] = checked->uploadPath() + "/parallel-upload.api";
        fault(spec);
        // Cleared after the check and before the parts, so the counts below belong to this
        // attempt.
        control("DELETE", "/_control/requests");
        auto [fileId, error] = FileStorageRequest::parallelUpload(checked->uploadUrl(), source.string(), "parts.bin",
                                                                  60 * MiB, FileStorageRequest::kPartSize, checked->fileId());
        // The id comes back along with an error as well, so a returned id is no sign of success;
        // only an empty error is.
        EXPECT_EQ(fileId, checked->fileId()) << c.name;
        EXPECT_EQ(!error, c.succeeds) << c.name;
        EXPECT_EQ(countRequests("/parallel-upload-complete.api"), c.succeeds ? 1u : 0u) << c.name;
        EXPECT_EQ(countRequests("/parallel-reset.api"), c.succeeds ? 0u : 1u) << c.name;
        // In both cases the upload is over on the server, completed or reset, so no address may
        // stay recorded for a later reset.
        EXPECT_FALSE(KQPreferences::uploadUrlForFile(source.string())) << c.name;
        if (c.succeeds) {
            EXPECT_EQ(sha256(serverContent(checked->fileId())), sha256(readFile(source))) << c.name;
        } else {
            // The outer error wraps the HTTP failure, whose status is the code of the underlying
            // error. The pointer is asserted first because the next line dereferences it.
            ASSERT_TRUE(error->underlying());
            EXPECT_EQ(error->underlying()->code(), 500);
        }
    }
    // After the failed attempt a whole upload of the same file still arrives intact.
    std::shared_ptr<KQMergeFile> node;
    ASSERT_EQ(upload(source, node), 0);
    EXPECT_EQ(sha256(serverContent(node->resourceKey())), sha256(readFile(source)));
}

// A failed complete is treated differently from a failed part: nothing is reset at once, and the
// address stays recorded. The second half of the test shows who cleans it up.
TEST_F(KQFileTransferTest, FailedCompleteStaysRecordedAndTheNextFailedCheckResetsIt) {
    fs::path source = work() / "complete.bin";
    makeFile(source, 52428800);
    auto checked = check("complete.bin", 52428800);
    ASSERT_TRUE(checked);
    fault({{"host", "storage"}, {"path", checked->uploadPath() + "/parallel-upload-complete.api"}, {"status", 503}});
    auto [fileId, error] = FileStorageRequest::parallelUpload(checked->uploadUrl(), source.string(), "complete.bin",
                                                              52428800, FileStorageRequest::kPartSize, checked->fileId());
    ASSERT_TRUE(error);
    // The record is keyed by the local path, which is how the next upload of the same file finds
    // the unfinished one.
    EXPECT_EQ(KQPreferences::uploadUrlForFile(source.string()), checked->uploadUrl());

    // The next check fails once: the recorded upload is reset and the upload runs again->
    fault({{"host", "api"}, {"method", "POST"}, {"path", "/rl/" + std::to_string(location_) + "/v1/files/" + rootKey_},
           {"status", 500}, {"error", "INTERNAL"}});
    // From here on only the second run is counted, so the single reset expected below is the one
    // for the recorded upload.
    control("DELETE", "/_control/requests");
    Recorder recorder;
    std::shared_ptr<KQMergeFile> node;
    ASSERT_EQ(upload(source, node, &recorder), 0);
    // The failed check inside the run is not reported on its own; the delegate sees just the final
    // success.
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].first, 0);
    EXPECT_EQ(countRequests("/parallel-reset.api"), 1u);
    // Once the old upload is reset and the new one completed, the entry must be gone, or a later
    // failed check would reset an address that is no longer in use.
    EXPECT_FALSE(KQPreferences::uploadUrlForFile(source.string()));
    EXPECT_EQ(sha256(serverContent(node->resourceKey())), sha256(readFile(source)));
}

TEST_F(KQFileTransferTest, ShortOrChangedFilesAreResetNotCompleted) {
    fs::path source = work() / "short.bin";
    makeFile(source, 50 * MiB);
    // The file holds 50 MiB but 60 MiB are announced: the last part's read comes up short.
    auto checked = check("short.bin", 60 * MiB);
    ASSERT_TRUE(checked);
    control("DELETE", "/_control/requests");
    auto [fileId, error] = FileStorageRequest::parallelUpload(checked->uploadUrl(), source.string(), "short.bin",
                                                              60 * MiB, FileStorageRequest::kPartSize, checked->fileId());
    EXPECT_TRUE(error);
    // Completing would join parts that do not make up the announced file, so the reset has to come
    // in its place.
    EXPECT_EQ(countRequests("/parallel-upload-complete.api"), 0u);
    EXPECT_EQ(countRequests("/parallel-reset.api"), 1u);

    // The file changes while its parts travel (one part is held back by the server).
    auto again = check("short.bin", 50 * MiB);
    ASSERT_TRUE(again);
    fault({{"host", "storage"}, {"path", again->uploadPath() + "/parallel-upload.api"}, {"delayMs", 1500}});
    control("DELETE", "/_control/requests");
    // Written by the uploader thread and read only after join(), so it needs no lock.
    std::optional<platform::Error> changedError;
    // parallelUpload blocks until the upload is decided, so it runs beside the test, which changes
    // the file in the meantime.
    std::thread uploader([&] {
        changedError = FileStorageRequest::parallelUpload(again->uploadUrl(), source.string(), "short.bin", 50 * MiB,
                                                          FileStorageRequest::kPartSize, again->fileId())
                           .second;
    });
    // The change must come after the upload has taken its first look at the file. The init request
    // marks that point, and the part delayed by 1500 ms keeps the upload open long enough.
    ASSERT_TRUE(waitFor([&] { return countRequests("/parallel-upload-init.api") == 1; }));
    {
        // Opening with in and out does not truncate: seven bytes are overwritten at the start and
        // the file keeps its 50 MiB, so its size gives no hint of the change.
        std::fstream f(source, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0);
        f.write("changed", 7);
    }
    // UTIME_OMIT leaves the access time alone. The modification time is put five seconds ahead, so
    // it differs from the old one even where time stamps are coarse.
    struct timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
    later[1].tv_sec = ::time(nullptr) + 5;
    ::utimensat(AT_FDCWD, source.c_str(), later, 0);
    uploader.join();
    EXPECT_TRUE(changedError);
    EXPECT_EQ(countRequests("/parallel-upload-complete.api"), 0u);
    EXPECT_EQ(countRequests("/parallel-reset.api"), 1u);
    EXPECT_FALSE(KQPreferences::uploadUrlForFile(source.string()));
}

TEST_F(KQFileTransferTest, StoppingTheSyncCancelsAnUploadInParts) {
    fs::path source = work() / "cancel.bin";
    makeFile(source, 60 * MiB);
    // The server holds every part back, so the parts are still in flight when the sync stops.
    fault({{"host", "storage"}, {"path", "/up/*"}, {"method", "POST"}, {"delayMs", 4000}, {"count", -1}});
    control("DELETE", "/_control/requests");
    // Set as the last step of the thread, after code has been stored; the polling below reads it
    // from the test's thread, hence atomic.
    std::atomic<bool> finished{false};
    int64_t code = -1;
    std::thread uploader([&] {
        std::shared_ptr<KQMergeFile> node;
        code = upload(source, node);
        finished = true;
    });
    ASSERT_TRUE(waitFor([&] { return countRequests("/parallel-upload-init.api") == 1; }));
    // The cancel is repeated on each poll until upload() has returned, so the test does not depend
    // on one call falling at the right moment between two requests.
    EXPECT_TRUE(waitFor([&] {
        FileStorageRequest::cancleAllRequests();
        return finished.load();
    }));
    uploader.join();
    EXPECT_NE(code, 0);
    EXPECT_EQ(countRequests("/parallel-upload-complete.api"), 0u);
    // The reset still goes out although the transfers were cancelled; without it the server would
    // keep the parts of an upload that nobody finishes.
    EXPECT_EQ(countRequests("/parallel-reset.api"), 1u);
    EXPECT_FALSE(KQPreferences::uploadUrlForFile(source.string()));
}

TEST_F(KQFileTransferTest, RefusedChecksAndMissingFiles) {
    Recorder recorder;
    std::shared_ptr<KQMergeFile> node;
    // The missing file is noticed locally: the report carries the put command, and the empty
    // request list below shows that not even a check was sent.
    ASSERT_EQ(upload(work() / "absent.bin", node, &recorder), 2);
    EXPECT_EQ(recorder.calls.at(0).second, KQAPIFactory::putCommandPath());
    EXPECT_TRUE(requests("/rl/").empty());

    // A file above the user's limit: the REST name gives the reason, the description the limit.
    ASSERT_EQ(control("POST", "/_control/users/" + idNo_, {{"fileMaxSize", 3LL * 1073741824LL}}).status, 200);
    fs::path big = work() / "big.bin";
    ::truncate(big.c_str(), 0);
    // truncate does not create files, so an empty one is made first and then stretched.
    std::ofstream(big).close();
    // 4 GiB is 4294967296 bytes, above the limit of 3221225472 set before. Only the length is set,
    // so the test neither writes nor sends that much data.
    ASSERT_EQ(::truncate(big.c_str(), 4LL * 1073741824LL), 0);  // sparse
    ASSERT_EQ(upload(big, node, &recorder), 19);
    // The refusal came from the check, so the report names the check's path and not the put
    // command as for the missing file.
    EXPECT_EQ(recorder.calls.back().second, KQAPIFactory::getCheckUploadPath());
    // The limit is kept in whole GiB: 3221225472 / 1073741824 = 3.
    EXPECT_EQ(KQUserInfo::singleUserInfo().fileUploadLimitSize(), 3);
}

TEST_F(KQFileTransferTest, DownloadsResumeFromOurRecordWithTheCurrentAddress) {
    fs::path source = work() / "resume.bin";
    makeFile(source, 30 * MiB);
    std::shared_ptr<KQMergeFile> node;
    ASSERT_EQ(upload(source, node), 0);
    const std::string url = downloadUrl(node->resourceKey());
    ASSERT_FALSE(url.empty());
    const std::string storage = emulator_.url("storage");
    // The code below cuts the storage address off the front by its length, which gives a usable
    // path only if the URL begins with it.
    ASSERT_EQ(url.rfind(storage, 0), 0u);

    struct Case {
        const char* name;
        CutOffProxy::Mode mode;
    };
    // Both modes let 8 of the 30 MiB through. With Close the download fails by itself; with Hold
    // it stands still until the test cancels it. Either way the same kind of resume record must
    // result.
    for (const Case& c : {Case{"connection dropped mid-download", CutOffProxy::Mode::Close},
                          Case{"cancelled when the sync stops", CutOffProxy::Mode::Hold}}) {
        CutOffProxy proxy(emulator_.port("storage"), 8 * MiB, c.mode);
        // Same path and query as the real address, but with the proxy as host, so the transfer can
        // be cut at a known point.
        std::string viaProxy = "http://127.0.0.1:" + std::to_string(proxy.port()) + url.substr(storage.size());
        fs::path temp = work() / "resume.download";
        FileStorageRequest::TransferResult first;
        std::thread downloader([&] { first = FileStorageRequest::startDownload(viaProxy, temp.string()); });
        // Cancelling before 8 MiB have passed could leave a record with offset 0, which the check
        // below does not accept.
        if (c.mode == CutOffProxy::Mode::Hold) {
            ASSERT_TRUE(waitFor([&] { return proxy.forwarded() >= 8 * MiB; }));
            FileStorageRequest::cancleAllRequests();
        }
        downloader.join();
        proxy.release();
        // The first half of the result is the error, the second the serialized resume record. An
        // interrupted transfer returns both.
        ASSERT_TRUE(first.first) << c.name;
        ASSERT_TRUE(first.second) << c.name;
        auto record = platform::ResumeData::deserialize(*first.second);
        ASSERT_TRUE(record) << c.name;
        EXPECT_GT(record->offset, 0u) << c.name;
        // The record holds the proxy's address. The later resume must not use it but ask for the
        // current one, which the partial answer logged by the storage host confirms.
        EXPECT_EQ(record->url.find(std::to_string(proxy.port())) != std::string::npos, true) << c.name;

        // What a failed download leaves: our record in the temporary file and the resume entry.
        std::ofstream(temp, std::ios::binary) << *first.second;
        // Links the temporary path to the resource key; the record in the file and this entry are
        // both set up before the resume is tried.
        KQPreferences::addResumeInfo(temp.string(), node->resourceKey());

        // An older copy is in place; it is replaced in one rename, never emptied first.
        fs::path dest = work() / "resumed.bin";
        std::ofstream(dest) << "old content";
        fs::path keep = work() / "old-link";
        // The link from the previous round is removed because create_hard_link throws when the
        // name exists.
        fs::remove(keep);
        // A second name for the old file's inode. If dest is replaced by a rename, keep still
        // reads "old content"; if dest were emptied and written in place, keep would change with
        // it.
        fs::create_hard_link(dest, keep);
        control("DELETE", "/_control/requests");
        ASSERT_EQ(FileStorageRequest::downloadMergeFileWithFile(node, temp.string(), dest.string(), node->resourceKey(),
                                                                std::nullopt, nullptr),
                  0)
            << c.name;
        EXPECT_EQ(sha256(readFile(dest)), sha256(readFile(source))) << c.name;
        EXPECT_EQ(readFile(keep), "old content") << c.name;
        // The finished download has to clear the resume entry, or the next one for this key would
        // look for a record that is gone.
        EXPECT_FALSE(KQPreferences::isResourceKeyExist(node->resourceKey())) << c.name;
        // The rest came from the storage host itself as a partial answer.
        bool partial = false;
        // 206 is the HTTP status for partial content. One such answer is enough, whatever other
        // requests were logged.
        for (const auto& r : requests("/down/")) partial |= r.value("status", 0) == 206;
        EXPECT_TRUE(partial) << c.name;
    }
}

TEST_F(KQFileTransferTest, AResumeAfterTheFileChangedTakesTheWholeNewVersion) {
    fs::path source = work() / "changing.bin";
    makeFile(source, 30 * MiB);
    std::shared_ptr<KQMergeFile> node;
    ASSERT_EQ(upload(source, node), 0);
    const std::string url = downloadUrl(node->resourceKey());
    const std::string storage = emulator_.url("storage");
    // With Close the download ends without help, so unlike the Hold case it needs no second
    // thread.
    CutOffProxy proxy(emulator_.port("storage"), 8 * MiB, CutOffProxy::Mode::Close);
    std::string viaProxy = "http://127.0.0.1:" + std::to_string(proxy.port()) + url.substr(storage.size());
    fs::path temp = work() / "changing.download";
    auto first = FileStorageRequest::startDownload(viaProxy, temp.string());
    ASSERT_TRUE(first.first);
    ASSERT_TRUE(first.second);
    std::ofstream(temp, std::ios::binary) << *first.second;
    KQPreferences::addResumeInfo(temp.string(), node->resourceKey());

    // Another device changes the file (same size, other bytes) before the resume.
    control("POST", "/_control/act", {{"user", idNo_}, {"op", "modify"}, {"key", node->resourceKey()}, {"size", 30 * MiB}});
    const std::string changed = serverContent(node->resourceKey());
    // Size and hash confirm the setup: the length is still 30 MiB, so it cannot reveal the change,
    // while the bytes do differ.
    ASSERT_EQ(changed.size(), 30 * MiB);
    ASSERT_NE(sha256(changed), sha256(readFile(source)));
    control("DELETE", "/_control/requests");
    fs::path dest = work() / "changing-local.bin";
    ASSERT_EQ(FileStorageRequest::downloadMergeFileWithFile(node, temp.string(), dest.string(), node->resourceKey(),
                                                            std::nullopt, nullptr),
              0);
    // Not the old beginning with the new rest: the new version whole.
    EXPECT_EQ(sha256(readFile(dest)), sha256(changed));
    auto sent = requests("/down/");
    ASSERT_FALSE(sent.empty());
    // 200 means that the server sent the whole file. A 206 would have put new bytes behind the 8
    // MiB kept from the old version, giving a file of the right length that never existed.
    EXPECT_EQ(sent.back().value("status", 0), 200);
}

TEST_F(KQFileTransferTest, PartialDownloadsWithoutARecordDoNotStay) {
    const fs::path dir = StorageNetwork::downloadDirectory();
    fs::create_directories(dir);
    // directory_iterator has no fixed order, so the names are sorted to make the comparison with a
    // list possible.
    auto partials = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // A failed download with a status other than content leaves nothing in the private folder.
    fs::path source = work() / "small.bin";
    makeFile(source, 1 * MiB);
    std::shared_ptr<KQMergeFile> node;
    ASSERT_EQ(upload(source, node), 0);
    fault({{"host", "storage"}, {"path", "/down/*"}, {"status", 500}});
    fs::path temp = work() / "small.download";
    auto failed = FileStorageRequest::startDownload(downloadUrl(node->resourceKey()), temp.string());
    EXPECT_TRUE(failed.first);
    // Unlike a dropped connection, a 500 leaves nothing to resume, so the error comes without a
    // record and no temporary file is written.
    EXPECT_FALSE(failed.second);
    EXPECT_FALSE(fs::exists(temp));
    // (The session removes the answer's file once the completion has returned.)
    EXPECT_TRUE(waitFor([&] { return partials().empty(); }, std::chrono::seconds(10)));

    // After a crash: the partial file a resume record names stays, the others go at start-up.
    std::ofstream(dir / "download-recorded", std::ios::binary) << std::string(100, 'r');
    std::ofstream(dir / "download-orphan", std::ios::binary) << std::string(100, 'o');
    std::ofstream(dir / "notes.txt") << "not ours";
    // Clean-up finds the partial file in steps: the resume entry names the temporary file, that
    // file holds the record, and the record names partialFile. The offset of 100 matches the 100
    // bytes written above.
    platform::ResumeData record;
    record.url = downloadUrl(node->resourceKey());
    record.offset = 100;
    record.etag = "\"v\"";
    record.partialFile = dir / "download-recorded";
    std::ofstream(temp, std::ios::binary) << record.serialize();
    KQPreferences::addResumeInfo(temp.string(), node->resourceKey());
    // Start-up is imitated by configuring again with the same folder, so the record, its entry and
    // the files must all be in place before this call.
    StorageNetwork::configure({dir});
    // The orphan is gone. notes.txt stays although no record names it, so clean-up must not simply
    // empty the folder.
    EXPECT_EQ(partials(), (std::vector<std::string>{"download-recorded", "notes.txt"}));
}

TEST_F(KQFileTransferTest, ARunningDownloadKeepsItsResumeRecord) {
    fs::path source = work() / "long.bin";
    makeFile(source, 30 * MiB);
    std::shared_ptr<KQMergeFile> node;
    ASSERT_EQ(upload(source, node), 0);
    const std::string url = downloadUrl(node->resourceKey());
    const std::string storage = emulator_.url("storage");
    CutOffProxy proxy(emulator_.port("storage"), 8 * MiB, CutOffProxy::Mode::Hold);
    std::string viaProxy = "http://127.0.0.1:" + std::to_string(proxy.port()) + url.substr(storage.size());
    // The callback writes kept while the transfer runs and the polling below reads it, so both
    // take this lock.
    std::mutex mutex;
    std::optional<std::string> kept;
    FileStorageRequest::TransferResult result;
    // The third argument is called with the serialized record during the transfer. This is what
    // survives when the process ends without startDownload returning.
    std::thread downloader([&] {
        result = FileStorageRequest::startDownload(viaProxy, (work() / "long.download").string(),
                                                   [&](const std::string& record) {
                                                       std::lock_guard lock(mutex);
                                                       kept = record;
                                                   });
    });
    // While the transfer runs (and stands still after 8 MiB) a record of what arrived is there;
    // it may lag behind the file, which a resume cuts back to the recorded length.
    bool recorded = waitFor([&] {
        std::lock_guard lock(mutex);
        // No record yet, or text that does not parse, counts as not ready and the polling goes on.
        auto record = kept ? platform::ResumeData::deserialize(*kept) : std::nullopt;
        // The proxy passes on 8 MiB (8388608 bytes), so a larger offset would claim bytes that
        // never came.
        return record && record->offset > 0 && record->offset <= 8 * MiB;
    });
    // The transfer is cancelled and joined before the result of the wait is asserted; an assertion
    // that returned earlier would destroy a thread still running.
    FileStorageRequest::cancleAllRequests();
    downloader.join();
    proxy.release();
    ASSERT_TRUE(recorded) << "forwarded " << proxy.forwarded() << ", record " << kept.value_or("none");
    auto record = platform::ResumeData::deserialize(*kept);
    // The etag ties the kept bytes to one version of the file; a resume needs it to notice that
    // the content has changed.
    EXPECT_FALSE(record->etag.empty());
    EXPECT_TRUE(fs::exists(record->partialFile));
    EXPECT_TRUE(result.first);
}

TEST_F(KQFileTransferTest, DownloadAnswersOtherThanContentFailAndKeepTheOldFile) {
    fs::path source = work() / "status.bin";
    makeFile(source, 1 * MiB);
    std::shared_ptr<KQMergeFile> node;
    ASSERT_EQ(upload(source, node), 0);
    fs::path dest = work() / "status-dest.bin";
    fs::path temp = work() / "status.download";
    struct Case {
        int status;
        const char* error;
    };
    for (const Case& c : {Case{500, ""}, Case{404, "NOT_FOUND"}}) {
        // Written anew for each status, so the old content checked below was put there by this
        // round.
        std::ofstream(dest) << "previous";
        nlohmann::json spec{{"host", "storage"}, {"method", "GET"}, {"path", "/down/*"}, {"status", c.status}};
        // Tests the first character, so empty text leaves the error key out of the fault
        // altogether.
        if (*c.error) spec["error"] = c.error;
        fault(spec);
        Recorder recorder;
        int64_t code = FileStorageRequest::downloadMergeFileWithFile(node, temp.string(), dest.string(),
                                                                     node->resourceKey(), std::nullopt, &recorder);
        // The expected code is taken from the same mapping the sync uses, fed with a URL error
        // that carries the HTTP status, so a change in the mapping needs no change here.
        platform::Error expected(platform::Error::kURLDomain, c.status);
        EXPECT_EQ(code, KQErrorCodeInfo::returnSyncFailCodeBasedError(&expected)) << c.status;
        // If the mapping gave 0 for one of these statuses, the comparison above would accept a
        // reported success; this line rules that out.
        EXPECT_NE(code, 0);
        EXPECT_EQ(readFile(dest), "previous") << c.status;
        EXPECT_FALSE(fs::exists(temp)) << c.status;
        ASSERT_EQ(recorder.calls.size(), 1u);
    }
    {
        // The whole content, over a local file that changed while it came: nothing is replaced.
        std::ofstream(dest) << "previous";
        Recorder recorder;
        recorder.refuse = true;
        // The refusal has its own status, so the caller can tell a local change from a failed
        // transfer. The complete content is thrown away along with the temporary file.
        EXPECT_EQ(FileStorageRequest::downloadMergeFileWithFile(node, temp.string(), dest.string(), node->resourceKey(),
                                                                std::nullopt, &recorder),
                  CallSyncAPIFinishedDelegate::kStatusLocalFileChanged);
        EXPECT_EQ(readFile(dest), "previous");
        EXPECT_FALSE(fs::exists(temp));
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].first, CallSyncAPIFinishedDelegate::kStatusLocalFileChanged);
    }
    // A folder has no content address.
    auto folder = act({{"op", "mkdir"}, {"parent", rootKey_}, {"name", "Folder"}});
    std::string folderKey = folder.value("resourceKey", "");
    ASSERT_FALSE(folderKey.empty());
    // The node still belongs to the uploaded file; the key passed as argument decides what is
    // fetched. A folder's information gives no address, so the call ends with 1.
    EXPECT_EQ(FileStorageRequest::downloadMergeFileWithFile(node, temp.string(), (work() / "f").string(), folderKey,
                                                            std::nullopt, nullptr),
              1);
}

TEST_F(KQFileTransferTest, CookiesGoOnlyToConfiguredHosts) {
    std::string storage = emulator_.url("storage");
    // An empty optional means that no cookies are sent to this address.
    auto header = StorageNetwork::cookieHeader(storage + "/up/1");
    ASSERT_TRUE(header);
    EXPECT_NE(header->find("PLEXO_SES="), std::string::npos);
    EXPECT_FALSE(StorageNetwork::cookieHeader("http://storage.example.invalid/up/1"));
    // Port and path are those of the real storage host and only the address differs, so matching
    // on port or path alone would be caught here.
    const std::string moved = "http://127.0.0.2:" + std::to_string(emulator_.port("storage"));
    EXPECT_FALSE(StorageNetwork::cookieHeader(moved + "/up/1"));
    // A change of the host table counts from the next request on, both ways.
    auto file = KQDomainConfig::readDeploymentFile();
    // The host list is replaced by an empty one, so an address that had cookies a moment ago must
    // lose them, with nothing remembered from the earlier call.
    file[HostTable::kHostsKey] = platform::Value(platform::Value::Dictionary{});
    HostTable::reload(file);
    EXPECT_FALSE(StorageNetwork::cookieHeader(storage + "/up/1"));
    // Brings back the configured hosts; without it the last check would find no header because of
    // the host table and not because of the cookies.
    KQDomainConfig::load();
    EXPECT_TRUE(StorageNetwork::cookieHeader(storage + "/up/1"));
    // A secure cookie never travels over plain http.
    auto cookies = *KQLoginCookieManager::getCookies();
    // This marks a copy, so it takes effect only with setCookies below. The host is allowed again
    // by now, which leaves the secure flag as the one reason to hold the cookies back.
    for (auto& c : cookies) c.secure = true;
    KQLoginCookieManager::setCookies(cookies);
    EXPECT_FALSE(StorageNetwork::cookieHeader(storage + "/up/1"));
}

}  // namespace
