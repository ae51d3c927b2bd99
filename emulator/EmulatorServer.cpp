#include "emulator/EmulatorServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

namespace {

// Why 127.0.0.1:port cannot be bound, found by trying it the way the hosts do.
std::string bindFailure(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int err = errno;
    ::close(fd);
    const std::string where = "127.0.0.1:" + std::to_string(port);
    if (rc == 0) return "cannot listen on " + where;
    if (err == EADDRINUSE) return "port " + std::to_string(port) + " is in use";
    return where + ": " + std::strerror(err);
}

// The listeners reuse ports in TIME_WAIT but never share a port another process listens on
// (the library's default also sets SO_REUSEPORT, which lets a second emulator take part of the
// traffic).
void exclusivePort(int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

const std::vector<std::string>& EmulatorServer::hostKinds() {
    static const std::vector<std::string> kinds{"control", "api",        "file",       "storage", "auth",
                                                "admin",   "notice",     "statistics", "docviewer",
                                                "collector", "logstorage", "web"};
    return kinds;
}

EmulatorServer::EmulatorServer(Options options) : options_(std::move(options)) {
    resetLoginService();
    if (options_.dataDir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/plexodrive-emulator-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (::mkdtemp(buf.data())) {
            dataDir_ = buf.data();
            ownDataDir_ = true;
        }
    } else {
        dataDir_ = options_.dataDir;
    }
    dataError_ = prepareDataDir();
    if (dataError_.empty()) model_ = std::make_unique<DriveModel>(dataDir_ / "blobs");
    push_ = std::make_unique<PushPublisher>(options_.brokerUri);
    if (auto colon = options_.brokerAdmin.find(':'); colon != std::string::npos) {
        // The admin account also publishes the push messages (the broker must allow it to).
        push_->setCredentials(options_.brokerAdmin.substr(0, colon), options_.brokerAdmin.substr(colon + 1));
    }
    documentFormats_ = json::array({"doc", "docx", "xls", "xlsx", "ppt", "pptx", "pdf", "hwp", "txt"});
}

std::string EmulatorServer::prepareDataDir() const {
    if (dataDir_.empty()) return "cannot make a private data folder";
    const std::string where = "data folder " + dataDir_.string() + ": ";
    std::error_code ec;
    if (fs::exists(dataDir_, ec) && !fs::is_directory(dataDir_, ec)) return where + "not a folder";
    for (const auto& dir : {dataDir_ / "blobs", dataDir_ / "incoming"}) {
        fs::create_directories(dir, ec);
        if (ec) return where + ec.message();
        if (!fs::is_directory(dir, ec)) return where + dir.filename().string() + " is not a folder";
        if (::access(dir.c_str(), W_OK | X_OK) != 0) return where + std::strerror(errno);
    }
    return "";
}

EmulatorServer::~EmulatorServer() {
    stop();
    push_.reset();
    if (ownDataDir_) {
        std::error_code ec;
        fs::remove_all(dataDir_, ec);
    }
}

bool EmulatorServer::start(std::string* error) {
    if (!dataError_.empty()) {
        if (error) *error = dataError_;
        return false;
    }
    for (auto& kind : hostKinds()) {
        Host h;
        h.kind = kind;
        h.server = std::make_unique<httplib::Server>();
        hosts_.push_back(std::move(h));
    }
    int next = options_.port;
    for (auto& h : hosts_) {
        setupHost(h);
        if (options_.port == 0) {
            h.port = h.server->bind_to_any_port("127.0.0.1");
        } else {
            h.port = h.server->bind_to_port("127.0.0.1", next) ? next : -1;
            ++next;
        }
        if (h.port <= 0) {
            if (error)
                *error = options_.port == 0 ? "cannot bind the " + h.kind + " host to a free port"
                                            : "cannot bind the " + h.kind + " host: " + bindFailure(next - 1);
            stop();
            return false;
        }
        ports_[h.kind] = h.port;
    }
    model_->storageBase = "http://127.0.0.1:" + std::to_string(ports_["storage"]);
    if (!options_.deploymentFile.empty() && !writeDeploymentFile(error)) {
        stop();
        return false;
    }
    for (auto& h : hosts_) h.thread = std::thread([s = h.server.get()] { s->listen_after_bind(); });
    // Ready only when every host listens: a stop that came earlier would find a server not yet
    // running, do nothing, and leave its thread listening forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto& h : hosts_)
        while (!h.server->is_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                if (error) *error = "the " + h.kind + " host did not start listening";
                stop();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    return true;
}

void EmulatorServer::stop() {
    stopping_ = true;
    for (auto& h : hosts_)
        if (h.server) h.server->stop();
    for (auto& h : hosts_)
        if (h.thread.joinable()) h.thread.join();
    hosts_.clear();
}

json EmulatorServer::hostTable() const {
    json hosts = json::object();
    for (auto& [kind, port] : ports_) hosts[kind] = "http://127.0.0.1:" + std::to_string(port);
    json ports = json::object();
    for (auto& [kind, port] : ports_) ports[kind] = port;
    return json{{"emulator", "plexodrive-emulator"},
                {"pid", static_cast<int64_t>(::getpid())},
                {"hosts", hosts},
                {"ports", ports},
                {"broker", options_.brokerUri.empty() ? json(nullptr) : json(options_.brokerUri)},
                {"data", dataDir_.string()}};
}

// The client's host settings by role name, each with the host kind that serves it here.
const std::vector<std::pair<std::string, std::string>>& EmulatorServer::deploymentRoles() {
    static const std::vector<std::pair<std::string, std::string>> roles{
        {"driveApi", "api"},          {"serviceApi", "api"},      {"auth", "auth"},
        {"statistics", "statistics"}, {"storage", "storage"},     {"docViewer", "docviewer"},
        {"adminApi", "admin"},        {"clickStatistics", "statistics"}, {"documents", "web"},
        {"driveWeb", "web"},          {"adminService", "admin"},  {"notice", "notice"},
        {"classicFile", "file"},      {"adminService2", "admin"}};
    return roles;
}

std::string EmulatorServer::deploymentPlist() const {
    std::string hosts;
    auto entry = [&](const std::string& key, const std::string& value) {
        hosts += "\t\t<key>" + markupEscaped(key) + "</key>\n\t\t<string>" + markupEscaped(value) + "</string>\n";
    };
    for (const auto& [role, kind] : deploymentRoles()) {
        auto it = ports_.find(kind);
        if (it != ports_.end()) entry(role, "http://127.0.0.1:" + std::to_string(it->second));
    }
    // The push brokers keep their scheme: a host without one is reached over TLS.
    if (!options_.brokerUri.empty())
        for (const char* role : {"brokerProduction", "brokerAlpha", "brokerStage", "brokerStageJp1"})
            entry(role, options_.brokerUri);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>DEPLOY_ENVIRONMENT</key>\n\t<string>real</string>\n"
           "\t<key>Hosts</key>\n\t<dict>\n" +
           hosts + "\t</dict>\n</dict>\n</plist>\n";
}

bool EmulatorServer::writeDeploymentFile(std::string* error) const {
    const fs::path& path = options_.deploymentFile;
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << deploymentPlist();
        out.close();
        if (!out) {
            if (error) *error = "cannot write the deployment file " + path.string();
            fs::remove(tmp, ec);
            return false;
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        if (error) *error = "cannot write the deployment file " + path.string() + ": " + ec.message();
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Host set-up: request log, faults, limits, error answers.

void EmulatorServer::setupHost(Host& host) {
    httplib::Server& s = *host.server;
    std::string kind = host.kind;
    // A kept-alive connection holds one worker, so the busy hosts get wide pools.
    size_t threads = kind == "api" ? 48 : kind == "storage" ? 32 : (kind == "file" || kind == "control") ? 16 : 8;
    s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    s.set_payload_max_length(kind == "storage" || kind == "file" ? kMaxUpload
                             : kind == "logstorage"              ? kMaxLogBundle
                                                                 : kMaxRequest);
    s.set_read_timeout(30);
    s.set_write_timeout(30);
    s.set_keep_alive_max_count(1000);
    s.set_keep_alive_timeout(2);  // bounds how long an idle connection delays a stop
    // Header and body go out as separate writes: without this the body waits for the peer's
    // delayed acknowledgement (about 40 ms per answer on a kept-alive connection). Accepted
    // sockets inherit the option from the listener.
    s.set_tcp_nodelay(true);
    s.set_socket_options(exclusivePort);
    if (kind != "control") {
        s.set_pre_routing_handler([this, kind](const Request& req, Response& res) {
            return applyFault(kind, req, res) ? httplib::Server::HandlerResponse::Handled
                                              : httplib::Server::HandlerResponse::Unhandled;
        });
        // Runs when the answer is about to be written; the log entry follows the write.
        s.set_post_routing_handler([this](const Request&, Response&) {
            std::lock_guard lk(logMu_);
            ++unlogged_;
        });
        s.set_logger([this, kind](const Request& req, const Response& res) {
            record(kind, req, res);
            std::lock_guard lk(logMu_);
            if (unlogged_ > 0) --unlogged_;
            settled_.notify_all();
        });
    }
    s.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
        std::string what = "internal error";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content(dumpJson(json{{"code", "INTERNAL_ERROR"}, {"description", what}}), "application/json");
    });
    s.set_error_handler([](const Request&, Response& res) {
        if (!res.body.empty()) return;
        std::string name = res.status == 404 ? "NOT_FOUND" : res.status == 413 ? "PAYLOAD_TOO_LARGE" : "BAD_REQUEST";
        res.set_content(dumpJson(json{{"code", name}, {"description", "status " + std::to_string(res.status)}}),
                        "application/json");
    });
    if (kind == "api") routeApi(s);
    else if (kind == "file") routeFile(s);
    else if (kind == "storage") routeStorage(s);
    else if (kind == "auth") routeAuth(s);
    else if (kind == "admin") routeAdmin(s);
    else if (kind == "notice") routeNotice(s);
    else if (kind == "statistics") routeStatistics(s);
    else if (kind == "docviewer") routeDocViewer(s);
    else if (kind == "collector") routeCollector(s);
    else if (kind == "logstorage") routeLogStorage(s);
    else if (kind == "web") routeWeb(s);
    else routeControl(s);
}

bool EmulatorServer::applyFault(const std::string& host, const Request& req, Response& res) {
    Fault f;
    {
        std::lock_guard lk(faultMu_);
        auto it = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& x) {
            if (x.remaining == 0) return false;
            if (!x.host.empty() && x.host != host) return false;
            if (!x.method.empty() && x.method != req.method) return false;
            if (x.path.empty()) return true;
            if (x.path.back() == '*') return req.path.rfind(x.path.substr(0, x.path.size() - 1), 0) == 0;
            if (x.path.front() == '*') {  // a suffix: the same endpoint under any location prefix
                const std::string tail = x.path.substr(1);
                return req.path.size() >= tail.size() && req.path.compare(req.path.size() - tail.size(), tail.size(), tail) == 0;
            }
            return req.path == x.path;
        });
        if (it == faults_.end()) return false;
        if (it->skip > 0) {
            --it->skip;
            return false;
        }
        f = *it;
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
    }
    if (f.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(f.delayMs, 120000)));
    res.set_header("X-Emulator-Fault", f.action.empty() ? "answer" : f.action);
    if (f.action == "drop") {
        res.set_header("Connection", "close");
        res.set_content_provider(
            4096, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; }, nullptr);
        return true;
    }
    if (f.action == "malformed") {
        res.status = f.status ? f.status : 200;
        res.set_header("Connection", "close");
        res.set_content("{\"code\": \"0\", \"message\": \"succ", "application/json");
        return true;
    }
    if (f.action == "truncate") {
        // Announces a longer body than it sends.
        res.status = f.status ? f.status : 200;
        res.set_header("Connection", "close");
        res.set_content_provider(
            1024, "application/json",
            [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;
                static const char part[] = "{\"code\":\"0\",\"message\":\"success\",\"result\":{\"reso";
                sink.write(part, sizeof part - 1);
                return true;
            },
            nullptr);
        return true;
    }
    if (f.status == 0 && f.code.is_null() && f.body.empty() && f.restName.empty()) return false;  // delay only
    res.status = f.status ? f.status : 200;
    res.set_header("Connection", "close");
    if (!f.body.empty()) {
        res.set_content(f.body, "application/json");
    } else if (!f.code.is_null()) {
        res.set_content(dumpJson(json{{"code", f.code}, {"message", f.message.empty() ? "injected" : f.message}}),
                        "application/json");
    } else if (!f.restName.empty()) {
        res.set_content(dumpJson(json{{"code", f.restName}, {"description", f.message.empty() ? "injected" : f.message}}),
                        "application/json");
    } else if (res.status != 204) {
        res.set_content("{}", "application/json");
    }
    return true;
}

