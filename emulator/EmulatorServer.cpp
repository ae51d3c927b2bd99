#include "emulator/EmulatorServer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include <httplib.h>

namespace emulator {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

namespace {

constexpr size_t kMaxRequest = 8u << 20;          // every request but content uploads
constexpr size_t kMaxUpload = 128u << 20;         // one single upload or one part, streamed to disk
constexpr size_t kMaxLogBundle = 256u << 20;      // one log bundle, counted, not kept
constexpr size_t kLogCap = 5000;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}


void push(std::deque<json>& q, json j) {
    q.push_back(std::move(j));
    while (q.size() > kLogCap) q.pop_front();
}

std::string param(const Request& req, const std::string& name, bool required = true) {
    if (!req.has_param(name.c_str())) {
        if (required) throw badParameter(name + " is missing");
        return "";
    }
    return req.get_param_value(name.c_str());
}

bool parseInt(const std::string& s, int64_t& out) {
    if (s.empty()) return false;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size() || s.find_first_not_of("0123456789", i) != std::string::npos || s.size() > 19) return false;
    try {
        out = std::stoll(s);
    } catch (...) {
        return false;
    }
    return true;
}

// The location of a "/rl/<n>/" route segment: none when the segment is absent; false when it
// is not a number.
bool routeLocation(const std::ssub_match& segment, std::optional<int64_t>& location) {
    if (!segment.matched) return true;
    int64_t v = 0;
    if (!parseInt(segment.str(), v)) return false;
    location = v;
    return true;
}

int64_t intParam(const Request& req, const std::string& name, std::optional<int64_t> fallback, int64_t min,
                 int64_t max) {
    if (!req.has_param(name.c_str()) || req.get_param_value(name.c_str()).empty()) {
        if (!fallback) throw badParameter(name + " is missing");
        return *fallback;
    }
    int64_t v = 0;
    if (!parseInt(req.get_param_value(name.c_str()), v) || v < min || v > max)
        throw badParameter(name + " is not a number in range");
    return v;
}

bool boolParam(const Request& req, const std::string& name, bool fallback) {
    if (!req.has_param(name.c_str())) return fallback;
    auto v = req.get_param_value(name.c_str());
    if (v == "1" || v == "true" || v == "Y" || v == "overwrite") return true;
    if (v == "0" || v == "false" || v == "N" || v == "none" || v.empty()) return false;
    throw badParameter(name + " is not a Boolean");
}

json parseBody(const std::string& body) {
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw badParameter("body is not a JSON object");
    return j;
}

std::string jstr(const json& j, const char* key, bool required = true) {
    if (!j.contains(key) || j[key].is_null()) {
        if (required) throw badParameter(std::string(key) + " is missing");
        return "";
    }
    if (!j[key].is_string()) throw badParameter(std::string(key) + " is not text");
    return j[key].get<std::string>();
}

// Form text "a=1&b=2" into pairs, percent-decoded.
std::vector<std::pair<std::string, std::string>> formPairs(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    httplib::Params params;
    httplib::detail::parse_query_text(body, params);
    for (auto& [k, v] : params) out.emplace_back(k, v);
    return out;
}

int64_t parseIsoMs(const std::string& text) {
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!end) return 0;
    int64_t secs = ::timegm(&tm);
    // Offset: Z, +hh:mm or +hhmm after optional fractions.
    while (*end == '.' || (*end >= '0' && *end <= '9')) ++end;
    if (*end == '+' || *end == '-') {
        int sign = *end == '+' ? 1 : -1;
        int hh = 0, mm = 0;
        if (std::sscanf(end + 1, "%2d:%2d", &hh, &mm) >= 1 || std::sscanf(end + 1, "%2d%2d", &hh, &mm) >= 1)
            secs -= sign * (hh * 3600 + mm * 60);
    }
    return secs * 1000;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep))
        if (!cur.empty()) out.push_back(cur);
    return out;
}

// Request text is not always valid UTF-8; answers and logs replace what is not.
std::string dumpJson(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json ok(json result) { return json{{"code", "0"}, {"message", "success"}, {"result", std::move(result)}}; }

}  // namespace

const std::vector<std::string>& EmulatorServer::hostKinds() {
    static const std::vector<std::string> kinds{"control", "api",        "file",       "storage", "auth",
                                                "admin",   "notice",     "statistics", "docviewer",
                                                "collector", "logstorage", "web"};
    return kinds;
}

EmulatorServer::EmulatorServer(Options options) : options_(std::move(options)) {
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
        fs::create_directories(dataDir_);
    }
    model_ = std::make_unique<DriveModel>(dataDir_ / "blobs");
    fs::create_directories(dataDir_ / "incoming");
    push_ = std::make_unique<PushPublisher>(options_.brokerUri);
    documentFormats_ = json::array({"doc", "docx", "xls", "xlsx", "ppt", "pptx", "pdf", "hwp", "txt"});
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
    if (dataDir_.empty()) {
        if (error) *error = "no data folder";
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
            if (error) *error = "cannot bind the " + h.kind + " host";
            stop();
            return false;
        }
        ports_[h.kind] = h.port;
    }
    model_->storageBase = "http://127.0.0.1:" + std::to_string(ports_["storage"]);
    for (auto& h : hosts_) h.thread = std::thread([s = h.server.get()] { s->listen_after_bind(); });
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
            return req.path == x.path;
        });
        if (it == faults_.end()) return false;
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
    push(requests_, std::move(entry));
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

// ---------------------------------------------------------------------------------------------
// Sessions.

EmulatorServer::Session& EmulatorServer::signIn(const User& user, int64_t ttlSeconds, const std::string& key,
                                                const std::string& ip) {
    std::lock_guard lk(sessionMu_);
    Session s;
    s.id = randomHex(8);
    s.user = user.idNo;
    s.qevSes = randomHex(16);
    s.plexoSes = randomHex(16);
    s.loginMs = nowMs();
    s.expiresMs = s.loginMs + (ttlSeconds > 0 ? ttlSeconds : sessionTtl_.load()) * 1000;
    s.clientKey = key;
    s.ip = ip;
    cookieIndex_[s.qevSes] = s.id;
    cookieIndex_[s.plexoSes] = s.id;
    return sessions_[s.id] = s;
}

json EmulatorServer::cookieSet(const Session& s) const {
    int64_t expires = s.expiresMs / 1000;
    auto cookie = [&](const std::string& name, const std::string& value) {
        return json{{"name", name}, {"value", value}, {"domain", "127.0.0.1"}, {"path", "/"}, {"expires", expires}};
    };
    json list = json::array({cookie("QEV_SES", s.qevSes), cookie("PLEXO_SES", s.plexoSes), cookie("PLEXO_LOC", "kr"),
                             cookie("PLEXO_RE_LOC", "kr1"), cookie("language", "en"), cookie("timezone", "UTC")});
    std::string header;
    for (auto& c : list) header += (header.empty() ? "" : "; ") + c["name"].get<std::string>() + "=" + c["value"].get<std::string>();
    return json{{"cookies", list}, {"cookieHeader", header}, {"expires", expires}};
}

std::string EmulatorServer::clientKey(const Request& req) const {
    if (req.has_header("x-addon-client-key")) return req.get_header_value("x-addon-client-key");
    if (req.has_header("UniqueKey")) return req.get_header_value("UniqueKey");
    return "";
}

std::optional<User> EmulatorServer::authenticate(const Request& req, Response& res) {
    std::vector<std::string> values;
    size_t n = req.get_header_value_count("Cookie");
    for (size_t i = 0; i < n; ++i) {
        for (auto& piece : split(req.get_header_value("Cookie", i), ';')) {
            auto b = piece.find_first_not_of(' ');
            auto eq = piece.find('=');
            if (b == std::string::npos || eq == std::string::npos) continue;
            std::string name = piece.substr(b, eq - b);
            if (name == "PLEXO_SES" || name == "QEV_SES") values.push_back(piece.substr(eq + 1));
        }
    }
    if (values.empty()) {
        sendJson(res, json{{"code", 2002}, {"message", "no session cookie"}});
        return std::nullopt;
    }
    std::string user;
    bool expired = false;
    {
        std::lock_guard lk(sessionMu_);
        for (auto& v : values) {
            auto c = cookieIndex_.find(v);
            if (c == cookieIndex_.end()) continue;
            Session& s = sessions_[c->second];
            if (s.expiresMs < nowMs()) {
                expired = true;
                continue;
            }
            user = s.user;
            if (s.clientKey.empty()) s.clientKey = clientKey(req);
            if (s.rotate) {  // the old value stays valid; the answer carries the new one
                s.rotate = false;
                s.plexoSes = randomHex(16);
                cookieIndex_[s.plexoSes] = s.id;
                res.set_header("Set-Cookie", "PLEXO_SES=" + s.plexoSes + "; Path=/; Max-Age=" +
                                                 std::to_string((s.expiresMs - nowMs()) / 1000));
            }
            break;
        }
    }
    if (user.empty()) {
        sendJson(res, json{{"code", expired ? 2001 : 2002}, {"message", expired ? "session expired" : "invalid session cookie"}});
        return std::nullopt;
    }
    std::lock_guard lk(model_->mu);
    User* u = model_->findUser(user);
    if (!u) {
        sendJson(res, json{{"code", 2002}, {"message", "user no longer exists"}});
        return std::nullopt;
    }
    return *u;
}

