#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plexo::test {

// 64-bit FNV-1a, used by server and tests to compare streamed bodies.
struct Fnv {
    uint64_t value = 1469598103934665603ULL;
    void add(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            value ^= static_cast<unsigned char>(data[i]);
            value *= 1099511628211ULL;
        }
    }
    static uint64_t of(const std::string& s) {
        Fnv f;
        f.add(s.data(), s.size());
        return f.value;
    }
};

// A cpp-httplib server on 127.0.0.1 (a port of its own) with the endpoints the session tests
// talk to: echo, form and multipart parsing, streamed uploads, a ranged file with a validator,
// dropped connections, chunked and slow answers, cookies and redirects.
class TestHTTPServer {
public:
    struct Seen {
        std::string method;
        std::string path;
        std::string range;
        std::string ifRange;
        std::string cookie;
        int remotePort = 0;  // tells the connections apart
    };

    TestHTTPServer();
    ~TestHTTPServer();
    TestHTTPServer(const TestHTTPServer&) = delete;
    TestHTTPServer& operator=(const TestHTTPServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& pathAndQuery) const;

    // The resource at /file and its ETag.
    void setFile(std::string content, std::string etag);
    // Answer 416 to every range request on /file.
    void setRefuseRanges(bool refuse) { refuseRanges_ = refuse; }
    // Answer every range request on /file with 206, whatever If-Range names (a faulty server).
    void setIgnoreIfRange(bool ignore) { ignoreIfRange_ = ignore; }

    std::vector<Seen> seen(const std::string& path) const;
    // Waits until `count` requests for the path arrived.
    bool waitForRequests(const std::string& path, size_t count, std::chrono::milliseconds timeout) const;

private:
    void note(const httplib::Request& req);
    void sleepUnlessStopping(std::chrono::milliseconds total) const;

    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> refuseRanges_{false};
    std::atomic<bool> ignoreIfRange_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Seen> seen_;
    std::string file_;
    std::string etag_;
};

}  // namespace plexo::test