void EmulatorServer::record(const std::string& host, const Request& req, const Response& res) {
    json params = json::object();
    for (auto& [k, v] : req.params) {
        if (!params.contains(k)) params[k] = v;
        else if (params[k].is_array()) params[k].push_back(v);
        else params[k] = json::array({params[k], v});
    }
    json headers = json::object();
    for (auto& [k, v] : req.headers) {
        std::string lower = k;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
        std::string value = v;
        if (lower == "cookie") {  // names only, never values
            std::string names;
            for (auto& piece : split(v, ';')) {
                auto b = piece.find_first_not_of(' ');
                if (b == std::string::npos) continue;
                auto eq = piece.find('=', b);
                names += (names.empty() ? "" : "; ") + piece.substr(b, eq == std::string::npos ? eq : eq - b);
            }
            value = names;
        }
        if (headers.contains(lower)) headers[lower] = headers[lower].get<std::string>() + ", " + value;
        else headers[lower] = value;
    }
    json entry{{"host", host},     {"method", req.method},   {"path", req.path}, {"params", params},
               {"headers", headers}, {"status", res.status}, {"bodySize", req.body.size()},
               {"time", nowMs()}};
    if (!req.body.empty() && req.body.size() <= 8192 && !req.is_multipart_form_data()) {
        bool text = std::all_of(req.body.begin(), req.body.end(),
                                [](unsigned char c) { return c >= 0x20 || c == '\n' || c == '\r' || c == '\t'; });
        if (text) entry["body"] = req.body;
    }
    std::lock_guard lk(logMu_);
    entry["seq"] = ++seq_;
    push(requests_, std::move(entry), options_.requestLogSize);
}

