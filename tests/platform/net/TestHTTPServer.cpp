/*
 * Runs a real cpp-httplib server inside the test process. The constructor registers the routes,
 * binds a free loopback port and starts the listening thread, so a test can send requests once it
 * returns. Handlers run on pool threads and begin with note(), which records the request under
 * mutex_; seen() and waitForRequests() read those records from the test's thread. The same mutex
 * guards the content and ETag behind /file, while the switches are atomics. The destructor raises
 * stopping_ before it stops the server, so that delayed handlers end early.
 */
#include "tests/platform/net/TestHTTPServer.h"

#include <gtest/gtest.h>

#include "tests/support/Process.h"

namespace plexo::test {

namespace {

// Upper bound for one write of the /file body; the library calls the provider again with a higher
// offset until everything is sent. A body of 40000 bytes goes out as 16384, 16384 and 7232.
constexpr size_t kChunk = 16 * 1024;

// The fallback stands for a missing header only: a header that is present but empty gives an empty
// string.
std::string headerOr(const httplib::Request& req, const char* name, const char* fallback = "") {
    return req.has_header(name) ? req.get_header_value(name) : fallback;
}

// std::stol throws if the value does not start with a number, so tests must pass numeric
// parameters.
long param(const httplib::Request& req, const char* name, long fallback) {
    return req.has_param(name) ? std::stol(req.get_param_value(name)) : fallback;
}

}  // namespace

TestHTTPServer::TestHTTPServer() {
    // A worker stays with its connection while that is kept alive, so slow and idle clients each
    // hold a thread. The pool must therefore be larger than the number of connections a test opens
    // at once. The server takes ownership of the returned pool.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.set_keep_alive_timeout(2);
    server_.set_tcp_nodelay(true);

    // Sends the body back unchanged and reports the request's method and headers as X- headers, so
    // a client test can check both directions with one call. A dash marks a header that did not
    // arrive.
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
        note(req);
        res.status = static_cast<int>(param(req, "status", 200));
        res.set_header("X-Method", req.method);
        res.set_header("X-Test", headerOr(req, "X-Test", "-"));
        res.set_header("X-Content-Type", headerOr(req, "Content-Type", "-"));
        res.set_header("X-Cookie", headerOr(req, "Cookie", "-"));
        // set_header adds a line and does not replace an earlier one, so the answer carries
        // X-Multi twice.
        res.set_header("X-Multi", "one");
        res.set_header("X-Multi", "two");
        res.set_content(req.body, "application/octet-stream");
    };
    server_.Get("/echo", echo);
    server_.Post("/echo", echo);
    server_.Put("/echo", echo);
    server_.Patch("/echo", echo);
    server_.Delete("/echo", echo);

    server_.Post("/form", [this](const httplib::Request& req, httplib::Response& res) {
        note(req);
        std::string out;
        // The parameters are a multimap: they come out sorted by key, and repeated keys are kept.
        // A body of b=2&a=1 gives the line a=1 and then b=2.
        for (const auto& [k, v] : req.params) out += k + "=" + v + "\n";
        res.set_content(out, "text/plain");
    });