httplib::Server* EmulatorServer::serverFor(const std::string& kind) {
    for (auto& h : hosts_)
        if (h.kind == kind) return h.server.get();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Drive API host: /service[/rl/n]/... and [/rl/n]/v1/...

void EmulatorServer::routeApi(httplib::Server& s) {
    routeFile(s);  // the classic upload check and folder creation use the API host's address
    auto svc = [this](const Request& req, Response& res) { service(req, res); };
    s.Get(R"(/service/.*)", svc);
    s.Post(R"(/service/.*)", svc);
    auto r = [this](const Request& req, Response& res) { rest(req, res); };
    s.Get(R"((/rl/\d+)?/v1/.*)", r);
    s.Post(R"((/rl/\d+)?/v1/.*)", r);
    s.Delete(R"((/rl/\d+)?/v1/.*)", r);
    s.Put(R"((/rl/\d+)?/v1/.*)", r);
}

void EmulatorServer::service(const Request& req, Response& res) {
    static const std::regex re(R"(^/service(?:/rl/(\d+))?/(.+)$)");
    std::smatch m;
    if (!std::regex_match(req.path, m, re)) {
        sendError(res, Family::Service, notFound("endpoint"));
        return;
    }
    std::optional<int64_t> rl;
    if (!routeLocation(m[1], rl)) return sendError(res, Family::Service, badParameter("resource location"));
    std::string op = m[2];
    auto user = authenticate(req, res);
    if (!user) return;
    guarded(res, Family::Service, [&] {
        bool raw = false;
        json out = serviceCall(*user, op, rl, req, res, raw);
        if (!raw) sendJson(res, out);
    });
}

json EmulatorServer::serviceCall(const User& user, const std::string& op, std::optional<int64_t> rl,
                                 const Request& req, Response& res, bool& raw) {
    (void)res;
    DriveModel& M = *model_;
    std::string ck = clientKey(req);
    auto item = [&](const std::string& key, bool readable = true) -> Item& {
        Item* it = M.resolve(user, key);
        if (!it) throw notFound("resource " + key);
        if (readable) M.checkReadable(user, *it);
        M.checkLocation(*it, rl);
        return *it;
    };
    if (op == "sync/getServerTime") return ok(json{{"serverTime", nowMs()}});
    std::lock_guard lk(M.mu);
    if (op == "sync/resource/list") {
        Item& folder = item(param(req, "resourceKey"));
        if (!folder.folder) throw badParameter("resourceKey is not a folder");
        int64_t limit = intParam(req, "limit", 2000, 1, 2000);
        int64_t offset = 0;
        std::string cursor = param(req, "cursor", false);
        if (!cursor.empty() && (cursor[0] != 'c' || !parseInt(cursor.substr(1), offset) || offset < 0))
            throw badParameter("cursor");
        std::vector<const Item*> kids;
        for (auto& k : folder.children) kids.push_back(&M.items.at(k));
        std::sort(kids.begin(), kids.end(), [](const Item* a, const Item* b) { return a->no < b->no; });
        json list = json::array();
        for (int64_t i = offset; i < static_cast<int64_t>(kids.size()) && i < offset + limit; ++i)
            list.push_back(M.unifiedItem(user, *kids[i]));
        json result{{"resources", list}, {"resourceKey", M.keyOut(folder.key)}};
        if (offset + limit < static_cast<int64_t>(kids.size())) result["nextCursor"] = "c" + std::to_string(offset + limit);
        return ok(result);
    }
    if (op == "sync/folder/list") {
        Item& folder = item(param(req, "resourceKey"));
        int64_t start = intParam(req, "startNum", 0, 0, INT64_MAX);
        int64_t rows = intParam(req, "pagingRow", 1000, 1, 10000);
        std::vector<const Item*> all;
        M.subtreeFolders(folder, all);
        json list = json::array();
        for (int64_t i = start; i < static_cast<int64_t>(all.size()) && i < start + rows; ++i) {
            if (M.ownership(user, *all[i]) == "N") continue;
            list.push_back(M.folderInfo(user, *all[i]));
        }
        return ok(json{{"count", list.size()}, {"folderList", list}, {"storage", "cloud"}});
    }
    if (op == "sync/file/list") {
        int64_t start = intParam(req, "startNum", 0, 0, INT64_MAX);
        int64_t rows = intParam(req, "pagingRow", 1000, 1, 10000);
        std::vector<std::string> keys;
        for (auto& [k, v] : formPairs(req.body))
            if (k == "resourceKey" && !v.empty()) keys.push_back(v);
        if (keys.empty())
            for (auto& [k, v] : req.params)
                if (k == "resourceKey" && !v.empty()) keys.push_back(v);
        if (keys.empty()) throw badParameter("resourceKey is missing");
        std::vector<const Item*> files;
        for (auto& k : keys) {
            Item& f = item(k);
            std::vector<const Item*> kids;
            for (auto& c : f.children)
                if (!M.items.at(c).folder) kids.push_back(&M.items.at(c));
            std::sort(kids.begin(), kids.end(), [](const Item* a, const Item* b) { return a->no < b->no; });
            files.insert(files.end(), kids.begin(), kids.end());
        }
        json list = json::array();
        for (int64_t i = start; i < static_cast<int64_t>(files.size()) && i < start + rows; ++i)
            list.push_back(M.fileListItem(user, *files[i]));
        return ok(json{{"count", list.size()}, {"storage", "cloud"}, {"fileList", list}});
    }
    if (op == "v2/sync/updateList") {
        std::string key = param(req, "resourceKey");
        int64_t base = intParam(req, "baseTime", std::nullopt, 0, INT64_MAX);
        int64_t page = intParam(req, "startNum", 0, 0, 1000000);
        int64_t rows = intParam(req, "pagingRow", 1000, 1, 10000);
        Item& root = item(key);
        if (!root.folder) throw badParameter("resourceKey is not a folder");
        auto changed = M.changedFolders(root, base);
        json list = json::array();
        for (int64_t i = page * rows; i < static_cast<int64_t>(changed.size()) && i < (page + 1) * rows; ++i)
            list.push_back(M.updateEntry(*changed[i]));
        json result{{"count", changed.size()}, {"serverBaseTime", M.reserveBaseTime()}, {"updateList", list}};
        json out = ok(result);
        out.update(result);  // the same page also at the top level
        return out;
    }
    if (op == "file/get") return ok(M.fileInfo(user, item(param(req, "resourceKey"))));
    if (op == "file/lock") return ok(M.lockInfo(M.lock(user, item(param(req, "resourceKey")).key, ck)));
    if (op == "file/unlock") return ok(M.lockInfo(M.unlock(user, item(param(req, "resourceKey")).key, ck)));
    if (op == "file/getFolderSize" || op == "file/getFileSize") {
        std::vector<std::string> keys;
        for (auto& [k, v] : req.params)
            if (k == "resourceKey") keys.push_back(v);
        if (keys.empty()) throw badParameter("resourceKey is missing");
        int64_t total = 0, files = 0, folders = 0;
        for (auto& k : keys) {
            Item& it = item(k);
            std::vector<const Item*> stack{&it};
            while (!stack.empty()) {
                const Item* c = stack.back();
                stack.pop_back();
                if (c->folder) {
                    if (c != &it) ++folders;
                    for (auto& ch : c->children) stack.push_back(&M.items.at(ch));
                } else {
                    ++files;
                    total += c->size;
                }
            }
        }
        return ok(json{{"totalSize", total}, {"totalCount", files}, {"totalFolderCount", folders}});
    }
    if (op == "quota/get") {
        int64_t used = M.usedBytes(user);
        return ok(json{{"totalQuota", user.totalQuota},
                       {"usedQuota", used},
                       {"unusedQuota", user.totalQuota < 0 ? -1 : std::max<int64_t>(0, user.totalQuota - used)},
                       {"fileMaxSize", user.fileMaxSize},
                       {"waste", {{"cycle", 30}, {"size", 0}}}});
    }
    if (op == "shared/list" || op == "share/list") {
        int64_t start = intParam(req, "startNum", 0, 0, INT64_MAX);
        int64_t rows = intParam(req, "pagingRow", 200, 1, 10000);
        std::string sort = param(req, "sort", false), order = param(req, "order", false);
        if (!order.empty() && order != "asc" && order != "dsc" && order != "desc") throw badParameter("order");
        std::vector<std::pair<std::string, const Share*>> found;
        for (auto& [no, sh] : M.shares) {
            bool mine = op == "share/list" ? sh.owner == user.idNo : sh.members.count(user.idNo) > 0;
            if (mine) found.emplace_back(sort == "update" ? std::to_string(M.items.at(sh.rootKey).updateMs)
                                                          : M.items.at(sh.rootKey).name,
                                         &sh);
        }
        std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
        if (order == "dsc" || order == "desc") std::reverse(found.begin(), found.end());
        json list = json::array();
        for (int64_t i = start; i < static_cast<int64_t>(found.size()) && i < start + rows; ++i)
            list.push_back(M.sharedListItem(user, *found[i].second));
        json result{{"totalCount", found.size()}, {"list", list}};
        json out = ok(result);
        out.update(result);  // the same page also at the top level
        return out;
    }
    if (op == "group/list") {
        json list = json::array();
        for (auto& [id, d] : M.drives) {
            if (d.kind != DriveKind::Group || !d.permissions.count(user.idNo)) continue;
            const Item& root = M.items.at(d.rootKey);
            json g = M.collaboDrive(user, d);
            g.update(json{{"groupId", d.id}, {"groupFolderName", d.name}, {"resourceKey", root.key},
                          {"resourceType", "folder"}, {"resourceNo", root.no}, {"childFolderCount", 0},
                          {"deptCd", ""}, {"totalQuota", 0}, {"usedQuota", 0}, {"unusedQuota", 0}, {"wasteQuota", 0},
                          {"wasteCycle", 30}, {"domainId", user.domainId}, {"ownership", d.permissions.at(user.idNo)},
                          {"plexoUserRole", d.roles.count(user.idNo) && d.roles.at(user.idNo) == "ADMIN" ? "M" : "S"},
                          {"createDate", d.createdMs}, {"groupFolderType", d.groupType}, {"useLink", "Y"},
                          {"isOfficeLinkAvailable", true}, {"isSecurityLinkAvailable", true},
                          {"isShareLinkAvailable", true}, {"isPasswordLinkAvailable", true},
                          {"maxFileSize", user.fileMaxSize}, {"useAutoUpload", false}, {"maxLinkExpiredDays", 90},
                          {"maxSecurityLinkExpiredDays", 30}});
            list.push_back(g);
        }
        json result{{"totalCount", list.size()}, {"list", list}};
        json out = ok(result);
        out.update(result);
        return out;
    }
    if (op == "group/get") {
        std::string id = param(req, "groupId");
        auto d = M.drives.find(id);
        if (d == M.drives.end() || d->second.kind == DriveKind::Personal) throw notFound("group " + id);
        if (!d->second.permissions.count(user.idNo)) throw accessDenied("group " + id);
        json g = M.collaboDrive(user, d->second);
        g.update(json{{"groupId", id}, {"useLink", "Y"}, {"isShareLinkAvailable", true},
                      {"isPasswordLinkAvailable", true}, {"isSecurityLinkAvailable", true},
                      {"isOfficeLinkAvailable", true}, {"maxLinkExpiredDays", 90}});
        return ok(g);
    }
    if (op == "v2/group/permission/delete") {
        std::string id = param(req, "groupId"), perm = param(req, "permissionId");
        auto d = M.drives.find(id);
        if (d == M.drives.end()) throw notFound("group " + id);
        auto p = std::find_if(d->second.permissionIds.begin(), d->second.permissionIds.end(),
                              [&](auto& kv) { return kv.second == perm; });
        if (p == d->second.permissionIds.end()) throw notFound("permission " + perm);
        if (p->first != user.idNo && !(d->second.roles.count(user.idNo) && d->second.roles.at(user.idNo) == "ADMIN"))
            throw accessDenied("permission " + perm);
        std::string member = p->first;
        d->second.permissionIds.erase(p);
        d->second.permissions.erase(member);
        d->second.roles.erase(member);
        M.outbox.emplace_back(member, json{{"ownerId", id}, {"action", "ADDON_NOTI_group_update"},
                                           {"target", {d->second.rootKey}}, {"targetPath", {"/"}},
                                           {"targetId", {member}}});
        return json{{"code", "0"}, {"message", "success"}};
    }
    if (op == "addon/public-group/list") {
        json list = json::array();
        for (auto& [id, d] : M.drives)
            if (d.kind == DriveKind::Public && d.permissions.count(user.idNo)) list.push_back(M.publicGroupItem(user, d));
        return ok(list);
    }
    if (op == "addon/file/getLegacyInfo") {
        Item& it = item(param(req, "resourceKey"));
        return ok(json{{"resourceKey", it.key}, {"legacy", false}});
    }
    if (op == "shared/leave") {
        int64_t no = intParam(req, "shareNo", std::nullopt, 1, INT64_MAX);
        M.leaveShare(user, no, ck);
        return json{{"code", "0"}, {"message", "success"}};
    }
    if (op == "share/cancel") {
        M.unshare(user, item(param(req, "resourceKey")).key, "", ck);
        return json{{"code", "0"}, {"message", "success"}};
    }
    if (op == "sync/kickOut") {
        std::string mine = param(req, "myClientKey");
        std::string other = param(req, "clientKey", false), option = param(req, "option", false);
        std::vector<std::string> kicked;
        {
            std::lock_guard sl(sessionMu_);
            for (auto it = sessions_.begin(); it != sessions_.end();) {
                bool match = it->second.user == user.idNo && it->second.clientKey != mine &&
                             (option == "A" || (!other.empty() && it->second.clientKey == other));
                if (match) {
                    kicked.push_back(it->second.clientKey);
                    cookieIndex_.erase(it->second.qevSes);
                    cookieIndex_.erase(it->second.plexoSes);
                    it = sessions_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (other.empty() && option != "A") throw badParameter("clientKey or option A is needed");
        for (auto& k : kicked)
            M.outbox.emplace_back(user.idNo, json{{"ownerId", user.idNo}, {"action", "ADDON_NOTI_kickout"},
                                                  {"clientKey", k}, {"detail", {{"kickoutReason", "KICKOUT_BY_USER"}}}});
        return json{{"code", 0}, {"message", "success"}};
    }
    if (op == "sync/getLoginList") {
        json list = json::array();
        std::lock_guard sl(sessionMu_);
        for (auto& [id, s] : sessions_)
            if (s.user == user.idNo && s.expiresMs >= nowMs())
                list.push_back(json{{"clientKey", s.clientKey}, {"clientIp", s.ip}, {"loginDate", s.loginMs}});
        return ok(list);
    }
    if (op == "sync/list") {
        param(req, "type");
        param(req, "clientKey");
        return ok(json::array());
    }
    if (op == "file/list") {
        Item& folder = item(param(req, "resourceKey"));
        int64_t start = intParam(req, "startNum", 0, 0, INT64_MAX);
        int64_t rows = intParam(req, "pagingRow", 1000, 1, 10000);
        std::vector<const Item*> kids;
        for (auto& k : folder.children) kids.push_back(&M.items.at(k));
        std::sort(kids.begin(), kids.end(), [](const Item* a, const Item* b) { return a->name < b->name; });
        if (param(req, "order", false) == "dsc") std::reverse(kids.begin(), kids.end());
        json list = json::array();
        for (int64_t i = start; i < static_cast<int64_t>(kids.size()) && i < start + rows; ++i) {
            json j = M.unifiedItem(user, *kids[i]);
            json share = M.fileInfo(user, *kids[i]);
            j["folderType"] = share["folderType"];
            j["isProtected"] = false;
            j["isThumbnail"] = false;
            j["isPasswordLocked"] = false;
            j["isUrlLink"] = false;
            if (!j.contains("childFolderCount")) j["childFolderCount"] = 0;
            if (share.contains("memberShare")) j["memberShare"] = share["memberShare"];
            list.push_back(j);
        }
        json result{{"resourceKey", M.keyOut(folder.key)}, {"totalCount", kids.size()},
                    {"resourceLocation", M.drives.at(folder.driveId).location}, {"list", list}};
        json out = ok(result);
        out.update(result);
        return out;
    }
    raw = false;
    throw notFound("endpoint /service/" + op);
}

void EmulatorServer::rest(const Request& req, Response& res) {
    static const std::regex re(R"(^(?:/rl/(\d+))?/v1/(.+)$)");
    std::smatch m;
    if (!std::regex_match(req.path, m, re)) return sendError(res, Family::Rest, notFound("endpoint"));
    std::optional<int64_t> rl;
    if (!routeLocation(m[1], rl)) return sendError(res, Family::Rest, badParameter("resource location"));
    auto parts = split(m[2], '/');
    auto user = authenticate(req, res);
    if (!user) return;
    guarded(res, Family::Rest, [&] {
        json out = restCall(*user, parts, rl, req, res);
        if (res.status == 204) return;
        if (!out.is_null()) sendJson(res, out, res.status == -1 ? 200 : res.status);
    });
}

json EmulatorServer::restCall(const User& user, const std::vector<std::string>& p, std::optional<int64_t> rl,
                              const Request& req, Response& res) {
    DriveModel& M = *model_;
    std::string ck = clientKey(req);
    const std::string& method = req.method;
    auto is = [&](const char* m, std::initializer_list<const char*> shape) {
        if (method != m || p.size() != shape.size()) return false;
        size_t i = 0;
        for (auto s : shape) {
            if (std::string(s) != "*" && p[i] != s) return false;
            ++i;
        }
        return true;
    };
    auto noContent = [&] {
        res.status = 204;
        return json();
    };
    if (is("GET", {"users", "me"})) {
        std::lock_guard lk(M.mu);
        return M.userConfig(user);
    }
    if (is("GET", {"domain-setting"})) {
        std::lock_guard lk(M.mu);
        return M.domainSetting();
    }
    std::lock_guard lk(M.mu);
    auto item = [&](const std::string& key) -> Item& {
        Item* it = M.resolve(user, key);
        if (!it) throw notFound("file " + key);
        M.checkReadable(user, *it);
        M.checkLocation(*it, rl);
        return *it;
    };
    if (is("GET", {"collabo-drives"})) {
        std::string ids = param(req, "collaboDriveIds", false);
        std::set<std::string> wanted;
        for (auto& id : split(ids, ',')) wanted.insert(id);
        json list = json::array();
        for (auto& [id, d] : M.drives) {
            if (d.kind != DriveKind::Group || !d.permissions.count(user.idNo)) continue;
            if (!wanted.empty() && !wanted.count(id)) continue;
            list.push_back(M.collaboDrive(user, d));
        }
        return json{{"collaboDrives", list}, {"totalCount", list.size()}};
    }
    if (method == "GET" && p.size() >= 2 && p.size() <= 3 && p[0] == "collabo-drives") {
        auto d = M.drives.find(p[1]);
        if (d == M.drives.end() || d->second.kind != DriveKind::Group) throw notFound("collabo drive " + p[1]);
        if (!d->second.permissions.count(user.idNo)) throw accessDenied("collabo drive " + p[1]);
        if (rl && M.strictLocations && *rl != d->second.location) throw notFound("collabo drive in location");
        json setting{{"collaboDriveLink",
                      {{"usePublicLink", true}, {"usePasswordLink", true}, {"useSecurityLink", true}, {"useOfficeLink", true}}},
                     {"maxLinkValidityPeriod", 90}};
        if (p.size() == 3) {
            if (p[2] != "domain-setting") throw notFound("endpoint");
            return setting;
        }
        json j = M.collaboDrive(user, d->second);
        if (param(req, "expandFields", false).find("domain-setting") != std::string::npos) j["domainSetting"] = setting;
        return j;
    }
    if (p.size() >= 2 && p[0] == "shared-folders" && p.size() == 2) {
        int64_t no = 0;
        if (!parseInt(p[1], no)) throw badParameter("share number");
        auto s = M.shares.find(no);
        if (s == M.shares.end() || (!s->second.members.count(user.idNo) && s->second.owner != user.idNo))
            throw notFound("shared folder " + p[1]);
        if (method == "DELETE") {
            M.leaveShare(user, no, ck);
            return noContent();
        }
        if (method != "GET") throw notFound("endpoint");
        json j = M.sharedListItem(user, s->second);
        j["rootFileId"] = s->second.rootKey;
        j["name"] = M.items.at(s->second.rootKey).name;
        j["useRevision"] = true;
        j["domainSetting"] = M.domainSetting();
        return j;
    }
    if (p.empty() || p[0] != "files" || p.size() < 2) throw notFound("endpoint");
    const std::string& id = p[1];
    if (is("POST", {"files", "*"})) {  // upload check
        json b = parseBody(req.body);
        std::string name = jstr(b, "fileName");
        if (!b.contains("fileSize") || !b["fileSize"].is_number_integer() || b["fileSize"].get<int64_t>() < 0)
            throw badParameter("fileSize");
        bool overwrite = b.value("overwrite", false);
        int64_t modified = parseIsoMs(b.value("modifiedTime", std::string()));
        Item& parent = item(id);
        return startUpload(user, parent.key, name, b["fileSize"].get<int64_t>(), modified, overwrite, ck);
    }
    if (is("POST", {"files", "*", "createfolder"})) {
        json b = parseBody(req.body);
        Item& parent = item(id);
        return M.restFile(user, M.createFolder(user, parent.key, jstr(b, "fileName"), ck));
    }
    if (is("POST", {"files", "*", "rename"})) {
        json b = parseBody(req.body);
        std::string name = jstr(b, "fileName");
        Item& it = item(id);
        if (boolParam(req, "suffixOnDuplicate", false)) {
            Item* parent = M.find(it.parentKey);
            std::string base = name, candidate = name;
            for (int i = 1; parent && M.childNamed(*parent, candidate) && M.childNamed(*parent, candidate) != &it; ++i)
                candidate = base + " (" + std::to_string(i) + ")";
            name = candidate;
        }
        return M.restFile(user, M.rename(user, it.key, name, ck));
    }
    if (is("POST", {"files", "*", "move"})) {
        json b = parseBody(req.body);
        std::string to = jstr(b, "toParentFileId");
        Item& it = item(id);
        M.move(user, it.key, to, "", false, ck);
        return json{{"code", 200}, {"message", "success"}};
    }
    if (is("POST", {"files", "*", "copy"})) {
        json b = parseBody(req.body);
        std::string to = jstr(b, "toParentFileId");
        std::string name = jstr(b, "fileName", false);
        bool overwrite = b.value("overwrite", false), suffix = b.value("suffixOnDuplicate", false);
        Item& it = item(id);
        Item* target = M.resolve(user, to);
        if (!target) throw notFound("target folder");
        if (name.empty()) name = it.name;
        if (suffix && !overwrite) {
            std::string base = name;
            for (int i = 1; M.childNamed(*target, name); ++i) name = base + " (" + std::to_string(i) + ")";
        }
        return M.restFile(user, M.copy(user, it.key, target->key, name, overwrite, ck));
    }
    if (is("DELETE", {"files", "*"})) {
        M.remove(user, item(id).key, ck);
        return noContent();
    }
    if (p.size() == 3 && p[2] == "link") {
        Item& it = item(id);
        if (method == "GET") {
            if (!it.link) throw notFound("link of " + id);
            return M.linkModel(it);
        }
        if (method == "POST") {
            json b = parseBody(req.body);
            std::string type = jstr(b, "linkType");
            int64_t days = b.contains("linkValidityPeriod") && b["linkValidityPeriod"].is_number_integer()
                               ? b["linkValidityPeriod"].get<int64_t>()
                               : 0;
            return M.linkModel(M.setLink(user, it.key, type, days));
        }
        if (method == "DELETE") {
            M.removeLink(user, it.key);
            return noContent();
        }
    }
    if (p.size() == 3 && p[2] == "lock") {
        Item& it = item(id);
        if (method == "GET") return M.lockInfo(it);
        if (method == "POST") return M.lockInfo(M.lock(user, it.key, ck));
        if (method == "DELETE") return M.lockInfo(M.unlock(user, it.key, ck));
    }
    if (is("DELETE", {"files", "*", "share"})) {
        M.unshare(user, item(id).key, "", ck);
        return noContent();
    }
    if (is("GET", {"files", "*", "activities"})) {
        Item& it = item(id);
        intParam(req, "count", 20, 1, 1000);
        return json{{"activities", json::array({{{"type", "UPDATE"}, {"fileId", it.key}, {"time", isoTime(it.updateMs)},
                                                  {"user", it.updateUser}}})}};
    }
    throw notFound("endpoint");
}

json EmulatorServer::startUpload(const User& user, const std::string& parentKey, const std::string& name, int64_t size,
                                 int64_t modifiedMs, bool overwrite, const std::string& ck) {
    DriveModel& M = *model_;
    Item* parent = M.find(parentKey);
    if (!parent || !parent->folder) throw notFound("parent folder");
    M.checkWritable(user, *parent);
    M.checkName(name);
    if (size > user.fileMaxSize)
        throw ApiError{413, "OVER_MAX_FILE_SIZE", 1022, "file size limit exceeded: " + std::to_string(user.fileMaxSize)};
    Item* existing = M.childNamed(*parent, name);
    if (existing && existing->folder) throw ApiError{409, "RESOURCE_ALREADY_EXIST", 1009, "a folder has that name"};
    if (existing && !overwrite) throw ApiError{409, "DUPLICATE_NAME", 1008, "same name exists: " + name};
    if (existing && existing->locked && existing->lockUser != user.idNo)
        throw ApiError{423, "LOCKED_FILE", 1078, "file is locked: " + name};
    const Drive& d = M.drives.at(parent->driveId);
    if (d.kind == DriveKind::Personal && user.totalQuota >= 0) {
        const User& owner = M.users.at(d.owner);
        int64_t used = M.usedBytes(owner) - (existing ? existing->size : 0);
        if (used + size > owner.totalQuota)
            throw ApiError{507, "EXCEED_CAPACITY", 1003, "quota exceeded: " + std::to_string(owner.totalQuota)};
    }
    auto up = std::make_shared<Upload>();
    up->id = randomHex(10);
    up->user = user.idNo;
    up->parentKey = parentKey;
    up->name = name;
    up->fileId = existing ? existing->key : M.newKey();
    up->clientKey = ck;
    up->declaredSize = size;
    up->modifiedMs = modifiedMs;
    up->overwrite = overwrite;
    {
        std::lock_guard lk(uploadMu_);
        if (uploads_.size() >= 10000) uploads_.erase(uploads_.begin());  // abandoned checks do not pile up
        uploads_[up->id] = up;
    }
    return json{{"fileId", up->fileId},
                {"offset", 0},
                {"uploadUrl", M.storageBase + "/up/" + up->id},
                {"uploadPath", "/up/" + up->id},
                {"uploadQuery", ""},
                {"resourceKey", up->fileId}};
}

// ---------------------------------------------------------------------------------------------
// Classic file host: [/rl/n]/file/<name>.api

void EmulatorServer::serveContent(const Item& item, Response& res) {
    fs::path file = model_->blobDir() / item.blob;
    int64_t size = item.size;
    auto fd = std::make_shared<int>(item.blob.empty() ? -1 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (size > 0 && *fd < 0) throw notFound("content of " + item.key);
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("ETag", "\"" + item.blob + "\"");
    if (size == 0) {
        if (*fd >= 0) ::close(*fd);
        res.status = 200;
        res.set_content("", "application/octet-stream");
        return;
    }
    res.set_content_provider(
        static_cast<size_t>(size), "application/octet-stream",
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
            char buf[64 * 1024];
            size_t n = std::min(length, sizeof buf);
            ssize_t got = ::pread(*fd, buf, n, static_cast<off_t>(offset));
            if (got <= 0) return false;
            return sink.write(buf, static_cast<size_t>(got));
        },
        [fd](bool) {
            if (*fd >= 0) ::close(*fd);
        });
}

void EmulatorServer::routeFile(httplib::Server& s) {
    auto h = [this](const Request& req, Response& res) { classicFile(req, res); };
    s.Get(R"((/rl/\d+)?/file/[A-Za-z-]+\.api)", h);
    s.Post(R"((/rl/\d+)?/file/(checkupload|mkdir|copy|move|parallel-upload)\.api)", h);
    s.Post(R"((/rl/\d+)?/file/upload\.api)", [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
        auto user = authenticate(req, res);
        if (!user) return;
        fs::path tmp = dataDir_ / "incoming" / ("u" + randomHex(8));
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int64_t written = 0;
        bool inFile = !req.is_multipart_form_data();
        auto sink = [&](const char* data, size_t len) {
            if (!inFile) return true;
            written += len;
            return ::write(fd, data, len) == static_cast<ssize_t>(len);
        };
        bool okRead = req.is_multipart_form_data()
                          ? reader([&](const httplib::MultipartFormData& f) { inFile = f.name == "file"; return true; }, sink)
                          : reader(sink);
        ::close(fd);
        guarded(res, Family::Service, [&] {
            if (!okRead) throw badParameter("body");
            std::string blob = model_->newBlobName();
            std::lock_guard lk(model_->mu);
            fs::rename(tmp, model_->blobDir() / blob);
            Item& f = model_->putFile(*user, param(req, "toParentKey"), param(req, "resourceName"), blob, written, true,
                                      clientKey(req));
            sendJson(res, ok(json{{"resourceKey", f.key}, {"resourceSize", f.size}}));
        });
        std::error_code ec;
        fs::remove(tmp, ec);
    });
}

void EmulatorServer::classicFile(const Request& req, Response& res) {
    static const std::regex re(R"(^(?:/rl/(\d+))?/file/([A-Za-z-]+)\.api$)");
    std::smatch m;
    if (!std::regex_match(req.path, m, re)) return sendError(res, Family::Service, notFound("endpoint"));
    std::optional<int64_t> rl;
    if (!routeLocation(m[1], rl)) return sendError(res, Family::Service, badParameter("resource location"));
    std::string op = m[2];
    auto user = authenticate(req, res);
    if (!user) return;
    guarded(res, Family::Service, [&] {
        DriveModel& M = *model_;
        std::string ck = clientKey(req);
        std::lock_guard lk(M.mu);
        auto item = [&](const std::string& key) -> Item& {
            Item* it = M.resolve(*user, key);
            if (!it) throw notFound("resource " + key);
            M.checkReadable(*user, *it);
            M.checkLocation(*it, rl);
            return *it;
        };
        if (op == "download") {
            Item& it = item(param(req, "resourceKey"));
            if (it.folder) throw badParameter("resourceKey is a folder");
            serveContent(it, res);
        } else if (op == "copy") {
            Item& src = item(param(req, "resourceKey"));
            Item& c = M.copy(*user, src.key, param(req, "toParentKey"), param(req, "resourceName", false),
                             boolParam(req, "overWrite", false), ck);
            sendJson(res, ok(json{{"resourceKey", c.key}, {"resourceNo", c.no}}));
        } else if (op == "move") {
            Item& src = item(param(req, "resourceKey"));
            Item& mv = M.move(*user, src.key, param(req, "toParentKey"), param(req, "resourceName", false),
                              boolParam(req, "overwrite", false), ck);
            const Share* sh = M.shareOf(mv);
            sendJson(res, ok(json{{"resourceKey", mv.key}, {"resourceNo", mv.no}, {"shareNo", sh ? sh->shareNo : 0}}));
        } else if (op == "checkupload") {
            std::string parent = param(req, "toParentKey");
            Item& folder = item(parent);
            int64_t size = intParam(req, "resourceSize", std::nullopt, 0, INT64_MAX);
            json a = startUpload(*user, folder.key, param(req, "resourceName"), size, 0,
                                 param(req, "writeMode", false) != "none", ck);
            sendJson(res, ok(a));
        } else if (op == "mkdir") {
            std::string parent = req.has_param("toParentKey") ? param(req, "toParentKey") : param(req, "parentKey");
            Item& folder = item(parent);
            Item& f = M.createFolder(*user, folder.key, param(req, "resourceName"), ck);
            sendJson(res, ok(json{{"resourceKey", f.key}, {"resourceNo", f.no}}));
        } else if (op == "parallel-upload") {
            // The classic parts endpoint: parts go to the storage host instead.
            sendJson(res, ok(json{{"uploadUrl", M.storageBase + "/up"}}));
        } else {
            throw notFound("endpoint /file/" + op + ".api");
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Storage host: uploads in one request or in parts, downloads with ranges.

void EmulatorServer::routeStorage(httplib::Server& s) {
    auto findUpload = [this](const std::string& id) {
        std::lock_guard lk(uploadMu_);
        auto it = uploads_.find(id);
        return it == uploads_.end() ? nullptr : it->second;
    };
    // Content of a request (multipart part or whole body) streamed into a file at an offset.
    auto receive = [](const Request& req, const httplib::ContentReader& reader, int fd, int64_t offset,
                      const std::string& partName, int64_t& written) {
        bool inPart = !req.is_multipart_form_data();
        int parts = 0;
        auto sink = [&](const char* data, size_t len) {
            if (!inPart) return true;
            if (::pwrite(fd, data, len, static_cast<off_t>(offset + written)) != static_cast<ssize_t>(len)) return false;
            written += len;
            return true;
        };
        if (!req.is_multipart_form_data()) return reader(sink);
        return reader(
            [&](const httplib::MultipartFormData& f) {
                bool match = partName.empty() || f.name == partName;
                inPart = match && parts == 0;  // the first matching part is the content
                if (match) ++parts;
                return true;
            },
            sink);
    };
    auto commit = [this](Upload& up, const fs::path& file, int64_t size, Response& res) {
        std::string blob = model_->newBlobName();
        std::lock_guard lk(model_->mu);
        User* user = model_->findUser(up.user);
        if (!user) throw accessDenied("uploader");
        fs::rename(file, model_->blobDir() / blob);
        Item* stored = nullptr;
        try {
            stored = &model_->putFile(*user, up.parentKey, up.name, blob, size, true, up.clientKey, up.fileId,
                                      up.modifiedMs);
        } catch (...) {
            std::error_code ec;
            fs::remove(model_->blobDir() / blob, ec);
            throw;
        }
        Item& f = *stored;
        sendJson(res, json{{"resourceCid", "cid-" + f.key}, {"InjectionUploaded", "N"}, {"accessKey", "ak-" + blob},
                           {"streamLength", size}, {"resourceSize", size}});
    };
    s.Post(R"(/up/([0-9a-f]+))", [this, findUpload, receive, commit](const Request& req, Response& res,
                                                                     const httplib::ContentReader& reader) {
        auto up = findUpload(req.matches[1]);
        guarded(res, Family::Rest, [&] {
            if (!up) throw notFound("upload");
            fs::path tmp = dataDir_ / "incoming" / ("s" + randomHex(8));
            int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) throw ApiError{500, "INTERNAL_ERROR", 2000, "cannot store content"};
            int64_t written = 0;
            bool okRead = receive(req, reader, fd, 0, "file", written);
            ::close(fd);
            if (!okRead) {
                std::error_code ec;
                fs::remove(tmp, ec);
                throw badParameter("upload body");
            }
            commit(*up, tmp, written, res);
            std::lock_guard lk(uploadMu_);
            uploads_.erase(up->id);
        });
    });
    s.Post(R"(/up/([0-9a-f]+)/(parallel-upload-init|parallel-upload-status|parallel-upload-complete|parallel-reset)\.api)",
           [this, findUpload, commit](const Request& req, Response& res) {
               auto up = findUpload(req.matches[1]);
               std::string step = req.matches[2];
               guarded(res, Family::Rest, [&] {
                   if (!up) {
                       if (step == "parallel-reset") return sendJson(res, json::object());  // nothing left to reset
                       throw notFound("upload");
                   }
                   std::unique_lock lk(uploadMu_);
                   if (step == "parallel-upload-init") {
                       int64_t length = 0;
                       if (!parseInt(req.get_header_value("x-upload-content-length"), length) || length < 0)
                           throw badParameter("x-upload-content-length");
                       int64_t partSize = intParam(req, "parallel-part-size", 10485760, 1, 1LL << 30);
                       if (!up->partFile.empty()) {
                           std::error_code ec;
                           fs::remove(up->partFile, ec);
                       }
                       up->parallelKey = "pk" + randomHex(8);
                       up->contentLength = length;
                       up->parts.clear();
                       up->partFile = dataDir_ / "incoming" / ("p" + randomHex(8));
                       int fd = ::open(up->partFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                       if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(length)) != 0) {
                           if (fd >= 0) ::close(fd);
                           throw ApiError{500, "INTERNAL_ERROR", 2000, "cannot prepare parts"};
                       }
                       ::close(fd);
                       json info = json::array();
                       int64_t no = 1;
                       for (int64_t start = 0; start < length || (length == 0 && no == 1); start += partSize, ++no) {
                           int64_t size = std::min(partSize, length - start);
                           up->parts.push_back({no, start, size, false});
                           info.push_back(json{{"part-no", no}, {"start-offset", start},
                                               {"end-offset", start + size - 1}, {"size-to-write", size}});
                           if (length == 0) break;
                       }
                       return sendJson(res, json{{"parallel-key", up->parallelKey}, {"part-info", info},
                                                 {"part-count", info.size()}});
                   }
                   std::string key = param(req, "parallel-key", step != "parallel-reset");
                   if (step == "parallel-reset") {
                       if (!key.empty() && key != up->parallelKey) throw notFound("parallel upload " + key);
                       if (!up->partFile.empty()) {
                           std::error_code ec;
                           fs::remove(up->partFile, ec);
                       }
                       up->parallelKey.clear();
                       up->parts.clear();
                       up->partFile.clear();
                       return sendJson(res, json::object());
                   }
                   if (key != up->parallelKey || up->parallelKey.empty()) throw notFound("parallel upload " + key);
                   if (step == "parallel-upload-status") {
                       json done = json::array();
                       for (auto& pt : up->parts)
                           if (pt.received) done.push_back(pt.no);
                       return sendJson(res, json{{"parallel-key", key}, {"uploaded-parts", done},
                                                 {"part-count", up->parts.size()}});
                   }
                   for (auto& pt : up->parts)
                       if (!pt.received) throw ApiError{400, "FILE_INCOMPLETE", 3306, "part " + std::to_string(pt.no) + " missing"};
                   uploads_.erase(up->id);
                   lk.unlock();  // the model lock is never taken under the upload lock
                   commit(*up, up->partFile, up->contentLength, res);
               });
           });
    s.Post(R"(/up/([0-9a-f]+)/parallel-upload\.api)",
           [this, findUpload, receive](const Request& req, Response& res, const httplib::ContentReader& reader) {
               auto up = findUpload(req.matches[1]);
               guarded(res, Family::Rest, [&] {
                   if (!up) throw notFound("upload");
                   PartInfo part;
                   fs::path file;
                   {
                       std::lock_guard lk(uploadMu_);
                       if (param(req, "parallel-key") != up->parallelKey || up->parallelKey.empty())
                           throw notFound("parallel upload");
                       int64_t no = intParam(req, "parallel-part-no", std::nullopt, 1, 100000);
                       auto it = std::find_if(up->parts.begin(), up->parts.end(), [&](auto& x) { return x.no == no; });
                       if (it == up->parts.end()) throw badParameter("parallel-part-no");
                       part = *it;
                       file = up->partFile;
                   }
                   int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
                   if (fd < 0) throw notFound("parallel upload");
                   int64_t written = 0;
                   bool okRead = receive(req, reader, fd, part.start, "", written);
                   ::close(fd);
                   if (!okRead) throw badParameter("part body");
                   if (written != part.size)
                       throw badParameter("part " + std::to_string(part.no) + " holds " + std::to_string(written) +
                                          " bytes, expected " + std::to_string(part.size));
                   std::lock_guard lk(uploadMu_);
                   for (auto& pt : up->parts)
                       if (pt.no == part.no) pt.received = true;
                   sendJson(res, json{{"parallel-key", up->parallelKey}, {"part-no", part.no}, {"size", written}});
               });
           });
    s.Get(R"(/down/([A-Za-z0-9]+))", [this](const Request& req, Response& res) {
        guarded(res, Family::Rest, [&] {
            std::lock_guard lk(model_->mu);
            Item* it = model_->find(req.matches[1]);
            if (!it || it->folder || (req.has_param("v") && req.get_param_value("v") != it->blob))
                throw notFound("content");
            serveContent(*it, res);
        });
    });
    s.Get(R"(/link/[0-9a-f]+(/.*)?)", [this](const Request&, Response& res) {
        res.set_content("<html><body>Shared link</body></html>", "text/html");
    });
}

// ---------------------------------------------------------------------------------------------
// Authentication, administration, notices, statistics, document viewer, collector, log storage.

void EmulatorServer::routeAuth(httplib::Server& s) {
    auto sessionOf = [this](const Request& req) -> std::optional<std::string> {
        size_t n = req.get_header_value_count("Cookie");
        std::lock_guard lk(sessionMu_);
        for (size_t i = 0; i < n; ++i)
            for (auto& piece : split(req.get_header_value("Cookie", i), ';')) {
                auto b = piece.find_first_not_of(' ');
                auto eq = piece.find('=');
                if (b == std::string::npos || eq == std::string::npos) continue;
                auto c = cookieIndex_.find(piece.substr(eq + 1));
                if (c != cookieIndex_.end() && sessions_[c->second].expiresMs >= nowMs()) return c->second;
            }
        return std::nullopt;
    };
    auto refresh = [this, sessionOf](const Request& req, Response& res) {
        auto id = sessionOf(req);
        if (!id) return sendJson(res, json{{"returnCode", "20"}, {"returnMessage", "invalid token"}});
        std::lock_guard lk(sessionMu_);
        Session& ses = sessions_[*id];
        ses.expiresMs = nowMs() + sessionTtl_.load() * 1000;
        res.set_header("Set-Cookie", "PLEXO_SES=" + ses.plexoSes + "; Path=/; Max-Age=" + std::to_string(sessionTtl_.load()));
        sendJson(res, json{{"returnCode", "00"}, {"returnMessage", "success"}, {"remainTime", sessionTtl_.load()}});
    };
    s.Post("/api/token/expiretime/refresh", refresh);
    s.Get("/api/token/expiretime/refresh", refresh);
    s.Post("/api/tokenInfo/get", [this, sessionOf](const Request& req, Response& res) {
        auto id = sessionOf(req);
        if (!id && !req.has_param("token")) return sendJson(res, json{{"returnCode", "1"}, {"returnMessage", "parameters missed"}});
        std::optional<int64_t> remain;
        {
            std::lock_guard lk(sessionMu_);
            std::string sid = id ? *id : "";
            if (sid.empty()) {
                auto c = cookieIndex_.find(req.get_param_value("token"));
                if (c != cookieIndex_.end()) sid = c->second;
            }
            if (!sid.empty() && sessions_.count(sid)) remain = (sessions_[sid].expiresMs - nowMs()) / 1000;
        }
        if (!remain || *remain < 0) return sendJson(res, json{{"returnCode", "20"}, {"returnMessage", "invalid token"}});
        sendJson(res, json{{"returnCode", "00"}, {"returnMessage", "success"}, {"remainTime", *remain}});
    });
    s.Get("/a/login/transfer/getCode", [this, sessionOf](const Request& req, Response& res) {
        if (!sessionOf(req)) return sendJson(res, json{{"returnCode", "10"}, {"returnMessage", "no cookie"}});
        sendJson(res, json{{"returnCode", "00"}, {"code", randomHex(8)}});
    });
    s.Get("/logout/mLogout", [this, sessionOf](const Request& req, Response& res) {
        if (auto id = sessionOf(req)) {
            std::lock_guard lk(sessionMu_);
            cookieIndex_.erase(sessions_[*id].qevSes);
            cookieIndex_.erase(sessions_[*id].plexoSes);
            sessions_.erase(*id);
        }
        res.set_content("<html><body>signed out</body></html>", "text/html");
    });
    // Sign-in page: a form; a valid user and password set the cookie set and redirect to the
    // result address whose query carries the user information.
    s.Get("/login/device/application", [this](const Request& req, Response& res) {
        std::string id = req.get_param_value("userId"), pw = req.get_param_value("password");
        std::optional<User> user;
        if (!id.empty()) {
            std::lock_guard lk(model_->mu);
            User* u = model_->findUser(id);
            if (u && u->password == pw) user = *u;
        }
        if (!user) {
            res.set_content(
                "<html><body><form method=\"get\" action=\"/login/device/application\">"
                "<input name=\"userId\"><input name=\"password\" type=\"password\"><button>Sign in</button>"
                "</form>" + std::string(id.empty() ? "" : "<p class=\"error\">wrong user or password</p>") +
                    "</body></html>",
                "text/html");
            return;
        }
        Session& ses = signIn(*user, 0, clientKey(req), req.remote_addr);
        json set = cookieSet(ses);
        for (auto& c : set["cookies"])
            res.headers.emplace("Set-Cookie", c["name"].get<std::string>() + "=" + c["value"].get<std::string>() +
                                                  "; Path=/; Max-Age=" + std::to_string(sessionTtl_.load()));
        res.set_redirect("/login/result?userIdNo=" + user->idNo + "&domainId=" + std::to_string(user->domainId) +
                         "&tenantId=" + std::to_string(user->tenantId) + "&email=" + user->email + "&useDomainAclYn=N");
    });
    s.Get("/login/result", [](const Request&, Response& res) {
        res.set_content("<html><body>signed in</body></html>", "text/html");
    });
    s.Put("/login/renew/mobilecookie", [this, refresh](const Request& req, Response& res) { refresh(req, res); });
    s.Post(R"(/v3/users/([^/]+)/access-log/app)", [this](const Request& req, Response& res) {
        {
            std::lock_guard lk(logMu_);
            push(statistics_, json{{"path", req.path}, {"body", json::parse(req.body, nullptr, false).is_discarded()
                                                                     ? json(req.body)
                                                                     : json::parse(req.body)}});
        }
        res.status = 204;
    });
}

void EmulatorServer::routeAdmin(httplib::Server& s) {
    s.Get(R"(/admin/authapi/block/extension/get/([^/]+))", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        std::lock_guard lk(model_->mu);
        sendJson(res, json{{"returnCode", "00"}, {"services", json::array({"drive"})},
                           {"extensions", model_->blockedExtensions}});
    });
    s.Get("/admin/api/find/accessDomain", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        sendJson(res, json{{"code", "0"}, {"accessDomain", "127.0.0.1"}});
    });
    s.Get("/admin/authapi/functionauth/check/function", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        if (!req.has_param("functionCode") || !req.has_param("userIdNo"))
            return sendJson(res, json{{"returnCode", "01"}, {"returnMessage", "parameters missed"}, {"data", json::array()}});
        sendJson(res, json{{"returnCode", "00"},
                           {"returnMessage", "success"},
                           {"data", json::array({{{"functionAuth", true},
                                                  {"functionCode", req.get_param_value("functionCode")},
                                                  {"userIdNo", req.get_param_value("userIdNo")}}})}});
    });
    s.Get("/auth/v1/domain-acl/user/check", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        sendJson(res, json{{"check_result", true}, {"domain_acl_yn", "N"}, {"user_ip", req.remote_addr}});
    });
    s.Get(R"(/admin/v1.0/domains/([^/]+)/service-auth)", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        sendJson(res, json{{"returnCode", "00"}, {"subServices", json::array({"drive", "drive_pc"})}});
    });
    s.Get(R"(/admin/authapi/plexoapp/([^/]+))", [this](const Request&, Response& res) {
        sendJson(res, json{{"returnCode", "00"}, {"returnMessage", "success"}});
    });
    s.Post("/auth/api/otherLogin/client/verify", [this](const Request&, Response& res) {
        sendJson(res, json{{"code", "0"}, {"message", "success"}});
    });
    s.Get("/login/snslogin/zelta", [](const Request&, Response& res) {
        res.set_content("<html><body>account sign-in</body></html>", "text/html");
    });
    s.Put("/login/renew/mobilecookie", [this](const Request&, Response& res) {
        sendJson(res, json{{"returnCode", "00"}});
    });
}

void EmulatorServer::routeNotice(httplib::Server& s) {
    auto h = [this](const Request& req, Response& res) {
        bool after = req.path.find("/after/") != std::string::npos;
        if (after && !authenticate(req, res)) return;
        for (auto* name : {"archive", "os", "ver", "app", "osVer", "appVer", "language", "domainId", "service"})
            if (!req.has_param(name))
                return sendJson(res, json{{"code", 400}, {"message", std::string(name) + " is missing"}, {"data", nullptr}});
        std::lock_guard lk(model_->mu);
        sendJson(res, json{{"code", 200}, {"message", "success"},
                           {"data", {{"notices", model_->notices}, {"count", model_->notices.size()}}}});
    };
    s.Get("/drive/api/after/getnotices", h);
    s.Get("/drive/api/before/getnotices", h);
}

void EmulatorServer::routeStatistics(httplib::Server& s) {
    auto h = [this](const Request& req, Response& res) {
        json body = json::parse(req.body, nullptr, false);
        json params = json::object();
        for (auto& [k, v] : req.params) params[k] = v;
        {
            std::lock_guard lk(logMu_);
            push(statistics_, json{{"path", req.path}, {"method", req.method}, {"params", params},
                                   {"body", body.is_discarded() ? json(req.body) : body}});
        }
        sendJson(res, json{{"returnCode", "00"}, {"code", 0}, {"message", "success"}});
    };
    s.Post(R"(/.*)", h);
    s.Get(R"(/.*)", h);
}

void EmulatorServer::routeDocViewer(httplib::Server& s) {
    s.Get("/api/v1/document-formats", [this](const Request& req, Response& res) {
        if (!authenticate(req, res)) return;
        std::lock_guard lk(logMu_);
        sendJson(res, json{{"items", documentFormats_}});
    });
}

void EmulatorServer::routeCollector(httplib::Server& s) {
    s.Post("/collector/v1/batch", [this](const Request& req, Response& res) {
        json b = json::parse(req.body, nullptr, false);
        if (b.is_discarded()) return sendJson(res, json{{"code", 400}, {"message", "body is not JSON"}}, 400);
        static const std::set<std::string> levels{"debug", "info", "warn", "error", "fatal"};
        auto bad = [&](const std::string& why) { sendJson(res, json{{"code", 400}, {"message", why}}, 400); };
        if (!b.is_object()) return bad("body is not an object");
        if (!b.contains("logger") || !b["logger"].is_string()) return bad("logger is missing");
        if (!b.contains("token") || !b["token"].is_string() || b["token"].get<std::string>().empty())
            return bad("token is missing");
        if (b.contains("attributes") && !b["attributes"].is_object()) return bad("attributes is not an object");
        if (!b.contains("records") || !b["records"].is_array()) return bad("records is missing");
        for (auto& r : b["records"]) {
            if (!r.is_object() || !r.contains("level") || !r["level"].is_string() || !levels.count(r["level"].get<std::string>()))
                return bad("record level");
            if (!r.contains("message") || !r["message"].is_string()) return bad("record message");
            if (!r.contains("time") || !r["time"].is_number()) return bad("record time");
            if (r.contains("category") && !r["category"].is_string()) return bad("record category");
        }
        {
            std::lock_guard lk(logMu_);
            for (auto& r : b["records"]) {
                json rec = r;
                rec["logger"] = b["logger"];
                rec["attributes"] = b.value("attributes", json::object());
                push(collected_, rec);
            }
        }
        sendJson(res, json{{"code", 0}});
    });
}

void EmulatorServer::routeLogStorage(httplib::Server& s) {
    // The client's log-bundle address is "/k/pkivo/r/<region>_<day>/<product>/<object>"; "/logs/…"
    // stays for plain uploads in tests.
    s.Put(R"((/logs/.+|/k/pkivo/r/[^/]+/[^/]+/[^/]+))", [this](const Request& req, Response& res,
                                                            const httplib::ContentReader& reader) {
        int64_t size = 0;
        std::string head;
        bool okRead = reader([&](const char* data, size_t len) {
            if (head.size() < 4) head.append(data, std::min<size_t>(len, 4 - head.size()));
            size += static_cast<int64_t>(len);
            return true;
        });
        if (!okRead) return sendJson(res, json{{"code", 400}, {"message", "body"}}, 400);
        json params = json::object();
        for (auto& [k, v] : req.params) params[k] = v;
        {
            std::lock_guard lk(logMu_);
            push(logUploads_, json{{"path", req.path}, {"params", params}, {"size", size},
                                   {"zip", head.rfind("PK", 0) == 0}, {"time", nowMs()}});
        }
        sendJson(res, json{{"code", 0}});
    });
}

void EmulatorServer::routeWeb(httplib::Server& s) {
    s.Get(R"(/.*)", [](const Request& req, Response& res) {
        res.set_content("<html><body>" + req.path + "</body></html>", "text/html");
    });
}

// ---------------------------------------------------------------------------------------------
// Control interface for tests.

json EmulatorServer::controlAct(const json& b) {
    DriveModel& M = *model_;
    std::string op = jstr(b, "op");
    User* actor = M.findUser(jstr(b, "user"));
    if (!actor) throw notFound("user");
    User user = *actor;
    const std::string ck = b.value("clientKey", std::string());
    auto driveOf = [&]() -> Drive& {
        std::string id = b.value("drive", user.driveId);
        auto d = M.drives.find(id);
        if (d == M.drives.end()) throw notFound("drive " + id);
        return d->second;
    };
    auto target = [&](const char* keyField, const char* pathField) -> Item& {
        if (b.contains(keyField)) {
            Item* it = M.resolve(user, jstr(b, keyField));
            if (!it) throw notFound("item");
            return *it;
        }
        Item* it = M.byPath(driveOf(), jstr(b, pathField));
        if (!it) throw notFound("path " + b.value(pathField, std::string()));
        return *it;
    };
    auto writeBlob = [&](const std::string& content, int64_t size) {
        std::string blob = M.newBlobName();
        FILE* f = std::fopen((M.blobDir() / blob).c_str(), "wb");
        if (!f) throw ApiError{500, "INTERNAL_ERROR", 2000, "cannot write content"};
        if (size < 0) {
            std::fwrite(content.data(), 1, content.size(), f);
        } else {
            std::string chunk(64 * 1024, 'x');
            for (int64_t left = size; left > 0; left -= static_cast<int64_t>(chunk.size()))
                std::fwrite(chunk.data(), 1, static_cast<size_t>(std::min<int64_t>(left, chunk.size())), f);
        }
        std::fclose(f);
        return blob;
    };
    Item* result = nullptr;
    if (op == "mkdir") {
        result = &M.createFolder(user, target("parent", "parentPath").key, jstr(b, "name"), ck);
    } else if (op == "upload" || op == "modify") {
        std::string content = b.value("content", std::string());
        int64_t size = b.value("size", int64_t{-1});
        std::string parent, name;
        if (op == "modify") {
            Item& it = target("key", "path");
            parent = it.parentKey;
            name = it.name;
        } else {
            parent = target("parent", "parentPath").key;
            name = jstr(b, "name");
        }
        std::string blob = writeBlob(content, size);
        result = &M.putFile(user, parent, name, blob, size < 0 ? static_cast<int64_t>(content.size()) : size,
                            b.value("overwrite", true), ck);
    } else if (op == "rename") {
        result = &M.rename(user, target("key", "path").key, jstr(b, "name"), ck);
    } else if (op == "move" || op == "copy") {
        std::string key = target("key", "path").key;
        std::string to = target("toParent", "toParentPath").key;
        result = op == "move" ? &M.move(user, key, to, b.value("name", std::string()), b.value("overwrite", false), ck)
                              : &M.copy(user, key, to, b.value("name", std::string()), b.value("overwrite", false), ck);
    } else if (op == "delete") {
        M.remove(user, target("key", "path").key, ck);
        return json{{"deleted", true}};
    } else if (op == "lock") {
        result = &M.lock(user, target("key", "path").key, ck);
    } else if (op == "unlock") {
        result = &M.unlock(user, target("key", "path").key, ck);
    } else if (op == "share") {
        Share& s = M.share(user, target("key", "path").key, jstr(b, "member"), b.value("ownership", "W"), ck);
        return json{{"shareNo", s.shareNo}, {"rootKey", s.rootKey}, {"owner", s.owner}};
    } else if (op == "unshare") {
        M.unshare(user, target("key", "path").key, b.value("member", std::string()), ck);
        return json{{"unshared", true}};
    } else if (op == "permission") {
        M.setPermission(user, target("key", "path").key, jstr(b, "member"), jstr(b, "ownership"), ck);
        return json{{"changed", true}};
    } else if (op == "link") {
        result = &M.setLink(user, target("key", "path").key, b.value("linkType", "PUBLIC"), b.value("days", int64_t{0}));
    } else if (op == "unlink") {
        M.removeLink(user, target("key", "path").key);
        return json{{"unlinked", true}};
    } else if (op == "virus") {
        Item& it = target("key", "path");
        it.virus = b.value("state", "detected");
        it.changeMs = M.stamp();
        result = &it;
    } else {
        throw badParameter("op " + op);
    }
    json j = M.fileInfo(user, *result);
    j["path"] = M.path(*result);
    return j;
}

void EmulatorServer::routeControl(httplib::Server& s) {
    auto body = [](const Request& req) { return req.body.empty() ? json::object() : parseBody(req.body); };
    auto handle = [this](Response& res, const std::function<json()>& fn) {
        guarded(res, Family::Rest, [&] { sendJson(res, fn()); });
    };
    s.Get("/_control/hosts", [this, handle](const Request&, Response& res) { handle(res, [&] { return hostTable(); }); });
    s.Post("/_control/reset", [this, handle](const Request&, Response& res) {
        handle(res, [&] {
            {
                std::lock_guard lk(model_->mu);
                model_->clear();
            }
            {
                std::lock_guard lk(sessionMu_);
                sessions_.clear();
                cookieIndex_.clear();
            }
            {
                std::lock_guard lk(faultMu_);
                faults_.clear();
            }
            {
                std::lock_guard lk(uploadMu_);
                uploads_.clear();
            }
            std::lock_guard lk(logMu_);
            requests_.clear();
            pushes_.clear();
            collected_.clear();
            logUploads_.clear();
            statistics_.clear();
            return json{{"reset", true}};
        });
    });
    s.Post("/_control/users", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            std::lock_guard lk(model_->mu);
            User& u = model_->addUser(b);
            return json{{"idNo", u.idNo}, {"loginId", u.loginId}, {"driveId", u.driveId},
                        {"rootKey", model_->drives.at(u.driveId).rootKey}, {"resourceLocation", u.location}};
        });
    });
    s.Get("/_control/users", [this, handle](const Request&, Response& res) {
        handle(res, [&] {
            std::lock_guard lk(model_->mu);
            json list = json::array();
            for (auto& [id, u] : model_->users)
                list.push_back(json{{"idNo", u.idNo}, {"loginId", u.loginId}, {"driveId", u.driveId},
                                    {"rootKey", model_->drives.at(u.driveId).rootKey}});
            return list;
        });
    });
    auto addDrive = [this, handle, body](DriveKind kind) {
        return [this, handle, body, kind](const Request& req, Response& res) {
            handle(res, [&] {
                json b = body(req);
                std::lock_guard lk(model_->mu);
                json members = b.value("members", json::object());
                if (!members.is_object()) throw badParameter("members");
                for (auto& [m, v] : members.items())
                    if (!model_->users.count(m)) throw notFound("member " + m);
                Drive& d = model_->addGroupDrive(b, kind);
                for (auto& [m, perm] : d.permissions)
                    model_->outbox.emplace_back(m, json{{"ownerId", d.id},
                                                        {"action", kind == DriveKind::Group ? "ADDON_NOTI_group_update"
                                                                                             : "ADDON_NOTI_public_group_update"},
                                                        {"target", {d.rootKey}}, {"targetPath", {"/"}}, {"targetId", {m}}});
                return json{{"id", d.id}, {"rootKey", d.rootKey}, {"shareNo", d.shareNo}, {"resourceLocation", d.location}};
            });
        };
    };
    s.Post("/_control/groups", addDrive(DriveKind::Group));
    s.Post("/_control/public", addDrive(DriveKind::Public));
    s.Post("/_control/login", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            std::optional<User> user;
            {
                std::lock_guard lk(model_->mu);
                User* u = model_->findUser(jstr(b, "user"));
                if (!u) throw notFound("user");
                user = *u;
            }
            Session& ses = signIn(*user, b.value("ttlSeconds", int64_t{0}), b.value("clientKey", std::string()),
                                  "127.0.0.1");
            json out = cookieSet(ses);
            out["userInfo"] = json{{"userIdNo", user->idNo}, {"domainId", user->domainId}, {"tenantId", user->tenantId},
                                   {"email", user->email}, {"useDomainAclYn", "N"}};
            for (auto& c : out["cookies"])
                res.headers.emplace("Set-Cookie", c["name"].get<std::string>() + "=" + c["value"].get<std::string>() + "; Path=/");
            return out;
        });
    });
    s.Post("/_control/sessions/expire", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            std::string user = b.value("user", std::string());
            long n = 0;
            std::lock_guard lk(sessionMu_);
            for (auto& [id, ses] : sessions_)
                if (user.empty() || ses.user == user) {
                    ses.expiresMs = 0;
                    ++n;
                }
            return json{{"expired", n}};
        });
    });
    s.Post("/_control/sessions/rotate", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            std::string user = jstr(body(req), "user");
            long n = 0;
            std::lock_guard lk(sessionMu_);
            for (auto& [id, ses] : sessions_)
                if (ses.user == user) {
                    ses.rotate = true;
                    ++n;
                }
            return json{{"sessions", n}};
        });
    });
    s.Post(R"(/_control/users/(\d+))", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            std::lock_guard lk(model_->mu);
            User* u = model_->findUser(req.matches[1]);
            if (!u) throw notFound("user");
            if (b.contains("usePrivateFolder")) u->privateFolder = b["usePrivateFolder"].get<bool>();
            if (b.contains("totalQuota")) u->totalQuota = b["totalQuota"].get<int64_t>();
            if (b.contains("fileMaxSize")) u->fileMaxSize = b["fileMaxSize"].get<int64_t>();
            if (b.contains("name")) u->name = b["name"].get<std::string>();
            if (b.contains("password")) u->password = b["password"].get<std::string>();
            return json{{"idNo", u->idNo}, {"usePrivateFolder", u->privateFolder}, {"totalQuota", u->totalQuota},
                        {"fileMaxSize", u->fileMaxSize}};
        });
    });
    s.Post("/_control/act", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            std::lock_guard lk(model_->mu);
            return controlAct(b);
        });
    });
    s.Get("/_control/item", [this, handle](const Request& req, Response& res) {
        handle(res, [&] {
            std::lock_guard lk(model_->mu);
            User* u = model_->findUser(param(req, "user"));
            if (!u) throw notFound("user");
            Item* it = nullptr;
            if (req.has_param("key")) {
                it = model_->resolve(*u, req.get_param_value("key"));
            } else {
                auto d = model_->drives.find(req.has_param("drive") ? req.get_param_value("drive") : u->driveId);
                if (d == model_->drives.end()) throw notFound("drive");
                it = model_->byPath(d->second, param(req, "path"));
            }
            if (!it) throw notFound("item");
            json j = model_->fileInfo(*u, *it);
            j["path"] = model_->path(*it);
            json kids = json::array();
            for (auto& k : it->children) kids.push_back(model_->items.at(k).name);
            j["children"] = kids;
            j["lockUser"] = it->lockUser;
            return j;
        });
    });
    s.Get("/_control/content", [this](const Request& req, Response& res) {
        guarded(res, Family::Rest, [&] {
            std::lock_guard lk(model_->mu);
            Item* it = model_->find(param(req, "key"));
            if (!it || it->folder) throw notFound("file");
            serveContent(*it, res);
        });
    });
    s.Post("/_control/faults", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            Fault f;
            f.host = b.value("host", std::string());
            f.method = b.value("method", std::string());
            f.path = b.value("path", std::string());
            f.remaining = b.value("count", 1L);
            f.status = b.value("status", 0);
            f.code = b.contains("code") ? b["code"] : json();
            f.restName = b.value("error", std::string());
            f.message = b.value("message", std::string());
            f.body = b.contains("body") ? (b["body"].is_string() ? b["body"].get<std::string>() : b["body"].dump()) : "";
            f.delayMs = b.value("delayMs", 0);
            f.action = b.value("action", std::string());
            if (!f.action.empty() && f.action != "drop" && f.action != "truncate" && f.action != "malformed")
                throw badParameter("action");
            if (f.remaining == 0 || f.remaining < -1) throw badParameter("count");
            std::lock_guard lk(faultMu_);
            faults_.push_back(f);
            return json{{"faults", faults_.size()}};
        });
    });
    s.Delete("/_control/faults", [this, handle](const Request&, Response& res) {
        handle(res, [&] {
            std::lock_guard lk(faultMu_);
            faults_.clear();
            return json{{"faults", 0}};
        });
    });
    auto listing = [this, handle](std::deque<json> EmulatorServer::*queue) {
        return [this, handle, queue](const Request& req, Response& res) {
            handle(res, [&] {
                std::string host = req.get_param_value("host"), path = req.get_param_value("path");
                std::string topic = req.get_param_value("topic");
                int64_t since = 0;
                parseInt(req.get_param_value("since"), since);
                json list = json::array();
                std::unique_lock lk(logMu_);
                // A client may read the request log as soon as its answer arrived, before the
                // server has written the entry: wait (bounded) for answers not yet logged.
                if (queue == &EmulatorServer::requests_ &&
                    !settled_.wait_for(lk, std::chrono::seconds(2), [this] { return unlogged_ == 0; }))
                    unlogged_ = 0;  // an answer whose write failed may never be logged
                for (auto& e : this->*queue) {
                    if (!host.empty() && e.value("host", "") != host) continue;
                    if (!topic.empty() && e.value("topic", "") != topic) continue;
                    if (!path.empty()) {
                        std::string p = e.value("path", "");
                        if (path.back() == '*' ? p.rfind(path.substr(0, path.size() - 1), 0) != 0 : p != path) continue;
                    }
                    if (since && e.value("seq", int64_t{0}) <= since) continue;
                    list.push_back(e);
                }
                return list;
            });
        };
    };
    s.Get("/_control/requests", listing(&EmulatorServer::requests_));
    s.Get("/_control/pushes", listing(&EmulatorServer::pushes_));
    s.Get("/_control/collector", listing(&EmulatorServer::collected_));
    s.Get("/_control/logstorage", listing(&EmulatorServer::logUploads_));
    s.Get("/_control/statistics", listing(&EmulatorServer::statistics_));
    s.Delete("/_control/requests", [this, handle](const Request&, Response& res) {
        handle(res, [&] {
            std::lock_guard lk(logMu_);
            requests_.clear();
            return json{{"cleared", true}};
        });
    });
    s.Post("/_control/push", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            std::string topic = jstr(b, "topic");
            if (!b.contains("payload")) throw badParameter("payload is missing");
            {
                std::lock_guard lk(model_->mu);
                model_->outbox.emplace_back(topic, b["payload"]);
            }
            return json{{"queued", true}};
        });
    });
    s.Post("/_control/settings", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            {
                std::lock_guard lk(model_->mu);
                if (b.contains("strictLocations")) model_->strictLocations = b["strictLocations"].get<bool>();
                if (b.contains("blockedExtensions")) model_->blockedExtensions = b["blockedExtensions"];
                if (b.contains("notices")) {
                    model_->notices = b["notices"];
                    std::set<int64_t> domains;
                    for (auto& [id, u] : model_->users) domains.insert(u.domainId);
                    for (auto d : domains)
                        model_->outbox.emplace_back("drive.mac.did." + std::to_string(d),
                                                    json{{"code", 200}, {"platform", 2}, {"domainId", d}});
                }
            }
            if (b.contains("sessionTtlSeconds")) sessionTtl_ = b["sessionTtlSeconds"].get<int64_t>();
            std::lock_guard lk(logMu_);
            if (b.contains("documentFormats")) documentFormats_ = b["documentFormats"];
            return json{{"settings", true}};
        });
    });
    s.Post("/_control/flush", [this, handle](const Request&, Response& res) {
        handle(res, [&] { return json{{"flushed", push_->flush(5000)}, {"published", push_->published()},
                                      {"failed", push_->failed()}}; });
    });
}

}  // namespace emulator