void EmulatorServer::sendJson(Response& res, const json& body, int status) {
    res.status = status;
    res.set_content(dumpJson(body), "application/json;charset=UTF-8");
}

void EmulatorServer::sendError(Response& res, Family family, const ApiError& e) {
    if (family == Family::Rest) {
        sendJson(res, json{{"code", e.name}, {"description", e.message}}, e.status);
    } else {
        sendJson(res, json{{"code", std::to_string(e.code)}, {"message", e.message}});
    }
}

void EmulatorServer::guarded(Response& res, Family family, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ApiError& e) {
        sendError(res, family, e);
    } catch (const json::exception& e) {
        sendError(res, family, badParameter(e.what()));
    } catch (const std::exception& e) {
        sendError(res, family, ApiError{500, "INTERNAL_ERROR", 2000, e.what()});
    }
    publishOutbox();
}

void EmulatorServer::publishOutbox() {
    std::vector<std::pair<std::string, json>> out;
    {
        std::lock_guard lk(model_->mu);
        out.swap(model_->outbox);
    }
    for (auto& [topic, payload] : out) {
        std::string text = dumpJson(payload);
        push_->publish(topic, text);
        std::lock_guard lk(logMu_);
        push(pushes_, json{{"topic", topic}, {"payload", payload}, {"time", nowMs()}});
    }
}

httplib::Server* EmulatorServer::serverFor(const std::string& kind) {
    for (auto& h : hosts_)
        if (h.kind == kind) return h.server.get();
    return nullptr;
}

}  // namespace emulator