    // Multipart and plain uploads are read as streams: never as one buffer.
    auto upload = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        // The request is recorded before its body is read, so waitForRequests() can return while
        // the upload is still running.
        note(req);
        std::string out;
        if (req.is_multipart_form_data()) {
            std::string current;
            size_t size = 0;
            Fnv hash;
            // Writes the line of the part that has just ended. The only sign of that end is the
            // header of the next part, so the last part needs one more call after the reader
            // returns. An empty current means that no part has begun; a begun part has at least
            // its separators in it.
            auto flush = [&] {
                if (!current.empty()) out += current + "|" + std::to_string(size) + "|" + std::to_string(hash.value) + "\n";
            };
            reader(
                [&](const httplib::MultipartFormData& part) {
                    flush();
                    current = part.name + "|" + part.filename + "|" + part.content_type;
                    size = 0;
                    hash = Fnv{};
                    return true;
                },
                [&](const char* data, size_t n) {
                    size += n;
                    hash.add(data, n);
                    return true;
                });
            flush();
        } else {
            size_t size = 0;
            Fnv hash;
            // Size and hash build up across the pieces, so the result does not depend on how the
            // body was split on its way.
            reader([&](const char* data, size_t n) {
                size += n;
                hash.add(data, n);
                return true;
            });
            out = std::to_string(size) + "|" + std::to_string(hash.value);
        }
        res.set_content(out, "text/plain");
    };
    server_.Post("/upload", upload);
    server_.Put("/upload", upload);

    server_.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
        note(req);
        // Ranges are ours to answer, not the library's.
        const_cast<httplib::Request&>(req).ranges.clear();
        std::string content, etag;
        {
            // Content and ETag are copied under one lock, so a setFile() during the answer can
            // neither mix two versions nor change the bytes being sent.
            std::lock_guard lock(mutex_);
            content = file_;
            etag = etag_;
        }
        size_t size = content.size();
        res.set_header("ETag", etag);
        res.set_header("Last-Modified", "Wed, 09 Jun 2021 10:18:14 GMT");
        res.set_header("Accept-Ranges", "bytes");
        std::string range = headerOr(req, "Range");
        std::string ifRange = headerOr(req, "If-Range");
        // A range counts only if If-Range is absent or equals the current ETag, unless the test
        // switched that check off. With the ETag "v2", a request that names "v1" falls through to
        // the whole file with status 200.
        bool ranged = range.rfind("bytes=", 0) == 0 && (ifRange.empty() || ifRange == etag || ignoreIfRange_);
        if (ranged) {
            // Parsing stops at the dash, so only the start is used and the answer runs to the end
            // of the file: "bytes=400-" gives 400.
            size_t from = std::stoul(range.substr(6));
            // The comparison also catches an empty file, where size - 1 below would wrap around.
            if (refuseRanges_ || from >= size) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            res.status = 206;
            // For 1000 bytes and a start of 400 this reads "bytes 400-999/1000", with a body of
            // 600 bytes.
            res.set_header("Content-Range",
                           "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
            // The provider runs after this handler has returned, so it shares ownership of the
            // data. Its offset counts from the start of the rest, not of the file.
            auto rest = std::make_shared<std::string>(content.substr(from));
            res.set_content_provider(rest->size(), "application/octet-stream",
                                     [rest](size_t offset, size_t length, httplib::DataSink& sink) {
                                         sink.write(rest->data() + offset, std::min(length, kChunk));
                                         return true;
                                     });
            return;
        }
        res.status = 200;
        size_t drop = static_cast<size_t>(param(req, "drop", 0));
        auto body = std::make_shared<std::string>(std::move(content));
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body, drop](size_t offset, size_t length, httplib::DataSink& sink) {
                                     size_t n = std::min(length, kChunk);
                                     // The full length is announced, but sending ends after drop
                                     // bytes. With drop=20000 and a longer file the calls write
                                     // 16384 and 3616 bytes, and the third returns false. Zero
                                     // means no cut, and ranged answers never get here, so a
                                     // resumed download can finish.
                                     if (drop > 0) {
                                         if (offset >= drop) return false;  // closes the connection
                                         n = std::min(n, drop - offset);
                                     }
                                     sink.write(body->data() + offset, n);
                                     return true;
                                 });
    });

    server_.Get("/drop", [this](const httplib::Request& req, httplib::Response& res) {
        note(req);
        // Announces 1000 bytes, sends 100 and fails on the next call, so the client sees a body
        // that ends too early.
        res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            sink.write(std::string(100, 'd').data(), 100);
            return true;
        });
    });

    server_.Get("/chunked", [this](const httplib::Request& req, httplib::Response& res) {
        note(req);
        // The counter has to outlive the handler, since the provider is called later. The body is
        // "chunk-0;" to "chunk-4;", 40 bytes in all.
        auto sent = std::make_shared<int>(0);
        res.set_chunked_content_provider("text/plain", [sent](size_t, httplib::DataSink& sink) {
            if (*sent == 5) {
                sink.done();
                return true;
            }
            std::string chunk = "chunk-" + std::to_string((*sent)++) + ";";
            sink.write(chunk.data(), chunk.size());
            return true;
        });
    });

    server_.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
        note(req);
        sleepUnlessStopping(std::chrono::milliseconds(param(req, "ms", 5000)));
        res.set_content("late", "text/plain");
    });

    // One byte every `ms` milliseconds, `count` times: never idle, but slow in total.
    server_.Get("/drip", [this](const httplib::Request& req, httplib::Response& res) {
        note(req);
        long count = param(req, "count", 100);
        auto ms = std::chrono::milliseconds(param(req, "ms", 50));
        auto sent = std::make_shared<long>(0);
        res.set_chunked_content_provider("text/plain", [this, sent, count, ms](size_t, httplib::DataSink& sink) {
            // Checking stopping_ here ends the body early when the server is destroyed; otherwise
            // the remaining bytes would hold up the shutdown.
            if (*sent >= count || stopping_) {
                sink.done();
                return true;
            }
            sleepUnlessStopping(ms);
            ++*sent;
            sink.write("x", 1);
            return true;
        });
    });

    server_.Get("/cookies/set", [this](const httplib::Request& req, httplib::Response& res) {
        note(req);
        // Three cases for a cookie store: a cookie for the whole host, one limited to /cookies,
        // and one for a foreign domain, which a client has to refuse from 127.0.0.1.
        res.set_header("Set-Cookie", "a=1; Path=/");
        res.set_header("Set-Cookie", "b=2; Path=/cookies; HttpOnly");
        res.set_header("Set-Cookie", "evil=1; Domain=example.com");
        res.set_content("set", "text/plain");
    });
    auto cookieEcho = [this](const httplib::Request& req, httplib::Response& res) {
        note(req);
        res.set_content(headerOr(req, "Cookie", "(none)"), "text/plain");
    };
    server_.Get("/cookies/echo", cookieEcho);
    // This path lies outside /cookies, so a client that respects Path sends a here but not b.
    server_.Get("/echo-cookie", cookieEcho);

    server_.Get("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
        note(req);
        res.status = static_cast<int>(param(req, "code", 302));
        res.set_header("Location", req.get_param_value("to"));
        // The cookie is set by the redirect itself, which shows whether a client also stores
        // cookies from answers it does not hand out.
        if (req.has_param("cookie")) res.set_header("Set-Cookie", "hop=" + req.get_param_value("cookie") + "; Path=/");
        res.set_content("moved", "text/plain");
    });
    server_.Post("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
        note(req);
        res.status = static_cast<int>(param(req, "code", 303));
        res.set_header("Location", req.get_param_value("to"));
    });
    server_.Get("/loop", [this](const httplib::Request& req, httplib::Response& res) {
        note(req);
        res.status = 302;
        // Points to itself, so only the client's own redirect limit ends the chain.
        res.set_header("Location", "/loop");
    });

    // Binding happens before the thread starts, so port_ is fixed before another thread or url()
    // reads it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server cannot bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    if (!waitForPort(port_, std::chrono::seconds(20))) throw std::runtime_error("test server does not answer");
}

