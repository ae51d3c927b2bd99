/*
 * Runs real HTTP transfers against a local test server and checks what the caller gets back:
 * status, headers, body or file, error, progress and resume data. Many tests hand a request to a
 * helper that starts a task, blocks on a semaphore and returns what the completion recorded on
 * another thread. The awaited tests instead drive the transfer on the calling thread and expect
 * the callbacks there. Replies that break HTTP come from a small raw socket peer. The server
 * belongs to the fixture, so its settings and request history last for one test, and steps within
 * a test build on one another.
 */
#include "platform/net/HTTPSession.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/net/CurlErrorMap.h"
#include "tests/platform/net/TestHTTPServer.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using namespace platform;
using plexo::test::Fnv;
using plexo::test::TestHTTPServer;
using namespace std::chrono_literals;

namespace {

// Upper limit for a wait, not a delay: a signal ends it at once, and a hang turns into a failed
// check.
constexpr auto kWait = 60s;

// A file that cannot be opened yields an empty string, so a lost download shows up as a content
// mismatch.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces what was there. The stream closes on return, so the bytes are in the file before a
// request reads it.
void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Repeatable bytes from a linear congruential generator; unsigned overflow wraps by definition.
// The byte comes from bits 16 to 23, as the low bits repeat after short cycles. Seed 7 gives x =
// 3429651764 after one step and 108 as the first byte. Different seeds serve as different versions
// of a file.
std::string pattern(size_t size, unsigned seed = 7) {
    std::string s(size, '\0');
    uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// What one completion saw. Download contents are read inside the completion, since the file
// is removed once it returns.
struct Outcome {
    // The plain members are written before done is signalled and may be read only after waiting on
    // it; that pair is what orders the two threads.
    HTTPResponse response;
    std::string fileContent;
    std::atomic<int> calls{0};
    std::atomic<bool> onCompletionQueue{false};
    Semaphore done;
};

// The outcome is shared, so a completion that arrives after its test gave up still writes to live
// memory. The session is held by reference and has to outlive the call, which rules this helper
// out where the session is closed first.
HTTPTask::Completion capture(const std::shared_ptr<Outcome>& outcome, HTTPSession& session) {
    return [outcome, &session](const HTTPResponse& r) {
        outcome->onCompletionQueue = Queue::current() == session.completionQueue();
        outcome->response = r;
        if (!r.file.empty()) outcome->fileContent = readFile(r.file);
        ++outcome->calls;
        outcome->done.signal();
    };
}

std::shared_ptr<Outcome> runTask(HTTPSession& session, HTTPTask::Kind kind, HTTPRequest request) {
    auto outcome = std::make_shared<Outcome>();
    std::shared_ptr<HTTPTask> task;
    if (kind == HTTPTask::Kind::Download) task = session.downloadTask(std::move(request), capture(outcome, session));
    else if (kind == HTTPTask::Kind::Upload) task = session.uploadTask(std::move(request), capture(outcome, session));
    else task = session.dataTask(std::move(request), capture(outcome, session));
    task->start();
    // EXPECT rather than ASSERT, which needs a function returning void; after a time-out the
    // caller gets an outcome nobody has filled in yet.
    EXPECT_TRUE(outcome->done.wait(kWait)) << "no completion";
    return outcome;
}

// Resumes at `url` (the resume data's URL asked for the drop).
std::shared_ptr<Outcome> resumeTask(HTTPSession& session, const ResumeData& resume, const std::string& url) {
    auto outcome = std::make_shared<Outcome>();
    session.downloadTask(resume, capture(outcome, session), HTTPRequest(url))->start();
    EXPECT_TRUE(outcome->done.wait(kWait)) << "no completion";
    return outcome;
}

HTTPResponse perform(HTTPSession& session, HTTPRequest request) {
    return runTask(session, HTTPTask::Kind::Data, std::move(request))->response;
}

// 0 means no error, so a test can compare one number whether or not the transfer failed.
int64_t errorCode(const HTTPResponse& r) { return r.error ? r.error->code() : 0; }

// A peer that answers every connection with fixed bytes and hangs up: for answers no HTTP
// server library would send.
class RawPeer {
public:
    // Port 0 from the zeroed address lets the kernel pick a free port, which getsockname() reads
    // back. The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns: the backlog holds it until accept.
    explicit RawPeer(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("raw peer cannot listen");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Stop, join, close, in that order: closing first would leave the thread polling a descriptor
    // number that may already belong to something else.
    ~RawPeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short time-out is what lets the loop see stop_; a blocking accept could hold up
            // the join in the destructor for good.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buf[4096];
            // Reads up to the blank line that ends the headers, which may arrive in pieces.
            // Closing with unread bytes can make TCP reset the connection and drop the reply on
            // its way.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 10000) <= 0) break;
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            // MSG_NOSIGNAL turns a client that already hung up into an error return instead of a
            // SIGPIPE that ends the test process. The odd (void)! quiets the unused-result
            // warning.
            if (!reply_.empty()) (void)!::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class HTTPSessionTest : public ::testing::Test {
protected:
    // Declared first, so it is set up before the server and torn down after it. A session local to
    // a test body goes before both.
    plexo::test::TempHome home;
    TestHTTPServer server;
};

}  // namespace

TEST_F(HTTPSessionTest, MethodsCarryHeadersAndBodies) {
    HTTPSession session;
    struct Case {
        const char* method;
        std::string body;
    } cases[] = {{"GET", ""}, {"POST", "posted bytes"}, {"PUT", pattern(200000)}, {"DELETE", ""}, {"PATCH", ""}};
    for (const auto& c : cases) {
        HTTPRequest request(server.url("/echo"), c.method);
        request.headers.add("X-Test", std::string("value for ") + c.method);
        // Without a body no Content-Type is set, and the server's - in X-Content-Type then shows
        // that none was added on the way.
        if (!c.body.empty()) {
            request.setBody(c.body);
            request.headers.add("Content-Type", "application/x-test");
        }
        auto r = perform(session, request);
        ASSERT_TRUE(r.ok()) << c.method << ": " << r.error->description();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(*r.headers.value("x-method"), c.method);
        EXPECT_EQ(*r.headers.value("X-TEST"), std::string("value for ") + c.method);
        EXPECT_EQ(*r.headers.value("X-Content-Type"), c.body.empty() ? "-" : "application/x-test");
        EXPECT_EQ(r.headers.values("X-Multi"), (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(r.body, c.body) << c.method;
        EXPECT_EQ(r.url, server.url("/echo"));
    }
    auto notFound = perform(session, HTTPRequest(server.url("/echo?status=404")));
    EXPECT_TRUE(notFound.ok());  // an HTTP error status is an answer, not a transfer failure
    EXPECT_EQ(notFound.status, 404);
    auto missing = perform(session, HTTPRequest(server.url("/nothing-here")));
    EXPECT_EQ(missing.status, 404);
}

TEST_F(HTTPSessionTest, FormAndMultipartBodiesAreParsedByTheServer) {
    HTTPSession session;
    HTTPRequest form(server.url("/form"), "POST");
    // The & and = inside a value would split it into another field if they went out unescaped. The
    // server lists the fields by name, hence the other order below.
    form.setFormFields({{"name", "a b&c=d"}, {"empty", ""}, {"utf8", "\xc3\xa9t\xc3\xa9"}});
    auto r = perform(session, form);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.body, "empty=\nname=a b&c=d\nutf8=\xc3\xa9t\xc3\xa9\n");

    plexo::test::TempDir dir;
    std::string content = pattern(700000, 3);
    writeFile(dir.path() / "data.bin", content);
    HTTPRequest multipart(server.url("/upload"), "POST");
    multipart.addMultipartField("title", "hello");
    multipart.addMultipartFile("file", dir.path() / "data.bin", "report.bin", "application/x-report");
    auto m = perform(session, multipart);
    ASSERT_TRUE(m.ok()) << m.error->description();
    // One line per part: name, file name, type, length and hash. The plain field has no file name
    // or type, and 5 is the length of hello.
    EXPECT_EQ(m.body, "title|||5|" + std::to_string(Fnv::of("hello")) + "\n" + "file|report.bin|application/x-report|" +
                          std::to_string(content.size()) + "|" + std::to_string(Fnv::of(content)) + "\n");

    // A file part without a type of its own is typed by its name's extension, as curl types one.
    for (const auto& [name, type] : {std::pair<std::string, std::string>{"notes.TXT", "text/plain"},
                                     {"page.html", "text/html"}, {"report.bin", "application/octet-stream"}}) {
        HTTPRequest untyped(server.url("/upload"), "POST");
        untyped.addMultipartFile("file", dir.path() / "data.bin", name, "");
        auto u = perform(session, untyped);
        ASSERT_TRUE(u.ok()) << u.error->description();
        EXPECT_EQ(u.body, "file|" + name + "|" + type + "|" + std::to_string(content.size()) + "|" +
                              std::to_string(Fnv::of(content)) + "\n");
    }

    HTTPRequest missingFile(server.url("/upload"), "POST");
    missingFile.addMultipartFile("file", dir.path() / "absent.bin");
    auto bad = perform(session, missingFile);
    EXPECT_EQ(errorCode(bad), URLError::FileDoesNotExist);
}

TEST_F(HTTPSessionTest, UploadStreamsAFileSliceWithProgress) {
    HTTPSession session;
    plexo::test::TempDir dir;
    std::string content = pattern(1 << 20, 11);
    writeFile(dir.path() / "big.bin", content);

    HTTPRequest request(server.url("/upload"), "PUT");
    // Bytes 1000 to 600999 of a 1048576-byte file. Progress and its expected total count this
    // slice, not the file.
    request.setBodyFile(dir.path() / "big.bin", 1000, 600000);
    auto outcome = std::make_shared<Outcome>();
    auto last = std::make_shared<TransferProgress>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto task = session.uploadTask(request, capture(outcome, session));
    // The handler keeps a share of both values, so a late call still finds them. last is plain
    // data, and the test reads it only once done was signalled.
    task->setProgressHandler([last, calls](const TransferProgress& p) {
        EXPECT_GE(p.bytesSent, last->bytesSent);  // never backwards, never concurrent
        *last = p;
        ++*calls;
    });
    task->start();
    ASSERT_TRUE(outcome->done.wait(kWait));
    ASSERT_TRUE(outcome->response.ok()) << outcome->response.error->description();
    EXPECT_EQ(outcome->response.body,
              "600000|" + std::to_string(Fnv::of(content.substr(1000, 600000))));
    EXPECT_GT(calls->load(), 0);
    EXPECT_EQ(last->bytesSent, 600000);
    EXPECT_EQ(last->totalBytesExpectedToSend, 600000);

    // A hand-framed body: the text before, the file's slice, the text after, read as sent; a 307
    // sends it again from its start.
    HTTPRequest framed(server.url("/upload"), "PUT");
    framed.setBodyFile(dir.path() / "big.bin", 1000, 600000, "--before\r\n", "\r\n--after--");
    // 10 bytes before, 600000 from the file and 11 after: the server has to see one body of 600021
    // bytes.
    const std::string framedBody = "--before\r\n" + content.substr(1000, 600000) + "\r\n--after--";
    EXPECT_EQ(perform(session, framed).body, std::to_string(framedBody.size()) + "|" + std::to_string(Fnv::of(framedBody)));
    writeFile(dir.path() / "small.bin", "0123456789");
    HTTPRequest again(server.url("/redirect?to=/echo&code=307"), "POST");
    // Offset 2 and length 5 pick 23456 out of the ten digits. To send the body twice, the upload
    // has to rewind through the text before, the slice and the text after.
    again.setBodyFile(dir.path() / "small.bin", 2, 5, "<", ">");
    EXPECT_EQ(perform(session, again).body, "<23456>");

    HTTPRequest whole(server.url("/upload"), "POST");
    whole.setBodyFile(dir.path() / "big.bin");
    EXPECT_EQ(perform(session, whole).body, std::to_string(content.size()) + "|" + std::to_string(Fnv::of(content)));

    HTTPRequest outside(server.url("/upload"), "PUT");
    // Starts one byte past the end. A slice outside an existing file is reported apart from a file
    // that is absent.
    outside.setBodyFile(dir.path() / "big.bin", content.size() + 1);
    EXPECT_EQ(errorCode(perform(session, outside)), URLError::NoPermissionsToReadFile);
    HTTPRequest absent(server.url("/upload"), "PUT");
    absent.setBodyFile(dir.path() / "absent.bin");
    EXPECT_EQ(errorCode(perform(session, absent)), URLError::FileDoesNotExist);
}

TEST_F(HTTPSessionTest, DownloadIsHandedOverAndRemovedAfterwards) {
    HTTPSession session;
    std::string content = pattern(900000, 5);
    server.setFile(content, "\"v1\"");
    auto outcome = std::make_shared<Outcome>();
    auto last = std::make_shared<TransferProgress>();
    auto task = session.downloadTask(HTTPRequest(server.url("/file")), capture(outcome, session));
    task->setProgressHandler([last](const TransferProgress& p) { *last = p; });
    task->start();
    ASSERT_TRUE(outcome->done.wait(kWait));
    const auto& r = outcome->response;
    ASSERT_TRUE(r.ok()) << r.error->description();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.file.parent_path(), session.downloadDirectory());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 900000 bytes of binary.
    EXPECT_TRUE(outcome->fileContent == content);
    EXPECT_EQ(last->bytesReceived, static_cast<int64_t>(content.size()));
    EXPECT_EQ(last->totalBytesExpectedToReceive, static_cast<int64_t>(content.size()));
    // The mask drops bits such as sticky or setgid; what remains must be 0700, closed to group and
    // others.
    EXPECT_EQ(std::filesystem::status(session.downloadDirectory()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // A completion that moves the file keeps it.
    plexo::test::TempDir dest;
    auto moved = std::make_shared<Semaphore>();
    auto target = dest.path() / "kept.bin";
    session
        .downloadTask(HTTPRequest(server.url("/file")),
                      [moved, target](const HTTPResponse& resp) {
                          // rename() works within one file system, so the target has to share it
                          // with the download folder. After the move there is nothing left at the
                          // old path to remove.
                          std::filesystem::rename(resp.file, target);
                          moved->signal();
                      })
        ->start();
    ASSERT_TRUE(moved->wait(kWait));
    EXPECT_TRUE(readFile(dest.path() / "kept.bin") == content);
    // Nothing is left in the private folder once completions returned.
    for (int i = 0; i < 600 && !std::filesystem::is_empty(session.downloadDirectory()); ++i) std::this_thread::sleep_for(50ms);
    // Polled above for up to 30 s, 600 times 50 ms, because a file is removed after the completion
    // returns and so after its signal.
    EXPECT_TRUE(std::filesystem::is_empty(session.downloadDirectory()));

    // The private folder removed meanwhile is made again, private, for the next download.
    std::filesystem::remove_all(session.downloadDirectory());
    auto again = std::make_shared<Outcome>();
    session.downloadTask(HTTPRequest(server.url("/file")), capture(again, session))->start();
    ASSERT_TRUE(again->done.wait(kWait));
    ASSERT_TRUE(again->response.ok()) << again->response.error->description();
    EXPECT_TRUE(again->fileContent == content);
    EXPECT_EQ(std::filesystem::status(session.downloadDirectory()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST_F(HTTPSessionTest, InterruptedDownloadResumesWithRange) {
    HTTPSession session;
    std::string content = pattern(500000, 9);
    server.setFile(content, "\"v1\"");
    // The server hangs up after 200000 of the 500000 body bytes, which is a failed transfer with
    // resume data attached.
    auto first = runTask(session, HTTPTask::Kind::Download, HTTPRequest(server.url("/file?drop=200000")));
    const auto& failed = first->response;
    EXPECT_EQ(errorCode(failed), URLError::NetworkConnectionLost);
    ASSERT_TRUE(failed.resumeData);
    const ResumeData& resume = *failed.resumeData;
    EXPECT_EQ(resume.offset, 200000u);
    EXPECT_EQ(resume.etag, "\"v1\"");
    EXPECT_EQ(resume.partialFile.parent_path(), session.downloadDirectory());
    ASSERT_TRUE(std::filesystem::exists(resume.partialFile));

    // A resume that reaches no server keeps the partial file and the same resume data.
    int closedPort = plexo::test::freeLoopbackPort();
    auto offline = resumeTask(session, resume, "http://127.0.0.1:" + std::to_string(closedPort) + "/file");
    EXPECT_EQ(errorCode(offline->response), URLError::CannotConnectToHost);
    ASSERT_TRUE(offline->response.resumeData);
    EXPECT_EQ(offline->response.resumeData->offset, resume.offset);
    EXPECT_EQ(offline->response.resumeData->partialFile, resume.partialFile);
    // File length and offset have to agree, since the next bytes are to continue at that point.
    ASSERT_EQ(std::filesystem::file_size(resume.partialFile), resume.offset);

    // The resume data survives being stored as text.
    auto restored = ResumeData::deserialize(resume.serialize());
    ASSERT_TRUE(restored);
    auto outcome = std::make_shared<Outcome>();
    HTTPRequest rest(server.url("/file"));
    session.downloadTask(*restored, capture(outcome, session), rest)->start();
    ASSERT_TRUE(outcome->done.wait(kWait));
    ASSERT_TRUE(outcome->response.ok()) << outcome->response.error->description();
    // 206 covers the remaining 300000 bytes; the file handed over must still hold the 200000 from
    // before.
    EXPECT_EQ(outcome->response.status, 206);
    EXPECT_EQ(outcome->fileContent.size(), content.size());
    EXPECT_TRUE(outcome->fileContent == content);
    // The offline attempt went to another port and is not in this list. Bytes count from 0, so
    // with 200000 on disk the range opens at 200000.
    auto seen = server.seen("/file");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].range, "");
    EXPECT_EQ(seen[1].range, "bytes=200000-");
    EXPECT_EQ(seen[1].ifRange, "\"v1\"");

    // A data task cut mid-body fails cleanly too.
    auto cut = perform(session, HTTPRequest(server.url("/drop")));
    EXPECT_EQ(errorCode(cut), URLError::NetworkConnectionLost);
    EXPECT_TRUE(cut.error->info(CurlErrorMap::kCurlCodeKey));
    EXPECT_TRUE(cut.error->info(CurlErrorMap::kCurlTextKey));
}

// A long download is handed to the disk in windows as it arrives, before and after a resume.
TEST_F(HTTPSessionTest, LongDownloadArrivesWholeAcrossWriteOuts) {
    HTTPSession session;
    std::string content = pattern((17 << 20) + 54321, 3);
    server.setFile(content, "\"v1\"");
    // The file has 17880113 bytes and is cut at 9437191. An odd cut cannot fall on the edge of an
    // even-sized window, so the offset comes out right only if the bytes of a part-filled window
    // are counted too.
    const size_t cut = (9 << 20) + 7;
    auto first = runTask(session, HTTPTask::Kind::Download,
                         HTTPRequest(server.url("/file?drop=" + std::to_string(cut))));
    ASSERT_TRUE(first->response.resumeData);
    EXPECT_EQ(first->response.resumeData->offset, cut);
    auto outcome = std::make_shared<Outcome>();
    session.downloadTask(*first->response.resumeData, capture(outcome, session), HTTPRequest(server.url("/file")))
        ->start();
    ASSERT_TRUE(outcome->done.wait(kWait));
    ASSERT_TRUE(outcome->response.ok()) << outcome->response.error->description();
    EXPECT_EQ(outcome->response.status, 206);
    EXPECT_EQ(outcome->fileContent.size(), content.size());
    EXPECT_TRUE(outcome->fileContent == content);
}

TEST_F(HTTPSessionTest, ChangedValidatorRestartsAndRefusedRangeFails) {
    HTTPSession session;
    server.setFile(pattern(300000, 1), "\"v1\"");
    auto first = runTask(session, HTTPTask::Kind::Download, HTTPRequest(server.url("/file?drop=100000")));
    ASSERT_TRUE(first->response.resumeData);

    // The resource changed: If-Range fails, the server sends it whole, the file starts over.
    std::string changed = pattern(250000, 2);
    server.setFile(changed, "\"v2\"");
    auto restarted = resumeTask(session, *first->response.resumeData, server.url("/file"));
    ASSERT_TRUE(restarted->response.ok()) << restarted->response.error->description();
    // 200 rather than 206 tells that the body is the whole file: the 100000 old bytes have to go,
    // or they would sit in front of the new 250000.
    EXPECT_EQ(restarted->response.status, 200);
    EXPECT_TRUE(restarted->fileContent == changed);

    // A server that sends the rest of another version: the partial answer is refused and the
    // whole current version asked for once, without a range.
    auto third = runTask(session, HTTPTask::Kind::Download, HTTPRequest(server.url("/file?drop=100000")));
    ASSERT_TRUE(third->response.resumeData);
    std::string newer = pattern(260000, 3);
    server.setFile(newer, "\"v3\"");
    server.setIgnoreIfRange(true);
    // The history keeps growing through the test, so the count before the resume marks where its
    // own two requests begin.
    const size_t before = server.seen("/file").size();
    auto mixed = resumeTask(session, *third->response.resumeData, server.url("/file"));
    server.setIgnoreIfRange(false);
    ASSERT_TRUE(mixed->response.ok()) << mixed->response.error->description();
    EXPECT_EQ(mixed->response.status, 200);
    EXPECT_TRUE(mixed->fileContent == newer);
    auto asked = server.seen("/file");
    ASSERT_EQ(asked.size(), before + 2);
    EXPECT_EQ(asked[before].ifRange, "\"v2\"");
    EXPECT_TRUE(asked[before + 1].range.empty());
    // Back to the second version, which the last part of this test compares against.
    server.setFile(changed, "\"v2\"");

    // A server that refuses the range: the resume fails and leaves nothing behind.
    auto again = runTask(session, HTTPTask::Kind::Download, HTTPRequest(server.url("/file?drop=100000")));
    ASSERT_TRUE(again->response.resumeData);
    server.setRefuseRanges(true);
    auto refused = resumeTask(session, *again->response.resumeData, server.url("/file"));
    EXPECT_EQ(refused->response.status, 416);
    // The status is kept for the caller, but here it also becomes an error, unlike the 404 of a
    // data task, which counts as an answer.
    EXPECT_EQ(errorCode(refused->response), URLError::BadServerResponse);
    EXPECT_TRUE(refused->response.file.empty());
    EXPECT_FALSE(refused->response.resumeData);
    EXPECT_FALSE(std::filesystem::exists(again->response.resumeData->partialFile));

    // Resume data whose partial file is gone (or lies outside the private folder) starts over.
    server.setRefuseRanges(false);
    // The resume offset is 100000 and the file written here gets just that length, so its size
    // fits. What rules it out is its place outside the download folder.
    ResumeData foreign = *first->response.resumeData;
    foreign.partialFile = home.tmpDir() / "download-elsewhere";
    writeFile(foreign.partialFile, std::string(100000, 'x'));
    auto fresh = resumeTask(session, foreign, server.url("/file"));
    ASSERT_TRUE(fresh->response.ok());
    EXPECT_EQ(fresh->response.status, 200);
    EXPECT_TRUE(fresh->fileContent == changed);
    // Neither appended to nor deleted: a file outside the folder is not the session's to touch.
    EXPECT_EQ(readFile(foreign.partialFile), std::string(100000, 'x'));
}

TEST_F(HTTPSessionTest, ChunkedAnswerIsAssembled) {
    HTTPSession session;
    auto r = perform(session, HTTPRequest(server.url("/chunked")));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.body, "chunk-0;chunk-1;chunk-2;chunk-3;chunk-4;");
    // The header is passed on as received although the body has been decoded from its chunks.
    EXPECT_EQ(*r.headers.value("Transfer-Encoding"), "chunked");
    auto d = runTask(session, HTTPTask::Kind::Download, HTTPRequest(server.url("/chunked")));
    ASSERT_TRUE(d->response.ok());
    EXPECT_EQ(d->fileContent, "chunk-0;chunk-1;chunk-2;chunk-3;chunk-4;");
}

TEST_F(HTTPSessionTest, TimeOutsAndUnreachablePeersFail) {
    HTTPSession session;
    int closedPort = plexo::test::freeLoopbackPort();
    HTTPRequest idle(server.url("/slow?ms=20000"));
    idle.idleTimeout = 400ms;
    // Pieces 50 ms apart stay far below the 10 s idle limit, so the 1.5 s total is what ends it.
    HTTPRequest total(server.url("/drip?count=400&ms=50"));  // busy, but 20 s in all
    total.timeout = 1500ms;
    total.idleTimeout = 10s;
    // Failures from different places, such as the resolver, the socket, the check of the request
    // and the redirect limit, have to arrive the same way: in the URL domain, with a code and a
    // readable text.
    struct Case {
        const char* what;
        HTTPRequest request;
        int64_t code;
    } cases[] = {
        {"idle", idle, URLError::TimedOut},
        {"total", total, URLError::TimedOut},
        {"refused", HTTPRequest("http://127.0.0.1:" + std::to_string(closedPort) + "/"), URLError::CannotConnectToHost},
        // A label over 63 characters fails in the local resolver: no query leaves the machine.
        {"unknown host", HTTPRequest("http://" + std::string(64, 'a') + ".test/"), URLError::CannotFindHost},
        {"reserved invalid name", HTTPRequest("http://api.plexodrive.invalid/x"), URLError::CannotFindHost},
        {"bad url", HTTPRequest("not a url at all"), URLError::BadURL},
        {"bad method", HTTPRequest(server.url("/echo"), "GET X"), URLError::BadURL},
        {"unsupported", HTTPRequest("ftp://127.0.0.1/file"), URLError::UnsupportedURL},
        {"too many redirects", HTTPRequest(server.url("/loop")), URLError::HTTPTooManyRedirects},
    };
    for (auto& c : cases) {
        auto r = perform(session, c.request);
        ASSERT_TRUE(r.error) << c.what;
        EXPECT_EQ(r.error->domain(), Error::kURLDomain) << c.what;
        EXPECT_EQ(r.error->code(), c.code) << c.what << ": " << r.error->description();
        EXPECT_FALSE(r.error->localizedDescription().empty()) << c.what;
    }
    HTTPRequest badHeader(server.url("/echo"));
    // A line break in a value would end the header and start another one, so the whole request is
    // turned down.
    badHeader.headers.add("X-Test", "a\r\nInjected: yes");
    EXPECT_EQ(errorCode(perform(session, badHeader)), URLError::BadURL);
}

TEST_F(HTTPSessionTest, CancelAnswersOnceWithCancelled) {
    HTTPSession session;
    auto outcome = std::make_shared<Outcome>();
    auto task = session.dataTask(HTTPRequest(server.url("/slow?ms=20000")), capture(outcome, session));
    task->start();
    // Waits until the server holds the request, so the cancel meets a running transfer and not a
    // queued one.
    ASSERT_TRUE(server.waitForRequests("/slow", 1, kWait));
    task->cancel();
    // The repeat must add no second completion; the count is checked at the end of the test.
    task->cancel();
    ASSERT_TRUE(outcome->done.wait(kWait));
    EXPECT_EQ(errorCode(outcome->response), URLError::Cancelled);
    EXPECT_TRUE(task->isCancelled());
    EXPECT_EQ(task->state(), HTTPTask::State::Completed);

    // A task cancelled before it started answers too, once.
    auto early = std::make_shared<Outcome>();
    auto idle = session.dataTask(HTTPRequest(server.url("/echo")), capture(early, session));
    idle->cancel();
    idle->start();
    ASSERT_TRUE(early->done.wait(kWait));
    EXPECT_EQ(errorCode(early->response), URLError::Cancelled);

    // A cancelled download may keep its partial file for a later resume.
    std::string content = pattern(400000, 4);
    server.setFile(content, "\"c1\"");
    auto partial = std::make_shared<Outcome>();
    // Left alone this would take 500 s, well past kWait, so the cancel is what ends it.
    auto download = session.downloadTask(HTTPRequest(server.url("/drip?count=100000&ms=5")), capture(partial, session));
    download->setProgressHandler([download](const TransferProgress& p) {
        // Cancels from inside a progress call, and perhaps more than once, since further calls may
        // arrive before the transfer stops.
        if (p.bytesReceived >= 3) download->cancelKeepingResumeData();
    });
    download->start();
    ASSERT_TRUE(partial->done.wait(kWait));
    EXPECT_EQ(errorCode(partial->response), URLError::Cancelled);
    EXPECT_FALSE(partial->response.resumeData);  // the drip has no validator: nothing to resume

    // Later traffic on the session sees no second completion.
    EXPECT_TRUE(perform(session, HTTPRequest(server.url("/echo"))).ok());
    EXPECT_EQ(outcome->calls.load(), 1);
    EXPECT_EQ(early->calls.load(), 1);
    EXPECT_EQ(partial->calls.load(), 1);
}

TEST_F(HTTPSessionTest, CompletionsRunOffTheNetworkThreadAndMayWaitForOtherRequests) {
    HTTPSession session;
    auto nested = std::make_shared<std::string>();
    auto outcome = std::make_shared<Outcome>();
    HTTPRequest outer(server.url("/echo"), "POST");
    outer.setBody("outer");
    session
        .send(outer,
              [&, nested, outcome](const HTTPResponse& r) {
                  outcome->onCompletionQueue = Queue::current() == session.completionQueue();
                  outcome->response = r;
                  // A blocking call from inside a completion: a new request, waited for.
                  auto inner = std::make_shared<Semaphore>();
                  HTTPRequest next(server.url("/echo"), "POST");
                  next.setBody("inner");
                  session.send(next, [inner, nested, &session](const HTTPResponse& ir) {
                      *nested = Queue::current() == session.completionQueue() ? ir.body : "off the completion queue";
                      inner->signal();
                  });
                  // The outer completion occupies its queue while it waits here, so the inner one
                  // can run only if the default queue takes more than one block at a time.
                  if (!inner->wait(kWait)) *nested = "deadlock";
                  ++outcome->calls;
                  outcome->done.signal();
              });
    // The outer wait lasts 5 s longer than the inner, so a blocked queue is reported as deadlock
    // by name and not as a missing outer completion.
    ASSERT_TRUE(outcome->done.wait(kWait + 5s));
    EXPECT_TRUE(outcome->onCompletionQueue.load());
    EXPECT_EQ(outcome->response.body, "outer");
    EXPECT_EQ(*nested, "inner");

    // A serial completion queue of one's own receives the completions.
    auto queue = Queue::create("net.test.completions");
    // On a serial queue a completion must not wait for another one as above, since the second
    // could not start until the first returned.
    HTTPSession::Configuration config;
    config.completionQueue = queue;
    HTTPSession own(config);
    auto done = std::make_shared<Semaphore>();
    auto onQueue = std::make_shared<std::atomic<bool>>(false);
    own.send(HTTPRequest(server.url("/echo")), [done, onQueue, queue](const HTTPResponse&) {
        *onQueue = Queue::current() == queue;
        done->signal();
    });
    ASSERT_TRUE(done->wait(kWait));
    EXPECT_TRUE(onQueue->load());
}

TEST_F(HTTPSessionTest, ManyConcurrentRequests) {
    HTTPSession session;
    constexpr int kCount = 50;
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < kCount; ++i) {
        auto outcome = std::make_shared<Outcome>();
        // Odd requests post their own number, even ones wait 200 ms at the server. Slow and fast
        // answers overlap, and an answer handed to the wrong task would show in the body.
        HTTPRequest request(server.url(i % 2 ? "/echo" : "/slow?ms=200"), i % 2 ? "POST" : "GET");
        if (i % 2) request.setBody("body-" + std::to_string(i));
        session.dataTask(request, capture(outcome, session))->start();
        outcomes.push_back(outcome);
    }
    for (int i = 0; i < kCount; ++i) {
        // Waiting in start order is fine although answers come in another order: a semaphore keeps
        // a signal given before the wait.
        ASSERT_TRUE(outcomes[i]->done.wait(kWait)) << i;
        const auto& r = outcomes[i]->response;
        ASSERT_TRUE(r.ok()) << i << ": " << r.error->description();
        EXPECT_EQ(r.body, i % 2 ? "body-" + std::to_string(i) : "late") << i;
        EXPECT_EQ(outcomes[i]->calls.load(), 1);
        EXPECT_TRUE(outcomes[i]->onCompletionQueue.load());
    }
}

TEST_F(HTTPSessionTest, RedirectsFollowOrNot) {
    HTTPSession session;
    // %3F and %3D are ? and =, escaped so that they belong to the value of to; decoded, the target
    // is /echo?status=201.
    auto followed = perform(session, HTTPRequest(server.url("/redirect?to=/echo%3Fstatus%3D201")));
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(followed.status, 201);
    EXPECT_EQ(followed.url, server.url("/echo?status=201"));
    // The headers are those of the last answer; the Location of the hop before it is not carried
    // over.
    EXPECT_FALSE(followed.headers.contains("Location"));

    HTTPRequest stay(server.url("/redirect?to=/echo"));
    stay.redirects = HTTPRequest::Redirects::DoNotFollow;
    auto kept = perform(session, stay);
    EXPECT_EQ(kept.status, 302);
    EXPECT_EQ(*kept.headers.value("Location"), "/echo");
    EXPECT_EQ(kept.body, "moved");

    // 303 after a POST continues as a GET without the body; 307 keeps both.
    HTTPRequest seeOther(server.url("/redirect?to=/echo&code=303"), "POST");
    seeOther.setBody("payload");
    auto get = perform(session, seeOther);
    EXPECT_EQ(*get.headers.value("X-Method"), "GET");
    EXPECT_EQ(get.body, "");
    HTTPRequest temporary(server.url("/redirect?to=/echo&code=307"), "POST");
    temporary.setBody("payload");
    auto post = perform(session, temporary);
    EXPECT_EQ(*post.headers.value("X-Method"), "POST");
    EXPECT_EQ(post.body, "payload");
}

TEST_F(HTTPSessionTest, CookieJarFeedsAndCollects) {
    HTTPSession::Configuration config;
    // Config and session share one jar, so the test can look into it and empty it while the
    // session is in use.
    config.cookieJar = std::make_shared<CookieJar>();
    HTTPSession session(config);
    EXPECT_EQ(perform(session, HTTPRequest(server.url("/echo-cookie"))).body, "(none)");  // empty jar: no header

    EXPECT_TRUE(perform(session, HTTPRequest(server.url("/cookies/set"))).ok());
    auto stored = config.cookieJar->allCookies();
    ASSERT_EQ(stored.size(), 2u);  // the foreign-domain cookie was refused
    // b precedes a and is missing from /echo-cookie, which fits a longer path of its own; the jar
    // sends longer paths first.
    EXPECT_EQ(perform(session, HTTPRequest(server.url("/cookies/echo"))).body, "b=2; a=1");
    EXPECT_EQ(perform(session, HTTPRequest(server.url("/echo-cookie"))).body, "a=1");

    HTTPRequest without(server.url("/cookies/echo"));
    // Switches cookies off for this request alone; the jar keeps its contents, as the next request
    // shows.
    without.useCookies = false;
    EXPECT_EQ(perform(session, without).body, "(none)");

    // Cookies set on a redirect hop reach the next hop.
    auto hop = perform(session, HTTPRequest(server.url("/redirect?to=/cookies/echo&cookie=h1")));
    // The first answer sets hop, and the request that follows inside the same task already carries
    // it, so the jar is written and read per hop and not per task.
    EXPECT_EQ(hop.body, "b=2; a=1; hop=h1");

    config.cookieJar->removeAll();
    EXPECT_EQ(perform(session, HTTPRequest(server.url("/cookies/echo"))).body, "(none)");

    // A session without a jar neither sends nor stores.
    HTTPSession plain;
    EXPECT_TRUE(perform(plain, HTTPRequest(server.url("/cookies/set"))).ok());
    EXPECT_EQ(perform(plain, HTTPRequest(server.url("/cookies/echo"))).body, "(none)");
}

TEST_F(HTTPSessionTest, ClosingTheSessionCancelsWhatRuns) {
    auto outcome = std::make_shared<Outcome>();
    // Declared outside the block so that it outlives the session.
    std::shared_ptr<HTTPTask> late;
    {
        HTTPSession session;
        // Does not use capture(), whose reference to the session could dangle by the time this
        // runs.
        session.dataTask(HTTPRequest(server.url("/slow?ms=20000")), [outcome](const HTTPResponse& r) {
            outcome->response = r;
            ++outcome->calls;
            outcome->done.signal();
        })->start();
        ASSERT_TRUE(server.waitForRequests("/slow", 1, kWait));
        // A null completion is accepted; this task is created but not started while the session
        // lives.
        late = session.dataTask(HTTPRequest(server.url("/echo")), nullptr);
    }
    ASSERT_TRUE(outcome->done.wait(kWait));
    EXPECT_EQ(errorCode(outcome->response), URLError::Cancelled);
    late->start();  // the session is gone: no crash, no hang
    EXPECT_EQ(outcome->calls.load(), 1);
}

TEST_F(HTTPSessionTest, AnswersLongerThanTheSessionKeepsFail) {
    server.setFile(pattern(300000, 4), "\"big\"");
    HTTPSession::Configuration small;
    // A third of the 300000-byte answer. Going over is an error with no body at all, not a
    // shortened one.
    small.maxBodySize = 100000;
    HTTPSession capped(small);
    auto refused = perform(capped, HTTPRequest(server.url("/file")));
    EXPECT_EQ(errorCode(refused), URLError::DataLengthExceedsMaximum);
    EXPECT_TRUE(refused.body.empty());
    // A download goes to a file and is not bound by it; a larger cap takes the answer.
    auto downloaded = runTask(capped, HTTPTask::Kind::Download, HTTPRequest(server.url("/file")));
    EXPECT_TRUE(downloaded->response.ok());
    HTTPSession session;
    EXPECT_EQ(perform(session, HTTPRequest(server.url("/file"))).body.size(), 300000u);
}

TEST_F(HTTPSessionTest, MalformedAnswersFailWithClearErrors) {
    HTTPSession session;
    // Replies whose head cannot be read give a parse error. Once the head is in, a body that
    // breaks off, 5 bytes of 100, or a chunk size that is no hex number counts as a lost
    // connection.
    struct Case {
        const char* what;
        std::string reply;
        int64_t code;
    } cases[] = {
        {"not http", "NOT HTTP AT ALL\r\n\r\n", URLError::CannotParseResponse},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: zz\r\n\r\nhello", URLError::CannotParseResponse},
        {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", URLError::NetworkConnectionLost},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello", URLError::NetworkConnectionLost},
        {"bad gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello",
         URLError::CannotDecodeContentData},
        {"nothing", "", URLError::NetworkConnectionLost},
    };
    for (const auto& c : cases) {
        // A peer of its own for the row, on a port of its own; its destructor joins the thread at
        // the end of the round, so a reply cannot reach the next row.
        RawPeer peer(c.reply);
        auto r = perform(session, HTTPRequest(peer.url()));
        ASSERT_TRUE(r.error) << c.what;
        EXPECT_EQ(r.error->code(), c.code) << c.what << ": " << r.error->description();
        if (c.code == URLError::CannotDecodeContentData) continue;  // downloads keep the bytes as sent
        auto d = runTask(session, HTTPTask::Kind::Download, HTTPRequest(peer.url()));
        ASSERT_TRUE(d->response.error) << c.what;
        EXPECT_TRUE(d->response.file.empty()) << c.what;
    }
    for (int i = 0; i < 600 && !std::filesystem::is_empty(session.downloadDirectory()); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(std::filesystem::is_empty(session.downloadDirectory()));
}

TEST_F(HTTPSessionTest, AnAwaitedTaskAnswersOnTheWaitingThread) {
    HTTPSession session;
    const auto caller = std::this_thread::get_id();
    std::string content = pattern(700000, 3);
    server.setFile(content, "\"a1\"");

    // Progress calls and then the completion run on the thread that awaits, in that order;
    // the downloaded file is removed once the completion returned.
    struct Seen {
        std::vector<std::string> order;
        std::filesystem::path file;
        std::string content;
        bool elsewhere = false;
    } seen;
    auto download = session.downloadTask(HTTPRequest(server.url("/file")), [&](const HTTPResponse& r) {
        seen.elsewhere |= std::this_thread::get_id() != caller;
        seen.order.push_back("done");
        seen.file = r.file;
        seen.content = readFile(r.file);
    });
    download->setProgressHandler([&](const TransferProgress&) {
        seen.elsewhere |= std::this_thread::get_id() != caller;
        // Runs of progress calls collapse into one entry, as their number varies. The list is then
        // exactly progress, done; a progress call after the end would add a third entry.
        if (seen.order.empty() || seen.order.back() != "progress") seen.order.push_back("progress");
    });
    // startAwaited() begins the task with its callbacks meant for this thread, await() drives the
    // transfer and runs them, and stopAwaiting() ends the arrangement, leaving the completion to
    // the queue if no answer has come yet.
    download->startAwaited();
    ASSERT_TRUE(download->await(kWait));
    download->stopAwaiting();
    EXPECT_FALSE(seen.elsewhere);
    EXPECT_EQ(seen.order, (std::vector<std::string>{"progress", "done"}));
    EXPECT_TRUE(seen.content == content);
    // No polling here: the file has to be gone by the time the two calls above have returned.
    EXPECT_FALSE(std::filesystem::exists(seen.file));
    EXPECT_TRUE(download->await(0ms));  // asked again: it has answered

    // Each kind of end reaches the waiting thread: an answer, a cancel, a time-out, a bad URL.
    struct Case {
        const char* name;
        HTTPRequest request;
        bool cancel;
        int64_t error;
    };
    HTTPRequest echo(server.url("/echo"), "POST");
    echo.setBody("awaited");
    HTTPRequest slow(server.url("/slow?ms=20000"));
    HTTPRequest timed(server.url("/slow?ms=3000"));
    timed.timeout = 300ms;
    const Case cases[] = {
        {"answer", echo, false, 0},
        {"cancel", slow, true, URLError::Cancelled},
        {"time-out", timed, false, URLError::TimedOut},
        {"bad URL", HTTPRequest("ftp://127.0.0.1/x"), false, URLError::UnsupportedURL},
    };
    // The cancel row has to stay ahead of the time-out row. Both use /slow, and the canceller
    // waits for the first such request, a count that an earlier one would already have met.
    for (const auto& c : cases) {
        auto outcome = std::make_shared<Outcome>();
        auto onCaller = std::make_shared<std::atomic<bool>>(false);
        auto task = session.dataTask(c.request, [outcome, onCaller, caller](const HTTPResponse& r) {
            *onCaller = std::this_thread::get_id() == caller;
            outcome->response = r;
            ++outcome->calls;
        });
        task->startAwaited();
        // The waiting thread drives the transfer: a cancel comes from another thread.
        std::thread canceller;
        if (c.cancel) {
            canceller = std::thread([this, task] {
                if (server.waitForRequests("/slow", 1, kWait)) task->cancel();
            });
        }
        ASSERT_TRUE(task->await(kWait)) << c.name;
        task->stopAwaiting();
        // The thread runs only in the cancel row. It has to be joined there, since destroying a
        // joinable std::thread calls std::terminate.
        if (canceller.joinable()) canceller.join();
        EXPECT_TRUE(onCaller->load()) << c.name;
        EXPECT_EQ(outcome->calls.load(), 1) << c.name;
        EXPECT_EQ(errorCode(outcome->response), c.error) << c.name;
        if (!c.error) {
            EXPECT_EQ(outcome->response.body, "awaited");
        }
    }

    // Given up before the answer: the completion runs once on the queue, and the downloaded
    // file is removed after it as for any other task.
    auto late = std::make_shared<Outcome>();
    auto given = session.downloadTask(HTTPRequest(server.url("/drip?count=200&ms=1")), capture(late, session));
    given->startAwaited();
    EXPECT_FALSE(given->await(1ms));  // the drip takes at least 200 ms
    // Nobody drives the transfer from this thread any more, yet it goes on: the completion arrives
    // on the queue with the 200 bytes.
    given->stopAwaiting();
    ASSERT_TRUE(late->done.wait(kWait));
    EXPECT_TRUE(late->response.ok()) << late->response.error->description();
    EXPECT_EQ(late->fileContent.size(), 200u);
    EXPECT_TRUE(late->onCompletionQueue.load());
    EXPECT_TRUE(given->await(kWait));  // it waits for the queue's completion to have run
    EXPECT_EQ(late->calls.load(), 1);
    for (int i = 0; i < 600 && !std::filesystem::is_empty(session.downloadDirectory()); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(std::filesystem::is_empty(session.downloadDirectory()));
}

TEST_F(HTTPSessionTest, AwaitedTransfersKeepTheirConnectionAndEndWhenTheSessionCancels) {
    HTTPSession session;
    auto awaitOne = [&session](HTTPRequest request) {
        HTTPResponse seen;
        // seen can live on this stack frame because the completion runs inside await(), before the
        // function returns.
        auto task = session.dataTask(std::move(request), [&seen](const HTTPResponse& r) { seen = r; });
        task->startAwaited();
        EXPECT_TRUE(task->await(kWait));
        task->stopAwaiting();
        return seen;
    };

    // One thread after another request: the connection stays open between them.
    for (int i = 0; i < 5; ++i) {
        HTTPRequest echo(server.url("/echo"), "POST");
        echo.setBody("again");
        EXPECT_EQ(awaitOne(echo).body, "again");
    }
    // The client's port as the server sees it tells connections apart: five requests from one port
    // mean one connection was reused, while a reconnect would normally bring a new port.
    auto echoes = server.seen("/echo");
    ASSERT_EQ(echoes.size(), 5u);
    for (const auto& s : echoes) EXPECT_EQ(s.remotePort, echoes.front().remotePort);

    // cancelAll() and closing the session reach a transfer the waiting thread drives.
    struct Case {
        const char* name;
        bool closeSession;
    };
    for (const Case c : {Case{"cancelAll", false}, Case{"session closed", true}}) {
        // Held by pointer so that the other thread can destroy it mid-transfer; the task is owned
        // separately and survives.
        auto own = std::make_unique<HTTPSession>();
        HTTPResponse seen;
        // A plain counter will do, since the completion runs on this thread inside await().
        int calls = 0;
        auto task = own->dataTask(HTTPRequest(server.url("/slow?ms=20000")), [&](const HTTPResponse& r) {
            seen = r;
            ++calls;
        });
        // The second round finds the first round's request in the history, so the stopper waits
        // for one more than are there now.
        const size_t before = server.seen("/slow").size();
        task->startAwaited();
        // await() blocks this thread, so the stop has to come from another one, and only once the
        // server has the request.
        std::thread stopper([&] {
            if (!server.waitForRequests("/slow", before + 1, kWait)) return;
            if (c.closeSession) own.reset();
            else own->cancelAll();
        });
        EXPECT_TRUE(task->await(kWait)) << c.name;
        task->stopAwaiting();
        // Joined before the round ends, as the other thread uses own, c and before by reference
        // and may still be inside reset() or cancelAll().
        stopper.join();
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(errorCode(seen), URLError::Cancelled) << c.name;
    }
}