// The order matters: stopping_ releases handlers that are sleeping, stop() ends the listening
// loop, and join() waits for it. Without the flag a /slow request could delay the join by its full
// time.
TestHTTPServer::~TestHTTPServer() {
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

// The argument is appended as it is, so it must start with a slash and be escaped already.
std::string TestHTTPServer::url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

void TestHTTPServer::setFile(std::string content, std::string etag) {
    std::lock_guard lock(mutex_);
    file_ = std::move(content);
    etag_ = std::move(etag);
}

// The recorded path has no query: /file?drop=5 is found under "/file". The values are given by
// position and must follow the field order of Seen.
void TestHTTPServer::note(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.method, req.path, headerOr(req, "Range"), headerOr(req, "If-Range"), headerOr(req, "Cookie"),
                     req.remote_port});
    cv_.notify_all();
}

// Returns copies in order of arrival. The records are never cleared, so they cover the server's
// whole life.
std::vector<TestHTTPServer::Seen> TestHTTPServer::seen(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const auto& s : seen_) {
        if (s.path == path) out.push_back(s);
    }
    return out;
}

// The count is a total since the server started, not since this call, so requests that have
// already arrived satisfy it at once. Returns false on time-out.
bool TestHTTPServer::waitForRequests(const std::string& path, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (const auto& s : seen_) n += s.path == path;
        return n >= count;
    });
}

// Sleeps in steps of 10 ms, so a stop is noticed after about one step. The steady clock keeps
// changes of the system time out of it.
void TestHTTPServer::sleepUnlessStopping(std::chrono::milliseconds total) const {
    auto end = std::chrono::steady_clock::now() + total;
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace plexo::test

#if defined(__SANITIZE_THREAD__)
// The Debian cpp-httplib library is not built with ThreadSanitizer, so its own synchronisation
// is invisible to it; what happens inside it is not ours to judge.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif
